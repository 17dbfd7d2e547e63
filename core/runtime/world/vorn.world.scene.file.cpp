// Readers of scene and prototype files: texts, UUID texts and blocks through the bounded
// byte reader, the body into an EntityLoad, then the scene file's own parts.

#include "core/runtime/world/vorn.world.scene.file.h"

#include <cstring>

#include "core/runtime/core/vn/hash.h"
#include "core/runtime/core/vn/memory.h"
#include "core/runtime/strings/vorn.strings.intern.h"

namespace vorn::world {

namespace {

ID32 intern_text(std::string_view text) { return strings::add(text.data(), (u32)text.size()); }

// i32 length, the text, padding to a multiple of 4.
bool read_text(ByteReader& r, ID32& out) {
  std::string_view text;
  if (!r.sized_text<i32>(text, 4)) return false;
  out = intern_text(text);
  return true;
}

// As read_text; a length of 0 or less is "none" (ID32 0) and nothing follows it.
bool read_optional_text(ByteReader& r, ID32& out) {
  i32 n;
  if (!r.i32_(n)) return false;
  out = 0;
  if (n <= 0) return true;
  u64 padded = ((u64)n + 3) & ~3ull;
  const u8* p;
  if (!r.bytes(p, padded, "a text reaches past the end")) return false;
  out = intern_text(std::string_view((const char*)p, (u64)n));
  return true;
}

bool read_uuid(ByteReader& r, UUID& out) {
  const u8* p;
  if (!r.bytes(p, kUuidTextSize, "a UUID text reaches past the end")) return false;
  out = parse_uuid_text(p);
  return true;
}

// i32 length, a block of that many bytes, padding to a multiple of 4.
bool read_padded_block(ByteReader& r, const BlockCodec& codec, blocks::BlockStruct& out, const u8** bytes = nullptr,
                       u64* length = nullptr) {
  const u8* p = nullptr;
  u64 n = 0;
  if (!r.sized<i32>(p, n, 4)) return false;
  if (bytes) {
    *bytes = p;
    *length = n;
    out = 0;
    return true;
  }
  out = codec.parse(p, n);
  if (!out) return r.fail("a block does not read");
  return true;
}

// Every row's caller handle lies in 1..limit, each at most once.
bool rows_in_range(ByteReader& r, const BlockCodec& codec, blocks::BlockStruct block, u64 limit, const char* what) {
  vn::Array<u32> handles(vn::default_allocator());
  codec.handles(block, handles);
  vn::Hash<u8> seen(vn::default_allocator());
  for (u32 h : handles) {
    if (h < 1 || h > limit) return r.fail(std::string("a row names ") + what + " " + std::to_string(h) + " of " + std::to_string(limit));
    if (vn::hash::has(seen, h)) return r.fail(std::string("two rows name ") + what + " " + std::to_string(h));
    vn::hash::set(seen, h, (u8)1);
  }
  return true;
}

bool read_entities(ByteReader& r, EntityLoad& load) {
  i32 n;
  // Name length, visible flag, UUID text, folder length.
  if (!r.count(n, 4 + 4 + kUuidTextSize + 4, "entity", kMaxFileEntities)) return false;
  vn::array::set_capacity(load.names, (u64)n);
  vn::array::set_capacity(load.visible, (u64)n);
  vn::array::set_capacity(load.uuids, (u64)n);
  vn::array::set_capacity(load.folders, (u64)n);
  for (i32 i = 0; i < n; ++i) {
    ID32 name, folder;
    i32 visible;
    UUID uuid;
    if (!read_optional_text(r, name) || !r.i32_(visible) || !read_uuid(r, uuid) || !read_optional_text(r, folder)) return false;
    vn::array::push(load.names, name);
    vn::array::push(load.visible, visible);
    vn::array::push(load.uuids, uuid);
    vn::array::push(load.folders, folder);
  }
  return true;
}

bool read_modifiers(ByteReader& r, EntityLoad& load, const BlockCodec& codec) {
  i32 n;
  if (!r.count(n, 8, "modifier")) return false;
  vn::array::set_capacity(load.modifier_types, (u64)n);
  vn::array::set_capacity(load.modifier_blocks, (u64)n);
  for (i32 i = 0; i < n; ++i) {
    ID32 type;
    blocks::BlockStruct block;
    if (!read_text(r, type) || !read_padded_block(r, codec, block)) return false;
    vn::array::push(load.modifier_types, type);
    vn::array::push(load.modifier_blocks, block);
    if (!rows_in_range(r, codec, block, load.names.count, "entity")) return false;
  }
  return true;
}

bool read_prototypes(ByteReader& r, EntityLoad& load) {
  i32 n;
  if (!r.count(n, 4 + 4 + kUuidTextSize + 4, "prototype")) return false;
  vn::array::set_capacity(load.prototypes, (u64)n);
  for (i32 i = 0; i < n; ++i) {
    EntityLoadPrototype p{};
    if (!read_text(r, p.asset) || !read_optional_text(r, p.name) || !read_uuid(r, p.instance) || !read_optional_text(r, p.folder))
      return false;
    vn::array::push(load.prototypes, p);
  }
  return true;
}

bool read_overrides(ByteReader& r, EntityLoad& load) {
  i32 n;
  if (!r.count(n, 8, "override")) return false;
  vn::array::set_capacity(load.overrides, (u64)n);
  for (i32 i = 0; i < n; ++i) {
    EntityLoadOverride v{};
    if (!read_text(r, v.label) || !r.count(v.count, kUuidTextSize, "override path element", (u64)kMaxOverridePath)) return false;
    for (i32 k = 0; k < v.count; ++k)
      if (!read_uuid(r, v.path[k])) return false;
    vn::array::push(load.overrides, v);
  }
  return true;
}

bool read_data(ByteReader& r, EntityLoad& load, const BlockCodec& codec) {
  i32 n;
  if (!r.count(n, 8, "override data entry")) return false;
  vn::array::set_capacity(load.data_types, (u64)n);
  vn::array::set_capacity(load.data, (u64)n);
  vn::array::set_capacity(load.data_sizes, (u64)n);
  for (i32 i = 0; i < n; ++i) {
    ID32 type;
    const u8* p;
    u64 length;
    blocks::BlockStruct unused;
    if (!read_text(r, type) || !read_padded_block(r, codec, unused, &p, &length)) return false;
    // The bytes are read at instancing; their rows are checked now.
    blocks::BlockStruct block = codec.parse(p, length);
    if (!block) return r.fail("an override data block does not read");
    bool rows_ok = rows_in_range(r, codec, block, load.overrides.count, "override");
    codec.destroy(block);
    if (!rows_ok) return false;
    u8* copy = (u8*)VN_ALLOC_TAG(load.allocator, length ? length : 1, 8, "scene_data");
    if (length) memcpy(copy, p, length);
    vn::array::push(load.data_types, type);
    vn::array::push(load.data, copy);
    vn::array::push(load.data_sizes, length);
  }
  return true;
}

bool read_file_header(ByteReader& r, const char* magic, UUID& uuid) {
  const u8* p;
  if (!r.bytes(p, 8, "the file is shorter than its magic")) return false;
  if (memcmp(p, magic, 8) != 0) return r.fail(std::string("the magic is not ") + magic);
  return read_uuid(r, uuid);
}

}  // namespace

void clear_load(EntityLoad& load, const std::function<void(blocks::BlockStruct)>& destroy_block) {
  auto destroy = [&](blocks::BlockStruct b) {
    if (b) destroy_block(b);
  };
  for (blocks::BlockStruct b : load.modifier_blocks) destroy(b);
  for (blocks::BlockStruct b : load.default_blocks) destroy(b);
  for (u8* bytes : load.data)
    if (bytes) load.allocator->deallocate(bytes);
  vn::array::clear(load.names);
  vn::array::clear(load.visible);
  vn::array::clear(load.folders);
  vn::array::clear(load.uuids);
  vn::array::clear(load.modifier_types);
  vn::array::clear(load.modifier_blocks);
  vn::array::clear(load.prototypes);
  vn::array::clear(load.overrides);
  vn::array::clear(load.data_types);
  vn::array::clear(load.data);
  vn::array::clear(load.data_sizes);
  vn::array::clear(load.default_types);
  vn::array::clear(load.default_blocks);
}

UUID parse_uuid_text(const u8* text) {
  char copy[kUuidTextSize + 1];
  memcpy(copy, text, kUuidTextSize);
  copy[kUuidTextSize] = 0;
  // Only the exact form: hexadecimal groups of 8, 4, 4, 4 and 12 digits between dashes.
  static constexpr int kDashes[4] = {8, 13, 18, 23};
  for (u64 i = 0, d = 0; i < kUuidTextSize; ++i) {
    if (d < 4 && (int)i == kDashes[d]) {
      if (copy[i] != '-') return UUID{0, 0};
      ++d;
      continue;
    }
    char c = copy[i];
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'))) return UUID{0, 0};
  }
  return core::uuid_parse(copy);
}

bool read_load_body(ByteReader& r, EntityLoad& load, const BlockCodec& codec) {
  bool ok = read_entities(r, load) && read_modifiers(r, load, codec) && read_prototypes(r, load) && read_overrides(r, load) &&
            read_data(r, load, codec);
  if (!ok) clear_load(load, codec.destroy);
  return ok;
}

void clear_scene_parts(SceneFileParts& parts, const BlockCodec& codec) {
  if (parts.asset_data) codec.destroy(parts.asset_data);
  parts.asset_data = 0;
  for (blocks::BlockStruct b : parts.shared_blocks)
    if (b) codec.destroy(b);
  vn::array::clear(parts.shared_blocks);
  vn::array::clear(parts.shared_types);
  parts.has_region_count = false;
  parts.region_count = 0;
  parts.regions = nullptr;
  parts.regions_size = 0;
}

bool read_scene_file(const u8* bytes, u64 size, EntityLoad& load, SceneFileParts& parts, const BlockCodec& codec,
                     std::string& error) {
  ByteReader r(bytes, size);
  auto failed = [&]() {
    error = r.error();
    clear_load(load, codec.destroy);
    clear_scene_parts(parts, codec);
    return false;
  };
  if (!read_file_header(r, kSceneMagic, parts.uuid) || !read_load_body(r, load, codec)) return failed();
  i64 asset_length;
  if (!r.i64_(asset_length)) return failed();
  if (asset_length > 0) {
    const u8* p;
    if (!r.bytes(p, (u64)asset_length, "the asset data reaches past the end")) return failed();
    parts.asset_data = codec.parse(p, (u64)asset_length);
    if (!parts.asset_data) {
      r.fail("the asset data block does not read");
      return failed();
    }
  }
  i32 shared;
  if (!r.count(shared, 8, "shared data record")) return failed();
  vn::array::set_capacity(parts.shared_types, (u64)shared);
  vn::array::set_capacity(parts.shared_blocks, (u64)shared);
  for (i32 i = 0; i < shared; ++i) {
    ID32 type;
    blocks::BlockStruct block;
    if (!read_text(r, type) || !read_padded_block(r, codec, block)) return failed();
    vn::array::push(parts.shared_types, type);
    vn::array::push(parts.shared_blocks, block);
  }
  if (r.at_end()) return true;
  i32 regions;
  if (!r.count(regions, 8, "welded region")) return failed();
  parts.has_region_count = true;
  u64 first = r.offset();
  for (i32 i = 0; i < regions; ++i) {
    u64 n;
    const u8* p;
    if (!r.u64_(n) || n > r.remaining()) {
      r.fail("a welded region reaches past the end");
      return failed();
    }
    if (!r.bytes(p, (n + 3) & ~3ull, "a welded region's padding reaches past the end")) return failed();
  }
  parts.region_count = regions;
  parts.regions = regions ? bytes + first : nullptr;
  parts.regions_size = regions ? r.offset() - first : 0;
  return true;
}

bool read_prototype_file(const u8* bytes, u64 size, EntityLoad& load, UUID& uuid, const BlockCodec& codec, std::string& error) {
  ByteReader r(bytes, size);
  if (!read_file_header(r, kPrototypeMagic, uuid) || !read_load_body(r, load, codec)) {
    error = r.error();
    clear_load(load, codec.destroy);
    return false;
  }
  return true;
}

}  // namespace vorn::world
