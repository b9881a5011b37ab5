#include "graph/gdi/gdi.h"

#include <QRegion>
#include <functional>
#include <gtest/gtest.h>
#include <thread>
#include <vector>

using namespace kurvolin::gdi;

namespace {

constexpr QRgb Black = 0xFF000000;
constexpr QRgb White = 0xFFFFFFFF;
constexpr QRgb Red = 0xFFFF0000;

// A memory context with a bitmap of its own, deleted afterwards.
class Surface : public testing::Test {
protected:
  void SetUp() override {
    baseline_ = liveObjectCount();
    dc_ = CreateCompatibleDC(0);
    bitmap_ = CreateCompatibleBitmap(dc_, 500, 280);
    SelectObject(dc_, bitmap_);
    ASSERT_EQ(targetImage(dc_), bitmapImage(bitmap_));
    red1_ = CreatePen(PS_SOLID, 1, lab::colours::Red);
  }
  void TearDown() override {
    DeleteDC(dc_);
    DeleteObject(bitmap_);
    DeleteObject(red1_);
    EXPECT_EQ(liveObjectCount(), baseline_);
  }
  QRgb at(int x, int y) const { return bitmapImage(bitmap_)->pixel(x, y); }

  int baseline_ = 0;
  Handle dc_ = 0;
  Handle bitmap_ = 0;
  Handle red1_ = 0;
};

} // namespace

TEST_F(Surface, ThinLineLeavesItsEndPointAndMovesThere) {
  EXPECT_EQ(at(0, 0), Black); // a new bitmap is black
  SelectObject(dc_, red1_);
  QPoint before;
  ASSERT_TRUE(MoveToEx(dc_, 0, 0, &before));
  EXPECT_EQ(before, QPoint(0, 0));
  ASSERT_TRUE(LineTo(dc_, 4, 0));
  for (int x = 0; x < 4; ++x)
    EXPECT_EQ(at(x, 0), Red) << x;
  EXPECT_EQ(at(4, 0), Black);
  // The next segment starts where the last one ended.
  ASSERT_TRUE(LineTo(dc_, 4, 2));
  EXPECT_EQ(at(4, 0), Red);
  EXPECT_EQ(at(4, 1), Red);
  EXPECT_EQ(at(4, 2), Black);
}

TEST_F(Surface, DottedLineFillsItsGapsWithTheBackground) {
  const Handle dot = CreatePen(PS_DOT, 1, lab::rgb(128, 128, 128));
  SelectObject(dc_, dot);
  MoveToEx(dc_, 498, 0);
  LineTo(dc_, 498, 280);
  const QRgb grey = qRgb(128, 128, 128);
  for (int y = 0; y < 280; ++y)
    ASSERT_EQ(at(498, y), (y / 3) % 2 == 0 ? grey : White) << y;
  EXPECT_EQ(at(497, 10), Black);
  EXPECT_EQ(at(499, 10), Black);
  DeleteObject(dot);
}

TEST_F(Surface, WidePenCoversItsWidthAroundThePathEndsIncluded) {
  const Handle wide = CreatePen(PS_SOLID, 2, lab::colours::Red);
  SelectObject(dc_, wide);
  MoveToEx(dc_, 497, 10);
  LineTo(dc_, 498, 20);
  int covered = 0;
  for (int y = 0; y < 280; ++y)
    for (int x = 0; x < 500; ++x)
      if (at(x, y) == Red) {
        ++covered;
        EXPECT_TRUE(x >= 496 && x <= 498 && y >= 9 && y <= 20) << x << "," << y;
      }
  EXPECT_GE(covered, 22);      // two columns wide from row 9 to row 20
  EXPECT_EQ(at(497, 20), Red); // the end point is drawn
  DeleteObject(wide);
}

TEST_F(Surface, LinesFarOutsideAreClippedNotWrapped) {
  SelectObject(dc_, red1_);
  MoveToEx(dc_, 497, -32768);
  LineTo(dc_, 498, 32767);
  int red = 0;
  for (int y = 0; y < 280; ++y)
    red += (at(497, y) == Red) + (at(498, y) == Red);
  EXPECT_EQ(red, 280); // one pixel per row inside, nothing else
}

