#pragma once

// The process's standard streams: descriptors 0 to 2 held from the start, whether each was
// closed there, and SIGPIPE ignored so that a write to a pipe whose reader has gone fails
// instead of ending the process. And how the engine reads and writes a standard stream without
// waiting and without changing the flags of a file description its parent shares.

#include "core/runtime/core/vn/types.h"

namespace vorn::runtime {

// At the start of the process: each of descriptors 0 to 2 that is closed is opened on /dev/null,
// so that no file, socket or pipe the engine opens later takes its number, and remembered as
// closed; then ignore_broken_pipes().
void keep_standard_streams();

// True when standard descriptor fd (0 to 2) is closed, or was closed at the start and still
// holds the /dev/null keep_standard_streams put there.
bool standard_stream_closed(int fd);

// SIGPIPE ignored for the process: writes to a pipe or socket whose reader has gone fail with
// EPIPE.
void ignore_broken_pipes();

// How a descriptor of a standard stream is read and written without waiting. A file
// description's flags (O_NONBLOCK among them) belong to every process that shares it, so none
// of these sets them.
enum class Reach : u8 {
  ready,   // always ready (a regular file, /dev/null): plain calls, which never wait for a peer
  own,     // a description of the engine's own, non-blocking (a pipe or terminal opened afresh)
  socket,  // a shared socket: each call is non-blocking by itself (MSG_DONTWAIT)
  polled,  // a shared pipe or terminal: a call only once the poller says it goes through, at
           // most PIPE_BUF bytes a write (what a pipe with room takes whole); a terminal's
           // write goes through a description of its own opened afresh, non-blocking
};
// The reach of a descriptor whose description is shared: socket, ready for a regular file,
// polled for anything else.
Reach shared_reach(int fd);
// Bytes fd takes now (0: no room now); -1 with errno when the write failed.
i64 write_now(int fd, Reach reach, const void* data, u64 size);
// Bytes read now: more than 0; 0 at the end; -1 with errno (EAGAIN: nothing yet).
i64 read_now(int fd, Reach reach, void* data, u64 size);
// Writes data, waiting for room (in slices of at most 50 ms) until `deadline` by `now`; a stop
// signal waiting to be taken ends the wait. The bytes written; *error is the errno of a failed
// write, else 0.
u64 write_until(int fd, Reach reach, const void* data, u64 size, double deadline, double (*now)(), int* error);
// Seconds of the monotonic clock: the waits' own clock (the runtime clock starts later and
// tests move it).
double steady_seconds();

}  // namespace vorn::runtime
