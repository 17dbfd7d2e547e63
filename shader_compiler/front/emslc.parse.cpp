// ZEDE parse tree to emslc::Node tree: the syntax walk that reports ERROR and
// MISSING nodes, the top-level declaration build, the statement and expression
// builders and the token readers. Every builder that recurses goes through one
// depth guard, so a deeply nested text stops the build instead of the stack.

#include "shader_compiler/front/emslc.parse.h"

#include <cctype>
#include <charconv>
#include <cmath>
#include <cstring>
#include <deque>
#include <limits>
#include <stdexcept>

namespace emslc {

namespace {

// Grammar node types the builder reads.
enum class G : uint8_t {
  other,
  error,
  source_file,
  doc,
  meta,
  raw_string_literal,
  import_statement,
  const_declaration,
  struct_def,
  input_block,
  function_definition,
  parameter_list,
  stage_function,
  stage_parameter_list,
  stage_io_block,
  input_parameter,
  variable,
  block,
  declaration,
  if_statement,
  for_statement,
  while_statement,
  return_statement,
  expression_statement,
  expression,
  parenthesized_expression,
  identifier,
  integer_literal,
  float_literal,
  boolean_literal,
  nan_literal,
  struct_literal,
  struct_field_init,
  unary_expression,
  binary_expression,
  ternary_expression,
  assignment_expression,
  prefix_update_expression,
  postfix_update_expression,
  postfix_expression,
  argument_list,
};

struct GName {
  G type;
  const char* name;
};
constexpr GName kGrammarNames[] = {
    {G::source_file, "source_file"},
    {G::doc, "doc"},
    {G::meta, "meta"},
    {G::raw_string_literal, "raw_string_literal"},
    {G::import_statement, "import_statement"},
    {G::const_declaration, "const_declaration"},
    {G::struct_def, "struct_def"},
    {G::input_block, "input_block"},
    {G::function_definition, "function_definition"},
    {G::parameter_list, "parameter_list"},
    {G::stage_function, "stage_function"},
    {G::stage_parameter_list, "stage_parameter_list"},
    {G::stage_io_block, "stage_io_block"},
    {G::input_parameter, "input_parameter"},
    {G::variable, "variable"},
    {G::block, "block"},
    {G::declaration, "declaration"},
    {G::if_statement, "if_statement"},
    {G::for_statement, "for_statement"},
    {G::while_statement, "while_statement"},
    {G::return_statement, "return_statement"},
    {G::expression_statement, "expression_statement"},
    {G::expression, "expression"},
    {G::parenthesized_expression, "parenthesized_expression"},
    {G::identifier, "identifier"},
    {G::integer_literal, "integer_literal"},
    {G::float_literal, "float_literal"},
    {G::boolean_literal, "boolean_literal"},
    {G::nan_literal, "nan_literal"},
    {G::struct_literal, "struct_literal"},
    {G::struct_field_init, "struct_field_init"},
    {G::unary_expression, "unary_expression"},
    {G::binary_expression, "binary_expression"},
    {G::ternary_expression, "ternary_expression"},
    {G::assignment_expression, "assignment_expression"},
    {G::prefix_update_expression, "prefix_update_expression"},
    {G::postfix_update_expression, "postfix_update_expression"},
    {G::postfix_expression, "postfix_expression"},
    {G::argument_list, "argument_list"},
};

enum F : uint8_t {
  f_name,
  f_type,
  f_value,
  f_return_type,
  f_kind,
  f_stage,
  f_direction,
  f_struct_init,
  f_type_name,
  f_body,
  f_field_name,
  f_field_value,
  f_condition,
  f_consequence,
  f_alternative,
  f_init,
  f_update,
  f_left,
  f_right,
  f_operator,
  f_operand,
  f_member,
  f_callee,
  f_object,
  f_count
};
constexpr const char* kFieldNames[f_count] = {
    "name",  "type",        "value",       "return_type", "kind", "stage",  "direction", "struct_init",
    "type_name", "body",    "field_name",  "field_value", "condition", "consequence", "alternative", "init",
    "update", "left",       "right",       "operator",    "operand", "member", "callee",   "object"};

constexpr TSSymbol kErrorSymbol = static_cast<TSSymbol>(-1);

// The grammar's symbols and field ids, looked up once per language record.
struct Vocabulary {
  const TSLanguage* language = nullptr;
  std::vector<G> types;  // by symbol
  TSFieldId fields[f_count] = {};

