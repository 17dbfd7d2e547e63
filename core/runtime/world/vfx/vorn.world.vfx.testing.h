#pragma once

// Stage blobs written by hand for the suites that check the fx machine: a code builder that
// records io and option-id sites as it goes, the blob it makes, and a one-emitter machine
// rig that loads, patches and runs stages.

#include <cstring>
#include <string>
#include <vector>

#include "core/runtime/world/vfx/vorn.world.vfx.h"
#include "core/runtime/world/vfx/vorn.world.vfx.vm.h"

namespace vorn::world::vfx::testing {

struct BlobEntry {
  u8 register_class = 0;
  std::string name;
  std::vector<i32> sites;
};

// Code with its io and option-id tables; each helper appends one operand or instruction part.
struct Code {
  std::vector<u8> bytes;
  std::vector<BlobEntry> inputs, outputs, ids;
  i32 register_count = 0;
  std::vector<size_t> loop_starts;

  Code& op(Op o) {
    bytes.push_back(static_cast<u8>(o));
    return *this;
  }
  Code& r(u8 n) {
    bytes.push_back(n);
    if (n + 1 > register_count) register_count = n + 1;
    return *this;
  }
  Code& imm(i32 v) {
    for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<u8>(static_cast<u32>(v) >> (8 * i)));
    return *this;
  }
  Code& f(f32 x, f32 y, f32 z, f32 w) {
    bytes.push_back(kConstantFloat4);
    for (f32 v : {x, y, z, w}) {
      u32 b;
      std::memcpy(&b, &v, 4);
      imm(static_cast<i32>(b));
    }
    return *this;
  }
  Code& f(f32 v) { return f(v, v, v, v); }
  Code& i(i32 x, i32 y, i32 z, i32 w) {
    bytes.push_back(kConstantInt4);
    return imm(x).imm(y).imm(z).imm(w);
  }
  Code& in(u8 register_class, const std::string& name) { return io(inputs, register_class, name, kSourcePlaceholder); }
  Code& out(u8 register_class, const std::string& name) {
    return io(outputs, register_class, name, kDestinationPlaceholder);
  }
  Code& id(const std::string& name) {
    bytes.push_back(kConstantFloat4);
    site(ids, 0, name);
    bytes.insert(bytes.end(), 16, 0);
    return *this;
  }
  Code& end() { return op(Op::end); }
  // Opens loop `index` here; loop_end fills in its exit distance.
  Code& loop_start(i32 index) {
    loop_starts.push_back(bytes.size());
    return op(Op::loop_start).r(0).imm(index).imm(0);
  }
  Code& loop_end(i32 index) {
    size_t at = loop_starts.back();
    loop_starts.pop_back();
    u32 distance = static_cast<u32>(bytes.size() - at);
    std::memcpy(bytes.data() + at + 6, &distance, 4);
    return op(Op::loop_end).r(0).imm(index);
  }

  std::vector<u8> blob() const {
    std::vector<u8> header, out;
    auto put = [](std::vector<u8>& to, i32 v) {
      for (int i = 0; i < 4; ++i) to.push_back(static_cast<u8>(static_cast<u32>(v) >> (8 * i)));
    };
    put(header, register_count);
    auto table = [&](const std::vector<BlobEntry>& entries, bool with_class) {
      put(header, static_cast<i32>(entries.size()));
      for (const BlobEntry& e : entries) {
        if (with_class) header.push_back(e.register_class);
        put(header, static_cast<i32>(e.name.size()));
        header.insert(header.end(), e.name.begin(), e.name.end());
        put(header, static_cast<i32>(e.sites.size()));
        for (i32 s : e.sites) put(header, s);
      }
    };
    table(inputs, true);
    table(outputs, true);
    table(ids, false);
    put(out, static_cast<i32>(header.size()));
    out.insert(out.end(), header.begin(), header.end());
    out.insert(out.end(), bytes.begin(), bytes.end());
    return out;
  }

 private:
  void site(std::vector<BlobEntry>& table, u8 register_class, const std::string& name) {
    for (BlobEntry& e : table)
      if (e.name == name) {
        e.sites.push_back(static_cast<i32>(bytes.size()));
        return;
      }
    table.push_back({register_class, name, {static_cast<i32>(bytes.size())}});
  }
  Code& io(std::vector<BlobEntry>& table, u8 register_class, const std::string& name, u8 placeholder) {
    bytes.push_back(register_class);
    site(table, register_class, name);
    bytes.push_back(placeholder);
    return *this;
  }
};

// A machine with `emitters` emitters of one module each; stages load into emitter 0's module.
struct Rig {
  std::unique_ptr<Machine> machine = machine_create(0, 0);

  explicit Rig(int emitters = 1) {
    for (int i = 0; i < emitters; ++i) {
      Emitter& e = emitter_create(*machine, "emitter");
      e.modules.push_back(std::make_unique<Module>());
    }
  }
  Emitter& emitter(int i = 0) { return *machine->emitters[static_cast<size_t>(i)]; }
  Module& module(int e = 0) { return *emitter(e).modules[0]; }
  Stage& stage(int k = 0) { return module().stages[k]; }

  Stage& load(const Code& code, int k = 0) {
    std::vector<u8> b = code.blob();
    load_stage(stage(k), b.data(), b.size());
    return stage(k);
  }
  // Sizes the emitter for `rows` particles and patches every stage.
  void update(i32 rows = 1) {
    for (auto& e : machine->emitters) e->count = rows;
    update_io(*machine);
  }
  ExecContext run(int k, i32 start, i32 count, u32 seed = 0) {
    ExecContext c;
    c.machine = machine.get();
    c.emitter = &emitter();
    c.start = start;
    c.count = count;
    c.seed = seed;
    run_stage(c, stage(k));
    return c;
  }
  Lanes& temp(i32 row, u8 n) {
    Emitter& e = emitter();
    return e.registers[4 + static_cast<size_t>(row) * static_cast<size_t>(e.register_width) + n];
  }
  IoRegister* machine_register(const std::string& name) {
    auto it = machine->io.map.find(core::hash_32(name.data(), name.size()));
    return it == machine->io.map.end() ? nullptr : machine->io.registers[it->second].get();
  }
  IoRegister* particle_register(const std::string& name, int e = 0) {
    RegisterTable& t = emitter(e).particles;
    auto it = t.map.find(core::hash_32(name.data(), name.size()));
    return it == t.map.end() ? nullptr : t.registers[it->second].get();
  }
};

}  // namespace vorn::world::vfx::testing
