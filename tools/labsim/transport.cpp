// The loop that runs labsim in real time: one poll() over the terminals,
// the signals and the trainer's console, the lesson script's steps, the
// periodic state note, and the program started under labsim. What happens
// on each port's terminal is in terminals.cpp.
#include "tools/labsim/transport.h"

#include "common/regularfile.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

namespace labsim {

namespace {

// No lesson script is this long.
constexpr long long MaxScriptBytes = 1 << 20;

int signalPipe[2] = {-1, -1};

void onSignal(int sig) {
  const int saved = errno;
  const unsigned char b = static_cast<unsigned char>(sig);
  [[maybe_unused]] ssize_t n = ::write(signalPipe[1], &b, 1);
  errno = saved;
}

} // namespace

Transport::Transport(Scenario &scenario, const Options &options)
    : scenario_(scenario), options_(options) {
  timespec ts{};
  ::clock_gettime(CLOCK_MONOTONIC, &ts);
  startNs_ = static_cast<long long>(ts.tv_sec) * 1'000'000'000LL + ts.tv_nsec;
}

Transport::~Transport() { cleanUp(); }

Micros Transport::now() const {
  timespec ts{};
  ::clock_gettime(CLOCK_MONOTONIC, &ts);
  const long long ns =
      static_cast<long long>(ts.tv_sec) * 1'000'000'000LL + ts.tv_nsec;
  return (ns - startNs_) / 1000;
}

void Transport::log(const std::string &text) const {
  if (!options_.verbose)
    return;
  const Micros t = now();
  std::fprintf(stderr, "[%4lld.%03lld] %s\n",
               static_cast<long long>(t / 1000000),
               static_cast<long long>(t / 1000 % 1000), text.c_str());
}

void Transport::note(const std::string &text) const {
  if (options_.verbose)
    log(text);
  else
    std::fprintf(stderr, "labsim: %s\n", text.c_str());
}

bool Transport::start(std::string &error) {
  if (!openLines(error))
    return false;

  console_ = std::make_unique<Console>(
      scenario_, [this](SimPort &port, bool in, Micros at) -> std::string {
        Line *line = lineOf(port);
        if (!line)
          return "no such port";
        if (in)
          plug(*line, at);
        else
          pull(*line, at, true);
        return {};
      });
  if (!options_.script.empty()) {
    // A script is a regular file of some lines; a FIFO or a device under
    // its name is refused at once instead of waiting or reading for ever.
    std::string text;
    const lab::files::Check c =
        lab::files::readRegular(options_.script.c_str(), MaxScriptBytes, text);
    if (c.status != lab::files::Status::Read) {
      error = "cannot read the script " + options_.script + ": " +
              lab::files::describe(c, MaxScriptBytes);
      return false;
    }
    std::string e;
    script_ = parseScript(text, e);
    if (!e.empty()) {
      error = options_.script + ", " + e;
      return false;
    }
  }
  consoleOn_ =
      !options_.noConsole && (options_.console || ::isatty(STDIN_FILENO) == 1);
  if (options_.verbose && options_.stateEvery > 0)
    nextState_ = seconds(options_.stateEvery);

  if (::pipe2(signalPipe, O_CLOEXEC | O_NONBLOCK) != 0) {
    error = std::string("cannot make a pipe: ") + std::strerror(errno);
    return false;
  }
  struct sigaction sa {};
  sa.sa_handler = onSignal;
  ::sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_RESTART;
  for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGCHLD})
    ::sigaction(sig, &sa, nullptr);
  ::signal(SIGPIPE, SIG_IGN);
  return true;
}

void Transport::step(Micros t) {
  while (scriptNext_ < script_.size() && script_[scriptNext_].at <= t) {
    const ScriptStep &s = script_[scriptNext_++];
    command(s.command, "script", t);
  }
  for (Line &line : lines_) {
    if (line.pulled) {
      if (line.plugBackAt >= 0 && t >= line.plugBackAt)
        plug(line, t);
    } else if ((line.onceAt >= 0 && t >= line.onceAt) ||
               (line.periodicAt >= 0 && t >= line.periodicAt)) {
      pull(line, t);
    }
    // A pulled line still runs its instrument; what it sends is lost.
    for (const Chunk &chunk : line.sim->take(t))
      if (!line.pulled)
        deliver(line, chunk);
    for (const PortEvent &e : line.sim->takeEvents())
      log("COM" + std::to_string(line.sim->number()) + " " + e.text);
  }
  if (nextState_ >= 0 && t >= nextState_) {
    logState(t);
    nextState_ += seconds(options_.stateEvery);
    if (nextState_ <= t)
      nextState_ = t + seconds(options_.stateEvery);
  }
}

void Transport::logState(Micros t) {
  if (scenario_.plant) {
    scenario_.plant->advanceTo(t);
    log("plant " + scenario_.plant->stateNote());
    return;
  }
  for (Line &line : lines_) {
    const std::string state = line.sim->device().stateNote(t);
    if (!state.empty())
      log("COM" + std::to_string(line.sim->number()) + " state " + state);
  }
}

Transport::Line *Transport::lineOf(const SimPort &port) {
  for (Line &line : lines_)
    if (line.sim == &port)
      return &line;
  return nullptr;
}

void Transport::command(const std::string &text, const char *from, Micros t) {
  const Console::Result r = console_->execute(text, t);
  if (r.lines.empty())
    return;
  const std::string head = std::string(from) + ": " + text + " -> ";
  if (r.lines.size() == 1) {
    note(head + r.lines[0]);
  } else {
    note(head + "ok");
    for (const std::string &l : r.lines)
      note("  " + l);
  }
  if (r.quit) {
    stopAsked_ = true;
    ++stopSignals_;
  }
}

