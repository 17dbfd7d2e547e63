// Name resolution, TCP and UDP. Addresses, servers, sockets and connections are numbers (0 is
// none); TCP connections are streams of "vorn: io/stream". Servers and sockets listen on the
// loopback interface. Address status: 0 resolving, 1 resolved, -1 failed.

class NetAddress {
  foreign static resolve(host)
  foreign static status(address)
  foreign static wait(address, timeout_ms)
  foreign static string(address)
  foreign static close(address)
}

class TCP {
  foreign static connect(host, port)
  foreign static connect_to(address, port)
  foreign static listen(port)
  // While the process is within its descriptor reserve (engine.net.fd_reserve), new clients
  // are closed at once: accept answers 0 and fn is not called.
  foreign static accept(server)
  // fn.call(stream) for each new client, from the frame's network tick.
  foreign static on_connect(server, fn)
  foreign static close(server)
}

class UDP {
  foreign static open(port)
  foreign static send(socket, host, port, data)
  foreign static send_to(socket, address, port, data)
  // [data, host, port] of one waiting datagram, or null.
  foreign static recv(socket)
  // fn.call(data, host, port) for each datagram, from the frame's network tick.
  foreign static on_data(socket, fn)
  foreign static close(socket)
}
