// "vorn/io" HTTP: what a script receives of a response, and what it may send. A request's
// result becomes a record on the request thread, the record an event list for
// IO.internal_events(_) on the main thread; Client.request_ and IO.http_sync_ answer a response
// as a list. Methods and header fields a script gives are checked here before anything is sent.
// Only the HTTP library and the VM's slot API: the http-script fuzz target links this file
// without the host.

#include <cstdio>
#include <string>
#include <string_view>

#include <spdlog/spdlog.h>

#include "core/runtime/script/vorn.script.io.http.h"

namespace vorn::script::io {

namespace {

// The library reads a percent escape in a header value as the byte it stands for, so a
// server's "%0A" arrives as a line feed. Line feeds, carriage returns and zero bytes go back to
// their escapes: no value a script gets holds a line break.
std::string escape_breaks(std::string value) {
  if (value.find_first_of(std::string_view("\r\n\0", 3)) == std::string::npos) return value;
  std::string out;
  out.reserve(value.size() + 8);
  for (char c : value) {
    if (c == '\n')
      out += "%0A";
    else if (c == '\r')
      out += "%0D";
    else if (c == '\0')
      out += "%00";
    else
      out += c;
  }
  return out;
}

}  // namespace

HttpPairs http_pairs(const httplib::Headers& headers) {
  HttpPairs out;
  for (const auto& [name, value] : headers) out.emplace_back(name, escape_breaks(value));
  return out;
}

HttpPairs http_pairs(httplib::Headers&& headers) {
  HttpPairs out;
  out.reserve(headers.size());
  // Each header is moved out of the map as it is added: never two copies of the whole set.
  while (!headers.empty()) {
    auto node = headers.extract(headers.begin());
    out.emplace_back(std::move(node.key()), escape_breaks(std::move(node.mapped())));
  }
  return out;
}

namespace {

void write_pair(WrenVM* vm, int slot, const std::string& name, const std::string& value) {
  wrenSetSlotNewList(vm, slot + 1);
  wrenSetSlotBytes(vm, slot + 2, name.data(), name.size());
  wrenInsertInList(vm, slot + 1, -1, slot + 2);
  wrenSetSlotBytes(vm, slot + 2, value.data(), value.size());
  wrenInsertInList(vm, slot + 1, -1, slot + 2);
  wrenInsertInList(vm, slot, -1, slot + 1);
}

}  // namespace

void write_http_pairs(WrenVM* vm, int slot, const HttpPairs& pairs) {
  wrenSetSlotNewList(vm, slot);
  for (const auto& [name, value] : pairs) write_pair(vm, slot, name, value);
}

void write_http_pairs(WrenVM* vm, int slot, const httplib::Headers& headers) {
  wrenSetSlotNewList(vm, slot);
  for (const auto& [name, value] : headers) write_pair(vm, slot, name, escape_breaks(value));
}

void http_fill_response(HttpResponseRecord* record, httplib::Result&& result) {
  if (!record) return;
  if (result) {
    record->failed = result->status == -1 ? 1 : 0;
    record->status = result->status;
    record->body = std::move(result->body);
    record->headers = http_pairs(std::move(result->headers));
  } else {
    record->failed = 1;
    spdlog::debug("vorn / http / request / filled response with failure! error `{}`\n", http_error_text(result.error()));
  }
}

int http_done_kind(const HttpResponseRecord* record) { return record && record->failed != 1 ? 1 : -1; }

void write_http_event(WrenVM* vm, int slot, const std::vector<double>& numbers, const HttpResponseRecord* record) {
  wrenSetSlotNewList(vm, slot);
  for (double n : numbers) {
    wrenSetSlotDouble(vm, slot + 1, n);
    wrenInsertInList(vm, slot, -1, slot + 1);
  }
  if (!record) return;
  wrenSetSlotDouble(vm, slot + 1, record->status);
  wrenInsertInList(vm, slot, -1, slot + 1);
  wrenSetSlotBytes(vm, slot + 1, record->body.data(), record->body.size());
  wrenInsertInList(vm, slot, -1, slot + 1);
  write_http_pairs(vm, slot + 1, record->headers);
  wrenInsertInList(vm, slot, -1, slot + 1);
  if (record->error.empty()) return;
  wrenSetSlotBytes(vm, slot + 1, record->error.data(), record->error.size());
  wrenInsertInList(vm, slot, -1, slot + 1);
}

void write_response_list(WrenVM* vm, const httplib::Response& response) {
  wrenEnsureSlots(vm, 4);
  wrenSetSlotNewList(vm, 0);
  wrenSetSlotDouble(vm, 1, response.status);
  wrenInsertInList(vm, 0, -1, 1);
  wrenSetSlotBytes(vm, 1, response.body.data(), response.body.size());
  wrenInsertInList(vm, 0, -1, 1);
  write_http_pairs(vm, 1, response.headers);
  wrenInsertInList(vm, 0, -1, 1);
}

// --- what a script may send ------------------------------------------------------------------

bool http_token(std::string_view text) {
  if (text.empty()) return false;
  for (unsigned char c : text) {
    const bool alnum = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    if (!alnum && std::string_view("!#$%&'*+-.^_`|~").find((char)c) == std::string_view::npos) return false;
  }
  return true;
}

void append_escaped(std::string& out, unsigned char c) {
  if (c == '\\') {
    out += "\\\\";
  } else if (c == '\r') {
    out += "\\r";
  } else if (c == '\n') {
    out += "\\n";
  } else if (c == '\t') {
    out += "\\t";
  } else if (c < 0x20 || c == 0x7f) {
    char hex[8];
    snprintf(hex, sizeof hex, "\\x%02x", c);
    out += hex;
  } else {
    out += (char)c;
  }
}

std::string http_shown(std::string_view text) {
  constexpr size_t kShown = 80;
  std::string out;
  for (size_t i = 0; i < text.size() && i < kShown; ++i) append_escaped(out, (unsigned char)text[i]);
  if (text.size() > kShown) out += "...";
  return out;
}

std::string http_method_refusal(std::string_view method) {
  if (method.empty()) return "the method is empty";
  if (http_token(method)) return {};
  return "the method `" + http_shown(method) + "` is not an HTTP token";
}

std::string http_header_refusal(std::string_view name, std::string_view value) {
  if (name.empty()) return "a header name is empty";
  if (!http_token(name)) return "the header name `" + http_shown(name) + "` is not an HTTP token";
  // The value itself is never shown: it may be a credential.
  const size_t at = value.find_first_of(std::string_view("\r\n\0", 3));
  if (at == std::string_view::npos) return {};
  const char* what = value[at] == '\r' ? "a carriage return" : value[at] == '\n' ? "a line feed" : "a zero byte";
  return "the value of header `" + std::string(name) + "` holds " + what;
}

std::string http_url_refusal(std::string_view what, std::string_view text) {
  return text.find('\0') == std::string_view::npos ? std::string() : std::string(what) + " holds a zero byte";
}

std::string http_request_refusal(std::string_view base, std::string_view path, std::string_view method,
                                 const HttpPairs& headers) {
  std::string why = http_url_refusal("the base URL", base);
  if (why.empty()) why = http_url_refusal("the path", path);
  if (why.empty()) why = http_method_refusal(method);
  for (size_t i = 0; why.empty() && i < headers.size(); ++i) why = http_header_refusal(headers[i].first, headers[i].second);
  return why;
}

}  // namespace vorn::script::io
