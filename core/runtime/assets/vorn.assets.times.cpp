// Compile-times files: one ".vorn/.vorn.assets.times.vn" per root, one line per compiled asset.

#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <spdlog/spdlog.h>

#include "core/runtime/assets/vorn.assets.db.h"
#include "core/runtime/core/vorn.number.h"
#include "core/runtime/core/vn/memory.h"
#include "core/runtime/io/vorn.io.h"
#include "core/runtime/strings/vorn.strings.intern.h"
#include "core/runtime/vn/vorn.vn.h"
#include "core/runtime/vorn.runtime.h"

namespace vorn::assets {

namespace {

// An unsigned hexadecimal number: blanks, an optional 0x, digits up to the first non-digit;
// 0 without digits, the largest value when it does not fit.
u64 hex_of(const char* p, const char* end) {
  while (p < end && (*p == ' ' || *p == '\t')) ++p;
  if (end - p >= 2 && p[0] == '0' && (p[1] == 'x' || p[1] == 'X')) p += 2;
  u64 v = 0;
  bool over = false;
  for (; p < end; ++p) {
    char c = *p;
    int d = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
    if (d < 0) break;
    if (v > (UINT64_MAX >> 4)) over = true;
    v = (v << 4) | (u64)d;
  }
  return over ? UINT64_MAX : v;
}

// Texts the file cannot hold between plain double quotes.
bool writable(const char* text, i32 length) {
  for (i32 i = 0; i < length; ++i) {
    unsigned char c = (unsigned char)text[i];
    if (c == '"' || c == '\\' || c < 0x20 || c == 0x7f) return false;
  }
  return true;
}

void append(vn::Array<char>& out, const char* text, u64 n) { vn::array::append(out, text, n); }
void append(vn::Array<char>& out, const char* text) { append(out, text, strlen(text)); }

void append_line(vn::Array<char>& out, const DBItem& item, const DBTimes& t) {
  char buffer[128];
  append(out, "\"");
  append(out, item.asset, (u64)item.asset_len);
  snprintf(buffer, sizeof(buffer), "\" = { time=%.17g hash=\"", t.time);
  append(out, buffer);
  char uuid[37];
  core::uuid_to_string(t.hash, uuid);
  append(out, uuid);
  append(out, "\"");
  if (t.dirty) append(out, " dirty=1");
  append(out, " versions=[");
  for (i32 i = 0; i < t.version_count && i < kMaxTimesVersions; ++i) {
    snprintf(buffer, sizeof(buffer), " \"0x%" PRIx64 ":0x%" PRIx64 "\"", t.versions[i].type, t.versions[i].version);
    append(out, buffer);
  }
  append(out, " ] }\n");
}

}  // namespace

bool times_add_version(DBTimes& t, u64 type, u64 version) {
  for (i32 i = 0; i < t.version_count; ++i)
    if (t.versions[i].type == type) {
      t.versions[i].version = version;
      return true;
    }
  if (t.version_count >= kMaxTimesVersions) return false;
  t.versions[t.version_count++] = DBTimesVersion{type, version};
  return true;
}

void db_load_times(DBData& d, const char* path, i32 root) {
  f64 start = runtime::now();
  if (!path || !io::exists(path)) {
    spdlog::debug("vorn / assets / db / times not found, skipped `{}`\n", path ? path : "");
    return;
  }
  u64 size = 0;
  u8* bytes = io::read_file(path, &size);
  if (!bytes || size == 0 || bytes[0] == 0) {
    free(bytes);
    spdlog::debug("vorn / assets / db / times found invalid file, skipped `{}`\n", path);
    return;
  }
  i32 count = 0;
  {
    VNParser parse(core::hash_32(path, strlen(path)), (const char*)bytes, size);
    if (parse.errors.count > 0 || !parse.root.is_node()) {
      free(bytes);
      spdlog::debug("vorn / assets / db / times failed vn parsing, skipped `{}`\n", path);
      return;
    }
    parse.root.each_value([&](i32, const char* key, i32 key_length, ID32, const VNNode& value) {
      if (!value.is_node() || key_length < 0 || key_length >= 1024) return;
      DBTimes t;
      const VNNode& time = value["time"];
      if (time.is_number()) t.time = time.as_number();
      const VNNode& hash = value["hash"];
      if (hash.is_string()) t.hash = core::uuid_parse(hash.as_string());
      const VNNode& dirty = value["dirty"];
      if (dirty.is_number()) core::number_to_integer(dirty.as_number(), t.dirty, "assets / db / times", "dirty");
      const VNNode& versions = value["versions"];
      if (versions.is_list())
        for (i32 i = 0; i < versions.list_count(); ++i) {
          const VNNode& e = versions[i];
          if (!e.is_string()) continue;
          const char* text = e.as_string();
          const char* end = text + strlen(text);
          const char* colon = (const char*)memchr(text, ':', (size_t)(end - text));
          if (!colon) continue;
          times_add_version(t, hex_of(text, colon), hex_of(colon + 1, end));
        }
      t.root = root;
      vn::hash::set(d.times, core::hash_32(key, (u64)key_length), t);
      count += 1;
      spdlog::trace("vorn / assets / db / time {:.{}} = {}\n", key, key_length, t.time);
    });
  }
  free(bytes);
  spdlog::debug("vorn / assets / db / times took {:.3f}ms and loaded {} times from path index {} at `{}` \n",
                (runtime::now() - start) * 1000.0, count, root, path);
}

bool db_save_times(DBData& d) {
  f64 start = runtime::now();
  i32 total = 0;
  bool all = true;
  vn::Hash<bool> written(vn::default_allocator());
  for (const DBRoot& root : d.roots) {
    if (!root.times_path) continue;
    vn::Array<char> text(vn::default_allocator());
    i32 count = 0;
    vn::hash::clear(written);
    const DBTimes none;
    auto add = [&](const DBItem& item, const DBTimes& t) {
      if (t.time == 0 || t.root != root.index) return;
      if (!item.asset || !writable(item.asset, item.asset_len)) {
        spdlog::error("vorn / assets / db / times: asset text `{}` cannot be written, left out\n", item.asset ? item.asset : "");
        return;
      }
      append_line(text, item, t);
      count += 1;
    };
    for (const DBItem& item : d.items) {
      add(item, vn::hash::get(d.times, item.asset_key, none));
      vn::hash::set(written, item.asset_key, true);
    }
    // Records of assets this run did not index stay: their text is the interned key's.
    for (const auto& e : d.times) {
      if (vn::hash::has(written, e.key)) continue;
      u32 length = 0;
      const char* asset = strings::initialized() ? strings::find((ID32)e.key, &length) : nullptr;
      if (!asset) continue;
      DBItem item;
      item.asset = (char*)asset;
      item.asset_len = (i32)length;
      add(item, e.value);
    }
    const io::Beneath written = db::write_own(root.times_path, text.items ? text.items : "", text.count, "assets / db");
    if (io::refused(written)) {
      all = false;
      continue;
    }
    if (written != io::Beneath::done) {
      spdlog::error("vorn / assets / db / times failed to save `{}`, the old file stays\n", root.times_path);
      all = false;
      continue;
    }
    spdlog::debug("vorn / assets / db / times saved {} times at `{}`\n", count, root.times_path);
    total += count;
  }
  spdlog::debug("vorn / assets / db / times took {:.3f}ms and saved {} times\n", (runtime::now() - start) * 1000.0, total);
  return all;
}

}  // namespace vorn::assets
