// Graph.ini: the new file, reading names and colours, and saving the
// colours when the control ends.

#include "cp1252texts.h"
#include "diskfaults.h"
#include "graph/Graph.h"
#include "graph/GraphBas.h"
#include "graph/com/errorinfo.h"
#include "graph/gdi/gdi.h"
#include "graph/location.h"
#include "graph/sharedstate.h"
#include "graphtestsupport.h"
#include "linecompare.h"
#include "logcapture.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QTimer>
#include <functional>
#include <gtest/gtest.h>
#include <memory>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

using namespace kurvolin;
using namespace kurvolin::com;
using graphtest::readFile;
using graphtest::takeMessages;
using graphtest::writeFile;

namespace {

const QString Missing = QStringLiteral(
    "Graph.ini nicht vorhanden, erzeuge die Datei. Bitte die Labels eintragen");

std::int32_t colourOf(Graph &g, int i) {
  Variant v;
  EXPECT_EQ(g.GetLineBackColor(static_cast<std::uint8_t>(i), &v), S_OK);
  return v.lVal;
}

// After an Init without a settings file: the chart ticks and draws with
// the settings of a new file (black, unnamed), and its end saves nothing.
void expectChartRunsWithDefaults(Graph &g) {
  EXPECT_FALSE(g.hasSettings());
  EXPECT_TRUE(sharedState().IniPath.isEmpty());
  EXPECT_TRUE(g.Timer_Picture->isActive());
  ASSERT_NE(sharedState().hMemDC, 0);
  for (int i = 1; i <= 8; ++i) {
    EXPECT_EQ(colourOf(g, i), 0) << i;
    EXPECT_EQ(g.LabelLine[i]->text(), QString()) << i;
  }
  g.Update(50, 1);
  g.Timer_Picture_Timer();
  const QImage &bitmap = *gdi::bitmapImage(sharedState().hBitmap);
  int black = 0;
  for (int y = 0; y < 280; ++y)
    black += bitmap.pixel(498, y) == qRgb(0, 0, 0);
  EXPECT_GT(black, 0) << "trace 1 drawn in its default colour";
}

class Settings : public testing::Test {
protected:
  void SetUp() override { takeMessages(); }
  graphtest::SettingsFolder folder_;
};

} // namespace

TEST_F(Settings, MissingFileIsCreatedWithEighteenLines) {
  {
    Graph g;
    ASSERT_EQ(g.Init(QStringLiteral("Graph")), S_OK);
    EXPECT_EQ(takeMessages(), QStringList{Missing});
    QByteArray expected = "[Graph]\r\n";
    for (int i = 1; i <= 8; ++i)
      expected += "Wert" + QByteArray::number(i) + "=\r\nlabel" +
                  QByteArray::number(i) + "=\r\n";
    expected += "\r\n";
    const QByteArray written = readFile(folder_.ini());
    EXPECT_EQ(written, expected);
    EXPECT_EQ(written.count("\r\n"), 18);
    for (int i = 1; i <= 8; ++i) {
      EXPECT_EQ(colourOf(g, i), 0);
      EXPECT_EQ(g.LabelLine[i]->text(), QString());
    }
    ASSERT_EQ(g.Init(QStringLiteral("Graph")), S_OK); // exists now
    EXPECT_TRUE(takeMessages().isEmpty());
  }
  // The end fills the colours in; the names stay as they are.
  const QByteArray ended = readFile(folder_.ini());
  EXPECT_TRUE(ended.contains("Wert1=0\r\nlabel1=\r\n"));
  EXPECT_TRUE(ended.contains("Wert8=0\r\nlabel8=\r\n\r\n"));
}

TEST_F(Settings, ColoursAndNamesAreReadFromTheChartsSection) {
  writeFile(folder_.ini(), "[Other]\r\nWert1=65280\r\n"
                           "[GRAPH]\r\n"
                           "Wert1=16711680\r\n"
                           "Wert2=255.5\r\n"
                           "Wert3=blau\r\n"
                           "Wert4=  65280  \r\n"
                           "Wert5=254.5\r\n"
                           "label3=K\xfchler\r\n"
                           "LABEL4=Eine sehr lange Bezeichnung\r\n");
  Graph g;
  ASSERT_EQ(g.Init(QStringLiteral("Graph")), S_OK);
  EXPECT_TRUE(takeMessages().isEmpty());
  struct Case {
    int trace;
    std::int32_t colour;
    QColor shown;
    QString name;
  };
  const Case cases[] = {
      {1, 16711680, QColor(0, 0, 255), QString()},       // pure blue
      {2, 256, QColor(0, 1, 0), QString()},              // 255.5 gives 256
      {3, 0, QColor(0, 0, 0), QStringLiteral("Kühler")}, // letters: black
      {4, 65280, QColor(0, 255, 0), QStringLiteral("Eine sehr lange Beze")},
      {5, 254, QColor(254, 0, 0), QString()}, // halves to even
      {6, 0, QColor(0, 0, 0), QString()},     // missing key
  };
  for (const Case &c : cases) {
    EXPECT_EQ(colourOf(g, c.trace), c.colour) << c.trace;
    EXPECT_EQ(g.LabelLine[c.trace]->palette().color(QPalette::Window), c.shown)
        << c.trace;
    EXPECT_EQ(g.LabelLine[c.trace]->text(), c.name) << c.trace;
    EXPECT_EQ(sharedState().LineColor[c.trace], c.colour);
  }
  EXPECT_EQ(sharedState().IniSection, QStringLiteral("Graph"));
  EXPECT_EQ(sharedState().IniPath, folder_.ini());
}

