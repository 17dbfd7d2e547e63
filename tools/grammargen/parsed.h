#pragma once

// One text parsed with a generated language through the tree-sitter runtime, for the
// grammar suites.

#include <tree_sitter/api.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>

namespace vorn::grammargen {

struct Parsed {
  TSParser* parser = nullptr;
  TSTree* tree = nullptr;
  std::string text;

  Parsed(const TSLanguage* language, std::string input) : text(std::move(input)) {
    parser = ts_parser_new();
    if (ts_parser_set_language(parser, language))
      tree = ts_parser_parse_string(parser, nullptr, text.data(), uint32_t(text.size()));
  }
  ~Parsed() {
    if (tree) ts_tree_delete(tree);
    ts_parser_delete(parser);
  }
  Parsed(const Parsed&) = delete;
  Parsed& operator=(const Parsed&) = delete;

  TSNode root() const { return ts_tree_root_node(tree); }
  std::string sexp() const {
    if (!tree) return "(no tree)";
    char* s = ts_node_string(root());
    std::string out = s;
    std::free(s);
    return out;
  }
  std::string text_of(TSNode n) const {
    if (ts_node_is_null(n)) return "(null)";
    return text.substr(ts_node_start_byte(n), ts_node_end_byte(n) - ts_node_start_byte(n));
  }
  // The first named descendant of the given type, in pre-order.
  TSNode find(const char* type) const { return find_in(root(), type); }
  static TSNode find_in(TSNode n, const char* type) {
    if (std::strcmp(ts_node_type(n), type) == 0) return n;
    for (uint32_t i = 0; i < ts_node_named_child_count(n); ++i) {
      TSNode found = find_in(ts_node_named_child(n, i), type);
      if (!ts_node_is_null(found)) return found;
    }
    return TSNode{};
  }
  std::string field_text(TSNode n, const char* name) const {
    return text_of(ts_node_child_by_field_name(n, name, uint32_t(std::strlen(name))));
  }
};

}  // namespace vorn::grammargen