void Transport::readConsole() {
  char buffer[256];
  const ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
  // Read only when poll() said so: stdin is shared with the shell and
  // stays blocking.
  if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) {
    consoleOn_ = false; // end of input: the instruments run on
    return;
  }
  if (n < 0)
    return;
  consoleInput_.append(buffer, static_cast<std::size_t>(n));
  std::size_t nl;
  while ((nl = consoleInput_.find('\n')) != std::string::npos) {
    std::string text = consoleInput_.substr(0, nl);
    consoleInput_.erase(0, nl + 1);
    if (!text.empty() && text.back() == '\r')
      text.pop_back();
    command(text, "console", now());
  }
  if (consoleInput_.size() > 4096)
    consoleInput_.clear();
}

Micros Transport::nextWake() const {
  Micros wake = -1;
  auto consider = [&](Micros c) {
    if (c >= 0 && (wake < 0 || c < wake))
      wake = c;
  };
  if (scriptNext_ < script_.size())
    consider(script_[scriptNext_].at);
  consider(nextState_);
  for (const Line &line : lines_) {
    if (auto e = line.sim->nextEvent())
      consider(*e);
    consider(line.onceAt);
    consider(line.periodicAt);
    consider(line.plugBackAt);
  }
  return wake;
}

bool Transport::turn(pid_t child, int &status) {
  step(now());

  std::vector<pollfd> fds;
  fds.push_back({signalPipe[0], POLLIN, 0});
  const Micros t = now();
  for (const Line &line : lines_) {
    short events = 0;
    if (!line.pulled && line.sim->wantsInput(t))
      events |= POLLIN;
    if (!line.pending.empty())
      events |= POLLOUT;
    fds.push_back({line.pulled ? -1 : line.master, events, 0});
  }
  const std::size_t consoleIndex = fds.size();
  if (consoleOn_)
    fds.push_back({STDIN_FILENO, POLLIN, 0});
  const Micros wake = nextWake();
  // Wake at least once a second, whatever happens.
  Micros wait =
      wake < 0 ? seconds(1) : std::clamp<Micros>(wake - t, 0, seconds(1));
  timespec timeout{static_cast<time_t>(wait / 1000000),
                   static_cast<long>(wait % 1000000) * 1000};
  const int ready = ::ppoll(fds.data(), fds.size(), &timeout, nullptr);
  if (ready < 0 && errno != EINTR) {
    std::perror("labsim: poll");
    status = 1;
    return false;
  }
  if (ready <= 0)
    return true;

  if (fds[0].revents & POLLIN) {
    unsigned char sig = 0;
    while (::read(signalPipe[0], &sig, 1) == 1) {
      if (sig == SIGCHLD)
        continue;
      ++stopSignals_;
      stopAsked_ = true;
      if (child > 0)
        ::kill(child, stopSignals_ > 1 ? SIGKILL : sig);
    }
    if (child > 0) {
      int wstatus = 0;
      if (::waitpid(child, &wstatus, WNOHANG) == child) {
        status = WIFEXITED(wstatus)     ? WEXITSTATUS(wstatus)
                 : WIFSIGNALED(wstatus) ? 128 + WTERMSIG(wstatus)
                                        : 1;
        return false;
      }
    } else if (stopAsked_) {
      status = 0;
      return false;
    }
  }
  if (consoleOn_ && (fds[consoleIndex].revents & (POLLIN | POLLHUP)))
    readConsole();
  if (stopAsked_ && child <= 0) { // "quit" from the console or a script
    status = 0;
    return false;
  }
  if (stopAsked_ && child > 0 && stopSignals_ == 1 && !quitSent_) {
    quitSent_ = true;
    ::kill(child, SIGTERM);
  }
  for (std::size_t i = 0; i < lines_.size(); ++i) {
    Line &line = lines_[i];
    const short revents = fds[i + 1].revents;
    if (line.pulled || revents == 0)
      continue;
    if (revents & (POLLHUP | POLLERR | POLLNVAL)) {
      // Cannot happen while our own slave descriptor is open; should the
      // terminal break all the same, it is replaced as after a pulled cable
      // instead of waking this loop for ever.
      pull(line, now());
      continue;
    }
    if (revents & POLLIN)
      readFrom(line);
    if (revents & POLLOUT)
      flush(line);
  }
  return true;
}

int Transport::serve() {
  int status = 0;
  while (turn(-1, status)) {
  }
  return status;
}

int Transport::run(const std::vector<std::string> &program) {
  const pid_t child = ::fork();
  if (child < 0) {
    std::perror("labsim: fork");
    return 1;
  }
  if (child == 0) {
    ::signal(SIGPIPE, SIG_DFL);
    for (const Line &line : lines_)
      ::setenv(("COM" + std::to_string(line.sim->number())).c_str(),
               line.link.c_str(), 1);
    std::vector<char *> argv;
    for (const std::string &a : program)
      argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);
    ::execvp(argv[0], argv.data());
    std::fprintf(stderr, "labsim: cannot start %s: %s\n", argv[0],
                 std::strerror(errno));
    ::_exit(127);
  }
  int status = 0;
  while (turn(child, status)) {
  }
  return status;
}

void Transport::cleanUp() {
  closeLines();
  for (int &fd : signalPipe)
    if (fd >= 0) {
      ::close(fd);
      fd = -1;
    }
}

} // namespace labsim
