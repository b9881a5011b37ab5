#include "graph/gdi/gdi.h"

#include <QFontMetrics>
#include <QPainter>
#include <algorithm>
#include <array>
#include <atomic>
#include <cstring>
#include <memory>
#include <unordered_map>
#include <unordered_set>
#include <variant>

namespace kurvolin::gdi {

namespace {

struct Pen {
  int style = PS_SOLID;
  int width = 1;
  lab::Colour colour = 0;
};

// What became of a bitmap's pixels since it was last copied onto a window
// image: at most one copy within itself (a scroll), then drawing within a
// rectangle. A window that holds the earlier copy then needs to move its
// shown pixels and repaint only what was drawn, not the whole copy.
struct Journal {
  bool known = false;     // false: the changes are not known, repaint it all
  std::uint64_t mark = 0; // which copy onto a window the journal starts at
  QRect scrollFrom;       // the scroll's source block, empty if none
  QPoint scrollBy;
  QRect drawn;
  qint64 imageKey = 0; // the image as gdi last left it
};

// Pixel memory that a bitmap and the window image it was copied onto can
// both show, so that the copy of a whole chart onto its picture costs
// nothing. The window's image is larger than the bitmap; it shows the
// memory around the bitmap's rows as its own.
struct Pixels {
  std::unique_ptr<QRgb[]> data;
  QSize size;
  qsizetype stride = 0; // bytes
  uchar *bits() const { return reinterpret_cast<uchar *>(data.get()); }
};
using PixelsRef = std::shared_ptr<Pixels>;

PixelsRef newPixels(const QSize &size) {
  auto p = std::make_shared<Pixels>();
  p->data.reset(new QRgb[static_cast<size_t>(size.width()) * size.height()]);
  p->size = size;
  p->stride = static_cast<qsizetype>(size.width()) * sizeof(QRgb);
  return p;
}

// An image of the top left of the memory; it keeps the memory alive.
QImage viewOf(const PixelsRef &p, const QSize &size) {
  return QImage(
      p->bits(), size.width(), size.height(), p->stride, QImage::Format_RGB32,
      [](void *keep) { delete static_cast<PixelsRef *>(keep); },
      new PixelsRef(p));
}

void copyRows(uchar *to, qsizetype toStride, const QImage &from, int width) {
  for (int r = 0; r < from.height(); ++r)
    std::memcpy(to + r * toStride, from.constScanLine(r),
                sizeof(QRgb) * static_cast<size_t>(width));
}

struct Bitmap {
  QImage image;
  bool selected = false;
  Journal journal;
  PixelsRef pixels; // the memory the image shows, once it was lent
  PixelsRef spare;  // the memory before, for the next change

  // Whether a window image shows the bitmap's memory too (besides the
  // bitmap's own reference and its image's).
  bool lent() const { return pixels && pixels.use_count() > 2; }
  PixelsRef freshPixels(const QSize &size) {
    if (spare && spare.use_count() == 1 && spare->size == size)
      return std::move(spare);
    return newPixels(size);
  }
  // Moves the image onto memory of the given size, same pixels.
  void moveTo(const QSize &size) {
    const QImage old = image;
    PixelsRef fresh = freshPixels(size);
    copyRows(fresh->bits(), fresh->stride, old, old.width());
    spare = std::move(pixels);
    pixels = std::move(fresh);
    image = viewOf(pixels, old.size());
  }
  // Before gdi draws into a lent image: the window keeps the memory, the
  // bitmap goes on in memory of its own.
  void takeBack() {
    if (lent())
      moveTo(pixels->size);
  }
  // A lent image copied onto itself: the moved pixels go straight into the
  // new memory, in one pass.
  void scrollLent(const QRect &source, const QRect &target) {
    const QImage old = image;
    PixelsRef fresh = freshPixels(pixels->size);
    spare = std::move(pixels);
    pixels = std::move(fresh);
    image = viewOf(pixels, old.size());
    uchar *base = pixels->bits();
    const int w = old.width();
    const int dy = target.top() - source.top();
    for (int r = 0; r < old.height(); ++r) {
      auto *d = reinterpret_cast<QRgb *>(base + r * pixels->stride);
      const auto *s = reinterpret_cast<const QRgb *>(old.constScanLine(r));
      if (r < target.top() || r > target.bottom()) {
        std::memcpy(d, s, sizeof(QRgb) * static_cast<size_t>(w));
        continue;
      }
      const auto *m = reinterpret_cast<const QRgb *>(old.constScanLine(r - dy));
      const int l = target.left();
      const int after = target.right() + 1;
      std::memcpy(d, s, sizeof(QRgb) * static_cast<size_t>(l));
      std::memcpy(d + l, m + source.left(),
                  sizeof(QRgb) * static_cast<size_t>(target.width()));
      std::memcpy(d + after, s + after,
                  sizeof(QRgb) * static_cast<size_t>(w - after));
    }
  }

