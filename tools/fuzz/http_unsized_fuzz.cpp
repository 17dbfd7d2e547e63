// libFuzzer entry over the script HTTP client's bounded reading of responses, those without a
// length above all (a body read to the end of the stream, or chunked): after a first byte that
// picks the size bound (8 bytes to 16 KiB, low bits) and the method (GET or HEAD, bit 7), the
// input is everything a server sends back, served from memory through the client's bounded
// stream (`bounded_read`, `bounded_exchange`) to the library's response reader, with small
// header bounds (16 lines, 1 KiB).
// Nothing is read past the input; the bounded stream counts exactly what it passed on; a read
// response took at most the bound on the wire and its body at most the bound; a size refusal read
// exactly one byte past the bound (or decoded a content coding past it); input that fits the
// bound is never refused for size unless it is decoded; and a read response without a length,
// transfer coding or content coding has as its body the input's last bytes, read to the end.
// A header refusal read exactly one byte past its bound (lines, bytes or one line's length), and a
// read response holds no more headers than the line bound. A read response's Location, read as
// a redirect (`parse_redirect`), is refused or names a port of 1 to 65535, a host of 1 to 253
// bytes without a user, and a path from the root without a fragment.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "core/runtime/script/vorn.script.io.http.h"
#include "tools/fuzz/http_fuzz.h"

namespace {

// The status whose response the library reads no body for, whatever it declares.
bool bodiless(int status) { return status == 204; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  using vorn::script::io::ClientExchange;
  vorn::script::io::ClientLimits limits;
  limits.max_response_bytes = 8u << (data[0] % 12);
  const u64 bound = limits.max_response_bytes;
  limits.max_headers = 16;
  limits.max_header_bytes = 1024;
  const std::string input(reinterpret_cast<const char*>(data) + 1, size - 1);
  vorn::fuzz::MemoryStream memory(reinterpret_cast<const uint8_t*>(input.data()), input.size());
  vorn::fuzz::ReaderClient client;
  httplib::Request request;
  request.method = (data[0] & 0x80) ? "HEAD" : "GET";
  request.path = "/";
  httplib::Response response;
  httplib::Error error = httplib::Error::Success;
  ClientExchange x;
  const bool ok = vorn::script::io::bounded_read(x, limits, request, response, [&] {
    return vorn::script::io::bounded_exchange(x, INVALID_SOCKET, nullptr, &memory, [&](httplib::Stream& stream) {
      return client.read(stream, request, response, error);
    });
  });
  if (memory.consumed() > input.size()) __builtin_trap();
  if (x.read_bytes != memory.consumed()) __builtin_trap();
  if (x.read_bytes > bound + 1) __builtin_trap();
  const bool coded = response.has_header("Content-Encoding");
  if (x.hit == ClientExchange::Hit::size) {
    if (ok) __builtin_trap();
    if (x.read_bytes != bound + 1 && !coded) __builtin_trap();
  }
  if (x.hit == ClientExchange::Hit::time) __builtin_trap();  // no socket: no deadline to pass
  if (x.hit == ClientExchange::Hit::header_bytes && (ok || x.scan.bytes != limits.max_header_bytes + 1)) __builtin_trap();
  if (x.hit == ClientExchange::Hit::header_lines && (ok || x.scan.lines != limits.max_headers + 1)) __builtin_trap();
  if (x.hit == ClientExchange::Hit::header_line && (ok || x.scan.line != (u64)vorn::script::io::kHttpMaxHeaderLine + 1))
    __builtin_trap();
  if (x.scan.bytes > limits.max_header_bytes + 1) __builtin_trap();
  if (input.size() <= bound && x.hit == ClientExchange::Hit::size && !coded) __builtin_trap();
  if (!ok) return 0;
  if (x.read_bytes > bound || response.body.size() > bound) __builtin_trap();
  if (response.headers.size() > limits.max_headers) __builtin_trap();
  if (response.has_header("Location")) {
    const vorn::script::io::ClientOrigin from{false, "localhost", 80};
    const auto next = vorn::script::io::parse_redirect(response.get_header_value("Location"), from, "/a/b?c");
    if (next.ok) {
      const auto& o = next.origin;
      if (o.port < 1 || o.port > 65535 || o.host.empty() || o.host.size() > vorn::script::io::kClientHostMaxBytes) __builtin_trap();
      if (o.host.find('@') != std::string::npos) __builtin_trap();
      if (next.path.empty() || next.path[0] != '/' || next.path.find('#') != std::string::npos) __builtin_trap();
    } else if (next.error.empty()) {
      __builtin_trap();
    }
  }
  if (request.method == "HEAD" || bodiless(response.status)) {
    if (!response.body.empty()) __builtin_trap();
    return 0;
  }
  if (!coded && !response.has_header("Content-Length") && !response.has_header("Transfer-Encoding")) {
    // Read to the end of the stream: every byte after the headers is the body.
    if (memory.consumed() != input.size()) __builtin_trap();
    if (input.compare(input.size() - response.body.size(), response.body.size(), response.body) != 0) __builtin_trap();
  }
  return 0;
}
