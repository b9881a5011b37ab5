#pragma once
// Which sockets a process listens on outside loopback. The helpers that
// start a server for a test (the MQTT broker, the X server, the station
// under test) ask this once the server is up and fail the test when
// anything there could be reached from another machine. Read from /proc:
// the socket inodes among the process's open files, looked up in the
// kernel's TCP and UDP tables.

#include <arpa/inet.h>
#include <cstdint>
#include <cstring>
#include <dirent.h>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <sys/types.h>
#include <unistd.h>
#include <vector>

namespace testsupport {

struct BoundSocket {
  std::string protocol; // "tcp", "tcp6", "udp", "udp6"
  std::string address;  // as inet_ntop writes it
  int port = 0;
  unsigned long inode = 0;
  bool loopback = false;
};

// The address of a /proc/net line ("0100007F:1F90"): 32-bit words in the
// kernel's byte order, as written by the kernel on this machine.
inline bool parseProcAddress(const std::string &field, bool v6,
                             BoundSocket &out) {
  const std::size_t colon = field.find(':');
  const std::size_t hexLength = v6 ? 32 : 8;
  if (colon != hexLength)
    return false;
  unsigned char bytes[16] = {};
  for (std::size_t word = 0; word < hexLength / 8; ++word) {
    std::uint32_t w = 0;
    try {
      w = static_cast<std::uint32_t>(
          std::stoul(field.substr(word * 8, 8), nullptr, 16));
    } catch (...) {
      return false;
    }
    std::memcpy(bytes + 4 * word, &w, 4);
  }
  try {
    out.port =
        static_cast<int>(std::stoul(field.substr(colon + 1), nullptr, 16));
  } catch (...) {
    return false;
  }
  char text[INET6_ADDRSTRLEN] = {};
  ::inet_ntop(v6 ? AF_INET6 : AF_INET, bytes, text, sizeof text);
  out.address = text;
  if (!v6) {
    out.loopback = bytes[0] == 127;
  } else {
    static const unsigned char one[16] = {0, 0, 0, 0, 0, 0, 0, 0,
                                          0, 0, 0, 0, 0, 0, 0, 1};
    static const unsigned char mapped[12] = {0, 0, 0, 0, 0,    0,
                                             0, 0, 0, 0, 0xff, 0xff};
    out.loopback = std::memcmp(bytes, one, 16) == 0 ||
                   (std::memcmp(bytes, mapped, 12) == 0 && bytes[12] == 127);
  }
  return true;
}

// The sockets of one /proc/net table that take connections or datagrams
// from anyone: TCP in LISTEN, UDP bound with no peer.
inline std::vector<BoundSocket>
openSocketsInTable(const std::string &text, const std::string &protocol) {
  const bool v6 = protocol.back() == '6';
  const bool udp = protocol.rfind("udp", 0) == 0;
  std::vector<BoundSocket> out;
  std::istringstream lines(text);
  std::string line;
  std::getline(lines, line); // the head
  while (std::getline(lines, line)) {
    std::istringstream f(line);
    std::string slot, local, remote, state, queues, timer, retransmits, uid,
        timeout;
    unsigned long inode = 0;
    if (!(f >> slot >> local >> remote >> state >> queues >> timer >>
          retransmits >> uid >> timeout >> inode))
      continue;
    BoundSocket s;
    BoundSocket peer;
    if (!parseProcAddress(local, v6, s) || !parseProcAddress(remote, v6, peer))
      continue;
    const bool open = udp ? state == "07" && peer.port == 0 : state == "0A";
    if (!open)
      continue;
    s.protocol = protocol;
    s.inode = inode;
    out.push_back(s);
  }
  return out;
}

inline std::set<unsigned long> socketInodesOf(pid_t pid) {
  std::set<unsigned long> out;
  const std::string folder = "/proc/" + std::to_string(pid) + "/fd";
  DIR *d = ::opendir(folder.c_str());
  if (!d)
    return out;
  while (const dirent *e = ::readdir(d)) {
    char target[64] = {};
    const std::string link = folder + "/" + e->d_name;
    const ssize_t n = ::readlink(link.c_str(), target, sizeof target - 1);
    unsigned long inode = 0;
    if (n > 0 && std::sscanf(target, "socket:[%lu]", &inode) == 1)
      out.insert(inode);
  }
  ::closedir(d);
  return out;
}

// What `pid` listens on, from every table; empty when the process cannot
// be looked at.
inline std::vector<BoundSocket> listeningSocketsOf(pid_t pid) {
  const std::set<unsigned long> own = socketInodesOf(pid);
  std::vector<BoundSocket> out;
  for (const char *protocol : {"tcp", "tcp6", "udp", "udp6"}) {
    std::ifstream table(std::string("/proc/net/") + protocol);
    std::stringstream text;
    text << table.rdbuf();
    for (const BoundSocket &s : openSocketsInTable(text.str(), protocol))
      if (own.count(s.inode))
        out.push_back(s);
  }
  return out;
}

// "tcp 0.0.0.0:5900" for every socket of `pid` that listens outside
// loopback; "cannot read /proc/<pid>/fd" when the process cannot be looked
// at (gone, or another user's), which fails the check as well.
inline std::vector<std::string> listenersOutsideLoopback(pid_t pid) {
  const std::string fdFolder = "/proc/" + std::to_string(pid) + "/fd";
  if (::access(fdFolder.c_str(), R_OK | X_OK) != 0)
    return {"cannot read " + fdFolder};
  std::vector<std::string> out;
  for (const BoundSocket &s : listeningSocketsOf(pid))
    if (!s.loopback)
      out.push_back(s.protocol + " " + s.address + ":" +
                    std::to_string(s.port));
  return out;
}

inline std::string joined(const std::vector<std::string> &parts) {
  std::string out;
  for (const std::string &p : parts)
    out += (out.empty() ? "" : ", ") + p;
  return out;
}

} // namespace testsupport
