#pragma once
// Helpers shared by the shader compiler's suites: one parse with its results,
// reports written as one line each, and trees built by hand (meta lists, member
// chains, the deepest expressions the parser builds) with no resolved types.

#include <initializer_list>
#include <utility>
#include <string>
#include <string_view>
#include <vector>

#include "shader_compiler/front/emslc.parse.h"

namespace emslc::testing {

struct Parsed {
  NodePtr module;
  int count = -1;
  std::vector<CompileError> errors;
};

inline Parsed parse(std::string_view text) {
  Parsed p;
  parse_module(p.module, text, 0, p.count, &p.errors);
  return p;
}

// "code: message @line:column-end_line:end_column", one per report, "; " between.
template <class Report>
std::string reports(const std::vector<Report>& list) {
  std::string out;
  for (const Report& r : list) {
    if (!out.empty()) out += "; ";
    out += r.code + ": " + r.message + " @" + std::to_string(r.line) + ':' + std::to_string(r.column) + '-' +
           std::to_string(r.end_line) + ':' + std::to_string(r.end_column);
  }
  return out;
}

// Meta nodes of (name, value) pairs; a null value is a meta without one.
inline NodeList metas(std::initializer_list<std::pair<const char*, const char*>> items) {
  NodeList out;
  for (const auto& [name, value] : items) {
    Meta m;
    m.name = name;
    if (value) m.value = value;
    out.push_back(make_node(NodeKind::meta, make_payload(std::move(m)), {}));
  }
  return out;
}

// A member access root.a.b... built by hand, rooted at an identifier or any node.
inline NodePtr member_chain(NodePtr root, std::initializer_list<const char*> members) {
  for (const char* m : members) {
    Member access;
    access.object = std::move(root);
    access.member = m;
    root = make_node(NodeKind::member_expression, make_payload(std::move(access)), {});
  }
  return root;
}

// The deepest expressions the parser builds: kMaxNesting unary minuses over `a`, and
// kMaxNesting additions of `b` to `a`; and whether an emitter wrote them whole, as
// "-(-(...-(-a)...))" and "((...(a + b) + b)...)".
struct NestedTrees {
  NodePtr unary, binary;
};
inline NestedTrees nested_trees() {
  NestedTrees t{make_identifier("a"), make_identifier("a")};
  for (int i = 0; i < kMaxNesting; ++i) {
    Unary u;
    u.op = UnaryOp::minus;
    u.operand = std::move(t.unary);
    t.unary = make_node(NodeKind::unary_expression, make_payload(std::move(u)), {});
    Binary b;
    b.op = BinaryOp::add;
    b.left = std::move(t.binary);
    b.right = make_identifier("b");
    t.binary = make_node(NodeKind::binary_expression, make_payload(std::move(b)), {});
  }
  return t;
}
inline bool unary_chain_whole(const std::string& text) {
  return text.size() == 3u * kMaxNesting - 1 && text.starts_with("-(-(") &&
         text.ends_with("-(-a" + std::string(kMaxNesting - 1, ')'));
}
inline bool binary_chain_whole(const std::string& text) {
  return text.starts_with(std::string(kMaxNesting, '(') + "a + b)") && text.ends_with(" + b)");
}

}  // namespace emslc::testing
