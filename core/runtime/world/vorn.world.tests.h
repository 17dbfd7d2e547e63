#pragma once

// Support shared by the world suites: a universe of the case's own, the frame steps and a
// script VM for the binding cases.

#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "core/runtime/assets/vorn.assets.h"
#include "core/runtime/core/vorn.set.h"
#include "core/runtime/core/vorn.toggle.h"
#include "core/runtime/input/vorn.input.h"
#include "core/runtime/script/vorn.script.h"
#include "core/runtime/strings/vorn.strings.intern.h"
#include "core/runtime/test/vorn.test.h"
#include "core/runtime/blocks/vorn.blocks.h"
#include "core/runtime/blocks/vorn.blocks.tests.h"
#include "core/runtime/vorn.config.h"
#include "core/runtime/vorn.runtime.h"
#include "core/runtime/wire/vorn.wire.h"
#include "core/runtime/world/vorn.world.bind.h"
#include "core/runtime/world/vorn.world.internal.h"
#include "core/runtime/world/vorn.world.transform.h"

namespace vorn::world::test_support {

// A "vorn.project" config with a colour-space option, registered for the case and put back.
struct ProjectConfig {
  blocks::BlockStruct block = 0;
  blocks::BlockInstance instance = 0;
  blocks::BlockStruct kept_block = 0;
  blocks::BlockInstance kept_instance = 0;
  bool had = false, own_config = false;
  i32 field = -1;

  ProjectConfig() {
    if (!config::initialized()) {
      config::init();
      own_config = true;
    }
    const char* type = R"(block = {
  types = [ { name = "Space" options = [ { value = "srgb" tags = [] } { value = "linear" tags = [] } { value = "inherit" tags = [] } ] } ]
  fields = [ { name = "color_space" type = ".Space" default = "srgb" } ]
})";
    ID32 type_id = strings::add("vorn: world/test/project.config");
    if (!blocks::has_block(type_id)) blocks::define(type_id, type, strlen(type));
    block = blocks::create(type_id);
    instance = block ? blocks::add(block) : 0;
    field = block ? blocks::get_field_index(block, core::id32("color_space")) : -1;
    had = config::has_config("vorn.project");
    if (had) {
      kept_block = config::get_block("vorn.project");
      for (i32 i = 0; i < config::config_count(); ++i)
        if (strcmp(config::id_at(i), "vorn.project") == 0) kept_instance = config::instance_at(i);
    }
    if (block) config::register_config("vorn.project", block, instance);
  }
  ~ProjectConfig() {
    config::register_config("vorn.project", had ? kept_block : blocks::BlockStruct(0), had ? kept_instance : blocks::BlockInstance(0));
    if (block) blocks::destroy(block);
    config::release_events();
    if (own_config) config::shutdown();
  }
  bool ready() const { return field >= 0; }
  void set(ID32 space) { blocks::field_set<u32>(block, instance, field, -1, space); }
};

// A handle as a script holds it: the tagged number's text.
inline std::string script_handle(u32 handle, core::Tag tag) { return std::to_string(core::tag(handle, tag)); }
inline std::string script_world(World w) { return script_handle(w, core::Tag::world); }
inline std::string script_entity(Entity e) { return script_handle(e, core::Tag::entity); }

// The engine's world module files (module name, file under the source tree), in load order.
inline constexpr const char* kWorldModuleFiles[5][2] = {
    {"vorn: world/world", "modules/vorn/assets/world/world.wren"},
    {"vorn: world/modifier", "modules/vorn/assets/world/modifier.wren"},
    {"vorn: world/scene", "modules/vorn/assets/world/scene.wren"},
    {"vorn: world/prototype", "modules/vorn/assets/world/prototype.wren"},
    {"vorn: world", "modules/vorn/assets/world.wren"},
};

