// The plugin tables "io", "net", "process", "stream" and "random": files and folders, name
// resolution with TCP and UDP, child processes from argument vectors (never a shell), byte
// streams and the WELL512 generator. Ports outside 0 to 65535 are refused, servers and UDP
// sockets bind the loopback address as the scripts' do, and the records a plugin hands in are
// copied. Socket and stream callbacks are the plugin's registrations: its unload clears the ones
// still set.

#include <cstddef>
#include <cstring>
#include <unordered_map>

#include <spdlog/spdlog.h>

#include "core/runtime/core/vorn.id.h"
#include "core/runtime/io/vorn.io.h"
#include "core/runtime/io/vorn.io.image.h"
#include "core/runtime/io/vorn.net.h"
#include "core/runtime/io/vorn.process.h"
#include "core/runtime/io/vorn.random.h"
#include "core/runtime/io/vorn.stream.h"
#include "core/runtime/plugin/vorn.plugin.h"
#include "core/runtime/plugin/vorn.plugin.tables.h"

namespace vorn::plugin {

namespace {

static_assert(core::id32("io") == VN_IO_ID && core::id32("net") == VN_NET_ID && core::id32("process") == VN_PROCESS_ID &&
              core::id32("stream") == VN_STREAM_ID && core::id32("random") == VN_RANDOM_ID);
static_assert(sizeof(vnDirEntry) == sizeof(io::DirEntry) && sizeof(vnDirEntry) == 4610 &&
              offsetof(vnDirEntry, name) == offsetof(io::DirEntry, name) &&
              offsetof(vnDirEntry, extension) == offsetof(io::DirEntry, ext) &&
              offsetof(vnDirEntry, file) == offsetof(io::DirEntry, is_regular) &&
              offsetof(vnDirEntry, directory) == offsetof(io::DirEntry, is_directory));
static_assert(sizeof(vnProcessOptions) == sizeof(process::Options) && sizeof(vnProcessOptions) == 16 &&
              offsetof(vnProcessOptions, stdin_mode) == offsetof(process::Options, stdin) &&
              offsetof(vnProcessOptions, merge) == offsetof(process::Options, stderr_to_stdout) &&
              offsetof(vnProcessOptions, background) == offsetof(process::Options, background));
static_assert(sizeof(vnRandom) == sizeof(random::State) && sizeof(vnRandom) == 68 &&
              offsetof(vnRandom, index) == offsetof(random::State, index));

// --- io ------------------------------------------------------------------------------------------

bool io_list(const char* path, bool recurse, vnRange* entries, bool skip_dot_files) {
  vn::Array<io::DirEntry> found = temp_array<io::DirEntry>();
  bool ok = io::list_directory(path, recurse, found, skip_dot_files);
  append_out(entries, found, "io_list_directory");
  return ok;
}

// --- net -----------------------------------------------------------------------------------------

// The loopback address the scripts' servers and sockets bind as well.
constexpr const char* kBindHost = "127.0.0.1";

bool port_ok(int port, const char* entry) {
  if (port >= 0 && port <= 65535) return true;
  spdlog::error("vorn / plugin / {}: port {} is outside 0 to 65535, refused\n", entry, port);
  return false;
}

// A plugin's data callbacks take their bytes as `const char*` and `const void*`, the sockets'
// and streams' own as `const u8*`: each is called through a function of the engine's type with
// the plugin's function and user beside it (nodes of an unordered map stay where they are).
template <typename Fn>
struct PluginDataHook {
  Fn fn = nullptr;
  void* user = nullptr;
};
std::unordered_map<u32, PluginDataHook<vnNetDataFn>> g_datagram_hooks;
std::unordered_map<u32, PluginDataHook<vnStreamDataFn>> g_stream_data_hooks;

void datagram_hook(u32 socket, const u8* bytes, i32 length, const char* sender, u16 port, void* user) {
  auto* h = (PluginDataHook<vnNetDataFn>*)user;
  h->fn(socket, (const char*)bytes, length, sender, port, h->user);
}

void stream_data_hook(u32 stream, const u8* bytes, i64 length, void* user) {
  auto* h = (PluginDataHook<vnStreamDataFn>*)user;
  h->fn(stream, bytes, length, h->user);
}

void clear_connect(u32, u32 server) { net::tcp_on_connect(server, nullptr, nullptr); }
void clear_datagram(u32, u32 socket) {
  net::udp_on_data(socket, nullptr, nullptr);
  g_datagram_hooks.erase(socket);
}
void clear_stream_data(u32, u32 stream) {
  stream::on_data(stream, nullptr, nullptr);
  g_stream_data_hooks.erase(stream);
}
void clear_stream_close(u32, u32 stream) { stream::on_close(stream, nullptr, nullptr); }

// One callback per (kind, socket): the newest replaces the one before, so its record does too.
void hold_callback(const void* fn, RemoveFn clear, u32 handle, const char* entry) {
  untrack(clear, 0, handle);
  if (!fn) {
    warn_null_callback(entry);
    return;
  }
  track(fn, clear, 0, handle);
}

void net_on_connect(vnHandle32 server, vnNetConnectFn fn, void* user) {
  hold_callback((const void*)fn, clear_connect, server, "net_tcp_on_connect");
  net::tcp_on_connect(server, fn, fn ? user : nullptr);
}

void net_on_datagram(vnHandle32 socket, vnNetDataFn fn, void* user) {
  static_assert(sizeof(int) == sizeof(i32) && sizeof(char) == sizeof(u8));
  hold_callback((const void*)fn, clear_datagram, socket, "net_udp_on_data");
  if (!fn) return clear_datagram(0, socket);
  PluginDataHook<vnNetDataFn>& h = g_datagram_hooks[socket];
  h = {fn, user};
  net::udp_on_data(socket, datagram_hook, &h);
}

// --- process -------------------------------------------------------------------------------------

process::Options options_in(const vnProcessOptions* in) {
  process::Options o;
  if (!in) return o;
  o.cwd = in->cwd;
  o.stdin = in->stdin_mode;
  o.stdout = in->stdout_mode;
  o.stderr = in->stderr_mode;
  o.stderr_to_stdout = in->merge != 0;
  o.background = in->background != 0;
  return o;
}

// Exactly `count` pointers, then a null of our own.
bool args_in(const vnRange* args, vn::Array<const char*>& out, const char* entry) {
  if (!copy_in(args, out, entry)) return false;
  vn::array::push(out, (const char*)nullptr);
  return true;
}

vnHandle32 process_create_list(const vnProcessOptions* options, const vnRange* args) {
  vn::Array<const char*> list = temp_array<const char*>();
  return args_in(args, list, "process_create") ? process::create(options_in(options), list) : 0;
}

char* process_run_list(const vnProcessOptions* options, const vnRange* args, int64_t* size, int* exit_code) {
  if (size) *size = 0;
  if (exit_code) *exit_code = process::kNoExitCode;
  vn::Array<const char*> list = temp_array<const char*>();
  if (!args_in(args, list, "process_run_args")) return nullptr;
  i64 n = 0;
  i32 code = process::kNoExitCode;
  char* out = process::run(options_in(options), list, &n, &code);
  if (size) *size = n;
  if (exit_code) *exit_code = code;
  return out;
}

char* process_run_description(vnHandle32 description, int64_t* size, int* exit_code) {
  i64 n = 0;
  i32 code = process::kNoExitCode;
  char* out = process::run_from(description, &n, &code);
  if (size) *size = n;
  if (exit_code) *exit_code = code;
  return out;
}

bool process_wait_exit(vnHandle32 p, bool block, int* exit_code) {
  i32 code = 0;
  bool ended = process::wait(p, block, &code);
  if (exit_code && ended) *exit_code = code;
  return ended;
}

// --- stream --------------------------------------------------------------------------------------

void on_stream_data(vnHandle32 s, vnStreamDataFn fn, void* user) {
  hold_callback((const void*)fn, clear_stream_data, s, "stream_on_data");
  if (!fn) return clear_stream_data(0, s);
  PluginDataHook<vnStreamDataFn>& h = g_stream_data_hooks[s];
  h = {fn, user};
  stream::on_data(s, stream_data_hook, &h);
}

void on_stream_close(vnHandle32 s, vnStreamCloseFn fn, void* user) {
  hold_callback((const void*)fn, clear_stream_close, s, "stream_on_close");
  stream::on_close(s, fn, fn ? user : nullptr);
}

// --- random --------------------------------------------------------------------------------------

random::State* random_state_of(vnRandom* s) { return (random::State*)s; }

void random_set_words(vnRandom* s, const uint32_t* words) {
  if (!s || !words) return;
  u32 copy[16];
  memcpy(copy, words, sizeof copy);
  random::set_state(random_state_of(s), copy);
}

}  // namespace

const vnIoTable* io_table(u32 version) {
  static const vnIoTable table = {
      [](const char* p) { return io::exists(p); },
      [](const char* p) { return io::is_directory(p); },
      [](const char* p) { return io::modified_time(p); },
      [](const char* p) { return io::delete_path(p); },
      [](const char* p, const char* d, bool overwrite) { return io::copy_path(p, d, overwrite); },
      [](const char* p, const char* d) { return io::rename_path(p, d); },
      [](const char* p, int) -> uint8_t { return (u8)io::make_directory(p); },
      io_list,
      [](const char* p, uint64_t* size) { return (char*)io::read_file(p, size); },
      [](void* memory) { free(memory); },
      [](const char* p) -> uint64_t {
        i64 n = io::file_size(p);
        return n > 0 ? (u64)n : 0;
      },
      [](const char* p, const void* data, uint64_t size) { return io::write_file(p, data, size); },
      [](const char* p, const void* pixels, int w, int h, int components, bool hdr) {
        return p && pixels && w > 0 && h > 0 && components > 0 && io::image_save(p, pixels, w, h, components, hdr);
      },
      [](const char* name) { return io::env_get(name); },
      [](const char* name, const char* value) { return io::env_set(name, value); },
      [](const char* name) { return io::env_unset(name); },
      [](const char* dir) { io::env_path_add(dir); },
      [] { return io::home_directory(); },
      [] { return io::app_directory(); },
      [] { return io::process_path(); },
      [](const char* org, const char* app) { return io::prefs_directory(org, app); },
      [] { return io::cwd(); },
      [](const char* p) { return io::set_cwd(p); },
      [] { return io::os(); },
  };
  return version == 0 ? &table : nullptr;
}

const vnNetTable* net_table(u32 version) {
  static const vnNetTable table = {
      [] { net::init(); },
      [] { net::shutdown(); },
      [] { net::tick(0.0); },
      [](const char* host) -> vnHandle32 { return net::address_resolve(host); },
      [](vnHandle32 a) -> int { return (u8)net::address_status(a); },
      [](vnHandle32 a, int timeout_ms) -> int { return (u8)net::address_wait(a, timeout_ms); },
      [](vnHandle32 a) { return net::address_string(a); },
      [](vnHandle32 a) { net::address_close(a); },
      [](const char* host, int port) -> vnHandle32 {
        return port_ok(port, "net_tcp_connect") ? net::tcp_connect(host, (u16)port) : 0;
      },
      [](vnHandle32 a, int port) -> vnHandle32 {
        return port_ok(port, "net_tcp_connect_to") ? net::tcp_connect_to(a, (u16)port) : 0;
      },
      [](int port) -> vnHandle32 { return port_ok(port, "net_tcp_listen") ? net::tcp_listen((u16)port, kBindHost) : 0; },
      [](vnHandle32 server) -> vnHandle32 { return net::tcp_accept(server); },
      net_on_connect,
      [](vnHandle32 server) { net::tcp_close(server); },
      [](int port) -> vnHandle32 { return port_ok(port, "net_udp_open") ? net::udp_open((u16)port, kBindHost) : 0; },
      [](vnHandle32 s, const char* host, int port, const void* data, int64_t size) -> int64_t {
        return port_ok(port, "net_udp_send") ? net::udp_send(s, host, (u16)port, data, size) : -1;
      },
      [](vnHandle32 s, vnHandle32 a, int port, const void* data, int64_t size) -> int64_t {
        return port_ok(port, "net_udp_send_to") ? net::udp_send_to(s, a, (u16)port, data, size) : -1;
      },
      [](vnHandle32 s, void* buffer, int64_t size, char* from, int64_t from_size, uint16_t* port) -> int64_t {
        return net::udp_receive(s, buffer, size, from, from_size, port);
      },
      net_on_datagram,
      [](vnHandle32 s) { net::udp_close(s); },
  };
  return version == 0 ? &table : nullptr;
}

const vnProcessTable* process_table(u32 version) {
  static const vnProcessTable table = {
      process_create_list,
      [](vnHandle32 description) -> vnHandle32 { return process::create_from(description); },
      process_run_list,
      process_run_description,
      [](char* output) { process::free_output(output); },
      [](vnHandle32 p) { return process::valid(p); },
      [](vnHandle32 p) { return process::running(p); },
      [](vnHandle32 p) -> int64_t { return process::pid(p); },
      [](vnHandle32 p) -> vnHandle32 { return process::input(p); },
      [](vnHandle32 p) -> vnHandle32 { return process::output(p); },
      [](vnHandle32 p) -> vnHandle32 { return process::errors(p); },
      [](vnHandle32 p, bool force) { return process::kill(p, force); },
      process_wait_exit,
      [](vnHandle32 p) { process::destroy(p); },
  };
  return version == 0 ? &table : nullptr;
}

const vnStreamTable* stream_table(u32 version) {
  static const vnStreamTable table = {
      [](vnHandle32 s, const void* data, int64_t length) { stream::write(s, data, length); },
      [](vnHandle32 s) -> uint64_t {
        i64 n = stream::pending(s);
        return n > 0 ? (u64)n : 0;
      },
      on_stream_data,
      on_stream_close,
      [](vnHandle32 s) { stream::close(s); },
      [](vnHandle32 s) { return stream::valid(s); },
  };
  return version == 0 ? &table : nullptr;
}

const vnRandomTable* random_table(u32 version) {
  static const vnRandomTable table = {
      [] { random::init(); },
      [] { random::shutdown(); },
      [] { random::seed_from_time(); },
      [](int seed) { random::seed(seed); },
      [](const uint32_t* words) {
        if (!words) return;
        u32 copy[16];
        memcpy(copy, words, sizeof copy);
        random::set_state(copy);
      },
      [] { return random::state_index(); },
      [] { return random::unit(); },
      [](double max) { return random::scaled(max); },
      [](double min, double max) { return random::range(min, max); },
      []() -> uint64_t { return random::next_u64(); },
      [] { return random::next_u32(); },
      [](uint32_t count) -> int64_t { return random::below(count); },
      [](int min, int max) { return random::int_range(min, max); },
      [](vnRandom* s) {
        if (s) random::seed_from_time(random_state_of(s));
      },
      [](vnRandom* s, int seed) {
        if (s) random::seed(random_state_of(s), seed);
      },
      random_set_words,
      [](const vnRandom* s) { return s ? random::state_index((const random::State*)s) : 0u; },
      [](vnRandom* s) { return s ? random::unit(random_state_of(s)) : 0.0; },
      [](vnRandom* s, double max) { return s ? random::scaled(random_state_of(s), max) : 0.0; },
      [](vnRandom* s, double min, double max) { return s ? random::range(random_state_of(s), min, max) : 0.0; },
      [](vnRandom* s) -> uint64_t { return s ? random::next_u64(random_state_of(s)) : 0; },
      [](vnRandom* s) { return s ? random::next_u32(random_state_of(s)) : 0u; },
      [](vnRandom* s, uint32_t count) -> int64_t { return s ? random::below(random_state_of(s), count) : 0; },
      [](vnRandom* s, int min, int max) { return s ? random::int_range(random_state_of(s), min, max) : 0; },
  };
  return version == 0 ? &table : nullptr;
}

}  // namespace vorn::plugin
