// The binary image of a database's records ("ASDB"): what a release parcel carries instead of
// source folders. `db::compile` writes it, `db::parse` reads it into a new database through
// the bounded byte reader. Only records travel: roots, times, references, broken texts and
// the asset memory stay behind.
//
// Layout (little-endian): "ASDB", u32 record count, then per record: u32 folder flag; the
// texts id, ext, asset, subtype, prefix and root (relative to the working folder); the UUID's
// 36-character text; u32 tag count and each tag's text (a zero count for a tag without text).
// A text is a u64 byte count, the bytes, and zero bytes up to the next multiple of 4.

#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include <spdlog/spdlog.h>

#include "core/runtime/assets/vorn.assets.db.h"
#include "core/runtime/assets/vorn.assets.internal.h"
#include "core/runtime/io/vorn.io.h"
#include "core/runtime/strings/vorn.strings.h"
#include "core/runtime/strings/vorn.strings.intern.h"

namespace vorn::assets {

namespace {

constexpr char kImageMagic[4] = {'A', 'S', 'D', 'B'};
// The smallest record: flag, six empty texts, the UUID text, the tag count.
constexpr u64 kMinImageRecord = 4 + 6 * 8 + 44 + 4;
// Text lengths of a record are i32.
constexpr u64 kMaxImageText = 0x7fffffffull;

void put_u32(vn::Array<u8>& out, u32 v) {
  u8 b[4] = {(u8)v, (u8)(v >> 8), (u8)(v >> 16), (u8)(v >> 24)};
  vn::array::append(out, b, 4);
}

void put_u64(vn::Array<u8>& out, u64 v) {
  u8 b[8];
  for (int i = 0; i < 8; ++i) b[i] = (u8)(v >> (8 * i));
  vn::array::append(out, b, 8);
}

void put_text(vn::Array<u8>& out, const char* text, u64 length) {
  put_u64(out, length);
  if (length) vn::array::append(out, (const u8*)text, length);
  static const u8 kZeros[3] = {0, 0, 0};
  u64 pad = (4 - length % 4) % 4;
  if (pad) vn::array::append(out, kZeros, pad);
}

// One text of the image: a view of its bytes inside the reader's range.
bool read_text(ByteReader& in, std::string_view& out) {
  if (!in.sized_text<u64>(out, 4)) return false;
  if (out.size() > kMaxImageText) return in.fail("a text is longer than 2 GiB");
  // Record texts are names: a zero byte would cut them short where they are used as C text.
  if (!out.empty() && memchr(out.data(), 0, out.size())) return in.fail("a text holds a zero byte");
  return true;
}

// A record text owned by the record, with its length and key.
void own_text(std::string_view text, char*& field, i32& length, ID32& key) {
  field = detail::db_copy_text(text.empty() ? "" : text.data(), (i32)text.size());
  length = (i32)text.size();
  key = detail::db_key(field, length);
}

// A text shared with the database (prefix and root), interned. The length is the interned
// copy's own, so that the record never names more bytes than the copy holds.
bool shared_text(std::string_view text, char*& field, i32& length, ID32& key) {
  if (!strings::initialized()) return false;
  key = strings::add(text.empty() ? "" : text.data(), (u32)text.size());
  u32 stored = 0;
  const char* interned = strings::find(key, &stored);
  if (!interned) return false;
  field = (char*)interned;
  length = (i32)stored;
  return true;
}

// Reads one record into `item` (left owning whatever it got, for db_free_item).
bool read_record(ByteReader& in, DBItem& item) {
  std::string_view id, ext, asset, subtype, prefix, root, uuid;
  if (!in.u32_(item.is_folder) || !read_text(in, id) || !read_text(in, ext) || !read_text(in, asset)) return false;
  own_text(id, item.id, item.id_len, item.id_key);
  if (ext.empty()) {
    item.ext = kEmptyText;
    item.ext_len = 0;
    item.ext_key = detail::db_key(kEmptyText, 0);
  } else {
    own_text(ext, item.ext, item.ext_len, item.ext_key);
  }
  own_text(asset, item.asset, item.asset_len, item.asset_key);
  own_text(std::string_view(), item.path, item.path_len, item.path_key);
  if (!read_text(in, subtype) || !read_text(in, prefix) || !read_text(in, root)) return false;
  own_text(subtype, item.subtype, item.subtype_len, item.subtype_key);
  if (!shared_text(prefix, item.prefix, item.prefix_len, item.prefix_key) ||
      !shared_text(root, item.root, item.root_len, item.root_key))
    return in.fail("the string table is not running");
  if (!read_text(in, uuid)) return false;
  if (uuid.size() != 36) return in.fail("a UUID text is not 36 bytes long");
  char uuid_text[37];
  memcpy(uuid_text, uuid.data(), 36);
  uuid_text[36] = 0;
  item.uuid = core::uuid_parse(uuid_text);
  u32 tags = 0;
  if (!in.count(tags, 8, "tag", (u64)kMaxAssetTags)) return false;
  for (u32 t = 0; t < tags; ++t) {
    std::string_view tag;
    if (!read_text(in, tag)) return false;
    ID32 id32 = 0;
    if (!tag.empty()) {
      if (!strings::initialized()) return in.fail("the string table is not running");
      id32 = strings::add(tag.data(), (u32)tag.size());
    }
    item.tags[item.tag_count++] = id32;
  }
  return true;
}

}  // namespace

namespace detail {

std::string db_image_here() {
  std::string here;
  if (char* cwd = io::cwd()) {
    if (char* norm = strings::path_normalize(cwd)) {
      here = norm;
      free(norm);
    }
    free(cwd);
  }
  if (here == "/") here.clear();
  return here;
}

std::string db_image_root(std::string_view root, std::string_view here) {
  if (here.empty() || here[0] != '/' || root.empty() || root[0] != '/') return std::string(root);
  // A trailing '/' names the same folder.
  while (root.size() > 1 && root.back() == '/') root.remove_suffix(1);
  while (here.size() > 1 && here.back() == '/') here.remove_suffix(1);
  if (here == "/") return std::string(root);
  if (root == here) return ".";
  if (root.size() > here.size() && root.compare(0, here.size(), here) == 0 && root[here.size()] == '/')
    return std::string(root.substr(here.size() + 1));
  // The last folder boundary both share, then one ".." per folder of `here` below it.
  size_t common = 0;
  for (size_t i = 1; i <= here.size() && i <= root.size(); ++i) {
    const bool here_end = i == here.size() || here[i] == '/';
    const bool root_end = i == root.size() || root[i] == '/';
    if (here_end && root_end) common = i;
    if (i == here.size() || i == root.size() || here[i] != root[i]) break;
  }
  if (common == 0) return std::string(root);
  std::string out;
  for (size_t i = common; i < here.size(); ++i)
    if (here[i] == '/') out += out.empty() ? ".." : "/..";
  if (common + 1 < root.size()) out.append(root.substr(common));
  return out;
}

}  // namespace detail

namespace db {

void compile(u32 handle, vn::Array<u8>& out) {
  DBData* d = detail::db_live(handle, "compile");
  vn::array::append(out, (const u8*)kImageMagic, 4);
  put_u32(out, d ? (u32)d->items.count : 0u);
  if (!d) return;
  // Roots travel relative to the working folder ("." for the folder itself, ".." steps for a
  // root beside it, such as a module in the build folder): a project's image does not depend
  // on the folder it was built in, only on where its roots lie from it.
  const std::string here = detail::db_image_here();
  for (const DBItem& item : d->items) {
    const std::string written = detail::db_image_root(
        std::string_view(item.root ? item.root : "", item.root ? (size_t)item.root_len : 0), here);
    put_u32(out, item.is_folder);
    put_text(out, item.id, item.id ? (u64)item.id_len : 0);
    put_text(out, item.ext, item.ext ? (u64)item.ext_len : 0);
    put_text(out, item.asset, item.asset ? (u64)item.asset_len : 0);
    put_text(out, item.subtype, item.subtype ? (u64)item.subtype_len : 0);
    put_text(out, item.prefix, item.prefix ? (u64)item.prefix_len : 0);
    put_text(out, written.data(), (u64)written.size());
    char uuid[37];
    core::uuid_to_string(item.uuid, uuid);
    put_text(out, uuid, 36);
    put_u32(out, (u32)item.tag_count);
    for (i32 t = 0; t < item.tag_count; ++t) {
      u32 length = 0;
      const char* text = strings::initialized() && item.tags[t] ? strings::find(item.tags[t], &length) : nullptr;
      put_text(out, text, text ? length : 0);
    }
  }
}

u32 parse(ByteReader& in) {
  const u8* magic = nullptr;
  if (!in.bytes(magic, 4, "the data ends before the magic") || memcmp(magic, kImageMagic, 4) != 0) {
    if (in.ok()) in.fail("the data is not an asset database image (expected `ASDB`)");
    spdlog::error("vorn / assets / db / parse refused: {}\n", in.error());
    return 0;
  }
  u32 count = 0;
  if (!in.count(count, kMinImageRecord, "record")) {
    spdlog::error("vorn / assets / db / parse refused: {}\n", in.error());
    return 0;
  }
  u32 saved_default = get_default();
  u32 handle = init();
  DBData* d = data(handle);
  if (!d) {
    spdlog::error("vorn / assets / db / parse refused: the asset module is not running\n");
    return 0;
  }
  for (u32 r = 0; r < count; ++r) {
    DBItem item;
    if (!read_record(in, item)) {
      db_free_item(item);
      spdlog::error("vorn / assets / db / parse refused in record {}: {}\n", r, in.error());
      destroy(handle);
      set_default(saved_default);
      return 0;
    }
    u64 i = d->items.count;
    vn::hash::set(d->asset_index, item.asset_key, i);
    if (core::uuid_valid(item.uuid))
      vn::hash::set(d->uuid_index, uuid_key(item.uuid), i);
    else
      db_warn_without_uuid(item);
    spdlog::trace("   - loading asset db item `{}` `{}` `{}` `{}` `{}` `{}`\n", item.id, item.asset, item.ext, item.prefix,
                  item.subtype, item.root);
    db_index_tags(*d, item);
    vn::array::push(d->items, item);
  }
  return handle;
}

}  // namespace db
}  // namespace vorn::assets
