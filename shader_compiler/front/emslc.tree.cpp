#include "shader_compiler/front/emslc.tree.h"

#include <cstdio>

namespace emslc {

namespace {

struct KindInfo {
  const char* name;
  int payload;
};

// Per kind: the grammar's spelling and the payload alternative.
constexpr KindInfo kKinds[kNodeKindCount] = {
    {"module", 0},          {"meta", 1},
    {"function_definition", 4}, {"stage_function", 5},
    {"input_block", 6},     {"struct_def", 7},
    {"const_declaration", 8}, {"block", 10},
    {"variable", 2},        {"stage_io_block", 3},
    {"return_statement", 11}, {"if_statement", 12},
    {"while_statement", 13}, {"for_statement", 14},
    {"declaration", 15},    {"assignment_expression", 16},
    {"binary_expression", 17}, {"ternary_expression", 18},
    {"unary_expression", 19}, {"update_expression", 20},
    {"call_expression", 21}, {"index_expression", 22},
    {"member_expression", 23}, {"identifier", 24},
    {"integer_literal", 25}, {"uint_literal", 26},
    {"float_literal", 27},  {"double_literal", 28},
    {"boolean_literal", 29}, {"nan_literal", 30},
    {"struct_literal", 9},
};

}  // namespace

const char* const kBinaryOpText[18] = {"+",  "-",  "*", "/", "%", "==", "!=", "<",  ">",
                                       "<=", ">=", "&&", "||", "&", "|",  "^",  "<<", ">>"};
const char* const kAssignOpText[11] = {"=", "+=", "-=", "*=", "/=", "%=", "<<=", ">>=", "&=", "|=", "^="};
const char* const kUnaryOpText[4] = {"+", "-", "!", "~"};

const char* kind_name(NodeKind kind) {
  int k = static_cast<int>(kind);
  return k >= 0 && k < kNodeKindCount ? kKinds[k].name : "?";
}

int payload_index(NodeKind kind) {
  int k = static_cast<int>(kind);
  return k >= 0 && k < kNodeKindCount ? kKinds[k].payload : -1;
}

void Node::set_range(const SourceRange& r) {
  start_byte = r.start_byte;
  end_byte = r.end_byte;
  start_row = r.start_row;
  start_column = r.start_column;
  end_row = r.end_row;
  end_column = r.end_column;
}

void Node::set_identifier(std::string name) { payload.emplace<std::string>(std::move(name)); }

NodePtr make_node(NodeKind kind, Payload payload, const SourceRange& range) {
  if (payload_index(kind) != static_cast<int>(payload.index())) throw std::bad_variant_access();
  auto node = std::make_unique<Node>();
  node->kind = kind;
  node->payload = std::move(payload);
  node->set_range(range);
  return node;
}

NodePtr make_identifier(std::string name) {
  return make_node(NodeKind::identifier, Payload(std::in_place_type<std::string>, std::move(name)), SourceRange{});
}

Diagnostic make_diagnostic(const Node& at, std::string message, std::string code, Severity severity,
                           DiagnosticTag tag) {
  Diagnostic d;
  d.message = std::move(message);
  d.code = std::move(code);
  d.line = static_cast<int32_t>(at.start_row);
  d.column = static_cast<int32_t>(at.start_column);
  d.end_line = static_cast<int32_t>(at.end_row);
  d.end_column = static_cast<int32_t>(at.end_column);
  d.severity = severity;
  d.tag = tag;
  return d;
}

namespace {

void quote(std::string& out, const std::string& s) {
  out += '"';
  for (char c : s) {
    if (c == '\n') out += "\\n";
    else if (c == '"' || c == '\\') out += '\\', out += c;
    else out += c;
  }
  out += '"';
}

struct Dumper {
  bool ranges;
  std::string out;

