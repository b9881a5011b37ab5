#include "serial/portdialog.h"

#include "common/screenfit.h"
#include "serial/portmap.h"
#include "serial/portstatus.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QHeaderView>
#include <QLabel>
#include <QMessageBox>
#include <QScrollBar>
#include <QTableWidget>
#include <QVBoxLayout>
#include <algorithm>

namespace serial {

namespace {

QString sourceText(int number, PortSource source) {
  switch (source) {
  case PortSource::Environment:
    return QStringLiteral("Umgebungsvariable COM%1 (hat Vorrang)").arg(number);
  case PortSource::File:
    return QStringLiteral("ports.conf");
  case PortSource::Default:
    break;
  }
  return QStringLiteral("Standard");
}

QString stateText(const CommPort &port) {
  if (port.portOpen())
    return QStringLiteral("offen");
  return failureReason(port.openFailure(), port.openError());
}

QTableWidgetItem *cell(const QString &text, const QString &tip = QString()) {
  auto *item = new QTableWidgetItem(text);
  item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable);
  if (!tip.isEmpty())
    item->setToolTip(tip);
  return item;
}

QString deviceText(const SerialDevice &d) {
  QStringList about;
  for (const QString &s : {d.manufacturer, d.description})
    if (!s.isEmpty() && !about.contains(s))
      about << s;
  QString text = d.preferredName();
  if (!about.isEmpty())
    text += QStringLiteral(" \u2013 ") + about.join(QStringLiteral(", "));
  return text;
}

} // namespace

