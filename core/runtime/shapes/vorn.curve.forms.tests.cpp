#include <cmath>
#include <cstring>
#include <limits>
#include <string>

#include "core/runtime/core/vn/memory.h"
#include "core/runtime/core/vorn.color_atlas.h"
#include "core/runtime/shapes/vorn.curve.h"
#include "core/runtime/strings/vorn.strings.intern.h"
#include "core/runtime/vn/vorn.vn.h"
#include "core/runtime/test/vorn.test.h"

namespace vorn::test::curve_forms_suite {

namespace { namespace VORN_UNIT {

VORN_TEST_SUITE("curve_forms");

using namespace vorn;
using namespace vorn::curve;
using easing::EasingDir;
using easing::EasingShape;

namespace {


struct Modules {
  bool strings = false, atlas = false, curves = false;
  Modules() {
    if (!strings::initialized()) strings = (strings::init(), true);
    if (!color_atlas::initialized()) atlas = (color_atlas::init(), true);
    if (!curve::initialized()) curves = (curve::init(), true);
  }
  ~Modules() {
    if (curves) curve::shutdown();
    if (atlas) color_atlas::shutdown();
    if (strings) strings::shutdown();
  }
};

CurveKey key(f64 time, f64 value, CurveInterp interp, CurveTangent in, CurveTangent out, f32 slope_out = 0,
             f32 weight_out = 0) {
  CurveKey k;
  k.time = time;
  k.value = value;
  k.interp = interp;
  k.tangent_in = in;
  k.tangent_out = out;
  k.slope_out = slope_out;
  k.weight_out = weight_out;
  return k;
}

bool same_key(const CurveKey& a, const CurveKey& b) {
  return a.time == b.time && a.value == b.value && a.slope_in == b.slope_in && a.weight_in == b.weight_in &&
         a.slope_out == b.slope_out && a.weight_out == b.weight_out && a.interp == b.interp &&
         a.tangent_in == b.tangent_in && a.tangent_out == b.tangent_out;
}
bool same_stop(const GradientStop& a, const GradientStop& b) {
  return a.time == b.time && a.value == b.value && a.mid == b.mid && a.interp == b.interp;
}

// Same settings, keys and stops, bit for bit.
bool same_curve(Curve a, Curve b) {
  if (get_mode(a) != get_mode(b) || get_pre_wrap(a) != get_pre_wrap(b) || get_post_wrap(a) != get_post_wrap(b) ||
      get_default_interp(a) != get_default_interp(b) || get_easing(a).shape != get_easing(b).shape ||
      get_easing(a).dir != get_easing(b).dir || key_count(a) != key_count(b) || stop_count(a) != stop_count(b))
    return false;
  for (i32 i = 0; i < key_count(a); ++i)
    if (!same_key(get_key(a, i), get_key(b, i))) return false;
  for (i32 i = 0; i < stop_count(a); ++i)
    if (!same_stop(get_stop(a, i), get_stop(b, i))) return false;
  return true;
}

// A keys curve with awkward numbers: thirds, a free handle, vector and auto tangents.
Curve keyed_fixture() {
  Curve c = create();
  set_pre_wrap(c, CurveWrap::pingpong);
  set_post_wrap(c, CurveWrap::loop);
  set_default_interp(c, CurveInterp::linear);
  // The free key's in handle of its own (a zero there reads alike from any neighbouring bytes).
  CurveKey free = key(0, 1.0 / 3.0, CurveInterp::curve, CurveTangent::free, CurveTangent::free, 30.5f, 0.333f);
  free.slope_in = -12.25f;
  free.weight_in = 0.75f;
  add_key(c, free);
  add_key(c, key(0.1, -2e-7, CurveInterp::discrete, CurveTangent::vector, CurveTangent::auto_clamped));
  add_key(c, key(1e5, 123456789.125, CurveInterp::unknown, CurveTangent::automatic, CurveTangent::aligned));
  return c;
}

Curve gradient_fixture() {
  Curve c = create();
  set_mode(c, CurveMode::gradient);
  GradientStop a;
  a.time = 0;
  a.value = glm::vec4(1, 0.1f, 0.2f, 1);
  a.mid = 0.25f;
  a.interp = CurveInterp::linear;
  GradientStop b;
  b.time = 0.4;
  b.value = glm::vec4(0, 1, 0, 0.5f);
  b.mid = 0.8f;
  b.interp = CurveInterp::discrete;
  GradientStop last;
  last.time = 1;
  last.value = glm::vec4(3.5f, 0, 1, 2.5f);  // an alpha past 1: its high byte differs from 1's
  add_stop(c, a);
  add_stop(c, b);
  add_stop(c, last);
  return c;
}

// --- binary bodies ---

void binary() {
  Curve fixtures[] = {keyed_fixture(), gradient_fixture(), create_easing(EasingShape::elastic, EasingDir::ease_in_out)};
  const char* names[] = {"keys", "gradient", "easing"};
  for (i32 f = 0; f < 3; ++f) {
    Curve c = fixtures[f];
    vn::Array<u8> bytes(vn::scratch_allocator(), 8);
    write_bytes(c, bytes);
    u64 expected = 6 * 4 + 4 + (u64)key_count(c) * kKeyBytes + 4 + (u64)stop_count(c) * kStopBytes;
    u64 used = 0;
    Curve back = read_bytes(bytes.items, bytes.count, 3, &used);
    std::string what = std::string("a ") + names[f] + " curve reads back the same, all bytes used";
    vorn::test::check("curve_forms", what.c_str(), "same_curve(c, back) && used == bytes.count",
                      valid(back) && back != c && same_curve(c, back) && used == bytes.count && bytes.count == expected,
                      __FILE__, __LINE__);
    if (get_mode(c) == CurveMode::gradient)
      EXPECT("a gradient read back claims a row of its own",
             get_gradient_row(back) >= 0 && get_gradient_row(back) != get_gradient_row(c));
    destroy(back);
  }

  // Kind 2 stops after the keys: the stop count and stops are not there to read.
  {
    Curve c = keyed_fixture();
    vn::Array<u8> bytes(vn::scratch_allocator(), 8);
    write_bytes(c, bytes);
    u64 used = 0;
    Curve back = read_bytes(bytes.items, bytes.count - 4, 2, &used);
    EXPECT("a body without stops reads its keys", valid(back) && key_count(back) == 3 && used == bytes.count - 4);
    destroy(back);
    destroy(c);
  }

  // Every truncation of a body, and counts that promise more than the bytes hold, make nothing.
  {
    Curve g = fixtures[1];
    vn::Array<u8> bytes(vn::scratch_allocator(), 8);
    write_bytes(g, bytes);
    i32 before = curve::count();
    bool refused = true;
    for (u64 n = 0; n < bytes.count; ++n) {
      u64 used = 99;
      Curve back = read_bytes(bytes.items, n, 3, &used);
      refused = refused && back.id == 0 && used == 0;
      if (back.id) destroy(back);
    }
    EXPECT("every truncated body is refused", refused && curve::count() == before);

    struct Corrupt {
      const char* description;
      u64 offset;
      u32 word;
    };
    const Corrupt corrupt[] = {
        {"a key count past the end is refused", 24, 3},
        {"a huge key count is refused", 24, 0xFFFFFFFFu},
        {"a stop count past the end is refused", 28, 4},
        {"a huge stop count is refused", 28, 0x10000000u},
    };
    for (const Corrupt& k : corrupt) {
      vn::Array<u8> bad(vn::scratch_allocator(), 8);
      vn::array::append(bad, bytes);
      memcpy(bad.items + k.offset, &k.word, 4);
      u64 used = 99;
      Curve back = read_bytes(bad.items, bad.count, 3, &used);
      vorn::test::check("curve_forms", k.description, "read_bytes(bad) == {} && used == 0",
                        back.id == 0 && used == 0 && curve::count() == before, __FILE__, __LINE__);
      if (back.id) destroy(back);
    }
    u64 used = 99;
    EXPECT("no bytes at all are refused", read_bytes(nullptr, 0, 3, &used).id == 0 && used == 0);
    EXPECT("a null pointer with a length is refused", read_bytes(nullptr, 64, 3, &used).id == 0);
  }

  // Unknown ids survive as they are.
  {
    Curve c = create();
    set_mode(c, (CurveMode)0x12345678u);
    set_pre_wrap(c, (CurveWrap)7u);
    vn::Array<u8> bytes(vn::scratch_allocator(), 8);
    write_bytes(c, bytes);
    u64 used = 0;
    Curve back = read_bytes(bytes.items, bytes.count, 3, &used);
    EXPECT("unknown setting ids read back unchanged", same_curve(c, back));
    destroy(back);
    destroy(c);
  }
  EXPECT("an invalid curve writes nothing", [] {
    vn::Array<u8> bytes(vn::scratch_allocator(), 8);
    write_bytes(Curve{}, bytes);
    return bytes.count == 0;
  }());
  for (Curve c : fixtures) destroy(c);
}

// --- text bodies ---

struct Parsed {
  std::string text;
  VNParser parser;
  explicit Parsed(std::string body)
      : text("curve = " + body + "\n"), parser(core::id32("curve test"), text.c_str(), text.size(), kVNJson) {}
  const VNNode& node() const { return parser.root["curve"]; }
};

std::string to_text(Curve c, i32 depth = 0) {
  vn::Array<char> out(vn::scratch_allocator(), 1);
  write_vn(c, out, depth);
  return std::string(out.items, out.count);
}

void text_form() {
  Curve fixtures[] = {keyed_fixture(), gradient_fixture(), create_easing(EasingShape::elastic, EasingDir::ease_in_out)};
  for (Curve c : fixtures) {
    std::string text = to_text(c, 1);
    Parsed p(text);
    Curve back = from_vn(p.node());
    EXPECT("a written curve reads back the same, bit for bit", p.parser.errors.count == 0 && same_curve(c, back));
    destroy(back);
  }

  std::string keys = to_text(fixtures[0]);
  EXPECT("a keys curve writes default_interp, keys, mode and wraps",
         keys.find("default_interp = \"linear\"") != std::string::npos && keys.find("keys = [") != std::string::npos &&
             keys.find("mode = \"keys\"") != std::string::npos && keys.find("post_wrap = \"loop\"") != std::string::npos &&
             keys.find("pre_wrap = \"pingpong\"") != std::string::npos);
  EXPECT("a keys curve writes no stops, dir or shape",
         keys.find("stops") == std::string::npos && keys.find("dir =") == std::string::npos &&
             keys.find("shape =") == std::string::npos);
  EXPECT("a key line lists its fields in name order, two levels in",
         keys.find("\n    { interp = \"curve\" slope_in = -12.25 slope_out = 30.5 tangent_in = \"free\" tangent_out = \"free\" "
                   "time = 0 value = 0.3333333333333333 weight_in = 0.75 weight_out = 0.333 }") != std::string::npos);
  EXPECT("the settings come in name order",
         keys.find("default_interp") < keys.find("keys = [") && keys.find("keys = [") < keys.find("mode =") &&
             keys.find("mode =") < keys.find("post_wrap") && keys.find("post_wrap") < keys.find("pre_wrap"));

  std::string grad = to_text(fixtures[1]);
  EXPECT("a gradient writes its stops and mode, no keys",
         grad.find("stops = [") != std::string::npos && grad.find("mode = \"gradient\"") != std::string::npos &&
             grad.find("keys = [") == std::string::npos);
  EXPECT("a stop without an interp writes none, two levels in",
         grad.find("\n    { mid = 0.5 time = 1 value = [3.5 0 1 2.5] }") != std::string::npos &&
             grad.find("{ interp = \"discrete\" mid = 0.8 time = 0.4 value = [0 1 0 0.5] }") != std::string::npos);

  std::string ease = to_text(fixtures[2], 2);
  const char* expect_easing =
      "{\n"
      "      dir = \"ease_in_out\"\n"
      "      mode = \"easing\"\n"
      "      post_wrap = \"clamp\"\n"
      "      pre_wrap = \"clamp\"\n"
      "      shape = \"elastic\"\n"
      "    }";
  EXPECT("an easing curve writes dir, mode, wraps and shape at its depth", ease == expect_easing);

  // Ids whose text needs escapes still read back as the same id.
  {
    Curve c = create();
    ID32 odd = strings::add("we\"ird\\mode\n");
    set_mode(c, (CurveMode)odd);
    std::string text = to_text(c);
    Parsed p(text);
    Curve back = from_vn(p.node());
    EXPECT("quotes, backslashes and line feeds in id texts are escaped",
           text.find("mode = \"we\\\"ird\\\\mode\\n\"") != std::string::npos && get_mode(back) == (CurveMode)odd);
    destroy(back);
    destroy(c);
  }
  {
    // Each character written escaped, alone in an id text, and the first one past them (a blank).
    const struct {
      const char* text;
      const char* written;
    } kEscapes[] = {{"a\tb", "\"a\\tb\""},     {"a\rb", "\"a\\rb\""},         {"a\x01" "b", "\"a\\u0001b\""},
                    {"a\x1f" "b", "\"a\\u001fb\""}, {"a\"b", "\"a\\\"b\""},      {"a\\b", "\"a\\\\b\""},
                    {"a\nb", "\"a\\nb\""},     {"a b", "\"a b\""}};
    for (const auto& e : kEscapes) {
      Curve c = create();
      const ID32 named = strings::add(e.text);
      set_mode(c, (CurveMode)named);
      const std::string text = to_text(c);
      Parsed p(text);
      Curve back = from_vn(p.node());
      EXPECT(std::string("an id text holding ") + e.written + " is written so and reads back",
             text.find(std::string("mode = ") + e.written) != std::string::npos && get_mode(back) == (CurveMode)named);
      destroy(back);
      destroy(c);
    }
  }

  // Reading: defaults for missing fields, elements that are not nodes are skipped.
  {
    Parsed p("{ mode = \"easing\" shape = 3 keys = [ 1, { time = 2 value = \"x\" }, [] ] stops = [ { value = [0.5 0.25] } ] }");
    Curve c = from_vn(p.node());
    CurveKey k = get_key(c, 0);
    GradientStop s = get_stop(c, 0);
    EXPECT("a node with only a mode reads an easing curve with the default easing",
           get_mode(c) == CurveMode::easing && get_easing(c).shape == EasingShape::linear &&
               get_easing(c).dir == EasingDir::ease_out && get_pre_wrap(c) == CurveWrap::clamp);
    EXPECT("only node elements become keys, with defaults for what is missing",
           key_count(c) == 1 && k.time == 2.0 && k.value == 0.0 && k.interp == CurveInterp::unknown &&
               k.tangent_in == CurveTangent::free);
    EXPECT("a colour of fewer than four entries reads as white",
           stop_count(c) == 1 && s.value == glm::vec4(1.0f) && s.mid == 0.5f);
    destroy(c);
    Parsed three("{ mode = \"gradient\" stops = [ { value = [0.5 0.25 0.125] } ] }");
    Curve t = from_vn(three.node());
    EXPECT("a colour of three entries, one short, reads as white too", stop_count(t) == 1 && get_stop(t, 0).value == glm::vec4(1.0f));
    destroy(t);
    Parsed list("[1 2 3]");
    i32 before = curve::count();
    EXPECT("a value that is not a node makes no curve", from_vn(list.node()).id == 0 && curve::count() == before);
  }
  EXPECT("an invalid curve writes null", to_text(Curve{}) == "null");
  for (Curve c : fixtures) destroy(c);
}

// --- curve assets ---

void assets() {
  Parsed row(
      "{ mode = \"easing\" shape = \"bounce\" dir = \"ease_in\" pre_wrap = \"loop\" post_wrap = \"pingpong\" "
      "default_interp = \"linear\" keys = [ { time = 0 value = 2 interp = \"discrete\" slope_out = 30 weight_out = 0.25 }, "
      "{ time = 1 value = 8 tangent_in = \"vector\" tangent_out = \"aligned\" } ] }");
  Curve c = load_asset("vorn: curve/test-fields", Curve{}, &row.node());
  CurveKey k0 = get_key(c, 0), k1 = get_key(c, 1);
  EXPECT("a loaded asset keeps its mode, easing, wraps and default interp",
         get_mode(c) == CurveMode::easing && get_easing(c).shape == EasingShape::bounce &&
             get_easing(c).dir == EasingDir::ease_in && get_pre_wrap(c) == CurveWrap::loop &&
             get_post_wrap(c) == CurveWrap::pingpong && get_default_interp(c) == CurveInterp::linear);
  EXPECT("loaded keys keep interp, slope, weight and tangent modes",
         k0.value == 2.0 && k0.interp == CurveInterp::discrete && std::fabs(k0.slope_out - 30.0f) < 1e-4f &&
             std::fabs(k0.weight_out - 0.25f) < 1e-4f && k1.tangent_in == CurveTangent::vector &&
             k1.tangent_out == CurveTangent::aligned);

  // Reloading rebuilds in place: same handle, old keys gone, a gradient keeps its row.
  Parsed gradient("{ mode = \"gradient\" stops = [ { time = 0 value = [1 0 0 1] }, 7, { time = 1 value = [0 0 1 1] } ] }");
  i32 before = curve::count();
  Curve again = load_asset("vorn: curve/test-fields", c, &gradient.node());
  i32 row_index = get_gradient_row(again);
  EXPECT("reloading an asset keeps its handle and makes no curve", again == c && curve::count() == before);
  EXPECT("a reload replaces the old data",
         key_count(c) == 0 && get_mode(c) == CurveMode::gradient && get_pre_wrap(c) == CurveWrap::clamp &&
             stop_count(c) == 3 && get_stop(c, 1).value == glm::vec4(1.0f));
  Curve third = load_asset("vorn: curve/test-fields", c, &gradient.node());
  EXPECT("a reloaded gradient keeps its row", third == c && row_index >= 0 && get_gradient_row(c) == row_index);

  Curve none = load_asset("vorn: curve/missing", Curve{}, nullptr);
  EXPECT("an asset without a data row gets a curve with the defaults",
         valid(none) && get_mode(none) == CurveMode::keys && key_count(none) == 0 &&
             get_default_interp(none) == CurveInterp::curve);

  destroy(c);
  before = curve::count();
  Curve dead = load_asset("vorn: curve/test-fields", c, &row.node());
  EXPECT("an asset whose curve is gone builds nothing", dead == c && !valid(dead) && curve::count() == before);

  // The binary form of an asset body.
  Curve g = gradient_fixture();
  vn::Array<u8> bytes(vn::scratch_allocator(), 8);
  write_bytes(g, bytes);
  Curve from_bytes = load_asset_bytes("vorn: curve/test-gradient", Curve{}, bytes.items, bytes.count);
  EXPECT("an asset body in bytes loads like the curve that wrote it", same_curve(g, from_bytes));
  Curve short_body = load_asset_bytes("vorn: curve/test-gradient", from_bytes, bytes.items, 10);
  EXPECT("a short asset body rebuilds to the defaults",
         short_body == from_bytes && stop_count(from_bytes) == 0 && get_mode(from_bytes) == CurveMode::keys &&
             get_gradient_row(from_bytes) == -1);
  destroy(from_bytes);
  destroy(g);
  destroy(none);
}

// --- edges of the plain operations ---

void edges() {
  const Curve dead{};
  CurveKey k;
  k.interp = CurveInterp::linear;
  EXPECT("an invalid curve answers the defaults",
         add_key(dead, k) == -1 && add_stop(dead, GradientStop{}) == -1 && evaluate(dead, 0.5) == 0.0 &&
             evaluate_color(dead, 0.5) == glm::vec4(1.0f) && get_mode(dead) == CurveMode::keys &&
             get_gradient_row(dead) == -1 && clone(dead).id == 0);
  Curve c = create();
  add_key(c, key(0, 1, CurveInterp::linear, CurveTangent::free, CurveTangent::free));
  add_key(c, key(1, 3, CurveInterp::linear, CurveTangent::free, CurveTangent::free));
  CurveKey out_of_range = get_key(c, 5);
  GradientStop no_stop = get_stop(c, -1);
  EXPECT("an index out of range gives the default key and stop",
         out_of_range.time == 0.0 && out_of_range.interp == CurveInterp::unknown &&
             out_of_range.tangent_out == CurveTangent::free && no_stop.value == glm::vec4(1.0f) &&
             no_stop.mid == 0.5f && no_stop.interp == CurveInterp::unknown);
  set_key(c, 2, k);
  remove_key(c, -1);
  EXPECT("edits out of range change nothing", key_count(c) == 2 && get_key(c, 1).value == 3.0);

  const f64 nan = std::numeric_limits<f64>::quiet_NaN(), inf = std::numeric_limits<f64>::infinity();
  EXPECT("a NaN time answers an end value", evaluate(c, nan) == 3.0);
  set_post_wrap(c, CurveWrap::loop);
  set_pre_wrap(c, CurveWrap::pingpong);
  f64 far_post = evaluate(c, inf), far_pre = evaluate(c, -inf);
  EXPECT("infinite times under loop and pingpong answer a key's value", far_post == 3.0 && far_pre == 3.0);
  EXPECT("loop over a huge time stays in range", [&] {
    f64 v = evaluate(c, 1e15 + 0.5);
    return v >= 1.0 && v <= 3.0;
  }());
  destroy(c);

  // Keys at one time: no span has length, so the first key of the pair holds.
  c = create();
  add_key(c, key(1, 5, CurveInterp::curve, CurveTangent::automatic, CurveTangent::automatic));
  add_key(c, key(1, 9, CurveInterp::curve, CurveTangent::automatic, CurveTangent::automatic));
  EXPECT("keys at one time answer without dividing by zero",
         evaluate(c, 1.0) == 5.0 && evaluate(c, 2.0) == 9.0 && evaluate(c, 0.0) == 5.0);
  destroy(c);

  // A curve span with handles against the time direction stays finite and keeps its ends.
  c = create();
  CurveKey a = key(0, 0, CurveInterp::curve, CurveTangent::free, CurveTangent::free, 170.0f, 3.0f);
  CurveKey b = key(1, 1, CurveInterp::curve, CurveTangent::free, CurveTangent::free);
  b.slope_in = -170.0f;
  b.weight_in = 3.0f;
  add_key(c, a);
  add_key(c, b);
  bool finite = true;
  for (i32 i = 0; i <= 64; ++i) finite = finite && std::isfinite(evaluate(c, i / 64.0));
  EXPECT("backward handles still give finite values and exact ends",
         finite && evaluate(c, 0.0) == 0.0 && evaluate(c, 1.0) == 1.0);
  destroy(c);

  // Weighted cubic against its closed form: zero handles on (0,0)-(1,1) give y = x after
  // solving x(s) = t, whatever s is.
  c = create();
  add_key(c, key(0, 0, CurveInterp::curve, CurveTangent::free, CurveTangent::free));
  add_key(c, key(1, 1, CurveInterp::curve, CurveTangent::free, CurveTangent::free));
  f64 worst = 0;
  for (i32 i = 0; i <= 100; ++i) worst = std::fmax(worst, std::fabs(evaluate(c, i / 100.0) - i / 100.0));
  EXPECT("zero handles on a unit diagonal give the diagonal", worst < 1e-8);
  // Handles of weight 1/3 along the diagonal (45 degrees rising: slope -45) are a straight line too.
  CurveKey d0 = key(0, 0, CurveInterp::curve, CurveTangent::free, CurveTangent::free, -45.0f, (f32)(std::sqrt(2.0) / 3.0));
  CurveKey d1 = key(1, 1, CurveInterp::curve, CurveTangent::free, CurveTangent::free);
  d1.slope_in = -45.0f;
  d1.weight_in = (f32)(std::sqrt(2.0) / 3.0);
  set_key(c, 0, d0);
  set_key(c, 1, d1);
  worst = 0;
  for (i32 i = 0; i <= 100; ++i) worst = std::fmax(worst, std::fabs(evaluate(c, i / 100.0) - i / 100.0));
  EXPECT("a negative slope rises: diagonal handles stay on the diagonal", worst < 1e-6);
  destroy(c);

  // Flat handles of weight 1/3 on a unit span form the smoothstep-like cubic: x(s) = s
  // exactly, so y(s) = 3s^2 - 2s^3.
  c = create();
  CurveKey f0 = key(0, 0, CurveInterp::curve, CurveTangent::free, CurveTangent::free, 0.0f, 1.0f / 3.0f);
  CurveKey f1 = key(1, 1, CurveInterp::curve, CurveTangent::free, CurveTangent::free);
  f1.weight_in = 1.0f / 3.0f;
  add_key(c, f0);
  add_key(c, f1);
  worst = 0;
  for (i32 i = 0; i <= 100; ++i) {
    f64 s = i / 100.0;
    worst = std::fmax(worst, std::fabs(evaluate(c, s) - (3 * s * s - 2 * s * s * s)));
  }
  EXPECT("flat third handles follow 3t^2 - 2t^3", worst < 1e-6);
  destroy(c);
}

void run() {
  Modules modules;
  i32 live = curve::count();
  binary();
  text_form();
  assets();
  edges();
  EXPECT("every curve of the suite is gone again", curve::count() == live);
}

}  // namespace

static void register_curve_forms() {
  vorn::test::register_test("curve_forms", "bodies, assets and edges", run);
}
VORN_TEST_REGISTRAR(register_curve_forms);

}}  // namespace VORN_UNIT

}  // namespace vorn::test::curve_forms_suite
