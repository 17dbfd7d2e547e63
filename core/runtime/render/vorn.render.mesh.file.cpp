// Mesh records and the "VORNMESH" reader and writer. Nothing here needs a renderer: texts are
// interned when the string table is up and hashed otherwise.

#include <climits>
#include <cmath>
#include <cstring>

#include <spdlog/spdlog.h>

#include "core/runtime/core/vn/memory.h"
#include "core/runtime/core/vorn.byte_reader.h"
#include "core/runtime/render/vorn.render.mesh.h"
#include "core/runtime/strings/vorn.strings.intern.h"

namespace vorn::render {

namespace {

ID32 mesh_intern(std::string_view text) {
  if (strings::initialized()) return strings::add(text.data(), (u32)text.size());
  return core::hash_32(text.data(), text.size());
}

const char* mesh_text(ID32 id) {
  const char* s = strings::initialized() ? strings::find(id) : nullptr;
  return s ? s : "<unknown>";
}

}  // namespace

// --- records ------------------------------------------------------------------------------

MeshElement::~MeshElement() {
  for (MeshAttribute& at : attributes)
    if (at.data) allocator->deallocate(at.data);
}

void MeshElement::add_attribute(ID32 name, u32 slot_, u32 value_type, const void* bytes, u64 size) {
  MeshAttribute at{name, slot_, 0, value_type, size, nullptr};
  if (size) {
    at.data = (u8*)VN_ALLOC_TAG(allocator, size, 8, "mesh_attribute");
    if (!at.data) return;
    memcpy(at.data, bytes, size);
  }
  vn::array::push(attributes, at);
}

MeshLevel::~MeshLevel() {
  for (MeshElement* e : elements) VN_DELETE(allocator, e);
}

MeshElement* MeshLevel::add_element() {
  auto* e = VN_NEW_TAG(allocator, "mesh_element", MeshElement, allocator);
  vn::array::push(elements, e);
  return e;
}

u32 mesh_max_index(const MeshElement& element) {
  u32 top = 0;
  for (u32 i : element.indices) top = i > top ? i : top;
  return top;
}

// --- reading ------------------------------------------------------------------------------

namespace {

// The smallest encodings, used to refuse counts that cannot fit in the bytes left.
constexpr u64 kMinString = 8;
constexpr u64 kMinLevel = kMinString + 3 * 4;
constexpr u64 kMinBoneMapEntry = 4 + kMinString;
constexpr u64 kMinAttribute = kMinString + 3 * 4;
constexpr u64 kMinBone = 4 + kMinString + 16 * 4;
constexpr u64 kMinElement = 3 * kMinString + 3 * 4 + 8 + 4 + 4 + 4 + 6 * 8;

struct MeshReader {
  ByteReader in;

  // A string: u64 length, the bytes, zero bytes up to the next multiple of 4.
  bool text(std::string_view& out) {
    u64 length = 0;
    if (!in.read(length)) return false;
    if (length > UINT32_MAX) return in.fail("a string longer than 4 GiB");
    const u8* p = nullptr;
    if (!in.bytes(p, length, "a string reaches past the end")) return false;
    if (!in.skip((4 - length % 4) % 4)) return false;
    out = std::string_view((const char*)p, length);
    return true;
  }
  // An interned string; 0 for an empty one unless `keep_empty`.
  bool name(ID32& out, bool keep_empty = false) {
    std::string_view s;
    if (!text(s)) return false;
    out = s.empty() && !keep_empty ? 0 : mesh_intern(s);
    return true;
  }

  bool attribute(MeshElement& e) {
    ID32 name = 0;
    u32 value_type = 0, slot = 0;
    i32 size = 0;
    if (!this->name(name) || !in.read(value_type) || !in.read(slot) || !in.read(size)) return false;
    if (size < 0) return in.fail("a negative attribute size");
    const u8* data = nullptr;
    if (!in.bytes(data, (u64)size, "an attribute reaches past the end")) return false;
    u64 before = e.attributes.count;
    e.add_attribute(name, slot, value_type, data, (u64)size);
    return e.attributes.count == before + 1 || in.fail("out of memory");
  }

  bool bone(MeshElement& e) {
    MeshBone b{0, glm::mat4(1.0f), -1};
    if (!in.read(b.joint) || !name(b.name, true)) return false;
    if (b.joint < -1 || b.joint >= (i32)kMeshMaxJoints) return in.fail("a joint index out of range");
    f32 m[16];
    if (!in.read_array(m, 16)) return false;
    memcpy(&b.inverse_bind, m, sizeof m);
    vn::hash::set(e.bones, b.name, b);
    return true;
  }

