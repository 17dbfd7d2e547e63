// End-to-end checks of the fx machine on the compiled functions of the engine's tests.fx
// library: each function is fetched, read, registered, patched, given its module inputs and
// run once, and its module.result compared. Also the machine's resilience to refused chunks,
// its random numbers and the compiler's register use. Needs a started project (the renderer
// holds the loaded library); without one the case is skipped.

#include <cmath>
#include <cstring>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

#include <glm/common.hpp>
#include <spdlog/spdlog.h>

#include "core/runtime/render/vorn.render.h"
#include "core/runtime/test/vorn.test.h"
#include "core/runtime/assets/vorn.assets.h"
#include "core/runtime/strings/vorn.strings.intern.h"
#include "core/runtime/world/vorn.world.tests.h"
#include "core/runtime/world/vfx/vorn.world.vfx.h"
#include "core/runtime/world/vfx/vorn.world.vfx.system.h"
#include "core/runtime/world/vfx/vorn.world.vfx.vm.h"

namespace { namespace VORN_UNIT {

namespace {

VORN_TEST_SUITE("world.vfx");

using namespace vorn;
using namespace vorn::world::vfx;

constexpr ID32 kTestsLibrary = core::id32("vorn: shader/tests.fx");

struct float4 {
  f32 v[4] = {0, 0, 0, 0};
  f32 operator[](int i) const { return v[i]; }
};
float4 make(f32 x, f32 y, f32 z, f32 w) { return float4{{x, y, z, w}}; }
float4 scalar(f32 x) { return make(x, 0, 0, 0); }
f32 x0(const float4& v) { return v.v[0]; }
bool approx_eq(f32 a, f32 b, f32 eps = 1e-4f) {
  return !std::isnan(a) && !std::isnan(b) && std::fabs(a - b) <= eps;
}
bool vec_approx_eq(const float4& a, const float4& b, f32 eps) {
  for (int i = 0; i < 4; ++i)
    if (!approx_eq(a.v[i], b.v[i], eps)) return false;
  return true;
}
ID32 id32(const char* text) { return core::id32(text); }
f32 id_as_lane(ID32 id) { return static_cast<f32>(id & 0xFFFFFFu); }

using Inputs = std::vector<std::pair<const char*, float4>>;

// Fetches and reads one function of the library; false (with the suite's line when `loud`)
// when it is missing or does not read.
bool fetch(const char* name, Stage& stage, bool loud) {
  std::vector<u8> code;
  fx_function_code(kTestsLibrary, id32(name), code);
  if (code.empty()) {
    if (loud) spdlog::error("vfx_tests: fn '{}' not found in tests.fx\n", name);
    return false;
  }
  load_stage(stage, code.data(), code.size());
  if (!stage.enabled) {
    if (loud) spdlog::error("vfx_tests: fn '{}' chunk parse failed\n", name);
    return false;
  }
  return true;
}

IoRegister* find(RegisterTable& table, const std::string& name) {
  auto it = table.map.find(core::hash_32(name.data(), name.size()));
  return it == table.map.end() ? nullptr : table.registers[it->second].get();
}

// Runs one function once on a machine, emitter and module of its own; lane 0 of the output
// register, or zeros when the function cannot run.
float4 vfx_run(const char* name, const Inputs& inputs, const char* output = "module.result") {
  Module module;
  Stage& stage = module.stages[0];
  if (!fetch(name, stage, true)) return {};
  auto machine = machine_create(0, 0);
  Emitter& emitter = emitter_create(*machine, "vfx_run");
  emitter.register_width = std::max(1, stage.register_count);
  emitter.registers.assign(static_cast<size_t>(register_storage_for(emitter.register_width, 1)), Lanes{});
  register_function_io(*machine, emitter, module, stage.inputs, "input");
  register_function_io(*machine, emitter, module, stage.outputs, "output");
  for (auto& r : machine->io.registers) r->values.assign(1, Lanes{});
  for (auto& r : emitter.particles.registers) r->values.assign(1, Lanes{});
  patch_function_io(*machine, emitter, module, stage);
  module.option_ids = {id32("inside"), id32("surface")};
  patch_function_ids(module, stage);
  for (const auto& [input, value] : inputs)
    if (IoRegister* r = find(machine->io, module_register_name(input, module.index)))
      std::memcpy(r->values[0].v, value.v, sizeof value.v);
  ExecContext context;
  context.machine = machine.get();
  context.emitter = &emitter;
  context.count = 1;
  run_stage(context, stage);
  float4 out;
  if (IoRegister* r = find(machine->io, module_register_name(output, module.index)); r && !r->values.empty())
    std::memcpy(out.v, r->values[0].v, sizeof out.v);
  return out;
}
float4 vfx_run1(const char* name, const float4& a) { return vfx_run(name, {{"module.a", a}}); }
float4 vfx_run2(const char* name, const float4& a, const float4& b) {
  return vfx_run(name, {{"module.a", a}, {"module.b", b}});
}
float4 vfx_run3(const char* name, const float4& a, const float4& b, const float4& c) {
  return vfx_run(name, {{"module.a", a}, {"module.b", b}, {"module.c", c}});
}

#define CHECK(description, expr) VORN_CHECK(kSuite, description, expr)

const float4 zero = scalar(0), half = scalar(0.5f), one = scalar(1), two = scalar(2), three = scalar(3),
             four = scalar(4), five = scalar(5), neg_two = scalar(-2.5f), half_pi = scalar(1.5707963f),
             neg_pi = scalar(-3.1415927f), v34 = make(3, 4, 0, 0);

void arithmetic() {
  const float4 a = scalar(3), b = scalar(2);
  CHECK("arithmetic/add", approx_eq(x0(vfx_run2("test_add", a, b)), 5.0f));
  CHECK("arithmetic/sub", approx_eq(x0(vfx_run2("test_sub", a, b)), 1.0f));
  CHECK("arithmetic/mul", approx_eq(x0(vfx_run2("test_mul", a, b)), 6.0f));
  CHECK("arithmetic/div", approx_eq(x0(vfx_run2("test_div", a, b)), 1.5f));
  CHECK("arithmetic/mod", approx_eq(x0(vfx_run2("test_mod", a, b)), 1.0f));
  CHECK("arithmetic/neg", approx_eq(x0(vfx_run1("test_neg", a)), -3.0f));
}

void comparison() {
  const float4 a = scalar(3), b = scalar(3), c = scalar(2);
  CHECK("comparison/eq_true", x0(vfx_run2("test_eq", a, b)) != 0.0f);
  CHECK("comparison/eq_false", x0(vfx_run2("test_eq", a, c)) == 0.0f);
  CHECK("comparison/neq", x0(vfx_run2("test_neq", a, c)) != 0.0f);
  CHECK("comparison/lt", x0(vfx_run2("test_lt", c, a)) != 0.0f);
  CHECK("comparison/lte", x0(vfx_run2("test_lte", a, b)) != 0.0f);
  CHECK("comparison/gt", x0(vfx_run2("test_gt", a, c)) != 0.0f);
  CHECK("comparison/gte", x0(vfx_run2("test_gte", a, b)) != 0.0f);
}

void logical() {
  CHECK("logical/and_tt", x0(vfx_run2("test_logical_and", one, one)) != 0.0f);
  CHECK("logical/and_tf", x0(vfx_run2("test_logical_and", one, zero)) == 0.0f);
  CHECK("logical/or_ft", x0(vfx_run2("test_logical_or", zero, one)) != 0.0f);
  CHECK("logical/or_ff", x0(vfx_run2("test_logical_or", zero, zero)) == 0.0f);
  CHECK("logical/not_t", x0(vfx_run1("test_logical_not", one)) == 0.0f);
  CHECK("logical/not_f", x0(vfx_run1("test_logical_not", zero)) != 0.0f);
}

void math_unary() {
  CHECK("math_unary/sin", approx_eq(x0(vfx_run1("test_sin", half_pi)), 1.0f, 1e-3f));
  CHECK("math_unary/cos", approx_eq(x0(vfx_run1("test_cos", zero)), 1.0f, 1e-3f));
  CHECK("math_unary/tan", approx_eq(x0(vfx_run1("test_tan", zero)), 0.0f, 1e-3f));
  CHECK("math_unary/asin", approx_eq(x0(vfx_run1("test_asin", one)), 1.5707963f, 1e-3f));
  CHECK("math_unary/acos", approx_eq(x0(vfx_run1("test_acos", one)), 0.0f, 1e-3f));
  CHECK("math_unary/atan", approx_eq(x0(vfx_run1("test_atan", one)), 0.7853982f, 1e-3f));
  CHECK("math_unary/abs_neg", approx_eq(x0(vfx_run1("test_abs", neg_two)), 2.5f));
  CHECK("math_unary/abs_pos", approx_eq(x0(vfx_run1("test_abs", two)), 2.0f));
  CHECK("math_unary/sign_pos", approx_eq(x0(vfx_run1("test_sign", two)), 1.0f, 1e-3f));
  CHECK("math_unary/sign_neg", approx_eq(x0(vfx_run1("test_sign", neg_two)), -1.0f, 1e-3f));
  CHECK("math_unary/floor", approx_eq(x0(vfx_run1("test_floor", make(2.7f, 0, 0, 0))), 2.0f));
  CHECK("math_unary/ceil", approx_eq(x0(vfx_run1("test_ceil", make(2.1f, 0, 0, 0))), 3.0f));
  CHECK("math_unary/round", approx_eq(x0(vfx_run1("test_round", make(2.5f, 0, 0, 0))), 2.0f));
  CHECK("math_unary/trunc", approx_eq(x0(vfx_run1("test_trunc", make(2.9f, 0, 0, 0))), 2.0f));
  CHECK("math_unary/fract", approx_eq(x0(vfx_run1("test_fract", make(2.7f, 0, 0, 0))), 0.7f, 1e-3f));
  CHECK("math_unary/sqrt", approx_eq(x0(vfx_run1("test_sqrt", four)), 2.0f, 1e-3f));
  CHECK("math_unary/exp", approx_eq(x0(vfx_run1("test_exp", one)), 2.71828f, 1e-2f));
  CHECK("math_unary/exp2", approx_eq(x0(vfx_run1("test_exp2", make(3.0f, 0, 0, 0))), 8.0f, 1e-2f));
  CHECK("math_unary/log", approx_eq(x0(vfx_run1("test_log", make(2.71828f, 0, 0, 0))), 1.0f, 1e-2f));
  CHECK("math_unary/log2", approx_eq(x0(vfx_run1("test_log2", make(8.0f, 0, 0, 0))), 3.0f, 1e-2f));
  CHECK("math_unary/saturate_hi", approx_eq(x0(vfx_run1("test_saturate", make(2.0f, 0, 0, 0))), 1.0f));
  CHECK("math_unary/saturate_lo", approx_eq(x0(vfx_run1("test_saturate", make(-1.0f, 0, 0, 0))), 0.0f));
  CHECK("math_unary/saturate_mid", approx_eq(x0(vfx_run1("test_saturate", make(0.5f, 0, 0, 0))), 0.5f));
}

void math_binary() {
  CHECK("math_binary/pow", approx_eq(x0(vfx_run2("test_pow", two, three)), 8.0f, 1e-2f));
  CHECK("math_binary/atan2",
        approx_eq(x0(vfx_run2("test_atan2", make(1.0f, 0, 0, 0), make(1.0f, 0, 0, 0))), 0.7854f, 1e-2f));
  CHECK("math_binary/min", approx_eq(x0(vfx_run2("test_min", two, three)), 2.0f));
  CHECK("math_binary/max", approx_eq(x0(vfx_run2("test_max", two, three)), 3.0f));
  CHECK("math_binary/step_lo", approx_eq(x0(vfx_run2("test_step", three, two)), 0.0f));
  CHECK("math_binary/step_hi", approx_eq(x0(vfx_run2("test_step", two, three)), 1.0f));
  CHECK("math_binary/dot", approx_eq(x0(vfx_run2("test_dot", make(1.0f, 0, 0, 0), make(1.0f, 0, 0, 0))), 1.0f, 1e-3f));
  CHECK("math_binary/dot_vec",
        approx_eq(x0(vfx_run2("test_dot", make(1.0f, 2.0f, 3.0f, 0), make(1.0f, 2.0f, 3.0f, 0))), 14.0f, 1e-2f));
  CHECK("math_binary/distance",
        approx_eq(x0(vfx_run2("test_distance", make(0, 0, 0, 0), make(3.0f, 4.0f, 0, 0))), 5.0f, 1e-2f));
}

void math_ternary() {
  const float4 red = make(1, 0, 0, 0), green = make(0, 1, 0, 1);
  const float4 res_mix = vfx_run("test_mix", {{"module.a", zero}, {"module.b", one}, {"module.t", half}});
  auto oklab = [&](f32 t) { return vfx_run("test_oklab_mix", {{"module.a", red}, {"module.b", green}, {"module.t", scalar(t)}}); };
  const float4 ok_start = oklab(0), ok_end = oklab(1), ok_mid = oklab(0.5f);
  CHECK("math_ternary/clamp_hi", approx_eq(x0(vfx_run3("test_clamp", five, zero, two)), 2.0f));
  CHECK("math_ternary/clamp_lo", approx_eq(x0(vfx_run3("test_clamp", make(-1, 0, 0, 0), zero, two)), 0.0f));
  CHECK("math_ternary/smoothstep", approx_eq(x0(vfx_run3("test_smoothstep", half, zero, one)), 0.5f, 0.01f));
  CHECK("math_ternary/mix", approx_eq(x0(res_mix), 0.5f, 1e-3f));
  CHECK("math_ternary/oklab_mix_start", vec_approx_eq(ok_start, red, 1e-2f));
  CHECK("math_ternary/oklab_mix_end", vec_approx_eq(ok_end, green, 1e-2f));
  CHECK("math_ternary/oklab_mix_alpha_lerps", approx_eq(ok_mid[3], 0.5f, 1e-3f));
  CHECK("math_ternary/oklab_mix_keeps_chroma", glm::max(ok_mid[0], ok_mid[1]) > 0.55f);
}

void id() {
  const float4 inside = scalar(id_as_lane(id32("inside"))), surface = scalar(id_as_lane(id32("surface")));
  CHECK("id/resolves_to_name_hash", approx_eq(x0(vfx_run("test_id", {}, "module.result")), id_as_lane(id32("inside"))));
  CHECK("id/matches_same_option", approx_eq(x0(vfx_run("test_id_match", {{"module.a", inside}}, "module.result")), 1.0f));
  CHECK("id/rejects_other_option",
        approx_eq(x0(vfx_run("test_id_match", {{"module.a", surface}}, "module.result")), 0.0f));
  CHECK("id/rejects_unset_input", approx_eq(x0(vfx_run("test_id_match", {}, "module.result")), 0.0f));
}

void geometric() {
  const float4 cr = vfx_run2("test_cross", make(1, 0, 0, 0), make(0, 1, 0, 0));
  const float4 rv = vfx_run2("test_reflect", make(1, -1, 0, 0), make(0, 1, 0, 0));
  CHECK("geometric/length", approx_eq(x0(vfx_run1("test_length", v34)), 5.0f, 1e-2f));
  CHECK("geometric/normalize", approx_eq(x0(vfx_run1("test_normalize", v34)), 0.6f, 1e-2f));
  CHECK("geometric/cross_z", approx_eq(cr[2], 1.0f, 1e-2f));
  CHECK("geometric/reflect_x", approx_eq(rv[0], 1.0f, 1e-2f));
  CHECK("geometric/reflect_y", approx_eq(rv[1], 1.0f, 1e-2f));
}

void construction() {
  const float4 a = make(1, 2, 3, 4);
  const float4 sv = vfx_run1("test_swizzle_multi", a);
  const float4 cv = vfx_run("test_float4_ctor", {{"module.a", make(1, 2, 3, 4)},
                                                 {"module.b", make(5, 6, 7, 8)},
                                                 {"module.c", make(9, 0, 0, 0)},
                                                 {"module.t", make(16, 0, 0, 0)}});
  CHECK("construction/swizzle_single", approx_eq(x0(vfx_run1("test_swizzle_single", a)), 2.0f));
  CHECK("construction/swizzle_multi_x", approx_eq(sv[0], 3.0f));
  CHECK("construction/swizzle_multi_y", approx_eq(sv[1], 2.0f));
  CHECK("construction/swizzle_multi_z", approx_eq(sv[2], 1.0f));
  CHECK("construction/swizzle_multi_w", approx_eq(sv[3], 4.0f));
  CHECK("construction/float4_ctor_x", approx_eq(cv[0], 1.0f));
  CHECK("construction/float4_ctor_y", approx_eq(cv[1], 5.0f));
  CHECK("construction/float4_ctor_z", approx_eq(cv[2], 9.0f));
  CHECK("construction/float4_ctor_w", approx_eq(cv[3], 16.0f));
}

void control_flow() {
  const float4 pos = scalar(1), neg = scalar(-1);
  const float4 ife_pos = vfx_run1("test_if_else", pos), ife_neg = vfx_run1("test_if_else", neg);
  const float4 tern_pos = vfx_run1("test_ternary", pos), tern_neg = vfx_run1("test_ternary", neg);
  CHECK("control_flow/if_true", approx_eq(x0(vfx_run1("test_if_true", pos)), 1.0f));
  CHECK("control_flow/if_false", approx_eq(x0(vfx_run1("test_if_true", neg)), 0.0f));
  CHECK("control_flow/if_else_then", approx_eq(ife_pos[0], 1.0f) && approx_eq(ife_pos[1], 0.0f));
  CHECK("control_flow/if_else_else", approx_eq(ife_neg[0], 0.0f) && approx_eq(ife_neg[1], 1.0f));
  CHECK("control_flow/while_loop", approx_eq(x0(vfx_run("test_while_loop", {}, "module.result")), 5.0f));
  CHECK("control_flow/for_loop", approx_eq(x0(vfx_run("test_for_loop", {}, "module.result")), 10.0f));
  CHECK("control_flow/ternary_true", approx_eq(tern_pos[0], 1.0f));
  CHECK("control_flow/ternary_false", approx_eq(tern_neg[1], 1.0f));
}

void compound() {
  const float4 compound_mix =
      vfx_run("test_compound_mix_clamp", {{"module.a", zero}, {"module.b", one}, {"module.t", half}});
  const float4 lnorm = vfx_run1("test_compound_length_normalize", v34);
  CHECK("compound/abs_sin", approx_eq(x0(vfx_run1("test_compound_abs_sin", neg_pi)), 0.0f, 1e-3f));
  CHECK("compound/mix_clamp", approx_eq(x0(compound_mix), 0.5f, 1e-2f));
  CHECK("compound/length_norm", approx_eq(x0(lnorm), 1.0f, 1e-2f));
}

void edge() {
  const float4 neg = scalar(-7), pos3 = scalar(3), val = scalar(5);
  vfx_run2("test_div_by_zero", one, zero);
  CHECK("edge/div_by_zero_no_crash", true);
  CHECK("edge/sqrt_zero", approx_eq(x0(vfx_run("test_sqrt_zero", {}, "module.result")), 0.0f));
  CHECK("edge/mod_negative", approx_eq(x0(vfx_run2("test_mod_negative", neg, pos3)), 2.0f, 1e-3f));
  CHECK("edge/inc_dec", approx_eq(x0(vfx_run1("test_inc_dec", val)), 6.0f));
  CHECK("edge/unary_plus", approx_eq(x0(vfx_run1("test_unary_plus", make(7.0f, 0, 0, 0))), 7.0f));
}

void constants() {
  CHECK("constants/val", approx_eq(x0(vfx_run("test_const_val", {}, "module.result")), 3.14159f, 1e-3f));
  CHECK("constants/add", approx_eq(x0(vfx_run1("test_const_add", make(2.0f, 0, 0, 0))), 4.0f));
  CHECK("constants/cond_true", approx_eq(x0(vfx_run1("test_const_cond", make(2.0f, 0, 0, 0))), 1.0f));
  CHECK("constants/cond_false", approx_eq(x0(vfx_run1("test_const_cond", make(0.5f, 0, 0, 0))), 0.0f));
}

// ---- resilience ----

void push_i32(std::vector<u8>& bytes, i32 value) {
  for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<u8>(static_cast<u32>(value) >> (8 * i)));
}

// One RiGlobal input named `name` with `n` sites at 0, no outputs or ids, the code a single end.
std::vector<u8> vfx_chunk_with_input(const std::string& name, i32 n) {
  std::vector<u8> header;
  push_i32(header, 1);
  push_i32(header, 1);
  header.push_back(RiGlobal);
  push_i32(header, static_cast<i32>(name.size()));
  header.insert(header.end(), name.begin(), name.end());
  push_i32(header, n);
  for (i32 i = 0; i < n; ++i) push_i32(header, 0);
  push_i32(header, 0);
  push_i32(header, 0);
  std::vector<u8> chunk;
  push_i32(chunk, static_cast<i32>(header.size()));
  chunk.insert(chunk.end(), header.begin(), header.end());
  chunk.push_back(0);
  return chunk;
}

std::vector<u8> vfx_stage_code(bool with_work) {
  std::vector<u8> code = {10, 1, 254};
  for (int i = 0; i < 4; ++i) push_i32(code, 1);
  code.push_back(254);
  for (int i = 0; i < 4; ++i) push_i32(code, 1);
  if (with_work) code.insert(code.end(), {1, 2, 1, 1});
  code.push_back(0);
  return code;
}

bool vfx_unresolved_io_disables_stage() {
  auto machine = machine_create(0, 0);
  Emitter& emitter = emitter_create(*machine, "vfx_unresolved_io_disables_stage");
  Module module;
  std::vector<u8> chunk = vfx_chunk_with_input("global.not_registered", 1);
  Stage stage;
  load_stage(stage, chunk.data(), chunk.size());
  if (!stage.enabled) return false;
  patch_function_io(*machine, emitter, module, stage);
  return stage.enabled == 0;
}

bool vfx_over_limit_offsets_refused() {
  std::vector<u8> chunk = vfx_chunk_with_input("engine.dt", 129);
  Stage stage;
  load_stage(stage, chunk.data(), chunk.size());
  return !stage.enabled && stage.inputs.size() == 1 && stage.inputs[0].site_count == 0;
}

bool vfx_at_limit_offsets_accepted() {
  std::vector<u8> chunk = vfx_chunk_with_input("engine.dt", 128);
  Stage stage;
  load_stage(stage, chunk.data(), chunk.size());
  return stage.enabled && stage.inputs.size() == 1 && stage.inputs[0].site_count == 128;
}

bool vfx_clear_particles_resets_bookkeeping() {
  auto machine = machine_create(0, 0);
  Emitter& emitter = emitter_create(*machine, "vfx_clear_particles_resets_bookkeeping");
  u8 id = add_io_register("input", emitter.particles, "particle.id");
  emitter.particles.registers[id]->values.resize(8);
  emitter.next_id = 9;
  emitter.count = 8;
  emitter.pending_spawns = 3;
  emitter.kill_list.push_back(4);
  emitter.id_map[4] = 3;
  emitter.free_ids.push_back(7);
  emitter_clear(emitter);
  return emitter.count == 0 && emitter.pending_spawns == 0 && emitter.next_id == 1 && emitter.kill_list.empty() &&
         emitter.free_ids.empty() && emitter.id_map.empty() && emitter.particles.registers[id]->values.size() == 1;
}

bool vfx_empty_stage_is_trivial() {
  std::vector<u8> code = vfx_stage_code(false);
  const u8 single = 0;
  return code.size() == 37 && stage_is_trivial(code.data(), code.size()) && stage_is_trivial(&single, 1) &&
         stage_is_trivial(nullptr, 0);
}

bool vfx_stage_with_work_is_not_trivial() {
  std::vector<u8> code = vfx_stage_code(true);
  if (code.size() != 41 || stage_is_trivial(code.data(), code.size())) return false;
  Stage stage;
  return fetch("test_add", stage, false) && stage.enabled && !stage.empty;
}

void resilience() {
  CHECK("resilience/unresolved_io_disables_stage", vfx_unresolved_io_disables_stage());
  CHECK("resilience/over_limit_offsets_refused", vfx_over_limit_offsets_refused());
  CHECK("resilience/at_limit_offsets_accepted", vfx_at_limit_offsets_accepted());
  CHECK("resilience/clear_particles_resets", vfx_clear_particles_resets_bookkeeping());
  CHECK("resilience/empty_stage_is_trivial", vfx_empty_stage_is_trivial());
  CHECK("resilience/stage_with_work_is_not_trivial", vfx_stage_with_work_is_not_trivial());
}

// ---- random ----

bool differ(const Lanes& a, const Lanes& b) { return std::memcmp(a.v, b.v, sizeof a.v) != 0; }

bool vfx_random_is_in_unit_range() {
  for (u32 i = 0; i < 4096; ++i) {
    Lanes r = random_lanes(i / 3, i, 7 * i + 1, i % 5);
    for (f32 v : r.v)
      if (!(v >= 0.0f && v < 1.0f)) return false;
  }
  return true;
}

bool vfx_random_spreads_across_buckets() {
  int counts[16] = {};
  for (u32 i = 0; i < 8192; ++i) {
    int bucket = static_cast<int>(std::trunc(random_lanes(0, i, 4242, 0).v[0] * 16));
    if (bucket < 0 || bucket > 15) return false;
    ++counts[bucket];
  }
  for (int c : counts)
    if (c < 256 || c > 1024) return false;
  return true;
}

bool vfx_random_survives_a_float_lane() {
  for (u32 i = 0; i < 1024; ++i) {
    Lanes r = random_lanes(3, i, 55, 1);
    Lanes copy;
    std::memcpy(&copy, &r, sizeof copy);
    for (int k = 0; k < 4; ++k)
      if (std::isnan(copy.v[k]) || copy.v[k] != r.v[k]) return false;
  }
  return true;
}

void random() {
  const u32 seed = stage_seed(12, 0x1234, 3);
  CHECK("random/in_unit_range", vfx_random_is_in_unit_range());
  CHECK("random/stable_for_same_inputs", !differ(random_lanes(5, 6, 7, 8), random_lanes(5, 6, 7, 8)));
  CHECK("random/varies_per_particle", differ(random_lanes(5, 6, 7, 8), random_lanes(5, 7, 7, 8)));
  CHECK("random/varies_per_call_site", differ(random_lanes(5, 6, 7, 8), random_lanes(5, 6, 7, 9)));
  CHECK("random/varies_per_tick", differ(random_lanes(5, 6, 7, 8), random_lanes(6, 6, 7, 8)));
  CHECK("random/varies_per_seed", stage_seed(13, 0x1234, 3) != seed &&
                                      differ(random_lanes(1, 2, seed, 0), random_lanes(1, 2, stage_seed(13, 0x1234, 3), 0)));
  CHECK("random/varies_per_module", stage_seed(12, 0x1235, 3) != seed &&
                                        differ(random_lanes(1, 2, seed, 0), random_lanes(1, 2, stage_seed(12, 0x1235, 3), 0)));
  CHECK("random/varies_per_stage", stage_seed(12, 0x1234, 4) != seed &&
                                       differ(random_lanes(1, 2, seed, 0), random_lanes(1, 2, stage_seed(12, 0x1234, 4), 0)));
  // The hash worked out from its definition for inputs that differ in every place: a build
  // that mixed them in another order would move every particle of a fixed-seed effect.
  struct Pinned {
    u32 tick, id, seed, site;
    u32 lanes[4];  // each lane's 24 bits
  };
  const Pinned pinned[] = {{0, 0, 0, 0, {6181102, 15100479, 2077899, 2832413}},
                           {1, 2, 3, 4, {2790045, 10271101, 678941, 11394521}},
                           {7, 1000, 0xDEADBEEFu, 5, {12513120, 4676272, 5896180, 14728390}}};
  for (const Pinned& p : pinned) {
    const Lanes r = random_lanes(p.tick, p.id, p.seed, p.site);
    bool same = true;
    for (int i = 0; i < 4; ++i) same = same && r.v[i] == static_cast<f32>(p.lanes[i]) / 16777216.0f;
    CHECK(fmt::format("random/tick {}, id {}, seed {}, site {} draw their own four lanes", p.tick, p.id, p.seed, p.site), same);
  }
  CHECK("random/survives_a_float_lane", vfx_random_survives_a_float_lane());
  CHECK("random/spreads_across_buckets", vfx_random_spreads_across_buckets());
}

// ---- registers ----

i32 vfx_register_count(const char* name) {
  Stage stage;
  return fetch(name, stage, false) ? stage.register_count : -1;
}

void registers() {
  const float4 carried = vfx_run("test_loop_carried", {});
  const float4 nested = vfx_run("test_loop_nested_carried", {});
  const float4 masked = vfx_run("test_loop_masked_carried", {});
  const i32 reuse = vfx_register_count("test_register_reuse");
  const i32 looped = vfx_register_count("test_loop_carried");
  CHECK("registers/loop_carried_value", approx_eq(carried[0], 27.0f));
  CHECK("registers/nested_loop_carried_value", approx_eq(nested[0], 18.0f));
  CHECK("registers/masked_loop_carried_value", approx_eq(masked[0], 3.0f) && approx_eq(masked[1], 6.0f));
  CHECK("registers/dead_temps_are_reused", reuse > 0 && reuse <= 8);
  CHECK("registers/loop_bodies_hold_their_values", looped > reuse && looped <= 32);
}

// ---- reset ----

// M: a module type whose default row names tests.fx; L2: an id with no asset behind it.
constexpr const char* kResetModuleName = "world.vfx.test/reset.module";
constexpr ID32 kResetModule = core::id32("world.vfx.test/reset.module");
constexpr ID32 kNoLibrary = core::id32("world.vfx.test/no library");
const char kResetModuleText[] = R"(block = {
  types = [ { name = "Inputs" fields = [ { name = "speed" type = "number" default = 1 } ] } ]
  fields = [
    { name = "module" type = "asset" default = "vorn: shader/tests.fx" }
    { name = "inputs" type = ".Inputs" }
  ]
})";

