// The bare technique of the station's strip charts, as the yardstick of
// the idle benchmark (scripts in bench/idle-cost.sh): two 650 x 350 images,
// each scrolled one pixel to the left per 100 ms tick; per tick three new
// segments (one on image 1, two on image 2) and after each segment a copy
// of the whole image onto its picture, which then paints it. Nothing else:
// no ports, no captions, no other timers.
//
//   idle_reference [--quit-after MS]
#include <QApplication>
#include <QImage>
#include <QPainter>
#include <QTimer>
#include <QWidget>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <random>

namespace {

constexpr int W = 650, H = 350;

// A picture: shows the last image copied onto it, from its top-left corner.
class Picture : public QWidget {
public:
  Picture(QWidget *parent, QRect place) : QWidget(parent) {
    setGeometry(place);
    setAttribute(Qt::WA_OpaquePaintEvent);
    content_ = QImage(place.size(), QImage::Format_RGB32);
    content_.fill(qRgb(224, 224, 224));
  }
  void copyFrom(const QImage &image) {
    const int w = std::min(image.width(), content_.width());
    const int h = std::min(image.height(), content_.height());
    for (int y = 0; y < h; ++y)
      std::memcpy(content_.scanLine(y), image.constScanLine(y),
                  static_cast<size_t>(w) * 4);
    update();
  }

protected:
  void paintEvent(QPaintEvent *) override {
    QPainter p(this);
    p.drawImage(0, 0, content_);
  }

private:
  QImage content_;
};

// One pixel left; column 649 stays as it is.
void scroll(QImage &image) {
  for (int y = 0; y < H; ++y) {
    auto *row = reinterpret_cast<QRgb *>(image.scanLine(y));
    std::memmove(row, row + 1, (W - 1) * sizeof(QRgb));
  }
}

// A one-pixel line from (x0, y0) to (x1, y1), the end point left out.
void segment(QImage &image, int x0, int y0, int x1, int y1, QRgb colour) {
  const int dx = std::abs(x1 - x0), dy = -std::abs(y1 - y0);
  const int sx = x0 < x1 ? 1 : -1, sy = y0 < y1 ? 1 : -1;
  int err = dx + dy;
  while (x0 != x1 || y0 != y1) {
    if (x0 >= 0 && x0 < W && y0 >= 0 && y0 < H)
      reinterpret_cast<QRgb *>(image.scanLine(y0))[x0] = colour;
    const int e2 = 2 * err;
    if (e2 >= dy) {
      err += dy;
      x0 += sx;
    }
    if (e2 <= dx) {
      err += dx;
      y0 += sy;
    }
  }
}

void grid(QImage &image) {
  const QRgb ink = qRgb(0, 0, 0);
  for (int y = 50; y <= 300; y += 50)
    for (int x = 0; x < W; ++x)
      reinterpret_cast<QRgb *>(image.scanLine(y))[x] = ink;
  for (int x = 50; x <= 600; x += 50)
    for (int y = 0; y < H; ++y)
      reinterpret_cast<QRgb *>(image.scanLine(y))[x] = ink;
}

} // namespace

int main(int argc, char **argv) {
  QApplication app(argc, argv);
  int quitAfter = 0;
  for (int i = 1; i + 1 < argc; ++i)
    if (std::strcmp(argv[i], "--quit-after") == 0)
      quitAfter = std::atoi(argv[i + 1]);

  QWidget window;
  window.setWindowTitle(QStringLiteral("idle_reference"));
  window.resize(900, 800);
  Picture picture1(&window, QRect(0, 0, 655, 355));
  Picture picture2(&window, QRect(0, 420, 434, 234));

  QImage image1(W, H, QImage::Format_RGB32), image2(W, H, QImage::Format_RGB32);
  image1.fill(qRgb(224, 224, 224));
  image2.fill(qRgb(240, 240, 240));
  grid(image1);
  grid(image2);

  int step = 0;
  int last0 = 0, last1 = 0, last2 = 0;
  std::minstd_rand random(327680);
  std::uniform_real_distribution<double> uniform(0.0, 1.0);
  QTimer tick;
  QObject::connect(&tick, &QTimer::timeout, [&] {
    scroll(image1);
    scroll(image2);
    if (step % 50 == 0)
      for (int y = 0; y < H; y += 2) {
        reinterpret_cast<QRgb *>(image1.scanLine(y))[648] = qRgb(127, 127, 127);
        reinterpret_cast<QRgb *>(image2.scanLine(y))[648] = qRgb(127, 127, 127);
      }
    const int y0 =
        static_cast<int>(std::lround(std::sin(step * 0.1) * 174 + 175));
    const int y1 =
        static_cast<int>(std::lround(std::cos(step * 0.1) * 174 + 175));
    const int y2 = static_cast<int>(std::lround(uniform(random) * 174 + 175));
    segment(image1, 647, last0, 648, y0, qRgb(255, 0, 0));
    picture1.copyFrom(image1);
    segment(image2, 647, last1, 648, y1, qRgb(0, 0, 255));
    picture2.copyFrom(image2);
    segment(image2, 647, last2, 648, y2, qRgb(0, 255, 0));
    picture2.copyFrom(image2);
    last0 = y0;
    last1 = y1;
    last2 = y2;
    ++step;
  });
  tick.start(100);

  if (quitAfter > 0)
    QTimer::singleShot(quitAfter, &app, &QApplication::quit);
  window.show();
  return app.exec();
}
