// libFuzzer entry over the script HTTP servers' request reading: after a first byte that picks
// the body cap (16 bytes to 2 KiB), the input is everything a client sends on one connection,
// served from memory through the library's stream to a server set up as the engine's script
// servers are (`guard_server`: the body cap, no chunked bodies, a refused request answered
// before its body is read) with a GET and a POST route. Requests are served one after another
// until the bytes end or an answer closes the connection (the engine's guard then shuts the
// socket, so the unread body of a refused request is never read as a request of its own).
// Every answer starts with a status line of three digits; nothing is read past the input; a
// route never sees a body over the cap, a transfer coding, a body other than the length its
// request declares, or a header name or value with a line feed in it.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "core/runtime/script/vorn.script.io.http.h"
#include "tools/fuzz/http_fuzz.h"

namespace {

// The server with its request reader open to the target.
class ReaderServer final : public httplib::Server {
 public:
  // One request read and answered; false when the stream ended or the request could not be
  // answered.
  bool serve(httplib::Stream& stream, bool& closed) { return process_request(stream, false, closed, nullptr); }
};

bool has_break(const std::string& text) { return text.find('\n') != std::string::npos; }

// Traps on what the guard must have kept from a route.
void check_routed(const httplib::Request& req, u64 cap) {
  if (req.body.size() > cap) __builtin_trap();
  const std::string coding = req.get_header_value("Transfer-Encoding");
  if (!coding.empty() && coding != "identity") __builtin_trap();
  if (req.has_header("Content-Length") && req.body.size() != strtoull(req.get_header_value("Content-Length").c_str(), nullptr, 10))
    __builtin_trap();
  for (const auto& [name, value] : req.headers)
    if (has_break(name) || has_break(value)) __builtin_trap();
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
  const std::string bytes(reinterpret_cast<const char*>(data) + 1, size - 1);
  ReaderServer server;
  vorn::script::io::guard_server(server, 50000, limits);
  const u64 cap = limits.max_body;
  server.Get("/(.*)", [cap](const httplib::Request& req, httplib::Response& res) {
    check_routed(req, cap);
    res.set_content(req.path, "text/plain");
  });
  server.Post("/(.*)", [cap](const httplib::Request& req, httplib::Response& res) {
    check_routed(req, cap);
    res.set_content(req.body, "application/octet-stream");
  });
  std::string written;
  vorn::fuzz::MemoryStream stream(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), &written);
  for (int request = 0; request < 16 && stream.consumed() < bytes.size(); ++request) {
    const size_t before = written.size();
    bool closed = false;
    const bool answered = server.serve(stream, closed);
    if (stream.consumed() > bytes.size()) __builtin_trap();
    const std::string answer = written.substr(before);
    // An interim "100 Continue" may come first; every answer written starts with a status line.
    if (!answer.empty() && !status_line(answer)) __builtin_trap();
    if (!answered || closed || answer.find("\r\nConnection: close\r\n") != std::string::npos) break;
  }
  return 0;
}
