#pragma once
// The plot as a picture (PNG or SVG, by the file's suffix), the data as
// CSV in the user's convention or with "." decimals, and as a spreadsheet
// (.xlsx) with typed cells.

#include "logview/logevents.h"
#include "logview/logreader.h"
#include "logview/plot.h"

#include <QByteArray>
#include <QDate>
#include <QLocale>
#include <QSize>
#include <QString>
#include <QStringList>

namespace logview {

inline constexpr QSize DefaultPictureSize(1200, 700);

// False with *error set when the format is unknown or the file cannot be
// written.
bool exportPicture(const PlotView &view, const QString &path, QSize size,
                   QString *error);

// How a CSV export separates fields and writes decimals: the user's
// convention (";" and "," where the locale writes a decimal comma, as a
// German spreadsheet reads it; else "," and ".") or always "," and ".".
enum class CsvFormat { Locale, C };
struct CsvForm {
  char separator = ',';
  char decimal = '.';
  bool operator==(const CsvForm &) const = default;
};
CsvForm csvForm(CsvFormat format, const QLocale &locale = QLocale());

// CR LF lines: the time as logged, the seconds since the first line, then
// the five values; an empty mass stays empty. With the record's events
// file (events->present) the line's full date and time (ISO 8601 with the
// offset, empty where unknown) follow, and per value whether it was
// current (1) or its instrument out (0); staleEmpty leaves the cell of a
// value that was not current empty.
QByteArray csvText(const LogData &data, CsvForm form = {},
                   const LogEvents *events = nullptr, bool staleEmpty = false);
bool exportCsv(const LogData &data, const QString &path, CsvForm form,
               QString *error, const LogEvents *events = nullptr,
               bool staleEmpty = false);

// The log's lines hold no date. The station's description beside the log
// ("<log>-metadata.json") names when the record was created; that gives
// the day of the first line when its time of day lies at most a few
// seconds before the first line's (so a description left from another
// record of the same name is not believed). Invalid otherwise.
QDate firstDayFromDescription(const QByteArray &description,
                              const LogData &data);
// The same from the file beside the log, read by the suite's rules (a
// regular file, bounded); invalid when there is none or it does not fit.
QDate firstDayBeside(const QString &logPath, const LogData &data);

// The columns of the spreadsheet's sheet "Messwerte", units in brackets.
QStringList xlsxColumnTitles();
// A workbook of two sheets: "Messwerte" with the date and time of each
// line as a date-time cell when firstDay is known (else empty, and the
// sheet says the date is unknown), the day of the record, the time of day
// as a time cell, the seconds since the first line and the values as
// numbers (an empty or non-finite value an empty cell); "Kopf" with the
// record's head as text, so "10:1" stays a ratio. Written as every export
// is.
bool exportXlsx(const LogData &data, const QString &sampleId,
                const QString &path, QString *error, QDate firstDay = {});

} // namespace logview