  // Bookkeeping after gdi changed the pixels; a change made elsewhere
  // (through the image itself) leaves the key behind and the journal
  // unknown.
  void drew(const QRect &area) {
    if (!area.isEmpty())
      journal.drawn |= area;
    journal.imageKey = image.cacheKey();
  }
  void scrolled(const QRect &from, const QPoint &by) {
    Journal &j = journal;
    // One straight scroll, before any drawing, is all a window can follow.
    if (!j.scrollFrom.isEmpty() || (by.x() != 0 && by.y() != 0))
      j.known = false;
    j.scrollFrom = from;
    j.scrollBy = by;
    // What was drawn before moved with the scroll.
    if (!j.drawn.isEmpty())
      j.drawn |= j.drawn.translated(by);
    journal.imageKey = image.cacheKey();
  }
};

// The last copy from a bitmap onto a window image, to follow its journal
// at the next copy.
struct WindowCopy {
  std::weak_ptr<Bitmap> source;
  std::uint64_t mark = 0;
  QRect from; // in the bitmap
  QPoint to;  // in the window image
  qint64 imageKey = 0;
};

struct Context {
  bool memory = true;
  QImage *target = nullptr; // image contexts only
  std::function<void(const QRect &, const QPoint &)> scrolled;
  WindowCopy lastCopy;
  std::weak_ptr<Pixels> shown; // a bitmap's memory the image was given
  std::shared_ptr<Bitmap> bitmap;
  Handle bitmapHandle = 0;
  std::shared_ptr<Pen> pen;
  Handle penHandle = 0;
  QPoint position;
  lab::Colour background = lab::colours::White;
  lab::Colour textColour = lab::colours::Black;
  std::function<void(const QRect &)> changed;

  QImage *image() {
    if (!memory)
      return target;
    return bitmap ? &bitmap->image : nullptr;
  }
  void tell(const QRect &r) {
    if (changed && !r.isEmpty())
      changed(r);
  }
  // Before gdi draws into the image: no other image may show its memory.
  void ownImage() {
    if (memory) {
      if (bitmap)
        bitmap->takeBack();
      return;
    }
    const PixelsRef p = shown.lock();
    // This reference, the window image's, and a bitmap's.
    if (p && target->constBits() == p->bits() && p.use_count() > 2)
      *target = target->copy();
  }
  // After drawing into r: a window is told, a bitmap notes it.
  void drew(const QRect &r) {
    if (memory) {
      if (bitmap)
        bitmap->drew(r);
    } else {
      tell(r);
    }
  }
};

using Object = std::variant<std::shared_ptr<Pen>, std::shared_ptr<Bitmap>,
                            std::shared_ptr<Context>>;

// Handle numbers are unique in the process, so a handle from another thread
// never names an object of this one.
std::atomic<Handle> nextHandle{0x1000};

struct Table {
  std::unordered_map<Handle, Object> objects;
  std::unordered_set<Handle> stock;
  Handle blackPen = 0;

  std::uint64_t copies = 0; // copies onto windows, for the journals

