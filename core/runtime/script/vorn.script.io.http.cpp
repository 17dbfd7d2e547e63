// "vorn/io" HTTP: the request table behind IO.http_ (one thread per request, events delivered
// on the main thread each frame), IO.http_sync_, IO.http_cancel_, the Client records and the
// Server records with their script routes.

#include "core/runtime/script/vorn.script.io.http.h"

#include <pthread.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <regex>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include <openssl/err.h>
#include <spdlog/spdlog.h>

#include "core/runtime/core/vn/memory.h"
#include "core/runtime/core/vorn.settings.h"
#include "core/runtime/io/vorn.io.h"
#include "core/runtime/io/vorn.net.h"
#include "core/runtime/core/vn/parray.h"
#include "core/runtime/script/vorn.script.h"
#include "core/runtime/script/vorn.script.io.h"
#include "core/runtime/script/vorn.script.io.tasks.h"
#include "core/runtime/strings/vorn.strings.intern.h"
#include "core/runtime/blocks/vorn.blocks.h"
#include "core/runtime/vorn.runtime.h"

namespace vorn::script::io {

namespace {

using Headers = HttpPairs;

// The extra redacted header names, read from the setting on the main thread.
std::mutex g_redact_mutex;
std::string g_redact;

bool verify_setting() { return !settings::initialized() || settings::get_bool(kHttpVerifySetting, true); }

double number_setting(ID32 key, double def) {
  return settings::initialized() ? settings::get_number(key, def) : def;
}

void name_thread(const char* name) { pthread_setname_np(pthread_self(), name); }

// A request's method, path, header pairs and parameter pairs into slots 1 to 4 (slots 5 and
// 6 are used as scratch and are free again afterwards).
void write_request(WrenVM* vm, const httplib::Request& req) {
  wrenSetSlotBytes(vm, 1, req.method.data(), req.method.size());
  wrenSetSlotBytes(vm, 2, req.path.data(), req.path.size());
  write_http_pairs(vm, 3, http_pairs(req.headers));
  Headers params;
  for (const auto& [key, value] : req.params) params.emplace_back(key, value);
  // The params list comes after the headers, whose scratch slots include slot 4.
  write_http_pairs(vm, 4, params);
}

std::string lower(std::string text) {
  for (char& c : text) c = (char)tolower((unsigned char)c);
  return text;
}

// --- request table ---------------------------------------------------------------------------

struct HttpRequestTable {
  std::mutex mutex;
  std::atomic<u8> busy[kHttpRequestSlots];
  std::atomic<u8> done[kHttpRequestSlots];
  std::atomic<u8> cancelled[kHttpRequestSlots];
  std::atomic<u64> progress[kHttpRequestSlots];
  std::atomic<u64> total[kHttpRequestSlots];
  std::atomic<u64> reported[kHttpRequestSlots];
  WrenVM* vm[kHttpRequestSlots];
  HttpResponseRecord* response[kHttpRequestSlots];
  // Requests refused at start ([id, -1] is sent next tick to the VM that asked).
  std::vector<std::pair<WrenVM*, int>> refused;
  std::atomic<int> threads{0};
};

// Never freed: detached request threads may still reach it while the process ends.
HttpRequestTable& table() {
  static HttpRequestTable* t = [] {
    auto* made = new HttpRequestTable();
    for (int i = 0; i < kHttpRequestSlots; ++i) {
      made->busy[i] = made->done[i] = made->cancelled[i] = 0;
      made->progress[i] = made->total[i] = made->reported[i] = 0;
      made->vm[i] = nullptr;
      made->response[i] = nullptr;
    }
    return made;
  }();
  return *t;
}

struct HttpRequestJob {
  u8 id = 0;
  u8 scheme = 0;
  i32 port = 0;
  bool verify = true;
  std::string method, host, endpoint;
  bool has_body = false;
  std::string body;
  Headers headers;
  ClientLimits limits;
};

// Logs the bound that ended an exchange, naming the request.
void log_bound(const ClientExchange& x, const std::string& method, const std::string& host, int port,
               const std::string& path) {
  if (x.hit == ClientExchange::Hit::none) return;
  spdlog::error("vorn / http / request / `{} {}:{}{}` ended: {}\n", method, host, port, path.substr(0, 200), x.message());
}

// Logs a request refused before anything was sent.
void log_refusal(const std::string& host, int port, const std::string& why) {
  spdlog::error("vorn / http / request / to `{}:{}` refused, nothing sent: {}\n", http_shown(host), port, why);
}

// Caller holds the request mutex.
void http_reset(HttpRequestTable& t, int id) {
  t.busy[id] = 0;
  t.done[id] = 0;
  t.cancelled[id] = 0;
  t.reported[id] = 0;
  t.progress[id] = 0;
  t.total[id] = 0;
  t.vm[id] = nullptr;
  t.response[id] = nullptr;
  spdlog::debug("vorn / http / reset / req id `{}`\n", id);
}

// The frame tick that runs tick_http, 0 while none is on the lists. The tick's callback owns a
// mark that clears it, so it clears however the tick goes: taken off, or freed as the tick lists
// shut down; the next request or server then adds it again.
u32 g_tick = 0;
struct TickMark {
  u32 handle = 0;
  ~TickMark() {
    if (g_tick == handle) g_tick = 0;
  }
};
void ensure_tick() {
  if (g_tick || !frame::ticks_initialized()) return;
  auto mark = std::make_shared<TickMark>();
  g_tick = frame::tick_on(frame::kSectionInternal, [mark](double) { tick_http(); }, 0.0f);
  mark->handle = g_tick;
}

bool is_cancelled(int id) { return table().cancelled[id] != 0; }

void http_request_thread(HttpRequestJob* job) {
  name_thread("vorn.http");
  HttpRequestTable& t = table();
  const int id = job->id;
  bool verify = job->verify;
  const u64 body_length = job->has_body ? job->body.size() : 0;

  httplib::Request request;
  request.method = job->method;
  request.path = job->endpoint;
  // The body goes out through a provider so that its upload reports progress and can stop.
  if (body_length > 0) {
    request.content_length_ = body_length;
    request.content_provider_ = [job, id, &t](size_t offset, size_t length, httplib::DataSink& sink) {
      size_t n = std::min<size_t>(length, 16384);
      if (!sink.write(job->body.data() + offset, n)) return false;
      std::lock_guard<std::mutex> lock(t.mutex);
      t.progress[id] = offset + n;
      t.total[id] = job->body.size();
      return t.cancelled[id] == 0;
    };
  }
  request.progress = [id, body_length, &t](u64 current, u64 total) {
    std::lock_guard<std::mutex> lock(t.mutex);
    t.progress[id] = body_length + current;
    t.total[id] = body_length + total;
    return t.cancelled[id] == 0;
  };
  for (const auto& [name, value] : job->headers) {
    if (http_control_header(name.c_str(), value.c_str(), &verify)) continue;
    request.set_header(name.c_str(), value.c_str());
  }

  std::unique_ptr<httplib::ClientImpl> client;
  ClientExchange* exchange = nullptr;
  if (job->scheme != 0) {
    auto tls = std::make_unique<TlsClient>(job->host, job->port);
    http_use_ca_bundle(*tls);
    exchange = &tls->exchange;
    client = std::move(tls);
  } else {
    auto plain = std::make_unique<PlainClient>(job->host, job->port);
    exchange = &plain->exchange;
    client = std::move(plain);
  }
  client->enable_server_certificate_verification(verify);
  client->set_logger(http_logger);
  exchange->cancelled = &t.cancelled[id];
  const ClientOrigin origin{job->scheme != 0, job->host, job->port};

  // A request cancelled before it started never connects.
  httplib::Result result = is_cancelled(id)
                               ? httplib::Result(nullptr, httplib::Error::Canceled)
                               : [&] {
                                   auto response = std::make_unique<httplib::Response>();
                                   httplib::Error error = httplib::Error::Success;
                                   bool ok = bounded_send(*client, origin, *exchange, job->limits, request, *response, error, true);
                                   if (!ok && is_cancelled(id)) error = httplib::Error::Canceled;
                                   return httplib::Result(ok ? std::move(response) : nullptr,
                                                          ok ? httplib::Error::Success : error);
                                 }();
  if (!result) {
    log_bound(*exchange, job->method, job->host, job->port, job->endpoint);
    http_log_error(result, exchange);
  }
  {
    std::lock_guard<std::mutex> lock(t.mutex);
    spdlog::debug("vorn / http / request / fill response for id `{}`\n", id);
    http_fill_response(t.response[id], std::move(result));
    if (!result && t.response[id]) t.response[id]->error = exchange->reason(result.error());
  }
  client.reset();
  {
    std::lock_guard<std::mutex> lock(t.mutex);
    t.done[id] = 1;
    spdlog::debug("vorn / http / request / marked done for id `{}`\n", id);
  }
  delete job;
  --t.threads;
}

// One event list to the VM's IO.internal_events(_); false when the VM has no event target.
bool send_event(WrenVM* vm, const std::vector<double>& numbers, const HttpResponseRecord* record) {
  WrenHandle* io_class = nullptr;
  WrenHandle* events_call = nullptr;
  if (!vm || !event_target(vm, &io_class, &events_call)) return false;
  wrenEnsureSlots(vm, 5);
  wrenSetSlotHandle(vm, 0, io_class);
  write_http_event(vm, 1, numbers, record);
  call(vm, events_call, "internal_event");
  return true;
}

void http_send_progress(HttpRequestTable& t, int id) {
  u64 progress = t.progress[id];
  u64 total = t.total[id];
  WrenVM* vm;
  {
    std::lock_guard<std::mutex> lock(t.mutex);
    vm = t.vm[id];
  }
  t.reported[id] = progress;
  spdlog::debug("vorn / http / progress / req id `{}` - progress `{}` total `{}` percent `{}`\n", id, progress, total,
                total ? (double)progress / (double)total : 0.0);
  send_event(vm, {(double)id, 0.0, (double)progress, (double)total}, nullptr);
}

void http_send_done(HttpRequestTable& t, int id) {
  WrenVM* vm;
  HttpResponseRecord* record;
  {
    std::lock_guard<std::mutex> lock(t.mutex);
    vm = t.vm[id];
    record = t.response[id];
    t.response[id] = nullptr;
  }
  int kind = http_done_kind(record);
  spdlog::debug("vorn / http / done - req id `{}` - status `{}`\n", id, kind);
  if (record)
    spdlog::debug("vorn / http / done - req id `{}` - response - status `{}` body length `{}` header count `{}`\n", id,
                  record->status, record->body.size(), record->headers.size());
  std::unique_ptr<HttpResponseRecord> owned(record);
  // The slot is free before the script hears of it, so a done function may start a request.
  {
    std::lock_guard<std::mutex> lock(t.mutex);
    http_reset(t, id);
  }
  send_event(vm, {(double)id, (double)kind}, record);
}

// --- IO.http_, IO.http_sync_, IO.http_cancel_ --------------------------------------------------

void vorn_io_IO_http(WrenVM* vm) {
  HttpRequestTable& t = table();
  i64 id = wrenGetSlotType(vm, 1) == WREN_TYPE_NUM ? slot_i64(vm, 1) : -1;
  if (id < 0 || id >= kHttpRequestSlots) return;
  ensure_tick();
  http_refresh_redactions();
  auto* job = new HttpRequestJob();
  job->id = (u8)id;
  // The method is read whole, so a zero byte in it is refused rather than cutting it short.
  int method_length = 0;
  const char* method = slot_bytes(vm, 2, &method_length);
  // So are the host and the path: a zero byte is refused rather than ending them.
  int host_length = 0, endpoint_length = 0;
  const char* host = slot_bytes(vm, 3, &host_length);
  const char* endpoint = slot_bytes(vm, 4, &endpoint_length);
  job->method = method ? std::string(method, (size_t)method_length) : "GET";
  job->host = host ? std::string(host, (size_t)host_length) : "";
  job->endpoint = endpoint ? std::string(endpoint, (size_t)endpoint_length) : "/";
  job->port = slot_i32(vm, 5);
  job->scheme = slot_i32(vm, 6) != 0 ? 1 : 0;

  // The body is read before the header walk, whose scratch slots come after every argument.
  int body_length = 0;
  if (const char* body = slot_bytes(vm, 8, &body_length)) {
    job->has_body = true;
    job->body.assign(body, (size_t)body_length);
  }
  if (wrenGetSlotType(vm, 7) == WREN_TYPE_MAP) {
    int count = wrenGetMapCount(vm, 7);
    wrenEnsureSlots(vm, 12);
    wrenSetSlotNewList(vm, 9);
    wrenGetMapKeys(vm, 7, 9);
    for (int i = 0; i < count && (int)job->headers.size() < kHttpMaxHeaders; ++i) {
      wrenGetListElement(vm, 9, i, 10);
      if (wrenGetSlotType(vm, 10) != WREN_TYPE_STRING) continue;
      wrenGetMapValue(vm, 7, 10, 11);
      if (wrenGetSlotType(vm, 11) != WREN_TYPE_STRING) {
        spdlog::error("vorn / http / request / header found but not string:string for key:value! skipping header!\n");
        continue;
      }
      int kn = 0, vn = 0;
      const char* k = wrenGetSlotBytes(vm, 10, &kn);
      std::string key(k, (size_t)kn);
      const char* v = wrenGetSlotBytes(vm, 11, &vn);
      job->headers.emplace_back(std::move(key), std::string(v, (size_t)vn));
    }
  }
  spdlog::debug("vorn / http / request / setting up req id `{}`\n", id);
  // A method or header the request line and header lines cannot carry as given: nothing is
  // sent, and the request fails with the reason.
  const std::string refusal = http_request_refusal(job->host, job->endpoint, job->method, job->headers);
  {
    std::lock_guard<std::mutex> lock(t.mutex);
    if (t.busy[id]) {
      // The id is still in flight (another VM uses the same id, or the script reused one):
      // this request fails instead of taking over the slot.
      spdlog::error("vorn / http / request / req id `{}` is still in flight, request refused\n", id);
      t.refused.emplace_back(vm, (int)id);
      delete job;
      return;
    }
    http_reset(t, (int)id);
    t.vm[id] = vm;
    t.busy[id] = 1;
    t.response[id] = new HttpResponseRecord();
    spdlog::debug("vorn / http / request / req id `{}` marked as busy...\n", id);
    if (!refusal.empty()) {
      log_refusal(job->host, job->port, refusal);
      t.response[id]->failed = 1;
      t.response[id]->error = refusal;
      t.done[id] = 1;
      delete job;
      return;
    }
  }
  job->verify = verify_setting();
  job->limits = client_limits();
  spdlog::debug("vorn / http / request / enable server certificate verification `{}`\n",
                job->verify ? "true" : "false");
  ++t.threads;
  try {
    std::thread(http_request_thread, job).detach();
  } catch (...) {
    --t.threads;
    delete job;
    spdlog::error("vorn / http / request / unable to start the thread for req id `{}`\n", id);
    std::lock_guard<std::mutex> lock(t.mutex);
    t.response[id]->failed = 1;
    t.done[id] = 1;
  }
}

void vorn_io_IO_http_sync(WrenVM* vm) {
  int host_length = 0, endpoint_length = 0;
  const char* host = slot_bytes(vm, 1, &host_length);
  const char* endpoint = slot_bytes(vm, 2, &endpoint_length);
  int port = slot_i32(vm, 3);
  bool tls = slot_i32(vm, 4) != 0;
  if (!host || !endpoint) {
    wrenSetSlotNull(vm, 0);
    return;
  }
  const std::string why = http_request_refusal(std::string_view(host, (size_t)host_length),
                                               std::string_view(endpoint, (size_t)endpoint_length), "GET", {});
  if (!why.empty()) {
    log_refusal(std::string(host, (size_t)host_length), port, why);
    wrenSetSlotNull(vm, 0);
    return;
  }
  std::unique_ptr<httplib::ClientImpl> client;
  ClientExchange* exchange = nullptr;
  if (tls) {
    auto made = std::make_unique<TlsClient>(host, port);
    http_use_ca_bundle(*made);
    made->enable_server_certificate_verification(true);
    exchange = &made->exchange;
    client = std::move(made);
  } else {
    auto made = std::make_unique<PlainClient>(host, port);
    exchange = &made->exchange;
    client = std::move(made);
  }
  httplib::Request request;
  request.method = "GET";
  request.path = endpoint;
  httplib::Response response;
  httplib::Error error = httplib::Error::Success;
  // No redirects are followed here.
  if (!bounded_send(*client, ClientOrigin{tls, host, port}, *exchange, client_limits(), request, response, error, false)) {
    log_bound(*exchange, "GET", host, port, endpoint);
    http_log_error(httplib::Result(nullptr, error), exchange);
    wrenSetSlotNull(vm, 0);
    return;
  }
  write_response_list(vm, response);
}

void vorn_io_IO_http_cancel(WrenVM* vm) {
  i64 id = wrenGetSlotType(vm, 1) == WREN_TYPE_NUM ? slot_i64(vm, 1) : -1;
  if (id < 0 || id >= kHttpRequestSlots) return;
  HttpRequestTable& t = table();
  std::lock_guard<std::mutex> lock(t.mutex);
  // Only the VM that started a request may stop it.
  if (!t.busy[id] || t.vm[id] != vm) return;
  t.cancelled[id] = 1;
  spdlog::debug("vorn / http / cancel / req id `{}` marked as cancelled\n", id);
}

// --- clients ---------------------------------------------------------------------------------

struct ClientRecord {
  u32 handle;
  WrenVM* vm;
  PlainClient* plain;
  TlsClient* tls;
  bool is_tls;
  bool base_nul;  // the base URL it was made with holds a zero byte
};
using ClientTable = vorn::parray<ClientRecord>;
ClientTable* g_clients = nullptr;

vn::Allocator* http_allocator() { return allocator() ? allocator() : vn::default_allocator(); }

void free_client(ClientRecord& r) {
  delete r.tls;
  delete r.plain;
  r.tls = nullptr;
  r.plain = nullptr;
}

void vorn_io_Client_create(WrenVM* vm) {
  if (!g_clients) g_clients = VN_NEW(http_allocator(), ClientTable, http_allocator());
  int length = 0;
  const char* text = slot_bytes(vm, 1, &length);
  ClientTarget target = parse_client_host(text ? text : "");
  // The client is still made (its requests answer null), as scripts expect a handle back.
  if (!target.matched)
    spdlog::error("vorn / http / client / {}: `{}`{}\n", target.error, std::string_view(text ? text : "").substr(0, 80),
                  text && strlen(text) > 80 ? "..." : "");
  ClientRecord r{0, vm, nullptr, nullptr, false, text && memchr(text, 0, (size_t)length) != nullptr};
  if (target.port == 443 || target.tls) {
    r.tls = new TlsClient(target.host, target.port);
    http_use_ca_bundle(*r.tls);
    r.is_tls = true;
  } else {
    r.plain = new PlainClient(target.host, target.port);
  }
  u32 handle = ClientTable::add(*g_clients, r);
  if (handle)
    (*g_clients)[handle].handle = handle;
  else
    free_client(r);
  wrenSetSlotDouble(vm, 0, (double)handle);
}

// A live client record of this VM, or null.
ClientRecord* client_of(WrenVM* vm, int slot) {
  if (!g_clients || wrenGetSlotType(vm, slot) != WREN_TYPE_NUM) return nullptr;
  i64 h = slot_i64(vm, slot);
  if (h <= 0 || h > 0xffffffffll || !ClientTable::valid(*g_clients, (u32)h)) return nullptr;
  ClientRecord& r = (*g_clients)[(u32)h];
  if (r.vm != vm) {
    spdlog::error("vorn / http / client / handle `{}` belongs to another script vm, refused\n", h);
    return nullptr;
  }
  return &r;
}

void vorn_io_Client_destroy(WrenVM*) {}

void vorn_io_Client_request(WrenVM* vm) {
  ClientRecord* r = client_of(vm, 1);
  if (!r || wrenGetSlotType(vm, 2) != WREN_TYPE_LIST) {
    wrenSetSlotNull(vm, 0);
    return;
  }
  wrenEnsureSlots(vm, 5);
  int count = wrenGetListCount(vm, 2);
  auto text_at = [&](int index, std::string* out) {
    if (index >= count) return false;
    wrenGetListElement(vm, 2, index, 3);
    if (wrenGetSlotType(vm, 3) != WREN_TYPE_STRING) return false;
    int n = 0;
    const char* bytes = wrenGetSlotBytes(vm, 3, &n);
    out->assign(bytes, (size_t)n);
    return true;
  };
  httplib::Request request;
  if (!text_at(0, &request.method) || !text_at(1, &request.path)) {
    wrenSetSlotNull(vm, 0);
    return;
  }
  text_at(2, &request.body);
  bool verify = verify_setting();
  i64 header_count = 0;
  if (count > 3) {
    wrenGetListElement(vm, 2, 3, 3);
    header_count = slot_i64(vm, 3);
  }
  Headers headers;
  for (i64 i = 0; i < header_count && 5 + 2 * i < count; ++i) {
    std::string name, value;
    if (!text_at((int)(4 + 2 * i), &name) || !text_at((int)(5 + 2 * i), &value)) continue;
    headers.emplace_back(std::move(name), std::move(value));
  }
  // Nothing goes out when the request line or a header line cannot carry what was given.
  // The base is refused by its zero byte (the one byte of "" stands for it).
  const std::string_view base = r->base_nul ? std::string_view("", 1) : std::string_view();
  if (const std::string why = http_request_refusal(base, request.path, request.method, headers); !why.empty()) {
    if (r->tls)
      log_refusal(r->tls->target_host(), r->tls->target_port(), why);
    else
      log_refusal(r->plain->target_host(), r->plain->target_port(), why);
    wrenSetSlotNull(vm, 0);
    return;
  }
  for (const auto& [name, value] : headers) {
    if (http_control_header(name.c_str(), value.c_str(), &verify)) continue;
    request.set_header(name.c_str(), value.c_str());
  }
  http_refresh_redactions();
  httplib::ClientImpl* client = r->tls ? static_cast<httplib::ClientImpl*>(r->tls) : r->plain;
  ClientExchange& exchange = r->tls ? r->tls->exchange : r->plain->exchange;
  spdlog::debug("vorn / http / request / enable server certificate verification `{}`\n", verify ? "true" : "false");
  client->enable_server_certificate_verification(verify);
  client->set_logger(http_logger);
  const ClientOrigin origin = r->tls ? ClientOrigin{true, r->tls->target_host(), r->tls->target_port()}
                                     : ClientOrigin{false, r->plain->target_host(), r->plain->target_port()};
  httplib::Response response;
  httplib::Error error = httplib::Error::Success;
  if (!bounded_send(*client, origin, exchange, client_limits(), request, response, error, true)) {
    if (r->tls)
      log_bound(exchange, request.method, r->tls->target_host(), r->tls->target_port(), request.path);
    else
      log_bound(exchange, request.method, r->plain->target_host(), r->plain->target_port(), request.path);
    wrenSetSlotNull(vm, 0);
    return;
  }
  write_response_list(vm, response);
}

// --- servers ---------------------------------------------------------------------------------

// What a script route answers, read on the main thread.
struct ServerAnswer {
  bool set = false;
  std::string body;
  std::string content_type = "text/plain";
  int status = 200;
  std::string redirect;
  int redirect_status = 302;
  Headers headers;
};

// One request to a script route, shared by its connection thread and the main thread.
struct PendingCall {
  std::mutex mutex;
  std::condition_variable answered;
  int state = 0;  // 0 waiting, 1 answered, 2 abandoned by the connection thread
  u32 server = 0;
  int route = 0;
  bool post = false;
  const httplib::Request* request = nullptr;  // read only while state is 0
  ServerAnswer answer;
};

// Per-server state the connection threads share with the main thread.
struct ServerShared {
  std::atomic<int> in_flight{0};
  // Set before the server stops; a script-route call is queued only while it is clear (read
  // under g_pending_mutex), so stopping can drop every call the main thread would answer.
  std::atomic<bool> closed{false};
  // Until the listen thread's loop has ended.
  std::atomic<bool> listening{false};
  int max_requests = 32;
  double wait_seconds = 10.0;
};

// Handles a server keeps for its script routes: two a route, its function and the call of it.
constexpr int kRouteHandles = 64;

struct ServerRoute {
  WrenHandle* function;
  WrenHandle* call;
};

struct ServerRecord {
  u32 handle;
  WrenVM* vm;
  httplib::Server* server;
  std::shared_ptr<httplib::Server>* owner;  // the listen thread holds its own share
  std::shared_ptr<ServerShared>* shared;
  // Joined when the server stops, before its routes and shared state go: nothing of the
  // server runs (or logs) once it is gone.
  std::thread* listener;
  int port;  // the bound port, -1 when it could not bind
  u8 route_handle_count;
  WrenHandle* route_handles[kRouteHandles];
};
using ServerTable = vorn::parray<ServerRecord>;
ServerTable* g_servers = nullptr;
std::mutex g_server_mutex;

std::mutex g_pending_mutex;
std::deque<std::shared_ptr<PendingCall>> g_pending;

ServerRecord* live_server(u32 handle) {
  if (!g_servers || !handle || !ServerTable::valid(*g_servers, handle)) return nullptr;
  return &(*g_servers)[handle];
}

// A live, running server record of this VM from the slot, or null.
ServerRecord* server_of(WrenVM* vm, int slot) {
  if (wrenGetSlotType(vm, slot) != WREN_TYPE_NUM) return nullptr;
  i64 h = slot_i64(vm, slot);
  if (h <= 0 || h > 0xffffffffll) return nullptr;
  ServerRecord* r = live_server((u32)h);
  if (!r) return nullptr;
  if (r->vm != vm) {
    spdlog::error("vorn / http / server / handle `{}` belongs to another script vm, refused\n", h);
    return nullptr;
  }
  return r;
}

// Why the answer cannot go out as the script gave it ("" when it can): a content type,
// redirect or header the header lines cannot carry. Headers with an empty name or value are
// left out, not refused.
std::string answer_refusal(const ServerAnswer& answer) {
  std::string why = http_header_refusal("Content-Type", answer.content_type);
  if (why.empty() && !answer.redirect.empty()) why = http_header_refusal("Location", answer.redirect);
  for (size_t i = 0; why.empty() && i < answer.headers.size(); ++i) {
    const auto& [key, value] = answer.headers[i];
    if (!key.empty() && !value.empty()) why = http_header_refusal(key, value);
  }
  return why;
}

void set_answer(httplib::Response& res, const ServerAnswer& answer, const httplib::Request& req) {
  if (const std::string why = answer_refusal(answer); !why.empty()) {
    // As a failing route: 500 with no body, and none of what the script set.
    spdlog::error("vorn / http / server / `{} {}` answered 500, the route's answer is refused: {}\n",
                  http_shown(req.method), http_shown(req.path), why);
    res.set_content("", "text/plain");
    res.status = 500;
    return;
  }
  res.set_content(answer.body, answer.content_type.c_str());
  res.status = answer.status;
  if (!answer.redirect.empty()) res.set_redirect(answer.redirect.c_str(), answer.redirect_status);
  for (const auto& [key, value] : answer.headers)
    if (!key.empty() && !value.empty()) res.set_header(key.c_str(), value.c_str());
}

// Counts a request against its server's cap for as long as it lives.
struct InFlight {
  ServerShared* shared;
  bool admitted;
  explicit InFlight(ServerShared* s) : shared(s) { admitted = ++s->in_flight <= s->max_requests; }
  ~InFlight() { --shared->in_flight; }
};

void serve_script_route(const std::shared_ptr<ServerShared>& shared, u32 server, int route, bool post,
                        const httplib::Request& req, httplib::Response& res) {
  InFlight guard(shared.get());
  if (!guard.admitted || shared->closed) {
    res.status = 503;
    res.set_content("busy", "text/plain");
    return;
  }
  auto call = std::make_shared<PendingCall>();
  call->server = server;
  call->route = route;
  call->post = post;
  call->request = &req;
  {
    std::lock_guard<std::mutex> lock(g_pending_mutex);
    if (shared->closed) {
      res.status = 503;
      res.set_content("busy", "text/plain");
      return;
    }
    g_pending.push_back(call);
  }
  std::unique_lock<std::mutex> lock(call->mutex);
  auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(shared->wait_seconds);
  call->answered.wait_until(lock, until, [&] { return call->state != 0; });
  if (call->state != 1) {
    // Not answered in time (or the server or its VM went away): the main thread never reads
    // the request after this.
    call->state = 2;
    call->request = nullptr;
    res.status = shared->closed ? 503 : 504;
    return;
  }
  call->request = nullptr;
  if (call->answer.set) set_answer(res, call->answer, req);
}

// A value at a path of a response block when its field has the expected type; false leaves
// the default (a field the type lacks, or one a replaced definition gave another type).
bool answer_path(vorn::blocks::BlockStruct block, vorn::blocks::BlockInstance instance, const std::string& text,
                 vorn::blocks::BlockFieldType type, double* number, ID32* id) {
  vorn::blocks::BlockFieldPath path = vorn::blocks::field_path_from_cstr(block, instance, text.c_str());
  if (path.count == 0 || vorn::blocks::field_path_type(block, instance, path) != type) return false;
  if (number) *number = vorn::blocks::get_number_at_path(block, instance, path);
  if (id) *id = vorn::blocks::get_id_at_path(block, instance, path);
  return true;
}

bool answer_text(vorn::blocks::BlockStruct block, vorn::blocks::BlockInstance instance, const std::string& path, std::string* out) {
  ID32 id = 0;
  if (!answer_path(block, instance, path, vorn::blocks::BlockFieldType::id32, nullptr, &id) || !id) return false;
  u32 length = 0;
  const char* text = strings::initialized() ? strings::find(id, &length) : nullptr;
  if (!text) return false;
  out->assign(text, length);
  return true;
}

int answer_number(vorn::blocks::BlockStruct block, vorn::blocks::BlockInstance instance, const char* path, int def) {
  double value = 0;
  if (!answer_path(block, instance, path, vorn::blocks::BlockFieldType::number, &value, nullptr)) return def;
  i64 whole = 0;
  return number_to_integer(value, INT32_MIN, INT32_MAX, &whole) ? (int)whole : def;
}

constexpr ID32 kResponseBlockType = core::id32("vorn: type/http/server.request.block");

// Reads a response block (its first instance) into the answer, then destroys the block and
// the body's string handle. Not a live response block (a number naming some other block
// included, which stays as it is): the answer stays unset.
void read_block_answer(vorn::blocks::BlockStruct block, ServerAnswer* answer) {
  if (!vorn::blocks::valid_block(block)) return;
  vorn::blocks::BlockTypeKey type = vorn::blocks::get_type(block);
  if (type.source != kResponseBlockType || type.type != 0) {
    spdlog::warn("vorn / http / server / a route answered block `{}`, which is not a response block; left as it is\n",
                 (u32)block);
    return;
  }
  vorn::blocks::BlockInstance instance = vorn::blocks::get_instance_at(block, 0);
  answer->set = true;
  if (vorn::blocks::valid_instance(block, instance)) {
    double body = 0;
    if (answer_path(block, instance, "body", vorn::blocks::BlockFieldType::number, &body, nullptr) && body >= 1 &&
        body <= 0xffffffffu) {
      read_string_handle((u32)body, answer->body);
      destroy_string_handle((u32)body);
    }
    if (!answer_text(block, instance, "content_type", &answer->content_type)) answer->content_type = "text/plain";
    answer->status = answer_number(block, instance, "status", 200);
    answer_text(block, instance, "redirect", &answer->redirect);
    answer->redirect_status = answer_number(block, instance, "redirect_status", 302);
    i32 headers = vorn::blocks::get_field_index(block, core::id32("headers"));
    i32 count = headers >= 0 && vorn::blocks::field_is_array(block, headers) ? vorn::blocks::field_array_count(block, instance, headers) : 0;
    for (i32 i = 0; i < count; ++i) {
      std::string key, value, at = "headers." + std::to_string(i) + ".";
      if (answer_text(block, instance, at + "key", &key) && answer_text(block, instance, at + "value", &value))
        answer->headers.emplace_back(std::move(key), std::move(value));
    }
  }
  vorn::blocks::destroy(block);
}

// Reads the script's answer: a response block's handle, or the wire list [body, content
// type, status, redirect, header count, name, value, ..., redirect status]; anything else
// leaves the answer unset.
void read_answer(WrenVM* vm, int slot, int scratch, ServerAnswer* answer) {
  if (wrenGetSlotType(vm, slot) == WREN_TYPE_NUM) {
    i64 handle = 0;
    if (number_to_integer(wrenGetSlotDouble(vm, slot), 1, 0xffffffffll, &handle))
      read_block_answer(vorn::blocks::BlockStruct((u32)handle), answer);
    return;
  }
  if (wrenGetSlotType(vm, slot) != WREN_TYPE_LIST) return;
  int count = wrenGetListCount(vm, slot);
  if (count < 5) return;
  auto text = [&](int index, std::string* out) {
    if (index >= count) return false;
    wrenGetListElement(vm, slot, index, scratch);
    if (wrenGetSlotType(vm, scratch) != WREN_TYPE_STRING) return false;
    int n = 0;
    const char* bytes = wrenGetSlotBytes(vm, scratch, &n);
    out->assign(bytes, (size_t)n);
    return true;
  };
  auto number = [&](int index, int def) {
    if (index >= count) return def;
    wrenGetListElement(vm, slot, index, scratch);
    if (wrenGetSlotType(vm, scratch) != WREN_TYPE_NUM) return def;
    return slot_i32(vm, scratch);
  };
  answer->set = true;
  text(0, &answer->body);
  if (!text(1, &answer->content_type) || answer->content_type.empty()) answer->content_type = "text/plain";
  answer->status = number(2, 500);
  text(3, &answer->redirect);
  int headers = number(4, 0);
  int at = 5;
  for (int i = 0; i < headers && at + 1 < count; ++i, at += 2) {
    std::string key, value;
    if (text(at, &key) && text(at + 1, &value)) answer->headers.emplace_back(std::move(key), std::move(value));
  }
  answer->redirect_status = number(at, 302);
}

// Main thread: runs one waiting script-route call.
void run_pending(PendingCall& pc) {
  std::lock_guard<std::mutex> lock(pc.mutex);
  if (pc.state != 0 || !pc.request) return;
  ServerRecord* r = live_server(pc.server);
  int base = pc.route * 2;
  if (!r || !r->server || base + 1 >= r->route_handle_count) {
    pc.state = 2;
    pc.answered.notify_all();
    return;
  }
  WrenVM* vm = r->vm;
  const httplib::Request& req = *pc.request;
  wrenEnsureSlots(vm, pc.post ? 10 : 9);
  wrenSetSlotHandle(vm, 0, r->route_handles[base]);
  write_request(vm, req);
  if (pc.post) wrenSetSlotBytes(vm, 5, req.body.data(), req.body.size());
  WrenInterpretResult result = call(vm, r->route_handles[base + 1], "operator()");
  if (result != WREN_RESULT_SUCCESS) {
    pc.answer.set = true;
    pc.answer.status = 500;
    pc.answer.body.clear();
  } else {
    wrenEnsureSlots(vm, 2);
    read_answer(vm, 0, 1, &pc.answer);
  }
  pc.state = 1;
  pc.answered.notify_all();
}

void run_pending_calls() {
  for (;;) {
    std::shared_ptr<PendingCall> next;
    {
      std::lock_guard<std::mutex> lock(g_pending_mutex);
      if (g_pending.empty()) return;
      next = g_pending.front();
      g_pending.pop_front();
    }
    run_pending(*next);
  }
}

// Answers every waiting call of a server (0: of every server) as abandoned.
void drop_pending(u32 server) {
  std::lock_guard<std::mutex> lock(g_pending_mutex);
  for (auto it = g_pending.begin(); it != g_pending.end();) {
    if (server == 0 || (*it)->server == server) {
      std::lock_guard<std::mutex> call_lock((*it)->mutex);
      (*it)->state = 2;
      (*it)->answered.notify_all();
      it = g_pending.erase(it);
    } else {
      ++it;
    }
  }
}

// Stops the server and releases its route handles; the record stays until removed.
void stop_server(ServerRecord& r, WrenVM* vm) {
  if (!r.server) return;
  (*r.shared)->closed = true;
  r.server->stop();
  for (int i = 0; i < r.route_handle_count; ++i)
    if (r.route_handles[i] && vm && wrenIsHandleLive(vm, r.route_handles[i])) wrenReleaseHandle(vm, r.route_handles[i]);
  r.route_handle_count = 0;
  drop_pending(r.handle);
  // The listen loop has ended with stop(); its queue then waits for the connections being
  // served: a script route's call was just dropped, idle connections are shut down, and the
  // guard bounds the rest.
  if (r.listener) {
    r.listener->join();
    delete r.listener;
    r.listener = nullptr;
  }
  r.server = nullptr;
  delete r.owner;
  r.owner = nullptr;
  delete r.shared;
  r.shared = nullptr;
}

void vorn_io_Server_create(WrenVM* vm) {
  ensure_tick();
  vorn::net::fd_reserve();  // the listen threads admit clients by the value read last
  std::lock_guard<std::mutex> lock(g_server_mutex);
  if (!g_servers) g_servers = VN_NEW(http_allocator(), ServerTable, http_allocator());
  const char* host_text = slot_text(vm, 1);
  std::string host = host_text ? host_text : "";
  int port = slot_i32(vm, 2);
  ServerRecord r{};
  r.vm = vm;
  r.port = -1;
  auto server = std::make_shared<GuardedServer>(server_limits());
  // Address reuse only: a port another socket listens on is refused rather than shared.
  server->set_socket_options([](socket_t sock) {
    int yes = 1;
    setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof(yes));
  });
  auto shared = std::make_shared<ServerShared>();
  shared->max_requests = (int)number_setting(kHttpServerMaxRequestsSetting, 32);
  if (shared->max_requests < 1) shared->max_requests = 1;
  shared->wait_seconds = number_setting(kHttpServerWaitSetting, 10.0);
  if (!(shared->wait_seconds > 0.0)) shared->wait_seconds = 10.0;
  r.server = server.get();
  r.owner = new std::shared_ptr<httplib::Server>(server);
  r.shared = new std::shared_ptr<ServerShared>(shared);
  u32 handle = ServerTable::add(*g_servers, r);
  if (!handle) {
    delete r.owner;
    delete r.shared;
    wrenSetSlotDouble(vm, 0, 0);
    return;
  }
  (*g_servers)[handle].handle = handle;
  // Bound here, on the address the script gave, so a port in use is known at once. Port 0
  // takes any free port.
  int bound = http_bind(*server, host.c_str(), port);
  (*g_servers)[handle].port = bound > 0 ? bound : -1;
  if (bound <= 0) {
    spdlog::error("vorn / http / server / unable to listen on `{}:{}`\n", host, port);
    spdlog::info("vorn / http / server / thread completed!\n");
  } else {
    try {
      shared->listening = true;
      (*g_servers)[handle].listener = new std::thread([server, shared]() mutable {
        name_thread("vorn.http.serve");
        server->listen_after_bind();
        spdlog::info("vorn / http / server / thread completed!\n");
        server.reset();
        shared->listening = false;
      });
      // stop() only ends a loop that is already running: wait until it runs (or the thread
      // has already given up), so a stop right after this never misses it.
      while (shared->listening && !server->is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    } catch (...) {
      shared->listening = false;
      spdlog::error("vorn / http / server / unable to start the listen thread\n");
    }
  }
  wrenSetSlotDouble(vm, 0, (double)handle);
}

void destroy_record(u32 handle, WrenVM* vm) {
  ServerRecord* r = live_server(handle);
  if (!r) return;
  stop_server(*r, vm);
  ServerTable::remove(*g_servers, handle, nullptr);
}

void vorn_io_Server_destroy(WrenVM* vm) {
  std::lock_guard<std::mutex> lock(g_server_mutex);
  ServerRecord* r = server_of(vm, 1);
  if (r) destroy_record(r->handle, vm);
}

// Adds a GET or POST route; a pattern the library cannot compile is logged and skipped.
void add_route(httplib::Server& server, const char* pattern, bool post, httplib::Server::Handler handler) {
  try {
    if (post)
      server.Post(pattern, std::move(handler));
    else
      server.Get(pattern, std::move(handler));
  } catch (const std::regex_error&) {
    spdlog::error("vorn / http / server / invalid endpoint pattern `{}`\n", pattern);
  }
}

void add_script_route(WrenVM* vm, bool post) {
  ServerRecord* r = server_of(vm, 1);
  const char* pattern = slot_text(vm, 2);
  if (!r || !r->server || !pattern || wrenGetSlotType(vm, 3) == WREN_TYPE_NULL) return;
  if (r->route_handle_count + 2 > kRouteHandles) {
    spdlog::error("vorn / http / server / no room for another script route on server `{}` ({} at most)\n", r->handle,
                  kRouteHandles / 2);
    return;
  }
  int route = r->route_handle_count / 2;
  r->route_handles[r->route_handle_count++] = wrenGetSlotHandle(vm, 3);
  r->route_handles[r->route_handle_count++] = wrenMakeCallHandle(vm, post ? "call(_,_,_,_,_)" : "call(_,_,_,_)");
  std::shared_ptr<ServerShared> shared = *r->shared;
  u32 server = r->handle;
  add_route(*r->server, pattern, post, [shared, server, route, post](const httplib::Request& req, httplib::Response& res) {
    serve_script_route(shared, server, route, post, req, res);
  });
}

void vorn_io_Server_get(WrenVM* vm) { add_script_route(vm, false); }
void vorn_io_Server_post(WrenVM* vm) { add_script_route(vm, true); }

// --- endpoint scripts ----------------------------------------------------------------------

// Endpoint VMs are freed on the main thread, where the module's per-VM state lives.
std::mutex g_endpoint_mutex;
std::vector<WrenVM*> g_endpoint_vms;

void free_endpoint_vms() {
  std::vector<WrenVM*> vms;
  {
    std::lock_guard<std::mutex> lock(g_endpoint_mutex);
    vms.swap(g_endpoint_vms);
  }
  for (WrenVM* vm : vms) {
    release_vm(vm);
    release_frame_callbacks(vm);
    wrenFreeVM(vm);
  }
}

// A string literal holding exactly text: backslash, quote and percent escaped, control bytes
// written as escapes, so the text can never end the literal or start an interpolation.
void append_literal(std::string& out, const std::string& text) {
  out += '"';
  for (unsigned char c : text) {
    if (c == '"' || c == '%') {
      out += '\\';
      out += (char)c;
    } else {
      append_escaped(out, c);
    }
  }
  out += '"';
}

// The endpoint script of a route module. It holds no request text: the request reaches
// EndpointCall_.serve as call arguments.
std::string endpoint_script(const std::string& module) {
  std::string out = "import ";
  append_literal(out, module);
  out += " for ServerEndpoint\n";
  out += "import \"vorn/io\" for IO, ServerRequest, ServerResponse\n";
  out += "class EndpointCall_ {\n";
  out += "  static serve(method, path, headers, params, body_handle) {\n";
  out += "    var body = IO.get_string_handle(body_handle)\n";
  out += "    var request = ServerRequest.new(method, path, headers, params, body)\n";
  out += "    var response = ServerResponse.new()\n";
  out += "    var err = Fiber.new {\n      ServerEndpoint.serve(request, response)\n    }.try()\n";
  out += "    if (err) {\n      response.status = 500\n      response.body = \"%(err)\"\n    }\n";
  out += "    return response.internal_array()\n";
  out += "  }\n}\n";
  return out;
}

// Calls EndpointCall_.serve with the request; the answer list is left in slot 0.
bool call_endpoint(WrenVM* vm, const httplib::Request& req, u32 body_handle) {
  wrenEnsureSlots(vm, 9);
  wrenGetVariable(vm, "main", "EndpointCall_", 0);
  write_request(vm, req);
  wrenSetSlotDouble(vm, 5, (double)body_handle);
  WrenHandle* serve = wrenMakeCallHandle(vm, "serve(_,_,_,_,_)");
  bool ok = wrenCall(vm, serve) == WREN_RESULT_SUCCESS;
  wrenReleaseHandle(vm, serve);
  return ok;
}

// Runs one request through a fresh VM on the connection thread.
void run_endpoint_script(const std::shared_ptr<ServerShared>& shared, const std::string& module, bool post,
                         const httplib::Request& req, httplib::Response& res) {
  InFlight guard(shared.get());
  if (!guard.admitted || shared->closed) {
    res.status = 503;
    res.set_content("busy", "text/plain");
    return;
  }
  WrenVM* vm = create_worker_vm();
  if (!vm) {
    res.status = 500;
    return;
  }
  u32 body_handle = make_string_handle(req.body.data(), req.body.size());
  std::string source = endpoint_script(module);
  ServerAnswer answer;
  if (wrenInterpret(vm, "main", source.c_str()) != WREN_RESULT_SUCCESS || !call_endpoint(vm, req, body_handle)) {
    answer.set = true;
    answer.status = 500;
  } else {
    wrenEnsureSlots(vm, 2);
    read_answer(vm, 0, 1, &answer);
    if (!answer.set && post) {
      answer.set = true;
      answer.status = 500;
    }
  }
  {
    std::lock_guard<std::mutex> lock(g_endpoint_mutex);
    g_endpoint_vms.push_back(vm);
  }
  if (answer.set) set_answer(res, answer, req);
  destroy_string_handle(body_handle);
}

void add_endpoint_route(WrenVM* vm, bool post) {
  ServerRecord* r = server_of(vm, 1);
  const char* pattern = slot_text(vm, 2);
  const char* module = slot_text(vm, 3);
  if (!r || !r->server || !pattern || !module) return;
  std::shared_ptr<ServerShared> shared = *r->shared;
  std::string name = module;
  add_route(*r->server, pattern, post, [shared, name, post](const httplib::Request& req, httplib::Response& res) {
    run_endpoint_script(shared, name, post, req, res);
  });
}

void vorn_io_Server_get_async(WrenVM* vm) { add_endpoint_route(vm, false); }
void vorn_io_Server_post_async(WrenVM* vm) { add_endpoint_route(vm, true); }

// --- section -----------------------------------------------------------------------------

void release_http_vm(WrenVM* vm) {
  HttpRequestTable& t = table();
  {
    std::lock_guard<std::mutex> lock(t.mutex);
    for (int id = 0; id < kHttpRequestSlots; ++id)
      if (t.busy[id] && t.vm[id] == vm) {
        // The thread runs on and stops at its next progress; its outcome is dropped.
        t.cancelled[id] = 1;
        t.vm[id] = nullptr;
      }
    for (auto it = t.refused.begin(); it != t.refused.end();) it = it->first == vm ? t.refused.erase(it) : it + 1;
  }
  // At host shutdown the cancelled transfers get a moment to stop before the process ends.
  if (vm && vm == script::vm()) {
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(1);
    while (t.threads > 0 && std::chrono::steady_clock::now() < until)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  {
    std::lock_guard<std::mutex> lock(g_server_mutex);
    if (g_servers) {
      std::vector<u32> owned;
      for (const ServerRecord& r : *g_servers)
        if (r.handle && r.vm == vm) owned.push_back(r.handle);
      for (u32 h : owned) destroy_record(h, vm);
    }
  }
  if (g_clients) {
    std::vector<u32> owned;
    for (ClientRecord& r : *g_clients)
      if (r.vm == vm) {
        free_client(r);
        owned.push_back(r.handle);
      }
    for (u32 h : owned) ClientTable::remove(*g_clients, h, nullptr);
    if (ClientTable::size(*g_clients) == 0) {
      VN_DELETE(g_clients->_allocator, g_clients);
      g_clients = nullptr;
    }
  }
  std::lock_guard<std::mutex> lock(g_server_mutex);
  if (g_servers && ServerTable::size(*g_servers) == 0) {
    VN_DELETE(g_servers->_allocator, g_servers);
    g_servers = nullptr;
  }
}

constexpr Entry kIoHttp[] = {{"http_(_,_,_,_,_,_,_,_)", vorn_io_IO_http},
                             {"http_sync_(_,_,_,_)", vorn_io_IO_http_sync},
                             {"http_cancel_(_)", vorn_io_IO_http_cancel}};
constexpr Entry kClient[] = {{"create(_)", vorn_io_Client_create},
                             {"destroy(_)", vorn_io_Client_destroy},
                             {"request_(_,_)", vorn_io_Client_request}};
constexpr Entry kServer[] = {{"create(_,_)", vorn_io_Server_create},
                             {"destroy(_)", vorn_io_Server_destroy},
                             {"get_(_,_,_)", vorn_io_Server_get},
                             {"post_(_,_,_)", vorn_io_Server_post},
                             {"get_async(_,_,_)", vorn_io_Server_get_async},
                             {"post_async(_,_,_)", vorn_io_Server_post_async}};

WrenForeignMethodFn bind_http(const char* class_name, bool is_static, const char* signature) {
  if (!is_static) return nullptr;
  if (strcmp(class_name, "IO") == 0) return find_entry(kIoHttp, signature);
  if (strcmp(class_name, "Client") == 0) return find_entry(kClient, signature);
  if (strcmp(class_name, "Server") == 0) return find_entry(kServer, signature);
  return nullptr;
}

VORN_IO_SECTION(http_section, "http", bind_http, nullptr, release_http_vm);

}  // namespace

// --- shared with clients -----------------------------------------------------------------------

bool http_control_header(const char* name, const char* value, bool* verify) {
  if (!name || !*name) return false;
  if (core::hash_32(name, strlen(name)) != core::id32(kHttpControlHeader)) return false;
  if (value && core::hash_32(value, strlen(value)) == core::id32("false")) *verify = false;
  spdlog::debug("vorn / http / request / header based: enable server certificate verification = `{}`\n",
                *verify ? "true" : "false");
  return true;
}

void http_refresh_redactions() {
  std::string list;
  if (settings::initialized()) {
    u64 length = 0;
    const char* extra = settings::get_string(kHttpRedactSetting, "", &length);
    if (extra && length) list = lower(std::string(extra, (size_t)length));
  }
  std::lock_guard<std::mutex> lock(g_redact_mutex);
  g_redact = std::move(list);
}

bool http_redacted(const std::string& name) {
  std::string n = lower(name);
  if (n == "authorization" || n == "cookie" || n == "set-cookie" || n == "proxy-authorization") return true;
  std::string list;
  {
    std::lock_guard<std::mutex> lock(g_redact_mutex);
    list = g_redact;
  }
  size_t at = 0;
  while (at < list.size()) {
    size_t end = list.find_first_of(",; \t", at);
    if (end == std::string::npos) end = list.size();
    if (end > at && list.compare(at, end - at, n) == 0 && end - at == n.size()) return true;
    at = end + 1;
  }
  return false;
}

std::string http_log_text(const httplib::Request& req, const httplib::Response& res) {
  std::string out;
  char piece[512];
  auto add = [&](int) { out += piece; };
  out += "================================\n";
  add(snprintf(piece, sizeof(piece), "%s %s %s", req.method.c_str(), req.version.c_str(), req.path.c_str()));
  std::string query;
  bool first = true;
  for (const auto& [key, value] : req.params) {
    snprintf(piece, sizeof(piece), "%c%s=%s", first ? '?' : '&', key.c_str(), value.c_str());
    query += piece;
    first = false;
  }
  add(snprintf(piece, sizeof(piece), "%s\n", query.c_str()));
  auto headers = [&](const httplib::Headers& list) {
    for (const auto& [name, value] : list)
      add(snprintf(piece, sizeof(piece), "%s: %s\n", name.c_str(), http_redacted(name) ? "<redacted>" : value.c_str()));
  };
  headers(req.headers);
  out += "--------------------------------\n";
  add(snprintf(piece, sizeof(piece), "%d %s\n", res.status, res.version.c_str()));
  headers(res.headers);
  out += "\n";
  return out;
}

void http_logger(const httplib::Request& request, const httplib::Response& response) {
  // The text is a copy of every header: made only when it is logged.
  if (spdlog::should_log(spdlog::level::debug)) spdlog::debug("{}\n", http_log_text(request, response));
}

void http_log_error(const httplib::Result& result, const ClientExchange* exchange) {
  unsigned long code = ERR_peek_last_error();
  switch (result.error()) {
    case httplib::Error::SSLConnection:
      spdlog::error("vorn / http / error / SSL connection failed, SSL error: {}\n", code);
      break;
    case httplib::Error::SSLLoadingCerts:
      spdlog::error("vorn / http / error / SSL cert loading failed, OpenSSL error: {:#X}\n", code);
      break;
    case httplib::Error::SSLServerVerification:
      spdlog::error("vorn / http / error / SSL verification failed, X509 error: {}\n", code);
      break;
    default:
      spdlog::error("vorn / http / error / HTTP error: {}\n",
                    exchange && exchange->hit == ClientExchange::Hit::none ? exchange->reason(result.error())
                                                                           : http_error_text(result.error()));
      break;
  }
}

u32 http_frame_tick() { return g_tick; }

void tick_http() {
  HttpRequestTable& t = table();
  for (int id = 0; id < kHttpRequestSlots; ++id) {
    // Done is read first: a request marked done has stored its last progress, so the progress
    // read after it is final and goes out before the done event.
    bool done = t.done[id] != 0;
    if (t.busy[id] && t.progress[id] != t.reported[id]) http_send_progress(t, id);
    if (done) http_send_done(t, id);
  }
  std::vector<std::pair<WrenVM*, int>> refused;
  {
    std::lock_guard<std::mutex> lock(t.mutex);
    refused.swap(t.refused);
  }
  for (const auto& [vm, id] : refused) send_event(vm, {(double)id, -1.0}, nullptr);
  run_pending_calls();
  free_endpoint_vms();
  if (g_servers) vorn::net::fd_reserve();
}

int http_bind(httplib::Server& server, const char* host, int port) {
  // The options hook sees the listening socket just before it is bound. Address reuse only:
  // a second live server on the port must still fail to bind.
  auto fd = std::make_shared<socket_t>(INVALID_SOCKET);
  server.set_socket_options([fd](socket_t sock) {
    int yes = 1;
    setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    *fd = sock;
  });
  int bound = port == 0 ? server.bind_to_any_port(host) : (server.bind_to_port(host, port) ? port : -1);
  if (bound > 0 && *fd != INVALID_SOCKET) ::listen(*fd, kHttpListenBacklog);
  return bound;
}

int http_busy_count() {
  int n = 0;
  for (int id = 0; id < kHttpRequestSlots; ++id) n += table().busy[id] ? 1 : 0;
  return n;
}

int http_thread_count() { return table().threads; }

int http_pending_route_calls() {
  std::lock_guard<std::mutex> lock(g_pending_mutex);
  return (int)g_pending.size();
}

// Read by hand rather than by std::regex, whose matcher recurses once per character and
// overflows the stack on a long text. Takes exactly what "[http[s]://]host[:port]" takes, the
// host being one or more bytes other than ':' and the port decimal digits.
ClientTarget parse_client_host(const char* text) {
  ClientTarget out;
  if (!text || !*text) {
    out.error = "empty host text";
    return out;
  }
  std::string_view rest(text);
  bool tls = false;
  if (rest.starts_with("https://")) {
    tls = true;
    rest.remove_prefix(8);
  } else if (rest.starts_with("http://")) {
    rest.remove_prefix(7);
  }
  size_t colon = rest.find(':');
  std::string_view host = rest.substr(0, colon);
  std::string_view digits = colon == std::string_view::npos ? std::string_view{} : rest.substr(colon + 1);
  bool digits_ok = true;
  for (char c : digits) digits_ok = digits_ok && c >= '0' && c <= '9';
  if (host.empty() || !digits_ok) {
    out.error = "host text is not of the form [http[s]://]host[:port]";
    return out;
  }
  if (host.size() > kClientHostMaxBytes) {
    out.error = fmt::format("host is longer than {} bytes", kClientHostMaxBytes);
    return out;
  }
  out.matched = true;
  out.tls = tls;
  out.host = std::string(host);
  out.port = tls ? 443 : 80;
  if (!digits.empty()) {
    // A port past the range of a port number gives the scheme's default.
    long long value = digits.size() <= 9 ? atoll(std::string(digits).c_str()) : -1;
    if (value >= 0 && value <= 65535) out.port = (int)value;
  }
  return out;
}

int http_server_count() {
  std::lock_guard<std::mutex> lock(g_server_mutex);
  int n = 0;
  if (g_servers)
    for (const ServerRecord& r : *g_servers) n += r.handle && r.server ? 1 : 0;
  return n;
}

int http_server_port(u32 handle) {
  std::lock_guard<std::mutex> lock(g_server_mutex);
  ServerRecord* r = live_server(handle);
  return r && r->server ? r->port : -1;
}

int http_client_count() {
  int n = 0;
  if (g_clients)
    for (const ClientRecord& r : *g_clients) n += r.vm ? 1 : 0;
  return n;
}

}  // namespace vorn::script::io