// A VM configured like the host's for the binding cases. `declare` interprets a module (the
// foreign classes a case binds); `run` evaluates a body in a fiber after the import lines given
// at construction: its value as text, "!" and the error when the fiber failed, or
// "<compile error>". `close` (also run at destruction) releases the script functions the
// bindings hold and frees the VM.
struct BindingVM {
  WrenVM* vm = nullptr;
  std::string case_prefix;
  std::string imports;
  i32 modules = 0;
  // `binder`, when given, answers foreign methods in place of the host's (a case's own test
  // module; it hands every other module on to script::bind_foreign_method).
  BindingVM(std::string prefix, std::string import_lines, WrenBindForeignMethodFn binder = nullptr)
      : case_prefix(std::move(prefix)), imports(std::move(import_lines)) {
    WrenConfiguration config;
    script::configure(config);
    if (binder) config.bindForeignMethodFn = binder;
    vm = wrenNewVM(&config);
  }
  ~BindingVM() { close(); }
  BindingVM(const BindingVM&) = delete;
  BindingVM& operator=(const BindingVM&) = delete;
  bool declare(const char* module, const char* source) {
    return wrenInterpret(vm, module, source) == WREN_RESULT_SUCCESS;
  }
  std::string run(const std::string& body) {
    std::string name = case_prefix + std::to_string(modules++);
    std::string src = imports + "var F = Fiber.new {\n" + body +
                      "\n}\nvar R = F.try()\nvar Out = F.error != null ? \"!\" + F.error.toString : R.toString\n";
    if (wrenInterpret(vm, name.c_str(), src.c_str()) != WREN_RESULT_SUCCESS) return "<compile error>";
    wrenEnsureSlots(vm, 1);
    wrenGetVariable(vm, name.c_str(), "Out", 0);
    return wrenGetSlotType(vm, 0) == WREN_TYPE_STRING ? wrenGetSlotString(vm, 0) : "<none>";
  }
  void close() {
    if (!vm) return;
    bind::release_functions(vm);
    wrenFreeVM(vm);
    vm = nullptr;
  }
};

// An engine module a binding case declares from its file: the module's name, the file, the
// class it binds and that class's bound rows.
struct ModuleFile {
  const char* module;
  const char* file;
  const char* class_name;
  u64 rows;
};
// The lines "import "<module>" for <class>" of the modules.
inline std::string import_lines(const ModuleFile* modules, u64 count) {
  std::string out;
  for (u64 i = 0; i < count; ++i) out += std::string("import \"") + modules[i].module + "\" for " + modules[i].class_name + "\n";
  return out;
}
// Declares each module's file in the VM; false when a file is missing or does not declare (a
// foreign method without a binding fails the class).
inline bool declare_modules(BindingVM& vm, const ModuleFile* modules, u64 count) {
  bool all = true;
  for (u64 i = 0; i < count; ++i) {
    const std::string source = test::blocks_fixture::read_source(modules[i].file);
    all = all && !source.empty() && vm.declare(modules[i].module, source.c_str());
  }
  return all;
}
// One script case for a BindingVM: the body and the text its run must answer.
struct ScriptCase {
  std::string what, body, expect;
};
// Runs each case, checked under `suite` with the body, the expected and the answer in its text.
inline void run_script_cases(const char* suite, BindingVM& s, const std::vector<ScriptCase>& cases) {
  for (const ScriptCase& c : cases) {
    std::string got = s.run(c.body);
    VORN_CHECK(suite, c.what + ": " + c.body + " -> " + c.expect + " (got " + got + ")", got == c.expect);
  }
}

// Counts the universes ScopedUniverse made: a new universe may sit at the address of an
// earlier one, so "once per universe" flags compare this number instead.
inline u32 g_universe_serial = 0;

// The input module for one case, with nothing held and the frame's queue empty at both ends;
// started (and ended) by the case when nothing runs it.
struct ScopedInput {
  bool own = false;
  ScopedInput() {
    if (!input::initialized()) {
      input::init();
      own = true;
    }
    input::clear_held();
    input::reset_frame();
  }
  ~ScopedInput() {
    input::clear_held();
    input::reset_frame();
    if (own) input::shutdown();
  }
  ScopedInput(const ScopedInput&) = delete;
  ScopedInput& operator=(const ScopedInput&) = delete;
};

