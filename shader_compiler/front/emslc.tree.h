#pragma once
// The shader compiler's syntax tree: one heap node per construct, 31 kinds each
// with one payload alternative, a type text and the source range of the grammar
// node it was built from. Children are owned by their parent. Also the two
// report records (syntax errors and general diagnostics) and the small hash
// containers the passes share.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <variant>
#include <vector>

namespace emslc {

struct Node;
using NodePtr = std::unique_ptr<Node>;
using NodeList = std::vector<NodePtr>;

enum class NodeKind : int32_t {
  module = 0,
  meta,
  function_definition,
  stage_function,
  input_block,
  struct_def,
  const_declaration,
  block,
  variable,
  stage_io_block,
  return_statement,
  if_statement,
  while_statement,
  for_statement,
  declaration,
  assignment_expression,
  binary_expression,
  ternary_expression,
  unary_expression,
  update_expression,
  call_expression,
  index_expression,
  member_expression,
  identifier,
  integer_literal,
  uint_literal,
  float_literal,
  double_literal,
  boolean_literal,
  nan_literal,
  struct_literal,
};
constexpr int kNodeKindCount = 31;

// The kind's name as the grammar spells it ("function_definition").
const char* kind_name(NodeKind kind);

enum class BinaryOp : int32_t {
  add, sub, mul, div, mod, eq, ne, lt, gt, le, ge, logical_and, logical_or, bit_and, bit_or, bit_xor, shl, shr
};
enum class AssignOp : int32_t { assign, add, sub, mul, div, mod, shl, shr, bit_and, bit_or, bit_xor };
enum class UnaryOp : int32_t { plus, minus, logical_not, bit_not };

// Operator spellings, indexed by code.
extern const char* const kBinaryOpText[18];
extern const char* const kAssignOpText[11];
extern const char* const kUnaryOpText[4];

struct Module {
  NodeList declarations;
};
struct Meta {
  std::string name;
  std::optional<std::string> value;
};
struct Variable {
  std::string type;
  std::string name;
  int32_t array_size = 0;  // 0 no brackets, -1 brackets without an integer literal
  bool zero_size = false;  // brackets holding the literal 0 (array_size stays 0)
  bool is_ref = false;
  NodeList metas;
  std::string doc;
};
struct StageIoBlock {
  std::string stage;
  std::string direction = "in";
  NodeList fields;
};
struct FunctionDefinition {
  std::string return_type;
  std::string name;
  NodeList parameters;
  NodePtr body;  // null for a bodiless built-in declaration
  NodeList metas;
  std::string doc;
  int32_t source_name_length = 0;
};
struct StageFunction {
  std::string stage;
  std::string name;
  NodeList parameters;
  NodeList io_blocks;
  NodePtr body;
  NodeList metas;
  std::string doc;
  int32_t input_start_row = -1, input_start_column = 0, input_end_row = 0, input_end_column = 0;
};
struct InputBlock {
  std::string name;
  NodeList fields;
  NodeList metas;
  std::string doc;
};
struct StructDef {
  std::string name;
  NodeList fields;
};
struct ConstDeclaration {
  std::string type;
  std::string name;
  NodePtr value;
  NodeList metas;
  std::string doc;
  int32_t source_name_length = 0;
};
struct StructLiteral {
  std::string type_name;
  std::vector<std::pair<std::string, NodePtr>> fields;
};
struct Block {
  NodeList statements;
};
struct ReturnStatement {
  NodePtr value;
};
struct IfStatement {
  NodePtr condition, consequence, alternative;
};
struct WhileStatement {
  NodePtr condition, body;
};
struct ForStatement {
  NodePtr init, condition, update, body;
};
struct Declaration {
  std::string type;
  std::string name;
  NodePtr array_size;
  NodePtr init;
  NodeList metas;
  std::string doc;
};
struct Assignment {
  AssignOp op = AssignOp::assign;
  NodePtr left, right;
};
struct Binary {
  BinaryOp op = BinaryOp::add;
  NodePtr left, right;
};
struct Ternary {
  NodePtr condition, consequence, alternative;
};
struct Unary {
  UnaryOp op = UnaryOp::plus;
  NodePtr operand;
};
struct Update {
  bool increment = true;
  bool postfix = false;
  NodePtr operand;
};
struct Call {
  NodePtr callee;
  NodeList arguments;
};
struct Index {
  NodePtr object;
  NodeList indices;
};
struct Member {
  NodePtr object;
  std::string member;
};

// A payload kept on the heap: the declarations are few and large, and keeping
// them out of line keeps every expression node small.
template <class T>
struct Boxed {
  std::unique_ptr<T> value;
  explicit Boxed(T&& v) : value(std::make_unique<T>(std::move(v))) {}
};
template <class T>
struct StoredAs {
  using type = T;
};
template <>
struct StoredAs<Variable> {
  using type = Boxed<Variable>;
};
template <>
struct StoredAs<FunctionDefinition> {
  using type = Boxed<FunctionDefinition>;
};
template <>
struct StoredAs<StageFunction> {
  using type = Boxed<StageFunction>;
};
template <>
struct StoredAs<InputBlock> {
  using type = Boxed<InputBlock>;
};
template <>
struct StoredAs<ConstDeclaration> {
  using type = Boxed<ConstDeclaration>;
};
template <>
struct StoredAs<Declaration> {
  using type = Boxed<Declaration>;
};
template <class T>
using Stored = typename StoredAs<T>::type;

// Alternatives in this order; std::string is the identifier, the numbers the
// literals, monostate the NaN literal. Read them through Node::as<T>().
using Payload = std::variant<Module, Meta, Stored<Variable>, StageIoBlock, Stored<FunctionDefinition>,
                             Stored<StageFunction>, Stored<InputBlock>, StructDef, Stored<ConstDeclaration>,
                             StructLiteral, Block, ReturnStatement, IfStatement, WhileStatement, ForStatement,
                             Stored<Declaration>, Assignment, Binary, Ternary, Unary, Update, Call, Index, Member,
                             std::string, int32_t, uint32_t, float, double, bool, std::monostate>;

// A payload value of type T as the variant holds it.
template <class T>
Payload make_payload(T&& value) {
  using P = std::decay_t<T>;
  return Payload(std::in_place_type<Stored<P>>, std::forward<T>(value));
}

// The payload alternative each kind carries.
int payload_index(NodeKind kind);

// A source range: byte offsets and 0-based row/column points in the parsed text.
struct SourceRange {
  uint32_t start_byte = 0, end_byte = 0;
  uint32_t start_row = 0, start_column = 0, end_row = 0, end_column = 0;
};

struct Node {
  NodeKind kind = NodeKind::module;
  Payload payload;
  std::string type;
  uint32_t start_byte = 0, end_byte = 0;
  uint32_t start_row = 0, start_column = 0, end_row = 0, end_column = 0;

