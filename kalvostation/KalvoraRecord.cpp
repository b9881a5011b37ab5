// The measurement record and its log file.
#include "kalvostation/Kalvora.h"

#include <QAction>

void Kalvora::mnuOpen_Click() {
  mnuOpen->setEnabled(false);
  mnuClose->setEnabled(true);
}

void Kalvora::mnuClose_Click() {
  CloseLog();
  TimerSaveMess.stop();
  mnuClose->setEnabled(false);
  mnuOpen->setEnabled(true);
}

void Kalvora::TimerSaveMess_Timer() {}

void Kalvora::CloseLog() {}