// Trace names and section names with every byte that Windows-1252 and
// Latin-1 read differently: a new file and the end write the section as a
// Windows host does, the names are shown as typed, and their bytes stay.
TEST_F(Settings, NamesOfTheCodePageAreShownAndKeptAsWindowsWritesThem) {
  const auto &texts = testsupport::cp1252Texts();
  {
    Graph g;
    ASSERT_EQ(g.Init(texts[0].text), S_OK);
    EXPECT_EQ(takeMessages(), QStringList{Missing});
  }
  EXPECT_TRUE(
      readFile(folder_.ini())
          .startsWith('[' + texts[0].bytes + "]\r\nWert1=0\r\nlabel1=\r\n"));

  QByteArray file = '[' + texts[1].bytes + "]\r\n";
  for (int i = 1; i <= 8; ++i)
    file += "Wert" + QByteArray::number(i) + "=255\r\nlabel" +
            QByteArray::number(i) + '=' + texts[i - 1].bytes + "\r\n";
  writeFile(folder_.ini(), file);
  {
    Graph g;
    ASSERT_EQ(g.Init(texts[1].text), S_OK);
    for (int i = 1; i <= 8; ++i)
      EXPECT_EQ(g.LabelLine[i]->text(), texts[i - 1].text) << i;
    g.Update_Background(65280, 1);
  }
  {
    Graph g; // a section the file does not have yet
    ASSERT_EQ(g.Init(texts[2].text), S_OK);
    g.Update_Background(16711680, 3);
  }
  QByteArray expected = QByteArray(file).replace("Wert1=255", "Wert1=65280") +
                        '[' + texts[2].bytes + "]\r\n";
  for (int i = 1; i <= 8; ++i)
    expected += "Wert" + QByteArray::number(i) + '=' +
                (i == 3 ? "16711680" : "0") + "\r\n";
  EXPECT_PRED_FORMAT2(testsupport::sameLines, readFile(folder_.ini()),
                      expected);
}

TEST_F(Settings, EntryThatIsNoColourMakesInitFailAndAppliesNothing) {
  struct Case {
    const char *entry;
    HRESULT error;
  };
  const Case cases[] = {{"Wert5=99999999999", controlError(6)}, // overflow
                        {"Wert5=-3e15", controlError(6)},
                        {"Wert5=-5", controlError(380)}, // fits, but no colour
                        {"Wert5=-2147483623", controlError(380)}, // 0x80000019
                        {"Wert5=16777216", controlError(380)}};
  for (const Case &c : cases) {
    const QByteArray file =
        QByteArray("[Graph]\r\nWert1=255\r\nlabel1=Neu\r\n") + c.entry + "\r\n";
    writeFile(folder_.ini(), file);
    {
      Graph g;
      g.Update_Background(65280, 1);
      g.Update_LabelLine(QStringLiteral("Alt"), 1);
      EXPECT_EQ(g.Init(QStringLiteral("Graph")), c.error) << c.entry;
      EXPECT_EQ(errorInfo().code, c.error);
      EXPECT_TRUE(errorInfo().description.contains(QStringLiteral("Wert5")));
      EXPECT_EQ(colourOf(g, 1), 65280) << c.entry;
      EXPECT_EQ(g.LabelLine[1]->text(), QStringLiteral("Alt"));
      EXPECT_EQ(sharedState().hMemDC, 0); // the later steps did not run
      EXPECT_FALSE(g.Timer_Picture->isActive());
      EXPECT_FALSE(g.hasSettings());
    }
    EXPECT_EQ(readFile(folder_.ini()), file) << "nothing saved at the end";
  }
}

