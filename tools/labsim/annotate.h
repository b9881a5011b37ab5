#pragma once
// Number texts and the bracketed notes of the traffic log. Everything here
// is locale-free (std::to_chars), so neither the instruments' answers nor
// the log change with LANG, LC_NUMERIC or a setlocale() of a host process.

#include <initializer_list>
#include <string>
#include <string_view>

namespace labsim {

// v with exactly `decimals` decimals and a "." ("-0.000" stays as is;
// callers that must not show it add 0.0 first).
std::string fixedText(double v, int decimals);
// v with at most `decimals` decimals: trailing zeros and a trailing point
// dropped ("21.4", "300", "-0.25"); negative zero shows as "0".
std::string numberText(double v, int decimals);

// Bytes for the traffic log: text as a C-like string literal, the frames
// of a binary protocol as hex bytes.
std::string printable(std::string_view bytes, bool binary = false);

// One "[kind: key=value key=value]" note of the log. Keys are lower case
// words with "_"; values never hold blanks or brackets.
class Note {
public:
  explicit Note(std::string_view kind);
  Note &add(std::string_view key, double value, int decimals);
  Note &add(std::string_view key, long long value);
  Note &add(std::string_view key, int value) {
    return add(key, static_cast<long long>(value));
  }
  Note &add(std::string_view key, std::string_view word);
  Note &add(std::string_view key, const char *word) {
    return add(key, std::string_view(word));
  }
  std::string text() const { return text_ + "]"; }
  bool empty() const { return fields_ == 0; }

private:
  std::string text_;
  int fields_ = 0;
};

} // namespace labsim
