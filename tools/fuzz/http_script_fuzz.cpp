// libFuzzer entry over what a game's script receives of an HTTP response: the input is a byte
// that picks GET or HEAD (bit 0), then what a server sends back, read by the client's response
// reader from memory (tools/fuzz/http_fuzz.h), then handed on as the binding hands a response
// on (core/runtime/script/vorn.script.io.http.values.cpp) to the real "vorn/io" script side in
// a bare VM: a request started with IO.http and finished by its events (progress, then done),
// Client.get or Client.head, and IO.http_sync. A small script reads every field of what each
// answers. The foreign methods those calls reach through the network (IO.http_, IO.http_sync_,
// Client.create and Client.request_) are served from the response read here; Regex (for
// URL.parse) is the engine's; any other foreign method the script reaches is a fault. A
// redirect is answered as read: following it is another request, whose answer takes this path.
//
// Checked: no runtime error in the script; a response the reader refuses reaches the err
// function as "unable to complete the request" and makes Client.get and IO.http_sync answer
// null; a read one reaches the done function, and every path's response has the read status,
// exactly the read body and a header map of each name once, with the last value read under it
// (its line breaks and zero bytes as escapes) and no line feed in a name or a value; the
// request's slot is free again after its done event.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "core/runtime/script/vorn.script.h"
#include "core/runtime/script/vorn.script.io.h"
#include "core/runtime/script/vorn.script.io.http.h"
#include "tools/fuzz/http_fuzz.h"

namespace io = vorn::script::io;

namespace {

#ifdef VORN_FUZZ_IN_ENGINE
const char* io_source() { return io::kIoWrenSource; }
WrenForeignMethodFn section_method(WrenVM* vm, const char* class_name, bool is_static, const char* signature) {
  return io::bind_method(vm, class_name, is_static, signature);
}
WrenForeignClassMethods section_class(WrenVM* vm, const char* class_name) {
  return io::bind_class(vm, "vorn/io", class_name);
}
#else
const char kIoSource[] = {
#include "core/runtime/script/stored/io.wren.inc"
};
const char* io_source() { return kIoSource; }
// The io sections linked into this program (the regex one), as they register.
std::vector<io::Section>& sections() {
  static std::vector<io::Section> list;
  return list;
}
WrenForeignMethodFn section_method(WrenVM*, const char* class_name, bool is_static, const char* signature) {
  for (const io::Section& s : sections())
    if (WrenForeignMethodFn fn = s.method ? s.method(class_name, is_static, signature) : nullptr) return fn;
  return nullptr;
}
WrenForeignClassMethods section_class(WrenVM*, const char* class_name) {
  WrenForeignClassMethods methods{nullptr, nullptr};
  for (const io::Section& s : sections())
    if (s.klass && s.klass(class_name, &methods)) break;
  return methods;
}
#endif

constexpr const char* kUrlHost = "fuzz.invalid";
constexpr int kUrlPort = 8080;
constexpr const char* kUrlEndpoint = "/path?q=1";
constexpr const char* kRefused = "unable to complete the request";

// The script a game would write: each path's answer kept for the host to read.
constexpr const char* kDriver = R"(import "vorn/io" for IO, Client
class Fuzz_ {
  static start(method) {
    __got = null
    return IO.http(method, "http://fuzz.invalid:8080/path?q=1", {"Accept": "*/*"}, null,
                   Fn.new {|message| __got = message }, null, Fn.new {|response| __got = response })
  }
  static got { __got }
  static client(head) {
    var client = Client.create("fuzz.invalid:8080")
    return head ? Client.head(client, "/") : Client.get(client, "/")
  }
  static sync() { IO.http_sync("http://fuzz.invalid/") }
  // What a script reads of a response: [status, body, [[name, value], ...] of its header map, its text].
  static read(response) {
    var pairs = []
    for (name in response.headers.keys) pairs.add([name, response.headers[name]])
    return [response.status, response.body, pairs, response.toString]
  }
}
)";

// One response as the reader left it.
struct Read {
  bool ok = false;
  httplib::Error error = httplib::Error::Success;
  httplib::Response response;
};

