// A program asked to end by a signal ends within a second, even when it is
// blocked where its event loop cannot run.
#include "common/termination.h"
#include "programenv.h"
#include <QElapsedTimer>

#include <QProcess>
#include <QTemporaryDir>
#include <csignal>
#include <gtest/gtest.h>
#include <sys/stat.h>

TEST(Termination, ABlockedProgramEndsWithinASecondOfTheSignal) {
  QTemporaryDir dir;
  const QString fifo = dir.filePath(QStringLiteral("fifo"));
  ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
  const QStringList blocks[] = {{QStringLiteral("fifo"), fifo},
                                {QStringLiteral("sleep")}};
  for (const QStringList &args : blocks) {
    for (int signo : {SIGTERM, SIGINT}) {
      testsupport::ProgramFolders folders;
      QProcess program;
      folders.prepare(program);
      program.start(QStringLiteral(BLOCKED_PROGRAM), args);
      ASSERT_TRUE(program.waitForStarted(5000));
      // It says so just before it blocks.
      QByteArray out;
      while (!out.contains("blocking") && program.waitForReadyRead(10000))
        out += program.readAllStandardOutput();
      ASSERT_TRUE(out.contains("blocking")) << args.join(' ').toStdString();
      QElapsedTimer t;
      t.start();
      ::kill(static_cast<pid_t>(program.processId()), signo);
      const bool ended = program.waitForFinished(5000);
      const qint64 ms = t.elapsed();
      if (!ended) {
        program.kill();
        program.waitForFinished();
      }
      ASSERT_TRUE(ended) << args.join(' ').toStdString() << " signal " << signo;
      // A second, and some room for a loaded machine to deliver it.
      EXPECT_LT(ms, 1300) << args.join(' ').toStdString();
    }
  }
}

namespace {
// Starts the program and waits for its first line.
bool startAndWaitFor(QProcess &program, const QStringList &args,
                     const QByteArray &line) {
  program.start(QStringLiteral(BLOCKED_PROGRAM), args);
  if (!program.waitForStarted(5000))
    return false;
  QByteArray out;
  while (!out.contains(line) && program.waitForReadyRead(10000))
    out += program.readAllStandardOutput();
  return out.contains(line);
}
} // namespace

// An end that asks for more time as it goes (the last lines of a log) is
// not cut at the second; one that never finishes still ends, by the
// signal, at the last moment.
TEST(Termination, AnEndThatAsksForTimeGetsItWithinTheLimit) {
  {
    testsupport::ProgramFolders folders;
    QProcess program;
    folders.prepare(program);
    ASSERT_TRUE(startAndWaitFor(
        program, {QStringLiteral("work"), QStringLiteral("2500")}, "working"));
    QElapsedTimer t;
    t.start();
    ::kill(static_cast<pid_t>(program.processId()), SIGTERM);
    ASSERT_TRUE(program.waitForFinished(8000));
    EXPECT_GE(t.elapsed(), 2400);
    EXPECT_EQ(program.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(program.exitCode(), 0);
    EXPECT_TRUE(program.readAllStandardOutput().contains("finished"));
  }
  {
    testsupport::ProgramFolders folders;
    QProcess program;
    folders.prepare(program);
    ASSERT_TRUE(
        startAndWaitFor(program, {QStringLiteral("endless")}, "working"));
    QElapsedTimer t;
    t.start();
    ::kill(static_cast<pid_t>(program.processId()), SIGTERM);
    const bool ended = program.waitForFinished(lab::MaxGraceMs + 5000);
    const qint64 ms = t.elapsed();
    if (!ended) {
      program.kill();
      program.waitForFinished();
    }
    ASSERT_TRUE(ended);
    EXPECT_GE(ms, lab::MaxGraceMs - 100);
    EXPECT_LT(ms, lab::MaxGraceMs + 1000);
    EXPECT_EQ(program.exitStatus(), QProcess::CrashExit); // by the signal
  }
}

// A file at the size limit fails to be written; the program goes on.
TEST(Termination, TheFileSizeLimitIsAWriteErrorNotTheEnd) {
  QTemporaryDir dir;
  testsupport::ProgramFolders folders;
  QProcess program;
  folders.prepare(program);
  program.start(QStringLiteral(BLOCKED_PROGRAM),
                {QStringLiteral("fsize"), dir.filePath(QStringLiteral("f"))});
  ASSERT_TRUE(program.waitForFinished(5000));
  EXPECT_EQ(program.exitStatus(), QProcess::NormalExit);
  EXPECT_EQ(program.exitCode(), 0);
  EXPECT_EQ(program.readAllStandardOutput(), QByteArray("10 -1 EFBIG\n"));
}
