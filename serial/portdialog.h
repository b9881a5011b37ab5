#pragma once
// "Schnittstellen…": the ports a program uses (by number), the device each
// stands for and from where, whether it is open and why not, and the
// serial devices of this machine; the operator picks a device per port or
// types its path (an adapter's /dev/serial/by-id/ name before it is
// plugged in).

#include "serial/commport.h"
#include "serial/portassign.h"

#include <QDialog>
#include <QList>
#include <QMap>
#include <functional>
#include <optional>

class QComboBox;
class QDialogButtonBox;
class QLabel;
class QTableWidget;

namespace serial {

// Why a typed device path cannot go into a ports.conf line ("COM<n>=<path>"
// read back as the same path): empty, not absolute, with a control
// character or "=", or an existing folder. Empty when it can. Blanks
// around it do not count; they are not kept.
QString devicePathProblem(const QString &path);

// "COM1" before "COM3" before "COM10"; "/dev/ttyUSB2" before
// "/dev/ttyUSB10".
bool numericLess(const QString &a, const QString &b);

class PortDialog : public QDialog {
  Q_OBJECT
public:
  PortDialog(const QList<CommPort *> &ports, const QList<SerialDevice> &devices,
             QWidget *parent = nullptr);

  // The ports whose choice differs from what they have now: number to
  // device, empty for the default.
  QMap<int, QString> assignments() const;

  // What is wrong with a typed device, naming the port ("COM8: …"); empty
  // when every choice can be written. "OK" waits until it is empty.
  QString problem() const;

  // The choice box of a port ("cmbPort(8)"), for tests.
  QComboBox *choiceFor(int number) const;

  QTableWidget *tblPorts = nullptr, *tblDevices = nullptr;
  QLabel *lblProblem = nullptr;
  QDialogButtonBox *buttons = nullptr;

  void accept() override;

private:
  struct Row {
    int number;
    QComboBox *choice;
    QString current; // the ports file's entry, empty for none
  };
  // The device a row's box stands for: a listed entry's device, else the
  // typed path (blanks around it dropped).
  static QString chosenDevice(const QComboBox *choice);
  void showProblem();
  QList<Row> rows_;
};

// Runs the dialog over the ports and, after "OK", writes the ports file
// and reopens the changed ports. Empty when cancelled or nothing changed.
// A failure to write is told in a message box.
std::optional<AssignResult> askAndAssignPorts(const QList<CommPort *> &ports,
                                              QWidget *parent);

// A window's hook for "Schnittstellen…": the dialog by default; tests put
// their choice in.
using PortAssignmentAsk = std::function<std::optional<AssignResult>(
    const QList<CommPort *> &ports, QWidget *parent)>;

} // namespace serial
