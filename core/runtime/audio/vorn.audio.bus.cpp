// Buses: groups of voices mixed into one mixer voice.

#include "core/runtime/audio/vorn.audio.h"
#include "core/runtime/audio/vorn.audio.internal.h"
#include "core/runtime/core/vn/memory.h"

namespace vorn::audio {

namespace {

using Buses = parray<BusRecord>;

mixer::Bus* object(BusRecord& b) { return static_cast<mixer::Bus*>(b.bus); }

}  // namespace

BusRecord* bus_record(u32 bus) {
  State& g = mod();
  if (!g.buses || !Buses::valid(*g.buses, bus)) return nullptr;
  return &Buses::get(*g.buses, bus);
}

u32 bus_create(f32 volume, i32 channels, ID32 asset) {
  State& g = mod();
  if (!g.engine) return 0;
  u32 h = Buses::add(*g.buses, BusRecord{asset, 0, 0, nullptr});
  if (!h) return 0;
  mixer::Bus* b = VN_NEW(g.allocator, mixer::Bus, g.allocator);
  b->set_channels(channels > 0 ? (u32)channels : 0);  // a refused count leaves 2
  b->set_visualization(g.visualization);
  u32 m = g.engine->play(*b, -1.0f, 0.0f, false);
  g.engine->set_volume(m, volume);
  BusRecord& r = Buses::get(*g.buses, h);
  r.handle = h;
  r.mixer_handle = m;
  r.bus = b;
  log::event(kEventBus, kReasonCreated, 0, asset, h, volume);
  return h;
}

bool bus_destroy(u32 bus) {
  State& g = mod();
  BusRecord* r = bus_record(bus);
  if (!r) return false;
  // Voices started on the bus or moved into it go with it, each logged once.
  vn::Array<u32> gone(vn::scratch_allocator());
  for (Voice& v : *g.voices)
    if (v.bus == bus || (r->mixer_handle && g.engine->voice_bus(v.mixer_handle) == r->mixer_handle))
      vn::array::push(gone, v.handle);
  for (u64 i = 0; i < gone.count; ++i) stop(gone.items[i], kReasonOwnerGone);
  r = bus_record(bus);
  log::event(kEventBus, kReasonDestroyed, 0, r->asset, bus, 0.0f);
  g.engine->stop(r->mixer_handle);
  VN_DELETE(g.allocator, object(*r));
  Buses::remove(*g.buses, bus, nullptr);
  return true;
}

bool bus_valid(u32 bus) { return bus_record(bus) != nullptr; }

i32 bus_set_channels(u32 bus, i32 channels) {
  BusRecord* r = bus_record(bus);
  if (!r) return 0;
  return (i32)object(*r)->set_channels(channels > 0 ? (u32)channels : 0);
}

void bus_set_volume(u32 bus, f32 volume) {
  if (BusRecord* r = bus_record(bus)) engine()->set_volume(r->mixer_handle, volume);
}

f32 bus_get_volume(u32 bus) {
  BusRecord* r = bus_record(bus);
  return r ? engine()->volume(r->mixer_handle) : 0.0f;
}

void bus_set_default_volume(u32 bus, f32 volume) {
  if (BusRecord* r = bus_record(bus)) object(*r)->set_volume(volume);
}

void bus_annex(u32 bus, u32 voice) {
  if (BusRecord* r = bus_record(bus)) object(*r)->annex(voice_handle(voice));
}

void buses_info(vn::Array<BusInfo>& out) {
  vn::array::clear(out);
  State& g = mod();
  if (!g.engine) return;
  for (BusRecord& r : *g.buses) {
    mixer::Bus* b = object(r);
    BusInfo row{};
    row.handle = r.handle;
    row.asset = r.asset;
    row.volume = g.engine->volume(r.mixer_handle);
    row.channels = b->channels();
    row.voices = b->active_voice_count();
    if (g.visualization) {
      row.level0 = b->approximate_volume(0);
      row.level1 = b->approximate_volume(1);
    }
    vn::array::push(out, row);
  }
}

void load_bus_assets(ID32 type, const vn::Array<u32>& ids) {
  if (!running()) return;
  for (u64 i = 0; i < ids.count; ++i) {
    ID32 id = ids.items[i];
    f64 volume = 1.0;
    f64 channels = 2.0;
    blocks::BlockStruct block = assets_db::get_block(type);
    if (block && blocks::valid_block(block)) {
      blocks::BlockInstance row = blocks::get_instance(block, id);
      if (row && blocks::valid_instance(block, row)) {
        i32 f = blocks::get_field_index(block, core::id32("volume"));
        if (f >= 0) volume = blocks::field_get<double>(block, row, f);
        f = blocks::get_field_index(block, core::id32("channels"));
        if (f >= 0) channels = blocks::field_get<double>(block, row, f);
      }
    }
    if (!assets_db::is_loaded(type, id)) {
      u32 h = bus_create((f32)volume, (i32)channels, id);
      assets_db::set_handle(type, id, h);
    } else if (BusRecord* r = bus_record(assets_db::get_handle(type, id))) {
      object(*r)->set_channels(channels > 0 ? (u32)channels : 0);
      engine()->set_volume(r->mixer_handle, (f32)volume);
    }
  }
}

}  // namespace vorn::audio
