// Meshes: the "VORNMESH" layout read from hand-made bytes, writer-to-reader round trips,
// refused payloads (every truncation, broken counts), the mesh loader with reloads and skins,
// and the compile bridge (levels from rows, tags, source kinds, colour decoding, skeleton and
// clip archives through stand-in importers, element geometry, failed writes).

#include <sys/resource.h>

#include <cmath>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "core/runtime/assets/vorn.assets.db.h"
#include "core/runtime/assets/vorn.assets.tests.h"
#include "core/runtime/io/vorn.io.h"
#include "core/runtime/render/vorn.render.geometry.testing.h"
#include "core/runtime/render/vorn.render.mesh.compile.h"
#include "core/runtime/render/vorn.render.mesh.h"
#include "core/runtime/render/vorn.render.mesh.tests.h"
#include "core/runtime/render/vorn.render.skeleton.h"
#include "core/runtime/render/vorn.render.tests.h"
#include "core/runtime/blocks/vorn.blocks.h"
#include "core/runtime/test/vorn.test.h"
#include "core/runtime/test/vorn.test.support.h"

namespace { namespace VORN_UNIT {

VORN_TEST_SUITE("render.mesh");

namespace {

using namespace vorn;
using namespace vorn::render;
using vorn::test::CountingAllocator;
using vorn::test::LogCapture;

ID32 mid(const char* text) { return strings::initialized() ? strings::add(text) : core::hash_32(text, strlen(text)); }

// Little-endian bytes built by hand, in the file's own encodings.
struct Bytes {
  std::vector<u8> b;
  template <typename T>
  Bytes& put(T v) {
    const u8* p = (const u8*)&v;
    b.insert(b.end(), p, p + sizeof v);
    return *this;
  }
  Bytes& u32_(u32 v) { return put(v); }
  Bytes& str(std::string_view s) {
    put<u64>(s.size());
    b.insert(b.end(), s.begin(), s.end());
    b.insert(b.end(), (4 - s.size() % 4) % 4, 0);
    return *this;
  }
  Bytes& magic() {
    b.insert(b.end(), kMeshMagic, kMeshMagic + 8);
    return *this;
  }
  // A level header: name, tags, no bone map, then the element count.
  Bytes& level(const char* name, std::initializer_list<const char*> tags, u32 elements) {
    str(name).u32_((u32)tags.size());
    for (const char* t : tags) str(t);
    return u32_(0).u32_(elements);
  }
  // An element's head up to and including the index format (stencils front then back).
  Bytes& element_head(u64 count, u32 format, u32 front = 1, u32 back = 2) {
    str("test: material/m").str("").str("slot").u32_(3).u32_(front).u32_(back).put<u64>(count).u32_(format);
    return *this;
  }
  Bytes& bounds(glm::vec3 c, glm::vec3 e) {
    for (f64 v : {c.x, c.y, c.z, e.x, e.y, e.z}) put<f64>(v);
    return *this;
  }
  // An element with no indices, attributes or bones.
  Bytes& bare_element(glm::vec3 c, glm::vec3 e) { return element_head(3, 0).u32_(0).u32_(0).bounds(c, e); }
};

// Reads a payload on a counting allocator; the levels are freed when it goes.
struct Read {
  CountingAllocator alloc;
  vn::Array<MeshLevel*> levels{&alloc};
  std::string why;
  bool ok = false;
  explicit Read(const std::vector<u8>& bytes) { ok = mesh_read(bytes.data(), bytes.size(), &alloc, levels, &why); }
  ~Read() {
    for (MeshLevel* l : levels) VN_DELETE(&alloc, l);
  }
  const MeshLevel& level(u32 i) const { return *levels.items[i]; }
  const MeshElement& element(u32 l, u32 e) const { return *levels.items[l]->elements.items[e]; }
};

bool near3(glm::vec3 a, glm::vec3 b) { return glm::all(glm::lessThanEqual(glm::abs(a - b), glm::vec3(1e-5f))); }

// --- the layout -----------------------------------------------------------------------------

void layout() {
  Bytes smallest;
  smallest.magic().u32_(1).level("lod0", {}, 0);
  Read s(smallest.b);
  EXPECT("one level named with 4 letters and nothing else is 36 bytes and reads",
         smallest.b.size() == 36 && s.ok && s.levels.count == 1 && s.level(0).name == mid("lod0") &&
             s.level(0).tag_count == 0 && s.level(0).elements.count == 0);
  EXPECT("a level without elements has center and extent 0",
         near3(s.level(0).center, glm::vec3(0)) && near3(s.level(0).extent, glm::vec3(0)));

  // Records at their least size ending the file: each count fits its bytes exactly (three
  // empty levels; five bone map entries of empty names; an element of empty names, no indices,
  // attributes or bones).
  Bytes levels3, bone_map, least_element;
  levels3.magic().u32_(3).level("", {}, 0).level("", {}, 0).level("", {}, 0);
  bone_map.magic().u32_(1).str("").u32_(0).u32_(5);
  for (u32 i = 0; i < 5; ++i) bone_map.u32_(i).str("");
  bone_map.u32_(0);
  least_element.magic().u32_(1).level("", {}, 1).str("").str("").str("").u32_(3).u32_(0).u32_(0).put<u64>(0).u32_(0);
  least_element.u32_(0).u32_(0).bounds(glm::vec3(0), glm::vec3(0));
  // Sixty attributes of no name and no bytes, then sixty bones of no name, each list the last
  // of its element but for what follows it (the bone count and the bounds).
  Bytes attributes, bones;
  attributes.magic().u32_(1).level("", {}, 1).str("").str("").str("").u32_(3).u32_(0).u32_(0).put<u64>(0).u32_(0).u32_(60);
  for (int i = 0; i < 60; ++i) attributes.str("").u32_(kMeshFloat4).u32_(0).u32_(0);
  attributes.u32_(0).bounds(glm::vec3(0), glm::vec3(0));
  bones.magic().u32_(1).level("", {}, 1).str("").str("").str("").u32_(3).u32_(0).u32_(0).put<u64>(0).u32_(0).u32_(0).u32_(60);
  for (int i = 0; i < 60; ++i) {
    bones.put<i32>(-1).str("");
    for (int k = 0; k < 16; ++k) bones.put<f32>(k % 5 == 0 ? 1.0f : 0.0f);
  }
  bones.bounds(glm::vec3(0), glm::vec3(0));
  Read at(attributes.b), bo(bones.b);
  EXPECT("records at their least size read: sixty attributes (" + at.why + ")",
         at.ok && at.levels.count == 1 && at.element(0, 0).attributes.count == 60);
  EXPECT("records at their least size read: sixty bones (" + bo.why + ")", bo.ok && bo.levels.count == 1);
  Read l3(levels3.b), bm(bone_map.b), le(least_element.b);
  EXPECT("records at their least size that end the file read: three empty levels (" + l3.why + ")",
         levels3.b.size() == 12 + 3 * 20 && l3.ok && l3.levels.count == 3);
  EXPECT("records at their least size that end the file read: five bone map entries (" + bm.why + ")",
         bm.ok && bm.levels.count == 1);
  EXPECT("records at their least size that end the file read: an element of 104 bytes (" + le.why + ")",
         least_element.b.size() == 12 + 20 + 104 && le.ok && le.levels.count == 1 && le.level(0).elements.count == 1);

  Bytes padding;
  padding.str("abcde").str("abcdefgh").str("");
  EXPECT("strings pad to 4: 5 letters take 3 zero bytes, 8 letters none, the empty string is its length",
         padding.b.size() == (8 + 8) + (8 + 8) + 8 && padding.b[8 + 5] == 0 && padding.b[15] == 0);

  Bytes tags;
  tags.magic().u32_(2).level("a", {"t0", "t1", "t2", "t3", "t4", "t5", "t6", "t7", "t8", "t9"}, 0).level("b", {"x"}, 0);
  Read t(tags.b);
  EXPECT("ten tags keep the first eight and reading goes on after all ten",
         t.ok && t.level(0).tag_count == 8 && t.level(0).tags[7] == mid("t7") && t.levels.count == 2 &&
             t.level(1).name == mid("b") && t.level(1).tag_count == 1 && t.level(1).tags[0] == mid("x"));

  // An element with 16-bit indices, a 10-byte attribute, then a bone right after it.
  Bytes e;
  e.magic().u32_(1).level("lod0", {}, 2);
  e.element_head(3, kMeshIndex16).put<u16>(0).put<u16>(2).put<u16>(65535);
  e.u32_(1).str("pos").u32_(kMeshFloat4).u32_(0).u32_(10);
  for (u8 i = 0; i < 10; ++i) e.put<u8>(i);
  glm::mat4 bind = glm::mat4(2.0f);
  e.u32_(1).put<i32>(5).str("hand");
  e.b.insert(e.b.end(), (const u8*)&bind, (const u8*)&bind + 64);
  e.bounds({0, 0, 0}, {1, 1, 1});
  e.element_head(7, 0, 9, 8).u32_(0).u32_(0).bounds({2, 0, 0}, {3, 0.5f, 0.5f});
  Read r(e.b);
  const MeshElement& a = r.element(0, 0);
  const MeshAttribute& pos = a.attributes.items[0];
  const MeshBone* hand = r.ok ? vn::hash::get_ptr(const_cast<MeshElement&>(a).bones, mid("hand")) : nullptr;
  EXPECT("format 1 with 3 indices gives three 32-bit indices", r.ok && a.indices.count == 3 && a.indices[2] == 65535);
  EXPECT("a 10-byte attribute is read whole and the bone after it from the very next byte",
         r.ok && pos.size == 10 && pos.data[9] == 9 && pos.slot == 0 && pos.value_type == kMeshFloat4 && hand &&
             hand->joint == 5 && hand->inverse_bind == bind);
  EXPECT("material, empty source and slot; stencil front is read before back",
         r.ok && a.material == mid("test: material/m") && a.source == 0 && a.slot == mid("slot") &&
             a.stencil_front == 1 && a.stencil_back == 2);
  const MeshElement& b = r.element(0, 1);
  EXPECT("format 0 reads no index bytes: count counts vertices",
         r.ok && b.index_format == 0 && b.count == 7 && b.indices.count == 0 && b.stencil_front == 9);
  EXPECT("centers (0,0,0) and (2,0,0) with extents (1,1,1) and (3,.5,.5) give center (1,0,0) and extent (3,1,1)",
         r.ok && near3(r.level(0).center, {1, 0, 0}) && near3(r.level(0).extent, {3, 1, 1}));
}

// --- writer and reader ----------------------------------------------------------------------

// Two levels: the first with tags, a bone map and three elements (16-bit, 32-bit, no indices),
// streams and bones; the second empty.
void fill_levels(vn::Array<MeshLevel*>& out, vn::Allocator* a) {
  auto* l = VN_NEW(a, MeshLevel, a);
  l->name = mid("lod0");
  l->tags[0] = mid("visual");
  l->tags[1] = mid("shadow");
  l->tag_count = 2;
  vn::hash::set(l->bone_map, mid("hip"), 0u);
  vn::hash::set(l->bone_map, mid("knee"), 1u);
  const u32 widths[3] = {kMeshIndex16, kMeshIndex32, 0};
  for (u32 i = 0; i < 3; ++i) {
    MeshElement& e = *l->add_element();
    e.index_format = widths[i];
    e.primitive = i == 2 ? 1 : 3;
    e.material = mid("test: material/skin");
    e.source = mid("body");
    e.slot = i == 1 && strings::initialized() ? strings::add("Sk\0in", 5) : mid("Skin");  // a zero byte inside
    e.stencil_front = 10 + i;
    e.stencil_back = 20 + i;
    e.center = glm::vec3((f32)i, 0.5f, -1.0f);
    e.extent = glm::vec3(1.0f, 2.0f, 0.25f);
    if (widths[i]) {
      for (u32 k : {0u, 1u, 2u, 2u, 1u, 3u}) vn::array::push(e.indices, k + i * 100000u);
      e.count = e.indices.count;
    } else {
      e.count = 4;
    }
    f32 pos[16];
    for (i32 k = 0; k < 16; ++k) pos[k] = (f32)k * 0.5f + (f32)i;
    e.add_attribute(mid("pos"), 0, kMeshFloat4, pos, sizeof pos);
    e.add_attribute(mid("normal"), 3, kMeshFloat3, pos, 12 * 4);
    vn::hash::set(e.bones, mid("hip"), MeshBone{mid("hip"), glm::mat4(1.5f), 0});
    vn::hash::set(e.bones, mid("knee"), MeshBone{mid("knee"), glm::mat4(0.5f), 1});
  }
  vn::array::push(out, l);
  auto* empty = VN_NEW(a, MeshLevel, a);
  empty->name = mid("");
  vn::array::push(out, empty);
}

std::vector<u8> written(const vn::Array<MeshLevel*>& levels) {
  vn::Array<u8> out(vn::default_allocator());
  mesh_write(levels.items, levels.count, out);
  return std::vector<u8>(out.items, out.items + out.count);
}

bool same_element(const MeshElement& x, const MeshElement& y, u32 expected_format) {
  if (x.count != y.count || x.primitive != y.primitive || y.index_format != expected_format ||
      x.material != y.material || x.source != y.source || x.slot != y.slot || x.stencil_front != y.stencil_front ||
      x.stencil_back != y.stencil_back || x.center != y.center || x.extent != y.extent ||
      x.attributes.count != y.attributes.count || vn::hash::size(x.bones) != vn::hash::size(y.bones))
    return false;
  if (x.index_format && (x.indices.count != y.indices.count ||
                         memcmp(x.indices.items, y.indices.items, x.indices.count * 4) != 0))
    return false;
  for (u64 i = 0; i < x.attributes.count; ++i) {
    const MeshAttribute &p = x.attributes[i], &q = y.attributes[i];
    if (p.name != q.name || p.slot != q.slot || p.value_type != q.value_type || p.size != q.size ||
        memcmp(p.data, q.data, p.size) != 0)
      return false;
  }
  for (const auto& entry : x.bones) {
    const MeshBone* other = vn::hash::get_ptr(const_cast<MeshElement&>(y).bones, entry.key);
    if (!other || other->joint != entry.value.joint || other->inverse_bind != entry.value.inverse_bind) return false;
  }
  return true;
}

void round_trip() {
  vn::Allocator* a = vn::default_allocator();
  vn::Array<MeshLevel*> levels(a);
  fill_levels(levels, a);
  std::vector<u8> bytes = written(levels);
  Read r(bytes);
  const MeshLevel& l = *levels.items[0];
  bool same = r.ok && r.levels.count == 2 && r.level(0).name == l.name && r.level(0).tag_count == 2 &&
              r.level(0).tags[1] == mid("shadow") && vn::hash::size(r.level(0).bone_map) == 2 &&
              vn::hash::get(r.level(0).bone_map, mid("knee"), 9u) == 1u && r.level(0).elements.count == 3 &&
              r.level(1).name == mid("") && r.level(1).elements.count == 0;
  // Element 1 holds an index above 65,535 under its 32-bit format; element 0 under 16 bits.
  EXPECT("writer to reader keeps every field, stencils and bones included",
         same && same_element(*l.elements[0], r.element(0, 0), kMeshIndex16) &&
             same_element(*l.elements[1], r.element(0, 1), kMeshIndex32) &&
             same_element(*l.elements[2], r.element(0, 2), 0));
  EXPECT("written again, the read levels give the same bytes", r.ok && written(r.levels) == bytes);

  // A 16-bit element holding an index above 65,535 is written with 32-bit indices.
  l.elements[0]->indices[5] = 70000;
  Read wide(written(levels));
  EXPECT("an element whose indices do not fit 16 bits is written 32-bit, its indices whole",
         wide.ok && wide.element(0, 0).index_format == kMeshIndex32 && wide.element(0, 0).indices[5] == 70000);
  for (MeshLevel* lv : levels) VN_DELETE(a, lv);
}

// --- refused payloads -----------------------------------------------------------------------

void refusals() {
  vn::Allocator* a = vn::default_allocator();
  vn::Array<MeshLevel*> levels(a);
  fill_levels(levels, a);
  std::vector<u8> whole = written(levels);
  for (MeshLevel* lv : levels) VN_DELETE(a, lv);

  bool every_cut_refused = true, nothing_left = true;
  for (u64 n = 0; n < whole.size(); ++n) {
    std::vector<u8> cut(whole.begin(), whole.begin() + (i64)n);
    Read r(cut);
    every_cut_refused = every_cut_refused && !r.ok && r.levels.count == 0 && !r.why.empty();
    nothing_left = nothing_left && r.alloc.alloc_count == r.alloc.dealloc_count;
  }
  EXPECT("every truncation of a written mesh is refused with a reason", every_cut_refused);
  EXPECT("a refused payload leaves nothing allocated", nothing_left);

  // Zero bytes after a broken field, so that the counts before it fit and the field itself is
  // what the reader refuses.
  auto padded = [](std::vector<u8> b) {
    b.resize(b.size() + 512, 0);
    return b;
  };
  auto level_with = [&](auto&& element) {
    Bytes b;
    b.magic().u32_(1).level("l", {}, 1);
    element(b);
    return padded(b.b);
  };
  const struct {
    const char* what;
    std::vector<u8> bytes;
    const char* why;
  } cases[] = {
      {"another magic", Bytes().str("VORNMASH").b, "magic"},
      {"a level count that cannot fit", Bytes().magic().u32_(0x7fffffff).b, "levels do not fit"},
      {"a tag count that cannot fit", padded(Bytes().magic().u32_(1).str("l").u32_(1000).b), "tags do not fit"},
      {"an index count past the end", level_with([](Bytes& b) { b.element_head(1ull << 40, kMeshIndex32); }),
       "indices reach past the end"},
      {"300 16-bit indices in the 512 bytes left", level_with([](Bytes& b) { b.element_head(300, kMeshIndex16); }),
       "indices reach past the end"},
      {"an attribute larger than what is left",
       level_with([](Bytes& b) { b.element_head(0, 0).u32_(1).str("pos").u32_(16).u32_(0).u32_(0x7ffffff0); }),
       "attribute reaches past the end"},
      {"a negative attribute size",
       level_with([](Bytes& b) { b.element_head(0, 0).u32_(1).str("pos").u32_(16).u32_(0).u32_(0xfffffff0); }),
       "negative attribute size"},
      {"a joint index of 1024",
       level_with([](Bytes& b) { b.element_head(0, 0).u32_(0).u32_(1).put<i32>(1024).str("bone"); }),
       "joint index out of range"},
      {"a bone map index of 1024", Bytes().magic().u32_(1).str("l").u32_(0).u32_(1).u32_(1024).str("bone").b,
       "bone map index out of range"},
      {"bounds that are not finite",
       level_with([](Bytes& b) { b.element_head(0, 0).u32_(0).u32_(0).bounds({NAN, 0, 0}, {1, 1, 1}); }),
       "not finite"},
      {"a last bound that is not finite",
       level_with([](Bytes& b) { b.element_head(0, 0).u32_(0).u32_(0).bounds({0, 0, 0}, {1, 1, INFINITY}); }),
       "not finite"},
      {"a string length above 4 GiB", padded(Bytes().magic().u32_(1).put<u64>(1ull << 33).b), "longer than 4 GiB"},
      {"bytes after the last level", Bytes().magic().u32_(0).u32_(7).b, "bytes follow"},
  };
  for (const auto& c : cases) {
    Read r(c.bytes);
    EXPECT(std::string("refused: ") + c.what,
           !r.ok && r.levels.count == 0 && r.why.find(c.why) != std::string::npos &&
               r.alloc.alloc_count == r.alloc.dealloc_count);
  }
}

// --- the loader -----------------------------------------------------------------------------

// A private asset registry and a renderer on the recording device; payloads stay alive here.
struct LoadScene {
  assets::testing::ScopedRegistry registry;
  render::test::RecordingRenderer fx{false};
  std::vector<std::vector<u8>> kept;

