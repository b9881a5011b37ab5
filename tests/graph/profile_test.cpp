#include "cp1252texts.h"
#include "diskfaults.h"
#include "graph/profile/profilestrings.h"
#include "graphtestsupport.h"
#include "linecompare.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace kurvolin::profile;
using graphtest::readFile;
using graphtest::writeFile;

namespace {

const QByteArray Sample = "; chart settings\r\n"
                          "[Graph]\r\n"
                          "Wert1=255\r\n"
                          "  label1 =  Temperatur \r\n"
                          "label2=\"  quoted  \"\r\n"
                          "Label3=K\xfchler\r\n"
                          "\r\n"
                          "[graph]\r\n"
                          "Wert1=999\r\n"
                          "[Other]\n"
                          "Wert1=7\n";

class ProfileFile : public testing::Test {
protected:
  void SetUp() override { writeFile(path(), Sample); }
  QString path() const { return dir_.path() + QStringLiteral("/Graph.ini"); }
  QTemporaryDir dir_;
};

} // namespace

TEST_F(ProfileFile, ReadsLikeTheProfileFunctions) {
  struct Case {
    const char *section;
    const char *key;
    int maxChars;
    QString expected;
  };
  const Case cases[] = {
      {"Graph", "Wert1", 20, QStringLiteral("255")},
      {"GRAPH", "wert1", 20, QStringLiteral("255")}, // case does not matter
      {"Graph", "Label1", 20, QStringLiteral("Temperatur")}, // blanks trimmed
      {"Graph", "label2", 20, QStringLiteral("  quoted  ")}, // quotes taken off
      {"Graph", "label3", 20, QStringLiteral("Kühler")},     // Windows-1252
      {"Graph", "label3", 3, QStringLiteral("Küh")},         // cut
      {"Other", "Wert1", 20, QStringLiteral("7")},           // LF-only lines
      {"Graph", "Wert9", 20, QStringLiteral("default")},     // missing key
      {"Nowhere", "Wert1", 20, QStringLiteral("default")},   // missing section
  };
  for (const Case &c : cases)
    EXPECT_EQ(getProfileString(QLatin1String(c.section), QLatin1String(c.key),
                               QStringLiteral("default"), c.maxChars, path()),
              c.expected)
        << c.section << "/" << c.key;
  EXPECT_EQ(getProfileString(QStringLiteral("Graph"), QStringLiteral("Wert1"),
                             QStringLiteral("x"), 20,
                             dir_.path() + QStringLiteral("/missing.ini")),
            QStringLiteral("x"));
}

TEST_F(ProfileFile, WritesChangeOneLineAndKeepEveryOtherByte) {
  struct Case {
    const char *name;
    const char *section;
    const char *key;
    const char *value;
    QByteArray expected;
  };
  const Case cases[] = {
      {"replace in place, first section of the name, case-insensitive", "GRAPH",
       "WERT1", "16711680",
       QByteArray(Sample).replace("Wert1=255\r\n", "Wert1=16711680\r\n")},
      {"replace keeps the key's spelling and spacing", "Graph", "LABEL1",
       "Druck",
       QByteArray(Sample).replace("  label1 =  Temperatur \r\n",
                                  "  label1 =Druck\r\n")},
      {"add after the section's last line, before its blank line", "Graph",
       "Wert2", "-1",
       QByteArray(Sample).replace("Label3=K\xfchler\r\n",
                                  "Label3=K\xfchler\r\nWert2=-1\r\n")},
      {"add to a section of LF lines", "Other", "Wert2", "\xe4",
       QByteArray(Sample) + "Wert2=?\r\n"},
      {"add the section at the end", "Neu", "Wert1", "0",
       QByteArray(Sample) + "[Neu]\r\nWert1=0\r\n"},
  };
  for (const Case &c : cases) {
    writeFile(path(), Sample);
    const QString value = c.value == std::string_view("\xe4")
                              ? QStringLiteral("\u263A") // not in the code page
                              : QLatin1String(c.value);
    EXPECT_TRUE(writeProfileString(QLatin1String(c.section),
                                   QLatin1String(c.key), value, path()))
        << c.name;
    EXPECT_EQ(readFile(path()), c.expected) << c.name;
  }
}