TEST_F(Settings, SystemColoursShowTheirElementAndAreKeptAsTheyAre) {
  // Older installations wrote the system colour values (0x80000000 + the
  // element) as negative numbers.
  writeFile(folder_.ini(), "[Graph]\r\n"
                           "Wert1=-2147483633\r\n" // button face
                           "Wert2=-2147483648\r\n" // scroll bar, the first
                           "Wert3=-2147483624\r\n" // tool tip background
                           "Wert4=-2147483643\r\n" // window background
                           "Wert5=255\r\n");
  {
    Graph g;
    EXPECT_EQ(g.Init(QStringLiteral("Graph")), S_OK)
        << errorInfo().description.toStdString();
    const QPalette &pal = g.palette();
    struct Case {
      int trace;
      std::int32_t value;
      QColor shown;
    };
    const Case cases[] = {
        {1, -2147483633, pal.color(QPalette::Active, QPalette::Button)},
        {2, -2147483647 - 1, pal.color(QPalette::Active, QPalette::Button)},
        {3, -2147483624, pal.color(QPalette::Active, QPalette::ToolTipBase)},
        {4, -2147483643, pal.color(QPalette::Active, QPalette::Base)},
        {5, 255, QColor(255, 0, 0)},
    };
    for (const Case &c : cases) {
      EXPECT_EQ(colourOf(g, c.trace), c.value) << c.trace;
      EXPECT_EQ(g.LabelLine[c.trace]->palette().color(QPalette::Window),
                c.shown)
          << c.trace;
    }
    // The same through the method: the window text, then a plain colour
    // again over a system one.
    EXPECT_EQ(g.Update_Background(static_cast<std::int32_t>(0x80000008u), 6),
              S_OK);
    EXPECT_EQ(colourOf(g, 6), static_cast<std::int32_t>(0x80000008u));
    EXPECT_EQ(g.LabelLine[6]->palette().color(QPalette::Window),
              pal.color(QPalette::Active, QPalette::Text));
    EXPECT_EQ(g.Update_Background(65280, 1), S_OK);
    EXPECT_EQ(colourOf(g, 1), 65280);
    // One past the last element stays no colour.
    EXPECT_EQ(g.Update_Background(static_cast<std::int32_t>(0x80000019u), 7),
              controlError(380));
    EXPECT_EQ(colourOf(g, 7), 0);
  }
  // The end writes them back unchanged.
  const QByteArray file = readFile(folder_.ini());
  EXPECT_TRUE(file.contains("Wert1=65280\r\n"));
  EXPECT_TRUE(file.contains("Wert2=-2147483648\r\n"));
  EXPECT_TRUE(file.contains("Wert3=-2147483624\r\n"));
  EXPECT_TRUE(file.contains("Wert4=-2147483643\r\n"));
  EXPECT_TRUE(file.contains("Wert6=-2147483640\r\n"));
}

TEST_F(Settings, FailedInitKeepsTheSectionOfTheEarlierOne) {
  writeFile(folder_.ini(), "[A]\r\nWert1=255\r\n[B]\r\nWert1=1e20\r\n");
  {
    Graph g;
    ASSERT_EQ(g.Init(QStringLiteral("A")), S_OK);
    EXPECT_EQ(g.Init(QStringLiteral("B")), controlError(6));
    EXPECT_EQ(sharedState().IniSection, QStringLiteral("A"));
    g.Update_Background(65280, 2);
  }
  const QByteArray ended = readFile(folder_.ini());
  EXPECT_TRUE(ended.startsWith("[A]\r\nWert1=255\r\nWert2=65280\r\n"));
  EXPECT_TRUE(ended.contains("[B]\r\nWert1=1e20\r\n")); // B untouched
}

TEST_F(Settings, MissingSectionReadsBlackAndIsAddedWhenTheControlEnds) {
  const QByteArray other =
      "; Anlage 2\r\n[Other]\r\nWert1=255\r\nlabel1=T1\r\n";
  writeFile(folder_.ini(), other);
  {
    Graph g;
    ASSERT_EQ(g.Init(QStringLiteral("Graph")), S_OK);
    EXPECT_TRUE(takeMessages().isEmpty()); // the file exists: nothing made
    for (int i = 1; i <= 8; ++i) {
      EXPECT_EQ(colourOf(g, i), 0);
      EXPECT_EQ(g.LabelLine[i]->text(), QString());
    }
    EXPECT_EQ(readFile(folder_.ini()), other);
    g.Update_Background(16711680, 2);
  }
  QByteArray expected = other + "[Graph]\r\n";
  for (int i = 1; i <= 8; ++i)
    expected += "Wert" + QByteArray::number(i) + "=" +
                (i == 2 ? "16711680" : "0") + "\r\n";
  EXPECT_EQ(readFile(folder_.ini()), expected);
}

