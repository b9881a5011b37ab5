// The port dialog as the technician uses it: ports and devices in the
// order of their numbers, and a device path typed in (an adapter that is
// not plugged in yet), checked before it can reach ports.conf.
#include "serial/memorycommport.h"
#include "serial/portdialog.h"
#include "serial/portfactory.h"
#include "serial/portmap.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTableWidget>
#include <QTemporaryDir>
#include <algorithm>
#include <gtest/gtest.h>

namespace {

// Ports as a program sets them up, in its own (not numeric) order, and
// the user's settings in a temporary folder.
class PortDialogTest : public ::testing::Test {
protected:
  void SetUp() override {
    ASSERT_TRUE(config.isValid());
    qputenv("XDG_CONFIG_HOME", config.path().toLocal8Bit());
    for (int n : {1, 3, 4, 10})
      qunsetenv(QStringLiteral("COM%1").arg(n).toLatin1().constData());
    for (int n : {10, 3, 1, 4}) {
      serial::CommPort *p = factory.create(&owner);
      p->setCommPort(n);
      p->setInstrument(QStringLiteral("Gerät %1").arg(n));
      p->setPortOpen(true);
      ports << p;
    }
  }
  void TearDown() override { qunsetenv("XDG_CONFIG_HOME"); }

  QStringList column(QTableWidget *t, int col) const {
    QStringList out;
    for (int row = 0; row < t->rowCount(); ++row)
      out << t->item(row, col)->text();
    return out;
  }

  QTemporaryDir config;
  QObject owner;
  serial::MemoryPortFactory factory;
  QList<serial::CommPort *> ports;
};

serial::SerialDevice device(const char *location) {
  serial::SerialDevice d;
  d.systemLocation = QString::fromLatin1(location);
  return d;
}

} // namespace

TEST(NumericOrder, NumbersInNamesCountByTheirValue) {
  QStringList names = {
      QStringLiteral("COM10"),        QStringLiteral("COM3"),
      QStringLiteral("COM1"),         QStringLiteral("/dev/ttyUSB10"),
      QStringLiteral("/dev/ttyUSB2"), QStringLiteral("/dev/ttyACM0"),
      QStringLiteral("/dev/ttyS0"),   QStringLiteral("/dev/ttyS10"),
      QStringLiteral("/dev/ttyS9"),   QStringLiteral("/dev/ttyUSB02")};
  std::stable_sort(names.begin(), names.end(), serial::numericLess);
  EXPECT_EQ(names,
            (QStringList{
                QStringLiteral("/dev/ttyACM0"), QStringLiteral("/dev/ttyS0"),
                QStringLiteral("/dev/ttyS9"), QStringLiteral("/dev/ttyS10"),
                QStringLiteral("/dev/ttyUSB2"), QStringLiteral("/dev/ttyUSB02"),
                QStringLiteral("/dev/ttyUSB10"), QStringLiteral("COM1"),
                QStringLiteral("COM3"), QStringLiteral("COM10")}));
  EXPECT_FALSE(
      serial::numericLess(QStringLiteral("COM3"), QStringLiteral("COM3")));
  EXPECT_TRUE(
      serial::numericLess(QStringLiteral("COM"), QStringLiteral("COM1")));
}

TEST(DevicePath, WhatCanGoIntoAPortsFileLine) {
  QTemporaryDir folder;
  ASSERT_TRUE(folder.isValid());
  struct Case {
    QString typed;
    const char *problem; // a word of the reason, null when accepted
  };
  const Case cases[] = {
      {QStringLiteral("/dev/serial/by-id/usb-FTDI_FT232R_A1-if00-port0"),
       nullptr},
      {QStringLiteral("/dev/ttyUSB0"), nullptr},
      {QStringLiteral("  /dev/ttyUSB0 "), nullptr}, // blanks are dropped
      {QStringLiteral("/dev/serial/by-path/pci-0000:00:14.0-usb-0:2:1.0"),
       nullptr},
      {QString(), "Kein Gerät"},
      {QStringLiteral("   "), "Kein Gerät"},
      {QStringLiteral("ttyUSB0"), "absoluter Pfad"},
      {QStringLiteral("dev/ttyUSB0"), "absoluter Pfad"},
      {QStringLiteral("~/adapter"), "absoluter Pfad"},
      {QStringLiteral("/dev/ttyUSB0\nCOM1=/dev/ttyS9"), "Code 10"},
      {QStringLiteral("/dev/tty\rUSB0"), "Code 13"},
      {QStringLiteral("/dev/tty\tUSB0"), "Code 9"},
      {QStringLiteral("/dev/tty") + QChar(0) + QStringLiteral("x"), "Code 0"},
      {QStringLiteral("/dev/ttyUSB0=x"), "\u201E=\u201C"},
      {folder.path(), "Ordner"},
  };
  for (const Case &c : cases) {
    const QString problem = serial::devicePathProblem(c.typed);
    if (!c.problem)
      EXPECT_TRUE(problem.isEmpty())
          << c.typed.toStdString() << ": " << problem.toStdString();
    else
      EXPECT_TRUE(problem.contains(QString::fromUtf8(c.problem)))
          << c.typed.toStdString() << ": " << problem.toStdString();
  }
}