// A fresh universe for one case, on top of whatever the runtime runs; the runtime's own
// world module is set aside meanwhile and everything the scope started is ended again.
struct ScopedUniverse {
  bool own_strings = false, own_blocks = false, own_wire = false, own_ticks = false, own_sets = false, own_toggles = false;
  void* kept = nullptr;
  Universe* u = nullptr;

  ScopedUniverse() {
    if (!strings::initialized()) {
      strings::init();
      own_strings = true;
    }
    if (!blocks::initialized()) {
      blocks::init();
      own_blocks = true;
    }
    if (!wire::running()) {
      wire::init();
      own_wire = true;
    }
    if (!frame::ticks_initialized()) {
      frame::init_ticks();
      own_ticks = true;
    }
    if (!set::initialized()) {
      set::init();
      own_sets = true;
    }
    if (!toggle::initialized()) {
      toggle::init();
      own_toggles = true;
    }
    frame::flush_tick_queue();
    wire::dispatch();  // nothing of earlier suites reaches this case's listeners
    kept = set_aside_module();
    u = init();
    // The transform change type, as a game's ready step defines it: a suite of the same
    // process may have started the blocks store again, empty (blocks_fixture::Scope).
    transform::define_change_block();
    g_universe_serial += 1;
  }
  ~ScopedUniverse() {
    if (universe() == u) shutdown(u);
    restore_module(kept);
    frame::flush_tick_queue();
    wire::dispatch();
    if (own_toggles) toggle::shutdown();
    if (own_sets) set::shutdown();
    if (own_ticks) frame::shutdown_ticks();
    if (own_wire) wire::shutdown();
    if (own_blocks) blocks::shutdown();
    if (own_strings) strings::shutdown();
  }
  ScopedUniverse(const ScopedUniverse&) = delete;
  ScopedUniverse& operator=(const ScopedUniverse&) = delete;
};

// Runs the queued block events and delivers the wire.
inline void deliver_queued() {
  frame::flush_tick_queue();
  wire::dispatch();
  frame::flush_tick_queue();
  wire::dispatch();
}

inline void settle_world(World w) {
  while (resolve(w)) {
  }
}

// How many hooks of a kind the current universe holds for a modifier type.
inline u32 hook_count(HookKind kind, ID32 type) {
  Universe* u = universe();
  u32 n = 0;
  for (u32 i = u->_hooks[kind].first(type); i != MultiMap<ModifierHook*>::kEnd; i = u->_hooks[kind].next(i)) n += 1;
  return n;
}


// --- modifier assets: placements and expected types ---------------------------------------

struct Placement {
  const char* phase;
  const char* stage;
  f64 priority;
};

// Modifier assets a case registers (on the world module's row type), each type's earlier
// handle put back when the case ends. Needs the asset module.
struct ModifierAssets {
  ID32 asset_type = strings::add(kModifierAssetType);
  struct Made {
    ID32 type;
    blocks::BlockStruct block;
    u32 previous;
  };
  std::vector<Made> made;

  ModifierAssets() { define_modifier_asset_block(); }
  ~ModifierAssets() {
    for (auto it = made.rbegin(); it != made.rend(); ++it) {
      assets::set_handle(asset_type, it->type, it->previous);
      blocks::destroy(it->block);
    }
  }
  ModifierAssets(const ModifierAssets&) = delete;
  ModifierAssets& operator=(const ModifierAssets&) = delete;

  void add(ID32 type, std::vector<Placement> placements, std::vector<ID32> expects = {}) {
    std::vector<ModifierPlacement> list;
    for (const Placement& p : placements) list.push_back({strings::add(p.phase), strings::add(p.stage), (f32)p.priority});
    blocks::BlockStruct block = make_modifier_asset(list.data(), (u32)list.size(), expects.data(), (u32)expects.size());
    made.push_back({type, block, assets::get_handle(asset_type, type)});
    assets::set_handle(asset_type, type, block);
  }
};

