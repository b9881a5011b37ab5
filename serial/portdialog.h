#pragma once
// "Schnittstellen…": the ports a program uses, the device each stands for
// and from where, whether it is open and why not, and the serial devices
// of this machine; the operator picks a device per port.

#include "serial/commport.h"
#include "serial/portassign.h"

#include <QDialog>
#include <QList>
#include <QMap>
#include <functional>
#include <optional>

class QComboBox;
class QTableWidget;

namespace serial {

class PortDialog : public QDialog {
  Q_OBJECT
public:
  PortDialog(const QList<CommPort *> &ports, const QList<SerialDevice> &devices,
             QWidget *parent = nullptr);

  // The ports whose choice differs from what they have now: number to
  // device, empty for the default.
  QMap<int, QString> assignments() const;

  // The choice box of a port ("cmbPort(8)"), for tests.
  QComboBox *choiceFor(int number) const;

  QTableWidget *tblPorts = nullptr, *tblDevices = nullptr;

private:
  struct Row {
    int number;
    QComboBox *choice;
    QString current; // the ports file's entry, empty for none
  };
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
