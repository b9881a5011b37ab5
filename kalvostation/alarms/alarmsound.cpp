/*
 * Synthesises the alarm signal as 16-bit mono samples and plays it through an audio sink that
 * reads from a buffer over those bytes. Samples, buffer and sink are made on the first play with a
 * usable output and then reused.
 */
#include "kalvostation/alarms/alarmsound.h"

#include <QApplication>
#include <QAudioDevice>
#include <QAudioFormat>
#include <QAudioSink>
#include <QBuffer>
#include <QMediaDevices>
#include <cmath>
#include <cstdint>
#include <numbers>

namespace alarms {

namespace {

constexpr int Rate = 22050;

// 3 x (880 Hz, 660 Hz) of 150 ms each, softened at both ends of each tone
// so that it does not click.
QByteArray twoTone() {
  QByteArray out;
  // Integer division gives 3307 samples per tone, so six tones take 39684 bytes.
  const int toneSamples = Rate * 150 / 1000;
  for (int n = 0; n < 6; ++n) {
    const double f = n % 2 == 0 ? 880.0 : 660.0;
    for (int i = 0; i < toneSamples; ++i) {
      // Ramps over 200 samples, about 9 ms; sample 100 has half the amplitude.
      const double edge = std::min(1.0, std::min(i, toneSamples - i) / 200.0);
      const double s =
          0.4 * edge * std::sin(2.0 * std::numbers::pi * f * i / Rate);
      const auto v = static_cast<std::int16_t>(s * 32767.0);
      out.append(reinterpret_cast<const char *>(&v), sizeof v);
    }
  }
  return out;
}

} // namespace

AlarmSound::AlarmSound(QObject *parent) : QObject(parent) {}

AlarmSound::~AlarmSound() {
  // Stopped here because samples_ is destroyed before the child objects that read it.
  if (sink_)
    sink_->stop();
}

void AlarmSound::play() {
  const QAudioDevice device = QMediaDevices::defaultAudioOutput();
  QAudioFormat format;
  format.setSampleRate(Rate);
  format.setChannelCount(1);
  format.setSampleFormat(QAudioFormat::Int16);
  if (device.isNull() || !device.isFormatSupported(format)) {
    QApplication::beep();
    return;
  }
  if (samples_.isEmpty())
    samples_ = twoTone();
  if (!sink_) {
    sink_ = new QAudioSink(device, format, this);
    buffer_ = new QBuffer(&samples_, this);
  }
  // Reopening the buffer returns its read position to the start.
  sink_->stop();
  buffer_->close();
  buffer_->open(QIODevice::ReadOnly);
  sink_->start(buffer_);
}

} // namespace alarms
