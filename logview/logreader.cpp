#include "logview/logreader.h"

#include "common/cp1252.h"

#include <QFileInfo>
#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>

namespace logview {

namespace {

constexpr double NaN = std::numeric_limits<double>::quiet_NaN();
constexpr int HalfDay = 12 * 3600;

// The station writes its code page; a file that begins with a byte order
// mark was saved again as UTF-8.
QString text(bool utf8, std::string_view bytes) {
  const QByteArray b(bytes.data(), static_cast<qsizetype>(bytes.size()));
  return utf8 ? QString::fromUtf8(b) : lab::fromCp1252(b);
}

// A line quoted in a message: long lines are shortened, control
// characters shown as "?".
QString quoted(bool utf8, std::string_view bytes) {
  constexpr std::size_t Max = 80;
  QString s = text(utf8, bytes.substr(0, Max));
  for (QChar &c : s)
    if (c.unicode() < 0x20 || c.unicode() == 0x7f)
      c = QLatin1Char('?');
  if (bytes.size() > Max)
    s += QStringLiteral("…");
  return QLatin1Char('"') + s + QLatin1Char('"');
}

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// Every place where `mark` stands in `line` after `prefix`.
std::vector<std::size_t> splits(std::string_view line, std::string_view prefix,
                                std::string_view mark) {
  std::vector<std::size_t> at;
  if (line.substr(0, prefix.size()) != prefix)
    return at;
  for (std::size_t i = line.find(mark, prefix.size());
       i != std::string_view::npos; i = line.find(mark, i + 1))
    at.push_back(i);
  return at;
}

enum class NumberFault { None, NotANumber, OtherSeparator };

// A number in the general number form: "-" when negative, digits, one
// decimal separator with digits after it, an exponent "E+15"/"E-05";
// "NaN", "Inf" and "-Inf" as the station writes them for values that are
// not numbers. `separator` is the file's, 0 while not yet known.
NumberFault number(std::string_view f, char &separator, double &value) {
  if (f == "NaN" || f == "Inf" || f == "-Inf") {
    value = NaN;
    return NumberFault::None;
  }
  std::size_t i = 0;
  const auto digits = [&] {
    const std::size_t start = i;
    while (i < f.size() && isDigit(f[i]))
      ++i;
    return i > start;
  };
  if (i < f.size() && f[i] == '-')
    ++i;
  if (!digits())
    return NumberFault::NotANumber;
  char seen = 0;
  if (i < f.size() && (f[i] == '.' || f[i] == ',')) {
    seen = f[i++];
    if (!digits())
      return NumberFault::NotANumber;
  }
  if (i < f.size() && f[i] == 'E') {
    ++i;
    if (i < f.size() && (f[i] == '+' || f[i] == '-'))
      ++i;
    if (!digits())
      return NumberFault::NotANumber;
  }
  if (i != f.size())
    return NumberFault::NotANumber;
  if (seen && separator && seen != separator)
    return NumberFault::OtherSeparator;
  // from_chars knows "." only; the grammar above already holds the rest.
  char buf[64];
  if (f.size() >= sizeof buf)
    return NumberFault::NotANumber;
  for (std::size_t k = 0; k < f.size(); ++k)
    buf[k] = f[k] == ',' ? '.' : f[k];
  const auto [end, ec] = std::from_chars(buf, buf + f.size(), value);
  if (ec == std::errc::result_out_of_range)
    value = NaN; // beyond double: nothing a curve can show
  else if (ec != std::errc() || end != buf + f.size())
    return NumberFault::NotANumber;
  if (seen)
    separator = seen;
  return NumberFault::None;
}

const char *const FieldNames[6] = {"Zeit",     "Masse",     "MSC1211_Wert0",
                                   "P_System", "CORI_Flow", "Drehzahl_Ist"};

} // namespace

int timeOfDaySeconds(std::string_view t) {
  if (t.size() != 8 || isDigit(t[2]) || t[2] != t[5])
    return -1;
  for (int i : {0, 1, 3, 4, 6, 7})
    if (!isDigit(t[i]))
      return -1;
  const auto two = [&](int i) { return (t[i] - '0') * 10 + (t[i + 1] - '0'); };
  const int h = two(0), m = two(3), s = two(6);
  if (h > 23 || m > 59 || s > 59)
    return -1;
  return h * 3600 + m * 60 + s;
}

QString sampleIdOf(const QString &path) {
  QString name = QFileInfo(path).fileName();
  if (name.endsWith(QStringLiteral(".csv"), Qt::CaseInsensitive))
    name.chop(4);
  return name;
}

bool LogReader::feed(std::string_view bytes) {
  if (failed())
    return false;
  // A UTF-8 byte order mark, as some editors put before the first line,
  // is no part of the log. It may arrive in pieces.
  if (!startChecked_) {
    static constexpr std::string_view Mark = "\xEF\xBB\xBF";
    const std::size_t take =
        std::min(bytes.size(), Mark.size() - start_.size());
    start_.append(bytes.substr(0, take));
    bytes.remove_prefix(take);
    if (start_.size() < Mark.size() && Mark.starts_with(start_))
      return true; // perhaps the mark; wait for more
    startChecked_ = true;
    utf8_ = start_ == Mark;
    const std::string start = utf8_ ? std::string() : start_;
    start_.clear();
    if (!feedLines(start))
      return false;
  }
  return feedLines(bytes);
}

bool LogReader::feedLines(std::string_view bytes) {
  std::size_t start = 0;
  for (std::size_t nl = bytes.find('\n'); nl != std::string_view::npos;
       nl = bytes.find('\n', start)) {
    bool ok;
    if (!pending_.empty()) {
      pending_.append(bytes.substr(start, nl - start));
      ok = line(pending_);
      pending_.clear();
    } else {
      ok = line(bytes.substr(start, nl - start));
    }
    start = nl + 1;
    if (!ok)
      return false;
  }
  pending_.append(bytes.substr(start));
  return true;
}

bool LogReader::fail(const QString &why) {
  errorLine_ = lines_;
  error_ = QStringLiteral("Zeile %1 passt nicht zu einem Messprotokoll: %2")
               .arg(lines_)
               .arg(why);
  return false;
}

bool LogReader::line(std::string_view t) {
  ++lines_;
  // The station ends lines with CR LF; a file passed through tools that
  // write LF alone reads the same.
  if (!t.empty() && t.back() == '\r')
    t.remove_suffix(1);
  return lines_ <= 8 ? headLine(t) : dataLine(t);
}

bool LogReader::headLine(std::string_view t) {
  static constexpr std::string_view Prefix[4] = {
      "IL:", "Katalysator:", "Edukt1:", "Edukt2:"};
  const auto expected = [&](const QString &form) {
    return fail(
        QStringLiteral("erwartet %1, gefunden %2").arg(form, quoted(utf8_, t)));
  };
  RecordHead &h = data_.head;
  const int n = static_cast<int>(lines_);
  if (n <= 4) {
    const std::string_view prefix = Prefix[n - 1];
    const auto at = splits(t, prefix, "[g];");
    if (at.empty())
      return expected(QStringLiteral("\"%1<Bezeichnung>[g];<Masse>\"")
                          .arg(QLatin1String(prefix.data(), prefix.size())));
    rawHead_[n - 1] = text(utf8_, t);
    // Names and masses are free text; the first "[g];" divides them
    // unless lines 5 and 6 show that a name holds one itself.
    const QString name =
        text(utf8_, t.substr(prefix.size(), at[0] - prefix.size()));
    const QString mass = text(utf8_, t.substr(at[0] + 4));
    if (n == 1)
      h.IL = name, h.ILMasse = mass;
    else if (n == 2)
      h.Kat = name, h.KatMasse = mass;
    else if (n == 3)
      h.Edukt1 = name, h.EduktMasse1 = mass;
    else
      h.Edukt2 = name, h.EduktMasse2 = mass;
    return true;
  }
  if (n == 5) {
    // "[IL][Kat];ratio", with IL and Kat as lines 1 and 2 have them.
    const QString line5 = text(utf8_, t);
    const auto candidates = [&](int index, int prefixSize) {
      std::vector<std::pair<QString, QString>> c; // name, mass
      const QString &raw = rawHead_[index];
      for (qsizetype i = raw.indexOf(QStringLiteral("[g];"), prefixSize);
           i >= 0; i = raw.indexOf(QStringLiteral("[g];"), i + 1))
        c.emplace_back(raw.mid(prefixSize, i - prefixSize), raw.mid(i + 4));
      return c;
    };
    for (const auto &[il, ilMasse] : candidates(0, 3))
      for (const auto &[kat, katMasse] : candidates(1, 12)) {
        const QString both = QLatin1Char('[') + il + QStringLiteral("][") +
                             kat + QLatin1Char(']');
        if (line5.startsWith(both + QLatin1Char(';'))) {
          h.IL = il, h.ILMasse = ilMasse, h.Kat = kat, h.KatMasse = katMasse;
          h.ILmol_br = line5.mid(both.size() + 1);
          return true;
        }
      }
    return expected(
        QStringLiteral("\"[%1][%2];<mol Verhältnis>\"").arg(h.IL, h.Kat));
  }
  if (n == 6) {
    const QString prefix = QStringLiteral("Volumen_[") + h.IL +
                           QStringLiteral("][") + h.Kat +
                           QStringLiteral("][ml];");
    const QString line6 = text(utf8_, t);
    if (!line6.startsWith(prefix))
      return expected(QLatin1Char('"') + prefix +
                      QStringLiteral("<Volumen>\""));
    h.KatVolumen = line6.mid(prefix.size());
    return true;
  }
  if (n == 7) {
    if (t != std::string_view(std::string(48, '-')))
      return expected(QStringLiteral("48 Bindestriche"));
    return true;
  }
  // Line 8 names the columns; the station's labels have changed over the
  // years, all begin with the time.
  if (t.substr(0, 4) != "Zeit")
    return expected(QStringLiteral("die Spaltenüberschriften \"Zeit …\""));
  data_.columnHeader = text(utf8_, t);
  return true;
}

bool LogReader::dataLine(std::string_view t) {
  std::array<std::string_view, 6> f;
  std::size_t count = 0, start = 0;
  for (;;) {
    const std::size_t semi = t.find(';', start);
    if (count < f.size())
      f[count] = t.substr(start, semi == std::string_view::npos
                                     ? std::string_view::npos
                                     : semi - start);
    ++count;
    if (semi == std::string_view::npos)
      break;
    start = semi + 1;
  }
  if (count != 6)
    return fail(QStringLiteral("%1 Felder statt 6 (Zeit;Masse;MSC1211_Wert0;"
                               "P_System;CORI_Flow;Drehzahl_Ist) in %2")
                    .arg(count)
                    .arg(quoted(utf8_, t)));
  const int tod = timeOfDaySeconds(f[0]);
  if (tod < 0)
    return fail(QStringLiteral("Feld 1 (Zeit) %1 ist keine Uhrzeit hh:mm:ss")
                    .arg(quoted(utf8_, f[0])));
  std::array<double, ColumnCount> v{};
  for (int c = 0; c < ColumnCount; ++c) {
    const std::string_view field = f[c + 1];
    if (c == Masse && field.empty()) {
      v[c] = NaN; // no balance reading yet
      continue;
    }
    const char before = data_.decimalSeparator;
    switch (number(field, data_.decimalSeparator, v[c])) {
    case NumberFault::None:
      if (!before && data_.decimalSeparator)
        separatorLine_ = lines_;
      break;
    case NumberFault::NotANumber:
      return fail(
          QStringLiteral("Feld %1 (%2) %3 ist keine Zahl")
              .arg(c + 2)
              .arg(QLatin1String(FieldNames[c + 1]), quoted(utf8_, field)));
    case NumberFault::OtherSeparator:
      return fail(
          QStringLiteral("Feld %1 (%2) %3 hat ein anderes Dezimaltrennzeichen "
                         "als Zeile %4 (\"%5\")")
              .arg(c + 2)
              .arg(QLatin1String(FieldNames[c + 1]), quoted(utf8_, field))
              .arg(separatorLine_)
              .arg(QLatin1Char(data_.decimalSeparator)));
    }
  }
  if (lastTimeOfDay_ >= 0 && tod < lastTimeOfDay_) {
    if (lastTimeOfDay_ - tod > HalfDay)
      day_ += 24 * 3600;
    else
      data_.timesAscending = false;
  }
  lastTimeOfDay_ = tod;
  data_.time.push_back(day_ + tod);
  for (int c = 0; c < ColumnCount; ++c)
    data_.values[c].push_back(v[c]);
  return true;
}

ReadResult readLog(std::string_view bytes) {
  LogReader reader;
  reader.feed(bytes);
  return readLog(std::move(reader));
}

ReadResult readLog(LogReader &&reader) {
  ReadResult r;
  if (reader.failed()) {
    r.error = reader.error();
    r.errorLine = reader.errorLine();
  } else if (!reader.headComplete()) {
    r.errorLine = reader.lines() + 1;
    r.error =
        reader.lines() == 0 && reader.pendingBytes() == 0
            ? QStringLiteral("Die Datei ist leer; ein Messprotokoll beginnt "
                             "mit acht Kopfzeilen.")
            : QStringLiteral("Zeile %1 fehlt: ein Messprotokoll beginnt mit "
                             "acht Kopfzeilen.")
                  .arg(r.errorLine);
  } else {
    r.cutLastLine = reader.pendingBytes() > 0;
  }
  r.data = std::move(reader.data());
  return r;
}

} // namespace logview
