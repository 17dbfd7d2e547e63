#pragma once

// What the Direct3D 12 suites share: the CPU Vulkan driver kept loaded while vkd3d comes and
// goes (the Vulkan suites' pin), a DeviceDX12 from the window layer's bring-up on its test
// path (the software adapter taken) with or without its heaps and memory allocator, the same
// after its init, the count of live "render_device" allocators, whether a forked child's window
// would share the runner's display, a compiled library read back
// with its "hlsl.sm66" section, hand-written shader containers
// (`dxbc`), the fixture library whose functions are those containers with a render state built
// from it, read-back of a texture, the replay of recorded commands on a frame queue, and a log
// of the transitions the device records.
// Include after every other header.

#include <cstdlib>
#include <cstring>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include <SDL2/SDL.h>

#include "core/runtime/bind/vorn.runtime.sdl3.h"
#include "core/runtime/core/vn/memory.h"
#include "core/runtime/render/backend/vk/vorn.render.backend.vk.testing.h"
#include "core/runtime/render/vorn.render.dxbc.h"
#include "core/runtime/render/vorn.render.library.h"
#include "core/runtime/render/vorn.render.tests.h"
#include "core/runtime/strings/vorn.strings.intern.h"
#include "core/runtime/test/vorn.test.support.h"
#include "shader_compiler/driver/emslc.driver.h"
#include "shader_compiler/driver/emslc.library.h"
#include "shader_compiler/driver/emslc.library.testing.h"

#include "core/runtime/render/backend/dx12/vorn.render.backend.dx12.h"