  bool element(MeshLevel& level) {
    MeshElement& e = *level.add_element();
    if (!name(e.material) || !name(e.source) || !name(e.slot)) return false;
    if (!in.read(e.primitive) || !in.read(e.stencil_front) || !in.read(e.stencil_back) || !in.read(e.count) ||
        !in.read(e.index_format))
      return false;
    if (e.index_format == kMeshIndex16 || e.index_format == kMeshIndex32) {
      u64 width = e.index_format == kMeshIndex16 ? 2 : 4;
      if (e.count > in.remaining() / width) return in.fail("the indices reach past the end");
      if (e.count * width > (u64)INT32_MAX) return in.fail("an index buffer above 2 GiB");
      vn::array::resize(e.indices, e.count);
      if (e.indices.count != e.count) return in.fail("out of memory");
      if (width == 4) {
        in.read_array(e.indices.items, e.count);
      } else {
        const u8* p = nullptr;
        in.bytes(p, e.count * 2);
        for (u64 i = 0; i < e.count; ++i) {
          u16 v;
          memcpy(&v, p + i * 2, 2);
          e.indices.items[i] = v;
        }
      }
    }
    u32 n = 0;
    if (!in.count(n, kMinAttribute, "attribute")) return false;
    for (u32 i = 0; i < n; ++i)
      if (!attribute(e)) return false;
    if (!in.count(n, kMinBone, "bone")) return false;
    for (u32 i = 0; i < n; ++i)
      if (!bone(e)) return false;
    f64 bounds[6];
    if (!in.read_array(bounds, 6)) return false;
    for (f64 v : bounds)
      if (!std::isfinite(v) || std::fabs(v) > 3.0e38) return in.fail("bounds that are not finite");
    e.center = glm::vec3((f32)bounds[0], (f32)bounds[1], (f32)bounds[2]);
    e.extent = glm::vec3((f32)bounds[3], (f32)bounds[4], (f32)bounds[5]);
    return true;
  }

  bool level(MeshLevel& l) {
    if (!name(l.name, true)) return false;
    u32 n = 0;
    if (!in.count(n, kMinString, "tag")) return false;
    for (u32 i = 0; i < n; ++i) {
      ID32 tag = 0;
      if (!name(tag, true)) return false;
      if (i < kMeshMaxTags) l.tags[l.tag_count++] = tag;
    }
    if (!in.count(n, kMinBoneMapEntry, "bone map entry")) return false;
    for (u32 i = 0; i < n; ++i) {
      u32 index = 0;
      ID32 bone = 0;
      if (!in.read(index) || !name(bone, true)) return false;
      if (index >= kMeshMaxJoints) return in.fail("a bone map index out of range");
      vn::hash::set(l.bone_map, bone, index);
    }
    if (!in.count(n, kMinElement, "element")) return false;
    for (u32 i = 0; i < n; ++i)
      if (!element(l)) return false;
    // Center: the mean of the element centers; extent: the per-axis maximum, never below 0.
    l.center = glm::vec3(0.0f);
    l.extent = glm::vec3(0.0f);
    for (const MeshElement* e : l.elements) {
      l.center += e->center;
      l.extent = glm::max(l.extent, e->extent);
    }
    if (l.elements.count) l.center /= (f32)l.elements.count;
    return true;
  }
};

}  // namespace

bool mesh_read(const u8* bytes, u64 size, vn::Allocator* a, vn::Array<MeshLevel*>& out, std::string* why,
               const char* label) {
  MeshReader r{ByteReader(bytes, size)};
  const u8* magic = nullptr;
  if (!r.in.bytes(magic, sizeof kMeshMagic, "shorter than the magic") || memcmp(magic, kMeshMagic, sizeof kMeshMagic) != 0) {
    if (why) *why = r.in.ok() ? "not a mesh file (no \"VORNMESH\" magic)" : r.in.error();
    return false;
  }
  u32 level_count = 0;
  vn::Array<MeshLevel*> read(a, 8);
  if (r.in.count(level_count, kMinLevel, "level")) {
    for (u32 i = 0; i < level_count && r.in.ok(); ++i) {
      if (label) spdlog::debug("vorn / render / mesh loader / reading mesh `{}` level `{}`\n", label, i);
      auto* l = VN_NEW_TAG(a, "mesh_level", MeshLevel, a);
      vn::array::push(read, l);
      r.level(*l);
    }
  }
  if (r.in.ok() && !r.in.at_end()) r.in.fail("bytes follow the last level");
  if (!r.in.ok()) {
    if (why) *why = r.in.error();
    for (MeshLevel* l : read) VN_DELETE(a, l);
    return false;
  }
  for (MeshLevel* l : read) vn::array::push(out, l);
  return true;
}

// --- writing ------------------------------------------------------------------------------

namespace {

struct MeshWriter {
  vn::Array<u8>& out;

