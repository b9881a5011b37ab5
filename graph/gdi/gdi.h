#pragma once
// The few drawing calls of the Windows graphics interface the chart control
// is written against, over QImage. They keep the platform's rules where the
// chart depends on them: handles are 32-bit numbers, a 1-pixel line leaves
// its end point unset, the gaps of a dotted line take the background colour,
// a copy within one image may overlap itself, text is written on an opaque
// background. Handles live per thread, like the chart's other shared state.

#include "common/colour.h"

#include <QImage>
#include <QPoint>
#include <QRect>
#include <QString>
#include <cstdint>
#include <functional>

namespace kurvolin::gdi {

using Handle = std::int32_t;

enum PenStyle : int {
  PS_SOLID = 0,
  PS_DASH = 1,
  PS_DOT = 2,
  PS_DASHDOT = 3,
  PS_DASHDOTDOT = 4,
  PS_NULL = 5,
};

// A pen; widths above 1 draw solid lines whatever the style, as on the
// platform. Returns 0 for a style it does not know.
Handle CreatePen(int style, int width, lab::Colour colour);
// A memory context compatible with dc (0: the screen). Until a bitmap is
// selected it draws nowhere.
Handle CreateCompatibleDC(Handle dc);
// A bitmap of w x h pixels (black), 0 for sizes that are not positive.
Handle CreateCompatibleBitmap(Handle dc, int w, int h);
// A context that draws into an image owned by a window; changed is told
// which area was drawn so the window can repaint it. The image must outlive
// the context.
//
// scrolled, if given, lets a window follow a chart that is scrolled in a
// bitmap and copied onto it again and again: when a copy brings the same
// block from the same bitmap as the copy before, and that bitmap has since
// been copied onto itself once along one axis and then drawn on, the window
// is told scrolled(area, by) and then changed() for what was drawn. The
// image already holds the new pixels; the window moves what it shows of area
// by `by` (what moves out of area is dropped, what it leaves is repainted),
// as QWidget::scroll does. Any other change is reported as changed() alone.
Handle
CreateImageDC(QImage *target, std::function<void(const QRect &)> changed,
              std::function<void(const QRect &, const QPoint &)> scrolled = {});

// Selects a pen or (into a memory context) a bitmap; returns the object of
// that kind selected before, 0 on failure. A bitmap can be selected into
// one context at a time.
Handle SelectObject(Handle dc, Handle object);
// A pen that is still selected stays usable by that context until it is
// replaced there; its handle is gone at once. A bitmap that is selected
// cannot be deleted. Stock objects are never deleted.
bool DeleteObject(Handle object);
bool DeleteDC(Handle dc);

bool MoveToEx(Handle dc, int x, int y, QPoint *previous = nullptr);
// Draws from the current position to (x, y) and moves there. With a 1-pixel
// pen the end point itself is not set, so joined segments meet exactly.
bool LineTo(Handle dc, int x, int y);
// SRCCOPY of w x h pixels from (sx, sy) of src to (x, y) of dst; src may be
// dst. Pixels whose source or target lies outside an image are skipped.
// A copy of a whole bitmap onto the top left of a window image lets the
// two share the pixels until gdi draws into either; the image pointers
// stay, what they show is as after a plain copy.
bool BitBlt(Handle dst, int x, int y, int w, int h, Handle src, int sx, int sy);
// Text in the context's font and text colour, its cell filled with the
// background colour first (opaque background, the default).
bool TextOut(Handle dc, int x, int y, const QString &text);

// Queries for the control and for tests.
bool isPen(Handle h);
bool isBitmap(Handle h);
bool isDC(Handle h);
const QImage *bitmapImage(Handle bitmap);
// The image a context draws into (its selected bitmap), null if none.
const QImage *targetImage(Handle dc);
// Pens, bitmaps and contexts of this thread that were made and not deleted
// (stock objects not counted).
int liveObjectCount();
// The font that contexts start with; fixed so the chart's time stamps fit
// the strip below the value range.
QFont defaultFont();

} // namespace kurvolin::gdi