namespace vorn::render::backend::dx12_testing {

// Loads the Vulkan driver through a factory of the DXGI layer and pins it (vk_testing), so that
// instances made and destroyed later leave nothing behind. False when no Vulkan driver runs.
inline bool pin_driver() {
  dxgi::Factory* factory = nullptr;
  if (FAILED(dxgi::create_factory(0, &factory))) return false;
  vk_testing::pin_cpu_driver();
  factory->Release();
  return true;
}

// Live scoped allocators named "render_device" (one per device record).
inline i32 render_device_allocators() {
  vn::Array<vn::ScopedEntry> entries(vn::default_allocator());
  vn::list_scoped(entries);
  i32 n = 0;
  for (const vn::ScopedEntry& e : entries)
    if (e.name && strcmp(e.name, "render_device") == 0) ++n;
  return n;
}

// A forked child that opens a window writes on the display connection it shares with this
// process, which then fails at its next request: such children run only without a display.
inline bool child_window_shares_display(std::string& why) {
  const char* driver = SDL_WasInit(SDL_INIT_VIDEO) ? SDL_GetCurrentVideoDriver() : nullptr;
  if (!driver || strcmp(driver, "dummy") == 0 || strcmp(driver, "offscreen") == 0) return false;
  why = std::string("a child's window would share the `") + driver + "` display connection";
  return true;
}

// A DeviceDX12 from create_dx12_device's test path on a window of desc's size, with its heaps
// and memory allocator unless `bare`. The end of the scope deletes it and puts the window back.
struct WindowedDevice {
  SDL_Window* saved_window = nullptr;
  DeviceDX12* d = nullptr;
  std::string reason;
  explicit WindowedDevice(const runtime::game::bind::WindowDesc& desc = {}, bool bare = false) {
    using namespace runtime::game::bind;
    if (!pin_driver()) {
      reason = "no Vulkan driver for vkd3d";
      return;
    }
    saved_window = state().window;
    state().window = nullptr;
    d = create_dx12_device(desc, true);
    if (!d) {
      reason = "the bring-up's test path gave no device";
      return;
    }
    if (!bare && (!d->create_descriptor_heaps() || !d->create_gpu_allocator())) reason = "no heaps or allocator";
  }
  ~WindowedDevice() {
    using namespace runtime::game::bind;
    delete d;
    if (reason != "no Vulkan driver for vkd3d") {
      close_window();
      state().window = saved_window;
    }
  }
  WindowedDevice(const WindowedDevice&) = delete;
  WindowedDevice& operator=(const WindowedDevice&) = delete;
  bool ok() const { return d && reason.empty(); }
};

// True (with a SKIP of the suite) when the device could not be made.
inline bool device_skipped(const char* suite, const WindowedDevice& w, const char* what) {
  if (w.ok()) return false;
  VORN_SKIP(suite, what, w.reason.c_str());
  return true;
}

// A bare WindowedDevice after its init (frame 0 current); shut down at the end of the scope.
struct RunningDevice {
  WindowedDevice w;
  DeviceDX12* d = nullptr;
  explicit RunningDevice(const runtime::game::bind::WindowDesc& desc = {}) : w(desc, true) {
    if (!w.d || !w.reason.empty()) return;
    w.d->init(desc);
    d = w.d;
  }
  ~RunningDevice() {
    if (d) d->shutdown();
  }
  RunningDevice(const RunningDevice&) = delete;
  RunningDevice& operator=(const RunningDevice&) = delete;
};

inline bool device_skipped(const char* suite, const RunningDevice& r, const char* what) {
  return device_skipped(suite, r.w, what);
}

// Slots of a heap in use: handed out and not given back.
inline i32 live_slots(i32 used, const vn::Array<i32>& free) { return used - (i32)free.count; }


// One subresource of a texture resting in `state` (w x h texels of bpp bytes in `format`),
// tightly packed, copied out directly on the upload list: what an upload, a pass or a shader
// wrote where.
inline std::vector<u8> read_texture(DeviceDX12* d, ID3D12Resource* resource, u32 state, DXGI_FORMAT format,
                                    u32 subresource, u32 w, u32 h, u32 bpp) {
  const u64 pitch = (w * bpp + 255) / 256 * 256;
  dx12mem::AllocationDesc ad;
  ad.heap_type = D3D12_HEAP_TYPE_READBACK;
  dx12mem::Allocation* allocation = nullptr;
  ID3D12Resource* buffer = nullptr;
  d->gpu_allocator->CreateResource(ad, d3d12::buffer_desc(pitch * h), D3D12_RESOURCE_STATE_COPY_DEST, nullptr,
                                   &allocation, IID_ID3D12Resource, (void**)&buffer);
  d->submit_immediate([&](ID3D12GraphicsCommandList* list) {
    DeviceDX12::transition(list, resource, state, D3D12_RESOURCE_STATE_COPY_SOURCE);
    D3D12_TEXTURE_COPY_LOCATION src{};
    src.pResource = resource;
    src.Type = D3D12_TEXTURE_COPY_TYPE_SUBRESOURCE_INDEX;
    src.SubresourceIndex = subresource;
    D3D12_TEXTURE_COPY_LOCATION dst{};
    dst.pResource = buffer;
    dst.Type = D3D12_TEXTURE_COPY_TYPE_PLACED_FOOTPRINT;
    dst.PlacedFootprint.Footprint = {format, w, h, 1, (UINT)pitch};
    list->CopyTextureRegion(&dst, 0, 0, 0, &src, nullptr);
    DeviceDX12::transition(list, resource, D3D12_RESOURCE_STATE_COPY_SOURCE, state);
  });
  std::vector<u8> out((size_t)w * h * bpp, 0);
  void* p = nullptr;
  if (SUCCEEDED(buffer->Map(0, nullptr, &p)) && p) {
    for (u32 y = 0; y < h; ++y) memcpy(out.data() + (size_t)y * w * bpp, (const u8*)p + y * pitch, (size_t)w * bpp);
    buffer->Unmap(0, nullptr);
  }
  allocation->Release();
  buffer->Release();
  return out;
}

// One subresource of a colour image.
inline std::vector<u8> read_subresource(DeviceDX12* d, render::Image img, u32 subresource, u32 w, u32 h, u32 bpp) {
  ImageDX12* r = d->image_record(img);
  return read_texture(d, r->resource, r->state, dx12_format_of(r->desc.format), subresource, w, h, bpp);
}

// Level 0 of an image as image_get_bytes answers it (empty when it reads nothing).
inline std::vector<u8> image_bytes(DeviceDX12* d, render::Image img, i32 face = 0) {
  i32 bytes = 0;
  char* p = d->image_get_bytes(img, &bytes, face);
  std::vector<u8> out(p, p + (p ? bytes : 0));
  free(p);
  return out;
}

// Replays a command buffer's recording on a frame queue of the device and waits for the GPU.
// `record` appends the commands (create<...>(cb, payload)).
template <typename Record>
inline void replay(DeviceDX12* d, Record&& record) {
  Queue* q = d->create_queue(0);
  CommandBuffer* cb = create_command_buffer(q);
  record(cb);
  commit_command_buffer(cb);
  queue_submit(d, q);  // opens and closes the queue's list around the commands
  d->retire_now();
  d->destroy_queue(q);
}

// Input blocks made by hand in one library, freed at the end of the scope.
struct Blocks {
  vn::Allocator* a = vn::default_allocator();
  ZEDELibrary* lib;
  explicit Blocks(const char* library)
      : lib(vorn::render::test::new_library(a, strings::initialized() ? strings::add(library)
                                                                      : core::hash_32(library, strlen(library)))) {}
  ~Blocks() { zede_library_free(a, lib); }
  Blocks(const Blocks&) = delete;
  Blocks& operator=(const Blocks&) = delete;
  ZEDEInputBlock* add(const char* name, std::initializer_list<vorn::render::test::FieldSpec> fields,
                      const std::vector<std::pair<const char*, const char*>>& metas = {},
                      ID32 group = core::id32("Uniform")) {
    ZEDEInputBlock* b = vorn::render::test::add_block(a, lib, name, fields.begin(), fields.size(), group);
    for (auto& [key, value] : metas)
      vn::array::push(b->metas, ZEDEMeta{zede_text(a, key), value ? zede_text(a, value) : nullptr,
                                         strings::initialized() ? strings::add(key) : core::hash_32(key, strlen(key))});
    return b;
  }
};

// A command that runs `f` when the replay reaches it: what the device holds between commands.
inline void at_replay(CommandBuffer* cb, std::function<void()> f) {
  auto* held = new std::function<void()>(std::move(f));
  Command* c = create_raw(cb, CommandKind::start, &held, sizeof held);
  c->handler = [](Device*, CommandBuffer*, const void* payload, i32 mode) {
    std::function<void()>* fn = nullptr;
    memcpy(&fn, payload, sizeof fn);
    if (mode == 1) (*fn)();
    delete fn;
  };
}

inline ID32 intern(const char* text) {
  return strings::initialized() ? strings::add(text) : core::hash_32(text, strlen(text));
}

// A compiled library read back as the loader reads it, with the names of its compute functions.
struct Library {
  ZEDELibrary* lib = nullptr;
  std::set<ID32> compute;
  Library(const char* name, const emslc::CompileResult& result) {
    if (result.status != 0 || result.library.empty()) return;
    for (const emslc::TargetResult& t : result.targets)
      for (const emslc::FunctionOutput& f : t.functions) {
        ID32 id = intern(f.name.c_str());
        if (f.stage == "compute") compute.insert(id);
      }
    intern("hlsl.sm66");
    lib = zede_library_read(vn::default_allocator(), intern(name), result.library.data(), (i64)result.library.size())
              .library;
  }
  ~Library() {
    if (lib) zede_library_free(vn::default_allocator(), lib);
  }
  Library(const Library&) = delete;
  Library& operator=(const Library&) = delete;
  const ZEDEBackend* hlsl() const {
    return lib ? vn::hash::get(lib->backends, core::id32("hlsl.sm66"), (ZEDEBackend*)nullptr) : nullptr;
  }
  const ZEDEFunction* function(const std::string& name) const {
    return find_function(hlsl(), core::hash_32(name.c_str(), name.size()));
  }
};

// --- shader containers ------------------------------------------------------------------
// Engine shaders cannot become DXBC here (vkd3d-shader reads DXBC and writes SPIR-V only), so
// the suites write small shader-model-5.0 containers by hand: the header with its checksum,
// input and output signatures and the token stream.

namespace dxbc {

// The container's checksum (the engine's own, `render::dxbc::checksum`) written into its header.
inline void checksum(std::vector<u8>& bytes) {
  u32 sum[4];
  render::dxbc::checksum(bytes.data(), bytes.size(), sum);
  memcpy(bytes.data() + 4, sum, 16);
}

struct Element {
  const char* name;
  u32 system_value;  // 1 position, 0 otherwise
  u32 reg;
  u8 mask, rw;
};

// A signature chunk: elements of float32 components.
inline std::vector<u8> signature(const std::vector<Element>& elements) {
  std::vector<u32> words = {(u32)elements.size(), 8};
  const u32 strings_at = 8 + 24 * (u32)elements.size();
  std::string strings;
  for (const Element& e : elements) {
    words.push_back(strings_at + (u32)strings.size());
    strings += e.name;
    strings.push_back('\0');
    words.push_back(0);                // semantic index
    words.push_back(e.system_value);
    words.push_back(3);                // float32
    words.push_back(e.reg);
    words.push_back((u32)e.mask | ((u32)e.rw << 8));
  }
  while (strings.size() % 4) strings.push_back('\0');
  std::vector<u8> out(words.size() * 4);
  memcpy(out.data(), words.data(), out.size());
  out.insert(out.end(), strings.begin(), strings.end());
  return out;
}

// A container of ISGN, OSGN and SHEX chunks; `program` is the shader type (0 pixel, 1 vertex,
// 5 compute) and `tokens` the instructions.
inline std::vector<u8> container(u32 program, const std::vector<Element>& in, const std::vector<Element>& out,
                                 const std::vector<u32>& tokens) {
  std::vector<u32> shex = {(program << 16) | 0x50u, (u32)tokens.size() + 2};
  shex.insert(shex.end(), tokens.begin(), tokens.end());
  std::vector<u8> code(shex.size() * 4);
  memcpy(code.data(), shex.data(), code.size());
  const std::vector<u8> chunks[3] = {signature(in), signature(out), code};
  const char* tags[3] = {"ISGN", "OSGN", "SHEX"};
  std::vector<u8> bytes(32 + 3 * 4, 0);
  memcpy(bytes.data(), "DXBC", 4);
  for (i32 i = 0; i < 3; ++i) {
    u32 at = (u32)bytes.size();
    memcpy(bytes.data() + 32 + 4 * i, &at, 4);
    bytes.insert(bytes.end(), tags[i], tags[i] + 4);
    u32 n = (u32)chunks[i].size();
    bytes.insert(bytes.end(), (const u8*)&n, (const u8*)&n + 4);
    bytes.insert(bytes.end(), chunks[i].begin(), chunks[i].end());
  }
  u32 version = 1, total = (u32)bytes.size(), count = 3;
  memcpy(bytes.data() + 20, &version, 4);
  memcpy(bytes.data() + 24, &total, 4);
  memcpy(bytes.data() + 28, &count, 4);
  checksum(bytes);
  return bytes;
}

// The fixtures.
// Vertex: the float4 stream "POSITION" (v0) to the position.
inline std::vector<u8> pass_through_vs() {
  return container(1, {{"POSITION", 0, 0, 0xf, 0xf}}, {{"SV_Position", 1, 0, 0xf, 0}},
                   {0x0300005f, 0x001010f2, 0,                                 // dcl_input v0.xyzw
                    0x04000067, 0x001020f2, 0, 1,                              // dcl_output_siv o0.xyzw, position
                    0x05000036, 0x001020f2, 0, 0x00101e46, 0,                  // mov o0, v0
                    0x0100003e});                                              // ret
}
// Pixel: the first float4 of constant buffer 0.
inline std::vector<u8> constant_colour_ps() {
  return container(0, {}, {{"SV_Target", 0, 0, 0xf, 0}},
                   {0x04000059, 0x00208e46, 0, 1,                              // dcl_constantbuffer cb0[1]
                    0x03000065, 0x001020f2, 0,                                 // dcl_output o0.xyzw
                    0x06000036, 0x001020f2, 0, 0x00208e46, 0, 0,               // mov o0, cb0[0]
                    0x0100003e});
}
// Compute, 8 x 8: `colour` into storage image 0 (float format) at the thread id.
inline std::vector<u8> store_colour_cs(const float colour[4]) {
  u32 c[4];
  memcpy(c, colour, 16);
  return container(5, {}, {},
                   {0x0400189c, 0x0011e000, 0, 0x00005555,                     // dcl_uav_typed_texture2d u0
                    0x0200005f, 0x00020032,                                    // dcl_input vThreadID.xy
                    0x0400009b, 8, 8, 1,                                       // dcl_thread_group 8, 8, 1
                    0x090000a4, 0x0011e0f2, 0, 0x00020546, 0x00004002, c[0], c[1], c[2], c[3],
                    0x0100003e});
}
// Compute, 8 x 8: storage image 1 at (x, y) gets storage image 0 at (2x, 2y).
inline std::vector<u8> point_downsample_cs() {
  return container(5, {}, {},
                   {0x0400189c, 0x0011e000, 0, 0x00005555,                     // dcl_uav_typed_texture2d u0
                    0x0400189c, 0x0011e000, 1, 0x00005555,                     // dcl_uav_typed_texture2d u1
                    0x0200005f, 0x00020032,                                    // dcl_input vThreadID.xy
                    0x02000068, 1,                                             // dcl_temps 1
                    0x0400009b, 8, 8, 1,                                       // dcl_thread_group 8, 8, 1
                    0x09000029, 0x00100032, 0, 0x00020046, 0x00004002, 1, 1, 0, 0,  // ishl r0.xy, id.xy, 1
                    0x070000a3, 0x001000f2, 0, 0x00100546, 0, 0x0011ee46, 0,   // ld_uav_typed r0, r0.xy, u0
                    0x060000a4, 0x0011e0f2, 1, 0x00020546, 0x00100e46, 0,      // store_uav_typed u1, id.xy, r0
                    0x0100003e});
}

// A container's chunk `index` (0 ISGN, 1 OSGN, 2 SHEX): its first byte past the tag and size.
inline size_t chunk_data(const std::vector<u8>& bytes, u32 index) {
  u32 at = 0;
  memcpy(&at, bytes.data() + 32 + 4 * index, 4);
  return (size_t)at + 8;
}
// Pixel: the first float4 of constant buffer 0 into targets 0 to 3 (SV_Target0 to 3).
inline std::vector<u8> four_targets_ps() {
  std::vector<u32> tokens = {0x04000059, 0x00208e46, 0, 1};  // dcl_constantbuffer cb0[1]
  for (u32 o = 0; o < 4; ++o) tokens.insert(tokens.end(), {0x03000065, 0x001020f2, o});  // dcl_output o<o>
  for (u32 o = 0; o < 4; ++o)
    tokens.insert(tokens.end(), {0x06000036, 0x001020f2, o, 0x00208e46, 0, 0});  // mov o<o>, cb0[0]
  tokens.push_back(0x0100003e);
  std::vector<u8> bytes = container(0, {}, {{"SV_Target", 0, 0, 0xf, 0}, {"SV_Target", 0, 1, 0xf, 0},
                                            {"SV_Target", 0, 2, 0xf, 0}, {"SV_Target", 0, 3, 0xf, 0}},
                                    tokens);
  const size_t osgn = chunk_data(bytes, 1);
  for (u32 i = 0; i < 4; ++i) memcpy(bytes.data() + osgn + 8 + 24 * i + 4, &i, 4);  // semantic index i
  checksum(bytes);
  return bytes;
}
// Compute, one thread a group: storage image 0 at (group x, group y + 4 group z) gets the
// group's id plus one, over 255 (x + 1, y + 1, z + 1, 1).
inline std::vector<u8> group_ids_cs() {
  const u32 by_255 = 0x3b808081;  // 1 / 255
  return container(5, {}, {},
                   {0x0400189c, 0x0011e000, 0, 0x00005555,                     // dcl_uav_typed_texture2d u0
                    0x0200005f, 0x00021072,                                    // dcl_input vThreadGroupID.xyz
                    0x02000068, 2,                                             // dcl_temps 2
                    0x0400009b, 1, 1, 1,                                       // dcl_thread_group 1, 1, 1
                    0x04000036, 0x00100012, 0, 0x00021006,                     // mov r0.x, gid.x
                    0x07000023, 0x00100022, 0, 0x00021aa6, 0x00004001, 4, 0x00021556,  // imad r0.y, gid.z, 4, gid.y
                    0x0900001e, 0x00100072, 1, 0x00021246, 0x00004002, 1, 1, 1, 0,     // iadd r1.xyz, gid, 1
                    0x05000056, 0x00100072, 1, 0x00100246, 1,                  // utof r1.xyz, r1.xyz
                    0x0a000038, 0x00100072, 1, 0x00100246, 1, 0x00004002, by_255, by_255, by_255, 0,  // mul
                    0x05000036, 0x00100082, 1, 0x00004001, 0x3f800000,         // mov r1.w, 1.0
                    0x070000a4, 0x0011e0f2, 0, 0x00100546, 0, 0x00100e46, 1,   // store_uav_typed u0, r0.xy, r1
                    0x0100003e});
}

// Pixel: a texel of t0 or u0 (dimension 2 1D, 3 2D, 7 1D array, 8 2D array) at fixed `at`.
enum class Read { load, sample, storage };  // ld or sample (through s0) of t0, ld_uav_typed of u0
inline std::vector<u8> read_image_ps(u32 dimension, Read read, const u32 at[4]) {
  const bool storage = read == Read::storage, sample = read == Read::sample;
  std::vector<u32> t = {(storage ? 0x0400009cu : 0x04000058u) | (dimension << 11), storage ? 0x0011e000u : 0x00107000u,
                        0, 0x00005555};                                                // dcl_uav_typed u0 / dcl_resource t0
  if (sample) t.insert(t.end(), {0x0300005a, 0x00106000, 0});                          // dcl_sampler s0
  t.insert(t.end(), {0x03000065, 0x001020f2, 0});                                       // dcl_output o0.xyzw
  t.insert(t.end(), {storage ? 0x0a0000a3u : sample ? 0x0c000045u : 0x0a00002du, 0x001020f2, 0, 0x00004002, at[0],
                     at[1], at[2], at[3], storage ? 0x0011ee46u : 0x00107e46u, 0});    // ld / sample o0, l(at), t0
  if (sample) t.insert(t.end(), {0x00106000, 0});                                       // ..., s0
  t.push_back(0x0100003e);
  return container(0, {}, {{"SV_Target", 0, 0, 0xf, 0}}, t);
}

// Geometry (shader type 2), triangles in, a strip of three out: each corner's position as it
// comes (v[i][0]).
inline std::vector<u8> pass_through_gs() {
  std::vector<u32> tokens = {0x05000061, 0x002010f2, 3, 0, 1,                  // dcl_input_siv v[3][0].xyzw, position
                             0x0100185d,                                       // dcl_inputprimitive triangle
                             0x0100285c,                                       // dcl_outputtopology trianglestrip
                             0x04000067, 0x001020f2, 0, 1,                     // dcl_output_siv o0.xyzw, position
                             0x0200005e, 3};                                   // dcl_maxout 3
  for (u32 i = 0; i < 3; ++i)
    tokens.insert(tokens.end(), {0x06000036, 0x001020f2, 0, 0x00201e46, i, 0,  // mov o0, v[i][0]
                                 0x01000013});                                 // emit
  tokens.push_back(0x0100003e);
  return container(2, {{"SV_Position", 1, 0, 0xf, 0xf}}, {{"SV_Position", 1, 0, 0xf, 0}}, tokens);
}

}  // namespace dxbc

// --- the fixture library ------------------------------------------------------------------

// The fixture module: its records come from the HLSL back end (blocks in space 0, as shader
// model 5.0 has no spaces); each function's text is replaced by its hand-written container.
inline const char* const kFixtureSource = R"(
#global input Frame { float4 colour }
#global input Levels { #readwrite imageStorage src_mip, #readwrite imageStorage dst_mip }
#global input Target { #writeonly imageStorage tex }
stage vertex fx_vs(vertex in { float4 position }) { stage.pos = in.position; }
stage fragment fx_ps(input { Frame frame }) { stage.color[0] = input.frame.colour; }
#local_x=8 #local_y=8 stage compute fx_store(input { Target p }) {
  imageStore(input.p.tex, int2(stage.global_id.xy), float4(0.0, 1.0, 0.0, 1.0));
}
#local_x=8 #local_y=8 stage compute downsample_mip(input { Levels p }) {
  int2 at = int2(stage.global_id.xy);
  imageStore(input.p.dst_mip, at, imageLoad(input.p.src_mip, at * 2));
}
stage fragment fx_ps4(input { Frame frame }) {
  stage.color[0] = input.frame.colour; stage.color[1] = input.frame.colour;
  stage.color[2] = input.frame.colour; stage.color[3] = input.frame.colour;
}
#local_x=1 #local_y=1 stage compute fx_groups(input { Target p }) {
  imageStore(input.p.tex, int2(stage.global_id.xy), float4(1.0));
}
// Pixel stages reading the image of `Picture` or `Canvas` (kPictureStages).
#global input Picture { image2D picture }
#global input Canvas { #readwrite imageStorage canvas }
stage fragment fx_picture_1d(input { Picture p }) { stage.color[0] = texture(input.p.picture, float2(0.5)); }
stage fragment fx_picture_2d(input { Picture p }) { stage.color[0] = texture(input.p.picture, float2(0.5)); }
stage fragment fx_picture_1d_array(input { Picture p }) { stage.color[0] = texture(input.p.picture, float2(0.5)); }
stage fragment fx_picture_2d_array(input { Picture p }) { stage.color[0] = texture(input.p.picture, float2(0.5)); }
stage fragment fx_picture_past_edge(input { Picture p }) { stage.color[0] = texture(input.p.picture, float2(0.5)); }
stage fragment fx_canvas_1d(input { Canvas c }) { stage.color[0] = imageLoad(input.c.canvas, int2(0)); }
stage fragment fx_canvas_2d(input { Canvas c }) { stage.color[0] = imageLoad(input.c.canvas, int2(0)); }
stage fragment fx_canvas_1d_array(input { Canvas c }) { stage.color[0] = imageLoad(input.c.canvas, int2(0)); }
stage fragment fx_canvas_2d_array(input { Canvas c }) { stage.color[0] = imageLoad(input.c.canvas, int2(0)); }
// Stands in for a geometry stage: its text becomes pass_through_gs.
stage vertex fx_gs(vertex in { float4 position }) { stage.pos = in.position; }
)";

