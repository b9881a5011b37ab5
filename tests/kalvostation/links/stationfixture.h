#pragma once
// A station window on in-memory ports with a hand-set clock. Tests call
// the handlers directly; no timer of the window fires by itself because no
// event loop runs.

#include "common/clock.h"
#include "kalvostation/Kalvora.h"
#include "serial/memorycommport.h"
#include "serial/portfactory.h"

#include <QApplication>
#include <QLocale>
#include <gtest/gtest.h>
#include <memory>

inline void ensureQApplication() {
  if (QApplication::instance())
    return;
  static int argc = 1;
  static char name[] = "links_test";
  static char *argv[] = {name, nullptr};
  new QApplication(argc, argv); // lives for the whole test program
}

class StationTest : public ::testing::Test {
protected:
  void SetUp() override {
    ensureQApplication();
    QLocale::setDefault(QLocale::c());
    station = std::make_unique<Kalvora>(ports, clock);
    station->showMessage = [this](const QString &, const QString &text) {
      messages << text;
    };
  }
  void TearDown() override {
    station.reset();
    QLocale::setDefault(QLocale::c());
  }

  serial::MemoryCommPort &port(int number) {
    serial::MemoryCommPort *p = ports.port(number);
    EXPECT_NE(p, nullptr) << "COM" << number;
    return *p;
  }
  serial::MemoryCommPort &adam() { return port(1); }
  serial::MemoryCommPort &hnp() { return port(3); }
  serial::MemoryCommPort &cori() { return port(4); }
  serial::MemoryCommPort &waage() { return port(7); }
  serial::MemoryCommPort &msc() { return port(8); }

  serial::MemoryPortFactory ports;
  lab::ManualClock clock{QDateTime(QDate(2026, 3, 14), QTime(9, 30, 0))};
  std::unique_ptr<Kalvora> station;
  QStringList messages;
};
