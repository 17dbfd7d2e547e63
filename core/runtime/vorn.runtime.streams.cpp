// The process's standard streams: descriptors closed at the start are held on /dev/null and
// remembered; SIGPIPE is ignored.

#include "core/runtime/vorn.runtime.streams.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstring>

namespace vorn::runtime {

namespace {

// The /dev/null put on each standard descriptor that was closed at the start.
struct Held {
  dev_t device = 0;
  ino_t inode = 0;
  bool held = false;
};
Held g_held[3];

}  // namespace

void keep_standard_streams() {
  for (int fd = 0; fd < 3; ++fd) {
    if (fcntl(fd, F_GETFD) != -1) continue;
    // The lowest free number is fd itself: the ones below it are open.
    const int opened = open("/dev/null", O_RDWR | O_NOCTTY);
    if (opened != fd) {
      if (opened >= 0) close(opened);
      continue;
    }
    struct stat st;
    if (fstat(fd, &st) == 0) g_held[fd] = Held{st.st_dev, st.st_ino, true};
  }
  ignore_broken_pipes();
}

bool standard_stream_closed(int fd) {
  if (fd < 0 || fd > 2) return false;
  struct stat st;
  if (fstat(fd, &st) != 0) return true;
  const Held& h = g_held[fd];
  return h.held && st.st_dev == h.device && st.st_ino == h.inode;
}

void ignore_broken_pipes() {
  struct sigaction sa;
  memset(&sa, 0, sizeof(sa));
  sa.sa_handler = SIG_IGN;
  sigaction(SIGPIPE, &sa, nullptr);
}

}  // namespace vorn::runtime
