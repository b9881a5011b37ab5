// Each port's side of labsim: its pseudo-terminal with the line settings
// the program set on it, the stable link in the runtime folder, a cable
// pulled and plugged back, and the bytes moved between the terminal and
// the instrument's SimPort.
#include "tools/labsim/transport.h"

#include "tools/labsim/instruments.h"
#include "tools/labsim/linesettings.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <filesystem>
#include <string_view>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

namespace labsim {

namespace {

// Bytes a program may leave unread before the port overruns, as a serial
// driver's receive buffer does; a terminal nobody reads never fills up
// with stale lines.
constexpr int OverrunBytes = 4096;
// Answer bytes kept while the terminal takes no more.
constexpr std::size_t MaxPending = 64 * 1024;
constexpr std::size_t ReadBytes = 256;

std::string errorText(const std::string &what) {
  return what + ": " + std::strerror(errno);
}

speed_t speedFor(int baud) {
  switch (baud) {
  case 9600:
    return B9600;
  case 19200:
    return B19200;
  case 38400:
    return B38400;
  default:
    return B9600;
  }
}

// The runtime folder: ours alone (0700), a stale one of an earlier labsim
// with the same process id is taken over, anything else is refused.
bool makeFolder(const std::string &path, bool mustBeNew, bool &created,
                std::string &error) {
  created = false;
  if (::mkdir(path.c_str(), 0700) == 0) {
    created = true;
    return true;
  }
  if (errno != EEXIST) {
    error = errorText("cannot create " + path);
    return false;
  }
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) ||
      st.st_uid != ::getuid()) {
    error = path + " exists and is not a folder of this user; "
                   "choose another with --runtime-dir";
    return false;
  }
  created = mustBeNew; // a stale folder of ours: remove it when done
  return true;
}

} // namespace

bool Transport::openLines(std::string &error) {
  if (!options_.runtimeDir.empty()) {
    // Named absolutely: the programs take a relative device name as one
    // under /dev, and they may run in another folder.
    folder_ = std::filesystem::absolute(options_.runtimeDir)
                  .lexically_normal()
                  .string();
    if (folder_.size() > 1 && folder_.back() == '/')
      folder_.pop_back();
    if (!makeFolder(folder_, false, ownFolder_, error))
      return false;
  } else {
    const char *runtime = std::getenv("XDG_RUNTIME_DIR");
    struct stat st {};
    std::string base = "/tmp";
    if (runtime && *runtime && ::stat(runtime, &st) == 0 && S_ISDIR(st.st_mode))
      base = runtime;
    folder_ = base + "/labsim-" + std::to_string(::getpid());
    if (!makeFolder(folder_, true, ownFolder_, error))
      return false;
  }

  for (const auto &port : scenario_.ports) {
    Line line;
    line.sim = port.get();
    line.link = folder_ + "/COM" + std::to_string(port->number());
    line.plan = replugFor(options_, port->number());
    line.onceAt = line.plan.after > 0 ? line.plan.after : -1;
    line.periodicAt = line.plan.every > 0 ? line.plan.every : -1;
    lines_.push_back(std::move(line));
  }
  for (const Line &line : lines_) {
    // The links replace earlier links of ours, never a file of the user's.
    struct stat st {};
    if (::lstat(line.link.c_str(), &st) == 0 && !S_ISLNK(st.st_mode)) {
      error = line.link + " exists and is not a link; choose another folder "
                          "with --runtime-dir";
      return false;
    }
  }
  const Micros t = now();
  for (Line &line : lines_) {
    if (!openTerminal(line, error) || !pointLink(line, error))
      return false;
    line.sim->setFaults(faultsFor(options_, line.sim->number()), t);
  }

  return true;
}

void Transport::closeLines() {
  for (Line &line : lines_) {
    closeTerminal(line);
    if (line.linked)
      ::unlink(line.link.c_str());
  }
  lines_.clear();
  if (ownFolder_ && !folder_.empty()) {
    // Only what labsim itself puts there; a folder with anything else in it
    // stays.
    if (DIR *d = ::opendir(folder_.c_str())) {
      while (dirent *e = ::readdir(d)) {
        const std::string path = folder_ + "/" + e->d_name;
        struct stat st {};
        if (std::string_view(e->d_name).rfind("COM", 0) == 0 &&
            ::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode))
          ::unlink(path.c_str());
      }
      ::closedir(d);
    }
    ::rmdir(folder_.c_str());
    ownFolder_ = false;
  }
}