TEST_F(Surface, CopyOntoItselfMovesTheChartOnePixelLeft) {
  QImage *img = const_cast<QImage *>(bitmapImage(bitmap_));
  for (int y = 0; y < 280; ++y)
    for (int x = 0; x < 500; ++x)
      img->setPixel(x, y, qRgb(x % 256, x / 256, y));
  ASSERT_TRUE(BitBlt(dc_, 0, 0, 499, 280, dc_, 1, 0));
  for (int y : {0, 139, 279})
    for (int x : {0, 1, 250, 497, 498}) {
      const int from = x + 1;
      EXPECT_EQ(at(x, y), qRgb(from % 256, from / 256, y)) << x << "," << y;
    }
  EXPECT_EQ(at(499, 5), qRgb(499 % 256, 1, 5)); // keeps what it had
  // Downwards within one image, too.
  ASSERT_TRUE(BitBlt(dc_, 0, 1, 500, 279, dc_, 0, 0));
  EXPECT_EQ(at(10, 279), qRgb(11, 0, 278));
  EXPECT_EQ(at(10, 1), qRgb(11, 0, 0));
}

TEST_F(Surface, CopyBetweenContextsSkipsWhatLiesOutside) {
  QImage window(20, 10, QImage::Format_RGB32);
  window.fill(Qt::white);
  QRect told;
  const Handle wdc = CreateImageDC(&window, [&](const QRect &r) { told = r; });
  ASSERT_TRUE(BitBlt(wdc, 15, 5, 500, 280, dc_, 0, 0));
  EXPECT_EQ(QColor(window.pixel(15, 5)), QColor(Qt::black));
  EXPECT_EQ(QColor(window.pixel(19, 9)), QColor(Qt::black));
  EXPECT_EQ(QColor(window.pixel(14, 5)), QColor(Qt::white));
  EXPECT_EQ(told, QRect(15, 5, 5, 5));
  // From the window back, partly outside the window: only what exists.
  ASSERT_TRUE(BitBlt(dc_, 0, 0, 500, 280, wdc, 10, 0));
  EXPECT_EQ(at(0, 0), White);
  EXPECT_EQ(at(9, 9), Black);
  EXPECT_EQ(at(10, 0), Black);
  DeleteDC(wdc);
}

TEST_F(Surface, TextIsWrittenOnAnOpaqueBackground) {
  ASSERT_TRUE(TextOut(dc_, 440, 265, QStringLiteral("12:34:56")));
  int white = 0;
  int black = 0;
  for (int y = 265; y < 280; ++y)
    for (int x = 440; x < 499; ++x)
      (at(x, y) == White ? white : black) += 1;
  EXPECT_GT(white, 200); // the cell is filled
  EXPECT_GT(black, 30);  // and the digits are in it
  // The time stamp fits the strip: column 499 stays untouched.
  for (int y = 0; y < 280; ++y)
    ASSERT_EQ(at(499, y), Black);
  EXPECT_EQ(at(440, 264), Black);
}

TEST_F(Surface, SelectionAndDeletionKeepThePlatformRules) {
  // SelectObject hands back what was selected before.
  const Handle stock = SelectObject(dc_, red1_);
  EXPECT_NE(stock, 0);
  EXPECT_EQ(SelectObject(dc_, stock), red1_);
  // A bitmap is selected into one context at a time, and cannot be deleted
  // while it is.
  const Handle other = CreateCompatibleDC(dc_);
  EXPECT_EQ(SelectObject(other, bitmap_), 0);
  EXPECT_FALSE(DeleteObject(bitmap_));
  // A deleted pen is gone at once but stays usable where it is selected.
  const Handle pen = CreatePen(PS_SOLID, 1, lab::colours::Red);
  SelectObject(dc_, pen);
  ASSERT_TRUE(DeleteObject(pen));
  EXPECT_FALSE(isPen(pen));
  EXPECT_EQ(SelectObject(dc_, pen), 0);
  MoveToEx(dc_, 0, 5);
  LineTo(dc_, 2, 5);
  EXPECT_EQ(at(0, 5), Red);
  DeleteDC(other);
  EXPECT_EQ(CreatePen(9, 1, 0), 0);
  EXPECT_FALSE(LineTo(12345, 1, 1));
}

