// The shared program bounds: records and parameters first, then each function's
// body (local sizes, constant indices, swizzles, colour outputs), then the elements
// the struct literals zero, then the call graph's cycles.

#include "shader_compiler/sema/emslc.bounds.h"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>

#include "shader_compiler/sema/emslc.infer.h"
#include "shader_compiler/sema/emslc.types.h"
#include "shader_compiler/sema/emslc.uses.h"
#include "shader_compiler/sema/emslc.validate.h"

namespace emslc {
namespace {

void bound_error(std::vector<Diagnostic>& out, const Node& at, std::string message, const char* code) {
  out.push_back(make_diagnostic(at, std::move(message), code, Severity::error));
}

std::string count_text(int64_t n) { return std::to_string(n); }

// Saturating, so nested records of huge arrays cannot wrap.
constexpr int64_t kCountCeiling = int64_t(1) << 50;
int64_t times(int64_t a, int64_t b) { return a != 0 && b > kCountCeiling / a ? kCountCeiling : a * b; }
int64_t plus(int64_t a, int64_t b) { return std::min(a + b, kCountCeiling); }

// The value of a constant integer index: a literal, or a minus over one.
std::optional<int64_t> constant_integer(const Node* n) {
  if (!n) return std::nullopt;
  if (n->kind == NodeKind::integer_literal) return n->as<int32_t>();
  if (n->kind == NodeKind::uint_literal) return n->as<uint32_t>();
  if (n->kind == NodeKind::unary_expression && n->as<Unary>().op == UnaryOp::minus) {
    const Node* operand = n->as<Unary>().operand.get();
    if (operand && (operand->kind == NodeKind::integer_literal || operand->kind == NodeKind::uint_literal))
      if (auto v = constant_integer(operand)) return -*v;
  }
  return std::nullopt;
}

using FieldSizes = std::unordered_map<std::string, int32_t, TextHash, std::equal_to<>>;

struct Records {
  // Record name to its fields' declared array sizes.
  std::unordered_map<std::string, FieldSizes, TextHash, std::equal_to<>> fields;
  std::unordered_map<std::string, const NodeList*, TextHash, std::equal_to<>> lists;
  std::unordered_map<std::string, int64_t, TextHash, std::equal_to<>> counts;
  StringSet counting;

  // Scalars, vectors and matrices are one element; a record all its fields' elements. A record
  // met again while it is being counted (one holding itself, reported elsewhere) counts one.
  // Iterative, so a long chain of nested records cannot exhaust the stack.
  int64_t elements(std::string_view type) {
    struct Frame {
      std::string_view type;
      const NodeList* fields;
      size_t next = 0;
      int64_t total = 0;
    };
    std::vector<Frame> frames;
    int64_t result = 0;
    auto enter = [&](std::string_view t) {
      auto list = lists.find(t);
      if (list == lists.end()) return result = 1, false;
      if (auto known = counts.find(t); known != counts.end()) return result = known->second, false;
      if (!counting.insert(t).second) return result = 1, false;
      frames.push_back({t, list->second});
      return true;
    };
    if (!enter(type)) return result;
    while (!frames.empty()) {
      Frame& top = frames.back();
      if (top.next < top.fields->size()) {
        const NodePtr& f = (*top.fields)[top.next++];
        if (!f || f->kind != NodeKind::variable) continue;
        const Variable& v = f->as<Variable>();
        if (enter(v.type)) continue;  // counted when its frame ends
        top.total = plus(top.total, times(result, std::max<int64_t>(v.array_size, 1)));
        continue;
      }
      const Frame done = top;
      frames.pop_back();
      counting.erase(done.type);
      counts.emplace(std::string(done.type), done.total);
      result = done.total;
      if (!frames.empty()) {
        Frame& parent = frames.back();
        const Variable& v = (*parent.fields)[parent.next - 1]->as<Variable>();
        parent.total = plus(parent.total, times(result, std::max<int64_t>(v.array_size, 1)));
      }
    }
    return result;
  }

