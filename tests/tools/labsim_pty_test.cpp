// labsim itself, end to end: the real program on real pseudo-terminals,
// opened the way any program opens a serial device. Every wait is bounded.
#include "programenv.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <map>
#include <optional>
#include <poll.h>
#include <regex>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// A fresh folder for one test; labsim's runtime folder goes inside it.
struct TempDir {
  std::string path;
  TempDir() {
    char name[] = "/tmp/labsim-test-XXXXXX";
    path = ::mkdtemp(name) ? name : "";
  }
  ~TempDir() {
    if (!path.empty())
      std::system(("rm -rf '" + path + "'").c_str());
  }
};

bool exists(const std::string &path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0;
}

std::string linkTarget(const std::string &link) {
  char buf[256] = {};
  const ssize_t n = ::readlink(link.c_str(), buf, sizeof buf - 1);
  return n > 0 ? std::string(buf, static_cast<std::size_t>(n)) : "";
}

// Reads from fd until `done` says so or the time is up.
std::string readUntil(int fd,
                      const std::function<bool(const std::string &)> &done,
                      std::chrono::milliseconds limit) {
  std::string out;
  const auto end = Clock::now() + limit;
  while (!done(out) && Clock::now() < end) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 20) > 0 && (p.revents & POLLIN)) {
      char buf[512];
      const ssize_t n = ::read(fd, buf, sizeof buf);
      if (n <= 0)
        break;
      out.append(buf, static_cast<std::size_t>(n));
    } else if (p.revents & (POLLHUP | POLLERR)) {
      break;
    }
  }
  return out;
}

// The program under test, with its stdout and stderr on pipes.
class Labsim {
public:
  // With `console`, its stdin is a pipe that say() writes to; else
  // /dev/null, so a test run from a terminal never shares it. It starts in
  // `workingDir` when one is given.
  explicit Labsim(std::vector<std::string> args, bool console = false,
                  const std::string &workingDir = {}) {
    int out[2], err[2], in[2];
    if (::pipe(out) != 0 || ::pipe(err) != 0 || ::pipe(in) != 0)
      return;
    const testsupport::ExecEnvironment env(own_.environment());
    const std::string work = workingDir.empty()
                                 ? QFile::encodeName(own_.work()).toStdString()
                                 : workingDir;
    pid_ = ::fork();
    if (pid_ == 0) {
      if (console)
        ::dup2(in[0], 0);
      else
        ::dup2(::open("/dev/null", O_RDONLY), 0);
      ::dup2(out[1], 1);
      ::dup2(err[1], 2);
      ::close(out[0]);
      ::close(err[0]);
      ::close(in[1]);
      if (::chdir(work.c_str()) != 0)
        ::_exit(125);
      std::vector<char *> argv{const_cast<char *>(LABSIM_EXE)};
      for (auto &a : args)
        argv.push_back(a.data());
      argv.push_back(nullptr);
      ::execve(LABSIM_EXE, argv.data(), env.pointers());
      ::_exit(126);
    }
    ::close(out[1]);
    ::close(err[1]);
    ::close(in[0]);
    out_ = out[0];
    err_ = err[0];
    in_ = in[1];
    ::fcntl(err_, F_SETFL, O_NONBLOCK);
  }
  ~Labsim() {
    if (pid_ > 0 && !status_) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    if (out_ >= 0)
      ::close(out_);
    if (err_ >= 0)
      ::close(err_);
    if (in_ >= 0)
      ::close(in_);
  }
  // A line typed at the console.
  void say(const std::string &line) {
    const std::string text = line + "\n";
    [[maybe_unused]] ssize_t n = ::write(in_, text.data(), text.size());
  }

