// Meta files: reading, writing and ensuring the UUID and tags beside each asset.

#include "core/runtime/assets/vorn.assets.meta.h"

#include "core/runtime/assets/vorn.assets.db.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <spdlog/spdlog.h>

#include "core/runtime/core/vn/memory.h"
#include "core/runtime/io/vorn.io.h"
#include "core/runtime/strings/vorn.strings.intern.h"
#include "core/runtime/vn/vorn.vn.h"

namespace vorn::assets {

namespace {

// The UUID with its version and the variant bits set.
UUID stamped(UUID u, u64 version) {
  u.hi = (u.hi & ~0xF000ull) | (version << 12);
  u.lo = (u.lo & ~(3ull << 62)) | (2ull << 62);
  return u;
}

// A random UUID, version 4.
UUID random_v4() {
  UUID u{};
  while (!core::uuid_valid(u)) u = core::uuid_random();
  return stamped(u, 4);
}

// Version 8 (its bits are the name's): every copy of a module names its assets alike.
UUID named_v8(const char* name) { return stamped(core::uuid_from_name(name), 8); }

DBMeta invalid(MetaRead* found, const char* why, const char* path) {
  spdlog::error("vorn / assets / meta / {} `{}`\n", why, path);
  if (found) *found = MetaRead::invalid;
  return DBMeta{};
}

}  // namespace

DBMeta read_meta(const char* path, MetaRead* found) {
  if (found) *found = MetaRead::absent;
  if (!path || !io::exists(path)) return DBMeta{};
  u64 size = 0;
  u8* bytes = io::read_file(path, &size);
  if (!bytes) return invalid(found, "the meta file cannot be read, kept as it is:", path);
  struct Free {
    u8* p;
    ~Free() { free(p); }
  } owner{bytes};
  if (size == 0 || bytes[0] == 0) return invalid(found, "the meta file is empty, kept as it is:", path);
  // Not named by an interned id: a project of many files would keep every meta path in the table.
  VNParser parse(0, (const char*)bytes, size);
  if (parse.errors.count > 0) return invalid(found, "the meta file has errors, kept as it is:", path);
  if (!parse.root.is_node()) return invalid(found, "the meta file has no node at its root, kept as it is:", path);
  const VNNode& uuid = parse.root["uuid"];
  if (!uuid.is_string()) return invalid(found, "the meta file has no \"uuid\" string, kept as it is:", path);
  DBMeta meta;
  meta.uuid = core::uuid_parse(uuid.as_string());
  if (!core::uuid_valid(meta.uuid)) return invalid(found, "the meta file's \"uuid\" is not a valid UUID, kept as it is:", path);
  if (found) *found = MetaRead::valid;
  const VNNode& tags = parse.root["tags"];
  if (!tags.is_valid()) return meta;
  if (!tags.is_list()) {
    spdlog::error("vorn / assets / meta / invalid tags found in a meta file, tags = [] is meant to be a list? `{}`\n", path);
    return meta;
  }
  bool refused = false;
  for (i32 i = 0; i < tags.list_count(); ++i) {
    const VNNode& tag = tags[i];
    if (!tag.is_string()) {
      spdlog::warn("vorn / assets / meta / skipping non string tag found in a meta file `{}`\n", path);
      continue;
    }
    if (meta.tag_count == kMaxAssetTags) {
      refused = true;
      continue;
    }
    meta.tags[meta.tag_count++] = strings::initialized() ? strings::add(tag.as_string()) : core::id32(tag.as_string());
  }
  if (refused)
    spdlog::error("vorn / assets / meta / more than {} tags in a meta file, the rest are refused `{}`\n", kMaxAssetTags, path);
  return meta;
}

bool write_meta(const char* path, const DBMeta& meta) {
  char uuid[37];
  core::uuid_to_string(meta.uuid, uuid);
  char text[64];
  int n = snprintf(text, sizeof(text), "tags = []\nuuid = \"%s\"\n", uuid);
  const io::Beneath written = path && n == 56 ? db::write_own(path, text, (u64)n, "assets / meta") : io::Beneath::failed;
  if (written == io::Beneath::done) return true;
  if (io::refused(written)) return false;
  spdlog::error("vorn / assets / meta / failed to write meta for `{}`, uh...\n", path ? path : "(null)");
  return false;
}

void meta_path(bool is_folder, const char* path, vn::Array<char>& out) {
  static const char kFile[] = ".meta.vn";
  static const char kFolder[] = "/folder.meta.vn";
  if (path) vn::array::append(out, path, strlen(path));
  if (is_folder)
    vn::array::append(out, kFolder, sizeof(kFolder) - 1);
  else
    vn::array::append(out, kFile, sizeof(kFile) - 1);
}

DBMeta ensure_meta(bool is_folder, const char* path, bool* created, const char* name) {
  if (created) *created = false;
  vn::Array<char> where(vn::default_allocator());
  meta_path(is_folder, path, where);
  vn::array::push(where, '\0');
  MetaRead found = MetaRead::absent;
  DBMeta meta = read_meta(where.items, &found);
  if (found != MetaRead::absent) return meta;
  meta = DBMeta{};
  meta.uuid = name ? named_v8(name) : random_v4();
  if (created) *created = true;
  write_meta(where.items, meta);
  return meta;
}

}  // namespace vorn::assets
