#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <unistd.h>

#include "core/runtime/strings/vorn.strings.intern.h"
#include "core/runtime/blocks/vorn.blocks.h"
#include "core/runtime/blocks/vorn.blocks.tests.h"
#include "core/runtime/vorn.config.h"
#include "core/runtime/vorn.runtime.h"
#include "core/runtime/test/vorn.test.support.h"
#include "core/runtime/wire/vorn.wire.h"

namespace vorn::test::config_suite {

namespace { namespace VORN_UNIT {

VORN_TEST_SUITE("config");

using namespace vorn;
using namespace vorn::config;
using vorn::blocks::BlockInstance;
using vorn::blocks::BlockStruct;

namespace {


constexpr const char* kPrimitives = "vorn: blocks/test/test_primitives.block";
constexpr const char* kEventType = "vorn: config/event.block";

using vorn::test::blocks_fixture::read_source;

bool define_from(const char* type, const char* relative) {
  std::string text = read_source(relative);
  return !text.empty() && blocks::define(strings::add(type), text.data(), text.size()) != 0;
}

// Starts what the suite needs and the runtime has not started, defines the primitives
// fixture and the config event type, and ends what it started.
struct Scope {
  bool own_strings = false, own_blocks = false, own_wire = false, own_config = false;
  bool ready = false;
  explicit Scope(bool with_events = true) {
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
    if (!config::initialized()) {
      config::init();
      own_config = true;
    }
    if (!blocks::has_block(strings::add(kPrimitives)))
      define_from(kPrimitives, "core/runtime/blocks/fixtures/test_primitives.block.vn");
    if (with_events) config::define_event_type();
    ready = blocks::has_block(strings::add(kPrimitives));
    if (!ready)
      spdlog::warn(
          "vorn / config / tests / block `{}` not registered - skipping. run from a sample that loads the block fixtures.\n",
          kPrimitives);
  }
  ~Scope() {
    deliver();
    config::release_events();
    if (own_config) config::shutdown();
    if (own_wire) wire::shutdown();
    if (own_blocks) blocks::shutdown();
    if (own_strings) strings::shutdown();
  }
  static void deliver() {
    frame::flush_tick_queue();
    wire::dispatch();
  }
};

struct Config {
  BlockStruct block = 0;
  BlockInstance instance = 0;
};

Config make(const char* type = kPrimitives) {
  Config c;
  c.block = blocks::create(strings::add(type));
  c.instance = c.block ? blocks::add(c.block) : 0;
  return c;
}

Config make_registered(const char* name, const char* type = kPrimitives) {
  Config c = make(type);
  register_config(name, c.block, c.instance);
  return c;
}

i32 field(BlockStruct b, const char* name) { return blocks::get_field_index(b, core::hash_32(name, strlen(name))); }

bool modified(const Config& c, const char* path) {
  blocks::BlockFieldPath p = blocks::field_path_from_cstr(c.block, c.instance, path);
  return p.count > 0 && blocks::field_path_get_modified(c.block, c.instance, p) != blocks::BlockFieldModified::none;
}

// One config event as a wire handler saw it.
struct Event {
  BlockStruct block = 0;
  BlockInstance instance = 0;
  ID32 field(const char* name) const {
    i32 f = blocks::get_field_index(block, core::hash_32(name, strlen(name)));
    return f < 0 ? 0 : blocks::field_value(block, instance, f).as.id_32;
  }
  bool transient() const {
    i32 f = blocks::get_field_index(block, core::id32("transient"));
    return f >= 0 && blocks::field_value(block, instance, f).as.boolean != 0;
  }
  BlockStruct change() const {
    i32 f = blocks::get_field_index(block, core::id32("change"));
    return f < 0 ? BlockStruct(0) : blocks::field_value(block, instance, f).as.object;
  }
  // Field `name` of instance `row` of the change block, as a number; NaN when absent.
  f64 number(i32 row, const char* name) const {
    BlockStruct c = change();
    if (!blocks::valid_block(c) || blocks::instance_count(c) <= row) return std::nan("");
    i32 f = blocks::get_field_index(c, core::hash_32(name, strlen(name)));
    if (f < 0) return std::nan("");
    return blocks::field_value(c, blocks::get_instance_at(c, row), f).as.float64;
  }
};

// Collects the config events of one config while it lives.
struct Recorder {
  ID32 config;
  std::vector<Event> events;
  wire::WireConnection conn;
  explicit Recorder(const char* name) : config(strings::add(name)) {
    conn = wire::connect(wire::make_id("vorn.config.change"), [this](u64, u32 block, u32 instance) {
      Event e{block, instance};
      if (!blocks::valid_block(e.block) || e.field("config_id") != config) return;
      events.push_back(e);
    });
  }
  ~Recorder() { wire::disconnect(conn); }
  const Event* with_path(const char* path, bool transient) const {
    for (const Event& e : events)
      if (e.field("field_path") == strings::add(path) && e.transient() == transient) return &e;
    return nullptr;
  }
};

}  // namespace

// Typed reads, key resolution and enumeration.
void reads() {
  Scope scope;
  if (!scope.ready) return;
  Config prim = make(kPrimitives);
  strings::add("hello");
  strings::add("vorn: ui/style/vorn.light");
  blocks::field_set<f64>(prim.block, prim.instance, field(prim.block, "n"), -1, 42.5);
  blocks::field_set<bool>(prim.block, prim.instance, field(prim.block, "b"), -1, true);
  blocks::field_set<u32>(prim.block, prim.instance, field(prim.block, "s"), -1, strings::add("hello"));
  blocks::field_set<glm::vec4>(prim.block, prim.instance, field(prim.block, "c"), -1, glm::vec4(0.1f, 0.2f, 0.3f, 1.0f));
  blocks::field_set<blocks::BlockAsset>(prim.block, prim.instance, field(prim.block, "a"), -1,
                                        blocks::BlockAsset{strings::add("vorn: ui/style/vorn.light"), 0, 0});
  register_config("test.prim", prim.block, prim.instance);

  EXPECT("get_number reads a routed field", get_number("test.prim.n", -1.0) == 42.5);
  EXPECT("get_int32 casts the number field", get_int32("test.prim.n", -1) == 42);
  EXPECT("get_bool reads a boolean field", get_bool("test.prim.b", false) == true);
  i32 len = 0;
  const char* s = get_string("test.prim.s", "fallback", &len);
  EXPECT("get_string resolves the interned id32", strcmp(s, "hello") == 0 && len == 5);
  len = 0;
  const char* a = get_string("test.prim.a", "fallback", &len);
  EXPECT("get_string resolves an asset field", strcmp(a, "vorn: ui/style/vorn.light") == 0 && len == 25);
  glm::vec4 c = get_color("test.prim.c", glm::vec4(0));
  EXPECT("get_color reads the color field", c.x == 0.1f && c.y == 0.2f && c.z == 0.3f && c.w == 1.0f);
  EXPECT("get_float4 widens a color field", get_float4("test.prim.c", glm::dvec4(0)) == glm::dvec4(glm::vec4(0.1f, 0.2f, 0.3f, 1.0f)));
  EXPECT("get_float2 widens a float2 field", get_float2("test.prim.float2", glm::dvec2(0)) == glm::dvec2(1, 2));
  EXPECT("get_float3 reads an f64vec3 field", get_float3("test.prim.f64vec3", glm::dvec3(0)) == glm::dvec3(0.5, 1.5, 2.5));
  EXPECT("get_number reads integer fields", get_number("test.prim.int8", 0) == -5 && get_number("test.prim.uint16", 0) == 65535);
  EXPECT("get_color does not read an f64vec4 field", get_color("test.prim.f64vec4", glm::vec4(9)) == glm::vec4(9));
  EXPECT("get_option on a field that is not an option falls back to default", get_option("test.prim.n", 7) == 7);
  EXPECT("wrong-type read falls back (bool read as number)", get_bool("test.prim.n", false) == false);
  len = 3;
  EXPECT("a null default and no value give null, the length untouched",
         get_string("test.prim.n", nullptr, &len) == nullptr && len == 3);

  // A second config under a longer name, with its own value, and the same block under a
  // third name: the longest registered name followed by a dot wins.
  Config deep = make(kPrimitives);
  blocks::field_set<f64>(deep.block, deep.instance, field(deep.block, "n"), -1, 1.0);
  register_config("test.prim.deep", deep.block, deep.instance);
  register_config("test.prim.same", prim.block, prim.instance);
  struct Row {
    const char* key;
    f64 expected;
  } rows[] = {
      {"test.prim.n", 42.5},       {"test.prim.deep.n", 1.0},  {"test.prim.same.n", 42.5}, {"test.prim", -1},
      {"test.prim.", -1},          {"test.prim.deep.", -1},    {"test.primx.n", -1},       {"test.prim.deep", -1},
      {"test.prim.not_a_field", -1}, {"no.such.config.n", -1}, {"test", -1},               {"", -1},
  };
  for (const Row& r : rows) {
    std::string d = std::string("key resolution: `") + r.key + "`";
    EXPECT(d.c_str(), get_number(r.key, -1) == r.expected);
  }
  EXPECT("a null key reads the default", get_number(nullptr, 3.0) == 3.0 && find_config(nullptr) == -1);

  EXPECT("get_block returns the registered block", get_block("test.prim") == prim.block);
  EXPECT("get_block for unknown id is invalid", !blocks::valid_block(get_block("no.such.config")));
  EXPECT("has_config true for a registered id", has_config("test.prim"));
  EXPECT("has_config false for a prefix of a registered id", !has_config("test.pri") && !has_config("test"));
  EXPECT("config_count reflects registrations", config_count() >= 3);
  bool found = false;
  for (i32 i = 0; i < config_count(); ++i)
    if (strcmp(id_at(i), "test.prim.deep") == 0)
      found = block_at(i) == deep.block && instance_at(i) == deep.instance;
  EXPECT("enumeration includes a registered config with its block and instance", found);
  EXPECT("enumeration out of range gives null and 0",
         id_at(-1) == nullptr && id_at(config_count()) == nullptr && block_at(config_count()) == 0 && instance_at(-1) == 0);

  i32 before = config_count();
  {
    LogCapture log;
    register_config("test.prim", prim.block, prim.instance);
    EXPECT("registering a name twice keeps one record, silently", config_count() == before && !log.has("registered"));
  }
  {
    LogCapture log;
    config::log("test.prim");
    EXPECT("log of a config names it and its fields", log.has("vorn / config / `test.prim`:") && log.has("42.5"));
    config::log("no.such.config");
    EXPECT("log of an unknown name says so", log.has("vorn / config / log / `no.such.config` not registered"));
  }
}

// Override texts, lists and array fields.
void overrides() {
  Scope scope;
  if (!scope.ready) return;
  Config prim = make_registered("test.ov");

  const char t1[] = "test.ov = {\n  n = 100\n  b = false\n}\n";
  apply_overrides("test override", t1, strlen(t1));
  EXPECT("override sets a number field", get_number("test.ov.n", -1.0) == 100.0);
  EXPECT("override sets a bool field", get_bool("test.ov.b", true) == false);
  EXPECT("overridden field is marked modified", modified(prim, "n"));
  EXPECT("override writes are stamped as loaded, not live",
         blocks::field_get_modified_kind(prim.block, prim.instance, field(prim.block, "n")) == blocks::BlockFieldModifiedKind::set);

  struct Broken {
    const char* name;
    const char* text;
    const char* log;
  } broken[] = {
      {"test override comment only", "//put config values in here\n", nullptr},
      {"test override empty", "", nullptr},
      {"test override list", "[1, 2]\n", "vorn / config / `test override list` must hold `key = value` entries, skipping"},
      {"test override broken", "test.ov = {\n  n = \n", "vn / parse / error"},
  };
  for (const Broken& b : broken) {
    LogCapture log(spdlog::level::debug);
    apply_overrides(b.name, b.text, strlen(b.text));
    std::string d = std::string(b.name) + " changes nothing";
    EXPECT(d.c_str(), get_number("test.ov.n", -1.0) == 100.0 && get_bool("test.ov.b", true) == false);
    if (b.log) {
      d = std::string(b.name) + " logs why";
      EXPECT(d.c_str(), log.has(b.log));
    }
  }
  {
    LogCapture log;
    apply_overrides("the same bytes again", t1, strlen(t1));
    EXPECT("the same override bytes under another name apply once",
           log.has("vorn / config / overrides `the same bytes again` already applied, skipped"));
  }

  // Dotted keys and nesting are interchangeable; lists of 2 to 4 numbers set vectors.
  {
    LogCapture log(spdlog::level::debug);
    const char t2[] =
        "test.ov.n = 5\n"
        "test = { ov = { float3 = [1 2 3] } }\n"
        "test.ov.f64vec2 = [7 8]\n"
        "test.ov.float4 = [1 2 3 4 5]\n"
        "test.ov.float2 = [\"x\" 1]\n"
        "test.ov.s = \"text\"\n"
        "test.ov.b = null\n";
    apply_text("lists", t2, strlen(t2));
    EXPECT("a dotted top-level key sets the field", get_number("test.ov.n", -1) == 5);
    EXPECT("nested nodes build the same key", get_float3("test.ov.float3", glm::dvec3(0)) == glm::dvec3(1, 2, 3));
    EXPECT("two numbers set an f64vec2 field", get_float2("test.ov.f64vec2", glm::dvec2(0)) == glm::dvec2(7, 8));
    EXPECT("five numbers are refused with their count",
           log.has("vorn / config / override / `test.ov.float4` list must be 2 to 4 numbers, got 5, skipping") &&
               get_float4("test.ov.float4", glm::dvec4(0)) == glm::dvec4(1, 2, 3, 4));
    EXPECT("a list with a string is refused",
           log.has("vorn / config / override / `test.ov.float2` is a list a config override cannot set yet, skipping"));
    EXPECT("a string value sets a text field", strcmp(get_string("test.ov.s", ""), "text") == 0);
    EXPECT("a null value is skipped with a debug line",
           log.has("vorn / config / override / `test.ov.b` has an unsupported scalar value, skipping") &&
               get_bool("test.ov.b", true) == false);
  }

  // A list applied to an array field replaces its elements with stable ids.
  const char list_type[] = "block = { fields = [ { name = \"values\" type = \"[number]\" } { name = \"names\" type = \"[string]\" } "
                          "{ name = \"counts\" type = \"[int32]\" } ] }";
  blocks::define(strings::add("vorn: config/test/lists.block"), list_type, strlen(list_type));
  Config lists = make_registered("test.lists", "vorn: config/test/lists.block");
  i32 values = field(lists.block, "values");
  {
    LogCapture log;
    const char t3[] = "test.lists = { values = [1 2 \"three\"] names = [\"a\" \"b\"] }\n";
    apply_text("array", t3, strlen(t3));
    EXPECT("an array field takes the list's numbers and a zero for the rest",
           blocks::field_array_count(lists.block, lists.instance, values) == 3 &&
               blocks::field_value_at(lists.block, lists.instance, values, 0).as.float64 == 1 &&
               blocks::field_value_at(lists.block, lists.instance, values, 1).as.float64 == 2 &&
               blocks::field_value_at(lists.block, lists.instance, values, 2).as.float64 == 0);
    EXPECT("and says it could not take every entry",
           log.has("vorn / config / override / `test.lists.values` had entries the field could not take"));
    EXPECT("a string array takes interned ids",
           blocks::field_value_at(lists.block, lists.instance, field(lists.block, "names"), 1).as.id_32 == strings::add("b"));
    blocks::BlockElementId first = blocks::field_array_get_element_id(lists.block, lists.instance, values, 1);
    const char t4[] = "test.lists.values = [4 5]\n";
    apply_text("array again", t4, strlen(t4));
    blocks::BlockElementId again = blocks::field_array_get_element_id(lists.block, lists.instance, values, 1);
    EXPECT("applying a list again replaces the elements and keeps their ids",
           blocks::field_array_count(lists.block, lists.instance, values) == 2 && blocks::element_id_equal(first, again) &&
               blocks::field_value_at(lists.block, lists.instance, values, 1).as.float64 == 5);
  }
  // Numbers an int32 array cannot hold are refused by name, never cast.
  {
    LogCapture log;
    const char t5[] = "test.lists.counts = [7 1e300 -3.5 nan 2147483648]\n";
    apply_text("int32 array", t5, strlen(t5));
    i32 counts = field(lists.block, "counts");
    auto at = [&](i32 i) { return blocks::field_value_at(lists.block, lists.instance, counts, i).as.int32; };
    EXPECT("what fits is truncated toward zero, the rest is zero",
           blocks::field_array_count(lists.block, lists.instance, counts) == 5 && at(0) == 7 && at(1) == 0 && at(2) == -3 &&
               at(4) == 0);
    EXPECT("each refusal names the field",
           log.has("vorn / config / override / `test.lists.counts` is 1e+300, which does not fit a 32-bit signed integer") &&
               log.has("vorn / config / override / `test.lists.counts` is 2147483648, which does not fit a 32-bit signed integer") &&
               log.has("vorn / config / override / `test.lists.counts` had entries the field could not take"));
  }
}

// Typed setters.
void setters() {
  Scope scope;
  if (!scope.ready) return;
  Config prim = make_registered("test.set");
  i32 len = 0;
  i32 pending = pending_count();

  set_int32("test.set.n", 5);
  EXPECT("set_int32 writes a routed number field", get_int32("test.set.n", -1) == 5);
  set_bool("test.set.b", true);
  EXPECT("set_bool writes a routed bool field", get_bool("test.set.b", false) == true);
  set_string("test.set.s", "world");
  EXPECT("set_string writes a routed string field", strcmp(get_string("test.set.s", "", &len), "world") == 0 && len == 5);
  set_string("test.set.a", "vorn: ui/style/vorn.dark");
  blocks::BlockAsset asset = blocks::field_get<blocks::BlockAsset>(prim.block, prim.instance, field(prim.block, "a"));
  EXPECT("set_string writes a routed asset field with the rest zero",
         strcmp(get_string("test.set.a", "", &len), "vorn: ui/style/vorn.dark") == 0 && asset.word == 0 && asset.wide == 0);
  set_color("test.set.c", glm::vec4(1, 0, 0, 1));
  EXPECT("set_color writes a routed color field", get_color("test.set.c", glm::vec4(0)) == glm::vec4(1, 0, 0, 1));
  EXPECT("a set field is marked modified and live",
         modified(prim, "s") && blocks::field_get_modified_kind(prim.block, prim.instance, field(prim.block, "s")) ==
                                    blocks::BlockFieldModifiedKind::live);
  set_number("test.set.float32", 0.25);
  set_float2("test.set.float2", glm::dvec2(3, 4));
  set_float3("test.set.f64vec3", glm::dvec3(-1, -2, -3));
  set_float4("test.set.color", glm::dvec4(0.5, 0.5, 0.5, 1));
  EXPECT("set_number narrows into a float32 field", get_number("test.set.float32", 0) == 0.25);
  EXPECT("set_float2 narrows into a float2 field", get_float2("test.set.float2", glm::dvec2(0)) == glm::dvec2(3, 4));
  EXPECT("set_float3 writes an f64vec3 field", get_float3("test.set.f64vec3", glm::dvec3(0)) == glm::dvec3(-1, -2, -3));
  EXPECT("set_float4 writes a color field", get_color("test.set.color", glm::vec4(0)) == glm::vec4(0.5f, 0.5f, 0.5f, 1));

  struct Mismatch {
    const char* what;
    std::function<void()> write;
    const char* log;
  } mismatches[] = {
      {"a boolean into a number field", [] { set_bool("test.set.n", true); }, "`test.set.n` is not a boolean field"},
      {"a number into a boolean field", [] { set_number("test.set.b", 3); }, "`test.set.b` is not a number field"},
      {"a text into a number field", [] { set_string("test.set.n", "x"); }, "`test.set.n` is not a string field"},
      {"a color into a float3 field", [] { set_color("test.set.float3", glm::vec4(1)); }, "`test.set.float3` is not a color field"},
      {"a float2 into a number field", [] { set_float2("test.set.n", glm::dvec2(1)); }, "`test.set.n` is not a float2 field"},
      {"a float4 into an int8 field", [] { set_float4("test.set.int8", glm::dvec4(1)); }, "`test.set.int8` is not a float4 field"},
      {"an int32 into an int8 field", [] { set_int32("test.set.int8", 1); }, "`test.set.int8` is not a number field"},
  };
  u64 h = blocks::hash_64_instance(prim.block, prim.instance);
  for (const Mismatch& m : mismatches) {
    LogCapture log;
    m.write();
    std::string d = std::string("set on a mismatched type warns and changes nothing: ") + m.what;
    EXPECT(d.c_str(), log.has(m.log) && blocks::hash_64_instance(prim.block, prim.instance) == h);
  }
  EXPECT("mismatched sets leave no pending set", pending_count() == pending);
  set_int32("no.such.config.n", 1);
  EXPECT("set on an unknown key does not read back until its config exists", get_int32("no.such.config.n", 77) == 77);
}

// Sets and overrides that wait for their config; the pending cap.
void pending_sets() {
  Scope scope;
  if (!scope.ready) return;
  set_number("test.deferred.n", 42.0);
  EXPECT("deferred set does not read until registered", get_number("test.deferred.n", -1.0) == -1.0);
  set_number("test.deferred.n", 99.0);
  set_number("test.deferred.no_field", 1.0);
  set_string("test.deferred.s", "later");
  set_float2("test.deferred.float2", glm::dvec2(5, 6));
  i32 before = pending_count();
  make_registered("test.deferred");
  EXPECT("deferred set applies on registration, last write wins", get_number("test.deferred.n", -1.0) == 99.0);
  EXPECT("deferred text and vector sets apply", strcmp(get_string("test.deferred.s", ""), "later") == 0 &&
                                                    get_float2("test.deferred.float2", glm::dvec2(0)) == glm::dvec2(5, 6));
  EXPECT("replayed sets leave the list, an unresolvable path too", pending_count() == before - 4);

  const char late[] = "test.late = {\n  n = 7\n}\n";
  load_overrides("late test", late, strlen(late));
  make_registered("test.late");
  EXPECT("override replays onto a config registered later", get_number("test.late.n", -1.0) == 7.0);

  // The cap: 65 distinct keys keep the last 64 and drop the first with one warning.
  i32 start = pending_count();
  {
    LogCapture log;
    for (i32 i = 0; i < kMaxPending + 1 - start; ++i) {
      std::string key = "test.cap" + std::to_string(i) + ".n";
      set_number(key.c_str(), (f64)i);
    }
    std::string first = start > 0 ? "" : "`test.cap0.n`";
    EXPECT("the pending list holds at most 64 sets", pending_count() == kMaxPending);
    EXPECT("the cap drops the oldest with one warning",
           log.has("vorn / config / set / pending cap hit, dropping ") && log.text().find("pending cap hit") == log.text().rfind("pending cap hit") &&
               (first.empty() || log.has(first)));
  }
  make_registered("test.cap1");
  EXPECT("a kept set of the capped list still applies", get_number("test.cap1.n", -1) == 1);
}

// Change events on the wire: direct, transient and committed edits.
void change_events() {
  Scope scope;
  if (!scope.ready) return;
  if (!blocks::has_block(strings::add(kEventType))) {
    VORN_SKIP("config", "change events", "the event type `vorn: config/event.block` is not defined");
    return;
  }
  {
    Config c = make(kPrimitives);
    blocks::field_set<f64>(c.block, c.instance, field(c.block, "n"), -1, 1.0);
    register_config("test.change", c.block, c.instance);
    Recorder rec("test.change");
    set_number("test.change.n", 100.0);
    EXPECT("an event reaches a handler only in the wire dispatch", rec.events.empty());
    Scope::deliver();
    const Event* e = rec.with_path("n", false);
    EXPECT("a field change emits one config event on the wire", rec.events.size() == 1 && e);
    EXPECT("event names the config, the path and the leaf field, not transient",
           e && e->field("config_id") == strings::add("test.change") && e->field("event_field") == strings::add("n") &&
               !e->transient());
    EXPECT("the change block holds the new value then the previous one",
           e && e->number(0, "n") == 100.0 && e->number(1, "n") == 1.0);
    release_events();
    EXPECT("released event blocks are destroyed", e && !blocks::valid_block(e->block));
  }
  {
    Config c = make(kPrimitives);
    blocks::field_set<f64>(c.block, c.instance, field(c.block, "n"), -1, 5.0);
    register_config("test.trans", c.block, c.instance);
    Recorder rec("test.trans");
    blocks::set_transient(c.block, c.instance, true, false, false);
    blocks::field_set<f64>(c.block, c.instance, field(c.block, "n"), -1, 99.0);
    Scope::deliver();
    const Event* e = rec.with_path("n", true);
    EXPECT("a direct write during a transient edit sends a transient event", e && rec.events.size() == 1);
    EXPECT("transient now is the live value, before the pre-drag value", e && e->number(0, "n") == 99.0 && e->number(1, "n") == 5.0);
    release_events();
    rec.events.clear();
    blocks::set_transient(c.block, c.instance, false, false, false);
    Scope::deliver();
    EXPECT("ending the edit without commit sends nothing", rec.events.empty());
  }
  {
    Config c = make(kPrimitives);
    blocks::field_set<f64>(c.block, c.instance, field(c.block, "n"), -1, 5.0);
    register_config("test.commit", c.block, c.instance);
    Recorder rec("test.commit");
    blocks::set_transient(c.block, c.instance, true, false, false);
    blocks::field_set<f64>(c.block, c.instance, field(c.block, "n"), -1, 99.0);
    blocks::field_set<bool>(c.block, c.instance, field(c.block, "b"), -1, true);
    blocks::set_transient(c.block, c.instance, false, true, false);
    Scope::deliver();
    const Event* e = rec.with_path("n", false);
    EXPECT("a drag commit emits a per-field committed event", e != nullptr && rec.with_path("b", false) != nullptr);
    EXPECT("commit now is the final value, before the pre-drag value", e && e->number(0, "n") == 99.0 && e->number(1, "n") == 5.0);
    EXPECT("unchanged fields send no committed event", rec.with_path("s", false) == nullptr && rec.with_path("c", false) == nullptr);
    release_events();
  }
}

// Registering again keeps events flowing; a new config leaves run-time values of the others.
void registration() {
  Scope scope;
  if (!scope.ready) return;
  const char ov[] = "test.rr1 = { n = 3 }\ntest.rr2 = { n = 4 }\n";
  load_overrides("rr overrides", ov, strlen(ov));
  Config first = make_registered("test.rr1");
  EXPECT("an override reaches a config registered after it", get_number("test.rr1.n", -1) == 3);
  set_number("test.rr1.n", 10);
  make_registered("test.rr2");
  EXPECT("registering another config keeps this one's run-time value", get_number("test.rr1.n", -1) == 10);
  EXPECT("and the new config gets its override", get_number("test.rr2.n", -1) == 4);

  blocks::BlockStructData* d = blocks::get_internal_data(first.block);
  for (i32 i = 0; i < kDefaultHistoryLimit * 2; ++i) set_number("test.rr1.n", i);
  Scope::deliver();
  release_events();
  EXPECT("a config block records history up to the default limit",
         d && blocks::get_record_history(first.block) && vn::array::size(d->history) > 0 &&
             vn::array::size(d->history) <= (u64)kDefaultHistoryLimit);

  if (!blocks::has_block(strings::add(kEventType))) return;
  Config second = make(kPrimitives);
  register_config("test.rr1", second.block, second.instance);
  EXPECT("registering a name again switches it to the new block", get_block("test.rr1") == second.block);
  Recorder rec("test.rr1");
  set_number("test.rr1.n", 77);
  Scope::deliver();
  EXPECT("the re-registered config still sends change events", rec.with_path("n", false) != nullptr);
  EXPECT("and records history on its new block", blocks::get_record_history(second.block));
  rec.events.clear();
  blocks::field_set<f64>(first.block, first.instance, field(first.block, "n"), -1, 1);
  Scope::deliver();
  EXPECT("the old block no longer speaks for the config", rec.events.empty());
  release_events();
}

// Entry-config lists and the binary entry header.
void entry_configs() {
  Scope scope;
  if (!scope.ready) return;
  namespace fs = std::filesystem;
  vorn::test::TempDir temp;
  fs::path root = temp.path;
  fs::create_directories(root / "defs");
  std::string saved = project_root() ? project_root() : "";
  set_project_root(root.string().c_str());
  {
    std::ofstream(root / "defs" / "entry.block.vn") << "block = { fields = [ { name = \"w\" type = \"number\" default = 960 } ] }";
    std::ofstream(root / "outside.block.vn") << "block = { fields = [ { name = \"w\" type = \"number\" } ] }";
  }
  const char list[] =
      "configs = [\n"
      "  { config_id = \"test.entry\" block_type = \"vorn: config/test/entry.config\" def = \"defs/entry.block.vn\" }\n"
      "  { config_id = \"test.entry.dots\" block_type = \"vorn: config/test/entry.config\" def = \"defs/../defs/entry.block.vn\" }\n"
      "  { config_id = \"test.entry.abs\" block_type = \"vorn: config/test/abs.config\" def = \"/etc/hostname\" }\n"
      "  { config_id = \"test.entry.up\" block_type = \"vorn: config/test/up.config\" def = \"defs/../../x.block.vn\" }\n"
      "  { config_id = \"test.entry.missing\" block_type = \"vorn: config/test/missing.config\" def = \"defs/none.vn\" }\n"
      "  { config_id = \"test.entry.half\" block_type = \"x\" }\n"
      "]\n";
  {
    LogCapture log;
    i32 n = load_entry_configs("entry list", list, strlen(list));
    EXPECT("an entry list registers the configs whose definitions load", n == 2 && get_number("test.entry.w", -1) == 960 &&
                                                                                  has_config("test.entry.dots"));
    EXPECT("an absolute def path is refused with a log line",
           !has_config("test.entry.abs") && log.has("block def `/etc/hostname` for `test.entry.abs` is outside the project"));
    EXPECT("a def path that leaves the project is refused",
           !has_config("test.entry.up") && log.has("`defs/../../x.block.vn` for `test.entry.up` is outside the project"));
    EXPECT("an unreadable def is logged", log.has("vorn / config / entry / cannot read block def `defs/none.vn` for `test.entry.missing`"));
    EXPECT("an entry without all three strings is logged",
           log.has("vorn / config / entry / entry missing `config_id` / `block_type` / `def`"));
    EXPECT("the count is logged", log.has("vorn / config / entry / loaded 2 config schemas from `entry list`"));
    EXPECT("loading the list again keeps the registered configs", load_entry_configs("again", list, strlen(list)) == 0);
    EXPECT("a text without a configs list is refused", load_entry_configs("bad", "x = 1", 5) == 0 &&
                                                           log.has("vorn / config / entry / `bad` requires a `configs` list"));
  }
  set_project_root(saved.empty() ? nullptr : saved.c_str());

  // The binary header: i32 count, then length-prefixed name, type and definition.
  auto put_i32 = [](std::string& out, i32 v) { out.append((const char*)&v, 4); };
  auto record = [&](std::string& out, const std::string& name, const std::string& type, const std::string& def) {
    put_i32(out, (i32)name.size());
    out += name;
    put_i32(out, (i32)type.size());
    out += type;
    put_i32(out, (i32)def.size());
    out += def;
  };
  const std::string def = "block = { fields = [ { name = \"h\" type = \"number\" default = 640 } ] }";
  struct Case {
    const char* what;
    std::string bytes;
    i32 expected;
    const char* registered;
    const char* refused;
  };
  std::vector<Case> cases;
  {
    std::string b;
    put_i32(b, 3);
    record(b, "test.hdr.a", "vorn: config/test/hdr.config", def);
    put_i32(b, -1);  // a negative name length stops the walk
    record(b, "test.hdr.x", "vorn: config/test/hdr.config", def);
    cases.push_back({"a negative length stops the walk after the records before it", b, 1, "test.hdr.a", "test.hdr.x"});
  }
  {
    std::string b;
    put_i32(b, 2);
    record(b, "test.hdr.b", "vorn: config/test/hdr.config", def);
    put_i32(b, 10);
    b += "test.hdr.y";
    put_i32(b, 0x7ffffff8);  // runs far past the end: must not wrap around
    b += "vorn";
    cases.push_back({"a record running past the end stops the walk", b, 1, "test.hdr.b", "test.hdr.y"});
  }
  {
    std::string b;
    put_i32(b, 5);
    record(b, "test.hdr.c", "vorn: config/test/hdr.config", def);
    record(b, std::string(600, 'x'), "vorn: config/test/hdr.config", def);
    record(b, "test.hdr.d", "vorn: config/test/hdr.config", "not a block");
    cases.push_back({"an overlong name is skipped, a failed definition logged, a short count stops", b, 1, "test.hdr.c", "test.hdr.d"});
  }
  for (const Case& c : cases) {
    LogCapture log;
    i32 n = load_entry_config_defs((const u8*)c.bytes.data(), (i32)c.bytes.size());
    EXPECT(c.what, n == c.expected && has_config(c.registered) && !has_config(c.refused));
  }
  EXPECT("header values read their defaults", get_number("test.hdr.a.h", -1) == 640);
  {
    LogCapture log(spdlog::level::debug);
    std::string b;
    put_i32(b, 1);
    record(b, "test.hdr.a", "vorn: config/test/hdr.config", def);
    EXPECT("a registered config is kept", load_entry_config_defs((const u8*)b.data(), (i32)b.size()) == 0 &&
                                              log.has("vorn / config / `test.hdr.a` already registered, kept"));
  }
  i32 zero = 0;
  EXPECT("empty, short and zero-count headers read nothing",
         load_entry_config_defs(nullptr, 10) == 0 && load_entry_config_defs((const u8*)&zero, 3) == 0 &&
             load_entry_config_defs((const u8*)&zero, 4) == 0);
}

// Config value texts remembered by handle.
void value_texts() {
  Scope scope;
  if (!scope.ready) return;
  make_registered("test.vt");
  const char a[] = "test.vt.n = 1\n";
  const char b[] = "test.vt.n = 2\n";
  const char c[] = "test.vt.n = 3\n";
  u32 h = remember_text(a, strlen(a));
  EXPECT("remembering a text does not apply it", h != 0 && get_number("test.vt.n", -1) == 0);
  apply(h);
  EXPECT("applying by handle sets the values", get_number("test.vt.n", -1) == 1);
  EXPECT("reloading an applied text applies the new one at once", replace_text(h, b, strlen(b)) && get_number("test.vt.n", -1) == 2);
  u32 other = remember_text(a, strlen(a));
  EXPECT("reloading a text never applied only replaces it", replace_text(other, c, strlen(c)) && get_number("test.vt.n", -1) == 2);
  apply(other);
  EXPECT("the replaced text is the one applied later", get_number("test.vt.n", -1) == 3);
  LogCapture log;
  apply(0);
  EXPECT("an invalid handle is logged", log.has("vorn / config / apply / invalid config handle `0`"));
}

// A config's block across a redefinition of its type, and of a type nested in it.
void refresh() {
  Scope scope;
  if (!scope.ready || !blocks::has_block(strings::add(kEventType))) return;
  const char r1[] =
      "block = {\n  fields = [\n    { name = \"n\" type = \"number\" default = 1 tags = [] }\n    { name = \"keep\" type = "
      "\"number\" default = 2 tags = [] }\n    { name = \"window\" type = \".Window\" tags = [] }\n  ]\n  types = [\n    { "
      "name = \"Window\" fields = [\n      { name = \"width\" type = \"number\" default = 10 tags = [] }\n      { name = "
      "\"height\" type = \"number\" default = 20 tags = [] }\n    ] }\n  ]\n}";
  const char r2[] =
      "block = {\n  fields = [\n    { name = \"added\" type = \"number\" default = 3 tags = [] }\n    { name = \"keep\" type = "
      "\"number\" default = 2 tags = [] }\n    { name = \"n\" type = \"number\" default = 1 tags = [] }\n    { name = "
      "\"window\" type = \".Window\" tags = [] }\n  ]\n  types = [\n    { name = \"Window\" fields = [\n      { name = "
      "\"depth\" type = \"number\" default = 4 tags = [] }\n      { name = \"width\" type = \"number\" default = 10 tags = [] "
      "}\n      { name = \"height\" type = \"number\" default = 20 tags = [] }\n    ] }\n  ]\n}";
  ID32 type = strings::add("vorn: config/test_refresh.config");
  auto announce = [] {
    blocks::send_defined_rows();
    wire::dispatch_tagged(strings::add("vorn.blocks.defined"));
    blocks::reset_defined_block();
  };
  blocks::define(type, r1, strlen(r1));
  announce();
  Config c = make_registered("test.refresh", "vorn: config/test_refresh.config");
  const char ov[] = "test.refresh = {\n  keep = 5\n  window = {\n    width = 30\n  }\n}\n";
  apply_overrides("test refresh override", ov, strlen(ov));
  set_number("test.refresh.n", 7.0);
  Scope::deliver();
  release_events();
  Recorder rec("test.refresh");
  blocks::define(type, r2, strlen(r2));
  EXPECT("before the announcement the block keeps its old layout and values",
         get_block("test.refresh") == c.block && !blocks::layout_current(c.block) && get_number("test.refresh.n", -1) == 7 &&
             get_number("test.refresh.added", -1) == -1);
  announce();
  EXPECT("the announcement moves the config block in place", get_block("test.refresh") == c.block && blocks::layout_current(c.block));
  EXPECT("run-time, override and nested values are kept",
         get_number("test.refresh.n", -1) == 7 && get_number("test.refresh.keep", -1) == 5 &&
             get_number("test.refresh.window.width", -1) == 30 && get_number("test.refresh.window.height", -1) == 20);
  EXPECT("new fields and new nested fields read their defaults",
         get_number("test.refresh.added", -1) == 3 && get_number("test.refresh.window.depth", -1) == 4);
  EXPECT("kept values stay marked modified", modified(c, "n"));
  Scope::deliver();
  bool whole = false;
  for (const Event& e : rec.events) whole = whole || e.field("field_path") == 0;
  EXPECT("a whole config change is sent", whole);
  release_events();
  rec.events.clear();
  set_number("test.refresh.added", 9.0);
  Scope::deliver();
  EXPECT("the listeners stay bound: a new field can be set and is announced",
         get_number("test.refresh.added", -1) == 9 && rec.with_path("added", false) != nullptr);
  release_events();
  rec.events.clear();
  blocks::define(type, r2, strlen(r2));
  announce();
  Scope::deliver();
  EXPECT("the same bytes again leave the config alone", get_block("test.refresh") == c.block && rec.events.empty());
  release_events();

  // Only the type of a block held in an object field changes.
  const char nt[] = "block = {\n  fields = [\n    { name = \"n\" type = \"number\" default = 1 tags = [] }\n    { name = \"part\" type = \"object\" tags = [] }\n  ]\n}";
  const char p1[] = "block = {\n  fields = [ { name = \"v\" type = \"number\" default = 2 tags = [] } ]\n}";
  const char p2[] = "block = {\n  fields = [ { name = \"w\" type = \"number\" default = 3 tags = [] } { name = \"v\" type = \"number\" default = 2 tags = [] } ]\n}";
  ID32 part_type = strings::add("vorn: config/test_refresh_part.block");
  blocks::define(strings::add("vorn: config/test_refresh_nested.config"), nt, strlen(nt));
  blocks::define(part_type, p1, strlen(p1));
  announce();
  Config nested = make("vorn: config/test_refresh_nested.config");
  i32 part_field = field(nested.block, "part");
  BlockStruct part = blocks::create(part_type);
  blocks::add(part);
  blocks::field_set<BlockStruct>(nested.block, nested.instance, part_field, -1, part);
  register_config("test.nested", nested.block, nested.instance);
  set_number("test.nested.part.v", 5.0);
  Scope::deliver();
  release_events();
  Recorder nrec("test.nested");
  blocks::define(part_type, p2, strlen(p2));
  announce();
  Scope::deliver();
  EXPECT("a nested block redefined on its own moves in place",
         get_block("test.nested") == nested.block &&
             blocks::field_value(nested.block, nested.instance, part_field).as.object == part && blocks::layout_current(part));
  EXPECT("the moved nested block keeps its value and reads its new field",
         get_number("test.nested.part.v", -1) == 5 && get_number("test.nested.part.w", -1) == 3);
  bool nested_whole = false;
  for (const Event& e : nrec.events) nested_whole = nested_whole || e.field("field_path") == 0;
  EXPECT("a nested move sends a whole config change", nested_whole);
  release_events();
}

// The wire's tracking follows "vorn.wire.track" on engine ready and on config changes.
void wire_tracking() {
  Scope scope;
  if (!scope.ready || !blocks::has_block(strings::add(kEventType))) return;
  bool saved = wire::tracking();
  const char type[] = "block = { fields = [ { name = \"track\" type = \"boolean\" default = false } ] }";
  blocks::define(strings::add("vorn: config/test/wire.config"), type, strlen(type));
  if (!has_config("vorn.wire")) make_registered("vorn.wire", "vorn: config/test/wire.config");
  wire::set_tracking(false);
  set_bool("vorn.wire.track", true);
  EXPECT("tracking waits for the change to be delivered", !wire::tracking());
  Scope::deliver();
  EXPECT("a change of vorn.wire.track switches tracking on", wire::tracking());
  set_bool("vorn.wire.track", false);
  Scope::deliver();
  EXPECT("and off again", !wire::tracking());
  set_bool("vorn.wire.track", true);
  wire::set_tracking(false);
  release_events();
  wire::send(wire::make_id("vorn.engine.ready"), 0, 0, 0);
  wire::dispatch();
  EXPECT("engine ready reads the key again", wire::tracking());
  set_bool("vorn.wire.track", false);
  Scope::deliver();
  release_events();
  wire::set_tracking(saved);
}

// Before init and after shutdown: defaults, no pending sets, an error for registration.
void uninitialised() {
  if (config::initialized()) {
    VORN_SKIP("config", "uninitialised module", "the runtime keeps the config module running");
    return;
  }
  LogCapture log;
  register_config("test.none", 0, 0);
  set_number("test.none.n", 1);
  load_overrides("none", "a = 1", 5);
  EXPECT("registration before init is refused with an error", log.has("vorn / config / register before init, `test.none` ignored"));
  EXPECT("load_overrides before init is refused", log.has("vorn / config / load_overrides before init, `none` ignored"));
  EXPECT("getters give defaults, enumeration nothing",
         get_number("test.none.n", 4) == 4 && config_count() == 0 && id_at(0) == nullptr && get_block("test.none") == 0);
  EXPECT("setters keep no pending set", pending_count() == 0);
}

static void register_config_suite() {
  vorn::test::register_test("config", "reads", reads);
  vorn::test::register_test("config", "overrides", overrides);
  vorn::test::register_test("config", "setters", setters);
  vorn::test::register_test("config", "pending", pending_sets);
  vorn::test::register_test("config", "change events", change_events);
  vorn::test::register_test("config", "registration", registration);
  vorn::test::register_test("config", "entry configs", entry_configs);
  vorn::test::register_test("config", "value texts", value_texts);
  vorn::test::register_test("config", "refresh", refresh);
  vorn::test::register_test("config", "wire tracking", wire_tracking);
  vorn::test::register_test("config", "uninitialised", uninitialised);
}
VORN_TEST_REGISTRAR(register_config_suite);

}}  // namespace VORN_UNIT

}  // namespace vorn::test::config_suite
