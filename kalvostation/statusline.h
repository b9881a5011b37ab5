#pragma once
// The station's status line: one line made of parts (warnings, silent
// instruments, the record, the ramp, the broker link), so that what the
// operator must see is never pushed out by what is merely informative. The
// composition is a plain function over the parts, a width and the font; the
// widget only applies it, again whenever its width or a part changes.

#include <QFontMetrics>
#include <QLabel>
#include <QList>
#include <QString>
#include <array>

class QStatusBar;

namespace statusline {

// The places of the line. Warnings come first, in this order, then the
// other parts, in this order.
enum class Slot {
  Message, // what is said through the status bar's message (a full disk)
  Warning, // a warning that stays until it is replaced or cleared
  Ports,   // ports that are not open, faults of the ports file
  Silent,  // instruments on open ports that stopped answering
  Faults,  // values whose sensor reports a fault (Fühlerbruch, Überlast)
  Mqtt,    // the broker link: a warning when it failed
  Record,  // the log being written, or the folder of the pending record
  Ramp,    // the ramp's step and speed
};
constexpr int SlotCount = 8;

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

  bool operator==(const Part &) const = default;
  QString fullText() const { return before + path + after; }
  bool isEmpty() const { return fullText().isEmpty(); }
};

// Between two parts.
inline const QString Separator = QStringLiteral("  |  ");

struct Composed {
  QString text;
  QString toolTip;
};

// The line for `parts` (empty ones are left out) in `width` pixels of
// `metrics`: warnings first and whole; paths shortened in the middle; when
// even then the line is too wide, the last of the other parts go, and
// only when the warnings alone are wider is the line cut at its end. The
// tooltip holds every part in full, each with its details.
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

protected:
  void resizeEvent(QResizeEvent *event) override;

private:
  void apply();
  std::array<Part, SlotCount> parts_{};
};

} // namespace statusline
