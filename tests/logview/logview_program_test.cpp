// The logview program as reports and scripts run it: --export without a
// window and without a display, with nothing set for Qt's platform.
#include "stationlog.h"

#include <QFile>
#include <QImage>
#include <QProcess>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

struct ProgramRun {
  int exitCode = -1;
  QString err;
};

ProgramRun logview(const QStringList &args) {
  QProcess p;
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  for (const char *name : {"QT_QPA_PLATFORM", "DISPLAY", "WAYLAND_DISPLAY"})
    env.remove(QString::fromLatin1(name));
  p.setProcessEnvironment(env);
  p.start(QStringLiteral(LOGVIEW_BINARY), args);
  ProgramRun r;
  if (!p.waitForFinished(60000)) {
    p.kill();
    p.waitForFinished();
    r.err = QStringLiteral("did not end");
    return r;
  }
  r.exitCode = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
  r.err = QString::fromLocal8Bit(p.readAllStandardError());
  return r;
}

} // namespace

TEST(LogviewProgram, ExportsWithoutADisplay) {
  QTemporaryDir dir;
  const QString log = dir.filePath(QStringLiteral("Lauf_07.csv"));
  {
    QFile f(log);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    // A cut last line is left out and said; the export still works.
    f.write(testlog::logBytes(testlog::run(600),
                              QLocale(QLocale::German, QLocale::Germany)) +
            "09:05:00;14");
  }
  const QString png = dir.filePath(QStringLiteral("out.png"));
  ProgramRun r = logview({log, QStringLiteral("--export"), png});
  ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
  EXPECT_NE(r.err.indexOf(QStringLiteral("unvollständig")), -1)
      << r.err.toStdString();
  EXPECT_EQ(QImage(png).size(), QSize(1200, 700));

  const QString svg = dir.filePath(QStringLiteral("out.svg"));
  r = logview({log, QStringLiteral("--export"), svg, QStringLiteral("--size"),
               QStringLiteral("800x500")});
  ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
  QFile s(svg);
  ASSERT_TRUE(s.open(QIODevice::ReadOnly));
  EXPECT_TRUE(s.readAll().contains("<svg"));

  const QString csv = dir.filePath(QStringLiteral("out.csv"));
  r = logview({log, QStringLiteral("--export"), csv});
  ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
  QFile c(csv);
  ASSERT_TRUE(c.open(QIODevice::ReadOnly));
  const QList<QByteArray> rows = c.readAll().split('\n');
  ASSERT_EQ(rows.size(), 602); // the column line, 600 lines, the last end
  EXPECT_EQ(rows[1], QByteArray("09:00:00,0,,0,1.5,-0.5,800\r"));
}

TEST(LogviewProgram, NamesTheLineThatDoesNotFitAndWritesNothing) {
  QTemporaryDir dir;
  const QString log = dir.filePath(QStringLiteral("kaputt.csv"));
  {
    QFile f(log);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(testlog::logBytes(testlog::run(3), QLocale::c()) +
            "09:00:02;1;2;3;4;x\r\n");
  }
  const QString png = dir.filePath(QStringLiteral("out.png"));
  const ProgramRun r = logview({log, QStringLiteral("--export"), png});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_NE(r.err.indexOf(QStringLiteral("Zeile 12 passt nicht")), -1)
      << r.err.toStdString();
  EXPECT_FALSE(QFile::exists(png));

  EXPECT_EQ(logview({QStringLiteral("--export"), png}).exitCode, 2);
  EXPECT_EQ(logview({log, QStringLiteral("--export"), png,
                     QStringLiteral("--size"), QStringLiteral("big")})
                .exitCode,
            2);
}
