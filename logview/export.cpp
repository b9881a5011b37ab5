#include "logview/export.h"

#include "common/smallfile.h"
#include "common/writetarget.h"

#include <QBuffer>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>
#include <QPainter>
#include <QSvgGenerator>
#include <QTemporaryDir>
#include <charconv>
#include <clocale>
#include <cmath>
#include <locale.h>
#include <xlsxwriter.h>

namespace logview {

namespace {

void appendNumber(QByteArray &out, double v) {
  if (!std::isfinite(v))
    return; // empty field
  char buf[32];
  const auto r = std::to_chars(buf, buf + sizeof buf, v);
  out.append(buf, static_cast<qsizetype>(r.ptr - buf));
}

// Every export is made in memory and written in one piece the suite's way:
// no link followed, nothing written to a FIFO or a device, which would
// block the program or take the bytes.
bool saveBytes(const QString &path, const QByteArray &bytes, QString *error) {
  QString why;
  if (!lab::saveWholeFile(path, bytes, &why)) {
    if (error)
      *error = QStringLiteral("\"%1\" kann nicht geschrieben werden: %2")
                   .arg(path, why);
    return false;
  }
  return true;
}

} // namespace

bool exportPicture(const PlotView &view, const QString &path, QSize size,
                   QString *error) {
  const QString suffix = QFileInfo(path).suffix().toLower();
  const QRect bounds(QPoint(0, 0), size);
  if (suffix == QStringLiteral("svg")) {
    QBuffer buffer;
    QSvgGenerator svg;
    svg.setOutputDevice(&buffer);
    svg.setSize(size);
    svg.setViewBox(bounds);
    svg.setTitle(QStringLiteral("Messprotokoll"));
    QPainter p;
    if (!p.begin(&svg)) {
      if (error)
        *error =
            QStringLiteral("\"%1\" kann nicht geschrieben werden.").arg(path);
      return false;
    }
    view.render(p, bounds);
    p.end();
    return saveBytes(path, buffer.data(), error);
  }
  if (suffix != QStringLiteral("png")) {
    if (error)
      *error = QStringLiteral("Unbekanntes Bildformat \"%1\": .png oder .svg")
                   .arg(suffix);
    return false;
  }
  QImage image(size, QImage::Format_RGB32);
  {
    QPainter p(&image);
    view.render(p, bounds);
  }
  QBuffer buffer;
  buffer.open(QIODevice::WriteOnly);
  if (!image.save(&buffer, "PNG")) {
    if (error)
      *error =
          QStringLiteral("\"%1\" kann nicht geschrieben werden.").arg(path);
    return false;
  }
  return saveBytes(path, buffer.data(), error);
}

CsvForm csvForm(CsvFormat format, const QLocale &locale) {
  if (format == CsvFormat::Locale &&
      locale.decimalPoint() == QLatin1String(","))
    return {';', ','};
  return {',', '.'};
}

QByteArray csvText(const LogData &data, CsvForm form, const LogEvents *events,
                   bool staleEmpty) {
  if (events && !events->present)
    events = nullptr;
  QByteArray out;
  out.reserve(static_cast<qsizetype>(data.size() * (events ? 96 : 48) + 256));
  const char sep = form.separator;
  out.append(QByteArray("Zeit,Sekunden,Masse [g],MSC1211_Wert0,P_System [bar],"
                        "CORI_Flow,Drehzahl_Ist [1/min]")
                 .replace(',', sep));
  std::vector<std::optional<QDateTime>> dates;
  if (events) {
    out.append(eventColumnsHeader(sep));
    dates = rowDateTimes(data, *events);
  }
  out.append("\r\n");
  const double start = data.time.empty() ? 0 : data.time.front();
  const auto number = [&](double v) {
    const qsizetype at = out.size();
    appendNumber(out, v);
    if (form.decimal != '.')
      for (qsizetype i = at; i < out.size(); ++i)
        if (out[i] == '.')
          out[i] = form.decimal;
  };
  for (std::size_t i = 0; i < data.size(); ++i) {
    const long long tod =
        static_cast<long long>(data.time[i]) % 86400; // as logged
    char clock[16];
    std::snprintf(clock, sizeof clock, "%02lld:%02lld:%02lld", tod / 3600,
                  tod / 60 % 60, tod % 60);
    out.append(clock);
    out.append(sep);
    number(data.time[i] - start);
    for (int c = 0; c < ColumnCount; ++c) {
      out.append(sep);
      if (!events || !staleEmpty || valueCurrent(*events, Column(c), i))
        number(data.values[c][i]);
    }
    if (events)
      appendEventColumns(out, *events, dates[i], i, sep);
    out.append("\r\n");
  }
  return out;
}

bool exportCsv(const LogData &data, const QString &path, CsvForm form,
               QString *error, const LogEvents *events, bool staleEmpty) {
  return saveBytes(path, csvText(data, form, events, staleEmpty), error);
}

QDate firstDayFromDescription(const QByteArray &description,
                              const LogData &data) {
  if (data.time.empty())
    return {};
  const QJsonValue created = QJsonDocument::fromJson(description)
                                 .object()
                                 .value(QStringLiteral("dc:created"));
  const QDateTime at = QDateTime::fromString(created.toString(), Qt::ISODate);
  if (!at.isValid())
    return {};
  // The head is written when the record is created, the first line at the
  // next tick (500 ms on), or later while a full disk holds the head back.
  const int createdSecond = at.time().msecsSinceStartOfDay() / 1000;
  const int first = static_cast<int>(data.time.front()) % 86400;
  const int after = ((first - createdSecond) % 86400 + 86400) % 86400;
  if (after > 5)
    return {};
  return first < createdSecond ? at.date().addDays(1) : at.date();
}

QDate firstDayBeside(const QString &logPath, const LogData &data) {
  const lab::SmallFile f =
      lab::readSmallFile(logPath + QStringLiteral("-metadata.json"), 1 << 20);
  if (f.status != lab::SmallFile::Read)
    return {};
  return firstDayFromDescription(f.bytes, data);
}

QStringList xlsxColumnTitles() {
  return {QStringLiteral("Datum und Zeit"),
          QStringLiteral("Tag"),
          QStringLiteral("Uhrzeit"),
          QStringLiteral("Sekunden [s]"),
          QStringLiteral("Masse [g]"),
          QStringLiteral("MSC1211_Wert0"),
          QStringLiteral("P_System [bar]"),
          QStringLiteral("CORI_Flow [kg/h]"),
          QStringLiteral("Drehzahl_Ist [1/min]")};
}

namespace {

// The workbook library writes its numbers with printf, which takes the
// decimal separator of the C library's locale: a German desktop's comma
// would make the workbook unreadable. While it writes, this thread has the
// C locale.
class CNumbersOnThisThread {
public:
  CNumbersOnThisThread()
      : c_(newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr))),
        previous_(c_ ? uselocale(c_) : static_cast<locale_t>(nullptr)) {}
  ~CNumbersOnThisThread() {
    if (!c_)
      return;
    uselocale(previous_);
    freelocale(c_);
  }
  CNumbersOnThisThread(const CNumbersOnThisThread &) = delete;
  CNumbersOnThisThread &operator=(const CNumbersOnThisThread &) = delete;
  bool ok() const { return c_ != static_cast<locale_t>(nullptr); }

private:
  locale_t c_;
  locale_t previous_;
};

