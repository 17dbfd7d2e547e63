// Emitter helpers shared by the shader back ends.

#include "shader_compiler/driver/emslc.emit.h"

#include <charconv>
#include <mutex>
#include <unordered_set>
#include <cmath>

#include "shader_compiler/driver/emslc.target.h"
#include "shader_compiler/sema/emslc.infer.h"
#include "shader_compiler/sema/emslc.metas.h"
#include "shader_compiler/sema/emslc.types.h"
#include "shader_compiler/sema/emslc.uses.h"

namespace emslc {
namespace {

// std::to_chars writes "1e-07", "1.5e+10": the exponent loses its "+" and its
// leading zeros, "e" becomes "E".
template <class F>
std::string shortest_text(F value) {
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value < 0 ? "-Infinity" : "Infinity";
  char buffer[64];
  auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific);
  if (error != std::errc()) return "NaN";
  std::string_view text(buffer, static_cast<size_t>(end - buffer));
  size_t e = text.find('e');
  if (e == std::string_view::npos) return std::string(text);
  std::string out(text.substr(0, e));
  out += 'E';
  std::string_view exponent = text.substr(e + 1);
  if (!exponent.empty() && (exponent[0] == '+' || exponent[0] == '-')) {
    if (exponent[0] == '-') out += '-';
    exponent.remove_prefix(1);
  }
  while (exponent.size() > 1 && exponent[0] == '0') exponent.remove_prefix(1);
  out += exponent.empty() ? "0" : exponent;
  return out;
}

}  // namespace

std::string escape_name(std::string_view name, bool reserved) {
  std::string out(name);
  if (reserved || (!name.empty() && name.back() == '_')) out += '_';
  return out;
}

std::string shortest_float_text(float value) { return shortest_text(value); }
std::string shortest_double_text(double value) { return shortest_text(value); }

std::string format_float_literal(const char* text, size_t length) {
  std::string_view s(text, length);
  if (s.find_first_of("0123456789") == std::string_view::npos) return std::string(s);
  std::string sign = s[0] == '-' ? "-" : "";
  size_t e = s.find('E');
  if (e == std::string_view::npos) {
    if (s.find('.') != std::string_view::npos) return std::string(s);
    return std::string(s) + ".0";
  }
  std::string digits;
  for (size_t i = sign.size(); i < e; ++i)
    if (s[i] != '.') digits += s[i];
  const int64_t n = static_cast<int64_t>(digits.size());
  // The exponent: an optional sign and decimal digits, read until anything else; capped far
  // beyond any float so a long digit run cannot overflow.
  int64_t exponent = 0;
  size_t i = e + 1;
  bool negative = false;
  if (i < s.size() && (s[i] == '-' || s[i] == '+')) negative = s[i++] == '-';
  for (; i < s.size() && s[i] >= '0' && s[i] <= '9'; ++i)
    if (exponent < 100000) exponent = exponent * 10 + (s[i] - '0');
  if (negative) exponent = -exponent;

  std::string out = sign;
  if (exponent >= -5 && exponent <= 8) {
    if (exponent >= n - 1) {
      out += digits;
      out.append(static_cast<size_t>(exponent - (n - 1)), '0');
      out += ".0";
    } else if (exponent >= 0) {
      out += digits.substr(0, static_cast<size_t>(exponent + 1));
      out += '.';
      out += digits.substr(static_cast<size_t>(exponent + 1));
    } else {
      out += "0.";
      out.append(static_cast<size_t>(-exponent - 1), '0');
      out += digits;
    }
    return out;
  }
  if (!digits.empty()) out += digits[0];
  if (n > 1) out += '.' + digits.substr(1);
  out += 'e' + std::to_string(exponent);
  return out;
}

std::string strip_parens(std::string_view text) {
  if (text.size() < 2 || text.front() != '(' || text.back() != ')') return std::string(text);
  int depth = 0;
  for (size_t i = 0; i + 1 < text.size(); ++i) {
    if (text[i] == '(') ++depth;
    else if (text[i] == ')') {
      if (depth == 1) return std::string(text);
      --depth;
    }
  }
  return std::string(text.substr(1, text.size() - 2));
}

namespace {

bool is_negative_literal(const Node& n) {
  switch (n.kind) {
    case NodeKind::integer_literal: return n.as<int32_t>() < 0;
    case NodeKind::float_literal: return std::signbit(n.as<float>()) && !std::isnan(n.as<float>());
    case NodeKind::double_literal: return std::signbit(n.as<double>()) && !std::isnan(n.as<double>());
    default: return false;
  }
}

}  // namespace