PortDialog::PortDialog(const QList<CommPort *> &ports,
                       const QList<SerialDevice> &devices, QWidget *parent)
    : QDialog(parent) {
  setObjectName(QStringLiteral("PortDialog"));
  setWindowTitle(QStringLiteral("Schnittstellen"));
  auto *content = new QWidget;
  auto *layout = new QVBoxLayout(content);

  auto *intro = new QLabel(
      QStringLiteral("Welches Gerät dieses Rechners an welcher Schnittstelle "
                     "hängt. \u201EOK\u201C schreibt die Zuordnung nach %1 "
                     "und öffnet die geänderten Schnittstellen neu.")
          .arg(portsConfigPath().toHtmlEscaped()));
  intro->setWordWrap(true);
  layout->addWidget(intro);

  tblPorts = new QTableWidget(int(ports.size()), 5);
  tblPorts->setObjectName(QStringLiteral("tblPorts"));
  tblPorts->setHorizontalHeaderLabels(
      {QStringLiteral("Schnittstelle"), QStringLiteral("Gerät"),
       QStringLiteral("Herkunft"), QStringLiteral("Zustand"),
       QStringLiteral("Neues Gerät")});
  tblPorts->verticalHeader()->hide();
  for (int row = 0; row < ports.size(); ++row) {
    const CommPort &p = *ports[row];
    const int n = p.commPort();
    const PortResolution r = resolvePort(n);
    QString name = QStringLiteral("COM%1").arg(n);
    const QString instrument = QStringList{p.instrument(), p.instrumentModel()}
                                   .join(QLatin1Char(' '))
                                   .trimmed();
    if (!instrument.isEmpty())
      name += QStringLiteral(" \u2013 ") + instrument;
    tblPorts->setItem(row, 0, cell(name));
    tblPorts->setItem(row, 1, cell(r.device));
    tblPorts->setItem(row, 2, cell(sourceText(n, r.source)));
    tblPorts->setItem(
        row, 3,
        cell(stateText(p), p.portOpen() ? QString() : portProblemText(p)));

    const QString current = portsFileEntry(n);
    auto *choice = new QComboBox;
    choice->setObjectName(QStringLiteral("cmbPort(%1)").arg(n));
    choice->addItem(
        QStringLiteral("Standard (%1)").arg(defaultDeviceForPort(n)),
        QString());
    if (!current.isEmpty())
      choice->addItem(current, current);
    for (const SerialDevice &d : devices) {
      const QString path = d.preferredName();
      if (choice->findData(path) < 0)
        choice->addItem(deviceText(d), path);
    }
    choice->setCurrentIndex(std::max(0, choice->findData(current)));
    if (r.source == PortSource::Environment) {
      // The variable would win over any entry: the operator sees why the
      // choice is locked instead of a change that does nothing.
      choice->setEnabled(false);
      choice->setToolTip(
          QStringLiteral("Die Umgebungsvariable COM%1=%2 legt das Gerät fest; "
                         "ein Eintrag in ports.conf wirkt erst ohne sie.")
              .arg(n)
              .arg(r.device));
    }
    tblPorts->setCellWidget(row, 4, choice);
    rows_.append({n, choice, current});
  }
  tblPorts->resizeColumnsToContents();
  layout->addWidget(tblPorts);

  layout->addWidget(new QLabel(QStringLiteral("Serielle Geräte an diesem "
                                              "Rechner:")));
  tblDevices = new QTableWidget(int(devices.size()), 4);
  tblDevices->setObjectName(QStringLiteral("tblDevices"));
  tblDevices->setHorizontalHeaderLabels(
      {QStringLiteral("Gerät"), QStringLiteral("Stabiler Name"),
       QStringLiteral("Hersteller"), QStringLiteral("Beschreibung")});
  tblDevices->verticalHeader()->hide();
  for (int row = 0; row < devices.size(); ++row) {
    const SerialDevice &d = devices[row];
    tblDevices->setItem(row, 0, cell(d.systemLocation));
    tblDevices->setItem(row, 1, cell(d.stableName));
    tblDevices->setItem(row, 2, cell(d.manufacturer));
    tblDevices->setItem(row, 3, cell(d.description, d.serialNumber));
  }
  tblDevices->resizeColumnsToContents();
  layout->addWidget(tblDevices);

  auto *buttons =
      new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
  buttons->setObjectName(QStringLiteral("buttons"));
  connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);

  // The tables ask for the room their columns and rows take, so the dialog
  // opens showing them whole (on a small screen it scrolls instead).
  for (QTableWidget *t : {tblPorts, tblDevices}) {
    int width =
        2 * t->frameWidth() + t->verticalScrollBar()->sizeHint().width();
    for (int c = 0; c < t->columnCount(); ++c)
      width += t->columnWidth(c);
    int height =
        2 * t->frameWidth() + t->horizontalHeader()->sizeHint().height();
    for (int r = 0; r < t->rowCount(); ++r)
      height += t->rowHeight(r);
    t->setMinimumSize(width, std::min(height, 400));
  }

  auto *outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  outer->addWidget(new ui::ScrollingClient(content));
  auto *buttonRow = new QVBoxLayout;
  buttonRow->setContentsMargins(9, 0, 9, 9);
  buttonRow->addWidget(buttons);
  outer->addLayout(buttonRow);
  ui::fitToScreen(this);
}

QComboBox *PortDialog::choiceFor(int number) const {
  for (const Row &r : rows_)
    if (r.number == number)
      return r.choice;
  return nullptr;
}

QMap<int, QString> PortDialog::assignments() const {
  QMap<int, QString> out;
  for (const Row &r : rows_) {
    if (!r.choice->isEnabled())
      continue;
    const QString chosen = r.choice->currentData().toString();
    if (chosen != r.current)
      out.insert(r.number, chosen);
  }
  return out;
}

std::optional<AssignResult> askAndAssignPorts(const QList<CommPort *> &ports,
                                              QWidget *parent) {
  PortDialog dialog(ports, presentSerialDevices(), parent);
  if (dialog.exec() != QDialog::Accepted)
    return std::nullopt;
  const QMap<int, QString> chosen = dialog.assignments();
  AssignResult result = assignPorts(chosen, ports);
  if (!result.written)
    QMessageBox::warning(
        parent, QStringLiteral("Schnittstellen"),
        QStringLiteral("Die Zuordnung lässt sich nicht speichern.\n%1")
            .arg(result.error));
  return result;
}

} // namespace serial