  void add(const std::string& name, const NodeList& list) {
    lists[name] = &list;
    FieldSizes& sizes = fields[name];
    for (const NodePtr& f : list)
      if (f && f->kind == NodeKind::variable) sizes[f->as<Variable>().name] = f->as<Variable>().array_size;
  }
};

void check_zero_sizes(const NodeList& variables, std::vector<Diagnostic>& out) {
  for (const NodePtr& v : variables)
    if (v && v->kind == NodeKind::variable && v->as<Variable>().zero_size)
      bound_error(out, *v, "array '" + v->as<Variable>().name + "' has 0 elements, an array needs at least one",
                  "array-size");
}

// A record-typed array (parameter or local) holding more elements in all than one array may.
void check_record_array(const Node& at, const std::string& name, const std::string& type, int64_t length,
                        Records& records, std::vector<Diagnostic>& out) {
  const int64_t per = records.elements(type);
  if (per <= 1 || length <= 0) return;
  const int64_t total = times(per, length);
  if (total > kMaxArrayLength)
    bound_error(out, at,
                "'" + name + "' holds " + count_text(total) + " elements (" + count_text(length) + " of '" + type +
                    "'), more than the " + count_text(kMaxArrayLength) + " an array may have",
                "array-too-long");
}

void check_parameters(const Node& at, const std::string& name, const NodeList& parameters, Records& records,
                      std::vector<Diagnostic>& out) {
  if (static_cast<int64_t>(parameters.size()) > kMaxParameters)
    bound_error(out, at,
                "function '" + name + "' has " + count_text(static_cast<int64_t>(parameters.size())) +
                    " parameters, more than the " + count_text(kMaxParameters) + " a function may have",
                "too-many-parameters");
  check_zero_sizes(parameters, out);
  for (const NodePtr& p : parameters)
    if (p && p->kind == NodeKind::variable) {
      const Variable& v = p->as<Variable>();
      check_record_array(*p, v.name, v.type, v.array_size, records, out);
    }
}

// Name to declared array size in one function; names declared twice with other sizes are dropped.
struct ArrayScope {
  std::unordered_map<std::string, int64_t, TextHash, std::equal_to<>> sizes;
  StringSet ambiguous;
  void declare(const std::string& name, int64_t size) {
    auto [it, added] = sizes.emplace(name, size);
    if (!added && it->second != size) ambiguous.insert(name);
  }
  std::optional<int64_t> size_of(std::string_view name) const {
    auto it = sizes.find(name);
    if (it == sizes.end() || ambiguous.contains(name) || it->second <= 0) return std::nullopt;
    return it->second;
  }
};

bool is_stage_color(const Node* n) {
  if (!n || n->kind != NodeKind::member_expression) return false;
  const Member& m = n->as<Member>();
  return m.member == "color" && m.object && m.object->kind == NodeKind::identifier &&
         m.object->as<std::string>() == "stage";
}

void check_index(const Node& n, const ArrayScope& scope, Records& records, std::vector<Diagnostic>& out) {
  const Index& ix = n.as<Index>();
  if (ix.indices.size() != 1 || !ix.object) return;
  const std::optional<int64_t> index = constant_integer(ix.indices[0].get());
  if (!index) return;
  if (is_stage_color(ix.object.get())) {
    if (*index < 0 || *index >= kColorOutputs)
      bound_error(out, n,
                  "stage.color[" + count_text(*index) + "] is out of range, a fragment stage writes colour outputs 0 to " +
                      count_text(kColorOutputs - 1),
                  "color-index");
    return;
  }
  std::optional<int64_t> size;
  std::string name;
  if (ix.object->kind == NodeKind::identifier) {
    name = ix.object->as<std::string>();
    size = scope.size_of(name);
  } else if (ix.object->kind == NodeKind::member_expression) {
    const Member& m = ix.object->as<Member>();
    name = m.member;
    auto record = m.object ? records.fields.find(m.object->type) : records.fields.end();
    if (record != records.fields.end()) {
      auto field = record->second.find(m.member);
      if (field != record->second.end() && field->second > 0) size = field->second;
    }
  }
  if (size && (*index < 0 || *index >= *size))
    bound_error(out, n,
                "index " + count_text(*index) + " is outside array '" + name + "' of " + count_text(*size) +
                    " elements",
                "index-out-of-range");
}

void check_swizzle(const Node& n, std::vector<Diagnostic>& out) {
  const Member& m = n.as<Member>();
  if (!m.object || m.member.size() <= 4) return;
  const std::string& type = m.object->type;
  if (component_count(type) < 2 && !is_numeric_scalar_type(type) && type != "bool") return;
  bound_error(out, n,
              "swizzle '." + m.member + "' has " + count_text(static_cast<int64_t>(m.member.size())) +
                  " components, a vector has at most 4",
              "swizzle-too-long");
}

void check_body(const Node* body, const NodeList& parameters, Records& records, std::vector<Diagnostic>& out) {
  if (!body) return;
  ArrayScope scope;
  for (const NodePtr& p : parameters)
    if (p && p->kind == NodeKind::variable) scope.declare(p->as<Variable>().name, p->as<Variable>().array_size);
  walk_body(body, [&](const Node& n) {
    if (n.kind != NodeKind::declaration) return;
    const Declaration& d = n.as<Declaration>();
    const std::optional<int64_t> size = d.array_size ? constant_integer(d.array_size.get()) : int64_t(0);
    scope.declare(d.name, size ? *size : -1);
    if (!d.array_size) return;
    if (size && *size <= 0)
      bound_error(out, n, "array '" + d.name + "' has " + count_text(*size) + " elements, an array needs at least one",
                  "array-size");
    else if (size)
      check_record_array(n, d.name, d.type, *size, records, out);
  });
  walk_body(body, [&](const Node& n) {
    if (n.kind == NodeKind::index_expression) check_index(n, scope, records, out);
    else if (n.kind == NodeKind::member_expression) check_swizzle(n, out);
  });
}

// Struct literals in walk order over the module (globals and bodies): the one whose struct
// takes the zeroed elements past the bound is reported, once. A struct refused as too large
// is reported already and counts nothing here.
void check_zeroed_elements(const Node& module, Records& records, std::vector<Diagnostic>& out) {
  int64_t zeroed = 0;
  bool reported = false;
  walk_tree(&module, [&](const Node& n) {
    if (reported || n.kind != NodeKind::struct_literal) return;
    const std::string& type = n.as<StructLiteral>().type_name;
    const int64_t elements = records.elements(type);
    if (elements > kMaxArrayLength) return;
    zeroed = plus(zeroed, elements);
    if (zeroed <= kMaxZeroedElements) return;
    reported = true;
    bound_error(out, n,
                "struct literal of '" + type + "' zeroes " + count_text(elements) +
                    (elements == 1 ? " element" : " elements") + ", taking the shader's struct literals to " +
                    count_text(zeroed) + ", more than the " + count_text(kMaxZeroedElements) + " a shader may zero",
                "zeroed-too-large");
  });
}

// ---- recursion ----

struct CallEdge {
  size_t callee;
  const Node* call;
};

// The bodied definition a call names: the only one of its name, else the overload its
// argument types select.
std::optional<size_t> resolve_call(const Call& call, const FunctionIndex& index,
                                   const std::unordered_map<const Node*, size_t>& vertex) {
  if (!call.callee || call.callee->kind != NodeKind::identifier) return std::nullopt;
  auto found = index.find(call.callee->as<std::string>());
  if (found == index.end()) return std::nullopt;
  std::vector<const Node*> bodied;
  for (const Node* f : found->second)
    if (f->as<FunctionDefinition>().body) bodied.push_back(f);
  if (bodied.empty()) return std::nullopt;
  if (bodied.size() > 1) {
    std::vector<Overload> overloads;
    for (const Node* f : bodied) {
      Overload o;
      for (const NodePtr& p : f->as<FunctionDefinition>().parameters) {
        const bool variable = p && p->kind == NodeKind::variable;
        const Variable* v = variable ? &p->as<Variable>() : nullptr;
        o.param_types.push_back(!v ? std::string() : v->array_size != 0 ? v->type + "[]" : v->type);
      }
      overloads.push_back(std::move(o));
    }
    std::vector<std::string> argument_types;
    for (const NodePtr& a : call.arguments) argument_types.push_back(a ? a->type : std::string());
    const Overload* chosen = find_overload(overloads, argument_types);
    if (!chosen) return std::nullopt;
    bodied = {bodied[static_cast<size_t>(chosen - overloads.data())]};
  }
  return vertex.at(bodied.front());
}

void check_recursion(const Node& module, std::vector<Diagnostic>& out) {
  std::vector<const Node*> functions;
  std::unordered_map<const Node*, size_t> vertex;
  for (const NodePtr& d : module.as<Module>().declarations)
    if (d && d->kind == NodeKind::function_definition && d->as<FunctionDefinition>().body) {
      vertex.emplace(d.get(), functions.size());
      functions.push_back(d.get());
    }
  if (functions.empty()) return;
  const FunctionIndex index = index_functions(module);
  std::vector<std::vector<CallEdge>> edges(functions.size());
  for (size_t i = 0; i < functions.size(); ++i)
    walk_body(functions[i]->as<FunctionDefinition>().body.get(), [&](const Node& n) {
      if (n.kind != NodeKind::call_expression) return;
      if (auto callee = resolve_call(n.as<Call>(), index, vertex)) edges[i].push_back({*callee, &n});
    });

  // Strongly connected components (Tarjan), iterative so long call chains cannot exhaust the stack.
  constexpr size_t kUnseen = SIZE_MAX;
  std::vector<size_t> order(functions.size(), kUnseen), low(functions.size()), component(functions.size(), kUnseen);
  std::vector<bool> on_stack(functions.size());
  std::vector<size_t> stack;
  std::vector<std::pair<size_t, size_t>> frames;  // vertex, next edge
  size_t counter = 0, components = 0;
  for (size_t root = 0; root < functions.size(); ++root) {
    if (order[root] != kUnseen) continue;
    frames.push_back({root, 0});
    order[root] = low[root] = counter++;
    stack.push_back(root), on_stack[root] = true;
    while (!frames.empty()) {
      auto& [v, next] = frames.back();
      if (next < edges[v].size()) {
        const size_t w = edges[v][next++].callee;
        if (order[w] == kUnseen) {
          order[w] = low[w] = counter++;
          stack.push_back(w), on_stack[w] = true;
          frames.push_back({w, 0});
        } else if (on_stack[w]) {
          low[v] = std::min(low[v], order[w]);
        }
        continue;
      }
      const size_t done = v;
      frames.pop_back();
      if (!frames.empty()) low[frames.back().first] = std::min(low[frames.back().first], low[done]);
      if (low[done] != order[done]) continue;
      size_t w;
      do {
        w = stack.back();
        stack.pop_back(), on_stack[w] = false;
        component[w] = components;
      } while (w != done);
      ++components;
    }
  }

  // One report per cycle, at its first function in declaration order, naming a shortest way round.
  std::vector<bool> reported(components);
  for (size_t first = 0; first < functions.size(); ++first) {
    const size_t c = component[first];
    if (reported[c]) continue;
    std::vector<size_t> parent(functions.size(), kUnseen);
    std::vector<const Node*> via(functions.size());
    std::vector<size_t> queue;
    for (const CallEdge& e : edges[first])
      if (component[e.callee] == c && parent[e.callee] == kUnseen) parent[e.callee] = first, via[e.callee] = e.call, queue.push_back(e.callee);
    for (size_t q = 0; q < queue.size() && parent[first] == kUnseen; ++q)
      for (const CallEdge& e : edges[queue[q]])
        if (component[e.callee] == c && parent[e.callee] == kUnseen)
          parent[e.callee] = queue[q], via[e.callee] = e.call, queue.push_back(e.callee);
    if (parent[first] == kUnseen) continue;  // not on a cycle
    reported[c] = true;
    std::vector<size_t> path{first};
    for (size_t v = parent[first]; v != first; v = parent[v]) path.push_back(v);
    const std::string& name = functions[first]->as<FunctionDefinition>().name;
    std::string names = "'" + name + "'";
    for (auto it = path.rbegin(); it + 1 != path.rend(); ++it)
      names += " -> '" + functions[*it]->as<FunctionDefinition>().name + "'";
    const Node* call = via[path.back()];  // the call out of `first` that starts the way round
    bound_error(out, *call,
                "function '" + name + "' calls itself (" + names + " -> '" + name + "'), no target runs recursive calls",
                "recursion");
  }
}

}  // namespace

void check_program_bounds(const Node& module, std::vector<Diagnostic>& out) {
  if (module.kind != NodeKind::module) return;
  const NodeList& decls = module.as<Module>().declarations;
  Records records;
  for (const NodePtr& d : decls) {
    if (d && d->kind == NodeKind::struct_def) records.add(d->as<StructDef>().name, d->as<StructDef>().fields);
    if (d && d->kind == NodeKind::input_block) records.add(d->as<InputBlock>().name, d->as<InputBlock>().fields);
  }
  for (const NodePtr& d : decls) {
    if (!d) continue;
    switch (d->kind) {
      case NodeKind::struct_def:
      case NodeKind::input_block: {
        const bool is_struct = d->kind == NodeKind::struct_def;
        const std::string& name = is_struct ? d->as<StructDef>().name : d->as<InputBlock>().name;
        check_zero_sizes(is_struct ? d->as<StructDef>().fields : d->as<InputBlock>().fields, out);
        const int64_t total = records.elements(name);
        if (total > kMaxArrayLength)
          bound_error(out, *d,
                      std::string(is_struct ? "struct '" : "input block '") + name + "' holds " + count_text(total) +
                          " elements in its fields, more than the " + count_text(kMaxArrayLength) +
                          " an array may have",
                      "struct-too-large");
        break;
      }
      case NodeKind::function_definition: {
        const FunctionDefinition& f = d->as<FunctionDefinition>();
        check_parameters(*d, f.name, f.parameters, records, out);
        check_body(f.body.get(), f.parameters, records, out);
        break;
      }
      case NodeKind::stage_function: {
        const StageFunction& s = d->as<StageFunction>();
        check_parameters(*d, s.name, s.parameters, records, out);
        for (const NodePtr& io : s.io_blocks)
          if (io && io->kind == NodeKind::stage_io_block) check_zero_sizes(io->as<StageIoBlock>().fields, out);
        check_body(s.body.get(), s.parameters, records, out);
        break;
      }
      default: break;
    }
  }
  check_zeroed_elements(module, records, out);
  check_recursion(module, out);
}

}  // namespace emslc