  void raw(const void* p, u64 n) {
    if (n) vn::array::append(out, (const u8*)p, n);
  }
  template <typename T>
  void put(T v) {
    raw(&v, sizeof v);
  }
  void text(std::string_view s) {
    put<u64>(s.size());
    raw(s.data(), s.size());
    static const u8 zeros[4] = {};
    raw(zeros, (4 - s.size() % 4) % 4);
  }
  // The text of an id: empty for 0; an id without text is written empty with a warning.
  void name(ID32 id, const char* what) {
    u32 length = 0;
    const char* s = id && strings::initialized() ? strings::find(id, &length) : nullptr;
    if (id && !s) spdlog::warn("vorn / asset / mesh / {} {:#x} has no text; written empty\n", what, id);
    text(s ? std::string_view(s, length) : std::string_view());
  }
};

}  // namespace

void mesh_write(const MeshLevel* const* levels, u64 count, vn::Array<u8>& out, bool log) {
  MeshWriter w{out};
  w.raw(kMeshMagic, sizeof kMeshMagic);
  w.put<u32>((u32)count);
  if (log) spdlog::info(" > writing {} levels\n", count);
  for (u64 li = 0; li < count; ++li) {
    const MeshLevel& l = *levels[li];
    if (log) spdlog::info("   > writing level `{}`\n", mesh_text(l.name));
    w.name(l.name, "level");
    u32 tags = (u32)(l.tag_count < 0 ? 0 : l.tag_count > (i32)kMeshMaxTags ? kMeshMaxTags : l.tag_count);
    w.put<u32>(tags);
    for (u32 t = 0; t < tags; ++t) {
      if (log) spdlog::info("     > tagged `{}`\n", mesh_text(l.tags[t]));
      w.name(l.tags[t], "tag");
    }
    w.put<u32>((u32)vn::hash::size(l.bone_map));
    for (const auto& entry : l.bone_map) {
      w.put<u32>(entry.value);
      w.name((ID32)entry.key, "joint");
    }
    w.put<u32>((u32)l.elements.count);
    if (log) spdlog::info("   > writing `{}` elements\n", l.elements.count);
    for (u64 ei = 0; ei < l.elements.count; ++ei) {
      const MeshElement& e = *l.elements.items[ei];
      if (log) {
        spdlog::info("     > writing element `{}`\n", ei);
        spdlog::info("       > `{}` verts, `{}` attributes and material `{}`\n", e.count, e.attributes.count,
                     mesh_text(e.material));
      }
      w.name(e.material, "material");
      w.name(e.source, "source");
      w.name(e.slot, "slot");
      w.put<u32>(e.primitive);
      w.put<u32>(e.stencil_front);
      w.put<u32>(e.stencil_back);
      w.put<u64>(e.count);
      bool indexed = e.index_format == kMeshIndex16 || e.index_format == kMeshIndex32;
      // 16 bits only when every index fits.
      u32 format = e.index_format == kMeshIndex16 && mesh_max_index(e) > 0xFFFF ? kMeshIndex32 : e.index_format;
      w.put<u32>(format);
      if (indexed) {
        for (u64 i = 0; i < e.count; ++i) {
          u32 v = i < e.indices.count ? e.indices.items[i] : 0;
          if (format == kMeshIndex16)
            w.put<u16>((u16)v);
          else
            w.put<u32>(v);
        }
      }
      w.put<u32>((u32)e.attributes.count);
      for (const MeshAttribute& at : e.attributes) {
        w.name(at.name, "attribute");
        w.put<u32>(at.value_type);
        w.put<u32>(at.slot);
        w.put<u32>((u32)at.size);
        w.raw(at.data, at.data ? at.size : 0);
      }
      w.put<u32>((u32)vn::hash::size(e.bones));
      for (const auto& entry : e.bones) {
        const MeshBone& b = entry.value;
        if (log) spdlog::info("     > writing bone mapping `{}` -> `{}`\n", mesh_text(b.name), b.joint);
        w.put<i32>(b.joint);
        w.name(b.name, "bone");
        w.raw(&b.inverse_bind, sizeof(glm::mat4));
      }
      const f64 bounds[6] = {e.center.x, e.center.y, e.center.z, e.extent.x, e.extent.y, e.extent.z};
      w.raw(bounds, sizeof bounds);
    }
  }
}

}  // namespace vorn::render