Read read_response(const std::string& bytes, const char* method) {
  Read out;
  vorn::fuzz::MemoryStream stream(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
  vorn::fuzz::ReaderClient client;
  httplib::Request request;
  request.method = method;
  request.path = "/";
  out.ok = client.read(stream, request, out.response, out.error);
  if (stream.consumed() > bytes.size()) __builtin_trap();
  return out;
}

// The VM every input runs in: loading vorn/io takes most of a run's time, and a run leaves
// the module as it found it (its request's slot is free again after the done event, which is
// checked).
struct Host {
  WrenVM* vm = nullptr;
  WrenHandle* io_class = nullptr;
  WrenHandle* events_call = nullptr;
  WrenHandle* fuzz = nullptr;
  double first_id = -1;
};
Host g_host;

// What the served foreign methods see and answer in the current run.
struct Run {
  const Read* served = nullptr;
  int http_calls = 0;
  double http_id = -1;
  std::string http_method, http_host, http_endpoint;
  double http_port = 0, http_scheme = -1;
  std::string client_method;
  std::string error;
  std::string unserved;
};
Run* g_run = nullptr;

[[noreturn]] void fail(const char* what) {
  fprintf(stderr, "http-script: %s\n", what);
  if (g_run && !g_run->error.empty()) fprintf(stderr, "http-script: script error: %s\n", g_run->error.c_str());
  __builtin_trap();
}

std::string text_at(WrenVM* vm, int slot) {
  if (wrenGetSlotType(vm, slot) != WREN_TYPE_STRING) return "<not a string>";
  int n = 0;
  const char* bytes = wrenGetSlotBytes(vm, slot, &n);
  return std::string(bytes, (size_t)n);
}

// IO.internal_init(): the class and the event call the host keeps.
void served_internal_init(WrenVM* vm) {
  if (g_host.io_class) return;
  g_host.io_class = wrenGetSlotHandle(vm, 0);
  g_host.events_call = wrenMakeCallHandle(vm, "internal_events(_)");
}

// IO.http_(id, method, host, endpoint, port, scheme, headers, body): the request as started.
void served_http(WrenVM* vm) {
  ++g_run->http_calls;
  g_run->http_id = wrenGetSlotType(vm, 1) == WREN_TYPE_NUM ? wrenGetSlotDouble(vm, 1) : -1;
  g_run->http_method = text_at(vm, 2);
  g_run->http_host = text_at(vm, 3);
  g_run->http_endpoint = text_at(vm, 4);
  g_run->http_port = wrenGetSlotType(vm, 5) == WREN_TYPE_NUM ? wrenGetSlotDouble(vm, 5) : -1;
  g_run->http_scheme = wrenGetSlotType(vm, 6) == WREN_TYPE_NUM ? wrenGetSlotDouble(vm, 6) : -1;
}

// Client.request_ and IO.http_sync_ answer what the engine's answer: null when no response
// was read, the response list otherwise.
void answer_served(WrenVM* vm) {
  if (!g_run->served->ok) {
    wrenSetSlotNull(vm, 0);
    return;
  }
  io::write_response_list(vm, g_run->served->response);
}

void served_client_create(WrenVM* vm) { wrenSetSlotDouble(vm, 0, 1); }
void served_client_request(WrenVM* vm) {
  if (wrenGetSlotType(vm, 2) == WREN_TYPE_LIST && wrenGetListCount(vm, 2) > 0) {
    wrenEnsureSlots(vm, 4);
    wrenGetListElement(vm, 2, 0, 3);
    g_run->client_method = text_at(vm, 3);
  }
  answer_served(vm);
}
void served_http_sync(WrenVM* vm) { answer_served(vm); }

// Any other foreign method: the path reached something this program does not serve.
void unserved(WrenVM* vm) {
  if (g_run->unserved.empty()) g_run->unserved = "a foreign method outside the HTTP path";
  wrenEnsureSlots(vm, 1);
  wrenSetSlotString(vm, 0, "not served by the http-script fuzz host");
  wrenAbortFiber(vm, 0);
}

WrenForeignMethodFn bind_method(WrenVM* vm, const char* module, const char* class_name, bool is_static,
                                const char* signature) {
  if (strcmp(module, "vorn/io") != 0) return nullptr;
  struct Served {
    const char* class_name;
    const char* signature;
    WrenForeignMethodFn fn;
  };
  static const Served kServed[] = {{"IO", "internal_init()", served_internal_init},
                                   {"IO", "http_(_,_,_,_,_,_,_,_)", served_http},
                                   {"IO", "http_sync_(_,_,_,_)", served_http_sync},
                                   {"Client", "create(_)", served_client_create},
                                   {"Client", "request_(_,_)", served_client_request}};
  for (const Served& s : kServed)
    if (strcmp(s.class_name, class_name) == 0 && strcmp(s.signature, signature) == 0) return s.fn;
  if (strcmp(class_name, "Regex") == 0)
    if (WrenForeignMethodFn fn = section_method(vm, class_name, is_static, signature)) return fn;
  return unserved;
}

WrenForeignClassMethods bind_class(WrenVM* vm, const char* module, const char* class_name) {
  if (strcmp(module, "vorn/io") == 0 && strcmp(class_name, "Regex") == 0) return section_class(vm, class_name);
  return WrenForeignClassMethods{nullptr, nullptr};
}

WrenLoadModuleResult load_module(WrenVM*, const char* name) {
  WrenLoadModuleResult result{};
  if (strcmp(name, "vorn/io") == 0) result.source = io_source();
  return result;
}

void keep_error(WrenVM*, WrenErrorType type, const char* module, int line, const char* message) {
  if (!g_run || type == WREN_ERROR_STACK_TRACE) return;
  if (g_run->error.empty())
    g_run->error = std::string(module ? module : "?") + ":" + std::to_string(line) + ": " + (message ? message : "");
}
void quiet_write(WrenVM*, const char*, int) {}

// Calls `signature` on the value in slot 0 with the arguments set in slots 1...; false on a
// runtime error.
bool call(WrenVM* vm, const char* signature) {
  WrenHandle* handle = wrenMakeCallHandle(vm, signature);
  bool ok = wrenCall(vm, handle) == WREN_RESULT_SUCCESS;
  wrenReleaseHandle(vm, handle);
  // A call leaves one slot, its answer.
  wrenEnsureSlots(vm, 8);
  return ok;
}

// True when `got` is the value `read`, each line feed, carriage return and zero byte of it (the
// library's reading of "%0A", "%0D" and "%00") given as that escape.
bool same_value(const std::string& read, const std::string& got) {
  size_t at = 0;
  for (char c : read) {
    const char* escape = c == '\n' ? "%0A" : c == '\r' ? "%0D" : c == '\0' ? "%00" : nullptr;
    if (!escape) {
      if (at >= got.size() || got[at] != c) return false;
      ++at;
    } else {
      if (got.compare(at, 3, escape) != 0) return false;
      at += 3;
    }
  }
  return at == got.size();
}

// Checks what Fuzz_.read answered (in slot 0) against the response read.
void check_values(WrenVM* vm, const httplib::Response& response) {
  if (wrenGetSlotType(vm, 0) != WREN_TYPE_LIST || wrenGetListCount(vm, 0) != 4) fail("read answered no field list");
  wrenEnsureSlots(vm, 8);
  wrenGetListElement(vm, 0, 0, 1);
  if (wrenGetSlotType(vm, 1) != WREN_TYPE_NUM || wrenGetSlotDouble(vm, 1) != (double)response.status)
    fail("the status a script reads is not the status read");
  wrenGetListElement(vm, 0, 1, 1);
  if (wrenGetSlotType(vm, 1) != WREN_TYPE_STRING || text_at(vm, 1) != response.body)
    fail("the body a script reads is not the body read");
  wrenGetListElement(vm, 0, 3, 1);
  if (wrenGetSlotType(vm, 1) != WREN_TYPE_STRING) fail("the response's text is not a string");
  // The header map: each name read once, under the last value read for it.
  std::vector<std::string> names;
  for (const auto& [name, value] : response.headers) {
    bool seen = false;
    for (const std::string& n : names) seen = seen || n == name;
    if (!seen) names.push_back(name);
  }
  wrenGetListElement(vm, 0, 2, 1);
  int count = wrenGetSlotType(vm, 1) == WREN_TYPE_LIST ? wrenGetListCount(vm, 1) : -1;
  if (count != (int)names.size()) fail("the header map does not hold each name read once");
  for (int i = 0; i < count; ++i) {
    wrenGetListElement(vm, 1, i, 2);
    if (wrenGetSlotType(vm, 2) != WREN_TYPE_LIST || wrenGetListCount(vm, 2) != 2) fail("a header pair is not a pair");
    wrenGetListElement(vm, 2, 0, 3);
    wrenGetListElement(vm, 2, 1, 4);
    if (wrenGetSlotType(vm, 3) != WREN_TYPE_STRING || wrenGetSlotType(vm, 4) != WREN_TYPE_STRING)
      fail("a header name or value is not a string");
    std::string name = text_at(vm, 3), value = text_at(vm, 4);
    if (name.find('\n') != std::string::npos || value.find('\n') != std::string::npos)
      fail("a header name or value a script reads holds a line feed");
    const std::string* last = nullptr;
    for (const auto& [n, v] : response.headers)
      if (n == name) last = &v;
    if (!last) fail("the header map holds a name not read");
    if (!same_value(*last, value)) fail("a header's value is not the last value read under its name");
  }
}

// Runs Fuzz_.read on the value in slot 1 and checks it.
void read_and_check(WrenVM* vm, WrenHandle* fuzz, const httplib::Response& response) {
  wrenSetSlotHandle(vm, 0, fuzz);
  if (!call(vm, "read(_)")) fail("reading a response's fields failed");
  check_values(vm, response);
}

}  // namespace

