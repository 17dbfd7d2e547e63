#pragma once

// Text effects: what an effect function reads (attribute runs at the glyph's character, with
// per-character random ranges), the shared oscillator, position and colour parameters, colour
// mixing and composition, gradient wrapping, and the sixteen built-in effects. Every effect is
// deterministic: it depends on the glyph's character, its run, its attributes and the time it is
// given. Main thread only (the registry has no lock).

#include <glm/vec2.hpp>
#include <glm/vec3.hpp>
#include <glm/vec4.hpp>

#include "core/runtime/render/vorn.render.text.h"
#include "core/runtime/shapes/vorn.easing.h"

namespace vorn::render {

// Attribute reads at the context's character. A number is finite or takes the default; a run
// whose pair reads lo < hi gives a per-character random value in [lo, hi].
f32 text_effect_number(const TextEffectContext& c, ID32 key, f32 def);
// The first covering run's string value (which may be 0); false when no run covers.
bool text_effect_string(const TextEffectContext& c, ID32 key, ID32& out);
glm::vec4 text_effect_color(const TextEffectContext& c, ID32 key, const glm::vec4& def);
glm::vec2 text_effect_pair(const TextEffectContext& c, ID32 key, const glm::vec2& def);
// The id hash of n and k as two little-endian words, in [0, 1].
f32 text_effect_unit_hash(u32 n, u32 k);
// The random value of run (key, first) at `index` in [lo, hi].
f32 text_effect_range_value(ID32 key, i32 first, i32 index, f32 lo, f32 hi);

// One full cycle per 1/speed seconds in [-1, 1]; later characters lag unless reversed.
f32 text_effect_wave(f32 time, i32 run_index, f32 speed, f32 phase, const easing::Easing* ease, bool reverse);
// The easing of the first covering run's string value; false when none.
bool text_effect_easing_attr(const TextEffectContext& c, ID32 key, easing::Easing& out);
// "run", "reveal", "up", "down", "right"; anything else counts from the right edge.
f32 text_effect_position(const TextEffectContext& c, ID32 direction, glm::vec2 point);
// A palette slot of the text's palette or a colour literal; otherwise the default (warned).
glm::vec4 text_effect_color_attr(const TextEffectContext& c, ID32 key, const glm::vec4& def);
// The two colours mixed by t in OKLab (through linear light in "srgb"; "inherit" resolved).
glm::vec3 text_mix_color(ID32 space, const glm::vec3& from, const glm::vec3& to, f32 t);
// "pingpong", "clamp", "loop" or "linear_extrapolation" of the first covering "gradient.wrap"
// run; 0 otherwise.
ID32 text_effect_gradient_wrap_attr(const TextEffectContext& c);
// "loop" repeats, "pingpong" mirrors, every other mode clamps to [0, 1].
f32 text_gradient_wrap(f32 t, ID32 mode);
// A corner's colour: span x colour x corner colour, then (tint) mixed towards the tint; with
// ignore_fx the span colour with the alphas only.
glm::vec4 text_effect_compose(const TextEffectParams& p, i32 corner, const glm::vec4& span, bool tint, bool ignore_fx);

// Registers the sixteen built-in effects in their fixed order.
void text_effects_register_builtin();
// The built-in names in registration order.
extern const ID32 kTextBuiltinEffects[16];

}  // namespace vorn::render
