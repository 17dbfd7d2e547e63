#pragma once

// Test-only writer of scene ("VORNSCNE") and prototype ("VORNPROT") files: the suites, the
// bench and the fuzz seeds build their fixtures with it. The runtime only reads these files.

#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "core/runtime/core/vn/types.h"
#include "core/runtime/core/vorn.id.h"

namespace vorn::world::scene_writer {

struct EntitySpec {
  std::string name;  // empty: unnamed
  i32 visible = 1;
  UUID uuid = {};
  std::string folder;
};
struct BlockSpec {
  std::string type;
  std::vector<u8> bytes;  // one block in the blocks binary form
};
struct PrototypeSpec {
  std::string asset;
  std::string name;
  UUID instance = {};
  std::string folder;
};
struct OverrideSpec {
  std::string label;
  std::vector<UUID> path;
};

struct FileSpec {
  bool prototype = false;
  UUID uuid = {};
  std::vector<EntitySpec> entities;
  std::vector<BlockSpec> modifiers;
  std::vector<PrototypeSpec> prototypes;
  std::vector<OverrideSpec> overrides;
  std::vector<BlockSpec> data;
  // Scene files only.
  std::vector<u8> asset_data;
  std::vector<BlockSpec> shared;
  std::optional<std::vector<std::vector<u8>>> regions;  // absent: no region count at all
};

inline void put_i32(std::vector<u8>& out, i32 v) {
  u8 b[4];
  memcpy(b, &v, 4);
  out.insert(out.end(), b, b + 4);
}
inline void put_u64(std::vector<u8>& out, u64 v) {
  u8 b[8];
  memcpy(b, &v, 8);
  out.insert(out.end(), b, b + 8);
}
inline void pad4(std::vector<u8>& out, u64 n) { out.insert(out.end(), ((n + 3) & ~3ull) - n, (u8)0); }
inline void put_bytes(std::vector<u8>& out, const void* p, u64 n) { out.insert(out.end(), (const u8*)p, (const u8*)p + n); }
inline void put_text(std::vector<u8>& out, const std::string& s) {
  put_i32(out, (i32)s.size());
  put_bytes(out, s.data(), s.size());
  pad4(out, s.size());
}
inline void put_uuid(std::vector<u8>& out, const UUID& u) {
  char text[37];
  core::uuid_to_string(u, text);
  put_bytes(out, text, 36);
}
inline void put_block(std::vector<u8>& out, const std::vector<u8>& bytes) {
  put_i32(out, (i32)bytes.size());
  put_bytes(out, bytes.data(), bytes.size());
  pad4(out, bytes.size());
}

inline std::vector<u8> write(const FileSpec& f) {
  std::vector<u8> out;
  put_bytes(out, f.prototype ? "VORNPROT" : "VORNSCNE", 8);
  put_uuid(out, f.uuid);
  put_i32(out, (i32)f.entities.size());
  for (const EntitySpec& e : f.entities) {
    put_text(out, e.name);
    put_i32(out, e.visible);
    put_uuid(out, e.uuid);
    put_text(out, e.folder);
  }
  put_i32(out, (i32)f.modifiers.size());
  for (const BlockSpec& m : f.modifiers) {
    put_text(out, m.type);
    put_block(out, m.bytes);
  }
  put_i32(out, (i32)f.prototypes.size());
  for (const PrototypeSpec& p : f.prototypes) {
    put_text(out, p.asset);
    put_text(out, p.name);
    put_uuid(out, p.instance);
    put_text(out, p.folder);
  }
  put_i32(out, (i32)f.overrides.size());
  for (const OverrideSpec& o : f.overrides) {
    put_text(out, o.label);
    put_i32(out, (i32)o.path.size());
    for (const UUID& u : o.path) put_uuid(out, u);
  }
  put_i32(out, (i32)f.data.size());
  for (const BlockSpec& d : f.data) {
    put_text(out, d.type);
    put_block(out, d.bytes);
  }
  if (f.prototype) return out;
  u8 a[8];
  i64 length = (i64)f.asset_data.size();
  memcpy(a, &length, 8);
  put_bytes(out, a, 8);
  put_bytes(out, f.asset_data.data(), f.asset_data.size());
  put_i32(out, (i32)f.shared.size());
  for (const BlockSpec& s : f.shared) {
    put_text(out, s.type);
    put_block(out, s.bytes);
  }
  if (f.regions) {
    put_i32(out, (i32)f.regions->size());
    for (const std::vector<u8>& r : *f.regions) {
      put_u64(out, r.size());
      put_bytes(out, r.data(), r.size());
      pad4(out, r.size());
    }
  }
  return out;
}

}  // namespace vorn::world::scene_writer
