// The settings-file form: any file reads and writes back byte for byte,
// and a value set under any valid names is found again under them.
#include "common/cp1252.h"
#include "fuzzcheck.h"
#include "graph/profile/profilestrings.h"

#include <fuzzer/FuzzedDataProvider.h>

using kurvolin::profile::ProfileDocument;

namespace {
QString consumeText(FuzzedDataProvider &in) {
  const std::string s = in.ConsumeRandomLengthString(24);
  return lab::fromCp1252(
      QByteArray(s.data(), static_cast<qsizetype>(s.size())));
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data,
                                      std::size_t size) {
  FuzzedDataProvider in(data, size);
  const QString section = consumeText(in);
  const QString key = consumeText(in);
  const QString value = consumeText(in);
  const std::string rest = in.ConsumeRemainingBytesAsString();
  const QByteArray bytes(rest.data(), static_cast<qsizetype>(rest.size()));

  ProfileDocument doc = ProfileDocument::fromBytes(bytes);
  FUZZ_CHECK(doc.toBytes() == bytes);
  (void)doc.value(section, key);
  (void)doc.sections();
  (void)doc.keys(section);
  const bool storable = kurvolin::profile::isValidSectionName(section) &&
                        kurvolin::profile::isValidKeyName(key) &&
                        kurvolin::profile::isValidValue(value);
  FUZZ_CHECK(doc.setValue(section, key, value) == storable);
  if (storable) {
    FUZZ_CHECK(doc.hasSection(section));
    FUZZ_CHECK(doc.value(section, key).has_value());
    // Written once more, the file reads back as written.
    const QByteArray once = doc.toBytes();
    FUZZ_CHECK(ProfileDocument::fromBytes(once).toBytes() == once);
    FUZZ_CHECK(ProfileDocument::fromBytes(once).value(section, key) ==
               doc.value(section, key));
  }
  doc.removeKey(section, key);
  doc.removeSection(section);
  return 0;
}