  Node() = default;
  // A node whose payload alternative is built in place from a value of T.
  template <class T>
  Node(NodeKind k, std::in_place_type_t<T>, T&& value)
      : kind(k), payload(std::in_place_type<Stored<T>>, std::move(value)) {}

  // Throws std::bad_variant_access when the kind carries another alternative.
  template <class T>
  T& as() {
    if constexpr (std::is_same_v<Stored<T>, T>) return std::get<T>(payload);
    else return *std::get<Stored<T>>(payload).value;
  }
  template <class T>
  const T& as() const {
    if constexpr (std::is_same_v<Stored<T>, T>) return std::get<T>(payload);
    else return *std::get<Stored<T>>(payload).value;
  }

  SourceRange range() const { return {start_byte, end_byte, start_row, start_column, end_row, end_column}; }
  void set_range(const SourceRange& r);
  // Replaces the payload with an identifier's name; the caller sets kind.
  void set_identifier(std::string name);
};

// Creates a node of `kind`; throws std::bad_variant_access when the payload is
// not the kind's alternative.
NodePtr make_node(NodeKind kind, Payload payload, const SourceRange& range);
// A new identifier node with no range.
NodePtr make_identifier(std::string name);

// A compact one-line dump of a tree: "(kind@start-end payload children...)",
// with byte ranges when `ranges` is set; "_" stands for an empty child.
std::string dump_tree(const Node* node, bool ranges = true);

// A parser error: message, code ("syntax-error", "missing-token"), 0-based
// points in the parsed text.
struct CompileError {
  std::string message;
  std::string code;
  int32_t line = 0, column = 0, end_line = 0, end_column = 0;
};

enum class Severity : int32_t { error = 1, warning = 2, information = 3, hint = 4 };
enum class DiagnosticTag : int32_t { none = 0, unnecessary = 1 };

// A report of a pass after parsing.
struct Diagnostic {
  std::string message;
  std::string code;
  int32_t line = 0, column = 0, end_line = 0, end_column = 0;
  Severity severity = Severity::error;
  DiagnosticTag tag = DiagnosticTag::none;
};

// A diagnostic at a node's start and end points.
Diagnostic make_diagnostic(const Node& at, std::string message, std::string code, Severity severity,
                           DiagnosticTag tag = DiagnosticTag::none);

struct TextHash {
  using is_transparent = void;
  size_t operator()(std::string_view s) const noexcept { return std::hash<std::string_view>{}(s); }
};

// A hash set of texts; lookups take views without copying.
class StringSet {
 public:
  StringSet();
  StringSet(std::initializer_list<std::string_view> items);
  bool contains(std::string_view s) const { return set_.find(s) != set_.end(); }
  std::pair<const std::string&, bool> insert(std::string_view s);
  // Removes the text; true when it was there.
  bool erase(std::string_view s) {
    auto found = set_.find(s);
    if (found == set_.end()) return false;
    set_.erase(found);
    return true;
  }
  size_t size() const { return set_.size(); }
  bool empty() const { return set_.empty(); }
  // The texts, in no set order.
  auto begin() const { return set_.begin(); }
  auto end() const { return set_.end(); }
  size_t bucket_count() const { return set_.bucket_count(); }
  float max_load_factor() const { return set_.max_load_factor(); }

 private:
  std::unordered_set<std::string, TextHash, std::equal_to<>> set_;
};

// A hash map from a text to a text.
using SymbolMap = std::unordered_map<std::string, std::string, TextHash, std::equal_to<>>;

}  // namespace emslc