bool needs_parens_under_unary(const Node& operand) {
  if (operand.kind == NodeKind::unary_expression) return true;
  if (operand.kind == NodeKind::update_expression && !operand.as<Update>().postfix) return true;
  return is_negative_literal(operand);
}

int32_t gather_component(const Node& call) {
  const NodeList& args = call.as<Call>().arguments;
  if (args.size() < 3 || !args[2]) return 0;
  const Node& c = *args[2];
  uint32_t value = 4;
  if (c.kind == NodeKind::integer_literal) value = static_cast<uint32_t>(c.as<int32_t>());
  else if (c.kind == NodeKind::uint_literal) value = c.as<uint32_t>();
  return value < 4 ? static_cast<int32_t>(value) : 0;
}

const Node* choose_overload(const std::vector<const Node*>& candidates, const NodeList& arguments) {
  std::vector<Overload> overloads;
  overloads.reserve(candidates.size());
  for (const Node* c : candidates) {
    Overload o;
    for (const NodePtr& p : c->as<FunctionDefinition>().parameters) o.param_types.push_back(p->as<Variable>().type);
    overloads.push_back(std::move(o));
  }
  std::vector<std::string> types;
  types.reserve(arguments.size());
  for (const NodePtr& a : arguments) types.push_back(a ? a->type : std::string());
  const Overload* chosen = find_overload(overloads, types);
  return chosen ? candidates[static_cast<size_t>(chosen - overloads.data())] : nullptr;
}

const FunctionDefinition* find_function(NodeList::const_iterator first, NodeList::const_iterator last,
                                        std::string_view name) {
  for (; first != last; ++first) {
    const NodePtr& d = *first;
    if (d && d->kind == NodeKind::function_definition && d->as<FunctionDefinition>().name == name)
      return &d->as<FunctionDefinition>();
  }
  return nullptr;
}

FunctionsByName functions_by_name(const NodeList& declarations) {
  FunctionsByName out;
  for (const NodePtr& d : declarations)
    if (d && d->kind == NodeKind::function_definition) out[d->as<FunctionDefinition>().name].push_back(d.get());
  return out;
}

namespace {

struct ModuleIndexes {
  std::mutex mutex;
  std::unordered_map<const NodeList*, std::shared_ptr<const ModuleIndex>> held;
};
ModuleIndexes& module_indexes() {
  static ModuleIndexes indexes;
  return indexes;
}

}  // namespace

ModuleIndex::ModuleIndex(const NodeList& declarations) : functions(functions_by_name(declarations)) {
  for (const NodePtr& d : declarations) {
    if (!d) continue;
    if (d->kind == NodeKind::input_block) input_blocks.emplace(d->as<InputBlock>().name, d.get());
    else if (d->kind == NodeKind::struct_def) structs.push_back(d.get());
    else if (d->kind == NodeKind::const_declaration) constants.push_back(d.get());
  }
}

std::shared_ptr<const ModuleIndex> held_module_index(const NodeList& declarations) {
  ModuleIndexes& indexes = module_indexes();
  std::lock_guard<std::mutex> lock(indexes.mutex);
  const auto found = indexes.held.find(&declarations);
  return found == indexes.held.end() ? nullptr : found->second;
}

std::shared_ptr<const FunctionsByName> module_functions(const NodeList& declarations) {
  if (std::shared_ptr<const ModuleIndex> held = held_module_index(declarations))
    return std::shared_ptr<const FunctionsByName>(held, &held->functions);
  return std::make_shared<const FunctionsByName>(functions_by_name(declarations));
}

HeldModuleIndex::HeldModuleIndex(const NodeList& declarations) : declarations_(&declarations) {
  auto index = std::make_shared<const ModuleIndex>(declarations);
  ModuleIndexes& indexes = module_indexes();
  std::lock_guard<std::mutex> lock(indexes.mutex);
  registered_ = indexes.held.emplace(declarations_, std::move(index)).second;
}

HeldModuleIndex::~HeldModuleIndex() {
  if (!registered_) return;
  ModuleIndexes& indexes = module_indexes();
  std::lock_guard<std::mutex> lock(indexes.mutex);
  indexes.held.erase(declarations_);
}

bool is_uniform_block(const NodeList& declarations, std::string_view type) {
  const Node* d = find_input_block_node(declarations, type);
  if (!d || has_meta(d->as<InputBlock>().metas, "buffer")) return false;
  return !is_instanced_block(*d);
}

std::string shown_in_comment(std::string_view value) {
  std::string out;
  for (char c : value.substr(0, 64)) {
    const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
                       c == '.' || c == '-' || c == '+' || c == ' ';
    out += plain ? c : '?';
  }
  return out;
}