  explicit Vocabulary(const TSLanguage* lang) : language(lang) {
    uint32_t count = ts_language_symbol_count(lang);
    types.assign(count, G::other);
    for (uint32_t s = 0; s < count; ++s) {
      if (ts_language_symbol_type(lang, static_cast<TSSymbol>(s)) != TSSymbolTypeRegular) continue;
      const char* name = ts_language_symbol_name(lang, static_cast<TSSymbol>(s));
      if (!name) continue;
      for (const GName& g : kGrammarNames)
        if (std::strcmp(g.name, name) == 0) types[s] = g.type;
    }
    for (int f = 0; f < f_count; ++f)
      fields[f] = ts_language_field_id_for_name(lang, kFieldNames[f], static_cast<uint32_t>(std::strlen(kFieldNames[f])));
  }
};

SourceRange range_of(TSNode n) {
  TSPoint a = ts_node_start_point(n), b = ts_node_end_point(n);
  return {ts_node_start_byte(n), ts_node_end_byte(n), a.row, a.column, b.row, b.column};
}

// Builds a node with its payload moved straight into place.
template <class T>
NodePtr node(NodeKind kind, T&& payload, TSNode at) {
  using P = std::decay_t<T>;
  P value(std::forward<T>(payload));
  auto n = std::make_unique<Node>(kind, std::in_place_type<P>, std::move(value));
  if (payload_index(kind) != static_cast<int>(n->payload.index())) throw std::bad_variant_access();
  n->set_range(range_of(at));
  return n;
}

// Tree cursors kept for reuse, one per level of nested list walks.
struct CursorPool {
  std::deque<TSTreeCursor> cursors;
  size_t used = 0;
  ~CursorPool() {
    for (TSTreeCursor& c : cursors) ts_tree_cursor_delete(&c);
  }
};
thread_local CursorPool t_cursors;

// Calls f on each named child of n in order, until f returns false. A cursor
// steps through the list once; asking for child i each time would go over
// the list again for every child.
template <class F>
void named_children(TSNode n, F&& f) {
  uint32_t named = ts_node_named_child_count(n);
  if (named == 0) return;
  if (named <= 4) {
    // A short list is cheaper to index than to walk with a cursor.
    for (uint32_t i = 0; i < named; ++i)
      if (!f(ts_node_named_child(n, i))) return;
    return;
  }
  CursorPool& pool = t_cursors;
  struct Lease {
    CursorPool& pool;
    TSTreeCursor* c;
    Lease(CursorPool& p, TSNode n) : pool(p) {
      if (pool.used == pool.cursors.size()) {
        pool.cursors.push_back(ts_tree_cursor_new(n));
      } else {
        ts_tree_cursor_reset(&pool.cursors[pool.used], n);
      }
      c = &pool.cursors[pool.used++];
    }
    ~Lease() { --pool.used; }
  } lease(pool, n);
  if (!ts_tree_cursor_goto_first_child(lease.c)) return;
  do {
    TSNode child = ts_tree_cursor_current_node(lease.c);
    if (ts_node_is_named(child) && !f(child)) return;
  } while (ts_tree_cursor_goto_next_sibling(lease.c));
}

// One build over one text: the vocabulary, the nesting count and where it tripped.
struct Build {
  const Vocabulary& vocab;
  std::string_view text;
  vorn::stack::Nesting nesting{kMaxNesting, kBuildReserve};
  TSNode deep_at{};

  G type(TSNode n) const {
    if (ts_node_is_null(n)) return G::other;
    TSSymbol s = ts_node_symbol(n);
    if (s == kErrorSymbol) return G::error;
    if (s < vocab.types.size() && ts_node_is_named(n)) return vocab.types[s];
    return std::strcmp(ts_node_type(n), "ERROR") == 0 ? G::error : G::other;
  }
  TSNode field(TSNode n, F f) const {
    if (vocab.fields[f] == 0) return TSNode{};
    return ts_node_child_by_field_id(n, vocab.fields[f]);
  }
  std::string_view text_of(TSNode n) const { return node_text(n, text); }
  std::string field_text(TSNode n, F f) const {
    TSNode c = field(n, f);
    return ts_node_is_null(c) ? std::string() : std::string(text_of(c));
  }
  TSNode first_named_of(TSNode n, G g) const {
    TSNode found{};
    named_children(n, [&](TSNode c) {
      if (type(c) != g) return true;
      found = c;
      return false;
    });
    return found;
  }

  // Comments are left out of lists; an ERROR stays even where the runtime
  // marks it as an extra.
  bool skipped(TSNode n) const { return ts_node_is_extra(n) && type(n) != G::error; }

