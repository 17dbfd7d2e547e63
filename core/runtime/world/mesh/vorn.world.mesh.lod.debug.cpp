// LOD diagnostics: labels beside meshes in the default camera's view (level, transition and
// screen size, drawn into the renderer's debug draw context) and the per-mesh trace that
// compares the fade value each emitted geometry should carry with what its instance data hold.
// Main thread only, after the jobs of a call were joined; neither changes LOD state.

#include <spdlog/spdlog.h>

#include <cstdio>

#include <glm/mat4x4.hpp>

#include "core/runtime/assets/vorn.assets.h"
#include "core/runtime/render/vorn.draw.h"
#include "core/runtime/render/vorn.render.geometry.h"
#include "core/runtime/render/vorn.render.h"
#include "core/runtime/render/vorn.render.instances.h"
#include "core/runtime/render/vorn.render.loaders.h"
#include "core/runtime/render/vorn.render.material.h"
#include "core/runtime/render/vorn.render.view.h"
#include "core/runtime/strings/vorn.strings.intern.h"
#include "core/runtime/profiler/vorn.profiler.h"
#include "core/runtime/world/vorn.camera.h"
#include "core/runtime/world/vorn.world.internal.h"
#include "core/runtime/world/mesh/vorn.world.mesh.lod.h"