  void child(const NodePtr& n) {
    out += ' ';
    node(n.get());
  }
  void list(const NodeList& l) {
    for (const NodePtr& n : l) child(n);
  }
  void metas_doc(const NodeList& metas, const std::string& doc) {
    list(metas);
    if (!doc.empty()) out += " doc:", quote(out, doc);
  }
  void node(const Node* n) {
    if (!n) {
      out += '_';
      return;
    }
    out += '(';
    out += kind_name(n->kind);
    if (ranges) out += '@' + std::to_string(n->start_byte) + '-' + std::to_string(n->end_byte);
    if (!n->type.empty()) out += " :" + n->type;
    switch (n->kind) {
      case NodeKind::module: list(n->as<Module>().declarations); break;
      case NodeKind::meta: {
        const Meta& m = n->as<Meta>();
        out += ' ' + m.name;
        if (m.value) out += '=' + *m.value;
        break;
      }
      case NodeKind::variable: {
        const Variable& v = n->as<Variable>();
        out += (v.is_ref ? " ref " : " ") + v.type + ' ' + v.name;
        if (v.array_size) out += '[' + std::to_string(v.array_size) + ']';
        metas_doc(v.metas, v.doc);
        break;
      }
      case NodeKind::stage_io_block: {
        const StageIoBlock& b = n->as<StageIoBlock>();
        out += ' ' + b.stage + ' ' + b.direction;
        list(b.fields);
        break;
      }
      case NodeKind::function_definition: {
        const FunctionDefinition& f = n->as<FunctionDefinition>();
        out += ' ' + f.return_type + ' ' + f.name;
        if (f.source_name_length) out += '/' + std::to_string(f.source_name_length);
        out += " (";
        for (size_t i = 0; i < f.parameters.size(); ++i) {
          if (i) out += ' ';
          node(f.parameters[i].get());
        }
        out += ')';
        metas_doc(f.metas, f.doc);
        child(f.body);
        break;
      }
      case NodeKind::stage_function: {
        const StageFunction& f = n->as<StageFunction>();
        out += ' ' + f.stage + ' ' + f.name + " (";
        for (size_t i = 0; i < f.parameters.size(); ++i) {
          if (i) out += ' ';
          node(f.parameters[i].get());
        }
        out += ')';
        list(f.io_blocks);
        out += " in:" + std::to_string(f.input_start_row) + ',' + std::to_string(f.input_start_column) + '-' +
               std::to_string(f.input_end_row) + ',' + std::to_string(f.input_end_column);
        metas_doc(f.metas, f.doc);
        child(f.body);
        break;
      }
      case NodeKind::input_block: {
        const InputBlock& b = n->as<InputBlock>();
        out += ' ' + b.name;
        list(b.fields);
        metas_doc(b.metas, b.doc);
        break;
      }
      case NodeKind::struct_def: {
        const StructDef& s = n->as<StructDef>();
        out += ' ' + s.name;
        list(s.fields);
        break;
      }
      case NodeKind::const_declaration: {
        const ConstDeclaration& c = n->as<ConstDeclaration>();
        out += ' ' + c.type + ' ' + c.name;
        if (c.source_name_length) out += '/' + std::to_string(c.source_name_length);
        child(c.value);
        metas_doc(c.metas, c.doc);
        break;
      }
      case NodeKind::block: list(n->as<Block>().statements); break;
      case NodeKind::return_statement: child(n->as<ReturnStatement>().value); break;
      case NodeKind::if_statement: {
        const IfStatement& s = n->as<IfStatement>();
        child(s.condition), child(s.consequence), child(s.alternative);
        break;
      }
      case NodeKind::while_statement: {
        const WhileStatement& s = n->as<WhileStatement>();
        child(s.condition), child(s.body);
        break;
      }
      case NodeKind::for_statement: {
        const ForStatement& s = n->as<ForStatement>();
        child(s.init), child(s.condition), child(s.update), child(s.body);
        break;
      }
      case NodeKind::declaration: {
        const Declaration& d = n->as<Declaration>();
        out += ' ' + d.type + ' ' + d.name;
        child(d.array_size), child(d.init);
        metas_doc(d.metas, d.doc);
        break;
      }
      case NodeKind::assignment_expression: {
        const Assignment& a = n->as<Assignment>();
        out += std::string(" ") + kAssignOpText[static_cast<int>(a.op)];
        child(a.left), child(a.right);
        break;
      }
      case NodeKind::binary_expression: {
        const Binary& b = n->as<Binary>();
        out += std::string(" ") + kBinaryOpText[static_cast<int>(b.op)];
        child(b.left), child(b.right);
        break;
      }
      case NodeKind::ternary_expression: {
        const Ternary& t = n->as<Ternary>();
        child(t.condition), child(t.consequence), child(t.alternative);
        break;
      }
      case NodeKind::unary_expression: {
        const Unary& u = n->as<Unary>();
        out += std::string(" ") + kUnaryOpText[static_cast<int>(u.op)];
        child(u.operand);
        break;
      }
      case NodeKind::update_expression: {
        const Update& u = n->as<Update>();
        out += std::string(u.increment ? " ++" : " --") + (u.postfix ? " post" : " pre");
        child(u.operand);
        break;
      }
      case NodeKind::call_expression: {
        const Call& c = n->as<Call>();
        child(c.callee);
        list(c.arguments);
        break;
      }
      case NodeKind::index_expression: {
        const Index& ix = n->as<Index>();
        child(ix.object);
        list(ix.indices);
        break;
      }
      case NodeKind::member_expression: {
        const Member& m = n->as<Member>();
        child(m.object);
        out += " ." + m.member;
        break;
      }
      case NodeKind::identifier: out += ' ' + n->as<std::string>(); break;
      case NodeKind::integer_literal: out += ' ' + std::to_string(n->as<int32_t>()); break;
      case NodeKind::uint_literal: out += ' ' + std::to_string(n->as<uint32_t>()); break;
      case NodeKind::float_literal:
      case NodeKind::double_literal: {
        char buf[48];
        double v = n->kind == NodeKind::float_literal ? n->as<float>() : n->as<double>();
        std::snprintf(buf, sizeof buf, " %.9g", v);
        out += buf;
        break;
      }
      case NodeKind::boolean_literal: out += n->as<bool>() ? " true" : " false"; break;
      case NodeKind::nan_literal: break;
      case NodeKind::struct_literal: {
        const StructLiteral& s = n->as<StructLiteral>();
        out += ' ' + s.type_name;
        for (const auto& [name, value] : s.fields) {
          out += ' ' + name + '=';
          node(value.get());
        }
        break;
      }
    }
    out += ')';
  }
};

}  // namespace

std::string dump_tree(const Node* node, bool ranges) {
  Dumper d{ranges, {}};
  d.node(node);
  return d.out;
}

StringSet::StringSet() : set_(8) { set_.max_load_factor(1.0f); }

StringSet::StringSet(std::initializer_list<std::string_view> items) : StringSet() {
  for (std::string_view s : items) insert(s);
}

std::pair<const std::string&, bool> StringSet::insert(std::string_view s) {
  auto it = set_.find(s);
  if (it != set_.end()) return {*it, false};
  auto [at, added] = set_.emplace(s);
  return {*at, added};
}

}  // namespace emslc