  NodePtr expression(TSNode n);
  NodePtr statement(TSNode n);
  NodePtr block(TSNode n);
  NodePtr body(TSNode n);
  NodeList arguments(TSNode n);
  NodePtr declaration(TSNode n);
  void struct_fields(TSNode init_list, std::vector<std::pair<std::string, NodePtr>>& out);
  NodePtr variable(TSNode n, NodeList metas, std::string doc);
  NodeList fields(TSNode n);
  void add_doc(std::string& pending, TSNode doc_node) const;
};

// Counts one level of recursion; trips the build when the limit is passed or the stack runs low.
struct DepthGuard {
  Build& b;
  bool ok;
  DepthGuard(Build& build, TSNode at) : b(build) {
    const bool first = !b.nesting.tripped;
    ok = b.nesting.enter();
    if (!ok && first) b.deep_at = at;
  }
  ~DepthGuard() {
    if (ok) b.nesting.leave();
  }
};

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

void Build::add_doc(std::string& pending, TSNode doc_node) const {
  if (!pending.empty()) pending += '\n';
  pending += doc_text(doc_node, text);
}

// ---- expressions and statements ----

// The code of an operator spelling; 0 for one the table does not hold.
template <int N>
int op_code(std::string_view op, const char* const (&table)[N]) {
  for (int i = 0; i < N; ++i)
    if (op == table[i]) return i;
  return 0;
}

NodePtr Build::expression(TSNode n) {
  if (ts_node_is_null(n)) return nullptr;
  DepthGuard guard(*this, n);
  if (!guard.ok) return nullptr;
  switch (type(n)) {
    case G::expression:
    case G::parenthesized_expression:
      return ts_node_named_child_count(n) ? expression(ts_node_named_child(n, 0)) : nullptr;
    case G::identifier:
      return node(NodeKind::identifier, std::string(text_of(n)), n);
    case G::integer_literal: {
      std::string_view t = text_of(n);
      if (!t.empty() && (t.back() == 'u' || t.back() == 'U'))
        return node(NodeKind::uint_literal, to_uint32(t.substr(0, t.size() - 1)), n);
      return node(NodeKind::integer_literal, to_int32(t), n);
    }
    case G::float_literal:
      return node(NodeKind::float_literal, to_float(text_of(n)), n);
    case G::boolean_literal:
      return node(NodeKind::boolean_literal, text_of(n) == "true", n);
    case G::nan_literal:
      return node(NodeKind::nan_literal, std::monostate{}, n);
    case G::struct_literal: {
      StructLiteral lit;
      lit.type_name = field_text(n, f_type_name);
      struct_fields(field(n, f_body), lit.fields);
      return node(NodeKind::struct_literal, std::move(lit), n);
    }
    case G::unary_expression: {
      Unary u;
      std::string_view op = text_of(field(n, f_operator));
      u.op = static_cast<UnaryOp>(op == "!" ? 2 : op == "-" ? 1 : op == "~" ? 3 : 0);
      u.operand = expression(field(n, f_operand));
      return node(NodeKind::unary_expression, std::move(u), n);
    }
    case G::binary_expression: {
      Binary bin;
      uint32_t count = ts_node_child_count(n);
      for (uint32_t i = 0; i < count; ++i) {
        TSNode c = ts_node_child(n, i);
        if (!ts_node_is_named(c)) {
          bin.op = static_cast<BinaryOp>(op_code(text_of(c), kBinaryOpText));
          break;
        }
      }
      bin.left = expression(field(n, f_left));
      bin.right = expression(field(n, f_right));
      return node(NodeKind::binary_expression, std::move(bin), n);
    }
    case G::ternary_expression: {
      Ternary t;
      t.condition = expression(field(n, f_condition));
      t.consequence = expression(field(n, f_consequence));
      t.alternative = expression(field(n, f_alternative));
      return node(NodeKind::ternary_expression, std::move(t), n);
    }
    case G::assignment_expression: {
      Assignment a;
      TSNode op = field(n, f_operator);
      if (!ts_node_is_null(op)) a.op = static_cast<AssignOp>(op_code(text_of(op), kAssignOpText));
      a.left = expression(field(n, f_left));
      a.right = expression(field(n, f_right));
      return node(NodeKind::assignment_expression, std::move(a), n);
    }
    case G::prefix_update_expression:
    case G::postfix_update_expression: {
      Update u;
      TSNode op = field(n, f_operator);
      u.increment = !ts_node_is_null(op) && text_of(op) == "++";
      u.postfix = type(n) == G::postfix_update_expression;
      u.operand = expression(field(n, f_operand));
      return node(NodeKind::update_expression, std::move(u), n);
    }
    case G::postfix_expression: {
      TSNode member = field(n, f_member);
      if (!ts_node_is_null(member)) {
        Member m;
        m.object = expression(field(n, f_object));
        m.member = std::string(text_of(member));
        return node(NodeKind::member_expression, std::move(m), n);
      }
      TSNode callee = field(n, f_callee);
      if (!ts_node_is_null(callee)) {
        Call c;
        c.callee = expression(callee);
        c.arguments = arguments(first_named_of(n, G::argument_list));
        return node(NodeKind::call_expression, std::move(c), n);
      }
      Index ix;
      ix.object = expression(field(n, f_object));
      ix.indices = arguments(first_named_of(n, G::argument_list));
      return node(NodeKind::index_expression, std::move(ix), n);
    }
    default:
      return node(NodeKind::identifier, "<error:" + std::string(ts_node_type(n)) + ">", n);
  }
}

NodeList Build::arguments(TSNode n) {
  NodeList out;
  if (ts_node_is_null(n)) return out;
  named_children(n, [&](TSNode c) {
    if (!skipped(c))
      if (NodePtr e = expression(c)) out.push_back(std::move(e));
    return true;
  });
  return out;
}

void Build::struct_fields(TSNode list, std::vector<std::pair<std::string, NodePtr>>& out) {
  if (ts_node_is_null(list)) return;
  named_children(list, [&](TSNode c) {
    if (type(c) == G::struct_field_init)
      out.emplace_back(field_text(c, f_field_name), expression(field(c, f_field_value)));
    return true;
  });
}

NodePtr Build::block(TSNode n) {
  DepthGuard guard(*this, n);
  if (!guard.ok) return nullptr;
  Block blk;
  named_children(n, [&](TSNode c) {
    if (!skipped(c))
      if (NodePtr s = statement(c)) blk.statements.push_back(std::move(s));
    return true;
  });
  return node(NodeKind::block, std::move(blk), n);
}

NodePtr Build::body(TSNode n) {
  if (ts_node_is_null(n)) return nullptr;
  if (type(n) == G::block) return block(n);
  Block blk;
  if (NodePtr s = statement(n)) blk.statements.push_back(std::move(s));
  return node(NodeKind::block, std::move(blk), n);
}

NodePtr Build::statement(TSNode n) {
  if (ts_node_is_null(n)) return nullptr;
  DepthGuard guard(*this, n);
  if (!guard.ok) return nullptr;
  switch (type(n)) {
    case G::block:
      return block(n);
    case G::declaration:
      return declaration(n);
    case G::if_statement: {
      IfStatement s;
      s.condition = expression(field(n, f_condition));
      s.consequence = body(field(n, f_consequence));
      TSNode alt = field(n, f_alternative);
      if (!ts_node_is_null(alt)) s.alternative = type(alt) == G::if_statement ? statement(alt) : body(alt);
      return node(NodeKind::if_statement, std::move(s), n);
    }
    case G::for_statement: {
      ForStatement s;
      s.init = statement(field(n, f_init));
      s.condition = expression(field(n, f_condition));
      s.update = expression(field(n, f_update));
      s.body = body(field(n, f_body));
      return node(NodeKind::for_statement, std::move(s), n);
    }
    case G::while_statement: {
      WhileStatement s;
      s.condition = expression(field(n, f_condition));
      s.body = body(field(n, f_body));
      return node(NodeKind::while_statement, std::move(s), n);
    }
    case G::return_statement: {
      ReturnStatement s;
      if (ts_node_named_child_count(n)) s.value = expression(ts_node_named_child(n, 0));
      return node(NodeKind::return_statement, std::move(s), n);
    }
    case G::expression_statement:
      return ts_node_named_child_count(n) ? expression(ts_node_named_child(n, 0)) : nullptr;
    default:
      return expression(n);
  }
}

NodePtr Build::declaration(TSNode n) {
  Declaration d;
  TSNode type_node = field(n, f_type);
  d.type = ts_node_is_null(type_node) ? std::string() : std::string(text_of(type_node));
  d.name = field_text(n, f_name);
  if (!ts_node_is_null(type_node)) {
    named_children(n, [&](TSNode c) {
      if (ts_node_eq(c, type_node)) return false;
      G g = type(c);
      if (g == G::doc) add_doc(d.doc, c);
      else if (g == G::meta) d.metas.push_back(build_meta(c, text));
      return true;
    });
  }
  uint32_t count = ts_node_child_count(n);
  for (uint32_t i = 0; i < count; ++i) {
    TSNode c = ts_node_child(n, i);
    if (ts_node_is_named(c) || text_of(c) != "[") continue;
    if (i + 1 < count) {
      TSNode size = ts_node_child(n, i + 1);
      if (ts_node_is_named(size)) d.array_size = expression(size);
    }
    break;
  }
  TSNode value = field(n, f_value);
  TSNode init = field(n, f_struct_init);
  if (!ts_node_is_null(value)) {
    d.init = expression(value);
  } else if (!ts_node_is_null(init)) {
    StructLiteral lit;
    lit.type_name = d.type;
    struct_fields(init, lit.fields);
    d.init = node(NodeKind::struct_literal, std::move(lit), init);
  }
  return node(NodeKind::declaration, std::move(d), n);
}

// ---- declarations ----

NodePtr Build::variable(TSNode n, NodeList metas, std::string doc) {
  Variable v;
  v.type = field_text(n, f_type);
  v.name = field_text(n, f_name);
  uint32_t count = ts_node_child_count(n);
  if (count > 0) {
    TSNode first = ts_node_child(n, 0);
    v.is_ref = !ts_node_is_named(first) && text_of(first) == "ref";
  }
  for (uint32_t i = 0; i < count; ++i) {
    TSNode c = ts_node_child(n, i);
    if (ts_node_is_named(c) || text_of(c) != "[") continue;
    v.array_size = -1;
    if (i + 1 < count) {
      TSNode size = ts_node_child(n, i + 1);
      if (ts_node_is_named(size) && type(size) == G::integer_literal) {
        v.array_size = to_int32(text_of(size));
        v.zero_size = v.array_size == 0;
      }
    }
    break;
  }
  v.metas = std::move(metas);
  v.doc = std::move(doc);
  return node(NodeKind::variable, std::move(v), n);
}

NodeList Build::fields(TSNode n) {
  NodeList out;
  NodeList metas;
  std::string doc;
  named_children(n, [&](TSNode c) {
    switch (type(c)) {
      case G::doc: add_doc(doc, c); break;
      case G::meta: metas.push_back(build_meta(c, text)); break;
      case G::variable:
        out.push_back(variable(c, std::move(metas), std::move(doc)));
        metas.clear();
        doc.clear();
        break;
      default: break;
    }
    return true;
  });
  return out;
}

// Reads "type name(type a, type b)" from the text of a node the grammar did not
// take as a declaration; false when the text holds no such head.
bool builtin_declaration(std::string_view t, FunctionDefinition& fn) {
  auto rtrim = [](std::string_view s) {
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
    return s;
  };
  size_t open = t.find('(');
  if (open == std::string_view::npos) return false;
  std::string_view head = rtrim(t.substr(0, open));
  size_t space = head.rfind(' ');
  if (space == std::string_view::npos) return false;
  fn.return_type = std::string(rtrim(head.substr(0, space)));
  fn.name = std::string(head.substr(space + 1));
  size_t close = t.rfind(')');
  if (close != std::string_view::npos && close > open) {
    std::string_view params = t.substr(open + 1, close - open - 1);
    while (true) {
      size_t comma = params.find(',');
      std::string_view piece = params.substr(0, comma);
      while (!piece.empty() && (piece.front() == ' ' || piece.front() == '\t')) piece.remove_prefix(1);
      while (!piece.empty() && (piece.back() == ' ' || piece.back() == '\t')) piece.remove_suffix(1);
      size_t sp = piece.find(' ');
      if (!piece.empty() && sp != std::string_view::npos) {
        Variable v;
        v.type = std::string(rtrim(piece.substr(0, sp)));
        v.name = std::string(piece.substr(sp + 1));
        fn.parameters.push_back(make_node(NodeKind::variable, make_payload(std::move(v)), SourceRange{}));
      }
      if (comma == std::string_view::npos) break;
      params.remove_prefix(comma + 1);
    }
  }
  return true;
}

void add_error(std::vector<CompileError>* errors, std::string message, const char* code, TSNode at);

struct TopLevel {
  Build& b;
  Module module;
  NodeList metas;
  std::string doc;
  int errors = 0;
  struct Prototype {
    std::string name;
    std::string parameters;
    TSNode at;
  };
  std::vector<Prototype> prototypes;

