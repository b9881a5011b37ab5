// A program that has set up its end on signals and then blocks before its
// event loop runs, as a program does that opens a FIFO without a writer
// or sits in a long timed wait: "fifo PATH" or "sleep".
#include "common/termination.h"

#include <QCoreApplication>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <unistd.h>

int main(int argc, char **argv) {
  QCoreApplication app(argc, argv);
  lab::onTerminationSignal([&app] { app.quit(); });
  std::puts("blocking");
  std::fflush(stdout);
  if (argc > 2 && std::strcmp(argv[1], "fifo") == 0) {
    // Retried on EINTR as the file layers of libraries do.
    int fd;
    do
      fd = ::open(argv[2], O_RDONLY);
    while (fd < 0 && errno == EINTR);
  } else {
    timespec left{60, 0};
    while (::nanosleep(&left, &left) != 0 && errno == EINTR) {
    }
  }
  return app.exec();
}
