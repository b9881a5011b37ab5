// The number readings and forms on any text and any double: no crash, no
// undefined behaviour; a leading number read from the general number form
// of a value gives the value back to 15 digits.
#include "common/textforms.h"
#include "fuzzcheck.h"

#include <QLocale>
#include <cmath>
#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data,
                                      std::size_t size) {
  const QString text = fuzzcheck::wireText(data, size);
  (void)lab::leadingNumber(text);
  static const QLocale c = QLocale::c();
  static const QLocale german(QLocale::German, QLocale::Germany);
  (void)lab::localeNumber(text, c);
  (void)lab::localeNumber(text, german);
  (void)lab::localeNumber(
      QString::fromUtf8(reinterpret_cast<const char *>(data),
                        static_cast<qsizetype>(size)),
      german);

  if (size >= sizeof(double)) {
    double v;
    std::memcpy(&v, data, sizeof v);
    const QString general = lab::generalNumber(v, c);
    (void)lab::generalNumber(v, german);
    (void)lab::roundHalfEven(v, static_cast<int>(data[size - 1] % 20));
    (void)lab::toInt16(v);
    (void)lab::toInt32(v);
    // Far from the largest double, where 15 digits may round past it.
    if (std::isfinite(v) && std::fabs(v) < 1e300) {
      const double back = lab::leadingNumber(general);
      FUZZ_CHECK(back == v || std::fabs(back - v) <= std::fabs(v) * 1e-14);
    }
  }
  if (size >= sizeof(long long)) {
    long long n;
    std::memcpy(&n, data, sizeof n);
    FUZZ_CHECK(lab::generalNumber(n) == QString::number(n));
  }
  return 0;
}