TEST(Handles, BelongToTheirThread) {
  const Handle pen = CreatePen(PS_SOLID, 1, 0);
  bool seen = true;
  std::thread([&] { seen = isPen(pen); }).join();
  EXPECT_FALSE(seen);
  EXPECT_TRUE(isPen(pen));
  DeleteObject(pen);
}

TEST(Handles, ContextWithoutBitmapDrawsNowhere) {
  const Handle dc = CreateCompatibleDC(0);
  EXPECT_TRUE(LineTo(dc, 10, 10));
  EXPECT_TRUE(TextOut(dc, 0, 0, QStringLiteral("x")));
  EXPECT_EQ(targetImage(dc), nullptr);
  DeleteDC(dc);
}

namespace {

// A window over an image context that keeps a screen of its own and
// updates it only as it is told, the way a widget's backing store does:
// a scroll moves the screen's pixels, a change repaints from the image.
class FollowingWindow {
public:
  FollowingWindow() : image_(501, 281, QImage::Format_RGB32) {
    image_.fill(Qt::white);
    screen_ = image_.copy();
    dc_ = CreateImageDC(
        &image_, [this](const QRect &r) { repaint_ += r; },
        [this](const QRect &area, const QPoint &by) {
          ++scrolls_;
          moveScreen(area, by);
        });
  }
  ~FollowingWindow() { DeleteDC(dc_); }
  Handle dc() const { return dc_; }
  int scrolls() const { return scrolls_; }
  // What a paint pass repaints, then the screen must show the image.
  QRegion paint() {
    const QRegion painted = repaint_;
    for (const QRect &r : painted)
      for (int y = r.top(); y <= r.bottom(); ++y)
        for (int x = r.left(); x <= r.right(); ++x)
          screen_.setPixel(x, y, image_.pixel(x, y));
    repaint_ = QRegion();
    return painted;
  }
  bool screenShowsImage() const { return screen_ == image_; }

private:
  void moveScreen(const QRect &area, const QPoint &by) {
    const QImage before = screen_.copy();
    const QRect moved = area.translated(by).intersected(area);
    for (int y = moved.top(); y <= moved.bottom(); ++y)
      for (int x = moved.left(); x <= moved.right(); ++x)
        screen_.setPixel(x, y, before.pixel(x - by.x(), y - by.y()));
    // Pending repaints move along; what the scroll leaves is repainted.
    const QRegion inside = repaint_.intersected(area);
    repaint_ -= inside;
    repaint_ += inside.translated(by).intersected(area);
    repaint_ += QRegion(area).subtracted(moved);
  }

  QImage image_;
  QImage screen_;
  QRegion repaint_;
  Handle dc_ = 0;
  int scrolls_ = 0;
};

} // namespace

