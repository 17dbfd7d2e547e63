// "vorn: audio": the binder of the classes Audio and Bus over the audio module. Playables,
// voices and buses travel as numbers holding their 32-bit handles; a handle that is not live
// is no error, each method answers its neutral value (0, false, pitch 1) and changes nothing.

#include <cstring>

#include "core/runtime/audio/vorn.audio.h"
#include "core/runtime/script/vorn.script.h"
#include "core/runtime/strings/vorn.strings.intern.h"

namespace vorn::script::audio {

namespace {

namespace au = vorn::audio;

// A handle argument: the number truncated toward zero, its low 32 bits (0 for anything else).
u32 handle_at(WrenVM* vm, int slot) {
  if (wrenGetSlotType(vm, slot) != WREN_TYPE_NUM) return 0;
  double d = wrenGetSlotDouble(vm, slot);
  if (d >= 0.0 && d < 18446744073709551616.0) return (u32)(u64)d;
  if (d < 0.0 && d >= -9223372036854775808.0) return (u32)(u64)(i64)d;
  return 0;
}

// A number argument rounded to float (0 for anything else).
f32 float_at(WrenVM* vm, int slot) {
  return wrenGetSlotType(vm, slot) == WREN_TYPE_NUM ? (f32)wrenGetSlotDouble(vm, slot) : 0.0f;
}

i32 int_at(WrenVM* vm, int slot) {
  i64 v = 0;
  if (wrenGetSlotType(vm, slot) == WREN_TYPE_NUM) number_to_integer(wrenGetSlotDouble(vm, slot), INT32_MIN, INT32_MAX, &v);
  return (i32)v;
}

bool bool_at(WrenVM* vm, int slot) { return wrenGetSlotType(vm, slot) == WREN_TYPE_BOOL && wrenGetSlotBool(vm, slot); }

// A position, direction or velocity: [x, y] or [x, y, z].
bool vector_at(WrenVM* vm, int slot, f32 out[3]) {
  float3 v{0, 0, 0};
  if (!read_float3(vm, slot, &v)) return false;
  out[0] = v.x;
  out[1] = v.y;
  out[2] = v.z;
  return true;
}

// --- playables -------------------------------------------------------------------------------

void named(WrenVM* vm, u32 (*make)(ID32)) {
  ID32 name = 0;
  if (wrenGetSlotType(vm, 1) == WREN_TYPE_STRING) {
    int length = 0;
    const char* text = wrenGetSlotBytes(vm, 1, &length);
    name = vorn::strings::add(text, (u32)length);
  }
  wrenSetSlotDouble(vm, 0, name ? (double)make(name) : 0.0);
}

void vorn_audio_Audio_source_(WrenVM* vm) { named(vm, au::source); }
void vorn_audio_Audio_cue_(WrenVM* vm) { named(vm, au::cue); }
void vorn_audio_Audio_container_(WrenVM* vm) { named(vm, au::container); }

void vorn_audio_Audio_kind_of(WrenVM* vm) {
  ID32 kind = au::kind_of(handle_at(vm, 1));
  const char* text = kind == au::kKindSource ? "source"
                     : kind == au::kKindCue ? "cue"
                     : kind == au::kKindContainer ? "container"
                                                  : "unknown";
  wrenSetSlotString(vm, 0, text);
}

void vorn_audio_Audio_valid(WrenVM* vm) { wrenSetSlotBool(vm, 0, au::valid(handle_at(vm, 1))); }
void vorn_audio_Audio_loaded(WrenVM* vm) { wrenSetSlotBool(vm, 0, au::loaded(handle_at(vm, 1))); }
void vorn_audio_Audio_duration(WrenVM* vm) { wrenSetSlotDouble(vm, 0, au::duration((ID32)handle_at(vm, 1))); }

// --- playing ---------------------------------------------------------------------------------

// play and loop: (playable, volume) or (playable, 3d, bus, volume).
void start(WrenVM* vm, bool full, bool looping) {
  if (wrenGetSlotType(vm, 1) != WREN_TYPE_NUM) {
    abort_fiber(vm, "audio needs a playable from Audio.source, Audio.cue or Audio.container");
    wrenSetSlotDouble(vm, 0, 0);
    return;
  }
  u32 playable = handle_at(vm, 1);
  if (!au::valid(playable)) return wrenSetSlotDouble(vm, 0, 0);
  bool spatial = full && bool_at(vm, 2);
  // A bus that is not live plays on the main mixer.
  u32 bus = full ? handle_at(vm, 3) : 0;
  if (bus && !au::bus_valid(bus)) bus = 0;
  f32 volume = float_at(vm, full ? 4 : 2);
  u32 voice = looping ? au::loop(playable, spatial, bus, volume) : au::play(playable, spatial, bus, volume);
  wrenSetSlotDouble(vm, 0, (double)voice);
}

void vorn_audio_Audio_play_2(WrenVM* vm) { start(vm, false, false); }
void vorn_audio_Audio_play_4(WrenVM* vm) { start(vm, true, false); }
void vorn_audio_Audio_loop_2(WrenVM* vm) { start(vm, false, true); }
void vorn_audio_Audio_loop_4(WrenVM* vm) { start(vm, true, true); }

// --- voices ----------------------------------------------------------------------------------

void vorn_audio_Audio_stop_1(WrenVM* vm) {
  if (wrenGetSlotType(vm, 1) != WREN_TYPE_NUM) return abort_fiber(vm, "invalid handle passed to Audio.stop");
  au::stop(handle_at(vm, 1), au::kReasonUser);
}

void vorn_audio_Audio_stop_2(WrenVM* vm) {
  if (wrenGetSlotType(vm, 1) != WREN_TYPE_NUM) return abort_fiber(vm, "invalid handle passed to Audio.stop");
  if (wrenGetSlotType(vm, 2) != WREN_TYPE_STRING)
    return abort_fiber(vm, "invalid reason passed to Audio.stop, expected a String");
  int length = 0;
  const char* reason = wrenGetSlotBytes(vm, 2, &length);
  au::stop(handle_at(vm, 1), vorn::strings::add(reason, (u32)length));
}

void vorn_audio_Audio_playing(WrenVM* vm) { wrenSetSlotBool(vm, 0, au::playing(handle_at(vm, 1))); }
void vorn_audio_Audio_volume(WrenVM* vm) { au::volume(handle_at(vm, 1), float_at(vm, 2)); }
void vorn_audio_Audio_volume_of(WrenVM* vm) { wrenSetSlotDouble(vm, 0, au::volume_of(handle_at(vm, 1))); }
void vorn_audio_Audio_pan(WrenVM* vm) { au::pan(handle_at(vm, 1), float_at(vm, 2)); }
void vorn_audio_Audio_pan_of(WrenVM* vm) { wrenSetSlotDouble(vm, 0, au::pan_of(handle_at(vm, 1))); }
void vorn_audio_Audio_pitch(WrenVM* vm) { au::pitch(handle_at(vm, 1), float_at(vm, 2)); }
void vorn_audio_Audio_pitch_of(WrenVM* vm) { wrenSetSlotDouble(vm, 0, au::pitch_of(handle_at(vm, 1))); }
void vorn_audio_Audio_pause(WrenVM* vm) { au::pause(handle_at(vm, 1), bool_at(vm, 2)); }
void vorn_audio_Audio_pause_of(WrenVM* vm) { wrenSetSlotBool(vm, 0, au::pause_of(handle_at(vm, 1))); }

// set3D(voice, position, velocity, doppler, model, [min, max], rolloff); the attenuation model
// is the mixer's number: 0 none, 1 inverse distance, 2 linear distance, 3 exponential distance.
// A refused list reads nothing further and applies nothing.
void vorn_audio_Audio_set3D(WrenVM* vm) {
  u32 voice = handle_at(vm, 1);
  f32 position[3], velocity[3];
  if (!vector_at(vm, 2, position) || !vector_at(vm, 3, velocity)) return;
  f32 doppler = float_at(vm, 4);
  i32 model = int_at(vm, 5);
  float2 range{0, 0};
  if (!read_float2(vm, 6, &range)) return;
  au::set_3d(voice, position, velocity, doppler, model, range.x, range.y, float_at(vm, 7));
}

void vorn_audio_Audio_set_listener(WrenVM* vm) {
  f32 position[3], at[3], up[3], velocity[3];
  if (!vector_at(vm, 1, position) || !vector_at(vm, 2, at) || !vector_at(vm, 3, up) || !vector_at(vm, 4, velocity)) return;
  au::set_listener(position, at, up, velocity);
}

// --- Bus -------------------------------------------------------------------------------------

void vorn_audio_Bus_create(WrenVM* vm) {
  wrenSetSlotDouble(vm, 0, (double)au::bus_create(float_at(vm, 1), int_at(vm, 2), 0));
}
void vorn_audio_Bus_destroy(WrenVM* vm) { wrenSetSlotBool(vm, 0, au::bus_destroy(handle_at(vm, 1))); }
void vorn_audio_Bus_valid(WrenVM* vm) { wrenSetSlotBool(vm, 0, au::bus_valid(handle_at(vm, 1))); }
void vorn_audio_Bus_set_channels(WrenVM* vm) { au::bus_set_channels(handle_at(vm, 1), int_at(vm, 2)); }
void vorn_audio_Bus_set_volume(WrenVM* vm) { au::bus_set_volume(handle_at(vm, 1), float_at(vm, 2)); }
void vorn_audio_Bus_get_volume(WrenVM* vm) { wrenSetSlotDouble(vm, 0, au::bus_get_volume(handle_at(vm, 1))); }

struct Entry {
  const char* signature;
  WrenForeignMethodFn fn;
};

const Entry kAudio[] = {
    {"source_(_)", vorn_audio_Audio_source_},
    {"cue_(_)", vorn_audio_Audio_cue_},
    {"container_(_)", vorn_audio_Audio_container_},
    {"kind_of(_)", vorn_audio_Audio_kind_of},
    {"valid(_)", vorn_audio_Audio_valid},
    {"loaded(_)", vorn_audio_Audio_loaded},
    {"duration(_)", vorn_audio_Audio_duration},
    {"play(_,_)", vorn_audio_Audio_play_2},
    {"play(_,_,_,_)", vorn_audio_Audio_play_4},
    {"loop(_,_)", vorn_audio_Audio_loop_2},
    {"loop(_,_,_,_)", vorn_audio_Audio_loop_4},
    {"stop(_)", vorn_audio_Audio_stop_1},
    {"stop(_,_)", vorn_audio_Audio_stop_2},
    {"playing(_)", vorn_audio_Audio_playing},
    {"volume(_,_)", vorn_audio_Audio_volume},
    {"volume_of(_)", vorn_audio_Audio_volume_of},
    {"pan(_,_)", vorn_audio_Audio_pan},
    {"pan_of(_)", vorn_audio_Audio_pan_of},
    {"pitch(_,_)", vorn_audio_Audio_pitch},
    {"pitch_of(_)", vorn_audio_Audio_pitch_of},
    {"pause(_,_)", vorn_audio_Audio_pause},
    {"pause_of(_)", vorn_audio_Audio_pause_of},
    {"set3D(_,_,_,_,_,_,_)", vorn_audio_Audio_set3D},
    {"set_listener(_,_,_,_)", vorn_audio_Audio_set_listener},
};

const Entry kBus[] = {
    {"create(_,_)", vorn_audio_Bus_create},       {"destroy(_)", vorn_audio_Bus_destroy},
    {"valid(_)", vorn_audio_Bus_valid},           {"set_channels(_,_)", vorn_audio_Bus_set_channels},
    {"set_volume(_,_)", vorn_audio_Bus_set_volume}, {"get_volume(_)", vorn_audio_Bus_get_volume},
};

template <u32 N>
WrenForeignMethodFn find(const Entry (&table)[N], const char* signature) {
  for (const Entry& e : table)
    if (strcmp(e.signature, signature) == 0) return e.fn;
  return nullptr;
}

WrenForeignMethodFn bind_method(WrenVM*, const char*, const char* class_name, bool, const char* signature) {
  if (!class_name || !signature) return nullptr;
  if (strcmp(class_name, "Audio") == 0) return find(kAudio, signature);
  if (strcmp(class_name, "Bus") == 0) return find(kBus, signature);
  return nullptr;
}

const bool g_installed = [] {
  set_method_binder(Binder::audio, bind_method);
  return true;
}();

}  // namespace

}  // namespace vorn::script::audio
