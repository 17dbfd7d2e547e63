#pragma once

// Network helpers shared by the suites that start servers.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace vorn::test {

// A loopback TCP port nobody listens on right now (0 when none could be had).
inline int free_port() {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return 0;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  int port = 0;
  socklen_t length = sizeof(address);
  if (bind(fd, (sockaddr*)&address, sizeof(address)) == 0 && getsockname(fd, (sockaddr*)&address, &length) == 0)
    port = ntohs(address.sin_port);
  close(fd);
  return port;
}

}  // namespace vorn::test