  // The pending metas hold `#builtin`.
  bool marked_builtin() const {
    for (const NodePtr& m : metas)
      if (m->as<Meta>().name == "builtin") return true;
    return false;
  }

  static std::string parameter_types(const FunctionDefinition& f) {
    std::string out;
    for (const NodePtr& p : f.parameters) out += p->as<Variable>().type + ",";
    return out;
  }
  // A prototype without a definition of its name and parameter types is an error.
  void check_prototypes(std::vector<CompileError>* errors_out) {
    if (prototypes.empty()) return;
    StringSet defined;
    for (const NodePtr& d : module.declarations)
      if (d && d->kind == NodeKind::function_definition && d->as<FunctionDefinition>().body)
        defined.insert(d->as<FunctionDefinition>().name + "(" + parameter_types(d->as<FunctionDefinition>()));
    for (const Prototype& p : prototypes)
      if (!defined.contains(p.name + "(" + p.parameters)) {
        add_error(errors_out, "function `" + p.name + "` is declared but never defined", "undefined-function", p.at);
        ++errors;
      }
  }

  void take(FunctionDefinition& f) {
    f.metas = std::move(metas);
    f.doc = std::move(doc);
    reset();
  }
  void reset() {
    metas.clear();
    doc.clear();
  }
  void flush_metas() {
    for (NodePtr& m : metas) module.declarations.push_back(std::move(m));
    metas.clear();
  }

