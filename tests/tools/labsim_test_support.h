#pragma once
// Drives a simulated port through simulated time, as the transport does.

#include "tools/labsim/simport.h"

#include <charconv>
#include <string>
#include <vector>

namespace labsim::test {

// A "." number as labsim writes it; stod would follow LC_NUMERIC, which
// the test program takes from the environment.
inline double plainNumber(const std::string &text) {
  std::size_t from = text.find_first_not_of(' ');
  if (from == std::string::npos)
    return 0;
  if (text[from] == '+')
    ++from;
  double v = 0;
  std::from_chars(text.data() + from, text.data() + text.size(), v);
  return v;
}

// Every chunk due up to `until`, visiting each event on the way.
inline std::vector<Chunk> runUntil(SimPort &port, Micros until) {
  std::vector<Chunk> all;
  for (;;) {
    const auto next = port.nextEvent();
    if (!next || *next > until)
      break;
    for (Chunk &c : port.take(*next))
      all.push_back(std::move(c));
  }
  for (Chunk &c : port.take(until))
    all.push_back(std::move(c));
  return all;
}

inline std::string joined(const std::vector<Chunk> &chunks) {
  std::string all;
  for (const Chunk &c : chunks)
    all += c.bytes;
  return all;
}

// Sends `request` at `at` and returns what arrives within `window`.
inline std::string ask(SimPort &port, const std::string &request, Micros at,
                       Micros window = millis(100)) {
  port.take(at);
  port.receive(request, at);
  return joined(runUntil(port, at + window));
}

inline std::string bytes(std::initializer_list<int> values) {
  std::string s;
  for (int v : values)
    s.push_back(static_cast<char>(v));
  return s;
}

} // namespace labsim::test
