// The descriptor reserve of targets that link a server without the network module: every
// accepted client is admitted.
#include "core/runtime/io/vorn.net.h"

namespace vorn::net {
bool admit_client(int fd) { return fd >= 0; }
void client_closed() {}
}  // namespace vorn::net
