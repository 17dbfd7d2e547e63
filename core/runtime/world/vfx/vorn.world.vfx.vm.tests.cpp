// The fx stage format, io registers and patching, the stage check and the register machine,
// on stages written by hand (no project needed).

#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "core/runtime/shapes/vorn.curve.h"
#include "core/runtime/test/vorn.test.h"
#include "core/runtime/test/vorn.test.support.h"
#include "core/runtime/world/vorn.world.tests.h"
#include "core/runtime/world/vfx/vorn.world.vfx.testing.h"

namespace { namespace VORN_UNIT {

namespace {

VORN_TEST_SUITE("vfx.vm");

using namespace vorn;
using namespace vorn::world::vfx;
using vorn::world::vfx::testing::Code;
using vorn::world::vfx::testing::Rig;

const f32 kNaN = std::numeric_limits<f32>::quiet_NaN();
const f32 kInf = std::numeric_limits<f32>::infinity();
const f32 kPi = 3.14159265f;

u32 bits(f32 f) {
  u32 b;
  std::memcpy(&b, &f, 4);
  return b;
}
bool near(f32 a, f32 b, f32 tolerance = 1e-5f) { return std::fabs(a - b) <= tolerance; }
bool lanes_are(const Lanes& v, f32 x, f32 y, f32 z, f32 w, f32 tolerance = 1e-5f) {
  const f32 want[4] = {x, y, z, w};
  for (int i = 0; i < 4; ++i) {
    if (bits(want[i]) == 0xFFFFFFFFu) {  // a true mask lane: all bits
      if (bits(v.v[i]) != 0xFFFFFFFFu) return false;
      continue;
    }
    bool both_nan = std::isnan(v.v[i]) && std::isnan(want[i]);
    if (!both_nan && !(v.v[i] == want[i] || near(v.v[i], want[i], tolerance))) return false;
  }
  return true;
}

// ---- format and listing ----

void format_and_listing() {
  {
    vorn::test::LogCapture log;
    Code add;
    add.op(Op::add).r(3).r(1).f(2).end();
    disassemble(add.bytes.data(), add.bytes.size(), "add");
    EXPECT("an add lists its destination, two blanks, name and sources", log.has("0x00 R(3) =  add R(1) (2 2 2 2)"));
    EXPECT("the listing names its label", log.has("== disassembly of `add` =="));
    EXPECT("the closing end lists at its offset", log.has("0x14 end"));
  }
  {
    vorn::test::LogCapture log;
    Code floor;
    floor.op(Op::floor).r(0).r(2).end();
    disassemble(floor.bytes.data(), floor.bytes.size(), "floor");
    EXPECT("a floor into R0 lists no destination", log.has("0x00  floor R(2)"));
  }
  {
    vorn::test::LogCapture log;
    Code loop;
    loop.op(Op::loop_start).r(0).imm(2).imm(10).op(Op::loop_end).r(0).imm(2).op(Op::mul).r(1).i(1, 2, 3, 4).r(1).end();
    disassemble(loop.bytes.data(), loop.bytes.size(), "loop");
    EXPECT("a loop start lists its loop index", log.has("0x00 loop start 2"));
    EXPECT("the next instruction begins 10 bytes after a loop start", log.has("0x0a loop end 2"));
    EXPECT("integer constants list as floats and the walk steps over them",
           log.has("0x10 R(1) =  mul (1 2 3 4) R(1)") && log.has("0x24 end"));
  }
  {
    vorn::test::LogCapture log;
    Code odd;
    odd.bytes = {71, static_cast<u8>(Op::mod), 1, 2, 3, static_cast<u8>(Op::copy), 4, 5, 0};
    disassemble(odd.bytes.data(), odd.bytes.size(), "odd");
    EXPECT("a byte above 70 is an unknown opcode and the walk goes on", log.has("0x00 Unknown opcode 71"));
    EXPECT("an opcode without a listing name is unknown but stepped over", log.has("0x01 Unknown opcode 5"));
    EXPECT("a copy lists in its own form", log.has("0x05 R(4) = R(5)"));
  }
  {
    vorn::test::LogCapture log;
    Code io;
    io.op(Op::add).out(RoGlobal, "engine.out").in(RiParticle, "particle.x").f(1).end();
    disassemble(io.bytes.data(), io.bytes.size(), "io");
    EXPECT("io operands list by class and index, the first class too",
           log.has("0x00 RoGlobal(187) =  add RiParticle(170) (1 1 1 1)"));
  }
  {
    vorn::test::LogCapture log;
    Code spawn;
    spawn.op(Op::spawn).r(0).f(3).r(2).end();
    disassemble(spawn.bytes.data(), spawn.bytes.size(), "spawn");
    EXPECT("a spawn lists its count and not its mask", log.has("0x00  spawn (3 3 3 3)") && !log.has("R(2)"));
  }
  {
    vorn::test::LogCapture log;
    const std::vector<u8> bytes = {static_cast<u8>(Op::add), kConstantInt4, 1, 2, static_cast<u8>(Op::end)};
    disassemble(bytes.data(), bytes.size(), "constant");
    EXPECT("a write to a constant lists as a failed check and the walk goes on",
           log.has("0x00 check `R < kConstantInt4` failed: destination byte 254") && log.has("0x04 end"));
  }

  struct Trivial {
    const char* what;
    std::vector<u8> code;
    bool empty;
  };
  Code mask_setup;
  mask_setup.op(Op::eq).r(0).i(1, 1, 1, 1).i(1, 1, 1, 1).end();
  Code other_op = mask_setup;
  other_op.bytes[0] = static_cast<u8>(Op::ne);
  Code float_constant = mask_setup;
  float_constant.bytes[2] = kConstantFloat4;
  Code longer = mask_setup;
  longer.bytes.back() = static_cast<u8>(Op::copy);
  longer.r(1).r(0).end();
  const Trivial cases[] = {
      {"no code", {}, true},
      {"a single end", {0}, true},
      {"the bare mask set-up", mask_setup.bytes, true},
      {"a 37-byte stage with another opcode", other_op.bytes, false},
      {"a 37-byte stage with a float constant at byte 2", float_constant.bytes, false},
      {"the mask set-up followed by work", longer.bytes, false},
  };
  for (const Trivial& t : cases)
    EXPECT(std::string("empty-stage test: ") + t.what, stage_is_trivial(t.code.data(), t.code.size()) == t.empty);

  Code stored;
  stored.op(Op::copy).out(RoParticle, "particle.x").in(RiParticle, "particle.y").op(Op::add).r(0).r(0).id("fire").end();
  EXPECT("stored code keeps its placeholders and option ids as zero constants",
         stored.bytes[2] == 0xBB && stored.bytes[4] == 0xAA && stored.bytes[8] == 255 && stored.bytes[9] == 0 &&
             stored.bytes[24] == 0);
  Rig rig;
  Stage& s = rig.load(stored);
  EXPECT("a blob reads back its tables and code",
         s.enabled == 1 && s.empty == 0 && s.inputs.size() == 1 && s.inputs[0].name == "particle.y" &&
             s.inputs[0].register_class == RiParticle && s.inputs[0].site_count == 1 && s.inputs[0].sites[0] == 4 &&
             s.outputs.size() == 1 && s.ids.size() == 1 && s.ids[0].sites[0] == 9 && s.code == stored.bytes);
}

// ---- io registers and patching ----

void io_registers() {
  {
    RegisterTable table;
    vorn::test::LogCapture log(spdlog::level::warn);
    for (int i = 0; i < kMaxIoRegisters; ++i) add_io_register("input", table, "value" + std::to_string(i));
    u8 over = add_io_register("input", table, "one.too.many");
    EXPECT("the 129th name gets no register", over == kNoRegister && table.registers.size() == 128);
    EXPECT("the limit line names 128",
           log.has("cannot add input `one.too.many`, the 128 register limit is reached"));
    EXPECT("a name registered again keeps its index", add_io_register("output", table, "value7") == 7 &&
                                                          table.registers[7]->register_class == RiGlobal);
  }
  struct ClassCase {
    const char* name;
    const char* kind;
    u8 register_class;
  };
  const ClassCase classes[] = {
      {"particle.x", "input", RiParticle}, {"particle.x", "output", RoParticle}, {"module.speed", "input", RiModule},
      {"module.speed", "output", RoModule}, {"emitter.rate", "input", RiEmitter}, {"emitter.rate", "output", RoEmitter},
      {"system.time", "input", RiSystem},  {"system.time", "output", RoSystem},  {"systemic", "input", RiGlobal},
      {"engine.dt", "output", RoGlobal},
  };
  for (const ClassCase& c : classes) {
    RegisterTable table;
    u8 index = add_io_register(c.kind, table, c.name);
    EXPECT(std::string("class of ") + c.name + " as " + c.kind,
           index == 0 && table.registers[0]->register_class == c.register_class);
  }

  // Three emitters, modules at position 0 and 1 reading module.speed; emitter and global values.
  Rig rig(3);
  rig.emitter(0).modules.push_back(std::make_unique<Module>());
  rig.emitter(0).modules[1]->index = 1;
  Code uses;
  uses.op(Op::add).out(RoEmitter, "emitter.sum").in(RiModule, "module.speed").in(RiGlobal, "engine.dt").end();
  for (int e = 0; e < 3; ++e) {
    std::vector<u8> b = uses.blob();
    load_stage(rig.module(e).stages[3], b.data(), b.size());
  }
  std::vector<u8> b = uses.blob();
  load_stage(rig.emitter(0).modules[1]->stages[3], b.data(), b.size());
  rig.update(2);
  IoRegister* speed0 = rig.machine_register("module.speed.0");
  IoRegister* speed1 = rig.machine_register("module.speed.1");
  EXPECT("module.speed becomes one register per module position", speed0 && speed1 && speed0 != speed1);
  EXPECT("emitter and module registers hold one value per emitter, global ones one",
         speed0 && speed0->values.size() == 3 && rig.machine_register("emitter.sum")->values.size() == 3 &&
             rig.machine_register("engine.dt")->values.size() == 1);
  IoRegister* id = rig.particle_register("particle.id", 2);
  EXPECT("particle.id is register 0 of every emitter, class RiParticle, one value per live row",
         id && id->index == 0 && id->register_class == RiParticle && id->values.size() == 2);
  EXPECT("patching writes the register indices over the placeholders",
         rig.module(0).stages[3].enabled == 1 && rig.module(0).stages[3].code[2] == rig.machine_register("emitter.sum")->index &&
             rig.module(0).stages[3].code[4] == speed0->index && rig.emitter(0).modules[1]->stages[3].code[4] == speed1->index);
  EXPECT("the register width is the widest stage's, at least 1", rig.emitter(0).register_width == 1);

  std::vector<u8> code = {1, 2, 3};
  vorn::test::LogCapture log;
  fx_function_code(core::id32("vorn: shader/missing.fx"), core::id32("particle_tick"), code);
  EXPECT("a missing library gives no code and its info line",
         code.empty() && log.has("cannot find library for fx `") && log.has("for `"));
}

void patching_faults() {
  struct Fault {
    const char* what;
    int sites_to_add;  // extra sites appended to the first input entry
    i32 extra_site;
    const char* line;
    int lines;
  };
  Code base;
  base.op(Op::copy).r(0).in(RiParticle, "particle.x").end();
  const Fault faults[] = {
      {"a site equal to the code size", 1, static_cast<i32>(base.bytes.size()), "outside the 5 byte chunk", 1},
      {"a negative site", 1, -1, "is at offset -1", 1},
      {"two sites that hold no placeholder", 2, 0, "where 0xaa was expected", 2},
  };
  for (const Fault& f : faults) {
    Code c = base;
    for (int i = 0; i < f.sites_to_add; ++i) c.inputs[0].sites.push_back(f.extra_site);
    Rig rig;
    rig.load(c);
    i32 lines = vorn::test::count_problem_lines(f.line, [&] { rig.update(); });
    EXPECT(std::string(f.what) + " disables the stage with its line", rig.stage().enabled == 0 && lines == f.lines);
  }
  {
    Code c = base;
    c.inputs[0].sites.assign(129, 3);
    c.outputs.push_back({RoParticle, "particle.after", {}});
    Rig rig;
    vorn::test::LogCapture log(spdlog::level::warn);
    Stage& s = rig.load(c);
    EXPECT("an entry with 129 sites keeps none and disables the stage",
           s.enabled == 0 && s.inputs[0].site_count == 0 && log.has("`particle.x` has 129 patch sites, the limit is 128"));
    EXPECT("the entries after it are read in step", s.outputs.size() == 1 && s.outputs[0].name == "particle.after" &&
                                                         s.code == base.bytes);
  }
  {
    Rig rig;
    Code c;
    c.op(Op::copy).r(0).in(RiGlobal, "shared").end();
    rig.load(c);
    for (int i = 0; i < kMaxIoRegisters; ++i) add_io_register("input", rig.machine->io, "filler" + std::to_string(i));
    i32 lines = vorn::test::count_problem_lines("resolves to no register", [&] { rig.update(); });
    EXPECT("a name past the register limit disables its stage at patching", rig.stage().enabled == 0 && lines == 1);
  }
  {
    Rig rig;
    ID32 fire = core::id32("fire");
    rig.module().option_ids.push_back(fire);
    Code c;
    c.op(Op::copy).r(0).id("fire").op(Op::copy).r(1).id("fire").end();
    Stage& s = rig.load(c);
    rig.module().option_ids.insert(rig.module().option_ids.begin(), core::id32("smoke"));
    i32 quiet = vorn::test::count_problem_lines("does not match any option value", [&] { rig.update(); });
    EXPECT("an id among the module's option values (not the first) patches without a warning", quiet == 0);
    f32 want = static_cast<f32>(fire & 0xFFFFFFu);
    bool all = true;
    for (i32 site : {3, 22})
      for (int lane = 0; lane < 4; ++lane) {
        f32 v;
        std::memcpy(&v, s.code.data() + site + 4 * lane, 4);
        all = all && v == want;
      }
    EXPECT("an option id patches the float of its low 24 bits into every lane of every site", s.enabled == 1 && all);
    Rig unknown;
    Code u;
    u.op(Op::copy).r(0).id("smoke").end();
    unknown.load(u);
    i32 lines = vorn::test::count_problem_lines("`id(smoke)` does not match any option value", [&] { unknown.update(); });
    EXPECT("an id that matches no option value only warns", lines == 1 && unknown.stage().enabled == 1);
    Rig other;
    other.module().option_ids.push_back(fire);
    Code ash;
    ash.op(Op::copy).r(0).id("ash").end();
    other.load(ash);
    i32 other_lines = vorn::test::count_problem_lines("`id(ash)` does not match any option value", [&] { other.update(); });
    EXPECT("an id that matches none of the module's other option values warns too", other_lines == 1);
    Rig outside;
    Code o = u;
    o.ids[0].sites[0] = static_cast<i32>(o.bytes.size()) - 8;
    outside.load(o);
    std::vector<u8> before = outside.stage().code;
    i32 bad = vorn::test::count_problem_lines("does not hold 16 value bytes", [&] { outside.update(); });
    EXPECT("an option-id site whose 16 bytes leave the code disables the stage and writes nothing",
           bad == 1 && outside.stage().enabled == 0 && outside.stage().code == before);
    // At the edge: 16 bytes ending at the code's end fit, one byte later they do not.
    for (const i32 back : {16, 15}) {
      Rig edge;
      Code e = u;
      e.ids[0].sites[0] = static_cast<i32>(e.bytes.size()) - back;
      edge.load(e);
      const i32 refused = vorn::test::count_problem_lines("does not hold 16 value bytes", [&] { edge.update(); });
      EXPECT("an option-id site " + std::to_string(back) + " bytes before the code's end " +
                 (back == 16 ? "is patched" : "is refused"),
             refused == (back == 16 ? 0 : 1));
    }
  }
}

// ---- bad blobs ----

void bad_blobs() {
  Code good;
  good.op(Op::copy).r(0).in(RiParticle, "particle.x").end();
  const std::vector<u8> good_blob = good.blob();
  struct Bad {
    const char* what;
    std::vector<u8> blob;
    const char* line;
  };
  std::vector<Bad> cases;
  cases.push_back({"a truncated blob", {good_blob.begin(), good_blob.begin() + 10}, "is malformed"});
  {
    std::vector<u8> b = good_blob;
    b[8] = 0xFF;  // input count
    b[9] = 0x7F;
    cases.push_back({"a count past the end", b, "is malformed at its inputs"});
  }
  {
    std::vector<u8> b = good_blob;
    b[13] = 0xF0;  // name length of the first input
    cases.push_back({"a name past the end", b, "is malformed at its inputs"});
  }
  {
    std::vector<u8> b = good_blob;
    b[27] = 0xFF;  // site count of the first input
    b[28] = 0x7F;
    cases.push_back({"a site list past the end", b, "is malformed at its inputs"});
  }
  {
    Code c = good;
    c.register_count = kMaxTemporary + 2;
    cases.push_back({"a register count past the temporaries", c.blob(), "is malformed at its register count"});
  }
  {
    Code c = good;
    c.bytes.insert(c.bytes.begin(), 71);
    for (i32& s : c.inputs[0].sites) ++s;
    cases.push_back({"opcode 71", c.blob(), "is no opcode"});
  }
  {
    Code c;
    c.op(Op::loop_start).r(0).imm(7).imm(10).op(Op::loop_end).r(0).imm(7).end();
    cases.push_back({"loop index 7", c.blob(), "loop index 7"});
  }
  {
    Code c;  // every byte of the immediate counts: 2^24 + 1 is no loop 1
    c.op(Op::loop_start).r(0).imm(16777217).imm(10).op(Op::loop_end).r(0).imm(1).end();
    cases.push_back({"loop index 2^24 + 1", c.blob(), "loop index 16777217"});
  }
  {
    Code c;
    c.op(Op::loop_start).r(0).imm(0).imm(99).op(Op::loop_end).r(0).imm(0).end();
    cases.push_back({"a loop exit outside the code", c.blob(), "exits to"});
  }
  {
    Code c;
    c.op(Op::copy).r(5).f(1).end();
    c.register_count = 2;
    cases.push_back({"a temporary not below register_count", c.blob(), "R(5)"});
  }
  for (const bool destination : {true, false}) {
    Code c;  // R(2) with two temporaries: the first one past the register file
    c.op(Op::copy);
    if (destination)
      c.r(2).f(1);
    else
      c.r(0).r(2);
    c.end();
    c.register_count = 2;
    cases.push_back({destination ? "a destination equal to register_count" : "a source equal to register_count", c.blob(),
                     destination ? "R(2) at 0x00 is not below the register count 2" : "R(2) at 0x02 is not below the register count 2"});
  }
  {
    Code c = good;
    c.inputs.clear();  // the placeholder stays unpatched
    cases.push_back({"an unpatched placeholder", c.blob(), "names no register"});
  }
  {
    Code c;
    c.op(Op::copy).r(0).f(1);
    cases.push_back({"no end", c.blob(), "does not close with end"});
  }
  {
    Code c;  // the last immediate ends the code: it decodes, the end is what is missing
    c.loop_start(0).loop_end(0);
    cases.push_back({"no end after a loop's last immediate", c.blob(), "does not close with end"});
  }
  for (const u32 cut : {1u, 3u}) {
    Code c;  // a loop end's immediate cut short: no more instruction to read
    c.op(Op::loop_end).r(0).imm(0);
    c.bytes.resize(c.bytes.size() - cut);
    cases.push_back({cut == 1 ? "an immediate one byte short" : "an immediate of one byte", c.blob(), "runs past the end of the code"});
  }
  for (const u32 cut : {1u, 16u}) {
    Code c;  // a constant source cut short: its lanes would be read past the code
    c.op(Op::copy).r(0).f(1);
    c.bytes.resize(c.bytes.size() - cut);
    cases.push_back({cut == 1 ? "a constant one byte short" : "a constant with no lanes", c.blob(), "runs past the end of the code"});
  }
  {
    Code c;  // the code ends on an opcode that needs a destination
    c.op(Op::copy);
    cases.push_back({"an opcode with no destination", c.blob(), "runs past the end of the code"});
  }
  for (const u8 constant : {kConstantInt4, kConstantFloat4}) {
    Code c;
    c.op(Op::copy);
    c.bytes.push_back(constant);
    c.f(1).end();
    cases.push_back({constant == kConstantInt4 ? "an int constant as destination" : "a float constant as destination",
                     c.blob(), "writes a constant"});
  }
  for (const u8 header_size : {3, 4}) {
    std::vector<u8> b = good_blob;  // 4 bytes hold the register count, not the input count
    b[0] = header_size;
    b[1] = b[2] = b[3] = 0;
    cases.push_back({header_size == 3 ? "a header of 3 bytes" : "a header of the register count alone", b,
                     header_size == 3 ? "is malformed at its header size" : "is malformed at its inputs"});
  }
  // Cut anywhere before its code (inside a count, a name or a site), the blob is malformed.
  {
    const size_t code_at = good_blob.size() - good.bytes.size();
    u32 refused = 0;
    for (size_t cut = 1; cut < code_at; ++cut) {
      Stage st;
      vorn::test::LogCapture log(spdlog::level::warn);
      load_stage(st, good_blob.data(), cut);
      refused += st.enabled == 0 && log.has("is malformed") ? 1 : 0;
    }
    EXPECT("a blob cut at any of the " + std::to_string(code_at - 1) + " bytes before its code is malformed",
           code_at > 8 && refused == code_at - 1);
  }
  for (const Bad& b : cases) {
    Rig rig;
    vorn::test::LogCapture log(spdlog::level::warn);
    load_stage(rig.stage(), b.blob.data(), b.blob.size());
    rig.update();
    rig.run(0, 0, 1);
    EXPECT(std::string(b.what) + " disables its stage with its line", rig.stage().enabled == 0 && log.has(b.line));
  }
  {
    const std::vector<u8> b = Code{}.blob();  // a header that ends the blob: no code
    Stage stage;
    vorn::test::LogCapture log(spdlog::level::warn);
    load_stage(stage, b.data(), b.size());
    EXPECT("a blob of a header and no code loads as an empty stage, without a warning",
           stage.enabled == 1 && stage.empty == 1 && stage.code.empty() && !log.has("is malformed"));
  }
  {
    Code c = good;
    c.register_count = kMaxTemporary + 1;  // every temporary and R(0)
    const std::vector<u8> b = c.blob();
    Stage stage;
    vorn::test::LogCapture log(spdlog::level::warn);
    load_stage(stage, b.data(), b.size());
    EXPECT("a register count of every temporary loads",
           stage.enabled == 1 && stage.register_count == kMaxTemporary + 1 && !log.has("is malformed"));
  }
  {
    Rig rig;
    Code c;  // loop 0 { } forever: the condition stays true
    c.loop_start(0).op(Op::loop_exit).r(0).imm(0).f(-1).op(Op::loop_repeat).r(0).imm(0).loop_end(0).end();
    rig.load(c);
    rig.update();
    i32 lines = vorn::test::count_problem_lines("loop passes in one run", [&] { rig.run(0, 0, 1); });
    ExecContext again = rig.run(0, 0, 1);
    EXPECT("an endless loop ends its run and disables the stage", lines == 1 && rig.stage().enabled == 0 && again.done);
  }
}

// ---- execution ----

void execution() {
  {
    Rig rig;
    Code c;
    c.op(Op::copy).r(0).f(9).op(Op::spawn).r(0).f(3).i(-1, -1, -1, -1).end();
    rig.load(c);
    rig.update(2);
    rig.temp(0, 0) = Lanes{{5, 5, 5, 5}};
    ExecContext run = rig.run(0, 0, 0);
    EXPECT("a range of 0 rows writes nothing, still stores constants and ends",
           run.done == 1 && rig.temp(0, 0).v[0] == 5 && rig.emitter().pending_spawns == 0 &&
               rig.emitter().registers[0].v[0] == 3 && rig.emitter().registers[1].v[0] == -1);
  }
  {
    // R1 counts down per row; the loop runs while any row of the range still counts.
    Rig rig;
    Code c;
    c.loop_start(0);
    c.op(Op::gt).r(2).r(1).f(0);
    c.op(Op::loop_exit).r(0).imm(0).r(2);
    c.op(Op::sub).r(1).r(1).f(1);
    c.op(Op::add).r(3).r(3).f(1);
    c.op(Op::loop_repeat).r(0).imm(0);
    c.loop_end(0).end();
    rig.load(c);
    rig.update(10);
    for (i32 row = 0; row < 10; ++row) rig.temp(row, 1) = Lanes{{static_cast<f32>(row), 0, 0, 0}};
    rig.temp(2, 2) = Lanes{{-1, -1, -1, -1}};  // past the range: its condition is never read
    rig.run(0, 0, 2);
    EXPECT("a loop keeps running while row 1's condition holds though row 0's cleared",
           rig.temp(1, 3).v[0] == 1 && rig.temp(0, 3).v[0] == 1 && rig.temp(0, 1).v[0] == -1);
    for (i32 row = 0; row < 10; ++row) rig.temp(row, 3) = Lanes{};
    rig.run(0, 5, 5);
    EXPECT("rows 5 to 9 decide their own loop exits", rig.temp(9, 3).v[0] == 9 && rig.temp(5, 3).v[0] == 9 &&
                                                           rig.temp(4, 3).v[0] == 0 && rig.temp(9, 1).v[0] == 0);
  }
  for (const i32 loop : {1, kMaxLoopIndex}) {
    // The same count-down on another loop index, up to the last one a stage may use.
    Rig rig;
    Code c;
    c.loop_start(loop);
    c.op(Op::gt).r(2).r(1).f(0);
    c.op(Op::loop_exit).r(0).imm(loop).r(2);
    c.op(Op::sub).r(1).r(1).f(1);
    c.op(Op::add).r(3).r(3).f(1);
    c.op(Op::loop_repeat).r(0).imm(loop);
    c.loop_end(loop).end();
    rig.load(c);
    rig.update(4);
    for (i32 row = 0; row < 4; ++row) rig.temp(row, 1) = Lanes{{static_cast<f32>(row), 0, 0, 0}};
    const ExecContext run = rig.run(0, 0, 4);
    EXPECT("loop index " + std::to_string(loop) + " counts down like loop 0",
           run.done == 1 && rig.temp(3, 3).v[0] == 3 && rig.temp(0, 3).v[0] == 3 && rig.temp(3, 1).v[0] == 0);
  }
  {
    Rig rig;
    Code c;
    c.op(Op::add).out(RoEmitter, "emitter.sum").in(RiEmitter, "emitter.sum").in(RiParticle, "particle.size");
    c.op(Op::add).r(5).r(5).f(1);
    c.op(Op::copy).r(4).i(1, 2, 3, 4).end();
    rig.load(c);
    rig.update(3);
    IoRegister* size = rig.particle_register("particle.size");
    for (i32 row = 0; row < 3; ++row) size->values[static_cast<size_t>(row)] = Lanes{{1.0f + row, 0, 0, 0}};
    rig.temp(1, 5) = Lanes{{10, 10, 10, 10}};
    rig.run(0, 0, 3);
    EXPECT("an emitter value accumulates over rows", rig.machine_register("emitter.sum")->values[0].v[0] == 6);
    EXPECT("adding a constant into a temporary raises each row's", rig.temp(0, 5).v[0] == 1 && rig.temp(1, 5).v[0] == 11 &&
                                                                       rig.temp(2, 5).v[0] == 1);
    EXPECT("integer constants read as floats", lanes_are(rig.temp(2, 4), 1, 2, 3, 4));
  }
  {
    // RoGlobal is the first io class: its operand is a register, not a temporary.
    Rig rig;
    Code c;
    c.op(Op::add).out(RoGlobal, "engine.out").in(RiGlobal, "engine.in").f(2).end();
    rig.load(c);
    rig.update();
    rig.machine_register("engine.in")->values[0] = Lanes{{1, 2, 3, 4}};
    rig.run(0, 0, 1);
    EXPECT("a global output is written through its register",
           rig.stage().enabled == 1 && lanes_are(rig.machine_register("engine.out")->values[0], 3, 4, 5, 6));
  }
  {
    // A range past the live rows (new particles before their streams grow) sizes the streams first.
    Rig rig;
    Code c;
    c.op(Op::copy).out(RoParticle, "particle.x").f(5, 6, 7, 8).end();
    rig.load(c);
    rig.update(1);
    Emitter& e = rig.emitter();
    e.registers.resize(static_cast<size_t>(register_storage_for(e.register_width, 4)));
    rig.run(0, 1, 3);
    IoRegister* x = rig.particle_register("particle.x");
    EXPECT("a run over rows 1 to 3 of a one-row emitter grows its streams to 4 and writes each row",
           x->values.size() == 4 && lanes_are(x->values[3], 5, 6, 7, 8) && lanes_are(x->values[1], 5, 6, 7, 8) &&
               lanes_are(x->values[0], 0, 0, 0, 0));
  }
  {
    struct SpawnCase {
      f32 count;
      u32 mask_x;
      i32 before, after;
    };
    const SpawnCase cases[] = {
        {2.9f, ~0u, 0, 2},     {0.5f, ~0u, 0, 0},          {-1.0f, ~0u, 0, 0},
        {kNaN, ~0u, 0, 0},     {3.0f, 0u, 0, 0},           {5.0f, ~0u, 2147483645, 2147483647},
        {1e20f, ~0u, 7, 2147483647}, {kInf, ~0u, 0, 2147483647},
    };
    for (const SpawnCase& s : cases) {
      Rig rig;
      f32 mask;
      std::memcpy(&mask, &s.mask_x, 4);
      Code c;
      c.op(Op::spawn).r(0).f(s.count).f(mask, -1, -1, -1).end();
      rig.load(c);
      rig.update();
      rig.emitter().pending_spawns = s.before;
      rig.run(0, 0, 1);
      EXPECT("spawn of " + std::to_string(s.count) + " with mask " + std::to_string(s.mask_x) + " from " +
                 std::to_string(s.before),
             rig.emitter().pending_spawns == s.after);
    }
  }
  {
    Rig rig;
    Code c;
    c.op(Op::kill).r(0).r(0).r(1).end();
    rig.load(c);
    rig.update(4);
    const f32 ids[] = {7.9f, 3.0f, kNaN, 1e12f};
    for (i32 row = 0; row < 4; ++row) {
      rig.temp(row, 0) = Lanes{{ids[row], static_cast<f32>(row), 0, 0}};
      rig.temp(row, 1) = Lanes{{row == 1 ? 0.0f : -1.0f, 0, 0, 0}};
    }
    rig.temp(0, 1).v[0] = std::bit_cast<f32>(~0u);
    rig.run(0, 0, 4);
    EXPECT("kill appends masked rows' ids truncated, and never a NaN or out-of-range id",
           rig.emitter().kill_list == std::vector<i32>{7});
  }
  {
    Rig rig;
    Code c;
    c.op(Op::print).r(0).r(0).r(1).end();
    rig.load(c);
    rig.update(4);
    rig.temp(1, 0) = Lanes{{1, 2, 3, 4}};
    rig.temp(2, 0) = Lanes{{5, 6, 7, 8}};
    rig.temp(3, 0) = Lanes{{9, 9, 9, 9}};
    rig.temp(0, 1) = Lanes{{-1, 0, 0, 0}};
    rig.temp(1, 1) = Lanes{{-1, 0, 0, 0}};
    rig.temp(3, 1) = Lanes{{-1, 0, 0, 0}};  // past the range
    vorn::test::LogCapture log;
    rig.run(0, 0, 3);
    EXPECT("print writes one line per masked row with the row as the particle",
           log.has("- print - machine `<invalid>` emitter `") && log.has("`(0) particle `1` - (1 2 3 4)") &&
               log.has("particle `0` - (0 0 0 0)"));
    EXPECT("a row whose mask is off prints nothing, nor a row past the range",
           !log.has("particle `2`") && !log.has("(5 6 7 8)") && !log.has("particle `3`"));
  }
  {
    u32 a = stage_seed(42, 7, 0);
    bool distinct = true;
    for (u32 k = 1; k < kStageCount; ++k) distinct = distinct && stage_seed(42, 7, k) != a && stage_seed(42, 8, k) != stage_seed(42, 7, k);
    EXPECT("stage seeds differ by stage and by module", distinct && stage_seed(42, 7, 0) == a);
  }
  {
    Rig rig;
    Code c;
    c.op(Op::copy).r(0).in(RiParticle, "particle.x").end();
    rig.load(c);
    rig.update(5);
    Emitter& e = rig.emitter();
    e.pending_spawns = 3;
    e.next_id = 9;
    e.kill_list = {1, 2};
    e.id_map[4] = 1;
    e.free_ids = {3};
    emitter_clear(e);
    EXPECT("emitter_clear empties requests and ids and leaves one value per stream",
           e.count == 0 && e.pending_spawns == 0 && e.next_id == 1 && e.kill_list.empty() && e.id_map.empty() &&
               e.free_ids.empty() && rig.particle_register("particle.id")->values.size() == 1 &&
               rig.particle_register("particle.x")->values.size() == 1);
  }
}

// ---- operations ----

struct OpCase {
  const char* what;
  Op op;
  std::vector<Lanes> sources;
  Lanes want;
  f32 tolerance = 1e-5f;
};

Lanes run_op(Op op, const std::vector<Lanes>& sources, u32 tick = 0) {
  Rig rig;
  rig.machine->tick_counter = tick;
  Code c;
  c.op(op).r(0);
  for (const Lanes& s : sources) c.f(s.v[0], s.v[1], s.v[2], s.v[3]);
  c.end();
  rig.load(c);
  rig.update();
  rig.temp(0, 0) = Lanes{{-7, -7, -7, -7}};
  rig.run(0, 0, 1, 5);
  return rig.temp(0, 0);
}

Lanes all(f32 v) { return Lanes{{v, v, v, v}}; }

void operations() {
  const f32 t = std::bit_cast<f32>(~0u);
  auto from_bits = [](u32 b) { return std::bit_cast<f32>(b); };
  const OpCase cases[] = {
      {"div 1/0", Op::div, {all(1), all(0)}, all(kInf)},
      {"div 0/0", Op::div, {all(0), all(0)}, all(kNaN)},
      {"mod -1 3", Op::mod, {all(-1), all(3)}, all(2)},
      {"mod 5 -3", Op::mod, {all(5), all(-3)}, all(-1)},
      {"mod by 0", Op::mod, {all(5), all(0)}, all(kNaN)},
      {"sqrt 0 and -1", Op::sqrt, {Lanes{{0, -1, 4, 9}}}, Lanes{{0, kNaN, 2, 3}}},
      {"round ties to even", Op::round, {Lanes{{2.5f, 3.5f, -2.5f, 0.4f}}}, Lanes{{2, 4, -2, 0}}},
      {"trunc 2.9", Op::trunc, {all(2.9f)}, all(2)},
      {"fract", Op::fract, {Lanes{{2.7f, -0.25f, 0, 1}}}, Lanes{{0.7f, 0.75f, 0, 0}}},
      {"sign", Op::sign, {Lanes{{-0.0f, kNaN, 3, -2}}}, Lanes{{0, 0, 1, -1}}},
      {"abs", Op::abs, {all(-2.5f)}, all(2.5f)},
      {"and 1 2 is false, 1 1 true", Op::and_, {Lanes{{1, 1, 0, 0}}, Lanes{{2, 1, 0, 0}}}, Lanes{{0, t, 0, 0}}},
      {"or -0 0 is true", Op::or_, {all(-0.0f), all(0)}, all(t)},
      {"not -0 is true, NaN false", Op::not_, {Lanes{{-0.0f, kNaN, 1, 0}}}, Lanes{{t, 0, 0, t}}},
      {"step", Op::step, {Lanes{{3, 2, kNaN, 1}}, Lanes{{2, 3, 1, kNaN}}}, Lanes{{0, 1, 1, 1}}},
      {"saturate", Op::saturate, {Lanes{{2, -1, 0.5f, kNaN}}}, Lanes{{1, 0, 0.5f, 1}}},
      {"clamp", Op::clamp, {Lanes{{5, -1, 1, 0}}, all(0), all(2)}, Lanes{{2, 0, 1, 0}}},
      {"component 2.7", Op::extract, {Lanes{{1, 2, 3, 4}}, all(2.7f)}, all(3)},
      {"component -0.5", Op::extract, {Lanes{{1, 2, 3, 4}}, all(-0.5f)}, all(1)},
      {"component 4", Op::extract, {Lanes{{1, 2, 3, 4}}, all(4)}, all(1)},
      {"component NaN", Op::extract, {Lanes{{1, 2, 3, 4}}, all(kNaN)}, all(1)},
      {"component 1e20", Op::extract, {Lanes{{1, 2, 3, 4}}, all(1e20f)}, all(1)},
      {"component index from its x lane", Op::extract, {Lanes{{1, 2, 3, 4}}, Lanes{{2, 1, 3, 0}}}, all(3)},
      {"compose takes x lanes", Op::compose, {Lanes{{1, 9, 9, 9}}, Lanes{{2, 9, 9, 9}}, Lanes{{3, 9, 9, 9}}, Lanes{{4, 9, 9, 9}}}, Lanes{{1, 2, 3, 4}}},
      {"cross", Op::cross, {Lanes{{1, 0, 0, 0}}, Lanes{{0, 1, 0, 0}}}, Lanes{{0, 0, 1, 0}}},
      {"dot", Op::dot, {Lanes{{1, 2, 3, 0}}, Lanes{{1, 2, 3, 0}}}, all(14)},
      {"length", Op::length, {Lanes{{3, 4, 0, 0}}}, all(5)},
      {"distance", Op::distance, {all(0), Lanes{{3, 4, 0, 0}}}, all(5)},
      {"normalize", Op::normalize, {Lanes{{3, 4, 0, 0}}}, Lanes{{0.6f, 0.8f, 0, 0}}, 0.6f * 0.0005f},
      {"normalize zero", Op::normalize, {all(0)}, all(kNaN)},
      {"inversesqrt", Op::inversesqrt, {Lanes{{4, 0, kInf, 1}}}, Lanes{{0.5f, kInf, 0, 1}}, 0.0005f},
      {"shl by 2.0 is 0", Op::shl, {all(1), all(2)}, all(0)},
      {"shl by the bits 1", Op::shl, {Lanes{{from_bits(3), from_bits(0x20000000u), from_bits(0x80000000u), 0}}, Lanes{{from_bits(1), 0, 0, 0}}},
       Lanes{{from_bits(6), from_bits(0x40000000u), 0, 0}}, 0},
      {"shr by the bits 2", Op::shr, {Lanes{{from_bits(12), from_bits(0x80000000u), from_bits(3), 0}}, Lanes{{from_bits(2), 0, 0, 0}}},
       Lanes{{from_bits(3), from_bits(0x20000000u), 0, 0}}, 0},
      {"shr by 31 keeps the top bit only", Op::shr, {all(from_bits(0x80000000u)), Lanes{{from_bits(31), 0, 0, 0}}}, all(from_bits(1)), 0},
      {"shr by 32 is 0", Op::shr, {all(from_bits(~0u)), Lanes{{from_bits(32), 0, 0, 0}}}, all(0), 0},
      {"a count's second lane is its high word: shl by 2^32 is 0", Op::shl, {all(from_bits(1)), Lanes{{from_bits(1), from_bits(1), 0, 0}}}, all(0), 0},
      {"xor: one true is true, two or none false", Op::xor_, {Lanes{{1, 1, 0, -0.0f}}, Lanes{{0, 2, 0, 0}}}, Lanes{{t, t, 0, t}}},
      {"xor of equal bits is false", Op::xor_, {all(3), all(3)}, all(0)},
      {"select", Op::select, {Lanes{{-1, 1, -1, 1}}, all(10), all(20)}, Lanes{{20, 10, 20, 10}}},
      {"smoothstep of 0.5 between 0 and 1", Op::smoothstep, {all(0), all(1), all(0.5f), all(t)}, all(0.5f)},
      {"smoothstep of a quarter", Op::smoothstep, {all(0), all(1), all(0.25f), all(t)}, all(0.15625f)},
      {"smoothstep clamps below and above", Op::smoothstep, {all(1), all(3), Lanes{{0, 4, 2, kNaN}}, all(t)}, Lanes{{0, 1, 0.5f, 0}}},
      {"smoothstep masked off", Op::smoothstep, {all(0), all(1), all(0.5f), all(0)}, all(-7)},
      {"min NaN", Op::min, {all(kNaN), all(2)}, all(2)},
      {"max", Op::max, {Lanes{{1, 5, 0, 0}}, Lanes{{2, 3, 0, 0}}}, Lanes{{2, 5, 0, 0}}},
      {"reflect", Op::reflect, {Lanes{{1, -1, 0, 0}}, Lanes{{0, 1, 0, 0}}}, Lanes{{1, 1, 0, 0}}},
      {"mix", Op::mix, {all(2), all(4), all(0.25f)}, all(2.5f)},
      {"neg flips the sign bit", Op::neg, {Lanes{{1, 0, -2, 0}}}, Lanes{{-1, -0.0f, 2, -0.0f}}},
      {"floor", Op::floor, {Lanes{{2.5f, -2.5f, -0.0f, 3}}}, Lanes{{2, -3, -0.0f, 3}}},
      {"ceil", Op::ceil, {Lanes{{2.5f, -2.5f, 0.1f, 3}}}, Lanes{{3, -2, 1, 3}}},
      {"sin", Op::sin, {Lanes{{0, kPi / 2, -kPi / 2, kPi / 6}}}, Lanes{{0, 1, -1, 0.5f}}},
      {"cos", Op::cos, {Lanes{{0, kPi, kPi / 3, -kPi / 3}}}, Lanes{{1, -1, 0.5f, 0.5f}}},
      {"tan", Op::tan, {Lanes{{0, kPi / 4, -kPi / 4, kPi / 3}}}, Lanes{{0, 1, -1, 1.7320508f}}},
      {"asin, past 1 is NaN", Op::asin, {Lanes{{0, 1, -0.5f, 2}}}, Lanes{{0, kPi / 2, -kPi / 6, kNaN}}},
      {"acos, past -1 is NaN", Op::acos, {Lanes{{1, -1, 0.5f, -2}}}, Lanes{{0, kPi, kPi / 3, kNaN}}},
      {"atan", Op::atan, {Lanes{{0, 1, -1, kInf}}}, Lanes{{0, kPi / 4, -kPi / 4, kPi / 2}}},
      {"atan2 takes y then x", Op::atan2, {Lanes{{1, 0, -1, 1}}, Lanes{{0, 1, 0, -1}}}, Lanes{{kPi / 2, 0, -kPi / 2, 3 * kPi / 4}}},
      {"exp", Op::exp, {Lanes{{0, 1, -kInf, 2}}}, Lanes{{1, 2.7182818f, 0, 7.3890561f}}},
      {"exp2", Op::exp2, {Lanes{{0, 3, -1, 10}}}, Lanes{{1, 8, 0.5f, 1024}}},
      {"log, of 0 and -1", Op::log, {Lanes{{1, 2.7182818f, 0, -1}}}, Lanes{{0, 1, -kInf, kNaN}}},
      {"log2", Op::log2, {Lanes{{1, 8, 0.5f, -1}}}, Lanes{{0, 3, -1, kNaN}}},
      {"pow takes the base then the power", Op::pow, {Lanes{{2, 3, 4, 9}}, Lanes{{3, 2, 0.5f, 0.5f}}}, Lanes{{8, 9, 2, 3}}},
      {"cross of two general vectors, w 0", Op::cross, {Lanes{{1, 2, 3, 5}}, Lanes{{4, 5, 6, 7}}}, Lanes{{-3, 6, -3, 0}}},
      {"component 1", Op::extract, {Lanes{{1, 2, 3, 4}}, all(1)}, all(2)},
      {"sign of fractions and subnormals", Op::sign, {Lanes{{0.5f, -0.5f, 1e-45f, -1e-45f}}}, Lanes{{1, -1, 1, -1}}},
      {"reflect on a normal of length 2", Op::reflect, {Lanes{{1, -1, 0, 0}}, Lanes{{0, 2, 0, 0}}}, Lanes{{1, 7, 0, 0}}},
      {"distance between two points off the origin", Op::distance, {Lanes{{1, 1, 0, 0}}, Lanes{{4, 5, 0, 0}}}, all(5)},
      // Every lane a term of its own, w included.
      {"dot of four lanes", Op::dot, {Lanes{{1, 2, 3, 4}}, Lanes{{5, -6, 7, 8}}}, all(46)},
      {"length of four lanes", Op::length, {Lanes{{1, 2, 2, 4}}}, all(5)},
      {"distance over four lanes", Op::distance, {Lanes{{1, 1, 1, 1}}, Lanes{{2, 3, 3, 5}}}, all(5)},
      {"normalize of four lanes", Op::normalize, {Lanes{{1, 2, 2, 4}}}, Lanes{{0.2f, 0.4f, 0.4f, 0.8f}}, 0.8f * 0.0005f},
      {"reflect with a w lane", Op::reflect, {Lanes{{1, -1, 0, 2}}, Lanes{{0, 1, 0, 1}}}, Lanes{{1, -3, 0, 0}}},
      {"clamp of every lane, w past the top", Op::clamp, {Lanes{{5, -1, 1, 3}}, all(0), all(2)}, Lanes{{2, 0, 1, 2}}},
  };
  for (const OpCase& c : cases) {
    Lanes got = run_op(c.op, c.sources);
    EXPECT(std::string("operation: ") + c.what, lanes_are(got, c.want.v[0], c.want.v[1], c.want.v[2], c.want.v[3], c.tolerance));
  }
  EXPECT("neg of 0 is -0", bits(run_op(Op::neg, {all(0)}).v[0]) == 0x80000000u);
  EXPECT("clamp of 0 between -0 and 2 keeps +0, as min then max do",
         bits(run_op(Op::clamp, {all(0), all(-0.0f), all(2)}).v[0]) == 0u);

  // random: deterministic, below 1, random equals random4's x lane.
  Lanes r1 = run_op(Op::random, {all(3)}, 11), r2 = run_op(Op::random, {all(3)}, 11);
  Lanes r4 = run_op(Op::random4, {all(3)}, 11);
  Lanes other_site = run_op(Op::random, {all(4)}, 11), other_tick = run_op(Op::random, {all(3)}, 12);
  EXPECT("random is repeatable and equals random4's x lane", r1.v[0] == r2.v[0] && r1.v[0] == r4.v[0] && r1.v[3] == r1.v[0]);
  EXPECT("random4 draws four lanes of their own", r4.v[1] != r4.v[0] && r4.v[2] != r4.v[1] && r4.v[3] != r4.v[2] && r4.v[3] != r4.v[0]);
  EXPECT("random differs by call site and tick", r1.v[0] != other_site.v[0] && r1.v[0] != other_tick.v[0]);
  bool below_one = true;
  for (u32 tick = 0; tick < 2000; ++tick) {
    Lanes v = run_op(Op::random4, {all(static_cast<f32>(tick % 7))}, tick);
    for (f32 lane : v.v) below_one = below_one && lane >= 0 && lane < 1.0f;
  }
  EXPECT("random values stay in [0, 1)", below_one);
  EXPECT("a NaN call site draws as key 0", run_op(Op::random, {all(kNaN)}, 11).v[0] == run_op(Op::random, {all(0)}, 11).v[0]);

  // oklab_mix in the default colour space.
  Lanes red{{1, 0, 0, 0.2f}}, blue{{0, 0, 1, 0.6f}};
  Lanes at0 = run_op(Op::oklab_mix, {red, blue, all(0)}), at1 = run_op(Op::oklab_mix, {red, blue, all(1)});
  Lanes half = run_op(Op::oklab_mix, {red, blue, all(0.5f)});
  EXPECT("oklab_mix at 0 gives the first colour", lanes_are(at0, 1, 0, 0, 0.2f, 0.01f));
  EXPECT("oklab_mix at 1 gives the second colour", lanes_are(at1, 0, 0, 1, 0.6f, 0.01f));
  EXPECT("oklab_mix alpha at 0.5 is the mean", near(half.v[3], 0.4f) && half.v[2] > 0.05f && half.v[0] > 0.05f);
  // Three distinct channels, and a weight whose other lanes are not its x.
  Lanes warm{{0.9f, 0.5f, 0.1f, 0.2f}}, cool{{0.1f, 0.4f, 0.7f, 0.6f}};
  Lanes warm0 = run_op(Op::oklab_mix, {warm, cool, Lanes{{0, 1, 1, 1}}});
  Lanes cool1 = run_op(Op::oklab_mix, {warm, cool, Lanes{{1, 0, 0, 0}}});
  EXPECT("oklab_mix reads each channel and only the weight's x", lanes_are(warm0, 0.9f, 0.5f, 0.1f, 0.2f, 0.01f) &&
                                                                     lanes_are(cool1, 0.1f, 0.4f, 0.7f, 0.6f, 0.01f));
  // A project in the linear colour space mixes without the srgb decode.
  {
    vorn::world::test_support::ProjectConfig project;
    if (!project.ready()) {
      VORN_SKIP(kSuite, "oklab_mix in the project's colour space", "the project config type could not be defined");
    } else {
      project.set((ID32)colors::ColorSpace::linear);
      const bool took = colors::project_space() == colors::ColorSpace::linear;
      const Lanes mixed = run_op(Op::oklab_mix, {warm, cool, all(0.5f)});
      const glm::vec3 lin = colors::mix_in_space(colors::ColorSpace::linear, {0.9f, 0.5f, 0.1f}, {0.1f, 0.4f, 0.7f}, 0.5f);
      const glm::vec3 srgb = colors::mix_in_space(colors::ColorSpace::srgb, {0.9f, 0.5f, 0.1f}, {0.1f, 0.4f, 0.7f}, 0.5f);
      EXPECT("oklab_mix in a linear project mixes in linear",
             took && glm::length(lin - srgb) > 0.01f && lanes_are(mixed, lin.x, lin.y, lin.z, 0.4f, 1e-4f));
    }
  }
}

// Operations the machine runs a whole column at a time, bit for bit against their lane
// formulas, over rows of awkward values (signed zeros, infinities, NaNs of both signs,
// subnormals, all-bits masks) read from a particle stream, a temporary and a second stream.
// Arithmetic on two NaNs may give either one (the language leaves operand order to the
// compiler), so there a NaN lane only has to be a NaN.
void columns() {
  using Lane = f32 (*)(f32, f32, f32);
  auto from_bits = [](u32 b) { return std::bit_cast<f32>(b); };
  struct ColumnCase {
    const char* what;
    Op op;
    Lane lane;
    bool arithmetic = false;
  };
  const ColumnCase cases[] = {
      {"add", Op::add, [](f32 x, f32 y, f32) { return x + y; }, true},
      {"sub", Op::sub, [](f32 x, f32 y, f32) { return x - y; }, true},
      {"mul", Op::mul, [](f32 x, f32 y, f32) { return x * y; }, true},
      {"div", Op::div, [](f32 x, f32 y, f32) { return x / y; }, true},
      {"min", Op::min, [](f32 x, f32 y, f32) { return x < y ? x : y; }},
      {"max", Op::max, [](f32 x, f32 y, f32) { return x > y ? x : y; }},
      {"eq", Op::eq, [](f32 x, f32 y, f32) { return std::bit_cast<f32>(x == y ? ~0u : 0u); }},
      {"ne", Op::ne, [](f32 x, f32 y, f32) { return std::bit_cast<f32>(!(x == y) ? ~0u : 0u); }},
      {"lt", Op::lt, [](f32 x, f32 y, f32) { return std::bit_cast<f32>(x < y ? ~0u : 0u); }},
      {"le", Op::le, [](f32 x, f32 y, f32) { return std::bit_cast<f32>(x <= y ? ~0u : 0u); }},
      {"gt", Op::gt, [](f32 x, f32 y, f32) { return std::bit_cast<f32>(x > y ? ~0u : 0u); }},
      {"ge", Op::ge, [](f32 x, f32 y, f32) { return std::bit_cast<f32>(x >= y ? ~0u : 0u); }},
      {"bit_and", Op::bit_and, [](f32 x, f32 y, f32) { return std::bit_cast<f32>(bits(x) & bits(y)); }},
      {"bit_or", Op::bit_or, [](f32 x, f32 y, f32) { return std::bit_cast<f32>(bits(x) | bits(y)); }},
      {"bit_xor", Op::bit_xor, [](f32 x, f32 y, f32) { return std::bit_cast<f32>(bits(x) ^ bits(y)); }},
      {"copy", Op::copy, [](f32 x, f32, f32) { return x; }},
      {"neg", Op::neg, [](f32 x, f32, f32) { return std::bit_cast<f32>(bits(x) ^ 0x80000000u); }},
      {"abs", Op::abs, [](f32 x, f32, f32) { return std::bit_cast<f32>(bits(x) & 0x7FFFFFFFu); }},
      {"complement", Op::complement, [](f32 x, f32, f32) { return std::bit_cast<f32>(~bits(x)); }},
      {"select", Op::select, [](f32 m, f32 y, f32 z) { return (bits(m) & 0x80000000u) ? z : y; }},
      {"mix", Op::mix, [](f32 x, f32 y, f32 z) { return x + (y - x) * z; }, true},
  };
  const f32 pool[] = {0.0f, -0.0f, 1.0f, -1.0f, 0.5f, 3.25e8f, -7.5e-39f, 1e-45f, kInf, -kInf, kNaN,
                      from_bits(0xFFC00001u), from_bits(~0u), 2.0f, -1e30f, 0.1f, 7.0f};
  constexpr i32 kRows = 61;
  u32 seed = 12345;
  auto pick = [&] {
    seed = seed * 1664525u + 1013904223u;
    return pool[(seed >> 16) % (sizeof pool / sizeof pool[0])];
  };
  for (const ColumnCase& k : cases) {
    const int n = op_shape(k.op).sources;
    Rig rig;
    Code c;
    c.op(k.op).r(2).in(RiParticle, "particle.a");
    if (n > 1) c.r(1);
    if (n > 2) c.in(RiParticle, "particle.c");
    c.op(Op::copy).out(RoParticle, "particle.d").r(2).end();
    rig.load(c);
    rig.update(kRows);
    IoRegister* a = rig.particle_register("particle.a");
    IoRegister* third = rig.particle_register("particle.c");
    std::vector<Lanes> want((size_t)kRows);
    for (i32 row = 0; row < kRows; ++row) {
      Lanes x, y, z;
      for (int lane = 0; lane < 4; ++lane) {
        x.v[lane] = pick();
        y.v[lane] = pick();
        z.v[lane] = pick();
        want[(size_t)row].v[lane] = k.lane(x.v[lane], y.v[lane], z.v[lane]);
      }
      a->values[(size_t)row] = x;
      rig.temp(row, 1) = y;
      if (third) third->values[(size_t)row] = z;
    }
    rig.run(0, 0, kRows);
    const IoRegister* d = rig.particle_register("particle.d");
    auto lane_same = [&](f32 got, f32 expect) {
      return bits(got) == bits(expect) || (k.arithmetic && std::isnan(got) && std::isnan(expect));
    };
    bool same = d && d->values.size() >= (size_t)kRows;
    for (i32 row = 0; same && row < kRows; ++row)
      for (int lane = 0; lane < 4; ++lane)
        same = same && lane_same(d->values[(size_t)row].v[lane], want[(size_t)row].v[lane]) &&
               bits(rig.temp(row, 2).v[lane]) == bits(d->values[(size_t)row].v[lane]);
    EXPECT(std::string("column ") + k.what + ": every row's lanes bit for bit", same);
  }
  {
    // A destination that is also a source, a constant and a row range that starts past 0.
    Rig rig;
    Code c;
    c.op(Op::mul).out(RoParticle, "particle.a").in(RiParticle, "particle.a").f(0.5f, -2, 0, 1).end();
    rig.load(c);
    rig.update(8);
    IoRegister* a = rig.particle_register("particle.a");
    for (i32 row = 0; row < 8; ++row) a->values[(size_t)row] = Lanes{{1.0f + row, 1, 1, 1}};
    rig.run(0, 3, 4);
    bool rows_ok = true;
    for (i32 row = 0; row < 8; ++row) {
      const bool in_range = row >= 3 && row < 7;
      rows_ok = rows_ok && lanes_are(a->values[(size_t)row], in_range ? 0.5f * (1.0f + row) : 1.0f + row,
                                     in_range ? -2.0f : 1.0f, in_range ? 0.0f : 1.0f, 1.0f, 0);
    }
    EXPECT("a stream scaled in place by a constant changes rows 3 to 6 only", rows_ok);
  }
}

void register_vfx_vm_tests() {
  vorn::test::register_test("vfx.vm", "format and listing", format_and_listing);
  vorn::test::register_test("vfx.vm", "io registers", io_registers);
  vorn::test::register_test("vfx.vm", "patching faults", patching_faults);
  vorn::test::register_test("vfx.vm", "bad blobs", bad_blobs);
  vorn::test::register_test("vfx.vm", "execution", execution);
  vorn::test::register_test("vfx.vm", "operations", operations);
  vorn::test::register_test("vfx.vm", "column operations", columns);
}

}  // namespace

VORN_TEST_REGISTRAR(register_vfx_vm_tests);

}}  // namespace VORN_UNIT
