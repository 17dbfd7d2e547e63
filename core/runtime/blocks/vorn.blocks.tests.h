#pragma once

// Fixture scope and helpers shared by the blocks suites.

#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "core/runtime/strings/vorn.strings.intern.h"
#include "core/runtime/test/vorn.test.h"
#include "core/runtime/blocks/vorn.blocks.h"
#include "core/runtime/blocks/vorn.blocks.internal.h"

namespace vorn::test::blocks_fixture {

// A number value for the value-level calls.
inline blocks::BlockFieldValue number(f64 n) {
  blocks::BlockFieldValue v;
  v.type = blocks::BlockFieldType::number;
  v.as.float64 = n;
  return v;
}

// Appends a string element to an array field of a row.
inline void push_text(blocks::BlockStruct block, blocks::BlockInstance row, i32 field, i32 element, const char* text) {
  blocks::field_array_add(block, row, field);
  blocks::BlockFieldValue v;
  v.type = blocks::BlockFieldType::string;
  v.as.string = strings::add(text);
  blocks::field_set_value(block, row, field, element, v);
}

// Defines a block type again from `text` when the scope ends: a case that defines its own
// layout of an engine type puts the engine's back at every exit.
struct DefinitionPutBack {
  ID32 type;
  const char* text;
  ~DefinitionPutBack() { blocks::define(type, text, (u32)strlen(text)); }
};

// A file of the source tree by its path from the root (the working folder, else the tree).
inline std::string read_source(const char* relative) {
  namespace fs = std::filesystem;
  fs::path p = relative;
  if (!fs::exists(p)) p = fs::path(vorn::test::source_root()) / relative;
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// The handle of a block of the type that was made and destroyed again (what a stale handle
// a script kept looks like).
inline blocks::BlockStruct gone_block(ID32 type) {
  blocks::BlockStruct b = blocks::create(type);
  blocks::destroy(b);
  return b;
}

// Blocks alive in the store (a parse that fails must leave none behind).
inline i32 live_blocks() { return parray<blocks::BlockStructData*>::size(blocks::detail::g_state->block_pool); }

// Starts the string table (when the runtime has not) and a blocks store of its own, and
// defines every fixture type from core/runtime/blocks/fixtures: "X.vn" is "vorn: blocks/test/X".
// A store that was running (the engine's, in a whole run) is set aside meanwhile and comes
// back untouched at the end, so the suites after it find the engine's types and blocks.
struct Scope {
  bool owns_strings;
  blocks::detail::StoreAside aside;
  i32 fixtures = 0;
  Scope() : owns_strings(!strings::initialized()) {
    if (owns_strings) strings::init();
    aside = blocks::detail::set_aside_store();
    blocks::init();
    namespace fs = std::filesystem;
    fs::path dir = "core/runtime/blocks/fixtures";
    if (!fs::exists(dir)) dir = fs::path(vorn::test::source_root()) / dir;
    if (!fs::exists(dir)) return;
    for (const auto& entry : fs::directory_iterator(dir)) {
      if (entry.path().extension() != ".vn") continue;
      std::ifstream in(entry.path(), std::ios::binary);
      std::stringstream ss;
      ss << in.rdbuf();
      std::string text = ss.str();
      std::string name = "vorn: blocks/test/" + entry.path().stem().string();
      if (blocks::define(strings::add(name.c_str()), text.data(), text.size())) fixtures += 1;
    }
  }
  ~Scope() {
    blocks::detail::put_back_store(aside);
    if (owns_strings) strings::shutdown();
  }
  Scope(const Scope&) = delete;
  Scope& operator=(const Scope&) = delete;
};

}  // namespace vorn::test::blocks_fixture