namespace vorn::world::mesh {

namespace {

const char* entity_text(Entity e, const char* none) {
  const ID32 n = entity::valid(e) ? entity::get_name(e) : 0;
  const char* s = n && strings::initialized() ? strings::find(n) : nullptr;
  return s ? s : none;
}

glm::mat4 to_mat(const render::float4x4& f) {
  glm::mat4 m;
  memcpy((void*)&m, &f, sizeof m);
  return m;
}

}  // namespace

void lod_label_text(const MeshData& m, const LodSlot& slot, f32 size, f32 pixels, char* out, u32 capacity) {
  const char* name = entity_text(m.entity, "");
  if (slot.transition.from < 0)
    snprintf(out, capacity, "%s\nlod %d/%d\nsize %.3f  %.0fpx", name, slot.level_active, m.lod_level_count - 1,
             (double)size, (double)pixels);
  else
    snprintf(out, capacity, "%s\nlod %d/%d  (%d->%d t=%.2f)\nsize %.3f  %.0fpx", name, slot.level_active,
             m.lod_level_count - 1, slot.transition.from, slot.transition.to, (double)slot.transition.t, (double)size,
             (double)pixels);
}

void lod_draw_label(const MeshData& m, const LodSlot& slot, const LodViewContext& ctx, u32 view) {
  render::Renderer* r = render::current();
  if (!r || !draw::valid(r->_default_draw) || !view || !ctx.view || !m.levels || m.level_count == 0) return;
  if (m.active_level < 0 || m.active_level >= m.level_count) return;
  const i32 level = measure_level(m);
  if (level < 0) return;
  const u32 metrics = m.levels->items[level].metrics;
  if (!metrics || !render::view_metrics_valid(metrics)) return;
  const glm::vec4 sphere = render::view_metrics_get(metrics);
  const f32 size = lod_screen_size(ctx, sphere);
  const render::RenderViewData* v = render::get_render_view(view);
  const f32 pixels = size * render::view_pixel_height(*v);
  const glm::mat4 view_matrix = to_mat(v->view);
  const glm::mat4 clip = to_mat(v->projection) * view_matrix;
  const glm::vec4 c = clip * glm::vec4(glm::vec3(sphere), 1.0f);
  if (c.w <= 1e-4f) return;
  i32 width = 0, height = 0;
  if (camera::window_hooks().size) camera::window_hooks().size(&width, &height);
  auto project = [&](const glm::vec4& p) {
    return glm::vec2((0.5f * p.x / p.w + 0.5f) * (f32)width, (0.5f * p.y / p.w + 0.5f) * (f32)height);
  };
  const glm::vec2 at = project(c);
  const glm::vec3 right = glm::normalize(glm::vec3(glm::inverse(view_matrix)[0]));
  const glm::vec4 edge = clip * glm::vec4(glm::vec3(sphere) + sphere.w * right, 1.0f);
  const f32 radius = edge.w > 1e-4f ? std::max(4.0f, glm::length(project(edge) - at)) : 4.0f;
  const glm::vec4 colour = slot.transition.from < 0 ? glm::vec4(0.2f, 0.9f, 1.0f, 1.0f) : glm::vec4(1.0f, 0.8f, 0.2f, 1.0f);
  const draw::Context dc = r->_default_draw;
  draw::PathStyle ring;
  ring.color = colour;
  draw::ring(dc, glm::vec3(at, 0.0f), glm::vec2(radius), 0.0f, 360.0f, 48, ring, nullptr, nullptr);
  draw::circle(dc, glm::vec3(at, 0.0f), glm::vec2(2.5f), 0.0f, 360.0f, 12, colour, nullptr, nullptr);
  char text[256];
  lod_label_text(m, slot, size, pixels, text, sizeof text);
  draw::TextStyle style;
  style.font = assets::get_handle(render::kFontAssetType, core::id32("vorn: font/lato"));
  style.size = 13.0f;
  style.scale = 1.1f;
  style.color = glm::vec4(0.9647f, 0.0f, 0.4863f, 1.0f);
  style.shadow = 1;
  style.shadow_color = glm::vec4(0.5f, 0.0f, 1.0f, 1.0f);
  style.shadow_radius = 1.0f;
  style.shadow_softness = 1.0f;
  style.shadow_offset = glm::vec2(1.0f, -1.0f);
  draw::text_styled(dc, glm::vec4(at.x + radius + 6.0f, at.y, 320.0f, 80.0f), 0.0f, text, style, 0);
}

void lod_trace_set(MeshData* const* meshes, u32 count, const LodEmitCache& entry, const LodRequest& request, u32 frame) {
  ProfileZone zone("lod_for trace");
  const bool plain = lod_plain(request);
  const char* label = plain ? "fade" : "wanted";
  for (u32 j = 0; j < count; ++j) {
    MeshData& m = *meshes[j];
    LodSlot* slot = lod_slot_find(m, entry.view);
    if (!m.fade_input || !m.levels || !slot) continue;
    const LodFadeSet fades = lod_fade_set_for(*slot, m.level_count);
    LodFadeSet wanted;
    if (plain) {
      wanted = fades;
    } else {
      const i32 a = lod_request_level(m, slot->level_active, request);
      if (a >= 0 && a < m.level_count) {
        wanted.count = 1;
        wanted.levels[0] = a;
        wanted.values[0] = 1.0f;
        for (i32 i = 0; i < fades.count; ++i)
          if (fades.levels[i] == a) wanted.values[0] = fades.values[i];
      }
    }
    const char* name = entity_text(m.entity, "?");
    const LodTransition& t = slot->transition;
    if (wanted.count == 0) {
      spdlog::warn(
          "vorn / lod / trace / `{}` view `{}` {} emits NO level - active {} from {} to {} t {:.3f} rate {:.3f} levels {} - set sig {:#x} built frame {} now {} rebuilt {}\n",
          name, entry.view, label, slot->level_active, t.from, t.to, t.t, t.rate, m.level_count, entry.signature,
          entry.built_frame, frame, 1);
      continue;
    }
    for (i32 i = 0; i < wanted.count; ++i) {
      const i32 level = wanted.levels[i];
      const f32 want = wanted.values[i];
      if (level < 0 || (u64)level >= m.levels->count || !m.levels->items[level].elements) continue;
      for (const MeshElement& el : *m.levels->items[level].elements) {
        if (!render::material::valid(el.material)) continue;
        f32 got = 9999.0f;
        const char* source = "no input";
        const bool has_field = render::geometry::has_instanced_input(el.geometry, m.fade_input);
        const bool overridden = has_field && render::geometry::input_overridden(el.geometry, m.fade_input);
        const u8* value = has_field ? render::instances::input_value(el.geometry, render::instances::at(el.geometry, 0), m.fade_input) : nullptr;
        const render::MaterialInput* in = render::material::find_input(el.material, m.fade_input);
        if (overridden && value) {
          memcpy(&got, value, 4);
          source = "instance";
        } else if (in && in->values && in->element_size >= 4) {
          memcpy(&got, in->values, 4);
          source = has_field ? "material, instance not set" : "material";
        } else if (has_field) {
          got = 0.0f;
          if (value) memcpy(&got, value, 4);
          source = "instance not set";
        }
        const bool match = want - 5e-4f < got && got < want + 5e-4f;
        bool in_set = false;
        for (u32 g : entry.items)
          if (g == el.geometry) in_set = true;
        if (match && in_set) continue;
        spdlog::warn(
            "vorn / lod / trace / `{}` view `{}` {} level {} - fade want {:.3f} got {:.3f} ({}){} in_set {}{} - active {} committed {} from {} to {} t {:.3f} rate {:.3f} - set sig {:#x} built frame {} now {} rebuilt {}\n",
            name, entry.view, label, level, want, got, source, match ? "" : "  MISMATCH", in_set, in_set ? "" : "  MISSING",
            slot->level_active, slot->level_committed, t.from, t.to, t.t, t.rate, entry.signature, entry.built_frame,
            frame, 1);
      }
    }
  }
}

}  // namespace vorn::world::mesh