TEST_F(ProfileFile, WritesWindows1252AndMakesMissingFiles) {
  const QString fresh = dir_.path() + QStringLiteral("/new.ini");
  ASSERT_TRUE(writeProfileString(QStringLiteral("Graph"),
                                 QStringLiteral("label1"),
                                 QStringLiteral("Kühler °C"), fresh));
  EXPECT_EQ(readFile(fresh), QByteArray("[Graph]\r\nlabel1=K\xfchler \xb0"
                                        "C\r\n"));
  // An unterminated last line gets its line end before the new section.
  writeFile(fresh, "[A]\r\nx=1");
  ASSERT_TRUE(writeProfileString(QStringLiteral("B"), QStringLiteral("y"),
                                 QStringLiteral("2"), fresh));
  EXPECT_EQ(readFile(fresh), QByteArray("[A]\r\nx=1\r\n[B]\r\ny=2\r\n"));
}

// Texts with every byte that Windows-1252 and Latin-1 read differently, as
// section names, keys and values: written with the bytes a Windows program
// writes, and read from those bytes as typed.
TEST_F(ProfileFile, CodePageTextsAreWrittenAndReadAsWindowsDoes) {
  const QString file = dir_.path() + QStringLiteral("/cp1252.ini");
  QByteArray expected;
  QStringList names;
  for (const auto &t : testsupport::cp1252Texts()) {
    ASSERT_TRUE(writeProfileString(t.text, t.text, t.text, file));
    expected += '[' + t.bytes + "]\r\n" + t.bytes + '=' + t.bytes + "\r\n";
    names << t.text;
  }
  EXPECT_PRED_FORMAT2(testsupport::sameLines, readFile(file), expected);

  const ProfileDocument doc = ProfileDocument::fromBytes(expected);
  EXPECT_EQ(doc.sections(), names);
  for (const auto &t : testsupport::cp1252Texts()) {
    EXPECT_EQ(doc.keys(t.text), QStringList{t.text});
    EXPECT_EQ(
        getProfileString(t.text, t.text, QStringLiteral("missing"), 20, file),
        t.text);
  }
}

TEST_F(ProfileFile, RefusesWhatWouldBreakTheFileAndLeavesItAlone) {
  struct Case {
    QString section, key, value;
  };
  const Case cases[] = {
      {QStringLiteral("a]b"), QStringLiteral("k"), QStringLiteral("v")},
      {QStringLiteral("a\r\nb"), QStringLiteral("k"), QStringLiteral("v")},
      {QStringLiteral("Graph"), QStringLiteral("k=x"), QStringLiteral("v")},
      {QStringLiteral("Graph"), QStringLiteral("[k"), QStringLiteral("v")},
      {QStringLiteral("Graph"), QStringLiteral(" "), QStringLiteral("v")},
      {QStringLiteral("Graph"), QStringLiteral("k"), QStringLiteral("v\nw=1")},
  };
  for (const Case &c : cases) {
    EXPECT_FALSE(writeProfileString(c.section, c.key, c.value, path()))
        << c.section.toStdString() << "/" << c.key.toStdString();
    EXPECT_EQ(readFile(path()), Sample);
  }
}

TEST_F(ProfileFile, ReadOnlyFileIsNotReplaced) {
  QFile::setPermissions(path(), QFile::ReadOwner | QFile::ReadGroup);
  EXPECT_FALSE(writeProfileString(QStringLiteral("Graph"),
                                  QStringLiteral("Wert1"), QStringLiteral("1"),
                                  path()));
  EXPECT_EQ(readFile(path()), Sample);
}

TEST(ProfileDocument, RemovesKeysAndWholeSections) {
  ProfileDocument doc = ProfileDocument::fromBytes(Sample);
  EXPECT_EQ(doc.sections(),
            QStringList({QStringLiteral("Graph"), QStringLiteral("graph"),
                         QStringLiteral("Other")}));
  EXPECT_EQ(doc.keys(QStringLiteral("graph")),
            QStringList({QStringLiteral("Wert1"), QStringLiteral("label1"),
                         QStringLiteral("label2"), QStringLiteral("Label3")}));
  EXPECT_TRUE(doc.removeKey(QStringLiteral("Graph"), QStringLiteral("label2")));
  EXPECT_FALSE(
      doc.removeKey(QStringLiteral("Graph"), QStringLiteral("label2")));
  EXPECT_TRUE(doc.removeSection(QStringLiteral("Graph")));
  // The second section of the same name is the first one now.
  EXPECT_EQ(doc.value(QStringLiteral("Graph"), QStringLiteral("Wert1")),
            QStringLiteral("999"));
  EXPECT_EQ(doc.toBytes(), QByteArray("; chart settings\r\n"
                                      "[graph]\r\n"
                                      "Wert1=999\r\n"
                                      "[Other]\n"
                                      "Wert1=7\n"));
}