TEST_F(Settings, EndWritesTheColoursInPlaceAndNothingElse) {
  const QByteArray file = "[Graph]\r\n"
                          "Wert1=255\r\n"
                          "label1=Reaktor\r\n"
                          "; Wert2 kommt noch\r\n"
                          "Wert3 = 65280\r\n"
                          "label3=Mantel\n"
                          "\r\n"
                          "[Other]\r\n"
                          "Wert1=7\r\n";
  writeFile(folder_.ini(), file);
  {
    Graph g;
    ASSERT_EQ(g.Init(QStringLiteral("Graph")), S_OK);
    g.Update_LabelLine(QStringLiteral("umbenannt"), 1); // names are not saved
    std::uint32_t chosen = lab::rgb(1, 2, 3);
    setChooseColorFunction([&](ChooseColorRecord &cc) {
      cc.rgbResult = chosen;
      return true;
    });
    g.LabelLine_Click(3);
    setChooseColorFunction([](ChooseColorRecord &) { return false; });
    EXPECT_EQ(colourOf(g, 3), static_cast<std::int32_t>(chosen));
  }
  QByteArray expected =
      "[Graph]\r\n"
      "Wert1=255\r\n"
      "label1=Reaktor\r\n"
      "; Wert2 kommt noch\r\n"
      "Wert3 =197121\r\n"
      "label3=Mantel\n"
      "Wert2=0\r\n"
      "Wert4=0\r\nWert5=0\r\nWert6=0\r\nWert7=0\r\nWert8=0\r\n"
      "\r\n"
      "[Other]\r\n"
      "Wert1=7\r\n";
  EXPECT_EQ(readFile(folder_.ini()), expected);
}

namespace {
using LogWarnings = testsupport::LogCapture;
} // namespace

// The control ends on a full disk, or beyond the file size limit: every
// chart's names and colours stay in Graph.ini as they were, and the
// program log says the file was not saved and why (the control has no
// window left at its end, and raises no events).
TEST_F(Settings, AnEndOnAFullDiskKeepsTheFileAndTellsTheLog) {
  const QByteArray file = "; Anlage 2\r\n[Graph]\r\nWert1=255\r\n"
                          "label1=Reaktor\r\n[Other]\r\nWert1=7\r\n";
  const auto endWith = [&](auto &&disk, const char *reason) {
    writeFile(folder_.ini(), file);
    LogWarnings log;
    {
      Graph g;
      ASSERT_EQ(g.Init(QStringLiteral("neu")), S_OK);
      g.Update_Background(16711680, 2);
      disk();
    }
    EXPECT_EQ(readFile(folder_.ini()), file) << reason;
    EXPECT_EQ(log.lines,
              QStringList{QStringLiteral("Einstellungen nicht gespeichert: "
                                         "%1 (%2)")
                              .arg(folder_.ini(), QString::fromUtf8(reason))});
    EXPECT_EQ(QDir(folder_.path()).entryList(QDir::Files | QDir::Hidden),
              QStringList{QStringLiteral("Graph.ini")});
  };
  std::optional<testsupport::DiskFault> full;
  endWith([&] { full.emplace(testsupport::DiskFault::AfterSomeBytes, ENOSPC); },
          "Platte voll");
  full.reset();
  std::optional<testsupport::FileSizeLimit> limit;
  endWith([&] { limit.emplace(100); }, "Datei zu groß");
  limit.reset();
  {
    Graph g;
    ASSERT_EQ(g.Init(QStringLiteral("neu")), S_OK);
  }
  EXPECT_TRUE(readFile(folder_.ini()).startsWith(file + "[neu]\r\nWert1=0"));
}

TEST_F(Settings, NoFileIsWrittenWithoutInit) {
  { Graph g; }
  EXPECT_TRUE(QDir(folder_.path()).isEmpty());
  // Nor by a second control on the thread that never ran Init, though the
  // first did.
  writeFile(folder_.ini(), "[Graph]\r\nWert1=255\r\n");
  auto first = std::make_unique<Graph>();
  ASSERT_EQ(first->Init(QStringLiteral("Graph")), S_OK);
  first->Update_Background(65280, 1);
  { Graph second; }
  EXPECT_EQ(readFile(folder_.ini()), QByteArray("[Graph]\r\nWert1=255\r\n"));
  first.reset();
  EXPECT_TRUE(readFile(folder_.ini()).startsWith("[Graph]\r\nWert1=65280\r\n"));
}

