// Suite "plugin.tables", the forwarding tables of values and services: colors, core, easing,
// curve, random, io, strings, set, settings, loc, plot, frame, audio, config, assets and assets_get. Each slot, taken from the table a plugin requests, is called with arguments of
// distinct values and its answer (or what it changed) is compared with the engine's own
// function called with the same arguments; one row per slot.

#include <cmath>
#include <cstring>
#include <string>

#include "core/runtime/assets/vorn.assets.h"
#include "core/runtime/assets/vorn.assets.tests.h"
#include "core/runtime/audio/vorn.audio.h"
#include "core/runtime/blocks/vorn.blocks.h"
#include "core/runtime/blocks/vorn.blocks.tests.h"
#include "core/runtime/audio/vorn.audio.tests.h"
#include "core/runtime/core/vorn.color.h"
#include "core/runtime/core/vorn.id.h"
#include "core/runtime/core/vorn.plot.h"
#include "core/runtime/core/vorn.set.h"
#include "core/runtime/core/vorn.settings.h"
#include "core/runtime/core/vorn.toggle.h"
#include "core/runtime/io/vorn.io.h"
#include "core/runtime/io/vorn.random.h"
#include "core/runtime/plugin/vorn.plugin.h"
#include "core/runtime/plugin/vorn.plugin.tests.h"
#include "core/runtime/shapes/vorn.curve.h"
#include "core/runtime/shapes/vorn.easing.h"
#include "core/runtime/strings/vorn.loc.h"
#include "core/runtime/strings/vorn.strings.h"
#include "core/runtime/strings/vorn.strings.intern.h"
#include "core/runtime/test/vorn.test.h"
#include "core/runtime/vorn.config.h"
#include "core/runtime/vorn.runtime.clock.h"
#include "core/runtime/vorn.runtime.h"
#include "core/runtime/vorn.runtime.ticks.h"
#include "core/runtime/test/vorn.test.support.h"

