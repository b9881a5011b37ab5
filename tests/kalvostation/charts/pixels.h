#pragma once
// Reading test images back as sets of pixels.

#include <QImage>
#include <QPoint>
#include <set>
#include <utility>

using PixelSet = std::set<std::pair<int, int>>;

// The pixels of image (within its area) that have the given colour.
inline PixelSet pixelsOf(const QImage &image, QRgb colour) {
  PixelSet set;
  for (int y = 0; y < image.height(); ++y)
    for (int x = 0; x < image.width(); ++x)
      if ((image.pixel(x, y) & 0xFFFFFF) == (colour & 0xFFFFFF))
        set.insert({x, y});
  return set;
}

inline QRgb rgbAt(const QImage &image, int x, int y) {
  return image.pixel(x, y) & 0xFFFFFF;
}
inline QRgb rgb24(QRgb c) { return c & 0xFFFFFF; }
