#pragma once

// Particle effects: the machine, emitter, module and stage records, the stage blob reader,
// its check and listing, io registers and the patching of stage code, the stage runner with
// its seeds, and clearing. The register machine that runs stage code is vorn.world.vfx.vm.h;
// its instruction set is vorn.world.vfx.ops.h.

#include <array>
#include <deque>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/runtime/core/vn/types.h"
#include "core/runtime/core/vorn.id.h"
#include "core/runtime/world/vfx/vorn.world.vfx.ops.h"

namespace vorn::world::vfx {

// One register value: four 32-bit lanes, read as floats unless an operation works on bits.
struct alignas(16) Lanes {
  f32 v[4] = {0, 0, 0, 0};
};

struct IoRegister {
  ID32 id = 0;
  std::string name;
  u8 register_class = 0;
  u8 index = 0;
  std::vector<Lanes> values;
};

// Registers by index (0..127) with their name map; index 255 means no register.
struct RegisterTable {
  std::vector<std::unique_ptr<IoRegister>> registers;
  std::unordered_map<ID32, u8> map;
};
constexpr u8 kNoRegister = 255;

// One io or option-id entry of a stage blob (option ids have class 0).
struct IoEntry {
  u8 register_class = 0;
  std::string name;
  ID32 id = 0;
  i32 site_count = 0;
  std::array<i32, kMaxSites> sites{};
};

struct Stage {
  i32 enabled = 0;
  i32 empty = 0;
  i32 register_count = 0;
  std::vector<IoEntry> inputs, outputs, ids;
  std::vector<u8> code;
  bool verified = false;  // checked once, after patching, before its first run
};

constexpr int kStageCount = 6;
// Function names of the six stages, in stage order.
extern const char* const kStageFunctions[kStageCount];

struct Module {
  ID32 id = 0;
  ID32 fx_library = 0;
  u32 index = 0;
  std::vector<ID32> option_ids;
  Stage stages[kStageCount];
};

struct Machine;
struct Emitter;

// A particle renderer: turns one emitter's particles into something drawn. The element's
// `kind` picks the class (make_renderer); release withdraws what it made.
class ParticleRenderer {
 public:
  virtual ~ParticleRenderer() = default;
  virtual void release(Machine& machine, Emitter& emitter) = 0;
  virtual void tick(Machine& machine, Emitter& emitter, f32 dt) = 0;
  virtual void apply_inputs(u32 block, u32 instance, bool valid) = 0;
  virtual void set_bounds(const f32 bounds[3]) = 0;
};

struct Emitter {
  ID32 id = 0;
  std::string name;
  f64 start = 0, duration = -1;
  u32 state = 2;
  u32 index = 0;
  i32 reserve = 0;
  i32 next_id = 1;
  i32 count = 0;
  u32 random_state = 0;
  i32 seed = 0;
  ID32 randomness = 0;
  u32 random_base = 0;
  i32 register_width = 4;
  std::vector<Lanes> registers;  // 4 constant slots, then register_width per row
  RegisterTable particles;
  std::unordered_map<i32, i32> id_map;
  std::deque<i32> free_ids;  // oldest first
  i32 pending_spawns = 0;
  std::vector<i32> kill_list;
  std::vector<std::unique_ptr<Module>> modules;
  std::vector<std::unique_ptr<ParticleRenderer>> renderers;
  bool limit_warned = false;  // the particle limit's line, once per run
};

struct LoopEntry {
  u32 body = 0, exit = 0;
};

struct Machine {
  u32 entity = 0;
  u32 state = 0;
  i32 play_count = 0, runs = 0, resets = 0;
  f64 time = 0, duration = 2, prewarm = 0, step = 0, fps = 0;
  i32 max_substeps = 100;
  f64 accumulator = 0;
  u8 use_frame_delta = 0;
  u32 tick_counter = 0;
  LoopEntry loops[kMaxLoops] = {};
  Stage* program = nullptr;
  u32 cursor = 0;
  u32 world = 0;
  std::vector<std::unique_ptr<Emitter>> emitters;
  RegisterTable io;
};

struct ExecContext {
  Machine* machine = nullptr;
  Emitter* emitter = nullptr;
  u32 reserved = 0;
  i32 live = -1;
  i32 start = 0;
  i32 count = 0;
  u32 seed = 0;
  const Lanes* particle_ids = nullptr;
  i32 particle_id_count = 0;
  u8 done = 0;
};

// The text of an id for log lines, or its hex digits when it has none.
std::string id_text(ID32 id);

std::unique_ptr<Machine> machine_create(u32 world, u32 entity);
Emitter& emitter_create(Machine& machine, std::string_view name);

// Copies one fx function's blob out of a loaded shader library; empty when not found.
void fx_function_code(ID32 library, ID32 function, std::vector<u8>& out);

// Blob reader: fills the stage from `size` bytes; a malformed blob leaves it disabled with
// one warn line. An empty blob is an absent stage (disabled, silent).
void load_stage(Stage& stage, const u8* blob, size_t size);
// Code that does nothing: empty, a leading end, or the compiler's bare mask set-up.
bool stage_is_trivial(const u8* code, size_t size);
// Logs a listing of the code at info level.
void disassemble(const u8* code, size_t size, const char* label);
const char* class_name(u8 register_class);

// Registers `name` in the table (kind "input" or "output"); kNoRegister when full.
u8 add_io_register(const char* kind, RegisterTable& table, std::string_view name);
// Names of module-class registers carry the module's position: module.speed.2.
std::string module_register_name(std::string_view name, u32 module_index);
void register_function_io(Machine& machine, Emitter& emitter, const Module& module, const std::vector<IoEntry>& entries,
                          const char* kind);
u8 resolve_io(const Machine& machine, const Emitter& emitter, const Module& module, const IoEntry& entry);
void patch_function_io(const Machine& machine, const Emitter& emitter, const Module& module, Stage& stage);
void patch_function_ids(const Module& module, Stage& stage);
// Makes register `index` hold at least value_index + 1 values.
void make_room(RegisterTable& table, u8 index, u32 value_index);
// Registers, sizes and patches every emitter's stages.
void update_io(Machine& machine);

// Checks patched code once: opcodes, operands, temporaries, io indices, loops, the closing
// end. A failing stage is disabled with one warn line.
bool verify_stage(const Machine& machine, const Emitter& emitter, Stage& stage, const char* label);

u32 stage_seed(u32 random_state, ID32 module_id, u32 stage_index);
inline i32 register_storage_for(i32 width, i32 rows) { return width * (rows > 1 ? rows : 1) + 4; }
// Fills the particle-id fields of a context from the emitter's "particle.id" stream.
void bind_particle_ids(ExecContext& context);
void run_stage(ExecContext& context, Stage& stage);

void machine_clear(Machine& machine);
void emitter_clear(Emitter& emitter);

// ---- stepping (vorn.world.vfx.machine.cpp) ----

// Machine and emitter states.
enum : u32 { kActive = 0, kPaused = 1, kEnded = 2, kInactive = 2 };
// Live particles of one emitter; spawns past it are dropped with one warn line per run.
constexpr i32 kMaxParticles = 1048576;

// Writes element 0 (machine) or the emitter's element (emitter) of a machine register, in
// all four lanes; nothing when no stage declared the name.
void set_machine_register(Machine& machine, ID32 name, f32 value);
void set_emitter_register(Machine& machine, const Emitter& emitter, ID32 name, f32 value);

u32 emitter_state(const Machine& machine, const Emitter& emitter);
void emitter_reseed(Emitter& emitter, bool fresh);
// Stage k of every module of the emitter on one row, then kill and spawn.
void run_emitter_pass(Machine& machine, Emitter& emitter, int stage);
void machine_init_pass(Machine& machine);
void machine_tick_pass(Machine& machine);
void emitter_init(Machine& machine, Emitter& emitter);
void emitter_tick(Machine& machine, Emitter& emitter);
void particle_tick(Machine& machine, Emitter& emitter, i32 live);
void kill_step(Emitter& emitter);
void spawn_step(Machine& machine, Emitter& emitter);
void kill_then_spawn(Machine& machine, Emitter& emitter);
void machine_step(Machine& machine, f32 dt);
void machine_end(Machine& machine);
void machine_play(Machine& machine);

}  // namespace vorn::world::vfx
