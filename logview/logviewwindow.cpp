#include "logview/logviewwindow.h"

#include "common/screenfit.h"
#include "common/textforms.h"
#include "logview/export.h"
#include "logview/plotwidget.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QFileDialog>
#include <QFileInfo>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenuBar>
#include <QMessageBox>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollBar>
#include <QStatusBar>
#include <QVBoxLayout>
#include <cmath>

namespace logview {

namespace {

QLabel *headField(QWidget *parent, QFormLayout *form, const QString &caption,
                  const char *name) {
  auto *l = new QLabel(parent);
  l->setObjectName(QString::fromLatin1(name));
  l->setTextInteractionFlags(Qt::TextSelectableByMouse);
  l->setWordWrap(true);
  form->addRow(caption, l);
  return l;
}

QString nameAndMass(const QString &name, const QString &mass) {
  if (mass.isEmpty())
    return name;
  return QStringLiteral("%1 (%2 g)").arg(name, mass);
}

} // namespace

LogViewWindow::LogViewWindow(QWidget *parent) : QMainWindow(parent) {
  setObjectName(QStringLiteral("LogViewWindow"));
  setWindowTitle(QStringLiteral("Messprotokoll"));
  resize(1280, 760);

  QMenu *file = menuBar()->addMenu(QStringLiteral("&Datei"));
  QAction *open = file->addAction(QStringLiteral("Ö&ffnen…"));
  open->setObjectName(QStringLiteral("mnuOpen"));
  open->setShortcut(QKeySequence::Open);
  QAction *picture = file->addAction(QStringLiteral("Als &Bild exportieren…"));
  picture->setObjectName(QStringLiteral("mnuExportPicture"));
  QAction *csv = file->addAction(QStringLiteral("Daten als &CSV exportieren…"));
  csv->setObjectName(QStringLiteral("mnuExportCsv"));
  QAction *csvPoint =
      file->addAction(QStringLiteral("Daten als CSV mit &Punkt exportieren…"));
  csvPoint->setObjectName(QStringLiteral("mnuExportCsvPunkt"));
  QAction *xlsx = file->addAction(
      QStringLiteral("Daten als &Tabelle (.xlsx) exportieren…"));
  xlsx->setObjectName(QStringLiteral("mnuExportXlsx"));
  file->addSeparator();
  QAction *close = file->addAction(QStringLiteral("Schl&ießen"));
  close->setObjectName(QStringLiteral("mnuClose"));
  close->setShortcut(QKeySequence::Close);
  connect(open, &QAction::triggered, this, &LogViewWindow::openFile_Click);
  connect(picture, &QAction::triggered, this,
          &LogViewWindow::exportPicture_Click);
  connect(csv, &QAction::triggered, this, &LogViewWindow::exportCsv_Click);
  connect(csvPoint, &QAction::triggered, this,
          &LogViewWindow::exportCsvPoint_Click);
  connect(xlsx, &QAction::triggered, this, &LogViewWindow::exportXlsx_Click);
  connect(close, &QAction::triggered, this, &QWidget::close);

  // The record's head and the curve choices beside the plot scroll on
  // their own on a low screen, so the plot keeps its time axis in view;
  // the whole stays reachable in a window smaller than the plot needs.
  auto *central = new QWidget;
  auto *row = new QHBoxLayout(central);
  auto *sidePanel = new QWidget;
  auto *side = new QVBoxLayout(sidePanel);
  side->setContentsMargins(0, 0, 0, 0);
  auto *sideArea = new ui::ScrollingClient(sidePanel, central);
  sideArea->setObjectName(QStringLiteral("sideScroll"));
  sideArea->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  row->addWidget(sideArea, 0);
  plot = new PlotWidget(central);
  row->addWidget(plot, 1);
  setCentralWidget(new ui::ScrollingClient(central));

  auto *headBox = new QGroupBox(QStringLiteral("Messprotokoll"), sidePanel);
  auto *form = new QFormLayout(headBox);
  TextSampleId =
      headField(headBox, form, QStringLiteral("SampleId"), "TextSampleId");
  TextIL = headField(headBox, form, QStringLiteral("IL"), "TextIL");
  TextKat = headField(headBox, form, QStringLiteral("Katalysator"), "TextKat");
  TextEdukt1 = headField(headBox, form, QStringLiteral("Edukt1"), "TextEdukt1");
  TextEdukt2 = headField(headBox, form, QStringLiteral("Edukt2"), "TextEdukt2");
  TextILmol_br = headField(headBox, form, QStringLiteral("mol Verhältnis"),
                           "TextILmol_br");
  TextKatVolumen = headField(headBox, form, QStringLiteral("V solution [ml]"),
                             "TextKatVolumen");
  side->addWidget(headBox);

  auto *curves = new QGroupBox(QStringLiteral("Kurven"), sidePanel);
  auto *curveBox = new QVBoxLayout(curves);
  for (int c = 0; c < ColumnCount; ++c) {
    const CurveStyle &s = curveStyles()[c];
    auto *box = new QCheckBox(s.name, curves);
    box->setObjectName(QStringLiteral("curveShown(%1)").arg(c));
    box->setChecked(true);
    QPalette pal = box->palette();
    pal.setColor(QPalette::WindowText, s.colour.darker(120));
    box->setPalette(pal);
    curveBox->addWidget(box);
    curveShown[c] = box;
    connect(box, &QCheckBox::toggled, this, [this, c](bool on) {
      plot->view().shown[c] = on;
      plot->refresh();
      showReadout();
    });
  }
  ownAxes = new QRadioButton(QStringLiteral("jede Kurve eigene Achse"), curves);
  ownAxes->setObjectName(QStringLiteral("ownAxes"));
  normalised =
      new QRadioButton(QStringLiteral("alle normiert (0–100 %)"), curves);
  normalised->setObjectName(QStringLiteral("normalised"));
  ownAxes->setChecked(true);
  auto *modes = new QButtonGroup(curves);
  modes->addButton(ownAxes);
  modes->addButton(normalised);
  curveBox->addWidget(ownAxes);
  curveBox->addWidget(normalised);
  connect(normalised, &QRadioButton::toggled, this, [this](bool on) {
    plot->view().axisMode = on ? AxisMode::Normalised : AxisMode::OwnAxes;
    plot->refresh();
  });
  resetView =
      new QPushButton(QStringLiteral("Ganzes Protokoll zeigen"), curves);
  resetView->setObjectName(QStringLiteral("resetView"));
  resetView->setToolTip(QStringLiteral(
      "Mausrad: Zeit zoomen · Ziehen: Bereich zoomen · rechte Maustaste "
      "oder Umschalt+Ziehen: verschieben · Doppelklick: ganzes Protokoll"));
  curveBox->addWidget(resetView);
  connect(resetView, &QPushButton::clicked, this, [this] {
    plot->view().resetView();
    plot->refresh();
  });
  side->addWidget(curves);

  auto *cursorBox = new QGroupBox(QStringLiteral("Cursor"), sidePanel);
  auto *cursorLayout = new QVBoxLayout(cursorBox);
  readout = new QLabel(cursorBox);
  readout->setObjectName(QStringLiteral("readout"));
  readout->setTextFormat(Qt::RichText);
  readout->setMinimumWidth(220);
  cursorLayout->addWidget(readout);
  side->addWidget(cursorBox);
  side->addStretch(1);
  // As wide as its content with the scroll bar beside it: it never
  // scrolls sideways.
  sideArea->setMinimumWidth(sidePanel->minimumSizeHint().width() +
                            sideArea->verticalScrollBar()->sizeHint().width());

  connect(plot, &PlotWidget::cursorMoved, this, &LogViewWindow::showReadout);
  connect(plot, &PlotWidget::cursorLeft, this, &LogViewWindow::showReadout);

  status = new QLabel(this);
  status->setObjectName(QStringLiteral("status"));
  statusBar()->addWidget(status, 1);

  // The station writes a line every 500 ms; looking as often keeps the
  // curves as fresh as the file.
  followTimer.setObjectName(QStringLiteral("followTimer"));
  followTimer.setInterval(500);
  connect(&followTimer, &QTimer::timeout, this, &LogViewWindow::followLog);

  plot->view().setData(&reader_.data(), QString());
  showReadout();
  // Opened by the viewer program or from the station: either way no
  // larger than the free area of its screen.
  ui::fitToScreen(this);
}

bool LogViewWindow::openLog(const QString &path) {
  followTimer.stop();
  path_ = QFileInfo(path).absoluteFilePath();
  reader_ = LogReader();
  told_ = false;
  events_ = LogEvents();
  eventsRead_.invalidate();
  plot->view().shaded.clear();
  const QString sampleId = sampleIdOf(path_);
  setWindowTitle(QStringLiteral("Messprotokoll %1").arg(sampleId));
  plot->view().setData(&reader_.data(), sampleId);
  if (!file_.open(path_)) {
    const QString why = file_.error();
    status->setText(why);
    showHead();
    plot->refresh();
    tell(why);
    return false;
  }
  followLog();
  if (!reader_.failed() && file_.isOpen())
    followTimer.start();
  return !reader_.failed() && file_.isOpen();
}

void LogViewWindow::followLog() {
  if (!file_.isOpen() || reader_.failed())
    return;
  const bool headBefore = reader_.headComplete();
  const LogFile::Step step = file_.follow(reader_);
  if (step.restarted) // another file under the name, or emptied
    plot->view().setData(&reader_.data(), sampleIdOf(path_));
  if (!step.restarted && !step.failed && step.bytesRead == 0)
    return;
  if (step.restarted || !headBefore || reader_.headComplete())
    showHead();
  // Events are few: a look every few seconds keeps a running record's
  // outages on the plot.
  if (step.restarted || !eventsRead_.isValid() || eventsRead_.elapsed() > 3000)
    readEvents();
  else
    plot->view().shaded = shadedSpans(reader_.data(), events_);
  plot->refresh();
  showStatus();
  showReadout();
  if (step.failed || reader_.failed()) {
    followTimer.stop();
    if (step.failed)
      status->setText(file_.error());
    if (!told_) {
      told_ = true;
      const QString text =
          step.failed
              ? file_.error()
              : QStringLiteral("\"%1\" ist kein lesbares Messprotokoll.\n%2")
                    .arg(path_, reader_.error());
      tell(text);
    }
  }
}

void LogViewWindow::readEvents() {
  eventsRead_.start();
  events_ = readLogEvents(path_);
  plot->view().shaded = shadedSpans(reader_.data(), events_);
}

void LogViewWindow::tell(const QString &text) {
  if (showMessage) {
    showMessage(QStringLiteral("Messprotokoll"), text);
    return;
  }
  // Shown without a loop of its own and without blocking the window, so
  // that the window goes on and still closes (for a signal too) while the
  // message stands; it goes with the window.
  auto *box =
      new QMessageBox(QMessageBox::Warning, QStringLiteral("Messprotokoll"),
                      text, QMessageBox::Ok, this);
  box->setAttribute(Qt::WA_DeleteOnClose);
  box->setWindowModality(Qt::NonModal);
  box->show();
}

void LogViewWindow::showHead() {
  const RecordHead &h = reader_.data().head;
  TextSampleId->setText(sampleIdOf(path_));
  TextIL->setText(nameAndMass(h.IL, h.ILMasse));
  TextKat->setText(nameAndMass(h.Kat, h.KatMasse));
  TextEdukt1->setText(nameAndMass(h.Edukt1, h.EduktMasse1));
  TextEdukt2->setText(nameAndMass(h.Edukt2, h.EduktMasse2));
  TextILmol_br->setText(h.ILmol_br);
  TextKatVolumen->setText(h.KatVolumen);
}

void LogViewWindow::showStatus() {
  const LogData &d = reader_.data();
  QStringList parts;
  if (reader_.failed()) {
    parts << reader_.error();
    if (d.size() > 0)
      parts << QStringLiteral("gezeigt: die %1 Messzeilen davor").arg(d.size());
  } else if (!reader_.headComplete()) {
    parts << QStringLiteral("Kopf unvollständig (%1 von 8 Zeilen)")
                 .arg(reader_.lines());
  } else {
    parts << QStringLiteral("%1 Messzeilen").arg(d.size());
    if (d.size() > 0)
      parts << QStringLiteral("%1 – %2").arg(clockText(d.time.front()),
                                             clockText(d.time.back()));
    if (d.decimalSeparator)
      parts << QStringLiteral("Dezimaltrennzeichen \"%1\"")
                   .arg(QLatin1Char(d.decimalSeparator));
    if (!d.timesAscending)
      parts << QStringLiteral("die Uhrzeit springt zurück");
    parts << datesNote(d, events_);
  }
  if (!reader_.failed() && reader_.pendingBytes() > 0)
    parts << QStringLiteral("letzte Zeile unvollständig (abgebrochen oder noch "
                            "im Schreiben), nicht gezeigt");
  status->setText(parts.join(QStringLiteral(" · ")));
}

void LogViewWindow::showReadout() {
  const std::optional<double> t = plot->cursorTime();
  const auto line = t ? plot->view().lineAt(*t) : std::nullopt;
  if (!line) {
    readout->setText(QStringLiteral("Maus über die Kurven führen"));
    return;
  }
  const LogData &d = reader_.data();
  QString html = QStringLiteral("<b>%1</b>").arg(clockText(d.time[*line]));
  if (events_.present) {
    if (const auto at = rowDateTime(d, events_, *line))
      html += QStringLiteral(" %1").arg(
          QLocale().toString(at->date(), QLocale::ShortFormat));
  }
  for (int c = 0; c < ColumnCount; ++c) {
    if (!plot->view().shown[c])
      continue;
    const double v = d.values[c][*line];
    html += QStringLiteral("<br><span style=\"color:%1\">%2</span>: %3")
                .arg(curveStyles()[c].colour.darker(120).name(),
                     curveStyles()[c].name.toHtmlEscaped(),
                     std::isfinite(v) ? lab::generalNumber(v)
                                      : QStringLiteral("–"));
  }
  // What was out at this line: its values there are the last ones before.
  for (const lab::events::Span &s : outagesAt(events_, *line)) {
    const QString until =
        s.to ? lab::timeOfDayText(s.to->time()) : QStringLiteral("…");
    html += QStringLiteral("<br><span style=\"color:#aa5a00\">Ausfall %1:"
                           "<br>%2<br>%3 – %4</span>")
                .arg(s.source.toHtmlEscaped(), s.reason.toHtmlEscaped(),
                     lab::timeOfDayText(s.from.time()), until);
  }
  readout->setText(html);
}

static QString chooseWith(LogViewWindow &w, const QString &caption,
                          const QString &folder, const QString &filter,
                          bool save) {
  if (w.chooseFile)
    return w.chooseFile(caption, folder, filter, save);
  return save ? QFileDialog::getSaveFileName(&w, caption, folder, filter)
              : QFileDialog::getOpenFileName(&w, caption, folder, filter);
}

bool LogViewWindow::chooseLog(const QString &start) {
  const QString chosen = chooseWith(
      *this, QStringLiteral("Messprotokoll ansehen"), start,
      QStringLiteral("Messprotokolle (*.csv);;Alle Dateien (*)"), false);
  if (chosen.isEmpty())
    return false;
  openLog(chosen);
  return true;
}

void LogViewWindow::openFile_Click() {
  const QString folder =
      path_.isEmpty() ? QString() : QFileInfo(path_).absolutePath();
  const QString chosen = chooseWith(
      *this, QStringLiteral("Messprotokoll öffnen"), folder,
      QStringLiteral("Messprotokolle (*.csv);;Alle Dateien (*)"), false);
  if (!chosen.isEmpty())
    openLog(chosen);
}

void LogViewWindow::exportPicture_Click() {
  const QFileInfo log(path_);
  const QString proposal = path_.isEmpty()
                               ? QString()
                               : log.absolutePath() + QLatin1Char('/') +
                                     sampleIdOf(path_) + QStringLiteral(".png");
  const QString chosen =
      chooseWith(*this, QStringLiteral("Als Bild exportieren"), proposal,
                 QStringLiteral("PNG-Bild (*.png);;SVG-Grafik (*.svg)"), true);
  if (chosen.isEmpty())
    return;
  QString error;
  if (!exportPicture(plot->view(), chosen, plot->size(), &error))
    showMessage
        ? showMessage(QStringLiteral("Export"), error)
        : (void)QMessageBox::warning(this, QStringLiteral("Export"), error);
  else
    statusBar()->showMessage(QStringLiteral("Bild gespeichert: %1").arg(chosen),
                             5000);
}

void LogViewWindow::exportData(
    const QString &caption, const QString &suffix, const QString &filter,
    const std::function<bool(const QString &, QString *)> &write) {
  const QString proposal = path_.isEmpty() ? QString()
                                           : QFileInfo(path_).absolutePath() +
                                                 QLatin1Char('/') +
                                                 sampleIdOf(path_) + suffix;
  const QString chosen = chooseWith(*this, caption, proposal, filter, true);
  if (chosen.isEmpty())
    return;
  QString error;
  if (!write(chosen, &error))
    showMessage
        ? showMessage(QStringLiteral("Export"), error)
        : (void)QMessageBox::warning(this, QStringLiteral("Export"), error);
  else
    statusBar()->showMessage(
        QStringLiteral("Daten gespeichert: %1").arg(chosen), 5000);
}

void LogViewWindow::exportCsv_Click() {
  const CsvForm form = csvForm(CsvFormat::Locale);
  exportData(QStringLiteral("Daten als CSV exportieren"),
             form.decimal == ',' ? QStringLiteral("_komma.csv")
                                 : QStringLiteral("_punkt.csv"),
             QStringLiteral("CSV (*.csv)"),
             [this, form](const QString &path, QString *error) {
               return exportCsv(reader_.data(), path, form, error, &events_);
             });
}

void LogViewWindow::exportCsvPoint_Click() {
  exportData(QStringLiteral("Daten als CSV mit Punkt exportieren"),
             QStringLiteral("_punkt.csv"), QStringLiteral("CSV (*.csv)"),
             [this](const QString &path, QString *error) {
               return exportCsv(reader_.data(), path, csvForm(CsvFormat::C),
                                error, &events_);
             });
}

void LogViewWindow::exportXlsx_Click() {
  exportData(QStringLiteral("Daten als Tabelle exportieren"),
             QStringLiteral(".xlsx"),
             QStringLiteral("Excel-Arbeitsmappe (*.xlsx)"),
             [this](const QString &path, QString *error) {
               return exportXlsx(reader_.data(), sampleIdOf(path_), path, error,
                                 firstDayBeside(path_, reader_.data()));
             });
}

} // namespace logview
