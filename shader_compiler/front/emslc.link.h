#pragma once
// Namespaces: constants and functions after a #namespace=name meta are renamed
// to name_short, qualified references (name.short) become identifiers of the
// mangled name, and bare uses of a short name are reported and repaired.

#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "shader_compiler/front/emslc.tree.h"

namespace emslc {

using NamespaceTable = std::unordered_map<std::string, SymbolMap, TextHash, std::equal_to<>>;

struct NamespacedName {
  std::string namespace_name;
  std::string mangled_name;
  bool is_function = false;
};
using BareNameTable = std::unordered_map<std::string, NamespacedName, TextHash, std::equal_to<>>;

// Renames the namespaced declarations of `module` and rewrites their uses in
// place; reports go to `diagnostics`. Returns each namespace's short-to-mangled map.
NamespaceTable link_namespaces(Node& module, std::vector<Diagnostic>& diagnostics);

// The value of the first "namespace" meta that has one; empty when none has.
std::string namespace_of(const NodeList& metas);

// The reference walk over `node` and everything below it.
void resolve_namespace_refs(Node& node, const NamespaceTable& namespaces, const BareNameTable& bare,
                            std::vector<Diagnostic>& diagnostics);

}  // namespace emslc
