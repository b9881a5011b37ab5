#pragma once
// The alarm windows: "Grenzwerte" (a row of limits per value) and the
// alarm list (value, limit, came, acknowledged, went). The rule and the
// list they show are in rule.h and limits.h.

#include "kalvostation/alarms/limits.h"

#include <QDialog>
#include <QWidget>
#include <array>

class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QTableWidget;

namespace alarms {

class LimitsDialog : public QDialog {
  Q_OBJECT
public:
  LimitsDialog(const LimitTable &limits, QWidget *parent = nullptr);

  // The limits as typed (the user's decimal separator; empty = none), or
  // empty with `problem` telling the first field that is wrong.
  std::optional<LimitTable> typed(QString *problem = nullptr) const;

  // Per value (stationValues() order): low, high, hysteresis, delay.
  QList<std::array<QLineEdit *, 4>> fields;
  QLabel *problemLabel = nullptr;
  QPushButton *okButton = nullptr;

private:
  void tryAccept();
};

class AlarmWindow : public QWidget {
  Q_OBJECT
public:
  AlarmWindow(AlarmList &list, std::function<QDateTime()> now,
              QWidget *parent = nullptr);

  // Shows the list as it stands; the station calls it on every change.
  void refresh();

  QTableWidget *table = nullptr;
  // With the history: every alarm of the run, not only the active ones.
  QCheckBox *history = nullptr;
  QPushButton *acknowledgeSelected = nullptr, *acknowledgeAll = nullptr;

  // The date and time form of the list: "03.01.2027 18:45:12".
  static QString timeText(const QDateTime &t);
  static QString stateText(State s);

private:
  AlarmList &list_;
  std::function<QDateTime()> now_;
  QList<qsizetype> shown_; // the entry of each row
};

} // namespace alarms