namespace vorn::plugin::forward_test {

namespace { namespace VORN_UNIT {

VORN_TEST_SUITE("plugin.tables");

using plugin::testing::check_rows;
using plugin::testing::requested;
using plugin::testing::Slot;

bool same3(vnFloat3 a, color::Color3 b) { return a.x == b.r && a.y == b.g && a.z == b.b; }
using plugin::testing::same_uuid;

const vnColorsTable* colors() { return requested<vnColorsTable>(VN_COLORS_ID); }
constexpr vnFloat3 kC1{0.1f, 0.45f, 0.8f}, kC2{0.7f, 0.2f, 0.05f};
constexpr color::Color3 kE1{0.1f, 0.45f, 0.8f}, kE2{0.7f, 0.2f, 0.05f};

void colors_rows() {
  const Slot rows[] = {
      {"colors_hue_to_rgb", [] { return same3(colors()->colors_hue_to_rgb(0.37f), color::hue_to_rgb(0.37f)); }},
      {"colors_hsv_to_rgb",
       [] { return same3(colors()->colors_hsv_to_rgb(0.15f, 0.6f, 0.9f), color::hsv_to_rgb(0.15f, 0.6f, 0.9f)); }},
      {"colors_linear_to_srgb", [] { return same3(colors()->colors_linear_to_srgb(kC1), color::linear_to_srgb(kE1)); }},
      {"colors_srgb_to_linear", [] { return same3(colors()->colors_srgb_to_linear(kC1), color::srgb_to_linear(kE1)); }},
      {"colors_linear_to_oklab", [] { return same3(colors()->colors_linear_to_oklab(kC1), color::linear_to_oklab(kE1)); }},
      {"colors_oklab_to_linear",
       [] {
         const vnFloat3 lab{0.6f, 0.08f, -0.05f};
         return same3(colors()->colors_oklab_to_linear(lab), color::oklab_to_linear({0.6f, 0.08f, -0.05f}));
       }},
      {"colors_oklch_to_srgb",
       [] { return same3(colors()->colors_oklch_to_srgb(0.7f, 0.1f, 0.3f), color::oklch_to_srgb(0.7f, 0.1f, 0.3f)); }},
      {"colors_mix_oklab", [] { return same3(colors()->colors_mix_oklab(kC1, kC2, 0.3f), color::oklab_mix(kE1, kE2, 0.3f)); }},
  };
  check_rows("colors", rows);
}

const vnCoreTable* core_t() { return requested<vnCoreTable>(VN_CORE_ID); }
constexpr vnUUID kU1{0x0123456789abcdefull, 0x1122334455667788ull}, kU2{0x99aabbccddeeff00ull, 0x0f1e2d3c4b5a6978ull};
constexpr UUID kE_U1{0x0123456789abcdefull, 0x1122334455667788ull}, kE_U2{0x99aabbccddeeff00ull, 0x0f1e2d3c4b5a6978ull};
constexpr char kBytes[] = "plugin forward bytes";

void core_rows() {
  const Slot rows[] = {
      {"core_uuid_random", [] { return core::uuid_valid(UUID{core_t()->core_uuid_random().a, 1}); }},
      {"core_uuid_random_word",
       [] {
         const u64 a = core_t()->core_uuid_random_word(), b = core_t()->core_uuid_random_word();
         return a != b;
       }},
      {"core_uuid_to_string",
       [] {
         char got[37] = {}, want[37] = {};
         const int n = core_t()->core_uuid_to_string(kU1, got);
         return n == core::uuid_to_string(kE_U1, want) && strcmp(got, want) == 0;
       }},
      {"core_uuid_parse",
       [] {
         const char* text = "6f1d2a3b-4c5d-4e6f-8a9b-0c1d2e3f4a5b";
         return same_uuid(core_t()->core_uuid_parse(text), core::uuid_parse(text)) && core_t()->core_uuid_parse(text).a != 0;
       }},
      {"core_uuid_from_name", [] { return same_uuid(core_t()->core_uuid_from_name("plugin.name"), core::uuid_from_name("plugin.name")); }},
      {"core_uuid_cstr", [] { return std::string(core_t()->core_uuid_cstr(kU2)) == core::uuid_cstr(kE_U2); }},
      {"core_uuid_hash", [] { return core_t()->core_uuid_hash(kU1) == core::uuid_hash(kE_U1); }},
      {"core_uuid_combine", [] { return same_uuid(core_t()->core_uuid_combine(kU1, kU2), core::uuid_combine(kE_U1, kE_U2)); }},
      {"core_to_base62",
       [] {
         char got[16] = "..............", want[16] = "..............";
         core_t()->core_to_base62(0x1234567890ull, got, 1, 13);
         core::to_base62(0x1234567890ull, want, 1, 13);
         return memcmp(got, want, sizeof got) == 0 && got[1] != '.' && got[0] == '.';
       }},
      {"core_to_base62 (a negative offset or no buffer writes nothing)",
       [] {
         char buf[16] = "..............";
         core_t()->core_to_base62(0x1234567890ull, buf + 1, -1, 13);
         core_t()->core_to_base62(0x1234567890ull, nullptr, 0, 13);
         return strcmp(buf, "..............") == 0;
       }},
      {"core_random_id32", [] { return core_t()->core_random_id32() != core_t()->core_random_id32(); }},
      {"core_random_base62",
       [] {
         char a[12] = {}, b[12] = {};
         core_t()->core_random_base62(a, 9);
         core_t()->core_random_base62(b, 9);
         return strlen(a) >= 9 && a[10] == 0 && memcmp(a, b, 9) != 0;
       }},
      {"core_random_base62_from",
       [] {
         random::State s{}, e{};
         random::seed(&s, 41);
         random::seed(&e, 41);
         char got[12] = {}, want[12] = {};
         core_t()->core_random_base62_from((uint32_t*)&s, got, 7);
         core::random_base62_with(&e, want, 7);
         return memcmp(got, want, sizeof got) == 0 && got[0] && random::state_index(&s) == random::state_index(&e);
       }},
      {"core_hash_32", [] { return core_t()->core_hash_32(kBytes, 11) == core::hash_32(kBytes, 11); }},
      {"core_hash_64", [] { return core_t()->core_hash_64(kBytes, 13) == core::hash_64(kBytes, 13); }},
      {"core_hash_128",
       [] {
         u64 lo = 0, hi = 0, want_hi = 0, want_lo = 0;
         core_t()->core_hash_128(kBytes, 15, &lo, &hi);
         core::hash_128(kBytes, 15, &want_hi, &want_lo);
         return lo == want_lo && hi == want_hi && lo != hi;
       }},
      {"core_hash_128 (no data: the empty text's hash for length 0, zeros for more)",
       [] {
         u64 lo = 9, hi = 9, want_hi = 0, want_lo = 0, none_lo = 9, none_hi = 9;
         core_t()->core_hash_128(nullptr, 0, &lo, &hi);
         core::hash_128("", 0, &want_hi, &want_lo);
         core_t()->core_hash_128(nullptr, 5, &none_lo, &none_hi);
         return lo == want_lo && hi == want_hi && (lo || hi) && none_lo == 0 && none_hi == 0;
       }},
      {"core_hash_32_combine", [] { return core_t()->core_hash_32_combine(17, 90210) == core::hash_32_combine(17, 90210); }},
      {"core_hash_64_combine",
       [] { return core_t()->core_hash_64_combine(1ull << 40, 12345) == core::hash_64_combine(1ull << 40, 12345); }},
      {"core_log",
       [] {
         vorn::test::LogCapture log(spdlog::level::info);
         core_t()->core_log("plugin forward log line\n");
         return log.has("plugin forward log line");
       }},
  };
  check_rows("core", rows);
}

using easing::EasingDir;
using easing::EasingShape;
const vnEasingTable* easing_t() { return requested<vnEasingTable>(VN_EASING_ID); }
constexpr float kT = 0.3f;

// Each easing slot against the engine's evaluation of its shape and direction at 0.3 (where
// in, out and in-out differ for every shape).
void easing_rows() {
  using S = EasingShape;
  using D = EasingDir;
  const vnEasingTable* e = easing_t();
  const struct {
    const char* name;
    float (*slot)(float);
    S shape;
    D dir;
  } rows[] = {
      {"easing_sine_in", e->easing_sine_in, S::sine, D::ease_in},
      {"easing_sine_out", e->easing_sine_out, S::sine, D::ease_out},
      {"easing_sine_in_out", e->easing_sine_in_out, S::sine, D::ease_in_out},
      {"easing_quad_in", e->easing_quad_in, S::quad, D::ease_in},
      {"easing_quad_out", e->easing_quad_out, S::quad, D::ease_out},
      {"easing_quad_in_out", e->easing_quad_in_out, S::quad, D::ease_in_out},
      {"easing_cubic_in", e->easing_cubic_in, S::cubic, D::ease_in},
      {"easing_cubic_out", e->easing_cubic_out, S::cubic, D::ease_out},
      {"easing_cubic_in_out", e->easing_cubic_in_out, S::cubic, D::ease_in_out},
      {"easing_circ_in", e->easing_circ_in, S::circ, D::ease_in},
      {"easing_circ_out", e->easing_circ_out, S::circ, D::ease_out},
      {"easing_circ_in_out", e->easing_circ_in_out, S::circ, D::ease_in_out},
      {"easing_expo_in", e->easing_expo_in, S::expo, D::ease_in},
      {"easing_expo_out", e->easing_expo_out, S::expo, D::ease_out},
      {"easing_expo_in_out", e->easing_expo_in_out, S::expo, D::ease_in_out},
      {"easing_back_in", e->easing_back_in, S::back, D::ease_in},
      {"easing_back_out", e->easing_back_out, S::back, D::ease_out},
      {"easing_back_in_out", e->easing_back_in_out, S::back, D::ease_in_out},
      {"easing_bounce_out", e->easing_bounce_out, S::bounce, D::ease_out},
      {"easing_bounce_in", e->easing_bounce_in, S::bounce, D::ease_in},
      {"easing_bounce_in_out", e->easing_bounce_in_out, S::bounce, D::ease_in_out},
      {"easing_elastic_in", e->easing_elastic_in, S::elastic, D::ease_in},
      {"easing_elastic_out", e->easing_elastic_out, S::elastic, D::ease_out},
      {"easing_elastic_in_out", e->easing_elastic_in_out, S::elastic, D::ease_in_out},
  };
  for (const auto& r : rows)
    EXPECT(std::string("easing / ") + r.name + ": the engine's own answer", r.slot(kT) == easing::eval(r.shape, r.dir, kT));
  EXPECT("the rows' shapes tell their directions apart at 0.3",
         easing::eval(S::bounce, D::ease_in, kT) != easing::eval(S::bounce, D::ease_out, kT) &&
             easing::eval(S::sine, D::ease_in_out, kT) != easing::eval(S::sine, D::ease_in, kT));
}

namespace cv = vorn::curve;
const vnCurveTable* curve_t() { return requested<vnCurveTable>(VN_CURVE_ID); }

// A curve of three keys at 0, 1 and 3 with values 2, 5 and -1, destroyed with the fixture.
struct Keys {
  cv::Curve c = cv::create();
  Keys() {
    const double times[3] = {0, 1, 3}, values[3] = {2, 5, -1};
    for (int i = 0; i < 3; ++i) {
      cv::CurveKey k;
      k.time = times[i];
      k.value = values[i];
      cv::add_key(c, k);
    }
  }
  ~Keys() {
    if (cv::valid(c)) cv::destroy(c);
  }
};

constexpr vnID32 id(const char* name) { return core::id32(name); }

void curve_rows() {
  const Slot rows[] = {
      {"curve_clone",
       [] {
         Keys k;
         cv::Curve copy{curve_t()->curve_clone(k.c.id)};
         const bool ok = copy != k.c && cv::key_count(copy) == 3 && cv::evaluate(copy, 2.0) == cv::evaluate(k.c, 2.0);
         cv::destroy(copy);
         return ok;
       }},
      {"curve_add_key (no key: -1, nothing added)",
       [] {
         Keys k;
         return curve_t()->curve_add_key(k.c.id, nullptr) == -1 && cv::key_count(k.c) == 3;
       }},
      {"curve_valid",
       [] {
         Keys k;
         const bool live = curve_t()->curve_valid(k.c.id);
         cv::destroy(k.c);
         return live && !curve_t()->curve_valid(k.c.id);
       }},
      {"curve_count",
       [] {
         const int before = curve_t()->curve_count();
         Keys k;
         return before == cv::count() - 1 && curve_t()->curve_count() == cv::count();
       }},
      {"curve_remove_key",
       [] {
         Keys k;
         curve_t()->curve_remove_key(k.c.id, 1);
         return cv::key_count(k.c) == 2 && cv::get_key(k.c, 0).time == 0.0 && cv::get_key(k.c, 1).time == 3.0;
       }},
      {"curve_clear_keys",
       [] {
         Keys k;
         curve_t()->curve_clear_keys(k.c.id);
         return cv::valid(k.c) && cv::key_count(k.c) == 0;
       }},
      {"curve_reset",
       [] {
         Keys k;
         cv::set_post_wrap(k.c, cv::CurveWrap::loop);
         curve_t()->curve_reset(k.c.id);
         cv::Curve fresh = cv::create();
         const bool ok = cv::key_count(k.c) == cv::key_count(fresh) && cv::get_post_wrap(k.c) == cv::get_post_wrap(fresh);
         cv::destroy(fresh);
         return ok;
       }},
      {"curve_set_pre_wrap / curve_get_pre_wrap",
       [] {
         Keys k;
         curve_t()->curve_set_pre_wrap(k.c.id, id("pingpong"));
         cv::set_post_wrap(k.c, cv::CurveWrap::loop);
         return cv::get_pre_wrap(k.c) == cv::CurveWrap::pingpong && curve_t()->curve_get_pre_wrap(k.c.id) == id("pingpong");
       }},
      {"curve_set_post_wrap / curve_get_post_wrap",
       [] {
         Keys k;
         curve_t()->curve_set_post_wrap(k.c.id, id("loop"));
         cv::set_pre_wrap(k.c, cv::CurveWrap::pingpong);
         return cv::get_post_wrap(k.c) == cv::CurveWrap::loop && curve_t()->curve_get_post_wrap(k.c.id) == id("loop");
       }},
      {"curve_set_default_interp / curve_get_default_interp",
       [] {
         Keys k;
         const bool was = curve_t()->curve_get_default_interp(k.c.id) == (vnID32)cv::get_default_interp(k.c);
         curve_t()->curve_set_default_interp(k.c.id, id("discrete"));
         return was && cv::get_default_interp(k.c) == cv::CurveInterp::discrete &&
                curve_t()->curve_get_default_interp(k.c.id) == id("discrete");
       }},
      {"curve_set_mode",
       [] {
         Keys k;
         curve_t()->curve_set_mode(k.c.id, id("easing"));
         return cv::get_mode(k.c) == cv::CurveMode::easing;
       }},
      {"curve_set_easing",
       [] {
         Keys k;
         curve_t()->curve_set_easing(k.c.id, vnEasing{id("back"), id("ease_in_out")});
         const cv::CurveEasing e = cv::get_easing(k.c);
         return e.shape == EasingShape::back && e.dir == EasingDir::ease_in_out;
       }},
  };
  check_rows("curve", rows);
}

const vnRandomTable* random_t() { return requested<vnRandomTable>(VN_RANDOM_ID); }

// The global generator seeded 9 for each of a row's two draws (the slot's, the engine's).
template <typename A, typename B>
bool seeded_alike(A slot, B engine) {
  random::seed(9);
  const auto got = slot();
  random::seed(9);
  const auto want = engine();
  random::seed(9);
  return got == want && slot() == got;
}

// The same for a plugin's own state, each draw from a state seeded 11.
template <typename A, typename B>
bool state_alike(A slot, B engine) {
  vnRandom s{};
  random::State e{};
  random_t()->random_state_seed(&s, 11);
  random::seed(&e, 11);
  const auto got = slot(&s);
  const auto want = engine(&e);
  return got == want && random::state_index((random::State*)&s) == random::state_index(&e);
}

void random_rows() {
  const Slot rows[] = {
      {"random_seed_time",
       [] {
         random::seed(9);
         const u32 fixed = random::next_u32();
         random::seed(9);
         random_t()->random_seed_time();
         const u32 timed = random::next_u32();
         return timed != fixed;
       }},
      {"random_set_state / random_get_index",
       [] {
         u32 words[16];
         for (u32 i = 0; i < 16; ++i) words[i] = 0x9e3779b9u * (i + 3);
         random_t()->random_set_state(words);
         const u32 index = random_t()->random_get_index();
         const u32 got = random::next_u32();
         random::set_state(words);
         return index == random::state_index() && index == 0 && got == random::next_u32() && random_t()->random_get_index() == random::state_index();
       }},
      {"random_float", [] { return seeded_alike([] { return random_t()->random_float(); }, [] { return random::unit(); }); }},
      {"random_float_to",
       [] { return seeded_alike([] { return random_t()->random_float_to(7.5); }, [] { return random::scaled(7.5); }); }},
      {"random_range_float",
       [] {
         return seeded_alike([] { return random_t()->random_range_float(2.5, 9.0); }, [] { return random::range(2.5, 9.0); });
       }},
      {"random_u64", [] { return seeded_alike([] { return random_t()->random_u64(); }, [] { return random::next_u64(); }); }},
      {"random_int",
       [] { return seeded_alike([] { return random_t()->random_int(1000); }, [] { return (int64_t)random::below(1000); }); }},
      {"random_state_seed_time",
       [] {
         vnRandom s{};
         random::State e{};
         random::seed((random::State*)&s, 11);
         random::seed(&e, 11);
         random_t()->random_state_seed_time(&s);
         return memcmp(&s, &e, sizeof e) != 0;
       }},
      {"random_state_float_to",
       [] {
         return state_alike([](vnRandom* s) { return random_t()->random_state_float_to(s, 6.25); },
                            [](random::State* e) { return random::scaled(e, 6.25); });
       }},
      {"random_state_range_float",
       [] {
         return state_alike([](vnRandom* s) { return random_t()->random_state_range_float(s, -3.0, 8.0); },
                            [](random::State* e) { return random::range(e, -3.0, 8.0); });
       }},
      {"random_state_int",
       [] {
         return state_alike([](vnRandom* s) { return random_t()->random_state_int(s, 777); },
                            [](random::State* e) { return (int64_t)random::below(e, 777); });
       }},
      {"random_state_range_int",
       [] {
         return state_alike([](vnRandom* s) { return random_t()->random_state_range_int(s, -40, 90); },
                            [](random::State* e) { return random::int_range(e, -40, 90); });
       }},
      {"random_state_int (no state: 0)", [] { return random_t()->random_state_int(nullptr, 5) == 0; }},
      {"random_state_u64",
       [] {
         return state_alike([](vnRandom* s) { return random_t()->random_state_u64(s); },
                            [](random::State* e) { return random::next_u64(e); });
       }},
  };
  check_rows("random", rows);
  EXPECT("a range's ends are told apart: [2.5, 9) is not [9, 2.5)", [] {
    random::seed(9);
    const double a = random::range(2.5, 9.0);
    random::seed(9);
    return a != random::range(9.0, 2.5);
  }());
}

void random_lifetime() {
  const vnRandomTable* t = random_t();
  t->random_shutdown();
  const bool down = !random::initialized();
  t->random_init();
  EXPECT("random_shutdown ends the generator, random_init starts it again", down && random::initialized());
}

// --- io, strings, set, settings, loc and plot ---------------------------------------------------

const vnIoTable* io_t() { return requested<vnIoTable>(VN_IO_ID); }

// A folder with a.txt ("alpha") and a folder sub/.
struct Files {
  vorn::test::TempDir tmp;
  std::string a = tmp.path + "/a.txt", b = tmp.path + "/b.txt", sub = tmp.path + "/sub";
  Files() {
    io::write_file(a.c_str(), "alpha", 5);
    io::make_directory(sub.c_str());
  }
};

std::string text_of(const std::string& path) {
  u64 size = 0;
  u8* data = io::read_file(path.c_str(), &size);
  std::string out = data ? std::string((const char*)data, size) : std::string("<none>");
  free(data);
  return out;
}

// Both answers the same text (each freed), and not null.
bool same_owned(char* got, char* want) {
  const bool ok = got && want && strcmp(got, want) == 0;
  free(got);
  free(want);
  return ok;
}

// An environment variable set for the life of a check, put back after.
struct EnvAside {
  std::string name, old;
  bool had;
  explicit EnvAside(const char* n) : name(n), had(getenv(n) != nullptr) {
    if (had) old = getenv(n);
  }
  ~EnvAside() {
    if (had)
      setenv(name.c_str(), old.c_str(), 1);
    else
      unsetenv(name.c_str());
  }
};

void io_rows() {
  const Slot rows[] = {
      {"io_exists",
       [] {
         Files f;
         return io_t()->io_exists(f.a.c_str()) == io::exists(f.a.c_str()) && io_t()->io_exists(f.a.c_str()) &&
                !io_t()->io_exists(f.b.c_str());
       }},
      {"io_is_directory",
       [] {
         Files f;
         return io_t()->io_is_directory(f.sub.c_str()) && !io_t()->io_is_directory(f.a.c_str()) && io::is_directory(f.sub.c_str());
       }},
      {"io_modified_time",
       [] {
         Files f;
         const double t = io_t()->io_modified_time(f.a.c_str());
         return t > 0 && t == io::modified_time(f.a.c_str());
       }},
      {"io_delete_path",
       [] {
         Files f;
         return io_t()->io_delete_path(f.a.c_str()) && !io::exists(f.a.c_str()) && io::exists(f.sub.c_str());
       }},
      {"io_copy_path",
       [] {
         Files f;
         io::write_file(f.b.c_str(), "beta", 4);
         const bool kept = !io_t()->io_copy_path(f.a.c_str(), f.b.c_str(), false) && text_of(f.b) == "beta";
         const bool over = io_t()->io_copy_path(f.a.c_str(), f.b.c_str(), true) && text_of(f.b) == "alpha" && text_of(f.a) == "alpha";
         return kept && over;
       }},
      {"io_rename_path",
       [] {
         Files f;
         return io_t()->io_rename_path(f.a.c_str(), f.b.c_str()) && !io::exists(f.a.c_str()) && text_of(f.b) == "alpha";
       }},
      {"io_env_get / io_env_set / io_env_unset",
       [] {
         EnvAside aside("VORN_PLUGIN_FORWARD");
         const bool set = io_t()->io_env_set("VORN_PLUGIN_FORWARD", "the value") && getenv("VORN_PLUGIN_FORWARD") &&
                          std::string(getenv("VORN_PLUGIN_FORWARD")) == "the value";
         const bool got = same_owned(io_t()->io_env_get("VORN_PLUGIN_FORWARD"), io::env_get("VORN_PLUGIN_FORWARD"));
         const bool unset = io_t()->io_env_unset("VORN_PLUGIN_FORWARD") && !getenv("VORN_PLUGIN_FORWARD");
         return set && got && unset;
       }},
      {"io_env_path_add",
       [] {
         return vorn::test::count_problem_lines("`/plugin/forward/bin` not added", [] {
                  io_t()->io_env_path_add("/plugin/forward/bin");
                }) == 1;
       }},
      {"io_home_directory", [] { return same_owned(io_t()->io_home_directory(), io::home_directory()); }},
      {"io_app_directory",
       [] { return io_t()->io_app_directory() && std::string(io_t()->io_app_directory()) == io::app_directory(); }},
      {"io_process_path", [] { return same_owned(io_t()->io_process_path(), io::process_path()); }},
      {"io_prefs_directory",
       [] {
         vorn::test::TempDir home;
         EnvAside aside("XDG_DATA_HOME");
         setenv("XDG_DATA_HOME", home.path.c_str(), 1);
         char* got = io_t()->io_prefs_directory("vorn-org", "forward-app");
         const std::string path = got ? got : "";
         return same_owned(got, io::prefs_directory("vorn-org", "forward-app")) &&
                path.find(home.path + "/vorn-org/forward-app") == 0;
       }},
      {"io_cwd / io_set_cwd",
       [] {
         Files f;
         char* before = io::cwd();
         const int moved = io_t()->io_set_cwd(f.sub.c_str());
         char* now = io_t()->io_cwd();
         const bool there = now && std::string(now).find("/sub") != std::string::npos;
         const bool same = same_owned(now, io::cwd());
         io::set_cwd(before);
         free(before);
         return moved == 0 && there && same;
       }},
  };
  check_rows("io", rows);
}

const vnStringsTable* strings_t() { return requested<vnStringsTable>(VN_STRINGS_ID); }

void strings_rows() {
  const Slot rows[] = {
      {"strings_add", [] { return strings_t()->strings_add("plugin.forward.text") == strings::add("plugin.forward.text"); }},
      {"strings_find_length",
       [] {
         const ID32 id = strings::add("plugin.forward.length");
         uint32_t n = 0, want = 0;
         const char* got = strings_t()->strings_find_length(id, &n);
         return got && got == strings::find(id, &want) && n == want && n == 21;
       }},
      {"strings_dup",
       [] {
         char* got = strings_t()->strings_dup("plugin copy");
         return got && std::string(got) == "plugin copy" && same_owned(got, strings::dup("plugin copy"));
       }},
      {"strings_path_normalize",
       [] { return same_owned(strings_t()->strings_path_normalize("a\\b//c/"), strings::path_normalize("a\\b//c/")); }},
      {"strings_path_ext",
       [] { return std::string(strings_t()->strings_path_ext("dir.x/file.tar.gz")) == strings::path_ext("dir.x/file.tar.gz"); }},
      {"strings_path_dir", [] { return same_owned(strings_t()->strings_path_dir("one/two/three.txt"), strings::path_dir("one/two/three.txt")); }},
      {"strings_trim",
       [] {
         char got[] = "  both ends \t", want[] = "  both ends \t";
         return std::string(strings_t()->strings_trim(got)) == strings::trim(want);
       }},
      {"strings_utf8_match",
       [] {
         return strings_t()->strings_utf8_match("plugin tables", "ptb") == (int)strings::fuzzy_match_simple("ptb", "plugin tables") &&
                strings_t()->strings_utf8_match("plugin tables", "ptb") == 1 && strings_t()->strings_utf8_match("ptb", "plugin tables") == 0;
       }},
      {"strings_find_all",
       [] {
         int score = -1;
         i32 want_score = 0;
         vnRange got{nullptr, 0, 0, 4};
         vn::Array<u32> want(vn::default_allocator());
         const int found = strings_t()->strings_find_all("plugin tables", "ptb", &score, &got);
         const bool match = strings::fuzzy_match("ptb", "plugin tables", &want_score, &want);
         bool ok = found == 1 && match && score == want_score && got.count == want.count && want.count == 3;
         for (u64 i = 0; ok && i < want.count; ++i) ok = ((u32*)got.data)[i] == want.items[i];
         free(got.data);
         return ok;
       }},
  };
  check_rows("strings", rows);
}

const vnSetTable* set_t() { return requested<vnSetTable>(VN_SET_ID); }

void set_rows() {
  const Slot rows[] = {
      {"set_add_tagged / set_remove_tagged",
       [] {
         const vnHandle32 s = set_t()->set_create();
         const u64 a = (3ull << 32) | 70, b = (5ull << 32) | 71;
         set_t()->set_add_tagged(s, a);
         set_t()->set_add_tagged(s, b);
         const bool added = set::contains_tagged(s, a) && set::contains_tagged(s, b) && set::at(s, 1) == 71;
         set_t()->set_remove_tagged(s, a);
         const bool removed = !set::contains_tagged(s, a) && set::contains_tagged(s, b) && set::count(s) == 1;
         set::destroy(s);
         return added && removed;
       }},
      {"set_remove",
       [] {
         const vnHandle32 s = set_t()->set_create();
         set::add(s, 31);
         set::add(s, 32);
         set_t()->set_remove(s, 31);
         const bool ok = !set::contains(s, 31) && set::contains(s, 32) && set::count(s) == 1;
         set::destroy(s);
         return ok;
       }},
      {"set_reserve",
       [] {
         const vnHandle32 s = set_t()->set_create();
         set::add(s, 9);
         set_t()->set_reserve(s, 64);
         const bool ok = set::count(s) == 1 && set::at(s, 0) == 9 && set::contains(s, 9);
         set::destroy(s);
         return ok;
       }},
  };
  check_rows("set", rows);
  const vnToggleTable* t = requested<vnToggleTable>(VN_TOGGLE_ID);
  const u32 g = toggle::create();
  toggle::set(g, 20, true);
  toggle::set(g, 21, true);
  t->toggle_link(g, 20, 21);
  toggle::set(g, 21, false);
  EXPECT("toggle_link: the first key reads off while the second is held off, not the other way round",
         !toggle::get(g, 20) && !toggle::get(g, 21) && [&] {
           toggle::set(g, 21, true);
           toggle::set(g, 20, false);
           const bool other_way = toggle::get(g, 21);
           return other_way;
         }());
  toggle::destroy(g);
}

const vnSettingsTable* settings_t() { return requested<vnSettingsTable>(VN_SETTINGS_ID); }

void settings_rows() {
  const Slot rows[] = {
      {"settings_load",
       [] {
         const ID32 a = core::id32("plugin.fwd.load.a"), b = core::id32("plugin.fwd.load.b");
         const char text[] = "plugin = { fwd = { load = { a = 3 } } }\nplugin.fwd.load.b = 4";
         settings_t()->settings_load("forward.settings", text, 40);
         const bool ok = settings::get_number(a, -1) == 3 && settings::get_type(b) == 0;
         settings::remove(a);
         settings::remove(b);
         return ok;
       }},
      {"settings_apply",
       [] {
         const ID32 key = core::id32("plugin.fwd.applied");
         const char text[] = "plugin = { fwd = { applied = 12 } }";
         const u32 handle = settings::remember_text("forward.settings.asset", 0, text, sizeof text - 1);
         settings_t()->settings_apply(handle);
         const bool ok = handle && settings::get_number(key, -1) == 12;
         settings::remove(key);
         return ok;
       }},
      {"settings_set_int32 / settings_get_int32 (pinned)",
       [] {
         const ID32 key = core::id32("plugin.fwd.int");
         settings_t()->settings_set_int32(key, 41, 0);
         const bool ok = settings::get_int32(key, -1) == 41 && settings::is_pinned(key) &&
                         settings_t()->settings_get_int32(key, -2) == 41 && settings_t()->settings_get_int32(core::id32("plugin.fwd.none"), -2) == -2;
         settings::remove(key);
         return ok;
       }},
      {"settings_set_bool / settings_get_bool (from a file)",
       [] {
         const ID32 key = core::id32("plugin.fwd.bool");
         settings_t()->settings_set_bool(key, true, 1);
         const bool ok = settings::get_bool(key, false) && !settings::is_pinned(key) && settings_t()->settings_get_bool(key, false) &&
                         !settings_t()->settings_get_bool(core::id32("plugin.fwd.none"), false);
         settings::remove(key);
         return ok;
       }},
      {"settings_get_number",
       [] {
         const ID32 key = core::id32("plugin.fwd.number");
         settings::set_number(key, 2.75, false);
         const bool ok = settings_t()->settings_get_number(key, 9.5) == 2.75 &&
                         settings_t()->settings_get_number(core::id32("plugin.fwd.none"), 9.5) == 9.5;
         settings::remove(key);
         return ok;
       }},
  };
  check_rows("settings", rows);
}

const vnLocTable* loc_t() { return requested<vnLocTable>(VN_LOC_ID); }

// The primary and current languages put back after a check.
struct Languages {
  ID32 primary = loc::get_primary(), current = loc::get_language();
  ~Languages() {
    loc::set_primary(primary);
    loc::set_language(current);
  }
};

void loc_rows() {
  const Slot rows[] = {
      {"loc_set_primary / loc_get_primary",
       [] {
         Languages keep;
         loc_t()->loc_set_primary(core::id32("plugin.fr"));
         loc::set_language(core::id32("plugin.de"));
         return loc::get_primary() == core::id32("plugin.fr") && loc_t()->loc_get_primary() == core::id32("plugin.fr");
       }},
      {"loc_set_language / loc_get_language",
       [] {
         Languages keep;
         loc_t()->loc_set_language(core::id32("plugin.de"));
         loc::set_primary(core::id32("plugin.fr"));
         return loc::get_language() == core::id32("plugin.de") && loc_t()->loc_get_language() == core::id32("plugin.de");
       }},
      {"loc_add / loc_get_in_plain",
       [] {
         const u32 fr = core::id32("plugin.fr"), space = core::id32("plugin.fwd.space"), key = core::id32("plugin.fwd.key");
         loc_t()->loc_add(fr, space, key, "bonjour");
         return loc::has(fr, space, key) && !loc::has(fr, key, space) && std::string(loc::get_in_text(fr, space, key)) == "bonjour" &&
                std::string(loc_t()->loc_get_in_plain(fr, space, key)) == "bonjour";
       }},
      {"loc_add_language / loc_get_plural",
       [] {
         const u32 lang = core::id32("plugin.plural.lang"), space = core::id32("plugin.fwd.space"), key = core::id32("plugin.fwd.plural");
         loc_t()->loc_add_language(lang, "Plural-Forms:nplurals=2;plural=(n!=1);");
         const char* forms[2] = {"one thing", "many things"};
         loc::add_plural(lang, space, key, forms, 2);
         int n1 = 0, n5 = 0;
         i32 want = 0;
         const std::string one = loc_t()->loc_get_plural(lang, space, key, 1, &n1), five = loc_t()->loc_get_plural(lang, space, key, 5, &n5);
         return one == "one thing" && n1 == 9 && five == "many things" && n5 == 11 &&
                five == loc::get_plural(lang, space, key, 5, &want) && want == n5;
       }},
  };
  check_rows("loc", rows);
}

void plot_rows() {
  const vnPlotTable* p = requested<vnPlotTable>(VN_PLOT_ID);
  const ID32 kept = core::id32("plugin.fwd.plot.kept"), cleared = core::id32("plugin.fwd.plot.cleared");
  p->plot_define(kept, 8, 0);
  p->plot_define(cleared, 8, 0);
  plot::record(kept, 1.5);
  plot::record(cleared, 2.5);
  EXPECT("plot_has: a defined series is there, another id not",
         p->plot_has(kept) && p->plot_has(kept) == plot::info(kept, nullptr, nullptr, nullptr) &&
             !p->plot_has(core::id32("plugin.fwd.plot.never")));
  plot::record(kept, 2.5);
  EXPECT("plot_average: the engine's average of the series", p->plot_average(kept) == plot::average(kept) && p->plot_average(kept) == 2.0);
  p->plot_clear(cleared);
  EXPECT("plot_clear empties the named series only", plot::latest(cleared) == 0.0 && plot::latest(kept) == 2.5);
  plot::remove(kept);
  plot::remove(cleared);
}

// --- frame --------------------------------------------------------------------------------------

const vnFrameTable* frame_t() { return requested<vnFrameTable>(VN_FRAME_ID); }

// What the frame callbacks saw: each call appends its user's mark, removals their two pointers.
struct Calls {
  std::string order;
  double dt = 0;
  const void* removed_data = nullptr;
  const void* removed_user = nullptr;
  int removals = 0;
};
Calls g_calls;
char g_mark_a = 'a', g_mark_b = 'b', g_mark_c = 'c', g_data = 'd', g_remove_user = 'r';

void mark_tick(double dt, void* user) {
  g_calls.order += *(const char*)user;
  g_calls.dt = dt;
}
void mark_queued(void* user) { g_calls.order += *(const char*)user; }
void mark_removed(void* data, void* remove_user) {
  g_calls.removed_data = data;
  g_calls.removed_user = remove_user;
  ++g_calls.removals;
}

void frame_step(f64 dt) {
  runtime::advance_clock(dt);
  runtime::tick_callbacks(dt);
}

void frame_rows() {
  const Slot rows[] = {
      {"frame_tick_before / frame_tick_after (around an on tick)",
       [] {
         g_calls = {};
         const u32 sim = frame::kSectionSim;
         const u32 after = frame_t()->frame_tick_after(sim, mark_tick, &g_mark_c, 0.0f);
         const u32 on = frame_t()->frame_tick_on(sim, mark_tick, &g_mark_b, 0.0f);
         const u32 before = frame_t()->frame_tick_before(sim, mark_tick, &g_mark_a, 0.0f);
         frame_step(0.125);
         const bool ok = g_calls.order == "abc" && g_calls.dt == 0.125 && frame::tick_valid(before) && frame::tick_valid(after);
         frame::tick_off(before);
         frame::tick_off(on);
         frame::tick_off(after);
         return ok;
       }},
      {"frame_tick_before_with / frame_tick_after_with (on-remove gets data, then remove_user)",
       [] {
         g_calls = {};
         const u32 sim = frame::kSectionSim;
         const u32 after =
             frame_t()->frame_tick_after_with(sim, mark_tick, &g_mark_b, mark_removed, &g_remove_user, &g_data, 0.0f);
         const u32 before =
             frame_t()->frame_tick_before_with(sim, mark_tick, &g_mark_a, mark_removed, &g_remove_user, &g_data, 0.0f);
         const u32 on = frame::tick_on(sim, [](double) { g_calls.order += 'o'; });
         frame_step(0.25);
         frame::tick_off(on);
         const bool ran = g_calls.order == "aob" && g_calls.removals == 0;
         frame::tick_off(before);
         const bool first = g_calls.removals == 1 && g_calls.removed_data == &g_data && g_calls.removed_user == &g_remove_user;
         frame::tick_off(after);
         return ran && first && g_calls.removals == 2;
       }},
      {"frame_tick_once_before / frame_tick_once_after (one run each, then removed)",
       [] {
         g_calls = {};
         const u32 sim = frame::kSectionSim;
         frame_t()->frame_tick_once_after(sim, mark_tick, &g_mark_c, mark_removed, &g_remove_user, &g_data, 0.0f);
         frame_t()->frame_tick_once_before(sim, mark_tick, &g_mark_a, mark_removed, &g_remove_user, &g_data, 0.0f);
         const u32 on = frame::tick_on(sim, [](double) { g_calls.order += 'b'; });
         frame_step(0.125);
         frame_step(0.125);
         frame::tick_off(on);
         return g_calls.order == "abcb" && g_calls.removals == 2 && g_calls.removed_data == &g_data &&
                g_calls.removed_user == &g_remove_user;
       }},
      {"frame_tick_unschedule",
       [] {
         g_calls = {};
         const u32 h = frame_t()->frame_tick_schedule(0.5, 0, mark_queued, &g_mark_a, mark_removed, &g_remove_user, &g_data);
         const bool live = frame::schedule_valid(h);
         const bool off = frame_t()->frame_tick_unschedule(h);
         frame_step(1.0);
         return live && off && !frame::schedule_valid(h) && g_calls.order.empty() && !frame_t()->frame_tick_unschedule(h);
       }},
      {"frame_tick_next / frame_tick_end (each in its own queue)",
       [] {
         g_calls = {};
         const u64 next = frame::queued_count(frame::Queue::next), end = frame::queued_count(frame::Queue::end);
         frame_t()->frame_tick_next(mark_queued, &g_mark_a);
         frame_t()->frame_tick_end(mark_queued, &g_mark_b);
         const bool queued = frame::queued_count(frame::Queue::next) == next + 1 && frame::queued_count(frame::Queue::end) == end + 1;
         frame::process_tick_queue(vn::default_allocator(), frame::Queue::end);
         const bool end_first = g_calls.order == "b";
         frame::process_tick_queue(vn::default_allocator(), frame::Queue::next);
         return queued && end_first && g_calls.order == "ba";
       }},
      {"frame_flush_tick_queue",
       [] {
         g_calls = {};
         frame::tick_queue([] { g_calls.order += 'q'; });
         frame_t()->frame_flush_tick_queue();
         return g_calls.order == "q" && frame::queued_count(frame::Queue::tick) == 0;
       }},
      {"frame_index",
       [] {
         runtime::frame_counters_begin();
         const u64 first = frame_t()->frame_index();
         runtime::frame_counters_begin();
         return first == frame::index() - 1 && frame_t()->frame_index() == frame::index();
       }},
      {"frame_now",
       [] {
         runtime::advance_clock(3.0);
         const double before = runtime::now(), got = frame_t()->frame_now(), after = runtime::now();
         return before >= 3.0 && before <= got && got <= after;
       }},
      {"frame_reset_clock",
       [] {
         const double was = runtime::now() + 500.0;
         runtime::advance_clock(500.0);
         frame_t()->frame_reset_clock();
         const bool reset = runtime::now() < 100.0;
         runtime::advance_clock(was);  // the suites after this one see a clock that never went back
         return reset;
       }},
      {"frame_delta / frame_delta_average / frame_start_time",
       [] {
         runtime::frame_counters_begin();
         runtime::frame_counters_delta();
         const bool same = frame_t()->frame_delta() == frame::delta() &&
                           frame_t()->frame_delta_average() == frame::delta_average() &&
                           frame_t()->frame_start_time() == frame::start_time() && frame::delta() != frame::start_time();
         runtime::frame_counters_delta();  // the suites after this one see a delta under a frame, not the moved clock's
         return same;
       }},
  };
  check_rows("frame", rows);
}

// --- audio --------------------------------------------------------------------------------------

const vnAudioTable* audio_t() { return requested<vnAudioTable>(VN_AUDIO_ID); }

// The offline mixer with a half-second tone defined as "plugin/forward/tone".
struct Sound {
  audio::testing::Offline offline;
  const ID32 asset = core::id32("plugin/forward/tone");
  u32 src = 0;
  Sound() {
    const audio::testing::Bytes wav = audio::testing::tone(0.5);
    audio::define_source(asset, wav.data(), wav.size());
    src = audio::source(asset);
  }
};

// The engine's record of one voice or bus (`list` is voices_info or buses_info).
template <typename Info>
bool info_of(void (*list)(vn::Array<Info>&), u32 handle, Info& out) {
  vn::Array<Info> all(vn::default_allocator());
  list(all);
  for (const Info& i : all)
    if (i.handle == handle) {
      out = i;
      return true;
    }
  return false;
}
bool voice_info(u32 voice, audio::VoiceInfo& out) { return info_of(audio::voices_info, voice, out); }
bool bus_info(u32 bus, audio::BusInfo& out) { return info_of(audio::buses_info, bus, out); }

// A spatial voice's pan, volume and Doppler speed after the 3D tick: the slot's listener or emitter against
// the engine's, and a second placement that must differ (so the check reads the placement).
struct Heard {
  f32 pan = 0, volume = 0, speed = 0;
  bool operator==(const Heard& o) const { return pan == o.pan && volume == o.volume && speed == o.speed; }
};
Heard heard(u32 voice) {
  audio::tick_3d_audio(1.0 / 60);
  audio::VoiceInfo v{};
  voice_info(voice, v);
  return {v.pan, v.final_volume, v.speed};
}

void audio_rows() {
  const Slot rows[] = {
      {"audio_source_from_bytes / audio_duration",
       [] {
         audio::testing::Offline offline;
         const audio::testing::Bytes wav = audio::testing::tone(0.75);
         const ID32 asset = core::id32("plugin/forward/bytes");
         audio_t()->audio_source_from_bytes(asset, wav.data(), (int)wav.size());
         const u32 src = audio::source(asset);
         return audio::valid(src) && std::fabs(audio::source_duration(src) - 0.75) < 1e-3 &&
                audio_t()->audio_duration(src) == audio::source_duration(src);
       }},
      {"audio_source_from_bytes (no bytes or none of them: nothing defined)",
       [] {
         audio::testing::Offline offline;
         const audio::testing::Bytes wav = audio::testing::tone(0.25);
         const i32 before = audio::source_definitions();
         audio_t()->audio_source_from_bytes(core::id32("plugin/forward/none"), nullptr, 64);
         audio_t()->audio_source_from_bytes(core::id32("plugin/forward/none"), wav.data(), 0);
         return audio::source_definitions() == before;
       }},
      {"audio_source / audio_cue / audio_container",
       [] {
         Sound s;
         const u32 src = audio_t()->audio_source(s.asset), cue = audio_t()->audio_cue(s.asset), box = audio_t()->audio_container(s.asset);
         return audio::kind_of(src) == audio::kKindSource && audio::kind_of(cue) == audio::kKindCue &&
                audio::kind_of(box) == audio::kKindContainer && audio::source_asset(src) == s.asset && audio::source_asset(box) == s.asset;
       }},
      {"audio_play / audio_loop (spatial, bus)",
       [] {
         Sound s;
         const u32 bus = audio::bus_create(0.5f, 2, core::id32("plugin/forward/bus"));
         const u32 once = audio_t()->audio_play(s.src, true, bus), looped = audio_t()->audio_loop(s.src, false, 0);
         audio::VoiceInfo a{}, b{};
         return voice_info(once, a) && voice_info(looped, b) && a.spatial && !a.looping && a.bus == bus && !b.spatial && b.looping &&
                b.bus != bus;
       }},
      {"audio_stop",
       [] {
         Sound s;
         const u32 kept = audio::play(s.src, false, 0, -1.0f), stopped = audio::play(s.src, false, 0, -1.0f);
         audio_t()->audio_stop(stopped);
         return !audio::playing(stopped) && audio::playing(kept);
       }},
      {"audio_pan / audio_pan_of",
       [] {
         Sound s;
         const u32 v = audio::play(s.src, false, 0, -1.0f);
         audio_t()->audio_pan(v, -0.375f);
         const bool set = audio::pan_of(v) == -0.375f;
         audio::pan(v, 0.625f);
         return set && audio_t()->audio_pan_of(v) == 0.625f;
       }},
      {"audio_volume",
       [] {
         Sound s;
         const u32 v = audio::play(s.src, false, 0, -1.0f);
         audio_t()->audio_volume(v, 0.3125f);
         return audio::volume_of(v) == 0.3125f;
       }},
      {"audio_pitch / audio_pitch_of",
       [] {
         Sound s;
         const u32 v = audio::play(s.src, false, 0, -1.0f);
         audio_t()->audio_pitch(v, 1.5f);
         const bool set = audio::pitch_of(v) == 1.5f;
         audio::pitch(v, 0.75f);
         return set && audio_t()->audio_pitch_of(v) == 0.75f;
       }},
      {"audio_pause",
       [] {
         Sound s;
         const u32 v = audio::play(s.src, false, 0, -1.0f);
         audio_t()->audio_pause(v, true);
         const bool paused = audio::pause_of(v);
         audio_t()->audio_pause(v, false);
         return paused && !audio::pause_of(v);
       }},
      {"audio_bus_create / audio_bus_valid / audio_bus_destroy",
       [] {
         audio::testing::Offline offline;
         const ID32 asset = core::id32("plugin/forward/bus");
         const u32 bus = audio_t()->audio_bus_create(0.25f, 1, asset);
         audio::BusInfo info{};
         const bool made = bus_info(bus, info) && info.volume == 0.25f && info.channels == 1 && info.asset == asset &&
                           audio_t()->audio_bus_valid(bus);
         return made && audio_t()->audio_bus_destroy(bus) && !audio::bus_valid(bus) && !audio_t()->audio_bus_valid(bus);
       }},
      {"audio_bus_set_channels / audio_bus_set_volume / audio_bus_get_volume",
       [] {
         audio::testing::Offline offline;
         const u32 bus = audio::bus_create(1.0f, 2, core::id32("plugin/forward/bus"));
         audio_t()->audio_bus_set_channels(bus, 1);
         audio_t()->audio_bus_set_volume(bus, 0.625f);
         audio::BusInfo info{};
         const bool set = bus_info(bus, info) && info.channels == 1 && audio::bus_get_volume(bus) == 0.625f;
         audio::bus_set_volume(bus, 0.125f);
         return set && audio_t()->audio_bus_get_volume(bus) == 0.125f;
       }},
      {"audio_set_listener",
       [] {
         Sound s;
         const u32 v = audio::play(s.src, true, 0, -1.0f);
         const f32 emitter[3] = {4, 0, -1}, still[3] = {0, 0, 0};
         audio::set_3d(v, emitter, still, 1.0f, 1, 1.0f, 50.0f, 1.0f);
         audio_t()->audio_set_listener(1, 0.5f, 2, 1, 0.5f, 1, 0, 1, 0, 0.25f, 0, 0.5f);
         const Heard by_slot = heard(v);
         const f32 p[3] = {1, 0.5f, 2}, at[3] = {1, 0.5f, 1}, up[3] = {0, 1, 0}, vel[3] = {0.25f, 0, 0.5f};
         audio::set_listener(p, at, up, vel);
         const Heard by_engine = heard(v);
         const f32 p2[3] = {-3, 0, 2}, at2[3] = {-3, 0, 3};
         audio::set_listener(p2, at2, up, vel);
         return by_slot == by_engine && !(heard(v) == by_engine);
       }},
      {"audio_set_3d",
       [] {
         Sound s;
         const u32 v = audio::play(s.src, true, 0, -1.0f);
         const f32 origin[3] = {0, 0, 0}, ahead[3] = {0, 0, -1}, up[3] = {0, 1, 0};
         audio::set_listener(origin, ahead, up, origin);
         audio_t()->audio_set_3d(v, 3, 0.5f, -2, 0.25f, 0, 0.5f, 0.8f, 1, 1.5f, 20.0f, 0.9f);
         const Heard by_slot = heard(v);
         const f32 p[3] = {3, 0.5f, -2}, vel[3] = {0.25f, 0, 0.5f};
         audio::set_3d(v, p, vel, 0.8f, 1, 1.5f, 20.0f, 0.9f);
         const Heard by_engine = heard(v);
         const f32 p2[3] = {-6, 0.5f, -2};
         audio::set_3d(v, p2, vel, 0.8f, 1, 1.5f, 20.0f, 0.9f);
         return by_slot == by_engine && !(heard(v) == by_engine);
       }},
  };
  check_rows("audio", rows);
}

// --- config -------------------------------------------------------------------------------------

const vnConfigTable* config_t() { return requested<vnConfigTable>(VN_CONFIG_ID); }
constexpr const char* kPrimitives = "vorn: blocks/test/test_primitives.block";

// A configuration record "plugin.forward" of the primitives fixture type in the engine's store
// (registered once, as the registry keeps its records for the process), or 0 without config.
blocks::BlockStruct forward_config() {
  static blocks::BlockStruct block = 0;
  if (block || !config::initialized() || !blocks::initialized()) return block;
  if (!blocks::has_block(strings::add(kPrimitives))) {
    const std::string text = vorn::test::blocks_fixture::read_source("core/runtime/blocks/fixtures/test_primitives.block.vn");
    if (text.empty() || !blocks::define(strings::add(kPrimitives), text.data(), text.size())) return 0;
  }
  block = blocks::create(strings::add(kPrimitives));
  config::register_config("plugin.forward", block, blocks::add(block));
  return block;
}

void config_rows() {
  if (!forward_config()) {
    VORN_SKIP("plugin.tables", "config: each slot the engine's read or write", "the runtime has no config or blocks store");
    return;
  }
  const Slot rows[] = {
      {"config_get_int32",
       [] {
         config::set_number("plugin.forward.n", -3);
         return config_t()->config_get_int32("plugin.forward.n", 17) == -3 &&
                config_t()->config_get_int32("plugin.forward.none", 17) == 17;
       }},
      {"config_get_bool",
       [] {
         config::set_bool("plugin.forward.b", true);
         return config_t()->config_get_bool("plugin.forward.b", false) && !config_t()->config_get_bool("plugin.forward.none", false);
       }},
      {"config_get_string",
       [] {
         config::set_string("plugin.forward.string", "seven");
         int n = 0, m = 0;
         const std::string got = config_t()->config_get_string("plugin.forward.string", "fallback", &n);
         const std::string missing = config_t()->config_get_string("plugin.forward.none", "fallback", &m);
         return got == "seven" && n == 5 && missing == "fallback" && m == 8;
       }},
      {"config_get_float2",
       [] {
         config::set_float2("plugin.forward.f64vec2", {2.5, -4});
         const vnDouble2 v = config_t()->config_get_float2("plugin.forward.f64vec2", vnDouble2{9, 9});
         const vnDouble2 f = config_t()->config_get_float2("plugin.forward.none", vnDouble2{7, 8});
         return v.x == 2.5 && v.y == -4 && f.x == 7 && f.y == 8;
       }},
      {"config_get_float3",
       [] {
         config::set_float3("plugin.forward.f64vec3", {1.5, -2, 3.25});
         const vnDouble3 v = config_t()->config_get_float3("plugin.forward.f64vec3", vnDouble3{9, 9, 9});
         const vnDouble3 f = config_t()->config_get_float3("plugin.forward.none", vnDouble3{6, 7, 8});
         return v.x == 1.5 && v.y == -2 && v.z == 3.25 && f.x == 6 && f.z == 8;
       }},
      {"config_get_float4",
       [] {
         config::set_float4("plugin.forward.f64vec4", {0.5, -1, 2, 4.5});
         const vnDouble4 v = config_t()->config_get_float4("plugin.forward.f64vec4", vnDouble4{9, 9, 9, 9});
         const vnDouble4 f = config_t()->config_get_float4("plugin.forward.none", vnDouble4{5, 6, 7, 8});
         return v.x == 0.5 && v.y == -1 && v.z == 2 && v.w == 4.5 && f.x == 5 && f.w == 8;
       }},
      {"config_get_color",
       [] {
         config::set_color("plugin.forward.color", {0.125f, 0.25f, 0.5f, 0.75f});
         const vnFloat4 v = config_t()->config_get_color("plugin.forward.color", vnFloat4{1, 1, 1, 1});
         const vnFloat4 f = config_t()->config_get_color("plugin.forward.none", vnFloat4{0.2f, 0.4f, 0.6f, 0.8f});
         return v.x == 0.125f && v.y == 0.25f && v.z == 0.5f && v.w == 0.75f && f.x == 0.2f && f.w == 0.8f;
       }},
      {"config_set_number",
       [] {
         config_t()->config_set_number("plugin.forward.number", 6.75);
         return config::get_number("plugin.forward.number", 0) == 6.75;
       }},
      {"config_set_int32",
       [] {
         config_t()->config_set_int32("plugin.forward.n", 4321);
         return config::get_number("plugin.forward.n", 0) == 4321;
       }},
      {"config_set_bool",
       [] {
         config::set_bool("plugin.forward.boolean", true);
         config_t()->config_set_bool("plugin.forward.boolean", false);
         const bool off = !config::get_bool("plugin.forward.boolean", true);
         config_t()->config_set_bool("plugin.forward.boolean", true);
         return off && config::get_bool("plugin.forward.boolean", false);
       }},
      {"config_set_string",
       [] {
         config_t()->config_set_string("plugin.forward.string", "plugin text");
         return std::string(config::get_string("plugin.forward.string", "")) == "plugin text";
       }},
      {"config_set_color",
       [] {
         config_t()->config_set_color("plugin.forward.c", vnFloat4{0.9f, 0.1f, 0.3f, 0.6f});
         const glm::vec4 c = config::get_color("plugin.forward.c", glm::vec4(0));
         return c.x == 0.9f && c.y == 0.1f && c.z == 0.3f && c.w == 0.6f;
       }},
      {"config_set_float2",
       [] {
         config_t()->config_set_float2("plugin.forward.f64vec2", vnDouble2{-7.5, 3});
         const glm::dvec2 v = config::get_float2("plugin.forward.f64vec2", glm::dvec2(0));
         return v.x == -7.5 && v.y == 3;
       }},
      {"config_set_float3",
       [] {
         config_t()->config_set_float3("plugin.forward.f64vec3", vnDouble3{4, -5.5, 6.25});
         const glm::dvec3 v = config::get_float3("plugin.forward.f64vec3", glm::dvec3(0));
         return v.x == 4 && v.y == -5.5 && v.z == 6.25;
       }},
      {"config_set_float4",
       [] {
         config_t()->config_set_float4("plugin.forward.f64vec4", vnDouble4{8, -9, 10.5, -11.25});
         const glm::dvec4 v = config::get_float4("plugin.forward.f64vec4", glm::dvec4(0));
         return v.x == 8 && v.y == -9 && v.z == 10.5 && v.w == -11.25;
       }},
      {"config_get_block",
       [] {
         return config_t()->config_get_block("plugin.forward") == config::get_block("plugin.forward") &&
                config_t()->config_get_block("plugin.forward") == forward_config() && config_t()->config_get_block("plugin.none") == 0;
       }},
      {"config_log",
       [] {
         vorn::test::LogCapture log(spdlog::level::info);
         config_t()->config_log("plugin.forward");
         return log.has("`plugin.forward`:") && !log.has("not registered");
       }},
  };
  check_rows("config", rows);
}

// --- assets and assets_get ----------------------------------------------------------------------

const vnAssetsTable* assets_t() { return requested<vnAssetsTable>(VN_ASSETS_ID); }
constexpr ID32 kThing = core::id32("vorn: type/plugin_forward.asset");

void assets_rows() {
  const Slot rows[] = {
      {"assets_set_handle / assets_get_id_from_handle",
       [] {
         assets::testing::ScopedRegistry registry;
         const ID32 a = strings::add("plugin/forward/a"), b = strings::add("plugin/forward/b");
         assets_t()->assets_set_handle(kThing, a, 71);
         assets::set_handle(kThing, b, 72);
         return assets::get_handle(kThing, a) == 71 && assets::get_handle(core::id32("vorn: type/other.asset"), a) == 0 &&
                assets_t()->assets_get_id_from_handle(kThing, 72) == b && assets_t()->assets_get_id_from_handle(kThing, 71) == a;
       }},
      {"assets_has_data / assets_get_data",
       [] {
         assets::testing::ScopedRegistry registry;
         static const u8 bytes[] = {1, 2, 3, 4, 5};
         const ID32 a = strings::add("plugin/forward/a"), b = strings::add("plugin/forward/b");
         assets::set_parcel_data(kThing, a, bytes, 5);
         uint64_t size = 0;
         bool owned = true;
         const void* got = assets_t()->assets_get_data(kThing, a, &size, &owned);
         return assets_t()->assets_has_data(kThing, a) && !assets_t()->assets_has_data(kThing, b) && got == bytes && size == 5 &&
                !owned && !assets_t()->assets_get_data(kThing, b, &size, &owned);
       }},
      {"assets_is_loaded",
       [] {
         assets::testing::ScopedRegistry registry;
         const ID32 a = strings::add("plugin/forward/a"), b = strings::add("plugin/forward/b");
         assets::mark_loaded(kThing, a);
         return assets_t()->assets_is_loaded(kThing, a) && !assets_t()->assets_is_loaded(kThing, b);
       }},
      {"assets_get_block",
       [] {
         assets::testing::ScopedRegistry registry;
         vorn::test::blocks_fixture::Scope scope;
         const blocks::BlockStruct block = blocks::create(strings::add("vorn: blocks/test/test.block"));
         assets::register_asset_block(kThing, block, false);
         const bool ok = assets_t()->assets_get_block(kThing) == block && assets_t()->assets_get_block(core::id32("vorn: type/none.asset")) == 0;
         blocks::destroy(block);
         return ok;
       }},
  };
  check_rows("assets", rows);

  // Each typed getter answers the handle of its own type: one asset holds a distinct handle
  // under every type, so a getter reading another type's handle shows.
  assets::testing::ScopedRegistry registry;
  const vnAssetsGetTable* g = requested<vnAssetsGetTable>(VN_ASSETS_GET_ID);
  const ID32 asset = strings::add("plugin/forward/typed");
  const struct {
    const char* name;
    vnHandle32 (*slot)(vnID32);
    const char* type;
  } typed[] = {
      {"assets_get_font", g->assets_get_font, "vorn: type/font.asset"},
      {"assets_get_skeleton", g->assets_get_skeleton, "vorn: type/skeleton.asset"},
      {"assets_get_skeleton_constraints", g->assets_get_skeleton_constraints, "vorn: type/skeleton_constraints.asset"},
      {"assets_get_clip", g->assets_get_clip, "vorn: type/clip.asset"},
      {"assets_get_retarget_map", g->assets_get_retarget_map, "vorn: type/retarget_map.asset"},
      {"assets_get_mesh", g->assets_get_mesh, "vorn: type/mesh.asset"},
      {"assets_get_atlas", g->assets_get_atlas, "vorn: type/atlas.asset"},
      {"assets_get_image", g->assets_get_image, "vorn: type/image.asset"},
      {"assets_get_material", g->assets_get_material, "vorn: type/material.asset"},
      {"assets_get_anim", g->assets_get_anim, "vorn: type/anim.asset"},
      {"assets_get_tiles", g->assets_get_tiles, "vorn: type/tiles.asset"},
      {"assets_get_text_style", g->assets_get_text_style, "vorn: type/text.style.asset"},
  };
  u32 handle = 100;
  for (const auto& t : typed) assets::set_handle(core::id32(t.type), asset, ++handle);
  handle = 100;
  for (const auto& t : typed) {
    ++handle;
    EXPECT(std::string("assets_get / ") + t.name + ": the handle stored under its type", t.slot(asset) == handle &&
                                                                                           t.slot(asset) == assets::get_handle(core::id32(t.type), asset));
  }
}

void _vorn_test_register_plugin_tables_forward() {
  using vorn::test::register_test;
  register_test("plugin.tables", "colors: each slot the engine's conversion", colors_rows);
  register_test("plugin.tables", "core: each slot the engine's UUID, base-62 and hash", core_rows);
  register_test("plugin.tables", "easing: each shape and direction the engine's", easing_rows);
  register_test("plugin.tables", "curve: each slot the engine's read or change", curve_rows);
  register_test("plugin.tables", "random: each draw the engine's from the same seed", random_rows);
  register_test("plugin.tables", "random: shutdown and init", random_lifetime);
  register_test("plugin.tables", "io: each slot the engine's file, folder and environment answer", io_rows);
  register_test("plugin.tables", "strings: each slot the engine's table and text helper", strings_rows);
  register_test("plugin.tables", "set and toggle: removals, tagged items, reserve, links", set_rows);
  register_test("plugin.tables", "settings: loads, applies, pinned and file writes", settings_rows);
  register_test("plugin.tables", "loc: languages, texts and plurals", loc_rows);
  register_test("plugin.tables", "plot: has and clear", plot_rows);
  register_test("plugin.tables", "audio: sources, voices, buses and the 3D placement", audio_rows);
  register_test("plugin.tables", "config: each slot the engine's read or write", config_rows);
  register_test("plugin.tables", "assets and assets_get: handles, data, loaded, blocks, typed getters", assets_rows);
  register_test("plugin.tables", "frame: ticks around a section's on list, removals, queues and the clock", frame_rows);
}

VORN_TEST_REGISTRAR(_vorn_test_register_plugin_tables_forward);

}}  // namespace ::VORN_UNIT

}  // namespace vorn::plugin::forward_test
