// Particle effect records, the stage blob reader, the code check and listing, io registers
// and patching, the stage runner and its seeds, and clearing.

#include "core/runtime/world/vfx/vorn.world.vfx.h"

#include <cstring>

#include <spdlog/spdlog.h>

#include "core/runtime/core/vn/assert.h"
#include "core/runtime/render/vorn.render.h"
#include "core/runtime/render/vorn.render.types.h"
#include "core/runtime/strings/vorn.strings.intern.h"
#include "core/runtime/world/vfx/vorn.world.vfx.vm.h"

namespace vorn::world::vfx {

const char* const kStageFunctions[kStageCount] = {"machine_init",  "machine_tick",  "emitter_init",
                                                  "emitter_tick",  "particle_init", "particle_tick"};

namespace {

ID32 name_id(std::string_view text) { return core::hash_32(text.data(), text.size()); }

// Little-endian reads bounded by the blob's length; a failed read leaves `ok` false.
struct BlobReader {
  const u8* bytes;
  size_t size;
  size_t at = 0;
  bool ok = true;

  size_t left() const { return at <= size ? size - at : 0; }
  bool i32_(i32& out) {
    if (!ok || left() < 4) return ok = false;
    u32 v = 0;
    for (int i = 0; i < 4; ++i) v |= static_cast<u32>(bytes[at + i]) << (8 * i);
    at += 4;
    out = static_cast<i32>(v);
    return true;
  }
  bool u8_(u8& out) {
    if (!ok || left() < 1) return ok = false;
    out = bytes[at++];
    return true;
  }
  bool text(std::string& out, i32 length) {
    if (!ok || length < 0 || static_cast<size_t>(length) > left()) return ok = false;
    out.assign(reinterpret_cast<const char*>(bytes + at), static_cast<size_t>(length));
    at += static_cast<size_t>(length);
    return true;
  }
};

// Reads one entry's sites, keeping at most kMaxSites; false when the list is over the limit.
bool load_sites(BlobReader& reader, IoEntry& entry, const char* kind) {
  i32 n = 0;
  if (!reader.i32_(n)) return false;
  if (n < 0 || static_cast<u64>(n) * 4 > reader.left()) {
    reader.ok = false;
    return false;
  }
  if (n > kMaxSites)
    spdlog::warn("vorn / vfx / fx / {} `{}` has {} patch sites, the limit is {}. the stage is disabled\n", kind,
                 entry.name.empty() ? "?" : entry.name.c_str(), n, kMaxSites);
  for (i32 i = 0; i < n; ++i) {
    i32 site = 0;
    reader.i32_(site);
    if (i < kMaxSites) entry.sites[static_cast<size_t>(i)] = site;
  }
  entry.site_count = n > kMaxSites ? 0 : n;
  return n <= kMaxSites;
}

bool load_entries(BlobReader& reader, std::vector<IoEntry>& out, bool with_class, const char* kind, bool& within) {
  i32 count = 0;
  if (!reader.i32_(count)) return false;
  // Each entry takes at least 8 bytes (or 9 with its class).
  if (count < 0 || static_cast<u64>(count) * 8 > reader.left()) return reader.ok = false;
  out.resize(static_cast<size_t>(count));
  for (IoEntry& e : out) {
    i32 length = 0;
    if (with_class && !reader.u8_(e.register_class)) return false;
    if (!reader.i32_(length) || !reader.text(e.name, length)) return false;
    e.id = name_id(e.name);
    if (!load_sites(reader, e, kind)) within = false;
    if (!reader.ok) return false;
  }
  return true;
}

bool is_io_class(u8 b) { return b >= kFirstIoClass && b <= kLastIoClass; }
bool is_machine_class(u8 b) { return is_io_class(b) && b != RoParticle && b != RiParticle; }

// One decoded operand: its first byte, its index (temporary number, io index or constant
// position) and where its bytes start.
struct Operand {
  u8 first = 0;
  u8 index = 0;
  u32 at = 0;
};

// One instruction's layout, decoded without trusting the code: false when it runs past the end.
struct Instruction {
  u32 at = 0;
  u8 opcode = 0;
  Operand destination;
  Operand sources[4];
  i32 immediates[2] = {0, 0};
  u32 next = 0;
};

bool decode(const u8* code, size_t size, u32 at, Instruction& out) {
  out = Instruction{};
  out.at = at;
  if (at >= size) return false;
  out.opcode = code[at++];
  if (out.opcode >= kOpCount) return false;
  if (out.opcode == static_cast<u8>(Op::end)) {
    out.next = at;
    return true;
  }
  auto operand = [&](Operand& o, bool source) {
    if (at >= size) return false;
    o.at = at;
    o.first = code[at++];
    if (is_io_class(o.first)) {
      if (at >= size) return false;
      o.index = code[at++];
    } else if (source && o.first >= kConstantInt4) {
      if (size - at < 16) return false;
      at += 16;
    } else {
      o.index = o.first;
    }
    return true;
  };
  if (!operand(out.destination, false)) return false;
  const OpShape& shape = op_shape(static_cast<Op>(out.opcode));
  for (int i = 0; i < shape.sources; ++i) {
    if (i < shape.immediates) {
      if (size - at < 4) return false;
      u32 v = 0;
      for (int k = 0; k < 4; ++k) v |= static_cast<u32>(code[at + k]) << (8 * k);
      out.immediates[i] = static_cast<i32>(v);
      at += 4;
      continue;
    }
    Operand& o = out.sources[i - shape.immediates];
    if (!operand(o, true)) return false;
    if (o.first >= kConstantInt4) o.index = static_cast<u8>(i - shape.immediates);
  }
  out.next = at;
  return true;
}

f32 constant_lane(const u8* code, const Operand& o, int lane) {
  u32 bits = 0;
  std::memcpy(&bits, code + o.at + 1 + 4 * lane, 4);
  if (o.first == kConstantInt4) return static_cast<f32>(static_cast<i32>(bits));
  f32 f;
  std::memcpy(&f, &bits, 4);
  return f;
}

std::string source_text(const u8* code, const Operand& o, bool fixed) {
  if (is_io_class(o.first)) return fmt::format("{}({})", class_name(o.first), o.index);
  if (o.first >= kConstantInt4) {
    f32 l[4] = {constant_lane(code, o, 0), constant_lane(code, o, 1), constant_lane(code, o, 2),
                constant_lane(code, o, 3)};
    return fixed ? fmt::format("({:.4f} {:.4f} {:.4f} {:.4f})", l[0], l[1], l[2], l[3])
                 : fmt::format("({:.4g} {:.4g} {:.4g} {:.4g})", l[0], l[1], l[2], l[3]);
  }
  return fmt::format("R({})", o.first);
}

std::string destination_text(const Operand& o) {
  if (is_io_class(o.first)) return fmt::format("{}({}) = ", class_name(o.first), o.index);
  return o.first == 0 ? std::string() : fmt::format("R({}) = ", o.first);
}

void disable(Stage& stage) { stage.enabled = 0; }

}  // namespace

// ---- records ----

std::string id_text(ID32 id) {
  if (strings::initialized())
    if (const char* t = strings::find(id)) return t;
  return fmt::format("{:#010x}", id);
}

std::unique_ptr<Machine> machine_create(u32 world, u32 entity) {
  auto m = std::make_unique<Machine>();
  m->world = world;
  m->entity = entity;
  return m;
}

Emitter& emitter_create(Machine& machine, std::string_view name) {
  auto e = std::make_unique<Emitter>();
  e->id = name_id(name);
  e->name = std::string(name);
  e->index = static_cast<u32>(machine.emitters.size());
  e->registers.resize(4);
  machine.emitters.push_back(std::move(e));
  return *machine.emitters.back();
}

void fx_function_code(ID32 library, ID32 function, std::vector<u8>& out) {
  out.clear();
  const render::ZEDELibrary* lib = render::zede_library(library);
  if (!lib) {
    spdlog::info("vorn / vfx / init / for `{}` cannot find library for fx `{}`\n", id_text(function), id_text(library));
    return;
  }
  const render::ZEDEBackend* fx =
      vn::hash::get(lib->backends, core::id32("fx"), static_cast<render::ZEDEBackend*>(nullptr));
  if (!fx) {
    spdlog::info("vorn / vfx / init / for `{}` cannot find fx backend in library `{}`\n", id_text(function),
                 id_text(library));
    return;
  }
  const render::ZEDEFunction* fn = vn::hash::get(fx->functions, function, static_cast<render::ZEDEFunction*>(nullptr));
  if (!fn) {
    spdlog::info("vorn / vfx / init / for `{}` function not found in library `{}` (not always an error!)\n",
                 id_text(function), id_text(library));
    return;
  }
  if (fn->code && fn->code_size > 0) out.assign(fn->code, fn->code + fn->code_size);
}

// ---- the blob ----

void load_stage(Stage& stage, const u8* blob, size_t size) {
  stage = Stage{};
  if (!blob || size == 0) return;
  BlobReader reader{blob, size};
  i32 header_size = 0;
  bool within = true;
  const char* fault = nullptr;
  if (!reader.i32_(header_size) || header_size < 4 || static_cast<size_t>(header_size) > reader.left()) {
    fault = "header size";
  } else {
    BlobReader header{blob, 4 + static_cast<size_t>(header_size), 4};
    if (!header.i32_(stage.register_count) || stage.register_count < 0 || stage.register_count > kMaxTemporary + 1)
      fault = "register count";
    else if (!load_entries(header, stage.inputs, true, "input", within))
      fault = "inputs";
    else if (!load_entries(header, stage.outputs, true, "output", within))
      fault = "outputs";
    else if (!load_entries(header, stage.ids, false, "id", within))
      fault = "ids";
    else if (header.at != header.size)
      fault = "header size";
  }
  if (fault) {
    spdlog::warn("vorn / vfx / fx / stage blob of {} bytes is malformed at its {}, the stage is disabled\n", size,
                 fault);
    stage = Stage{};
    return;
  }
  size_t code_at = 4 + static_cast<size_t>(header_size);
  stage.code.assign(blob + code_at, blob + size);
  stage.enabled = within ? 1 : 0;
  stage.empty = stage_is_trivial(stage.code.data(), stage.code.size()) ? 1 : 0;
}

bool stage_is_trivial(const u8* code, size_t size) {
  if (size == 0 || code[0] == static_cast<u8>(Op::end)) return true;
  return size == 37 && code[0] == static_cast<u8>(Op::eq) && code[2] == kConstantInt4 && code[19] == kConstantInt4 &&
         code[36] == static_cast<u8>(Op::end);
}

const char* class_name(u8 register_class) {
  static const char* const kNames[] = {"RoGlobal", "RoSystem", "RoEmitter", "RoModule", "RoParticle",
                                       "RiGlobal", "RiSystem", "RiEmitter", "RiModule", "RiParticle"};
  return is_io_class(register_class) ? kNames[register_class - kFirstIoClass] : "R";
}

void disassemble(const u8* code, size_t size, const char* label) {
  spdlog::info("== disassembly of `{}` ==\n", label ? label : "");
  u32 at = 0;
  while (at < size) {
    u8 opcode = code[at];
    if (opcode >= kOpCount) {
      spdlog::info("{:#04x} Unknown opcode {}\n", at, opcode);
      ++at;
      continue;
    }
    Instruction in;
    if (!decode(code, size, at, in)) {
      spdlog::info("{:#04x} {} runs past the end of the code\n", at, opcode);
      return;
    }
    if (in.opcode != 0 && in.destination.first >= kConstantInt4) {
      spdlog::info("{:#04x} check `R < kConstantInt4` failed: destination byte {}\n", at, in.destination.first);
      at = in.next;
      continue;
    }
    const OpShape& shape = op_shape(static_cast<Op>(opcode));
    std::string text;
    Op op = static_cast<Op>(opcode);
    if (op == Op::copy) {
      text = fmt::format("{}({}) = {}", class_name(in.destination.first), in.destination.index,
                         source_text(code, in.sources[0], true));
    } else if (op >= Op::loop_start && op <= Op::loop_repeat) {
      text = fmt::format("{} {}", shape.listing, static_cast<u32>(code[at + 2]));
    } else if (!shape.listing) {
      text = fmt::format("Unknown opcode {}", opcode);
    } else if (op == Op::end) {
      text = shape.listing;
    } else {
      int shown = (op >= Op::spawn && op <= Op::print) ? 1 : shape.sources;
      text = destination_text(in.destination) + " " + shape.listing;
      for (int i = 0; i < shown; ++i) text += " " + source_text(code, in.sources[i], false);
    }
    spdlog::info("{:#04x} {}\n", at, text);
    at = in.next;
  }
}

// ---- io registers ----

u8 add_io_register(const char* kind, RegisterTable& table, std::string_view name) {
  ID32 id = name_id(name);
  if (strings::initialized()) strings::add(std::string(name).c_str(), static_cast<u32>(name.size()));
  if (auto it = table.map.find(id); it != table.map.end()) {
    spdlog::trace("found existing {} `{}` ({}) as register {}\n", kind, name, id, it->second);
    return it->second;
  }
  if (table.registers.size() >= static_cast<size_t>(kMaxIoRegisters)) {
    spdlog::warn("vorn / vfx / io / cannot add {} `{}`, the {} register limit is reached. modules using it are disabled\n",
                 kind, name, kMaxIoRegisters);
    return kNoRegister;
  }
  auto r = std::make_unique<IoRegister>();
  r->id = id;
  r->name = std::string(name);
  r->register_class = class_for_name(name, std::string_view(kind).starts_with("out"));
  r->index = static_cast<u8>(table.registers.size());
  u8 index = r->index;
  table.registers.push_back(std::move(r));
  table.map.emplace(id, index);
  spdlog::trace("adding {} `{}` ({}) as register {}\n", kind, name, id, index);
  return index;
}

std::string module_register_name(std::string_view name, u32 module_index) {
  return fmt::format("{}.{}", name, module_index);
}

void register_function_io(Machine& machine, Emitter& emitter, const Module& module, const std::vector<IoEntry>& entries,
                          const char* kind) {
  for (const IoEntry& e : entries) {
    if (e.register_class == RoModule || e.register_class == RiModule)
      add_io_register(kind, machine.io, module_register_name(e.name, module.index));
    else if (e.register_class == RoParticle || e.register_class == RiParticle)
      add_io_register(kind, emitter.particles, e.name);
    else
      add_io_register(kind, machine.io, e.name);
  }
}

u8 resolve_io(const Machine& machine, const Emitter& emitter, const Module& module, const IoEntry& entry) {
  const RegisterTable* table = &machine.io;
  ID32 id = entry.id;
  if (entry.register_class == RoModule || entry.register_class == RiModule)
    id = name_id(module_register_name(entry.name, module.index));
  else if (entry.register_class == RoParticle || entry.register_class == RiParticle)
    table = &emitter.particles;
  auto it = table->map.find(id);
  return it == table->map.end() ? kNoRegister : it->second;
}

void patch_function_io(const Machine& machine, const Emitter& emitter, const Module& module, Stage& stage) {
  const std::string module_text = id_text(module.id);
  const bool trace = spdlog::should_log(spdlog::level::trace);
  auto patch = [&](std::vector<IoEntry>& entries, const char* kind, u8 placeholder) {
    for (IoEntry& e : entries) {
      u8 index = resolve_io(machine, emitter, module, e);
      if (index == kNoRegister) {
        spdlog::warn("vorn / vfx / patch / module `{}` {} `{}` resolves to no register, disabling the stage\n",
                     module_text, kind, e.name);
        disable(stage);
        continue;
      }
      spdlog::trace("replacing {} {}({}) `{}` with {} offsets\n", kind, class_name(e.register_class), index, e.name,
                    e.site_count);
      const i64 size = static_cast<i64>(stage.code.size());
      for (i32 i = 0; i < e.site_count; ++i) {
        i64 o = e.sites[static_cast<size_t>(i)];
        if (o < 0 || o >= size) {
          spdlog::warn(
              "vorn / vfx / patch / module `{}` {} `{}` site {} is at offset {}, outside the {} byte chunk, disabling "
              "the stage\n",
              module_text, kind, e.name, i, o, size);
          disable(stage);
        } else if (stage.code[static_cast<size_t>(o)] == placeholder) {
          if (trace) spdlog::trace("  - offset {} @ {}: {:#04x} => {}\n", i, o, stage.code[static_cast<size_t>(o)], index);
          stage.code[static_cast<size_t>(o)] = index;
        } else {
          spdlog::warn(
              "vorn / vfx / patch / module `{}` {} `{}` site {} at offset {} holds {:#04x} where {:#04x} was expected, "
              "disabling the stage\n",
              module_text, kind, e.name, i, o, stage.code[static_cast<size_t>(o)], placeholder);
          disable(stage);
        }
      }
    }
  };
  patch(stage.inputs, "in", kSourcePlaceholder);
  patch(stage.outputs, "out", kDestinationPlaceholder);
}

void patch_function_ids(const Module& module, Stage& stage) {
  for (const IoEntry& e : stage.ids) {
    bool known = false;
    for (ID32 v : module.option_ids) known = known || v == e.id;
    if (!known) spdlog::warn("vorn / vfx / module / `id({})` does not match any option value on this module's inputs\n", e.name);
    f32 v = static_cast<f32>(e.id & 0xFFFFFFu);
    for (i32 i = 0; i < e.site_count; ++i) {
      i64 o = e.sites[static_cast<size_t>(i)];
      if (o < 0 || o + 16 > static_cast<i64>(stage.code.size())) {
        spdlog::warn(
            "vorn / vfx / patch / module `{}` id `{}` site {} at offset {} does not hold 16 value bytes inside the {} "
            "byte chunk, disabling the stage\n",
            id_text(module.id), e.name, i, o, stage.code.size());
        disable(stage);
        continue;
      }
      for (int lane = 0; lane < 4; ++lane) std::memcpy(stage.code.data() + o + 4 * lane, &v, 4);
    }
  }
}

void make_room(RegisterTable& table, u8 index, u32 value_index) {
  if (index >= table.registers.size()) return;
  std::vector<Lanes>& values = table.registers[index]->values;
  if (values.size() <= value_index) values.resize(value_index + 1);
}

void update_io(Machine& machine) {
  for (auto& emitter_ptr : machine.emitters) {
    Emitter& emitter = *emitter_ptr;
    spdlog::trace("updating io for emitter `{}` ({})\n", emitter.name, emitter.index);
    add_io_register("input", emitter.particles, "particle.id");
    for (auto& module : emitter.modules) {
      for (const Stage& s : module->stages) register_function_io(machine, emitter, *module, s.inputs, "input");
      for (const Stage& s : module->stages) register_function_io(machine, emitter, *module, s.outputs, "output");
    }
    i32 width = 1;
    for (auto& module : emitter.modules)
      for (const Stage& s : module->stages) width = std::max(width, s.register_count);
    emitter.register_width = width;
    emitter.registers.reserve(static_cast<size_t>(register_storage_for(width, std::max(emitter.reserve, 1))));
    emitter.registers.resize(static_cast<size_t>(register_storage_for(width, emitter.count)));
    spdlog::trace("emitter `{}` register width {} ({} bytes per particle), reserved for {} particles\n", emitter.name,
                  width, width * 16, emitter.reserve);
    for (auto& module : emitter.modules) {
      for (Stage& s : module->stages) patch_function_io(machine, emitter, *module, s);
      for (Stage& s : module->stages) patch_function_ids(*module, s);
    }
  }
  for (auto& emitter : machine.emitters)
    for (auto& r : emitter->particles.registers) {
      r->values.reserve(static_cast<size_t>(std::max(emitter->reserve, 1)));
      r->values.resize(static_cast<size_t>(std::max(emitter->count, 1)));
    }
  const size_t emitters = std::max<size_t>(machine.emitters.size(), 1);
  for (auto& r : machine.io.registers) {
    bool per_emitter = r->register_class == RoEmitter || r->register_class == RoModule ||
                       r->register_class == RiEmitter || r->register_class == RiModule;
    r->values.resize(per_emitter ? emitters : 1);
  }
}

// ---- the check ----

bool verify_stage(const Machine& machine, const Emitter& emitter, Stage& stage, const char* label) {
  stage.verified = true;
  if (!stage.enabled || stage.empty) return stage.enabled != 0;
  const u8* code = stage.code.data();
  const size_t size = stage.code.size();
  std::string fault;
  struct Open {
    i32 index;
    u32 end;
  };
  std::vector<Open> open;
  auto io_ok = [&](const Operand& o) {
    if (!is_io_class(o.first)) return true;
    size_t n = is_machine_class(o.first) ? machine.io.registers.size() : emitter.particles.registers.size();
    return o.index < n;
  };
  u32 at = 0;
  bool closed = false;
  while (at < size && fault.empty()) {
    Instruction in;
    if (code[at] >= kOpCount) {
      fault = fmt::format("opcode {} at {:#04x} is no opcode", code[at], at);
      break;
    }
    if (!decode(code, size, at, in)) {
      fault = fmt::format("instruction at {:#04x} runs past the end of the code", at);
      break;
    }
    Op op = static_cast<Op>(in.opcode);
    closed = op == Op::end && in.next == size;
    if (op == Op::end) {
      at = in.next;
      continue;
    }
    const OpShape& shape = op_shape(op);
    if (in.destination.first >= kConstantInt4)
      fault = fmt::format("instruction at {:#04x} writes a constant", at);
    else if (!is_io_class(in.destination.first) && in.destination.first >= stage.register_count)
      fault = fmt::format("temporary R({}) at {:#04x} is not below the register count {}", in.destination.first, at,
                          stage.register_count);
    else if (!io_ok(in.destination))
      fault = fmt::format("{}({}) at {:#04x} names no register", class_name(in.destination.first),
                          in.destination.index, at);
    for (int i = 0; fault.empty() && i < shape.sources - shape.immediates; ++i) {
      const Operand& o = in.sources[i];
      if (!is_io_class(o.first) && o.first < kConstantInt4 && o.first >= stage.register_count)
        fault = fmt::format("temporary R({}) at {:#04x} is not below the register count {}", o.first, o.at,
                            stage.register_count);
      else if (!io_ok(o))
        fault = fmt::format("{}({}) at {:#04x} names no register", class_name(o.first), o.index, o.at);
    }
    if (fault.empty() && op >= Op::loop_start && op <= Op::loop_repeat) {
      i32 loop = in.immediates[0];
      if (loop < 0 || loop > kMaxLoopIndex) {
        fault = fmt::format("loop index {} at {:#04x} is outside 0 to {}", loop, at, kMaxLoopIndex);
      } else if (op == Op::loop_start) {
        i64 end = static_cast<i64>(at) + in.immediates[1];
        Instruction close;
        if (end <= at || end >= static_cast<i64>(size) || !decode(code, size, static_cast<u32>(end), close) ||
            close.opcode != static_cast<u8>(Op::loop_end) || close.immediates[0] != loop)
          fault = fmt::format("loop {} at {:#04x} exits to {} where its loop end is not", loop, at, end);
        else
          open.push_back({loop, static_cast<u32>(end)});
      } else if (open.empty() || open.back().index != loop) {
        fault = fmt::format("loop {} at {:#04x} has no matching loop start", loop, at);
      } else if (op == Op::loop_end) {
        if (open.back().end != at) fault = fmt::format("loop {} ends at {:#04x}, not where it said", loop, at);
        open.pop_back();
      }
    }
    at = in.next;
  }
  if (fault.empty() && !open.empty()) fault = fmt::format("loop {} is never closed", open.back().index);
  if (fault.empty() && !closed) fault = "the code does not close with end";
  if (!fault.empty()) {
    spdlog::warn("vorn / vfx / fx / stage `{}` fails its check: {}, the stage is disabled\n", label ? label : "?",
                 fault);
    disable(stage);
  }
  return stage.enabled != 0;
}

// ---- running ----

u32 stage_seed(u32 random_state, ID32 module_id, u32 stage_index) {
  auto mix = [](u32 x) {
    x ^= x >> 15;
    x *= 0x85EBCA77u;
    x ^= x >> 13;
    return x;
  };
  u32 a = mix(random_state * 1664525u + module_id + 1013904223u);
  return mix(a * 1664525u + 1013904223u + stage_index);
}

void bind_particle_ids(ExecContext& context) {
  context.particle_ids = nullptr;
  context.particle_id_count = 0;
  const Emitter& e = *context.emitter;
  auto it = e.particles.map.find(core::id32("particle.id"));
  if (it == e.particles.map.end()) return;
  const std::vector<Lanes>& values = e.particles.registers[it->second]->values;
  context.particle_ids = values.data();
  context.particle_id_count = static_cast<i32>(values.size());
}

void run_stage(ExecContext& context, Stage& stage) {
  if (!stage.enabled || stage.empty) {
    context.done = 1;
    return;
  }
  Machine& machine = *context.machine;
  Emitter& emitter = *context.emitter;
  if (!stage.verified && !verify_stage(machine, emitter, stage, emitter.name.c_str())) {
    context.done = 1;
    return;
  }
  machine.program = &stage;
  if (emitter.register_width < stage.register_count)
    debug_assert_failed_msg(AssertSite{__FILE__, (u32)__LINE__}, "reg_em->register_width >= fn.register_count",
                            "vfx: emitter register width is narrower than the function needs");
  const i32 end_row = context.start + std::max(context.count, 0);
  if (context.start < 0 ||
      static_cast<i32>(emitter.registers.size()) < register_storage_for(emitter.register_width, end_row))
    debug_assert_failed_msg(
        AssertSite{__FILE__, (u32)__LINE__},
        "(int32_t)vn::array::size(reg_em->registers) >= register_storage_for(reg_em->register_width, execution_end_idx)",
        "vfx: register storage too small for the execution range");
  // Streams and per-emitter values the range reaches always exist, so no row reads outside them.
  for (auto& r : emitter.particles.registers)
    if (r->values.size() < static_cast<size_t>(std::max(end_row, 1))) r->values.resize(static_cast<size_t>(std::max(end_row, 1)));
  for (auto& r : machine.io.registers)
    if (r->values.size() <= emitter.index) r->values.resize(emitter.index + 1);
  bind_particle_ids(context);
  interpret(context);
  machine.program = nullptr;
}

// ---- clearing ----

void machine_clear(Machine& machine) {
  machine.io.registers.clear();
  machine.io.map.clear();
  machine.cursor = 0;
  machine.program = nullptr;
  for (LoopEntry& l : machine.loops) l = LoopEntry{};
  for (auto& emitter : machine.emitters)
    for (auto& renderer : emitter->renderers) renderer->release(machine, *emitter);
  machine.emitters.clear();
}

void emitter_clear(Emitter& emitter) {
  emitter.pending_spawns = 0;
  emitter.next_id = 1;
  emitter.count = 0;
  emitter.kill_list.clear();
  emitter.id_map.clear();
  emitter.free_ids.clear();
  for (auto& r : emitter.particles.registers) r->values.resize(1);
}

}  // namespace vorn::world::vfx
