// libFuzzer entry over the script HTTP servers' request reading: after a first byte that picks
// the body cap (16 bytes to 2 KiB, low three bits) and the header caps (100, 16 or 4 lines and
// 64 KiB down to 256 bytes, the other bits), the input is everything a client sends on one
// connection, served from memory through the library's stream to a server set up as the
// engine's script servers are (`GuardedServer`: the body cap, no chunked bodies, a refused
// request answered before its body is read, capped header lines and bytes) with a GET and a POST
// route. The server serves requests one after another until the bytes end, an answer closes
// the connection or a request is refused (the connection then ends, so the unread body of a
// refused request is never read as a request of its own).
// Every answer starts with a status line of three digits; nothing is read past the input; a
// route never sees a body over the cap, a transfer coding, a body other than the length its
// request declares, more header lines than the cap, or a header name with a line feed in it.
// (A value may hold one: the library reads "%0A" in a value as a line feed. Script routes get
// it back as the escape, vorn.script.io.http.values.cpp.)
#include <cstdint>
#include <cstdlib>
#include <string>

#include "core/runtime/script/vorn.script.io.http.h"
#include "tools/fuzz/http_fuzz.h"

namespace {

bool has_break(const std::string& text) { return text.find('\n') != std::string::npos; }

// Traps on what the guard must have kept from a route. The library adds four address headers of
// its own.
void check_routed(const httplib::Request& req, const vorn::script::io::ServerLimits& limits) {
  if (req.body.size() > limits.max_body) __builtin_trap();
  const std::string coding = req.get_header_value("Transfer-Encoding");
  if (!coding.empty() && coding != "identity") __builtin_trap();
  if (req.has_header("Content-Length") && req.body.size() != strtoull(req.get_header_value("Content-Length").c_str(), nullptr, 10))
    __builtin_trap();
  if (req.headers.size() > (size_t)limits.max_headers + 4) __builtin_trap();
  for (const auto& [name, value] : req.headers)
    if (has_break(name)) __builtin_trap();
}

// The status line an answer starts with: "HTTP/1.x " and three digits.
bool status_line(const std::string& answer) {
  if (answer.size() < 12 || answer.compare(0, 7, "HTTP/1.") != 0 || answer[8] != ' ') return false;
  for (int i = 9; i < 12; ++i)
    if (answer[(size_t)i] < '0' || answer[(size_t)i] > '9') return false;
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  vorn::script::io::ServerLimits limits;
  limits.max_body = 16u << (data[0] % 8);
  const int header_caps[3] = {100, 16, 4};
  limits.max_headers = header_caps[(data[0] >> 3) % 3];
  limits.max_header_bytes = 65536u >> ((data[0] >> 5) % 9);
  const std::string bytes(reinterpret_cast<const char*>(data) + 1, size - 1);
  vorn::script::io::GuardedServer server(limits);
  server.Get("/(.*)", [limits](const httplib::Request& req, httplib::Response& res) {
    check_routed(req, limits);
    res.set_content(req.path, "text/plain");
  });
  server.Post("/(.*)", [limits](const httplib::Request& req, httplib::Response& res) {
    check_routed(req, limits);
    res.set_content(req.body, "application/octet-stream");
  });
  std::string written;
  vorn::fuzz::MemoryStream stream(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), &written);
  server.serve_stream(stream);
  if (stream.consumed() > bytes.size()) __builtin_trap();
  // An interim "100 Continue" may come first; whatever is written starts with a status line.
  if (!written.empty() && !status_line(written)) __builtin_trap();
  return 0;
}
