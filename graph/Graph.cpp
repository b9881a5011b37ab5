#include "graph/Graph.h"

#include "common/clock.h"
#include "common/cp1252.h"
#include "common/logging.h"
#include "graph/GraphBas.h"
#include "graph/chartmath.h"
#include "graph/com/errorinfo.h"
#include "graph/controls.h"
#include "graph/grapherrors.h"
#include "graph/location.h"
#include "graph/profile/profilestrings.h"
#include "graph/sharedstate.h"

#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGroupBox>
#include <QPointer>
#include <QPushButton>
#include <QScrollBar>
#include <QThread>
#include <QTimer>
#include <atomic>

namespace kurvolin {

using namespace com;

namespace {
std::atomic<int> liveGraphs{0};

// Design positions are in twips; the control works in pixels (96 dpi).
int px(int twips) { return qRound(twips / 15.0); }
QRect twipRect(int x, int y, int w, int h) {
  return QRect(px(x), px(y), px(w), px(h));
}

const char *errorText(int number) {
  switch (number) {
  case InvalidArgument:
    return "Invalid procedure call or argument";
  case Overflow:
    return "Overflow";
  case OutOfMemory:
    return "Out of memory";
  case SubscriptOutOfRange:
    return "Subscript out of range";
  case DiskFull:
    return "Disk full";
  case PermissionDenied:
    return "Permission denied";
  case FileAccessError:
    return "Path/File access error";
  case PathNotFound:
    return "Path not found";
  case InvalidPropertyValue:
    return "Invalid property value";
  default:
    return "Application-defined or object-defined error";
  }
}
} // namespace

HRESULT raiseError(int number, const QString &detail) {
  QString text = QLatin1String(errorText(number));
  if (!detail.isEmpty())
    text += QStringLiteral(": ") + detail;
  const HRESULT hr = controlError(number);
  setErrorInfo(hr, QStringLiteral("Kurvolin"), text);
  return hr;
}

HRESULT wrongThread() {
  setErrorInfo(RPC_E_WRONG_THREAD, QStringLiteral("Kurvolin"),
               QStringLiteral("The control was called from a thread other "
                              "than the one that created it"));
  return RPC_E_WRONG_THREAD;
}

HRESULT noSuchElement(const QString &array, int index) {
  const HRESULT hr = controlError(NoSuchControlElement);
  setErrorInfo(hr, QStringLiteral("Kurvolin"),
               QStringLiteral("Control array element '%1' doesn't exist (%2)")
                   .arg(index)
                   .arg(array));
  return hr;
}

int liveGraphControls() { return liveGraphs.load(); }

Graph::Graph(QWidget *parent)
    : QWidget(parent), clock_(&lab::SystemClock::instance()) {
  ++liveGraphs;
  ++sharedState().controls;
  setObjectName(QStringLiteral("Graph"));
  resize(px(11925), px(5820));
  // The design sizes were made for the narrow 8-point sans serif of the
  // original platform; take it or a font of its width where there is one.
  QFont small = font();
  small.setFamilies({QStringLiteral("MS Sans Serif"),
                     QStringLiteral("Microsoft Sans Serif"),
                     QStringLiteral("Arial"), QStringLiteral("Liberation Sans"),
                     QStringLiteral("Nimbus Sans"), small.family()});
  small.setPointSizeF(8.25);
  setFont(small);

  Pic = new PictureBox(this);
  Pic->setObjectName(QStringLiteral("Pic"));
  Pic->setGeometry(twipRect(720, 120, 7575, 3975));

  const auto makeLine = [this](const char *name, int yTwips) {
    auto *line = new LineControl(Pic);
    line->setObjectName(QLatin1String(name));
    const QPoint o = Pic->clientOrigin();
    line->setGeometry(o.x(), o.y() + px(yTwips),
                      std::min(px(7560) + 1, Pic->contentsRect().width()), 1);
    line->hide();
    return line;
  };
  Line75 = makeLine("Line75", 1080);
  Line50 = makeLine("Line50", 2040);
  Line25 = makeLine("Line25", 2995);

  const auto makeBound = [this](const char *name, const QString &text,
                                int yTwips) {
    auto *box = new FilteredLineEdit(text, this);
    box->setObjectName(QLatin1String(name));
    box->setAlignment(Qt::AlignCenter);
    box->setGeometry(twipRect(240, yTwips, 495, 360));
    box->setKeyFilter(&Filter_NumberKey);
    return box;
  };
  Text_Picture_Upper =
      makeBound("Text_Picture_Upper", QStringLiteral("100"), 120);
  Text_Picture_Lower =
      makeBound("Text_Picture_Lower", QStringLiteral("0"), 4020);

  const auto makeScale = [this](const char *name, const QString &text,
                                int yTwips) {
    auto *label = new QLabel(text, this);
    label->setObjectName(QLatin1String(name));
    label->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    label->move(px(120), px(yTwips));
    label->adjustSize();
    return label;
  };
  Label_Graph_75 = makeScale("Label_Graph_75", QStringLiteral("75%"), 1095);
  Label_Graph_50 = makeScale("Label_Graph_50", QStringLiteral("50%"), 2070);
  Label_Graph_25 = makeScale("Label_Graph_25", QStringLiteral("25%"), 3045);

  HScroll = new QScrollBar(Qt::Horizontal, this);
  HScroll->setObjectName(QStringLiteral("HScroll"));
  HScroll->setGeometry(twipRect(600, 4440, 7575, 255));
  HScroll->setRange(1, 1000);
  HScroll->setSingleStep(1);
  HScroll->setPageStep(10);
  HScroll->setValue(10);
  // The speed changes once a drag of the thumb ends, not at every value
  // the thumb passes.
  HScroll->setTracking(false);

  CheckVGridlines = new QCheckBox(QStringLiteral("Vertical Gridlines?"), this);
  CheckVGridlines->setObjectName(QStringLiteral("CheckVGridlines"));
  CheckVGridlines->setGeometry(twipRect(8400, 4440, 1695, 255));
  CheckHGridlines =
      new QCheckBox(QStringLiteral("Horizontal Gridlines?"), this);
  CheckHGridlines->setObjectName(QStringLiteral("CheckHGridlines"));
  CheckHGridlines->setGeometry(twipRect(8400, 4800, 1815, 375));

  Command2 = new QPushButton(QStringLiteral("Init"), this);
  Command2->setObjectName(QStringLiteral("Command2"));
  Command2->setGeometry(twipRect(10320, 4560, 975, 495));

  // Interval 0 at design: the timer does not tick until set.
  Timer_Picture = new QTimer(this);
  Timer_Picture->setObjectName(QStringLiteral("Timer_Picture"));

  Frame = new QGroupBox(QStringLiteral("Frame"), this);
  Frame->setObjectName(QStringLiteral("Frame"));
  Frame->setGeometry(twipRect(8400, 120, 3015, 4215));
  QFont valueFont(QStringLiteral("Tahoma"));
  valueFont.setPointSizeF(9.75);
  valueFont.setBold(true);
  for (int i = 1; i <= 8; ++i) {
    auto *swatch = new ClickLabel(QStringLiteral("Label%1").arg(i), Frame);
    swatch->setObjectName(QStringLiteral("LabelLine(%1)").arg(i));
    swatch->setGeometry(twipRect(120, 360 + 480 * (i - 1), 1000, 250));
    swatch->setAutoFillBackground(true);
    LabelLine[i] = swatch;

    auto *value = new ValueLabel(QStringLiteral("Wert%1").arg(i), Frame);
    value->setObjectName(QStringLiteral("lbl_Wert(%1)").arg(i));
    value->setGeometry(twipRect(1440, 240 + 480 * (i - 1), 1455, 495));
    value->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    value->setLineWidth(1);
    value->setAlignment(Qt::AlignCenter);
    value->setFont(valueFont);
    value->setAutoFillBackground(true);
    QPalette pal = value->palette();
    pal.setColor(QPalette::Window, palette().color(QPalette::Base));
    value->setPalette(pal);
    lbl_Wert[i] = value;

    connect(swatch, &ClickLabel::clicked, this,
            [this, i] { LabelLine_Click(i); });
    connect(value, &ClickLabel::clicked, this,
            [this, i] { lbl_Wert_Click(i); });
  }

  connect(Timer_Picture, &QTimer::timeout, this, &Graph::Timer_Picture_Timer);
  connect(Command2, &QPushButton::clicked, this, &Graph::Command2_Click);
  connect(HScroll, &QScrollBar::valueChanged, this, &Graph::HScroll_Change);
  connect(CheckVGridlines, &QCheckBox::stateChanged, this,
          &Graph::CheckVGridlines_Click);
  connect(Text_Picture_Upper, &QLineEdit::textChanged, this,
          &Graph::Text_Picture_Upper_Change);
  connect(Text_Picture_Lower, &QLineEdit::textChanged, this,
          &Graph::Text_Picture_Lower_Change);
}

Graph::~Graph() {
  Timer_Picture->stop();
  saveColours();
  SharedState &s = sharedState();
  if (--s.controls == 0)
    releaseDrawingResources(s);
  --liveGraphs;
}

QSize Graph::sizeHint() const { return QSize(px(11925), px(5820)); }

QSize Graph::minimumSizeHint() const { return sizeHint(); }

bool Graph::onOwnThread() const { return QThread::currentThread() == thread(); }

bool Graph::isLineHidden(int index) const {
  return index >= 1 && index <= 8 && LineHidden[index];
}

HRESULT Graph::Init(const QString &sFormName) {
  if (!onOwnThread())
    return wrongThread();
  // A name that would break the section line is refused before anything
  // is touched, so the file of other charts stays readable.
  if (!isUsableSectionName(sFormName))
    return raiseError(InvalidArgument,
                      QStringLiteral("the section name must not hold \"]\", "
                                     "\"=\" or a line break"));
  SharedState &s = sharedState();
  // Steps 1 and 2. The section and the file become this chart's only once
  // its colours were read, so a failed Init never leads the end of the
  // control to write into a section it did not read.
  const QString section = sFormName;
  const SettingsFiles files = settingsFiles();
  const QString &path = files.file;

  QPointer<Graph> alive(this);
  QString problem;
  HRESULT hr = S_OK;
  if (path.isEmpty())
    problem = QStringLiteral("Für Graph.ini ist kein Ordner bekannt (weder "
                             "XDG_CONFIG_HOME noch HOME ist gesetzt).");
  else
    hr = Check_IniFile(path, section, &problem); // step 3
  if (!alive)
    return RPC_E_DISCONNECTED; // the host ended the control meanwhile
  if (FAILED(hr))
    return hr;
  if (problem.isEmpty()) {
    hr = Read_IniFile(path, section, &problem); // step 4
    if (FAILED(hr))
      return hr;
  }
  if (problem.isEmpty()) {
    s.IniSection = section;
    s.IniPath = path;
    s.IniSavePath = files.saveFile;
    initDone_ = true;
  } else {
    // Without a settings file the chart still runs, with the settings a
    // new file would give; the user learns why in the control's own
    // message, and nothing is saved at the end.
    qCWarning(lcKurvolin).noquote() << problem;
    showMessage(this,
                problem + QStringLiteral(" Die Kurven laufen mit den "
                                         "Grundeinstellungen; Farben werden "
                                         "nicht gespeichert."));
    if (!alive)
      return RPC_E_DISCONNECTED;
    applySettings(QString(), section, profile::ProfileDocument());
    s.IniSection = section;
    s.IniPath.clear();
    s.IniSavePath.clear();
    initDone_ = false;
  }

  hr = setUpSurface(); // steps 5 to 7
  if (FAILED(hr))
    return hr;

  // Step 8.
  Timer_Picture->start(100);
  HScroll->setValue(Timer_Picture->interval());
  // Step 9.
  Update_ScaleLabels();
  // Step 10.
  const gdi::Handle oldGrid = s.hGridPen;
  s.hGridPen = gdi::CreatePen(gdi::PS_DOT, 1, lab::rgb(128, 128, 128));
  if (oldGrid)
    gdi::DeleteObject(oldGrid);
  return S_OK;
}

HRESULT Graph::setUpSurface() {
  SharedState &s = sharedState();
  Pic->setOuterSize(505, 285);
  const gdi::Handle dc = gdi::CreateCompatibleDC(Pic->hDC());
  const gdi::Handle bitmap = gdi::CreateCompatibleBitmap(Pic->hDC(), 500, 280);
  if (!dc || !bitmap) {
    gdi::DeleteDC(dc);
    gdi::DeleteObject(bitmap);
    return raiseError(OutOfMemory);
  }
  // The surface of an earlier Init goes; the new one is filled from the
  // picture, so the chart carries on from what is shown.
  if (s.hMemDC)
    gdi::DeleteDC(s.hMemDC);
  if (s.hBitmap)
    gdi::DeleteObject(s.hBitmap);
  s.hMemDC = dc;
  s.hBitmap = bitmap;
  gdi::SelectObject(s.hMemDC, s.hBitmap);
  gdi::SelectObject(s.hMemDC, s.hGridPen);
  // Step 6.
  if (CheckVGridlines->checkState() == Qt::Checked) {
    Line75->show();
    Line50->show();
    Line25->show();
  }
  // Step 7: the dotted lines are children of the picture, drawn over it on
  // the screen, and so never copied into the bitmap.
  gdi::BitBlt(s.hMemDC, 0, 0, 500, 280, Pic->hDC(), 0, 0);
  return S_OK;
}

HRESULT Graph::Check_IniFile(const QString &path, const QString &section,
                             QString *problem) {
  std::int16_t exists = VARIANT_FALSE;
  FileExists(path, &exists);
  if (exists)
    return S_OK;
  // Something that is no file stands under the name (a FIFO, a device, a
  // folder, a link that leads nowhere): it is neither created over nor
  // read, and no link is followed to create its target.
  if (const QString kind = profile::notAFileKind(path); !kind.isEmpty()) {
    *problem = QStringLiteral("%1 ist %2; als Graph.ini wird es weder "
                              "gelesen noch angelegt.")
                   .arg(path, kind);
    return S_OK;
  }
  // Nothing of this control is touched after the message: the host may
  // end the control while it is shown.
  showMessage(this, QStringLiteral("Graph.ini nicht vorhanden, erzeuge die "
                                   "Datei. Bitte die Labels eintragen"));
  qCInfo(lcKurvolin).noquote()
      << QStringLiteral("%1 nicht vorhanden, wird angelegt").arg(path);
  const QString folder = QFileInfo(path).absolutePath();
  // The user's own settings folder is made on first use; any other folder
  // is the host's or the library's and must exist.
  if (folder == userSettingsFolder())
    QDir().mkpath(folder);
  QByteArray text;
  for (const QString &line : newIniFileLines(section))
    text += lab::toCp1252(line) + "\r\n";
  QString why;
  if (!profile::createNewFile(path, text, &why)) {
    *problem =
        QStringLiteral("%1 kann nicht angelegt werden: %2.").arg(path, why);
    return S_OK;
  }
  return S_OK;
}

} // namespace kurvolin
