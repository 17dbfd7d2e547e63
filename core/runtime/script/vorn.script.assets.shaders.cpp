// "vorn: assets": shader builds from scripts. compile_shaders_(_,_) reads a build request row
// (items of source, output, targets, import folders and options), compiles every item through
// the ZEDE compiler on the task workers (or in order on this thread), writes each library
// and fills the row's results; shader_imports(_,_) lists one shader asset's imports and the
// assets they resolve to. The row and the VM are touched only before and after the build.

#include <cstring>
#include <map>
#include <string>

#include <spdlog/spdlog.h>

#include "core/runtime/core/vn/memory.h"
#include "core/runtime/io/vorn.io.h"
#include "core/runtime/render/vorn.render.basis.row.h"
#include "core/runtime/script/vorn.script.assets.h"
#include "core/runtime/script/vorn.script.h"
#include "core/runtime/strings/vorn.strings.intern.h"
#include "core/runtime/blocks/vorn.blocks.h"
#include "core/runtime/vorn.runtime.h"
#include "shader_compiler/driver/emslc.driver.h"
#include "shader_compiler/driver/emslc.imports.h"

namespace vorn::script::assets {

namespace {

namespace as = vorn::assets;
namespace adb = vorn::assets::db;
namespace bk = vorn::blocks;
namespace rows = vorn::render::rows;
using as::AssetView;

struct ShaderCompileItem {
  const char* source_path = nullptr;
  const char* output_path = nullptr;
  const char* debug_out_dir = nullptr;
  vn::Array<const char*> targets;
  vn::Array<const char*> import_namespaces;
  vn::Array<const char*> import_dirs;
  bool debug = false;
  bool release = false;
  i32 verbosity = 0;
  std::string error_text;
  bool success = false;
  u32 compile_ms = 0;
  explicit ShaderCompileItem(vn::Allocator* a) : targets(a), import_namespaces(a), import_dirs(a) {}
};

const char* or_null(const char* text) { return text ? text : "(null)"; }

void read_item(const AssetView& e, ShaderCompileItem& item) {
  if (!e.valid) return;
  item.source_path = row_text(e, core::id32("source_path"));
  item.output_path = row_text(e, core::id32("output_path"));
  item.debug_out_dir = row_text(e, core::id32("debug_out_dir"));
  for (i32 t = 0, n = rows::row_count(e, core::id32("targets")); t < n; ++t)
    if (const char* target = row_text(e, core::id32("targets"), t)) vn::array::push(item.targets, target);
  for (i32 k = 0, n = rows::row_count(e, core::id32("import_paths")); k < n; ++k) {
    AssetView pair = e.object(core::id32("import_paths"), (u32)k);
    const char* ns = pair.valid ? row_text(pair, core::id32("namespace")) : nullptr;
    const char* dir = pair.valid ? row_text(pair, core::id32("dir")) : nullptr;
    if (!ns || !dir) continue;
    vn::array::push(item.import_namespaces, ns);
    vn::array::push(item.import_dirs, dir);
  }
  item.debug = rows::row_bool(e, core::id32("debug"), false);
  item.release = rows::row_bool(e, core::id32("release"), false);
  item.verbosity = (i32)rows::row_num(e, core::id32("verbosity"), 0);
}

// The item's first path that climbs out with "..", or null.
const char* climbing_path(const ShaderCompileItem& item) {
  for (const char* p : {item.source_path, item.output_path, item.debug_out_dir})
    if (path_climbs(p)) return p;
  for (const char* p : item.import_dirs)
    if (path_climbs(p)) return p;
  return nullptr;
}

// A diagnostic position, 1-based in the file it came from when the line maps back through the
// expanded source, else in the compiled text.
std::string position(i32 line, i32 column, i32 prelude_lines, const std::vector<emslc::LineOrigin>& origins) {
  i64 k = (i64)line - prelude_lines;
  i32 shown = k >= 0 && k < (i64)origins.size() ? origins[(size_t)k].line : line + 1;
  return std::to_string(shown) + ":" + std::to_string(column + 1);
}

const char* debug_extension(const std::string& backend) {
  if (backend.starts_with("hlsl")) return ".hlsl";
  if (backend.starts_with("wgsl")) return ".wgsl";
  if (backend.starts_with("msl")) return ".msl";
  return ".glsl";
}

void diagnostics_text(const ShaderCompileItem& item, const emslc::CompileResult& r, std::string& out) {
  for (const emslc::CompileError& e : r.errors)
    out += "parse " + position(e.line, e.column, r.prelude_lines, r.origins) + " " + e.message + "\n";
  for (const emslc::Diagnostic& d : r.diagnostics) {
    i32 severity = (i32)d.severity;
    if (severity > 2 || (severity == 2 && item.verbosity < 1)) continue;
    out += (severity == 2 ? "warning " : "error ") + position(d.line, d.column, r.prelude_lines, r.origins) + " " +
           d.message + "\n";
  }
  std::string base;
  if (item.debug_out_dir && item.source_path) base = emslc::path_file_name(item.source_path);
  for (const emslc::TargetResult& t : r.targets)
    for (const emslc::FunctionOutput& f : t.functions) {
      if (f.error.empty()) continue;
      out += "backend `" + t.target + "` / stage `" + f.stage + "` `" + f.name + "`";
      if (item.debug_out_dir && !base.empty())
        out += std::string(" (debug at ") + item.debug_out_dir + "/" + base + "." + t.target + "." + f.name +
               debug_extension(t.target) + ")";
      out += ":\n" + f.error;
      if (f.error.back() != '\n') out += "\n";
    }
  if (out.empty()) out = "compile failed but no diagnostics were produced (binary empty? check emslc verbosity)\n";
}

void log_library(const ShaderCompileItem& item, const emslc::CompileResult& r) {
  if (!spdlog::should_log(spdlog::level::debug)) return;
  const char* source = item.source_path ? item.source_path : "";
  spdlog::debug("vorn / assets / shaders / saved / `{}` -> {} bytes, {} backends\n", source, r.library.size(), r.targets.size());
  for (const emslc::TargetResult& t : r.targets) {
    spdlog::debug("vorn / assets / shaders / saved /   backend `{}` : {} shaders\n", t.target, t.functions.size());
    for (const emslc::FunctionOutput& f : t.functions) {
      u64 code = !f.bytecode.empty() ? f.bytecode.size() : !f.spirv.empty() ? f.spirv.size() * 4 : f.code.size();
      spdlog::debug("vorn / assets / shaders / saved /     function `{}` stage `{}` code {} bytes, {} inputs, {} meta\n",
                    f.name, f.stage, code, f.inputs.size(), f.metas.size());
      for (const emslc::Meta& m : f.metas)
        spdlog::debug("vorn / assets / shaders / saved /       meta `{}` = `{}`\n", m.name, m.value.value_or(""));
      for (const emslc::FunctionInput& in : f.inputs) {
        spdlog::debug("vorn / assets / shaders / saved /       input `{}` type `{}` is_buffer {} binding {}\n", in.name,
                      in.type, in.is_buffer, in.binding);
        for (const auto& [kind, list] : in.resources)
          for (const emslc::Resource& res : list)
            spdlog::debug(
                "vorn / assets / shaders / saved /         {} `{}` `{}` container `{}` input `{}` target `{}` array {} "
                "binding {} access {}\n",
                emslc::resource_kind_name(kind), res.name, res.type, res.container, res.input, res.target, res.array,
                res.binding, res.access);
      }
    }
  }
}

void build_item(ShaderCompileItem& item) {
  f64 began = runtime::now();
  if (const char* path = climbing_path(item)) {
    item.error_text = std::string("path `") + path + "` climbs out with \"..\", refused\n";
    return;
  }
  u64 size = 0;
  u8* text = item.source_path ? vorn::io::read_file(item.source_path, &size) : nullptr;
  if (!text || size == 0) {
    free(text);
    item.error_text = "could not read source file";
    return;
  }
  emslc::CompileRequest request;
  request.source.assign((const char*)text, (size_t)size);
  free(text);
  request.path = item.source_path;
  for (const char* t : item.targets) request.targets.emplace_back(t);
  request.debug = item.debug;
  request.release = item.release;
  request.parallel = true;
  request.verbosity = item.verbosity;
  for (u64 k = 0; k < item.import_namespaces.count; ++k)
    request.imports[item.import_namespaces.items[k]] = item.import_dirs.items[k];
  if (item.debug_out_dir) request.dump_dir = item.debug_out_dir;
  emslc::CompileResult result;
  try {
    result = emslc::compile_targets(request);
  } catch (const std::exception& e) {
    // A dump folder that cannot be made, or a thread that cannot start.
    result.status = 3;
    result.library.clear();
    item.error_text = std::string("compile stopped: ") + e.what() + "\n";
  }
  if (result.status == 0 && !result.library.empty()) {
    if (item.output_path && vorn::io::write_file(item.output_path, result.library.data(), result.library.size())) {
      item.success = true;
      log_library(item, result);
    } else {
      item.error_text = std::string("could not write the library to `") + or_null(item.output_path) + "`\n";
    }
  } else if (item.error_text.empty()) {
    diagnostics_text(item, result, item.error_text);
  }
  item.compile_ms = (u32)((runtime::now() - began) * 1000.0);
  spdlog::info("  vorn / assets / compile / - shader `{}` took {}ms\n", item.source_path ? item.source_path : "",
               item.compile_ms);
}

void shader_job(u32 start, u32 end, u32, void* user) {
  ShaderCompileItem** items = (ShaderCompileItem**)user;
  for (u32 i = start; i < end; ++i) build_item(*items[i]);
}

void vorn_assets_Assets_compile_shaders(WrenVM* vm) {
  bk::BlockStruct block = handle_arg(vm, 1);
  bk::BlockInstance instance = handle_arg(vm, 2);
  if (!bk::initialized() || !bk::valid_block(block) || !bk::valid_instance(block, instance)) return;
  AssetView row(block, instance);
  if (!row.valid) return;
  vn::Allocator* a = allocator() ? allocator() : vn::default_allocator();
  bool parallel = rows::row_bool(row, core::id32("parallel"), true);
  u32 count = (u32)rows::row_count(row, core::id32("items"));
  vn::Array<ShaderCompileItem*> items(a);
  if (vn::array::capacity(items) < (u64)(count)) vn::array::set_capacity(items, (u64)(count));
  for (u32 i = 0; i < count; ++i) {
    ShaderCompileItem* item = VN_NEW(a, ShaderCompileItem, a);
    vn::array::push(items, item);
    read_item(row.object(core::id32("items"), i), *item);
    spdlog::info(
        "  vorn / assets / shaders / native /  - item {} `{}` -> `{}` (debug={} release={} verbosity={} targets={} "
        "imports={})\n",
        i, or_null(item->source_path), or_null(item->output_path), item->debug, item->release, item->verbosity,
        item->targets.count, item->import_namespaces.count);
    for (u64 t = 0; t < item->targets.count; ++t)
      spdlog::info("  vorn / assets / shaders / native /      target[{}] = `{}`\n", t, item->targets.items[t]);
    for (u64 k = 0; k < item->import_namespaces.count; ++k)
      spdlog::info("  vorn / assets / shaders / native /      import[{}] `{}` => `{}`\n", k,
                   item->import_namespaces.items[k], item->import_dirs.items[k]);
  }
  spdlog::info("  vorn / assets / shaders / native / compile request {} items, parallel={}\n", count, parallel);
  f64 began = runtime::now();
  if (parallel)
    run_jobs(shader_job, count, items.items);
  else if (count)
    shader_job(0, count, 0, items.items);
  f64 total = (runtime::now() - began) * 1000.0;
  spdlog::info("  vorn / assets / compile / total of `{}` shaders took {}ms\n", count, total);
  i32 results = rows::row_field(row, core::id32("results"));
  if (results >= 0 && bk::field_is_array(block, results)) {
    bk::field_array_resize(block, instance, results, (i32)count);
    for (u32 i = 0; i < count; ++i) {
      AssetView e = row.object(core::id32("results"), i);
      if (!e.valid) continue;
      const ShaderCompileItem& item = *items.items[i];
      row_set_bool(e, core::id32("success"), item.success);
      row_set_id(e, core::id32("error_text"), vorn::strings::add(item.error_text.c_str(), (u32)item.error_text.size()));
      row_set_number(e, core::id32("compile_ms"), item.compile_ms);
    }
  }
  row_set_number(row, core::id32("total_ms"), total);
  for (ShaderCompileItem* item : items) VN_DELETE(a, item);
}

void vorn_assets_Assets_shader_imports(WrenVM* vm) {
  wrenEnsureSlots(vm, 5);
  u32 db = handle_arg(vm, 1);
  ID32 asset = id_arg(vm, 2);
  wrenSetSlotNewList(vm, 0);
  if (!asset || !adb::data(db)) return;
  as::DBItem item = adb::asset_from_id(db, asset);
  if (!item.path || item.path_len <= 0) return;
  u64 size = 0;
  u8* text = vorn::io::read_file(item.path, &size);
  if (!text) return;
  std::string source((const char*)text, (size_t)size);
  free(text);
  vn::Array<as::DBItem> shaders(vn::scratch_allocator());
  adb::list(db, "zede", nullptr, nullptr, shaders);
  emslc::ImportRegistry registry;
  for (const as::DBItem& s : shaders)
    if (s.asset_key != item.asset_key && s.id && s.path)
      registry[std::string(s.id, (size_t)s.id_len)] = std::string(s.path, (size_t)s.path_len);
  std::vector<emslc::ImportInfo> imports = emslc::scan_imports(source, item.path, registry);
  for (const emslc::ImportInfo& info : imports) {
    wrenSetSlotNewList(vm, 1);
    wrenSetSlotBytes(vm, 2, info.name.data(), info.name.size());
    wrenInsertInList(vm, 1, -1, 2);
    as::DBItem found =
        info.path.empty() ? as::DBItem{} : adb::asset_from_path(db, info.path.data(), info.path.size());
    if (found.asset && found.asset_len > 0)
      wrenSetSlotBytes(vm, 2, found.asset, (size_t)found.asset_len);
    else
      wrenSetSlotNull(vm, 2);
    wrenInsertInList(vm, 1, -1, 2);
    if (info.error.empty())
      wrenSetSlotNull(vm, 2);
    else
      wrenSetSlotBytes(vm, 2, info.error.data(), info.error.size());
    wrenInsertInList(vm, 1, -1, 2);
    wrenInsertInList(vm, 0, -1, 1);
  }
}

const Entry kShaderEntries[] = {
    {"compile_shaders_(_,_)", vorn_assets_Assets_compile_shaders},
    {"shader_imports(_,_)", vorn_assets_Assets_shader_imports},
};

}  // namespace

const Entry* shader_entries(u32* count) {
  *count = (u32)(sizeof(kShaderEntries) / sizeof(kShaderEntries[0]));
  return kShaderEntries;
}

}  // namespace vorn::script::assets
