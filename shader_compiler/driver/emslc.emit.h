#pragma once
// Small helpers every shader back end's emitter shares: a text map kept in
// insertion order, the record of what an emitter could not write, the overload a
// call's argument types choose, the shortest text of a float and its literal form, one pair of outer parentheses removed, the
// component of a gather call, function and input-block lookups among the
// module's declarations, the image type tests, the index template fill, the
// vector comparison test, the names a function body assigns to, the
// fragment outputs a body writes, the fields of a stage's io blocks and the
// escape of a name a target reserves.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "shader_compiler/driver/emslc.results.h"
#include "shader_compiler/front/emslc.tree.h"

namespace emslc {

// A map from texts kept in insertion order, so that searches over its entries are
// deterministic (the first inserted wins). Setting an existing key replaces its
// value in place.
template <class Value>
class OrderedTextMap {
 public:
  void set(std::string_view key, Value value) {
    auto found = index_.find(key);
    if (found != index_.end()) {
      entries_[found->second].second = std::move(value);
      return;
    }
    index_.emplace(std::string(key), entries_.size());
    entries_.emplace_back(std::string(key), std::move(value));
  }
  const Value* find(std::string_view key) const {
    auto found = index_.find(key);
    return found == index_.end() ? nullptr : &entries_[found->second].second;
  }
  size_t size() const { return entries_.size(); }
  bool empty() const { return entries_.empty(); }
  // Entries in insertion order.
  const std::vector<std::pair<std::string, Value>>& entries() const { return entries_; }

 private:
  std::vector<std::pair<std::string, Value>> entries_;
  std::unordered_map<std::string, size_t, TextHash, std::equal_to<>> index_;
};

// Something an emitter could not write as valid code: what, and its 1-based source line.
struct EmitProblem {
  std::string what;
  int32_t line = 0;
};

// The candidate a call's argument types select (canonical spellings compared; an
// argument without a type matches any parameter); a single candidate unchecked.
const Node* choose_overload(const std::vector<const Node*>& candidates, const NodeList& arguments);

// A source name as a target writes it: "_" appended when `reserved` (the target's own test of
// the name) or when the name already ends in "_", so an escaped name never meets a name as
// written ("loop" gives "loop_", "loop_" "loop__"); any other name unchanged.
std::string escape_name(std::string_view name, bool reserved);

// The shortest text that reads back as exactly `value`: digits with a point
// after the first, "E" and the exponent ("1E-7", "1.5E10", "-2.5E0"); "NaN",
// "Infinity" and "-Infinity" for the special values.
std::string shortest_float_text(float value);
std::string shortest_double_text(double value);

// The literal form of a shortest text: plain decimals for exponents -5 to 8
// ("0.00001", "100000000.0"), else "1e-7", "1.5e10"; texts without a digit
// come back unchanged.
std::string format_float_literal(const char* text, size_t length);
inline std::string format_float_literal(std::string_view text) { return format_float_literal(text.data(), text.size()); }

// The text without one pair of parentheses around the whole of it: "(a)" gives
// "a", "((a))" gives "(a)", "(a) + (b)" stays.
std::string strip_parens(std::string_view text);

// Whether a unary operator's operand must keep parentheses: a unary or prefix
// update expression, or a negative literal ("-(-x)"; "--x" would decrement x).
bool needs_parens_under_unary(const Node& operand);

// The component a gather call reads: its third argument when that is an
// integer literal below 4 (read unsigned), else 0.
int32_t gather_component(const Node& call);

// The first function definition named `name` in [first, last), or null.
const FunctionDefinition* find_function(NodeList::const_iterator first, NodeList::const_iterator last,
                                        std::string_view name);

// The function definitions of a module by name, each name's in module order (the keys view
// the tree's names).
using FunctionsByName = std::unordered_map<std::string_view, std::vector<const Node*>>;
FunctionsByName functions_by_name(const NodeList& declarations);

// One walk of a module's declarations that every stage function of a target's compile shares,
// so that its lookups cost no walk of the whole module each: the functions by name, the first
// input block of each name, and the structs and constants in module order.
struct ModuleIndex {
  FunctionsByName functions;
  std::unordered_map<std::string_view, const Node*> input_blocks;
  std::vector<const Node*> structs, constants;
  explicit ModuleIndex(const NodeList& declarations);
};
// Holds the index of a module while it lives; the declarations must not change meanwhile.
class HeldModuleIndex {
 public:
  explicit HeldModuleIndex(const NodeList& declarations);
  ~HeldModuleIndex();
  HeldModuleIndex(const HeldModuleIndex&) = delete;
  HeldModuleIndex& operator=(const HeldModuleIndex&) = delete;

