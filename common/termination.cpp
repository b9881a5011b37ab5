#include "common/termination.h"

#include <QCoreApplication>
#include <QSocketNotifier>
#include <csignal>
#include <fcntl.h>
#include <unistd.h>

namespace lab {

namespace {
int signalPipe[2] = {-1, -1};

extern "C" void onSignal(int signo) {
  const char byte = static_cast<char>(signo);
  // Nothing but a write is safe here; the event loop does the rest.
  [[maybe_unused]] const ssize_t n = ::write(signalPipe[1], &byte, 1);
}
} // namespace

void onTerminationSignal(std::function<void()> handler) {
  if (signalPipe[0] >= 0 || ::pipe2(signalPipe, O_CLOEXEC | O_NONBLOCK) != 0)
    return;
  auto *notifier = new QSocketNotifier(signalPipe[0], QSocketNotifier::Read,
                                       QCoreApplication::instance());
  QObject::connect(notifier, &QSocketNotifier::activated, notifier,
                   [handler = std::move(handler)] {
                     char buf[16];
                     while (::read(signalPipe[0], buf, sizeof buf) > 0) {
                     }
                     handler();
                   });
  struct sigaction action {};
  action.sa_handler = onSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  for (int signo : {SIGTERM, SIGINT, SIGHUP})
    ::sigaction(signo, &action, nullptr);
}

} // namespace lab
