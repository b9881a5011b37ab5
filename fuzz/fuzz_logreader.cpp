// The log viewer's reader on any bytes: no crash, no undefined behaviour,
// the same result whether the bytes come at once or in two feeds (a
// followed file grows in pieces of any size), and data the viewer can
// draw: one value per line in each column, times that a search can rely
// on while they are said to ascend.
#include "fuzzcheck.h"
#include "logview/logreader.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace {

// Bit for bit, so NaN (an empty mass field) equals NaN.
bool sameNumbers(const std::vector<double> &a, const std::vector<double> &b) {
  return a.size() == b.size() &&
         (a.empty() ||
          std::memcmp(a.data(), b.data(), a.size() * sizeof(double)) == 0);
}

bool sameHead(const lab::RecordHead &a, const lab::RecordHead &b) {
  return a.IL == b.IL && a.ILMasse == b.ILMasse && a.Kat == b.Kat &&
         a.KatMasse == b.KatMasse && a.Edukt1 == b.Edukt1 &&
         a.EduktMasse1 == b.EduktMasse1 && a.Edukt2 == b.Edukt2 &&
         a.EduktMasse2 == b.EduktMasse2 && a.ILmol_br == b.ILmol_br &&
         a.KatVolumen == b.KatVolumen;
}

bool sameData(const logview::LogData &a, const logview::LogData &b) {
  for (int c = 0; c < logview::ColumnCount; ++c)
    if (!sameNumbers(a.values[c], b.values[c]))
      return false;
  return sameHead(a.head, b.head) && a.columnHeader == b.columnHeader &&
         sameNumbers(a.time, b.time) &&
         a.decimalSeparator == b.decimalSeparator &&
         a.timesAscending == b.timesAscending;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data,
                                      std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char *>(data), size);
  logview::LogReader whole, split;
  whole.feed(bytes);
  const std::size_t cut = size ? data[0] % (size + 1) : 0;
  split.feed(bytes.substr(0, cut));
  split.feed(bytes.substr(cut));
  FUZZ_CHECK(sameData(split.data(), whole.data()));
  FUZZ_CHECK(split.errorLine() == whole.errorLine());
  FUZZ_CHECK(split.error() == whole.error());
  FUZZ_CHECK(split.lines() == whole.lines());
  if (!whole.failed())
    FUZZ_CHECK(split.pendingBytes() == whole.pendingBytes());

  const logview::LogData &d = whole.data();
  for (int c = 0; c < logview::ColumnCount; ++c)
    FUZZ_CHECK(d.values[c].size() == d.time.size());
  FUZZ_CHECK(std::all_of(d.time.begin(), d.time.end(),
                         [](double t) { return std::isfinite(t) && t >= 0; }));
  if (d.timesAscending)
    FUZZ_CHECK(std::is_sorted(d.time.begin(), d.time.end()));
  FUZZ_CHECK(d.decimalSeparator == 0 || d.decimalSeparator == '.' ||
             d.decimalSeparator == ',');

  const logview::ReadResult once = logview::readLog(bytes);
  FUZZ_CHECK(sameData(once.data, d));
  if (whole.failed())
    FUZZ_CHECK(once.errorLine == whole.errorLine());
  return 0;
}
