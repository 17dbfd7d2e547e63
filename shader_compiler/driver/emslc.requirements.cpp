#include "shader_compiler/driver/emslc.requirements.h"

#include <cstdlib>
#include <deque>
#include <unordered_map>

#include "shader_compiler/driver/emslc.emit.h"
#include "shader_compiler/front/emslc.builtins.h"
#include "shader_compiler/sema/emslc.uses.h"

namespace emslc {

const char* const kFeatureNames[8] = {"compute",        "storage_buffers", "barriers",       "shader_bitops",
                                      "shader_packing", "subgroups",       "texture_gather", "image_arrays"};

TargetFeatures parse_glsl_target(std::string_view target) {
  TargetFeatures f;
  // WGSL and Metal bind no image arrays here (each image is one texture slot there); they bind
  // the elements of one as images of their own.
  if (target.starts_with("wgsl") || target.starts_with("msl")) f.has[7] = false, f.split_image_arrays = true;
  if (target.size() <= 3 || target.substr(0, 4) != "glsl") return f;
  size_t dot = target.find('.');
  if (dot == std::string_view::npos) return f;
  std::string_view rest = target.substr(dot + 1);
  size_t second = rest.find('.');
  std::string version_text(rest.substr(0, second));
  std::string_view suffix = second == std::string_view::npos ? std::string_view() : rest.substr(second + 1);
  int version = std::atoi(version_text.c_str());
  if (suffix == "vulkan") return f;
  if (suffix == "es") {
    bool v = version >= 310;
    f.has = {v, v, v, v, v, false, v, true};
  } else {
    f.has = {version >= 430, version >= 430, version >= 430, version >= 400,
             version >= 410, version >= 450, version >= 400, true};
  }
  return f;
}

bool feature_supported(const TargetFeatures& features, std::string_view name) {
  for (size_t i = 0; i < features.has.size(); ++i)
    if (name == kFeatureNames[i]) return features.has[i];
  return true;
}

bool uses_storage_buffer(const NodeList& declarations, const Node& stage_function) {
  for (const NodePtr& p : stage_function.as<StageFunction>().parameters) {
    if (!p || p->kind != NodeKind::variable) continue;
    const std::string& type = p->as<Variable>().type;
    if (const Node* d = find_input_block_node(declarations, type))
      for (const NodePtr& m : d->as<InputBlock>().metas)
        if (m && m->kind == NodeKind::meta && m->as<Meta>().name == "buffer") return true;
  }
  return false;
}

bool uses_image_array(const NodeList& declarations, const Node& stage_function) {
  for (const NodePtr& p : stage_function.as<StageFunction>().parameters) {
    if (!p || p->kind != NodeKind::variable) continue;
    const std::string& type = p->as<Variable>().type;
    if (const Node* d = find_input_block_node(declarations, type))
      for (const NodePtr& f : d->as<InputBlock>().fields)
        if (f && f->kind == NodeKind::variable && f->as<Variable>().array_size != 0 &&
            f->as<Variable>().type.find("image") != std::string::npos)
          return true;
  }
  return false;
}

bool image_arrays_split(const NodeList& declarations, const Node& stage_function) {
  // The parameters whose blocks hold image arrays, and those arrays' names.
  std::unordered_map<std::string, StringSet, TextHash, std::equal_to<>> arrays;
  for (const NodePtr& p : stage_function.as<StageFunction>().parameters) {
    if (!p || p->kind != NodeKind::variable) continue;
    const Variable& param = p->as<Variable>();
    for (const NodePtr& d : declarations) {
      if (!d || d->kind != NodeKind::input_block || d->as<InputBlock>().name != param.type) continue;
      for (const NodePtr& f : d->as<InputBlock>().fields) {
        if (!f || f->kind != NodeKind::variable) continue;
        const Variable& v = f->as<Variable>();
        if (v.array_size == 0 || v.type.find("image") == std::string::npos) continue;
        if (v.array_size < 0 || !is_sampled_image_type(v.type)) return false;
        arrays[param.name].insert(v.name);
      }
      break;
    }
  }
  // `input.<param>`, and `input.<param>.<array>` when it names one of the arrays.
  auto block_of = [&](const Node* n) -> const StringSet* {
    if (!n || n->kind != NodeKind::member_expression) return nullptr;
    const Node* root = n->as<Member>().object.get();
    if (!root || root->kind != NodeKind::identifier || root->as<std::string>() != "input") return nullptr;
    auto it = arrays.find(n->as<Member>().member);
    return it == arrays.end() ? nullptr : &it->second;
  };
  auto array_of = [&](const Node* n) {
    if (!n || n->kind != NodeKind::member_expression) return false;
    const StringSet* names = block_of(n->as<Member>().object.get());
    return names && names->contains(n->as<Member>().member);
  };
  size_t reads = 0, literal = 0;
  bool whole = false;
  walk_tree(stage_function.as<StageFunction>().body.get(), [&](const Node& n) {
    if (array_of(&n)) ++reads;
    if (n.kind == NodeKind::index_expression) {
      const Index& index = n.as<Index>();
      const Node* i = index.indices.size() == 1 ? index.indices[0].get() : nullptr;
      if (array_of(index.object.get()) && i && (i->kind == NodeKind::integer_literal || i->kind == NodeKind::uint_literal))
        ++literal;
    }
    if (n.kind == NodeKind::call_expression)
      for (const NodePtr& a : n.as<Call>().arguments) whole = whole || (a && block_of(a.get()));
  });
  return !whole && reads == literal;
}

std::vector<std::string> requires_list(const Node& stage_function) {
  std::vector<std::string> names;
  for (const NodePtr& m : stage_function.as<StageFunction>().metas) {
    if (!m || m->kind != NodeKind::meta) continue;
    const Meta& meta = m->as<Meta>();
    if (meta.name != "requires" || !meta.value) continue;
    std::string_view v = *meta.value;
    if (v.size() >= 2 && v.front() == '[' && v.back() == ']') v = v.substr(1, v.size() - 2);
    std::string piece;
    for (char ch : v) {
      if (ch == ' ' || ch == '\t' || ch == ',') {
        if (!piece.empty()) names.push_back(std::move(piece));
        piece.clear();
      } else {
        piece += ch;
      }
    }
    if (!piece.empty()) names.push_back(std::move(piece));
  }
  return names;
}

void CallNames::add(std::string name) {
  if (seen.insert(name).second) order.push_back(std::move(name));
}

void collect_calls(const Node* node, CallNames& names) {
  walk_tree(node, [&](const Node& n) {
    if (n.kind != NodeKind::call_expression) return;
    const NodePtr& callee = n.as<Call>().callee;
    if (callee && callee->kind == NodeKind::identifier) names.add(canonical_builtin_name(callee->as<std::string>()));
  });
}

std::string called_requirement(const TargetFeatures& features, const NodeList& declarations,
                               const Node& stage_function) {
  const std::shared_ptr<const FunctionsByName> plain = module_functions(declarations);
  CallNames first;
  collect_calls(stage_function.as<StageFunction>().body.get(), first);
  std::deque<std::string> pending(first.order.begin(), first.order.end());
  StringSet visited;
  while (!pending.empty()) {
    std::string name = std::move(pending.front());
    pending.pop_front();
    if (!visited.insert(name).second) continue;
    if (const char* feature = builtin_feature(name); feature && !feature_supported(features, feature)) return feature;
    auto it = plain->find(name);
    if (it == plain->end() || !it->second.front()->as<FunctionDefinition>().body) continue;
    CallNames called;
    collect_calls(it->second.front()->as<FunctionDefinition>().body.get(), called);
    for (std::string& c : called.order)
      if (!visited.contains(c)) pending.push_back(std::move(c));
  }
  return std::string();
}

std::string requirement_name(const TargetFeatures& features, const NodeList& declarations,
                             const Node& stage_function) {
  const StageFunction& s = stage_function.as<StageFunction>();
  if (s.stage == "compute" && !feature_supported(features, "compute")) return "compute";
  if (!feature_supported(features, "storage_buffers") && uses_storage_buffer(declarations, stage_function))
    return "storage_buffers";
  if (!feature_supported(features, "image_arrays") && uses_image_array(declarations, stage_function) &&
      !(features.split_image_arrays && image_arrays_split(declarations, stage_function)))
    return "image_arrays";
  for (const std::string& name : requires_list(stage_function))
    if (!feature_supported(features, name)) return name;
  return called_requirement(features, declarations, stage_function);
}

}  // namespace emslc
