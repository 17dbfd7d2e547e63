#include <SDL2/SDL.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "core/runtime/audio/vorn.audio.h"
#include "core/runtime/audio/vorn.audio.internal.h"
#include "core/runtime/audio/vorn.audio.tests.h"
#include "core/runtime/assets/vorn.assets.tests.h"
#include "core/runtime/blocks/vorn.blocks.h"
#include "core/runtime/core/vn/memory.h"
#include "core/runtime/profiler/vorn.profiler.h"
#include "core/runtime/strings/vorn.strings.intern.h"
#include "core/runtime/test/vorn.test.h"
#include "core/runtime/test/vorn.test.support.h"
#include "core/runtime/vorn.config.h"
#include "core/runtime/vorn.runtime.ticks.h"

namespace { namespace VORN_UNIT {

VORN_TEST_SUITE("audio");

namespace {

using namespace vorn;
using namespace vorn::audio;
using namespace vorn::audio::testing;

void define(ID32 asset, const Bytes& b) { define_source(asset, b.data(), b.size()); }

void mix_seconds(f64 seconds) {
  static std::vector<f32> out(4096 * 2);
  u64 frames = u64(seconds * audio::engine()->sample_rate());
  while (frames > 0) {
    u32 n = frames > 4096 ? 4096 : u32(frames);
    audio::engine()->mix(out.data(), n);
    frames -= n;
  }
}

const log::Entry& newest() { return log::get(log::count() - 1); }

bool entry_is(const log::Entry& e, ID32 ev, ID32 reason) { return e.event == ev && e.reason == reason; }

// --- module and event log ----------------------------------------------------------------

void register_module() {
  vorn::test::register_test("audio", "event log", [] {
    Offline o;
    const log::Entry& first = log::get(0);
    EXPECT("start logs device created with the device rate",
           entry_is(first, kEventDevice, kReasonCreated) && first.value == f32(kRate) && first.sequence == log::total() &&
               first.voice == 0 && first.source == 0 && first.asset == 0 && first.bus == 0);
    EXPECT("the ring holds 4096", log::capacity() == 4096);

    log::clear();
    u64 base = log::total();
    for (i32 i = 0; i < 4100; ++i) log::event(kEventPlayed, kReasonUser, u32(i), 0, 0, 0.0f);
    EXPECT("4100 appends: 4096 held", log::count() == 4096);
    EXPECT("entry 0 is the fifth append", log::get(0).sequence == base + 5 && log::get(0).voice == 4);
    EXPECT("4 fell off, total counts all", log::fell_off() == 4 && log::total() == base + 4100);
    EXPECT("newest is the last append", newest().sequence == base + 4100 && newest().voice == 4099);

    log::clear();
    EXPECT("clear empties", log::count() == 0 && log::fell_off() == 0);
    log::event(kEventBus, kReasonCreated, 0, 7, 1, 0.5f);
    EXPECT("sequence keeps running after a clear", log::get(0).sequence == base + 4101 && log::get(0).asset == 7);

    log::set_paused(true);
    log::event(kEventBus, kReasonDestroyed, 0, 7, 1, 0.0f);
    EXPECT("paused log drops appends", log::paused() && log::count() == 1 && log::total() == base + 4101);
    log::set_paused(false);

    for (i32 i : {-1, log::count(), 5000}) {
      const log::Entry& e = log::get(i);
      EXPECT("an index outside the log answers unknown, every field empty",
             e.event == kEventUnknown && e.reason == kReasonUnknown && e.sequence == 0 && e.frame == 0 && e.time == 0 &&
                 e.voice == 0 && e.source == 0 && e.asset == 0 && e.bus == 0 && e.value == 0);
    }
    EXPECT("names of events and reasons", std::string(log::name(kEventDevirtualized)) == "devirtualized" &&
                                              std::string(log::name(kReasonOwnerGone)) == "owner_gone");
    EXPECT("an id nobody registered is unknown", std::string(log::name(core::id32("no such audio event"))) == "unknown");
  });

  // Sound and bus assets load through the registry live when the module starts (a registry of
  // its own here): sounds from their compiled bytes, buses from their rows.
  vorn::test::register_test("audio", "asset loaders of the registry the module starts with", [] {
    assets::testing::ScopedRegistry registry;
    Offline o;
    Bytes bytes = tone(0.5);
    ID32 sound = core::id32("audio/loader/beep.wav"), bus = core::id32("audio/loader/music.bus");
    assets::testing::load_bytes(kSourceAssetType, sound, bytes.data(), bytes.size());
    EXPECT("a sound asset's bytes define its source", std::fabs(duration(sound) - 0.5) < 1e-9);
    vn::Array<ID32> rows(vn::default_allocator()), data(vn::default_allocator());
    vn::array::push(rows, bus);
    assets::run_loaders(kBusAssetType, rows, data, 0);
    EXPECT("a bus asset's row makes its bus", bus_valid(assets::get_handle(kBusAssetType, bus)));
    assets::set_parcel_data(kSourceAssetType, sound, nullptr, 0);
  });

  // A sound asset whose last page claims a length no buffer holds (a mod's or a downloaded
  // project's file): one line naming the asset, its source defined empty, the game goes on.
  vorn::test::register_test("audio", "a sound asset whose length does not fit is refused in one line", [] {
    assets::testing::ScopedRegistry registry;
    Offline o;
    const bool named = strings::initialized();
    struct Row {
      const char* what;
      u32 channels;
      u64 granule;
      const char* text;  // null: an asset whose id has no text
    } rows[] = {
        {"4 s of stereo claiming 2^61 + 100 frames", 2, (1ull << 61) + 100, "audio/crafted/stereo.ogg"},
        {"4 s of mono claiming 2^62 + 100 frames", 1, (1ull << 62) + 100, "audio/crafted/mono.ogg"},
        {"the stereo one under an id without a text", 2, (1ull << 61) + 100, nullptr},
    };
    for (const Row& r : rows) {
      if (r.text && !named) continue;
      const ID32 id = r.text ? strings::add(r.text) : core::id32("audio/crafted/no text");
      const std::string name = r.text ? r.text : fmt::format("{:#010x}", id);
      Bytes file = ogg_claiming(r.channels, 4.0, r.granule);
      vorn::test::LogCapture log(spdlog::level::warn);
      assets::testing::load_bytes(kSourceAssetType, id, file.data(), file.size());
      EXPECT((std::string(r.what) + ": one line names `" + name + "` (" + log.text() + ")").c_str(),
             log.count("vorn / ") == 1 && log.has("`" + name + "` is refused"));
      EXPECT((std::string(r.what) + ": its source is defined with no length").c_str(),
             entry_is(newest(), kEventSource, kReasonDefined) && newest().asset == id && duration(id) == 0.0);
      assets::set_parcel_data(kSourceAssetType, id, nullptr, 0);
    }
    Bytes bytes = tone(0.5);
    ID32 sound = core::id32("audio/crafted/after.wav");
    assets::testing::load_bytes(kSourceAssetType, sound, bytes.data(), bytes.size());
    u32 v = play(source(sound), false, 0, 1.0f);
    EXPECT("a sound loaded after them plays", std::fabs(duration(sound) - 0.5) < 1e-9 && v != kRefused && playing(v));
    assets::set_parcel_data(kSourceAssetType, sound, nullptr, 0);
  });

  // The module's tick before the visual section drains the meter and places 3D voices; a
  // shutdown takes it off.
  vorn::test::register_test("audio", "the visual tick", [] {
    if (!frame::ticks_initialized()) return VORN_SKIP(kSuite, "the visual tick", "the frame ticks are not started");
    vn::Array<u32>& list = *frame::section_list(frame::kSectionVisual, frame::kTickBefore);
    std::vector<u32> before(list.items, list.items + list.count);
    Offline o;
    vn::Array<u32> added(vn::default_allocator());
    for (u32 h : list)
      if (std::find(before.begin(), before.end(), h) == before.end()) vn::array::push(added, h);
    define(5, tone(0.5));
    u32 v = play(source(5), true, 0, 1.0f);
    f32 at[3] = {1, 0, 0}, still[3] = {0, 0, 0};
    set_3d(v, at, still, 1.0f, mixer::INVERSE_DISTANCE, 1.0f, 50.0f, 1.0f);
    std::vector<f32> block(4800 * 2, 0.5f);
    loudness::Format stereo{48000, 2};
    loudness::postmix(nullptr, &stereo, block.data(), i32(block.size() * 4));
    frame::run_tick_list(1.0 / 60.0, added);
    EXPECT("one tick: the meter's block counted, the placed voice started",
           added.count == 1 && loudness::result().blocks == 1 && !pause_of(v));
    shutdown();
    EXPECT("shutdown takes the tick off", added.count == 1 && !frame::tick_valid(added.items[0]));
  });

  // With no rate set the device opens at the rate the driver reports as its default.
  vorn::test::register_test("audio", "the device's default rate", [] {
    Offline o;
    const i32 rate = default_device_rate();
    if (rate <= 0) return VORN_SKIP(kSuite, "a start at the default rate", "the audio driver reports no default format");
    shutdown();
    init();
    AudioState s;
    state(s);
    EXPECT("no rate set: the device opens at the driver's default", s.sample_rate == u32(rate));
  });

  vorn::test::register_test("audio", "state summary", [] {
    Offline o;
    AudioState s;
    state(s);
    EXPECT("offline mixer summary", s.ceiling == 1024 && s.sample_rate == kRate && s.channels == 2 &&
                                        s.max_active == 128 && std::string(s.backend) == "offline");
    define(1, tone(1.0));
    define(2, tone(0.5));
    bus_create(1.0f, 2, 0);
    state(s);
    EXPECT("waves, buses and decoded bytes", s.waves == 2 && s.buses == 1 &&
                                                 s.decoded_bytes == u64(kRate + kRate / 2) * 4 && s.voices == 1);
    shutdown();
    state(s);
    EXPECT("not running: zeros and backend none",
           !running() && s.voices == 0 && s.waves == 0 && s.sample_rate == 0 && std::string(s.backend) == "none");
    EXPECT("not running: a bus is refused with handle 0", bus_create(1.0f, 2, 0) == 0);
  });

  // A project's own `vorn.audio` settings reach the mixer at start; a count of 0 or below takes
  // the default. Registered in a child, so the process keeps the engine's settings.
  vorn::test::register_test("audio", "the project's audio settings", [] {
    if (!config::initialized()) return VORN_SKIP(kSuite, "the project's audio settings", "the config module is not started");
#if defined(VORN_TEST_TSAN)
    // The child starts the mixer's thread, which a fork of the threaded test process may not.
    return VORN_SKIP(kSuite, "the project's audio settings", "a forked child cannot start threads under ThreadSanitizer");
#endif
    struct Row {
      i32 rate, buffer, channels, voices;
      f64 volume;
      const char* expected;
    };
    const Row rows[] = {
        {22050, 512, 1, 1, 0.5, "22050 512 1 1 0.50"},
        {96000, 2048, 6, 7, 0.25, "96000 2048 6 7 0.25"},
        {1, 1, 2, 2, 0.75, "1 1 2 2 0.75"},
        {0, 0, 0, 0, 1.0, "44100 1024 2 128 1.00"},
        {-5, -1, -2, -3, 1.0, "44100 1024 2 128 1.00"},
    };
    Offline o;
    shutdown();
    vorn::test::TempDir temp;
    vorn::test::put_file(temp.at("audio.block.vn"),
                         "block = { fields = [ { name = \"sample_rate\" type = \"number\" }"
                         " { name = \"buffer_frames\" type = \"number\" } { name = \"channels\" type = \"number\" }"
                         " { name = \"max_voices\" type = \"number\" } { name = \"master_volume\" type = \"number\" } ] }");
    vorn::test::ChildResult child = vorn::test::run_child(
        [&] {
          config::set_project_root(temp.path.c_str());
          const char list[] =
              "configs = [ { config_id = \"vorn.audio\" block_type = \"vorn: config/test/audio.config\""
              " def = \"audio.block.vn\" } ]";
          if (config::load_entry_configs("audio settings", list, strlen(list)) != 1) vorn::test::child_exit(3);
          for (const Row& r : rows) {
            config::set_int32("vorn.audio.sample_rate", r.rate);
            config::set_int32("vorn.audio.buffer_frames", r.buffer);
            config::set_int32("vorn.audio.channels", r.channels);
            config::set_int32("vorn.audio.max_voices", r.voices);
            config::set_number("vorn.audio.master_volume", r.volume);
            init_with(mixer::OFFLINE);
            AudioState s;
            state(s);
            printf("[%u %u %u %u %.2f]\n", s.sample_rate, s.buffer_frames, s.channels, s.max_active, s.master_volume);
            shutdown();
          }
          fflush(stdout);
          vorn::test::child_exit(0);
        },
        vorn::test::kChildStdout);
    EXPECT("the settings register in the child", child.clean());
    // Each row's line after the one before it: rows of the same defaults are not one line.
    size_t at = 0;
    for (const Row& r : rows) {
      const std::string line = std::string("[") + r.expected + "]";
      at = child.out.find(line, at);
      EXPECT("rate, buffer, channels, voices and volume as set, or their defaults", at != std::string::npos);
      if (at == std::string::npos) break;
      at += line.size();
    }
  });

  // Every `vorn.audio` setting's fallback (no `vorn.audio` block, or a block without the
  // field) and a value given: read as the mixer's state, the loudness target (left alone when
  // the meter is off) and the device hints a device start sets (SDL's dummy audio driver).
  vorn::test::register_test("audio", "each audio setting's fallback and a value given", [] {
    const char* what = "each audio setting's fallback and a value given";
    if (!config::initialized()) return VORN_SKIP(kSuite, what, "the config module is not started");
#if defined(VORN_TEST_TSAN)
    return VORN_SKIP(kSuite, what, "a forked child cannot start threads under ThreadSanitizer");
#endif
    struct Row {
      const char* what;
      const char* fields;  // the block's fields; null: no block registered
      const char* values;  // the settings set, as `key number` pairs
      const char* expected;
    };
    const char* all =
        "{ name = \"sample_rate\" type = \"number\" } { name = \"buffer_frames\" type = \"number\" }"
        " { name = \"channels\" type = \"number\" } { name = \"max_voices\" type = \"number\" }"
        " { name = \"master_volume\" type = \"number\" } { name = \"raw_stream\" type = \"boolean\" }"
        " { name = \"loudness_meter\" type = \"boolean\" } { name = \"loudness_target\" type = \"number\" }"
        " { name = \"true_peak_limit\" type = \"number\" }";
    // state: rate, buffer, channels, voices, volume; loudness target and limit; the frames and
    // raw stream hints
    const Row rows[] = {
        {"no block: every fallback", nullptr, "", "44100 1024 2 128 1.00 | -23.0 -1.0 | 1024 0"},
        {"a block without the fields: the same", "{ name = \"unused\" type = \"number\" }", "",
         "44100 1024 2 128 1.00 | -23.0 -1.0 | 1024 0"},
        {"every value given", all,
         "sample_rate 22050 buffer_frames 256 channels 1 max_voices 3 master_volume 0.5 raw_stream 1 loudness_meter 1 "
         "loudness_target -16 true_peak_limit -2",
         "22050 256 1 3 0.50 | -16.0 -2.0 | 256 1"},
        {"the meter off leaves the target alone",
         "{ name = \"loudness_meter\" type = \"boolean\" } { name = \"loudness_target\" type = \"number\" }"
         " { name = \"true_peak_limit\" type = \"number\" }",
         "loudness_meter 0 loudness_target -16 true_peak_limit -2",
         "44100 1024 2 128 1.00 | 9.0 9.0 | 1024 0"},
    };
    Offline o;
    shutdown();
    for (const Row& r : rows) {
      vorn::test::TempDir temp;
      if (r.fields) vorn::test::put_file(temp.at("audio.block.vn"), std::string("block = { fields = [ ") + r.fields + " ] }");
      vorn::test::ChildResult child = vorn::test::run_child(
          [&] {
            if (r.fields) {
              config::set_project_root(temp.path.c_str());
              const char list[] =
                  "configs = [ { config_id = \"vorn.audio\" block_type = \"vorn: config/test/audio.config\""
                  " def = \"audio.block.vn\" } ]";
              if (config::load_entry_configs("audio settings", list, strlen(list)) != 1) vorn::test::child_exit(3);
            }
            char key[64];
            f64 value = 0;
            int used = 0;
            for (const char* at = r.values; sscanf(at, "%40s %lf%n", key, &value, &used) == 2; at += used) {
              const std::string name = std::string("vorn.audio.") + key;
              if (!strcmp(key, "raw_stream") || !strcmp(key, "loudness_meter"))
                config::set_bool(name.c_str(), value != 0);
              else if (!strcmp(key, "master_volume") || !strcmp(key, "loudness_target") || !strcmp(key, "true_peak_limit"))
                config::set_number(name.c_str(), value);
              else
                config::set_int32(name.c_str(), (i32)value);
            }
            loudness::set_target(9.0, 9.0);
            init_with(mixer::OFFLINE);
            AudioState s;
            state(s);
            char line[160];
            snprintf(line, sizeof line, "%u %u %u %u %.2f | %.1f %.1f", s.sample_rate, s.buffer_frames, s.channels, s.max_active,
                     s.master_volume, loudness::target(), loudness::true_peak_limit());
            shutdown();
            // The hints go out before a device opens; the dummy driver opens one anywhere.
            SDL_SetHint("SDL_AUDIODRIVER", "dummy");
            SDL_SetHint("SDL_AUDIO_DEVICE_SAMPLE_FRAMES", "77");
            SDL_SetHint("SDL_AUDIO_DEVICE_RAW_STREAM", "2");
            init_with(mixer::AUTO);
            const char* frames = SDL_GetHint("SDL_AUDIO_DEVICE_SAMPLE_FRAMES");
            const char* raw = SDL_GetHint("SDL_AUDIO_DEVICE_RAW_STREAM");
            const std::string hints = std::string(frames ? frames : "-") + " " + (raw ? raw : "-");
            shutdown();
            fflush(stdout);
            printf("\n[%s | %s]\n", line, hints.c_str());
            fflush(stdout);
            vorn::test::child_exit(0);
          },
          vorn::test::kChildStdout);
      const size_t open = child.out.rfind('[');
      const std::string got = open == std::string::npos ? child.out : child.out.substr(open + 1, child.out.find(']', open) - open - 1);
      EXPECT(std::string(r.what) + ": " + r.expected + " (got " + got + ")", child.clean() && got == r.expected);
    }
  });

  // The device hints the module sets before it opens a device.
  vorn::test::register_test("audio", "device hints", [] {
    const char* names[2] = {"SDL_AUDIO_DEVICE_SAMPLE_FRAMES", "SDL_AUDIO_DEVICE_RAW_STREAM"};
    std::string kept[2];
    for (int i = 0; i < 2; ++i) kept[i] = SDL_GetHint(names[i]) ? SDL_GetHint(names[i]) : "";
    auto hint = [&](int i) { return std::string(SDL_GetHint(names[i]) ? SDL_GetHint(names[i]) : ""); };
    set_device_hints(512, true);
    EXPECT("frames and a raw stream", hint(0) == "512" && hint(1) == "1");
    set_device_hints(0, false);
    EXPECT("no frame count leaves the last one; the stream is cooked again", hint(0) == "512" && hint(1) == "0");
    set_device_hints(-3, true);
    EXPECT("nor does a negative one", hint(0) == "512" && hint(1) == "1");
    for (int i = 0; i < 2; ++i) SDL_SetHint(names[i], kept[i].c_str());
  });

  // Handles a game kept across a shutdown meet a stopped module: every call answers its
  // default and nothing is logged or loaded.
  vorn::test::register_test("audio", "calls on a stopped module", [] {
    Offline o;
    define(3, tone(0.5));
    u32 s = source(3);
    u32 v = loop(s, false, 0, 0.5f);
    u32 b = bus_create(1.0f, 2, 0);
    mix_seconds(0.75);
    EXPECT("a looping voice's stream time runs on, its position wraps",
           std::fabs(stream_time(v) - 0.75) < 0.01 && std::fabs(position(v) - 0.25) < 0.01);
    EXPECT("a dead voice's stream time is 0", stream_time(777) == 0.0);
    set_solo(777, true);
    set_mute(777, true);
    EXPECT("solo and mute of a dead voice change nothing", !solo_active() && audio::engine()->volume(voice_handle(v)) == 0.5f);
    set_solo(v, true);
    const bool soloed = solo_active();
    u64 total = log::total();
    shutdown();
    EXPECT("shutdown ends a solo", soloed && !solo_active());

    EXPECT("the log is gone: nothing held, nothing fell off", log::count() == 0 && log::fell_off() == 0);
    log::set_paused(true);
    EXPECT("and it cannot be paused", !log::paused());
    log::clear();
    EXPECT("a row of it answers unknown", log::get(0).event == kEventUnknown && log::get(0).sequence == 0);
    EXPECT("sources are gone", source(3) == 0 && !valid(s) && !loaded(s) && kind_of(s) == kEventUnknown &&
                                   source_count() == 0 && source_at(0) == 0);
    EXPECT("a play is refused", play(s, false, 0, 1.0f) == kRefused && loop(s, false, 0, 1.0f) == kRefused);
    define(4, tone(0.5));
    EXPECT("a definition is dropped", duration(4) == 0.0 && log::total() == total);

    pause(v, true);
    pan(v, 0.5f);
    pitch(v, 2.0f);
    set_looping(v, true);
    seek(v, 0.25);
    clear_mutes();
    set_visualization(true);
    bus_annex(b, v);
    EXPECT("a voice reads defaults", !pause_of(v) && pan_of(v) == 0.0f && pitch_of(v) == 1.0f && !looping(v) &&
                                         position(v) == 0.0 && stream_time(v) == 0.0 && !playing(v));
    vn::Array<VoiceInfo> voices(vn::default_allocator());
    vn::Array<WaveInfo> waves(vn::default_allocator());
    vn::Array<BusInfo> buses(vn::default_allocator());
    vn::array::push(voices, VoiceInfo{});
    vn::array::push(waves, WaveInfo{});
    vn::array::push(buses, BusInfo{});
    voices_info(voices);
    waves_info(waves);
    buses_info(buses);
    EXPECT("the inspection lists come back empty", voices.count == 0 && waves.count == 0 && buses.count == 0);
    vn::Array<f32> peaks(vn::default_allocator());
    EXPECT("a bus is gone and a wave has no peaks", !bus_valid(b) && bus_get_volume(b) == 0.0f && !wave_peaks(3, 4, peaks));

    vn::Array<u32> ids(vn::default_allocator());
    vn::array::push(ids, core::id32("audio/late.bus"));
    load_bus_assets(kBusAssetType, ids);
    load_audio_assets(kSourceAssetType, ids);
    EXPECT("asset batches load nothing", !running() && log::total() == total);
  });

  // Every block the module's allocator hands out is given back at shutdown (the log, waves,
  // voices, buses and their mixer objects), and the allocator goes with it: twice over.
  vorn::test::register_test("audio", "shutdown gives back every block and its allocator", [] {
    Offline o;
    shutdown();
    static std::atomic<i64> live{0};
    live = 0;
    vn::AllocationHook saved = vn::allocation_hook();
    const bool tracking = vn::is_tracking();
    vn::set_allocation_hook([](vn::Allocator* allocator, u8 kind, u64, u64, void*, const char*, const char*, i32,
                               const u64*, i32) {
      const char* name = vn::scoped_name(allocator);
      if (name && strcmp(name, "audio") == 0) live += kind == 1 ? 1 : -1;
    });
    vn::set_tracking(true);
    auto audio_allocators = [] {
      vn::Array<vn::ScopedEntry> rows(vn::default_allocator());
      vn::list_scoped(rows);
      i32 n = 0;
      for (const vn::ScopedEntry& r : rows) n += r.name && strcmp(r.name, "audio") == 0;
      return n;
    };
    i64 used[2] = {0, 0}, left[2] = {0, 0};
    i32 running_allocators[2] = {0, 0}, stopped_allocators[2] = {0, 0};
    for (int cycle = 0; cycle < 2; ++cycle) {
      live = 0;
      init_with(mixer::OFFLINE);
      running_allocators[cycle] = audio_allocators();
      define(51, tone(0.5));
      define(52, tone(0.25));
      u32 b = bus_create(0.5f, 2, 0);
      bus_create(0.75f, 1, 0);
      bus_annex(b, play(source(51), false, 0, 0.5f));
      loop(source(52), false, b, 0.25f);
      mix_seconds(0.1);
      used[cycle] = live.load();
      shutdown();
      left[cycle] = live.load();
      stopped_allocators[cycle] = audio_allocators();
    }
    vn::set_tracking(tracking);
    vn::set_allocation_hook(saved);
    for (int cycle = 0; cycle < 2; ++cycle) {
      EXPECT("a start makes one audio allocator, a shutdown ends it",
             running_allocators[cycle] == 1 && stopped_allocators[cycle] == 0);
      EXPECT("the module's blocks are all given back at shutdown", used[cycle] > 0 && left[cycle] == 0);
    }
  });
}
VORN_TEST_REGISTRAR(register_module);

// --- sources, waves and voices -----------------------------------------------------------

void register_sources() {
  vorn::test::register_test("audio", "sources", [] {
    Offline o;
    ID32 asset = core::id32("sounds/hit");
    u32 s = source(asset);
    EXPECT("one source per pair", s != 0 && source(asset) == s);
    u32 c = cue(asset);
    EXPECT("another kind is another source", c != 0 && c != s && kind_of(c) == kKindCue && kind_of(s) == kKindSource);
    EXPECT("asset 0 gives no source", source(0) == 0 && cue(0) == 0 && container(0) == 0);
    EXPECT("a dead handle reads as nothing",
           !valid(12345) && kind_of(12345) == kEventUnknown && source_asset(12345) == 0 && source_duration(12345) == 0 &&
               source_version(12345) == 0);

    EXPECT("asked for before its asset: not loaded", !loaded(s) && source_version(s) == 0 && source_wave(s) == asset);
    u32 refused = play(s, false, 0, 1.0f);
    EXPECT("play of an unloaded source is refused not_loaded",
           refused == kRefused && entry_is(newest(), kEventRefused, kReasonNotLoaded) && newest().asset == asset);

    define(asset, tone(1.5));
    EXPECT("the same handle is loaded once the wave is defined",
           source(asset) == s && loaded(s) && source_version(s) == 1 && std::fabs(source_duration(s) - 1.5) < 1e-6);
    EXPECT("defined is logged with the length, for no voice or bus",
           entry_is(newest(), kEventSource, kReasonDefined) && std::fabs(newest().value - 1.5f) < 1e-5f &&
               newest().asset == asset && newest().voice == 0 && newest().bus == 0);
    EXPECT("the cue stays unloaded but counts the definition", !loaded(c) && source_version(c) == 1);
    u32 v = play(s, false, 0, 0.5f);
    EXPECT("loaded source plays", v != kRefused && playing(v) && entry_is(newest(), kEventPlayed, kReasonUser) &&
                                      newest().source == s && newest().voice == v && newest().value == 0.5f);

    struct Row {
      const char* what;
      u32 source;
      ID32 reason;
      ID32 asset;
    } rows[] = {
        {"cue", c, kReasonNotLoaded, 0},
        {"container", container(asset), kReasonNotLoaded, 0},
        {"dead source", 999, kReasonInvalid, 0},
    };
    for (const Row& r : rows) {
      u32 h = play(r.source, false, 3, 0.7f);
      const log::Entry& e = newest();
      EXPECT(r.what, h == kRefused && entry_is(e, kEventRefused, r.reason) && e.asset == r.asset && e.voice == 0 &&
                         e.bus == 3 && e.value == 0.7f);
    }

    i32 n = source_count();
    EXPECT("sources listed in order", n == 3 && source_at(0) == s && source_at(1) == c && source_at(n) == 0 &&
                                          source_at(-1) == 0);
  });

  vorn::test::register_test("audio", "source lookups on a hash collision", [] {
    Offline o;
    // Asset b of kind cue hashes to the same key as asset a of kind source.
    ID32 a = core::id32("sounds/a");
    u32 key = core::hash_32_combine(kKindSource, a);
    ID32 b = (key ^ kKindCue) - 0x9e3779b9u - (kKindCue << 6) - (kKindCue >> 2);
    EXPECT("fixture: the keys collide", core::hash_32_combine(kKindCue, b) == key && b != 0);
    u32 sa = source(a);
    u32 cb = cue(b);
    EXPECT("the colliding pair gets its own source",
           cb != 0 && cb != sa && kind_of(cb) == kKindCue && source_asset(cb) == b);
    EXPECT("each lookup finds its own", source(a) == sa && cue(b) == cb && source_asset(sa) == a);
  });

  vorn::test::register_test("audio", "voices", [] {
    Offline o;
    ID32 asset = 11;
    define(asset, tone(1.0));
    mixer::Wav* w = wave_of(asset);
    w->set_volume(0.3f);
    u32 v = play(source(asset), false, 0, -1.0f);
    EXPECT("volume -1 stores the wave's default", volume_of(v) == 0.3f && newest().value == 0.3f);
    EXPECT("a plain voice starts at once", !pause_of(v) && voice_record(v)->start_pending == false);

    pause(v, true);
    EXPECT("pausing logs paused", pause_of(v) && entry_is(newest(), kEventPaused, kReasonUser));
    u64 before = log::total();
    pause(v, true);
    EXPECT("pausing again logs nothing", log::total() == before);
    pause(v, false);
    EXPECT("resuming logs resumed", !pause_of(v) && entry_is(newest(), kEventResumed, kReasonUser));

    pitch(v, 1.5f);
    pan(v, -0.5f);
    set_looping(v, true);
    volume(v, 0.7f);
    EXPECT("mixer parameters through the voice", pitch_of(v) == 1.5f && pan_of(v) == -0.5f && looping(v) &&
                                                     audio::engine()->volume(voice_handle(v)) == 0.7f);
    EXPECT("a dead voice reads defaults", pitch_of(777) == 1.0f && pan_of(777) == 0 && !looping(777) &&
                                              volume_of(777) == 0 && position(777) == 0 && voice_handle(777) == 0);

    stop(v, kReasonReplaced);
    EXPECT("stop logs the given reason", entry_is(newest(), kEventStopped, kReasonReplaced) && newest().voice == v);
    before = log::total();
    stop(v, kReasonUser);
    EXPECT("stopping twice logs once", log::total() == before && !playing(v));

    u32 lv = loop(source(asset), false, 0, 1.0f);
    EXPECT("loop sets looping on the mixer and the record", looping(lv) && voice_record(lv)->looping);
    EXPECT("play_asset plays the asset's source", playing(play_asset(asset)));

    // The mixer's voice table is full: further plays are refused.
    u32 played = 2;
    while (play(source(asset), false, 0, 0.1f) != kRefused) ++played;
    EXPECT("a full voice table refuses with budget_full",
           played == mixer::kVoiceSlots && entry_is(newest(), kEventRefused, kReasonBudgetFull) && newest().asset == asset &&
               newest().voice == 0 && newest().value == 0.1f);
  });

  // Two voices at once, each taken alone through pause and resume twice, then stopped and
  // played again twice: each call logs its half of the pair for its own voice only, and the
  // states read after it (paused, playing) change for that voice alone.
  vorn::test::register_test("audio", "voice pairs: pause and resume, play and stop, twice, two voices", [] {
    Offline o;
    define(12, tone(4.0));
    const u32 s = source(12);
    u32 voices[2] = {play(s, false, 0, 0.5f), play(s, false, 0, 0.5f)};
    auto logged = [](u64 from) {
      std::string out;
      for (i32 i = 0; i < log::count(); ++i) {
        const log::Entry& e = log::get(i);
        if (e.sequence > from) out += std::string(out.empty() ? "" : " ") + log::name(e.event) + "/" + std::to_string(e.voice);
      }
      return out;
    };
    auto states = [&] {
      std::string out;
      for (u32 v : voices) out += std::string(playing(v) ? "playing" : "gone") + (pause_of(v) ? "+paused " : " ");
      return out;
    };
    for (int k = 0; k < 2; ++k) {
      const std::string me = std::to_string(voices[k]);
      const char* steady = "playing playing ";
      const std::string held = k == 0 ? "playing+paused playing " : "playing playing+paused ";
      std::string seen, expect;
      for (int round = 0; round < 2; ++round) {
        u64 from = log::total();
        pause(voices[k], true);
        seen += logged(from) + ": " + states() + "| ";
        from = log::total();
        pause(voices[k], false);
        seen += logged(from) + ": " + states() + "| ";
        expect += "paused/" + me + ": " + held + "| resumed/" + me + ": " + steady + "| ";
      }
      EXPECT("voice " + std::to_string(k + 1) + " of 2, paused and resumed twice: " + expect + "(saw " + seen + ")", seen == expect);
    }
    for (int k = 0; k < 2; ++k) {
      std::string seen, expect;
      for (int round = 0; round < 2; ++round) {
        u64 from = log::total();
        stop(voices[k], kReasonUser);
        const std::string gone = std::to_string(voices[k]);
        seen += logged(from) + ": " + states() + "| ";
        from = log::total();
        voices[k] = play(s, false, 0, 0.5f);
        seen += logged(from) + ": " + states() + "| ";
        expect += "stopped/" + gone + ": " + (k == 0 ? "gone playing " : "playing gone ") + "| played/" + std::to_string(voices[k]) +
                  ": playing playing | ";
      }
      EXPECT("voice " + std::to_string(k + 1) + " of 2, stopped and played again twice: " + expect + "(saw " + seen + ")", seen == expect);
    }
  });

  vorn::test::register_test("audio", "mute and solo", [] {
    Offline o;
    define(5, tone(2.0));
    u32 s = source(5);
    u32 a = play(s, false, 0, 0.5f);
    u32 b = play(s, false, 0, 0.8f);
    u32 c = play(s, false, 0, 1.0f);
    u32 d = 0;
    auto gains = [&](f32 ga, f32 gb, f32 gc, f32 gd) {
      mixer::Engine& e = *audio::engine();
      return e.volume(voice_handle(a)) == ga && e.volume(voice_handle(b)) == gb &&
             (c == 0 || e.volume(voice_handle(c)) == gc) && (d == 0 || e.volume(voice_handle(d)) == gd);
    };
    set_solo(b, true);
    EXPECT("solo silences the others", solo_active() && gains(0, 0.8f, 0, 0));
    d = play(s, false, 0, 0.6f);
    EXPECT("a voice started during solo starts silent", gains(0, 0.8f, 0, 0) && volume_of(d) == 0.6f);
    set_solo(b, true);
    set_mute(a, true);
    set_solo(b, false);
    EXPECT("soloing twice counts once; unsolo restores, mute holds", !solo_active() && gains(0, 0.8f, 1.0f, 0.6f));
    volume(a, 0.4f);
    EXPECT("volume of a muted voice stays silent", gains(0, 0.8f, 1.0f, 0.6f) && volume_of(a) == 0.4f);

    // A soloed voice that stops gives its solo back.
    set_solo(c, true);
    EXPECT("solo c", gains(0, 0, 1.0f, 0));
    stop(c, kReasonUser);
    c = 0;
    EXPECT("stopping the soloed voice ends the solo", !solo_active() && gains(0, 0.8f, 0, 0.6f));

    // So does one the tick sweeps after the mixer dropped it.
    set_solo(d, true);
    audio::engine()->stop(voice_handle(d));
    tick_3d_audio(0.016);
    d = 0;
    EXPECT("sweeping the soloed voice ends the solo", !solo_active() && gains(0, 0.8f, 0, 0));

    set_solo(b, true);
    clear_mutes();
    EXPECT("clear_mutes unmutes and unsolos all", !solo_active() && gains(0.4f, 0.8f, 0, 0));
    // The solo of a stopped voice gives every other its gain back, the first one too.
    set_solo(b, true);
    stop(b, kReasonUser);
    EXPECT("stopping a soloed later voice restores the first", !solo_active() &&
                                                                   audio::engine()->volume(voice_handle(a)) == 0.4f);
  });

  vorn::test::register_test("audio", "hot reload", [] {
    Offline o;
    ID32 asset = 21;
    define(asset, tone(3.0));
    u32 v = loop(source(asset), false, 0, 0.9f);
    u32 old_mixer = voice_handle(v);
    mix_seconds(7.5);
    pitch(v, 1.25f);
    pan(v, 0.25f);
    u64 bytes_before = alloc()->total_allocated();
    u64 entries = log::total();
    define(asset, tone(3.0));
    EXPECT("only source reloaded is logged",
           log::total() == entries + 1 && entry_is(newest(), kEventSource, kReasonReloaded) &&
               newest().voice == 0 && newest().asset == asset);
    EXPECT("same voice handle on a new mixer voice, still unpaused", playing(v) && !pause_of(v) &&
                                                                          voice_handle(v) != old_mixer &&
                                                         !audio::engine()->is_valid_voice_handle(old_mixer));
    EXPECT("restarted where it was, modulo the new length", std::fabs(position(v) - 1.5) < 0.01);
    EXPECT("looping, pitch, pan and volume carried over",
           looping(v) && pitch_of(v) == 1.25f && pan_of(v) == 0.25f && audio::engine()->volume(voice_handle(v)) == 0.9f);
    EXPECT("the replaced wave is freed", alloc()->total_allocated() <= bytes_before);
    AudioState s;
    state(s);
    EXPECT("one wave registered", s.waves == 1 && s.voices == 1);
    u32 placed = loop(source(asset), true, 0, 0.5f);  // its start takes no pan: it is set after
    pan(placed, -0.5f);
    define(asset, tone(3.0));
    EXPECT("a spatial voice keeps its pan too", playing(placed) && pan_of(placed) == -0.5f);
    stop(placed, kReasonUser);

    pause(v, true);
    define(asset, tone(2.0));
    EXPECT("a paused voice stays paused through a reload", playing(v) && pause_of(v));
    EXPECT("definitions counted; the source counts those since it was made",
           source_definitions() == 4 && source_version(source(asset)) == 3);

    // A reload leaves the voices of other waves alone, and gives every voice of its own wave a
    // new mixer voice while every mixer voice is in use.
    define(22, tone(2.0));
    const u32 other = play(source(22), false, 0, 0.6f);
    const u32 other_mixer = voice_handle(other);
    std::vector<u32> full;
    for (u32 h; (h = play(source(asset), false, 0, 0.1f)) != kRefused;) full.push_back(h);
    define(asset, tone(2.0));
    EXPECT("another wave's voice keeps its mixer voice", playing(other) && voice_handle(other) == other_mixer);
    EXPECT("a full mixer: every voice of the reloaded wave plays on",
           !full.empty() && playing(v) && std::all_of(full.begin(), full.end(), [](u32 h) { return playing(h); }));

    // A reload to an empty wave ends with a length of 0.
    define(asset, Bytes{});
    EXPECT("a reload to an empty wave returns, logged with length 0",
           entry_is(newest(), kEventSource, kReasonReloaded) && newest().value == 0 &&
               source_duration(source(asset)) == 0);
  });

  // A reload to a wave shorter than the time a voice has played, a second long or less: the
  // voice goes on at its time modulo the new length, looping or not.
  vorn::test::register_test("audio", "hot reload to a wave shorter than the voice's time", [] {
    struct Row {
      const char* name;
      bool looping;
      f64 length, played, expected;
    };
    const Row rows[] = {
        {"a loop reloaded to half a second", true, 0.5, 1.2, 0.2},
        {"a loop reloaded to one second", true, 1.0, 2.5, 0.5},
        {"a single play reloaded to half a second", false, 0.5, 1.2, 0.2},
    };
    for (const Row& r : rows) {
      Offline o;
      define(41, tone(3.0));
      u32 v = r.looping ? loop(source(41), false, 0, 0.5f) : play(source(41), false, 0, 0.5f);
      mix_seconds(r.played);
      define(41, tone(r.length));
      EXPECT(r.name, playing(v) && looping(v) == r.looping && std::fabs(position(v) - r.expected) < 0.01);
    }
  });

  vorn::test::register_test("audio", "wave peaks and info", [] {
    Offline o;
    define(31, wav(2.0 / kRate, kRate, [](u32 i) { return i == 0 ? -0.5 : 0.75; }));
    vn::Array<f32> peaks(vn::default_allocator());
    EXPECT("two frames in four windows give two pairs",
           wave_peaks(31, 4, peaks) && peaks.count == 4 && peaks.items[0] == -0.5f && peaks.items[1] == 0 &&
               peaks.items[2] == 0 && peaks.items[3] == 0.75f);
    EXPECT("no peaks for n 0, a negative n or an unknown wave",
           !wave_peaks(31, 0, peaks) && !wave_peaks(31, -1, peaks) && !wave_peaks(31, -4, peaks) && !wave_peaks(32, 4, peaks) &&
               peaks.count == 0);
    define(33, tone(1.0));
    u32 v = play(source(33), false, 0, 0.5f);
    set_mute(v, true);
    vn::Array<VoiceInfo> voices(vn::default_allocator());
    voices_info(voices);
    EXPECT("voice rows", voices.count == 1 && voices.items[0].handle == v && voices.items[0].muted &&
                             voices.items[0].volume == 0.5f && voices.items[0].final_volume == 0 &&
                             std::fabs(voices.items[0].length - 1.0) < 1e-9);
    vn::Array<WaveInfo> waves(vn::default_allocator());
    waves_info(waves);
    bool found = false;
    for (u64 i = 0; i < waves.count; ++i)
      if (waves.items[i].asset == 33)
        found = waves.items[i].voices == 1 && waves.items[i].sample_rate == i32(kRate) && waves.items[i].channels == 1;
    EXPECT("wave rows", waves.count == 2 && found);
    // Each channel of a stereo wave has its own peaks; a channel past the wave's has none.
    define(34, wav_channels(2.0 / kRate, kRate, 2, [](u32 i, u32 c) { return c == 0 ? (i == 0 ? -0.5 : 0.25) : (i == 0 ? 0.5 : -0.75); }));
    EXPECT("peaks of the second channel", wave_peaks(34, 1, peaks, 1) && peaks.count == 2 && peaks.items[0] == -0.75f &&
                                              peaks.items[1] == 0.5f);
    EXPECT("peaks of the first channel", wave_peaks(34, 1, peaks, 0) && peaks.items[0] == -0.5f && peaks.items[1] == 0.25f);
    EXPECT("no third channel", !wave_peaks(34, 1, peaks, 2));
  });
}
VORN_TEST_REGISTRAR(register_sources);

// --- spatial voices and the tick ---------------------------------------------------------

void register_tick() {
  vorn::test::register_test("audio", "finished and stolen voices", [] {
    Offline o;
    define(41, tone(2.0));
    u32 s = source(41);

    // Played through to its end at 16 ms ticks.
    u32 v = play(s, false, 0, 1.0f);
    i32 ticks = 0;
    while (voice_record(v) && ticks < 200) {
      mix_seconds(0.016);
      tick_3d_audio(0.016);
      ++ticks;
    }
    EXPECT("a voice that plays to its end is finished",
           !voice_record(v) && entry_is(newest(), kEventStopped, kReasonFinished) && newest().voice == v &&
               newest().asset == 41 && ticks >= 124 && ticks <= 127);

    struct Row {
      const char* what;
      f64 last_seen;
      f64 dt;
      bool looping;
      ID32 reason;
    } rows[] = {
        {"last seen at 1.96 s of 2 s, 16 ms ticks", 1.96, 0.016, false, kReasonFinished},
        {"last seen at 1.5 s: evicted", 1.5, 0.016, false, kReasonStolen},
        {"0.1 s frames widen the window to 0.2 s", 1.85, 0.1, false, kReasonFinished},
        {"0.01 s frames keep the window at 0.05 s", 1.85, 0.01, false, kReasonStolen},
        {"a looping voice is always stolen", 1.99, 0.016, true, kReasonStolen},
        {"last seen at the window's edge, 1.75 s with 0.125 s frames", 1.75, 0.125, false, kReasonFinished},
        {"last seen just before it", 1.7499, 0.125, false, kReasonStolen},
    };
    for (const Row& r : rows) {
      u32 h = r.looping ? loop(s, false, 0, 1.0f) : play(s, false, 0, 1.0f);
      seek(h, r.last_seen);
      tick_3d_audio(r.dt);
      audio::engine()->stop(voice_handle(h));
      u64 before = log::total();
      tick_3d_audio(r.dt);
      EXPECT(r.what, log::total() == before + 1 && entry_is(newest(), kEventStopped, r.reason) &&
                         newest().voice == h && !voice_record(h));
    }

    // A sound shorter than a second, played through, is finished too.
    define(42, tone(0.5));
    u32 short_voice = play(source(42), false, 0, 1.0f);
    for (ticks = 0; voice_record(short_voice) && ticks < 100; ++ticks) {
      mix_seconds(0.016);
      tick_3d_audio(0.016);
    }
    EXPECT("a short voice that plays to its end is finished", !voice_record(short_voice) &&
                                                                   entry_is(newest(), kEventStopped, kReasonFinished) &&
                                                                   newest().voice == short_voice && ticks >= 31 && ticks <= 33);

    // A looping voice of that short sound which the mixer ends is stolen: only no length at all
    // makes a looping voice finished.
    u32 short_loop = loop(source(42), false, 0, 1.0f);
    tick_3d_audio(0.016);
    audio::engine()->stop(voice_handle(short_loop));
    tick_3d_audio(0.016);
    EXPECT("a looping voice of a short sound that the mixer ends is stolen",
           short_loop != 0 && !voice_record(short_loop) && entry_is(newest(), kEventStopped, kReasonStolen) &&
               newest().voice == short_loop);

    // A sound of no length ends on the tick after it starts, finished, not stolen, played or
    // looped (no length has nothing to loop).
    define(43, tone(0.0));
    const struct {
      const char* what;
      u32 (*start)(u32, bool, u32, f32);
    } empty_starts[] = {{"played", play}, {"looped", loop}};
    for (const auto& start : empty_starts) {
      u32 empty_voice = start.start(source(43), false, 0, 1.0f);
      for (ticks = 0; voice_record(empty_voice) && ticks < 10; ++ticks) {
        mix_seconds(0.016);
        tick_3d_audio(0.016);
      }
      EXPECT(std::string("a voice of a sound of no length, ") + start.what + ", is finished",
             empty_voice != 0 && !voice_record(empty_voice) && entry_is(newest(), kEventStopped, kReasonFinished) &&
                 newest().voice == empty_voice);
    }

    u32 x = play(s, false, 0, 1.0f);
    stop(x, kReasonUser);
    u64 before = log::total();
    tick_3d_audio(0.016);
    EXPECT("a voice stopped by hand is not reported again", log::total() == before);
  });

  vorn::test::register_test("audio", "spatial voices start on the tick", [] {
    Offline o;
    define(51, tone(1.0));
    u32 s = source(51);
    f32 p[3] = {3, 0, 0}, vel[3] = {0, 0, 0};
    u32 placed = play(s, true, 0, 1.0f);
    u32 unplaced = play(s, true, 0, 1.0f);
    set_3d(placed, p, vel, 1.0f, mixer::INVERSE_DISTANCE, 1.0f, 100.0f, 1.0f);
    EXPECT("spatial voices start paused", pause_of(placed) && pause_of(unplaced));
    tick_3d_audio(0.016);
    EXPECT("placed in its first frame: starts on the next tick", !pause_of(placed) && pause_of(unplaced));
    tick_3d_audio(0.016);
    EXPECT("never placed: starts one tick later", !pause_of(unplaced) && !voice_record(unplaced)->start_pending);

    u32 held = play(s, true, 0, 1.0f);
    pause(held, true);
    EXPECT("pausing before the first tick keeps it pending", voice_record(held)->start_pending);
    u32 resumed = play(s, true, 0, 1.0f);
    pause(resumed, false);
    EXPECT("resuming clears pending", !voice_record(resumed)->start_pending && !pause_of(resumed));

    f32 at[3] = {0, 0, -1}, up[3] = {0, 1, 0}, zero[3] = {0, 0, 0};
    set_listener(zero, at, up, zero);
    tick_3d_audio(0.016);
    EXPECT("inverse distance at 3 m thins the placed voice",
           std::fabs(audio::engine()->overall_volume(voice_handle(placed)) - 1.0f / 3.0f) < 1e-3f);
    set_3d(9999, p, vel, 1.0f, 0, 1.0f, 100.0f, 1.0f);  // a dead voice changes nothing
  });

  // Each listener and voice argument reaches the mixer in its own place: with a distinct value
  // on every axis, the module's spatial voice mixes as a twin set up on a mixer of its own (its
  // gain, its Doppler-shifted position and its pan), for each attenuation model.
  vorn::test::register_test("audio", "listener and voice arguments reach the mixer in place", [] {
    Offline o;
    mixer::Engine& e = *audio::engine();
    define(54, wav(1.0, kRate, [](u32) { return 0.4; }));
    std::vector<f32> level(kRate, 0.4f);
    mixer::Wav w;
    w.load_raw(level.data(), kRate, 1, f32(kRate));
    mixer::Engine twin;
    twin.init(mixer::CLIP_ROUNDOFF, mixer::OFFLINE, e.sample_rate(), 1024, e.channels());
    const u32 ch = e.channels();
    const f32 lp[3] = {1, 2, 3}, at[3] = {0.3f, -0.2f, -1}, up[3] = {0.1f, 1, 0.2f}, lv[3] = {2, -3, 4};
    const f32 sp[3] = {6, 4, -7}, sv[3] = {-5, 3, 8};
    set_listener(lp, at, up, lv);
    twin.set_3d_listener_parameters(lp[0], lp[1], lp[2], at[0], at[1], at[2], up[0], up[1], up[2], lv[0], lv[1], lv[2]);
    struct Row {
      i32 model;
      f32 min, max, rolloff, doppler;
    } rows[] = {
        {mixer::INVERSE_DISTANCE, 1.5f, 40, 0.8f, 0.7f},
        {mixer::LINEAR_DISTANCE, 2, 30, 0.6f, 1.3f},
        {mixer::EXPONENTIAL_DISTANCE, 1.2f, 50, 1.4f, 2.0f},
    };
    for (const Row& r : rows) {
      u32 v = play(source(54), true, 0, 1.0f);
      set_3d(v, sp, sv, r.doppler, r.model, r.min, r.max, r.rolloff);
      tick_3d_audio(0.016);
      mixer::Handle t = twin.play_3d(w, sp[0], sp[1], sp[2], sv[0], sv[1], sv[2], 1.0f, true);
      twin.set_3d_source_attenuation(t, r.model, r.rolloff);
      twin.set_3d_source_doppler_factor(t, r.doppler);
      twin.set_3d_source_min_max_distance(t, r.min, r.max);
      twin.update_3d_audio();
      twin.set_pause(t, false);
      std::vector<f32> got(size_t(4410) * ch), want(size_t(4410) * ch);
      e.mix(got.data(), 4410);
      twin.mix(want.data(), 4410);
      mixer::Handle h = voice_handle(v);
      bool pan = true;
      for (u32 c = 0; c < ch; ++c) pan = pan && std::fabs(got[got.size() - ch + c] - want[want.size() - ch + c]) < 1e-5f;
      EXPECT("the voice's gain is the twin's", !pause_of(v) && std::fabs(e.overall_volume(h) - twin.overall_volume(t)) < 1e-6f &&
                                                   e.overall_volume(h) > 0.01f && e.overall_volume(h) < 0.99f);
      EXPECT("its Doppler-shifted position is the twin's", std::fabs(e.stream_position(h) - twin.stream_position(t)) < 1e-7 &&
                                                              std::fabs(e.stream_position(h) - 0.1) > 1e-3);
      EXPECT("and so is each speaker's share", pan && std::fabs(got[got.size() - ch] - got[got.size() - 1]) > 1e-3f);
      stop(v, kReasonUser);
      twin.stop(t);
    }
  });

  // A spatial voice the game never places sits still at the origin: with the listener off every
  // axis (pan and Doppler both depend on where the voice is and how it moves), it mixes sample
  // for sample as a voice placed there at rest with the default attenuation, on the master
  // output and through a bus.
  vorn::test::register_test("audio", "an unplaced spatial voice sits at the origin", [] {
    Offline o;
    define(52, tone(1.0));
    const f32 at[3] = {4, 1, 4}, ahead[3] = {0, 0, -1}, up[3] = {0, 1, 0}, still[3] = {0, 0, 0};
    set_listener(at, ahead, up, still);
    auto heard = [&](bool placed, u32 bus) {
      u32 v = play(source(52), true, bus, 1.0f);
      if (placed) set_3d(v, still, still, 1.0f, mixer::NO_ATTENUATION, 1.0f, 1000000.0f, 1.0f);
      tick_3d_audio(0.016);
      tick_3d_audio(0.016);
      std::vector<f32> out(2048 * 2);
      audio::engine()->mix(out.data(), 2048);
      stop(v, kReasonUser);
      return out;
    };
    const u32 bus = bus_create(1.0f, 2, 0);
    for (const u32 through : {0u, bus}) {
      const std::vector<f32> unplaced = heard(false, through), placed = heard(true, through);
      f32 left = 0, right = 0, apart = 0;
      for (size_t i = 0; i < unplaced.size(); i += 2) {
        left += std::fabs(placed[i]);
        right += std::fabs(placed[i + 1]);
        apart = std::max(apart, std::max(std::fabs(unplaced[i] - placed[i]), std::fabs(unplaced[i + 1] - placed[i + 1])));
      }
      const std::string where = through ? " (through a bus)" : " (on the master output)";
      EXPECT("the placed voice is heard, more on the left: the listener stands at +x" + where, left > right && right > 0.0f);
      EXPECT("the unplaced voice mixes as the one placed at the origin at rest" + where, apart < 1e-6f);
    }
  });
}
VORN_TEST_REGISTRAR(register_tick);

// --- buses -------------------------------------------------------------------------------

void register_buses() {
  vorn::test::register_test("audio", "buses", [] {
    Offline o;
    u32 b = bus_create(0.5f, 3, 0);
    EXPECT("create logs and makes a 2-channel bus from 3",
           bus_valid(b) && entry_is(newest(), kEventBus, kReasonCreated) && newest().bus == b && newest().value == 0.5f &&
               newest().voice == 0 && bus_get_volume(b) == 0.5f);
    vn::Array<BusInfo> rows(vn::default_allocator());
    buses_info(rows);
    EXPECT("bus row", rows.count == 1 && rows.items[0].channels == 2 && rows.items[0].volume == 0.5f);
    // A count of none or fewer leaves the bus at 2; a count of 1 is taken.
    for (auto [asked, made] : {std::pair{0, 2u}, {-4, 2u}, {1, 1u}}) {
      u32 other = bus_create(1.0f, asked, 0);
      buses_info(rows);
      u32 channels = 0;
      for (u64 i = 0; i < rows.count; ++i)
        if (rows.items[i].handle == other) channels = rows.items[i].channels;
      EXPECT("channels of a new bus", channels == made);
      bus_destroy(other);
    }
    buses_info(rows);
    // Counts of 0 or below are refused, 1 is taken (mono).
    struct ChannelCase {
      i32 asked;
      bool taken;
      u32 after;
    };
    for (const ChannelCase& c : {ChannelCase{0, false, 2}, ChannelCase{-1, false, 2}, ChannelCase{1, true, 1},
                                 ChannelCase{-2, false, 1}, ChannelCase{2, true, 2}}) {
      const i32 result = bus_set_channels(b, c.asked);
      buses_info(rows);
      EXPECT("a channel count taken or refused", (result == 0) == c.taken && rows.items[0].channels == c.after);
    }
    EXPECT("3 channels refused, 6 taken", bus_set_channels(b, 3) != 0 && bus_set_channels(b, 6) == 0);
    buses_info(rows);
    EXPECT("channel count follows", rows.items[0].channels == 6);
    bus_set_volume(b, 0.25f);
    EXPECT("bus volume", bus_get_volume(b) == 0.25f && bus_get_volume(4242) == 0 && bus_set_channels(4242, 2) == 0);
    bus_set_default_volume(b, 0.4f);
    bus_set_default_volume(4242, 0.9f);
    EXPECT("the default volume is the bus object's own; the mix volume stays",
           static_cast<mixer::Bus*>(bus_record(b)->bus)->volume() == 0.4f && bus_get_volume(b) == 0.25f);

    define(61, tone(2.0));
    u32 s = source(61);
    u32 on_bus = play(s, false, b, 1.0f);
    u32 moved = play(s, false, 0, 1.0f);
    bus_annex(b, moved);
    u32 elsewhere = play(s, false, 777, 1.0f);
    EXPECT("a dead bus plays on the master output",
           playing(elsewhere) && audio::engine()->voice_bus(voice_handle(elsewhere)) == 0 && voice_record(elsewhere)->bus == 777);
    mix_seconds(0.05);
    buses_info(rows);
    EXPECT("voices on the bus; levels 0 with visualisation off",
           rows.count >= 1 && rows.items[0].voices == 2 && rows.items[0].level0 == 0 && rows.items[0].level1 == 0);
    set_visualization(true);
    mix_seconds(0.05);
    buses_info(rows);
    EXPECT("levels read with visualisation on", rows.count >= 1 && rows.items[0].level0 > 0);
    // A bus made while visualisation is on meters too, each channel its own level.
    for (const f32 side : {-1.0f, 1.0f}) {
      const u32 metered = bus_create(1.0f, 2, 0);
      const u32 v = play(s, false, metered, 1.0f);
      pan(v, side);
      mix_seconds(0.05);
      buses_info(rows);
      BusInfo row{};
      for (u64 i = 0; i < rows.count; ++i)
        if (rows.items[i].handle == metered) row = rows.items[i];
      const f32 near = side < 0 ? row.level0 : row.level1, far = side < 0 ? row.level1 : row.level0;
      EXPECT("a panned voice shows on its side of a new bus", near > 0 && near > far);
      bus_destroy(metered);
    }
    set_visualization(false);

    u64 before = log::total();
    EXPECT("destroy then destroy again", bus_destroy(b) && !bus_destroy(b) && !bus_valid(b));
    i32 stopped = 0, destroyed = 0;
    for (i32 i = 0; i < log::count(); ++i) {
      const log::Entry& e = log::get(i);
      if (e.sequence <= before) continue;
      stopped += entry_is(e, kEventStopped, kReasonOwnerGone) && (e.voice == on_bus || e.voice == moved);
      destroyed += entry_is(e, kEventBus, kReasonDestroyed) && e.bus == b && e.voice == 0;
    }
    EXPECT("its voices stop with it, each logged once; destroyed once",
           stopped == 2 && destroyed == 1 && log::total() == before + 3);
    EXPECT("voice records of the bus are gone", !voice_record(on_bus) && !voice_record(moved) && playing(elsewhere));
    before = log::total();
    tick_3d_audio(0.016);
    EXPECT("the tick reports nothing more", log::total() == before);
  });

  vorn::test::register_test("audio", "bus assets", [] {
    if (!assets_db::available()) {
      VORN_SKIP("audio", "bus and audio asset loaders", "no asset database in this program");
      return;
    }
    Offline o;
    vn::Array<u32> ids(vn::default_allocator());
    vn::array::push(ids, core::id32("audio/missing.bus"));
    load_bus_assets(kBusAssetType, ids);
    vn::Array<BusInfo> rows(vn::default_allocator());
    buses_info(rows);
    EXPECT("a bus asset without a row makes volume 1, 2 channels",
           rows.count == 1 && rows.items[0].volume == 1.0f && rows.items[0].channels == 2);

    // A row gives the bus its volume and channels, whichever field comes first; a reload
    // changes the same bus, and a count of 0 there leaves its channels.
    assets::testing::ScopedRegistry registry;
    const std::string def = "block = { fields = [ { name = \"channels\" type = \"number\" default = 4 }\n"
                            "  { name = \"volume\" type = \"number\" default = 0.5 } ] }";
    EXPECT("bus asset type", assets::testing::define_once("vorn: asset/test/audio.bus.block", def));
    blocks::BlockStruct block = blocks::create(core::id32("vorn: asset/test/audio.bus.block"));
    ID32 asset = core::id32("audio/test.bus");
    blocks::BlockInstance row = blocks::add(block, asset);
    auto set_row = [&](const std::string& text) { blocks::parse_fields_vn_text(block, row, text.data(), text.size()); };
    set_row("channels = 4 volume = 0.5");
    assets::register_asset_block(kBusAssetType, block, false);
    vn::array::clear(ids);
    vn::array::push(ids, asset);
    load_bus_assets(kBusAssetType, ids);
    u32 handle = assets::get_handle(kBusAssetType, asset);
    auto info = [&] {
      buses_info(rows);
      for (u64 i = 0; i < rows.count; ++i)
        if (rows.items[i].handle == handle) return rows.items[i];
      return BusInfo{};
    };
    EXPECT("a bus asset's row", bus_valid(handle) && info().channels == 4 && info().volume == 0.5f &&
                                    info().asset == asset);
    assets::mark_loaded(kBusAssetType, asset);
    set_row("channels = 6 volume = 0.25");
    load_bus_assets(kBusAssetType, ids);
    EXPECT("a reload changes the same bus", assets::get_handle(kBusAssetType, asset) == handle &&
                                                info().channels == 6 && info().volume == 0.25f);
    set_row("channels = 0 volume = 0.75");
    load_bus_assets(kBusAssetType, ids);
    EXPECT("a reload with no channels keeps them", info().channels == 6 && info().volume == 0.75f);
    set_row("channels = 1 volume = 0.75");
    load_bus_assets(kBusAssetType, ids);
    EXPECT("a reload to 1 channel makes it mono", info().channels == 1);
    // The audio loader defines every asset of its batch from its bytes.
    Bytes first = tone(1.0), second = tone(0.5);
    ID32 sounds[2] = {core::id32("audio/first.wav"), core::id32("audio/second.wav")};
    assets::set_parcel_data(kSourceAssetType, sounds[0], first.data(), first.size());
    assets::set_parcel_data(kSourceAssetType, sounds[1], second.data(), second.size());
    vn::Array<u32> batch(vn::default_allocator());
    for (ID32 sound : sounds) vn::array::push(batch, sound);
    load_audio_assets(kSourceAssetType, batch);
    EXPECT("each asset of a batch is defined", std::fabs(duration(sounds[0]) - 1.0) < 1e-9 &&
                                                   std::fabs(duration(sounds[1]) - 0.5) < 1e-9);
    assets::set_parcel_data(kSourceAssetType, sounds[0], nullptr, 0);
    assets::set_parcel_data(kSourceAssetType, sounds[1], nullptr, 0);

    // An asset the registered type has no row for takes 1 and 2, not the type's defaults.
    vn::array::clear(ids);
    vn::array::push(ids, core::id32("audio/rowless.bus"));
    load_bus_assets(kBusAssetType, ids);
    handle = assets::get_handle(kBusAssetType, core::id32("audio/rowless.bus"));
    EXPECT("an asset without a row in a registered type", bus_valid(handle) && info().channels == 2 &&
                                                              info().volume == 1.0f);
  });
}
VORN_TEST_REGISTRAR(register_buses);

// --- loudness meter ----------------------------------------------------------------------

struct Feed {
  i32 rate;
  i32 channels;
  f64 phase = 0;
  // Writes frames of a sine of the given amplitude on one channel (others silent).
  void tone(i32 frames, i32 channel, f64 amplitude, f64 hz = 1000.0) {
    std::vector<f32> buf(size_t(frames * channels), 0.0f);
    for (i32 f = 0; f < frames; ++f) {
      buf[size_t(f * channels + channel)] = f32(amplitude * std::sin(phase));
      phase += kTau * hz / rate;
    }
    loudness::Format fmt{rate, channels};
    loudness::postmix(nullptr, &fmt, buf.data(), i32(buf.size() * 4));
  }
  void silence(i32 frames) { tone(frames, 0, 0.0); }
};

void register_meter() {
  vorn::test::register_test("audio", "loudness meter", [] {
    Offline o;
    loudness::start();
    const loudness::LoudnessResult& r = loudness::result();
    EXPECT("offline: nothing to hook; reset values",
           !r.hooked && r.momentary == -70 && r.short_term == -70 && r.integrated == -70 && r.range == 0 &&
               r.true_peak == -70 && r.sample_peak == -70 && r.rms == -70 && r.sample_rate == 0 && r.channels == 0 &&
               r.blocks == 0 && r.dropped == 0 && r.format_changes == 0 && loudness::history(-1) == -70 &&
               loudness::history(0) == -70 && loudness::history_count() == 0);

    Feed f{48000, 2};
    for (i32 i = 0; i < 3; ++i) f.tone(4800, 0, 1.0);
    loudness::tick();
    EXPECT("fewer than 4 blocks: integrated stays -70", r.blocks == 3 && r.integrated == -70);
    f.tone(4800, 0, 1.0);
    loudness::tick();
    EXPECT("1 kHz full scale on the left reads -3.0 LUFS", std::fabs(r.momentary - (-3.0)) < 0.1);
    EXPECT("true peak near 0 dBTP, sample peak near 0 dBFS",
           std::fabs(r.true_peak) < 0.2 && r.sample_peak <= 0.0 && r.sample_peak > -0.1);
    EXPECT("integrated from the 4th block", std::fabs(r.integrated - (-3.0)) < 0.1);
    EXPECT("format as the blocks carry it", r.sample_rate == 48000 && r.channels == 2 && r.format_changes == 0);
    EXPECT("history holds momentary values", loudness::history_count() == 4 &&
                                                 std::fabs(loudness::history(3) - r.momentary) < 1e-4);

    // Silent blocks count in the window's mean power: one loud block in four is 6 dB down.
    loudness::reset();
    f.tone(4800, 0, 1.0);
    for (i32 i = 0; i < 3; ++i) f.silence(4800);
    loudness::tick();
    EXPECT("silent blocks count in the momentary mean", std::fabs(r.momentary - (-3.0 - 6.02)) < 0.1);
    EXPECT("and in the short-term mean", std::fabs(r.short_term - (-3.0 - 6.02)) < 0.1);

    // Silence from a settled filter (a tone's filter tail is not silence).
    loudness::configure(48000, 2);
    loudness::reset();
    for (i32 i = 0; i < 10; ++i) f.silence(4800);
    loudness::tick();
    EXPECT("silence reads -70", r.blocks == 10 && r.momentary == -70 && r.short_term == -70 && r.integrated == -70 &&
                                    r.rms == -70 && r.range == 0 && r.true_peak == -70 && r.sample_peak == -70);

    // Momentary reads the newest 4 blocks, short-term the newest 30.
    loudness::reset();
    for (i32 i = 0; i < 26; ++i) f.tone(4800, 0, 1.0);
    for (i32 i = 0; i < 4; ++i) f.tone(4800, 0, 0.1);
    loudness::tick();
    EXPECT("momentary over 4 blocks, short-term over 30",
           std::fabs(r.momentary - (-3.01 - 20.0)) < 0.1 &&
               std::fabs(r.short_term - (-3.01 + 10 * std::log10((26 + 4 * 0.01) / 30.0))) < 0.1);

    // The relative gate leaves out blocks 10 LU below the ungated mean: 20 blocks at -3 LUFS,
    // 20 at -33 read about -3.35 (the three blocks of the fade count), not the -6 of both.
    loudness::reset();
    for (i32 i = 0; i < 20; ++i) f.tone(4800, 0, 1.0);
    for (i32 i = 0; i < 20; ++i) f.tone(4800, 0, std::pow(10.0, -30.0 / 20));
    loudness::tick();
    EXPECT("integrated leaves out what lies under the relative gate", std::fabs(r.integrated - (-3.35)) < 0.15);

    // Blocks just above the floor (the histogram's lowest bin) count while the gate lies under
    // the floor: 20 blocks at -69.95 LUFS, then 20 at -61, read well under the loud ones alone.
    loudness::reset();
    for (i32 i = 0; i < 20; ++i) f.tone(4800, 0, std::pow(10.0, (-69.95 + 3.01) / 20));
    loudness::tick();
    const f64 quiet = r.momentary;
    for (i32 i = 0; i < 20; ++i) f.tone(4800, 0, std::pow(10.0, (-61.0 + 3.01) / 20));
    loudness::tick();
    EXPECT(("blocks in the lowest bin (" + std::to_string(quiet) + ") count in the integrated mean (" + std::to_string(r.integrated) + ")").c_str(),
           quiet > -70.0 && quiet < -69.9 && r.integrated > -64.5 && r.integrated < -62.5);

    // Louder than the histogram holds: integrated reads its top, +5 LUFS.
    loudness::reset();
    for (i32 i = 0; i < 4; ++i) f.tone(4800, 0, 4.0);
    loudness::tick();
    EXPECT("above +5 LUFS integrated reads the histogram's top",
           std::fabs(r.momentary - (-3.01 + 12.04)) < 0.1 && std::fabs(r.integrated - 5.0) < 1e-6);

    // A 44.1 kHz device: one reconfiguration, 4,410-frame blocks.
    loudness::reset();
    Feed cd{44100, 2};
    cd.tone(4409, 0, 0.5);
    loudness::tick();
    EXPECT("44.1 kHz: one format change, no block before 4,410 frames", r.format_changes == 1 && r.blocks == 0);
    cd.tone(1, 0, 0.5);
    cd.tone(4410, 0, 0.5);
    loudness::tick();
    EXPECT("44.1 kHz blocks of 4,410 frames", r.format_changes == 1 && r.blocks == 2 && r.sample_rate == 44100);

    // A block keeps the rate it was measured at even when the device changed since.
    loudness::reset();
    cd.tone(4410, 0, 0.5);
    f.tone(100, 0, 0.5);
    loudness::tick();
    EXPECT("a block carries its own rate", r.blocks == 1 && r.sample_rate == 44100 && r.format_changes == 1);

    // Six channels: channel 3 has no weight in the loudness but counts in rms.
    loudness::reset();
    Feed six{48000, 6};
    for (i32 i = 0; i < 4; ++i) six.tone(4800, 3, 1.0);
    loudness::tick();
    EXPECT("6 channels: channel 3 unweighted", r.channels == 6 && r.momentary == -70 && r.rms > -70);
    six.phase = 0;
    for (i32 i = 0; i < 4; ++i) six.tone(4800, 4, 1.0);
    loudness::tick();
    EXPECT("6 channels: surround weighted 1.41", std::fabs(r.momentary - (-3.0 + 10 * std::log10(1.41))) < 0.1);

    // The main thread stalls: 63 blocks wait, the rest are dropped.
    loudness::reset();
    for (i32 i = 0; i < 70; ++i) f.tone(4800, 0, 0.5);
    loudness::tick();
    EXPECT("a stalled main thread loses blocks past 63", r.blocks == 63 && r.dropped == 7);
    EXPECT("range sampled from the 30th block on", r.range >= 0 && loudness::history_count() == 63);

    loudness::set_target(-16.0, -2.0);
    EXPECT("target and limit stored", loudness::target() == -16.0 && loudness::true_peak_limit() == -2.0);
    loudness::stop();
  });

  // The history holds each block's momentary value, oldest first, from its first entry; once
  // full it drops the oldest (512 held).
  vorn::test::register_test("audio", "loudness meter history", [] {
    Offline o;
    loudness::start();
    const loudness::LoudnessResult& r = loudness::result();
    Feed f{48000, 2};
    std::vector<f32> seen;
    auto block = [&](i32 i) {
      f.tone(4800, 0, 0.05 + 0.9 * ((i * 37) % 100) / 100.0);
      loudness::tick();
      seen.push_back(f32(r.momentary));
    };
    auto held_as_seen = [&](i32 first) {
      bool same = true;
      for (i32 i = 0; i < loudness::history_count(); ++i) same = same && loudness::history(i) == seen[size_t(first + i)];
      return same;
    };
    for (i32 i = 0; i < 4; ++i) block(i);
    EXPECT("four blocks: four values, the first one too, oldest first",
           loudness::history_count() == 4 && held_as_seen(0) && seen[0] > -70 && seen[0] != seen[1] && loudness::history(4) == -70);
    for (i32 i = 4; i < 520; ++i) block(i);
    EXPECT("520 blocks: the newest 512, oldest first",
           loudness::history_count() == 512 && held_as_seen(8) && loudness::history(512) == -70 &&
               loudness::history(-1) == -70);
    loudness::reset();
    block(0);
    EXPECT("after a reset the history starts again", loudness::history_count() == 1 && loudness::history(0) == seen.back());
  });

  // Blocks measured before a start, reset or stop (a live device feeds the ring while no
  // frame drains it) never count in what follows.
  vorn::test::register_test("audio", "loudness meter drops waiting blocks", [] {
    Offline o;
    struct Case {
      const char* what;
      void (*op)();
    };
    const Case cases[] = {{"start", loudness::start}, {"reset", loudness::reset}, {"stop", loudness::stop}};
    for (const Case& c : cases) {
      loudness::start();
      Feed f{48000, 2};
      for (i32 i = 0; i < 70; ++i) f.tone(4800, 0, 1.0);  // a full ring, 7 dropped
      c.op();
      const loudness::LoudnessResult& r = loudness::result();
      u64 before = r.blocks;
      loudness::tick();
      std::string what = std::string(c.what) + " empties the ring";
      EXPECT(what.c_str(), r.blocks == before && r.dropped == (c.op == loudness::stop ? 7u : 0u));
      if (c.op == loudness::stop) continue;
      for (i32 i = 0; i < 3; ++i) f.tone(4800, 0, 1.0);
      loudness::tick();
      what = std::string("after ") + c.what + ": only the new blocks";
      EXPECT(what.c_str(), r.blocks == 3 && r.dropped == 0 && r.integrated == -70);
    }
    loudness::stop();
  });

  // Channel weights by the device's layout: front and centre 1, surround 1.41, LFE none; past
  // eight channels nothing is measured. A full-scale 1 kHz tone on one channel at a time.
  vorn::test::register_test("audio", "loudness meter channel layouts", [] {
    Offline o;
    loudness::start();
    const loudness::LoudnessResult& r = loudness::result();
    const char* layouts[] = {"F",           "F F",           "F F LFE",           "F F S S",
                             "F F LFE S S", "F F F LFE S S", "F F F LFE S S S", "F F F LFE S S S S",
                             "F F F LFE S S S S - -"};
    for (const char* layout : layouts) {
      std::vector<std::string> names;
      for (const char* p = layout; *p;) {
        const char* e = strchr(p, ' ');
        size_t n = e ? size_t(e - p) : strlen(p);
        names.emplace_back(p, n);
        p += n + (e ? 1 : 0);
      }
      const i32 channels = i32(names.size());
      for (i32 j = 0; j < channels; ++j) {
        loudness::configure(48000, channels);
        loudness::reset();
        Feed feed{48000, channels};
        for (i32 i = 0; i < 4; ++i) feed.tone(4800, j, 1.0);
        loudness::tick();
        const std::string& name = names[size_t(j)];
        bool ok = r.blocks == 4 && r.channels == u32(channels < 8 ? channels : 8);
        if (name == "F") ok = ok && std::fabs(r.momentary - (-3.01)) < 0.1;
        else if (name == "S") ok = ok && std::fabs(r.momentary - (-3.01 + 10 * std::log10(1.41))) < 0.1;
        else ok = ok && r.momentary == -70;
        ok = ok && (name == "-" ? r.sample_peak == -70 : std::fabs(r.sample_peak) < 0.01);
        std::string what = std::string(layout) + ": channel " + std::to_string(j) + " (" + name + ")";
        EXPECT(what.c_str(), ok);
      }
    }
    loudness::stop();
  });

  // A 12 kHz tone at 48 kHz has its crest between samples: the sample peak reads low, the
  // four-times oversampled true peak reads it (to within its phases' spacing).
  vorn::test::register_test("audio", "loudness meter true peak between samples", [] {
    Offline o;
    loudness::start();
    const loudness::LoudnessResult& r = loudness::result();
    const struct {
      f64 degrees, amplitude, true_peak, sample_peak;
    } cases[] = {{45.0, 0.5, -6.17, -9.03}, {78.75, 0.5, -6.01, -6.19}, {33.75, 0.5, -6.00, -7.62},
                 {78.75, 0.25, -12.03, -12.21}, {0.0, 1.0, 0.0, 0.0}};
    for (const auto& c : cases) {
      // A block of lead-in, forgotten by the reset: the filter's ringing at the tone's onset
      // would read above the crest.
      loudness::configure(48000, 2);
      Feed feed{48000, 2};
      feed.phase = c.degrees * kTau / 360.0;
      const f64 hz = c.degrees == 0.0 ? 1000.0 : 12000.0;
      feed.tone(4800, 1, c.amplitude, hz);
      loudness::reset();
      feed.tone(4800, 1, c.amplitude, hz);
      loudness::tick();
      std::string what = "tone at " + std::to_string(c.degrees) + " degrees, amplitude " + std::to_string(c.amplitude);
      EXPECT(what.c_str(), r.blocks == 1 && std::fabs(r.true_peak - c.true_peak) < 0.05 &&
                               std::fabs(r.sample_peak - c.sample_peak) < 0.05);
    }
    loudness::stop();
  });

  // Loudness range: short-term values taken once a second from the 30th block on, gated 20 LU
  // under their mean, 95th less 10th percentile. Thirty blocks at one level then thirty at
  // another give four values: both levels and two of the fade. Each case after a reset.
  vorn::test::register_test("audio", "loudness meter range", [] {
    Offline o;
    loudness::start();
    const loudness::LoudnessResult& r = loudness::result();
    const struct {
      const char* what;
      f64 second;  // dB against the first level
      f64 range;
    } cases[] = {
        {"down 10 dB: the two levels", -10.0, 10.0},
        {"down 30 dB: the quiet level lies under the gate, the fade's lower value is the 10th", -30.0,
         -10 * std::log10((10 + 20 * 0.001) / 30.0)},
        {"up 10 dB", 10.0, 10.0},
        {"down 10 dB again after a reset", -10.0, 10.0},
    };
    for (const auto& c : cases) {
      loudness::reset();
      Feed feed{48000, 2};
      for (i32 i = 0; i < 30; ++i) feed.tone(4800, 0, 0.25);
      for (i32 i = 0; i < 30; ++i) feed.tone(4800, 0, 0.25 * std::pow(10.0, c.second / 20));
      loudness::tick();
      EXPECT(c.what, r.blocks == 60 && std::fabs(r.range - c.range) < 0.15);
    }
    loudness::stop();
  });

  // Blocks are a tenth of a second of the buffer's rate, one frame at the least; a buffer
  // without samples or format, or of no channels, measures nothing.
  vorn::test::register_test("audio", "loudness meter block length and refused buffers", [] {
    Offline o;
    loudness::start();
    const loudness::LoudnessResult& r = loudness::result();
    const struct {
      i32 rate, frames;
    } cases[] = {{96000, 9600}, {44100, 4410}, {20, 2}, {30, 3}, {10, 1}, {5, 1}};
    for (const auto& c : cases) {
      loudness::reset();
      Feed feed{c.rate, 2};
      feed.tone(3 * c.frames - 1, 0, 0.5, 1.0);
      loudness::tick();
      u64 before = r.blocks;
      feed.tone(1, 0, 0.5, 1.0);
      loudness::tick();
      std::string what = std::to_string(c.rate) + " Hz: blocks of " + std::to_string(c.frames) + " frames";
      EXPECT(what.c_str(), before == 2 && r.blocks == 3 && r.sample_rate == u32(c.rate));
    }

    loudness::configure(48000, 2);
    loudness::reset();
    std::vector<f32> buf(4800 * 2, 0.5f);
    loudness::Format stereo{48000, 2}, none{48000, 0}, negative{48000, -2};
    const i32 bytes = i32(buf.size() * 4);
    loudness::postmix(nullptr, &stereo, nullptr, bytes);
    loudness::postmix(nullptr, nullptr, buf.data(), bytes);
    loudness::postmix(nullptr, &none, buf.data(), bytes);
    loudness::postmix(nullptr, &negative, buf.data(), bytes);
    loudness::tick();
    EXPECT("no samples, no format or no channels: nothing measured", r.blocks == 0 && r.format_changes == 0);
    loudness::postmix(nullptr, &stereo, buf.data(), bytes);
    loudness::tick();
    EXPECT("then a whole buffer is one block", r.blocks == 1 && std::fabs(r.sample_peak - 20 * std::log10(0.5)) < 1e-6);
    loudness::stop();
  });

  // The meter's tick is a zone of its own inside its caller's, on the calling thread's lane.
  vorn::test::register_test("audio", "loudness tick zone", [] {
    Offline o;
    if (!profiler::initialized()) profiler::init_capture();
    const bool was_recording = profiler::is_recording();
    profiler::set_recording(true);
    std::atomic<int> step{0};
    std::thread recorder([&step] {
      profiler::register_thread("test loudness");
      step = 1;
      vorn::test::wait_until([&] { return step.load() == 2; }, [] { std::this_thread::yield(); });
      profiler::push("test.audio.caller");
      loudness::tick();
      profiler::pop();
    });
    vorn::test::wait_until([&] { return step.load() == 1; }, [] { std::this_thread::yield(); });
    profiler::frame_begin();
    step = 2;
    recorder.join();
    profiler::frame_end();
    vn::Array<profiler::QueryRow> rows(profiler::alloc());
    profiler::ProfilerQuery q;
    q.name = "test.audio.caller";
    q.lane = "test loudness";
    q.match = profiler::QueryMatch::exact;
    q.depth = 1;
    const u32 found = q.run(rows, nullptr, nullptr);
    profiler::lock_capture();
    const std::string child = found == 2 ? profiler::name_at(rows.items[1].name) : "";
    profiler::unlock_capture();
    profiler::set_recording(was_recording);
    EXPECT("the caller's zone holds the tick's", found == 2 && rows.items[1].depth == 1 &&
                                                     child == "vorn::audio::loudness::tick");
    profiler::clear();
  });

  // On a device the module sets SDL's hints before it opens it, and the meter hooks the mix:
  // blocks arrive in the device's format; the module's shutdown lets go and its next start
  // hooks again.
  vorn::test::register_test("audio", "loudness meter on a device", [] {
    struct Device {
      bool was = running();
      Device() {
        if (was) shutdown();
        SDL_SetHint("SDL_AUDIO_DEVICE_SAMPLE_FRAMES", "");
        SDL_SetHint("SDL_AUDIO_DEVICE_RAW_STREAM", "");
        init();
      }
      ~Device() {
        shutdown();
        if (was) init();
      }
    } device;
    if (!audio::engine() || !audio::engine()->has_device())
      return VORN_SKIP(kSuite, "loudness meter on a device", "no audio device opens here");
    auto hint = [](const char* name) { return std::string(SDL_GetHint(name) ? SDL_GetHint(name) : ""); };
    EXPECT("the default buffer and a cooked stream are hinted",
           hint("SDL_AUDIO_DEVICE_SAMPLE_FRAMES") == "1024" && hint("SDL_AUDIO_DEVICE_RAW_STREAM") == "0");
    const loudness::LoudnessResult& r = loudness::result();
    auto step = [] {
      loudness::tick();
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    };
    for (const char* what : {"after init", "after a shutdown and init"}) {
      bool fed = vorn::test::wait_until([&] { return r.blocks >= 2; }, step);
      EXPECT((std::string("the meter hooks the device's mix ") + what).c_str(),
             r.hooked && fed && r.sample_rate == audio::engine()->sample_rate() && r.channels == audio::engine()->channels());
      shutdown();
      EXPECT((std::string("shutdown lets go of the mix ") + what).c_str(), !r.hooked);
      init();
    }
  });

  // The histogram's top bin holds +5.0 and everything louder: a level just past it (the first
  // bin beyond the end) and one well past it both read integrated +5.0.
  vorn::test::register_test("audio", "loudness meter top of the histogram", [] {
    Offline o;
    loudness::start();
    const loudness::LoudnessResult& r = loudness::result();
    Feed f{48000, 2};
    loudness::reset();
    for (i32 i = 0; i < 4; ++i) f.tone(4800, 0, 1.0);
    loudness::tick();
    const f64 full = r.momentary;  // full scale on one channel, about -3 LUFS
    for (f64 level : {5.15, 9.0}) {
      loudness::reset();
      for (i32 i = 0; i < 4; ++i) f.tone(4800, 0, std::pow(10.0, (level - full) / 20));
      loudness::tick();
      EXPECT(("a mix at " + std::to_string(r.momentary) + " LUFS reads integrated +5.0 (" +
              std::to_string(r.integrated) + ")").c_str(),
             std::fabs(r.momentary - level) < 0.03 && std::fabs(r.integrated - 5.0) < 1e-6);
    }
  });
}
VORN_TEST_REGISTRAR(register_meter);

}  // namespace

}}  // namespace VORN_UNIT
