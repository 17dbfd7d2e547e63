#pragma once

// Module state shared by the audio files, and the asset database calls they use.

#include "core/runtime/audio/mixer/vorn.mixer.h"
#include "core/runtime/audio/vorn.audio.h"
#include "core/runtime/core/vn/hash.h"
#include "core/runtime/core/vn/parray.h"
#include "core/runtime/blocks/vorn.blocks.h"

namespace vorn::audio {

struct LogRing {
  log::Entry entries[log::kCapacity];
  i32 write = 0;
  i32 held = 0;
  u64 fell_off = 0;
  bool paused = false;
};

struct State {
  vn::Allocator* allocator = nullptr;
  mixer::Engine* engine = nullptr;
  vn::Hash<mixer::Wav*>* waves = nullptr;
  parray<BusRecord>* buses = nullptr;
  parray<Voice>* voices = nullptr;
  parray<Source>* sources = nullptr;
  vn::Hash<u32>* source_map = nullptr;
  i32 solo_count = 0;
  bool visualization = false;
  i32 definitions = 0;
  LogRing* log = nullptr;
  u32 tick = 0;
};

State& mod();

// Starts the module on a given mixer backend; init() uses the device backend.
void init_with(mixer::Backend backend);
mixer::Engine* engine();

Voice* voice_record(u32 voice);
BusRecord* bus_record(u32 bus);
mixer::Wav* wave_of(ID32 asset);
// Removes a voice record; a soloed voice gives its solo back first.
void remove_voice(u32 voice);

}  // namespace vorn::audio

// The asset registry, reached through the few calls audio needs. Each does nothing (or
// answers "none") while the asset module is not running.
namespace vorn::audio::assets_db {

using LoaderFn = void (*)(ID32 type, const vn::Array<u32>& ids);

bool available();
const u8* get_data(ID32 type, ID32 id, u64* count, bool* owned);
u32 get_handle(ID32 type, ID32 id);
void set_handle(ID32 type, ID32 id, u32 handle);
bool is_loaded(ID32 type, ID32 id);
blocks::BlockStruct get_block(ID32 type);
u32 register_loader(ID32 type, LoaderFn fn, bool reads_bytes);

}  // namespace vorn::audio::assets_db
