#pragma once
// Shared by the fuzz targets: input bytes as wire text (one character per
// byte, as the serial layer delivers them) and a check that stops the run
// with a message when a property fails.

#include <QString>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace fuzzcheck {

inline QString wireText(const std::uint8_t *data, std::size_t size) {
  return QString::fromLatin1(reinterpret_cast<const char *>(data),
                             static_cast<qsizetype>(size));
}

[[noreturn]] inline void fail(const char *what, const char *file, int line) {
  std::fprintf(stderr, "%s:%d: property failed: %s\n", file, line, what);
  std::abort();
}

} // namespace fuzzcheck

#define FUZZ_CHECK(cond)                                                       \
  do {                                                                         \
    if (!(cond))                                                               \
      fuzzcheck::fail(#cond, __FILE__, __LINE__);                              \
  } while (false)
