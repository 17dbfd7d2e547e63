#pragma once

// Helpers shared by the render suites: a shader library built in memory, a renderer on the
// recording device, and a watch over the "render" allocator's live allocations.

#include <algorithm>
#include <cstring>
#include <string>
#include <unordered_map>
#include <vector>

#include <spdlog/spdlog.h>

#include "core/runtime/bind/vorn.runtime.sdl3.h"
#include "core/runtime/core/vn/memory.h"
#include "core/runtime/render/backend/none/vorn.render.backend.none.h"
#include "core/runtime/render/backend/recording/vorn.render.backend.recording.h"
#include "core/runtime/render/vorn.render.frustum.h"
#include "core/runtime/render/vorn.render.h"
#include "core/runtime/strings/vorn.strings.intern.h"

namespace vorn::render::test {

// A view at the origin looking down -z (60 degrees, 16:9, near 0.1, far 100): for each of its
// six planes a sphere centre just inside it and one just outside it and inside the other five,
// off every axis, so that each term of a plane's distance counts.
struct FrustumSide {
  const char* plane;
  float in[3], out[3];
  float radius;
};
inline constexpr FrustumSide kFrustumSides[] = {
    {"left", {-50.3f, -3, -50}, {-53, -3, -50}, 1},       {"right", {50.3f, 3, -50}, {53, 3, -50}, 1},
    {"top", {4, 28, -50}, {4, 30.5f, -50}, 1},            {"bottom", {-4, -28, -50}, {-4, -30.5f, -50}, 1},
    {"near", {0.2f, 0.1f, 2.5f}, {0.2f, 0.1f, 3.5f}, 3},   {"far", {2, 1, -100.5f}, {2, 1, -101.5f}, 1},
};
// The planes whose inside member is not among `found` or whose outside member is ("" when each
// plane keeps its inside one and leaves its outside one out).
template <typename T>
std::string frustum_sides_missed(const std::vector<T>& found, const std::vector<T>& inside, const std::vector<T>& outside) {
  std::string missed;
  for (size_t i = 0; i < inside.size() && i < outside.size(); ++i) {
    const bool in = std::find(found.begin(), found.end(), inside[i]) != found.end();
    const bool out = std::find(found.begin(), found.end(), outside[i]) != found.end();
    if (!in || out) missed += std::string(missed.empty() ? "" : ", ") + kFrustumSides[i].plane;
  }
  return missed;
}
// That view's frustum (the caller destroys it).
inline Frustum side_test_frustum() {
  Frustum f = frustum_create();
  float4x4 m;
  make_perspective(m, 60.0f, 16.0f / 9.0f, 0.1f, 100.0f);
  frustum_set_matrix(f, m);
  return f;
}

// Silences the default logger for a scope.
struct Quiet {
  spdlog::level::level_enum saved = spdlog::default_logger()->level();
  Quiet() { spdlog::default_logger()->set_level(spdlog::level::off); }
  ~Quiet() { spdlog::default_logger()->set_level(saved); }
};

struct FieldSpec {
  const char* type;
  const char* name;
  i32 array;
};

// Appends fields to a block's field list of `group` (made when the block has none).
inline void add_fields(vn::Allocator* a, ZEDEInputBlock* block, ID32 group, const FieldSpec* fields, u64 field_count) {
  vn::Array<ZEDEBlockField*>* list = vn::hash::get(block->fields, group, (vn::Array<ZEDEBlockField*>*)nullptr);
  if (!list) {
    list = VN_NEW(a, vn::Array<ZEDEBlockField*>, a, 8);
    vn::hash::set(block->fields, group, list);
  }
  for (const FieldSpec* f = fields; f != fields + field_count; ++f) {
    auto* field = VN_NEW(a, ZEDEBlockField);
    field->type = f->type ? zede_text(a, f->type) : nullptr;
    field->name = f->name ? zede_text(a, f->name) : nullptr;
    field->array = f->array;
    field->metas = vn::Array<ZEDEMeta>(a, 8);
    field->name_id = f->name ? core::hash_32(f->name, strlen(f->name)) : 0;
    vn::array::push(*list, field);
  }
}

inline void add_fields(vn::Allocator* a, ZEDEInputBlock* block, ID32 group, std::initializer_list<FieldSpec> fields) {
  add_fields(a, block, group, fields.begin(), fields.size());
}

inline ZEDEInputBlock* add_block(vn::Allocator* a, ZEDELibrary* lib, const char* name, const FieldSpec* fields,
                                 u64 field_count, ID32 group = core::id32("Uniform")) {
  auto* block = VN_NEW(a, ZEDEInputBlock);
  block->name = zede_text(a, name);
  block->metas = vn::Array<ZEDEMeta>(a, 8);
  block->fields = vn::Hash<vn::Array<ZEDEBlockField*>*>(a);
  block->name_id = core::hash_32(name, strlen(name));
  add_fields(a, block, group, fields, field_count);
  vn::array::push(lib->input_blocks, block);
  return block;
}

inline ZEDEInputBlock* add_block(vn::Allocator* a, ZEDELibrary* lib, const char* name,
                                 std::initializer_list<FieldSpec> fields, ID32 group = core::id32("Uniform")) {
  return add_block(a, lib, name, fields.begin(), fields.size(), group);
}

inline ZEDELibrary* new_library(vn::Allocator* a, ID32 id) {
  auto* lib = VN_NEW(a, ZEDELibrary);
  lib->id = id;
  lib->backends = vn::Hash<ZEDEBackend*>(a);
  lib->input_blocks = vn::Array<ZEDEInputBlock*>(a, 8);
  return lib;
}

// The built-in blocks plus "Sprite", a block with one field of each layout shape.
inline void add_builtin_library(Renderer* r) {
  vn::Allocator* a = r->_allocator;
  ZEDELibrary* lib = new_library(a, kBuiltinLibrary);
  add_block(a, lib, "Draw", {{"mat4", "world", 0}, {"float4", "color", 0}});
  add_block(a, lib, "View", {{"mat4", "proj", 0}, {"float2", "resolution", 0}});
  add_block(a, lib, "Frame", {{"float", "time", 0}, {"float", "delta", 0}});
  add_block(a, lib, "Sprite", {{"float", "alpha", 0}, {"float2", "uv", 0}, {"float", "weights", 3}, {"mat4", "m", 0}});
  vn::hash::set(r->_libs, kBuiltinLibrary, lib);
}

// Puts back, at the end of its scope, the command-handler table: a device's init fills the one
// table with its own handlers, and a device made in a check must not leave the running one's
// commands going to it (or to nothing) afterwards.
struct HandlerTableScope {
  backend::CommandHandler handlers[backend::kCommandKinds];
  HandlerTableScope() { memcpy(handlers, backend::g_command_handlers, sizeof(handlers)); }
  ~HandlerTableScope() { memcpy(backend::g_command_handlers, handlers, sizeof(handlers)); }
  HandlerTableScope(const HandlerTableScope&) = delete;
  HandlerTableScope& operator=(const HandlerTableScope&) = delete;
};

// A renderer on the recording device, current for the fixture's life; `ready` optional. The
// renderer that was current and the command handlers come back when it ends.
struct RecordingRenderer {
  HandlerTableScope handlers;
  backend::DeviceRecording device;
  Renderer* r = nullptr;
  Renderer* saved = nullptr;