  // The COM<n>=<link> lines it prints at start.
  std::map<int, std::string> mapping(std::size_t ports) {
    std::map<int, std::string> m;
    std::string text = readUntil(
        out_,
        [&](const std::string &t) {
          return static_cast<std::size_t>(
                     std::count(t.begin(), t.end(), '\n')) >= ports;
        },
        5s);
    static const std::regex line("COM(\\d+)=(\\S+)");
    for (std::sregex_iterator i(text.begin(), text.end(), line), e; i != e; ++i)
      m[std::stoi((*i)[1])] = (*i)[2];
    return m;
  }
  std::string output(std::chrono::milliseconds limit = 5s) {
    return readUntil(
        out_, [](const std::string &) { return false; }, limit);
  }
  std::string errors() {
    return readUntil(
        err_, [](const std::string &) { return false; }, 50ms);
  }
  // What it wrote to stderr until `part` shows (all of it, kept).
  bool errorsShow(const std::string &part,
                  std::chrono::milliseconds limit = 3s) {
    errText_ += readUntil(
        err_,
        [&](const std::string &t) {
          return (errText_ + t).find(part) != std::string::npos;
        },
        limit);
    return errText_.find(part) != std::string::npos;
  }
  const std::string &errorsSoFar() const { return errText_; }
  void signal(int sig) { ::kill(pid_, sig); }
  // The exit code, or nothing when it did not end in time.
  std::optional<int> wait(std::chrono::milliseconds limit = 5s) {
    const auto end = Clock::now() + limit;
    while (Clock::now() < end) {
      int st = 0;
      if (::waitpid(pid_, &st, WNOHANG) == pid_) {
        status_ = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
        return status_;
      }
      std::this_thread::sleep_for(5ms);
    }
    return std::nullopt;
  }

private:
  testsupport::ProgramFolders own_; // its home, settings and working folder
  pid_t pid_ = -1;
  int out_ = -1;
  int err_ = -1;
  int in_ = -1;
  std::string errText_;
  std::optional<int> status_;
};

// Opens a device as a program opens a serial port: plain termios, raw, at
// the instrument's baud rate (labsim reads a wrong one as a real line
// would).
int openRaw(const std::string &path, speed_t speed = B9600) {
  const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY);
  if (fd < 0)
    return -1;
  termios t{};
  ::tcgetattr(fd, &t);
  ::cfmakeraw(&t);
  ::cfsetspeed(&t, speed);
  ::tcsetattr(fd, TCSANOW, &t);
  return fd;
}

std::string ask(int fd, const std::string &request, const std::string &end,
                std::chrono::milliseconds limit = 2s) {
  if (!request.empty() && ::write(fd, request.data(), request.size()) !=
                              static_cast<ssize_t>(request.size()))
    return "write failed";
  return readUntil(
      fd,
      [&](const std::string &t) {
        return t.size() >= end.size() &&
               t.compare(t.size() - end.size(), end.size(), end) == 0;
      },
      limit);
}

} // namespace

TEST(LabsimPty, StationAnswersOnEveryPortAndCleansUpOnSigterm) {
  TempDir tmp;
  const std::string folder = tmp.path + "/run";
  Labsim sim({"--seed", "3", "--runtime-dir", folder});
  auto map = sim.mapping(5);
  ASSERT_EQ(map.size(), 5u) << sim.errors();
  for (int port : {1, 3, 4, 7, 8})
    EXPECT_EQ(map[port], folder + "/COM" + std::to_string(port));

  const int adam = openRaw(map[1]);
  const int pump = openRaw(map[3]);
  const int cori = openRaw(map[4], B38400);
  const int balance = openRaw(map[7], B19200);
  const int board = openRaw(map[8], B19200);
  ASSERT_GE(adam, 0);
  ASSERT_GE(pump, 0);
  ASSERT_GE(cori, 0);
  ASSERT_GE(balance, 0);
  ASSERT_GE(board, 0);

  EXPECT_TRUE(std::regex_match(ask(adam, "#020\r", "\r"),
                               std::regex(">[+-]\\d{4}\\.\\d\r")));
  EXPECT_EQ(ask(adam, "#050\r", "\r", 300ms), ""); // not its address
  EXPECT_EQ(ask(pump, "GN\rGRC\r", "\r\n0\r\n"), "0\r\n0\r\n");
  EXPECT_TRUE(std::regex_match(ask(cori, ":06800401220120\r\n", "\r\n"),
                               std::regex(":0680020122[0-9A-F]{4}\r\n")));
  // Unasked lines: the first whole one after whatever was waiting.
  const std::string weighed = ask(balance, "", "g\r\n");
  EXPECT_TRUE(std::regex_search(
      weighed, std::regex("  [ -]{3}[ -]\\d+\\.\\d{3} g\r\n$")))
      << weighed;
  const std::string pressure = ask(board, "", "\r\n");
  EXPECT_GE(std::count(pressure.begin(), pressure.end(), ';'), 5) << pressure;

  for (int fd : {adam, pump, cori, balance, board})
    ::close(fd);
  sim.signal(SIGTERM);
  EXPECT_EQ(sim.wait(), 0);
  EXPECT_FALSE(exists(folder));
}

