// Blocks field writes and reads beside struct-of-arrays columns (plain, and reached through an
// ECS-style sparse set), and the cost of
// creating and removing instances of a 10-field type.
#include <benchmark/benchmark.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/runtime/core/vn/memory.h"
#include "core/runtime/core/vorn.core.h"
#include "core/runtime/io/vorn.random.h"
#include "core/runtime/vorn.runtime.h"
#include "core/runtime/strings/vorn.strings.intern.h"
#include "core/runtime/vn/vorn.vn.h"
#include "core/runtime/blocks/vorn.blocks.anim.h"
#include "core/runtime/blocks/vorn.blocks.h"

namespace vorn::core {
extern vn::Allocator* g_core_alloc;
}

namespace { namespace VORN_UNIT {

using namespace vorn;

constexpr u32 kRows = 4096;

void start() {
  if (!vn::default_allocator()) vn::memory_init(1u << 24);
  if (!vorn::core::alloc()) vorn::core::g_core_alloc = vn::create_scoped("core", __FILE__, __LINE__);
  if (!strings::initialized()) strings::init();
  frame::init_ticks();
  if (!vorn::random::initialized()) vorn::random::init();
  if (!blocks::initialized()) blocks::init();
}

ID32 define_type(const char* name, const char* text) {
  ID32 id = strings::add(name);
  blocks::define(id, text, strlen(text));
  return id;
}

struct Table {
  blocks::BlockStruct block;
  std::vector<blocks::BlockInstance> rows;
  Table() {
    start();
    static const char kText[] = "block = { fields = [ { name = \"value\" type = \"number\" default = 0 } ] }";
    block = blocks::create(define_type("bench: number.block", kText));
    for (u32 i = 0; i < kRows; ++i) rows.push_back(blocks::add(block));
  }
  ~Table() { blocks::destroy(block); }
};

void BM_BlocksFieldSetNumber(benchmark::State& state) {
  Table t;
  f64 v = 0.0;
  for (auto _ : state) {
    for (blocks::BlockInstance x : t.rows) blocks::field_set<f64>(t.block, x, 0, -1, v += 1.0);
  }
  state.SetItemsProcessed(state.iterations() * kRows);
}
BENCHMARK(BM_BlocksFieldSetNumber);

void BM_BlocksFieldGetNumber(benchmark::State& state) {
  Table t;
  for (auto _ : state) {
    f64 sum = 0.0;
    for (blocks::BlockInstance x : t.rows) sum += blocks::field_get<f64>(t.block, x, 0);
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(state.iterations() * kRows);
}
BENCHMARK(BM_BlocksFieldGetNumber);

// Baselines. A plain column of doubles indexed by position, and the ECS-style store: a
// column reached from an entity handle through a sparse set with a generation check.
struct Columns {
  std::vector<f64> value;
  std::vector<u32> index;
  std::vector<u32> sparse;      // entity index -> dense position
  std::vector<u32> generation;  // per entity index
  std::vector<u32> entities;    // handles: index in the low 21 bits, generation above
  Columns() : value(kRows), index(kRows), sparse(kRows + 1), generation(kRows + 1, 1) {
    for (u32 i = 0; i < kRows; ++i) {
      index[i] = i;
      sparse[i + 1] = i;
      entities.push_back((i + 1) | (1u << 21));
    }
  }
  f64* find(u32 entity) {
    u32 i = entity & ((1u << 21) - 1);
    if (i >= sparse.size() || generation[i] != entity >> 21) return nullptr;
    return &value[sparse[i]];
  }
};

void BM_SoAWriteNumber(benchmark::State& state) {
  Columns c;
  f64 v = 0.0;
  for (auto _ : state) {
    for (u32 i : c.index) c.value[i] = v += 1.0;
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * kRows);
}
BENCHMARK(BM_SoAWriteNumber);

void BM_SoAReadNumber(benchmark::State& state) {
  Columns c;
  for (auto _ : state) {
    f64 sum = 0.0;
    for (u32 i : c.index) sum += c.value[i];
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(state.iterations() * kRows);
}
BENCHMARK(BM_SoAReadNumber);

void BM_EcsWriteNumber(benchmark::State& state) {
  Columns c;
  f64 v = 0.0;
  for (auto _ : state) {
    for (u32 e : c.entities)
      if (f64* p = c.find(e)) *p = v += 1.0;
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * kRows);
}
BENCHMARK(BM_EcsWriteNumber);

void BM_EcsReadNumber(benchmark::State& state) {
  Columns c;
  for (auto _ : state) {
    f64 sum = 0.0;
    for (u32 e : c.entities)
      if (f64* p = c.find(e)) sum += *p;
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(state.iterations() * kRows);
}
BENCHMARK(BM_EcsReadNumber);

// 1M instances of a 10-field type created, then removed.
void BM_BlocksCreateRemove1M(benchmark::State& state) {
  start();
  static const char kText[] =
      "block = { fields = [\n"
      "  { name = \"a\" type = \"number\" } { name = \"b\" type = \"number\" } { name = \"c\" type = \"float3\" }\n"
      "  { name = \"d\" type = \"color\" } { name = \"e\" type = \"id32\" } { name = \"f\" type = \"boolean\" }\n"
      "  { name = \"g\" type = \"uint64\" } { name = \"h\" type = \"string\" } { name = \"i\" type = \"float2\" }\n"
      "  { name = \"j\" type = \"int32\" }\n"
      "] }";
  ID32 id = define_type("bench: wide.block", kText);
  constexpr u32 kCount = 1u << 20;
  std::vector<blocks::BlockInstance> made(kCount);
  for (auto _ : state) {
    blocks::BlockStruct b = blocks::create(id);
    for (u32 i = 0; i < kCount; ++i) made[i] = blocks::add(b, i + 1);
    for (u32 i = kCount; i-- > 0;) blocks::remove(b, made[i]);
    blocks::destroy(b);
  }
  state.SetItemsProcessed(state.iterations() * kCount);
  state.counters["instances/s"] = benchmark::Counter((double)state.iterations() * kCount, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_BlocksCreateRemove1M)->Unit(benchmark::kMillisecond)->Iterations(3);

// Writes into a child three levels below a root that has one listener, with the deliveries
// drained (every 1024 writes, as a frame would), beside the same writes with no listener.
struct Nested {
  blocks::BlockStruct root;
  blocks::BlockStruct leaf;
  blocks::BlockInstance leaf_row;
  u64 heard = 0;
  explicit Nested(bool listening) {
    start();
    static const char kText[] =
        "block = { types = [\n"
        "  { name = \"C\" fields = [ { name = \"v\" type = \"number\" } ] }\n"
        "  { name = \"B\" fields = [ { name = \"c\" type = \".C\" } ] }\n"
        "  { name = \"A\" fields = [ { name = \"b\" type = \".B\" } ] }\n"
        "] fields = [ { name = \"a\" type = \".A\" } ] }";
    root = blocks::create(define_type("bench: nested3.block", kText));
    blocks::BlockInstance x = blocks::add(root);
    blocks::BlockStruct a = blocks::field_get<blocks::BlockStruct>(root, x, 0);
    blocks::BlockStruct b = blocks::field_get<blocks::BlockStruct>(a, blocks::get_instance_at(a, 0), 0);
    leaf = blocks::field_get<blocks::BlockStruct>(b, blocks::get_instance_at(b, 0), 0);
    leaf_row = blocks::get_instance_at(leaf, 0);
    if (listening) blocks::listen(root, [this](ID32, blocks::BlockStruct, blocks::BlockInstance, const char*, u64, ID32, bool) { heard += 1; });
  }
  ~Nested() {
    frame::flush_tick_queue();
    blocks::destroy(root);
  }
};

void nested_writes(benchmark::State& state, bool listening) {
  Nested n(listening);
  f64 v = 0.0;
  for (auto _ : state) {
    for (int i = 0; i < 1024; ++i) blocks::field_set<f64>(n.leaf, n.leaf_row, 0, -1, v += 1.0);
    frame::flush_tick_queue();
  }
  state.SetItemsProcessed(state.iterations() * 1024);
  state.counters["writes/s"] = benchmark::Counter((double)state.iterations() * 1024, benchmark::Counter::kIsRate);
  if (listening && n.heard != (u64)state.iterations() * 1024) state.SkipWithError("a delivery went missing");
}
void BM_BlocksFieldSetNestedListener(benchmark::State& state) { nested_writes(state, true); }
void BM_BlocksFieldSetNestedQuiet(benchmark::State& state) { nested_writes(state, false); }
BENCHMARK(BM_BlocksFieldSetNestedListener);
BENCHMARK(BM_BlocksFieldSetNestedQuiet);

ID32 wide_type() {
  static const char kText[] =
      "block = { fields = [\n"
      "  { name = \"a\" type = \"number\" } { name = \"b\" type = \"number\" } { name = \"c\" type = \"float3\" }\n"
      "  { name = \"d\" type = \"color\" } { name = \"e\" type = \"id32\" } { name = \"f\" type = \"boolean\" }\n"
      "  { name = \"g\" type = \"uint64\" } { name = \"h\" type = \"string\" } { name = \"i\" type = \"float2\" }\n"
      "  { name = \"j\" type = \"int32\" }\n"
      "] }";
  return define_type("bench: wide.block", kText);
}

blocks::BlockStruct filled(ID32 type, u32 rows) {
  blocks::BlockStruct b = blocks::create(type);
  for (u32 i = 0; i < rows; ++i) {
    blocks::BlockInstance x = blocks::add(b, i + 1);
    blocks::field_set<f64>(b, x, 0, -1, (f64)i);
  }
  return b;
}

// 100k rows of 10 fields appended into an empty block, beside a memcpy of the same bytes.
void BM_BlocksAppend100k(benchmark::State& state) {
  start();
  ID32 type = wide_type();
  blocks::BlockStruct source = filled(type, 100000);
  for (auto _ : state) {
    blocks::BlockStruct into = blocks::create(type);
    blocks::append(into, source, false);
    state.PauseTiming();
    blocks::destroy(into);
    state.ResumeTiming();
  }
  blocks::destroy(source);
  state.SetItemsProcessed(state.iterations() * 100000);
}
BENCHMARK(BM_BlocksAppend100k)->Unit(benchmark::kMillisecond);

void BM_MemcpyRows100k(benchmark::State& state) {
  // 10 fields of the wide type: 8+8+12+16+4+4+8+4+8+4 bytes per row, plus one modified byte each.
  constexpr u64 kRow = 76 + 10;
  std::vector<u8> from(kRow * 100000, 1);
  for (auto _ : state) {
    std::vector<u8> to(from.size());
    memcpy(to.data(), from.data(), from.size());
    benchmark::DoNotOptimize(to.data());
  }
  state.SetBytesProcessed(state.iterations() * (int64_t)from.size());
}
BENCHMARK(BM_MemcpyRows100k)->Unit(benchmark::kMillisecond);

// A reloaded copy of 10k rows merged into the block in use.
void BM_BlocksMerge10k(benchmark::State& state) {
  start();
  ID32 type = wide_type();
  blocks::BlockStruct into = filled(type, 10000);
  blocks::BlockStruct file = filled(type, 10000);
  for (auto _ : state) blocks::merge_instances(into, file, true);
  blocks::destroy(into);
  blocks::destroy(file);
  state.SetItemsProcessed(state.iterations() * 10000);
}
BENCHMARK(BM_BlocksMerge10k)->Unit(benchmark::kMillisecond);

// --- tweens and content hashes ---------------------------------------------------------

// One frame tick of 10,000 running tweens on number fields of a block without history; the
// durations are long enough that none completes during the run.
void BM_AnimTick10k(benchmark::State& state) {
  start();
  static const char kText[] = "block = { fields = [ { name = \"value\" type = \"number\" default = 0 } ] }";
  blocks::BlockStruct target = blocks::create(define_type("bench: tween.block", kText));
  blocks::BlockAnims pool = blocks::anim::create();
  blocks::BlockFieldValue to;
  to.type = blocks::BlockFieldType::number;
  to.as.float64 = 1.0;
  for (u32 i = 0; i < 10000; ++i) {
    blocks::BlockInstance x = blocks::add(target);
    blocks::anim::add(pool, target, x, "value", blocks::anim::FROM_CURRENT, to, 1e9, core::id32("in_out_cubic"));
  }
  for (auto _ : state) blocks::anim::tick(pool, 1.0 / 60.0);
  state.SetItemsProcessed(state.iterations() * 10000);
  blocks::anim::destroy(pool);
  blocks::destroy(target);
  frame::flush_tick_queue();
}
BENCHMARK(BM_AnimTick10k)->Unit(benchmark::kMicrosecond);

// The reference: the same eased interpolation written into a plain array of doubles.
void BM_PlainTweenLoop10k(benchmark::State& state) {
  std::vector<f64> value(10000, 0.0), elapsed(10000, 0.0);
  for (auto _ : state) {
    for (u32 i = 0; i < 10000; ++i) {
      elapsed[i] += 1.0 / 60.0;
      f64 t = elapsed[i] / 1e9;
      f64 e = t < 0.5 ? 4 * t * t * t : 1 - 4 * (1 - t) * (1 - t) * (1 - t);
      value[i] = e;
    }
    benchmark::DoNotOptimize(value.data());
  }
  state.SetItemsProcessed(state.iterations() * 10000);
}
BENCHMARK(BM_PlainTweenLoop10k)->Unit(benchmark::kMicrosecond);

// Content hash of 4,096 rows of eight number fields and one float4 field (80 bytes a row).
void BM_BlocksHashBlock(benchmark::State& state) {
  start();
  static const char kText[] =
      "block = { fields = [ { name = \"a\" type = \"number\" } { name = \"b\" type = \"number\" } { name = \"c\" type = \"number\" }"
      " { name = \"d\" type = \"number\" } { name = \"e\" type = \"number\" } { name = \"f\" type = \"number\" }"
      " { name = \"g\" type = \"number\" } { name = \"h\" type = \"number\" } { name = \"v\" type = \"float4\" } ] }";
  blocks::BlockStruct block = blocks::create(define_type("bench: hash.block", kText));
  for (u32 i = 0; i < kRows; ++i) {
    blocks::BlockInstance x = blocks::add(block);
    for (i32 f = 0; f < 8; ++f) blocks::field_set<f64>(block, x, f, -1, (f64)(i * 8 + f));
  }
  u64 h = 0;
  for (auto _ : state) benchmark::DoNotOptimize(h += blocks::hash_64_block(block));
  state.SetBytesProcessed(state.iterations() * kRows * 80);
  blocks::destroy(block);
}
BENCHMARK(BM_BlocksHashBlock)->Unit(benchmark::kMicrosecond);

// The reference: FNV-1a 64 over the same bytes held in one buffer.
void BM_Fnv1aBytes(benchmark::State& state) {
  std::vector<u8> bytes(kRows * 80, 7);
  for (auto _ : state) benchmark::DoNotOptimize(core::hash_64(bytes.data(), bytes.size()));
  state.SetBytesProcessed(state.iterations() * kRows * 80);
}
BENCHMARK(BM_Fnv1aBytes)->Unit(benchmark::kMicrosecond);

// The reference: copying the same bytes.
void BM_MemcpyHashBytes(benchmark::State& state) {
  std::vector<u8> from(kRows * 80, 7), to(kRows * 80);
  for (auto _ : state) {
    memcpy(to.data(), from.data(), from.size());
    benchmark::DoNotOptimize(to.data());
  }
  state.SetBytesProcessed(state.iterations() * kRows * 80);
}
BENCHMARK(BM_MemcpyHashBytes)->Unit(benchmark::kMicrosecond);

}}  // namespace VORN_UNIT

// --- binary and text forms -----------------------------------------------------------------
// A block of about 10 MB in its binary form: every row writes a number, a four-double vector,
// an int and a text. Each form's write and read beside a reference over the same bytes:
// memcpy for the binary form, the VN parser alone for the text form.

namespace { namespace VORN_UNIT {

using namespace vorn;

struct FormsBlock {
  blocks::BlockStruct block = 0;
  std::vector<u8> bytes;
  std::string text;
  FormsBlock() {
    start();
    static const char kText[] =
        "block = { fields = [ { name = \"n\" type = \"number\" } { name = \"v\" type = \"f64vec4\" } "
        "{ name = \"i\" type = \"int32\" } { name = \"s\" type = \"string\" } ] }";
    block = blocks::create(define_type("bench: forms.block", kText));
    ID32 names[16];
    for (int k = 0; k < 16; ++k) names[k] = strings::add(("name " + std::to_string(k)).c_str());
    u64 size = 0;
    for (u32 r = 0; size < (10u << 20); ++r) {
      blocks::BlockInstance x = blocks::add(block, r + 1);
      blocks::field_set<f64>(block, x, 0, -1, r * 0.25);
      blocks::field_set<glm::dvec4>(block, x, 1, -1, glm::dvec4(r, r * 0.5, -1.0 * r, 1e-3 * r));
      blocks::field_set<i32>(block, x, 2, -1, (i32)r);
      blocks::field_set<u32>(block, x, 3, -1, names[r % 16]);
      size += 12 + 36 + 8 + 20;
    }
    u64 n = 0;
    u8* p = blocks::compile_to_bytes(block, n);
    bytes.assign(p, p + n);
    blocks::free_bytes(p);
    char* t = blocks::compile_to_vn(block);
    text = t;
    free(t);
  }
};

FormsBlock& forms_block() {
  static FormsBlock b;
  return b;
}

void BM_BlocksBinaryWrite10MB(benchmark::State& state) {
  FormsBlock& b = forms_block();
  for (auto _ : state) {
    u64 n = 0;
    u8* p = blocks::compile_to_bytes(b.block, n);
    benchmark::DoNotOptimize(p);
    blocks::free_bytes(p);
  }
  state.SetBytesProcessed((i64)state.iterations() * (i64)b.bytes.size());
}
BENCHMARK(BM_BlocksBinaryWrite10MB)->Unit(benchmark::kMillisecond);

void BM_BlocksBinaryRead10MB(benchmark::State& state) {
  FormsBlock& b = forms_block();
  for (auto _ : state) {
    blocks::BlockStruct p = blocks::parse(b.bytes.data(), b.bytes.size());
    benchmark::DoNotOptimize(p);
    blocks::destroy(p);
  }
  state.SetBytesProcessed((i64)state.iterations() * (i64)b.bytes.size());
}
BENCHMARK(BM_BlocksBinaryRead10MB)->Unit(benchmark::kMillisecond);

void BM_BlocksBinaryMemcpyReference(benchmark::State& state) {
  FormsBlock& b = forms_block();
  std::vector<u8> copy(b.bytes.size());
  for (auto _ : state) {
    memcpy(copy.data(), b.bytes.data(), b.bytes.size());
    benchmark::DoNotOptimize(copy.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed((i64)state.iterations() * (i64)b.bytes.size());
}
BENCHMARK(BM_BlocksBinaryMemcpyReference)->Unit(benchmark::kMillisecond);

void BM_BlocksTextWrite(benchmark::State& state) {
  FormsBlock& b = forms_block();
  for (auto _ : state) {
    char* t = blocks::compile_to_vn(b.block);
    benchmark::DoNotOptimize(t);
    free(t);
  }
  state.SetBytesProcessed((i64)state.iterations() * (i64)b.text.size());
}
BENCHMARK(BM_BlocksTextWrite)->Unit(benchmark::kMillisecond);

void BM_BlocksTextRead(benchmark::State& state) {
  FormsBlock& b = forms_block();
  for (auto _ : state) {
    blocks::BlockStruct p = blocks::create_from_vn_text(strings::add("bench"), b.text.data(), b.text.size());
    benchmark::DoNotOptimize(p);
    blocks::destroy(p);
  }
  state.SetBytesProcessed((i64)state.iterations() * (i64)b.text.size());
}
BENCHMARK(BM_BlocksTextRead)->Unit(benchmark::kMillisecond);

void BM_BlocksTextVNParseReference(benchmark::State& state) {
  FormsBlock& b = forms_block();
  for (auto _ : state) {
    VNParser parser(strings::add("bench"), b.text.data(), b.text.size(), kVNJson);
    benchmark::DoNotOptimize(parser.root.type);
  }
  state.SetBytesProcessed((i64)state.iterations() * (i64)b.text.size());
}
BENCHMARK(BM_BlocksTextVNParseReference)->Unit(benchmark::kMillisecond);

}}  // namespace VORN_UNIT
