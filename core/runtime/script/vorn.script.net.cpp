// NetAddress, TCP and UDP of the "vorn: net" modules: host names resolved to address handles,
// TCP servers and connections (connections are streams of "vorn: io/stream"), UDP sockets, and
// the script functions the network tick calls for a new client or a datagram. Each function is
// called on the VM that registered it, through its own call handle; one whose VM is gone is
// skipped. Servers and sockets of scripts are bound to the loopback interface.

#include <cstring>
#include <memory>
#include <unordered_map>

#include "core/runtime/io/vorn.net.h"
#include "core/runtime/script/vorn.script.h"
#include "core/runtime/script/vorn.script.io.h"
#include "core/runtime/script/vorn.script.net.h"

namespace vorn::script::net {

namespace {

using io::Entry;
using io::slot_i32;

// The loopback address every script server and socket is bound to.
constexpr const char* kScriptBindHost = "127.0.0.1";

// A server's or socket's function; the engine holds the raw pointer as its user data.
std::unordered_map<u32, std::shared_ptr<ScriptFunction>>& functions() {
  static std::unordered_map<u32, std::shared_ptr<ScriptFunction>> map;
  return map;
}

u32 handle_arg(WrenVM* vm, int slot) { return (u32)io::slot_i64(vm, slot); }
u16 port_arg(WrenVM* vm, int slot) { return (u16)slot_i32(vm, slot); }

// --- callbacks -------------------------------------------------------------------------------

void net_accept_shim(u32, u32 stream, void* user) {
  auto* fn = (ScriptFunction*)user;
  if (!fn || !fn->prepare(2)) return;
  wrenSetSlotDouble(fn->vm, 1, (double)stream);
  fn->invoke("net_accept_shim");
}

void net_data_shim(u32, const u8* bytes, i32 length, const char* sender, u16 port, void* user) {
  auto* fn = (ScriptFunction*)user;
  if (!fn || !fn->prepare(4)) return;
  // The datagram's bytes by their received length; the sender's text is the engine's own
  // bounded, terminated copy.
  wrenSetSlotBytes(fn->vm, 1, (const char*)bytes, length > 0 ? (size_t)length : 0);
  wrenSetSlotString(fn->vm, 2, sender ? sender : "");
  wrenSetSlotDouble(fn->vm, 3, (double)port);
  fn->invoke("net_data_shim");
}

// Keeps the new function for the handle, hands it to the engine, then releases the one it
// replaces (so the engine never holds a released function).
void set_function(WrenVM* vm, u32 handle, const char* signature, bool tcp) {
  if (!handle || vorn::net::local_port(handle) == 0) return;  // neither a server nor a socket
  std::shared_ptr<ScriptFunction> fn = make_script_function(vm, 2, signature);
  if (tcp)
    vorn::net::tcp_on_connect(handle, net_accept_shim, fn.get());
  else
    vorn::net::udp_on_data(handle, net_data_shim, fn.get());
  functions()[handle] = std::move(fn);
}

void drop_function(u32 handle) { functions().erase(handle); }

// --- NetAddress ------------------------------------------------------------------------------

void vorn_net_NetAddress_resolve(WrenVM* vm) {
  const char* host = io::slot_text(vm, 1);
  wrenSetSlotDouble(vm, 0, host ? (double)vorn::net::address_resolve(host) : 0.0);
}
void vorn_net_NetAddress_status(WrenVM* vm) {
  wrenSetSlotDouble(vm, 0, (double)(i32)vorn::net::address_status(handle_arg(vm, 1)));
}
void vorn_net_NetAddress_wait(WrenVM* vm) {
  i32 timeout = slot_i32(vm, 2);
  wrenSetSlotDouble(vm, 0, (double)(i32)vorn::net::address_wait(handle_arg(vm, 1), timeout));
}
void vorn_net_NetAddress_string(WrenVM* vm) {
  const char* text = vorn::net::address_string(handle_arg(vm, 1));
  if (text)
    wrenSetSlotString(vm, 0, text);
  else
    wrenSetSlotNull(vm, 0);
}
void vorn_net_NetAddress_close(WrenVM* vm) { vorn::net::address_close(handle_arg(vm, 1)); }

// --- TCP -------------------------------------------------------------------------------------

void vorn_net_TCP_connect(WrenVM* vm) {
  const char* host = io::slot_text(vm, 1);
  wrenSetSlotDouble(vm, 0, host ? (double)vorn::net::tcp_connect(host, port_arg(vm, 2)) : 0.0);
}
void vorn_net_TCP_connect_to(WrenVM* vm) {
  u32 address = handle_arg(vm, 1);
  wrenSetSlotDouble(vm, 0, (double)vorn::net::tcp_connect_to(address, port_arg(vm, 2)));
}
void vorn_net_TCP_listen(WrenVM* vm) {
  wrenSetSlotDouble(vm, 0, (double)vorn::net::tcp_listen(port_arg(vm, 1), kScriptBindHost));
}
void vorn_net_TCP_accept(WrenVM* vm) { wrenSetSlotDouble(vm, 0, (double)vorn::net::tcp_accept(handle_arg(vm, 1))); }
void vorn_net_TCP_on_connect(WrenVM* vm) { set_function(vm, handle_arg(vm, 1), "call(_)", true); }
void vorn_net_TCP_close(WrenVM* vm) {
  u32 server = handle_arg(vm, 1);
  vorn::net::tcp_close(server);
  drop_function(server);
}

// --- UDP -------------------------------------------------------------------------------------

void vorn_net_UDP_open(WrenVM* vm) {
  wrenSetSlotDouble(vm, 0, (double)vorn::net::udp_open(port_arg(vm, 1), kScriptBindHost));
}
void vorn_net_UDP_send(WrenVM* vm) {
  u32 socket = handle_arg(vm, 1);
  const char* host = io::slot_text(vm, 2);
  int length = 0;
  const char* bytes = io::slot_bytes(vm, 4, &length);
  i64 sent = host && bytes ? vorn::net::udp_send(socket, host, port_arg(vm, 3), bytes, length) : -1;
  wrenSetSlotDouble(vm, 0, (double)sent);
}
void vorn_net_UDP_send_to(WrenVM* vm) {
  u32 socket = handle_arg(vm, 1), address = handle_arg(vm, 2);
  int length = 0;
  const char* bytes = io::slot_bytes(vm, 4, &length);
  i64 sent = bytes ? vorn::net::udp_send_to(socket, address, port_arg(vm, 3), bytes, length) : -1;
  wrenSetSlotDouble(vm, 0, (double)sent);
}
void vorn_net_UDP_recv(WrenVM* vm) {
  static u8 buffer[65536];
  char host[64] = {};
  u16 port = 0;
  i64 n = vorn::net::udp_receive(handle_arg(vm, 1), buffer, sizeof(buffer), host, sizeof(host), &port);
  if (n <= 0) {
    wrenSetSlotNull(vm, 0);
    return;
  }
  wrenEnsureSlots(vm, 4);
  wrenSetSlotNewList(vm, 0);
  wrenSetSlotBytes(vm, 1, (const char*)buffer, (size_t)n);
  wrenSetSlotBytes(vm, 2, host, strnlen(host, sizeof(host)));
  wrenSetSlotDouble(vm, 3, (double)port);
  for (int slot = 1; slot <= 3; ++slot) wrenInsertInList(vm, 0, -1, slot);
}
void vorn_net_UDP_on_data(WrenVM* vm) { set_function(vm, handle_arg(vm, 1), "call(_,_,_)", false); }
void vorn_net_UDP_close(WrenVM* vm) {
  u32 socket = handle_arg(vm, 1);
  vorn::net::udp_close(socket);
  drop_function(socket);
}

struct ClassEntries {
  const char* class_name;
  const Entry* entries;
  u32 count;
};

constexpr Entry kAddress[] = {
    {"resolve(_)", vorn_net_NetAddress_resolve}, {"status(_)", vorn_net_NetAddress_status},
    {"wait(_,_)", vorn_net_NetAddress_wait},     {"string(_)", vorn_net_NetAddress_string},
    {"close(_)", vorn_net_NetAddress_close},
};
constexpr Entry kTcp[] = {
    {"connect(_,_)", vorn_net_TCP_connect}, {"connect_to(_,_)", vorn_net_TCP_connect_to},
    {"listen(_)", vorn_net_TCP_listen},     {"accept(_)", vorn_net_TCP_accept},
    {"on_connect(_,_)", vorn_net_TCP_on_connect}, {"close(_)", vorn_net_TCP_close},
};
constexpr Entry kUdp[] = {
    {"open(_)", vorn_net_UDP_open},       {"send(_,_,_,_)", vorn_net_UDP_send}, {"send_to(_,_,_,_)", vorn_net_UDP_send_to},
    {"recv(_)", vorn_net_UDP_recv},       {"on_data(_,_)", vorn_net_UDP_on_data}, {"close(_)", vorn_net_UDP_close},
};
constexpr ClassEntries kClasses[] = {
    {"NetAddress", kAddress, sizeof(kAddress) / sizeof(kAddress[0])},
    {"TCP", kTcp, sizeof(kTcp) / sizeof(kTcp[0])},
    {"UDP", kUdp, sizeof(kUdp) / sizeof(kUdp[0])},
};

WrenForeignMethodFn bind_net_method(WrenVM*, const char*, const char* class_name, bool, const char* signature) {
  if (!class_name || !signature) return nullptr;
  for (const ClassEntries& c : kClasses)
    if (strcmp(c.class_name, class_name) == 0) return io::find_entry(c.entries, c.count, signature);
  return nullptr;
}

struct Installer {
  Installer() { set_method_binder(Binder::net, bind_net_method); }
};
Installer g_installer;

// A VM's functions go with it: the engine is told first, so no tick reaches them.
void release_functions_of(WrenVM* vm) {
  auto& map = functions();
  for (auto it = map.begin(); it != map.end();) {
    if (it->second->vm != vm) {
      ++it;
      continue;
    }
    vorn::net::tcp_on_connect(it->first, nullptr, nullptr);
    vorn::net::udp_on_data(it->first, nullptr, nullptr);
    it = map.erase(it);
  }
}

}  // namespace

VORN_IO_SECTION(net_functions, "net", nullptr, nullptr, release_functions_of);

u32 function_count() { return (u32)functions().size(); }

}  // namespace vorn::script::net
