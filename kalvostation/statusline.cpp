#include "kalvostation/statusline.h"

#include <QMenu>
#include <QMouseEvent>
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

QString warningCount(qsizetype n) {
  return n == 1 ? QStringLiteral("1 Warnung")
                : QStringLiteral("%1 Warnungen").arg(n);
}

namespace {

// `shown` fitted into the line, the informative parts not kept going from
// the end until it fits; empty when even the warnings and the kept parts
// alone do not.
std::optional<QString> fitDropping(QList<Part> shown, int width,
                                   const QFontMetrics &m) {
  for (;;) {
    const qsizetype others = std::count_if(
        shown.begin(), shown.end(), [](const Part &p) { return !p.warning; });
    // The last of the other parts keeps its words with a bare "…", unless
    // it has a brief form that says more.
    const auto lastOther = std::find_if(
        shown.rbegin(), shown.rend(), [](const Part &p) { return !p.warning; });
    const bool bareHelps =
        others == 1 && lastOther != shown.rend() && lastOther->brief.isEmpty();
    for (bool bare : {false, true}) {
      if (bare && !bareHelps)
        break;
      if (const auto text = fitted(shown, width, m, bare))
        return text;
    }
    qsizetype drop = -1;
    for (qsizetype i = shown.size() - 1; i >= 0 && drop < 0; --i)
      if (!shown[i].warning && !shown[i].kept)
        drop = i;
    if (drop < 0 || shown.size() == 1)
      break;
    shown.removeAt(drop);
  }
  // The kept parts in their brief forms.
  bool briefer = false;
  for (Part &p : shown)
    if (!p.warning && p.kept && !p.brief.isEmpty()) {
      Part b;
      b.path = p.brief;
      b.after = p.briefAfter;
      b.kept = true;
      p = b;
      briefer = true;
    }
  if (briefer)
    if (const auto text = fitted(shown, width, m, false))
      return text;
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

  if (const auto text = fitDropping(ordered, width, metrics)) {
    out.text = *text;
    return out;
  }
  // The warnings do not fit whole: never cut, they are counted. A kept
  // warning (an alarm) stays itself, in its brief form if need be.
  QList<Part> counted;
  qsizetype warnings = 0;
  for (const Part &p : ordered) {
    if (p.warning && !p.kept) {
      if (warnings++ == 0)
        counted << Part();
      continue;
    }
    counted << p;
  }
  for (Part &p : counted)
    if (p.isEmpty()) {
      p.before = warningCount(warnings);
      p.warning = true;
    }
  out.counted = warnings > 0;
  if (warnings > 0)
    if (const auto text = fitDropping(counted, width, metrics)) {
      out.text = *text;
      return out;
    }
  for (Part &p : counted)
    if (p.warning && p.kept && !p.brief.isEmpty()) {
      p.before = p.brief + p.briefAfter;
      p.path.clear();
      p.after.clear();
    }
  if (const auto text = fitDropping(counted, width, metrics)) {
    out.text = *text;
    return out;
  }
  // Even that is wider than the line: the first parts, cut at the end.
  QList<QString> whole;
  for (const Part &p : counted)
    whole << p.path;
  out.text = metrics.elidedText(joined(counted, whole), Qt::ElideRight,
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

QStringList StatusLine::listed() const {
  QStringList out;
  for (bool warnings : {true, false})
    for (const Part &p : parts_)
      if (p.warning == warnings && !p.isEmpty()) {
        out << p.fullText();
        if (!p.details.isEmpty() && p.details != p.fullText())
          for (const QString &d : p.details.split(QLatin1Char('\n')))
            out << QStringLiteral("    ") + d;
      }
  return out;
}

QMenu *StatusLine::showList() {
  delete list_;
  list_ = new QMenu(this);
  list_->setObjectName(QStringLiteral("statusLineList"));
  list_->setAttribute(Qt::WA_DeleteOnClose);
  for (const QString &t : listed())
    list_->addAction(t);
  list_->popup(mapToGlobal(QPoint(0, 0)) -
               QPoint(0, list_->sizeHint().height()));
  return list_;
}

void StatusLine::mousePressEvent(QMouseEvent *event) {
  QLabel::mousePressEvent(event);
  if (event->button() == Qt::LeftButton && !listed().isEmpty())
    showList();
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
  // Counted warnings are listed by a click.
  if (c.counted)
    setCursor(Qt::PointingHandCursor);
  else
    unsetCursor();
  // A path with "<" in it must not turn the tooltip into markup.
  setToolTip(Qt::mightBeRichText(c.toolTip)
                 ? Qt::convertFromPlainText(c.toolTip)
                 : c.toolTip);
}

} // namespace statusline