// The fixture's pixel stages over `Picture` and `Canvas`: an array's stage reads its layer 1,
// a plain image's its first texel, "fx_picture_past_edge" samples (1.125, 0.5): past the right
// edge, where a clamping sampler gives the last column and a repeating one the first.
struct PictureStage {
  const char* name;
  u32 dimension;
  dxbc::Read read;
  u32 at[4];
};
inline constexpr PictureStage kPictureStages[] = {
    {"fx_picture_1d", 2, dxbc::Read::load, {0, 0, 0, 0}},
    {"fx_picture_2d", 3, dxbc::Read::load, {0, 0, 0, 0}},
    {"fx_picture_1d_array", 7, dxbc::Read::load, {0, 1, 0, 0}},
    {"fx_picture_2d_array", 8, dxbc::Read::load, {0, 0, 1, 0}},
    {"fx_picture_past_edge", 3, dxbc::Read::sample, {0x3f900000, 0x3f000000, 0, 0}},
    {"fx_canvas_1d", 2, dxbc::Read::storage, {0, 0, 0, 0}},
    {"fx_canvas_2d", 3, dxbc::Read::storage, {0, 0, 0, 0}},
    {"fx_canvas_1d_array", 7, dxbc::Read::storage, {0, 1, 0, 0}},
    {"fx_canvas_2d_array", 8, dxbc::Read::storage, {0, 0, 1, 0}},
};

