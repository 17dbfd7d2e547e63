// Lowering of an fx function body into IR: expressions into temporaries,
// control flow without jumps (both sides of an `if` run, writes blend into
// their targets under the execution mask, loops leave through a mask test),
// stage io values, and the built-in calls the machine has instructions for.

#include <algorithm>
#include <cstring>

#include "shader_compiler/fx/emslc.fx.h"

namespace emslc::fx {
namespace {

constexpr Op kFxBinaryOps[18] = {Op::add, Op::sub,  Op::mul,  Op::div,     Op::mod,    Op::eq,
                                 Op::ne,  Op::lt,   Op::gt,   Op::le,      Op::ge,     Op::and_,
                                 Op::or_, Op::bit_and, Op::bit_or, Op::bit_xor, Op::shl, Op::shr};
constexpr Op kFxAssignOps[11] = {Op::copy, Op::add, Op::sub,     Op::mul,    Op::div,    Op::mod,
                                 Op::shl,  Op::shr, Op::bit_and, Op::bit_or, Op::bit_xor};

bool is_bit_binary(BinaryOp op) { return op >= BinaryOp::bit_and; }
bool is_bit_assign(AssignOp op) { return op >= AssignOp::shl; }
bool is_bool_type(const NodePtr& n) { return n && n->type.starts_with("bool"); }

// Reports a bit operator whose operands are not both comparison results.
void check_bit_operands(const char* text, const NodePtr& left, const NodePtr& right) {
  if (is_bool_type(left) && (!right || is_bool_type(right))) return;
  report("fx: '%s' needs bool operands here: numbers are held as floats, so bit operators would act on their bit "
         "patterns\n",
         text);
}

// A write whose target is a swizzle or an index cannot reach the variable.
void check_write_target(const Node& target) {
  if (target.kind == NodeKind::index_expression ||
      (target.kind == NodeKind::member_expression && !is_stage_io(target)))
    report("fx: cannot write through a swizzle or an index; assign the whole value instead\n");
}

bool masked(const Codegen& c) { return c.if_depth > 0 || c.loop_depth > 0; }

Operand exec_mask(Codegen& c) { return named_operand(c, "$exec_mask"); }

// Writes `value` into `target`: a plain copy at the top level, a blend under
// the execution mask inside an `if` or a loop.
void write_into(Codegen& c, const Operand& target, const Operand& value) {
  if (masked(c)) c.emit(Op::select, target, exec_mask(c), target, value);
  else c.emit(Op::copy, target, value);
}

// Whether `name` is declared by an open block.
bool declared_outside(const Codegen& c, const std::string& name) {
  for (const auto& scope : c.scopes)
    if (std::find(scope.begin(), scope.end(), name) != scope.end()) return true;
  return false;
}

// The value a declaration names: a name held by a temporary gets its own value.
int32_t declare_value(Codegen& c, const std::string& name) {
  auto it = c.names.find(name);
  if (it != c.names.end() && c.temporaries.count(it->second)) c.names.erase(it);
  return named_value(c, name);
}

Operand lower_declaration(Codegen& c, const Node& node) {
  const Declaration& d = node.as<Declaration>();
  if (declared_outside(c, d.name))
    report("fx: '%s' is declared again inside the scope of an earlier '%s'; fx code has one value per name, so "
           "rename it\n",
           d.name.c_str(), d.name.c_str());
  int32_t id = declare_value(c, d.name);
  if (!c.scopes.empty()) c.scopes.back().push_back(d.name);
  if (d.init) {
    Operand v = eval(c, *d.init, false);
    c.emit(Op::copy, V(id), v);
  }
  return V(id);
}

Operand lower_assignment(Codegen& c, const Node& node) {
  const Assignment& a = node.as<Assignment>();
  int code = static_cast<int>(a.op);
  Operand x = a.left ? eval(c, *a.left, true) : none();
  Operand v = a.right ? eval(c, *a.right, false) : none();
  if (a.left) check_write_target(*a.left);
  if (is_bit_assign(a.op)) check_bit_operands(kAssignOpText[code], a.left, a.right);
  if (a.op == AssignOp::assign) {
    write_into(c, x, v);
  } else {
    int32_t t = new_temp(c);
    c.emit(code >= 0 && code < 11 ? kFxAssignOps[code] : Op::add, V(t), x, v);
    write_into(c, x, V(t));
  }
  bool io = a.left && is_stage_io(*a.left);
  return {x.id, io ? OperandKind::io : OperandKind::value, io ? read_class(x.register_class) : kFillerClass};
}

Operand lower_update(Codegen& c, const Node& node) {
  const Update& u = node.as<Update>();
  Operand x = u.operand ? eval(c, *u.operand, true) : none();
  if (u.operand) check_write_target(*u.operand);
  int32_t s = 0;
  if (u.postfix) {
    s = new_temp(c);
    c.emit(Op::copy, V(s), x);
  }
  int32_t k = constant_value(c, float_constant(1.0f, 1.0f, 1.0f, 1.0f));
  int32_t n = new_temp(c);
  c.emit(u.increment ? Op::add : Op::sub, V(n), x, V(k));
  write_into(c, x, V(n));
  return V(u.postfix ? s : n);
}

Operand lower_swizzle(Codegen& c, const Member& m) {
  Operand o = m.object ? eval(c, *m.object, false) : none();
  std::vector<Operand> lanes;
  for (char ch : m.member) {
    float lane = ch == 'x' || ch == 'r' ? 0.0f : ch == 'y' || ch == 'g' ? 1.0f : ch == 'z' || ch == 'b' ? 2.0f : 3.0f;
    int32_t k = constant_value(c, float_constant(lane, 0, 0, 0));
    int32_t t = new_temp(c);
    c.emit(Op::extract, V(t), o, V(k));
    lanes.push_back(V(t));
  }
  if (lanes.size() == 1) return lanes[0];
  int32_t z = constant_value(c, float_constant(0, 0, 0, 0));
  while (lanes.size() < 4) lanes.push_back(V(z));
  int32_t t = new_temp(c);
  c.emit(Op::compose, V(t), lanes[0], lanes[1], lanes[2], lanes[3]);
  return V(t);
}

void lower_if(Codegen& c, const IfStatement& s) {
  Operand e = exec_mask(c);
  Operand m = named_operand(c, "$if_mask_" + std::to_string(c.if_depth));
  ++c.if_depth;
  Operand cond = s.condition ? eval(c, *s.condition, false) : none();
  c.emit(Op::copy, m, cond);
  int32_t saved = new_temp(c);
  c.emit(Op::copy, V(saved), e);
  c.emit(Op::and_, e, e, m);
  if (s.consequence) eval(c, *s.consequence, false);
  if (s.alternative) {
    int32_t n = new_temp(c);
    c.emit(Op::not_, V(n), m);
    c.emit(Op::and_, e, V(saved), V(n));
    eval(c, *s.alternative, false);
  }
  --c.if_depth;
  c.emit(Op::copy, e, V(saved));
}

// A `while` (mask_name "$while_mask_") or a `for` after its initialiser.
void lower_loop(Codegen& c, const char* mask_name, const Node* condition, const Node* body, const Node* update,
                bool is_for) {
  int32_t d = c.loop_depth++;
  if (d == kMaxLoopNumber + 1)
    report("fx: loops are nested deeper than %d; the machine runs loop numbers 0 to %d only\n", kMaxLoopNumber + 1,
           kMaxLoopNumber);
  Operand e = exec_mask(c);
  Operand w = named_operand(c, mask_name + std::to_string(d));
  int32_t saved = new_temp(c);
  c.emit(Op::copy, V(saved), e);
  c.emit(Op::loop_start, none(), I(d), I(255));
  if (condition) {
    Operand cond = eval(c, *condition, false);
    c.emit(Op::copy, w, cond);
    c.emit(Op::and_, e, V(saved), w);
    c.emit(Op::loop_exit, none(), I(d), e);
  } else if (is_for) {
    report("fx: a for loop without a condition never ends; give it one\n");
  }
  if (body) eval(c, *body, false);
  if (update) eval(c, *update, false);
  c.emit(Op::loop_repeat, none(), I(d));
  c.emit(Op::loop_end, none(), I(d));
  --c.loop_depth;
  c.emit(Op::copy, e, V(saved));
}

std::vector<Operand> eval_arguments(Codegen& c, const Call& call) {
  std::vector<Operand> out;
  for (const NodePtr& a : call.arguments) out.push_back(a ? eval(c, *a, false) : none());
  return out;
}

struct NamedOp {
  const char* name;
  Op op;
};
constexpr NamedOp kFxOneArgument[] = {
    {"abs", Op::abs},     {"sign", Op::sign},   {"floor", Op::floor},         {"ceil", Op::ceil},
    {"round", Op::round}, {"trunc", Op::trunc}, {"fract", Op::fract},         {"sqrt", Op::sqrt},
    {"inversesqrt", Op::inversesqrt},           {"exp", Op::exp},             {"exp2", Op::exp2},
    {"log", Op::log},     {"log2", Op::log2},   {"tan", Op::tan},             {"asin", Op::asin},
    {"acos", Op::acos},   {"saturate", Op::saturate},                          {"length", Op::length},
    {"normalize", Op::normalize},
};
constexpr NamedOp kFxTwoArguments[] = {
    {"pow", Op::pow},     {"atan2", Op::atan2},       {"step", Op::step},       {"dot", Op::dot},
    {"distance", Op::distance}, {"cross", Op::cross}, {"reflect", Op::reflect}, {"mod", Op::mod},
};
constexpr NamedOp kFxThreeArguments[] = {{"mix", Op::mix}, {"oklab_mix", Op::oklab_mix}};

const NamedOp* find_op(const NamedOp* begin, const NamedOp* end, const std::string& name) {
  for (const NamedOp* p = begin; p != end; ++p)
    if (name == p->name) return p;
  return nullptr;
}

// op(t; a0 [, a1 [, a2]]) after checking the argument count.
Operand lower_builtin(Codegen& c, const Call& call, const std::string& name, Op op, size_t count) {
  if (call.arguments.size() != count) {
    report(count == 1 ? "fx: %s requires 1 arg\n" : "fx: %s requires %zu args\n", name.c_str(), count);
    return none();
  }
  std::vector<Operand> a = eval_arguments(c, call);
  int32_t t = new_temp(c);
  if (count == 1) c.emit(op, V(t), a[0]);
  else if (count == 2) c.emit(op, V(t), a[0], a[1]);
  else c.emit(op, V(t), a[0], a[1], a[2]);
  return V(t);
}

// A vector constructor: its width, whether its lanes are integers.
bool constructor_shape(const std::string& name, size_t& width, bool& is_int) {
  static constexpr struct {
    const char* name;
    size_t width;
    bool is_int;
  } kShapes[] = {{"float4", 4, false}, {"float2", 2, false}, {"float3", 3, false},
                 {"int2", 2, true},    {"int3", 3, true},    {"int4", 4, true}};
  for (const auto& s : kShapes)
    if (name == s.name) {
      width = s.width;
      is_int = s.is_int;
      return true;
    }
  return false;
}

Operand lower_random(Codegen& c, const Call& call, const std::string& name, Op op) {
  if (!call.arguments.empty()) {
    report("fx: %s requires 0 args\n", name.c_str());
    return none();
  }
  float n = static_cast<float>(c.random_counter);
  int32_t k = constant_value(c, float_constant(n, n, n, n));
  ++c.random_counter;
  int32_t t = new_temp(c);
  c.emit(op, V(t), V(k));
  return V(t);
}

}  // namespace

float literal_as_float(const Node& n) {
  switch (n.kind) {
    case NodeKind::integer_literal: return static_cast<float>(n.as<int32_t>());
    case NodeKind::uint_literal: return static_cast<float>(n.as<uint32_t>());
    case NodeKind::float_literal: return n.as<float>();
    case NodeKind::double_literal: return static_cast<float>(n.as<double>());
    case NodeKind::boolean_literal: return n.as<bool>() ? 1.0f : 0.0f;
    case NodeKind::nan_literal: {
      uint32_t bits = 0x7fc00000u;
      float f;
      std::memcpy(&f, &bits, 4);
      return f;
    }
    default: report("fx: cannot convert expression to float\n"); return 0.0f;
  }
}

int32_t literal_as_int(const Node& n) {
  switch (n.kind) {
    case NodeKind::integer_literal: return n.as<int32_t>();
    case NodeKind::uint_literal: return static_cast<int32_t>(n.as<uint32_t>());
    case NodeKind::boolean_literal: return n.as<bool>() ? 1 : 0;
    case NodeKind::nan_literal: return 0;
    default: report("fx: cannot convert expression to int\n"); return 0;
  }
}

Operand lower_call(Codegen& c, const Node& node) {
  const Call& call = node.as<Call>();
  if (!call.callee || call.callee->kind != NodeKind::identifier) {
    report("fx: call with non identifier callee\n");
    return none();
  }
  const std::string& name = call.callee->as<std::string>();
  const size_t argc = call.arguments.size();
  bool all_literal = std::all_of(call.arguments.begin(), call.arguments.end(),
                                 [](const NodePtr& a) { return a && is_literal_kind(a->kind); });

  if (name == "id") {
    if (argc != 1 || !call.arguments[0] || call.arguments[0]->kind != NodeKind::identifier) {
      report("fx: id takes one identifier, like id(inside)\n");
      return none();
    }
    int32_t t = new_temp(c);
    ValueInfo& v = c.values[t - 1];
    v.is_constant = 1;
    v.name = call.arguments[0]->as<std::string>();
    v.is_int = 0;
    return V(t);
  }
  if (name == "spawn" || name == "kill" || name == "print") {
    if (argc != 1) {
      report("fx: %s requires 1 arg\n", name.c_str());
      return none();
    }
    Op op = name == "spawn" ? Op::spawn : name == "kill" ? Op::kill : Op::print;
    Operand e = op == Op::spawn ? exec_mask(c) : none();
    Operand a0 = call.arguments[0] ? eval(c, *call.arguments[0], false) : none();
    if (op != Op::spawn) e = exec_mask(c);
    c.emit(op, none(), a0, e);
    return none();
  }
  if (name == "sin") return lower_builtin(c, call, name, Op::sin, 1);
  if (name == "cos") return lower_builtin(c, call, name, Op::cos, 1);
  if (name == "random") return lower_random(c, call, name, Op::random);
  if (name == "random4") return lower_random(c, call, name, Op::random4);
  if (name == "min") return lower_builtin(c, call, name, Op::min, 2);
  if (name == "max") return lower_builtin(c, call, name, Op::max, 2);
  if (name == "clamp") return lower_builtin(c, call, name, Op::clamp, 3);
  if (name == "select") return lower_builtin(c, call, name, Op::select, 3);
  if (name == "smoothstep") {
    if (argc != 3) {
      report("fx: smoothstep requires 3 args\n");
      return none();
    }
    std::vector<Operand> a = eval_arguments(c, call);
    int32_t t = new_temp(c);
    c.emit(Op::smoothstep, V(t), a[0], a[1], a[2], exec_mask(c));
    return V(t);
  }
  size_t width = 0;
  bool is_int = false;
  bool constructor = constructor_shape(name, width, is_int);
  if (constructor && !all_literal) {
    if (argc != width) {
      report("fx: %s requires %zu args\n", name.c_str(), width);
      return none();
    }
    std::vector<Operand> a = eval_arguments(c, call);
    if (width < 4) {
      Constant zero;
      zero.is_int = is_int ? 1 : 0;
      int32_t z = constant_value(c, zero);
      while (a.size() < 4) a.push_back(V(z));
    }
    int32_t t = new_temp(c);
    c.emit(Op::compose, V(t), a[0], a[1], a[2], a[3]);
    return V(t);
  }
  if (const NamedOp* p = find_op(std::begin(kFxOneArgument), std::end(kFxOneArgument), name))
    return lower_builtin(c, call, name, p->op, 1);
  if (name == "atan" && argc == 1) return lower_builtin(c, call, name, Op::atan, 1);
  if (const NamedOp* p = find_op(std::begin(kFxTwoArguments), std::end(kFxTwoArguments), name))
    return lower_builtin(c, call, name, p->op, 2);
  if (name == "atan" && argc == 2) return lower_builtin(c, call, name, Op::atan2, 2);
  if (const NamedOp* p = find_op(std::begin(kFxThreeArguments), std::end(kFxThreeArguments), name))
    return lower_builtin(c, call, name, p->op, 3);
  if (all_literal) {
    int32_t k = new_temp(c);
    if (!constructor) {
      report("fx: unhandled constant function call '%s'\n", name.c_str());
      return none();
    }
    if (argc != width) {
      report("fx: %s requires %zu args\n", name.c_str(), width);
      return none();
    }
    ValueInfo& v = c.values[k - 1];
    v.is_constant = 1;
    v.name.clear();
    v.is_int = is_int ? 1 : 0;
    for (size_t i = 0; i < 4; ++i) {
      uint32_t bits = 0;
      if (i < argc && is_int) {
        bits = static_cast<uint32_t>(literal_as_int(*call.arguments[i]));
      } else if (i < argc) {
        float f = literal_as_float(*call.arguments[i]);
        std::memcpy(&bits, &f, 4);
      }
      c.values[k - 1].lanes[i] = bits;
    }
    return V(k);
  }
  report("fx: unhandled function call '%s'\n", name.c_str());
  return none();
}

Operand eval(Codegen& c, const Node& node, bool is_target) {
  switch (node.kind) {
    case NodeKind::identifier: return V(lookup_value(c, node.as<std::string>()));
    case NodeKind::integer_literal:
    case NodeKind::uint_literal:
    case NodeKind::float_literal:
    case NodeKind::double_literal:
    case NodeKind::boolean_literal:
    case NodeKind::nan_literal: return V(constant_value(c, constant_of(node)));
    case NodeKind::block: {
      c.scopes.emplace_back();
      for (const NodePtr& s : node.as<Block>().statements)
        if (s) eval(c, *s, false);
      c.scopes.pop_back();
      return none();
    }
    case NodeKind::return_statement: {
      const ReturnStatement& r = node.as<ReturnStatement>();
      Operand v = r.value ? eval(c, *r.value, false) : none();
      if (c.if_depth > 0 || c.loop_depth > 0) {
        report("fx: return inside an if or a loop would stop every particle; return only at the end of the body\n");
        return none();
      }
      c.emit(Op::end, none(), v);
      return none();
    }
    case NodeKind::declaration: return lower_declaration(c, node);
    case NodeKind::assignment_expression: return lower_assignment(c, node);
    case NodeKind::binary_expression: {
      const Binary& b = node.as<Binary>();
      Operand l = b.left ? eval(c, *b.left, false) : none();
      Operand r = b.right ? eval(c, *b.right, false) : none();
      int code = static_cast<int>(b.op);
      if (is_bit_binary(b.op)) check_bit_operands(kBinaryOpText[code], b.left, b.right);
      int32_t t = new_temp(c);
      c.emit(code >= 0 && code < 18 ? kFxBinaryOps[code] : Op::add, V(t), l, r);
      return V(t);
    }
    case NodeKind::ternary_expression: {
      const Ternary& t3 = node.as<Ternary>();
      Operand cond = t3.condition ? eval(c, *t3.condition, false) : none();
      Operand x = t3.consequence ? eval(c, *t3.consequence, false) : none();
      Operand y = t3.alternative ? eval(c, *t3.alternative, false) : none();
      int32_t t = new_temp(c);
      c.emit(Op::select, V(t), cond, y, x);
      return V(t);
    }
    case NodeKind::unary_expression: {
      const Unary& u = node.as<Unary>();
      if (u.op == UnaryOp::plus) return u.operand ? eval(c, *u.operand, false) : none();
      Operand x = u.operand ? eval(c, *u.operand, false) : none();
      if (u.op == UnaryOp::bit_not) check_bit_operands("~", u.operand, nullptr);
      int32_t t = new_temp(c);
      c.emit(u.op == UnaryOp::logical_not ? Op::not_ : u.op == UnaryOp::minus ? Op::neg : Op::complement, V(t), x);
      return V(t);
    }
    case NodeKind::update_expression: return lower_update(c, node);
    case NodeKind::index_expression: {
      const Index& ix = node.as<Index>();
      if (ix.indices.empty() || !ix.indices[0]) {
        report("fx: array access with no index\n");
        return none();
      }
      Operand o = ix.object ? eval(c, *ix.object, false) : none();
      Operand i = eval(c, *ix.indices[0], false);
      int32_t t = new_temp(c);
      c.emit(Op::extract, V(t), o, i);
      return V(t);
    }
    case NodeKind::member_expression: {
      if (is_stage_io(node)) {
        std::string name = stage_io_name(node);
        return {named_value(c, name), OperandKind::io, register_class_of(name, is_target)};
      }
      return lower_swizzle(c, node.as<Member>());
    }
    case NodeKind::call_expression: return lower_call(c, node);
    case NodeKind::if_statement: lower_if(c, node.as<IfStatement>()); return none();
    case NodeKind::while_statement: {
      const WhileStatement& w = node.as<WhileStatement>();
      lower_loop(c, "$while_mask_", w.condition.get(), w.body.get(), nullptr, false);
      return none();
    }
    case NodeKind::for_statement: {
      const ForStatement& f = node.as<ForStatement>();
      c.scopes.emplace_back();
      if (f.init) eval(c, *f.init, false);
      lower_loop(c, "$for_mask_", f.condition.get(), f.body.get(), f.update.get(), true);
      c.scopes.pop_back();
      return none();
    }
    default:
      report("fx: unhandled node kind %d in eval\n", static_cast<int>(node.kind));
      return none();
  }
}

}  // namespace emslc::fx
