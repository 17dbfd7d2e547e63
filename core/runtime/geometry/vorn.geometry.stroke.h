#pragma once

// Path stroking: a 2D polyline becomes the triangles of a thick line with joins and caps,
// handed vertex by vertex to an emit callback with a sink the caller owns. Callers run it
// twice: counting (emit = count_vertex) to size their buffers, then writing (an emit that
// calls write_vertex). Nothing is allocated. Warnings ("vorn / geometry / line / ...") are
// logged by the writing pass only, one per call.

#include <glm/vec3.hpp>

#include "core/runtime/core/vn/types.h"
#include "core/runtime/render/vorn.draw.style.h"

namespace vorn::geometry {

enum LineCap : u32 { kLineCapNone = 0, kLineCapRound = 1, kLineCapSquare = 2 };
enum LineJoin : u32 { kLineJoinBevel = 0, kLineJoinRound = 1, kLineJoinMiter = 2 };

// The most triangles one round fan (a round join or cap) emits.
constexpr i32 kMaxFanSegments = 256;

// The caller's buffers. Positions are x, y, z then pos_pad skipped floats; colours r, g, b, a
// then color_pad skipped floats (none written when color is null). The capacities bound every
// write: a vertex that does not fit is dropped and `overflow` set.
struct VertexSink {
  f32* pos = nullptr;
  i32 size_pos = 0;  // a position slot's size in floats: pos_pad + 3 must not exceed it
  i64 pos_cursor = 0;
  i32 pos_pad = 0;
  f32* color = nullptr;
  i32 size_color = 0;  // color_pad + 4 must not exceed it
  i64 color_cursor = 0;
  i32 color_pad = 0;
  i64 count = 0;  // vertices emitted (counted, or written)
  void* user = nullptr;
  i64 pos_capacity = 0;    // floats in pos
  i64 color_capacity = 0;  // floats in color
  bool overflow = false;
};

using EmitVertex = void (*)(VertexSink& sink, f32 x, f32 y, f32 z, f32 r, f32 g, f32 b, f32 a);

// Writes one vertex at the cursors and counts it; drops it (overflow) when it does not fit.
void write_vertex(VertexSink& sink, f32 x, f32 y, f32 z, f32 r, f32 g, f32 b, f32 a);
// Counts only.
void count_vertex(VertexSink& sink, f32 x, f32 y, f32 z, f32 r, f32 g, f32 b, f32 a);

// Strokes count points with the style's colour, thickness, miter limit, cap and join. A closed
// path's last point repeats its first. Too few points, a closed path that does not close, or a
// non-finite point or thickness draw nothing.
void line(VertexSink& sink, EmitVertex emit, const glm::vec3* points, i32 count, const draw::PathStyle& style,
          bool closed);
// The vertices line() emits for the same input.
i64 line_count(const glm::vec3* points, i32 count, const draw::PathStyle& style, bool closed);

// The parts of a stroke, for callers that build their own.
struct LinePaint {
  f32 r, g, b, a;
};
void line_piece(VertexSink& sink, EmitVertex emit, glm::vec3 s, glm::vec3 b, glm::vec3 e, f32 half_width, f32 z,
                const LinePaint& paint, u32 join, f32 miter_limit);
void round_fan(VertexSink& sink, EmitVertex emit, f32 cx, f32 cy, f32 z, f32 radius, f32 start, f32 sweep,
               const LinePaint& paint);
void line_caps(VertexSink& sink, EmitVertex emit, const glm::vec3* points, i32 count, f32 half_width, u32 cap,
               const LinePaint& paint);

}  // namespace vorn::geometry