struct FixtureLibrary {
  ZEDELibrary* lib = nullptr;
  // `spoil` names a function whose container gets a wrong checksum.
  explicit FixtureLibrary(const char* name, const char* spoil = nullptr) {
    emslc::CompileRequest request;
    request.source = kFixtureSource;
    request.targets = {"hlsl.sm66"};
    emslc::CompileResult result = emslc::compile_targets(request);
    if (result.status != 0 || result.targets.size() != 1) return;
    const float green[4] = {0.0f, 1.0f, 0.0f, 1.0f};
    std::vector<emslc::FunctionOutput> functions = result.targets[0].functions;
    for (emslc::FunctionOutput& f : functions) {
      intern(f.name.c_str());
      if (f.name == "fx_vs") f.bytecode = dxbc::pass_through_vs();
      if (f.name == "fx_ps") f.bytecode = dxbc::constant_colour_ps();
      if (f.name == "fx_store") f.bytecode = dxbc::store_colour_cs(green);
      if (f.name == "downsample_mip") f.bytecode = dxbc::point_downsample_cs();
      if (f.name == "fx_ps4") f.bytecode = dxbc::four_targets_ps();
      if (f.name == "fx_groups") f.bytecode = dxbc::group_ids_cs();
      // The pixel stages over `Picture`.
      for (const PictureStage& p : kPictureStages)
        if (f.name == p.name) f.bytecode = dxbc::read_image_ps(p.dimension, p.read, p.at);
      // the geometry stage
      if (f.name == "fx_gs") f.bytecode = dxbc::pass_through_gs();
      if (spoil && f.name == spoil) f.bytecode[4] ^= 0xff;
    }
    intern(name);
    intern("hlsl.sm66");
    emslc::NodePtr module = emslc::testing::module_of(kFixtureSource);
    std::vector<uint8_t> bytes = emslc::write_library(*module, {emslc::TargetResult{"hlsl.sm66", functions, {}}});
    lib = zede_library_read(vn::default_allocator(), intern(name), bytes.data(), (i64)bytes.size()).library;
  }
  ~FixtureLibrary() {
    if (lib) zede_library_free(vn::default_allocator(), lib);
  }
  FixtureLibrary(const FixtureLibrary&) = delete;
  FixtureLibrary& operator=(const FixtureLibrary&) = delete;
};

