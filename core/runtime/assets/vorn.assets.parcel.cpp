// The parcel readers (release and dev), their writer, and the module's own loaders: block
// definitions, asset meta, units (native plugin libraries) and scripts.
//
// Each reader walks its parcel twice with the bounded byte reader: a check pass that changes
// nothing (every count and length against the bytes left, more than 2^31 - 1 bytes of text
// refused), then the load pass over the same, now known-good, structure.

#include "core/runtime/assets/vorn.assets.parcel.h"

#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include <spdlog/spdlog.h>

#include "core/runtime/assets/vorn.assets.db.h"
#include "core/runtime/assets/vorn.assets.internal.h"
#include "core/runtime/core/vorn.settings.h"
#include "core/runtime/io/vorn.io.h"
#include "core/runtime/script/vorn.script.h"
#include "core/runtime/strings/vorn.strings.h"
#include "core/runtime/strings/vorn.strings.intern.h"
#include "core/runtime/blocks/vorn.blocks.h"

namespace vorn::assets {

namespace {

using blocks::BlockStruct;

constexpr ID32 kBlockDefType = core::id32("vorn: type/block_def.asset");
constexpr ID32 kAssetMetaType = core::id32("vorn: type/asset.meta.asset");
constexpr ID32 kUnitType = core::id32("vorn: type/unit.asset");
constexpr ID32 kScriptType = core::id32("vorn: type/script.asset");
constexpr ID32 kSettingsType = core::id32("vorn: type/settings.asset");
constexpr u64 kMaxParcelText = 0x7fffffffull;

PluginLoadFn g_plugin_loader;
detail::ScriptUnloadFn g_script_unloader = [](const char* name) { script::unload_module(name); };

const char* parcel_text_of(ID32 id) {
  const char* t = strings::initialized() ? strings::find_text(id) : nullptr;
  return t ? t : "<unknown>";
}

ID32 intern_view(std::string_view text) { return strings::add(text.data(), (u32)text.size()); }

// A string field: u64 length, bytes, padding to 4.
bool parcel_text(ByteReader& in, std::string_view& out) {
  if (!in.sized_text<u64>(out, 4)) return false;
  if (out.size() > kMaxParcelText) return in.fail("a text is longer than 2 GiB");
  // Names and paths: a zero byte would cut them short where they are used as C text.
  if (!out.empty() && memchr(out.data(), 0, out.size())) return in.fail("a text holds a zero byte");
  return true;
}

bool check_magic(ByteReader& in, const char* magic) {
  const u8* head = nullptr;
  if (!in.bytes(head, 8, "the data ends before the magic")) return false;
  if (memcmp(head, magic, 8) != 0) return in.fail("header mismatch");
  return true;
}

// The asset ids of a fresh block's rows (their caller handles); assets without a handle yet
// get their own id as handle.
void collect_rows(ID32 type, BlockStruct block, vn::Array<ID32>& rows) {
  i32 count = blocks::instance_count(block);
  vn::array::set_capacity(rows, rows.count + (u64)count);
  for (i32 k = 0; k < count; ++k) {
    ID32 id = blocks::get_handle(block, blocks::get_instance_at(block, k));
    vn::array::push(rows, id);
    if (!is_loaded(type, id)) set_handle(type, id, id);
  }
}

// One walk over a release parcel. Without `apply` it only checks; with it, it loads.
bool walk_release(ByteReader& in, bool apply, const LoaderFn& callback) {
  if (!check_magic(in, kReleaseParcelMagic)) return false;
  u64 image_length = 0;
  ByteReader image;
  if (!in.u64_(image_length) || !in.sub(image, image_length) || !in.skip((4 - image_length % 4) % 4)) return false;
  if (apply) {
    if (!db::parse(image)) return in.fail("the database image was refused");
  }
  u64 types = 0;
  // A type takes at least its name's length, block length and artifact count.
  if (!in.count(types, 24, "type")) return false;
  if (apply) spdlog::debug("vorn / assets / dev / loading release parcel, {} types\n", types);
  vn::Allocator* a = allocator();
  vn::Array<ID32> rows(a), data(a);
  for (u64 t = 0; t < types; ++t) {
    std::string_view name;
    i64 block_length = 0;
    const u8* block_bytes = nullptr;
    if (!parcel_text(in, name) || !in.i64_(block_length)) return false;
    if (block_length > 0) {
      u64 b = (u64)block_length;
      if (!in.bytes(block_bytes, b, "a block length reaches past the end") || !in.skip((4 - b % 4) % 4)) return false;
    }
    u64 artifacts = 0;
    if (!in.count(artifacts, 16, "artifact")) return false;
    ID32 type = 0;
    vn::array::clear(rows);
    vn::array::clear(data);
    if (apply) {
      type = intern_view(name);
      spdlog::debug("vorn / assets / release /  - found type {}\n", name);
      if (block_length > 0) {
        BlockStruct block = blocks::parse(block_bytes, (u64)block_length);
        if (blocks::valid_block(block)) {
          spdlog::debug("vorn / assets / release /    - found block {}, contains {} assets\n", (u32)block,
                        blocks::instance_count(block));
          collect_rows(type, block, rows);
          merge_asset_block(type, block, false);
        } else {
          spdlog::error("vorn / assets / release /    - missing or invalid block for `{}`!\n", name);
        }
      }
      if (artifacts > 0)
        spdlog::debug("vorn / assets / release /    - found `{}` artifacts for `{}`\n", artifacts, name);
      else
        spdlog::debug("vorn / assets / release /    - found {} artifacts\n", artifacts);
      vn::array::set_capacity(data, artifacts);
    }
    for (u64 k = 0; k < artifacts; ++k) {
      std::string_view id_text;
      u64 length = 0;
      const u8* bytes = nullptr;
      if (!parcel_text(in, id_text) || !in.u64_(length) ||
          !in.bytes(bytes, length, "an artifact length reaches past the end") || !in.skip((4 - length % 4) % 4))
        return false;
      if (!apply) continue;
      ID32 id = intern_view(id_text);
      set_parcel_data(type, id, bytes, length);
      vn::array::push(data, id);
    }
    if (apply) {
      if (callback) callback(type, rows, data, 0);
      run_loaders(type, rows, data, 0);
    }
  }
  u64 extras = 0;
  if (!in.count(extras, 16, "extra record")) return false;
  for (u64 e = 0; e < extras; ++e) {
    std::string_view name;
    u64 length = 0;
    if (!parcel_text(in, name) || !in.u64_(length) || !in.skip(length)) return false;
  }
  return true;
}

// What a dev parcel names for one type: its block file ("" for none) and each artifact's
// (asset id, compiled file).
struct DevParcelType {
  std::string name;
  std::string block_path;
  std::vector<std::pair<std::string, std::string>> artifacts;
};

// One walk over a dev parcel file's bytes; a check walk fills `index` when given.
bool walk_dev(ByteReader& in, bool apply, ID32 tag, const LoaderFn& callback, std::vector<DevParcelType>* index = nullptr) {
  if (!check_magic(in, kDevParcelMagic)) return false;
  u64 types = 0;
  // A type takes at least its name's length, the block path length and the artifact count.
  if (!in.count(types, 20, "type")) return false;
  if (apply) spdlog::debug("vorn / assets / dev / loading dev parcel, {} types\n", types);
  vn::Allocator* a = allocator();
  vn::Array<ID32> rows(a), data(a);
  for (u64 t = 0; t < types; ++t) {
    std::string_view name, block_path;
    if (!parcel_text(in, name) || !in.sized_text<u32>(block_path, 4)) return false;
    if (!block_path.empty() && memchr(block_path.data(), 0, block_path.size()))
      return in.fail("a block path holds a zero byte");
    u64 artifacts = 0;
    if (!in.count(artifacts, 16, "artifact")) return false;
    if (index) index->push_back({std::string(name), std::string(block_path), {}});
    ID32 type = 0;
    vn::array::clear(rows);
    vn::array::clear(data);
    if (apply) {
      type = intern_view(name);
      spdlog::debug("vorn / assets / dev /  - found type {}\n", name);
      if (!block_path.empty()) {
        std::string path(block_path);
        u64 size = 0;
        u8* bytes = io::read_file(path.c_str(), &size);
        BlockStruct block = bytes ? blocks::parse(bytes, size) : BlockStruct(0);
        free(bytes);
        if (blocks::valid_block(block)) {
          spdlog::debug("vorn / assets / dev /    - found block {} at {}, contains {} assets\n", (u32)block, path,
                        blocks::instance_count(block));
          collect_rows(type, block, rows);
          merge_asset_block(type, block, true);
        } else {
          spdlog::info("vorn / assets / dev /    - missing or invalid block at `{}`!\n", path);
        }
      }
      if (artifacts > 0)
        spdlog::debug("vorn / assets / dev /    - found `{}` artifacts for `{}`\n", artifacts, name);
      else
        spdlog::debug("vorn / assets / dev /    - found {} artifacts\n", artifacts);
    }
    for (u64 k = 0; k < artifacts; ++k) {
      std::string_view id_text, path_text;
      if (!parcel_text(in, id_text) || !parcel_text(in, path_text)) return false;
      if (index) index->back().artifacts.emplace_back(std::string(id_text), std::string(path_text));
      if (!apply) continue;
      spdlog::debug("vorn / assets / dev /      - found artifact {} at {}\n", id_text, path_text);
      ID32 id = intern_view(id_text);
      set_data_path(type, id, intern_view(path_text));
      vn::array::push(data, id);
    }
    if (apply) {
      if (callback) callback(type, rows, data, tag);
      run_loaders(type, rows, data, tag);
    }
  }
  if (!in.at_end()) return in.fail("bytes after the last type");
  return true;
}

bool ends_with(std::string_view s, std::string_view tail) {
  return s.size() >= tail.size() && s.substr(s.size() - tail.size()) == tail;
}

}  // namespace

namespace detail {

ScriptUnloadFn set_script_unloader(ScriptUnloadFn fn) {
  ScriptUnloadFn old = g_script_unloader;
  g_script_unloader = fn;
  return old;
}

}  // namespace detail

// --- readers ---------------------------------------------------------------------------

bool release_load_parcel(ByteReader& in, const LoaderFn& callback) {
  if (!initialized() || !strings::initialized()) {
    spdlog::error("vorn / assets / release / parcel refused: the asset module is not running\n");
    return false;
  }
  if (!has_loader(kBlockDefType)) register_loader(kBlockDefType, block_def_loader);
  ByteReader check = in;
  if (!walk_release(check, false, {})) {
    if (check.error().rfind("header mismatch", 0) == 0)
      spdlog::error("The data does not contain a valid vorn release parcel (header mismatch, expected `VORNPRCR`)\n");
    else
      spdlog::error("vorn / assets / release / parcel refused: {}\n", check.error());
    in.fail(check.error());
    return false;
  }
  if (!walk_release(in, true, callback)) {
    spdlog::error("vorn / assets / release / parcel refused: {}\n", in.error());
    return false;
  }
  return true;
}

bool dev_load_parcel(const char* path, ID32 tag, const LoaderFn& callback) {
  if (!initialized() || !strings::initialized() || !path) {
    spdlog::error("vorn / assets / dev / parcel refused: the asset module is not running or no path\n");
    return false;
  }
  u64 size = 0;
  u8* bytes = io::read_file(path, &size);
  if (!bytes) {
    spdlog::error("vorn / assets / dev / cannot read the dev parcel `{}`\n", path);
    return false;
  }
  const bool ok = dev_load_parcel_bytes(bytes, size, path, tag, callback);
  free(bytes);
  return ok;
}

bool dev_load_parcel_bytes(const u8* bytes, u64 size, const char* name, ID32 tag, const LoaderFn& callback) {
  if (!initialized() || !strings::initialized()) {
    spdlog::error("vorn / assets / dev / parcel refused: the asset module is not running\n");
    return false;
  }
  ByteReader check(bytes, size);
  bool ok = walk_dev(check, false, tag, {});
  if (!ok) {
    if (check.error().rfind("header mismatch", 0) == 0)
      spdlog::error("The data does not contain a valid vorn dev parcel (header mismatch, expected `VORNPRCD`)\n");
    else
      spdlog::error("vorn / assets / dev / parcel `{}` refused: {}\n", name ? name : "", check.error());
  } else {
    ByteReader in(bytes, size);
    walk_dev(in, true, tag, callback);
  }
  return ok;
}

// --- writer ----------------------------------------------------------------------------

void ParcelWriter::u32_(u32 v) {
  u8 b[4] = {(u8)v, (u8)(v >> 8), (u8)(v >> 16), (u8)(v >> 24)};
  vn::array::append(out, b, 4);
}

void ParcelWriter::u64_(u64 v) {
  u8 b[8];
  for (int i = 0; i < 8; ++i) b[i] = (u8)(v >> (8 * i));
  vn::array::append(out, b, 8);
}

void ParcelWriter::bytes(const void* data, u64 length, bool pad) {
  if (length) vn::array::append(out, (const u8*)data, length);
  static const u8 kZeros[3] = {0, 0, 0};
  u64 n = pad ? (4 - length % 4) % 4 : 0;
  if (n) vn::array::append(out, kZeros, n);
}

void ParcelWriter::text(const char* t, u64 length) {
  u64_(length);
  bytes(t, length, true);
}

void ParcelWriter::release_head(const vn::Array<u8>& image, u64 types) {
  bytes(kReleaseParcelMagic, 8, false);
  u64_(image.count);
  bytes(image.items, image.count, true);
  u64_(types);
}

void ParcelWriter::dev_head(u64 types) {
  bytes(kDevParcelMagic, 8, false);
  u64_(types);
}

bool release_parcel_from_dev(u32 db_handle, const char* dev_parcel, vn::Array<u8>& out, std::string& why) {
  if (!db::data(db_handle)) {
    why = "the database is not live";
    return false;
  }
  u64 size = 0;
  u8* file = dev_parcel ? io::read_file(dev_parcel, &size) : nullptr;
  if (!file) {
    why = std::string("the dev parcel `") + (dev_parcel ? dev_parcel : "") + "` cannot be read";
    return false;
  }
  std::vector<DevParcelType> index;
  ByteReader check(file, size);
  bool ok = walk_dev(check, false, 0, {}, &index);
  free(file);
  if (!ok) {
    why = "the dev parcel was refused: " + check.error();
    return false;
  }
  vn::Array<u8> image(allocator()), bytes(allocator());
  db::compile(db_handle, image);
  ParcelWriter w{bytes};
  w.release_head(image, index.size());
  // Every file the dev parcel names goes in whole; one that cannot be read fails the parcel.
  auto put_file = [&](const std::string& path) {
    u64 length = 0;
    u8* data = io::read_file(path.c_str(), &length);
    if (!data) {
      why = "`" + path + "` cannot be read";
      return false;
    }
    w.u64_(length);
    w.bytes(data, length, true);
    free(data);
    return true;
  };
  for (const DevParcelType& type : index) {
    w.text(type.name);
    if (type.block_path.empty())
      w.u64_(0);
    else if (!put_file(type.block_path))
      return false;
    w.u64_(type.artifacts.size());
    for (const auto& [id, path] : type.artifacts) {
      w.text(id);
      if (!put_file(path)) return false;
    }
  }
  w.u64_(0);
  vn::array::append(out, bytes.items, bytes.count);
  return true;
}

// --- loaders ---------------------------------------------------------------------------

void block_def_loader(ID32, const vn::Array<ID32>&, const vn::Array<ID32>& data, ID32) {
  spdlog::debug("vorn / assets / dev / loading block_def.asset\n");
  for (ID32 id : data) {
    spdlog::debug("vorn / assets / release /    - loading block def `{}`\n", parcel_text_of(id));
    u64 size = 0;
    bool owned = false;
    const u8* bytes = get_data(kBlockDefType, id, &size, &owned);
    if (!bytes) {
      spdlog::error("uh oh, failed to load block definition for `{}`?\n", parcel_text_of(id));
      continue;
    }
    blocks::define(id, (const char*)bytes, size);
    if (owned) free((void*)bytes);
  }
}

void asset_meta_loader(ID32 type, const vn::Array<ID32>&, const vn::Array<ID32>& data, ID32) {
  spdlog::debug("vorn / assets / meta / loading asset.meta.asset\n");
  for (ID32 id : data) {
    spdlog::debug("vorn / assets / meta /    - loading asset meta `{}`\n", parcel_text_of(id));
    u64 size = 0;
    bool owned = false;
    const u8* bytes = get_data(type, id, &size, &owned);
    if (!bytes) {
      spdlog::error("uh oh, failed to load asset meta for `{}`?\n", parcel_text_of(id));
      continue;
    }
    if (size < 8 || (memcmp(bytes, blocks::kBlockMagic, 8) != 0 && memcmp(bytes, blocks::kBlockMagicLegacy, 8) != 0)) {
      spdlog::error(
          "The data does not contain a valid vorn block for asset metadata (header mismatch, expected `VORNBLOC` or "
          "`VORNBLCK`)\n");
      if (owned) free((void*)bytes);
      continue;
    }
    BlockStruct block = blocks::parse(bytes, size);
    if (owned) free((void*)bytes);
    if (!blocks::valid_block(block)) continue;
    spdlog::debug("vorn / assets / meta /    - loading `{}` asset meta items\n", blocks::instance_count(block));
    detail::set_asset_meta_block(block);
    spdlog::debug("vorn / assets / meta /    - now at `{}` asset meta items total\n", blocks::instance_count(block));
  }
  set_handle(type, type, detail::get_asset_meta_block());
}

std::string unit_library_path(const char* asset_text, std::string* why) {
  auto refuse = [&](const char* reason) {
    if (why) *why = reason;
    return std::string();
  };
  if (!asset_text || !asset_text[0]) return refuse("no library name");
  std::string_view text(asset_text);
  size_t slash = text.rfind('/');
  std::string_view name = slash == std::string_view::npos ? text : text.substr(slash + 1);
  if (name.find('\\') != std::string_view::npos || name.find("..") != std::string_view::npos)
    return refuse("a library name with a separator or `..`");
  if (name.size() <= 6 || name.substr(0, 3) != "lib" || !ends_with(name, ".so"))
    return refuse("a plugin library is named lib*.so");
  char* exe = io::process_path();
  std::string exe_path = exe ? exe : "";
  free(exe);
  size_t cut = exe_path.rfind('/');
  if (exe_path.empty() || exe_path[0] != '/' || cut == std::string::npos)
    return refuse("the executable's folder is unknown");
  std::string out = exe_path.substr(0, cut) + "/bin/" + kUnitArch + "/" + std::string(name);
  if (out.size() >= 4096) return refuse("the library path is too long");
  return out;
}

PluginLoadFn set_plugin_loader(PluginLoadFn fn) {
  PluginLoadFn earlier = std::move(g_plugin_loader);
  g_plugin_loader = std::move(fn);
  return earlier;
}

void unit_loader(ID32 type, const vn::Array<ID32>& rows, const vn::Array<ID32>&, ID32) {
  spdlog::info("vorn / assets / unit / loading unit assets\n");
  static const ID32 kModule = core::id32("module"), kLibs = core::id32("libs"), kOs = core::id32("os"),
                    kArch = core::id32("arch"), kPath = core::id32("path");
  const ID32 want_os = core::id32(kUnitOs), want_arch = core::id32(kUnitArch);
  for (ID32 id : rows) {
    spdlog::debug("vorn / assets / unit /    - processing `{}`\n", parcel_text_of(id));
    if (is_loaded(type, id)) continue;
    BlockStruct block = get_block(type);
    blocks::BlockInstance row = blocks::valid_block(block) ? blocks::get_instance(block, id) : 0;
    if (!blocks::valid_block(block) || !row || !blocks::valid_instance(block, row)) {
      spdlog::error("vorn / assets / unit / no block data for `{}`\n", parcel_text_of(id));
      continue;
    }
    i32 libs_field = blocks::get_field_index(block, kLibs);
    i32 libs = libs_field >= 0 ? blocks::field_array_count(block, row, libs_field) : 0;
    spdlog::info("vorn / assets / unit / `{}` has {} libs\n", parcel_text_of(id), libs);
    i32 module_field = blocks::get_field_index(block, kModule);
    ID32 module = module_field >= 0 ? blocks::field_get<ID32>(block, row, module_field) : 0;
    std::string path;
    for (i32 e = 0; e < libs && path.empty(); ++e) {
      AssetView lib = AssetView(block, row).object(kLibs, (u32)e);
      if (!lib.valid) continue;
      auto read_id = [&](ID32 field) {
        i32 f = blocks::get_field_index(lib.block, field);
        return f >= 0 ? blocks::field_get<ID32>(lib.block, lib.instance, f) : ID32(0);
      };
      if (read_id(kOs) != want_os || read_id(kArch) != want_arch) continue;
      ID32 lib_id = read_id(kPath);
      if (!lib_id) {
        spdlog::error("vorn / assets / unit / empty lib path in `{}`\n", parcel_text_of(id));
        continue;
      }
      DBItem record = db::asset_from_id(db::get_default(), lib_id);
      if (record.path && record.path_len > 0) {
        std::string_view file(record.path, (size_t)record.path_len);
        size_t slash = file.rfind('/');
        std::string_view name = slash == std::string_view::npos ? file : file.substr(slash + 1);
        if (file[0] == '/' && name.substr(0, 3) == "lib" && ends_with(name, ".so")) {
          path = std::string(file);
          continue;
        }
        spdlog::error("vorn / assets / unit / refused lib `{}` in `{}`: a plugin library is an absolute lib*.so\n",
                      file, parcel_text_of(id));
        continue;
      }
      const char* text = strings::initialized() ? strings::find_text(lib_id) : nullptr;
      if (!text) {
        spdlog::error("vorn / assets / unit / null string for lib path in `{}`\n", parcel_text_of(id));
        continue;
      }
      std::string why;
      path = unit_library_path(text, &why);
      if (path.empty()) spdlog::error("vorn / assets / unit / refused lib `{}` in `{}`: {}\n", text, parcel_text_of(id), why);
    }
    if (path.empty()) {
      spdlog::debug("vorn / assets / unit / no lib for os=`{}` arch=`{}` in `{}`\n", kUnitOs, kUnitArch,
                    parcel_text_of(id));
      continue;
    }
    spdlog::info("vorn / assets / unit / loading plugin `{}` from `{}`\n", parcel_text_of(id), path);
    if (g_plugin_loader)
      g_plugin_loader(path.c_str(), id, module);
    else
      spdlog::error("vorn / assets / unit / no plugin host: `{}` not loaded\n", path);
  }
}

void script_loader(ID32 type, const vn::Array<ID32>& rows, const vn::Array<ID32>& data, ID32 tag) {
  if (tag != kScriptReloadTag) return;
  auto unload = [&](ID32 id) {
    if (!is_loaded(type, id)) return;
    const char* name = strings::initialized() ? strings::find_text(id) : nullptr;
    if (!name) return;
    spdlog::debug("vorn / script loader / reload, clearing out module `{}`\n", name);
    if (g_script_unloader) g_script_unloader(name);
  };
  for (ID32 id : data) unload(id);
  for (ID32 id : rows) unload(id);
}

void settings_loader(ID32 type, const vn::Array<ID32>&, const vn::Array<ID32>& data, ID32) {
  for (ID32 id : data) {
    u64 size = 0;
    bool owned = false;
    const u8* bytes = get_data(type, id, &size, &owned);
    const char* name = strings::initialized() ? strings::find_text(id) : nullptr;
    const u32 kept = settings::remember_text(name ? name : "", get_handle(type, id), bytes, bytes ? size : 0);
    if (owned) free((void*)bytes);
    if (kept) set_handle(type, id, kept);
  }
}

void register_builtin_loaders() {
  if (!has_loader(kAssetMetaType)) register_loader(kAssetMetaType, asset_meta_loader);
  if (!has_loader(kUnitType)) register_loader(kUnitType, unit_loader);
  if (!has_loader(kSettingsType)) register_loader(kSettingsType, settings_loader);
  if (!has_loader(kScriptType)) register_loader(kScriptType, script_loader);
  if (!has_loader(kBlockDefType)) register_loader(kBlockDefType, block_def_loader);
}

blocks::BlockStruct asset_meta_block() { return detail::get_asset_meta_block(); }

}  // namespace vorn::assets
