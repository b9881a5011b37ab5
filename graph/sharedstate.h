#pragma once
// What all Graph controls of one thread share: the stored values, the tick
// number, the off-screen chart with its pens and the settings of the last
// Init. Zero or empty when the library is loaded.

#include "graph/gdi/gdi.h"

#include <QString>
#include <array>
#include <cstdint>

namespace kurvolin {

struct SharedState {
  std::array<double, 9> Werte{}; // 1..8
  std::int32_t TimerCounter = 0;
  gdi::Handle hMemDC = 0;
  gdi::Handle hBitmap = 0;
  std::array<std::int32_t, 15> LastY{};  // 0..14
  std::array<gdi::Handle, 9> hLinePen{}; // 1..8
  gdi::Handle hGridPen = 0;
  QString IniPath;
  // Where the colours are saved: IniPath, or the user's own copy when
  // IniPath lies in a folder this user must not write.
  QString IniSavePath;
  QString IniSection;
  std::array<std::int32_t, 9> LineColor{}; // 1..8
  std::array<QString, 9> LineLabel;        // 1..8

  // Live Graph controls on this thread; the drawing resources go with the
  // last one.
  int controls = 0;
};

// This thread's state.
SharedState &sharedState();

// Deletes the pens, the memory context and the bitmap and clears their
// handles; values, rows, tick number and settings stay.
void releaseDrawingResources(SharedState &state);

} // namespace kurvolin
