#include "tools/labsim/annotate.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <system_error>

namespace labsim {

std::string fixedText(double v, int decimals) {
  if (!std::isfinite(v))
    return std::isnan(v) ? "nan" : (v > 0 ? "inf" : "-inf");
  char buffer[400]; // the largest double in fixed form fits
  const auto r = std::to_chars(buffer, buffer + sizeof buffer, v,
                               std::chars_format::fixed, decimals);
  if (r.ec != std::errc())
    return "?";
  return std::string(buffer, r.ptr);
}

std::string numberText(double v, int decimals) {
  std::string text = fixedText(v, decimals);
  if (text.find('.') != std::string::npos) {
    while (text.back() == '0')
      text.pop_back();
    if (text.back() == '.')
      text.pop_back();
  }
  if (text == "-0")
    text = "0";
  return text;
}

Note::Note(std::string_view kind) : text_("[") { text_.append(kind); }

Note &Note::add(std::string_view key, double value, int decimals) {
  return add(key, std::string_view(numberText(value, decimals)));
}

Note &Note::add(std::string_view key, long long value) {
  return add(key, std::string_view(std::to_string(value)));
}

Note &Note::add(std::string_view key, std::string_view word) {
  text_ += fields_++ == 0 ? ": " : " ";
  text_.append(key);
  text_ += '=';
  text_.append(word);
  return *this;
}

std::string printable(std::string_view bytes, bool binary) {
  if (binary) {
    std::string out;
    char hex[4];
    for (unsigned char c : bytes) {
      std::snprintf(hex, sizeof hex, out.empty() ? "%02X" : " %02X", c);
      out += hex;
    }
    return out;
  }
  std::string out = "\"";
  for (unsigned char c : bytes) {
    switch (c) {
    case '\r':
      out += "\\r";
      break;
    case '\n':
      out += "\\n";
      break;
    case '\\':
      out += "\\\\";
      break;
    case '"':
      out += "\\\"";
      break;
    default:
      if (c >= 0x20 && c < 0x7F) {
        out += static_cast<char>(c);
      } else {
        char hex[8];
        std::snprintf(hex, sizeof hex, "\\x%02X", c);
        out += hex;
      }
    }
  }
  return out + "\"";
}

} // namespace labsim
