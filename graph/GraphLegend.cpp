// The legend of the Graph control and what it keeps between runs: swatches
// with names and colours, value boxes that hide and show traces, the pens
// made from the colours, and the settings file Graph.ini.

#include "graph/Graph.h"

#include "common/colour.h"
#include "common/logging.h"
#include "common/textforms.h"
#include "graph/GraphBas.h"
#include "graph/chartmath.h"
#include "graph/com/errorinfo.h"
#include "graph/controls.h"
#include "graph/grapherrors.h"
#include "graph/profile/profilestrings.h"
#include "graph/sharedstate.h"
#include "graph/systemcolours.h"

#include <QDir>
#include <QFileInfo>
#include <QGroupBox>
#include <QPointer>

namespace kurvolin {

using namespace com;

namespace {
bool isSwatchIndex(int i) { return i >= 1 && i <= 8; }
// Colours are 0x00BBGGRR or a system colour value; anything else is no
// colour of a swatch.
bool isColour(std::int32_t c) {
  return (c >= 0 && c <= 0xFFFFFF) || isSystemColour(c);
}
} // namespace

HRESULT Graph::GetLineBackColor(std::uint8_t Idx, Variant *result) {
  if (!onOwnThread())
    return wrongThread();
  if (!isSwatchIndex(Idx))
    return noSuchElement(QStringLiteral("LabelLine"), Idx);
  if (!result)
    return E_POINTER;
  if (isSystemColour(swatchSystemColour_[Idx])) {
    // Kept as the number it came as, not as today's shade of it.
    *result = Variant::i4(swatchSystemColour_[Idx]);
    return S_OK;
  }
  const QColor c = LabelLine[Idx]->palette().color(QPalette::Window);
  *result = Variant::i4(static_cast<std::int32_t>(lab::fromQColor(c)));
  return S_OK;
}

HRESULT Graph::Update(double Valo, std::uint8_t Index) {
  if (!onOwnThread())
    return wrongThread();
  if (!isSwatchIndex(Index))
    return raiseError(
        SubscriptOutOfRange,
        QStringLiteral("trace index %1 is not 1 to 8").arg(Index));
  sharedState().Werte[Index] = Valo;
  lbl_Wert[Index]->setText(lab::generalNumber(Valo, QLocale()));
  return S_OK;
}

HRESULT Graph::Update_FrameText(const QString &Txt) {
  if (!onOwnThread())
    return wrongThread();
  Frame->setTitle(Txt);
  return S_OK;
}

HRESULT Graph::Update_Background(std::int32_t Bgcolor, std::uint8_t Idx) {
  if (!onOwnThread())
    return wrongThread();
  if (!isSwatchIndex(Idx))
    return noSuchElement(QStringLiteral("LabelLine"), Idx);
  if (!isColour(Bgcolor))
    return raiseError(InvalidPropertyValue,
                      QStringLiteral("%1 is no colour").arg(Bgcolor));
  setSwatchColour(Idx, Bgcolor);
  Create_LinePen(Idx);
  return S_OK;
}

HRESULT Graph::FileExists(const QString &sFile, std::int16_t *result) {
  if (!onOwnThread())
    return wrongThread();
  if (!result)
    return E_POINTER;
  // Its length can be asked for: a file (an empty one too), not a folder.
  *result = !sFile.isEmpty() && QFileInfo(sFile).isFile() ? VARIANT_TRUE
                                                          : VARIANT_FALSE;
  return S_OK;
}

HRESULT Graph::Update_LabelLine(const QString &Txt, std::uint8_t Idx) {
  if (!onOwnThread())
    return wrongThread();
  if (!isSwatchIndex(Idx))
    return noSuchElement(QStringLiteral("LabelLine"), Idx);
  LabelLine[Idx]->setText(Txt);
  return S_OK;
}

void Graph::setSwatchColour(int i, std::int32_t colour) {
  // A system colour shows the palette's colour of its element.
  const std::optional<QColor> system = systemColour(colour, palette());
  swatchSystemColour_[i] = system ? colour : 0;
  const QColor c =
      system ? *system : lab::toQColor(static_cast<lab::Colour>(colour));
  QPalette pal = LabelLine[i]->palette();
  pal.setColor(QPalette::Window, c);
  // The name stays readable on dark colours.
  const int luma = (299 * c.red() + 587 * c.green() + 114 * c.blue()) / 1000;
  pal.setColor(QPalette::WindowText,
               luma < 128 ? QColor(Qt::white) : QColor(Qt::black));
  LabelLine[i]->setPalette(pal);
}

void Graph::Create_LinePen(int i) {
  SharedState &s = sharedState();
  const QColor c = LabelLine[i]->palette().color(QPalette::Window);
  // A replaced pen is deleted at once; the memory context keeps a selected
  // one usable until it selects another.
  const gdi::Handle oldLine = s.hLinePen[i];
  s.hLinePen[i] = gdi::CreatePen(gdi::PS_SOLID, 2, lab::fromQColor(c));
  if (oldLine)
    gdi::DeleteObject(oldLine);
  const gdi::Handle oldGrid = s.hGridPen;
  s.hGridPen = gdi::CreatePen(gdi::PS_DOT, 1, lab::rgb(128, 128, 128));
  if (oldGrid)
    gdi::DeleteObject(oldGrid);
}

HRESULT Graph::Read_IniFile(const QString &path, const QString &section,
                            QString *problem) {
  // The file is read once; each value as the profile functions give it,
  // at most 20 characters.
  profile::ProfileDocument doc;
  QString why;
  if (!profile::loadDocument(path, doc, &why)) {
    *problem =
        QStringLiteral("%1 kann nicht gelesen werden: %2.").arg(path, why);
    return S_OK;
  }
  return applySettings(path, section, doc);
}

HRESULT Graph::applySettings(const QString &path, const QString &section,
                             const profile::ProfileDocument &doc) {
  const auto entry = [&](const QString &key) {
    return doc.value(section, key).value_or(QString()).left(20);
  };
  std::array<std::int32_t, 9> colours{};
  std::array<QString, 9> labels;
  for (int i = 1; i <= 8; ++i) {
    const QString key = QStringLiteral("Wert%1").arg(i);
    const QString text = entry(key);
    const auto colour = colourFromEntry(text);
    if (!colour)
      return raiseError(
          Overflow,
          QStringLiteral("%1=%2 in [%3] of %4").arg(key, text, section, path));
    // Checked here rather than when applied, so that nothing is applied
    // when one of the eight is no colour.
    if (!isColour(*colour))
      return raiseError(InvalidPropertyValue,
                        QStringLiteral("%1=%2 in [%3] of %4 is no colour")
                            .arg(key, text, section, path));
    colours[i] = *colour;
    labels[i] = entry(QStringLiteral("Label%1").arg(i));
  }
  SharedState &s = sharedState();
  for (int i = 1; i <= 8; ++i) {
    s.LineColor[i] = colours[i];
    s.LineLabel[i] = labels[i];
  }
  for (int i = 1; i <= 8; ++i) {
    Update_Background(s.LineColor[i], static_cast<std::uint8_t>(i));
    Update_LabelLine(s.LineLabel[i], static_cast<std::uint8_t>(i));
  }
  return S_OK;
}

void Graph::saveColours() {
  if (!initDone_)
    return; // no settings file is known
  SharedState &s = sharedState();
  // The user's own copy, once it exists, holds the newer names and
  // colours; until then the file that was read is the starting point.
  const QString &target = s.IniSavePath;
  if (target.isEmpty()) {
    // Read from a folder that must not be written, and no folder of the
    // user's own is known.
    qCWarning(lcKurvolin).noquote()
        << QStringLiteral("Farben nicht gespeichert: kein Ordner für eine "
                          "eigene Graph.ini bekannt");
    return;
  }
  const QString source =
      target != s.IniPath && QFileInfo(target).isFile() ? target : s.IniPath;
  profile::ProfileDocument doc;
  if (!profile::loadDocument(source, doc))
    return;
  for (int i = 1; i <= 8; ++i) {
    Variant colour;
    GetLineBackColor(static_cast<std::uint8_t>(i), &colour);
    s.LineColor[i] = colour.lVal;
    doc.setValue(s.IniSection, QStringLiteral("Wert%1").arg(i),
                 QString::number(s.LineColor[i]));
  }
  if (target != s.IniPath)
    QDir().mkpath(QFileInfo(target).absolutePath());
  // A failing write (a full disk, a read-only file) leaves the old file
  // as it was. The control is ending and has no window left to say it
  // in, nor an event to the host: the program log says it.
  QString why;
  if (profile::saveDocument(doc, target, &why))
    qCInfo(lcKurvolin).noquote()
        << QStringLiteral("Farben nach %1 geschrieben").arg(target);
  else
    qCWarning(lcKurvolin).noquote() << why;
}

void Graph::LabelLine_Click(int index) {
  if (!isSwatchIndex(index))
    return;
  const std::int32_t colour = GraphBas::ChooseLineColor(this, true);
  if (colour == -1)
    return;
  setSwatchColour(index, colour);
  Create_LinePen(index);
}

void Graph::lbl_Wert_Click(int index) {
  if (!isSwatchIndex(index))
    return;
  LineHidden[index] = !LineHidden[index];
  QPalette pal = lbl_Wert[index]->palette();
  pal.setColor(QPalette::Window, LineHidden[index]
                                     ? QColor(144, 144, 144)
                                     : palette().color(QPalette::Base));
  lbl_Wert[index]->setPalette(pal);
}

void Graph::Command2_Click() {
  // The button has no caller to hand an error to: the user is told, and
  // the host goes on.
  QPointer<Graph> alive(this);
  const HRESULT hr = Init(QStringLiteral("Graph"));
  if (FAILED(hr) && alive)
    showMessage(this, QStringLiteral("Init: ") + errorInfo().description);
}

} // namespace kurvolin