  void add(TSNode n) {
    switch (b.type(n)) {
      case G::doc: b.add_doc(doc, n); return;
      case G::meta: metas.push_back(build_meta(n, b.text)); return;
      case G::import_statement: return;
      case G::struct_def: {
        StructDef s;
        s.name = b.field_text(n, f_name);
        s.fields = b.fields(n);
        module.declarations.push_back(node(NodeKind::struct_def, std::move(s), n));
        reset();
        return;
      }
      case G::input_block: {
        InputBlock ib;
        ib.name = b.field_text(n, f_name);
        ib.fields = b.fields(n);
        ib.metas = std::move(metas);
        ib.doc = std::move(doc);
        reset();
        module.declarations.push_back(node(NodeKind::input_block, std::move(ib), n));
        return;
      }
      case G::const_declaration: {
        ConstDeclaration c;
        c.type = b.field_text(n, f_type);
        c.name = b.field_text(n, f_name);
        c.value = b.expression(b.field(n, f_value));
        c.metas = std::move(metas);
        c.doc = std::move(doc);
        reset();
        module.declarations.push_back(node(NodeKind::const_declaration, std::move(c), n));
        return;
      }
      case G::function_definition: {
        FunctionDefinition f;
        f.return_type = b.field_text(n, f_return_type);
        f.name = b.field_text(n, f_name);
        TSNode list = b.first_named_of(n, G::parameter_list);
        if (!ts_node_is_null(list)) {
          named_children(list, [&](TSNode c) {
            if (b.type(c) == G::variable) f.parameters.push_back(b.variable(c, {}, {}));
            return true;
          });
        }
        TSNode body = b.first_named_of(n, G::block);
        if (!ts_node_is_null(body)) f.body = b.block(body);
        if (!f.body && !marked_builtin()) {
          // A prototype declares what a later definition gives: only the definition is kept.
          prototypes.push_back({f.name, parameter_types(f), n});
          reset();
          return;
        }
        take(f);
        module.declarations.push_back(node(NodeKind::function_definition, std::move(f), n));
        return;
      }
      case G::stage_function: {
        StageFunction s;
        s.stage = b.field_text(n, f_kind);
        s.name = b.field_text(n, f_name);
        TSNode list = b.first_named_of(n, G::stage_parameter_list);
        if (!ts_node_is_null(list)) {
          named_children(list, [&](TSNode param) {
            named_children(param, [&](TSNode c) {
              G g = b.type(c);
              if (g == G::stage_io_block) {
                StageIoBlock io;
                io.stage = b.field_text(c, f_stage);
                TSNode dir = b.field(c, f_direction);
                io.direction = ts_node_is_null(dir) ? std::string("in") : std::string(b.text_of(dir));
                io.fields = b.fields(c);
                s.io_blocks.push_back(node(NodeKind::stage_io_block, std::move(io), c));
              } else if (g == G::input_parameter) {
                for (NodePtr& v : b.fields(c)) s.parameters.push_back(std::move(v));
                TSPoint a = ts_node_start_point(c), e = ts_node_end_point(c);
                s.input_start_row = static_cast<int32_t>(a.row);
                s.input_start_column = static_cast<int32_t>(a.column);
                s.input_end_row = static_cast<int32_t>(e.row);
                s.input_end_column = static_cast<int32_t>(e.column);
              }
              return true;
            });
            return true;
          });
        }
        TSNode body = b.first_named_of(n, G::block);
        if (!ts_node_is_null(body)) s.body = b.block(body);
        s.metas = std::move(metas);
        s.doc = std::move(doc);
        reset();
        module.declarations.push_back(node(NodeKind::stage_function, std::move(s), n));
        return;
      }
      default:
        break;
    }
    // The runtime may mark a stretch of junk as an extra: unlike a comment it
    // is still an error the build counts.
    if (b.skipped(n)) return;
    FunctionDefinition f;
    if (marked_builtin() && builtin_declaration(b.text_of(n), f)) {
      SourceRange r = range_of(n);
      for (NodePtr& p : f.parameters) p->set_range(r);
      take(f);
      module.declarations.push_back(make_node(NodeKind::function_definition, make_payload(std::move(f)), r));
      return;
    }
    flush_metas();
    doc.clear();
    ++errors;
  }
};

void add_error(std::vector<CompileError>* errors, std::string message, const char* code, TSNode at) {
  if (!errors) return;
  TSPoint a = ts_node_start_point(at), e = ts_node_end_point(at);
  errors->push_back({std::move(message), code, static_cast<int32_t>(a.row), static_cast<int32_t>(a.column),
                     static_cast<int32_t>(e.row), static_cast<int32_t>(e.column)});
}

// Reports every ERROR and MISSING node; returns how many there are.
int syntax_walk(TSNode root, std::string_view text, std::vector<CompileError>* errors) {
  if (!ts_node_has_error(root)) return 0;
  int count = 0;
  TSTreeCursor cursor = ts_tree_cursor_new(root);
  while (true) {
    TSNode n = ts_tree_cursor_current_node(&cursor);
    bool descend = ts_node_has_error(n);
    if (ts_node_is_missing(n)) {
      ++count;
      add_error(errors, std::string("missing '") + ts_node_type(n) + "'", "missing-token", n);
    } else if (ts_node_symbol(n) == kErrorSymbol || std::strcmp(ts_node_type(n), "ERROR") == 0) {
      ++count;
      if (errors) {
        std::string_view snippet = node_text(n, text);
        std::string shown(snippet.substr(0, 40));
        if (snippet.size() > 40) shown += "...";
        uint32_t at = ts_node_start_byte(n);
        if (at > text.size()) at = static_cast<uint32_t>(text.size());
        while (at > 0 && is_blank(text[at - 1])) --at;
        char before = at > 0 ? text[at - 1] : ';';
        if (std::strchr(";,{}", before) && before != '\0')
          add_error(errors, "syntax error near '" + shown + "'", "syntax-error", n);
        else
          add_error(errors, "missing ';' before '" + shown + "'", "missing-token", n);
      }
    }
    if (descend && ts_tree_cursor_goto_first_child(&cursor)) continue;
    bool moved = false;
    while (!(moved = ts_tree_cursor_goto_next_sibling(&cursor)))
      if (!ts_tree_cursor_goto_parent(&cursor)) break;
    if (!moved) break;
  }
  ts_tree_cursor_delete(&cursor);
  return count;
}

const Vocabulary& vocabulary_of(const TSLanguage* language) {
  static const Vocabulary zede(tree_sitter_zede());
  if (language == zede.language) return zede;
  thread_local std::unique_ptr<Vocabulary> other;
  if (!other || other->language != language) other = std::make_unique<Vocabulary>(language);
  return *other;
}

void build_tree(NodePtr& out, const TSTree* tree, std::string_view text, int& error_count,
                std::vector<CompileError>* errors) {
  out.reset();
  if (!tree) {
    error_count = 1;
    return;
  }
  TSNode root = ts_tree_root_node(tree);
  int count = syntax_walk(root, text, errors);
  Build b{vocabulary_of(ts_tree_language(tree)), text};
  TopLevel top{b, {}, {}, {}, 0, {}};
  named_children(root, [&](TSNode n) {
    top.add(n);
    return !b.nesting.tripped;
  });
  if (b.nesting.tripped) {
    top.module.declarations.clear();
    top.metas.clear();
    add_error(errors,
              b.nesting.out_of_stack
                  ? "nesting too deep for the stack (" + std::to_string(b.nesting.tripped_at) + " levels)"
                  : "nesting deeper than " + std::to_string(kMaxNesting) + " levels",
              "syntax-error", b.deep_at);
    count += 1;
  } else {
    top.flush_metas();
    top.check_prototypes(errors);
    count += top.errors;
  }
  out = node(NodeKind::module, std::move(top.module), root);
  error_count = count;
}

// A build at the nesting limit needs kNestingStack; on a thread with less left it runs on a
// thread of its own. Where none can start, the count stops the build before the stack ends.
void run_build(NodePtr& out, const TSTree* tree, std::string_view text, int& error_count,
               std::vector<CompileError>* errors) {
  if (!vorn::stack::run_with(kNestingStack, [&] { build_tree(out, tree, text, error_count, errors); }))
    build_tree(out, tree, text, error_count, errors);
}

}  // namespace

// ---- token readers ----

std::string_view node_text(TSNode n, std::string_view text) {
  uint32_t start = ts_node_start_byte(n), end = ts_node_end_byte(n);
  if (start > text.size()) throw std::out_of_range("node starts past the end of the text");
  return text.substr(start, end > start ? end - start : 0);
}

NodePtr build_meta(TSNode n, std::string_view text) {
  std::string_view t = node_text(n, text);
  if (!t.empty() && t.front() == '#') t.remove_prefix(1);
  Meta m;
  size_t eq = t.find('=');
  if (eq == std::string_view::npos) {
    m.name = std::string(t);
  } else {
    m.name = std::string(t.substr(0, eq));
    m.value = std::string(t.substr(eq + 1));
  }
  return node(NodeKind::meta, std::move(m), n);
}

std::string doc_text(TSNode n, std::string_view text) {
  if (ts_node_named_child_count(n) == 0) return {};
  TSNode c = ts_node_named_child(n, 0);
  std::string_view t = node_text(c, text);
  if (std::strcmp(ts_node_type(c), "raw_string_literal") == 0) return raw_string_text(t);
  if (t.size() >= 2 && t.front() == '"' && t.back() == '"') return std::string(t.substr(1, t.size() - 2));
  return std::string(t);
}

std::string raw_string_text(std::string_view lit) {
  if (lit.size() <= 5) return {};
  std::string_view inner = lit.substr(3, lit.size() - 6);
  if (lit.size() < 6) inner = {};
  std::vector<std::string_view> lines;
  while (true) {
    size_t lf = inner.find('\n');
    std::string_view line = inner.substr(0, lf);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    if (lf == std::string_view::npos) break;
    inner.remove_prefix(lf + 1);
  }
  auto blank = [](std::string_view s) { return s.find_first_not_of(" \t") == std::string_view::npos; };
  size_t first = blank(lines.front()) ? 1 : 0;
  if (first >= lines.size()) return {};
  std::string_view closing = lines.back();
  size_t indent = closing.find_first_not_of(" \t");
  if (indent == std::string_view::npos) indent = closing.size();
  std::string out;
  for (size_t i = first; i + 1 < lines.size(); ++i) {
    std::string_view line = lines[i];
    size_t cut = std::min(indent, line.size());
    if (line.substr(0, cut).find_first_not_of(" \t") == std::string_view::npos) line.remove_prefix(cut);
    if (i > first) out += '\n';
    out += line;
  }
  return out;
}

// ---- numbers ----

namespace {

// Digits with a base-0 prefix, as far as they fit; false when there are none.
bool parse_base0(std::string_view t, uint64_t& value, bool& overflow) {
  int base = 10;
  size_t at = 0;
  if (t.size() >= 2 && t[0] == '0' && (t[1] == 'x' || t[1] == 'X') && t.size() > 2 &&
      std::isxdigit(static_cast<unsigned char>(t[2]))) {
    base = 16;
    at = 2;
  } else if (!t.empty() && t[0] == '0') {
    base = 8;
  }
  value = 0;
  overflow = false;
  auto r = std::from_chars(t.data() + at, t.data() + t.size(), value, base);
  if (r.ec == std::errc::result_out_of_range) overflow = true;
  return r.ec != std::errc::invalid_argument;
}

}  // namespace

int32_t to_int32(std::string_view t) {
  uint64_t v = 0;
  bool overflow = false;
  if (!parse_base0(t, v, overflow)) return 0;
  if (overflow || v > static_cast<uint64_t>(std::numeric_limits<int32_t>::max())) return std::numeric_limits<int32_t>::max();
  return static_cast<int32_t>(v);
}

uint32_t to_uint32(std::string_view t) {
  uint64_t v = 0;
  bool overflow = false;
  if (!parse_base0(t, v, overflow)) return 0;
  if (overflow || v > std::numeric_limits<uint32_t>::max()) return std::numeric_limits<uint32_t>::max();
  return static_cast<uint32_t>(v);
}

float to_float(std::string_view t) {
  float f = 0.0f;
  auto r = std::from_chars(t.data(), t.data() + t.size(), f, std::chars_format::general);
  if (r.ec == std::errc()) return f;
  if (r.ec == std::errc::invalid_argument) return 0.0f;
  // Out of range: past the largest float is infinity, below the smallest is zero.
  double d = 0.0;
  auto rd = std::from_chars(t.data(), t.data() + t.size(), d, std::chars_format::general);
  bool big;
  if (rd.ec == std::errc()) {
    big = std::fabs(d) > 1.0;
  } else {
    size_t e = t.find_first_of("eE");
    big = !(e != std::string_view::npos && e + 1 < t.size() && t[e + 1] == '-');
  }
  return big ? std::numeric_limits<float>::infinity() : 0.0f;
}

// ---- entry points ----

namespace {

// Where the first bracket opened past kMaxNesting levels stands (outside comments and string
// literals), or false. The parser's time grows with the square of the depth of parentheses,
// so such a text is refused before it is parsed: it could not be built anyway.
bool too_deep_bracket(std::string_view text, TSPoint& at) {
  int depth = 0;
  uint32_t row = 0;
  size_t line_start = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    char next = i + 1 < text.size() ? text[i + 1] : '\0';
    if (c == '\n') {
      ++row;
      line_start = i + 1;
    } else if (c == '/' && next == '/') {
      while (i + 1 < text.size() && text[i + 1] != '\n') ++i;
    } else if (c == '/' && next == '*') {
      for (i += 2; i < text.size() && !(text[i] == '*' && i + 1 < text.size() && text[i + 1] == '/'); ++i)
        if (text[i] == '\n') ++row, line_start = i + 1;
      ++i;
    } else if (c == '"' && text.substr(i, 3) == "\"\"\"") {
      size_t end = text.find("\"\"\"", i + 3);
      end = end == std::string_view::npos ? text.size() : end + 2;
      for (size_t k = i; k < end; ++k)
        if (text[k] == '\n') ++row, line_start = k + 1;
      i = end;
    } else if (c == '"') {
      for (++i; i < text.size() && text[i] != '"' && text[i] != '\n'; ++i)
        if (text[i] == '\\') ++i;
      if (i < text.size() && text[i] == '\n') --i;
    } else if (c == '(' || c == '[' || c == '{') {
      if (++depth > kMaxNesting) {
        at = {row, static_cast<uint32_t>(i - line_start)};
        return true;
      }
    } else if ((c == ')' || c == ']' || c == '}') && depth > 0) {
      --depth;
    }
  }
  return false;
}

// Refuses a text nested too deeply with one "syntax-error" at its first too-deep bracket and
// an empty module; false when the text may be parsed.
bool refuse_deep(NodePtr& out, std::string_view text, int& error_count, std::vector<CompileError>* errors) {
  TSPoint at{};
  if (!too_deep_bracket(text, at)) return false;
  out = std::make_unique<Node>(NodeKind::module, std::in_place_type<Module>, Module{});
  error_count = 1;
  if (errors) {
    auto row = static_cast<int32_t>(at.row), column = static_cast<int32_t>(at.column);
    errors->push_back({"nesting deeper than " + std::to_string(kMaxNesting) + " levels", "syntax-error", row, column,
                       row, column + 1});
  }
  return true;
}

}  // namespace