TEST_F(Settings, SectionNameThatWouldBreakTheFileIsRefused) {
  Graph g;
  for (const QString &name : {QStringLiteral("Graph]x"), QStringLiteral("a=b"),
                              QStringLiteral("Zeile\r\n[Graph]")}) {
    EXPECT_EQ(g.Init(name), controlError(5));
    EXPECT_TRUE(QDir(folder_.path()).isEmpty());
  }
  EXPECT_TRUE(takeMessages().isEmpty());
  EXPECT_FALSE(g.hasSettings());
}

TEST_F(Settings, FileThatCannotBeMadeIsShownAndTheChartRunsWithDefaults) {
  kurvolin::setSettingsFolder(folder_.path() + QStringLiteral("/nowhere"));
  const QString ini = folder_.path() + QStringLiteral("/nowhere/Graph.ini");
  for (bool byButton : {false, true}) {
    Graph g;
    g.Update_Background(255, 1);
    if (byButton)
      g.Command2_Click();
    else
      EXPECT_EQ(g.Init(QStringLiteral("Graph")), S_OK);
    const QStringList shown = takeMessages();
    ASSERT_EQ(shown.size(), 2) << byButton;
    EXPECT_EQ(shown[0], Missing);
    EXPECT_TRUE(shown[1].startsWith(
        ini + QStringLiteral(" kann nicht angelegt werden: ")))
        << shown[1].toStdString();
    EXPECT_TRUE(shown[1].endsWith(QStringLiteral(
        "Die Kurven laufen mit den Grundeinstellungen; Farben werden nicht "
        "gespeichert.")));
    expectChartRunsWithDefaults(g);
    EXPECT_EQ(g.Update(1.5, 1), S_OK); // the control goes on working
    EXPECT_EQ(g.lbl_Wert[1]->text(), QStringLiteral("1.5"));
  }
  EXPECT_TRUE(QDir(folder_.path()).isEmpty()); // nothing made at the end
}

TEST_F(Settings, ReadOnlyFileIsLeftAsItIs) {
  const QByteArray file = "[Graph]\r\nWert1=255\r\n";
  writeFile(folder_.ini(), file);
  {
    Graph g;
    ASSERT_EQ(g.Init(QStringLiteral("Graph")), S_OK);
    g.Update_Background(65280, 1);
    QFile::setPermissions(folder_.ini(), QFile::ReadOwner);
  }
  EXPECT_EQ(readFile(folder_.ini()), file);
}

TEST_F(Settings, FileExistsAsksForAFile) {
  Graph g;
  writeFile(folder_.path() + QStringLiteral("/empty.txt"), QByteArray());
  struct Case {
    QString path;
    std::int16_t exists;
  };
  const Case cases[] = {
      {folder_.path() + QStringLiteral("/empty.txt"), VARIANT_TRUE},
      {folder_.path() + QStringLiteral("/none.txt"), VARIANT_FALSE},
      {folder_.path(), VARIANT_FALSE},
      {QString(), VARIANT_FALSE},
      {QStringLiteral("/no/such/dir/x"), VARIANT_FALSE},
  };
  for (const Case &c : cases) {
    std::int16_t r = 1;
    ASSERT_EQ(g.FileExists(c.path, &r), S_OK);
    EXPECT_EQ(r, c.exists) << c.path.toStdString();
  }
}

// Something that is no settings file under the name: it is neither read
// nor created over nor followed, the control says so in its message, and
// the chart runs with the built-in settings; the end writes nothing there.
TEST_F(Settings, NameThatHoldsNoSettingsFileIsRefusedAndTheChartRuns) {
  const QByteArray ini = QFile::encodeName(folder_.ini());
  const QString outside = folder_.path() + QStringLiteral("/elsewhere.ini");
  const QString fifo = folder_.path() + QStringLiteral("/fifo");
  ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0644), 0);
  struct Case {
    const char *what;
    std::function<void()> make;
    QString said;
  };
  const Case cases[] = {
      {"dangling link",
       [&] {
         ASSERT_EQ(
             ::symlink(QFile::encodeName(outside).constData(), ini.constData()),
             0);
       },
       QStringLiteral("ist ein symbolischer Link ins Leere; als Graph.ini "
                      "wird es weder gelesen noch angelegt.")},
      {"FIFO", [&] { ASSERT_EQ(::mkfifo(ini.constData(), 0644), 0); },
       QStringLiteral("ist ein FIFO;")},
      {"link to a FIFO",
       [&] {
         ASSERT_EQ(
             ::symlink(QFile::encodeName(fifo).constData(), ini.constData()),
             0);
       },
       QStringLiteral("ist ein FIFO (über einen symbolischen Link);")},
      {"endless device",
       [&] { ASSERT_EQ(::symlink("/dev/zero", ini.constData()), 0); },
       QStringLiteral("ist ein Gerät (über einen symbolischen Link);")},
      {"folder", [&] { ASSERT_TRUE(QDir().mkdir(folder_.ini())); },
       QStringLiteral("ist ein Ordner;")},
      {"huge file",
       [&] {
         QFile f(folder_.ini());
         ASSERT_TRUE(f.open(QIODevice::WriteOnly));
         ASSERT_TRUE(f.resize(70 * 1024 * 1024));
       },
       QStringLiteral("kann nicht gelesen werden:")},
  };
  for (const Case &c : cases) {
    QFile::remove(folder_.ini());
    QDir().rmdir(folder_.ini());
    c.make();
    {
      Graph g;
      QElapsedTimer t;
      t.start();
      EXPECT_EQ(g.Init(QStringLiteral("Graph")), S_OK) << c.what;
      EXPECT_LT(t.elapsed(), 1000) << c.what;
      const QStringList shown = takeMessages();
      ASSERT_EQ(shown.size(), 1) << c.what; // no "nicht vorhanden"
      EXPECT_TRUE(
          shown[0].startsWith(folder_.ini() + QLatin1Char(' ') + c.said))
          << shown[0].toStdString();
      EXPECT_TRUE(shown[0].contains(QStringLiteral("Grundeinstellungen")));
      expectChartRunsWithDefaults(g);
    }
    const QFileInfo after(folder_.ini());
    EXPECT_FALSE(after.isFile() && after.size() != 70 * 1024 * 1024) << c.what;
    EXPECT_FALSE(QFileInfo::exists(outside)) << c.what;
  }
}

