// The check pass: the declaration walk first, then the whole-body checks of
// stage functions and helpers, the input-block rules and unused helpers, each
// step appending to one list in declaration and walk order.

#include "shader_compiler/sema/emslc.check.h"

#include "shader_compiler/front/emslc.builtins.h"
#include "shader_compiler/sema/emslc.bounds.h"
#include "shader_compiler/sema/emslc.metas.h"
#include "shader_compiler/sema/emslc.uses.h"

namespace emslc {
namespace {

void check_error(std::vector<Diagnostic>& out, const Node& at, std::string message, const char* code) {
  out.push_back(make_diagnostic(at, std::move(message), code, Severity::error));
}

void lint_builtin_name(const Node& at, const std::string& name, const char* what, std::vector<Diagnostic>& out) {
  if (const char* advice = backend_builtin_message(name))
    out.push_back(make_diagnostic(at, std::string(what) + " '" + name + "' is a backend-specific built-in name: " + advice,
                                  "backend-builtin", Severity::warning));
}

void check_array_length(const Node& at, const std::string& name, int64_t length, std::vector<Diagnostic>& out) {
  if (length > kMaxArrayLength)
    check_error(out, at,
                "array '" + name + "' has " + std::to_string(length) + " elements, more than the " +
                    std::to_string(kMaxArrayLength) + " an array may have",
                "array-too-long");
}

void check_array_lengths(const NodeList& variables, std::vector<Diagnostic>& out) {
  for (const NodePtr& v : variables)
    if (v && v->kind == NodeKind::variable) check_array_length(*v, v->as<Variable>().name, v->as<Variable>().array_size, out);
}

void check_struct_fields(const Node& node, std::vector<Diagnostic>& out) {
  const StructDef& s = node.as<StructDef>();
  for (const NodePtr& field : s.fields) {
    if (!field || field->kind != NodeKind::variable) continue;
    const Variable& f = field->as<Variable>();
    if (image_type_names().contains(f.type))
      check_error(out, *field, "struct field '" + f.name + "' cannot be an image type", "struct-image-field");
    else if (!is_known_field_type(f.type))
      check_error(out, *field, "unknown type '" + f.type + "' in struct '" + s.name + "'", "unknown-type");
  }
}

void check_input_block_fields(const Node& node, std::vector<Diagnostic>& out) {
  const InputBlock& b = node.as<InputBlock>();
  for (const NodePtr& field : b.fields) {
    if (!field || field->kind != NodeKind::variable) continue;
    const Variable& f = field->as<Variable>();
    if (f.type == "imageStorage" || f.type == "imageStorageArray") {
      if (!has_access_mode_meta(f.metas))
        check_error(out, *field, "imageStorage '" + f.name + "' requires #readonly, #writeonly, or #readwrite",
                    "missing-access-mode");
    } else if (!is_known_field_type(f.type)) {
      check_error(out, *field, "unknown type '" + f.type + "'", "unknown-type");
    }
    if (f.array_size == -1)
      check_error(out, *field,
                  "unbounded array field '" + f.name +
                      "' inside input block is not supported; use a stage param array instead, e.g. input { " +
                      b.name + " " + f.name + "[] }",
                  "unsupported-unbounded-field");
  }
}

void declaration_walk(const Node* node, std::vector<Diagnostic>& out) {
  if (!node) return;
  auto go = [&](const NodePtr& child) { declaration_walk(child.get(), out); };
  switch (node->kind) {
    case NodeKind::module:
      for (const NodePtr& d : node->as<Module>().declarations) go(d);
      break;
    case NodeKind::function_definition: {
      const auto& f = node->as<FunctionDefinition>();
      check_array_lengths(f.parameters, out);
      for (const NodePtr& p : f.parameters)
        if (p && p->kind == NodeKind::variable) lint_builtin_name(*p, p->as<Variable>().name, "parameter", out);
      if (!f.body) break;
      check_helper_stage_input(*node, out);
      go(f.body);
      break;
    }
    case NodeKind::stage_function: {
      const auto& f = node->as<StageFunction>();
      check_array_lengths(f.parameters, out);
      for (const NodePtr& io : f.io_blocks)
        if (io && io->kind == NodeKind::stage_io_block) check_array_lengths(io->as<StageIoBlock>().fields, out);
      go(f.body);
      break;
    }
    case NodeKind::input_block:
      check_input_block_fields(*node, out);
      check_array_lengths(node->as<InputBlock>().fields, out);
      break;
    case NodeKind::struct_def:
      check_struct_fields(*node, out);
      check_array_lengths(node->as<StructDef>().fields, out);
      break;
    case NodeKind::const_declaration: go(node->as<ConstDeclaration>().value); break;
    case NodeKind::declaration: {
      const auto& d = node->as<Declaration>();
      lint_builtin_name(*node, d.name, "variable", out);
      if (d.array_size && d.array_size->kind == NodeKind::integer_literal)
        check_array_length(*node, d.name, d.array_size->as<int32_t>(), out);
      for_each_statement_child(*node, {}, go);
      break;
    }
    case NodeKind::call_expression: {
      for_each_statement_child(*node, {}, go);
      const auto& c = node->as<Call>();
      if (c.callee && c.callee->kind == NodeKind::identifier && c.callee->as<std::string>() == "textureGather")
        check_texture_gather(*node, out);
      break;
    }
    default: for_each_statement_child(*node, {}, go); break;
  }
}

const Node* body_of(const Node& decl) {
  if (decl.kind == NodeKind::function_definition) return decl.as<FunctionDefinition>().body.get();
  if (decl.kind == NodeKind::stage_function) return decl.as<StageFunction>().body.get();
  return nullptr;
}

bool is_helper(const Node& decl) {
  return decl.kind == NodeKind::function_definition && decl.as<FunctionDefinition>().body;
}

void check_barriers(const Node& stage, std::vector<Diagnostic>& out) {
  const StageFunction& s = stage.as<StageFunction>();
  BarrierScan scan = scan_barrier_and_shared(s.body.get());
  if (scan.barrier_call && s.stage != "compute")
    check_error(out, *scan.barrier_call,
                "barrier() is only valid in a compute stage, `" + s.name + "` is a " + s.stage + " stage",
                "barrier-stage");
  if (scan.shared_declaration && !scan.barrier_call)
    check_error(out, *scan.shared_declaration,
                "#shared `" + scan.shared_name + "` has no barrier() to order access to it, which is a race",
                "shared-barrier");
}

void check_read_only_parameters(const Node& function, const StringSet& record_types, const FunctionIndex& functions,
                                std::vector<Diagnostic>& out) {
  const FunctionDefinition& f = function.as<FunctionDefinition>();
  StringSet candidates;
  for (const NodePtr& p : f.parameters) {
    if (!p || p->kind != NodeKind::variable) continue;
    const Variable& v = p->as<Variable>();
    if (!v.is_ref && record_types.contains(v.type)) candidates.insert(v.name);
  }
  if (candidates.empty()) return;
  StringSet locals;
  collect_local_names(f.body.get(), locals);
  StringSet remaining;
  for (const NodePtr& p : f.parameters) {
    if (!p || p->kind != NodeKind::variable) continue;
    const std::string& name = p->as<Variable>().name;
    if (candidates.contains(name) && !locals.contains(name)) remaining.insert(name);
  }
  if (remaining.empty()) return;
  std::vector<NameUse> writes;
  collect_writes(f.body.get(), remaining, functions, writes);
  for (const NameUse& w : writes)
    check_error(out, *w.node,
                "parameter `" + w.name + "` of `" + f.name + "` is read only, mark it `ref` to write through it",
                "param-read-only");
}

// Names in `candidates` that the helper uses without receiving them, each
// reported once at its first identifier in walk order.
void check_helper_refs(const Node& function, const StringSet& candidates, const StringSet& received,
                       const char* what, const char* code, std::vector<Diagnostic>& out) {
  const FunctionDefinition& f = function.as<FunctionDefinition>();
  StringSet reported;
  walk_body(f.body.get(), [&](const Node& n) {
    if (n.kind != NodeKind::identifier) return;
    const std::string& name = n.as<std::string>();
    if (!candidates.contains(name) || received.contains(name) || reported.contains(name)) return;
    reported.insert(name);
    check_error(out, n,
                "function '" + f.name + "' uses " + what + " '" + name + "' without receiving it, pass it as a parameter",
                code);
  });
}

StringSet parameter_names(const FunctionDefinition& f) {
  StringSet names;
  for (const NodePtr& p : f.parameters)
    if (p && p->kind == NodeKind::variable) names.insert(p->as<Variable>().name);
  return names;
}

}  // namespace

const StringSet& image_type_names() {
  static const StringSet names{"image2D",      "image3D",           "imageCube",         "image2DArray",
                               "image2DShadow", "image2DArrayShadow", "imageCubeShadow",  "imageSampler",
                               "image1DArray", "imageStorage",      "imageStorage3D",    "imageStorageArray",
                               "texelBuffer",  "texelStorageBuffer", "attachment"};
  return names;
}

std::pair<std::string, std::vector<std::string>> member_path(const Node* node) {
  std::vector<std::string> members;
  while (node && node->kind == NodeKind::member_expression) {
    members.insert(members.begin(), node->as<Member>().member);
    node = node->as<Member>().object.get();
  }
  std::string root = node && node->kind == NodeKind::identifier ? node->as<std::string>() : std::string();
  return {std::move(root), std::move(members)};
}

bool is_gather_image_type(std::string_view type) {
  return type == "image2D" || type == "imageCube" || type == "image2DArray" || type == "imageCubeArray";
}

void check_texture_gather(const Node& call, std::vector<Diagnostic>& out) {
  const auto& args = call.as<Call>().arguments;
  if (args.size() >= 3 && args[2]) {
    const Node& c = *args[2];
    std::optional<std::string> value;
    bool in_range = false;
    if (c.kind == NodeKind::integer_literal) {
      int32_t v = c.as<int32_t>();
      value = std::to_string(v), in_range = v >= 0 && v <= 3;
    } else if (c.kind == NodeKind::uint_literal) {
      uint32_t v = c.as<uint32_t>();
      value = std::to_string(v), in_range = v <= 3;
    }
    if (!value)
      check_error(out, c, "textureGather component must be a literal 0 to 3, it selects the channel at compile time",
                  "gather-component");
    else if (!in_range)
      check_error(out, c, "textureGather component " + *value + " is out of range, expected 0 to 3",
                  "gather-component");
  }
  if (!args.empty() && args[0] && !args[0]->type.empty() && !is_gather_image_type(args[0]->type))
    check_error(out, *args[0],
                "textureGather is not available for '" + args[0]->type + "', no backend provides a gather for it",
                "gather-image-type");
}

void check_helper_stage_input(const Node& function, std::vector<Diagnostic>& out) {
  const FunctionDefinition& f = function.as<FunctionDefinition>();
  bool reported = false;
  walk_body(f.body.get(), [&](const Node& n) {
    if (reported || n.kind != NodeKind::identifier || n.as<std::string>() != "input") return;
    reported = true;
    check_error(out, n,
                "function '" + f.name +
                    "' reads stage 'input'; helpers cannot access stage inputs, pass the value or input itself as a "
                    "parameter",
                "helper-input-ref");
  });
}

void check_helper_resource_ref(const Node& function, const StringSet& resource_names, std::vector<Diagnostic>& out) {
  check_helper_refs(function, resource_names, parameter_names(function.as<FunctionDefinition>()), "input resource",
                    "helper-input-ref", out);
}

void check_helper_block_ref(const Node& function, const StringSet& block_parameter_names,
                            std::vector<Diagnostic>& out) {
  StringSet received = parameter_names(function.as<FunctionDefinition>());
  collect_local_names(function.as<FunctionDefinition>().body.get(), received);
  check_helper_refs(function, block_parameter_names, received, "input block", "helper-input-block-ref", out);
}

void check_input_field_access(const Node& stage_function, const KnownFields& known_fields,
                              std::vector<Diagnostic>& out) {
  const StageFunction& s = stage_function.as<StageFunction>();
  SymbolMap parameter_types;
  for (const NodePtr& p : s.parameters) {
    if (!p || p->kind != NodeKind::variable) continue;
    const Variable& v = p->as<Variable>();
    if (known_fields.count(v.type)) parameter_types[v.name] = v.type;
  }
  if (parameter_types.empty()) return;
  StringSet reported;
  walk_body(s.body.get(), [&](const Node& m) {
    if (m.kind != NodeKind::member_expression) return;
    const Member& member = m.as<Member>();
    std::string x, field;
    if (member.object && member.object->kind == NodeKind::index_expression) {
      const Node* object = member.object->as<Index>().object.get();
      if (!object) return;
      auto path = member_path(object);
      if (path.first != "input" || path.second.size() != 1) return;
      x = path.second[0], field = member.member;
    } else {
      auto path = member_path(&m);
      if (path.first != "input" || path.second.size() != 2) return;
      x = path.second[0], field = path.second[1];
    }
    auto type = parameter_types.find(x);
    if (type == parameter_types.end()) return;
    auto known = known_fields.find(type->second);
    if (known != known_fields.end() && known->second.contains(field)) return;
    if (type->second == "Draw" && field == "mvp") {
      auto draw = known_fields.find(std::string_view("Draw"));
      if (draw != known_fields.end() && draw->second.contains("world")) return;
    }
    if (!reported.insert(x + "." + field).second) return;
    check_error(out, m, "accessed missing or unknown field '" + field + "' on input '" + x + "'",
                "input-unknown-field");
  });
}

void check_declarations(const Node& node, std::vector<Diagnostic>& out) { declaration_walk(&node, out); }

void check_reserved_field_names(const Node& module, std::vector<Diagnostic>& out) {
  for (const NodePtr& d : module.as<Module>().declarations) {
    if (!d || d->kind != NodeKind::input_block) continue;
    const InputBlock& b = d->as<InputBlock>();
    for (const NodePtr& field : b.fields) {
      if (!field || field->kind != NodeKind::variable) continue;
      const std::string& name = field->as<Variable>().name;
      if (name == "_override" || name == "_mat_index")
        check_error(out, *field,
                    "field '" + name + "' of input block '" + b.name +
                        "' uses a name the compiler appends to an #instanced block itself, so the two would collide "
                        "in the emitted struct. rename the field",
                    "input-field-reserved-name");
    }
  }
}

void check_instanced_field_types(const Node& module, std::vector<Diagnostic>& out) {
  for (const NodePtr& d : module.as<Module>().declarations) {
    if (!d || d->kind != NodeKind::input_block) continue;
    const InputBlock& b = d->as<InputBlock>();
    if (!meta_enabled(b.metas, "instanced")) continue;
    for (const NodePtr& field : b.fields) {
      if (!field || field->kind != NodeKind::variable) continue;
      const Variable& f = field->as<Variable>();
      if (f.type.size() >= 5 && f.type.compare(0, 5, "image") == 0) continue;
      std::string reason;
      if (f.array_size < 0)
        reason = "is an unbounded array, which belongs to a #buffer block rather than inside one";
      else if (!is_instanced_field_type(f.type))
        reason = "has type '" + f.type + "', which the instance schema cannot lay out";
      else
        continue;
      check_error(out, *field,
                  "field '" + f.name + "' of #instanced block '" + b.name + "' " + reason +
                      ", so the slot stride would not match the shader and every field after it would read the "
                      "wrong bytes",
                  "instanced-field-type");
    }
  }
}

std::vector<Diagnostic> check_module(const Node& root) {
  std::vector<Diagnostic> out;
  check_declarations(root, out);
  if (root.kind != NodeKind::module) return out;
  check_program_bounds(root, out);
  const NodeList& decls = root.as<Module>().declarations;

  for (const NodePtr& d : decls)
    if (d && d->kind == NodeKind::stage_function && d->as<StageFunction>().body) check_barriers(*d, out);

  StringSet record_types;
  StringSet plain_blocks;
  KnownFields known_fields;
  std::unordered_map<std::string, std::vector<std::string>, TextHash, std::equal_to<>> image_fields;
  for (const NodePtr& d : decls) {
    if (!d) continue;
    if (d->kind == NodeKind::struct_def) record_types.insert(d->as<StructDef>().name);
    if (d->kind != NodeKind::input_block) continue;
    const InputBlock& b = d->as<InputBlock>();
    record_types.insert(b.name);
    if (!has_meta(b.metas, "buffer") && !meta_enabled(b.metas, "instanced")) plain_blocks.insert(b.name);
    StringSet& known = known_fields[b.name];
    for (const NodePtr& field : b.fields) {
      if (!field || field->kind != NodeKind::variable) continue;
      const Variable& f = field->as<Variable>();
      known.insert(f.name);
      if (has_flags_field(f.type)) known.insert(f.name + "_flags");
      if (f.type.find("image") != std::string::npos) image_fields[b.name].push_back(f.name);
    }
  }
  FunctionIndex functions = index_functions(root);
  for (const NodePtr& d : decls)
    if (d && is_helper(*d)) check_read_only_parameters(*d, record_types, functions, out);

  if (!plain_blocks.empty()) {
    for (const NodePtr& d : decls) {
      const Node* body = d ? body_of(*d) : nullptr;
      if (!body) continue;
      std::vector<const Node*> locals;
      collect_declarations_of_types(body, plain_blocks, locals);
      for (const Node* local : locals) {
        const Declaration& l = local->as<Declaration>();
        check_error(out, *local,
                    "`" + l.type + "` is an input block and names one binding, it cannot be declared as the local `" +
                        l.name + "`, read the binding through `input` or take it as a parameter",
                    "input-block-local");
      }
    }
  }

  StringSet resource_names, block_parameter_names;
  for (const NodePtr& d : decls) {
    if (!d || d->kind != NodeKind::stage_function) continue;
    for (const NodePtr& p : d->as<StageFunction>().parameters) {
      if (!p || p->kind != NodeKind::variable) continue;
      const Variable& v = p->as<Variable>();
      auto images = image_fields.find(v.type);
      if (images != image_fields.end())
        for (const std::string& field : images->second) resource_names.insert(v.name + "_" + field);
      if (known_fields.count(v.type)) block_parameter_names.insert(v.name);
    }
  }
  for (const NodePtr& d : decls)
    if (d && is_helper(*d)) check_helper_resource_ref(*d, resource_names, out);
  for (const NodePtr& d : decls)
    if (d && is_helper(*d)) check_helper_block_ref(*d, block_parameter_names, out);

  check_reserved_field_names(root, out);
  check_instanced_field_types(root, out);

  for (const NodePtr& d : decls)
    if (d && d->kind == NodeKind::stage_function && d->as<StageFunction>().body)
      check_input_field_access(*d, known_fields, out);

  StringSet used;
  collect_identifier_uses(&root, used);
  for (const NodePtr& d : decls) {
    if (!d || !is_helper(*d)) continue;
    const std::string& name = d->as<FunctionDefinition>().name;
    if (!used.contains(name))
      out.push_back(make_diagnostic(*d, "function '" + name + "' is declared but never used", "unused-function",
                                    Severity::hint, DiagnosticTag::unnecessary));
  }
  return out;
}

}  // namespace emslc
