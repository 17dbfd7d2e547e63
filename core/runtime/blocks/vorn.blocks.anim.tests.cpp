// Tween suite (suite "blocks", test "anim").

#include <cmath>
#include <cstdio>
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
  BlockAnims pool = anim::create();
  EXPECT("create returns a valid, empty pool", anim::valid(pool) && anim::count(pool) == 0 && valid_block(anim::pool_block(pool)));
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
  EXPECT("a text switches only at the end", anim::interpolate(BlockFieldType::string, s_from, s_to, 0.99).as.string == id("a"));
}

void easings() {
  Scope scope;
  struct Row {
    const char* name;
    f64 expected_at_half;
  };
  const Row rows[] = {{"linear", 0.5},   {"in_quad", 0.25},   {"out_quad", 0.75},    {"in_out_quad", 0.5},
                      {"in_cubic", 0.125}, {"out_cubic", 0.875}, {"in_out_cubic", 0.5}};
  for (const Row& c : rows) {
    Rig r;
    r.tween(1.0, 1.0, c.name);
    bool start = approx(r.value(), 0.0);
    anim::tick(r.pool, 0.5);
    f64 got = r.value();
    char what[128];
    snprintf(what, sizeof(what), "easing `%s` at t=0.5 is %.3f", c.name, c.expected_at_half);
    EXPECT(what, approx(got, c.expected_at_half, 1e-9));
    anim::tick(r.pool, 0.5);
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
    EXPECT("tween writes record no history", get_internal_data(r.target)->history.count == before);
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
  }
  vorn::frame::flush_tick_queue();
}

void run_anim() {
  if (!blocks::initialized()) {
    Scope probe;
    if (!has_block(id("vorn: blocks/anim.block"))) {
      spdlog::warn("vorn / blocks / anim / tests / fixture `{}` not registered - skipping.\n", "vorn: blocks/anim.block");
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
