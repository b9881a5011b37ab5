#pragma once
// The plot as a picture (PNG or SVG, by the file's suffix), the data as
// CSV in the user's convention or with "." decimals, and as a spreadsheet
// (.xlsx) with typed cells.

#include "logview/logreader.h"
#include "logview/plot.h"

#include <QByteArray>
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
// the five values; an empty mass stays empty.
QByteArray csvText(const LogData &data, CsvForm form = {});
bool exportCsv(const LogData &data, const QString &path, CsvForm form,
               QString *error);

// The columns of the spreadsheet's sheet "Messwerte", units in brackets.
QStringList xlsxColumnTitles();
// A workbook of two sheets: "Messwerte" with the day of the record (the
// log holds no date; the sheet says so), the time of day as a time cell,
// the seconds since the first line and the values as numbers (an empty or
// non-finite value an empty cell); "Kopf" with the record's head as text,
// so "10:1" stays a ratio. Written as every export is.
bool exportXlsx(const LogData &data, const QString &sampleId,
                const QString &path, QString *error);

} // namespace logview
