// The drawing engine of the Graph control: the tick, the scrolling bitmap,
// the segments of the traces, the bounds, scale labels, grid lines, time
// stamps and the speed bar.

#include "graph/Graph.h"

#include "common/clock.h"
#include "common/textforms.h"
#include "graph/chartmath.h"
#include "graph/controls.h"
#include "graph/grapherrors.h"
#include "graph/sharedstate.h"

#include <QCheckBox>
#include <QLabel>
#include <QScrollBar>
#include <QTimer>

namespace kurvolin {

using namespace com;

void Graph::Timer_Picture_Timer() {
  SharedState &s = sharedState();
  if (s.TimerCounter > 32760)
    s.TimerCounter = 0;
  Refreshs(static_cast<std::int16_t>(s.TimerCounter));
  const double up = boundValue(Text_Picture_Upper->text());
  const double lo = boundValue(Text_Picture_Lower->text());
  const RowMapping mapping = rowMapping(up, lo);
  bool visible = false;
  for (int i = 1; i <= 8; ++i) {
    if (LineHidden[i])
      continue;
    visible = true;
    // Without a range (equal bounds) or without a number, the trace draws
    // no segment; its next one starts where its last one ended.
    const auto y = chartRow(mapping, s.Werte[i]);
    if (!y)
      continue;
    drawSegment(*y, static_cast<std::uint8_t>(i), s.hLinePen[i]);
  }
  // A segment drawn by DrawPoint copies the whole chart onto the picture;
  // within a tick only the last copy would ever be seen, so the tick copies
  // once, after its segments. When shown traces drew none, the chart is
  // shown anyway so that it keeps moving on the screen.
  if (visible)
    showChart();
  ++s.TimerCounter;
}

HRESULT Graph::Refreshs(std::int16_t counter) {
  if (!onOwnThread())
    return wrongThread();
  const SharedState &s = sharedState();
  if (!s.hMemDC)
    return S_OK; // no chart before Init
  gdi::BitBlt(s.hMemDC, 0, 0, 499, 280, s.hMemDC, 1, 0);
  if (counter % 50 == 0 && CheckHGridlines->checkState() != Qt::Unchecked) {
    gdi::SelectObject(s.hMemDC, s.hGridPen);
    gdi::MoveToEx(s.hMemDC, 498, 0);
    gdi::LineTo(s.hMemDC, 498, 280);
  }
  if (counter % 150 == 0)
    gdi::TextOut(s.hMemDC, 440, 265, lab::timeOfDayText(clock_->timeOfDay()));
  return S_OK;
}

HRESULT Graph::DrawPoint(std::int16_t NewY, std::uint8_t Index,
                         std::int32_t hPen) {
  const HRESULT hr = drawSegment(NewY, Index, hPen);
  if (SUCCEEDED(hr))
    showChart();
  return hr;
}

HRESULT Graph::drawSegment(std::int16_t NewY, std::uint8_t Index,
                           std::int32_t hPen) {
  if (!onOwnThread())
    return wrongThread();
  if (Index > 14)
    return raiseError(SubscriptOutOfRange,
                      QStringLiteral("trace index %1 is above 14").arg(Index));
  SharedState &s = sharedState();
  // A handle that is no pen (0 among them) is refused by the selection as
  // the platform refuses it; the segment is then left out, not the call
  // failed: the trace goes on from NewY.
  if (s.hMemDC && gdi::isPen(hPen)) {
    gdi::SelectObject(s.hMemDC, hPen);
    gdi::MoveToEx(s.hMemDC, 497, s.LastY[Index]);
    gdi::LineTo(s.hMemDC, 498, NewY);
    gdi::SelectObject(s.hMemDC, s.hGridPen);
  }
  s.LastY[Index] = NewY;
  return S_OK;
}

void Graph::showChart() {
  const SharedState &s = sharedState();
  if (s.hMemDC)
    gdi::BitBlt(Pic->hDC(), 0, 0, 500, 280, s.hMemDC, 0, 0);
}

void Graph::Update_ScaleLabels() {
  const double up = boundValue(Text_Picture_Upper->text());
  const double lo = boundValue(Text_Picture_Lower->text());
  const struct {
    QLabel *label;
    double fraction;
  } scales[] = {
      {Label_Graph_25, 0.25}, {Label_Graph_50, 0.5}, {Label_Graph_75, 0.75}};
  for (const auto &scale : scales) {
    scale.label->setText(scaleLabelText(up, lo, scale.fraction));
    scale.label->adjustSize();
  }
}

void Graph::Text_Picture_Upper_Change() { Update_ScaleLabels(); }
void Graph::Text_Picture_Lower_Change() { Update_ScaleLabels(); }

void Graph::HScroll_Change() { Timer_Picture->start(HScroll->value()); }

void Graph::CheckVGridlines_Click() {
  const bool on = CheckVGridlines->checkState() != Qt::Unchecked;
  Line75->setVisible(on);
  Line50->setVisible(on);
  Line25->setVisible(on);
}

} // namespace kurvolin