// The workbook library writes to a file name of its own choosing and
// keeps its pieces in temporary files: both go into a folder only this
// user can enter, and the finished workbook is then written as every
// export is.
QByteArray workbookBytes(const LogData &data, const QString &sampleId,
                         QDate firstDay, QString *why) {
  const CNumbersOnThisThread cNumbers;
  if (!cNumbers.ok()) {
    *why = QStringLiteral("kein C-Gebietsschema für die Zahlen");
    return {};
  }
  QTemporaryDir work;
  if (!work.isValid()) {
    *why = work.errorString();
    return {};
  }
  const QByteArray folder = QFile::encodeName(work.path());
  const QByteArray file =
      QFile::encodeName(work.filePath(QStringLiteral("x.xlsx")));
  lxw_workbook_options options{};
  options.constant_memory = LXW_TRUE; // rows go out as they are written
  options.tmpdir = const_cast<char *>(folder.constData());
  lxw_workbook *book = workbook_new_opt(file.constData(), &options);
  if (!book) {
    *why = QStringLiteral("die Arbeitsmappe kann nicht angelegt werden");
    return {};
  }
  lxw_format *bold = workbook_add_format(book);
  format_set_bold(bold);
  lxw_format *timeOfDay = workbook_add_format(book);
  format_set_num_format(timeOfDay, "hh:mm:ss");
  lxw_format *dateTime = workbook_add_format(book);
  format_set_num_format(dateTime, "yyyy-mm-dd hh:mm:ss");

  const auto text = [](const QString &s) { return s.toUtf8(); };
  lxw_worksheet *values = workbook_add_worksheet(book, "Messwerte");
  const QStringList titles = xlsxColumnTitles();
  for (int c = 0; c < titles.size(); ++c)
    worksheet_write_string(values, 0, static_cast<lxw_col_t>(c),
                           text(titles[c]).constData(), bold);
  const auto note = static_cast<lxw_col_t>(titles.size() + 1);
  const QString noteText =
      firstDay.isValid()
          ? QStringLiteral("Das Datum stammt aus der Beschreibung neben dem "
                           "Messprotokoll (Beginn der Aufzeichnung); Tag 1 "
                           "ist der %1.")
                .arg(firstDay.toString(Qt::ISODate))
          : QStringLiteral("Das Messprotokoll nennt kein Datum (keine "
                           "passende Beschreibung daneben): Tag 1 ist der "
                           "Tag seiner ersten Zeile.");
  worksheet_write_string(values, 0, note, text(noteText).constData(), nullptr);
  worksheet_set_column(values, 0, 0, 20, nullptr);
  worksheet_set_column(values, 1, 1, 6, nullptr);
  worksheet_set_column(values, 2, 2, 10, nullptr);
  worksheet_set_column(values, 3, static_cast<lxw_col_t>(titles.size() - 1), 16,
                       nullptr);
  worksheet_freeze_panes(values, 1, 0);
  const double start = data.time.empty() ? 0 : data.time.front();
  // Spreadsheet days count from 1899-12-30.
  const double firstSerial =
      firstDay.isValid()
          ? static_cast<double>(QDate(1899, 12, 30).daysTo(firstDay))
          : 0;
  for (std::size_t i = 0; i < data.size(); ++i) {
    const auto row = static_cast<lxw_row_t>(i + 1);
    const double t = data.time[i];
    const double day = std::floor(t / 86400);
    if (firstDay.isValid())
      worksheet_write_number(values, row, 0, firstSerial + t / 86400, dateTime);
    worksheet_write_number(values, row, 1, day + 1, nullptr);
    worksheet_write_number(values, row, 2, (t - day * 86400) / 86400,
                           timeOfDay);
    worksheet_write_number(values, row, 3, t - start, nullptr);
    for (int c = 0; c < ColumnCount; ++c) {
      const double v = data.values[c][i];
      if (std::isfinite(v))
        worksheet_write_number(values, row, static_cast<lxw_col_t>(4 + c), v,
                               nullptr);
    }
  }

  lxw_worksheet *head = workbook_add_worksheet(book, "Kopf");
  const RecordHead &h = data.head;
  const QString both =
      QLatin1Char('[') + h.IL + QStringLiteral("][") + h.Kat + QLatin1Char(']');
  const QString rows[][3] = {
      {QStringLiteral("SampleId"), sampleId, QString()},
      {QStringLiteral("Feld"), QStringLiteral("Bezeichnung"),
       QStringLiteral("Wert")},
      {QStringLiteral("IL [g]"), h.IL, h.ILMasse},
      {QStringLiteral("Katalysator [g]"), h.Kat, h.KatMasse},
      {QStringLiteral("Edukt1 [g]"), h.Edukt1, h.EduktMasse1},
      {QStringLiteral("Edukt2 [g]"), h.Edukt2, h.EduktMasse2},
      {QStringLiteral("mol Verhältnis"), both, h.ILmol_br},
      {QStringLiteral("Volumen [ml]"), both, h.KatVolumen},
  };
  lxw_row_t r = 0;
  for (const auto &line : rows) {
    for (lxw_col_t c = 0; c < 3; ++c)
      if (!line[c].isEmpty())
        // Text, as typed: "10:1" or "1,5" stay what the operator wrote.
        worksheet_write_string(head, r, c, text(line[c]).constData(),
                               r == 1 || c == 0 ? bold : nullptr);
    ++r;
  }
  worksheet_write_string(head, r + 1, 0,
                         "Die Werte im Kopf stehen als Text, wie im "
                         "Messprotokoll eingegeben.",
                         nullptr);
  worksheet_set_column(head, 0, 2, 24, nullptr);

  const lxw_error closed = workbook_close(book);
  if (closed != LXW_NO_ERROR) {
    *why = QString::fromUtf8(lxw_strerror(closed));
    return {};
  }
  QFile written(work.filePath(QStringLiteral("x.xlsx")));
  if (!written.open(QIODevice::ReadOnly)) {
    *why = written.errorString();
    return {};
  }
  return written.readAll();
}

} // namespace

bool exportXlsx(const LogData &data, const QString &sampleId,
                const QString &path, QString *error, QDate firstDay) {
  QString why;
  const QByteArray bytes = workbookBytes(data, sampleId, firstDay, &why);
  if (bytes.isEmpty()) {
    if (error)
      *error = QStringLiteral("\"%1\" kann nicht geschrieben werden: %2")
                   .arg(path, why);
    return false;
  }
  return saveBytes(path, bytes, error);
}

} // namespace logview
