// The fx register machine: operand decoding, register access by class, operands as columns
// with the element-wise operations run a column at a time, the row loop, loops, spawn, kill
// and print, and what each opcode computes for one row.

#include "core/runtime/world/vfx/vorn.world.vfx.vm.h"

#include <immintrin.h>

#include <climits>
#include <cmath>
#include <cstring>

#include <spdlog/spdlog.h>

#include "core/runtime/core/vn/assert.h"
#include "core/runtime/shapes/vorn.curve.h"
#include "core/runtime/strings/vorn.strings.intern.h"
#include "core/runtime/world/vorn.world.h"

namespace vorn::world::vfx {
namespace {

u32 bits_of(f32 f) {
  u32 b;
  std::memcpy(&b, &f, 4);
  return b;
}
f32 float_of(u32 b) {
  f32 f;
  std::memcpy(&f, &b, 4);
  return f;
}
const f32 kTrue = float_of(0xFFFFFFFFu);

// Float to integer toward zero; NaN and values outside i32 give `fallback`.
i32 checked_int(f32 f, i32 fallback) {
  if (!(f >= -2147483648.0f && f < 2147483648.0f)) return fallback;
  return static_cast<i32>(f);
}

template <class F>
Lanes per_lane(const Lanes& a, F f) {
  Lanes r;
  for (int i = 0; i < 4; ++i) r.v[i] = f(a.v[i]);
  return r;
}
template <class F>
Lanes per_lane(const Lanes& a, const Lanes& b, F f) {
  Lanes r;
  for (int i = 0; i < 4; ++i) r.v[i] = f(a.v[i], b.v[i]);
  return r;
}
template <class F>
Lanes per_bits(const Lanes& a, const Lanes& b, F f) {
  Lanes r;
  for (int i = 0; i < 4; ++i) r.v[i] = float_of(f(bits_of(a.v[i]), bits_of(b.v[i])));
  return r;
}
Lanes broadcast(f32 v) { return Lanes{{v, v, v, v}}; }
f32 dot4(const Lanes& a, const Lanes& b) { return (a.v[0] * b.v[0] + a.v[1] * b.v[1]) + (a.v[2] * b.v[2] + a.v[3] * b.v[3]); }
Lanes rsqrt_estimate(const Lanes& a) {
  Lanes r;
  _mm_store_ps(r.v, _mm_rsqrt_ps(_mm_load_ps(a.v)));
  return r;
}
Lanes shift(const Lanes& a, const Lanes& b, bool left) {
  u64 count = (static_cast<u64>(bits_of(b.v[1])) << 32) | bits_of(b.v[0]);
  Lanes r;
  for (int i = 0; i < 4; ++i) {
    u32 x = bits_of(a.v[i]);
    r.v[i] = float_of(count >= 32 ? 0u : (left ? x << count : x >> count));
  }
  return r;
}

// One decoded source: its first byte (0 for a temporary) and its index.
struct Source {
  u8 register_class = 0;
  u8 index = 0;
};

u32 read_u32(const u8* code, u32& cursor) {
  u32 v = 0;
  for (int i = 0; i < 4; ++i) v |= static_cast<u32>(code[cursor + i]) << (8 * i);
  cursor += 4;
  return v;
}

bool is_io(u8 b) { return b >= kFirstIoClass && b <= kLastIoClass; }

Source read_destination(const u8* code, u32& cursor) {
  u8 b = code[cursor++];
  if (is_io(b)) return {b, code[cursor++]};
  return {0, b};
}

Source read_source(Emitter& emitter, const u8* code, u32& cursor, int position) {
  u8 b = code[cursor++];
  if (is_io(b)) return {b, code[cursor++]};
  if (b >= kConstantInt4) {
    Lanes& slot = emitter.registers[static_cast<size_t>(position)];
    for (int i = 0; i < 4; ++i) {
      u32 v = read_u32(code, cursor);
      slot.v[i] = b == kConstantInt4 ? static_cast<f32>(static_cast<i32>(v)) : float_of(v);
    }
    return {b, static_cast<u8>(position)};
  }
  return {0, b};
}

// An operand's values across rows: row r's value is at[r * step] (step 0 for one value
// shared by every row). Resolved once per instruction so the row loop does no class dispatch.
struct Column {
  Lanes* at = nullptr;
  size_t step = 0;
  Lanes& row(i32 r) const { return at[static_cast<size_t>(r) * step]; }
};

// The storage register_read and register_write address, as a column.
Column column_of(Machine& m, Emitter& e, const Source& s, u32 emitter_index) {
  switch (s.register_class) {
    case RoGlobal: case RoSystem: case RiGlobal: case RiSystem:
      return {m.io.registers[s.index]->values.data(), 0};
    case RoEmitter: case RoModule: case RiEmitter: case RiModule:
      return {m.io.registers[s.index]->values.data() + emitter_index, 0};
    case RoParticle: case RiParticle:
      return {e.particles.registers[s.index]->values.data(), 1};
    case kConstantInt4: case kConstantFloat4:
      return {&e.registers[s.index], 0};
    default:
      return {e.registers.data() + 4 + s.index, static_cast<size_t>(e.register_width)};
  }
}

// Rows [first, last) of an operation on whole registers, in row order: each row reads its
// sources before writing, so a destination that is also a source (or one shared by every row)
// sees exactly what reading and writing one row at a time would.
template <class F>
void column_rows1(const Column& d, const Column& a, i32 first, i32 last, F f) {
  for (i32 row = first; row < last; ++row) _mm_storeu_ps(d.row(row).v, f(_mm_loadu_ps(a.row(row).v)));
}
template <class F>
void column_rows2(const Column& d, const Column& a, const Column& b, i32 first, i32 last, F f) {
  for (i32 row = first; row < last; ++row)
    _mm_storeu_ps(d.row(row).v, f(_mm_loadu_ps(a.row(row).v), _mm_loadu_ps(b.row(row).v)));
}
template <class F>
void column_rows3(const Column& d, const Column& a, const Column& b, const Column& c, i32 first, i32 last, F f) {
  for (i32 row = first; row < last; ++row)
    _mm_storeu_ps(d.row(row).v, f(_mm_loadu_ps(a.row(row).v), _mm_loadu_ps(b.row(row).v), _mm_loadu_ps(c.row(row).v)));
}

// The operations whose lane results SSE computes bit for bit as their lane formulas, run over
// whole columns; false for every other operation (run row by row through `compute`).
bool run_columns(Op op, const Column& d, const Column* s, i32 first, i32 last) {
  const Column &a = s[0], &b = s[1], &t = s[2];
  const __m128 ones = _mm_castsi128_ps(_mm_set1_epi32(-1));
  switch (op) {
    case Op::add: column_rows2(d, a, b, first, last, [](__m128 x, __m128 y) { return _mm_add_ps(x, y); }); return true;
    case Op::sub: column_rows2(d, a, b, first, last, [](__m128 x, __m128 y) { return _mm_sub_ps(x, y); }); return true;
    case Op::mul: column_rows2(d, a, b, first, last, [](__m128 x, __m128 y) { return _mm_mul_ps(x, y); }); return true;
    case Op::div: column_rows2(d, a, b, first, last, [](__m128 x, __m128 y) { return _mm_div_ps(x, y); }); return true;
    // x < y ? x : y and x > y ? x : y, NaN and signed zeros included.
    case Op::min: column_rows2(d, a, b, first, last, [](__m128 x, __m128 y) { return _mm_min_ps(x, y); }); return true;
    case Op::max: column_rows2(d, a, b, first, last, [](__m128 x, __m128 y) { return _mm_max_ps(x, y); }); return true;
    case Op::eq: column_rows2(d, a, b, first, last, [](__m128 x, __m128 y) { return _mm_cmpeq_ps(x, y); }); return true;
    case Op::ne: column_rows2(d, a, b, first, last, [](__m128 x, __m128 y) { return _mm_cmpneq_ps(x, y); }); return true;
    case Op::lt: column_rows2(d, a, b, first, last, [](__m128 x, __m128 y) { return _mm_cmplt_ps(x, y); }); return true;
    case Op::le: column_rows2(d, a, b, first, last, [](__m128 x, __m128 y) { return _mm_cmple_ps(x, y); }); return true;
    case Op::gt: column_rows2(d, a, b, first, last, [](__m128 x, __m128 y) { return _mm_cmpgt_ps(x, y); }); return true;
    case Op::ge: column_rows2(d, a, b, first, last, [](__m128 x, __m128 y) { return _mm_cmpge_ps(x, y); }); return true;
    case Op::bit_and: column_rows2(d, a, b, first, last, [](__m128 x, __m128 y) { return _mm_and_ps(x, y); }); return true;
    case Op::bit_or: column_rows2(d, a, b, first, last, [](__m128 x, __m128 y) { return _mm_or_ps(x, y); }); return true;
    case Op::bit_xor: column_rows2(d, a, b, first, last, [](__m128 x, __m128 y) { return _mm_xor_ps(x, y); }); return true;
    case Op::copy: column_rows1(d, a, first, last, [](__m128 x) { return x; }); return true;
    case Op::neg:
      column_rows1(d, a, first, last, [](__m128 x) { return _mm_xor_ps(x, _mm_set1_ps(-0.0f)); });
      return true;
    case Op::abs:
      column_rows1(d, a, first, last, [](__m128 x) { return _mm_andnot_ps(_mm_set1_ps(-0.0f), x); });
      return true;
    case Op::complement:
      column_rows1(d, a, first, last, [ones](__m128 x) { return _mm_xor_ps(x, ones); });
      return true;
    case Op::select:
      // The sign bit of a picks t, else b.
      column_rows3(d, a, b, t, first, last, [](__m128 m, __m128 y, __m128 z) {
        const __m128 pick = _mm_castsi128_ps(_mm_srai_epi32(_mm_castps_si128(m), 31));
        return _mm_or_ps(_mm_and_ps(pick, z), _mm_andnot_ps(pick, y));
      });
      return true;
    case Op::mix:
      column_rows3(d, a, b, t, first, last,
                   [](__m128 x, __m128 y, __m128 z) { return _mm_add_ps(x, _mm_mul_ps(_mm_sub_ps(y, x), z)); });
      return true;
    default: return false;
  }
}

void check_loop(i32 loop_index) {
  if (!(loop_index >= 0 && loop_index < kMaxLoops - 1))
    debug_assert_failed(AssertSite{__FILE__, (u32)__LINE__}, "loop_index < kMaxLoops - 1");
}

Lanes random_value(const ExecContext& c, i32 row, const Lanes& site, bool four) {
  u32 id = static_cast<u32>(row);
  if (c.particle_ids && row < c.particle_id_count) id = static_cast<u32>(checked_int(c.particle_ids[row].v[0], 0));
  Lanes r = random_lanes(c.machine->tick_counter, id, c.seed, static_cast<u32>(checked_int(site.v[0], 0)));
  return four ? r : broadcast(r.v[0]);
}

// What one instruction the column path leaves computes for one row; false for an opcode it
// does not know.
bool compute(Op op, const ExecContext& c, i32 row, const Lanes* s, colors::ColorSpace space, Lanes& d) {
  const Lanes &a = s[0], &b = s[1], &t = s[2], &e = s[3];
  switch (op) {
    case Op::mod: d = per_lane(a, b, [](f32 x, f32 y) { return x - y * std::floor(x / y); }); break;
    case Op::and_: d = per_bits(a, b, [](u32 x, u32 y) { return (x & y) ? ~0u : 0u; }); break;
    case Op::or_: d = per_bits(a, b, [](u32 x, u32 y) { return (x | y) ? ~0u : 0u; }); break;
    case Op::xor_: d = per_bits(a, b, [](u32 x, u32 y) { return (x ^ y) ? ~0u : 0u; }); break;
    case Op::shl: d = shift(a, b, true); break;
    case Op::shr: d = shift(a, b, false); break;
    case Op::random: d = random_value(c, row, a, false); break;
    case Op::random4: d = random_value(c, row, a, true); break;
    case Op::clamp:
      for (int i = 0; i < 4; ++i) {
        f32 m = a.v[i] < t.v[i] ? a.v[i] : t.v[i];
        d.v[i] = b.v[i] > m ? b.v[i] : m;
      }
      break;
    case Op::sin: d = per_lane(a, [](f32 x) { return std::sin(x); }); break;
    case Op::cos: d = per_lane(a, [](f32 x) { return std::cos(x); }); break;
    case Op::compose: d = Lanes{{a.v[0], b.v[0], t.v[0], e.v[0]}}; break;
    case Op::extract: {
      i32 k = checked_int(std::floor(b.v[0]), 0);
      d = broadcast(k >= 1 && k <= 3 ? a.v[k] : a.v[0]);
      break;
    }
    case Op::smoothstep:
      // The language's order: the lower edge, the upper edge, then the value.
      for (int i = 0; i < 4; ++i) {
        f32 x = (t.v[i] - a.v[i]) / (b.v[i] - a.v[i]);
        x = x > 0 ? x : 0;
        x = x < 1 ? x : 1;
        d.v[i] = x * x * (3 - (x + x));
      }
      break;
    case Op::sign: d = per_lane(a, [](f32 x) { return x > 0 ? 1.0f : (x < 0 ? -1.0f : 0.0f); }); break;
    case Op::floor: d = per_lane(a, [](f32 x) { return std::floor(x); }); break;
    case Op::ceil: d = per_lane(a, [](f32 x) { return std::ceil(x); }); break;
    case Op::round: d = per_lane(a, [](f32 x) { return std::nearbyint(x); }); break;
    case Op::trunc: d = per_lane(a, [](f32 x) { return std::trunc(x); }); break;
    case Op::fract: d = per_lane(a, [](f32 x) { return x - std::floor(x); }); break;
    case Op::sqrt: d = per_lane(a, [](f32 x) { return std::sqrt(x); }); break;
    case Op::inversesqrt: d = rsqrt_estimate(a); break;
    case Op::exp: d = per_lane(a, [](f32 x) { return std::exp(x); }); break;
    case Op::exp2: d = per_lane(a, [](f32 x) { return std::exp2(x); }); break;
    case Op::log: d = per_lane(a, [](f32 x) { return std::log(x); }); break;
    case Op::log2: d = per_lane(a, [](f32 x) { return std::log2(x); }); break;
    case Op::pow: d = per_lane(a, b, [](f32 x, f32 y) { return std::pow(x, y); }); break;
    case Op::tan: d = per_lane(a, [](f32 x) { return std::tan(x); }); break;
    case Op::asin: d = per_lane(a, [](f32 x) { return std::asin(x); }); break;
    case Op::acos: d = per_lane(a, [](f32 x) { return std::acos(x); }); break;
    case Op::atan: d = per_lane(a, [](f32 x) { return std::atan(x); }); break;
    case Op::atan2: d = per_lane(a, b, [](f32 y, f32 x) { return std::atan2(y, x); }); break;
    case Op::dot: d = broadcast(dot4(a, b)); break;
    case Op::length: d = broadcast(std::sqrt(dot4(a, a))); break;
    case Op::normalize: {
      Lanes r = rsqrt_estimate(broadcast(dot4(a, a)));
      d = per_lane(a, r, [](f32 x, f32 y) { return x * y; });
      break;
    }
    case Op::cross:
      d = Lanes{{a.v[1] * b.v[2] - a.v[2] * b.v[1], a.v[2] * b.v[0] - a.v[0] * b.v[2],
                 a.v[0] * b.v[1] - a.v[1] * b.v[0], a.v[0] * b.v[0] - a.v[0] * b.v[0]}};
      break;
    case Op::step: d = per_lane(a, b, [](f32 edge, f32 x) { return x < edge ? 0.0f : 1.0f; }); break;
    case Op::saturate:
      d = per_lane(a, [](f32 x) {
        f32 m = x < 1.0f ? x : 1.0f;
        return 0.0f > m ? 0.0f : m;
      });
      break;
    case Op::reflect: {
      f32 k = 2 * dot4(a, b);
      d = per_lane(a, b, [k](f32 i, f32 n) { return i - n * k; });
      break;
    }
    case Op::distance: {
      Lanes v = per_lane(a, b, [](f32 x, f32 y) { return x - y; });
      d = broadcast(std::sqrt(dot4(v, v)));
      break;
    }
    case Op::not_: d = per_lane(a, [](f32 x) { return x == 0.0f ? kTrue : 0.0f; }); break;
    case Op::oklab_mix: {
      glm::vec3 rgb = colors::mix_in_space(space, {a.v[0], a.v[1], a.v[2]}, {b.v[0], b.v[1], b.v[2]}, t.v[0]);
      d = Lanes{{rgb.x, rgb.y, rgb.z, std::fma(1.0f - t.v[0], a.v[3], t.v[0] * b.v[3])}};
      break;
    }
    default: return false;
  }
  return true;
}

}  // namespace

Lanes random_lanes(u32 x, u32 y, u32 z, u32 w) {
  u32 k[4] = {x, y, z, w};
  for (u32& v : k) v = v * 1664525u + 1013904223u;
  for (int round = 0; round < 2; ++round) {
    k[0] += k[1] * k[3];
    k[1] += k[2] * k[0];
    k[2] += k[0] * k[1];
    k[3] += k[1] * k[2];
  }
  Lanes r;
  for (int i = 0; i < 4; ++i) r.v[i] = static_cast<f32>(k[i] >> 8) * (1.0f / 16777216.0f);
  return r;
}

void interpret(ExecContext& c) {
  Machine& m = *c.machine;
  Emitter& e = *c.emitter;
  Stage& stage = *m.program;
  const u8* code = stage.code.data();
  const u32 emitter_index = e.index;
  const i32 first = c.start, last = c.start + (c.count > 0 ? c.count : 0);
  u32 passes = 0;
  m.cursor = 0;
  for (;;) {
    const u32 at = m.cursor;
    const u8 opcode = code[m.cursor++];
    if (opcode >= kOpCount) debug_assert_failed(AssertSite{__FILE__, (u32)__LINE__}, "!\"unimplemented\"");
    const Op op = static_cast<Op>(opcode);
    if (op == Op::end) {
      c.done = 1;
      return;
    }
    const Source dest = read_destination(code, m.cursor);
    switch (op) {
      case Op::loop_start: {
        i32 loop = static_cast<i32>(read_u32(code, m.cursor));
        i32 distance = static_cast<i32>(read_u32(code, m.cursor));
        check_loop(loop);
        m.loops[loop] = {m.cursor, static_cast<u32>(static_cast<i64>(at) + distance)};
        continue;
      }
      case Op::loop_end: read_u32(code, m.cursor); continue;
      case Op::loop_repeat: {
        i32 loop = static_cast<i32>(read_u32(code, m.cursor));
        check_loop(loop);
        if (++passes > kMaxLoopPasses) {
          spdlog::warn("vorn / vfx / vm / emitter `{}` made more than {} loop passes in one run, disabling the stage\n",
                       e.name, kMaxLoopPasses);
          stage.enabled = 0;
          return;
        }
        m.cursor = m.loops[loop].body;
        continue;
      }
      case Op::loop_exit: {
        i32 loop = static_cast<i32>(read_u32(code, m.cursor));
        check_loop(loop);
        const Column condition = column_of(m, e, read_source(e, code, m.cursor, 0), emitter_index);
        bool stay = false;
        for (i32 row = first; row < last && !stay; ++row) {
          const Lanes& v = condition.row(row);
          for (f32 lane : v.v) stay = stay || (bits_of(lane) & 0x80000000u);
        }
        if (!stay) m.cursor = m.loops[loop].exit;
        continue;
      }
      default: break;
    }
    const OpShape& shape = op_shape(op);
    Source sources[4];
    Column columns[4];
    for (int i = 0; i < shape.sources; ++i) {
      sources[i] = read_source(e, code, m.cursor, i);
      columns[i] = column_of(m, e, sources[i], emitter_index);
    }
    auto read = [&](int i, i32 row) -> const Lanes& { return columns[i].row(row); };
    if (op == Op::spawn) {
      for (i32 row = first; row < last; ++row) {
        if (bits_of(read(1, row).v[0]) == 0) continue;
        f32 n = std::floor(read(0, row).v[0]);
        if (!(n > 0)) continue;
        i64 add = n >= 2147483647.0f ? INT_MAX : static_cast<i64>(n);
        e.pending_spawns = static_cast<i32>(std::min<i64>(static_cast<i64>(e.pending_spawns) + add, INT_MAX));
      }
      continue;
    }
    if (op == Op::kill) {
      for (i32 row = first; row < last; ++row) {
        Lanes v = read(0, row), mask = read(1, row);
        spdlog::trace("kill requested (A `{}` M `{}`) `{}` (index {}) - mask `{}`\n", sources[0].index,
                      sources[1].index, v.v[0], v.v[1], static_cast<i32>(bits_of(mask.v[0])));
        if (bits_of(mask.v[0]) == 0) continue;
        f32 id = v.v[0];
        if (!(id >= -2147483648.0f && id < 2147483648.0f)) continue;
        e.kill_list.push_back(static_cast<i32>(id));
        spdlog::trace("killing particle `{}` (index {})\n", v.v[0], v.v[1]);
      }
      continue;
    }
    if (op == Op::print) {
      for (i32 row = first; row < last; ++row) {
        if (bits_of(read(1, row).v[0]) == 0) continue;
        Lanes v = read(0, row);
        const char* emitter_text = strings::initialized() ? strings::get(e.id) : "<unknown>";
        spdlog::info("- print - machine `{}` emitter `{}`({}) particle `{}` - ({} {} {} {})\n",
                     world::entity::name_string(m.entity), emitter_text, emitter_index, row, v.v[0], v.v[1], v.v[2],
                     v.v[3]);
      }
      continue;
    }
    const Column out = column_of(m, e, dest, emitter_index);
    if (run_columns(op, out, columns, first, last)) continue;
    const colors::ColorSpace space = op == Op::oklab_mix ? colors::project_space() : colors::ColorSpace::srgb;
    for (i32 row = first; row < last; ++row) {
      Lanes s[4];
      // smoothstep reads its mask first and may skip the row.
      if (op == Op::smoothstep) {
        s[3] = read(3, row);
        if (bits_of(s[3].v[0]) == 0) continue;
        for (int i = 0; i < 3; ++i) s[i] = read(i, row);
      } else {
        for (int i = 0; i < shape.sources; ++i) s[i] = read(i, row);
      }
      Lanes d;
      if (compute(op, c, row, s, space, d)) out.row(row) = d;
    }
  }
}

}  // namespace vorn::world::vfx