// The description of a render state of the fixture's vertex and pixel stages drawing the
// primitives given (3 triangles, 1 lines), culling nothing.
inline RenderStateInfo fixture_info(const FixtureLibrary& fx, std::initializer_list<u32> primitives = {3}) {
  RenderStateInfo info{};
  info.vertex = {fx.lib->id, intern("fx_vs")};
  info.fragment = {fx.lib->id, intern("fx_ps")};
  info.desc.id = intern("fixture basis");
  info.desc.cull = (u32)CullMode::none;
  info.format.attributes[0] = {intern("position"), 16, 0, 0, 0};
  info.desc.primitive_count = (u32)primitives.size();
  u32 k = 0;
  for (u32 p : primitives) info.desc.primitives[k++] = p;
  return info;
}

// Builds a state of `info` over the libraries into its staging record (the build's record).
inline RenderStateBuild build_fixture(DeviceDX12* d, RenderState h, const RenderStateInfo& info,
                                      const ZEDELibrary* const libraries[3], const vn::Array<PassDesc>& passes) {
  RenderStateBuild b;
  b.names.attributes[0] = "position";
  b.pass_usages = &passes;
  b.alloc = vn::default_allocator();
  b.staging = d->render_state_staging(h);
  d->build_render_state(h, info, libraries, &b);
  return b;
}