// A Graph.ini kept elsewhere and linked in is read and written through the
// link, as it always was; the link stays.
TEST_F(Settings, LinkToAFileIsReadAndSavedThrough) {
  const QString kept = folder_.path() + QStringLiteral("/kept.ini");
  writeFile(kept, "[Graph]\r\nWert1=255\r\n");
  ASSERT_EQ(::symlink(QFile::encodeName(kept).constData(),
                      QFile::encodeName(folder_.ini()).constData()),
            0);
  {
    Graph g;
    ASSERT_EQ(g.Init(QStringLiteral("Graph")), S_OK);
    EXPECT_TRUE(takeMessages().isEmpty());
    EXPECT_EQ(colourOf(g, 1), 255);
    g.Update_Background(65280, 1);
  }
  EXPECT_TRUE(QFileInfo(folder_.ini()).isSymLink());
  EXPECT_TRUE(readFile(kept).startsWith("[Graph]\r\nWert1=65280\r\n"));
}

// A section name the code page cannot hold is written as "?" and found
// again under those bytes: the colours come back, and no end adds another
// section.
TEST_F(Settings, SectionOutsideTheCodePageIsFoundUnderItsWrittenBytes) {
  writeFile(folder_.ini(), "[Graph]\r\nWert1=7\r\n");
  for (int run = 0; run < 3; ++run) {
    Graph g;
    ASSERT_EQ(g.Init(QStringLiteral("ΔT")), S_OK);
    EXPECT_EQ(colourOf(g, 2), run == 0 ? 0 : 65280) << run;
    g.Update_Background(65280, 2);
  }
  const QByteArray written = readFile(folder_.ini());
  EXPECT_EQ(written.count("[?T]"), 1) << written.toStdString();
  EXPECT_EQ(written.count("Wert2=65280"), 1) << written.toStdString();
  EXPECT_TRUE(written.startsWith("[Graph]\r\nWert1=7\r\n[?T]\r\nWert1=0"));
}

// Where Graph.ini is read, made and saved, on the facts given.
TEST(SettingsPlace, ChoiceFollowsTheFolderRules) {
  const QString lib = QStringLiteral("/usr/lib/x86_64-linux-gnu");
  const QString user = QStringLiteral("/home/lab/.config/labsuite");
  const QString beside = lib + QStringLiteral("/Graph.ini");
  const QString own = user + QStringLiteral("/Graph.ini");
  struct Case {
    const char *what;
    SettingsFacts facts;
    QString file, saveFile;
  };
  const Case cases[] = {
      {"a folder named for it wins over all",
       {QStringLiteral("/srv/ini"), lib, user, true, true, true},
       QStringLiteral("/srv/ini/Graph.ini"),
       QStringLiteral("/srv/ini/Graph.ini")},
      {"writable library folder (a build): beside it, as always",
       {QString(), lib, user, true, true, false},
       beside,
       beside},
      {"not writable, the user's copy is there: it is read first",
       {QString(), lib, user, false, true, true},
       own,
       own},
      {"not writable, only the file beside: read it, save the user's",
       {QString(), lib, user, false, false, true},
       beside,
       own},
      {"not writable, nothing there: the user's copy is made",
       {QString(), lib, user, false, false, false},
       own,
       own},
      {"not writable, no user folder known: nothing to make",
       {QString(), lib, QString(), false, false, false},
       QString(),
       QString()},
      {"not writable, no user folder, the file beside: read, never saved",
       {QString(), lib, QString(), false, false, true},
       beside,
       QString()},
      {"library folder unknown",
       {QString(), QString(), user, false, false, false},
       own,
       own},
  };
  for (const Case &c : cases) {
    const SettingsFiles got = chooseSettingsFiles(c.facts);
    EXPECT_EQ(got.file, c.file) << c.what;
    EXPECT_EQ(got.saveFile, c.saveFile) << c.what;
  }
}

