#pragma once
// The station window on a labsim of its own: labsim started with a seed and
// its faults, its ports put into this process's environment, then the
// window on them, its message boxes collected instead of shown.

#include "labsimrun.h"

#include "common/clock.h"
#include "kalvostation/Kalvora.h"
#include "serial/portfactory.h"

#include <QStringList>
#include <gtest/gtest.h>
#include <memory>

namespace e2e {

inline void startStationOnLabsim(const QString &folder, quint64 seed,
                                 const QStringList &args,
                                 std::unique_ptr<Labsim> &sim,
                                 std::unique_ptr<Kalvora> &station,
                                 QStringList &messages) {
  sim = std::make_unique<Labsim>(folder, seed, args);
  ASSERT_TRUE(sim->start(5)) << sim->error().toStdString();
  sim->exportPorts();
  station = std::make_unique<Kalvora>(serial::SystemPortFactory::instance(),
                                      lab::SystemClock::instance());
  station->showMessage = [&messages](const QString &, const QString &text) {
    messages << text;
  };
}

} // namespace e2e
