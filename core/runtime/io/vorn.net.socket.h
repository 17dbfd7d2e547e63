#pragma once

// Non-blocking sockets under the network module: host names resolved on a resolver thread
// into reference-counted addresses, TCP servers and connections (each connection with its
// own send queue), and UDP sockets. Connections learn readiness from one epoll set, polled
// at most once per stream tick, so idle connections cost no system call. Every socket is
// close-on-exec; sends never raise SIGPIPE. Everything but the resolver runs on the main
// thread.

#include "core/runtime/core/vn/types.h"

namespace vorn::net::sock {

// Resolution state: 1 resolved, 0 still resolving, -1 failed.
struct Address;
struct Connection;
struct Server;
struct Datagram;

// False when the readiness set cannot be made: connections then ask the kernel on every read.
bool init();
// Stops the resolver thread (waiting for a lookup in progress) and the readiness set.
// Connections that outlive it keep working without readiness hints.
void shutdown();

// A numeric address is resolved at once; names go to the resolver thread. Names under
// ".invalid" fail at once. Null only for a null host. The caller holds one reference.
Address* resolve(const char* host);
void address_ref(Address* address);
void address_unref(Address* address);
i8 address_status(const Address* address);
// Waits at most timeout_ms (-1: no limit, 0: only polls).
i8 address_wait(Address* address, i32 timeout_ms);
// Numeric text of the first resolved address; null until resolved.
const char* address_text(const Address* address);

// Starts a non-blocking connection to a resolved address; null when no socket could be made.
Connection* connect(const Address* address, u16 port);
// 1 connected, 0 still connecting, -1 failed or closed.
i8 connection_status(Connection* connection);
// Bytes read, 0 when nothing is waiting, -1 once the peer closed or the connection broke.
i64 connection_read(Connection* connection, void* buffer, i64 capacity);
// Sends what the kernel takes of bytes behind what the queue holds, queueing the rest; an offer
// of no bytes sends the queue. False when the connection is broken.
bool connection_write(Connection* connection, const void* bytes, i64 length);
// Bytes accepted but not yet taken by the kernel.
i64 connection_queued(const Connection* connection);
// Bytes the kernel has taken since the connection was made.
u64 connection_sent(const Connection* connection);
// Address text (cut to capacity - 1, terminated) and port of the connected peer; false (empty
// text, port 0) while it has none.
bool connection_peer(const Connection* connection, char* out, i64 capacity, u16* port);
void connection_destroy(Connection* connection);

// host: numeric address text to bind to, or null for every interface. Port 0 picks a free
// port. Null when the socket cannot be bound.
Server* server_create(const char* host, u16 port);
// The descriptor of one waiting client (non-blocking, close-on-exec), -1 when none is waiting.
// The caller hands it to accepted() or refuse().
int server_take(Server* server);
// A connection on a descriptor server_take gave (it takes the descriptor over).
Connection* accepted(int fd);
// Closes a descriptor server_take gave at once: the client sees its connection end.
void refuse(int fd);
u16 server_port(const Server* server);
void server_destroy(Server* server);

Datagram* datagram_create(const char* host, u16 port);
u16 datagram_port(const Datagram* datagram);
// Length sent, -1 on failure.
i64 datagram_send(Datagram* datagram, const Address* address, u16 port, const void* bytes, i64 length);
// Copies at most capacity bytes of one waiting datagram (the rest is lost) and its sender;
// 0 when none is waiting, -1 on failure. The sender's text is cut to fit and terminated.
i64 datagram_receive(Datagram* datagram, void* buffer, i64 capacity, char* sender, i64 sender_capacity,
                     u16* sender_port);
void datagram_destroy(Datagram* datagram);

// Descriptors the layer holds now: connections, servers, datagram sockets, the readiness set.
// Any thread.
i64 descriptors();

}  // namespace vorn::net::sock
