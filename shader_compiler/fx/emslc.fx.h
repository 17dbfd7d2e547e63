#pragma once
// The fx back end: compiles every `stage fx` function of a module into a
// program of the particle register machine. What the steps share lives here:
// the code generation context with its value table and IR, operands and
// opcodes, the register allocation, the encoder with its io patch tables, the
// one message channel, and the entry the driver calls.

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "core/runtime/world/vfx/vorn.world.vfx.ops.h"
#include "shader_compiler/driver/emslc.results.h"
#include "shader_compiler/front/emslc.tree.h"

namespace emslc::fx {

using vorn::world::vfx::kOpCount;
using vorn::world::vfx::Op;
using vorn::world::vfx::op_shape;
using vorn::world::vfx::OpShape;

constexpr int kMaxFxRegister = vorn::world::vfx::kMaxTemporary;
constexpr uint8_t kIntConstant = vorn::world::vfx::kConstantInt4;
constexpr uint8_t kFloatConstant = vorn::world::vfx::kConstantFloat4;
constexpr uint8_t kSourcePlaceholder = vorn::world::vfx::kSourcePlaceholder;
constexpr uint8_t kDestinationPlaceholder = vorn::world::vfx::kDestinationPlaceholder;
constexpr uint8_t kFillerClass = vorn::world::vfx::RiGlobal;
constexpr int kMaxLoopNumber = vorn::world::vfx::kMaxLoopIndex;
constexpr size_t kMaxSites = vorn::world::vfx::kMaxSites;

struct ValueInfo {
  int32_t is_constant = 0;
  std::string name;
  int32_t is_int = 0;
  uint32_t lanes[4] = {0, 0, 0, 0};  // raw bits: signed integers or floats by is_int

  // Moves the description of `source` in, leaving its name empty.
  void assign(ValueInfo& source);
  void clear_name() { name.clear(); }
};

struct Constant {
  int32_t is_int = 1;
  uint32_t lanes[4] = {0, 0, 0, 0};
};

enum class OperandKind : int32_t { value = 0, immediate = 1, io = 2 };

struct Operand {
  int32_t id = 0;
  OperandKind kind = OperandKind::value;
  uint8_t register_class = kFillerClass;
};

inline Operand V(int32_t id) { return {id, OperandKind::value, kFillerClass}; }
inline Operand I(int32_t n) { return {n, OperandKind::immediate, kFillerClass}; }
inline Operand none() { return {}; }

struct IrRecord {
  uint8_t opcode = 0;
  Operand dest;
  Operand a;
  Operand b;
  bool has_b = false;
  Operand c;
  bool has_c = false;
  Operand d;
  bool has_d = false;
};

// The code generation context of one function.
struct Codegen {
  int32_t temp_counter = 0;
  std::vector<ValueInfo> values;  // value id n is values[n - 1]; ids are dense from 1
  std::unordered_map<std::string, int32_t, TextHash, std::equal_to<>> names;
  std::vector<IrRecord> instructions;
  int32_t if_depth = 0, loop_depth = 0, random_counter = 0;
  std::unordered_set<int32_t> temporaries;
  // Names declared by each open block, innermost last (with the module's constants at the bottom).
  std::vector<std::vector<std::string>> scopes;

