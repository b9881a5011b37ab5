#pragma once
// The plot as a picture (PNG or SVG, by the file's suffix) and the data as
// CSV for tools that want "." decimals.

#include "logview/logevents.h"
#include "logview/logreader.h"
#include "logview/plot.h"

#include <QByteArray>
#include <QSize>
#include <QString>

namespace logview {

inline constexpr QSize DefaultPictureSize(1200, 700);

// False with *error set when the format is unknown or the file cannot be
// written.
bool exportPicture(const PlotView &view, const QString &path, QSize size,
                   QString *error);

// Comma-separated, "." decimals, CR LF: the time as logged, the seconds
// since the first line, then the five values; an empty mass stays empty.
// With the record's events file (events->present) the line's full date and
// time (ISO 8601 with the offset, empty where unknown) follow, and per
// value whether it was current (1) or its instrument out (0); staleEmpty
// leaves the cell of a value that was not current empty.
QByteArray csvText(const LogData &data, const LogEvents *events = nullptr,
                   bool staleEmpty = false);
bool exportCsv(const LogData &data, const QString &path, QString *error,
               const LogEvents *events = nullptr, bool staleEmpty = false);

} // namespace logview
