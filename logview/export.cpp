#include "logview/export.h"

#include "common/writetarget.h"

#include <QBuffer>
#include <QFileInfo>
#include <QImage>
#include <QPainter>
#include <QSvgGenerator>
#include <charconv>
#include <cmath>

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

QByteArray csvText(const LogData &data, const LogEvents *events,
                   bool staleEmpty) {
  if (events && !events->present)
    events = nullptr;
  QByteArray out;
  out.reserve(static_cast<qsizetype>(data.size() * (events ? 96 : 48) + 256));
  out.append("Zeit,Sekunden,Masse [g],MSC1211_Wert0,P_System [bar],"
             "CORI_Flow,Drehzahl_Ist [1/min]");
  std::vector<std::optional<QDateTime>> dates;
  if (events) {
    out.append(eventColumnsHeader());
    dates = rowDateTimes(data, *events);
  }
  out.append("\r\n");
  const double start = data.time.empty() ? 0 : data.time.front();
  for (std::size_t i = 0; i < data.size(); ++i) {
    const long long tod =
        static_cast<long long>(data.time[i]) % 86400; // as logged
    char clock[16];
    std::snprintf(clock, sizeof clock, "%02lld:%02lld:%02lld", tod / 3600,
                  tod / 60 % 60, tod % 60);
    out.append(clock);
    out.append(',');
    appendNumber(out, data.time[i] - start);
    for (int c = 0; c < ColumnCount; ++c) {
      out.append(',');
      if (!events || !staleEmpty || valueCurrent(*events, Column(c), i))
        appendNumber(out, data.values[c][i]);
    }
    if (events)
      appendEventColumns(out, *events, dates[i], i);
    out.append("\r\n");
  }
  return out;
}

bool exportCsv(const LogData &data, const QString &path, QString *error,
               const LogEvents *events, bool staleEmpty) {
  return saveBytes(path, csvText(data, events, staleEmpty), error);
}

} // namespace logview
