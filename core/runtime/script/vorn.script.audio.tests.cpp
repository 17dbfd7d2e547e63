// Suite "script.audio": the "vorn: audio" module on the offline mixer (no device): playables,
// plays and refusals, voice getters and setters on live and dead voices, vector arguments and
// buses.

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "core/runtime/audio/vorn.audio.tests.h"
#include "core/runtime/script/vorn.script.h"
#include "core/runtime/script/vorn.script.io.tests.h"
#include "core/runtime/strings/vorn.strings.intern.h"
#include "core/runtime/blocks/vorn.blocks.tests.h"
#include "core/runtime/test/vorn.test.h"
#include "core/runtime/test/vorn.test.support.h"

namespace { namespace VORN_UNIT {

VORN_TEST_SUITE("script.audio");

namespace {

using namespace vorn;
using vorn::script::io::testing::ScriptVM;


// The audio module on the offline mixer and a VM holding "vorn: audio" from the engine's
// module folder.
struct AudioScript {
  audio::testing::Offline offline;
  ScriptVM script;
  bool module_ok = false;
  int cases = 0;
  AudioScript() {
    std::string source = vorn::test::blocks_fixture::read_source("modules/vorn/assets/audio.wren");
    module_ok = !source.empty() && script.interpret("vorn: audio", source);
  }
  // The text of the last line's value after the lines before it ran in a fiber.
  std::string eval(const std::string& lines) {
    std::string module = "audio_case_" + std::to_string(cases++);
    std::string source = "import \"vorn: audio\" for Audio, Bus\n" + vorn::script::io::testing::eval_source(lines);
    if (!script.interpret(module, source)) return "<compile error>";
    return script.text_of(module, "R");
  }
};

struct Case {
  std::string lines;
  std::string expect;
};

void check(AudioScript& t, const std::string& setup, const Case* cases, size_t count) {
  for (size_t i = 0; i < count; ++i) {
    std::string got = t.eval(setup + cases[i].lines);
    EXPECT(cases[i].lines + " -> " + cases[i].expect + " (got " + got + ")", got == cases[i].expect);
  }
}

void register_script_audio() {
  vorn::test::register_test("script.audio", "playables: one per kind and name, cues never play", [] {
    AudioScript t;
    EXPECT("the module binds", t.module_ok);
    const Case cases[] = {
        {"Audio.source_(\"fx/hit\") == Audio.source_(\"fx/hit\")", "true"},
        {"Audio.source_(\"fx/hit\") != Audio.cue_(\"fx/hit\")", "true"},
        {"Audio.cue_(\"fx/hit\") == Audio.cue_(\"fx/hit\")", "true"},
        {"Audio.kind_of(Audio.source_(\"fx/hit\"))", "source"},
        {"Audio.kind_of(Audio.cue_(\"fx/hit\"))", "cue"},
        {"Audio.kind_of(Audio.container_(\"fx/hit\"))", "container"},
        {"Audio.kind_of(0)", "unknown"},
        {"Audio.valid(0)", "false"},
        {"Audio.valid(Audio.cue_(\"fx/hit\"))", "true"},
        {"Audio.loaded(Audio.cue_(\"fx/hit\"))", "false"},
        {"Audio.loaded(Audio.source_(\"fx/none\"))", "false"},
        {"Audio.play(Audio.cue_(\"fx/hit\"), 1)", "4294967295"},
        {"Audio.loop(Audio.container_(\"fx/hit\"), 1)", "4294967295"},
        {"Audio.play(Audio.source_(\"fx/none\"), 1)", "4294967295"},
        {"Audio.play(123456, 1)", "0"},
        {"Audio.play(\"fx/hit\", 1)", "<error: audio needs a playable from Audio.source, Audio.cue or Audio.container>"},
        {"Audio.source_(5)", "0"},
        {"Audio.duration(12345)", "0"},
    };
    check(t, "", cases, sizeof cases / sizeof cases[0]);
  });

  vorn::test::register_test("script.audio", "voices: steering a live voice, neutral answers once it stopped", [] {
    AudioScript t;
    audio::testing::Bytes beep = audio::testing::tone(0.5);
    ID32 name = strings::add("fx/beep");
    audio::define_source(name, beep.data(), beep.size());
    std::string setup = "var s = Audio.source_(\"fx/beep\")\nvar v = Audio.play(s, 0.5)\n";
    const Case cases[] = {
        {"Audio.loaded(s)", "true"},
        {"Audio.duration(" + std::to_string(name) + ") == 0.5", "true"},
        {"v != 0 && v != 4294967295 && Audio.playing(v)", "true"},
        {"Audio.volume_of(v)", "0.5"},
        {"Audio.volume(v, 0.25)\nAudio.volume_of(v)", "0.25"},
        {"Audio.pan(v, -0.5)\nAudio.pan_of(v)", "-0.5"},
        {"Audio.pitch(v, 2)\nAudio.pitch_of(v)", "2"},
        {"Audio.pause(v, true)\nAudio.pause_of(v)", "true"},
        {"Audio.pause(v, true)\nAudio.pause(v, false)\nAudio.pause_of(v)", "false"},
        {"Audio.stop(v)\nAudio.playing(v)", "false"},
        {"Audio.stop(v, \"replaced\")\n[Audio.playing(v), Audio.pitch_of(v), Audio.pan_of(v), Audio.volume_of(v), Audio.pause_of(v)]",
         "[false, 1, 0, 0, false]"},
        {"Audio.stop(v)\nAudio.stop(v)\nAudio.volume(v, 1)\nAudio.pitch(v, 3)\n[Audio.volume_of(v), Audio.pitch_of(v)]", "[0, 1]"},
        {"Audio.stop(\"v\")", "<error: invalid handle passed to Audio.stop>"},
        {"Audio.stop(v, 7)", "<error: invalid reason passed to Audio.stop, expected a String>"},
        {"var w = Audio.loop(s, 1)\nvar r = Audio.playing(w) && w != v\nAudio.stop(w)\nr", "true"},
    };
    check(t, setup, cases, sizeof cases / sizeof cases[0]);

    t.eval(setup + "Audio.stop(v, \"replaced\")\n0");
    const audio::log::Entry& last = audio::log::get(audio::log::count() - 1);
    EXPECT("stop(_,_) logs the voice stopped with the given reason",
           last.event == audio::kEventStopped && last.reason == core::id32("replaced"));
  });

  vorn::test::register_test("script.audio", "3D placement, the listener and vector arguments", [] {
    AudioScript t;
    audio::testing::Bytes beep = audio::testing::tone(0.5);
    audio::define_source(strings::add("fx/beep"), beep.data(), beep.size());
    std::string setup = "var v = Audio.play(Audio.source_(\"fx/beep\"), true, 0, 1)\n";
    const Case cases[] = {
        // A 3D voice starts paused until an update after its placement.
        {"Audio.pause_of(v)", "true"},
        {"Audio.set3D(v, [1, 2], [0, 0, 0], 1, 1, [1, 50], 1)\nAudio.playing(v)", "true"},
        {"Audio.set3D(v, 5, [0, 0, 0], 1, 1, [1, 50], 1)", "<error: float3 expected a list as input>"},
        {"Audio.set3D(v, [1], [0, 0, 0], 1, 1, [1, 50], 1)", "<error: float3 arguments require at least 2 elements (x,y,?z)>"},
        {"Audio.set3D(v, [1, 2], [0, 0], 1, 1, 9, 1)", "<error: float2 expected a list as input>"},
        {"Audio.set3D(v, [1, 2], [0, 0], 1, 1, [1], 1)", "<error: float2 arguments require at least 2 elements (x,y)>"},
        {"Audio.set3D(0, [1, 2], [0, 0], 1, 3, [1, 5], 1)\nAudio.playing(0)", "false"},
        {"Audio.set_listener([1, 2], [0, 0, -1], [0, 1, 0], [0, 0, 0])\n1", "1"},
        {"Audio.set_listener([1, 2], [0, 0, -1], \"up\", [0, 0, 0])", "<error: float3 expected a list as input>"},
    };
    check(t, setup, cases, sizeof cases / sizeof cases[0]);

    // Placed voices start at the next update; their position reached the mixer as given.
    t.eval(setup + "Audio.set3D(v, [3, 4], [0, 0], 1, 1, [1, 50], 1)\n0");
    audio::tick_3d_audio(1.0 / 60.0);
    bool started = false;
    vn::Array<audio::VoiceInfo> voices(vn::default_allocator());
    audio::voices_info(voices);
    for (const audio::VoiceInfo& info : voices) started = started || (info.spatial && !info.paused);
    EXPECT("a placed 3D voice starts on the next update", started);
  });

  vorn::test::register_test("script.audio", "buses", [] {
    AudioScript t;
    audio::testing::Bytes beep = audio::testing::tone(0.5);
    audio::define_source(strings::add("fx/beep"), beep.data(), beep.size());
    std::string setup = "var b = Bus.create(0.5, 2)\n";
    const Case cases[] = {
        {"Bus.valid(b) && b != 0", "true"},
        {"Bus.get_volume(b)", "0.5"},
        {"Bus.set_volume(b, 0.75)\nBus.get_volume(b)", "0.75"},
        {"[Bus.destroy(b), Bus.destroy(b)]", "[true, false]"},
        {"Bus.destroy(b)\nBus.set_volume(b, 1)\nBus.set_channels(b, 1)\n[Bus.valid(b), Bus.get_volume(b)]", "[false, 0]"},
        // A bus that is not live means the main mixer.
        {"Bus.destroy(b)\nvar v = Audio.play(Audio.source_(\"fx/beep\"), false, b, 1)\nAudio.playing(v)", "true"},
        {"var v = Audio.play(Audio.source_(\"fx/beep\"), false, b, 1)\nBus.destroy(b)\nAudio.playing(v)", "false"},
        {"Bus.valid(0)", "false"},
    };
    check(t, setup, cases, sizeof cases / sizeof cases[0]);
  });

  // Each form of play and loop carries its own arguments: spatial or not, the bus, the volume,
  // looping or not; a handle's number wraps at 32 bits.
  vorn::test::register_test("script.audio", "play and loop forms, handles as numbers", [] {
    AudioScript t;
    audio::testing::Bytes beep = audio::testing::tone(0.5);
    audio::define_source(strings::add("fx/beep"), beep.data(), beep.size());
    std::string setup = "var s = Audio.source_(\"fx/beep\")\nvar b = Bus.create(1, 2)\n";
    const struct {
      const char* call;
      bool spatial, looping, on_bus;
      f32 volume;
    } cases[] = {
        {"Audio.play(s, 0.5)", false, false, false, 0.5f},
        {"Audio.loop(s, 0.25)", false, true, false, 0.25f},
        {"Audio.play(s, true, b, 0.75)", true, false, true, 0.75f},
        {"Audio.play(s, false, b, 0.625)", false, false, true, 0.625f},
        {"Audio.loop(s, true, 0, 0.125)", true, true, false, 0.125f},
        {"Audio.loop(s, false, b, 0.375)", false, true, true, 0.375f},
    };
    for (const auto& c : cases) {
      std::string got = t.eval(setup + "var v = " + c.call + "\n\"%(v) %(b)\"");
      u32 voice = 0, bus = 0;
      bool read = sscanf(got.c_str(), "%u %u", &voice, &bus) == 2;
      vn::Array<audio::VoiceInfo> voices(vn::default_allocator());
      audio::voices_info(voices);
      const audio::VoiceInfo* row = nullptr;
      for (const audio::VoiceInfo& info : voices)
        if (info.handle == voice) row = &info;
      EXPECT(std::string(c.call) + ": spatial, looping, bus and volume as given (got " + got + ")",
             read && row && row->spatial == c.spatial && row->looping == c.looping &&
                 row->bus == (c.on_bus ? bus : 0u) && row->volume == c.volume);
    }
    const Case wraps[] = {
        {"var v = Audio.play(s, 0.5)\n[Audio.volume_of(v - 4294967296), Audio.volume_of(v + 4294967296)]", "[0.5, 0.5]"},
        {"var v = Audio.play(s, 0.5)\nAudio.volume(v - 8589934592, 0.25)\nAudio.volume_of(v)", "0.25"},
        {"Audio.volume_of(-1)", "0"},
    };
    check(t, setup, wraps, sizeof wraps / sizeof wraps[0]);
  });

  // set3D's arguments in their places: a voice at P heard from a listener at L, each model,
  // range and rolloff distinct, gains as the mixer's attenuation gives them. Two-element lists
  // lie at z = 0. A refused listener moves nothing.
  vorn::test::register_test("script.audio", "3D gains from set3D and set_listener", [] {
    AudioScript t;
    audio::testing::Bytes beep = audio::testing::tone(0.5);
    audio::define_source(strings::add("fx/beep"), beep.data(), beep.size());
    const struct {
      const char* listener;
      const char* voice;
      i32 model;
      f32 min, max, rolloff, distance;
      const char* last;  // a refused call after the placement, or nothing
    } cases[] = {
        {"[0, 0]", "[3, 4]", 1, 1, 50, 1, 5, ""},
        {"[0, 0, 0]", "[3, 4, 12]", 2, 2, 40, 0.5f, 13, ""},
        {"[1, 2, 2]", "[4, 6, 14]", 3, 1, 30, 1.5f, 13, ""},
        {"[0, 0, 0]", "[0, 0, 7]", 1, 2, 50, 1, 7, ""},
        {"[0, 0, 0]", "[6, 8]", 1, 1, 50, 1, 10,
         "\nAudio.set_listener(5, [0, 0, -1], [0, 1, 0], [0, 0, 0])"},
    };
    for (const auto& c : cases) {
      char lines[512];
      snprintf(lines, sizeof lines,
               "var v = Audio.play(Audio.source_(\"fx/beep\"), true, 0, 1)\n"
               "Audio.set_listener(%s, [0, 0, -1], [0, 1, 0], [0, 0, 0])\n"
               "Audio.set3D(v, %s, [0, 0, 0], 1, %d, [%g, %g], %g)%s\nv",
               c.listener, c.voice, c.model, c.min, c.max, c.rolloff, c.last);
      std::string got = t.eval(lines);
      vn::Array<audio::VoiceInfo> voices(vn::default_allocator());
      audio::voices_info(voices);
      u32 voice = voices.count ? voices.items[voices.count - 1].handle : 0;
      audio::tick_3d_audio(1.0 / 60.0);
      audio::tick_3d_audio(1.0 / 60.0);
      f32 gain = audio::engine()->overall_volume(audio::voice_handle(voice));
      f32 want = vorn::mixer::attenuate(c.model, c.distance, c.min, c.max, c.rolloff);
      EXPECT(std::string(c.voice) + " from " + c.listener + ", model " + std::to_string(c.model) + ": gain " +
                 std::to_string(want) + " (got " + std::to_string(gain) + ", " + got + ")",
             std::fabs(gain - want) < 1e-4f && want < 0.99f);
      audio::stop(voice, audio::kReasonUser);
    }
  });

  // Counts of channels in their place, truncated; what is not a count leaves a bus its 2.
  vorn::test::register_test("script.audio", "bus channel counts", [] {
    AudioScript t;
    const Case cases[] = {{"Bus.create(0.5, 1)", "1"}, {"Bus.create(0.5, 6.9)", "6"}, {"Bus.create(0.5, \"x\")", "2"},
                          {"Bus.create(0.5, 1e12)", "2"}, {"var b = Bus.create(0.5, 1)\nBus.set_channels(b, 4)\nb", "4"}};
    for (const Case& c : cases) {
      std::string got = t.eval(c.lines);
      u32 handle = u32(strtoul(got.c_str(), nullptr, 10));
      vn::Array<audio::BusInfo> rows(vn::default_allocator());
      audio::buses_info(rows);
      std::string channels = "none";
      for (const audio::BusInfo& row : rows)
        if (row.handle == handle) channels = std::to_string(row.channels);
      EXPECT(c.lines + " -> " + c.expect + " channels (got " + channels + ")", channels == c.expect);
    }
  });
}
VORN_TEST_REGISTRAR(register_script_audio);

}  // namespace

}}  // namespace VORN_UNIT