TEST_F(PortDialogTest, PortsAndDevicesAreListedByNumber) {
  const QList<serial::SerialDevice> devices = {
      device("/dev/ttyUSB10"), device("/dev/ttyS1"), device("/dev/ttyUSB2"),
      device("/dev/ttyS10"), device("/dev/ttyS2")};
  serial::PortDialog dialog(ports, devices);
  QStringList numbers;
  for (const QString &cell : column(dialog.tblPorts, 0))
    numbers << cell.section(QLatin1Char(' '), 0, 0);
  EXPECT_EQ(numbers,
            (QStringList{QStringLiteral("COM1"), QStringLiteral("COM3"),
                         QStringLiteral("COM4"), QStringLiteral("COM10")}));
  const QStringList listed = {
      QStringLiteral("/dev/ttyS1"), QStringLiteral("/dev/ttyS2"),
      QStringLiteral("/dev/ttyS10"), QStringLiteral("/dev/ttyUSB2"),
      QStringLiteral("/dev/ttyUSB10")};
  EXPECT_EQ(column(dialog.tblDevices, 0), listed);
  // The choice of a port offers them in the same order, after the default.
  QComboBox *choice = dialog.choiceFor(10);
  ASSERT_TRUE(choice);
  QStringList offered;
  for (int i = 1; i < choice->count(); ++i)
    offered << choice->itemData(i).toString();
  EXPECT_EQ(offered, listed);
}

TEST_F(PortDialogTest, ATypedPathIsWrittenAndAWrongOneStopsOk) {
  serial::PortDialog dialog(ports, {device("/dev/ttyUSB0")});
  QPushButton *ok = dialog.buttons->button(QDialogButtonBox::Ok);
  ASSERT_TRUE(ok);
  EXPECT_TRUE(ok->isEnabled());
  EXPECT_TRUE(dialog.lblProblem->isHidden());
  EXPECT_TRUE(dialog.assignments().isEmpty());

  // An adapter that is not plugged in yet, by its stable name.
  const QString byId =
      QStringLiteral("/dev/serial/by-id/usb-Prolific_PL2303-if00-port0");
  QComboBox *pump = dialog.choiceFor(3);
  ASSERT_TRUE(pump->isEditable());
  pump->setEditText(QStringLiteral(" ") + byId + QStringLiteral(" "));
  EXPECT_TRUE(ok->isEnabled());
  // A listed device picked by its entry, and one typed by its path.
  QComboBox *scanner = dialog.choiceFor(1);
  scanner->setCurrentIndex(scanner->findData(QStringLiteral("/dev/ttyUSB0")));
  dialog.choiceFor(4)->setEditText(QStringLiteral("/dev/ttyACM0"));
  EXPECT_EQ(dialog.assignments(),
            (QMap<int, QString>{{1, QStringLiteral("/dev/ttyUSB0")},
                                {3, byId},
                                {4, QStringLiteral("/dev/ttyACM0")}}));
  // Typed text never joins the list.
  EXPECT_EQ(pump->findText(byId), -1);

  // A wrong path: said under the table, "OK" waits, nothing is handed on.
  QComboBox *last = dialog.choiceFor(10);
  last->setEditText(QStringLiteral("ttyUSB3"));
  EXPECT_FALSE(ok->isEnabled());
  EXPECT_FALSE(dialog.lblProblem->isHidden());
  EXPECT_TRUE(dialog.lblProblem->text().startsWith(QStringLiteral("COM10: ")));
  EXPECT_TRUE(dialog.lblProblem->text().contains(QStringLiteral("ttyUSB3")));
  EXPECT_EQ(dialog.problem(), dialog.lblProblem->text());
  EXPECT_FALSE(dialog.assignments().contains(10));
  dialog.accept();
  EXPECT_EQ(dialog.result(), QDialog::Rejected); // not closed with OK

  // Corrected, it goes through, and the ports file holds what was typed.
  last->setEditText(QStringLiteral("/dev/ttyUSB3"));
  EXPECT_TRUE(ok->isEnabled());
  EXPECT_TRUE(dialog.lblProblem->isHidden());
  dialog.accept();
  EXPECT_EQ(dialog.result(), QDialog::Accepted);
  ASSERT_TRUE(serial::writePortsConfig(dialog.assignments()));
  for (int n : {1, 3, 4, 10})
    EXPECT_EQ(serial::portsFileEntry(n), dialog.assignments().value(n)) << n;
  EXPECT_EQ(serial::portsFileEntry(3), byId);

  // Next time the typed entry is the port's current choice; the default
  // takes it out again.
  serial::PortDialog next(ports, {});
  QComboBox *again = next.choiceFor(3);
  EXPECT_EQ(again->currentText(), byId);
  EXPECT_TRUE(next.assignments().isEmpty());
  again->setCurrentIndex(0);
  EXPECT_EQ(next.assignments(), (QMap<int, QString>{{3, QString()}}));
}
