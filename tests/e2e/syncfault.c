/* A disk that fails the programs' syncs, put in front of the C library
 * with LD_PRELOAD. Only syncs of files whose name ends in ".csv" (the
 * measurement logs; not the records' ".events.csv" beside them) are
 * touched, and only while the file named by
 * SYNCFAULT_TRIGGER exists (always when it is not set). SYNCFAULT_MODE:
 *   eio   the sync fails with EIO, as a disk that cannot write;
 *   hang  the sync takes SYNCFAULT_MS (default 60000) and then goes well;
 *   slow  the same, with SYNCFAULT_MS meant to be short.
 * SYNCFAULT_RECORD names a file that gets a line for each sync of a log
 * as it ends: "ok SIZE" or "eio SIZE", SIZE the file's size as it began. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

static int isLog(int fd) {
  char link[64], path[4096];
  snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  const ssize_t n = readlink(link, path, sizeof path - 1);
  if (n < 4)
    return 0;
  path[n] = '\0';
  if (n >= 11 && strcmp(path + n - 11, ".events.csv") == 0)
    return 0;
  return strcmp(path + n - 4, ".csv") == 0;
}

static int triggered(void) {
  const char *trigger = getenv("SYNCFAULT_TRIGGER");
  return !trigger || !*trigger || access(trigger, F_OK) == 0;
}

static void record(const char *what, long long size) {
  const char *path = getenv("SYNCFAULT_RECORD");
  if (!path || !*path)
    return;
  const int fd = open(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0)
    return;
  char line[64];
  const int n = snprintf(line, sizeof line, "%s %lld\n", what, size);
  if (n > 0 && write(fd, line, (size_t)n) < 0) {
    /* the record is the test's; nothing to do about it here */
  }
  close(fd);
}

int fdatasync(int fd) {
  static int (*real)(int);
  if (!real)
    real = (int (*)(int))dlsym(RTLD_NEXT, "fdatasync");
  if (!isLog(fd))
    return real(fd);
  struct stat st;
  const long long size = fstat(fd, &st) == 0 ? (long long)st.st_size : -1;
  const char *mode = getenv("SYNCFAULT_MODE");
  if (mode && triggered()) {
    if (strcmp(mode, "eio") == 0) {
      record("eio", size);
      errno = EIO;
      return -1;
    }
    if (strcmp(mode, "hang") == 0 || strcmp(mode, "slow") == 0) {
      const char *ms = getenv("SYNCFAULT_MS");
      const long wait = ms && *ms ? atol(ms) : 60000;
      struct timespec t = {wait / 1000, (wait % 1000) * 1000000L};
      while (nanosleep(&t, &t) != 0 && errno == EINTR) {
      }
    }
  }
  const int rc = real(fd);
  const int e = errno;
  record(rc == 0 ? "ok" : "eio", size);
  errno = e;
  return rc;
}