// Names and values go through the code page both ways unchanged: the five
// bytes it leaves undefined too, and a name it cannot hold is found again
// under the "?" bytes it was written with.
TEST_F(ProfileFile, NamesAreFoundUnderTheBytesTheyWereWrittenWith) {
  const QString file = dir_.path() + QStringLiteral("/bytes.ini");
  writeFile(file, "[A\x81\x8d]\r\nk\x8f=v\x90\x9d\r\n");
  // Read and written back: the value's bytes stay as they were.
  const QString v = getProfileString(QStringLiteral("A\u0081\u008d"),
                                     QStringLiteral("k\u008f"), {}, 100, file);
  EXPECT_EQ(v, QStringLiteral("v\u0090\u009d"));
  ASSERT_TRUE(writeProfileString(QStringLiteral("A\u0081\u008d"),
                                 QStringLiteral("K\u008f"), v, file));
  EXPECT_EQ(readFile(file), QByteArray("[A\x81\x8d]\r\nk\x8f=v\x90\x9d\r\n"));

  ASSERT_TRUE(writeProfileString(QStringLiteral("ΔT"), QStringLiteral("Wert1"),
                                 QStringLiteral("1"), file));
  ASSERT_TRUE(writeProfileString(QStringLiteral("ΔT"), QStringLiteral("Wert1"),
                                 QStringLiteral("2"), file));
  ASSERT_TRUE(writeProfileString(QStringLiteral("ΩT"), QStringLiteral("Ωx"),
                                 QStringLiteral("3"), file));
  EXPECT_EQ(readFile(file), QByteArray("[A\x81\x8d]\r\nk\x8f=v\x90\x9d\r\n"
                                       "[?T]\r\nWert1=2\r\n?x=3\r\n"));
  EXPECT_EQ(getProfileString(QStringLiteral("ΔT"), QStringLiteral("wert1"), {},
                             20, file),
            QStringLiteral("2"));
}

TEST_F(ProfileFile, NoSettingsFileUnderTheNameIsReadOrReplaced) {
  const QString fifo = dir_.path() + QStringLiteral("/fifo.ini");
  ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0644), 0);
  const QString huge = dir_.path() + QStringLiteral("/huge.ini");
  {
    QFile f(huge);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    ASSERT_TRUE(f.resize(MaxDocumentBytes + 1));
  }
  for (const QString &file : {fifo, huge, QStringLiteral("/dev/zero")}) {
    ProfileDocument doc;
    QString why;
    EXPECT_FALSE(loadDocument(file, doc, &why)) << file.toStdString();
    EXPECT_FALSE(why.isEmpty());
    EXPECT_EQ(getProfileString(QStringLiteral("Graph"), QStringLiteral("k"),
                               QStringLiteral("dflt"), 20, file),
              QStringLiteral("dflt"));
    EXPECT_FALSE(writeProfileString(QStringLiteral("Graph"),
                                    QStringLiteral("k"), QStringLiteral("v"),
                                    file));
  }
  EXPECT_EQ(QFileInfo(fifo).isFile(), false); // still the FIFO
  EXPECT_EQ(QFileInfo(huge).size(), MaxDocumentBytes + 1);
}

