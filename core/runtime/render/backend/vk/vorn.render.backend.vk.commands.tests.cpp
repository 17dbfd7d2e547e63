// "render.vk.commands": the Vulkan device's command handlers through recorded loader entries
// (no driver: a device record without init, fake command-buffer handles), then real passes on
// Mesa's CPU device: a clear and a pass region read back, submitted on the render-submit thread.
// The draw and binding handlers are "render.vk.draw".

#include <algorithm>
#include <array>
#include <cstring>
#include <string>
#include <vector>

#include "core/runtime/render/backend/vk/vorn.render.backend.vk.h"
#include "core/runtime/render/backend/vk/vorn.render.backend.vk.testing.h"
#include "core/runtime/render/vorn.render.submit.h"
#include "core/runtime/render/vorn.render.suite.tests.h"
#include "core/runtime/test/vorn.test.support.h"

namespace { namespace VORN_UNIT {

VORN_TEST_SUITE("render.vk.commands");

namespace {

using namespace vorn;
using namespace render::backend;
using render::Image;
using render::ImageType;
using render::PixelFormat;
namespace vkt = vorn::render::backend::vk_testing;

// What the recorded entries saw, in call order.
struct Calls {
  std::vector<std::string> names;
  std::vector<VkCommandBuffer> targets;
  std::vector<VkRect2D> scissors;
  std::vector<VkViewport> viewports;
  std::vector<std::pair<u32, u32>> references;  // face, value
  std::vector<std::pair<u32, u32>> read_masks, write_masks;  // face, mask
  std::vector<std::array<u32, 3>> dispatches;  // group counts x, y, z
  i32 begun = 0, ended = 0;
};
Calls g_calls;

void seen(const char* name, VkCommandBuffer cb) {
  g_calls.names.push_back(name);
  g_calls.targets.push_back(cb);
}

VKAPI_ATTR VkResult VKAPI_CALL rec_begin(VkCommandBuffer cb, const VkCommandBufferBeginInfo* info) {
  seen("begin", cb);
  g_calls.begun += info && info->flags == VK_COMMAND_BUFFER_USAGE_ONE_TIME_SUBMIT_BIT ? 1 : 0;
  return VK_SUCCESS;
}
VKAPI_ATTR VkResult VKAPI_CALL rec_end(VkCommandBuffer cb) {
  seen("end", cb);
  g_calls.ended += 1;
  return VK_SUCCESS;
}
VKAPI_ATTR void VKAPI_CALL rec_scissor(VkCommandBuffer cb, u32, u32, const VkRect2D* r) {
  seen("scissor", cb);
  g_calls.scissors.push_back(*r);
}
VKAPI_ATTR void VKAPI_CALL rec_viewport(VkCommandBuffer cb, u32, u32, const VkViewport* v) {
  seen("viewport", cb);
  g_calls.viewports.push_back(*v);
}
VKAPI_ATTR void VKAPI_CALL rec_reference(VkCommandBuffer cb, VkStencilFaceFlags face, u32 value) {
  seen("reference", cb);
  g_calls.references.push_back({face, value});
}
VKAPI_ATTR void VKAPI_CALL rec_cull(VkCommandBuffer cb, VkCullModeFlags) { seen("cull", cb); }
VKAPI_ATTR void VKAPI_CALL rec_front(VkCommandBuffer cb, VkFrontFace) { seen("front", cb); }
VKAPI_ATTR void VKAPI_CALL rec_blend(VkCommandBuffer cb, const float*) { seen("blend", cb); }
VKAPI_ATTR void VKAPI_CALL rec_stencil_op(VkCommandBuffer cb, VkStencilFaceFlags, VkStencilOp, VkStencilOp,
                                          VkStencilOp, VkCompareOp) {
  seen("stencil op", cb);
}
VKAPI_ATTR void VKAPI_CALL rec_stencil_enable(VkCommandBuffer cb, VkBool32) { seen("stencil enable", cb); }
VKAPI_ATTR void VKAPI_CALL rec_read_mask(VkCommandBuffer cb, VkStencilFaceFlags face, u32 mask) {
  seen("mask", cb);
  g_calls.read_masks.push_back({face, mask});
}
VKAPI_ATTR void VKAPI_CALL rec_write_mask(VkCommandBuffer cb, VkStencilFaceFlags face, u32 mask) {
  seen("mask", cb);
  g_calls.write_masks.push_back({face, mask});
}
VKAPI_ATTR void VKAPI_CALL rec_draw(VkCommandBuffer cb, u32, u32, u32, u32) { seen("draw", cb); }
VKAPI_ATTR void VKAPI_CALL rec_bind_vb(VkCommandBuffer cb, u32, u32, const VkBuffer*, const VkDeviceSize*) {
  seen("bind vb", cb);
}
VKAPI_ATTR void VKAPI_CALL rec_dispatch(VkCommandBuffer cb, u32 x, u32 y, u32 z) {
  seen("dispatch", cb);
  g_calls.dispatches.push_back({x, y, z});
}
VKAPI_ATTR void VKAPI_CALL rec_barrier(VkCommandBuffer cb, VkPipelineStageFlags, VkPipelineStageFlags,
                                       VkDependencyFlags, u32, const VkMemoryBarrier*, u32,
                                       const VkBufferMemoryBarrier*, u32, const VkImageMemoryBarrier*) {
  seen("barrier", cb);
}
VKAPI_ATTR void VKAPI_CALL rec_bind_pipeline(VkCommandBuffer cb, VkPipelineBindPoint, VkPipeline) {
  seen("bind pipeline", cb);
}

void record_entries() {
  g_calls = Calls{};
  vk::Functions& t = vk::table();
  t.BeginCommandBuffer = rec_begin;
  t.EndCommandBuffer = rec_end;
  t.CmdSetScissor = rec_scissor;
  t.CmdSetViewport = rec_viewport;
  t.CmdSetStencilReference = rec_reference;
  t.CmdSetCullMode = rec_cull;
  t.CmdSetFrontFace = rec_front;
  t.CmdSetBlendConstants = rec_blend;
  t.CmdSetStencilOp = rec_stencil_op;
  t.CmdSetStencilTestEnable = rec_stencil_enable;
  t.CmdSetStencilCompareMask = rec_read_mask;
  t.CmdSetStencilWriteMask = rec_write_mask;
  t.CmdDraw = rec_draw;
  t.CmdBindVertexBuffers = rec_bind_vb;
  t.CmdDispatch = rec_dispatch;
  t.CmdPipelineBarrier = rec_barrier;
  t.CmdBindPipeline = rec_bind_pipeline;
}

VkCommandBuffer fake_cb(uintptr_t n) { return reinterpret_cast<VkCommandBuffer>(n); }

bool rect_is(const VkRect2D& r, i32 x, i32 y, u32 w, u32 h) {
  return r.offset.x == x && r.offset.y == y && r.extent.width == w && r.extent.height == h;
}

// A device record without a driver behind it, one queue and one command buffer of it.
struct RecordedDevice {
  vkt::GlobalsScope globals;
  DeviceVK d;
  CommandQueueVK* q = nullptr;
  CommandBuffer* cb = nullptr;
  RecordedDevice() {
    vk_install_command_handlers();
    record_entries();
    q = static_cast<CommandQueueVK*>(d.create_queue(1));
    cb = create_command_buffer(q);
    d.frame_index = 0;
  }
  ~RecordedDevice() {
    queue_submit_reset();
    d.destroy_queue(q);
  }
  void queue_submit_reset() {
    vn::array::clear(q->buffers);
    vn::reset_linear(q->arena);
  }
  RecordedDevice(const RecordedDevice&) = delete;
  RecordedDevice& operator=(const RecordedDevice&) = delete;
};

void handler_table() {
  vkt::GlobalsScope globals;
  vk_install_command_handlers();
  bool named = true, distinct = true;
  for (u32 i = 0; i < kCommandKinds; ++i) {
    named = named && std::string(command_name(g_command_handlers[i])) == command_kind_name((CommandKind)i);
    for (u32 j = 0; j < i; ++j) distinct = distinct && g_command_handlers[i] != g_command_handlers[j];
  }
  EXPECT("every kind has its own handler", named && distinct);
  EXPECT("the table points at the Vulkan handlers",
         g_command_handlers[(u32)CommandKind::draw] == &vk_cmd_draw &&
             g_command_handlers[(u32)CommandKind::pass_load] == &vk_cmd_pass_load &&
             g_command_handlers[(u32)CommandKind::start] == &vk_cmd_start);
}

void state_commands() {
  RecordedDevice r;
  DeviceVK& d = r.d;
  d.frames[0].free_command_buffers = {fake_cb(0x20), fake_cb(0x10)};
  vk_cmd_start(&d, r.cb, nullptr, 1);
  vk_cmd_start(&d, r.cb, nullptr, 1);
  EXPECT("two starts give two command buffers, each begun once for one submit",
         r.q->command_buffers.size() == 2 && r.q->command_buffers[0] == fake_cb(0x10) &&
             r.q->command_buffers[1] == fake_cb(0x20) && g_calls.begun == 2);

  // Scissors against the pass area (10, 5, 80, 40) of a 100 x 50 pass.
  d.rec.pass.extent[0] = 100;
  d.rec.pass.extent[1] = 50;
  const i32 area[4] = {10, 5, 80, 40};
  memcpy(d.rec.pass_area, area, sizeof(area));
  struct ScissorRow {
    const char* what;
    f32 rect[4];
    u8 reset;
    i32 x, y;
    u32 w, h;
  };
  const ScissorRow rows[] = {
      {"a reset gives the pass area", {0.3f, 0.3f, 0.1f, 0.1f}, 1, 10, 5, 80, 40},
      {"(0, 0, 1, 1) gives the pass area", {0, 0, 1, 1}, 0, 10, 5, 80, 40},
      {"a rect partly outside is cut to the area", {0.5f, 0.5f, 1, 1}, 0, 50, 25, 40, 20},
      {"a rect wholly past the far edges is empty at that edge", {2, 2, 1, 1}, 0, 90, 45, 0, 0},
      {"a rect wholly before the area is empty at its origin", {-2, -2, 1, 1}, 0, 10, 5, 0, 0},
  };
  for (const ScissorRow& row : rows) {
    g_calls.scissors.clear();
    CmdSetScissor p{};
    memcpy(p.rect, row.rect, sizeof(p.rect));
    p.reset = row.reset;
    vk_cmd_set_scissor(&d, r.cb, &p, 1);
    EXPECT(std::string("scissor: ") + row.what,
           g_calls.scissors.size() == 1 && rect_is(g_calls.scissors[0], row.x, row.y, row.w, row.h));
  }
  EXPECT("state commands after the second start record into the second buffer", g_calls.targets.back() == fake_cb(0x20));

  CmdSetViewport vp{{0, 0, 800, 600}};
  vk_cmd_set_viewport(&d, r.cb, &vp, 1);
  const VkViewport& v = g_calls.viewports.back();
  EXPECT("a viewport of 800 x 600 is issued flipped: y 600, height -600, depth 0 to 1",
         v.x == 0 && v.y == 600 && v.width == 800 && v.height == -600 && v.minDepth == 0 && v.maxDepth == 1);

  CmdSetStencilReference ref{5, 6};
  vk_cmd_set_stencil_reference(&d, r.cb, &ref, 1);
  EXPECT("the back reference goes before the front one",
         g_calls.references.size() == 2 && g_calls.references[0] == std::make_pair((u32)VK_STENCIL_FACE_BACK_BIT, 6u) &&
             g_calls.references[1] == std::make_pair((u32)VK_STENCIL_FACE_FRONT_BIT, 5u));

  size_t before = g_calls.names.size();
  CmdSetSamplerState sampler{};
  vk_cmd_set_sampler_state(&d, r.cb, &sampler, 1);
  EXPECT("a sampler state records nothing", g_calls.names.size() == before);

  CmdSetDepthStencilState ds{};
  ds.state.stencil_test = 1;
  ds.state.stencil_frontface.mask_read = 0x11, ds.state.stencil_frontface.mask_write = 0x22;
  ds.state.stencil_backface.mask_read = 0x33, ds.state.stencil_backface.mask_write = 0x44;
  vk_cmd_set_depth_stencil_state(&d, r.cb, &ds, 1);
  const std::vector<std::string> want = {"stencil enable", "stencil op", "stencil op", "mask", "mask", "mask", "mask"};
  EXPECT("a depth-stencil state sets the test, the ops and the masks of both faces",
         std::vector<std::string>(g_calls.names.begin() + (ptrdiff_t)before, g_calls.names.end()) == want);
  using Masks = std::vector<std::pair<u32, u32>>;
  const Masks read_want = {{VK_STENCIL_FACE_FRONT_BIT, 0x11}, {VK_STENCIL_FACE_BACK_BIT, 0x33}};
  const Masks write_want = {{VK_STENCIL_FACE_FRONT_BIT, 0x22}, {VK_STENCIL_FACE_BACK_BIT, 0x44}};
  EXPECT("each face gets its own read and write mask", g_calls.read_masks == read_want && g_calls.write_masks == write_want);

  // The resolve pass records nothing, whatever the kind.
  before = g_calls.names.size();
  alignas(8) u8 payload[512] = {};
  for (u32 i = 0; i < kCommandKinds; ++i) g_command_handlers[i](&d, r.cb, payload, 0);
  EXPECT("the resolve pass records no command", g_calls.names.size() == before);

  vk_cmd_end(&d, r.cb, nullptr, 1);
  EXPECT("end closes the current buffer", g_calls.ended == 1 && g_calls.targets.back() == fake_cb(0x20));

  // Compute: a dispatch needs a bound state; one after the span's end records nothing.
  before = g_calls.names.size();
  CmdDispatch dispatch{1, 1, 1};
  vk_cmd_dispatch(&d, r.cb, &dispatch, 1);
  CmdSetComputeState stale{77};
  vk_cmd_set_compute_state(&d, r.cb, &stale, 1);
  vk_cmd_dispatch(&d, r.cb, &dispatch, 1);
  EXPECT("a dispatch without a live compute state records nothing", g_calls.names.size() == before);

  // A live state: each count reaches its own axis, and a negative one dispatches no groups.
  auto* live = new ComputeStateVK();
  live->state = 1;
  live->pipeline = reinterpret_cast<VkPipeline>(uintptr_t(0x77));
  CmdSetComputeState bound{d.compute_states->add(live)};
  vk_cmd_set_compute_state(&d, r.cb, &bound, 1);
  const CmdDispatch counts[] = {{3, 5, 7}, {-2, 4, 1}, {6, 0, -1}};
  for (const CmdDispatch& c : counts) vk_cmd_dispatch(&d, r.cb, &c, 1);
  const std::vector<std::array<u32, 3>> groups = {{3, 5, 7}, {0, 4, 1}, {6, 0, 0}};
  EXPECT("a dispatch's group counts keep their axes, a negative count dispatching none",
         g_calls.dispatches == groups);
}

// ---------------------------------------------------------------------------
// Real passes on the CPU device

RenderPassInfo clear_into(Image target, f32 r, f32 g, f32 b) {
  RenderPassInfo pass;
  pass.color[0].image = target;
  pass.color[0].load_action = 2;
  pass.color[0].clear[0] = r;
  pass.color[0].clear[1] = g;
  pass.color[0].clear[2] = b;
  pass.color[0].clear[3] = 1;
  return pass;
}

// Each store action alone, on a colour target whose shaders read it next: a stored or
// discarded target gets its barrier to shader reads at the pass's end, a resolved one none (the
// resolve makes its own).
VKAPI_ATTR void VKAPI_CALL rec_end_pass(VkCommandBuffer cb) { seen("end pass", cb); }
void pass_store_barriers() {
  struct Row {
    const char* what;
    render::StoreAction store;
    i32 barriers;
  };
  const Row rows[] = {{"don't care", render::StoreAction::dont_care, 1},
                      {"store", render::StoreAction::store, 1},
                      {"resolve", render::StoreAction::resolve, 0},
                      {"resolve and keep", render::StoreAction::resolve_and_keep, 0}};
  for (const Row& row : rows) {
    RecordedDevice r;
    vk::table().CmdEndRenderPass = rec_end_pass;
    auto* im = new ImageVK();
    im->image = reinterpret_cast<VkImage>(uintptr_t(0x4000));
    const Image target = r.d.images->add(im);
    CmdPassStore store{};
    store.pass.color[0].image = target;
    store.pass.color[0].store_action = (u32)row.store;
    r.q->command_buffers.push_back(fake_cb(0x10));
    vk_cmd_pass_store(&r.d, r.cb, &store, 1);
    EXPECT(std::string(row.what) + ": " + std::to_string(row.barriers) + " barrier",
           std::count(g_calls.names.begin(), g_calls.names.end(), std::string("barrier")) == row.barriers);
    delete r.d.images->remove(target);
  }
}

// One queue of one pass, resolved here and replayed on the render-submit thread.
void submit_on_thread(DeviceVK* d, const RenderPassInfo& pass) {
  Queue* q = d->create_queue(1);
  q->wait = 1;
  CommandBuffer* cb = create_command_buffer(q);
  create(cb, CmdPassLoad{pass});
  create(cb, CmdPassStore{pass});
  commit_command_buffer(cb);
  vkt::replay_on_submit_thread(d, q);
}

VkViewport g_last_viewport{};
VkRect2D g_last_scissor{};
vk::Functions g_real;
VKAPI_ATTR void VKAPI_CALL forward_viewport(VkCommandBuffer cb, u32 first, u32 n, const VkViewport* v) {
  g_last_viewport = *v;
  g_real.CmdSetViewport(cb, first, n, v);
}
VKAPI_ATTR void VKAPI_CALL forward_scissor(VkCommandBuffer cb, u32 first, u32 n, const VkRect2D* r) {
  g_last_scissor = *r;
  g_real.CmdSetScissor(cb, first, n, r);
}

// The images of the barriers recorded before the pass began.
std::vector<VkImage> g_barred;
bool g_pass_begun = false;
VKAPI_ATTR void VKAPI_CALL forward_barrier(VkCommandBuffer cb, VkPipelineStageFlags src, VkPipelineStageFlags dst,
                                           VkDependencyFlags flags, u32 n_memory, const VkMemoryBarrier* memory,
                                           u32 n_buffer, const VkBufferMemoryBarrier* buffers, u32 n_image,
                                           const VkImageMemoryBarrier* images) {
  if (!g_pass_begun)
    for (u32 i = 0; i < n_image; ++i) g_barred.push_back(images[i].image);
  g_real.CmdPipelineBarrier(cb, src, dst, flags, n_memory, memory, n_buffer, buffers, n_image, images);
}
VKAPI_ATTR void VKAPI_CALL forward_begin_pass(VkCommandBuffer cb, const VkRenderPassBeginInfo* info,
                                              VkSubpassContents contents) {
  g_pass_begun = true;
  g_real.CmdBeginRenderPass(cb, info, contents);
}

void passes_on_device() {
  vkt::HeadlessDevice h;
  if (vkt::headless_skipped(kSuite, h, "passes on the CPU device")) return;
  DeviceVK* d = h.d;
  d->frame_index = 0;  // the headless device begins no frame
  Image target = 0;
  d->create_image(&target, vkt::image_desc(PixelFormat::rgba8Unorm, ImageType::image2D, 64, 64));
  submit_on_thread(d, clear_into(target, 0, 0, 1));
  i32 bytes = 0;
  char* px = d->image_get_bytes(target, &bytes, 0);
  bool blue = px && bytes == 64 * 64 * 4;
  for (i32 i = 0; blue && i < 64 * 64; ++i) blue = (u8)px[4 * i] == 0 && (u8)px[4 * i + 2] == 255;
  free(px);
  EXPECT("a clear on the submit thread reads back in every pixel", blue);

  // Four colour targets, each cleared alone to its own colour.
  {
    Image four[4] = {};
    RenderPassInfo pass;
    for (i32 i = 0; i < 4; ++i) {
      d->create_image(&four[i], vkt::image_desc(PixelFormat::rgba8Unorm, ImageType::image2D, 8, 8));
      pass.color[i].image = four[i];
      pass.color[i].load_action = 2;
      pass.color[i].clear[0] = (f32)(i + 1) / 8.0f;
      pass.color[i].clear[3] = 1;
    }
    g_real = vk::snapshot();
    vk::table().CmdPipelineBarrier = forward_barrier;
    vk::table().CmdBeginRenderPass = forward_begin_pass;
    g_barred.clear();
    g_pass_begun = false;
    submit_on_thread(d, pass);
    vk::restore(g_real);
    for (i32 i = 0; i < 4; ++i) {
      const ImageVK* r = d->image_record(four[i]);
      EXPECT("colour target " + std::to_string(i) + ": a barrier before the pass begins",
             r && std::find(g_barred.begin(), g_barred.end(), r->image) != g_barred.end());
    }
    for (i32 i = 0; i < 4; ++i) {
      i32 n = 0;
      char* p = d->image_get_bytes(four[i], &n, 0);
      const i32 want = (i + 1) * 32;  // (i + 1) / 8 of 255, rounded
      const bool cleared = p && n == 8 * 8 * 4 && std::abs((u8)p[0] - want) <= 1 && (u8)p[4 * 63 + 3] == 255;
      free(p);
      EXPECT("colour target " + std::to_string(i) + " cleared to its own colour", cleared);
      d->destroy_image(four[i]);
    }
  }

  Image wide = 0;
  d->create_image(&wide, vkt::image_desc(PixelFormat::rgba8Unorm, ImageType::image2D, 1280, 720));
  // Regions of a 1280 x 720 target: the pass area, its viewport (y flipped) and its scissor.
  struct RegionRow {
    const char* what;
    f32 region[4];
    i32 area[4];
  };
  const RegionRow regions[] = {
      {"(0, 0, 0.5, 1): 640 x 720", {0, 0, 0.5f, 1}, {0, 0, 640, 720}},
      {"(0.25, 0.5, 0.5, 0.25): 640 x 180 at (320, 360)", {0.25f, 0.5f, 0.5f, 0.25f}, {320, 360, 640, 180}},
  };
  for (const RegionRow& row : regions) {
    g_real = vk::snapshot();
    vk::table().CmdSetViewport = forward_viewport;
    vk::table().CmdSetScissor = forward_scissor;
    RenderPassInfo part = clear_into(wide, 1, 0, 0);
    memcpy(part.region, row.region, sizeof(row.region));
    submit_on_thread(d, part);
    vk::restore(g_real);
    const i32* a = d->rec.pass_area;
    const i32* e = row.area;
    EXPECT(std::string(row.what) + ": the pass area", a[0] == e[0] && a[1] == e[1] && a[2] == e[2] && a[3] == e[3]);
    const VkViewport& v = g_last_viewport;
    EXPECT(std::string(row.what) + ": the viewport from the area's far edge, height negative",
           v.x == e[0] && v.y == e[1] + e[3] && v.width == e[2] && v.height == -e[3] && v.minDepth == 0 &&
               v.maxDepth == 1);
    EXPECT(std::string(row.what) + ": the scissor is the area", rect_is(g_last_scissor, e[0], e[1], (u32)e[2], (u32)e[3]));
  }
  d->destroy_image(target);
  d->destroy_image(wide);
  EXPECT("no validation message", h.vulkan.layer_messages() == 0);
  if (h.vulkan.layer_messages()) fprintf(stderr, "%s\n", vkt::g_last_layer_message.c_str());
}

// Each layer of a colour and a depth array as the target of a pass of its own, on the
// submit thread: a pass keyed or made without its layer clears the wrong one.
void layered_targets() {
  vkt::HeadlessDevice h;
  if (vkt::headless_skipped(kSuite, h, "layered targets on the CPU device")) return;
  DeviceVK* d = h.d;
  d->frame_index = 0;  // the headless device begins no frame
  render::suite::layered_targets_case(
      d, kSuite, [d](const RenderPassInfo& pass) { submit_on_thread(d, pass); },
      [d] { d->flush_deferred_releases(); });
  EXPECT("no validation message", h.vulkan.layer_messages() == 0);
  if (h.vulkan.layer_messages()) fprintf(stderr, "%s\n", vkt::g_last_layer_message.c_str());
}

void register_render_vk_commands() {
  test::register_test("render.vk.commands", "the handler table", handler_table);
  test::register_test("render.vk.commands", "state, scissor, viewport, stencil and compute commands", state_commands);
  test::register_test("render.vk.commands", "passes on the CPU device through the submit thread", passes_on_device);
  test::register_test("render.vk.commands", "the barriers after a pass, by store action", pass_store_barriers);
  test::register_test("render.vk.commands", "layered targets: a pass per layer of a colour and a depth array",
                      layered_targets);
}

}  // namespace

VORN_TEST_REGISTRAR(register_render_vk_commands);

}}  // namespace VORN_UNIT
