// The fx back end: program bytes and io header, register allocation and the
// pressure report, the lowering of statements, masks and built-in calls shown
// as IR, every message, and the entry (order, threads, repeatability).

#include <cstring>
#include <string>
#include <vector>

#include "core/runtime/test/vorn.test.h"
#include "shader_compiler/driver/emslc.target.h"
#include "shader_compiler/front/emslc.link.h"
#include "shader_compiler/front/emslc.preludes.h"
#include "shader_compiler/front/emslc.testing.h"
#include "shader_compiler/fx/emslc.fx.h"
#include "shader_compiler/fx/emslc.fx.testing.h"
#include "shader_compiler/sema/emslc.infer.h"

namespace { namespace VORN_UNIT {

VORN_TEST_SUITE("zede.fx");

namespace {

namespace fx = emslc::fx;

// A module parsed with the fx prelude, linked and typed, as the driver hands it on.
struct FxModule {
  emslc::testing::Parsed parsed;
  const emslc::NodeList& declarations() const { return parsed.module->as<emslc::Module>().declarations; }
  // The first fx stage function (or the one named `name`).
  const emslc::Node* function(const std::string& name = "") const {
    for (const emslc::NodePtr& d : declarations())
      if (d->kind == emslc::NodeKind::stage_function && d->as<emslc::StageFunction>().stage == "fx" &&
          (name.empty() || d->as<emslc::StageFunction>().name == name))
        return d.get();
    return nullptr;
  }
};

FxModule load(const std::string& source) {
  FxModule m;
  m.parsed = emslc::testing::parse(std::string(emslc::fx_prelude()) + source);
  EXPECT("parses: " + source + " " + emslc::testing::reports(m.parsed.errors), m.parsed.count == 0);
  if (m.parsed.module) {
    std::vector<emslc::Diagnostic> link;
    emslc::link_namespaces(*m.parsed.module, link);
    emslc::infer_types(*m.parsed.module, -1);
  }
  return m;
}

// The IR of `stage fx f() { <body> }` with the messages it reported.
struct Lowered {
  fx::Codegen context;
  std::string messages;
};

Lowered lower_source(const std::string& source) {
  Lowered out;
  FxModule m = load(source);
  const emslc::Node* f = m.parsed.module ? m.function() : nullptr;
  EXPECT("has an fx function: " + source, f != nullptr);
  if (!f) return out;
  fx::thread_messages().clear();
  fx::generate(out.context, *f->as<emslc::StageFunction>().body, m.declarations());
  out.messages = fx::thread_messages();
  return out;
}
Lowered lower_body(const std::string& body) { return lower_source("stage fx f() { " + body + " }"); }

std::string operand_text(const fx::Codegen& c, const fx::Operand& o) {
  if (o.kind == fx::OperandKind::immediate) return std::to_string(o.id);
  if (o.kind == fx::OperandKind::io) return c.values[o.id - 1].name + "/" + std::to_string(o.register_class);
  if (o.id == 0) return "_";
  const fx::ValueInfo& v = c.values[o.id - 1];
  if (!v.is_constant) return v.name;
  if (!v.name.empty()) return "@" + v.name;
  auto lane = [&v](int i) {
    if (v.is_int) return std::to_string(static_cast<int32_t>(v.lanes[i]));
    float f;
    std::memcpy(&f, &v.lanes[i], 4);
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%g", f);
    return std::string(buffer);
  };
  std::string text = v.is_int ? "i" : "f";
  if (v.lanes[0] == v.lanes[1] && v.lanes[0] == v.lanes[2] && v.lanes[0] == v.lanes[3]) return text + lane(0);
  return text + "(" + lane(0) + "," + lane(1) + "," + lane(2) + "," + lane(3) + ")";
}

// Records as "op dest a b c d", "; " between them; the mask set-up in front and
// the final end are left out.
std::string body_ir(const fx::Codegen& c) {
  std::string out;
  for (size_t i = 1; i + 1 < c.instructions.size(); ++i) {
    const fx::IrRecord& r = c.instructions[i];
    if (!out.empty()) out += "; ";
    out += fx::op_shape(static_cast<fx::Op>(r.opcode)).name;
    if (r.opcode == 0) continue;
    out += " " + operand_text(c, r.dest) + " " + operand_text(c, r.a);
    if (r.has_b) out += " " + operand_text(c, r.b);
    if (r.has_c) out += " " + operand_text(c, r.c);
    if (r.has_d) out += " " + operand_text(c, r.d);
  }
  return out;
}

using emslc::fx::testing::Program;
using emslc::fx::testing::read_program;
using emslc::fx::testing::u32_at;

emslc::FunctionOutput compile_one(const std::string& source, const std::string& name = "") {
  FxModule m = load(source);
  const emslc::Node* f = m.parsed.module ? m.function(name) : nullptr;
  EXPECT("has the fx function: " + source.substr(0, 80), f != nullptr);
  if (!f) return {};
  return fx::compile_function(*f, m.declarations());
}

// The code offset of every IR record, by encoding them one at a time.
struct Encoded {
  fx::Encoder encoder;
  std::vector<size_t> offsets;
};
Encoded encode(const fx::Codegen& c) {
  Encoded e;
  e.encoder.registers = fx::allocate_registers(c).registers;
  for (const fx::IrRecord& r : c.instructions) {
    e.offsets.push_back(e.encoder.code.size());
    e.encoder.encode(c, r);
  }
  return e;
}

std::vector<uint8_t> constant_bytes(uint8_t marker, uint32_t lane_bits) {
  std::vector<uint8_t> out{marker};
  for (int i = 0; i < 4; ++i) fx::emit_u32(out, lane_bits);
  return out;
}

bool has_at(const std::vector<uint8_t>& code, size_t at, const std::vector<uint8_t>& want) {
  return at + want.size() <= code.size() && std::equal(want.begin(), want.end(), code.begin() + at);
}

// Helpers for hand-built IR.
fx::Operand value(fx::Codegen& c, const char* name) { return fx::named_operand(c, name); }
fx::Operand literal(fx::Codegen& c) { return fx::V(fx::constant_value(c, fx::float_constant(1, 1, 1, 1))); }

std::string registers_of(const fx::Codegen& c, const fx::Allocation& a, std::initializer_list<const char*> names) {
  std::string out;
  for (const char* n : names) {
    auto it = c.names.find(n);
    out += std::string(out.empty() ? "" : " ") + n + "=" +
           std::to_string(it == c.names.end() ? -1 : a.register_of(it->second));
  }
  return out;
}

// `float v0 = 1.0; ...` k values, all read by one sum written to a stage output.
std::string wide_function(int k, const std::string& padding = "") {
  std::string s = "stage fx f() {";
  for (int i = 0; i < k; ++i) s += " float v" + std::to_string(i) + (i < 5 ? padding : "") + " = 1.0;";
  s += " stage.particle.sum = v0" + padding;
  for (int i = 1; i < k; ++i) s += " + v" + std::to_string(i) + (i < 5 ? padding : "");
  return s + "; }";
}

}  // namespace

static void register_zede_fx() {
  vorn::test::register_test("zede.fx", "program bytes", [] {
    {
      emslc::FunctionOutput out = compile_one("stage fx f() { }");
      Program p = read_program(out.bytecode);
      std::vector<uint8_t> want{0x0A, 0x01};
      for (int i = 0; i < 2; ++i) {
        std::vector<uint8_t> k = constant_bytes(0xFE, 1);
        want.insert(want.end(), k.begin(), k.end());
      }
      want.push_back(0x00);
      EXPECT("an empty body: eq into register 1 of two integer ones, then end; 2 registers, 16 header bytes",
             out.error.empty() && p.ok && p.header_length == 16 && p.register_count == 2 && p.code == want &&
                 out.bytecode.size() == 4 + 16 + 37 && p.sources.empty() && p.destinations.empty() &&
                 p.constants.empty());
    }
    {
      // Literal operands, 17 bytes each, inline and in no table.
      struct Case {
        const char* literal;
        uint8_t marker;
        uint32_t bits;
      } cases[] = {{"2", 0xFE, 2}, {"2.0", 0xFF, 0x40000000u}, {"true", 0xFE, 1}, {"false", 0xFE, 0},
                   {"nan", 0xFF, 0x7FC00000u}, {"7u", 0xFE, 7}};
      for (const Case& k : cases) {
        Lowered l = lower_body(std::string("stage.particle.x = ") + k.literal + ";");
        Encoded e = encode(l.context);
        // The checks read the copy's bytes by position: only when the code holds them.
        bool held = e.offsets.size() >= 3 && e.offsets[1] + 3 + 17 <= e.encoder.code.size();
        EXPECT(std::string("literal ") + k.literal + " gives a copy of its full length", held);
        if (!held) continue;
        size_t copy = e.offsets[1];  // copy <io dest> <literal>
        Program p = read_program(fx::write_program(e.encoder));
        EXPECT(std::string("literal ") + k.literal + " written inline after its marker: " + body_ir(l.context),
               l.messages.empty() && e.encoder.code[copy] == 16 && e.encoder.code[copy + 1] == 248 &&
                   e.encoder.code[copy + 2] == 0xBB && has_at(e.encoder.code, copy + 3, constant_bytes(k.marker, k.bits)) &&
                   e.offsets[2] == copy + 3 + 17 && p.ok && p.constants.empty() && p.sources.empty() &&
                   p.destinations.size() == 1);
      }
    }
    {
      Lowered l = lower_body(
          "float a = 0.0; while (a < 1.0) { float b = 0.0; while (b < 2.0) { b += 1.0; } a += 1.0; } return;");
      Encoded e = encode(l.context);
      std::vector<size_t> starts, ends;
      for (size_t i = 0; i < l.context.instructions.size(); ++i) {
        if (l.context.instructions[i].opcode == 23) starts.push_back(e.offsets[i]);
        if (l.context.instructions[i].opcode == 24) ends.push_back(e.offsets[i]);
      }
      const std::vector<uint8_t>& code = e.encoder.code;
      bool shaped = starts.size() == 2 && ends.size() == 2;
      EXPECT("nested loops: each distance runs to its own loop_end, loop numbers by depth",
             shaped && u32_at(code, starts[1] + 6) == ends[0] - starts[1] &&
                 u32_at(code, starts[0] + 6) == ends[1] - starts[0] && code[starts[0] + 1] == 0 &&
                 u32_at(code, starts[0] + 2) == 0 && u32_at(code, starts[1] + 2) == 1 &&
                 u32_at(code, ends[0] + 2) == 1 && u32_at(code, ends[1] + 2) == 0 && e.encoder.loop_starts.empty());
      size_t last = e.offsets.size() - 1;
      EXPECT("a return at the end is a lone end byte, then the closing end",
             code[e.offsets[last - 1]] == 0 && e.offsets[last] == e.offsets[last - 1] + 1 && code.back() == 0);
    }
    {
      emslc::FunctionOutput out = compile_one(
          "stage fx f() { stage.particle.position = stage.particle.position + stage.particle.position;"
          " float a = stage.emitter.age; stage.foo.bar = a; stage.particle.age = a + stage.foo.bar; }");
      Program p = read_program(out.bytecode);
      bool shaped = p.ok && p.sources.size() == 3 && p.destinations.size() == 3;
      EXPECT("io entries: reads of a particle value 253 with two sites, its write 248; emitter 251; global 249 and "
             "244; entries in first-use order",
             out.error.empty() && shaped && p.sources[0].name == "particle.position" &&
                 p.sources[0].register_class == 253 && p.sources[0].offsets.size() == 2 &&
                 p.sources[1].name == "emitter.age" && p.sources[1].register_class == 251 &&
                 p.destinations[0].name == "particle.position" && p.destinations[0].register_class == 248 &&
                 p.destinations[0].offsets.size() == 1 && p.destinations[1].name == "foo.bar" &&
                 p.destinations[1].register_class == 244 && p.destinations[2].name == "particle.age" &&
                 p.destinations[2].register_class == 248 && p.sources[2].name == "foo.bar" &&
                 p.sources[2].register_class == 249 && p.sources[2].offsets.size() == 1);
      bool placeholders = shaped;
      for (const auto* table : {&p.sources, &p.destinations})
        for (const fx::IoEntry& e : *table)
          for (uint32_t o : e.offsets)
            placeholders = placeholders && o >= 1 && o < p.code.size() && p.code[o - 1] == e.register_class &&
                           p.code[o] == (table == &p.sources ? 0xAA : 0xBB);
      EXPECT("every io offset points at its placeholder, right after the class byte", placeholders);
    }
    {
      emslc::FunctionOutput out = compile_one(
          "stage fx f() { float a = id(inside); float b = id(inside) + id(other); stage.particle.k = id(inside); }");
      Program p = read_program(out.bytecode);
      bool sites = p.ok && p.constants.size() == 2 && p.constants[0].name == "inside" &&
                   p.constants[0].offsets.size() == 3 && p.constants[1].name == "other" &&
                   p.constants[1].offsets.size() == 1;
      for (size_t i = 0; sites && i < p.constants.size(); ++i)
        for (uint32_t o : p.constants[i].offsets)
          sites = sites && o >= 1 && p.code[o - 1] == 0xFF && has_at(p.code, o, std::vector<uint8_t>(16, 0));
      EXPECT("id() sites: one constant entry per name, each offset at the first of 16 zero bytes after 0xFF",
             out.error.empty() && sites);
    }
    {
      Lowered l = lower_body("if (stage.particle.age > 1.0) { spawn(2.0); } kill(3.0); print(float4(1.0, 2.0, 3.0, 4.0));");
      Encoded e = encode(l.context);
      int32_t mask = l.context.names.at("$exec_mask");
      uint8_t mask_register = static_cast<uint8_t>(e.encoder.registers[mask]);
      bool found = false;
      for (size_t i = 0; i < l.context.instructions.size(); ++i) {
        if (l.context.instructions[i].opcode != 27) continue;
        size_t at = e.offsets[i];
        found = e.encoder.code[at + 1] == 0 && has_at(e.encoder.code, at + 2, constant_bytes(0xFF, 0x40000000u)) &&
                e.encoder.code[at + 19] == mask_register;
      }
      EXPECT("spawn writes its count first and the execution mask second: " + body_ir(l.context),
             found && body_ir(l.context).find("spawn _ f2 $exec_mask") != std::string::npos &&
                 body_ir(l.context).find("kill _ f3 $exec_mask") != std::string::npos &&
                 body_ir(l.context).find("print _ f(1,2,3,4) $exec_mask") != std::string::npos);
    }
  });

  vorn::test::register_test("zede.fx", "register allocation", [] {
    {
      fx::Codegen c;
      fx::Operand a = value(c, "a"), b = value(c, "b"), r = value(c, "r"), d = value(c, "d"), e = value(c, "e"),
                  f = value(c, "f");
      c.emit(fx::Op::copy, a, literal(c));
      c.emit(fx::Op::copy, b, literal(c));
      c.emit(fx::Op::add, r, a, b);
      c.emit(fx::Op::copy, d, r);
      c.emit(fx::Op::copy, e, literal(c));
      c.emit(fx::Op::copy, f, d);
      fx::Allocation al = fx::allocate_registers(c);
      std::string got = registers_of(c, al, {"a", "b", "r", "d", "e", "f"});
      EXPECT("lowest free register first; a result never shares with its operands; an unread value frees at once: " +
                 got,
             got == "a=1 b=2 r=3 d=1 e=2 f=2" &&
                 al.widest_live == 3 && al.widest_index == 2 && al.named_in_source == 3 && al.from_expressions == 0 &&
                 al.held_for_loop == 0);
    }
    {
      fx::Codegen c;
      fx::Operand x = value(c, "x");
      c.emit(fx::Op::copy, x, literal(c));
      fx::Operand y = fx::V(fx::new_temp(c));
      c.emit(fx::Op::add, y, x, x);
      fx::Operand z = value(c, "z");
      c.emit(fx::Op::copy, z, y);
      fx::Allocation al = fx::allocate_registers(c);
      EXPECT("the widest point is the first index that reaches the largest count",
             al.widest_live == 2 && al.widest_index == 1 && al.from_expressions == 1 && al.named_in_source == 1);
    }
    {
      fx::Codegen c;
      fx::Operand x = value(c, "x");
      fx::Operand t = fx::V(fx::new_temp(c));
      fx::Operand y = value(c, "y"), z = value(c, "z");
      c.emit(fx::Op::copy, x, literal(c));
      c.emit(fx::Op::loop_start, fx::none(), fx::I(0), fx::I(255));
      c.emit(fx::Op::copy, t, literal(c));
      c.emit(fx::Op::add, y, t, t);
      c.emit(fx::Op::loop_end, fx::none(), fx::I(0));
      c.emit(fx::Op::copy, z, x);
      fx::Allocation al = fx::allocate_registers(c);
      std::string got = registers_of(c, al, {"x", "t0", "y", "z"});
      EXPECT("values used in a loop hold their registers over the whole loop; one defined before and read after "
             "covers it: " + got,
             got == "x=1 t0=2 y=3 z=2" && al.widest_live == 3 &&
                 al.widest_index == 1 && al.held_for_loop == 3 && al.from_expressions == 1 &&
                 al.named_in_source == 2 && al.widest_names == (std::vector<std::string>{"x", "y"}));
      std::string want =
          "fx: 'update' needs 250 registers, the limit is 243\n"
          "  at the widest point 3 values are live, 1 from expressions and 2 named in the source\n"
          "  3 of those are held for a whole loop, a value used anywhere in a loop stays live until the loop ends\n"
          "  widest named values there: x y\n"
          "  make this simpler by moving work that does not change per iteration out of the loop, writing to stage "
          "outputs as values are computed rather than holding them, or splitting the stage across two modules\n";
      EXPECT("the pressure report with a loop", fx::pressure_report("update", 250, al) == want);
    }
    {
      fx::Codegen c;
      fx::Operand q = value(c, "q"), u = value(c, "u"), r = value(c, "r"), s = value(c, "s");
      c.emit(fx::Op::loop_start, fx::none(), fx::I(0), fx::I(255));
      c.emit(fx::Op::copy, q, literal(c));
      c.emit(fx::Op::loop_start, fx::none(), fx::I(1), fx::I(255));
      c.emit(fx::Op::copy, u, literal(c));
      c.emit(fx::Op::loop_end, fx::none(), fx::I(1));
      c.emit(fx::Op::copy, r, literal(c));
      c.emit(fx::Op::loop_end, fx::none(), fx::I(0));
      c.emit(fx::Op::copy, s, literal(c));
      fx::Allocation al = fx::allocate_registers(c);
      std::string got = registers_of(c, al, {"q", "u", "r", "s"});
      EXPECT("a value of an inner loop is held over every enclosing loop; equal starts go by id: " + got,
             got == "q=1 u=2 r=3 s=1" && al.widest_live == 3 &&
                 al.widest_index == 0);
    }
    {
      fx::Codegen c;
      std::vector<fx::Operand> n;
      for (const char* name : {"n0", "n1", "n2", "n3", "n4", "n5"}) {
        n.push_back(value(c, name));
        c.emit(fx::Op::copy, n.back(), literal(c));
      }
      fx::Operand t = fx::V(fx::new_temp(c)), t2 = fx::V(fx::new_temp(c));
      c.emit(fx::Op::compose, t, n[0], n[1], n[2], n[3]);
      c.emit(fx::Op::add, t2, n[4], n[5]);
      fx::Allocation al = fx::allocate_registers(c);
      EXPECT("five widest names: longest first, equal lengths by the value made first",
             al.widest_live == 7 && al.widest_index == 6 &&
                 al.widest_names == (std::vector<std::string>{"n0", "n1", "n2", "n3", "n4"}) &&
                 al.named_in_source == 6 && al.from_expressions == 1);
      std::string want =
          "fx: 'f' needs 244 registers, the limit is 243\n"
          "  at the widest point 7 values are live, 1 from expressions and 6 named in the source\n"
          "  widest named values there: n0 n1 n2 n3 n4\n"
          "  make this simpler by writing to stage outputs as values are computed rather than holding them, or "
          "splitting the stage across two modules\n";
      EXPECT("the pressure report without a loop has no loop line and no loop advice",
             fx::pressure_report("f", 244, al) == want);
    }
    {
      emslc::FunctionOutput fits = compile_one(wide_function(242));
      Program p = read_program(fits.bytecode);
      EXPECT("a function whose highest register is 243 compiles", fits.error.empty() && p.ok && p.register_count == 244);
      emslc::FunctionOutput over = compile_one(wide_function(243));
      std::string want =
          "fx: 'f' needs 244 registers, the limit is 243\n"
          "  at the widest point 244 values are live, 1 from expressions and 243 named in the source\n"
          "  widest named values there: v0 v1 v2 v3 v4\n"
          "  make this simpler by writing to stage outputs as values are computed rather than holding them, or "
          "splitting the stage across two modules\n";
      EXPECT("register 244 gives the report and no code: " + over.error, over.bytecode.empty() && over.error == want);
      emslc::FunctionOutput cut = compile_one(wide_function(243, "_" + std::string(300, 'x')));
      EXPECT("a report longer than 1023 characters is cut", cut.bytecode.empty() && cut.error.size() == 1023 &&
                                                               cut.error.starts_with("fx: 'f' needs 244 registers"));
    }
  });

  vorn::test::register_test("zede.fx", "statements and masks", [] {
    struct Case {
      const char* what;
      const char* body;
      const char* ir;
    } cases[] = {
        {"an if without alternative", "float a = 1.0; if (a > 0.0) { a = 2.0; }",
         "copy a f1; gt t3 a f0; copy $if_mask_0 t3; copy t4 $exec_mask; and $exec_mask $exec_mask $if_mask_0; "
         "select a $exec_mask a f2; copy $exec_mask t4"},
        {"an if with an else: the negated mask under the saved one", "float a = 1.0; if (a > 0.0) { } else { a = 3.0; }",
         "copy a f1; gt t3 a f0; copy $if_mask_0 t3; copy t4 $exec_mask; and $exec_mask $exec_mask $if_mask_0; "
         "not t5 $if_mask_0; and $exec_mask t4 t5; select a $exec_mask a f3; copy $exec_mask t4"},
        {"top-level assignment and compound assignment are plain", "float x = 0.0; float y = 1.0; x = 1.0; x += y;",
         "copy x f0; copy y f1; copy x f1; add t4 x y; copy x t4"},
        {"a for loop with all three clauses; writes in a loop are masked",
         "float s = 0.0; for (int i = 0; i < 3; i++) { s += 1.0; }",
         "copy s f0; copy i i0; copy t3 $exec_mask; loop_start _ 0 255; lt t5 i i3; copy $for_mask_0 t5; "
         "and $exec_mask t3 $for_mask_0; loop_exit _ 0 $exec_mask; add t7 s f1; select s $exec_mask s t7; "
         "copy t8 i; add t10 i f1; select i $exec_mask i t10; loop_repeat _ 0; loop_end _ 0; copy $exec_mask t3"},
        {"mask names by depth: if in while in if", "float a = 0.0; if (a > 0.0) { while (a < 1.0) { if (a < 2.0) { } } }",
         "copy a f0; gt t3 a f0; copy $if_mask_0 t3; copy t4 $exec_mask; and $exec_mask $exec_mask $if_mask_0; "
         "copy t5 $exec_mask; loop_start _ 0 255; lt t7 a f1; copy $while_mask_0 t7; and $exec_mask t5 $while_mask_0; "
         "loop_exit _ 0 $exec_mask; lt t9 a f2; copy $if_mask_1 t9; copy t10 $exec_mask; "
         "and $exec_mask $exec_mask $if_mask_1; copy $exec_mask t10; loop_repeat _ 0; loop_end _ 0; "
         "copy $exec_mask t5; copy $exec_mask t4"},
        {"postfix and prefix updates", "float x = 0.0; float a = x++; float b = ++x;",
         "copy x f0; copy t2 x; add t4 x f1; copy x t4; copy a t2; add t6 x f1; copy x t6; copy b t6"},
        {"a swizzle of three lanes pads with a zero", "float4 v = float4(1.0, 2.0, 3.0, 4.0); float3 w = v.zyx;",
         "copy v f(1,2,3,4); extract t3 v f(2,0,0,0); extract t5 v f(1,0,0,0); extract t7 v f0; "
         "compose t9 t3 t5 t7 f0; copy w t9"},
        {"other swizzle letters select lane 3", "float4 v = float4(1.0, 2.0, 3.0, 4.0); float q = v.q;",
         "copy v f(1,2,3,4); extract t3 v f(3,0,0,0); copy q t3"},
        {"unary plus emits nothing; minus, not and ternary", "float x = 1.0; float y = +x; float z = -x; bool n = !(x > y); float w = n ? x : y;",
         "copy x f1; copy y x; neg t2 x; copy z t2; gt t3 x y; not t4 t3; copy n t4; select t5 n y x; copy w t5"},
        {"a[i][j] indexes the lane that a[i] extracted", "float4 a = float4(1.0, 2.0, 3.0, 4.0); int i = 1; int j = 2; float e = a[i][j];",
         "copy a f(1,2,3,4); copy i i1; copy j i2; extract t4 a i; extract t5 t4 j; copy e t5"},
        {"a stage io lane read", "float px = stage.particle.position.x;",
         "extract t2 particle.position/253 f0; copy px t2"},
        {"an update of stage io reads and writes it through the written class", "stage.particle.count++;",
         "copy t1 particle.count/248; add t3 particle.count/248 f1; copy particle.count/248 t3"},
        {"an assignment used as a value reads its target through the read class of its scope",
         "float y = (stage.emitter.age = 1.0);", "copy emitter.age/246 f1; copy y emitter.age/251"},
        {"a return at the top level stays end, and what follows is lowered", "return; float x = 1.0;",
         "end; copy x f1"},
        {"bit operators on comparison results", "float a = 1.0; bool b = (a < 2.0) & (a > 0.0); bool c = ~b; c |= b;",
         "copy a f1; lt t3 a f2; gt t5 a f0; bit_and t6 t3 t5; copy b t6; complement t7 b; copy c t7; "
         "bit_or t8 c b; copy c t8"},
        {"a declaration in a sibling block is not a redeclaration", "if (true) { float t = 1.0; } if (false) { float t = 2.0; }",
         "copy $if_mask_0 i1; copy t2 $exec_mask; and $exec_mask $exec_mask $if_mask_0; copy t f1; copy $exec_mask t2; "
         "copy $if_mask_0 i0; copy t5 $exec_mask; and $exec_mask $exec_mask $if_mask_0; copy t f2; copy $exec_mask t5"},
        {"a variable named like a temporary gets its own value", "float t0 = 5.0; float y = t0;",
         "copy t0 f5; copy y t0"},
    };
    for (const Case& k : cases) {
      Lowered l = lower_body(k.body);
      std::string ir = body_ir(l.context);
      EXPECT(std::string(k.what) + ": " + ir + " | " + l.messages, l.messages.empty() && ir == k.ir);
    }
    Lowered both = lower_body("float a = 1.0; float b = 1.0;");
    EXPECT("equal literals are not shared", both.context.instructions[1].a.id != both.context.instructions[2].a.id);
    Lowered named = lower_body("float t0 = 5.0; float y = t0;");
    int32_t user = named.context.names.at("t0");
    EXPECT("the user's t0 is not the mask constant", !named.context.temporaries.count(user) &&
                                                        !named.context.values[user - 1].is_constant);
  });

  vorn::test::register_test("zede.fx", "built-in calls", [] {
    struct Case {
      const char* what;
      const char* body;
      const char* ir;
    } cases[] = {
        {"two random calls get seeds 0 and 1", "float a = random(); float4 b = random4();",
         "random t2 f0; copy a t2; random4 t4 f1; copy b t4"},
        {"atan with one and with two arguments", "float y = 1.0; float a = atan(y); float b = atan(y, y);",
         "copy y f1; atan t2 y; copy a t2; atan2 t3 y y; copy b t3"},
        {"float3 of a non-literal composes with a float zero", "float a = 1.0; float3 v = float3(a, 2.0, a);",
         "copy a f1; compose t4 a f2 a f0; copy v t4"},
        {"int2 of a non-literal pads with integer zeros", "int a = 1; int2 v = int2(a, a);",
         "copy a i1; compose t3 a a i0 i0; copy v t3"},
        {"float3 of literals folds", "float3 v = float3(1, 2.5, true);", "copy v f(1,2.5,1,0)"},
        {"sin of a literal is not folded", "float s = sin(1.0);", "sin t2 f1; copy s t2"},
        {"clamp, min, max, mix, select, step and mod keep their argument order",
         "float a = 1.0; float b = 2.0; float c = clamp(a, b, a) + min(a, b) + max(b, a) + mix(a, b, a) + select(a, b, a) + step(a, b) + mod(b, a);",
         "copy a f1; copy b f2; clamp t3 a b a; min t4 a b; add t5 t3 t4; max t6 b a; add t7 t5 t6; mix t8 a b a; "
         "add t9 t7 t8; select t10 a b a; add t11 t9 t10; step t12 a b; add t13 t11 t12; mod t14 b a; "
         "add t15 t13 t14; copy c t15"},
        {"smoothstep keeps its order and takes the mask last", "float v = 1.0; float s = smoothstep(v, 0.0, 2.0);",
         "copy v f1; smoothstep t4 v f0 f2 $exec_mask; copy s t4"},
        {"spawn inside an if passes the narrowed mask", "if (true) { spawn(2.0); }",
         "copy $if_mask_0 i1; copy t2 $exec_mask; and $exec_mask $exec_mask $if_mask_0; spawn _ f2 $exec_mask; "
         "copy $exec_mask t2"},
        {"id yields a named constant and emits nothing", "float k = id(inside);", "copy k @inside"},
        {"oklab_mix and the one-argument group", "float4 a = random4(); float4 m = oklab_mix(a, a, 0.5); float l = length(m) + saturate(l) + inversesqrt(l);",
         "random4 t2 f0; copy a t2; oklab_mix t4 a a f0.5; copy m t4; length t5 m; saturate t6 l; add t7 t5 t6; "
         "inversesqrt t8 l; add t9 t7 t8; copy l t9"},
    };
    for (const Case& k : cases) {
      Lowered l = lower_body(k.body);
      std::string ir = body_ir(l.context);
      EXPECT(std::string(k.what) + ": " + ir + " | " + l.messages, l.messages.empty() && ir == k.ir);
    }
    Lowered folded = lower_body("int2 v = int2(1.5, 2);");
    EXPECT("int2(1.5, 2) folds to (0, 2) and reports once: " + body_ir(folded.context),
           body_ir(folded.context) == "copy v i(0,2,0,0)" &&
               folded.messages == "fx: cannot convert expression to int\n");
  });

  vorn::test::register_test("zede.fx", "messages", [] {
    struct Case {
      const char* body;
      const char* messages;
    } cases[] = {
        {"float x = y;", "fx: referenced unknown identifier 'y'\n"},
        {"float a = abs(1.0, 2.0);", "fx: abs requires 1 arg\n"},
        {"float a = pow(1.0);", "fx: pow requires 2 args\n"},
        {"float a = mix(1.0);", "fx: mix requires 3 args\n"},
        {"float a = atan();", "fx: unhandled constant function call 'atan'\n"},
        {"float a = sin();", "fx: sin requires 1 arg\n"},
        {"float a = cos(1.0, 2.0);", "fx: cos requires 1 arg\n"},
        {"float a = min(1.0);", "fx: min requires 2 args\n"},
        {"float a = max(1.0);", "fx: max requires 2 args\n"},
        {"float a = clamp(1.0);", "fx: clamp requires 3 args\n"},
        {"float a = select(1.0);", "fx: select requires 3 args\n"},
        {"float a = smoothstep(1.0);", "fx: smoothstep requires 3 args\n"},
        {"float a = random(1.0);", "fx: random requires 0 args\n"},
        {"float4 a = random4(1.0);", "fx: random4 requires 0 args\n"},
        {"spawn();", "fx: spawn requires 1 arg\n"},
        {"kill(1.0, 2.0);", "fx: kill requires 1 arg\n"},
        {"print();", "fx: print requires 1 arg\n"},
        {"float a = 1.0; float4 v = float4(a, a);", "fx: float4 requires 4 args\n"},
        {"float a = 1.0; float2 v = float2(a);", "fx: float2 requires 2 args\n"},
        {"float3 v = float3(1.0);", "fx: float3 requires 3 args\n"},
        {"int a = 1; int2 v = int2(a, a, a);", "fx: int2 requires 2 args\n"},
        {"int a = 1; int3 v = int3(a);", "fx: int3 requires 3 args\n"},
        {"int4 v = int4(1);", "fx: int4 requires 4 args\n"},
        {"float a = 1.0; float b = foo(a);", "fx: unhandled function call 'foo'\n"},
        {"float b = foo();", "fx: unhandled constant function call 'foo'\n"},
        {"float b = foo(1);", "fx: unhandled constant function call 'foo'\n"},
        {"float b = id(1);", "fx: id takes one identifier, like id(inside)\n"},
        {"float b = id(a, b);", "fx: id takes one identifier, like id(inside)\n"},
        // Mended lowering faults.
        {"float a = 1.0; if (a > 0.0) { return; }",
         "fx: return inside an if or a loop would stop every particle; return only at the end of the body\n"},
        {"float a = 1.0; while (a < 2.0) { return; }",
         "fx: return inside an if or a loop would stop every particle; return only at the end of the body\n"},
        {"float4 v = float4(1.0, 2.0, 3.0, 4.0); v.x = 1.0;",
         "fx: cannot write through a swizzle or an index; assign the whole value instead\n"},
        {"float4 v = float4(1.0, 2.0, 3.0, 4.0); int i = 0; v[i] = 2.0;",
         "fx: cannot write through a swizzle or an index; assign the whole value instead\n"},
        {"float4 v = float4(1.0, 2.0, 3.0, 4.0); v.y++;",
         "fx: cannot write through a swizzle or an index; assign the whole value instead\n"},
        {"float x = 1.0; if (x > 0.0) { float x = x + 1.0; }",
         "fx: 'x' is declared again inside the scope of an earlier 'x'; fx code has one value per name, so rename "
         "it\n"},
        {"for (int i = 0; i < 2; i++) { for (int i = 0; i < 2; i++) { } }",
         "fx: 'i' is declared again inside the scope of an earlier 'i'; fx code has one value per name, so rename "
         "it\n"},
        {"float a = 1.0; float b = a & a;",
         "fx: '&' needs bool operands here: numbers are held as floats, so bit operators would act on their bit "
         "patterns\n"},
        {"int a = 1; int b = a << 2;",
         "fx: '<<' needs bool operands here: numbers are held as floats, so bit operators would act on their bit "
         "patterns\n"},
        {"int a = 1; int b = ~a;",
         "fx: '~' needs bool operands here: numbers are held as floats, so bit operators would act on their bit "
         "patterns\n"},
        {"int a = 1; a ^= 3;",
         "fx: '^=' needs bool operands here: numbers are held as floats, so bit operators would act on their bit "
         "patterns\n"},
        {"bool b = true; b |= (1.0 < 2.0) | b; int a = 1; a >>= 1;",
         "fx: '>>=' needs bool operands here: numbers are held as floats, so bit operators would act on their bit "
         "patterns\n"},
    };
    for (const Case& k : cases) {
      Lowered l = lower_body(k.body);
      EXPECT(std::string(k.body) + " -> " + l.messages, l.messages == k.messages);
    }

    {
      // The parser always gives a for a condition (a missing one is a syntax error); a tree built
      // otherwise must not lower to a loop that never ends.
      FxModule m = load("stage fx f() { for (int i = 0; i < 2; i++) { } }");
      emslc::Node& f = *m.parsed.module->as<emslc::Module>().declarations.back();
      emslc::Node& body = *f.as<emslc::StageFunction>().body;
      emslc::Node& loop = *body.as<emslc::Block>().statements[0];
      loop.as<emslc::ForStatement>().condition.reset();
      fx::Codegen c;
      fx::thread_messages().clear();
      fx::generate(c, body, m.declarations());
      EXPECT("a for without a condition is reported: " + fx::thread_messages(),
             fx::thread_messages() == "fx: a for loop without a condition never ends; give it one\n");
      fx::thread_messages().clear();
    }
    std::string seven, eight;
    for (int i = 0; i < 8; ++i) {
      std::string loop = "while (a < " + std::to_string(i) + ".0) { ";
      if (i < 7) seven += loop;
      eight += loop;
    }
    Lowered deep7 = lower_body("float a = 0.0; " + seven + std::string(7, '}'));
    Lowered deep8 = lower_body("float a = 0.0; " + eight + std::string(8, '}'));
    EXPECT("seven nested loops lower; the eighth is reported: " + deep8.messages,
           deep7.messages.empty() &&
               deep8.messages == "fx: loops are nested deeper than 7; the machine runs loop numbers 0 to 6 only\n");

    auto uses = [](int n, const char* term) {
      std::string s = "float a = 0.0;";
      for (int i = 0; i < n; ++i) s += std::string(" a = a + ") + term + ";";
      return s;
    };
    Lowered io128 = lower_body(uses(128, "stage.particle.v"));
    Lowered io129 = lower_body(uses(129, "stage.particle.v"));
    Lowered k129 = lower_body(uses(129, "id(inside)"));
    fx::thread_messages().clear();
    encode(io128.context);
    EXPECT("an io name at 128 sites is fine", io128.messages.empty() && fx::thread_messages().empty());
    fx::thread_messages().clear();
    encode(io129.context);
    EXPECT("an io entry with 129 sites is reported",
           fx::thread_messages() == "fx: `particle.v` is used at more than 128 places, a stage takes at most 128 per name\n");
    fx::thread_messages().clear();
    encode(k129.context);
    EXPECT("a constant entry with 129 sites is reported",
           fx::thread_messages() == "fx: `inside` is used at more than 128 places, a stage takes at most 128 per name\n");
    fx::thread_messages().clear();

    {
      fx::IoTable table;
      table.add("a", 253, 1);
      table.add("a", 248, 5);
      table.add("a", 249, 9);
      const fx::IoEntry* e = table.find("a");
      EXPECT("two scopes under one name are reported once per clash; the first class stays",
             fx::thread_messages() ==
                     "fx: `a` is emitted in two different register scopes, the io header cannot describe both\n" &&
                 e && e->register_class == 253 && e->offsets == (std::vector<uint32_t>{1, 5, 9}));
      fx::thread_messages().clear();
    }
    {
      FxModule m = load("const float K = 1.0 + 2.0; struct S { float a };");
      fx::Codegen c;
      std::string got;
      for (const emslc::NodePtr& d : m.declarations()) {
        if (d->kind != emslc::NodeKind::const_declaration && d->kind != emslc::NodeKind::struct_def) continue;
        fx::thread_messages().clear();
        fx::eval(c, *d, false);
        got += fx::thread_messages();
      }
      fx::thread_messages().clear();
      int32_t constant = fx::constant_value(c, fx::float_constant(1, 1, 1, 1));
      std::string name = fx::value_name(c, constant);
      std::string unnamed = fx::thread_messages();
      fx::thread_messages().clear();
      emslc::NodePtr ident = emslc::make_identifier("q");
      fx::Constant zero = fx::constant_of(*ident);
      float f = fx::literal_as_float(*ident);
      int32_t i = fx::literal_as_int(*ident);
      std::string literal_messages = fx::thread_messages();
      fx::thread_messages().clear();
      emslc::Call bad;
      bad.callee = emslc::make_node(emslc::NodeKind::integer_literal, emslc::make_payload(int32_t{1}), {});
      emslc::NodePtr call = emslc::make_node(emslc::NodeKind::call_expression, emslc::make_payload(std::move(bad)), {});
      emslc::Index no_index;
      no_index.object = emslc::make_identifier("nothing");
      emslc::NodePtr index =
          emslc::make_node(emslc::NodeKind::index_expression, emslc::make_payload(std::move(no_index)), {});
      fx::Operand from_call = fx::eval(c, *call, false);
      fx::Operand from_index = fx::eval(c, *index, false);
      std::string node_messages = fx::thread_messages();
      fx::thread_messages().clear();
      EXPECT("declarations met in eval, constants without a name, non-literals, bad callees and index-less "
             "access are reported: " + got + unnamed + literal_messages + node_messages,
             got == "fx: unhandled node kind 6 in eval\nfx: unhandled node kind 5 in eval\n" &&
                 name.empty() && unnamed == "fx: expected identifier for code " + std::to_string(constant) + "\n" &&
                 zero.is_int == 1 && zero.lanes[0] == 0 && zero.lanes[3] == 0 && f == 0.0f && i == 0 &&
                 literal_messages ==
                     "fx: unexpected constant node\nfx: cannot convert expression to float\n"
                     "fx: cannot convert expression to int\n" &&
                 node_messages == "fx: call with non identifier callee\nfx: array access with no index\n" &&
                 from_call.id == 0 && from_index.id == 0);
    }
  });

  vorn::test::register_test("zede.fx", "module constants", [] {
    Lowered l = lower_source(
        "const float G = -9.8; const int N = -3; const float H = +2.0; const float K = 1.0 + 2.0; const bool B = true;\n"
        "stage fx f() { float a = G; int b = N; float c = H; bool d = B; }");
    EXPECT("literal constants, also under unary minus or plus, are written inline: " + body_ir(l.context) + " | " +
               l.messages,
           l.messages.empty() && body_ir(l.context) == "copy a f-9.8; copy b i-3; copy c f2; copy d i1");
    Lowered unknown = lower_source("const float K = 1.0 + 2.0;\nstage fx f() { float a = K; }");
    EXPECT("a constant with any other value is unknown in fx code",
           unknown.messages == "fx: referenced unknown identifier 'K'\n");
    Lowered local = lower_source("const float G = 1.0;\nstage fx f() { float G = 2.0; }");
    EXPECT("a local reusing a module constant's name is reported: " + local.messages,
           local.messages == "fx: 'G' is declared again inside the scope of an earlier 'G'; fx code has one value "
                             "per name, so rename it\n");
  });

  vorn::test::register_test("zede.fx", "entry and jobs", [] {
    const std::string source =
        "stage vertex vs() { }\n"
        "#tag=one #plain stage fx first() { stage.particle.a = 1.0; }\n"
        "stage fragment fs() { }\n"
        "stage fx second() { float q = nothing; stage.particle.b = q; }\n"
        "stage fx third() { stage.emitter.c = random(); }\n";
    FxModule m = load(source);
    std::vector<emslc::FunctionOutput> sequential = fx::compile(*m.parsed.module, false, false);
    std::vector<emslc::FunctionOutput> parallel = fx::compile(*m.parsed.module, false, true);
    std::vector<emslc::FunctionOutput> again = fx::compile(*m.parsed.module, false, false);
    bool shaped = sequential.size() == 3 && parallel.size() == 3 && again.size() == 3;
    EXPECT("fx functions only, in module order, with name, stage and metas",
           shaped && sequential[0].name == "first" && sequential[1].name == "second" && sequential[2].name == "third" &&
               sequential[0].stage == "fx" && sequential[0].metas.size() == 2 && sequential[0].metas[0].name == "tag" &&
               sequential[0].metas[0].value == std::optional<std::string>("one") && !sequential[0].metas[1].value &&
               sequential[1].metas.empty());
    bool same = shaped;
    for (size_t i = 0; same && i < 3; ++i)
      same = sequential[i].bytecode == parallel[i].bytecode && sequential[i].error == parallel[i].error &&
             sequential[i].bytecode == again[i].bytecode && sequential[i].name == parallel[i].name;
    EXPECT("parallel and sequential compiles, and a second compile, give identical records", same);
    EXPECT("each record carries only its own messages, and code is still written",
           shaped && sequential[0].error.empty() && sequential[2].error.empty() &&
               parallel[1].error == "fx: referenced unknown identifier 'nothing'\n" && !parallel[1].bytecode.empty() &&
               !sequential[0].bytecode.empty());

    FxModule none = load("stage vertex vs() { }\nstage compute cs() { }");
    EXPECT("a module without fx functions gives no records", fx::compile(*none.parsed.module, false, true).empty());

    emslc::StageFunction bodiless;
    bodiless.stage = "fx";
    bodiless.name = "empty";
    emslc::NodePtr f = emslc::make_node(emslc::NodeKind::stage_function, emslc::make_payload(std::move(bodiless)), {});
    fx::thread_messages() = "left over";
    emslc::FunctionOutput r = fx::compile_function(*f, {});
    EXPECT("a function without a body: its name and stage, no code, no errors",
           r.name == "empty" && r.stage == "fx" && r.bytecode.empty() && r.error.empty());

    // Through the driver: the fx target stores the records and fails on any message.
    emslc::CompileRequest request;
    request.source = source;
    request.targets = {"fx"};
    request.parallel = true;
    emslc::ExpandedSource expanded{source, {}, {}};
    std::vector<emslc::TargetJob> jobs(1);
    emslc::RunContext run{request, jobs, expanded};
    emslc::compile_target(run, 0);
    EXPECT("the fx target compiles through the driver and fails on a function's message",
           jobs[0].output.functions.size() == 3 && jobs[0].status == 3 && !sequential.empty() &&
               jobs[0].output.functions[0].bytecode == sequential[0].bytecode);
    request.source = expanded.text = "stage fx only() { stage.particle.a = 1.0; }";
    std::vector<emslc::TargetJob> clean(1);
    emslc::RunContext run2{request, clean, expanded};
    emslc::compile_target(run2, 0);
    EXPECT("a clean fx target passes", clean[0].status == 0 && clean[0].output.functions.size() == 1 &&
                                           clean[0].output.functions[0].error.empty() &&
                                           !clean[0].output.functions[0].bytecode.empty());
  });
}
VORN_TEST_REGISTRAR(register_zede_fx);

}}  // namespace VORN_UNIT