  explicit RecordingRenderer(bool make_ready = true) {
    runtime::game::bind::WindowDesc window;
    device.init(window);
    saved = current();
    r = init(&device);
    set_current(r);
    if (strings::initialized())
      for (const char* s : {"draw", "view", "frame", "sprite", "sprite.alpha", "sprite.uv", "sprite.weights", "sprite.m"})
        strings::add(s);
    add_builtin_library(r);
    if (make_ready) ready(r);
  }
  ~RecordingRenderer() {
    shutdown(r);
    set_current(saved);
  }
};

// A renderer on the null device, current for the fixture's life (restored as above).
struct NullRenderer {
  HandlerTableScope handlers;
  backend::DeviceNone device;
  Renderer* r = nullptr;
  Renderer* saved = nullptr;
  NullRenderer() {
    runtime::game::bind::WindowDesc window;
    device.init(window);
    saved = current();
    r = init(&device);
    set_current(r);
    add_builtin_library(r);
  }
  ~NullRenderer() {
    shutdown(r);
    set_current(saved);
  }
};

// Counts the live tracked allocations of every allocator named "render" while it lives.
struct RenderLeakWatch {
  static inline std::unordered_map<void*, std::string>* live = nullptr;
  static inline u64 allocations = 0;
  vn::AllocationHook saved;

  // Renderers made while the watch lives track their allocator, so the hook sees them.
  RenderLeakWatch() : saved(vn::allocation_hook()) {
    live = new std::unordered_map<void*, std::string>();
    allocations = 0;
    vn::set_allocation_hook(&hook);
    set_track_allocations(true);
  }
  ~RenderLeakWatch() {
    set_track_allocations(false);
    vn::set_allocation_hook(saved);
    delete live;
    live = nullptr;
  }
  static void hook(vn::Allocator* allocator, u8 kind, u64, u64, void* pointer, const char* file, const char* function,
                   i32 line, const u64*, i32) {
    const char* name = vn::scoped_name(allocator);
    if (!live || !name || std::string(name) != "render") return;
    if (kind == 1) {
      allocations += 1;
      (*live)[pointer] = std::string(vn::path_last_component(file ? file : "?")) + ":" + std::to_string(line) + " " +
                         (function ? function : "");
    } else {
      live->erase(pointer);
    }
  }
  // Distinct allocation sites still live.
  std::vector<std::string> sites() const {
    std::vector<std::string> out;
    for (auto& [p, site] : *live) {
      bool seen = false;
      for (auto& s : out) seen = seen || s == site;
      if (!seen) out.push_back(site);
    }
    return out;
  }
};

}  // namespace vorn::render::test