  const ValueInfo* value(int32_t id) const {
    return id >= 1 && static_cast<size_t>(id) <= values.size() ? &values[id - 1] : nullptr;
  }
  ValueInfo* value(int32_t id) {
    return id >= 1 && static_cast<size_t>(id) <= values.size() ? &values[id - 1] : nullptr;
  }
  void emit(Op op, Operand dest, Operand a);
  void emit(Op op, Operand dest, Operand a, Operand b);
  void emit(Op op, Operand dest, Operand a, Operand b, Operand c);
  void emit(Op op, Operand dest, Operand a, Operand b, Operand c, Operand d);
};

// Values, names and constants.
int32_t new_temp(Codegen& context);
int32_t named_value(Codegen& context, std::string_view name);
int32_t lookup_value(Codegen& context, std::string_view name);
inline Operand value_operand(Codegen& context, std::string_view name) { return V(lookup_value(context, name)); }
inline Operand named_operand(Codegen& context, std::string_view name) { return V(named_value(context, name)); }
bool is_literal_kind(NodeKind kind);
Constant constant_of(const Node& literal);
// A new temporary made into a literal constant.
int32_t constant_value(Codegen& context, const Constant& constant);
Constant float_constant(float x, float y, float z, float w);
// The name of a non-constant value; reports and returns "" for anything else.
std::string value_name(const Codegen& context, int32_t id);

// The one channel of fx messages: printed to standard error and collected in
// the calling thread's message text.
void report(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string& thread_messages();

// Stage io: stage.<scope>.<name>.
bool is_stage_io(const Node& node);
std::string stage_io_name(const Node& node);
uint8_t register_class_of(std::string_view io_name, bool is_target);
int class_scope(uint8_t register_class);
// The read class of the scope of any class byte.
uint8_t read_class(uint8_t register_class);

// Lowering of one function body.
Operand eval(Codegen& context, const Node& node, bool is_target);
Operand lower_call(Codegen& context, const Node& call);
float literal_as_float(const Node& literal);
int32_t literal_as_int(const Node& literal);
void generate(Codegen& context, const Node& body, const NodeList& declarations);

// Register allocation.
struct Allocation {
  std::vector<int32_t> registers;  // by value id; 0 for ids that hold no register
  int32_t widest_live = 0;
  int32_t widest_index = 0;
  int32_t from_expressions = 0;
  int32_t named_in_source = 0;
  int32_t held_for_loop = 0;
  std::vector<std::string> widest_names;

  int32_t register_of(int32_t id) const {
    return id >= 0 && static_cast<size_t>(id) < registers.size() ? registers[id] : 0;
  }
};
Allocation allocate_registers(const Codegen& context);
std::string pressure_report(const std::string& function, uint32_t highest_register, const Allocation& allocation);

// io patch sites, one entry per name in first-use order.
struct IoEntry {
  std::string name;
  uint8_t register_class = kFillerClass;
  std::vector<uint32_t> offsets;
};
class IoTable {
 public:
  explicit IoTable(bool check_scope = true) : check_scope_(check_scope) {}
  void add(std::string_view name, uint8_t register_class, uint32_t offset);
  const std::vector<IoEntry>& entries() const { return entries_; }
  const IoEntry* find(std::string_view name) const;

 private:
  bool check_scope_;
  std::vector<IoEntry> entries_;
  std::unordered_map<std::string, size_t, TextHash, std::equal_to<>> index_;
};

struct Encoder {
  uint32_t highest_register = 0;
  std::vector<int32_t> registers;
  std::vector<uint8_t> code;
  std::vector<uint32_t> loop_starts;
  IoTable sources{true}, destinations{true}, constants{false};

  void encode(const Codegen& context, const IrRecord& record);
  void emit_byte(uint8_t byte) { code.push_back(byte); }
  void emit_destination(const Codegen& context, const Operand& operand);
  void emit_source(const Codegen& context, const Operand& operand);
  uint32_t register_of(int32_t id);
};
void emit_u32(std::vector<uint8_t>& bytes, uint32_t value);

// The program blob: header length, register count, the three tables, the code.
std::vector<uint8_t> write_program(const Encoder& encoder);

// The entry and the per-function compile.
FunctionOutput compile_function(const Node& function, const NodeList& declarations);
std::vector<FunctionOutput> compile(const Node& module, bool release, bool parallel);
// compile() in the driver's back-end shape.
std::vector<FunctionOutput> back_end(const Node& module, const std::string& target, bool debug, bool release,
                                     bool parallel);

}  // namespace emslc::fx