 private:
  const NodeList* declarations_;
  bool registered_ = false;
};
// The index a live HeldModuleIndex over this very list holds, else null.
std::shared_ptr<const ModuleIndex> held_module_index(const NodeList& declarations);
// The functions of the held index, else of one built for this call alone.
std::shared_ptr<const FunctionsByName> module_functions(const NodeList& declarations);

// Whether the first input block named `type` is a plain one: not a storage
// buffer ("buffer" meta) and not instanced. False when no block has the name.
bool is_uniform_block(const NodeList& declarations, std::string_view type);

// Attribute text pasted into generated code, shown inside a comment: at most 64
// characters, anything but letters, digits and "_.-+ " as "?".
std::string shown_in_comment(std::string_view value);
// "1" when the meta (a work-group size: "local_x" ...) is absent or has no value,
// its value when that is a positive decimal integer, else a comment showing it
// and an undeclared name, so that the compile fails.
std::string workgroup_size(const NodeList& metas, std::string_view name);

// The eight image types read through a sampler ("image2D", "imageCubeShadow", ...).
bool is_sampled_image_type(std::string_view type);
// "imageStorage", "imageStorage3D" and "imageStorageArray".
bool is_storage_image_type(std::string_view type);
// The three depth images, sampled through a comparison sampler.
bool is_shadow_image_type(std::string_view type);

// The first top-level input block of the name, or null.
const InputBlock* find_input_block(const NodeList& declarations, std::string_view name);
const Node* find_input_block_node(const NodeList& declarations, std::string_view name);
// The module's struct definitions or constants (other kinds: every declaration of the kind), in
// module order.
std::vector<const Node*> declarations_of_kind(const NodeList& declarations, NodeKind kind);

// The colour targets a fragment body writes: N of every `stage.color[N]` with N
// an integer literal (signed and not negative, or unsigned).
void collect_color_outputs(const Node* body, std::unordered_set<uint32_t>& outputs);
// Whether stage.frag_depth is read or written anywhere below the node.
bool uses_frag_depth(const Node* node);

// Every "%I%" of the template replaced by `index`; the inserted text is not
// searched again ("%I%I%" with "A" gives "AI%").
std::string fill_template(std::string_view pattern, std::string_view index);

// Whether the node compares two vectors (its result is a vector of booleans):
// a comparison whose left or right operand has a vector type (bool vectors
// included), or whose untyped left operand is a swizzle of two to four letters.
bool is_vector_comparison(const Node& node);

// The variables a statement assigns to, by the root of each target ("p.x = 1"
// and "a[i]++" give p and a): assignments and updates at statement level, in
// blocks, both branches of an if and the condition, loop bodies and a for's
// initialiser and update. Expressions below statement level are not searched.
void collect_assigned_names(const Node* statement, StringSet& names);

// Names of the calls through a plain identifier below `node`, pre-order, each
// added to `names` once (`seen` holds the names listed so far).
void collect_called_names(const Node* node, std::vector<std::string>& names, StringSet& seen);
// Grows `names` by the calls in the bodies of the module functions named on it,
// until no new name turns up (recursion ends there).
void reach_called_functions(const NodeList& declarations, std::vector<std::string>& names, StringSet& seen);

// Whether the tree reads `input.<member>` as a whole value: an outermost
// member access of exactly one member on the identifier "input".
bool reads_input_member(const Node* root, std::string_view member);
// "instance_map[X >> 2u].data_index[X & 3u]".
std::string instance_data_lookup(std::string_view index);

// Most override bits the `_override` flags of an instanced material block hold
// (four 32-bit words).
constexpr int32_t kOverrideFlags = 128;

// The fields of a stage function's io blocks in order: those of direction "in", or the others.
std::vector<const Node*> stage_io_fields(const StageFunction& function, bool inputs);

// The binding rate of an input block by its metas: "global" 0, else "view" 1, else
// "material" 2, else "draw" 3, else 2. Values are ignored.
uint32_t binding_rate(const NodeList& metas);
// The record of a block member `name` of the input `container`: its path "container.name" and
// symbol "container_name", its binding, array length, access and override bit.
Resource member_resource(std::string name, std::string type, const std::string& container, int32_t binding,
                         int32_t array, int32_t access, int32_t bit);
// Reports every `Uniform` record of the input whose binding is not `binding`, the
// register of the buffer the records belong to ("zede: input ... reports binding").
void report_field_bindings(const FunctionInput& record, int32_t binding);
// The read of `member` from the instance row when its override bit is set, else
// from the fallback: "(instance_overrides(I._override[bit >> 5], (bit & 31)u) ? I.m : F.m)".
std::string format_override_select(std::string_view member, int32_t bit, std::string_view instance,
                                   std::string_view fallback);

// A read of `input.D.mvp` where the Draw block has no mvp becomes
// get_mvp(input.V, input.D); `rewritten` says whether it applies.
struct DerivedInputs {
  bool rewritten = false;
  std::string draw_param;
  std::string view_param;
  std::string path;
  NodePtr replacement;
};
DerivedInputs derive_stage_inputs(const NodeList& declarations, const Node& stage_function);

}  // namespace emslc
