#pragma once
// The station's status line: one line made of parts (alarms, warnings,
// silent instruments, the record, the ramp, the broker link), so that what
// the operator must see is never pushed out by what is merely informative,
// and no warning is ever cut: when they do not fit, they are counted
// ("3 Warnungen") and a click lists them. The
// composition is a plain function over the parts, a width and the font; the
// widget only applies it, again whenever its width or a part changes.

#include <QFontMetrics>
#include <QLabel>
#include <QList>
#include <QPointer>
#include <QString>
#include <array>

class QStatusBar;

namespace statusline {

// The places of the line. Warnings come first, in this order, then the
// other parts, in this order.
enum class Slot {
  Alarm,    // the active alarms; kept whole, never counted in with the others
  Message,  // what is said through the status bar's message (a full disk)
  Warning,  // a warning that stays until it is replaced or cleared
  Settings, // a settings file not saved, until one is saved again
  Events,   // the record's events file cannot be written
  Ports,    // ports that are not open, faults of the ports file
  Silent,   // instruments on open ports that stopped answering
  Faults,   // values whose sensor reports a fault (Fühlerbruch, Überlast)
  Mqtt,     // the broker link: a warning when it failed
  Record,   // the log being written, or the folder of the pending record
  Ramp,     // the ramp's step and speed
};
// Ramp stays the last.
constexpr int SlotCount = static_cast<int>(Slot::Ramp) + 1;

struct Part {
  // Shown as before + path + after; only the path is ever shortened, in
  // its middle, to the room the other parts leave.
  QString before;
  QString path;
  QString after;
  // More for the tooltip (the reason and remedy of each closed port).
  QString details;
  // Shown first and never shortened.
  bool warning = false;
  // Never left out: a warning kept is never counted in "N Warnungen", any
  // other part kept stays when the informative ones go, in its brief form
  // when the whole one does not fit.
  bool kept = false;
  // The brief form: `brief` (shortened in its middle like a path) then
  // `briefAfter`; empty: the part has none.
  QString brief;
  QString briefAfter;

  bool operator==(const Part &) const = default;
  QString fullText() const { return before + path + after; }
  bool isEmpty() const { return fullText().isEmpty(); }
};

// Between two parts.
inline const QString Separator = QStringLiteral("  |  ");

struct Composed {
  QString text;
  QString toolTip;
  // The warnings did not fit and are counted instead of shown.
  bool counted = false;
};

// "1 Warnung", "3 Warnungen".
QString warningCount(qsizetype n);

// The line for `parts` (empty ones are left out) in `width` pixels of
// `metrics`: warnings first and whole; paths shortened in the middle; when
// even then the line is too wide, the last of the other parts go (but the
// kept ones, in their brief form if need be); when the warnings and the
// kept parts still do not fit, the warnings not kept become one part
// "N Warnungen"; only when even that does not fit is the line cut at its
// end. The tooltip holds every part in full, each with its details.
Composed compose(const QList<Part> &parts, int width,
                 const QFontMetrics &metrics);

// The parts of a station in the order of their slots.
class StatusLine : public QLabel {
  Q_OBJECT
public:
  explicit StatusLine(QWidget *parent = nullptr);

  void setPart(Slot slot, const Part &part);
  void clearPart(Slot slot) { setPart(slot, Part()); }
  const Part &part(Slot slot) const {
    return parts_[static_cast<std::size_t>(slot)];
  }
  // The whole text of a part, as the tooltip has it.
  QString partText(Slot slot) const { return part(slot).fullText(); }

  // What the status bar's showMessage says becomes the Message part, so
  // it takes its place in the line instead of covering it.
  void follow(QStatusBar *bar);

  // Every part in full, in the line's order, as a click lists them.
  QStringList listed() const;
  // The list a click opens (under the line, not waiting); the menu shown.
  class QMenu *showList();

protected:
  void resizeEvent(QResizeEvent *event) override;
  void mousePressEvent(QMouseEvent *event) override;

private:
  void apply();
  std::array<Part, SlotCount> parts_{};
  QPointer<QMenu> list_;
};

} // namespace statusline
