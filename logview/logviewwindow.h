#pragma once
// The viewer window: the record's head beside the plot, which curves to
// show and how, the cursor's readout, and a log that is still being
// written followed as it grows. Both logview and the station open it.

#include "logview/logevents.h"
#include "logview/logfile.h"
#include "logview/logreader.h"

#include <QElapsedTimer>
#include <QMainWindow>
#include <QTimer>
#include <array>
#include <functional>

class QCheckBox;
class QLabel;
class QPushButton;
class QRadioButton;

namespace logview {

class PlotWidget;

class LogViewWindow : public QMainWindow {
  Q_OBJECT
public:
  explicit LogViewWindow(QWidget *parent = nullptr);

  // Reads the log and follows it from then on (also when it is emptied or
  // replaced by another file of that name). False when the file cannot be
  // read (no regular file, no right to read) or is no measurement log; the
  // window says why, and shows what was read before the line that does not
  // fit.
  bool openLog(const QString &path);
  QString path() const { return path_; }
  const LogReader &reader() const { return reader_; }
  // The record's events file beside the log, as last read.
  const LogEvents &events() const { return events_; }
  // Reads what the file gained since the last look; the follow timer
  // calls it.
  void followLog();

  PlotWidget *plot = nullptr;
  // The record's head (objectName as the record window's fields).
  QLabel *TextSampleId = nullptr, *TextIL = nullptr, *TextKat = nullptr,
         *TextEdukt1 = nullptr, *TextEdukt2 = nullptr, *TextILmol_br = nullptr,
         *TextKatVolumen = nullptr;
  std::array<QCheckBox *, ColumnCount> curveShown{};
  QRadioButton *ownAxes = nullptr, *normalised = nullptr;
  QPushButton *resetView = nullptr;
  QLabel *readout = nullptr;
  QLabel *status = nullptr; // in the status line
  QTimer followTimer;

  // Dialogs, replaced by tests: a message, and the file to open or save.
  std::function<void(const QString &title, const QString &text)> showMessage;
  std::function<QString(const QString &caption, const QString &folder,
                        const QString &filter, bool save)>
      chooseFile;

  void openFile_Click();
  // Asks for a log in the folder start (or the folder of the file start,
  // that file selected) and opens it; false when nothing was chosen.
  bool chooseLog(const QString &start);
  void exportPicture_Click();
  // The data as CSV in the user's convention, as CSV with "." decimals,
  // and as a spreadsheet.
  void exportCsv_Click();
  void exportCsvPoint_Click();
  void exportXlsx_Click();

private:
  void tell(const QString &text); // a message about the file
  void showHead();
  void showStatus();
  void showReadout();
  // Asks for the file (proposed beside the log under its sample id and
  // `suffix`) and writes it with `write`; says how that went.
  void exportData(const QString &caption, const QString &suffix,
                  const QString &filter,
                  const std::function<bool(const QString &, QString *)> &write);
  // Reads the events file again (a record still running adds to it) and
  // gives the plot its outages.
  void readEvents();

  QString path_;
  LogFile file_;
  LogReader reader_;
  LogEvents events_;
  QElapsedTimer eventsRead_;
  bool told_ = false; // the failure was shown in a message
};

} // namespace logview
