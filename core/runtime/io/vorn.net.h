#pragma once

// Networking for scripts and plugins: host names resolved into address handles, TCP servers
// whose accepted clients and TCP client connections are streams (vorn.stream.h), and UDP
// sockets read by polling or through a per-frame callback. Handles are 32-bit; every
// operation given a handle that is not live fails quietly (0, -1, null or nothing).
// Main thread only; names are resolved on a resolver thread.

#include "core/runtime/core/vn/types.h"
#include "core/runtime/core/vorn.id.h"

namespace vorn::net::sock {
struct Address;
struct Server;
struct Datagram;
}  // namespace vorn::net::sock

namespace vorn::net {

enum class NetAddressStatus : i8 { failed = -1, resolving = 0, ready = 1 };

using ConnectFn = void (*)(u32 server, u32 stream, void* user);
using DatagramFn = void (*)(u32 socket, const u8* bytes, i32 length, const char* sender, u16 sender_port,
                            void* user);

struct Socket {
  u32 handle = 0;
  sock::Server* server = nullptr;
  sock::Datagram* datagram = nullptr;
  ConnectFn on_connect = nullptr;
  DatagramFn on_data = nullptr;
  void* user = nullptr;
};

// Datagrams handed to one socket's callback in one tick; the rest wait for the next.
constexpr i32 kDatagramBudget = 1024;

// Descriptors kept free for the engine's own files. While the process's open descriptors and
// the reserve reach its descriptor limit (RLIMIT_NOFILE, soft), every server's waiting clients
// are accepted and closed at once (the client sees the connection end; the game gets no
// stream), with one warning line a second at most. 0 turns the reserve off.
constexpr ID32 kFdReserveSetting = core::id32("engine.net.fd_reserve");
constexpr i32 kFdReserveDefault = 128;
// Bytes one TCP stream may hold unsent (the stream's queue and the socket's) while its peer
// takes none of them: a stream past it whose peer has taken nothing for kPeerStallSeconds (by
// the clock of set_clock) is closed as if its peer had left, with one line. Read when the
// stream is made; 0: no bound (and no hard bound).
constexpr ID32 kMaxQueuedSetting = core::id32("engine.net.max_queued_bytes");
constexpr i64 kMaxQueuedDefault = (i64)64 << 20;
constexpr double kPeerStallSeconds = 10.0;
// The hard bound, kHardBoundFactor times that bound: whatever its peer's pace, a write that
// would take a stream's unsent bytes past it is refused (-1) and the stream closed, with one
// line; its on_close sees what was unsent.
constexpr i64 kHardBoundFactor = 4;
// The settings' values: the default when the settings map is not there, or (with one line
// per value met) when the value is not a whole number from 0 to 10^9 (the reserve) or 2^50.
// Main thread.
i64 fd_reserve();
i64 max_queued_bytes();
// The reserve for servers outside this module (any thread): whether the client just accepted
// on fd may be kept; when not, it is closed at once and counted in the warning line. A kept
// client counts as held until client_closed(). The reserve is the one last read on the main
// thread (fd_reserve(), read every network tick).
bool admit_client(int fd);
void client_closed();
// The clock the descriptor count, the refusal warnings and the peers' stalls are timed by;
// null (the default) is the runtime clock. Setting it starts the count and the warnings
// afresh. For tests.
void set_clock(double (*now)());

void init();
void ensure();
void shutdown();
bool initialized();

// 0 only for a null host; resolution goes on in the background.
u32 address_resolve(const char* host);
NetAddressStatus address_status(u32 address);
// timeout_ms -1 waits without limit, 0 only polls.
NetAddressStatus address_wait(u32 address, i32 timeout_ms);
// Numeric text of the resolved address (owned by the module); null when not resolved.
const char* address_string(u32 address);
void address_close(u32 address);

// Stream handles; the connection is made by the stream's ticks once the name is resolved,
// and bytes written before then stay queued. A failed resolution or connection ends the
// stream (its on_close runs).
u32 tcp_connect(const char* host, u16 port);
u32 tcp_connect_to(u32 address, u16 port);
// A server bound to host (numeric address text; null for every interface) on port (0 picks
// a free port: read it back with local_port). 0 when it cannot be created.
u32 tcp_listen(u16 port, const char* host = nullptr);
// Stream handle of one waiting client; 0 when none. Clients the descriptor reserve leaves no
// room for are closed on the way.
u32 tcp_accept(u32 server);
void tcp_on_connect(u32 server, ConnectFn callback, void* user);
void tcp_close(u32 server);

u32 udp_open(u16 port, const char* host = nullptr);
// Resolves host and waits for the resolution to end.
i64 udp_send(u32 socket, const char* host, u16 port, const void* bytes, i64 length);
i64 udp_send_to(u32 socket, u32 address, u16 port, const void* bytes, i64 length);
// Bytes copied (at most capacity; the rest of a longer datagram is lost), 0 when none is
// waiting, -1 on failure. The sender's text is cut to address_capacity - 1 and terminated.
i64 udp_receive(u32 socket, void* buffer, i64 capacity, char* address, i64 address_capacity, u16* port);
void udp_on_data(u32 socket, DatagramFn callback, void* user);
void udp_close(u32 socket);

// Bound port of a server or UDP socket; 0 for a handle that is neither.
u16 local_port(u32 socket);

// Accepts waiting clients of servers with on_connect and hands waiting datagrams to
// sockets with on_data.
void tick(double dt);

}  // namespace vorn::net
