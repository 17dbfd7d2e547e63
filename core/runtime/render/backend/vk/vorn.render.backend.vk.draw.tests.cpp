// "render.vk.draw": the Vulkan device's binding and draw handlers. Size checks, indirect
// strides and input-buffer descriptors through recorded loader entries (a device record with
// hand-made states and buffers, no driver); then draws on Mesa's CPU device read back: a
// triangle inside and outside, 4 samples resolved, a colour from a uniform block, a stale image
// in a fragment's image slot; the fixed state of render states (blend factors and operations,
// write masks, culling and winding, depth compares and writes, the far plane).

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "core/runtime/core/vorn.plot.h"
#include "core/runtime/render/backend/vk/vorn.render.backend.vk.h"
#include "core/runtime/render/backend/vk/vorn.render.backend.vk.testing.h"
#include "core/runtime/render/vorn.render.submit.h"
#include "core/runtime/test/vorn.test.support.h"

namespace { namespace VORN_UNIT {

VORN_TEST_SUITE("render.vk.draw");

namespace {

using namespace vorn;
using namespace render::backend;
using render::Image;
using render::ImageType;
using render::InputBuffer;
using render::InputBufferDesc;
using render::PassDesc;
using render::VertexBuffer;
using render::VertexFormat;
using render::ZEDELibrary;
using render::InputBinding;
using render::PixelFormat;
using render::StoreAction;
using render::ZEDEFunction;
using render::ZEDEInput;
using render::ZEDEResource;
namespace vkt = vorn::render::backend::vk_testing;

ID32 intern(const char* text) { return strings::initialized() ? strings::add(text) : core::hash_32(text, strlen(text)); }

// ---------------------------------------------------------------------------
// Recorded entries

struct Calls {
  i32 draws = 0, indexed = 0, indirect = 0, indexed_indirect = 0;
  u32 last_stride = 0;
  i32 bound_sets = 0;
  std::vector<VkDescriptorSet> bound;
  // Each bind's point, layout and first set.
  std::vector<std::string> bind_targets;
  // The layout of each set allocated from a pool.
  std::vector<VkDescriptorSetLayout> allocated;
  std::vector<VkWriteDescriptorSet> writes;
  std::vector<VkDescriptorBufferInfo> buffers;
  // Every recorded command, in order (see `say`).
  std::string commands;
  // The topology, index-buffer and draw commands with their arguments, in order.
  std::vector<std::string> args;
};
Calls g_calls;

void say(const char* word) {
  if (!g_calls.commands.empty()) g_calls.commands += ' ';
  g_calls.commands += word;
}

template <typename... A>
void args(const char* name, A... a) {
  std::string line = name;
  ((line += " " + std::to_string(a)), ...);
  g_calls.args.push_back(line);
}
std::string handle(VkBuffer b) {
  char text[24];
  snprintf(text, sizeof text, "%#llx", (unsigned long long)(uintptr_t)b);
  return text;
}

VKAPI_ATTR void VKAPI_CALL rec_draw(VkCommandBuffer, u32 count, u32 instances, u32 first, u32 first_instance) {
  g_calls.draws += 1;
  say("draw");
  args("draw", count, instances, first, first_instance);
}
VKAPI_ATTR void VKAPI_CALL rec_draw_indexed(VkCommandBuffer, u32 count, u32 instances, u32 first, i32 vertex_offset,
                                            u32 first_instance) {
  g_calls.indexed += 1;
  say("indexed");
  args("indexed", count, instances, first, vertex_offset, first_instance);
}
VKAPI_ATTR void VKAPI_CALL rec_indirect(VkCommandBuffer, VkBuffer b, VkDeviceSize offset, u32 count, u32 stride) {
  g_calls.indirect += 1;
  g_calls.last_stride = stride;
  args(("indirect " + handle(b)).c_str(), offset, count, stride);
}
VKAPI_ATTR void VKAPI_CALL rec_indexed_indirect(VkCommandBuffer, VkBuffer b, VkDeviceSize offset, u32 count,
                                                u32 stride) {
  g_calls.indexed_indirect += 1;
  g_calls.last_stride = stride;
  args(("indexed_indirect " + handle(b)).c_str(), offset, count, stride);
}
VKAPI_ATTR void VKAPI_CALL rec_topology(VkCommandBuffer, VkPrimitiveTopology t) {
  say("topology");
  args("topology", (i32)t);
}
VKAPI_ATTR void VKAPI_CALL rec_bind_vb(VkCommandBuffer, u32 slot, u32, const VkBuffer*, const VkDeviceSize*) {
  say(slot == 0 ? "vb0" : "vb1");
}
VKAPI_ATTR void VKAPI_CALL rec_bind_ib(VkCommandBuffer, VkBuffer b, VkDeviceSize offset, VkIndexType type) {
  say("ib");
  args(("ib " + handle(b)).c_str(), offset, (i32)type);
}
VKAPI_ATTR void VKAPI_CALL rec_bind_pipeline(VkCommandBuffer, VkPipelineBindPoint, VkPipeline) { say("pipeline"); }
VKAPI_ATTR VkResult VKAPI_CALL rec_begin(VkCommandBuffer, const VkCommandBufferBeginInfo*) { return VK_SUCCESS; }
VKAPI_ATTR void VKAPI_CALL rec_update_sets(VkDevice, u32 n, const VkWriteDescriptorSet* w, u32,
                                           const VkCopyDescriptorSet*) {
  for (u32 i = 0; i < n; ++i) {
    g_calls.writes.push_back(w[i]);
    if (w[i].pBufferInfo) g_calls.buffers.push_back(*w[i].pBufferInfo);
  }
}
VKAPI_ATTR void VKAPI_CALL rec_bind_sets(VkCommandBuffer, VkPipelineBindPoint point, VkPipelineLayout layout,
                                         u32 first, u32 n, const VkDescriptorSet* sets, u32, const u32*) {
  g_calls.bind_targets.push_back(std::to_string((i32)point) + " " + std::to_string((uintptr_t)layout) + " " +
                                 std::to_string(first));
  g_calls.bound_sets += (i32)n;
  g_calls.bound.insert(g_calls.bound.end(), sets, sets + n);
  say("sets");
}

template <typename T>
T fake(uintptr_t n) {
  return reinterpret_cast<T>(n);
}
VKAPI_ATTR VkResult VKAPI_CALL rec_allocate_sets(VkDevice, const VkDescriptorSetAllocateInfo* info,
                                                 VkDescriptorSet* out) {
  for (u32 i = 0; i < info->descriptorSetCount; ++i) {
    g_calls.allocated.push_back(info->pSetLayouts[i]);
    out[i] = fake<VkDescriptorSet>(0x9000 + g_calls.allocated.size());
  }
  return VK_SUCCESS;
}

constexpr u64 kCompat = 42;

// A device record without a driver: one queue whose current command buffer is a fake handle, a
// render state with a pipeline for the current pass, buffers of chosen sizes.
struct RecordedDraws {
  vkt::GlobalsScope globals;
  DeviceVK d;
  CommandQueueVK* q = nullptr;
  CommandBuffer* cb = nullptr;
  u32 state = 0;
  RecordedDraws() {
    vk_install_command_handlers();
    g_calls = Calls{};
    vk::Functions& t = vk::table();
    t.CmdDraw = rec_draw;
    t.CmdDrawIndexed = rec_draw_indexed;
    t.CmdDrawIndirect = rec_indirect;
    t.CmdDrawIndexedIndirect = rec_indexed_indirect;
    t.CmdSetPrimitiveTopology = rec_topology;
    t.CmdBindVertexBuffers = rec_bind_vb;
    t.CmdBindIndexBuffer = rec_bind_ib;
    t.CmdBindPipeline = rec_bind_pipeline;
    t.UpdateDescriptorSets = rec_update_sets;
    t.CmdBindDescriptorSets = rec_bind_sets;
    t.BeginCommandBuffer = rec_begin;
    q = static_cast<CommandQueueVK*>(d.create_queue(1));
    q->command_buffers.push_back(fake<VkCommandBuffer>(0x10));
    cb = create_command_buffer(q);
    d.frame_index = 0;
    d.rec.pass.compat_key = kCompat;
    auto* s = new RenderStateVK();
    s->valid = 1;
    s->pipeline_count = 1;
    s->keys[0] = kCompat;
    s->pipelines[0] = fake<VkPipeline>(0x99);
    memset((void*)&s->desc.format, 0, sizeof(s->desc.format));
    // Stream 0: a float3 per vertex, stride 12; stream 1: a float4 per instance, stride 16.
    s->desc.format.attributes[0] = {intern("pos"), 15, 0, 0, 0};
    s->desc.format.attributes[1] = {intern("tint"), 16, 0, 1, 1};
    s->desc.format.strides[0] = 12;
    s->desc.format.strides[1] = 16;
    // Enough sets that no command of a check allocates (there is no pool behind this device).
    for (FrameSetsVK*& fs : s->frame_sets) fs = new FrameSetsVK(vn::default_allocator());
    for (i32 k = 0; k < 4; ++k)
      for (i32 n = 0; n < 64; ++n) vn::array::push(s->frame_sets[0]->sets[k], fake<VkDescriptorSet>(0x1000 + 64 * k + n));
    state = d.render_states->add(s);
  }
  ~RecordedDraws() {
    if (RenderStateVK* s = d.render_state(state))
      for (FrameSetsVK*& fs : s->frame_sets) delete fs;
    vn::array::clear(q->buffers);
    vn::reset_linear(q->arena);
    for (FrameVK& fr : d.frames) {
      fr.pending_returns.clear();
      fr.descriptor_cache.clear();
    }
    d.destroy_queue(q);
  }
  u32 buffer(u64 size) {
    auto* b = new BufferVK();
    b->buffer = fake<VkBuffer>(0x1000 + size);
    b->size = size;
    return d.buffers->add(b);
  }
  // A live input buffer of 256 bytes at the fake handle 0x7000, for indirect arguments.
  u32 argument_buffer() {
    auto* args = new InputBufferVK(vn::default_allocator());
    args->store.ring.frames = 1;
    BufferVK copy;
    copy.buffer = fake<VkBuffer>(0x7000);
    copy.size = 256;
    vn::array::push(args->store.ring.slots, copy);
    return d.input_buffers->add(args);
  }
  void bind_state() {
    CmdSetRenderState p{state};
    vk_cmd_set_render_state(&d, cb, &p, 1);
  }
  void stream(u32 handle, u32 slot) {
    CmdSetVertexBuffer p{handle, 0, slot, slot, BufferKind::vertex};
    vk_cmd_set_vertex_buffer(&d, cb, &p, 1);
  }
  RecordedDraws(const RecordedDraws&) = delete;
  RecordedDraws& operator=(const RecordedDraws&) = delete;
};

CmdDraw draw_of(u64 first, u64 count, u64 instances) {
  CmdDraw p{};
  p.primitive = 3;
  p.first = first;
  p.count = count;
  p.instance_count = instances;
  return p;
}

CmdDrawIndexed indexed_of(u32 buffer, u32 type, u64 count, u64 offset) {
  CmdDrawIndexed p{};
  p.primitive = 3;
  p.index_type = type;
  p.index_buffer = buffer;
  p.count = count;
  p.offset = offset;
  p.instance_count = 1;
  return p;
}

void size_checks() {
  RecordedDraws r;
  test::LogCapture log(spdlog::level::debug);
  CmdDraw early = draw_of(0, 3, 1);
  vk_cmd_draw(&r.d, r.cb, &early, 1);
  EXPECT("a draw before any render state records nothing", g_calls.draws == 0);

  u32 vb = r.buffer(36);
  r.bind_state();
  r.stream(vb, 0);
  CmdDraw three = draw_of(0, 3, 1);
  vk_cmd_draw(&r.d, r.cb, &three, 1);
  EXPECT("3 vertices of stride 12 in 36 bytes draw", g_calls.draws == 1);
  r.stream(vb, 0);
  CmdDraw shifted = draw_of(1, 3, 1);
  vk_cmd_draw(&r.d, r.cb, &shifted, 1);
  EXPECT("from vertex 1 they bail", g_calls.draws == 1);
  EXPECT("with 48 bytes needed against 36 and the state's names",
         log.has("vorn / render / vulkan / slot 0 (`pos`) needs 48 bytes for 3 verts from 1 at stride 12, buffer has 36 "
                 "- bailing draw") &&
             log.has("vorn / render / vulkan / basis `"));
  vk_cmd_draw(&r.d, r.cb, &shifted, 1);
  EXPECT("streams are forgotten after a draw: the same draw unbound is not checked", g_calls.draws == 2);

  u32 per_instance = r.buffer(64);
  r.stream(per_instance, 1);
  CmdDraw four = draw_of(0, 1000, 4);
  vk_cmd_draw(&r.d, r.cb, &four, 1);
  r.stream(per_instance, 1);
  CmdDraw five = draw_of(0, 3, 5);
  vk_cmd_draw(&r.d, r.cb, &five, 1);
  EXPECT("a per-instance stride of 16 x 4 needs 64 bytes whatever the vertex count, 5 need 80",
         g_calls.draws == 3 && log.has("needs 80 bytes for 5 verts from 0 at stride 16, buffer has 64"));

  struct IndexRow {
    const char* what;
    u32 type;
    u64 size;
    bool draws;
  };
  const IndexRow rows[] = {
      {"six 16-bit indices at offset 4 draw from 16 bytes", 1, 16, true},
      {"six 16-bit indices at offset 4 bail with 15", 1, 15, false},
      {"six 8-bit indices at offset 4 draw from 10 bytes", 0, 10, true},
      {"six 8-bit indices at offset 4 bail with 9", 0, 9, false},
      {"six 32-bit indices at offset 4 draw from 28 bytes", 2, 28, true},
      {"six 32-bit indices at offset 4 bail with 27", 2, 27, false},
  };
  for (const IndexRow& row : rows) {
    i32 before = g_calls.indexed;
    CmdDrawIndexed p = indexed_of(r.buffer(row.size), row.type, 6, 4);
    vk_cmd_draw_indexed(&r.d, r.cb, &p, 1);
    EXPECT(row.what, (g_calls.indexed == before + 1) == row.draws);
  }

  // Indirect draws: stride 0 takes the command size; an argument buffer must be live.
  u32 args_handle = r.argument_buffer();
  BufferVK copy = r.d.input_buffer(args_handle)->store.ring.slots.items[0];
  CmdDraw indirect = draw_of(0, 3, 1);
  indirect.indirect.buffer = args_handle;
  indirect.indirect.draw_count = 2;
  vk_cmd_draw(&r.d, r.cb, &indirect, 1);
  EXPECT("an indirect draw of stride 0 uses 16", g_calls.indirect == 1 && g_calls.last_stride == 16);
  CmdDrawIndexed indexed_indirect = indexed_of(r.buffer(64), 1, 6, 0);
  indexed_indirect.indirect = indirect.indirect;
  vk_cmd_draw_indexed(&r.d, r.cb, &indexed_indirect, 1);
  EXPECT("an indexed indirect draw of stride 0 uses 20",
         g_calls.indexed_indirect == 1 && g_calls.last_stride == 20);
  CmdDraw zero = indirect;
  zero.indirect.draw_count = 0;
  vk_cmd_draw(&r.d, r.cb, &zero, 1);
  EXPECT("draw count 0 draws directly", g_calls.indirect == 1 && g_calls.draws == 4);
  CmdDraw dead = indirect;
  dead.indirect.buffer = 999;
  vk_cmd_draw(&r.d, r.cb, &dead, 1);
  EXPECT("a dead argument buffer draws nothing, with its line",
         g_calls.indirect == 1 && log.has("the indirect argument buffer is not a live gpu input buffer"));

  // Resolved queue: an index buffer that was not live at resolve time is skipped (direct and
  // indirect alike).
  r.q->resolved = true;
  i32 before = g_calls.indexed + g_calls.indexed_indirect;
  CmdDrawIndexed gone = indexed_of(r.buffer(64), 1, 6, 0);
  vk_cmd_draw_indexed(&r.d, r.cb, &gone, 1);
  gone.indirect = indirect.indirect;
  vn::hash::set(r.q->resolved_inputs, args_handle, InputSnapVK{copy, copy, 1});
  vk_cmd_draw_indexed(&r.d, r.cb, &gone, 1);
  EXPECT("an index buffer missing from the resolve draws nothing, direct or indirect",
         g_calls.indexed + g_calls.indexed_indirect == before);
  r.q->resolved = false;

  // Stale states.
  RenderStateVK* s = r.d.render_states->remove(r.state);
  for (FrameSetsVK*& fs : s->frame_sets) delete fs;
  delete s;
  vk_cmd_draw(&r.d, r.cb, &three, 1);
  EXPECT("a stale render state bails and clears the current one",
         r.d.rec.render_state == 0 && log.has("draw / stale render state handle"));
}

// Each of the 16 stream slots alone: a state reading only that slot (a float3, stride 12) draws
// 3 vertices from 36 bytes there and bails with 24; slot 16 is past the records.
void each_stream_slot_checked() {
  RecordedDraws r;
  test::LogCapture log(spdlog::level::debug);
  RenderStateVK* s = r.d.render_state(r.state);
  u32 enough = r.buffer(36), short_one = r.buffer(24);
  for (u32 slot = 0; slot < 16; ++slot) {
    memset((void*)&s->desc.format, 0, sizeof(s->desc.format));
    s->desc.format.attributes[0] = {intern("pos"), 15, 0, slot, 0};
    s->desc.format.strides[slot] = 12;
    r.bind_state();
    CmdDraw three = draw_of(0, 3, 1);
    i32 before = g_calls.draws;
    r.stream(enough, slot);
    vk_cmd_draw(&r.d, r.cb, &three, 1);
    r.stream(short_one, slot);
    vk_cmd_draw(&r.d, r.cb, &three, 1);
    EXPECT("slot " + std::to_string(slot) + ": 36 bytes draw, 24 bail", g_calls.draws == before + 1);
  }
  // A stream past the sixteen is bound but leaves every slot's record as it was.
  memset((void*)&s->desc.format, 0, sizeof(s->desc.format));
  s->desc.format.attributes[0] = {intern("pos"), 15, 0, 0, 0};
  s->desc.format.strides[0] = 12;
  r.bind_state();
  CmdDraw three = draw_of(0, 3, 1);
  i32 before = g_calls.draws;
  r.stream(enough, 0);
  r.stream(r.buffer(4096), 16);
  vk_cmd_draw(&r.d, r.cb, &three, 1);
  EXPECT("a stream at slot 16 leaves slot 0's 36 bytes drawing", g_calls.draws == before + 1);
}

// Every primitive through every draw form alone: the topology, index binding and draw commands
// recorded with all their arguments (buffers by their fake handles).
void draw_calls_whole() {
  const char* const kIndexTypes[3] = {"1000265000", "0", "1"};  // VK_INDEX_TYPE_UINT8_EXT, UINT16, UINT32
  for (u32 p = 0; p < 5; ++p) {
    struct Form {
      const char* what;
      std::function<void(RecordedDraws&, u32, u32)> draw;  // the recorder, the index and argument buffers
      std::vector<std::string> calls;
    };
    const std::string t = "topology " + std::to_string(p);
    auto indexed = [p](u32 ib, u32 type, u64 offset) {
      CmdDrawIndexed c = indexed_of(ib, type, 9, offset);
      c.primitive = p;
      c.instance_count = 2;
      return c;
    };
    auto args = [](auto c, u32 buffer, u64 offset, u64 count, u64 stride) {
      c.indirect.buffer = buffer;
      c.indirect.offset = offset;
      c.indirect.draw_count = count;
      c.indirect.stride = stride;
      return c;
    };
    const std::string ib = "0x1040";  // the fake handle of a 64-byte buffer
    const Form forms[] = {
        {"direct",
         [p](RecordedDraws& r, u32, u32) {
           CmdDraw c = draw_of(5, 7, 3);
           c.primitive = p;
           vk_cmd_draw(&r.d, r.cb, &c, 1);
         },
         {t, "draw 7 3 5 0"}},
        {"8-bit indices",
         [&](RecordedDraws& r, u32 i, u32) {
           CmdDrawIndexed c = indexed(i, 0, 6);
           vk_cmd_draw_indexed(&r.d, r.cb, &c, 1);
         },
         {t, "ib " + ib + " 6 " + kIndexTypes[0], "indexed 9 2 0 0 0"}},
        {"16-bit indices",
         [&](RecordedDraws& r, u32 i, u32) {
           CmdDrawIndexed c = indexed(i, 1, 8);
           vk_cmd_draw_indexed(&r.d, r.cb, &c, 1);
         },
         {t, "ib " + ib + " 8 " + kIndexTypes[1], "indexed 9 2 0 0 0"}},
        {"32-bit indices",
         [&](RecordedDraws& r, u32 i, u32) {
           CmdDrawIndexed c = indexed(i, 2, 12);
           vk_cmd_draw_indexed(&r.d, r.cb, &c, 1);
         },
         {t, "ib " + ib + " 12 " + kIndexTypes[2], "indexed 9 2 0 0 0"}},
        {"three indirect draws, stride 0",
         [&](RecordedDraws& r, u32, u32 a) {
           CmdDraw c = args(draw_of(0, 3, 1), a, 48, 3, 0);
           c.primitive = p;
           vk_cmd_draw(&r.d, r.cb, &c, 1);
         },
         {t, "indirect 0x7000 48 3 16"}},
        {"two indirect draws, stride 24",
         [&](RecordedDraws& r, u32, u32 a) {
           CmdDraw c = args(draw_of(0, 3, 1), a, 16, 2, 24);
           c.primitive = p;
           vk_cmd_draw(&r.d, r.cb, &c, 1);
         },
         {t, "indirect 0x7000 16 2 24"}},
        {"two indexed indirect draws, stride 0",
         [&](RecordedDraws& r, u32 i, u32 a) {
           CmdDrawIndexed c = args(indexed(i, 1, 4), a, 40, 2, 0);
           vk_cmd_draw_indexed(&r.d, r.cb, &c, 1);
         },
         {t, "ib " + ib + " 4 " + kIndexTypes[1], "indexed_indirect 0x7000 40 2 20"}},
        {"three indexed indirect draws, stride 28",
         [&](RecordedDraws& r, u32 i, u32 a) {
           CmdDrawIndexed c = args(indexed(i, 2, 0), a, 8, 3, 28);
           vk_cmd_draw_indexed(&r.d, r.cb, &c, 1);
         },
         {t, "ib " + ib + " 0 " + kIndexTypes[2], "indexed_indirect 0x7000 8 3 28"}},
    };
    for (const Form& form : forms) {
      RecordedDraws r;
      u32 i = r.buffer(64);
      u32 a = r.argument_buffer();
      r.bind_state();
      g_calls.args.clear();
      form.draw(r, i, a);
      EXPECT("primitive " + std::to_string(p) + ", " + form.what + ": its commands", g_calls.args == form.calls);
    }
  }
}

// A primitive past the five (5 is the first outside) or an index type past the three records
// no command, direct or indexed; the primitive's refusal has its line.
void unknown_primitives_refused() {
  struct Row {
    const char* what;
    u32 primitive, index_type;
    bool line;
  };
  const Row rows[] = {
      {"primitive 5", 5, 1, true},
      {"primitive 8", 8, 1, true},
      {"index type 3", 3, 3, false},
  };
  for (const Row& row : rows) {
    RecordedDraws r;
    test::LogCapture log(spdlog::level::debug);
    u32 ib = r.buffer(64);
    r.bind_state();
    g_calls.args.clear();
    if (row.index_type <= 2) {
      CmdDraw c = draw_of(0, 3, 1);
      c.primitive = row.primitive;
      vk_cmd_draw(&r.d, r.cb, &c, 1);
    }
    CmdDrawIndexed c = indexed_of(ib, row.index_type, 6, 0);
    c.primitive = row.primitive;
    vk_cmd_draw_indexed(&r.d, r.cb, &c, 1);
    EXPECT(std::string(row.what) + ": no command", g_calls.args.empty());
    EXPECT(std::string(row.what) + ": " + (row.line ? "its line" : "no primitive line"),
           log.has("vorn / render / vulkan / draw / primitive " + std::to_string(row.primitive) +
                   " is not one of the five, skipping") == row.line);
  }
}

// The draw series: 5 or 2 instances of 7 vertices add 10 or 4 triangles and one instanced draw;
// one instance adds 2 and no instanced draw.
void draw_counters() {
  if (!plot::initialized()) {
    VORN_SKIP(kSuite, "the triangle counters", "plots are not running");
    return;
  }
  const ID32 tris = core::id32("render.tris.frame"), instanced = core::id32("render.instanced.draws.frame");
  for (ID32 id : {tris, instanced})
    if (!plot::info(id, nullptr, nullptr, nullptr)) plot::define(id, plot::kCounter, 60, core::id32("count"));
  RecordedDraws r;
  r.bind_state();
  auto sums = [&](u64 n, u64 instances) {
    plot::clear(tris);
    plot::clear(instanced);
    CmdDraw p = draw_of(0, n, instances);
    vk_cmd_draw(&r.d, r.cb, &p, 1);
    return std::make_pair(plot::latest(tris), plot::latest(instanced));
  };
  EXPECT("5 instances of 7 vertices add 10 triangles and one instanced draw", sums(7, 5) == std::make_pair(10.0, 1.0));
  EXPECT("2 instances of 7 add 4 and one instanced draw", sums(7, 2) == std::make_pair(4.0, 1.0));
  EXPECT("1 instance of 7 adds 2 and no instanced draw", sums(7, 1) == std::make_pair(2.0, 0.0));
}

// A pass no pipeline of the state fits is reported up to the cap setting, 10 when unset.
void pipeline_mismatch_cap() {
  auto reports_of = [](RecordedDraws& r, i32 binds) {
    test::LogCapture log(spdlog::level::info);
    r.d.rec.pass.compat_key = 7;
    r.d.rec.pass.key = 1234;
    for (i32 i = 0; i < binds; ++i) r.bind_state();
    const std::string text = log.text();
    i32 reports = 0;
    for (size_t at = text.find("no compatible render pipeline"); at != std::string::npos;
         at = text.find("no compatible render pipeline", at + 1))
      reports += 1;
    return reports;
  };
  {
    RecordedDraws r;
    vkt::SettingsScope cap;
    cap.set_int(kVKPassErrorCapSetting, 3);
    i32 reports = reports_of(r, 5);
    EXPECT("a state without a pipeline for the pass is not current", r.d.rec.render_state == 0);
    EXPECT(settings::initialized() ? "the reports stop at the cap (3)" : "the reports stop at the default cap",
           reports == (settings::initialized() ? 3 : 5));
  }
  RecordedDraws unset;
  EXPECT("without the setting they stop at 10", reports_of(unset, 12) == 10);
}

// ---------------------------------------------------------------------------
// Input buffers through recorded entries

struct FakeStage {
  ZEDEFunction fn{};
  ZEDEInput in{};
  vn::Array<ZEDEResource> uniforms{vn::default_allocator()};
  vn::Array<ZEDEResource> images{vn::default_allocator()};
  FakeStage(const char* type, i32 is_buffer, ID32 key, ID32 image, u32 binding) {
    fn.inputs = vn::Array<ZEDEInput*>(vn::default_allocator());
    in.resources = vn::Hash<vn::Array<ZEDEResource>*>(vn::default_allocator());
    in.type_id = core::id32(type);
    in.is_buffer = is_buffer;
    ZEDEResource u{};
    u.binding = (i32)binding;
    u.input = const_cast<char*>("key");
    u.input_id = key;
    vn::array::push(uniforms, u);
    vn::hash::set(in.resources, core::id32("Uniform"), &uniforms);
    if (image) {
      ZEDEResource im{};
      im.binding = (i32)binding + 1;
      im.array = 64;
      im.input = const_cast<char*>("image");
      im.input_id = image;
      vn::array::push(images, im);
      vn::hash::set(in.resources, core::id32("ImageAndSampler"), &images);
    }
    vn::array::push(fn.inputs, &in);
  }
};

// Each of the four sets alone: a stage's input of that set declares a uniform or storage
// buffer (binding 5) and 64 sampled images (binding 6) that nothing wrote; the set made with
// fallbacks gets the fallback buffer, as the declared kind, and images there.
void fallbacks_each_set() {
  struct Row {
    const char* type;
    i32 rate, set, is_buffer;
  };
  const Row rows[] = {{"Frame", 9, 0, 1}, {"View", 9, 1, 2}, {"Material", -1, 2, 1}, {"Draw", 9, 3, 1}};
  for (const Row& row : rows) {
    RecordedDraws r;
    auto* im = new ImageVK();
    im->image = fake<VkImage>(0x5000);
    im->view = fake<VkImageView>(0x5001);
    r.d.fallback_image = r.d.images->add(im);
    r.d.fallback_buffer.buffer = fake<VkBuffer>(0x6000);
    r.d.fallback_sampler = fake<VkSampler>(0x6001);
    FakeStage stage(row.type, row.is_buffer, intern("fall.key"), intern("fall.img"), 5);
    stage.in.binding = row.rate;
    const ZEDEFunction* stages[2] = {&stage.fn, nullptr};
    r.d.descriptor_staging.clear();
    DescriptorBindingsVK bound;
    FrameSetsVK* stock = r.d.render_state(r.state)->frame_sets[0];
    VkDescriptorSet set =
        r.d.staged_set(row.set, stock, fake<VkDescriptorSetLayout>(0x6100), stages, 1, bound, true);
    const std::vector<VkWriteDescriptorSet>& w = g_calls.writes;
    EXPECT(std::string(row.type) + " (set " + std::to_string(row.set) + "): the fallback buffer at 5, images at 6",
           w.size() == 2 && w[0].dstSet == set && w[0].dstBinding == 5 && w[0].descriptorCount == 1 &&
               w[0].descriptorType == (row.is_buffer >= 2 ? VK_DESCRIPTOR_TYPE_STORAGE_BUFFER
                                                          : VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER) &&
               g_calls.buffers.size() == 1 &&
               g_calls.buffers[0].buffer == r.d.fallback_buffer.buffer && w[1].dstSet == set &&
               w[1].dstBinding == 6 && w[1].dstArrayElement == 0 && w[1].descriptorCount == 64 &&
               w[1].descriptorType == VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER);
    r.d.fallback_buffer = BufferVK{};
    r.d.fallback_sampler = VK_NULL_HANDLE;
  }
}

InputBufferVK* fake_input(DeviceVK& d, u32* handle, i32 count, i32 stride, bool storage, ID32 key) {
  auto* b = new InputBufferVK(vn::default_allocator());
  b->storage = storage;
  b->store.N = count;
  b->store.stride = stride;
  b->store.ring.frames = 1;
  BufferVK copy;
  copy.buffer = fake<VkBuffer>(0x8000);
  copy.size = (u64)count * stride;
  vn::array::push(b->store.ring.slots, copy);
  vn::array::push(b->store.ring.pending, ring::PendingSpans{});
  render::InputField f{};
  f.full_name = key;
  vn::array::push(b->store.vars, f);
  *handle = d.input_buffers->add(b);
  return b;
}

// With a compute state bound, input buffers go to its function's sets, bound at the compute
// point with its layout; the render state's are left alone. Its stock has no set 3, so the set
// is allocated with the state's layout for set 3.
void compute_input_buffers() {
  RecordedDraws r;
  ID32 key = intern("cz.params");
  FakeStage stage("Draw", 1, key, 0, 4);
  auto* c = new ComputeStateVK();
  c->state = 1;
  c->pipeline = fake<VkPipeline>(0x77);
  c->layout = fake<VkPipelineLayout>(0x7100);
  c->function = &stage.fn;
  for (FrameSetsVK*& fs : c->frame_sets) fs = new FrameSetsVK(vn::default_allocator());
  for (i32 k = 0; k < 4; ++k) c->set_layouts[k] = fake<VkDescriptorSetLayout>(0x7200 + k);
  vk::table().AllocateDescriptorSets = rec_allocate_sets;
  const u32 state = r.d.compute_states->add(c);
  r.d.rec.compute_state = state;
  u32 input = 0;
  fake_input(r.d, &input, 10, 64, false, key);
  InputBinding item{input, 0, 2, 0};
  CmdSetInputBuffers p{1, &item};
  vk_cmd_set_input_buffers(&r.d, r.cb, &p, 1);
  const std::string compute_point = std::to_string((i32)VK_PIPELINE_BIND_POINT_COMPUTE);
  EXPECT("set 3 of the compute state bound at the compute point with its layout",
         g_calls.bind_targets == std::vector<std::string>{compute_point + " " + std::to_string(0x7100) + " 3"} &&
             g_calls.allocated == std::vector<VkDescriptorSetLayout>{fake<VkDescriptorSetLayout>(0x7203)} &&
             g_calls.bound == std::vector<VkDescriptorSet>{fake<VkDescriptorSet>(0x9001)});
  EXPECT("its uniform written at binding 4: element 2, offset 128, range 64",
         g_calls.writes.size() == 1 && g_calls.writes[0].dstBinding == 4 && g_calls.buffers.size() == 1 &&
             g_calls.buffers[0].offset == 128 && g_calls.buffers[0].range == 64);
  r.d.rec.compute_state = 0;
  for (FrameSetsVK*& fs : c->frame_sets) delete fs;
  delete r.d.compute_states->remove(state);
}

void input_buffers() {
  RecordedDraws r;
  ID32 key = intern("draw.color"), image = intern("draw.img");
  FakeStage vertex("Draw", 1, key, 0, 0), fragment("Draw", 1, key, image, 128);
  RenderStateVK* s = r.d.render_state(r.state);
  s->functions[0] = &vertex.fn;
  s->functions[1] = &fragment.fn;
  r.bind_state();

  u32 uniform = 0, storage = 0;
  InputBufferVK* named = fake_input(r.d, &uniform, 10, 64, false, key);
  // Its library, block type and input, each named apart for the mismatch line below.
  named->store.desc[1] = intern("draw lib");
  named->store.desc[2] = intern("DrawBlock");
  named->store.desc[3] = intern("tint");
  InputBinding item{uniform, 0, 12, 0};
  CmdSetInputBuffers p{1, &item};
  vk_cmd_set_input_buffers(&r.d, r.cb, &p, 1);
  EXPECT("uniform, count 10, stride 64, first 12: offset 576, range 64, once per declaring stage",
         g_calls.buffers.size() == 2 && g_calls.buffers[0].offset == 576 && g_calls.buffers[0].range == 64 &&
             g_calls.writes[0].descriptorType == VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER);
  EXPECT("the written set is bound (set 3 only)", g_calls.bound_sets == 1);

  // Bound as storage by the shader, created as uniform: reported once for the buffer. The
  // stages change in place, which a built library never does: the replay's lookups of them
  // start again as at a command buffer's start.
  vertex.in.is_buffer = fragment.in.is_buffer = 2;
  r.d.rec.forget_matches();
  fake_input(r.d, &storage, 10, 64, true, key);
  test::LogCapture log(spdlog::level::trace);
  struct StorageRow {
    const char* what;
    u32 first, count;
    VkDeviceSize offset, range;
  };
  const StorageRow rows[] = {{"storage from 4 with count 0: 6 x stride", 4, 0, 256, 384},
                             {"storage from 4 with count 3: 3 x stride", 4, 3, 256, 192}};
  for (const StorageRow& row : rows) {
    g_calls.buffers.clear();
    InputBinding si{storage, 0, row.first, row.count};
    CmdSetInputBuffers sp{1, &si};
    vk_cmd_set_input_buffers(&r.d, r.cb, &sp, 1);
    EXPECT(row.what,
           !g_calls.buffers.empty() && g_calls.buffers[0].offset == row.offset && g_calls.buffers[0].range == row.range);
  }
  for (i32 i = 0; i < 2; ++i) vk_cmd_set_input_buffers(&r.d, r.cb, &p, 1);
  const std::string text = log.text();
  size_t first = text.find("was created as uniform but the shader binds it as storage");
  EXPECT("the storage/uniform mismatch is reported once per buffer",
         first != std::string::npos && text.find("was created as uniform", first + 1) == std::string::npos &&
             text.find("was created as storage") == std::string::npos);
  EXPECT("the line names the buffer's input, block type and library",
         log.has("input buffer `tint` of type `DrawBlock` from `draw lib` was created as uniform"));

  // An image list is written up to the binding's descriptor count, and up to its first dead
  // reference (the rest is left to the fallbacks).
  auto* im = new ImageVK();
  im->image = fake<VkImage>(0x5000);
  im->view = fake<VkImageView>(0x5001);
  u32 live_image = r.d.images->add(im);
  InputBufferVK* b = r.d.input_buffer(uniform);
  std::vector<ImageRefVK> refs(100, ImageRefVK{live_image, 0, 1});
  render::InputImage slot{image, intern("draw.img_flags"), 100, (i32)(refs.size() * sizeof(ImageRefVK)),
                          (u8*)refs.data()};
  vn::array::push(b->store.images, slot);
  struct ArrayRow {
    const char* what;
    i32 array, dead;
    u32 written;
  };
  const ArrayRow array_rows[] = {
      {"100 references, a binding of 64: 64 written, sampler 0 taking the fallback sampler", 64, -1, 64},
      {"100 references, a binding of 8: 8 written", 8, -1, 8},
      {"a dead second reference: the first alone is written, with a trace line", 64, 1, 1},
      {"a dead first reference writes nothing, with a trace line", 64, 0, 0},
  };
  for (const ArrayRow& row : array_rows) {
    fragment.images.items[0].array = row.array;
    r.d.rec.forget_matches();
    for (ImageRefVK& ref : refs) ref.valid = 1;
    if (row.dead >= 0) refs[(size_t)row.dead].valid = 0;
    g_calls.writes.clear();
    log.clear();
    vk_cmd_set_input_buffers(&r.d, r.cb, &p, 1);
    u32 written = 0;
    bool infos_ok = true;
    for (const VkWriteDescriptorSet& w : g_calls.writes) {
      if (!w.pImageInfo) continue;
      written += w.descriptorCount;
      infos_ok = infos_ok && w.descriptorType == VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER && w.dstBinding == 129 &&
                 w.pImageInfo[w.descriptorCount - 1].imageView == im->view && w.pImageInfo[0].sampler == r.d.fallback_sampler;
    }
    const bool traced = log.has("invalid image being set to input `draw.img`");
    EXPECT(row.what, written == row.written && infos_ok && traced == (row.dead >= 0));
  }
  b->store.images.count = 0;

  // A resolved queue reads the copy of the frame its resolve synced, whatever the frame count
  // says when it replays.
  {
    InputBufferVK* three = r.d.input_buffer(uniform);
    three->store.ring.frames = 3;
    for (u32 k = 1; k < 3; ++k) {
      BufferVK c;
      c.buffer = fake<VkBuffer>(0x8000 + k);
      c.size = 640;
      vn::array::push(three->store.ring.slots, c);
      vn::array::push(three->store.ring.pending, ring::PendingSpans{});
    }
    r.d.frame_number = 5;
    record_set_input_buffers(r.cb, &item, 1);
    commit_command_buffer(r.cb);
    r.d.queue_resolve(r.q);
    r.d.frame_number = 7;
    g_calls.buffers.clear();
    vk_cmd_set_input_buffers(&r.d, r.cb, &p, 1);
    InputBufferVK* rec = r.d.input_buffer(uniform);
    VkBuffer want = store_slot(rec->store, 5)->buffer;
    EXPECT("the execute pass of a resolved queue uses the resolve's frame",
           !g_calls.buffers.empty() && g_calls.buffers[0].buffer == want && want != store_slot(rec->store, 6)->buffer);
    // The next frame's resolve of the same queue takes what is live then: that frame's copy,
    // and no vertex stream that went since the resolve before.
    const u32 vb = r.buffer(48);
    CmdSetVertexBuffer stream{vb, 0, 0, 0, BufferKind::vertex};
    CommandBuffer* more = create_command_buffer(r.q);
    create(more, stream);
    commit_command_buffer(more);
    vn::array::push(three->store.images, slot);
    r.d.frame_number = 6;
    r.d.queue_resolve(r.q);
    delete r.d.buffers->remove(vb);
    r.d.frame_number = 7;
    r.d.queue_resolve(r.q);
    EXPECT("the resolve holds its own image slot and references alone",
           r.q->resolved_slots.size() == 1 && r.q->resolved_refs.size() == refs.size());
    three->store.images.count = 0;
    g_calls.buffers.clear();
    vk_cmd_set_input_buffers(&r.d, r.cb, &p, 1);
    EXPECT("a resolve of a later frame uses that frame's copy",
           !g_calls.buffers.empty() && g_calls.buffers[0].buffer == store_slot(rec->store, 7)->buffer &&
               store_slot(rec->store, 7)->buffer != want);
    r.d.rec.reset_streams();
    vk_cmd_set_vertex_buffer(&r.d, more, &stream, 1);
    EXPECT("a stream gone before the resolve is not bound", r.d.rec.stream_handles[0] == 0);
    r.q->resolved = false;
  }

  // A dead buffer ends the command before anything is bound, and clears the state.
  g_calls.bound_sets = 0;
  InputBinding dead{4321, 0, 0, 0};
  CmdSetInputBuffers dp{1, &dead};
  vk_cmd_set_input_buffers(&r.d, r.cb, &dp, 1);
  EXPECT("a stale input buffer binds nothing and clears the render state",
         g_calls.bound_sets == 0 && r.d.rec.render_state == 0 && log.has("stale input_buffer handle 4321 at slot 0"));
}

// The frame's descriptor-set cache: a command that writes what an earlier one of the frame
// wrote binds that set again without writing; any difference in what is written, or in the
// set layout, takes and writes another; the frame reset empties the cache.
// The fixture's render state with both stages reading one uniform block in set 3, and an input
// buffer of 10 elements of 64 bytes for it.
struct OneBlockState {
  FakeStage vertex, fragment;
  RenderStateVK* s;
  u32 input = 0;
  OneBlockState(RecordedDraws& r, ID32 key)
      : vertex("Draw", 1, key, 0, 0), fragment("Draw", 1, key, 0, 8), s(r.d.render_state(r.state)) {
    s->functions[0] = &vertex.fn;
    s->functions[1] = &fragment.fn;
    s->set_layouts[3] = fake<VkDescriptorSetLayout>(0x3000);
    fake_input(r.d, &input, 10, 64, false, key);
  }
};

void descriptor_set_cache() {
  RecordedDraws r;
  OneBlockState one(r, intern("draw.cached"));
  RenderStateVK* s = one.s;
  const u32 input = one.input;
  r.bind_state();
  FrameVK& frame = r.d.frames[0];
  vn::Array<VkDescriptorSet>& stock = s->frame_sets[0]->sets[3];
  const u64 stocked = stock.count;
  // One command: the writes it made and the set it bound.
  struct Step {
    size_t writes;
    VkDescriptorSet set;
  };
  auto bind = [&](u32 first) {
    g_calls.writes.clear();
    g_calls.bound.clear();
    r.d.rec.bound.forget();  // as at a command buffer's start: an equal set would not be bound again
    InputBinding item{input, 0, first, 0};
    CmdSetInputBuffers p{1, &item};
    vk_cmd_set_input_buffers(&r.d, r.cb, &p, 1);
    return Step{g_calls.writes.size(), g_calls.bound.size() == 1 ? g_calls.bound[0] : VK_NULL_HANDLE};
  };
  Step a = bind(2);
  Step again = bind(2);
  EXPECT("the first command writes both stages' bindings into one set", a.writes == 2 && a.set != VK_NULL_HANDLE);
  EXPECT("the same writes bind the same set, with no write and no set taken",
         again.writes == 0 && again.set == a.set && frame.pending_returns.size() == 1);
  Step b = bind(3);
  EXPECT("another element is another set, written", b.writes == 2 && b.set != a.set && b.set != VK_NULL_HANDLE);
  EXPECT("the first element's set is still cached", bind(2).set == a.set && g_calls.writes.empty());
  s->set_layouts[3] = fake<VkDescriptorSetLayout>(0x3001);
  Step relaid = bind(2);
  EXPECT("new set layouts (a rebuilt state) take and write another set", relaid.writes == 2 && relaid.set != a.set);
  r.d.return_frame_sets(frame);
  EXPECT("the frame reset returns every taken set to the stock and empties the cache",
         stock.count == stocked && frame.pending_returns.empty() && frame.descriptor_cache.size() == 0);
  EXPECT("after the reset the same command writes its set again", bind(2).writes == 2);
}

// Each word of a frame's descriptor-set key changed alone: what the set is made of (layout,
// stock, each stage, the set number, fallbacks) and each write's binding, count, type and the
// words of every element. A dropped word would hand the changed writes the base's set.
void descriptor_set_key_words() {
  RecordedDraws r;
  OneBlockState one(r, intern("draw.keyed"));
  FrameSetsVK stock_a(vn::default_allocator()), stock_b(vn::default_allocator());
  for (i32 k = 0; k < 4; ++k)
    for (i32 n = 0; n < 8; ++n) {
      vn::array::push(stock_a.sets[k], fake<VkDescriptorSet>(0x5000 + 64 * k + n));
      vn::array::push(stock_b.sets[k], fake<VkDescriptorSet>(0x7000 + 64 * k + n));
    }
  struct Inputs {
    i32 set = 3;
    FrameSetsVK* stock = nullptr;
    VkDescriptorSetLayout layout = fake<VkDescriptorSetLayout>(0x3100);
    const ZEDEFunction* stages[2] = {nullptr, nullptr};
    i32 stage_count = 2;
    bool fallbacks = false;
    u32 buffer_binding = 1;
    VkDescriptorType buffer_type = VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER;
    VkDescriptorBufferInfo buffer{fake<VkBuffer>(0x4100), 0, 64};
    u32 image_count = 2;
    VkDescriptorImageInfo images[2] = {
        {fake<VkSampler>(0x4200), fake<VkImageView>(0x4300), VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL},
        {fake<VkSampler>(0x4200), fake<VkImageView>(0x4301), VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL}};
  };
  Inputs base;
  base.stock = &stock_a;
  base.stages[0] = &one.vertex.fn;
  base.stages[1] = &one.fragment.fn;
  auto set_of = [&](const Inputs& in) {
    DescriptorStagingVK& st = r.d.descriptor_staging;
    st.clear();
    st.add_buffer(in.set, in.buffer_binding, in.buffer_type, in.buffer);
    st.add_images(in.set, 2, VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER, in.images, in.image_count);
    DescriptorBindingsVK bound;
    return r.d.staged_set(in.set, in.stock, in.layout, in.stages, in.stage_count, bound, in.fallbacks);
  };
  struct Row {
    const char* word;
    void (*change)(Inputs&, FrameSetsVK*, const ZEDEFunction*, const ZEDEFunction*);
    bool same;
  };
  const Row rows[] = {
      {"nothing changed", [](Inputs&, FrameSetsVK*, const ZEDEFunction*, const ZEDEFunction*) {}, true},
      {"the set layout", [](Inputs& i, FrameSetsVK*, const ZEDEFunction*, const ZEDEFunction*) {
         i.layout = fake<VkDescriptorSetLayout>(0x3101);
       }, false},
      {"the stock", [](Inputs& i, FrameSetsVK* b, const ZEDEFunction*, const ZEDEFunction*) { i.stock = b; }, false},
      {"the first stage", [](Inputs& i, FrameSetsVK*, const ZEDEFunction*, const ZEDEFunction* f) { i.stages[0] = f; },
       false},
      {"the second stage", [](Inputs& i, FrameSetsVK*, const ZEDEFunction* v, const ZEDEFunction*) { i.stages[1] = v; },
       false},
      {"one stage only", [](Inputs& i, FrameSetsVK*, const ZEDEFunction*, const ZEDEFunction*) { i.stage_count = 1; },
       false},
      {"the set number", [](Inputs& i, FrameSetsVK*, const ZEDEFunction*, const ZEDEFunction*) { i.set = 2; }, false},
      {"the fallbacks", [](Inputs& i, FrameSetsVK*, const ZEDEFunction*, const ZEDEFunction*) { i.fallbacks = true; },
       false},
      {"a write's binding", [](Inputs& i, FrameSetsVK*, const ZEDEFunction*, const ZEDEFunction*) {
         i.buffer_binding = 4;
       }, false},
      {"a write's type", [](Inputs& i, FrameSetsVK*, const ZEDEFunction*, const ZEDEFunction*) {
         i.buffer_type = VK_DESCRIPTOR_TYPE_STORAGE_BUFFER;
       }, false},
      {"a write's count", [](Inputs& i, FrameSetsVK*, const ZEDEFunction*, const ZEDEFunction*) { i.image_count = 1; },
       false},
      {"the buffer", [](Inputs& i, FrameSetsVK*, const ZEDEFunction*, const ZEDEFunction*) {
         i.buffer.buffer = fake<VkBuffer>(0x4101);
       }, false},
      {"the buffer's offset", [](Inputs& i, FrameSetsVK*, const ZEDEFunction*, const ZEDEFunction*) {
         i.buffer.offset = 256;
       }, false},
      {"the buffer's range", [](Inputs& i, FrameSetsVK*, const ZEDEFunction*, const ZEDEFunction*) {
         i.buffer.range = 128;
       }, false},
      {"element 1's sampler", [](Inputs& i, FrameSetsVK*, const ZEDEFunction*, const ZEDEFunction*) {
         i.images[1].sampler = fake<VkSampler>(0x4201);
       }, false},
      {"element 1's view", [](Inputs& i, FrameSetsVK*, const ZEDEFunction*, const ZEDEFunction*) {
         i.images[1].imageView = fake<VkImageView>(0x4302);
       }, false},
      {"element 1's layout", [](Inputs& i, FrameSetsVK*, const ZEDEFunction*, const ZEDEFunction*) {
         i.images[1].imageLayout = VK_IMAGE_LAYOUT_GENERAL;
       }, false},
  };
  for (const Row& row : rows) {
    r.d.return_frame_sets(r.d.frames[0]);  // the sets back to their stocks, the cache emptied
    const VkDescriptorSet first = set_of(base);
    Inputs changed = base;
    row.change(changed, &stock_b, &one.vertex.fn, &one.fragment.fn);
    const VkDescriptorSet second = set_of(changed);
    EXPECT(std::string("descriptor-set key: ") + row.word + (row.same ? ", the cached set" : ", a set of its own"),
           first != VK_NULL_HANDLE && second != VK_NULL_HANDLE && (first == second) == row.same);
  }
  r.d.return_frame_sets(r.d.frames[0]);
  r.d.descriptor_staging.clear();
}

// Binds equal to what the command buffer has bound record nothing; a change records only the
// bind that changed; a pipeline change sets the topology again; another command buffer, or the
// same one started again, binds everything again.
void redundant_binds() {
  RecordedDraws r;
  OneBlockState one(r, intern("draw.elided"));
  RenderStateVK* s = one.s;
  const u32 input = one.input;
  auto* other = new RenderStateVK();
  other->valid = 1;
  other->pipeline_count = 1;
  other->keys[0] = kCompat;
  other->pipelines[0] = fake<VkPipeline>(0x98);
  other->desc.format = s->desc.format;
  u32 other_state = r.d.render_states->add(other);
  u32 a = r.buffer(36), b = r.buffer(64), c = r.buffer(128), ib = r.buffer(48);

  // One draw as the render core records it; the commands it recorded.
  auto draw = [&](u32 state, u32 stream1, u32 element, u32 primitive) {
    g_calls.commands.clear();
    CmdSetRenderState p{state};
    vk_cmd_set_render_state(&r.d, r.cb, &p, 1);
    r.stream(a, 0);
    r.stream(stream1, 1);
    if (element != ~0u) {
      InputBinding item{input, 0, element, 0};
      CmdSetInputBuffers in{1, &item};
      vk_cmd_set_input_buffers(&r.d, r.cb, &in, 1);
    }
    CmdDraw d = draw_of(0, 3, 1);
    d.primitive = primitive;
    vk_cmd_draw(&r.d, r.cb, &d, 1);
    return g_calls.commands;
  };
  auto indexed = [&](u64 offset) {
    g_calls.commands.clear();
    CmdSetRenderState p{r.state};
    vk_cmd_set_render_state(&r.d, r.cb, &p, 1);
    r.stream(a, 0);
    r.stream(b, 1);
    CmdDrawIndexed d = indexed_of(ib, 1, 6, offset);
    vk_cmd_draw_indexed(&r.d, r.cb, &d, 1);
    return g_calls.commands;
  };
  struct Row {
    const char* what;
    std::string got;
    const char* want;
  };
  // Each row runs in order: it sees what the rows above it bound.
  const Row rows[] = {
      {"the first draw binds everything", draw(r.state, b, 2, 3), "pipeline vb0 vb1 sets topology draw"},
      {"the same draw again records only the draw", draw(r.state, b, 2, 3), "draw"},
      {"another buffer in stream 1 binds only it", draw(r.state, c, 2, 3), "vb1 draw"},
      {"another element binds only its set", draw(r.state, c, 3, 3), "sets draw"},
      {"another primitive sets only the topology", draw(r.state, c, 3, 4), "topology draw"},
      {"another pipeline binds it and sets the topology again", draw(other_state, c, ~0u, 4),
       "pipeline topology draw"},
      {"back to the first pipeline", draw(r.state, c, ~0u, 4), "pipeline topology draw"},
      {"an indexed draw binds its index buffer", indexed(0), "vb1 topology ib indexed"},
      {"the same indexed draw records only the draw", indexed(0), "indexed"},
      {"another index offset binds the buffer again", indexed(4), "ib indexed"},
  };
  for (const Row& row : rows) EXPECT(row.what, row.got == row.want);

  // Another command buffer of the queue: nothing is taken as bound.
  r.q->command_buffers.push_back(fake<VkCommandBuffer>(0x11));
  EXPECT("another command buffer binds everything again",
         draw(r.state, c, 3, 4) == "pipeline vb0 vb1 sets topology draw");
  // The same handle again through a start (a pool reset hands command buffers out again).
  r.d.frames[0].free_command_buffers.push_back(fake<VkCommandBuffer>(0x11));
  vk_cmd_start(&r.d, r.cb, nullptr, 1);
  EXPECT("a started command buffer binds everything again, though its handle is the same",
         draw(r.state, c, 3, 4) == "pipeline vb0 vb1 sets topology draw");
  r.d.frames[0].free_command_buffers.clear();
}

// The cache's table: entries found by their exact words whatever their hashes share, past the
// first growth of the slots.
void descriptor_cache_table() {
  DescriptorCacheVK cache;
  constexpr u32 kEntries = 200;
  for (u32 i = 0; i < kEntries; ++i) {
    u64 words[2] = {i, i * 7u};
    cache.add(words, 2, i % 3, fake<VkDescriptorSet>(0x100 + i));
  }
  bool all = true;
  for (u32 i = 0; i < kEntries; ++i) {
    u64 words[2] = {i, i * 7u};
    all = all && cache.find(words, 2, i % 3) == fake<VkDescriptorSet>(0x100 + i);
  }
  EXPECT("200 entries over three hashes are each found by their words", all && cache.size() == kEntries);
  u64 other[2] = {5, 36};
  u64 shorter[1] = {5};
  EXPECT("different words or a different length under a shared hash find nothing",
         cache.find(other, 2, 5 % 3) == VK_NULL_HANDLE && cache.find(shorter, 1, 5 % 3) == VK_NULL_HANDLE);
  cache.clear();
  u64 first[2] = {0, 0};
  EXPECT("a cleared table finds nothing", cache.find(first, 2, 0) == VK_NULL_HANDLE && cache.size() == 0);
}

// ---------------------------------------------------------------------------
// Draws on the CPU device

const char* const kSource = R"(
input Tint { float4 color }
input Tex { float4 bias, float p0, float p1, float p2, image2D img }
stage vertex VP(vertex in { float3 pos }) { stage.pos = float4(in.pos, 1.0); }
stage fragment FR() { stage.color[0] = float4(1.0, 0.0, 0.0, 1.0); }
stage fragment FT(input { Tint t }) { stage.color[0] = input.t.color; }
stage fragment FI(input { Tex x }) { stage.color[0] = input.x.bias + 0.0 * texture(input.x.img, float2(0.5, 0.5)); }
stage vertex VC(vertex in { float3 pos, float4 color }, fragment out { float4 color }) {
  stage.pos = float4(in.pos, 1.0);
  out.color = in.color;
}
stage fragment FC(fragment in { float4 color }) { stage.color[0] = in.color; }
)";

PassDesc usage_of(u32 samples) {
  PassDesc p{};
  p.name = intern("test: vk/draw pass");
  p.valid = 1;
  p.color_count = 1;
  p.colors[0] = {(u32)PixelFormat::rgba8Unorm, samples};
  for (i32 i = 1; i < 4; ++i) p.colors[i] = {0, 1};
  p.depth = {0, 1};
  p.stencil = {0, 1};
  return p;
}

// A state of VP (or `vertex`) and `fragment`; without a format, "pos" float3 in slot 0.
RenderStateInfo state_info(const vkt::CompiledLibrary& l, const char* fragment, const char* vertex,
                           const VertexFormat* format) {
  RenderStateInfo info;
  memset((void*)&info.format, 0, sizeof(info.format));
  info.vertex = StageFunction{l.lib->id, intern(vertex)};
  info.fragment = StageFunction{l.lib->id, intern(fragment)};
  info.desc.cull = 0;
  info.format.attributes[0] = {intern("pos"), 15, 0, 0, 0};
  info.format.strides[0] = 12;
  if (format) info.format = *format;
  return info;
}

// `info` built for the one pass usage and published; 0 when it is not ready.
RenderState publish_state(DeviceVK* d, const vkt::CompiledLibrary& l, const RenderStateInfo& info, const PassDesc& usage) {
  RenderState state = 0;
  d->render_state_reserve(&state, info);
  vn::Array<PassDesc> list(vn::default_allocator());
  vn::array::push(list, usage);
  RenderStateBuild b;
  b.pass_usages = &list;
  b.alloc = vn::default_allocator();
  b.names.basis = "test: vk/draw basis";
  b.staging = d->render_state_staging(state);
  const ZEDELibrary* libs[3] = {l.lib, l.lib, nullptr};
  d->build_render_state(state, info, libs, &b);
  d->publish_render_state(state);
  return d->render_state_ready(state) ? state : 0;
}

RenderState make_state(DeviceVK* d, const vkt::CompiledLibrary& l, const char* fragment, u32 samples,
                       const char* vertex = "VP", const VertexFormat* format = nullptr) {
  return publish_state(d, l, state_info(l, fragment, vertex, format), usage_of(samples));
}

// One draw of a pass: `state` drawing `vb` (three float3 vertices), with `input` bound and
// `colors` streaming from slot 1 into attribute slot `colors_slot` when given.
struct StateDraw {
  RenderState state = 0;
  VertexBuffer vb = 0;
  InputBuffer input = 0;
  VertexBuffer colors = 0;
  u32 colors_slot = 1;
};

// `pass` with each draw in order, replayed on the submit thread.
void replay_pass(DeviceVK* d, const RenderPassInfo& pass, const std::vector<StateDraw>& draws) {
  Queue* q = d->create_queue(1);
  q->wait = 1;
  CommandBuffer* cb = create_command_buffer(q);
  create(cb, CmdPassLoad{pass});
  for (const StateDraw& s : draws) {
    create(cb, CmdSetRenderState{s.state});
    record_set_vertex_buffer(cb, s.vb, 0, 0, BufferKind::vertex);
    if (s.colors) record_set_vertex_buffer(cb, s.colors, 1, s.colors_slot, BufferKind::vertex);
    if (s.input) {
      InputBinding binding{s.input, render::kUnbound, 0, 0};
      record_set_input_buffers(cb, &binding, 1);
    }
    CmdDraw draw{};
    draw.primitive = 3;
    draw.count = 3;
    draw.instance_count = 1;
    record_draw(cb, draw);
  }
  create(cb, CmdPassStore{pass});
  commit_command_buffer(cb);
  vkt::replay_on_submit_thread(d, q);
}

// One pass into `target` (cleared to blue) drawing the triangle with `state`; `colors` (when
// given) streams from slot 1 into attribute slot 2; a resolve target takes `store` (resolve and
// keep unless given).
void draw_pass(DeviceVK* d, Image target, Image resolve, RenderState state, VertexBuffer vb, InputBuffer input = 0,
               VertexBuffer colors = 0, StoreAction store = StoreAction::resolve_and_keep) {
  RenderPassInfo pass;
  pass.color[0].image = target;
  pass.color[0].load_action = 2;
  pass.color[0].clear[2] = 1;  // blue
  if (resolve) {
    pass.color[0].store_action = (u32)store;
    pass.color[0].resolve = resolve;
  }
  replay_pass(d, pass, {{state, vb, input, colors, 2}});
}

struct Pixels {
  std::vector<u8> bytes;
  i32 size = 0;
  Pixels(DeviceVK* d, Image image, i32 n, i32 height = 0) : size(n) {
    i32 count = 0;
    char* p = d->image_get_bytes(image, &count, 0);
    if (p && count == n * (height ? height : n) * 4) bytes.assign(p, p + count);
    free(p);
  }
  const u8* at(i32 x, i32 y) const { return bytes.empty() ? nullptr : bytes.data() + 4 * (y * size + x); }
  bool is(i32 x, i32 y, u8 r, u8 g, u8 b) const {
    const u8* p = at(x, y);
    return p && p[0] == r && p[1] == g && p[2] == b;
  }
};

void draws_on_device() {
  vkt::HeadlessDevice h;
  if (vkt::headless_skipped(kSuite, h, "draws on the CPU device")) return;
  vkt::CompiledLibrary l("test: vk/draw", kSource,
                         {"VP", "FR", "FT", "FI", "VC", "FC", "Tint", "Tex", "t", "x", "glsl.450.vulkan"});
  if (!l.lib) {
    EXPECT("the fixture library compiles", false);
    return;
  }
  DeviceVK* d = h.d;
  d->frame_index = 0;  // the headless device begins no frame
  // The lower-left half of the target: (-1, -1), (1, -1), (-1, 1) with y up.
  const f32 tri[9] = {-1, -1, 0, 1, -1, 0, -1, 1, 0};
  VertexBuffer vb = 0;
  d->create_vertex_buffer(&vb, tri, sizeof(tri));

  Image target = 0;
  d->create_image(&target, vkt::image_desc(PixelFormat::rgba8Unorm, ImageType::image2D, 64, 64));
  RenderState red = make_state(d, l, "FR", 1);
  EXPECT("the single-sample state builds", red != 0);
  draw_pass(d, target, 0, red, vb);
  Pixels px(d, target, 64);
  EXPECT("inside the triangle (lower left) reads red", px.is(6, 57, 255, 0, 0));
  EXPECT("outside it (upper right) reads the clear colour", px.is(57, 6, 0, 0, 255));

  Image ms = 0, resolved = 0;
  d->create_image(&ms, vkt::image_desc(PixelFormat::rgba8Unorm, ImageType::image2DMultisample, 64, 64, 1, 1, 4));
  d->create_image(&resolved, vkt::image_desc(PixelFormat::rgba8Unorm, ImageType::image2D, 64, 64));
  RenderState red4 = make_state(d, l, "FR", 4);
  EXPECT("the 4-sample state builds", red4 != 0);
  draw_pass(d, ms, resolved, red4, vb);
  Pixels mpx(d, resolved, 64);
  bool edge = false;
  for (i32 i = 0; i < 64 && !mpx.bytes.empty(); ++i) {
    const u8* p = mpx.at(i, i);
    edge = edge || (p[0] > 20 && p[0] < 235);
  }
  EXPECT("4 samples resolve: red inside, clear outside, blended on the diagonal",
         mpx.is(6, 57, 255, 0, 0) && mpx.is(57, 6, 0, 0, 255) && edge);
  {
    // A resolve that does not keep the samples resolves alike.
    Image resolved_only = 0;
    d->create_image(&resolved_only, vkt::image_desc(PixelFormat::rgba8Unorm, ImageType::image2D, 64, 64));
    const std::vector<u8> zeros(64 * 64 * 4, 0);
    d->image_replace(resolved_only, 0, 0, 64, 64, 0, 0, zeros.data(), (i32)zeros.size());
    draw_pass(d, ms, resolved_only, red4, vb, 0, 0, StoreAction::resolve);
    Pixels rpx(d, resolved_only, 64);
    EXPECT("store action resolve: red inside, clear outside", rpx.is(6, 57, 255, 0, 0) && rpx.is(57, 6, 0, 0, 255));
    d->destroy_image(resolved_only);
  }
  {
    // A 64 x 32 target resolves whole: its far corners read what was drawn there.
    Image ms_wide = 0, resolved_wide = 0;
    d->create_image(&ms_wide, vkt::image_desc(PixelFormat::rgba8Unorm, ImageType::image2DMultisample, 64, 32, 1, 1, 4));
    d->create_image(&resolved_wide, vkt::image_desc(PixelFormat::rgba8Unorm, ImageType::image2D, 64, 32));
    draw_pass(d, ms_wide, resolved_wide, red4, vb);
    Pixels wpx(d, resolved_wide, 64, 32);
    EXPECT("a 64 x 32 target resolves whole: red at its lower left, clear at its upper right",
           wpx.is(3, 29, 255, 0, 0) && wpx.is(61, 2, 0, 0, 255));
    d->destroy_image(ms_wide);
    d->destroy_image(resolved_wide);
  }

  // A colour from a uniform block.
  const render::ZEDEInputBlock* tint_block = nullptr;
  const render::ZEDEInputBlock* tex_block = nullptr;
  for (const render::ZEDEInputBlock* b : l.lib->input_blocks) {
    if (b->name_id == intern("Tint")) tint_block = b;
    if (b->name_id == intern("Tex")) tex_block = b;
  }
  InputBuffer tint = 0, tex = 0;
  if (tint_block) d->create_input_buffer(&tint, tint_block, InputBufferDesc{0, l.lib->id, tint_block->name_id, intern("t"), 1, 0});
  const f32 green[4] = {0, 1, 0, 1};
  d->input_buffer_set(tint, intern("t.color"), green, 0);
  RenderState tinted = make_state(d, l, "FT", 1);
  draw_pass(d, target, 0, tinted, vb, tint);
  Pixels tpx(d, target, 64);
  EXPECT("a uniform block's colour reaches the fragment", tint && tinted && tpx.is(6, 57, 0, 255, 0));
  {
    // Made as storage, bound as uniform by the shader: the line names its input, block and library.
    test::LogCapture mismatch(spdlog::level::warn);
    InputBuffer stored = 0;
    if (tint_block)
      d->create_input_buffer(&stored, tint_block,
                             InputBufferDesc{0, l.lib->id, tint_block->name_id, intern("t"), 1, render::BufferUsage::storage});
    draw_pass(d, target, 0, tinted, vb, stored);
    EXPECT("a storage-made buffer bound as uniform is reported by its names",
           mismatch.has("input buffer `t` of type `Tint` from `test: vk/draw` was created as storage but the shader "
                        "binds it as uniform"));
    d->destroy_input_buffer(stored);
  }

  // A vertex format with a gap: positions in slot 0, slot 1 empty, colours in slot 2 on
  // stream 1. The colours reach the shader's second input.
  VertexFormat gap;
  memset((void*)&gap, 0, sizeof(gap));
  gap.attributes[0] = {intern("pos"), 15, 0, 0, 0};
  gap.attributes[2] = {intern("color"), 16, 0, 1, 0};
  gap.strides[0] = 12;
  gap.strides[1] = 16;
  const f32 yellow[12] = {1, 1, 0, 1, 1, 1, 0, 1, 1, 1, 0, 1};
  VertexBuffer colors = 0;
  d->create_vertex_buffer(&colors, yellow, sizeof(yellow));
  RenderState gapped = make_state(d, l, "FC", 1, "VC", &gap);
  EXPECT("the state of a format with a gap builds", gapped != 0);
  draw_pass(d, target, 0, gapped, vb, 0, colors);
  Pixels gpx(d, target, 64);
  EXPECT("a format with a gap feeds slot 2 to the second input: yellow inside, clear outside",
         gpx.is(6, 57, 255, 255, 0) && gpx.is(57, 6, 0, 0, 255));
  d->destroy_vertex_buffer(colors);

  // A stale image in the fragment's image slot: one trace line, the fallback written.
  if (tex_block) d->create_input_buffer(&tex, tex_block, InputBufferDesc{0, l.lib->id, tex_block->name_id, intern("x"), 1, 0});
  Image gone = 0;
  d->create_image(&gone, vkt::image_desc(PixelFormat::rgba8Unorm, ImageType::image2D, 4, 4));
  d->destroy_image(gone);
  d->flush_deferred_releases();  // gone now, not three frames on
  const u32 ref[3] = {gone, 0, 1};
  d->input_buffer_set(tex, intern("x.img"), ref, 0);
  const f32 white[4] = {1, 1, 1, 1};
  d->input_buffer_set(tex, intern("x.bias"), white, 0);
  RenderState sampled = make_state(d, l, "FI", 1);
  test::LogCapture log(spdlog::level::trace);
  draw_pass(d, target, 0, sampled, vb, tex);
  Pixels spx(d, target, 64);
  EXPECT("a stale image gives its trace line and the draw still runs",
         tex && sampled && log.has("invalid image being set to input `x.img`") && spx.is(6, 57, 255, 255, 255));

  // A live image: its usage and file flags are written to the block's `img_flags`, the last four
  // bytes of the buffer's copy, for the draw to read.
  render::ImageDesc flagged = vkt::image_desc(PixelFormat::rgba8Unorm, ImageType::image2D, 4, 4);
  flagged.usage = 1;
  flagged.file_flags = 0x01020300;
  Image shown = 0;
  d->create_image(&shown, flagged);
  const u32 live_ref[3] = {shown, 0, 1};
  d->input_buffer_set(tex, intern("x.img"), live_ref, 0);
  draw_pass(d, target, 0, sampled, vb, tex);
  InputBufferVK* tb = d->input_buffer(tex);
  const render::InputField flags = tb ? render::get_var(tb->store.vars, intern("x.img_flags")) : render::InputField{};
  bool at_end = tb && tb->store.ring.slots.count > 0;
  i32 holding = 0;
  for (u64 k = 0; at_end && k < tb->store.ring.slots.count; ++k) {
    const BufferVK& copy = tb->store.ring.slots.items[k];
    at_end = copy.info.mapped && (u64)flags.offset + 4 == copy.size;
    u32 value = 0;
    if (at_end) memcpy(&value, (const u8*)copy.info.mapped + flags.offset, 4);
    holding += value == 0x01020301 ? 1 : 0;
  }
  EXPECT("the flags field ends the copy, and the draw's copy holds usage | file flags", at_end && holding == 1);
  d->destroy_image(shown);

  d->destroy_input_buffer(tint);
  d->destroy_input_buffer(tex);
  d->destroy_vertex_buffer(vb);
  for (Image i : {target, ms, resolved}) d->destroy_image(i);
  EXPECT("no validation message", h.vulkan.layer_messages() == 0);
  if (h.vulkan.layer_messages()) fprintf(stderr, "%s\n", vkt::g_last_layer_message.c_str());
}

// ---------------------------------------------------------------------------
// The fixed state of a render state's pipelines, drawn and read back

// One pass into `target`, cleared to `clear`, and into `depth` (when given) cleared to
// `depth_clear`, drawing each in order.
void draw_states(DeviceVK* d, Image target, const f32 clear[4], Image depth, f64 depth_clear,
                 const std::vector<StateDraw>& draws) {
  RenderPassInfo pass;
  pass.color[0].image = target;
  pass.color[0].load_action = 2;
  memcpy(pass.color[0].clear, clear, sizeof(f32) * 4);
  if (depth) {
    pass.depth.image = depth;
    pass.depth.load_action = 2;
    pass.depth.clear = depth_clear;
  }
  replay_pass(d, pass, draws);
}

bool near(const u8* p, const u8 want[4]) {
  for (i32 c = 0; p && c < 4; ++c)
    if (p[c] + 2 < want[c] || p[c] > want[c] + 2) return false;
  return p != nullptr;
}

std::string rgba(const u8* p) {
  if (!p) return "nothing read";
  return std::to_string(p[0]) + ", " + std::to_string(p[1]) + ", " + std::to_string(p[2]) + ", " + std::to_string(p[3]);
}

void state_tables_on_device() {
  vkt::HeadlessDevice h;
  if (vkt::headless_skipped(kSuite, h, "render-state tables on the CPU device")) return;
  vkt::CompiledLibrary l("test: vk/draw states", kSource, {"VP", "FT", "VC", "FC", "Tint", "t", "glsl.450.vulkan"});
  const render::ZEDEInputBlock* tint_block = nullptr;
  if (l.lib)
    for (const render::ZEDEInputBlock* b : l.lib->input_blocks)
      if (b->name_id == intern("Tint")) tint_block = b;
  if (!tint_block) {
    EXPECT("the fixture library compiles", false);
    return;
  }
  DeviceVK* d = h.d;
  d->frame_index = 0;
  std::vector<VertexBuffer> buffers;
  std::vector<InputBuffer> tints;
  std::vector<Image> images;
  // The lower-left half of the target at depth z, counter-clockwise with y up.
  auto triangle = [&](f32 z) {
    const f32 tri[9] = {-1, -1, z, 1, -1, z, -1, 1, z};
    VertexBuffer vb = 0;
    d->create_vertex_buffer(&vb, tri, sizeof(tri));
    buffers.push_back(vb);
    return vb;
  };
  auto tint = [&](const f32 (&c)[4]) {
    InputBuffer t = 0;
    d->create_input_buffer(&t, tint_block, InputBufferDesc{0, l.lib->id, tint_block->name_id, intern("t"), 1, 0});
    d->input_buffer_set(t, intern("t.color"), c, 0);
    tints.push_back(t);
    return t;
  };
  auto image = [&](PixelFormat f) {
    Image i = 0;
    d->create_image(&i, vkt::image_desc(f, ImageType::image2D, 16, 16));
    images.push_back(i);
    return i;
  };
  auto state = [&](const char* fragment, PixelFormat depth, const std::function<void(RenderStateInfo&)>& edit) {
    RenderStateInfo info = state_info(l, fragment, "VP", nullptr);
    edit(info);
    PassDesc usage = usage_of(1);
    usage.depth = {(u32)depth, 1};
    return publish_state(d, l, info, usage);
  };
  // Read at (2, 13), inside the triangle.
  auto inside = [&](Image target) {
    Pixels px(d, target, 16);
    std::vector<u8> out(px.bytes.empty() ? 0 : 4);
    if (const u8* p = px.at(2, 13)) out.assign(p, p + 4);
    return out;
  };
  const f32 dest[4] = {0.25f, 0.5f, 0.75f, 0.25f};  // the clear colour blended onto
  const f32 src[4] = {1.0f, 0.5f, 0.25f, 0.375f};   // the tint drawn
  const u8 dest_bytes[4] = {64, 128, 191, 64};
  Image target = image(PixelFormat::rgba8Unorm);
  VertexBuffer flat = triangle(0.5f);
  InputBuffer drawn = tint(src);

  // Blend factors: each on the source side over a zero destination, and on the destination side.
  struct FactorCase {
    u32 factor;
    u8 as_source[4], as_dest[4];
  };
  const FactorCase factors[] = {
      {0, {0, 0, 0, 0}, {0, 0, 0, 0}},
      {1, {255, 128, 64, 96}, {64, 128, 191, 64}},
      {2, {255, 64, 16, 36}, {64, 64, 48, 24}},      // source colour
      {3, {0, 64, 48, 60}, {0, 64, 143, 40}},        // one minus source colour
      {4, {96, 48, 24, 36}, {24, 48, 72, 24}},       // source alpha
      {5, {159, 80, 40, 60}, {40, 80, 120, 40}},     // one minus source alpha
      {6, {64, 64, 48, 24}, {16, 64, 143, 16}},      // destination colour
      {7, {191, 64, 16, 72}, {48, 64, 48, 48}},      // one minus destination colour
      {8, {64, 32, 16, 24}, {16, 32, 48, 16}},       // destination alpha
      {9, {191, 96, 48, 72}, {48, 96, 143, 48}},     // one minus destination alpha
      {10, {96, 48, 24, 96}, {24, 48, 72, 64}},      // source alpha saturated (alpha: one)
      {11, {128, 32, 64, 24}, {32, 32, 191, 16}},    // the state's blend colour
      {12, {128, 96, 0, 72}, {32, 96, 0, 48}},       // one minus the blend colour
      {13, {64, 32, 16, 24}, {16, 32, 48, 16}},      // the blend colour's alpha
      {14, {191, 96, 48, 72}, {48, 96, 143, 48}},    // one minus the blend colour's alpha
      {15, {255, 128, 64, 96}, {64, 128, 191, 64}},  // past the table: one
  };
  const f32 constant[4] = {0.5f, 0.25f, 1.0f, 0.25f};  // every factor state's blend colour
  for (const FactorCase& fc : factors)
    for (i32 side = 0; side < 2; ++side) {
      RenderState s = state("FT", PixelFormat::invalid, [&](RenderStateInfo& info) {
        ColorTarget& t = info.blends[0].target;
        t.blending = 1;
        t.src_rgb = t.src_alpha = side == 0 ? fc.factor : 0;
        t.dest_rgb = t.dest_alpha = side == 0 ? 0 : fc.factor;
        memcpy(info.desc.blend_color, constant, sizeof(constant));
      });
      draw_states(d, target, dest, 0, 0, {{s, flat, drawn}});
      std::vector<u8> got = inside(target);
      EXPECT(std::string("blend factor ") + std::to_string(fc.factor) + (side == 0 ? " as the source's" : " as the destination's") +
                 " (read " + rgba(got.empty() ? nullptr : got.data()) + ")",
             s && near(got.empty() ? nullptr : got.data(), side == 0 ? fc.as_source : fc.as_dest));
    }

  // Blend operations with both factors one; colour and alpha each take their own.
  struct OpCase {
    const char* what;
    u32 blending, op_rgb, op_alpha, src_alpha, dest_alpha;
    u8 want[4];
  };
  const OpCase ops[] = {
      {"blending off writes the tint", 0, 0, 0, 1, 1, {255, 128, 64, 96}},
      {"add", 1, 0, 0, 1, 1, {255, 255, 255, 159}},
      {"subtract", 1, 1, 1, 1, 1, {191, 0, 0, 32}},
      {"reverse subtract", 1, 2, 2, 1, 1, {0, 0, 128, 0}},
      {"min", 1, 3, 3, 1, 1, {64, 128, 64, 64}},
      {"max", 1, 4, 4, 1, 1, {255, 128, 191, 96}},
      {"an operation past the table adds", 1, 5, 5, 1, 1, {255, 255, 255, 159}},
      {"colour adds, alpha keeps the destination's", 1, 0, 0, 0, 1, {255, 255, 255, 64}},
      {"colour takes max, alpha subtracts", 1, 4, 1, 1, 1, {255, 128, 191, 32}},
  };
  for (const OpCase& oc : ops) {
    RenderState s = state("FT", PixelFormat::invalid, [&](RenderStateInfo& info) {
      ColorTarget& t = info.blends[0].target;
      t.blending = oc.blending;
      t.op_rgb = oc.op_rgb;
      t.op_alpha = oc.op_alpha;
      t.src_rgb = t.dest_rgb = 1;
      t.src_alpha = oc.src_alpha;
      t.dest_alpha = oc.dest_alpha;
    });
    draw_states(d, target, dest, 0, 0, {{s, flat, drawn}});
    std::vector<u8> got = inside(target);
    EXPECT(std::string("blend: ") + oc.what + " (read " + rgba(got.empty() ? nullptr : got.data()) + ")",
           s && near(got.empty() ? nullptr : got.data(), oc.want));
  }

  // The write mask: red 8, green 4, blue 2, alpha 1; a channel left out keeps the clear. The
  // tint differs from the clear in every channel.
  const f32 masked_src[4] = {1.0f, 0.25f, 0.25f, 0.375f};
  InputBuffer masked = tint(masked_src);
  for (u32 mask : {8u, 4u, 2u, 1u, 0u, 15u, 9u}) {
    RenderState s = state("FT", PixelFormat::invalid, [&](RenderStateInfo& info) { info.blends[0].target.write_mask = mask; });
    draw_states(d, target, dest, 0, 0, {{s, flat, masked}});
    std::vector<u8> got = inside(target);
    const u8 tinted[4] = {255, 64, 64, 96};
    u8 want[4];
    for (i32 c = 0; c < 4; ++c) want[c] = (mask >> (3 - c)) & 1 ? tinted[c] : dest_bytes[c];
    EXPECT("write mask " + std::to_string(mask) + " (read " + rgba(got.empty() ? nullptr : got.data()) + ")",
           s && near(got.empty() ? nullptr : got.data(), want));
  }

  // Culling: the triangle is counter-clockwise on screen, so it faces the viewer under "ccw".
  const f32 white[4] = {1, 1, 1, 1};
  const u8 white_bytes[4] = {255, 255, 255, 255};
  InputBuffer white_tint = tint(white);
  struct CullCase {
    u32 cull, winding;
    bool drawn;
  };
  const CullCase culls[] = {{0, 0, true},  {0, 1, true},  {1, 1, false},
                            {1, 0, true},  {2, 1, true},  {2, 0, false}};
  for (const CullCase& cc : culls) {
    RenderState s = state("FT", PixelFormat::invalid, [&](RenderStateInfo& info) {
      info.desc.cull = cc.cull;
      info.desc.winding = cc.winding;
    });
    draw_states(d, target, dest, 0, 0, {{s, flat, white_tint}});
    std::vector<u8> got = inside(target);
    EXPECT("cull " + std::to_string(cc.cull) + ", winding " + std::to_string(cc.winding) +
               (cc.drawn ? ": drawn" : ": culled") + " (read " + rgba(got.empty() ? nullptr : got.data()) + ")",
           s && near(got.empty() ? nullptr : got.data(), cc.drawn ? white_bytes : dest_bytes));
  }

  // Depth compares against a clear of 0.5: a triangle nearer (0.25) and farther (0.75).
  Image depth = image(PixelFormat::depth32Float);
  VertexBuffer nearer = triangle(0.25f), farther = triangle(0.75f);
  struct CompareCase {
    u32 compare;
    bool nearer_drawn, farther_drawn;
  };
  const CompareCase compares[] = {{render::kNever, false, false},        {render::kLess, true, false},
                                  {render::kEqual, false, false},        {render::kLessEqual, true, false},
                                  {render::kGreater, false, true},       {render::kNotEqual, true, true},
                                  {render::kGreaterEqual, false, true},  {render::kAlways, true, true}};
  for (const CompareCase& cc : compares) {
    RenderState s = state("FT", PixelFormat::depth32Float, [&](RenderStateInfo& info) {
      info.desc.depth_stencil.depth_test = 1;
      info.desc.depth_stencil.depth_compare = cc.compare;
    });
    for (i32 far = 0; far < 2; ++far) {
      draw_states(d, target, dest, depth, 0.5, {{s, far ? farther : nearer, white_tint}});
      std::vector<u8> got = inside(target);
      bool drawn = far ? cc.farther_drawn : cc.nearer_drawn;
      EXPECT("depth compare " + std::to_string(cc.compare) + (far ? ", farther" : ", nearer") +
                 (drawn ? ": drawn" : ": hidden") + " (read " + rgba(got.empty() ? nullptr : got.data()) + ")",
             s && near(got.empty() ? nullptr : got.data(), drawn ? white_bytes : dest_bytes));
    }
  }
  // Without the depth test the compare is not applied.
  RenderState untested = state("FT", PixelFormat::depth32Float, [&](RenderStateInfo& info) {
    info.desc.depth_stencil.depth_compare = render::kNever;
  });
  draw_states(d, target, dest, depth, 0.5, {{untested, farther, white_tint}});
  std::vector<u8> got = inside(target);
  EXPECT("no depth test: a compare of never still draws", untested && near(got.empty() ? nullptr : got.data(), white_bytes));

  // Depth writes: white at 0.25 first, then red at 0.375 tested "less"; the red is hidden only
  // where the white wrote its depth.
  VertexBuffer between = triangle(0.375f);
  const f32 red[4] = {1, 0, 0, 1};
  const u8 red_bytes[4] = {255, 0, 0, 255};
  InputBuffer red_tint = tint(red);
  RenderState second = state("FT", PixelFormat::depth32Float, [&](RenderStateInfo& info) {
    info.desc.depth_stencil.depth_test = 1;
    info.desc.depth_stencil.depth_compare = render::kLess;
  });
  for (u32 write = 0; write < 2; ++write) {
    RenderState first = state("FT", PixelFormat::depth32Float, [&](RenderStateInfo& info) {
      info.desc.depth_stencil.depth_test = 1;
      info.desc.depth_stencil.depth_write = write;
    });
    draw_states(d, target, dest, depth, 0.5, {{first, nearer, white_tint}, {second, between, red_tint}});
    got = inside(target);
    EXPECT(write ? "a depth write hides what is drawn behind it" : "without depth writes the later draw shows",
           first && second && near(got.empty() ? nullptr : got.data(), write ? white_bytes : red_bytes));
  }

  // Past the far plane a triangle is clipped: depth clamping is off by default.
  VertexBuffer beyond = triangle(1.5f);
  RenderState plain = state("FT", PixelFormat::invalid, [](RenderStateInfo&) {});
  draw_states(d, target, dest, 0, 0, {{plain, beyond, white_tint}});
  got = inside(target);
  EXPECT("a triangle past the far plane is clipped", plain && near(got.empty() ? nullptr : got.data(), dest_bytes));

  // Attribute formats: colours on stream 1, three vertices packed at each format's size (255 or
  // 1.0 on every component of the first and third, 0 on the second). Near the second vertex the
  // red is low; a stride off by any byte reads another vertex's colour there.
  struct FormatCase {
    u32 format;
    u32 components, bytes;  // per component: 1 (unorm8) or 4 (float)
  };
  const FormatCase formats[] = {{1, 1, 1}, {2, 2, 1}, {4, 4, 1}, {13, 1, 4}, {14, 2, 4}, {16, 4, 4}};
  for (const FormatCase& fc : formats) {
    VkFormatProperties props{};
    const VkFormat vf = fc.bytes == 1 ? (fc.components == 1 ? VK_FORMAT_R8_UNORM
                                         : fc.components == 2 ? VK_FORMAT_R8G8_UNORM
                                                              : VK_FORMAT_R8G8B8A8_UNORM)
                                      : (fc.components == 1 ? VK_FORMAT_R32_SFLOAT
                                         : fc.components == 2 ? VK_FORMAT_R32G32_SFLOAT
                                                              : VK_FORMAT_R32G32B32A32_SFLOAT);
    vk::fn().GetPhysicalDeviceFormatProperties(d->physical_device, vf, &props);
    const std::string what = "attribute format " + std::to_string(fc.format);
    if (!(props.bufferFeatures & VK_FORMAT_FEATURE_VERTEX_BUFFER_BIT)) {
      VORN_SKIP(kSuite, what.c_str(), "the device cannot fetch it");
      continue;
    }
    std::vector<u8> bytes;
    for (i32 v = 0; v < 3; ++v)
      for (u32 c = 0; c < fc.components; ++c) {
        const f32 one = v == 1 ? 0.0f : 1.0f;
        if (fc.bytes == 1) {
          bytes.push_back(v == 1 ? 0 : 255);
        } else {
          u8 b[4];
          memcpy(b, &one, 4);
          bytes.insert(bytes.end(), b, b + 4);
        }
      }
    bytes.resize(bytes.size() + 16, 255);  // room past the last vertex, so a longer stride still reads
    VertexBuffer colors = 0;
    d->create_vertex_buffer(&colors, bytes.data(), (i64)bytes.size());
    buffers.push_back(colors);
    VertexFormat packed;
    memset((void*)&packed, 0, sizeof(packed));
    packed.attributes[0] = {intern("pos"), 15, 0, 0, 0};
    packed.attributes[1] = {intern("color"), fc.format, 0, 1, 0};
    packed.strides[0] = 12;
    packed.strides[1] = (i16)(fc.components * fc.bytes);
    RenderState s = publish_state(d, l, state_info(l, "FC", "VC", &packed), usage_of(1));
    draw_states(d, target, dest, 0, 0, {{s, flat, 0, colors}});
    Pixels px(d, target, 16);
    const u8* p = px.at(13, 14);
    EXPECT(what + ": the second vertex's colour near it (read " + rgba(p) + ")", s && p && p[0] < 80);
  }

  for (InputBuffer t : tints) d->destroy_input_buffer(t);
  for (VertexBuffer vb : buffers) d->destroy_vertex_buffer(vb);
  for (Image i : images) d->destroy_image(i);
  EXPECT("no validation message", h.vulkan.layer_messages() == 0);
  if (h.vulkan.layer_messages()) fprintf(stderr, "%s\n", vkt::g_last_layer_message.c_str());
}

void register_render_vk_draw() {
  test::register_test("render.vk.draw", "vertex, index and indirect size checks", size_checks);
  test::register_test("render.vk.draw", "each primitive and draw form's commands, whole", draw_calls_whole);
  test::register_test("render.vk.draw", "each stream slot's size checked alone", each_stream_slot_checked);
  test::register_test("render.vk.draw", "pipeline mismatch reports up to the cap", pipeline_mismatch_cap);
  test::register_test("render.vk.draw", "primitives and index types past the tables record nothing",
                      unknown_primitives_refused);
  test::register_test("render.vk.draw", "the triangle counters", draw_counters);
  test::register_test("render.vk.draw", "input buffers: ranges, the layout warning, image slots", input_buffers);
  test::register_test("render.vk.draw", "input buffers of a compute state", compute_input_buffers);
  test::register_test("render.vk.draw", "descriptor sets: the frame's cache", descriptor_set_cache);
  test::register_test("render.vk.draw", "descriptor sets: the key, one word at a time", descriptor_set_key_words);
  test::register_test("render.vk.draw", "descriptor sets: the cache's table", descriptor_cache_table);
  test::register_test("render.vk.draw", "descriptor sets: fallbacks in each set alone", fallbacks_each_set);
  test::register_test("render.vk.draw", "binds equal to the bound state record nothing", redundant_binds);
  test::register_test("render.vk.draw", "draws on the CPU device read back", draws_on_device);
  test::register_test("render.vk.draw", "render-state tables drawn and read back", state_tables_on_device);
}

}  // namespace

VORN_TEST_REGISTRAR(register_render_vk_draw);

}}  // namespace VORN_UNIT
