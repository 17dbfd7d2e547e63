// The plugin tables "audio" and "blocks_anim": audio buses, playables and voices, and tweens of
// block fields. Field values are copied in; a completion callback a plugin registers is its
// registration until the tween ends, and its unload clears the ones left.

#include <memory>

#include <spdlog/spdlog.h>

#include "core/runtime/audio/vorn.audio.h"
#include "core/runtime/core/vorn.id.h"
#include "core/runtime/plugin/vorn.plugin.h"
#include "core/runtime/plugin/vorn.plugin.tables.h"
#include "core/runtime/blocks/vorn.blocks.anim.h"

namespace vorn::plugin {

namespace {

namespace ba = vorn::blocks::anim;
using blocks::BlockAnims;
using blocks::BlockFieldValue;

static_assert(core::id32("audio") == VN_AUDIO_ID && core::id32("blocks_anim") == VN_BLOCKS_ANIM_ID);

u32 play_with(u32 (*fn)(u32, bool, u32, f32), u32 playable, bool spatial, u32 bus) { return fn(playable, spatial, bus, -1.0f); }

// A plugin's completion callback: untracked when the engine drops it (the tween ended or was
// cancelled), cleared by the plugin's unload while the tween runs.
struct Completion {
  u32 pool, tween;
  Completion(u32 p, u32 t) : pool(p), tween(t) {}
  Completion(const Completion&) = delete;
  ~Completion() { untrack(remove_completion, pool, tween); }
  static void remove_completion(u32 pool, u32 tween) { ba::on_complete(BlockAnims{pool}, tween, {}); }
};

void on_complete(vnBlockAnims anims, vnBlockInstance tween, vnBlockAnimCompleteFn fn, void* user) {
  if (!fn) {
    spdlog::warn("vorn / plugin / blocks_anim_on_complete: no function, an empty callback is registered\n");
    ba::on_complete(BlockAnims{anims}, tween, {});
    return;
  }
  auto guard = std::make_shared<Completion>(anims, tween);
  ba::on_complete(BlockAnims{anims}, tween, [fn, user, guard](BlockAnims pool, blocks::BlockInstance t, bool invalid) {
    fn(pool.id, t, invalid, user);
  });
  // Only a tween that exists keeps the callback.
  if (guard.use_count() > 1) track((const void*)fn, Completion::remove_completion, anims, tween);
}

}  // namespace

const vnAudioTable* audio_table(u32 version) {
  static const vnAudioTable table = {
      [](float px, float py, float pz, float ax, float ay, float az, float ux, float uy, float uz, float vx, float vy,
         float vz) {
        const f32 p[3] = {px, py, pz}, a[3] = {ax, ay, az}, u[3] = {ux, uy, uz}, v[3] = {vx, vy, vz};
        audio::set_listener(p, a, u, v);
      },
      [](float volume, int channels, vnID32 id) -> vnHandle32 { return audio::bus_create(volume, channels, id); },
      [](vnHandle32 bus) { return audio::bus_destroy(bus); },
      [](vnHandle32 bus) { return audio::bus_valid(bus); },
      [](vnHandle32 bus, int channels) { audio::bus_set_channels(bus, channels); },
      [](vnHandle32 bus, float volume) { audio::bus_set_volume(bus, volume); },
      [](vnHandle32 bus) -> float { return audio::bus_get_volume(bus); },
      [](vnID32 id, const void* bytes, int size) {
        if (bytes && size > 0) audio::define_source(id, bytes, (u64)size);
      },
      [](vnHandle32 playable, bool spatial, vnHandle32 bus) -> vnHandle32 {
        return play_with(audio::play, playable, spatial, bus);
      },
      [](vnHandle32 playable, bool spatial, vnHandle32 bus) -> vnHandle32 {
        return play_with(audio::loop, playable, spatial, bus);
      },
      [](vnID32 asset) -> vnHandle32 { return audio::source(asset); },
      [](vnID32 asset) -> vnHandle32 { return audio::cue(asset); },
      [](vnID32 asset) -> vnHandle32 { return audio::container(asset); },
      [](vnHandle32 voice) { audio::stop(voice, audio::kReasonUser); },
      [](vnHandle32 voice) { return audio::playing(voice); },
      [](vnHandle32 playable) -> double { return audio::source_duration(playable); },
      [](vnHandle32 voice, float px, float py, float pz, float vx, float vy, float vz, float doppler, int model,
         float min_distance, float max_distance, float rolloff) {
        const f32 p[3] = {px, py, pz}, v[3] = {vx, vy, vz};
        audio::set_3d(voice, p, v, doppler, model, min_distance, max_distance, rolloff);
      },
      [](vnHandle32 voice, float pan) { audio::pan(voice, pan); },
      [](vnHandle32 voice) -> float { return audio::pan_of(voice); },
      [](vnHandle32 voice, float volume) { audio::volume(voice, volume); },
      [](vnHandle32 voice) -> float { return audio::volume_of(voice); },
      [](vnHandle32 voice, float pitch) { audio::pitch(voice, pitch); },
      [](vnHandle32 voice) -> float { return audio::pitch_of(voice); },
      [](vnHandle32 voice, bool paused) { audio::pause(voice, paused); },
      [](vnHandle32 voice) { return audio::pause_of(voice); },
  };
  return version == 0 ? &table : nullptr;
}

const vnBlocksAnimTable* blocks_anim_table(u32 version) {
  static const vnBlocksAnimTable table = {
      [] { ba::init(); },
      [] { ba::shutdown(); },
      []() -> vnBlockAnims { return ba::create().id; },
      [](vnBlockAnims a) { ba::destroy(BlockAnims{a}); },
      [](vnBlockAnims a) -> int { return ba::count(BlockAnims{a}); },
      [](vnBlockAnims a) { return ba::valid(BlockAnims{a}); },
      [](vnBlockAnims a, vnBlockStruct block, vnBlockInstance instance, const char* path, const vnBlockFieldValue* from,
         const vnBlockFieldValue* to, double duration, vnID32 easing) -> vnBlockInstance {
        return ba::add(BlockAnims{a}, block, instance, path, value_in(from), value_in(to), duration, easing);
      },
      [](vnBlockAnims a, double dt) { ba::tick(BlockAnims{a}, dt); },
      [](vnBlockAnims a, vnBlockInstance t) { ba::pause(BlockAnims{a}, t); },
      [](vnBlockAnims a, vnBlockInstance t) { ba::resume(BlockAnims{a}, t); },
      [](vnBlockAnims a, vnBlockInstance t) { ba::stop(BlockAnims{a}, t); },
      [](vnBlockAnims a, vnBlockInstance t) { ba::cancel(BlockAnims{a}, t); },
      [](vnBlockAnims a, vnBlockInstance t, const vnBlockFieldValue* v) { ba::update_from(BlockAnims{a}, t, value_in(v)); },
      [](vnBlockAnims a, vnBlockInstance t, const vnBlockFieldValue* v) { ba::update_to(BlockAnims{a}, t, value_in(v)); },
      [](vnBlockAnims a, vnBlockInstance t, double d) { ba::update_duration(BlockAnims{a}, t, d); },
      [](vnBlockAnims a, vnBlockInstance t, vnID32 easing) { ba::update_easing(BlockAnims{a}, t, easing); },
      [](vnBlockAnims a, vnBlockInstance t) { ba::reset_elapsed(BlockAnims{a}, t); },
      [](vnBlockAnims a, vnBlockInstance t, const vnBlockFieldValue* v) { ba::retarget(BlockAnims{a}, t, value_in(v)); },
      [](vnBlockAnims a, vnBlockInstance t) { return ba::is_active(BlockAnims{a}, t); },
      [](vnBlockAnims a, vnBlockInstance t) -> double { return ba::get_progress(BlockAnims{a}, t); },
      on_complete,
  };
  return version == 0 ? &table : nullptr;
}

}  // namespace vorn::plugin
