#pragma once

#include "core/runtime/core/vorn.id.h"

// Closed-form easing functions in single precision, named by a shape and a direction
// (each the ID32 of its name). Pure functions: any thread.
namespace vorn::easing {

enum class EasingShape : u32 {
  linear = core::id32("linear"),
  sine = core::id32("sine"),
  quad = core::id32("quad"),
  cubic = core::id32("cubic"),
  expo = core::id32("expo"),
  circ = core::id32("circ"),
  back = core::id32("back"),
  elastic = core::id32("elastic"),
  bounce = core::id32("bounce"),
};

enum class EasingDir : u32 {
  ease_in = core::id32("ease_in"),
  ease_out = core::id32("ease_out"),
  ease_in_out = core::id32("ease_in_out"),
};

struct Easing {
  EasingShape shape = EasingShape::linear;
  EasingDir dir = EasingDir::ease_out;
};

// Packed form: shape in the low 32 bits, direction in the high 32 bits.
constexpr u64 pack(Easing e) { return (u64)(u32)e.shape | ((u64)(u32)e.dir << 32); }
constexpr Easing unpack(u64 v) { return Easing{(EasingShape)(u32)v, (EasingDir)(u32)(v >> 32)}; }

// Unknown shapes give t; directions other than ease_in and ease_in_out act as ease_out.
// t is not clamped.
f32 eval(EasingShape shape, EasingDir dir, f32 t);
inline f32 eval(Easing e, f32 t) { return eval(e.shape, e.dir, t); }
inline f32 evaluate(EasingShape shape, EasingDir dir, f32 t) { return eval(shape, dir, t); }

// "sine_in_out", "back_in", "bounce" (bare shape: ease_out); unknown or null: (linear, ease_out).
Easing from_string(const char* name);

f32 bounce_out(f32 t);
f32 bounce_in(f32 t);
f32 bounce_in_out(f32 t);
f32 elastic_in(f32 t);
f32 elastic_out(f32 t);
f32 elastic_in_out(f32 t);

}  // namespace vorn::easing
