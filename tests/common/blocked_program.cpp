// A program that has set up its end on signals, then:
// - "fifo PATH" or "sleep": blocks before its event loop runs, as a
//   program does that opens a FIFO without a writer or sits in a long
//   timed wait;
// - "work MS": on the signal, works MS ms on its end, asking for more time
//   as it goes, then ends with 0 ("endless" never finishes);
// - "fsize PATH": writes PATH beyond a file size limit of 10 bytes and
//   prints what the write said.
#include "common/termination.h"

#include <QCoreApplication>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

namespace {
void sleepMs(long ms) {
  timespec left{ms / 1000, (ms % 1000) * 1000000L};
  while (::nanosleep(&left, &left) != 0 && errno == EINTR) {
  }
}
} // namespace

int main(int argc, char **argv) {
  QCoreApplication app(argc, argv);
  const char *mode = argc > 1 ? argv[1] : "";
  if (std::strcmp(mode, "work") == 0 || std::strcmp(mode, "endless") == 0) {
    const bool endless = std::strcmp(mode, "endless") == 0;
    const long ms = argc > 2 ? std::atol(argv[2]) : 0;
    lab::onTerminationSignal([&app, endless, ms] {
      for (long done = 0; endless || done < ms; done += 50) {
        lab::extendTerminationGrace(500);
        sleepMs(50);
      }
      std::puts("finished");
      std::fflush(stdout);
      app.quit();
    });
    std::puts("working");
    std::fflush(stdout);
    return app.exec();
  }
  lab::onTerminationSignal([&app] { app.quit(); });
  if (std::strcmp(mode, "fsize") == 0 && argc > 2) {
    rlimit l{};
    ::getrlimit(RLIMIT_FSIZE, &l);
    l.rlim_cur = 10;
    ::setrlimit(RLIMIT_FSIZE, &l);
    const int fd = ::open(argv[2], O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const char bytes[64] = {};
    const ssize_t n = ::write(fd, bytes, sizeof bytes); // the first 10
    const ssize_t m = ::write(fd, bytes, sizeof bytes); // none more
    std::printf("%zd %zd %s\n", n, m, m < 0 && errno == EFBIG ? "EFBIG" : "?");
    return 0;
  }
  std::puts("blocking");
  std::fflush(stdout);
  if (argc > 2 && std::strcmp(mode, "fifo") == 0) {
    // Retried on EINTR as the file layers of libraries do.
    int fd;
    do
      fd = ::open(argv[2], O_RDONLY);
    while (fd < 0 && errno == EINTR);
  } else {
    sleepMs(60000);
  }
  return app.exec();
}