// --- physics modifier rows: block text written into rows, body links, settling -----------------

namespace physics_rows {

// Delivers queued modifier events and resolves until quiet.
inline void settle(World w) {
  deliver_queued();
  settle_world(w);
}

// Sets block fields from block text ("radius = 0.5 shape_only = true") on a row.
inline void write(blocks::BlockStruct data, blocks::BlockInstance row, const std::string& fields) {
  std::string text = "{ " + fields + " }";
  blocks::parse_fields_vn_text(data, row, text.data(), text.size());
}

// Points a link field of the row at an entity.
inline void link_field(blocks::BlockStruct data, blocks::BlockInstance row, const char* field, Entity target) {
  vn::Array<UUID> p(vn::default_allocator());
  vn::array::push(p, entity::get_uuid(target));
  blocks::BlockFieldValue value;
  value.type = blocks::BlockFieldType::link;
  value.as.link = {};
  value.as.link.address = blocks::make_address(p);
  blocks::field_set_value(data, row, blocks::get_field_index(data, strings::add(field)), -1, value);
}
// Points the row's "body" link (or the named one) at an entity.
inline void link_body(blocks::BlockStruct data, blocks::BlockInstance row, Entity body, const char* field = "body") {
  link_field(data, row, field, body);
}

// Adds the type to e with the fields (and a body link when body is not 0), then settles.
inline void add(World w, ID32 type, Entity e, const std::string& fields, Entity body = 0) {
  modifier_create(type, e, [fields, body](const ModifierInitInfo& info) {
    if (!info.valid) return;
    write(info.data, info.instance, fields);
    if (body) link_body(info.data, info.instance, body);
  });
  settle(w);
}

inline void edit(ID32 type, Entity e, const std::string& fields) {
  ModifierView v = modifier::get_view(type, e);
  write(v.data, v.instance, fields);
  settle(v.world);
}

inline void link(World w, ID32 type, Entity e, Entity body) {
  ModifierView v = modifier::get_view(type, e);
  link_body(v.data, v.instance, body);
  settle(w);
}

// Writes only the live part of the row's link field (the tagged entity), as a script's
// Block.field_set in mode 1 does; the address stays empty.
inline void link_live(World w, ID32 type, Entity e, Entity target, const char* field = "body") {
  ModifierView v = modifier::get_view(type, e);
  const i32 f = blocks::get_field_index(v.data, strings::add(field));
  blocks::BlockFieldValue value = blocks::field_value(v.data, v.instance, f);
  const u64 live = core::tag(target, core::Tag::entity);
  memcpy(value.as.bytes + 8, &live, sizeof live);
  blocks::field_set_value(v.data, v.instance, f, -1, value);
  settle(w);
}

// Reads of one row's fields by name.
struct FieldRead {
  blocks::BlockStruct data;
  blocks::BlockInstance instance;
  glm::vec3 vec3(const char* name) const {
    i32 f = blocks::get_field_index(data, strings::add(name));
    return f < 0 ? glm::vec3(0.0f) : blocks::field_value(data, instance, f).as.f32vec3;
  }
  f64 number(const char* name) const {
    f64 out = 0.0;
    const i32 f = blocks::get_field_index(data, strings::add(name));
    if (f >= 0) blocks::scalar_number(blocks::field_value(data, instance, f), &out);
    return out;
  }
};

}  // namespace physics_rows

}  // namespace vorn::world::test_support

// Shared by the "world" cases (vorn.world.modifier.tests.cpp).
namespace vorn::world::modifier_test {
// Trace of the order handlers: one letter per row.
extern std::string order;
extern bool detach_saw_invalid_entity;
// Pre, attach, detach ('d', or 'x' when the world is not valid) and changed letters of one
// type; once per universe.
void register_order_handlers(ID32 type);
// One frame of a world as the cases see it.
void step_world(World w);
}  // namespace vorn::world::modifier_test
