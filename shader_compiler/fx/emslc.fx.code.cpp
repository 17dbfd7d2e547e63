// The fx value table and message channel, stage io names and classes, the
// instruction encoder with its patch sites, and the program blob.

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "shader_compiler/driver/emslc.log.h"
#include "shader_compiler/fx/emslc.fx.h"
#include "shader_compiler/sema/emslc.check.h"

namespace emslc::fx {
namespace vfx = vorn::world::vfx;
namespace {

thread_local std::string t_fx_messages;

void put_u32_at(std::vector<uint8_t>& bytes, size_t at, uint32_t value) {
  for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<uint8_t>(value >> (8 * i));
}

void write_table(std::vector<uint8_t>& out, const IoTable& table, bool with_class) {
  emit_u32(out, static_cast<uint32_t>(table.entries().size()));
  for (const IoEntry& e : table.entries()) {
    if (with_class) out.push_back(e.register_class);
    emit_u32(out, static_cast<uint32_t>(e.name.size()));
    out.insert(out.end(), e.name.begin(), e.name.end());
    emit_u32(out, static_cast<uint32_t>(e.offsets.size()));
    for (uint32_t o : e.offsets) emit_u32(out, o);
  }
}

}  // namespace

void ValueInfo::assign(ValueInfo& source) {
  is_constant = source.is_constant;
  name = std::move(source.name);
  source.name.clear();
  is_int = source.is_int;
  std::memcpy(lanes, source.lanes, sizeof lanes);
}

void Codegen::emit(Op op, Operand dest, Operand a) {
  IrRecord r;
  r.opcode = static_cast<uint8_t>(op);
  r.dest = dest;
  r.a = a;
  instructions.push_back(r);
}
void Codegen::emit(Op op, Operand dest, Operand a, Operand b) {
  emit(op, dest, a);
  instructions.back().b = b;
  instructions.back().has_b = true;
}
void Codegen::emit(Op op, Operand dest, Operand a, Operand b, Operand c) {
  emit(op, dest, a, b);
  instructions.back().c = c;
  instructions.back().has_c = true;
}
void Codegen::emit(Op op, Operand dest, Operand a, Operand b, Operand c, Operand d) {
  emit(op, dest, a, b, c);
  instructions.back().d = d;
  instructions.back().has_d = true;
}

int32_t new_temp(Codegen& context) {
  std::string name = "t" + std::to_string(context.temp_counter++);
  int32_t id = static_cast<int32_t>(context.values.size()) + 1;
  context.names[name] = id;
  ValueInfo info;
  info.name = std::move(name);
  info.is_int = 1;
  context.values.push_back(std::move(info));
  context.temporaries.insert(id);
  return id;
}

int32_t named_value(Codegen& context, std::string_view name) {
  if (auto it = context.names.find(name); it != context.names.end()) return it->second;
  int32_t id = static_cast<int32_t>(context.values.size()) + 1;
  context.names.emplace(std::string(name), id);
  ValueInfo info;
  info.name = std::string(name);
  info.is_int = 1;
  context.values.push_back(std::move(info));
  return id;
}

int32_t lookup_value(Codegen& context, std::string_view name) {
  if (auto it = context.names.find(name); it != context.names.end()) return it->second;
  report("fx: referenced unknown identifier '%.*s'\n", static_cast<int>(name.size()), name.data());
  return 0;
}

bool is_literal_kind(NodeKind kind) { return kind >= NodeKind::integer_literal && kind <= NodeKind::nan_literal; }

Constant constant_of(const Node& literal) {
  Constant c;
  uint32_t bits = 0;
  switch (literal.kind) {
    case NodeKind::integer_literal: bits = static_cast<uint32_t>(literal.as<int32_t>()); break;
    case NodeKind::uint_literal: bits = literal.as<uint32_t>(); break;
    case NodeKind::float_literal: {
      float f = literal.as<float>();
      std::memcpy(&bits, &f, 4);
      c.is_int = 0;
      break;
    }
    case NodeKind::double_literal: {
      float f = static_cast<float>(literal.as<double>());
      std::memcpy(&bits, &f, 4);
      c.is_int = 0;
      break;
    }
    case NodeKind::boolean_literal: bits = literal.as<bool>() ? 1u : 0u; break;
    case NodeKind::nan_literal:
      bits = 0x7FC00000u;
      c.is_int = 0;
      break;
    default: report("fx: unexpected constant node\n"); break;
  }
  for (uint32_t& lane : c.lanes) lane = bits;
  return c;
}

Constant float_constant(float x, float y, float z, float w) {
  Constant c;
  c.is_int = 0;
  float f[4] = {x, y, z, w};
  std::memcpy(c.lanes, f, sizeof f);
  return c;
}

int32_t constant_value(Codegen& context, const Constant& constant) {
  int32_t t = new_temp(context);
  ValueInfo& v = context.values[t - 1];
  v.is_constant = 1;
  v.name.clear();
  v.is_int = constant.is_int;
  std::memcpy(v.lanes, constant.lanes, sizeof v.lanes);
  return t;
}

std::string value_name(const Codegen& context, int32_t id) {
  const ValueInfo* v = context.value(id);
  if (v && !v->is_constant) return v->name;
  report("fx: expected identifier for code %d\n", id);
  return {};
}

void report(const char* format, ...) {
  char buffer[1024];
  va_list args;
  va_start(args, format);
  std::vsnprintf(buffer, sizeof buffer, format, args);
  va_end(args);
  log_error("%s", buffer);
  t_fx_messages += buffer;
}

std::string& thread_messages() { return t_fx_messages; }

bool is_stage_io(const Node& node) {
  if (node.kind != NodeKind::member_expression) return false;
  auto [base, members] = member_path(&node);
  return base == "stage" && members.size() == 2;
}

std::string stage_io_name(const Node& node) {
  auto [base, members] = member_path(&node);
  return members.size() >= 2 ? members[0] + "." + members[1] : std::string();
}

uint8_t register_class_of(std::string_view io_name, bool is_target) {
  return vfx::class_for_name(io_name, is_target);
}

int class_scope(uint8_t register_class) {
  if (register_class >= vfx::RoGlobal && register_class <= vfx::RoParticle) return vfx::RoParticle - register_class;
  if (register_class >= vfx::RiGlobal && register_class <= vfx::RiParticle) return vfx::RiParticle - register_class;
  return 4;
}

uint8_t read_class(uint8_t register_class) { return static_cast<uint8_t>(vfx::RiParticle - class_scope(register_class)); }

const IoEntry* IoTable::find(std::string_view name) const {
  auto it = index_.find(name);
  return it == index_.end() ? nullptr : &entries_[it->second];
}

void IoTable::add(std::string_view name, uint8_t register_class, uint32_t offset) {
  auto it = index_.find(name);
  if (it == index_.end()) {
    index_.emplace(std::string(name), entries_.size());
    entries_.push_back({std::string(name), register_class, {offset}});
    return;
  }
  IoEntry& e = entries_[it->second];
  if (check_scope_ && class_scope(e.register_class) != class_scope(register_class))
    report("fx: `%s` is emitted in two different register scopes, the io header cannot describe both\n",
           e.name.c_str());
  e.offsets.push_back(offset);
  if (e.offsets.size() == kMaxSites + 1)
    report("fx: `%s` is used at more than %zu places, a stage takes at most %zu per name\n", e.name.c_str(),
           kMaxSites, kMaxSites);
}

void emit_u32(std::vector<uint8_t>& bytes, uint32_t value) {
  for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

uint32_t Encoder::register_of(int32_t id) {
  int32_t r = id >= 0 && static_cast<size_t>(id) < registers.size() && registers[id] > 0 ? registers[id] : id;
  uint32_t u = static_cast<uint32_t>(r);
  if (u > highest_register) highest_register = u;
  return u;
}

void Encoder::emit_destination(const Codegen& context, const Operand& operand) {
  if (operand.kind == OperandKind::io) {
    emit_byte(operand.register_class);
    destinations.add(value_name(context, operand.id), operand.register_class, static_cast<uint32_t>(code.size()));
    emit_byte(kDestinationPlaceholder);
    return;
  }
  emit_byte(static_cast<uint8_t>(register_of(operand.id)));
}

void Encoder::emit_source(const Codegen& context, const Operand& operand) {
  switch (operand.kind) {
    case OperandKind::immediate: emit_u32(code, static_cast<uint32_t>(operand.id)); return;
    case OperandKind::io:
      emit_byte(operand.register_class);
      sources.add(value_name(context, operand.id), operand.register_class, static_cast<uint32_t>(code.size()));
      emit_byte(kSourcePlaceholder);
      return;
    case OperandKind::value: break;
  }
  if (operand.id == 0) {
    emit_byte(0);
    return;
  }
  const ValueInfo* v = context.value(operand.id);
  if (v && v->is_constant) {
    if (!v->name.empty()) {
      emit_byte(kFloatConstant);
      constants.add(v->name, kFillerClass, static_cast<uint32_t>(code.size()));
      code.insert(code.end(), 16, 0);
      return;
    }
    emit_byte(v->is_int ? kIntConstant : kFloatConstant);
    for (uint32_t lane : v->lanes) emit_u32(code, lane);
    return;
  }
  emit_byte(static_cast<uint8_t>(register_of(operand.id)));
}

void Encoder::encode(const Codegen& context, const IrRecord& record) {
  Op op = static_cast<Op>(record.opcode);
  if (op == Op::loop_start) loop_starts.push_back(static_cast<uint32_t>(code.size()));
  if (op == Op::loop_end && !loop_starts.empty()) {
    size_t n = record.a.id >= 0 && static_cast<size_t>(record.a.id) < loop_starts.size()
                   ? static_cast<size_t>(record.a.id)
                   : loop_starts.size() - 1;
    uint32_t s = loop_starts[n];
    put_u32_at(code, s + 6, static_cast<uint32_t>(code.size()) - s);
    loop_starts.pop_back();
  }
  emit_byte(record.opcode);
  if (op == Op::end) return;
  emit_destination(context, record.dest);
  emit_source(context, record.a);
  if (record.has_b) emit_source(context, record.b);
  if (record.has_c) emit_source(context, record.c);
  if (record.has_d) emit_source(context, record.d);
}

std::vector<uint8_t> write_program(const Encoder& encoder) {
  std::vector<uint8_t> header;
  emit_u32(header, encoder.highest_register + 1);
  write_table(header, encoder.sources, true);
  write_table(header, encoder.destinations, true);
  write_table(header, encoder.constants, false);
  std::vector<uint8_t> out;
  out.reserve(4 + header.size() + encoder.code.size());
  emit_u32(out, static_cast<uint32_t>(header.size()));
  out.insert(out.end(), header.begin(), header.end());
  out.insert(out.end(), encoder.code.begin(), encoder.code.end());
  return out;
}

}  // namespace emslc::fx