#ifndef VORN_FUZZ_IN_ENGINE
// The helpers the regex section takes from the script host and the io module.
namespace vorn::script {
void abort_fiber(WrenVM* vm, const char* message) {
  wrenEnsureSlots(vm, 1);
  wrenSetSlotString(vm, 0, message ? message : "");
  wrenAbortFiber(vm, 0);
}
}  // namespace vorn::script
namespace vorn::script::io {
void add_section(const Section& section) { sections().push_back(section); }
const char* slot_text(WrenVM* vm, int slot) {
  return wrenGetSlotType(vm, slot) == WREN_TYPE_STRING ? wrenGetSlotString(vm, slot) : nullptr;
}
i32 slot_i32(WrenVM* vm, int slot) {
  double d = wrenGetSlotType(vm, slot) == WREN_TYPE_NUM ? wrenGetSlotDouble(vm, slot) : 0.0;
  return d > -2147483649.0 && d < 2147483648.0 ? (i32)d : 0;
}
}  // namespace vorn::script::io
#endif

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  // The first byte picks the method; the rest is the response.
  const bool head = data[0] & 1;
  std::string bytes(reinterpret_cast<const char*>(data) + 1, size - 1);
  const char* method = head ? "HEAD" : "GET";
  const Read read = read_response(bytes, method);
  // IO.http_sync always sends a GET.
  const Read get = head ? read_response(bytes, "GET") : Read{};
  const Read& sync_read = head ? get : read;

  Run run;
  g_run = &run;
  if (!g_host.vm) {
    WrenConfiguration config;
    wrenInitConfiguration(&config);
    config.errorFn = keep_error;
    config.writeFn = quiet_write;
    config.loadModuleFn = load_module;
    config.bindForeignMethodFn = bind_method;
    config.bindForeignClassFn = bind_class;
    g_host.vm = wrenNewVM(&config);
    if (wrenInterpret(g_host.vm, "fuzz", kDriver) != WREN_RESULT_SUCCESS || !g_host.io_class)
      fail("vorn/io did not load");
    wrenEnsureSlots(g_host.vm, 8);
    wrenGetVariable(g_host.vm, "fuzz", "Fuzz_", 0);
    g_host.fuzz = wrenGetSlotHandle(g_host.vm, 0);
  }
  WrenVM* vm = g_host.vm;
  WrenHandle* fuzz = g_host.fuzz;
  wrenEnsureSlots(vm, 8);

  // IO.http, then its progress and done events as the main thread sends them.
  run.served = &read;
  wrenSetSlotHandle(vm, 0, fuzz);
  wrenSetSlotString(vm, 1, method);
  if (!call(vm, "start(_)") || wrenGetSlotType(vm, 0) != WREN_TYPE_NUM) fail("IO.http did not start");
  const double id = wrenGetSlotDouble(vm, 0);
  if (g_host.first_id < 0) g_host.first_id = id;
  if (id != g_host.first_id) fail("the previous request's slot was not freed by its done event");
  if (run.http_calls != 1 || run.http_id != id || run.http_method != method || run.http_host != kUrlHost ||
      run.http_port != kUrlPort || run.http_endpoint != kUrlEndpoint || run.http_scheme != 0)
    fail("IO.http_ was not given the request's parts");
  io::HttpResponseRecord record;
  io::http_fill_response(&record, read.ok ? httplib::Result(std::make_unique<httplib::Response>(read.response),
                                                            httplib::Error::Success)
                                          : httplib::Result(nullptr, read.error));
  const double length = (double)read.response.body.size();
  const std::vector<std::vector<double>> events = {{id, 0, length, length}, {id, (double)io::http_done_kind(&record)}};
  for (size_t i = 0; i < events.size(); ++i) {
    wrenSetSlotHandle(vm, 0, g_host.io_class);
    io::write_http_event(vm, 1, events[i], i + 1 == events.size() ? &record : nullptr);
    if (wrenCall(vm, g_host.events_call) != WREN_RESULT_SUCCESS) fail("IO.internal_events failed on an event");
    wrenEnsureSlots(vm, 8);
  }
  wrenSetSlotHandle(vm, 0, fuzz);
  if (!call(vm, "got")) fail("Fuzz_.got failed");
  const bool answered = read.ok && read.response.status != -1;
  if (answered) {
    if (wrenGetSlotType(vm, 0) != WREN_TYPE_UNKNOWN) fail("a read response did not reach the done function");
    WrenHandle* got = wrenGetSlotHandle(vm, 0);
    wrenSetSlotHandle(vm, 1, got);
    wrenReleaseHandle(vm, got);
    read_and_check(vm, fuzz, read.response);
  } else if (wrenGetSlotType(vm, 0) != WREN_TYPE_STRING || text_at(vm, 0) != kRefused) {
    fail("a refused response did not reach the err function with its message");
  }

  // Client.get or Client.head, and IO.http_sync.
  struct Path {
    const char* call;
    const Read* read;
  };
  const Path paths[] = {{"client(_)", &read}, {"sync()", &sync_read}};
  for (const Path& p : paths) {
    run.served = p.read;
    wrenSetSlotHandle(vm, 0, fuzz);
    wrenSetSlotBool(vm, 1, head);
    if (!call(vm, p.call)) fail("a request call failed");
    if (!p.read->ok) {
      if (wrenGetSlotType(vm, 0) != WREN_TYPE_NULL) fail("a refused response did not answer null");
      continue;
    }
    if (wrenGetSlotType(vm, 0) != WREN_TYPE_UNKNOWN) fail("a read response answered no response object");
    WrenHandle* got = wrenGetSlotHandle(vm, 0);
    wrenSetSlotHandle(vm, 1, got);
    wrenReleaseHandle(vm, got);
    read_and_check(vm, fuzz, p.read->response);
  }
  if (run.client_method != method) fail("Client sent another method");
  if (!run.unserved.empty()) fail(run.unserved.c_str());
  if (!run.error.empty()) fail("the script failed");

  // What the run made goes with it (libFuzzer's leak check runs whenever a run keeps memory).
  wrenCollectGarbage(vm);
  g_run = nullptr;
  return 0;
}