  Mesh load(const char* asset, std::vector<u8> bytes) {
    kept.push_back(std::move(bytes));
    return assets::testing::load_bytes(kMeshAssetType, mid(asset), kept.back().data(), kept.back().size());
  }
};

std::vector<u8> mesh_bytes(bool with_bones) {
  vn::Allocator* a = vn::default_allocator();
  vn::Array<MeshLevel*> levels(a);
  fill_levels(levels, a);
  if (!with_bones)
    for (MeshElement* e : levels.items[0]->elements) vn::hash::clear(e->bones);
  std::vector<u8> bytes = written(levels);
  for (MeshLevel* lv : levels) VN_DELETE(a, lv);
  return bytes;
}

void loader() {
  LoadScene s;
  Bytes three;
  three.magic().u32_(1).level("lod0", {}, 1).element_head(3, kMeshIndex16).put<u16>(0).put<u16>(1).put<u16>(2);
  three.u32_(0).u32_(0).bounds({0, 0, 0}, {1, 1, 1});
  Mesh small = s.load("test: mesh/three", three.b);
  const MeshLevel* l0 = mesh_level(small, 0);
  IndexBuffer ib = l0 && l0->elements.count ? l0->elements[0]->index_buffer : 0;
  EXPECT("format 1 with 3 indices makes a 6-byte index buffer",
         mesh_valid(small) && ib && s.fx.device.index_buffer_get_size(ib) == 6 && l0->elements[0]->vertices == 0);
  Bytes wide;
  wide.magic().u32_(1).level("lod0", {}, 1).element_head(3, kMeshIndex32).u32_(0).u32_(1).u32_(70000);
  wide.u32_(0).u32_(0).bounds({0, 0, 0}, {1, 1, 1});
  const MeshLevel* w0 = mesh_level(s.load("test: mesh/three32", wide.b), 0);
  IndexBuffer wide_ib = w0 && w0->elements.count ? w0->elements[0]->index_buffer : 0;
  EXPECT("format 2 with 3 indices makes a 12-byte index buffer",
         wide_ib && s.fx.device.index_buffer_get_size(wide_ib) == 12);

  Mesh bare = s.load("test: mesh/bare", mesh_bytes(false));
  const MeshData* bd = mesh_data(bare);
  EXPECT("a mesh whose level 0 has no bones has skin 0; its streams are on the device",
         bd && bd->skin == 0 && bd->asset == mid("test: mesh/bare") && bd->handle == bare &&
             bd->levels[0]->elements[0]->attributes[0].buffer != 0);

  Mesh skinned = s.load("test: mesh/skinned", mesh_bytes(true));
  const SkinData* skin = skin_data(mesh_get_skin(skinned));
  EXPECT("bones of level 0 build a skin of one element per level element",
         skinned != bare && skin && skin->elements.count == 3 && skin->elements[0]->joints.count == 2 &&
             skin->elements[0]->joints[1].bone == mid("knee") && skin->elements[0]->joints[1].inverse_bind == glm::mat4(0.5f));

  u32 buffers = s.fx.device.live_vertex_buffers();
  u32 old_skin = mesh_get_skin(skinned);
  Mesh again = s.load("test: mesh/skinned", mesh_bytes(true));
  EXPECT("a reload keeps the handle and frees the replaced record's buffers and skin",
         again == skinned && mesh_valid(again) && s.fx.device.live_vertex_buffers() == buffers &&
             !skin_valid(old_skin) && skin_valid(mesh_get_skin(again)));
  {
    LogCapture log(spdlog::level::err);
    std::vector<u8> cut = mesh_bytes(true);
    cut.resize(cut.size() / 2);
    Mesh kept = s.load("test: mesh/skinned", cut);
    EXPECT("a refused reload logs one line and keeps the loaded record",
           kept == skinned && mesh_level_count(kept) == 2 && log.has("refused mesh `test: mesh/skinned`") &&
               s.fx.device.live_vertex_buffers() == buffers);
    Mesh none = s.load("test: mesh/broken", cut);
    EXPECT("a refused first load registers no handle", none == 0 && log.has("refused mesh `test: mesh/broken`"));
  }
  EXPECT("dead handles answer nothing",
         !mesh_valid(0) && mesh_level_count(12345) == 0 && mesh_level(small, 1) == nullptr && mesh_get_skin(0) == 0);
}

// --- the compile bridge ---------------------------------------------------------------------

using BridgeScene = vorn::render::test::MeshBridgeScene;

using vorn::render::test::file_bytes;

void bridge_levels() {
  BridgeScene s;
  std::string out = s.temp.at("out.mesh");
  EXPECT("an invalid data block writes the magic and 0 levels and succeeds",
         compile_mesh(mid("test: mesh/x"), 0, 0, out.c_str()) && file_bytes(out) == Bytes().magic().u32_(0).b);

  auto [b, r] = s.mesh_row(
      "levels = [ { id = \"lod0\" tags = [\"t0\" \"t1\" \"\" \"t3\" \"t4\" \"t5\" \"t6\" \"t7\" \"t8\"] } { id = \"lod1\" } ]");
  {
    LogCapture log(spdlog::level::info);
    bool ok = compile_mesh(mid("test: mesh/tags"), b, r, out.c_str());
    std::vector<u8> bytes = file_bytes(out);
    Read read(bytes);
    EXPECT("9 tags warn and keep the first 8, dropping the empty one; a level without source or generator is empty",
           ok && read.ok && read.levels.count == 2 && read.level(0).tag_count == 7 && read.level(0).tags[2] == mid("t3") &&
               read.level(0).tags[6] == mid("t7") && read.level(1).name == mid("lod1") &&
               read.level(1).elements.count == 0 &&
               log.has("vorn / asset / mesh / level `0` has `9` tags, only the first `8` are kept") &&
               log.has(" - level `1` - no source and no generator"));
  }

  // A failed level writes nothing: the file from before stays.
  std::vector<u8> before = file_bytes(out);
  auto [gb, gr] = s.mesh_row("levels = [ { id = \"lod0\" generator = \"test: generator/none\" } ]");
  {
    // The world module fills the generator table when it starts: empty it for this case.
    MeshGenerators saved_generators = mesh_generators();
    mesh_set_generators(MeshGenerators{});
    LogCapture log(spdlog::level::err);
    EXPECT("a level naming a generator fails while no generators are built in, and writes nothing",
           !compile_mesh(mid("test: mesh/gen"), gb, gr, out.c_str()) && file_bytes(out) == before &&
               log.has("no mesh generators are built in"));
    mesh_set_generators(saved_generators);
  }
  std::string obj = s.source("rock.Fbx");
  std::string vn = "levels = [ { id = \"lod0\" from = \"" + obj + "\" } ]";
  auto [ub, ur] = s.mesh_row(vn.c_str());
  {
    LogCapture log(spdlog::level::err);
    EXPECT("a source with the extension Fbx is of an unknown kind and fails the compile",
           mesh_source_kind(mid("Fbx")) == kMeshSourceUnknown && !compile_mesh(mid("test: mesh/fbx"), ub, ur, out.c_str()) &&
               log.has("unknown mesh type from extension") && file_bytes(out) == before);
  }
  const struct {
    const char* ext;
    u32 kind;
  } kinds[] = {{"fbx", 1}, {"FBX", 1}, {"obj", 1}, {"OBJ", 1}, {"gltf", 2}, {"GLTF", 2}, {"glb", 2}, {"GLB", 2}, {"Glb", 0}, {"png", 0}};
  for (const auto& k : kinds) EXPECT(std::string("source kind of ") + k.ext, mesh_source_kind(mid(k.ext)) == k.kind);
  EXPECT("a path's extension picks the kind", mesh_source_kind_of_path("/a/b/rig.glb") == kMeshSourceGltf &&
                                                  mesh_source_kind_of_path("rig") == kMeshSourceUnknown);

  // Generated levels through a stand-in generator whose index count and largest index follow
  // the generator's id.
  MeshGenerators saved = mesh_generators();
  MeshGenerators gens;
  gens.find = [](ID32 id) -> MeshGeneratorFn {
    if (id == mid("test: generator/65535"))
      return [](blocks::BlockStruct, blocks::BlockInstance, GeneratorOutput& out) {
        GeneratedMesh m;
        m.vertex_count = 3;
        m.positions.assign(3, glm::vec4(1));
        m.colors.assign(3, glm::vec4(0.5f));
        m.uvs.assign(2, glm::vec4(0));  // not one per vertex: left out
        m.normals.assign(3, glm::vec3(0, 0, 1));
        m.indices.assign(65535, 2);
        out.push_back(m);
      };
    if (id == mid("test: generator/65536"))
      return [](blocks::BlockStruct, blocks::BlockInstance, GeneratorOutput& out) {
        GeneratedMesh m;
        m.vertex_count = 1;
        m.positions.assign(1, glm::vec4(1));
        m.indices.assign(65536, 0);
        out.push_back(m);
      };
    if (id == mid("test: generator/wide"))
      return [](blocks::BlockStruct, blocks::BlockInstance, GeneratorOutput& out) {
        GeneratedMesh m;
        m.vertex_count = 1;
        m.positions.assign(1, glm::vec4(1));
        m.uvs.assign(1, glm::vec4(0.25f));
        m.indices = {0, 70000, 1};
        out.push_back(m);
      };
    if (id == mid("test: generator/nothing")) return [](blocks::BlockStruct, blocks::BlockInstance, GeneratorOutput&) {};
    return nullptr;
  };
  mesh_set_generators(gens);
  const struct {
    const char* generator;
    u32 width;
  } generated[] = {{"test: generator/65535", kMeshIndex16}, {"test: generator/65536", kMeshIndex32},
                   {"test: generator/wide", kMeshIndex32}};
  for (const auto& g : generated) {
    std::string gvn = std::string("levels = [ { id = \"lod0\" generator = \"") + g.generator + "\" } ]";
    auto [b2, r2] = s.mesh_row(gvn.c_str());
    bool built = compile_mesh(mid("test: mesh/generated"), b2, r2, out.c_str());
    std::vector<u8> gbytes = file_bytes(out);
    Read gr(gbytes);
    const MeshElement* e = gr.ok && gr.levels.count == 1 && gr.level(0).elements.count == 1 ? &gr.element(0, 0) : nullptr;
    EXPECT(std::string("a generated level picks its index width by count and largest index: ") + g.generator,
           built && e && e->index_format == g.width && e->source == mid("generated") && e->slot == mid("Material"));
  }
  {
    auto [b3, r3] = s.mesh_row("levels = [ { id = \"lod0\" generator = \"test: generator/65535\" } ]");
    compile_mesh(mid("test: mesh/generated"), b3, r3, out.c_str());
    std::vector<u8> gbytes = file_bytes(out);
    Read gr(gbytes);
    // Each stream as (name, slot, value type, bytes).
    std::vector<std::vector<u64>> streams;
    if (gr.ok && gr.levels.count == 1 && gr.level(0).elements.count == 1)
      for (const MeshAttribute& at : gr.element(0, 0).attributes)
        streams.push_back({at.name, at.slot, at.value_type, at.size});
    EXPECT("a uv stream of another count is left out; colour and normal streams of the vertex count stay",
           streams == std::vector<std::vector<u64>>({{mid("pos"), 0, kMeshFloat4, 48},
                                                     {mid("color"), 1, kMeshFloat4, 48},
                                                     {mid("normal"), 3, kMeshFloat3, 36}}));
  }
  {
    auto [b5, r5] = s.mesh_row(
        "levels = [ { id = \"lod0\" generator = \"test: generator/wide\" materials = [ { name = \"Other\" material = "
        "\"test: material/other\" } { name = \"Material\" material = \"test: material/gen\" } ] } ]");
    compile_mesh(mid("test: mesh/generated"), b5, r5, out.c_str());
    std::vector<u8> gbytes = file_bytes(out);
    Read gr(gbytes);
    const MeshElement* e = gr.ok && gr.levels.count == 1 && gr.level(0).elements.count == 1 ? &gr.element(0, 0) : nullptr;
    EXPECT("a generated element takes the material mapped to its slot",
           e && e->material == mid("test: material/gen"));
    EXPECT("a uv stream of the vertex count is kept at slot 2",
           e && e->attributes.count == 2 && e->attributes[1].name == mid("uv") && e->attributes[1].slot == 2 &&
               e->attributes[1].value_type == kMeshFloat4 && e->attributes[1].size == 16);
  }
  for (const char* bad : {"test: generator/nothing", "test: generator/unknown"}) {
    std::string gvn = std::string("levels = [ { id = \"lod0\" generator = \"") + bad + "\" } ]";
    auto [b4, r4] = s.mesh_row(gvn.c_str());
    LogCapture log(spdlog::level::err);
    EXPECT(std::string("a generator that is unknown or produces nothing fails the compile: ") + bad,
           !compile_mesh(mid("test: mesh/generated"), b4, r4, out.c_str()) &&
               (log.has("produced no elements") || log.has("references unknown generator")));
  }
  mesh_set_generators(saved);

  // Under "auto" an FBX level's colours are decoded by the importer's caller; glTF's are not.
  std::string fbx = s.source("crate.fbx");
  MeshImporter imp;
  imp.import_level = [](const assets::DBItem&, MeshLevel& level, const assets::AssetView&, const vn::Hash<ID32>& mapping,
                        bool) {
    MeshElement& e = *level.add_element();
    const f32 rgba[8] = {0.04045f, 0.5f, -1.0f, 0.25f, 1.0f, 2.0f, 0.0f, 1.0f};
    e.add_attribute(mid("color"), 1, kMeshFloat4, rgba, sizeof rgba);
    e.material = vn::hash::get(mapping, mid("Wood"), (ID32)0);
    return true;
  };
  mesh_set_importer(kMeshSourceFbx, imp);
  std::string fvn = "levels = [ { id = \"lod0\" from = \"" + fbx +
                    "\" materials = [ { name = \"Wood\" material = \"test: material/wood\" } ] } ]";
  auto [fb, fr] = s.mesh_row(fvn.c_str());
  bool ok = compile_mesh(mid("test: mesh/crate"), fb, fr, out.c_str());
  std::vector<u8> bytes = file_bytes(out);
  Read read(bytes);
  f32 c[8] = {};
  if (read.ok && read.levels.count == 1 && read.level(0).elements.count == 1)
    memcpy(c, read.element(0, 0).attributes[0].data, sizeof c);
  EXPECT("an FBX level under auto has its colours decoded: 0.04045 becomes 0.04045 / 12.92, negatives 0, alpha kept",
         ok && c[0] == 0.04045f / 12.92f && std::fabs(c[1] - 0.21404f) < 1e-4f && c[2] == 0.0f && c[3] == 0.25f &&
             c[4] == 1.0f && std::fabs(c[5] - 4.9538f) < 1e-3f && c[7] == 1.0f);
  EXPECT("the importer sees the level's material mapping",
         read.ok && read.element(0, 0).material == mid("test: material/wood"));
}

void bridge_archives() {
  BridgeScene s;
  std::string rig = s.source("rig.fbx");
  MeshImporter imp;
  imp.skeleton_from_root = [](const char*, const char* root, skeletal::RawSkeleton& out) {
    if (strcmp(root, "hips") != 0) return false;
    skeletal::Transform t{};
    t.rotation = glm::quat(1, 0, 0, 0);
    t.scale = glm::vec3(1);
    out.joints = {{"hips", -1, t}, {"spine", 0, t}};
    return true;
  };
  imp.extract_clip = [](const char*, const char* clip, f64, f64, const skeletal::Skeleton& skeleton,
                        skeletal::RawAnimation& out) {
    out.duration = 1.5f;
    out.name = clip;
    out.tracks.resize((size_t)skeleton.joint_count());
    return true;
  };
  mesh_set_importer(kMeshSourceFbx, imp);
  std::string skel_out = s.temp.at("rig.skeleton"), clip_out = s.temp.at("walk.animation");
  std::string svn = "from = \"" + rig + "\" root = \"hips\"";
  auto [sb, sr] = s.row("vorn: asset/skeleton.block", "modules/vorn/assets/asset/skeleton.block.vn", svn.c_str());
  EXPECT("a skeleton compile writes an archive", compile_mesh_skeleton(mid("test: skeleton/rig"), sb, sr, skel_out.c_str()));
  std::string cvn = "from = \"" + rig + "\" name = \"walk\"";
  auto [cb, cr] = s.row("vorn: asset/clip.block", "modules/vorn/assets/asset/clip.block.vn", cvn.c_str());
  EXPECT("a clip compile writes an archive",
         compile_mesh_clip(mid("test: clip/walk"), cb, cr, mid(rig.c_str()), mid("hips"), clip_out.c_str()));

  skeletal::Skeleton k(vn::default_allocator());
  skeletal::Animation anim(vn::default_allocator());
  std::vector<u8> kb = file_bytes(skel_out), ab = file_bytes(clip_out);
  EXPECT("the archives read back through the skeletal layer's readers",
         skeletal::read_skeleton(kb.data(), kb.size(), k) == skeletal::ArchiveResult::ok && k.joint_count() == 2 &&
             std::string(k.name(1)) == "spine" &&
             skeletal::read_animation(ab.data(), ab.size(), anim) == skeletal::ArchiveResult::ok &&
             anim.track_count() == 2 && anim.duration == 1.5f);
  // And through the loaders, under their asset types.
  const skeletal::Skeleton* loaded =
      skeleton_get(assets::testing::load_bytes(kSkeletonAssetType, mid("test: skeleton/rig"), kb.data(), kb.size()));
  EXPECT("the skeleton loader takes the compiled archive", loaded && loaded->joint_count() == 2);

  std::string bad_root = "from = \"" + rig + "\" root = \"tail\"";
  auto [bb, br] = s.row("vorn: asset/skeleton.block", "modules/vorn/assets/asset/skeleton.block.vn", bad_root.c_str());
  std::string none = s.temp.at("none.skeleton");
  {
    LogCapture log(spdlog::level::err);
    EXPECT("a root the source lacks fails with its line and creates no file",
           !compile_mesh_skeleton(mid("test: skeleton/tail"), bb, br, none.c_str()) &&
               log.has("failed to extract skeleton via root `tail`") && !std::filesystem::exists(none));
  }
  {
    LogCapture log(spdlog::level::err);
    std::vector<std::string> names;
    vn::Array<ID32> list(vn::default_allocator());
    EXPECT("queries of an unknown kind fail with their lines",
           !get_mesh_clip_list("a.Fbx", list) && log.has("vorn / mesh / anim list / unknown mesh type, failed to process `a.Fbx`") &&
               !get_mesh_skeleton_roots("b.txt", list) && log.has("vorn / mesh / skeleton roots / unknown mesh type"));
    EXPECT("a query the importer does not answer fails with one line",
           !get_mesh_node_anim_list("c.fbx", list) && log.has("vorn / mesh / node anim list / no importer for `c.fbx`"));
  }
}

// The old file stays when the write of a new one fails (the file size limit is lowered in a
// child process so that the write itself fails).
void bridge_failed_write() {
  BridgeScene s;
  std::string out = s.temp.at("keep.mesh");
  std::vector<u8> old = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20};
  io::write_file(out.c_str(), old.data(), old.size());
  const auto row = s.mesh_row("levels = [ { id = \"a level name long enough to pass the limit\" } ]");
  const auto b = row.first;  // named variables: the child's lambda captures them
  const auto r = row.second;
  vorn::test::ChildResult child = vorn::test::run_child([&] {
    signal(SIGXFSZ, SIG_IGN);
    rlimit limit{16, 16};
    setrlimit(RLIMIT_FSIZE, &limit);
    _exit(compile_mesh(mid("test: mesh/big"), b, r, out.c_str()) ? 1 : 0);
  });
  EXPECT("a compile whose write fails reports it and leaves the old file byte for byte",
         child.clean() && file_bytes(out) == old);
}

void element_geometry() {
  render::test::GeoFixture fx;
  MeshLevel level(vn::default_allocator());
  MeshElement& e = *level.add_element();
  for (u32 i : {0u, 1u, 2u}) vn::array::push(e.indices, i);
  e.count = 3;
  e.index_format = kMeshIndex16;
  e.center = glm::vec3(1, 2, 3);
  e.extent = glm::vec3(0.5f);
  e.stencil_front = 7;
  e.stencil_back = 6;
  f32 pos[9] = {0, 0, 0, 1, 0, 0, 0, 1, 0};
  e.add_attribute(mid("pos"), 0, kMeshFloat3, pos, sizeof pos);
  e.add_attribute(mid("normal"), 1, kMeshFloat3, pos, sizeof pos);
  Geometry g = mesh_element_geometry(&e, fx.plain);
  u32 stencils[2] = {};
  geometry::get_stencil_references(g, stencils);
  Bounds box = geometry::get_aabb(g);
  EXPECT("the element's geometry binds each stream at its slot and uses a 6-byte 16-bit index buffer",
         g && e.index_buffer && fx.f.device.index_buffer_get_size(e.index_buffer) == 6 &&
             geometry::get_vertex_buffer(g, 0) == e.attributes[0].buffer &&
             geometry::get_vertex_buffer(g, 1) == e.attributes[1].buffer && e.attributes[1].buffer != 0 &&
             geometry::get_index_buffer(g) == e.index_buffer && geometry::get_vert_count(g) == 3);
  EXPECT("bounds and stencils (back, front) come from the element",
         stencils[0] == 6 && stencils[1] == 7 && box.center[2] == 3.0f && box.radius[0] == 0.5f &&
             geometry::get_material(g) == fx.plain);
  EXPECT("a null element gives no geometry", mesh_element_geometry(nullptr, fx.plain) == 0);
  // 32-bit elements, and a 16-bit one whose index does not fit: four bytes an index.
  std::vector<Geometry> wide;
  for (u32 format : {kMeshIndex32, kMeshIndex16}) {
    MeshElement& w = *level.add_element();
    for (u32 i : {0u, 70000u, 2u}) vn::array::push(w.indices, i);
    w.count = 3;
    w.index_format = format;
    wide.push_back(mesh_element_geometry(&w, fx.plain));
    EXPECT("a 32-bit index buffer of 12 bytes", wide.back() && w.index_buffer &&
                                                    fx.f.device.index_buffer_get_size(w.index_buffer) == 12);
  }
  for (Geometry wg : wide) geometry::destroy(wg);
  geometry::destroy(g);
  mesh_level_release(nullptr);
  for (MeshElement* el : level.elements) {
    destroy_index_buffer(el->index_buffer);
    for (MeshAttribute& at : el->attributes) destroy_vertex_buffer(at.buffer);
    el->index_buffer = 0;
  }
}

}  // namespace

static void register_render_mesh() {
  vorn::test::register_test("render.mesh", "the file layout", layout);
  vorn::test::register_test("render.mesh", "writer and reader round trips", round_trip);
  vorn::test::register_test("render.mesh", "refused payloads", refusals);
  vorn::test::register_test("render.mesh", "the mesh loader", loader);
  vorn::test::register_test("render.mesh", "compiled levels", bridge_levels);
  vorn::test::register_test("render.mesh", "skeleton and clip archives", bridge_archives);
  vorn::test::register_test("render.mesh", "a failed write keeps the old file", bridge_failed_write);
  vorn::test::register_test("render.mesh", "element geometry", element_geometry);
}
VORN_TEST_REGISTRAR(register_render_mesh);

}}  // namespace VORN_UNIT