TEST(LabsimPty, SyringeModuleAnswersTmclFrames) {
  TempDir tmp;
  Labsim sim({"--scenario", "syringe", "--runtime-dir", tmp.path + "/run"});
  auto map = sim.mapping(1);
  ASSERT_EQ(map.count(1), 1u) << sim.errors();
  const int fd = openRaw(map[1]);
  ASSERT_GE(fd, 0);
  // get axis parameter 1 (actual position)
  const std::string frame("\x01\x06\x01\x00\x00\x00\x00\x00\x08", 9);
  const std::string unasked = readUntil(
      fd, [](const std::string &t) { return !t.empty(); }, 300ms);
  EXPECT_EQ(unasked, ""); // the module speaks only when asked
  ASSERT_EQ(::write(fd, frame.data(), 9), 9);
  const std::string got = readUntil(
      fd, [](const std::string &t) { return t.size() >= 9; }, 2s);
  EXPECT_EQ(got, std::string("\x02\x01\x64\x06\x00\x00\x00\x00\x6D", 9));
  ::close(fd);
  sim.signal(SIGINT);
  EXPECT_EQ(sim.wait(), 0);
}

TEST(LabsimPty, TheStableLinkSurvivesAPulledAndRepluggedCable) {
  TempDir tmp;
  Labsim sim({"--runtime-dir", tmp.path + "/run", "--replug-after", "0.3@3",
              "--unplugged-ms", "300"});
  auto map = sim.mapping(5);
  ASSERT_EQ(map.count(3), 1u) << sim.errors();
  const std::string link = map[3];
  ASSERT_FALSE(linkTarget(link).empty());
  int fd = openRaw(link);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(ask(fd, "GN\r", "\r\n"), "0\r\n");

  // Pulled: our side hangs up.
  pollfd p{fd, POLLIN, 0};
  const auto end = Clock::now() + 3s;
  bool hungUp = false;
  while (!hungUp && Clock::now() < end) {
    if (::poll(&p, 1, 20) > 0 && (p.revents & POLLHUP))
      hungUp = true;
  }
  EXPECT_TRUE(hungUp);
  ::close(fd);

  // While the cable is out the link is gone, as a pulled adapter's device
  // is; plugged back, the same link names a terminal that answers.
  const auto back = Clock::now() + 3s;
  bool gone = !exists(link);
  while (!gone && Clock::now() < back)
    gone = !exists(link);
  EXPECT_TRUE(gone);
  while (!exists(link) && Clock::now() < back)
    std::this_thread::sleep_for(5ms);
  EXPECT_FALSE(linkTarget(link).empty());
  fd = openRaw(link);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(ask(fd, "GN\r", "\r\n"), "0\r\n");
  ::close(fd);
  sim.signal(SIGTERM);
  EXPECT_EQ(sim.wait(), 0);
}

