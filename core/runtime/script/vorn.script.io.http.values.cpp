// "vorn/io" HTTP: what a script receives of a response. A request's result becomes a record
// on the request thread, the record an event list for IO.internal_events(_) on the main
// thread; Client.request_ and IO.http_sync_ answer a response as a list. Only the HTTP library
// and the VM's slot API: the http-script fuzz target links this file without the host.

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
    spdlog::debug("vorn / http / request / filled response with failure! error `{}`\n",
                  httplib::to_string(result.error()));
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

}  // namespace vorn::script::io
