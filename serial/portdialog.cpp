#include "serial/portdialog.h"

#include "common/screenfit.h"
#include "serial/portmap.h"
#include "serial/portstatus.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QFileInfo>
#include <QHeaderView>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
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

QString devicePathProblem(const QString &typed) {
  const QString path = typed.trimmed();
  if (path.isEmpty())
    return QStringLiteral("Kein Gerät angegeben: einen Gerätepfad eintragen "
                          "oder \u201EStandard\u201C wählen.");
  for (QChar c : path)
    if (c.unicode() < 0x20 || c.unicode() == 0x7f)
      return QStringLiteral("Der Gerätepfad enthält ein Steuerzeichen (Code "
                            "%1), das in ports.conf nicht stehen kann.")
          .arg(c.unicode());
  if (!path.startsWith(QLatin1Char('/')))
    return QStringLiteral("\u201E%1\u201C ist kein absoluter Pfad; ein "
                          "Gerätepfad beginnt mit \u201E/\u201C, z. B. "
                          "/dev/ttyUSB0 oder /dev/serial/by-id/\u2026")
        .arg(path);
  if (path.contains(QLatin1Char('=')))
    return QStringLiteral("Der Gerätepfad enthält \u201E=\u201C, das in "
                          "ports.conf Schnittstelle und Gerät trennt.");
  if (QFileInfo(path).isDir())
    return QStringLiteral("\u201E%1\u201C ist ein Ordner, kein Gerät.")
        .arg(path);
  return QString();
}

bool numericLess(const QString &a, const QString &b) {
  // Runs of digits compare by their value, everything else by character.
  qsizetype i = 0, j = 0;
  while (i < a.size() && j < b.size()) {
    if (a[i].isDigit() && b[j].isDigit()) {
      qsizetype ei = i, ej = j;
      while (ei < a.size() && a[ei].isDigit())
        ++ei;
      while (ej < b.size() && b[ej].isDigit())
        ++ej;
      // Leading zeros do not count; then the longer run is the larger.
      QStringView da = QStringView(a).sliced(i, ei - i);
      QStringView db = QStringView(b).sliced(j, ej - j);
      while (da.size() > 1 && da.front() == QLatin1Char('0'))
        da = da.sliced(1);
      while (db.size() > 1 && db.front() == QLatin1Char('0'))
        db = db.sliced(1);
      if (da.size() != db.size())
        return da.size() < db.size();
      if (const int c = da.compare(db); c != 0)
        return c < 0;
      i = ei;
      j = ej;
      continue;
    }
    if (a[i] != b[j])
      return a[i] < b[j];
    ++i;
    ++j;
  }
  return a.size() - i < b.size() - j;
}

PortDialog::PortDialog(const QList<CommPort *> &programPorts,
                       const QList<SerialDevice> &presentDevices,
                       QWidget *parent)
    : QDialog(parent) {
  // By number, as the wiring plans count them.
  QList<CommPort *> ports = programPorts;
  std::stable_sort(ports.begin(), ports.end(),
                   [](const CommPort *a, const CommPort *b) {
                     return a->commPort() < b->commPort();
                   });
  QList<SerialDevice> devices = presentDevices;
  std::stable_sort(devices.begin(), devices.end(),
                   [](const SerialDevice &a, const SerialDevice &b) {
                     return numericLess(a.systemLocation, b.systemLocation);
                   });
  setObjectName(QStringLiteral("PortDialog"));
  setWindowTitle(QStringLiteral("Schnittstellen"));
  auto *content = new QWidget;
  auto *layout = new QVBoxLayout(content);

  auto *intro = new QLabel(
      QStringLiteral("Welches Gerät dieses Rechners an welcher Schnittstelle "
                     "hängt: aus der Liste wählen oder den Pfad eintragen "
                     "(z. B. /dev/serial/by-id/\u2026 eines Adapters, der "
                     "noch nicht steckt). \u201EOK\u201C schreibt die "
                     "Zuordnung nach %1 und öffnet die geänderten "
                     "Schnittstellen neu.")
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
    // A path can be typed. What is typed stays out of the list, and no
    // completion turns "/dev/ttyUSB1" into a listed "/dev/ttyUSB10".
    choice->setEditable(true);
    choice->setInsertPolicy(QComboBox::NoInsert);
    choice->setCompleter(nullptr);
    // Room for the entries and for a typed /dev/serial/by-id/ name.
    choice->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    choice->setMinimumContentsLength(32);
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
    connect(choice, &QComboBox::editTextChanged, this,
            &PortDialog::showProblem);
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

  lblProblem = new QLabel;
  lblProblem->setObjectName(QStringLiteral("lblProblem"));
  lblProblem->setWordWrap(true);
  QPalette warn = lblProblem->palette();
  warn.setColor(QPalette::WindowText, Qt::darkRed);
  lblProblem->setPalette(warn);
  lblProblem->hide();
  layout->insertWidget(layout->indexOf(tblPorts) + 1, lblProblem);

  buttons =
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
  showProblem();
  ui::fitToScreen(this);
}

QString PortDialog::chosenDevice(const QComboBox *choice) {
  const int listed = choice->findText(choice->currentText(), Qt::MatchExactly);
  if (listed >= 0)
    return choice->itemData(listed).toString();
  return choice->currentText().trimmed();
}

QString PortDialog::problem() const {
  for (const Row &r : rows_) {
    if (!r.choice->isEnabled() ||
        r.choice->findText(r.choice->currentText(), Qt::MatchExactly) >= 0)
      continue;
    const QString why = devicePathProblem(r.choice->currentText());
    if (!why.isEmpty())
      return QStringLiteral("COM%1: %2").arg(r.number).arg(why);
  }
  return QString();
}

void PortDialog::showProblem() {
  if (!lblProblem || !buttons)
    return;
  const QString why = problem();
  lblProblem->setText(why);
  lblProblem->setVisible(!why.isEmpty());
  if (QPushButton *ok = buttons->button(QDialogButtonBox::Ok))
    ok->setEnabled(why.isEmpty());
}

void PortDialog::accept() {
  // Enter in a box may come before "OK" is greyed out.
  showProblem();
  if (problem().isEmpty())
    QDialog::accept();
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
    // A typed path that cannot be written is never handed on.
    if (r.choice->findText(r.choice->currentText(), Qt::MatchExactly) < 0 &&
        !devicePathProblem(r.choice->currentText()).isEmpty())
      continue;
    const QString chosen = chosenDevice(r.choice);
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