TEST_F(Surface, WindowFollowsAScrolledChartThroughItsCopies) {
  QImage *img = const_cast<QImage *>(bitmapImage(bitmap_));
  for (int y = 0; y < 280; ++y)
    for (int x = 0; x < 500; ++x)
      img->setPixel(x, y, qRgb(x % 256, y, (x * y) % 256));
  const Handle pen = CreatePen(PS_SOLID, 2, lab::colours::Red);
  SelectObject(dc_, pen);
  FollowingWindow window;
  const auto show = [&] { BitBlt(window.dc(), 0, 0, 500, 280, dc_, 0, 0); };
  const auto tick = [&](int row) {
    BitBlt(dc_, 0, 0, 499, 280, dc_, 1, 0);
    MoveToEx(dc_, 497, row);
    LineTo(dc_, 498, row + 7);
  };
  // The first copy is all new; the window repaints it all.
  show();
  EXPECT_EQ(window.paint(), QRegion(0, 0, 500, 280));
  EXPECT_TRUE(window.screenShowsImage());

  // Ticks as the chart makes them: the window scrolls and repaints only
  // the newest columns, whether it paints after every copy or not.
  for (int i = 0; i < 6; ++i) {
    tick(20 * i);
    show();
    if (i % 2)
      continue;
    const QRegion painted = window.paint();
    EXPECT_LE(painted.boundingRect().width(), 5) << i;
    ASSERT_TRUE(window.screenShowsImage()) << i;
  }
  window.paint();
  ASSERT_TRUE(window.screenShowsImage());
  EXPECT_EQ(window.scrolls(), 6);

  // Whatever the window cannot follow is shown whole: drawing before the
  // scroll is followed, but two scrolls, a diagonal one, a change behind
  // gdi's back, a change on the window, or a different block are not.
  struct Case {
    const char *what;
    std::function<void()> change;
    bool followed;
  };
  const std::vector<Case> cases = {
      {"draw then scroll",
       [&] {
         MoveToEx(dc_, 300, 10);
         LineTo(dc_, 330, 90);
         BitBlt(dc_, 0, 0, 499, 280, dc_, 1, 0);
       },
       true},
      {"two scrolls",
       [&] {
         tick(5);
         tick(9);
       },
       false},
      {"diagonal", [&] { BitBlt(dc_, 0, 0, 499, 279, dc_, 1, 1); }, false},
      {"behind gdi's back",
       [&] {
         tick(3);
         img->setPixel(100, 100, qRgb(1, 2, 3));
       },
       false},
      {"on the window",
       [&] {
         tick(3);
         TextOut(window.dc(), 100, 100, QStringLiteral("x"));
         window.paint();
       },
       false},
      {"no scroll, a line", [&] { LineTo(dc_, 200, 200); }, true},
  };
  for (const Case &c : cases) {
    const int scrolls = window.scrolls();
    c.change();
    show();
    const QRegion painted = window.paint();
    EXPECT_TRUE(window.screenShowsImage()) << c.what;
    EXPECT_EQ(painted == QRegion(0, 0, 500, 280), !c.followed) << c.what;
    EXPECT_LE(window.scrolls() - scrolls, 1) << c.what;
  }
  // Another block, or the same block to another place, is shown whole.
  tick(1);
  BitBlt(window.dc(), 1, 0, 500, 280, dc_, 0, 0);
  EXPECT_EQ(window.paint(), QRegion(1, 0, 500, 280));
  EXPECT_TRUE(window.screenShowsImage());
  DeleteObject(pen);
}