void build_from_tree(NodePtr& out, const TSTree* tree, std::string_view text, int& error_count,
                     std::vector<CompileError>* errors) {
  run_build(out, tree, text, error_count, errors);
}

void parse_module_with(const TSLanguage* language, NodePtr& out, std::string_view text, int& error_count,
                       std::vector<CompileError>* errors) {
  out.reset();
  auto refuse = [&](std::string message) {
    error_count = 1;
    if (errors) errors->push_back({std::move(message), "syntax-error", 0, 0, 0, 0});
  };
  if (text.size() > std::numeric_limits<uint32_t>::max()) return refuse("text longer than 4294967295 bytes");
  TSParser* parser = ts_parser_new();
  if (!language || !ts_parser_set_language(parser, language)) {
    ts_parser_delete(parser);
    uint32_t version = language ? ts_language_version(language) : 0;
    return refuse("grammar language version " + std::to_string(version) + " is not supported (runtime takes " +
                  std::to_string(TREE_SITTER_MIN_COMPATIBLE_LANGUAGE_VERSION) + " to " +
                  std::to_string(TREE_SITTER_LANGUAGE_VERSION) + ")");
  }
  if (refuse_deep(out, text, error_count, errors)) {
    ts_parser_delete(parser);
    return;
  }
  TSTree* tree = ts_parser_parse_string(parser, nullptr, text.data(), static_cast<uint32_t>(text.size()));
  run_build(out, tree, text, error_count, errors);
  if (tree) ts_tree_delete(tree);
  ts_parser_delete(parser);
}

