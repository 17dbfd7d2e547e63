// The process's standard streams: descriptors closed at the start are held on /dev/null and
// remembered; SIGPIPE is ignored. Reads and writes that neither wait nor touch a shared file
// description's flags, and the bounded wait for a reader.

#include "core/runtime/vorn.runtime.streams.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <csignal>
#include <cstring>
#include <ctime>

#include "core/runtime/vorn.runtime.signals.h"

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

Reach shared_reach(int fd) {
  struct stat st;
  if (fstat(fd, &st) != 0) return Reach::polled;
  return S_ISSOCK(st.st_mode) ? Reach::socket : S_ISREG(st.st_mode) ? Reach::ready : Reach::polled;
}

namespace {

// Whether the poller says a call on fd goes through now (or fails, which the call then tells).
bool goes_through(int fd, short events) {
  pollfd p{fd, events, 0};
  return poll(&p, 1, 0) > 0;
}

// A call again after an interruption; no room (or nothing yet) answers 0.
template <typename Call>
i64 without_waiting(Call call) {
  ssize_t n;
  do {
    n = call();
  } while (n < 0 && errno == EINTR);
  if (n >= 0) return n;
  return errno == EAGAIN || errno == EWOULDBLOCK ? 0 : -1;
}

}  // namespace

i64 write_now(int fd, Reach reach, const void* data, u64 size) {
  switch (reach) {
    case Reach::socket: return without_waiting([&] { return send(fd, data, size, MSG_DONTWAIT | MSG_NOSIGNAL); });
    case Reach::polled:
      if (isatty(fd)) {
        // A terminal waits for room for the whole write however little the poller saw: it is
        // written through a description of its own, non-blocking, opened afresh.
        char path[64];
        snprintf(path, sizeof(path), "/proc/self/fd/%d", fd);
        const int own = open(path, O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
        if (own >= 0) {
          const i64 n = without_waiting([&] { return write(own, data, size); });
          const int error = errno;
          close(own);
          errno = error;
          return n;
        }
      }
      if (!goes_through(fd, POLLOUT)) return 0;
      return without_waiting([&] { return write(fd, data, std::min<u64>(size, PIPE_BUF)); });
    default: return without_waiting([&] { return write(fd, data, size); });
  }
}

i64 read_now(int fd, Reach reach, void* data, u64 size) {
  if (reach == Reach::polled && !goes_through(fd, POLLIN)) {
    errno = EAGAIN;
    return -1;
  }
  ssize_t n;
  do {
    n = reach == Reach::socket ? recv(fd, data, size, MSG_DONTWAIT) : read(fd, data, size);
  } while (n < 0 && errno == EINTR);
  return n;
}

u64 write_until(int fd, Reach reach, const void* data, u64 size, double deadline, double (*now)(), int* error) {
  const u8* bytes = (const u8*)data;
  u64 done = 0;
  *error = 0;
  while (done < size) {
    const i64 n = write_now(fd, reach, bytes + done, size - done);
    if (n < 0) {
      *error = errno;
      break;
    }
    if (n > 0) {
      done += (u64)n;
      continue;
    }
    const double left = deadline - now();
    if (left <= 0.0 || stop_signal_pending()) break;
    pollfd p{fd, POLLOUT, 0};
    poll(&p, 1, (int)std::clamp(left * 1000.0, 1.0, 50.0));
  }
  return done;
}

double steady_seconds() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return (double)ts.tv_sec + (double)ts.tv_nsec * 1e-9;
}

}  // namespace vorn::runtime