void step_world(world::World w) {
  world::test_support::deliver_queued();
  world::test_support::settle_world(w);
}

void send_assets_reloaded(ID32 type, ID32 asset) {
  assets::clear_reloaded();
  assets::record_reloaded(type, asset, core::id32("world.vfx.test"));
  on_fx_reloaded(assets::reloaded_block());
  assets::clear_reloaded();
}

ID32 vfx_test_library(const Machine* m) {
  return m && !m->emitters.empty() && !m->emitters[0]->modules.empty() ? m->emitters[0]->modules[0]->fx_library : 0;
}

void set_number(blocks::BlockStruct b, blocks::BlockInstance row, const char* name, f64 v) {
  blocks::BlockFieldValue x;
  x.type = blocks::BlockFieldType::float64;
  x.as.float64 = v;
  blocks::field_set_value(b, row, blocks::get_field_index(b, id32(name)), -1, x);
}

void reset_group() {
  using namespace vorn::world;
  test_support::ScopedUniverse scope;
  strings::add(kResetModuleName);
  if (!blocks::has_block(kResetModule)) blocks::define(kResetModule, kResetModuleText, sizeof(kResetModuleText) - 1);
  World w = world::create(strings::add("world.vfx.test.reset"));
  const Entity ea = entity::create(w), eb = entity::create(w);
  modifier_create(kModifier, ea, {});
  modifier_create(kModifier, eb, {});
  step_world(w);
  Machine* a = machine_of(ea);
  Machine* b = machine_of(eb);
  CHECK("reset/attach makes a machine per entity", a && b);
  if (!a || !b) {
    world::destroy(w);
    return;
  }
  const ModifierBlocks blocks_of = modifier::get_blocks(w, kModifier);
  const blocks::BlockInstance row = blocks::get_instance(blocks_of.data, ea);
  i32 a_before = a->resets, b_before = b->resets;
  set_number(blocks_of.data, row, "prewarm", 1.0);
  set_number(blocks_of.data, row, "prewarm_step", 0.5);
  step_world(w);
  CHECK("reset/two resetting changes in one pass reset once", a->resets == a_before + 1);
  CHECK("reset/an unchanged entity does not reset", b->resets == b_before);

  blocks::field_array_add(blocks_of.data, row, blocks::get_field_index(blocks_of.data, id32("emitters")));
  const assets::AssetView emitter = assets::AssetView(blocks_of.data, row).object(id32("emitters"), 0);
  if (emitter.valid) blocks::field_array_add(emitter.block, emitter.instance, blocks::get_field_index(emitter.block, id32("modules")));
  const assets::AssetView module = emitter.valid ? emitter.object(id32("modules"), 0) : assets::AssetView();
  if (module.valid && blocks::get_field_index(module.block, id32("module")) >= 0) {
    blocks::BlockFieldValue v;
    v.type = blocks::BlockFieldType::asset;
    v.as.asset = blocks::BlockAsset{kResetModule, 0, 0};
    blocks::field_set_value(module.block, module.instance, blocks::get_field_index(module.block, id32("module")), -1, v);
  }
  step_world(w);
  step_world(w);
  CHECK("reset/a module remembers its fx library", vfx_test_library(a) == kTestsLibrary);

  a_before = a->resets, b_before = b->resets;
  send_assets_reloaded(id32("vorn: type/shader.asset"), kTestsLibrary);
  CHECK("reset/a reloaded fx library resets the machine using it once", a->resets == a_before + 1);
  CHECK("reset/a machine not using the library does not reset", b->resets == b_before);
  CHECK("reset/the reset machine still uses the library", vfx_test_library(a) == kTestsLibrary);
  a_before = a->resets;
  send_assets_reloaded(id32("vorn: type/image.asset"), kTestsLibrary);
  CHECK("reset/a reload of another asset type resets nothing", a->resets == a_before);
  a_before = a->resets;
  send_assets_reloaded(id32("vorn: type/shader.asset"), kNoLibrary);
  CHECK("reset/a reload of another fx library resets nothing", a->resets == a_before);
  world::destroy(w);
  world::process_pending_destroys();
  frame::flush_tick_queue();
}

void run_vfx_tests() {
  if (!render::zede_library(kTestsLibrary)) {
    VORN_SKIP(kSuite, "vfx", "no renderer with the engine's tests.fx library (needs a started project)");
    return;
  }
  arithmetic();
  comparison();
  logical();
  math_unary();
  math_binary();
  math_ternary();
  id();
  geometric();
  construction();
  control_flow();
  compound();
  edge();
  constants();
  resilience();
  random();
  registers();
  reset_group();
}

void register_world_vfx_tests() { vorn::test::register_test("world.vfx", "vfx", run_vfx_tests); }

}  // namespace

VORN_TEST_REGISTRAR(register_world_vfx_tests);

}}  // namespace VORN_UNIT
#undef CHECK
