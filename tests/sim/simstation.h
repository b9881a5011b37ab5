#pragma once
// The station window on the bench: labsim's station instruments in this
// process, the window's timers and clock on the simulated time, its
// message boxes collected instead of shown.

#include "simharness.h"

#include "kalvostation/Kalvora.h"
#include "kalvostation/Protokoll.h"

#include <QAction>
#include <QLineEdit>
#include <QPushButton>
#include <QSet>
#include <QStringList>
#include <gtest/gtest.h>
#include <memory>

class SimStation {
public:
  // `missing`: port numbers whose adapter is not plugged in at the start.
  SimStation(std::uint64_t seed, QDateTime start, QSet<int> missing = {})
      : bench("station", seed, std::move(start)) {
    bench.ports.setMissing(std::move(missing));
    station = std::make_unique<Kalvora>(bench.ports, bench.clock, bench.timers);
    station->showMessage = [this](const QString &, const QString &text) {
      messages << text;
    };
    bench.attach();
  }
  ~SimStation() { station.reset(); }

  // Opens a record into `folder` and confirms it.
  void startRecord(const QString &folder, const QString &sampleId) {
    station->LogFolder = folder;
    // The day's 172,800 lines go to a temporary file: syncing each one to
    // the disk adds nothing the record tests do not already show.
    station->MessLog.setSyncEachLine(false);
    station->mnuOpen->trigger();
    ASSERT_TRUE(station->Protokoll_);
    station->Protokoll_->TextSampleId->setText(sampleId);
    station->Protokoll_->Command1->click();
    ASSERT_TRUE(station->TimerSaveMess.isActive());
  }

  simbench::Bench bench;
  std::unique_ptr<Kalvora> station;
  QStringList messages;
};