std::string workgroup_size(const NodeList& metas, std::string_view name) {
  const std::string* value = meta_value(metas, name);
  if (!value) return "1";
  bool positive = !value->empty() && value->size() <= 9 && (*value)[0] != '0';
  for (char c : *value) positive = positive && c >= '0' && c <= '9';
  if (positive) return *value;
  return "/* #" + std::string(name) + " \"" + shown_in_comment(*value) +
         "\" is not a positive integer */ vn_invalid_size";
}

bool is_sampled_image_type(std::string_view type) {
  switch (type.size()) {
    case 7: return type == "image1D" || type == "image2D" || type == "image3D";
    case 9: return type == "imageCube";
    case 12: return type == "image2DArray";
    case 13: return type == "image2DShadow";
    case 15: return type == "imageCubeShadow";
    case 18: return type == "image2DArrayShadow";
    default: return false;
  }
}

bool is_storage_image_type(std::string_view type) {
  return type == "imageStorage" || type == "imageStorage3D" || type == "imageStorageArray";
}

bool is_shadow_image_type(std::string_view type) {
  return type == "image2DShadow" || type == "imageCubeShadow" || type == "image2DArrayShadow";
}

const Node* find_input_block_node(const NodeList& declarations, std::string_view name) {
  if (std::shared_ptr<const ModuleIndex> held = held_module_index(declarations)) {
    const auto found = held->input_blocks.find(name);
    return found == held->input_blocks.end() ? nullptr : found->second;
  }
  for (const NodePtr& d : declarations)
    if (d && d->kind == NodeKind::input_block && d->as<InputBlock>().name == name) return d.get();
  return nullptr;
}

std::vector<const Node*> declarations_of_kind(const NodeList& declarations, NodeKind kind) {
  if (kind == NodeKind::struct_def || kind == NodeKind::const_declaration)
    if (std::shared_ptr<const ModuleIndex> held = held_module_index(declarations))
      return kind == NodeKind::struct_def ? held->structs : held->constants;
  std::vector<const Node*> out;
  for (const NodePtr& d : declarations)
    if (d && d->kind == kind) out.push_back(d.get());
  return out;
}

const InputBlock* find_input_block(const NodeList& declarations, std::string_view name) {
  const Node* found = find_input_block_node(declarations, name);
  return found ? &found->as<InputBlock>() : nullptr;
}

std::string fill_template(std::string_view pattern, std::string_view index) {
  if (pattern.size() < 3) return std::string(pattern);
  std::string out;
  size_t position = 0;
  while (pattern.size() - position >= 3) {
    size_t marker = pattern.find("%I%", position);
    if (marker == std::string_view::npos) break;
    out.append(pattern.substr(position, marker - position));
    out.append(index);
    position = marker + 3;
  }
  out.append(pattern.substr(position));
  return out;
}

bool is_vector_comparison(const Node& node) {
  if (node.kind != NodeKind::binary_expression) return false;
  const Binary& b = node.as<Binary>();
  switch (b.op) {
    case BinaryOp::eq: case BinaryOp::ne: case BinaryOp::lt: case BinaryOp::gt: case BinaryOp::le:
    case BinaryOp::ge:
      break;
    default: return false;
  }
  if (!b.left) return false;
  // component_count reads both spellings ("float3", "vec3") and every scalar family.
  if (component_count(b.left->type) >= 2) return true;
  if (b.right && component_count(b.right->type) >= 2) return true;
  if (b.left->kind != NodeKind::member_expression) return false;
  const std::string& m = b.left->as<Member>().member;
  if (m.size() < 2 || m.size() > 4) return false;
  return m.find_first_not_of("xyzwrgba") == std::string::npos;
}

void collect_assigned_names(const Node* statement, StringSet& names) {
  if (!statement) return;
  switch (statement->kind) {
    case NodeKind::assignment_expression: {
      const Assignment& a = statement->as<Assignment>();
      if (auto root = lvalue_root(a.left.get())) names.insert(*root);
      collect_assigned_names(a.right.get(), names);
      break;
    }
    case NodeKind::update_expression:
      if (auto root = lvalue_root(statement->as<Update>().operand.get())) names.insert(*root);
      break;
    case NodeKind::block:
      for (const NodePtr& s : statement->as<Block>().statements) collect_assigned_names(s.get(), names);
      break;
    case NodeKind::if_statement: {
      const IfStatement& s = statement->as<IfStatement>();
      collect_assigned_names(s.condition.get(), names);
      collect_assigned_names(s.consequence.get(), names);
      collect_assigned_names(s.alternative.get(), names);
      break;
    }
    case NodeKind::while_statement: collect_assigned_names(statement->as<WhileStatement>().body.get(), names); break;
    case NodeKind::for_statement: {
      const ForStatement& s = statement->as<ForStatement>();
      collect_assigned_names(s.init.get(), names);
      collect_assigned_names(s.update.get(), names);
      collect_assigned_names(s.body.get(), names);
      break;
    }
    default: break;
  }
}

}  // namespace emslc

