#pragma once
// The ZEDE parser: tree-sitter parses one text (a target's prelude followed by
// the source), a walk reports every ERROR and MISSING node, and a builder turns
// the parse tree into an emslc::Node module. Also the readers of single tokens
// (node text, metas, doc strings, raw strings) and the number conversions.

#include <tree_sitter/api.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/runtime/core/vorn.stack.h"
#include "shader_compiler/front/emslc.tree.h"

extern "C" const TSLanguage* tree_sitter_zede(void);

namespace emslc {

// Trees deeper than this stop the build with one "syntax-error" report.
constexpr int kMaxNesting = 1000;
// Stack that a build, or any later pass over the tree, at kMaxNesting levels takes in this
// build, with room to spare: our frames (the build's deepest, about 1.6 KB a level at -O2 and
// 10 KB under ASan + UBSan at -O0) and the system shader compiler's own descent over the text
// a back end writes (about 2 MB, in any build). The parser and the compile run their work on a
// thread of this stack when the calling thread has less left.
constexpr size_t kNestingStack = vorn::stack::scaled(size_t{kMaxNesting} * 2048) + (size_t{4} << 20);
// Stack the build keeps free below its deepest level: deeper still, it stops with a
// "syntax-error" as at the limit.
constexpr size_t kBuildReserve = vorn::stack::scaled(size_t{32} << 10);

// Parses `text` into `out` (null only when no tree could be made). `error_count`
// is written once at the end: the number of ERROR and MISSING nodes plus the
// top-level nodes that are no declaration. Reports go to `errors` when given.
void parse_module(NodePtr& out, std::string_view text, int unused, int& error_count,
                  std::vector<CompileError>* errors);

// The same with another language record (a refused record is reported).
void parse_module_with(const TSLanguage* language, NodePtr& out, std::string_view text, int& error_count,
                       std::vector<CompileError>* errors);

// Syntax walk and module build over a tree that tree-sitter made of `text`.
// With no tree: error count 1 and a null module.
void build_from_tree(NodePtr& out, const TSTree* tree, std::string_view text, int& error_count,
                     std::vector<CompileError>* errors);

// A parser kept for many texts in turn; holds the tree of its last parse.
class Parser {
 public:
  static Parser* create();
  static void destroy(Parser* parser);
  void parse(NodePtr& out, std::string_view text, int unused, int& error_count, std::vector<CompileError>* errors);

 private:
  Parser() = default;
  ~Parser();
  TSParser* parser_ = nullptr;
  TSTree* tree_ = nullptr;
  bool ready_ = false;
};

// The bytes of a grammar node, never past the end of `text`; throws
// std::out_of_range when the node starts beyond it.
std::string_view node_text(TSNode node, std::string_view text);
// A `meta` node from a meta token ("#name" or "#name=value").
NodePtr build_meta(TSNode node, std::string_view text);
// The text of a "doc" entry: a raw string dedented, a plain string unquoted.
std::string doc_text(TSNode node, std::string_view text);
// The content of a triple-quoted literal, with the closing line's indentation removed.
std::string raw_string_text(std::string_view literal);

// Number conversions of literals, with base 0 prefixes (0x hex, leading-0 octal)
// and the stop-at-first-other-character rule; results clamp to 32 bits.
int32_t to_int32(std::string_view digits);
uint32_t to_uint32(std::string_view digits);
float to_float(std::string_view digits);

}  // namespace emslc
