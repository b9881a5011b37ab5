#pragma once
// The alarm tone on the desktop's sound output: a short two-tone signal
// made in memory (no sound file to find), played without waiting. Where
// there is no sound output the system's beep stands in.

#include <QByteArray>
#include <QObject>
#include <memory>

class QAudioSink;
class QBuffer;

namespace alarms {

class AlarmSound : public QObject {
  Q_OBJECT
public:
  explicit AlarmSound(QObject *parent = nullptr);
  ~AlarmSound() override;
  // Starts the tone; one still playing is started again.
  void play();

private:
  QByteArray samples_;
  QBuffer *buffer_ = nullptr;
  QAudioSink *sink_ = nullptr;
};

} // namespace alarms