#include "shader_compiler/driver/emslc.log.h"
#include "shader_compiler/sema/emslc.uses.h"

namespace emslc {

void collect_called_names(const Node* node, std::vector<std::string>& names, StringSet& seen) {
  walk_body(node, [&](const Node& n) {
    if (n.kind != NodeKind::call_expression) return;
    const NodePtr& callee = n.as<Call>().callee;
    if (callee && callee->kind == NodeKind::identifier && seen.insert(callee->as<std::string>()).second)
      names.push_back(callee->as<std::string>());
  });
}

void reach_called_functions(const NodeList& declarations, std::vector<std::string>& names, StringSet& seen) {
  const std::shared_ptr<const FunctionsByName> functions = module_functions(declarations);
  for (size_t i = 0; i < names.size(); ++i) {
    const auto found = functions->find(names[i]);
    if (found == functions->end()) continue;
    for (const Node* d : found->second)
      if (d->as<FunctionDefinition>().body) collect_called_names(d->as<FunctionDefinition>().body.get(), names, seen);
  }
}

bool reads_input_member(const Node* root, std::string_view member) {
  if (!root) return false;
  std::unordered_set<const Node*> objects;
  walk_tree(root, [&](const Node& n) {
    if (n.kind == NodeKind::member_expression) objects.insert(n.as<Member>().object.get());
    else if (n.kind == NodeKind::index_expression) objects.insert(n.as<Index>().object.get());
  });
  bool found = false;
  walk_tree(root, [&](const Node& n) {
    if (found || n.kind != NodeKind::member_expression || objects.contains(&n)) return;
    const Member& m = n.as<Member>();
    if (!m.object || m.object->kind != NodeKind::identifier) return;
    found = m.object->as<std::string>() == "input" && m.member == member;
  });
  return found;
}

void collect_color_outputs(const Node* body, std::unordered_set<uint32_t>& outputs) {
  walk_tree(body, [&](const Node& n) {
    if (n.kind != NodeKind::index_expression) return;
    const Index& index = n.as<Index>();
    if (index.indices.size() != 1 || !index.indices[0] || !index.object ||
        index.object->kind != NodeKind::member_expression)
      return;
    const Member& m = index.object->as<Member>();
    if (m.member != "color" || !m.object || m.object->kind != NodeKind::identifier ||
        m.object->as<std::string>() != "stage")
      return;
    const Node& i = *index.indices[0];
    if (i.kind == NodeKind::integer_literal && i.as<int32_t>() >= 0) outputs.insert(static_cast<uint32_t>(i.as<int32_t>()));
    else if (i.kind == NodeKind::uint_literal) outputs.insert(i.as<uint32_t>());
  });
}

bool uses_frag_depth(const Node* node) {
  bool found = false;
  walk_tree(node, [&](const Node& n) {
    if (found || n.kind != NodeKind::member_expression) return;
    const Member& m = n.as<Member>();
    found = m.member == "frag_depth" && m.object && m.object->kind == NodeKind::identifier &&
            m.object->as<std::string>() == "stage";
  });
  return found;
}

std::string instance_data_lookup(std::string_view index) {
  std::string x(index);
  return "instance_map[" + x + " >> 2u].data_index[" + x + " & 3u]";
}

uint32_t binding_rate(const NodeList& metas) {
  static constexpr std::string_view kRates[] = {"global", "view", "material", "draw"};
  for (uint32_t i = 0; i < 4; ++i)
    if (has_meta(metas, kRates[i])) return i;
  return 2;
}

Resource member_resource(std::string name, std::string type, const std::string& container, int32_t binding,
                         int32_t array, int32_t access, int32_t bit) {
  Resource r;
  r.name = std::move(name);
  r.type = std::move(type);
  r.container = container;
  r.input = container + "." + r.name;
  r.target = container + "_" + r.name;
  r.binding = binding;
  r.array = array;
  r.access = access;
  r.reserved = bit;
  return r;
}

void report_field_bindings(const FunctionInput& record, int32_t binding) {
  auto found = record.resources.find(ResourceKind::Uniform);
  if (found == record.resources.end()) return;
  for (const Resource& r : found->second)
    if (r.binding != binding)
      log_error("zede: input `%s` field `%s` reports binding %d but its block is declared at %d\n",
                record.name.c_str(), r.name.c_str(), r.binding, binding);
}

std::string format_override_select(std::string_view member, int32_t bit, std::string_view instance,
                                   std::string_view fallback) {
  const std::string i(instance), m(member);
  const uint32_t b = static_cast<uint32_t>(bit);
  return "(instance_overrides(" + i + "._override[" + std::to_string(b >> 5) + "], " + std::to_string(b & 31u) +
         "u) ? " + i + "." + m + " : " + std::string(fallback) + "." + m + ")";
}

namespace {

NodePtr derive_input_member(const std::string& name) {
  Member m;
  m.object = make_identifier("input");
  m.member = name;
  return make_node(NodeKind::member_expression, make_payload(std::move(m)), SourceRange{});
}

bool derive_has_field(const Node& block, std::string_view name) {
  for (const NodePtr& f : block.as<InputBlock>().fields)
    if (f && f->kind == NodeKind::variable && f->as<Variable>().name == name) return true;
  return false;
}

}  // namespace

DerivedInputs derive_stage_inputs(const NodeList& declarations, const Node& stage_function) {
  DerivedInputs out;
  const StageFunction& s = stage_function.as<StageFunction>();
  if (!s.body || s.parameters.empty()) return out;
  const Node* draw = nullptr;
  for (const NodePtr& p : s.parameters) {
    if (!p || p->kind != NodeKind::variable) continue;
    const Variable& v = p->as<Variable>();
    if (v.type == "Draw") {
      out.draw_param = v.name;
      draw = find_input_block_node(declarations, "Draw");
    } else if (v.type == "View") {
      out.view_param = v.name;
    }
  }
  if (!draw || derive_has_field(*draw, "mvp")) return out;
  bool found = false;
  walk_tree(s.body.get(), [&](const Node& n) {
    if (found || n.kind != NodeKind::member_expression) return;
    const Member& outer = n.as<Member>();
    if (outer.member != "mvp" || !outer.object || outer.object->kind != NodeKind::member_expression) return;
    const Member& inner = outer.object->as<Member>();
    found = inner.member == out.draw_param && inner.object && inner.object->kind == NodeKind::identifier &&
            inner.object->as<std::string>() == "input";
  });
  if (!found) return out;
  const char* fn = s.name.c_str();
  const char* dp = out.draw_param.c_str();
  if (!derive_has_field(*draw, "world")) {
    log_error("zede: stage `%s` reads `%s.%s`, which is derived now, but `%s` has no `%s` to derive it from\n", fn,
              dp, "mvp", "Draw", "world");
    return out;
  }
  if (out.view_param.empty()) {
    log_error("zede: stage `%s` reads `%s.%s`, which is derived now, but the stage takes no `%s` input to derive it "
              "from\n",
              fn, dp, "mvp", "View");
    return out;
  }
  const bool has_get_mvp = module_functions(declarations)->contains("get_mvp");
  if (!has_get_mvp) {
    log_error("zede: stage `%s` reads `%s.%s`, which is derived now, but `%s` is not in scope. import the shader "
              "helpers\n",
              fn, dp, "mvp", "get_mvp");
    return out;
  }
  log_info("zede: warning: stage `%s` reads `%s.%s`, which is derived now. calling `%s(%s, %s)` for it, update the "
           "source to call it directly\n",
           fn, dp, "mvp", "get_mvp", out.view_param.c_str(), dp);
  Call call;
  call.callee = make_identifier("get_mvp");
  call.arguments.push_back(derive_input_member(out.view_param));
  call.arguments.push_back(derive_input_member(out.draw_param));
  out.replacement = make_node(NodeKind::call_expression, make_payload(std::move(call)), SourceRange{});
  out.path = out.draw_param + ".mvp";
  out.rewritten = true;
  return out;
}

std::vector<const Node*> stage_io_fields(const StageFunction& s, bool inputs) {
  std::vector<const Node*> out;
  for (const NodePtr& io : s.io_blocks) {
    if (!io || io->kind != NodeKind::stage_io_block) continue;
    if ((io->as<StageIoBlock>().direction == "in") != inputs) continue;
    for (const NodePtr& f : io->as<StageIoBlock>().fields)
      if (f && f->kind == NodeKind::variable) out.push_back(f.get());
  }
  return out;
}

}  // namespace emslc
