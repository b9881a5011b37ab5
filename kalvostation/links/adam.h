#pragma once
// Temperature scanner: an analog input module at address 02, asked for one
// channel per tick. The scan counter that picks the request also picks the
// label the answer goes to.

#include <QString>
#include <cstdint>

namespace links::adam {

// Highest counter value that sends a request; the tick after it sends
// nothing and returns the counter to 0.
inline constexpr std::int16_t LastChannelStep = 8;

// "#02" + channel digit + CR, for channel 0 to 7.
QString channelRequest(int channel);

struct ScanTick {
  std::int16_t counter = 0; // AdamKanal after the tick
  QString request;          // what to send; empty for the quiet tick
};

// One tick of the scan: counter 0 -> 1 sends "#020", ..., 7 -> 8 sends
// "#027", 8 -> 0 sends nothing.
ScanTick scanTick(std::int16_t counter);

// The value of a complete answer: the 7 characters after the first one
// (">" in a valid answer), read as a leading number; 0 without one.
double answerValue(const QString &line);

// Whether a counter value names a value label (1 to 8). An answer that
// completes at any other counter value belongs to no channel.
inline bool isChannelStep(std::int16_t counter) {
  return counter >= 1 && counter <= LastChannelStep;
}

} // namespace links::adam
