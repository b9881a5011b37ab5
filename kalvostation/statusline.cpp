#include "kalvostation/statusline.h"

#include <QResizeEvent>
#include <QSizePolicy>
#include <QStatusBar>
#include <QStringList>
#include <QTextDocument>
#include <algorithm>
#include <optional>

namespace statusline {

namespace {

// A path shortened below this says little any more: the parts after it go
// first. The last of the other parts keeps its words with a bare "…".
int minimumPathWidth(const QString &path, const QFontMetrics &m, bool bare) {
  const int ellipsis = m.horizontalAdvance(QChar(0x2026));
  return std::min(m.horizontalAdvance(path),
                  bare ? ellipsis : ellipsis + 12 * m.averageCharWidth());
}

QString joined(const QList<Part> &parts, const QList<QString> &paths) {
  QStringList texts;
  for (qsizetype i = 0; i < parts.size(); ++i)
    texts << parts[i].before + paths[i] + parts[i].after;
  return texts.join(Separator);
}

// The parts with their paths shortened to fit `width`; empty when even
// the shortest sensible paths leave no room.
std::optional<QString> fitted(const QList<Part> &parts, int width,
                              const QFontMetrics &m, bool bare) {
  QList<QString> paths;
  for (const Part &p : parts)
    paths << p.path;
  QString text = joined(parts, paths);
  if (m.horizontalAdvance(text) <= width)
    return text;

  QList<qsizetype> shortened; // the parts whose path may be shortened
  int fixed = 0;
  for (qsizetype i = 0; i < parts.size(); ++i) {
    fixed += m.horizontalAdvance(parts[i].before + parts[i].after);
    if (!parts[i].warning && !parts[i].path.isEmpty())
      shortened << i;
    else
      fixed += m.horizontalAdvance(parts[i].path);
  }
  fixed += int(parts.size() - 1) * m.horizontalAdvance(Separator);
  if (shortened.isEmpty())
    return std::nullopt;
  // The shortest paths first, so that what one does not need goes to the
  // others.
  std::sort(shortened.begin(), shortened.end(), [&](qsizetype a, qsizetype b) {
    return m.horizontalAdvance(parts[a].path) <
           m.horizontalAdvance(parts[b].path);
  });
  int room = width - fixed;
  // Pieces measured apart differ a little from the whole line (kerning);
  // what the whole is too wide by comes off the paths' room.
  for (int attempt = 0; attempt < 4; ++attempt) {
    int left = room;
    qsizetype count = shortened.size();
    for (qsizetype i : shortened) {
      const int share = left / int(count--);
      const Part &p = parts[i];
      if (share < minimumPathWidth(p.path, m, bare))
        return std::nullopt;
      paths[i] = m.elidedText(p.path, Qt::ElideMiddle, share);
      if (paths[i].isEmpty())
        return std::nullopt;
      left -= m.horizontalAdvance(paths[i]);
    }
    text = joined(parts, paths);
    const int over = m.horizontalAdvance(text) - width;
    if (over <= 0)
      return text;
    room -= over;
  }
  return std::nullopt;
}

} // namespace

Composed compose(const QList<Part> &parts, int width,
                 const QFontMetrics &metrics) {
  QList<Part> ordered;
  for (bool warnings : {true, false})
    for (const Part &p : parts)
      if (p.warning == warnings && !p.isEmpty())
        ordered << p;

  Composed out;
  QStringList tip;
  for (const Part &p : ordered) {
    tip << p.fullText();
    if (!p.details.isEmpty() && p.details != p.fullText())
      tip << p.details;
  }
  out.toolTip = tip.join(QLatin1Char('\n'));

  // The other parts go from the end until the rest fits.
  QList<Part> shown = ordered;
  while (!shown.isEmpty()) {
    const bool lastOther =
        std::count_if(shown.begin(), shown.end(),
                      [](const Part &p) { return !p.warning; }) == 1;
    for (bool bare : {false, true}) {
      if (bare && !lastOther)
        break;
      if (const auto text = fitted(shown, width, metrics, bare)) {
        out.text = *text;
        return out;
      }
    }
    if (shown.size() == 1 || shown.last().warning)
      break;
    shown.removeLast();
  }
  // The warnings alone (or the first part alone) are wider than the line.
  QList<QString> whole;
  for (const Part &p : shown)
    whole << p.path;
  out.text = metrics.elidedText(joined(shown, whole), Qt::ElideRight,
                                std::max(0, width));
  return out;
}

StatusLine::StatusLine(QWidget *parent) : QLabel(parent) {
  setObjectName(QStringLiteral("statusLine"));
  setTextFormat(Qt::PlainText);
  // The line takes the width it is given and never widens the window.
  setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
  setMinimumWidth(0);
}

void StatusLine::setPart(Slot slot, const Part &part) {
  // Most calls come with every tick and change nothing.
  Part &kept = parts_[static_cast<std::size_t>(slot)];
  if (kept == part)
    return;
  kept = part;
  apply();
}

void StatusLine::follow(QStatusBar *bar) {
  connect(bar, &QStatusBar::messageChanged, this, [this](const QString &m) {
    Part p;
    p.before = m;
    p.warning = true;
    setPart(Slot::Message, p);
  });
}

void StatusLine::resizeEvent(QResizeEvent *event) {
  QLabel::resizeEvent(event);
  if (event->size().width() != event->oldSize().width())
    apply();
}

void StatusLine::apply() {
  const int width = contentsRect().width() - 2 * margin();
  const Composed c =
      compose(QList<Part>(parts_.begin(), parts_.end()), width, fontMetrics());
  setText(c.text);
  // A path with "<" in it must not turn the tooltip into markup.
  setToolTip(Qt::mightBeRichText(c.toolTip)
                 ? Qt::convertFromPlainText(c.toolTip)
                 : c.toolTip);
}

} // namespace statusline
