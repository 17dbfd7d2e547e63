// The asset memory file "vorn.project/assets.vn": which asset text each UUID was last seen at.

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <spdlog/spdlog.h>

#include "core/runtime/assets/vorn.assets.db.h"
#include "core/runtime/core/vn/memory.h"
#include "core/runtime/io/vorn.io.h"
#include "core/runtime/strings/vorn.strings.intern.h"
#include "core/runtime/vn/vorn.vn.h"
#include "core/runtime/vorn.runtime.h"

namespace vorn::assets {

namespace {

// Texts the file cannot hold between plain double quotes.
bool writable(const char* text, u32 length) {
  for (u32 i = 0; i < length; ++i) {
    unsigned char c = (unsigned char)text[i];
    if (c == '"' || c == '\\' || c < 0x20 || c == 0x7f) return false;
  }
  return true;
}

}  // namespace

bool db_project_path(const DBData& d, const char* relative, vn::Array<char>& out) {
  if (d.roots.count == 0 || !d.roots.items[0].path) return false;
  const char* root = d.roots.items[0].path;
  vn::array::append(out, root, strlen(root));
  vn::array::push(out, '/');
  if (relative) vn::array::append(out, relative, strlen(relative));
  return true;
}

void db_load_asset_memory(const char* path, vn::Array<DBMemory>& memory) {
  f64 start = runtime::now();
  // A load replaces what an earlier one brought, so a second commit does not double every entry.
  vn::array::clear(memory);
  if (!path || !io::exists(path)) {
    spdlog::debug("vorn / assets / db / asset memory not found, skipped `{}`\n", path ? path : "");
    return;
  }
  u64 size = 0;
  u8* bytes = io::read_file(path, &size);
  if (!bytes || size == 0 || bytes[0] == 0) {
    free(bytes);
    spdlog::debug("vorn / assets / db / asset memory found invalid file, skipped `{}`\n", path);
    return;
  }
  i32 count = 0;
  {
    VNParser parse(core::hash_32(path, strlen(path)), (const char*)bytes, size);
    if (parse.errors.count > 0 || !parse.root.is_list()) {
      if (parse.errors.count > 0)
        spdlog::debug("vorn / assets / db / asset memory failed vn parsing, skipped `{}`\n", path);
      else
        spdlog::debug("vorn / assets / db / asset memory failed vn parsing, expected a list at the root. skipped `{}`\n", path);
      free(bytes);
      return;
    }
    for (i32 i = 0; i < parse.root.list_count(); ++i) {
      const VNNode& element = parse.root[i];
      if (!element.is_node()) {
        spdlog::warn("vorn / assets / db / asset memory skipped index {}, expected {{ key = value }}\n", i);
        continue;
      }
      element.each_value([&](i32, const char* key, i32 key_length, ID32, const VNNode& value) {
        if (!value.is_valid() || value.is_none()) {
          spdlog::warn("vorn / assets / db / asset memory skipped key {:.{}} due to invalid value\n", key, key_length);
          return;
        }
        if (!value.is_string()) {
          spdlog::warn("vorn / assets / db / asset memory skipped key {:.{}} due to invalid value, expected a string\n", key,
                       key_length);
          return;
        }
        if (key_length != 36) {
          spdlog::warn("vorn / assets / db / asset memory skipped key {:.{}} due to invalid key, expected a uuid (36 chars long)\n",
                       key, key_length);
          return;
        }
        char text[37];
        memcpy(text, key, 36);
        text[36] = 0;
        UUID uuid = core::uuid_parse(text);
        if (!core::uuid_valid(uuid)) {
          spdlog::warn("vorn / assets / db / asset memory skipped key {:.{}} due to invalid key, expected a valid uuid\n", key,
                       key_length);
          return;
        }
        ID32 asset = strings::add(value.as_string());
        vn::array::push(memory, DBMemory{uuid, asset});
        count += 1;
        spdlog::debug("vorn / assets / db /     - asset memory loading `{:.{}}` = `{}` (`{}`)\n", key, key_length,
                      value.as_string(), asset);
      });
    }
  }
  free(bytes);
  spdlog::debug("vorn / assets / db / asset memory took {:.3f}ms and loaded {} asset memories from path at `{}` \n",
                (runtime::now() - start) * 1000.0, count, path);
}

bool db_save_asset_memory(const char* path, DBData& d) {
  f64 start = runtime::now();
  std::sort(d.memory.items, d.memory.items + d.memory.count, [](const DBMemory& a, const DBMemory& b) {
    if (a.uuid.hi != b.uuid.hi) return a.uuid.hi < b.uuid.hi;
    if (a.uuid.lo != b.uuid.lo) return a.uuid.lo < b.uuid.lo;
    return a.asset_key < b.asset_key;
  });
  vn::Array<char> text(vn::default_allocator());
  vn::array::append(text, "[\n", 2);
  for (const DBMemory& m : d.memory) {
    u32 length = 0;
    const char* asset = strings::initialized() ? strings::find(m.asset_key, &length) : nullptr;
    if (!asset) continue;
    if (!writable(asset, length)) {
      spdlog::error("vorn / assets / db / asset memory: asset text `{}` cannot be written, left out\n", asset);
      continue;
    }
    char uuid[37];
    core::uuid_to_string(m.uuid, uuid);
    vn::array::append(text, "  { \"", 5);
    vn::array::append(text, uuid, 36);
    vn::array::append(text, "\" = \"", 5);
    vn::array::append(text, asset, length);
    vn::array::append(text, "\" }\n", 4);
  }
  vn::array::append(text, "]\n", 2);
  const io::Beneath written =
      path && path[0] ? db::write_own(path, text.items, text.count, "assets / db", true) : io::Beneath::failed;
  if (io::refused(written)) return false;
  const bool ok = written == io::Beneath::done;
  if (!ok) spdlog::error("vorn / assets / db / asset memory failed to save `{}`, the old file stays\n", path ? path : "");
  spdlog::debug("vorn / assets / db / asset memory save took {:.3f}ms and saved {} times at `{}`\n",
                (runtime::now() - start) * 1000.0, d.memory.count, path ? path : "");
  return ok;
}

}  // namespace vorn::assets
