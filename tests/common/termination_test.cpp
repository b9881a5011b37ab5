// A program asked to end by a signal ends within a second, even when it is
// blocked where its event loop cannot run.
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
      QProcess program;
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