  Table() {
    blackPen = add(std::make_shared<Pen>());
    stock.insert(blackPen);
  }
  Handle add(Object o) {
    const Handle h = nextHandle.fetch_add(1);
    objects.emplace(h, std::move(o));
    return h;
  }
  template <typename T> std::shared_ptr<T> get(Handle h) {
    const auto it = objects.find(h);
    if (it == objects.end())
      return nullptr;
    if (auto p = std::get_if<std::shared_ptr<T>>(&it->second))
      return *p;
    return nullptr;
  }
};

Table &table() {
  thread_local Table t;
  return t;
}

std::shared_ptr<Context> newContext() {
  auto dc = std::make_shared<Context>();
  dc->pen = table().get<Pen>(table().blackPen);
  dc->penHandle = table().blackPen;
  return dc;
}

constexpr QRgb toRgb(lab::Colour c) {
  return qRgb(lab::redOf(c), lab::greenOf(c), lab::blueOf(c));
}

// On/off runs of the styled 1-pixel pens, starting with "on".
struct Pattern {
  std::array<int, 6> runs{};
  int count = 0;
};
Pattern patternOf(int style) {
  switch (style) {
  case PS_DASH:
    return {{18, 6}, 2};
  case PS_DOT:
    return {{3, 3}, 2};
  case PS_DASHDOT:
    return {{9, 6, 3, 6}, 4};
  case PS_DASHDOTDOT:
    return {{9, 3, 3, 3, 3, 3}, 6};
  default:
    return {};
  }
}

class PixelWriter {
public:
  explicit PixelWriter(QImage &image) : image_(image) {}
  void set(int x, int y, QRgb colour) {
    if (x < 0 || y < 0 || x >= image_.width() || y >= image_.height())
      return;
    reinterpret_cast<QRgb *>(image_.scanLine(y))[x] = colour;
    touched_ = touched_.united(QRect(x, y, 1, 1));
  }
  QRect touched() const { return touched_; }

private:
  QImage &image_;
  QRect touched_;
};

} // namespace

QFont defaultFont() {
  QFont f(QStringLiteral("DejaVu Sans Mono"));
  f.setStyleHint(QFont::TypeWriter);
  f.setPixelSize(11);
  f.setStyleStrategy(QFont::NoAntialias);
  return f;
}

Handle CreatePen(int style, int width, lab::Colour colour) {
  if (style < PS_SOLID || style > PS_NULL)
    return 0;
  auto pen = std::make_shared<Pen>();
  pen->style = style;
  pen->width = std::max(width, 1);
  pen->colour = colour & 0xFFFFFF;
  return table().add(std::move(pen));
}

Handle CreateCompatibleDC(Handle dc) {
  if (dc != 0 && !table().get<Context>(dc))
    return 0;
  return table().add(newContext());
}

Handle CreateCompatibleBitmap(Handle dc, int w, int h) {
  if (!table().get<Context>(dc) || w <= 0 || h <= 0)
    return 0;
  auto bmp = std::make_shared<Bitmap>();
  bmp->image = QImage(w, h, QImage::Format_RGB32);
  if (bmp->image.isNull())
    return 0;
  bmp->image.fill(Qt::black);
  return table().add(std::move(bmp));
}

Handle
CreateImageDC(QImage *target, std::function<void(const QRect &)> changed,
              std::function<void(const QRect &, const QPoint &)> scrolled) {
  if (!target)
    return 0;
  auto dc = newContext();
  dc->memory = false;
  dc->target = target;
  dc->changed = std::move(changed);
  dc->scrolled = std::move(scrolled);
  return table().add(std::move(dc));
}

Handle SelectObject(Handle dcHandle, Handle object) {
  const auto dc = table().get<Context>(dcHandle);
  if (!dc)
    return 0;
  if (auto pen = table().get<Pen>(object)) {
    const Handle previous = dc->penHandle;
    dc->pen = std::move(pen);
    dc->penHandle = object;
    return previous;
  }
  if (auto bmp = table().get<Bitmap>(object)) {
    if (!dc->memory)
      return 0;
    if (dc->bitmap == bmp)
      return object;
    if (bmp->selected)
      return 0;
    const Handle previous = dc->bitmapHandle;
    if (dc->bitmap)
      dc->bitmap->selected = false;
    bmp->selected = true;
    dc->bitmap = std::move(bmp);
    dc->bitmapHandle = object;
    return previous;
  }
  return 0;
}

bool DeleteObject(Handle object) {
  Table &t = table();
  if (t.stock.count(object))
    return true;
  if (const auto bmp = t.get<Bitmap>(object)) {
    if (bmp->selected)
      return false;
    t.objects.erase(object);
    return true;
  }
  if (t.get<Pen>(object)) {
    t.objects.erase(object);
    return true;
  }
  return false;
}

bool DeleteDC(Handle dcHandle) {
  const auto dc = table().get<Context>(dcHandle);
  if (!dc)
    return false;
  if (dc->bitmap)
    dc->bitmap->selected = false;
  dc->bitmap.reset();
  table().objects.erase(dcHandle);
  return true;
}

bool MoveToEx(Handle dcHandle, int x, int y, QPoint *previous) {
  const auto dc = table().get<Context>(dcHandle);
  if (!dc)
    return false;
  if (previous)
    *previous = dc->position;
  dc->position = QPoint(x, y);
  return true;
}

bool LineTo(Handle dcHandle, int x1, int y1) {
  const auto dc = table().get<Context>(dcHandle);
  if (!dc)
    return false;
  const QPoint from = dc->position;
  dc->position = QPoint(x1, y1);
  QImage *image = dc->image();
  const Pen &pen = *dc->pen;
  if (!image || pen.style == PS_NULL)
    return true;

  dc->ownImage();
  PixelWriter out(*image);
  const QRgb ink = toRgb(pen.colour);
  const QRgb gap = toRgb(dc->background);
  const bool wide = pen.width > 1;
  const Pattern pattern = wide ? Pattern{} : patternOf(pen.style);
  int run = 0;
  int inRun = 0;

  // Bresenham; a wide pen puts a square of its width on every point, ends
  // included, a 1-pixel pen leaves the end point out.
  long long x = from.x();
  long long y = from.y();
  const long long dx = std::llabs(x1 - x);
  const long long dy = -std::llabs(y1 - y);
  const int sx = x < x1 ? 1 : -1;
  const int sy = y < y1 ? 1 : -1;
  long long err = dx + dy;
  const int lo = -(pen.width / 2);
  const int hi = pen.width - 1 - pen.width / 2;
  while (true) {
    const bool last = x == x1 && y == y1;
    if (last && !wide)
      break;
    if (wide) {
      for (int oy = lo; oy <= hi; ++oy)
        for (int ox = lo; ox <= hi; ++ox)
          out.set(static_cast<int>(x) + ox, static_cast<int>(y) + oy, ink);
    } else if (pattern.count == 0) {
      out.set(static_cast<int>(x), static_cast<int>(y), ink);
    } else {
      const bool on = run % 2 == 0;
      out.set(static_cast<int>(x), static_cast<int>(y), on ? ink : gap);
      if (++inRun == pattern.runs[run]) {
        inRun = 0;
        run = (run + 1) % pattern.count;
      }
    }
    if (last)
      break;
    const long long e2 = 2 * err;
    if (e2 >= dy) {
      err += dy;
      x += sx;
    }
    if (e2 <= dx) {
      err += dx;
      y += sy;
    }
  }
  dc->drew(out.touched());
  return true;
}

namespace {

// A copy of a whole bitmap onto the top left of a window image: the window
// image shows the bitmap's memory from now on, what it showed beside the
// bitmap copied around it.
void lend(Context &window, Bitmap &bitmap) {
  QImage &to = *window.target;
  const QSize size = to.size();
  if (bitmap.pixels && bitmap.lent() && to.constBits() != bitmap.pixels->bits())
    bitmap.takeBack(); // shown by another window, which keeps it
  if (!bitmap.pixels || bitmap.pixels->size != size)
    bitmap.moveTo(size);
  const Pixels &p = *bitmap.pixels;
  if (to.constBits() != p.bits()) {
    const int w = bitmap.image.width();
    const int h = bitmap.image.height();
    for (int r = 0; r < size.height(); ++r) {
      const int from = r < h ? w : 0;
      std::memcpy(p.bits() + r * p.stride + from * sizeof(QRgb),
                  to.constScanLine(r) + from * sizeof(QRgb),
                  sizeof(QRgb) * static_cast<size_t>(size.width() - from));
    }
  }
  to = viewOf(bitmap.pixels, size);
  window.shown = bitmap.pixels;
}

// Tells a window what a copy from a bitmap changed on it. When the window
// got the same block from the same bitmap last time, and neither image was
// changed behind gdi's back since, only what the bitmap's journal names
// changed: a scroll the window can move its shown pixels by, and what was
// drawn. Anything else is the whole block.
void showCopy(Context &window, qint64 windowKeyBefore,
              const std::shared_ptr<Bitmap> &from, const QRect &source,
              const QRect &target) {
  Bitmap &bitmap = *from;
  Journal &j = bitmap.journal;
  WindowCopy &last = window.lastCopy;
  const QPoint shift = target.topLeft() - source.topLeft();
  bool follows =
      j.known && last.source.lock().get() == &bitmap && last.mark == j.mark &&
      last.from == source && last.to == target.topLeft() &&
      last.imageKey == windowKeyBefore && j.imageKey == bitmap.image.cacheKey();
  if (follows && !j.scrollFrom.isEmpty()) {
    const QRect area = j.scrollFrom.united(j.scrollFrom.translated(j.scrollBy));
    if (window.scrolled && source.contains(area))
      window.scrolled(area.translated(shift), j.scrollBy);
    else
      follows = false;
  }
  window.tell(follows ? j.drawn.intersected(source).translated(shift) : target);

  const std::uint64_t mark = ++table().copies;
  j = Journal{};
  j.known = true;
  j.mark = mark;
  j.imageKey = bitmap.image.cacheKey();
  last.source = from;
  last.mark = mark;
  last.from = source;
  last.to = target.topLeft();
  last.imageKey = window.target->cacheKey();
}

} // namespace

bool BitBlt(Handle dstHandle, int x, int y, int w, int h, Handle srcHandle,
            int sx, int sy) {
  const auto dst = table().get<Context>(dstHandle);
  const auto src = table().get<Context>(srcHandle);
  if (!dst || !src)
    return false;
  QImage *to = dst->image();
  QImage *from = src->image();
  if (!to || !from)
    return true;
  // Offsets within the w x h block whose source and target both exist.
  const int left = std::max({0, -sx, -x});
  const int top = std::max({0, -sy, -y});
  const int right = std::min({w, from->width() - sx, to->width() - x});
  const int bottom = std::min({h, from->height() - sy, to->height() - y});
  if (left >= right || top >= bottom)
    return true;
  const QRect target(x + left, y + top, right - left, bottom - top);
  const QRect source = target.translated(sx - x, sy - y);
  const bool same = to == from;
  const qint64 windowKey = to->cacheKey();
  const bool fast = to->format() == QImage::Format_RGB32 &&
                    from->format() == QImage::Format_RGB32;
  // Lent only to a window about the bitmap's size (its edges beside it),
  // so that the bitmap's memory never grows to a large window's.
  constexpr int edge = 16;
  if (fast && !dst->memory && src->memory && source == from->rect() &&
      target.topLeft() == QPoint(0, 0) && to->width() <= from->width() + edge &&
      to->height() <= from->height() + edge) {
    lend(*dst, *src->bitmap);
    showCopy(*dst, windowKey, src->bitmap, source, target);
    return true;
  }
  if (fast && same && dst->memory && dst->bitmap->lent() && target != source &&
      (target.left() == source.left() || target.top() == source.top())) {
    dst->bitmap->scrollLent(source, target);
    dst->bitmap->scrolled(source, target.topLeft() - source.topLeft());
    return true;
  }
  dst->ownImage();
  // Overlapping rows within one image: copy away from the overlap.
  const bool upward = same && y > sy;
  for (int k = 0; k < bottom - top; ++k) {
    const int r = upward ? bottom - 1 - k : top + k;
    if (fast) {
      const auto *s = reinterpret_cast<const QRgb *>(
          same ? to->constScanLine(sy + r) : from->constScanLine(sy + r));
      auto *d = reinterpret_cast<QRgb *>(to->scanLine(y + r));
      std::memmove(d + x + left, s + sx + left,
                   sizeof(QRgb) * static_cast<size_t>(right - left));
    } else {
      for (int c = left; c < right; ++c)
        to->setPixel(x + c, y + r, from->pixel(sx + c, sy + r));
    }
  }
  if (dst->memory) {
    if (!same)
      dst->bitmap->drew(target);
    else if (target != source)
      dst->bitmap->scrolled(source, target.topLeft() - source.topLeft());
    else
      dst->bitmap->drew(QRect()); // onto itself in place: nothing changed
  } else if (src->memory) {
    showCopy(*dst, windowKey, src->bitmap, source, target);
  } else {
    dst->tell(target);
  }
  return true;
}

bool TextOut(Handle dcHandle, int x, int y, const QString &text) {
  const auto dc = table().get<Context>(dcHandle);
  if (!dc)
    return false;
  QImage *image = dc->image();
  if (!image)
    return true;
  // Made per call rather than kept in the context: contexts can outlive the
  // application object at exit, fonts must not.
  const QFont font = defaultFont();
  const QFontMetrics metrics(font);
  const QRect cell(x, y, metrics.horizontalAdvance(text), metrics.height());
  dc->ownImage();
  {
    QPainter p(image);
    p.setFont(font);
    p.fillRect(cell, QColor(toRgb(dc->background)));
    p.setPen(QColor(toRgb(dc->textColour)));
    p.drawText(x, y + metrics.ascent(), text);
  }
  dc->drew(cell.intersected(image->rect()));
  return true;
}

bool isPen(Handle h) { return table().get<Pen>(h) != nullptr; }
bool isBitmap(Handle h) { return table().get<Bitmap>(h) != nullptr; }
bool isDC(Handle h) { return table().get<Context>(h) != nullptr; }

const QImage *bitmapImage(Handle bitmap) {
  const auto bmp = table().get<Bitmap>(bitmap);
  return bmp ? &bmp->image : nullptr;
}

const QImage *targetImage(Handle dcHandle) {
  const auto dc = table().get<Context>(dcHandle);
  return dc ? dc->image() : nullptr;
}

int liveObjectCount() {
  const Table &t = table();
  return static_cast<int>(t.objects.size() - t.stock.size());
}

} // namespace kurvolin::gdi