// A published state of `info` (a fixture_info, changed) for the passes given; 0 when it is not valid.
inline RenderState fixture_state_of(DeviceDX12* d, const FixtureLibrary& fx, const vn::Array<PassDesc>& passes,
                                    const RenderStateInfo& info) {
  RenderState h = 0;
  d->render_state_reserve(&h, info);
  const ZEDELibrary* libs[3] = {fx.lib, fx.lib, nullptr};
  build_fixture(d, h, info, libs, passes);
  d->publish_render_state(h);
  RenderStateDX12* s = d->render_state(h);
  return s && s->valid ? h : 0;
}

// A published fixture state for the passes given; 0 when it is not valid.
inline RenderState fixture_state(DeviceDX12* d, const FixtureLibrary& fx, const vn::Array<PassDesc>& passes,
                                 std::initializer_list<u32> primitives = {3}) {
  return fixture_state_of(d, fx, passes, fixture_info(fx, primitives));
}

// A pass usage of colour targets of these formats (and a depth format, 0 for none).
inline PassDesc pass_of(std::initializer_list<PixelFormat> colors, PixelFormat depth = PixelFormat::invalid,
                        u32 samples = 1) {
  PassDesc p{};
  p.valid = 1;
  for (PixelFormat f : colors) p.colors[p.color_count++] = {(u32)f, samples};
  if (depth != PixelFormat::invalid) p.depth = {(u32)depth, samples};
  return p;
}

// Every transition the device records (`DeviceDX12::transition`) while it lives, in order.
struct TransitionLog {
  struct Step {
    ID3D12Resource* resource;
    u32 before, after;
  };
  std::vector<Step> steps;
  static inline TransitionLog* current = nullptr;

  TransitionLog() {
    current = this;
    DeviceDX12::transition_observer = [](ID3D12Resource* resource, u32 before, u32 after) {
      if (current) current->steps.push_back({resource, before, after});
    };
  }
  ~TransitionLog() {
    DeviceDX12::transition_observer = nullptr;
    current = nullptr;
  }
  TransitionLog(const TransitionLog&) = delete;
  TransitionLog& operator=(const TransitionLog&) = delete;

  // The resource's transitions as "before>after" in hex, space-separated ("0>4 4>0").
  std::string of(ID3D12Resource* resource) const {
    std::string out;
    char word[24];
    for (const Step& s : steps) {
      if (s.resource != resource) continue;
      snprintf(word, sizeof word, "%s%x>%x", out.empty() ? "" : " ", s.before, s.after);
      out += word;
    }
    return out;
  }
};

}  // namespace vorn::render::backend::dx12_testing