TEST(SettingsPlace, SystemFoldersAreUsrAndWhatLeadsThere) {
  struct Case {
    QString folder;
    bool system;
  };
  const Case cases[] = {
      {QStringLiteral("/usr"), true},
      {QStringLiteral("/usr/"), true},
      {QStringLiteral("/usr/lib/x86_64-linux-gnu"), true},
      {QStringLiteral("/usr/local/lib/nosuchfolder"), true},
      {QStringLiteral("/usrlocal/lib"), false},
      {QStringLiteral("/opt/labsuite/lib"), false},
      {QDir::tempPath(), false},
      {QString(), false},
  };
  for (const Case &c : cases)
    EXPECT_EQ(isSystemFolder(c.folder), c.system) << c.folder.toStdString();
  // A link into /usr counts as /usr (on a merged system /lib is one).
  QTemporaryDir dir;
  const QString link = dir.path() + QStringLiteral("/lib");
  ASSERT_EQ(::symlink("/usr/lib", QFile::encodeName(link).constData()), 0);
  EXPECT_TRUE(isSystemFolder(link));
}

namespace {

// The rules without a folder named for Graph.ini: the user's config folder
// and a library folder of the test's own, counted writable or not.
class UserSettings : public testing::Test {
protected:
  void SetUp() override {
    takeMessages();
    for (const char *name :
         {"XDG_CONFIG_HOME", "HOME", "KURVOLIN_SETTINGS_DIR"})
      saved_.push_back({name, qgetenv(name), qEnvironmentVariableIsSet(name)});
    qunsetenv("KURVOLIN_SETTINGS_DIR");
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(dir_.path() + "/config"));
    qputenv("HOME", QFile::encodeName(dir_.path() + "/home"));
    ASSERT_TRUE(QDir().mkpath(lib()));
    kurvolin::setSettingsFolder(QString());
    placeLibrary(false);
  }
  void TearDown() override {
    for (const Saved &s : saved_)
      s.set ? qputenv(s.name, s.value) : qunsetenv(s.name);
    kurvolin::setLibraryPlace(std::nullopt);
    kurvolin::setSettingsFolder(graphtest::defaultSettingsFolder());
  }
  void placeLibrary(bool writable) {
    kurvolin::setLibraryPlace(LibraryPlace{lib(), writable});
  }
  QString lib() const { return dir_.path() + QStringLiteral("/lib"); }
  QString beside() const { return lib() + QStringLiteral("/Graph.ini"); }
  QString own() const {
    return dir_.path() + QStringLiteral("/config/labsuite/Graph.ini");
  }

private:
  struct Saved {
    const char *name;
    QByteArray value;
    bool set;
  };
  std::vector<Saved> saved_;
  QTemporaryDir dir_;
};

} // namespace

TEST_F(UserSettings, NewFileGoesBesideAWritableLibraryElseToTheUsersFolder) {
  for (bool writable : {true, false}) {
    QFile::remove(beside());
    QFile::remove(own());
    placeLibrary(writable);
    const QString made = writable ? beside() : own();
    const QString untouched = writable ? own() : beside();
    {
      Graph g;
      ASSERT_EQ(g.Init(QStringLiteral("Graph")), S_OK);
      EXPECT_EQ(takeMessages(), QStringList{Missing}) << writable;
      EXPECT_EQ(readFile(made).count("\r\n"), 18) << writable;
      EXPECT_EQ(sharedState().IniPath, made);
      g.Update_Background(255, 1);
    }
    EXPECT_TRUE(readFile(made).startsWith("[Graph]\r\nWert1=255\r\n"));
    EXPECT_FALSE(QFileInfo::exists(untouched)) << writable;
  }
  // A writable library folder keeps its own file even when the user has a
  // copy, as the build folder always did.
  placeLibrary(true);
  writeFile(beside(), "[Graph]\r\nWert1=7\r\n");
  Graph g;
  ASSERT_EQ(g.Init(QStringLiteral("Graph")), S_OK);
  EXPECT_EQ(colourOf(g, 1), 7);
}

