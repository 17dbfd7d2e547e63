#pragma once

// The "vorn: assets" module in a test VM: a private asset registry, the block store, and the
// modules "vorn: blocks" and "vorn: assets" read from the engine's module folder.

#include <string>
#include <utility>

#include "core/runtime/assets/vorn.assets.tests.h"
#include "core/runtime/io/vorn.io.image.h"
#include "core/runtime/script/vorn.script.io.tests.h"
#include "core/runtime/blocks/vorn.blocks.tests.h"

namespace vorn::script::assets::testing {

using vorn::script::io::testing::ScriptVM;

// A 4 x 4 RGBA PNG whose bytes step by `step` (parent folders made); false when it cannot be
// written.
inline bool write_dot_png(const std::string& path, u32 step) {
  u8 pixels[4 * 4 * 4];
  for (u32 i = 0; i < sizeof pixels; ++i) pixels[i] = (u8)(i * step);
  vorn::io::make_parent_directory(path.c_str());
  return vorn::io::image_save(path.c_str(), pixels, 4, 4, 4, false);
}

constexpr const char* kImport = "import \"vorn: assets\" for Assets, Strings, AssetQuery, AssetState\n";

// A Wren string literal of the text.
inline std::string wren_string(const std::string& s) {
  std::string out = "\"";
  for (char c : s) {
    if (c == '"' || c == '\\' || c == '%') out += '\\';
    out += c;
  }
  return out + "\"";
}

// The asset module with a private registry, the block store, and a VM holding "vorn: blocks"
// and "vorn: assets" from the engine's module folder.
struct AssetsScript {
  vorn::assets::testing::Scope assets;
  vorn::assets::testing::ScopedRegistry registry;
  vorn::test::blocks_fixture::Scope blocks;
  ScriptVM script;
  bool modules_ok = false;
  int cases = 0;
  std::string import;
  explicit AssetsScript(std::string import_line = kImport) : import(std::move(import_line)) {
    using vorn::test::blocks_fixture::read_source;
    std::string b = read_source("modules/vorn/assets/blocks.wren"), a = read_source("modules/vorn/assets/assets.wren");
    modules_ok = !b.empty() && !a.empty() && script.interpret("vorn: blocks", b) && script.interpret("vorn: assets", a);
  }
  std::string eval(const std::string& lines) {
    std::string module = "assets_case_" + std::to_string(cases++);
    if (!script.interpret(module, import + vorn::script::io::testing::eval_source(lines))) return "<compile error>";
    return script.text_of(module, "R");
  }
  // A new database with the folder as its root, indexed through the module: its handle.
  std::string open(const std::string& root) {
    return eval("var db = Assets.db_init()\nAssets.db_add_root_path(db, \"" + root + "\", \"\", \"\")\ndb");
  }
  // Runs lines as a module of their own; its variables stay readable.
  bool run(const std::string& module, const std::string& lines) { return script.interpret(module, import + lines); }
  // Calls Assets.db_parse with exactly these bytes; the result's text ("null" or the handle).
  std::string parse(const char* bytes, size_t length) {
    WrenVM* vm = script.vm;
    wrenEnsureSlots(vm, 2);
    wrenGetVariable(vm, "vorn: assets", "Assets", 0);
    WrenHandle* call = wrenMakeCallHandle(vm, "db_parse(_)");
    wrenSetSlotBytes(vm, 1, bytes, length);
    WrenInterpretResult r = wrenCall(vm, call);
    std::string out = r != WREN_RESULT_SUCCESS                  ? "<error>"
                      : wrenGetSlotType(vm, 0) == WREN_TYPE_NULL ? "null"
                                                                 : std::to_string((u64)wrenGetSlotDouble(vm, 0));
    wrenReleaseHandle(vm, call);
    return out;
  }
};


}  // namespace vorn::script::assets::testing
