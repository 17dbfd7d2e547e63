#pragma once

// The process's standard streams: descriptors 0 to 2 held from the start, whether each was
// closed there, and SIGPIPE ignored so that a write to a pipe whose reader has gone fails
// instead of ending the process.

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

}  // namespace vorn::runtime
