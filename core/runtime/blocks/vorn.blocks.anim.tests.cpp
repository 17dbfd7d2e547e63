// Tween suite (suite "blocks", test "anim").

#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>

#include <spdlog/spdlog.h>

#include "core/runtime/io/vorn.io.tests.h"
#include "core/runtime/strings/vorn.strings.intern.h"
#include "core/runtime/blocks/vorn.blocks.anim.h"
#include "core/runtime/blocks/vorn.blocks.tests.h"
#include "core/runtime/vorn.runtime.h"
#include "core/runtime/test/vorn.test.support.h"

namespace { namespace VORN_UNIT {

VORN_TEST_SUITE("blocks");

using namespace vorn;
using namespace vorn::blocks;
using vorn::test::LogCapture;
using vorn::test::blocks_fixture::Scope;
using vorn::test::blocks_fixture::number;

namespace {


bool approx(f64 a, f64 b, f64 eps = 1e-6) { return a - b < eps && b - a < eps; }

ID32 id(const char* text) { return strings::add(text); }
ID32 type_id(const char* name) { return strings::add((std::string("vorn: blocks/test/") + name).c_str()); }

// A pool, a target row of the test type and its value field.
struct Rig {
  BlockAnims pool;
  BlockStruct target;
  BlockInstance ti;
  explicit Rig(const char* type = "test.block") {
    pool = anim::create();
    target = create(type_id(type));
    ti = add(target);
  }
  ~Rig() {
    destroy(target);
    anim::destroy(pool);
  }
  BlockInstance tween(f64 to = 10.0, f64 duration = 1.0, const char* easing = "linear", const char* path = "value") {
    return anim::add(pool, target, ti, path, anim::FROM_CURRENT, number(to), duration, id(easing));
  }
  f64 value() const { return field_value(target, ti, 0).as.float64; }
};

void pools() {
  Scope scope;
  BlockAnims pool{0};
  const i32 said = vorn::test::count_problem_lines("", [&] { pool = anim::create(); });
  EXPECT("create returns a valid, empty pool, and with the pool's type loaded says nothing",
         anim::valid(pool) && anim::count(pool) == 0 && valid_block(anim::pool_block(pool)) && said == 0);
  anim::destroy(pool);
  EXPECT("a destroyed pool is no longer valid", !anim::valid(pool) && anim::count(pool) == 0);
  BlockAnims a = anim::create(), b = anim::create();
  EXPECT("two pools are distinct", anim::valid(a) && anim::valid(b) && a.id != b.id);
  anim::destroy(a);
  EXPECT("destroying one leaves the other", !anim::valid(a) && anim::valid(b));
  anim::destroy(b);
  EXPECT("FROM_CURRENT has the invalid type", anim::FROM_CURRENT.type == BlockFieldType::invalid);
  BlockAnims p = anim::create();
  EXPECT("a handle no pool made is not active", !anim::is_active(p, 99999) && anim::get_progress(p, 99999) == 0.0);
  anim::destroy(p);
}

void number_tweens() {
  Scope scope;
  {
    Rig r;
    BlockInstance tw = r.tween();
    EXPECT("add returns a tween and counts it", tw != 0 && anim::count(r.pool) == 1);
    EXPECT("add writes nothing", r.value() == 0.0);
    const f64 expect[4] = {2.5, 5.0, 7.5, 10.0};
    bool steps = true;
    for (f64 e : expect) {
      anim::tick(r.pool, 0.25);
      steps = steps && approx(r.value(), e);
    }
    EXPECT("linear steps of a quarter: 2.5, 5, 7.5, 10", steps);
    EXPECT("a completed tween leaves the pool", anim::count(r.pool) == 0 && !anim::is_active(r.pool, tw));
  }
  {
    Rig r;
    field_set_value(r.target, r.ti, 0, -1, number(3.0));
    r.tween();
    anim::tick(r.pool, 0.5);
    EXPECT("FROM_CURRENT samples the field when added", approx(r.value(), 6.5));
  }
  // Re-aiming and re-timing a running tween: (operation, ticks after, expected value).
  struct Case {
    const char* what;
    void (*op)(BlockAnims, BlockInstance);
    f64 then;
    f64 expect;
  };
  const Case cases[] = {
      {"update_to keeps the start and the elapsed time", [](BlockAnims p, BlockInstance t) { anim::update_to(p, t, number(20)); }, 0.25, 15.0},
      {"update_from keeps the end and the elapsed time", [](BlockAnims p, BlockInstance t) { anim::update_from(p, t, number(8)); }, 0.25, 9.5},
      {"update_duration rescales the progress", [](BlockAnims p, BlockInstance t) { anim::update_duration(p, t, 2.0); }, 0.5, 5.0},
      {"reset_elapsed starts over from the start value", [](BlockAnims p, BlockInstance t) { anim::reset_elapsed(p, t); }, 0.25, 2.5},
      {"retarget eases from the current value to the new end", [](BlockAnims p, BlockInstance t) { anim::retarget(p, t, number(20)); }, 0.5, 12.5},
  };
  for (const Case& c : cases) {
    Rig r;
    BlockInstance tw = r.tween();
    anim::tick(r.pool, 0.5);
    c.op(r.pool, tw);
    anim::tick(r.pool, c.then);
    EXPECT(c.what, approx(r.value(), c.expect));
  }
  {
    Rig r;
    BlockInstance tw = r.tween();
    EXPECT("a fresh tween has progress 0", approx(anim::get_progress(r.pool, tw), 0.0));
    anim::tick(r.pool, 0.5);
    EXPECT("progress is elapsed over duration", approx(anim::get_progress(r.pool, tw), 0.5));
    anim::retarget(r.pool, tw, number(20));
    EXPECT("retarget resets progress", approx(anim::get_progress(r.pool, tw), 0.0));
    LogCapture log(spdlog::level::trace);
    anim::update_to(r.pool, tw, anim::FROM_CURRENT);
    EXPECT("update_to refuses FROM_CURRENT", log.has("vorn / blocks / anim / update_to: rejected FROM_CURRENT."));
  }
  {
    Rig r;
    BlockInstance tw = r.tween();
    anim::tick(r.pool, 0.25);
    anim::pause(r.pool, tw);
    anim::tick(r.pool, 0.25);
    EXPECT("a paused tween is inactive and does not advance", !anim::is_active(r.pool, tw) && approx(r.value(), 2.5));
    anim::resume(r.pool, tw);
    anim::tick(r.pool, 0.25);
    EXPECT("a resumed tween goes on from where it paused", anim::is_active(r.pool, tw) && approx(r.value(), 5.0));
  }
}

// Each whole-number type at a blend that truncates a negative half toward zero, and past both
// ends of its own range (a lane read as a neighbouring type saturates or wraps elsewhere).
template <typename T>
BlockFieldValue whole(BlockFieldType type, T v) {
  BlockFieldValue r;
  r.type = type;
  memcpy(r.as.bytes, &v, sizeof(T));
  return r;
}

template <typename T>
T whole_at(BlockFieldType type, T from, T to, f64 e) {
  T out;
  BlockFieldValue v = anim::interpolate(type, whole(type, from), whole(type, to), e);
  memcpy(&out, v.as.bytes, sizeof(T));
  return out;
}

template <typename T>
bool whole_row(BlockFieldType type) {
  using L = std::numeric_limits<T>;
  const T top = (T)(L::max() / 4 * 3);
  bool ok = whole_at<T>(type, 0, top, 2.0) == L::max() && whole_at<T>(type, 10, 0, 0.55) == 4;
  if constexpr (L::is_signed) ok = ok && whole_at<T>(type, 0, -9, 0.5) == -4 && whole_at<T>(type, 0, (T)(L::min() / 4 * 3), 2.0) == L::min();
  else ok = ok && whole_at<T>(type, 10, 0, 1.5) == 0;
  return ok;
}

void whole_numbers() {
  using FT = BlockFieldType;
  struct Row {
    const char* name;
    bool ok;
  };
  const Row rows[] = {{"int8", whole_row<i8>(FT::int8)},       {"uint8", whole_row<u8>(FT::uint8)},
                      {"int16", whole_row<i16>(FT::int16)},    {"uint16", whole_row<u16>(FT::uint16)},
                      {"int32", whole_row<i32>(FT::int32)},    {"uint32", whole_row<u32>(FT::uint32)},
                      {"int64", whole_row<i64>(FT::int64)},    {"uint64", whole_row<u64>(FT::uint64)}};
  for (const Row& r : rows) {
    char what[128];
    snprintf(what, sizeof(what), "%s truncates toward zero and saturates at both ends of its range", r.name);
    EXPECT(what, r.ok);
  }
}

// Vector lanes blend one by one, each lane of its own value, with the lane type's rounding.
void vectors() {
  using FT = BlockFieldType;
  BlockFieldValue a, b;
  a.type = b.type = FT::i16vec3;
  a.as.i16vec3 = glm::i16vec3(0, 30000, 7);
  b.as.i16vec3 = glm::i16vec3(-9, 32000, 10);
  glm::i16vec3 i = anim::interpolate(FT::i16vec3, a, b, 0.5).as.i16vec3;
  glm::i16vec3 over = anim::interpolate(FT::i16vec3, a, b, 2.0).as.i16vec3;
  EXPECT("an i16vec3 blends each lane, truncating and saturating per lane",
         i == glm::i16vec3(-4, 31000, 8) && over == glm::i16vec3(-18, 32767, 13));
  a.type = b.type = FT::u8vec4;
  a.as.u8vec4 = glm::u8vec4(0, 10, 200, 255);
  b.as.u8vec4 = glm::u8vec4(9, 0, 250, 5);
  EXPECT("a u8vec4 blends each of its four lanes",
         anim::interpolate(FT::u8vec4, a, b, 0.5).as.u8vec4 == glm::u8vec4(4, 5, 225, 130));
  a.type = b.type = FT::f64vec2;
  a.as.f64vec2 = glm::dvec2(1, -2);
  b.as.f64vec2 = glm::dvec2(3, 6);
  EXPECT("an f64vec2 blends x and y apart", anim::interpolate(FT::f64vec2, a, b, 0.25).as.f64vec2 == glm::dvec2(1.5, 0));
  const FT floats[] = {FT::float2, FT::float4, FT::color, FT::f32vec4};
  for (FT type : floats) {
    a.type = b.type = type;
    a.as.f32vec4 = glm::vec4(0, 4, -8, 16);
    b.as.f32vec4 = glm::vec4(2, 0, 8, 32);
    glm::vec4 v = anim::interpolate(type, a, b, 0.25).as.f32vec4;
    const i32 lanes = type == FT::float2 ? 2 : 4;
    bool ok = v.x == 0.5f && v.y == 3.0f && (lanes == 2 || (v.z == -4.0f && v.w == 20.0f));
    char what[96];
    snprintf(what, sizeof(what), "a %s blends its %d lanes apart", type == FT::float2 ? "float2" : "four-lane float", lanes);
    EXPECT(what, ok);
  }
  a.type = b.type = FT::bvec2;
  a.as.bvec2 = glm::uvec2(1, 0);
  b.as.bvec2 = glm::uvec2(0, 1);
  EXPECT("a bvec2 keeps its start before half and takes its end from half on",
         anim::interpolate(FT::bvec2, a, b, 0.49).as.bvec2 == glm::uvec2(1, 0) &&
             anim::interpolate(FT::bvec2, a, b, 0.5).as.bvec2 == glm::uvec2(0, 1));
}

void typed_tweens() {
  Scope scope;
  {
    Rig r("test_primitives.block");
    i32 f3 = get_field_index(r.target, id("f3"));
    BlockFieldValue to;
    to.type = BlockFieldType::float3;
    to.as.f32vec3 = glm::vec3(2, 4, 8);
    anim::add(r.pool, r.target, r.ti, "f3", anim::FROM_CURRENT, to, 1.0, id("linear"));
    anim::tick(r.pool, 0.5);
    glm::vec3 v = field_value(r.target, r.ti, f3).as.f32vec3;
    EXPECT("a float3 is interpolated per component", f3 >= 0 && approx(v.x, 1, 1e-3) && approx(v.y, 2, 1e-3) && approx(v.z, 4, 1e-3));
  }
  {
    Rig r("test_primitives.block");
    i32 b = get_field_index(r.target, id("b"));
    BlockFieldValue to;
    to.type = BlockFieldType::boolean;
    to.as.boolean = 1;
    anim::add(r.pool, r.target, r.ti, "b", anim::FROM_CURRENT, to, 1.0, id("linear"));
    anim::tick(r.pool, 0.25);
    bool before = field_value(r.target, r.ti, b).as.boolean == 0;
    anim::tick(r.pool, 0.25);
    EXPECT("a boolean flips at half", b >= 0 && before && field_value(r.target, r.ti, b).as.boolean == 1);
  }
  // Whole-number fields truncate toward zero and saturate; NaN gives 0.
  BlockFieldValue from, to;
  from.type = to.type = BlockFieldType::int8;
  from.as.int8 = 0;
  to.as.int8 = 9;
  EXPECT("integers truncate toward zero", anim::interpolate(BlockFieldType::int8, from, to, 0.5).as.int8 == 4);
  BlockFieldValue big_from, big_to;
  big_from.type = big_to.type = BlockFieldType::uint8;
  big_from.as.uint8 = 0;
  big_to.as.uint8 = 200;
  EXPECT("an overshooting ease saturates at the top", anim::interpolate(BlockFieldType::uint8, big_from, big_to, 1.5).as.uint8 == 255);
  EXPECT("and at the bottom", anim::interpolate(BlockFieldType::uint8, big_from, big_to, -0.5).as.uint8 == 0);
  EXPECT("NaN progress gives 0", anim::interpolate(BlockFieldType::uint8, big_from, big_to, std::nan("")).as.uint8 == 0);
  BlockFieldValue w_from, w_to;
  w_from.type = w_to.type = BlockFieldType::int64;
  w_from.as.int64 = 0;
  w_to.as.int64 = std::numeric_limits<i64>::max();
  EXPECT("64-bit integers saturate", anim::interpolate(BlockFieldType::int64, w_from, w_to, 2.0).as.int64 == std::numeric_limits<i64>::max());
  BlockFieldValue s_from, s_to;
  s_from.type = s_to.type = BlockFieldType::string;
  s_from.as.string = id("a");
  s_to.as.string = id("b");
  EXPECT("a text switches only at the end", anim::interpolate(BlockFieldType::string, s_from, s_to, 0.99).as.string == id("a") &&
                                                anim::interpolate(BlockFieldType::string, s_from, s_to, 1.0).as.string == id("b"));
  whole_numbers();
  vectors();
}

void easings() {
  Scope scope;
  // Read at a quarter, a half and three quarters: the in-out curves take each half's branch.
  struct Row {
    const char* name;
    f64 at[3];
  };
  const Row rows[] = {{"linear", {0.25, 0.5, 0.75}},           {"in_quad", {0.0625, 0.25, 0.5625}},
                      {"out_quad", {0.4375, 0.75, 0.9375}},    {"in_out_quad", {0.125, 0.5, 0.875}},
                      {"in_cubic", {0.015625, 0.125, 0.421875}}, {"out_cubic", {0.578125, 0.875, 0.984375}},
                      {"in_out_cubic", {0.0625, 0.5, 0.9375}}};
  for (const Row& c : rows) {
    Rig r;
    r.tween(1.0, 1.0, c.name);
    bool start = approx(r.value(), 0.0);
    f64 got[3];
    for (f64& g : got) {
      anim::tick(r.pool, 0.25);
      g = r.value();
    }
    char what[128];
    snprintf(what, sizeof(what), "easing `%s` at t=0.25, 0.5, 0.75 is %.4f, %.4f, %.4f", c.name, c.at[0], c.at[1], c.at[2]);
    EXPECT(what, approx(got[0], c.at[0], 1e-9) && approx(got[1], c.at[1], 1e-9) && approx(got[2], c.at[2], 1e-9));
    anim::tick(r.pool, 0.25);
    snprintf(what, sizeof(what), "easing `%s` starts at the initial value and ends at `to`", c.name);
    EXPECT(what, start && approx(r.value(), 1.0));
  }
}

struct Recorder {
  i32 fires = 0;
  bool last_invalid = false;
  BlockInstance last_tween = 0;
  anim::CompleteFn fn() {
    return [this](BlockAnims, BlockInstance tween, bool invalid) {
      fires += 1;
      last_invalid = invalid;
      last_tween = tween;
    };
  }
};

void completions() {
  Scope scope;
  {
    Rig r;
    Recorder rec;
    BlockInstance tw = r.tween();
    anim::on_complete(r.pool, tw, rec.fn());
    anim::tick(r.pool, 0.5);
    bool mid = rec.fires == 0;
    anim::tick(r.pool, 0.5);
    EXPECT("the callback fires once on completion, not before",
           mid && rec.fires == 1 && !rec.last_invalid && rec.last_tween == tw);
  }
  {
    Rig r;
    Recorder rec;
    BlockInstance tw = r.tween();
    anim::on_complete(r.pool, tw, rec.fn());
    anim::tick(r.pool, 0.25);
    destroy(r.target);
    anim::tick(r.pool, 0.25);
    EXPECT("a destroyed target ends the tween as invalid", rec.fires == 1 && rec.last_invalid && anim::count(r.pool) == 0);
  }
  {
    Rig r;
    Recorder rec;
    BlockInstance other = add(r.target);
    BlockInstance tw = r.tween();
    anim::on_complete(r.pool, tw, rec.fn());
    anim::tick(r.pool, 0.25);
    remove(r.target, r.ti);
    anim::tick(r.pool, 0.25);
    EXPECT("a removed target row ends the tween as invalid, its block still live",
           rec.fires == 1 && rec.last_invalid && anim::count(r.pool) == 0 && valid_instance(r.target, other));
  }
  {
    Rig r("test_array.block");
    Recorder rec;
    for (i32 k = 0; k < 3; ++k) field_array_add(r.target, r.ti, 0);
    BlockInstance tw = anim::add(r.pool, r.target, r.ti, "values.1", anim::FROM_CURRENT, number(5.0), 1.0, id("linear"));
    anim::on_complete(r.pool, tw, rec.fn());
    anim::tick(r.pool, 0.25);
    bool wrote = approx(field_value_at(r.target, r.ti, 0, 1).as.float64, 1.25);
    field_array_swap(r.target, r.ti, 0, 1, 2);
    anim::tick(r.pool, 0.25);
    bool followed = approx(field_value_at(r.target, r.ti, 0, 2).as.float64, 2.5) && field_value_at(r.target, r.ti, 0, 1).as.float64 == 0.0;
    EXPECT("an element tween follows its element by id", tw != 0 && wrote && followed);
    field_array_remove(r.target, r.ti, 0, 2);
    anim::tick(r.pool, 0.25);
    EXPECT("a removed element ends the tween as invalid", rec.fires == 1 && rec.last_invalid);
  }
  {
    // Elements of their own values: the start taken from the current value, when added and
    // when retargeted, is the named element's, not the first's.
    Rig r("test_array.block");
    for (i32 k = 0; k < 3; ++k) field_array_add(r.target, r.ti, 0);
    field_set_value(r.target, r.ti, 0, 0, number(8.0));
    field_set_value(r.target, r.ti, 0, 1, number(1.0));
    BlockInstance tw = anim::add(r.pool, r.target, r.ti, "values.1", anim::FROM_CURRENT, number(5.0), 1.0, id("linear"));
    anim::tick(r.pool, 0.25);
    const f64 added = field_value_at(r.target, r.ti, 0, 1).as.float64;
    field_set_value(r.target, r.ti, 0, 1, number(3.0));
    anim::retarget(r.pool, tw, number(7.0));
    anim::tick(r.pool, 0.5);
    EXPECT("an element tween from the current value starts from that element, when added and when retargeted",
           approx(added, 2.0) && approx(field_value_at(r.target, r.ti, 0, 1).as.float64, 5.0) &&
               field_value_at(r.target, r.ti, 0, 0).as.float64 == 8.0);
  }
  {
    Rig r;
    Recorder first, second;
    BlockInstance tw = r.tween();
    first.last_invalid = true;
    anim::on_complete(r.pool, tw, first.fn());
    anim::tick(r.pool, 0.25);
    anim::stop(r.pool, tw);
    EXPECT("stop writes the end, fires once and drops the tween",
           approx(r.value(), 10.0) && first.fires == 1 && !first.last_invalid && anim::count(r.pool) == 0 && !anim::is_active(r.pool, tw));
    field_set_value(r.target, r.ti, 0, -1, number(0.0));
    BlockInstance again = r.tween();
    anim::on_complete(r.pool, again, second.fn());
    anim::tick(r.pool, 0.25);
    anim::cancel(r.pool, again);
    EXPECT("cancel leaves the last value and fires nothing", approx(r.value(), 2.5) && second.fires == 0 &&
                                                                  anim::count(r.pool) == 0);
  }
  {
    // A tween of no duration ends on its first tick; one cut short while paused reads as done.
    Rig r;
    Recorder rec;
    BlockInstance tw = r.tween(7.0, 0.0);
    anim::on_complete(r.pool, tw, rec.fn());
    EXPECT("a tween of no duration reads progress 1 before it runs", approx(anim::get_progress(r.pool, tw), 1.0));
    anim::tick(r.pool, 0.0);
    EXPECT("and its first tick writes the end and completes it", approx(r.value(), 7.0) && rec.fires == 1 && anim::count(r.pool) == 0);
    BlockInstance cut = r.tween(17.0, 1.0);
    anim::tick(r.pool, 0.5);
    anim::pause(r.pool, cut);
    anim::update_duration(r.pool, cut, 0.25);
    EXPECT("progress past the duration reads 1", approx(anim::get_progress(r.pool, cut), 1.0) && approx(r.value(), 12.0));
    anim::tick(r.pool, -1.0);
    anim::resume(r.pool, cut);
    anim::tick(r.pool, -0.75);
    EXPECT("progress before the start reads 0", approx(anim::get_progress(r.pool, cut), 0.0) && anim::count(r.pool) == 1);
  }
  {
    Rig r;
    Recorder rec;
    rec.last_invalid = true;
    BlockInstance tw = r.tween();
    anim::on_complete(r.pool, tw, rec.fn());
    anim::tick(r.pool, 0.25);
    remove(r.target, r.ti);
    LogCapture log(spdlog::level::trace);
    anim::stop(r.pool, tw);
    EXPECT("stop with its target row gone writes nothing and still fires once, not as invalid",
           rec.fires == 1 && !rec.last_invalid && anim::count(r.pool) == 0 && !log.has("is not live"));
  }
  {
    // A callback may add a tween to its own pool.
    Rig r;
    BlockInstance chained = 0;
    BlockInstance tw = r.tween(10.0, 0.5);
    anim::on_complete(r.pool, tw, [&](BlockAnims pool, BlockInstance, bool) { chained = r.tween(0.0, 1.0); (void)pool; });
    anim::tick(r.pool, 0.5);
    anim::tick(r.pool, 0.5);
    EXPECT("a callback can chain a tween", chained != 0 && anim::count(r.pool) == 1 && approx(r.value(), 5.0));
  }
}

// Tweens write as transient changes: no history of their own, and a span the user holds
// (a drag) keeps its snapshot.
void transient_writes() {
  Scope scope;
  {
    Rig r;
    set_record_history(r.target, true);
    vorn::frame::flush_tick_queue();
    u64 before = get_internal_data(r.target)->history.count;
    r.tween();
    anim::tick(r.pool, 0.25);
    anim::tick(r.pool, 0.25);
    EXPECT("tween writes record no history and leave no span open",
           get_internal_data(r.target)->history.count == before && !get_transient(r.target, r.ti));
    set_transient(r.target, r.ti, true);
    BlockStruct drag = get_transient_snapshot(r.target, r.ti);
    anim::tick(r.pool, 0.25);
    EXPECT("a held span stays open with its snapshot",
           get_transient(r.target, r.ti) && drag != 0 && get_transient_snapshot(r.target, r.ti) == drag && valid_block(drag));
    set_transient(r.target, r.ti, false, true);
    EXPECT("and commits once when the user ends it", get_internal_data(r.target)->history.count == before + 1);
  }
  {
    Rig r("test_nested.block");
    set_record_history(r.target, true);
    u64 before = get_internal_data(r.target)->history.count;
    BlockInstance tw = anim::add(r.pool, r.target, r.ti, "inner.nested_value", anim::FROM_CURRENT, number(4.0), 1.0, id("linear"));
    anim::tick(r.pool, 0.5);
    anim::tick(r.pool, 0.25);
    BlockStruct inner = field_value(r.target, r.ti, get_field_index(r.target, id("inner"))).as.object;
    EXPECT("a tween on a child writes the child and records no history per frame",
           tw != 0 && approx(field_value(inner, get_instance_at(inner, 0), 0).as.float64, 3.0) &&
               get_internal_data(r.target)->history.count == before);
  }
  vorn::frame::flush_tick_queue();
}

void pool_block() {
  Scope scope;
  {
    Rig r;
    BlockInstance ti2 = add(r.target);
    destroy(anim::pool_block(r.pool));
    BlockInstance tw = r.tween();
    EXPECT("a pool without its block makes one on add", tw != 0 && valid_block(anim::pool_block(r.pool)) && anim::count(r.pool) == 1);
    anim::tick(r.pool, 0.25);
    EXPECT("the made block runs the tween", approx(r.value(), 2.5));
    BlockStruct block = anim::pool_block(r.pool);
    const char first_def[] = "block = { fields = [] }\n";
    const char changed_def[] = "block = { fields = [] }\n\n";
    {
      LogCapture log(spdlog::level::trace);
      define(id("vorn: blocks/anim.block"), first_def, sizeof(first_def) - 1);
      EXPECT("the engine's own text of the type defined again changes nothing", layout_current(block) && !log.has("redefined"));
    }
    define(id("vorn: blocks/anim.block"), changed_def, sizeof(changed_def) - 1);
    EXPECT("a definition change leaves the pool's block stale", !layout_current(block));
    anim::tick(r.pool, 0.25);
    EXPECT("a tick moves it in place and the tween carries on",
           anim::pool_block(r.pool) == block && layout_current(block) && anim::count(r.pool) == 1 && approx(r.value(), 5.0));
    define(id("vorn: blocks/anim.block"), first_def, sizeof(first_def) - 1);
    BlockInstance second = anim::add(r.pool, r.target, ti2, "value", anim::FROM_CURRENT, number(10.0), 0.5, id("linear"));
    EXPECT("an add moves it back after the definition is restored",
           second != 0 && anim::pool_block(r.pool) == block && layout_current(block) && anim::count(r.pool) == 2);
    anim::tick(r.pool, 0.5);
    EXPECT("both tweens finish on the moved block",
           anim::count(r.pool) == 0 && approx(r.value(), 10.0) && approx(field_value(r.target, ti2, 0).as.float64, 10.0));
    reset_defined_block();
  }
  {
    LogCapture log(spdlog::level::trace);
    Rig r;
    EXPECT("an unresolved path is refused and logged",
           r.tween(1.0, 1.0, "linear", "missing") == 0 && log.has("vorn / blocks / anim / add / could not resolve path `missing`"));
    EXPECT("an invalid target is refused", anim::add(r.pool, r.target, 4242, "value", anim::FROM_CURRENT, number(1), 1, 0) == 0);
    LogCapture quiet(spdlog::level::trace);
    EXPECT("no path and an empty path are refused without a line",
           anim::add(r.pool, r.target, r.ti, nullptr, anim::FROM_CURRENT, number(1), 1, 0) == 0 &&
               anim::add(r.pool, r.target, r.ti, "", anim::FROM_CURRENT, number(1), 1, 0) == 0 && !quiet.has("could not resolve") &&
               anim::count(r.pool) == 0);
  }
  vorn::frame::flush_tick_queue();
}

void run_anim() {
  if (!blocks::initialized()) {
    Scope probe;
    if (!has_block(id("vorn: blocks/anim.block"))) {
      VORN_SKIP("blocks", "anim", "the tween block type `vorn: blocks/anim.block` is not registered");
      return;
    }
  }
  pools();
  number_tweens();
  typed_tweens();
  easings();
  completions();
  transient_writes();
  pool_block();
}

void register_anim() { vorn::test::register_test("blocks", "anim", run_anim); }

}  // namespace

VORN_TEST_REGISTRAR(register_anim);

}}  // namespace VORN_UNIT