void parse_module(NodePtr& out, std::string_view text, int /*unused*/, int& error_count,
                  std::vector<CompileError>* errors) {
  parse_module_with(tree_sitter_zede(), out, text, error_count, errors);
}

Parser* Parser::create() {
  Parser* p = new Parser();
  p->parser_ = ts_parser_new();
  p->ready_ = ts_parser_set_language(p->parser_, tree_sitter_zede());
  return p;
}

Parser::~Parser() {
  if (tree_) ts_tree_delete(tree_);
  if (parser_) ts_parser_delete(parser_);
}

void Parser::destroy(Parser* parser) { delete parser; }

void Parser::parse(NodePtr& out, std::string_view text, int /*unused*/, int& error_count,
                   std::vector<CompileError>* errors) {
  if (!ready_ || text.size() > std::numeric_limits<uint32_t>::max()) {
    out.reset();
    error_count = 1;
    if (errors) errors->push_back({"the parser cannot read this text", "syntax-error", 0, 0, 0, 0});
    return;
  }
  if (refuse_deep(out, text, error_count, errors)) return;
  TSTree* tree = ts_parser_parse_string(parser_, nullptr, text.data(), static_cast<uint32_t>(text.size()));
  if (tree_) ts_tree_delete(tree_);
  tree_ = tree;
  run_build(out, tree_, text, error_count, errors);
}

}  // namespace emslc