TEST_F(UserSettings, FileBesideTheLibraryIsReadAndTheUsersCopyReadNextTime) {
  const QByteArray stored = "[Graph]\r\nWert1=255\r\nlabel1=Reaktor\r\n";
  writeFile(beside(), stored);
  {
    Graph g;
    ASSERT_EQ(g.Init(QStringLiteral("Graph")), S_OK);
    EXPECT_TRUE(takeMessages().isEmpty());
    EXPECT_EQ(colourOf(g, 1), 255);
    EXPECT_EQ(g.LabelLine[1]->text(), QStringLiteral("Reaktor"));
    g.Update_Background(65280, 2);
  }
  EXPECT_EQ(readFile(beside()), stored); // never written
  EXPECT_TRUE(readFile(own()).startsWith(
      "[Graph]\r\nWert1=255\r\nlabel1=Reaktor\r\nWert2=65280\r\n"));
  // From now on the user's copy is the one read and saved.
  writeFile(beside(), "[Graph]\r\nWert2=1\r\n");
  {
    Graph g;
    ASSERT_EQ(g.Init(QStringLiteral("Graph")), S_OK);
    EXPECT_EQ(colourOf(g, 2), 65280);
    EXPECT_EQ(sharedState().IniPath, own());
    g.Update_Background(16711680, 3);
  }
  EXPECT_TRUE(readFile(own()).contains("Wert3=16711680\r\n"));
  EXPECT_EQ(readFile(beside()), QByteArray("[Graph]\r\nWert2=1\r\n"));
}

TEST_F(UserSettings, NoFolderForTheFileTheChartRunsWithDefaults) {
  // A folder below a regular file cannot be made, not even by root.
  const QString plain = lib() + QStringLiteral("/plain");
  writeFile(plain, "x");
  struct Case {
    const char *what;
    std::function<void()> env;
    QStringList said; // starts of the messages
  };
  const Case cases[] = {
      {"config folder below a file",
       [&] { qputenv("XDG_CONFIG_HOME", QFile::encodeName(plain + "/cfg")); },
       {Missing, plain + QStringLiteral("/cfg/labsuite/Graph.ini kann nicht "
                                        "angelegt werden: ")}},
      {"neither XDG_CONFIG_HOME nor HOME",
       [] {
         qunsetenv("XDG_CONFIG_HOME");
         qunsetenv("HOME");
       },
       {QStringLiteral("Für Graph.ini ist kein Ordner bekannt")}},
  };
  for (const Case &c : cases) {
    c.env();
    {
      Graph g;
      EXPECT_EQ(g.Init(QStringLiteral("Graph")), S_OK) << c.what;
      const QStringList shown = takeMessages();
      ASSERT_EQ(shown.size(), c.said.size()) << c.what;
      for (qsizetype i = 0; i < shown.size(); ++i)
        EXPECT_TRUE(shown[i].startsWith(c.said[i])) << shown[i].toStdString();
      EXPECT_TRUE(shown.last().endsWith(QStringLiteral(
          "Die Kurven laufen mit den Grundeinstellungen; Farben werden "
          "nicht gespeichert.")));
      expectChartRunsWithDefaults(g);
    }
    EXPECT_EQ(QDir(lib()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries),
              QStringList{QStringLiteral("plain")})
        << c.what;
  }
}

TEST(SettingsPlace, UserFolderFollowsXdgConfigHome) {
  const QByteArray oldXdg = qgetenv("XDG_CONFIG_HOME");
  const QByteArray oldHome = qgetenv("HOME");
  const bool hadXdg = qEnvironmentVariableIsSet("XDG_CONFIG_HOME");
  qputenv("HOME", "/home/lab");
  struct Case {
    const char *xdg; // nullptr: unset
    QString folder;
  };
  const Case cases[] = {
      {"/srv/cfg", QStringLiteral("/srv/cfg/labsuite")},
      {"/srv/cfg/", QStringLiteral("/srv/cfg/labsuite")},
      {"relative/cfg", QStringLiteral("/home/lab/.config/labsuite")},
      {"", QStringLiteral("/home/lab/.config/labsuite")},
      {nullptr, QStringLiteral("/home/lab/.config/labsuite")},
  };
  for (const Case &c : cases) {
    c.xdg ? qputenv("XDG_CONFIG_HOME", c.xdg) : qunsetenv("XDG_CONFIG_HOME");
    EXPECT_EQ(userSettingsFolder(), c.folder) << (c.xdg ? c.xdg : "unset");
  }
  hadXdg ? qputenv("XDG_CONFIG_HOME", oldXdg) : qunsetenv("XDG_CONFIG_HOME");
  qputenv("HOME", oldHome);
}
