#pragma once

#include "core/runtime/core/vn/array.h"
#include "core/runtime/core/vn/types.h"
#include "core/runtime/lib/wren/wren.h"
#include "core/runtime/blocks/vorn.blocks.h"

// The script host's side of the VM debugger. It listens only when asked for: the command
// line's "--debugger[=port]" or the configuration key "vorn.debugger.enabled" (default
// false), and never under the release runtime. When asked, it opens its loopback listener
// on first use and polls it once a frame. Main thread only.
namespace vorn::script::debugger {

constexpr const char* kConfigName = "vorn.debugger";
constexpr const char* kEnabledKey = "vorn.debugger.enabled";
constexpr const char* kPortKey = "vorn.debugger.port";
constexpr const char* kFlag = "--debugger";
constexpr i32 kDefaultPort = 8089;

// What the command line asks for: "--debugger" (on, the configured port) or
// "--debugger=<port>" (on, that port). A port that is not a number from 1 to 65535 leaves
// the configured one.
struct Request {
  bool asked = false;
  i32 port = 0;  // 0: the configured port
};
Request parse_command_line(const char* command_line);
// The request the host's command line made (set by the script host at init).
void set_request(const Request& request);

// Registers the "vorn.debugger" configuration (fields `enabled`, default false, and
// `port`, default 8089) when configurations run and it is not there yet; true when it is
// registered afterwards.
bool register_config();

// Under the release runtime the debugger never listens, whatever asks for it.
void set_release(bool release);
bool release();

struct Settings {
  bool enabled = false;
  i32 port = kDefaultPort;
};
// The settings as the command line, the configuration and the runtime give them now.
Settings read_settings();

// Called once right after the VM is created: registers the block describers.
void init(WrenVM* vm);
// On its first call reads the settings and opens the listener, or switches the VM's
// debugger off. Later calls do nothing (a failed listen is not retried). True when a
// listener is open.
bool listen(WrenVM* vm);
// listen, then one command of a connected client.
void poll(WrenVM* vm);
// listen, then waits for a client and serves its first commands.
void wait_for_client(WrenVM* vm);
// Forgets that the settings were read (a new VM, or tests).
void reset();

}  // namespace vorn::script::debugger

// Engine values in the debugger: block instances and their fields.
namespace vorn::script::debugger {

// A reference the host gives and reads back: "BField(block,instance,field,element)" in
// hexadecimal handles and decimal indices (-1: the whole instance / field), or a script
// object of the class `BlockInstance` (fields `_block`, `_instance`). False when the text
// is not the host's.
bool parse_reference(WrenVM* vm, const char* text, u32* block, u32* instance, i32* field, i32* element);
// varDetail and setVar callbacks registered by init.
bool var_detail(WrenVM* vm, const char* reference);
bool set_var(WrenVM* vm, const char* reference, const char* name, const char* value, int length);
// One-line VN text of a field (an array field with element -1: all its elements).
void field_text(u32 block, u32 instance, i32 field, i32 element, vn::Array<char>& out);
// A VN node as a value of the field type set in value.type; false for a node of another shape.
bool debug_get_value(const VNNode& node, vorn::blocks::BlockFieldValue& value);

}  // namespace vorn::script::debugger
