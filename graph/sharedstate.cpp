#include "graph/sharedstate.h"

namespace kurvolin {

SharedState &sharedState() {
  thread_local SharedState state;
  return state;
}

void releaseDrawingResources(SharedState &s) {
  // The context first, so that the bitmap is no longer selected.
  if (s.hMemDC)
    gdi::DeleteDC(s.hMemDC);
  if (s.hBitmap)
    gdi::DeleteObject(s.hBitmap);
  for (gdi::Handle &pen : s.hLinePen) {
    if (pen)
      gdi::DeleteObject(pen);
    pen = 0;
  }
  if (s.hGridPen)
    gdi::DeleteObject(s.hGridPen);
  s.hMemDC = 0;
  s.hBitmap = 0;
  s.hGridPen = 0;
}

} // namespace kurvolin
