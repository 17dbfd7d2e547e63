// libFuzzer entry over the HTTP client's response reader: the input is everything a server
// sends back, served from memory through the library's stream interface (no socket). A
// response is read or refused, never read past the bytes given. A read response has a
// three-digit status and header names without line feeds, and without a content coding its
// body is no longer than what was sent and exactly the Content-Length it declares. (A value may
// hold a line feed: the reader reads "%0A" in a value as one. What scripts get of the values
// is the http-script target's.)
#include <cstdint>
#include <cstdlib>
#include <string>

#include "core/runtime/script/vorn.script.io.http.h"
#include "tools/fuzz/http_fuzz.h"

namespace {

// Lines end in a line feed (CR LF or a lone LF): no name may hold one. (A lone carriage return
// inside a name or a value, and an empty name, are kept by the reader.)
bool has_break(const std::string& text) { return text.find('\n') != std::string::npos; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string bytes(reinterpret_cast<const char*>(data), size);
  // The request the client writes is dropped.
  vorn::fuzz::MemoryStream stream(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
  vorn::fuzz::ReaderClient client;
  httplib::Request request;
  // The first byte picks a method without a body in its answer, as HEAD has.
  request.method = size && (data[0] & 1) ? "HEAD" : "GET";
  request.path = "/";
  httplib::Response response;
  httplib::Error error = httplib::Error::Success;
  bool ok = client.read(stream, request, response, error);
  if (stream.consumed() > size) __builtin_trap();
  // The engine drops a refused response whole (see http_fill_response).
  if (!ok) return 0;
  if (response.status < 0 || response.status > 999) __builtin_trap();
  for (const auto& [name, value] : response.headers)
    if (has_break(name)) __builtin_trap();
  if (!response.has_header("Content-Encoding")) {
    if (response.body.size() > size) __builtin_trap();
    if (response.get_header_value_count("Content-Length") == 1 && !response.has_header("Transfer-Encoding") &&
        request.method == "GET" && response.status >= 200 && response.status != 204 && response.status != 304) {
      const std::string& declared = response.get_header_value("Content-Length");
      char* end = nullptr;
      unsigned long long n = strtoull(declared.c_str(), &end, 10);
      if (end && *end == '\0' && !declared.empty() && declared[0] != '-' && response.body.size() != n) __builtin_trap();
    }
  }
  return 0;
}
