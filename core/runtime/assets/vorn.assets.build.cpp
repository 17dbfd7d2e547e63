// The registered asset compilers and the development build of a database: index, compile,
// commit, then load the outputs through a dev parcel written beside them.

#include "core/runtime/assets/vorn.assets.build.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <spdlog/spdlog.h>

#include "core/runtime/assets/vorn.assets.internal.h"
#include "core/runtime/assets/vorn.assets.parcel.h"
#include "core/runtime/io/vorn.io.h"
#include "core/runtime/strings/vorn.strings.intern.h"
#include "core/runtime/vn/vorn.vn.h"

namespace vorn::assets {

namespace {

struct CompilerEntry {
  u32 handle = 0;
  AssetCompiler compiler;
};

std::vector<CompilerEntry> g_compilers;
u32 g_next_compiler = 1;

std::string item_text(const char* text, i32 length) { return text ? std::string(text, (size_t)length) : std::string(); }

// The output file of a record for a compiler: named by the FNV-1a 64 of the asset text.
std::string output_path(const std::string& folder, const AssetCompiler& c, const DBItem& item) {
  char name[17];
  snprintf(name, sizeof(name), "%016llx", (unsigned long long)compile_hash(item_text(item.asset, item.asset_len).c_str()));
  return folder + "/" + c.type + "/" + name;
}

bool compile_one(DBData& d, const AssetCompiler& c, const DBItem& item, const std::string& out_path) {
  vn::Array<u8> out(allocator());
  std::string error;
  std::string asset = item_text(item.asset, item.asset_len);
  bool ok = c.compile && c.compile(item, out, error);
  if (ok) {
    std::string folder = out_path.substr(0, out_path.rfind('/'));
    if (io::make_directory(folder.c_str()) != 0 || !io::write_file(out_path.c_str(), out.items, out.count)) {
      ok = false;
      error = "its output `" + out_path + "` could not be written";
    }
  }
  if (!ok) {
    spdlog::error("vorn / assets / build / `{}` failed to compile `{}`: {}\n", c.type, asset, error);
    return false;
  }
  db_unmodified(d, c.type.c_str(), c.version.c_str(), item.asset_key);
  spdlog::debug("vorn / assets / build / `{}` compiled `{}`\n", c.type, asset);
  return true;
}

// Block type definitions: the VN text is its own compiled form once it reads as a `block`.
bool compile_block_definition(const DBItem& item, vn::Array<u8>& out, std::string& error) {
  u64 size = 0;
  u8* bytes = item.path ? io::read_file(item.path, &size) : nullptr;
  if (!bytes) {
    error = "the file cannot be read";
    return false;
  }
  bool ok = false;
  {
    VNParser parser(item.asset_key, (const char*)bytes, size);
    if (parser.errors.count > 0) {
      vn::Array<char> message(allocator());
      vn_error_message(message, parser.errors.items[0]);
      error = "not VN text: " + std::string(message.items, message.count);
    } else if (!parser.root["block"].is_node()) {
      error = "no `block` node";
    } else {
      ok = true;
    }
  }
  if (ok) vn::array::append(out, bytes, size);
  free(bytes);
  return ok;
}

}  // namespace

namespace detail {

void clear_compilers() { g_compilers.clear(); }

}  // namespace detail

u32 register_compiler(AssetCompiler compiler) {
  if (!initialized()) return 0;
  u32 handle = g_next_compiler++;
  g_compilers.push_back({handle, std::move(compiler)});
  return handle;
}

bool unregister_compiler(u32 handle) {
  for (size_t i = 0; i < g_compilers.size(); ++i)
    if (g_compilers[i].handle == handle) {
      g_compilers.erase(g_compilers.begin() + (i64)i);
      return true;
    }
  return false;
}

void register_builtin_compilers() {
  for (const CompilerEntry& e : g_compilers)
    if (e.compiler.type == "block_def") return;
  AssetCompiler c;
  c.type = "block_def";
  c.version = "1";
  c.extensions = "vn";
  c.subtype = "block";
  c.output_type = "vorn: type/block_def.asset";
  // The block type's id is the asset text without the ".vn": "<id>.block".
  c.artifact_id = [](const DBItem& item) { return item_text(item.id, item.id_len) + ".block"; };
  c.compile = compile_block_definition;
  register_compiler(std::move(c));
}

DevBuildReport dev_build(u32 handle, ID32 tag) {
  DevBuildReport report;
  DBData* d = detail::db_live(handle, "dev build");
  if (!d) return report;
  if (d->roots.count == 0) {
    spdlog::info("vorn / assets / build / database {} has no roots, nothing to build\n", handle);
    report.ok = true;
    return report;
  }
  for (i32 r = 0; r < (i32)d->roots.count; ++r) db::index_root(handle, r);
  std::string folder = std::string(d->roots.items[0].path) + "/.vorn/build";

  // The compilers may change while they run: work on a copy.
  std::vector<CompilerEntry> compilers = g_compilers;
  struct Output {
    std::string type;
    std::string id;
    std::string path;
  };
  std::vector<Output> outputs;
  vn::Allocator* a = allocator();
  for (const CompilerEntry& e : compilers) {
    const AssetCompiler& c = e.compiler;
    const char* subtype = c.subtype.empty() ? nullptr : c.subtype.c_str();
    vn::Array<DBItem> todo(a), all(a);
    db_modified_filtered(*d, c.type.c_str(), c.version.c_str(), c.extensions.c_str(), subtype, todo);
    db::list(handle, c.extensions.c_str(), subtype, nullptr, all);
    vn::Hash<bool> failed(a), done(a);
    for (const DBItem& item : todo) {
      if (item.is_folder) continue;
      vn::hash::set(done, item.asset_key, true);
      if (compile_one(*d, c, item, output_path(folder, c, item)))
        ++report.compiled;
      else
        vn::hash::set(failed, item.asset_key, true), ++report.failed;
    }
    // Records up to date whose output went missing compile again.
    for (const DBItem& item : all) {
      if (item.is_folder || vn::hash::has(done, item.asset_key)) continue;
      std::string path = output_path(folder, c, item);
      if (io::exists(path.c_str())) continue;
      if (compile_one(*d, c, item, path))
        ++report.compiled;
      else
        vn::hash::set(failed, item.asset_key, true), ++report.failed;
    }
    for (const DBItem& item : all) {
      if (item.is_folder || vn::hash::has(failed, item.asset_key)) continue;
      std::string path = output_path(folder, c, item);
      if (!io::exists(path.c_str())) continue;
      std::string id = c.artifact_id ? c.artifact_id(item) : item_text(item.id, item.id_len);
      outputs.push_back({c.output_type, id, path});
    }
  }
  db::commit(handle);
  db::commit_post(handle);

  // One dev parcel of every output, grouped by type in first-seen order.
  std::vector<std::string> types;
  for (const Output& o : outputs)
    if (std::find(types.begin(), types.end(), o.type) == types.end()) types.push_back(o.type);
  vn::Array<u8> bytes(a);
  ParcelWriter w{bytes};
  w.dev_head(types.size());
  for (const std::string& type : types) {
    u64 count = 0;
    for (const Output& o : outputs) count += o.type == type;
    w.text(type);
    w.u32_(0);
    w.u64_(count);
    for (const Output& o : outputs)
      if (o.type == type) {
        w.text(o.id);
        w.text(o.path);
      }
  }
  std::string parcel = folder + "/startup.parcel";
  if (io::make_directory(folder.c_str()) != 0 || !io::write_file(parcel.c_str(), bytes.items, bytes.count)) {
    spdlog::error("vorn / assets / build / the start-up parcel `{}` could not be written\n", parcel);
    return report;
  }
  report.ok = dev_load_parcel(parcel.c_str(), tag);
  if (report.ok) report.loaded = (i32)outputs.size();
  spdlog::info("vorn / assets / build / {} compiled, {} failed, {} loaded\n", report.compiled, report.failed,
               report.loaded);
  return report;
}

void startup_build() {
  if (!initialized()) return;
  u32 handle = db::get_default();
  if (!db::data(handle)) {
    spdlog::debug("vorn / assets / build / no default database, nothing to build\n");
    return;
  }
  dev_build(handle, kStartupTag);
}

}  // namespace vorn::assets
