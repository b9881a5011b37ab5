// The window's side of the two strip charts.
#include "kalvostation/Kalvora.h"

#include "common/textforms.h"

#include <QLabel>

void Kalvora::buildChartControls() {}

void Kalvora::InitCharts() {
  Timer_Picture1.setInterval(100);
  Timer_Picture1.start();
}

void Kalvora::Timer_Picture1_Timer() {}

void Kalvora::Command3_Click() {
  const QString now = lab::timeOfDayText(clock_.timeOfDay());
  Label_Graph1_TimeBegin->setText(now);
  Label_Graph2_TimeBegin->setText(now);
}