std::vector<std::string> Transport::mapping() const {
  std::vector<std::string> out;
  for (const Line &line : lines_)
    out.push_back("COM" + std::to_string(line.sim->number()) + "=" + line.link);
  return out;
}

std::vector<std::string> Transport::description() const {
  std::vector<std::string> out;
  for (const Line &line : lines_)
    out.push_back("COM" + std::to_string(line.sim->number()) + " " +
                  std::string(line.sim->device().description()) + ", " +
                  std::to_string(line.sim->baud()) + " baud, " + line.terminal);
  return out;
}

bool Transport::openTerminal(Line &line, std::string &error) {
  const int master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (master < 0) {
    error = errorText("cannot open a pseudo-terminal");
    return false;
  }
  char name[128] = {};
  if (::grantpt(master) != 0 || ::unlockpt(master) != 0 ||
      ::ptsname_r(master, name, sizeof name) != 0) {
    error = errorText("cannot set up a pseudo-terminal");
    ::close(master);
    return false;
  }
  // Our own descriptor of the slave stays open for the terminal's life: the
  // master then never reads end of file or EIO while the program has not
  // opened its side yet or has closed it, and the line settings stay put.
  const int keep = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (keep < 0) {
    error = errorText(std::string("cannot open ") + name);
    ::close(master);
    return false;
  }
  termios t{};
  if (::tcgetattr(keep, &t) == 0) {
    ::cfmakeraw(&t);
    ::cfsetspeed(&t, speedFor(line.sim->baud()));
    ::tcsetattr(keep, TCSANOW, &t);
  }
  ::fcntl(master, F_SETFL, ::fcntl(master, F_GETFL) | O_NONBLOCK);
  line.master = master;
  line.keep = keep;
  line.terminal = name;
  line.framing = line.sim->framing();
  line.rules = {};
  return true;
}

void Transport::watchFraming(Line &line) {
  termios t{};
  if (line.keep < 0 || ::tcgetattr(line.keep, &t) != 0)
    return;
  const LineSettings settings = lineSettingsOf(t);
  const Framing &f = settings.framing;
  line.rules = settings.rules;
  if (f == line.framing)
    return;
  const Framing own = line.sim->framing();
  const bool was = line.framing.garbles(own);
  line.framing = f;
  const std::string port = "COM" + std::to_string(line.sim->number());
  if (f.garbles(own))
    note(port + " line settings " + (f.baud ? f.text() : "0 baud") +
         ", the instrument's are " + own.text() +
         ": what passes either way arrives garbled");
  else if (was)
    note(port + " line settings " + f.text() + " match the instrument again");
}

void Transport::closeTerminal(Line &line) {
  if (line.master >= 0)
    ::close(line.master);
  if (line.keep >= 0)
    ::close(line.keep);
  line.master = line.keep = -1;
  line.pending.clear();
}

bool Transport::pointLink(Line &line, std::string &error) {
  // A new link under a temporary name, renamed over the old one: a program
  // looking at the link sees the old terminal or the new, never nothing.
  const std::size_t slash = line.link.rfind('/');
  const std::string temporary = line.link.substr(0, slash + 1) + "." +
                                line.link.substr(slash + 1) + ".labsim-new";
  ::unlink(temporary.c_str());
  if (::symlink(line.terminal.c_str(), temporary.c_str()) != 0 ||
      ::rename(temporary.c_str(), line.link.c_str()) != 0) {
    error = errorText("cannot make the link " + line.link);
    ::unlink(temporary.c_str());
    return false;
  }
  line.linked = true;
  return true;
}