TEST_F(Surface, WholeCopyOntoAWindowSharesNothingThatLaterDrawingSees) {
  // The bitmap and a window image after a whole copy; every later change
  // to one must leave the other as it was, and must come out as it does
  // on images that never shared anything.
  QImage *img = const_cast<QImage *>(bitmapImage(bitmap_));
  for (int y = 0; y < 280; ++y)
    for (int x = 0; x < 500; ++x)
      img->setPixel(x, y, qRgb(x % 256, y, (x + y) % 256));
  const Handle pen = CreatePen(PS_SOLID, 2, lab::colours::Red);
  SelectObject(dc_, pen);
  QImage window(501, 281, QImage::Format_RGB32);
  window.fill(qRgb(1, 2, 3));
  const Handle wdc = CreateImageDC(&window, [](const QRect &) {});
  // References: a bitmap and a window image that are drawn on alike but
  // never take part in a whole copy.
  const Handle refDc = CreateCompatibleDC(0);
  const Handle refBitmap = CreateCompatibleBitmap(refDc, 500, 280);
  SelectObject(refDc, refBitmap);
  SelectObject(refDc, pen);
  QImage refWindow;
  const Handle refWdc = CreateImageDC(&refWindow, [](const QRect &) {});
  const Handle otherDc = CreateCompatibleDC(0);
  const Handle other = CreateCompatibleBitmap(otherDc, 40, 30);
  SelectObject(otherDc, other);

  struct Case {
    const char *what;
    bool onWindow;
    std::function<void(Handle dc, Handle windowDc)> change;
  };
  const std::vector<Case> cases = {
      {"line on the bitmap", false,
       [](Handle dc, Handle) {
         MoveToEx(dc, 10, 10);
         LineTo(dc, 300, 200);
       }},
      {"text on the bitmap", false,
       [](Handle dc, Handle) { TextOut(dc, 440, 265, QStringLiteral("1")); }},
      {"scroll left", false,
       [](Handle dc, Handle) { BitBlt(dc, 0, 0, 499, 280, dc, 1, 0); }},
      {"scroll down", false,
       [](Handle dc, Handle) { BitBlt(dc, 0, 1, 500, 279, dc, 0, 0); }},
      {"scroll diagonally", false,
       [](Handle dc, Handle) { BitBlt(dc, 2, 3, 400, 200, dc, 0, 0); }},
      {"copy from another bitmap", false,
       [&](Handle dc, Handle) { BitBlt(dc, 100, 100, 40, 30, otherDc, 0, 0); }},
      {"copy back from the window", false,
       [](Handle dc, Handle w) { BitBlt(dc, 0, 0, 300, 100, w, 5, 5); }},
      {"line on the window", true,
       [](Handle, Handle w) {
         MoveToEx(w, 0, 0);
         LineTo(w, 500, 280);
       }},
      {"text on the window", true,
       [](Handle, Handle w) { TextOut(w, 5, 5, QStringLiteral("12:00")); }},
      {"scroll the window", true,
       [](Handle, Handle w) { BitBlt(w, 0, 0, 499, 280, w, 1, 0); }},
      {"part of another bitmap onto the window", true,
       [&](Handle, Handle w) { BitBlt(w, 480, 270, 40, 30, otherDc, 0, 0); }},
  };
  for (const Case &c : cases) {
    ASSERT_TRUE(BitBlt(wdc, 0, 0, 500, 280, dc_, 0, 0)) << c.what;
    ASSERT_EQ(window.copy(0, 0, 500, 280), *bitmapImage(bitmap_)) << c.what;
    EXPECT_EQ(window.pixel(500, 7), qRgb(1, 2, 3)) << c.what; // its own
    BitBlt(refDc, 0, 0, 500, 280, dc_, 0, 0);
    refWindow = window.copy();
    const QImage windowBefore = window.copy();
    const QImage bitmapBefore = bitmapImage(bitmap_)->copy();
    const QImage held = window; // a copy someone kept meanwhile
    if (c.onWindow) {
      c.change(dc_, wdc);
      c.change(refDc, refWdc);
      EXPECT_EQ(*bitmapImage(bitmap_), bitmapBefore) << c.what;
      EXPECT_EQ(window, refWindow) << c.what;
    } else {
      c.change(dc_, wdc);
      c.change(refDc, refWdc);
      EXPECT_EQ(window, windowBefore) << c.what;
      EXPECT_EQ(*bitmapImage(bitmap_), *bitmapImage(refBitmap)) << c.what;
    }
    EXPECT_EQ(held, windowBefore) << c.what;
  }

  // Two windows of one bitmap keep what each shows beside it.
  QImage second(510, 290, QImage::Format_RGB32);
  second.fill(qRgb(7, 8, 9));
  const Handle sdc = CreateImageDC(&second, [](const QRect &) {});
  BitBlt(wdc, 0, 0, 500, 280, dc_, 0, 0);
  BitBlt(sdc, 0, 0, 500, 280, dc_, 0, 0);
  BitBlt(dc_, 0, 0, 499, 280, dc_, 1, 0);
  EXPECT_EQ(window.pixel(500, 7), qRgb(1, 2, 3));
  EXPECT_EQ(second.pixel(505, 285), qRgb(7, 8, 9));
  EXPECT_EQ(window.copy(0, 0, 500, 280), second.copy(0, 0, 500, 280));
  EXPECT_NE(window.copy(0, 0, 500, 280), *bitmapImage(bitmap_));
  // A bitmap that goes leaves the window its pixels.
  const QImage shown = window.copy();
  DeleteDC(dc_);
  DeleteObject(bitmap_);
  EXPECT_EQ(window, shown);
  dc_ = CreateCompatibleDC(0);
  bitmap_ = CreateCompatibleBitmap(dc_, 500, 280);
  SelectObject(dc_, bitmap_);

  for (Handle h : {wdc, sdc, refWdc, refDc, otherDc})
    DeleteDC(h);
  for (Handle h : {refBitmap, other, pen})
    DeleteObject(h);
}
