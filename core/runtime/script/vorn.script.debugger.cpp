#include "core/runtime/script/vorn.script.debugger.h"

#include <spdlog/spdlog.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "core/runtime/core/vn/memory.h"
#include "core/runtime/core/vorn.id.h"
#include "core/runtime/strings/vorn.strings.intern.h"
#include "core/runtime/vn/vorn.vn.h"
#include "core/runtime/blocks/vorn.blocks.h"
#include "core/runtime/vorn.config.h"

namespace vorn::script::debugger {

namespace {
struct State {
  Request request;
  bool release = false;
  bool settings_read = false;
  bool listening = false;
};
State g;

// The configuration's type: the switch is off unless the project turns it on.
constexpr const char* kConfigType = "vorn: config/debugger.config";
constexpr const char* kConfigDef =
    "block = { fields = [\n"
    "  { name = \"enabled\" type = \"boolean\" default = false }\n"
    "  { name = \"port\" type = \"number\" default = 8089 }\n"
    "] }\n";

bool valid_port(f64 port) { return port >= 1.0 && port <= 65535.0; }
}  // namespace

Request parse_command_line(const char* command_line) {
  Request r;
  if (!command_line) return r;
  size_t flag = strlen(kFlag);
  for (const char* at = strstr(command_line, kFlag); at; at = strstr(at + flag, kFlag)) {
    // A whole word: "--debugger" or "--debugger=...", not "--debugger_x" or "x--debugger".
    if (at != command_line && at[-1] != ' ' && at[-1] != '"') continue;
    char next = at[flag];
    if (next != '\0' && next != ' ' && next != '"' && next != '=') continue;
    r.asked = true;
    r.port = 0;
    if (next == '=') {
      const char* digits = at + flag + 1;
      char* end = nullptr;
      long port = strtol(digits, &end, 10);
      bool whole = end != digits && (*end == '\0' || *end == ' ' || *end == '"');
      if (whole && valid_port((f64)port)) r.port = (i32)port;
    }
  }
  return r;
}

void set_request(const Request& request) { g.request = request; }

bool register_config() {
  if (!vorn::config::initialized() || !vorn::blocks::initialized()) return false;
  if (vorn::config::has_config(kConfigName)) return true;
  ID32 type = vorn::strings::add(kConfigType);
  if (!vorn::blocks::has_block(type) && !vorn::blocks::define(type, kConfigDef, strlen(kConfigDef))) return false;
  vorn::blocks::BlockStruct block = vorn::blocks::create(type);
  if (!block) return false;
  vorn::config::register_config(kConfigName, block, vorn::blocks::add(block));
  return vorn::config::has_config(kConfigName);
}

void set_release(bool release) { g.release = release; }
bool release() { return g.release; }

Settings read_settings() {
  Settings s;
  if (vorn::config::initialized()) {
    s.enabled = vorn::config::get_bool(kEnabledKey, false);
    f64 port = vorn::config::get_number(kPortKey, (f64)kDefaultPort);
    s.port = valid_port(port) ? (i32)port : kDefaultPort;
  }
  if (g.request.asked) {
    s.enabled = true;
    if (g.request.port) s.port = g.request.port;
  }
  if (g.release) s.enabled = false;
  return s;
}

void init(WrenVM* vm) {
  reset();
  if (!vm) return;
  wrenDebuggerAddVarDetailFn(vm, var_detail);
  wrenDebuggerAddSetVarFn(vm, set_var);
}

bool listen(WrenVM* vm) {
  if (!vm) return false;
  if (g.settings_read) return g.listening;
  g.settings_read = true;
  Settings s = read_settings();
  if (!s.enabled) {
    // Breakpoint instructions then never reach the debugger's check.
    wrenDebuggerSetEnabled(vm, false);
    if (g.release)
      spdlog::info("vorn / wren / debugger / off under the release runtime\n");
    else
      spdlog::info("vorn / wren / debugger / off, `vorn.debugger.enabled` is false\n");
    g.listening = false;
    return false;
  }
  char port[16];
  snprintf(port, sizeof(port), "%d", s.port);
  g.listening = wrenDebuggerListen(vm, port);
  if (g.listening) spdlog::info("vorn / wren / debugger / listening on 127.0.0.1:{}\n", s.port);
  return g.listening;
}

void poll(WrenVM* vm) {
  if (listen(vm)) wrenDebuggerPoll(vm);
}

void wait_for_client(WrenVM* vm) {
  if (listen(vm)) wrenDebuggerWaitForClient(vm);
}

void reset() {
  g.settings_read = false;
  g.listening = false;
}

// --- block values ----------------------------------------------------------------------------

namespace {

using namespace vorn::blocks;

const char* id_text(ID32 id) { return id ? vorn::strings::find_text(id) : nullptr; }

void push_text(vn::Array<char>& out, const char* text, size_t length) {
  for (size_t i = 0; i < length; i++) vn::array::push(out, text[i]);
}
void push_text(vn::Array<char>& out, const char* text) { push_text(out, text, strlen(text)); }

// The value writer's text made into one line of the same length: indentation after a line
// feed becomes carriage returns, the line feed a carriage return next to a bracket or
// brace, else a comma whose first indentation blank stays.
void flatten(char* text, size_t length) {
  for (size_t i = 0; i < length; i++) {
    if (text[i] != '\n') continue;
    size_t j = i + 1;
    while (j < length && (text[j] == ' ' || text[j] == '\t')) j++;
    bool bracket = (j < length && (text[j] == ']' || text[j] == '}')) ||
                   (i > 0 && (text[i - 1] == '[' || text[i - 1] == '{'));
    text[i] = bracket ? '\r' : ',';
    for (size_t k = i + 1; k < j; k++) text[k] = (!bracket && k == i + 1) ? ' ' : '\r';
  }
}

void element_text(BlockStruct block, BlockInstance instance, i32 field, i32 element, vn::Array<char>& out) {
  BlockFieldValue value = field_value_at(block, instance, field, element);
  u64 start = vn::array::size(out);
  value_to_vn(value, out);
  flatten(out.items + start, (size_t)(vn::array::size(out) - start));
}

const char* type_keyword(BlockStruct block, i32 field) {
  if (field_is_array(block, field)) return "List";
  BlockFieldType type = field_type(block, field);
  if (type == BlockFieldType::object) return "Instance";
  const char* text = id_text((ID32)type);
  return text ? text : "unknown";
}

const char* element_keyword(BlockStruct block, i32 field) {
  BlockFieldType type = field_type(block, field);
  if (type == BlockFieldType::object) return "Instance";
  const char* text = id_text((ID32)type);
  return text ? text : "unknown";
}

void send_row(WrenVM* vm, const char* name, const char* type, const char* reference, vn::Array<char>& text) {
  vn::array::push(text, '\0');
  wrenDebuggerSendVariable(vm, 4, name, type, reference, text.items);
}

void field_reference(char* out, size_t size, u32 block, u32 instance, i32 field, i32 element) {
  snprintf(out, size, "BField(%x,%x,%i,%i)", block, instance, field, element);
}

void describe_instance(WrenVM* vm, u32 block, u32 instance) {
  if (!valid_block(block) || !valid_instance(block, instance)) {
    wrenDebuggerSendVariable(vm, 4, "invalid", "error", "0", "Invalid block or instance, was it destroyed?");
    return;
  }
  BlockTypeKey key = get_type(block);
  const char* source = id_text(key.source);
  const char* type = id_text(key.type);
  char text[512];
  snprintf(text, sizeof(text), "[source: %s, type: %s]", source ? source : "---", type ? type : "---");
  wrenDebuggerSendVariable(vm, 4, "block type", "BlockTypeID", "0", text);
  u32 handle = get_handle(block, instance);
  const char* handle_text = id_text(handle);
  if (handle_text) {
    wrenDebuggerSendVariable(vm, 4, "block handle", "BlockHandle", "0", handle_text);
  } else {
    snprintf(text, sizeof(text), "%u", handle);
    wrenDebuggerSendVariable(vm, 4, "block handle", "BlockHandle", "0", text);
  }
  for (i32 f = 0; f < field_count(block); f++) {
    if (field_removed(block, f)) continue;
    const char* name = id_text(field_name(block, f));
    char reference[96];
    field_reference(reference, sizeof(reference), block, instance, f, -1);
    vn::Array<char> value(vn::default_allocator());
    field_text(block, instance, f, -1, value);
    send_row(vm, name ? name : "?", type_keyword(block, f), reference, value);
  }
}

void describe_array(WrenVM* vm, u32 block, u32 instance, i32 field) {
  i32 count = field_array_count(block, instance, field);
  for (i32 i = 0; i < count; i++) {
    char name[32];
    char reference[96];
    snprintf(name, sizeof(name), "[%d]", i);
    field_reference(reference, sizeof(reference), block, instance, field, i);
    vn::Array<char> value(vn::default_allocator());
    field_text(block, instance, field, i, value);
    send_row(vm, name, element_keyword(block, field), reference, value);
  }
}

// A number's 64 bits as an integer field keeps them (truncated toward zero, wrapping to the
// field's width); false for a number that has none: not finite, or past what 64 bits hold.
bool whole_bits(double d, u64& out) {
  if (!std::isfinite(d)) return false;
  double t = std::trunc(d);
  if (t >= -9223372036854775808.0 && t < 9223372036854775808.0) {
    out = (u64)(i64)t;
    return true;
  }
  if (t >= 0 && t < 18446744073709551616.0) {
    out = (u64)t;
    return true;
  }
  return false;
}

template <typename V>
bool get_vec(const VNNode& node, V& out, int n) {
  if (!node.is_list() || node.list_count() != n) return false;
  V v{};
  for (int i = 0; i < n; i++) {
    const VNNode& item = node[i];
    if (!item.is_number()) return false;
    double d = item.as_number();
    using E = typename V::value_type;
    if constexpr (std::is_floating_point_v<E>) {
      v[i] = (E)d;
    } else {
      u64 bits = 0;
      if (!whole_bits(d, bits)) return false;
      v[i] = (E)bits;
    }
  }
  out = v;
  return true;
}

bool text_or_null(const VNNode& node, const char** text) {
  if (node.is_null()) {
    *text = "";
    return true;
  }
  if (!node.is_string()) return false;
  *text = node.as_string();
  return true;
}

}  // namespace

bool debug_get_value(const VNNode& node, BlockFieldValue& value) {
  auto& as = value.as;
  auto number = [&](double* d) {
    if (!node.is_number()) return false;
    *d = node.as_number();
    return true;
  };
  double d = 0;
  u64 bits = 0;
  auto whole = [&]() { return node.is_number() && whole_bits(node.as_number(), bits); };
  const char* text = nullptr;
  switch (value.type) {
    case BlockFieldType::boolean:
      if (!node.is_boolean()) return false;
      as.boolean = node.as_boolean() ? 1 : 0;
      return true;
    case BlockFieldType::int8: if (!whole()) return false; as.int8 = (i8)bits; return true;
    case BlockFieldType::uint8: if (!whole()) return false; as.uint8 = (u8)bits; return true;
    case BlockFieldType::int16: if (!whole()) return false; as.int16 = (i16)bits; return true;
    case BlockFieldType::uint16: if (!whole()) return false; as.uint16 = (u16)bits; return true;
    case BlockFieldType::int32: if (!whole()) return false; as.int32 = (i32)bits; return true;
    case BlockFieldType::uint32: if (!whole()) return false; as.uint32 = (u32)bits; return true;
    case BlockFieldType::int64: if (!whole()) return false; as.int64 = (i64)bits; return true;
    case BlockFieldType::uint64: if (!whole()) return false; as.uint64 = bits; return true;
    case BlockFieldType::float32: if (!number(&d)) return false; as.float32 = (f32)d; return true;
    case BlockFieldType::float64:
    case BlockFieldType::number: if (!number(&d)) return false; as.float64 = d; return true;
    case BlockFieldType::string:
    case BlockFieldType::id32:
    case BlockFieldType::asset:
      if (!text_or_null(node, &text)) return false;
      if (value.type == BlockFieldType::asset) {
        as.asset.asset = text[0] ? vorn::strings::add(text) : 0;
      } else {
        as.id_32 = text[0] ? vorn::strings::add(text) : 0;
      }
      return true;
    case BlockFieldType::option:
      if (!node.is_string()) return false;
      as.option = vorn::strings::add(node.as_string());
      return true;
    case BlockFieldType::id64: {
      if (!text_or_null(node, &text)) return false;
      u64 hash = 0xcbf29ce484222325ull;
      for (const char* c = text; *c; c++) hash = (hash ^ (u8)*c) * 0x100000001b3ull;
      as.id64 = text[0] ? hash : 0;
      return true;
    }
    case BlockFieldType::uuid: {
      if (!text_or_null(node, &text)) return false;
      size_t length = strlen(text);
      if (length != 0 && length != 36) return false;
      as.uuid = length ? vorn::core::uuid_parse(text) : vorn::core::UUID{};
      return true;
    }
    case BlockFieldType::link: {
      if (node.is_null()) {
        as.link = BlockLink{};
        return true;
      }
      if (!node.is_list()) return false;
      vn::Array<vorn::core::UUID> path(vn::default_allocator());
      for (i32 i = 0; i < node.list_count(); i++) {
        const VNNode& item = node[i];
        if (!item.is_string()) return false;
        size_t length = strlen(item.as_string());
        if (length != 0 && length != 36) return false;
        vn::array::push(path, length ? vorn::core::uuid_parse(item.as_string()) : vorn::core::UUID{});
      }
      as.link = BlockLink{};
      as.link.address = make_address(path);
      return true;
    }
#define VORN_VECTOR_PARSE(name, E, n, T) \
  case BlockFieldType::name: return get_vec(node, as.name, n);
      VORN_BLOCK_VECTOR_TYPES(VORN_VECTOR_PARSE)
#undef VORN_VECTOR_PARSE
    case BlockFieldType::bvec2: return get_vec(node, as.bvec2, 2);
    case BlockFieldType::bvec3: return get_vec(node, as.bvec3, 3);
    case BlockFieldType::bvec4: return get_vec(node, as.bvec4, 4);
    case BlockFieldType::float2: return get_vec(node, as.f32vec2, 2);
    case BlockFieldType::float3: return get_vec(node, as.f32vec3, 3);
    case BlockFieldType::float4:
    case BlockFieldType::color: return get_vec(node, as.f32vec4, 4);
    default: return false;
  }
}

void field_text(u32 block, u32 instance, i32 field, i32 element, vn::Array<char>& out) {
  if (field_is_array(block, field) && element == -1) {
    push_text(out, "[");
    i32 count = field_array_count(block, instance, field);
    for (i32 i = 0; i < count; i++) {
      if (i > 0) push_text(out, ", ");
      element_text(block, instance, field, i, out);
    }
    push_text(out, "]");
    return;
  }
  element_text(block, instance, field, element < 0 ? 0 : element, out);
}

bool parse_reference(WrenVM* vm, const char* text, u32* block, u32* instance, i32* field, i32* element) {
  if (!text) return false;
  unsigned b = 0, i = 0;
  int f = 0, e = 0;
  if (sscanf(text, "BField(%x,%x,%i,%i)", &b, &i, &f, &e) == 4) {
    *block = b;
    *instance = i;
    *field = f;
    *element = e;
    return true;
  }
  double block_number = 0, instance_number = 0;
  if (!vm || !wrenDebuggerInstanceNumber(vm, text, "BlockInstance", "_block", &block_number) ||
      !wrenDebuggerInstanceNumber(vm, text, "BlockInstance", "_instance", &instance_number))
    return false;
  if (!(block_number > 0 && block_number < 4294967296.0 && instance_number > 0 && instance_number < 4294967296.0))
    return false;
  *block = (u32)block_number;
  *instance = (u32)instance_number;
  *field = -1;
  *element = -1;
  return true;
}

bool var_detail(WrenVM* vm, const char* reference) {
  u32 block = 0, instance = 0;
  i32 field = 0, element = 0;
  if (!parse_reference(vm, reference, &block, &instance, &field, &element)) return false;
  if (field == -1 || !valid_block(block) || !valid_instance(block, instance) || field < 0 ||
      field >= field_count(block)) {
    describe_instance(vm, block, instance);
    return false;
  }
  if (field_is_array(block, field) && element == -1) {
    describe_array(vm, block, instance, field);
    return true;
  }
  if (!field_is_array(block, field)) element = 0;
  if (field_type(block, field) == BlockFieldType::object) {
    BlockStruct child = field_get<BlockStruct>(block, instance, field, element);
    if (!valid_block(child) || instance_count(child) == 0) return true;
    describe_instance(vm, child, get_instance_at(child, 0));
    return false;
  }
  describe_instance(vm, block, instance);
  return false;
}

bool set_var(WrenVM* vm, const char* reference, const char* name, const char* value_text, int length) {
  u32 block = 0, instance = 0;
  i32 field = 0, element = 0;
  if (!parse_reference(vm, reference, &block, &instance, &field, &element) || !name || length < 0) return false;
  if (!valid_block(block) || !valid_instance(block, instance)) return false;
  i32 target = -1;
  i32 target_element = -1;
  bool by_name = false;
  if (field == -1) {
    target = get_field_index(block, vorn::core::hash_32(name, strlen(name)));
    by_name = true;
  } else if (field >= 0 && field < field_count(block) && field_is_array(block, field) && element == -1) {
    int index = 0;
    if (sscanf(name, "[%i]", &index) != 1) return false;
    target = field;
    target_element = index;
  } else if (field >= 0 && field < field_count(block) && field_type(block, field) == BlockFieldType::object) {
    BlockStruct child = field_get<BlockStruct>(block, instance, field, element < 0 ? 0 : element);
    if (!valid_block(child) || instance_count(child) == 0) return false;
    block = child;
    instance = get_instance_at(child, 0);
    target = get_field_index(block, vorn::core::hash_32(name, strlen(name)));
    by_name = true;
  } else {
    return false;
  }
  if (target < 0) return false;

  vn::Array<char> text(vn::default_allocator());
  push_text(text, "root = ");
  push_text(text, value_text, (size_t)length);
  vorn::VNParser parser(vorn::strings::add("<debug input>"), text.items, vn::array::size(text));
  if (vn::array::size(parser.errors) > 0) {
    for (u64 i = 0; i < vn::array::size(parser.errors); i++) printf("vn error :( %i\n", (int)parser.errors.items[i].code);
    fflush(stdout);
    return false;
  }
  const VNNode& node = parser.root["root"];
  if (!node.is_valid()) return false;

  char row_reference[96];
  field_reference(row_reference, sizeof(row_reference), block, instance, target, target_element);
  BlockFieldType type = field_type(block, target);
  if (field_is_array(block, target) && target_element == -1) {
    if (!node.is_list()) return false;
    std::vector<BlockFieldValue> values;
    for (i32 i = 0; i < node.list_count(); i++) {
      BlockFieldValue v;
      v.type = type;
      if (!debug_get_value(node[i], v)) return false;
      values.push_back(v);
    }
    field_array_resize(block, instance, target, node.list_count());
    for (i32 i = 0; i < node.list_count(); i++) field_set_value(block, instance, target, i, values[(size_t)i]);
    vn::Array<char> shown(vn::default_allocator());
    field_text(block, instance, target, -1, shown);
    send_row(vm, name, "List", row_reference, shown);
    return true;
  }
  if (type == BlockFieldType::object) return false;
  BlockFieldValue v;
  v.type = type;
  if (!debug_get_value(node, v)) return false;
  if (!by_name) {
    BlockFieldPath path;
    BlockFieldPathEntry entry;
    entry.field_index = target;
    // An element outside the array gives the step with element id 0.
    if (target_element >= 0 && target_element < field_array_count(block, instance, target))
      entry.array_id = field_array_get_element_id(block, instance, target, target_element);
    field_path_push(path, entry);
    field_path_set(block, instance, path, v);
  } else {
    BlockFieldPath path = field_path_from_cstr(block, instance, name);
    field_path_set(block, instance, path, v);
  }
  vn::Array<char> shown(vn::default_allocator());
  field_text(block, instance, target, target_element, shown);
  send_row(vm, name, element_keyword(block, target), row_reference, shown);
  return true;
}

}  // namespace vorn::script::debugger
