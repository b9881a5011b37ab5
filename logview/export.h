#pragma once
// The plot as a picture (PNG or SVG, by the file's suffix) and the data as
// CSV for tools that want "." decimals.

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
QByteArray csvText(const LogData &data);
bool exportCsv(const LogData &data, const QString &path, QString *error);

} // namespace logview
