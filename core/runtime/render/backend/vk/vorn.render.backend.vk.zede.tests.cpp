// "render.vk.zede": the ZEDE probe of "render.gl.zede" compiled for glsl.450.vulkan, read back
// by the library reader and run through the Vulkan device's compute_dispatch on Mesa's CPU
// device (headless), its storage block read back: the flag tests and the bit functions must
// give what the ZEDE preludes define, as on OpenGL.

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "core/runtime/render/backend/vk/vorn.render.backend.vk.h"
#include "core/runtime/render/backend/vk/vorn.render.backend.vk.testing.h"
#include "core/runtime/render/backend/vorn.render.backend.zede.tests.h"
#include "core/runtime/render/vorn.render.library.h"
#include "core/runtime/strings/vorn.strings.intern.h"
#include "core/runtime/test/vorn.test.support.h"
#include "shader_compiler/driver/emslc.driver.h"

namespace { namespace VORN_UNIT {

VORN_TEST_SUITE("render.vk.zede");

namespace {

using namespace vorn;
using namespace vorn::render::backend;
using namespace vorn::render::backend::zede_testing;
namespace vkt = vorn::render::backend::vk_testing;

ID32 intern(const char* text) { return strings::initialized() ? strings::add(text) : core::hash_32(text, strlen(text)); }

void vkzede_flags_and_bits() {
  const std::vector<GlzedeProbe> probes = glzede_probes();
  emslc::CompileRequest request;
  request.source = glzede_source(probes);
  request.targets = {"glsl.450.vulkan"};
  emslc::CompileResult compiled = emslc::compile_targets(request);
  EXPECT("the probe compiles for glsl.450.vulkan", compiled.status == 0 && !compiled.library.empty());
  if (compiled.status != 0 || compiled.library.empty()) return;
  for (const char* t : {"glsl.450.vulkan", "probe", "test: vk/zede"}) intern(t);
  render::ZEDELibrary* lib = render::zede_library_read(vn::default_allocator(), intern("test: vk/zede"),
                                                       compiled.library.data(), (i64)compiled.library.size())
                                 .library;
  EXPECT("the library reads back", lib != nullptr);
  if (!lib) return;
  struct Free {
    render::ZEDELibrary* lib;
    ~Free() { render::zede_library_free(vn::default_allocator(), lib); }
  } free_lib{lib};

  vkt::PrefsHome home;
  vkt::HeadlessDevice h;
  if (vkt::headless_skipped(kSuite, h, "the probe on the Vulkan device")) return;
  DeviceVK* d = h.d;

  // The storage block's set and binding, as the library records them.
  const render::ZEDEBackend* part =
      vn::hash::get(lib->backends, core::id32("glsl.450.vulkan"), (render::ZEDEBackend*)nullptr);
  const render::ZEDEFunction* fn = part ? vn::hash::get(part->functions, intern("probe"), (render::ZEDEFunction*)nullptr)
                                        : nullptr;
  const render::ZEDEInput* block = fn && fn->inputs.count == 1 ? fn->inputs.items[0] : nullptr;
  const vn::Array<render::ZEDEResource>* fields =
      block ? vn::hash::get(block->resources, core::id32("Uniform"), (vn::Array<render::ZEDEResource>*)nullptr)
            : nullptr;
  EXPECT("one read-write storage block with its binding",
         block && block->is_buffer == 2 && fields && fields->count > 0 && fields->items[0].binding >= 0);
  if (!block || !fields || fields->count == 0) return;
  const u32 set = block->binding == -1 ? 2u : (u32)block->binding;
  const u32 binding = (u32)fields->items[0].binding;

  const size_t words = (probes.size() + 3) / 4 * 4;
  BufferVK buffer;
  d->create_host_buffer(buffer, (i64)(words * 4), VK_BUFFER_USAGE_STORAGE_BUFFER_BIT, "zede probe");
  std::vector<u32> data(words, 0xA5A5A5A5u);
  for (size_t i = 0; i < probes.size(); ++i) data[i] = probes[i].first;
  memcpy(buffer.info.mapped, data.data(), words * 4);

  // The state compute_dispatch finds; the set it takes next (the last of frame 0's stock)
  // points at the buffer.
  RenderState state = 0;
  d->create_compute_state(&state, (u64)intern("probe") << 32, lib);
  ComputeStateVK* s = d->compute_state(state);
  EXPECT("the compute state is made", s != nullptr && set < 4);
  if (!s || set >= 4) return;
  u32 key_words[2] = {lib->id, intern("probe")};
  vn::hash::set(d->compute_cache, core::hash_64(key_words, sizeof(key_words)), (u32)state);
  vn::Array<VkDescriptorSet>& stock = s->frame_sets[0]->sets[set];
  VkDescriptorBufferInfo info{buffer.buffer, 0, VK_WHOLE_SIZE};
  auto write = vk::make<VkWriteDescriptorSet>(VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET);
  write.dstSet = vn::array::back(stock);
  write.dstBinding = binding;
  write.descriptorCount = 1;
  write.descriptorType = VK_DESCRIPTOR_TYPE_STORAGE_BUFFER;
  write.pBufferInfo = &info;
  vk::fn().UpdateDescriptorSets(d->device, 1, &write, 0, nullptr);
  i32 states = d->compute_states->size();
  d->compute_dispatch(lib, intern("probe"), 1, 1, 1);
  EXPECT("the dispatch takes the cached state and binds its sets",
         d->compute_states->size() == states && d->last_dispatch_sets == 4);

  std::vector<u32> back(words, 0u);
  memcpy(back.data(), buffer.info.mapped, words * 4);
  for (size_t i = 0; i < probes.size(); ++i) {
    char got[64];
    snprintf(got, sizeof(got), ": got 0x%08X, want 0x%08X", back[i], probes[i].expected);
    EXPECT(std::string(probes[i].what) + got, back[i] == probes[i].expected);
  }
  bool zero = true;
  for (size_t i = probes.size(); i < words; ++i) zero = zero && back[i] == 0u;
  EXPECT("the unused words are written as zero", zero);
  d->destroy_buffer(buffer);
  EXPECT("no message from the layers", h.vulkan.layer_messages() == 0);
}

void register_render_vk_zede() {
  test::register_test("render.vk.zede", "a compute function's flag tests and bit functions through compute_dispatch",
                      vkzede_flags_and_bits);
}

}  // namespace

VORN_TEST_REGISTRAR(register_render_vk_zede);

}}  // namespace VORN_UNIT