void Transport::flush(Line &line) {
  while (!line.pending.empty() && line.master >= 0) {
    const ssize_t n =
        ::write(line.master, line.pending.data(), line.pending.size());
    if (n > 0) {
      line.pending.erase(0, static_cast<std::size_t>(n));
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else {
      break; // full for now (EAGAIN); POLLOUT tells when it takes more
    }
  }
}

void Transport::deliver(Line &line, const Chunk &chunk) {
  watchFraming(line);
  const Framing own = line.sim->framing();
  const bool garbled = line.framing.garbles(own);
  const std::string bytes =
      garbled ? (line.framing.baud
                     ? reframe(chunk.bytes, own, line.framing, line.rules)
                     : std::string())
              : chunk.bytes;
  int waiting = 0;
  if (::ioctl(line.keep, FIONREAD, &waiting) == 0 &&
      waiting + static_cast<long>(bytes.size()) > OverrunBytes) {
    ::tcflush(line.keep, TCIFLUSH);
    if (line.overruns++ == 0)
      note("COM" + std::to_string(line.sim->number()) +
           " overrun: nobody reads this port, its old bytes are dropped");
  }
  if (options_.verbose)
    log("COM" + std::to_string(line.sim->number()) + " -> " +
        printable(bytes, line.sim->device().lineEnd().empty()) +
        (chunk.note.empty() ? "" : " " + chunk.note) +
        (garbled ? " [fault: line settings " + line.framing.text() +
                       ", sent as " + printable(chunk.bytes) + "]"
                 : "") +
        (now() - chunk.at > millis(5)
             ? " (late by " + std::to_string((now() - chunk.at) / 1000) + " ms)"
             : ""));
  line.pending += bytes;
  if (line.pending.size() > MaxPending)
    line.pending.erase(0, line.pending.size() - MaxPending);
  flush(line);
}

void Transport::readFrom(Line &line) {
  char buffer[ReadBytes];
  const ssize_t n = ::read(line.master, buffer, sizeof buffer);
  if (n <= 0)
    return;
  const std::string bytes(buffer, static_cast<std::size_t>(n));
  const Micros t = now();
  const bool binary = line.sim->device().lineEnd().empty();
  std::string decoded;
  if (binary && options_.verbose) {
    // The frames this read completes, read as the module will.
    if (!line.command.empty() && t - line.commandAt > StepperModule::FrameGap)
      line.command.clear();
    line.commandAt = t;
    for (char c : bytes) {
      line.command.push_back(c);
      if (line.command.size() == 9) {
        decoded += " " + StepperModule::describeCommand(line.command);
        line.command.clear();
      }
    }
  }
  watchFraming(line);
  const Framing own = line.sim->framing();
  // The instrument's UART drops what it cannot frame.
  const std::string arrives =
      !line.framing.garbles(own) ? bytes
      : line.framing.baud
          ? reframe(bytes, line.framing, own, {true, true, false})
          : std::string();
  log("COM" + std::to_string(line.sim->number()) + " <- " +
      printable(bytes, binary) + decoded +
      (arrives != bytes ? " [fault: line settings " + line.framing.text() +
                              ", arrives as " + printable(arrives, binary) + "]"
                        : ""));
  line.sim->receive(arrives, t);
}

void Transport::pull(Line &line, Micros t, bool untilPlugged) {
  closeTerminal(line);
  ::unlink(line.link.c_str());
  line.linked = false;
  line.sim->setConnected(false, t);
  line.pulled = true;
  line.heldOut = untilPlugged;
  line.command.clear();
  line.plugBackAt = untilPlugged ? -1 : t + line.plan.down;
  if (line.onceAt >= 0 && line.onceAt <= t)
    line.onceAt = -1;
  line.periodicAt = -1;
  note("COM" + std::to_string(line.sim->number()) + " cable pulled");
}

void Transport::plug(Line &line, Micros t) {
  std::string error;
  if (!openTerminal(line, error) || !pointLink(line, error)) {
    // Try again shortly; the run goes on without this port meanwhile.
    note("COM" + std::to_string(line.sim->number()) + ": " + error);
    closeTerminal(line);
    line.plugBackAt = t + millis(500);
    return;
  }
  line.pulled = false;
  line.heldOut = false;
  line.plugBackAt = -1;
  line.sim->setConnected(true, t);
  if (line.plan.every > 0)
    line.periodicAt = t + line.plan.every;
  note("COM" + std::to_string(line.sim->number()) + " plugged back in (" +
       line.terminal + ")");
}

} // namespace labsim