TEST(LabsimPty, RunStartsTheProgramWithTheMappingAndReturnsItsCode) {
  TempDir tmp;
  const std::string folder = tmp.path + "/run";
  Labsim sim({"--runtime-dir", folder, "run", "--", "sh", "-c",
              "echo $COM3; test -L \"$COM8\" || exit 9; exit 7"});
  EXPECT_EQ(sim.output(), folder + "/COM3\n");
  EXPECT_EQ(sim.wait(), 7);
  EXPECT_FALSE(exists(folder));
  const std::string notes = sim.errors();
  EXPECT_NE(notes.find("COM3=" + folder + "/COM3"), std::string::npos) << notes;
}

// A relative runtime folder is named absolutely: the programs resolve a
// relative device name under /dev, and may run in another folder.
TEST(LabsimPty, ARelativeRuntimeFolderIsPrintedAndUsedAbsolutely) {
  TempDir tmp;
  Labsim sim({"--runtime-dir", "relrt", "run", "--", "sh", "-c",
              "echo $COM3; cd /; test -L \"$COM3\" || exit 9; exit 7"},
             false, tmp.path);
  EXPECT_EQ(sim.output(), tmp.path + "/relrt/COM3\n");
  EXPECT_EQ(sim.wait(), 7);
  const std::string notes = sim.errors();
  EXPECT_NE(notes.find("COM1=" + tmp.path + "/relrt/COM1"), std::string::npos)
      << notes;
}

TEST(LabsimPty, AProgramThatCannotStartGives127AndBadOptionsGive2) {
  TempDir tmp;
  Labsim missing({"--runtime-dir", tmp.path + "/run", "run", "--",
                  "/nonexistent/program"});
  EXPECT_EQ(missing.wait(), 127);
  EXPECT_NE(missing.errors().find("cannot start /nonexistent/program"),
            std::string::npos);

  Labsim bad({"--silent", "5"});
  EXPECT_EQ(bad.wait(), 2);
  EXPECT_NE(bad.errors().find("port 5 is not part of the station scenario"),
            std::string::npos);
}