// What stands under the name decides whether a save or a new file may go
// there: only a regular file is replaced, a link only when it leads to one,
// and a new file is made only where nothing at all stands.
TEST_F(ProfileFile, SavingAndCreatingFollowNoLinkIntoNothing) {
  const QString d = dir_.path();
  const auto native = [](const QString &p) { return QFile::encodeName(p); };
  const QString target = d + QStringLiteral("/target.ini");
  writeFile(target, "[Graph]\r\n");
  struct Case {
    const char *what;
    QString name;
    bool saved;   // saveDocument replaces it
    QString kind; // notAFileKind
  };
  const QString linkToFile = d + QStringLiteral("/linked.ini");
  const QString dangling = d + QStringLiteral("/dangling.ini");
  const QString fifo = d + QStringLiteral("/fifo.ini");
  const QString folder = d + QStringLiteral("/folder.ini");
  const QString linkToFifo = d + QStringLiteral("/tofifo.ini");
  ASSERT_EQ(
      ::symlink(native(target).constData(), native(linkToFile).constData()), 0);
  ASSERT_EQ(::symlink(native(d + QStringLiteral("/made.ini")).constData(),
                      native(dangling).constData()),
            0);
  ASSERT_EQ(::mkfifo(native(fifo).constData(), 0644), 0);
  ASSERT_TRUE(QDir().mkdir(folder));
  ASSERT_EQ(::symlink(native(fifo).constData(), native(linkToFifo).constData()),
            0);
  const Case cases[] = {
      {"missing", d + QStringLiteral("/new.ini"), true, QString()},
      {"file", path(), true, QString()},
      {"link to a file", linkToFile, true, QString()},
      {"dangling link", dangling, false,
       QStringLiteral("ein symbolischer Link ins Leere")},
      {"FIFO", fifo, false, QStringLiteral("ein FIFO")},
      {"folder", folder, false, QStringLiteral("ein Ordner")},
      {"link to a FIFO", linkToFifo, false,
       QStringLiteral("ein FIFO (über einen symbolischen Link)")},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(notAFileKind(c.name), c.kind) << c.what;
    QString why;
    EXPECT_EQ(
        saveDocument(ProfileDocument::fromBytes("[Saved]\r\n"), c.name, &why),
        c.saved)
        << c.what;
    EXPECT_EQ(why.isEmpty(), c.saved) << c.what << why.toStdString();
  }
  // The link to a file stays a link; the file it leads to was written.
  EXPECT_TRUE(QFileInfo(linkToFile).isSymLink());
  EXPECT_EQ(readFile(target), QByteArray("[Saved]\r\n"));
  EXPECT_FALSE(QFileInfo::exists(d + QStringLiteral("/made.ini")));
  EXPECT_FALSE(QFileInfo(fifo).isFile());
  EXPECT_TRUE(QFileInfo(folder).isDir());

  // A new file: only where nothing stands, a link into nothing included.
  for (const QString &taken : {path(), linkToFile, dangling, fifo, folder}) {
    QString why;
    EXPECT_FALSE(createNewFile(taken, "[New]\r\n", &why))
        << taken.toStdString();
    EXPECT_FALSE(why.isEmpty());
  }
  EXPECT_FALSE(QFileInfo::exists(d + QStringLiteral("/made.ini")));
  EXPECT_EQ(readFile(target), QByteArray("[Saved]\r\n"));
  const QString fresh = d + QStringLiteral("/fresh.ini");
  EXPECT_TRUE(createNewFile(fresh, "[New]\r\n"));
  EXPECT_EQ(readFile(fresh), QByteArray("[New]\r\n"));
  QString why;
  EXPECT_FALSE(createNewFile(d + QStringLiteral("/no/such/x.ini"), "x", &why));
  EXPECT_FALSE(why.isEmpty());
}

// A full disk or a failing sync while a profile is written: the old file
// keeps every byte and the reason is given; a new file does not appear
// half written.
TEST_F(ProfileFile, AFailingDiskKeepsTheOldFileAndMakesNoHalfNewOne) {
  using testsupport::DiskFault;
  const QString fresh = dir_.path() + QStringLiteral("/fresh.ini");
  const struct {
    DiskFault::Step step;
    int error;
    const char *reason;
  } cases[] = {{DiskFault::AfterSomeBytes, ENOSPC, "Platte voll"},
               {DiskFault::Sync, EIO, "Ein-/Ausgabefehler"}};
  for (const auto &c : cases) {
    SCOPED_TRACE(DiskFault::name(c.step));
    QString saved;
    QString created;
    {
      const DiskFault fault(c.step, c.error);
      EXPECT_FALSE(writeProfileString(QStringLiteral("Graph"),
                                      QStringLiteral("Wert1"),
                                      QStringLiteral("1"), path()));
      EXPECT_FALSE(saveDocument(ProfileDocument::fromBytes("[Saved]\r\n"),
                                path(), &saved));
      EXPECT_FALSE(createNewFile(fresh, "[New]\r\nWert1=0\r\n", &created));
    }
    EXPECT_EQ(readFile(path()), Sample);
    EXPECT_EQ(saved, QStringLiteral("Einstellungen nicht gespeichert: %1 (%2)")
                         .arg(path(), QString::fromUtf8(c.reason)));
    EXPECT_EQ(created, QString::fromUtf8(c.reason));
    EXPECT_FALSE(QFileInfo::exists(fresh));
    EXPECT_EQ(QDir(dir_.path()).entryList(QDir::Files | QDir::Hidden).size(),
              1);
  }
}