TEST(LabsimPty, NeverReplacesOrRemovesAFileOfTheUsersInItsFolder) {
  TempDir tmp;
  const std::string mine = tmp.path + "/COM3";
  ASSERT_TRUE(std::system(("echo notes > '" + mine + "'").c_str()) == 0);
  Labsim sim({"--runtime-dir", tmp.path});
  EXPECT_EQ(sim.wait(), 1);
  EXPECT_NE(sim.errors().find("exists and is not a link"), std::string::npos);
  struct stat st {};
  ASSERT_EQ(::lstat(mine.c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_FALSE(exists(tmp.path + "/COM1"));
}

TEST(LabsimPty, TheConsoleActsOnTheRunningInstrumentsAndAcknowledges) {
  TempDir tmp;
  Labsim sim({"--seed", "4", "--runtime-dir", tmp.path + "/run", "--console"},
             true);
  auto map = sim.mapping(5);
  ASSERT_EQ(map.size(), 5u) << sim.errors();
  const int adam = openRaw(map[1]);
  const int balance = openRaw(map[7], B19200);
  ASSERT_GE(adam, 0);
  ASSERT_GE(balance, 0);

  sim.say("overload 7");
  EXPECT_TRUE(sim.errorsShow("console: overload 7 -> COM7 balance shows "
                             "overload\n"))
      << sim.errorsSoFar();
  // The next whole line after the command is the overload line.
  ask(balance, "", "\r\n");
  EXPECT_EQ(ask(balance, "", "\r\n"), "      H       \r\n");

  sim.say("invalid 1");
  EXPECT_TRUE(sim.errorsShow("console: invalid 1 -> COM1 the next 1 request"));
  EXPECT_EQ(ask(adam, "#029\r", "\r"), "?02\r");
  sim.say("frobnicate");
  EXPECT_TRUE(sim.errorsShow("console: frobnicate -> error: unknown command"));
  sim.say("quit");
  EXPECT_EQ(sim.wait(), 0);
  ::close(adam);
  ::close(balance);
}

TEST(LabsimPty, AScriptRunsOnTimeAndTheLogMarksFaultsAndValues) {
  TempDir tmp;
  const std::string script = tmp.path + "/lesson.txt";
  ASSERT_EQ(std::system(("printf '# lesson\\n0.2 invalid 1 on\\n+0.1 "
                         "silence 3\\n' > '" +
                         script + "'")
                            .c_str()),
            0);
  Labsim sim({"--seed", "5", "--runtime-dir", tmp.path + "/run", "-v",
              "--script", script, "--state-every", "0.5"});
  auto map = sim.mapping(5);
  ASSERT_EQ(map.size(), 5u) << sim.errors();
  const int adam = openRaw(map[1]);
  const int pump = openRaw(map[3]);
  ASSERT_GE(adam, 0);
  ASSERT_GE(pump, 0);
  EXPECT_TRUE(sim.errorsShow("script: silence 3 -> COM3 silent"));
  EXPECT_EQ(ask(adam, "#020\r", "\r"), "?02\r");
  EXPECT_EQ(ask(pump, "GN\r", "\n", 300ms), "");
  EXPECT_TRUE(sim.errorsShow("plant [state: setpoint=0 "));
  const std::string &log = sim.errorsSoFar();
  EXPECT_NE(log.find("] COM1 -> \"?02\\r\" [value: answer=invalid] "
                     "[fault: invalid kind=channel]\n"),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("] COM3 answer kept back \"0\\r\\n\" [no answer: "
                     "silent] [value: speed=0]\n"),
            std::string::npos)
      << log;
  ::close(adam);
  ::close(pump);
  sim.signal(SIGTERM);
  EXPECT_EQ(sim.wait(), 0);
}

// A script name under which no script file stands: refused at once with
// the reason, never waited on (a FIFO) nor read without end (a device).
TEST(LabsimPty, AScriptThatIsNoFileIsRefusedAtOnce) {
  TempDir tmp;
  const std::string fifo = tmp.path + "/fifo.txt";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const std::string zero = tmp.path + "/zero.txt";
  ASSERT_EQ(::symlink("/dev/zero", zero.c_str()), 0);
  const std::string dangling = tmp.path + "/dangling.txt";
  ASSERT_EQ(::symlink((tmp.path + "/none").c_str(), dangling.c_str()), 0);
  const struct {
    std::string path;
    const char *reason;
  } cases[] = {
      {fifo, "a FIFO, not a regular file"},
      {zero, "a device, not a regular file"},
      {"/dev/urandom", "a device, not a regular file"},
      {tmp.path, "a folder, not a regular file"},
      {dangling, "a symbolic link to a missing file"},
  };
  for (const auto &c : cases) {
    const auto started = std::chrono::steady_clock::now();
    Labsim sim({"--runtime-dir", tmp.path + "/run", "--script", c.path});
    EXPECT_EQ(sim.wait(), 1) << c.path;
    EXPECT_LT(std::chrono::steady_clock::now() - started, 5s) << c.path;
    EXPECT_TRUE(
        sim.errorsShow("cannot read the script " + c.path + ": " + c.reason))
        << sim.errors();
  }
}

TEST(LabsimPty, TheLogDecodesTmclFramesBothWays) {
  TempDir tmp;
  Labsim sim(
      {"--scenario", "syringe", "--runtime-dir", tmp.path + "/run", "-v"});
  auto map = sim.mapping(1);
  ASSERT_EQ(map.count(1), 1u) << sim.errors();
  const int fd = openRaw(map[1]);
  ASSERT_GE(fd, 0);
  const std::string frame("\x01\x88\x00\x00\x00\x00\x00\x00\x89", 9);
  ASSERT_EQ(::write(fd, frame.data(), 9), 9);
  EXPECT_EQ(readUntil(
                fd, [](const std::string &t) { return t.size() >= 9; }, 2s),
            "\x02"
            "110V2.00");
  EXPECT_TRUE(sim.errorsShow("] COM1 <- 01 88 00 00 00 00 00 00 89 [tmcl: "
                             "address=1 command=136 name=get_firmware_version "
                             "type=0 motor=0 value=0 checksum=ok]\n"))
      << sim.errorsSoFar();
  EXPECT_TRUE(sim.errorsShow("] COM1 -> 02 31 31 30 56 32 2E 30 30 [tmcl: "
                             "reply_address=2 version=110V2.00]\n"))
      << sim.errorsSoFar();
  ::close(fd);
  sim.signal(SIGTERM);
  EXPECT_EQ(sim.wait(), 0);
}

// The line settings a program gives its side of the terminal are those the
// instrument sees: other ones get what a real instrument gives then. The
// scanner's requests arrive garbled and get no answer; the balance's lines
// arrive garbled; the log says so, and right settings work again at once.
TEST(LabsimPty, WrongLineSettingsGetGarbledBytesOrSilence) {
  TempDir tmp;
  Labsim sim({"--seed", "6", "--runtime-dir", tmp.path + "/run", "-v"});
  auto map = sim.mapping(5);
  ASSERT_EQ(map.size(), 5u) << sim.errors();
  const int adam = openRaw(map[1], B19200);
  const int balance = openRaw(map[7], B9600);
  ASSERT_GE(adam, 0);
  ASSERT_GE(balance, 0);
  EXPECT_EQ(ask(adam, "#020\r", "\r", 400ms), "");
  EXPECT_TRUE(sim.errorsShow("COM1 line settings 19200,n,8,1, the "
                             "instrument's are 9600,n,8,1: what passes either "
                             "way arrives garbled"))
      << sim.errorsSoFar();
  const std::string garbled = readUntil(
      balance, [](const std::string &) { return false; }, 600ms);
  EXPECT_FALSE(garbled.empty());
  EXPECT_FALSE(std::regex_search(garbled, std::regex("\\d\\.\\d{3} [ g]\r\n")))
      << garbled;
  EXPECT_TRUE(sim.errorsShow("COM7 line settings 9600,n,8,1, the "
                             "instrument's are 19200,n,8,1"));

  // A Linux pseudo-terminal keeps 8 data bits without parity whatever a
  // program asks for, so only the baud rate can be wrong here.
  termios t{};
  ASSERT_EQ(::tcgetattr(adam, &t), 0);
  ::cfsetspeed(&t, B9600);
  ASSERT_EQ(::tcsetattr(adam, TCSANOW, &t), 0);
  // A CR first ends what the garbled request left in the module's buffer.
  EXPECT_TRUE(std::regex_match(ask(adam, "\r#020\r", "\r"),
                               std::regex(">[+-]\\d{4}\\.\\d\r")));
  EXPECT_TRUE(
      sim.errorsShow("COM1 line settings 9600,n,8,1 match the instrument "
                     "again"));
  ::close(adam);
  ::close(balance);
  sim.signal(SIGTERM);
  EXPECT_EQ(sim.wait(), 0);
}

// Bytes no program for the instrument sends (another station's scanner
// polls on the syringe module's line) are told apart in the log.
TEST(LabsimPty, ForeignBytesAreLoggedAsSuch) {
  TempDir tmp;
  Labsim sim(
      {"--scenario", "syringe", "--runtime-dir", tmp.path + "/run", "-v"});
  auto map = sim.mapping(1);
  ASSERT_EQ(map.count(1), 1u) << sim.errors();
  const int fd = openRaw(map[1]);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::write(fd, "#020\r", 5), 5);
  EXPECT_TRUE(sim.errorsShow("] COM1 foreign bytes 23 30 32 30 0D [foreign: "
                             "no whole frame]\n"))
      << sim.errorsSoFar();
  ::close(fd);
  sim.signal(SIGTERM);
  EXPECT_EQ(sim.wait(), 0);
}
