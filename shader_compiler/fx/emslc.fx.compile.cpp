// The fx back end's entry: picks the `stage fx` functions of a module,
// compiles them in order or on worker threads, and builds each function's
// record: IR, registers, code and io header, or the register pressure report.

#include <atomic>
#include <chrono>
#include <cstring>
#include <system_error>
#include <thread>

#include "shader_compiler/driver/emslc.log.h"
#include "shader_compiler/driver/emslc.target.h"
#include "shader_compiler/fx/emslc.fx.h"

namespace emslc::fx {
namespace {

struct FxJob {
  size_t index;
  const Node* function;
};

// A literal, possibly under unary minus or plus, as a constant.
bool fold_constant(const Node& value, Constant& out) {
  if (is_literal_kind(value.kind)) {
    out = constant_of(value);
    return true;
  }
  if (value.kind != NodeKind::unary_expression) return false;
  const Unary& u = value.as<Unary>();
  if ((u.op != UnaryOp::minus && u.op != UnaryOp::plus) || !u.operand || !fold_constant(*u.operand, out))
    return false;
  if (u.op == UnaryOp::minus)
    for (uint32_t& lane : out.lanes) {
      if (out.is_int) {
        lane = 0u - lane;
      } else {
        lane ^= 0x80000000u;
      }
    }
  return true;
}

void compile_job(std::vector<FunctionOutput>& outputs, const NodeList& declarations, const FxJob& job) {
  auto start = std::chrono::steady_clock::now();
  const StageFunction& s = job.function->as<StageFunction>();
  log_info("  [fx] compiling '%s'\n", s.name.c_str());
  FunctionOutput r = compile_function(*job.function, declarations);
  r.metas = collect_metas(s.metas);
  auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - start).count();
  r.milliseconds = static_cast<uint32_t>(ns / 1000000);
  outputs[job.index] = std::move(r);
}

void worker(std::atomic<size_t>& next, const std::vector<FxJob>& jobs, const NodeList& declarations,
            std::vector<FunctionOutput>& outputs) {
  for (;;) {
    size_t i = next.fetch_add(1);
    if (i >= jobs.size()) return;
    compile_job(outputs, declarations, jobs[i]);
  }
}

}  // namespace

void generate(Codegen& c, const Node& body, const NodeList& declarations) {
  c = Codegen{};
  c.scopes.emplace_back();
  for (const NodePtr& d : declarations) {
    if (!d || d->kind != NodeKind::const_declaration) continue;
    const ConstDeclaration& k = d->as<ConstDeclaration>();
    Constant value;
    if (!k.value || !fold_constant(*k.value, value)) continue;
    int32_t t = constant_value(c, value);
    c.names[k.name] = t;
    c.scopes.back().push_back(k.name);
  }
  Operand e = named_operand(c, "$exec_mask");
  Constant ones;
  for (uint32_t& lane : ones.lanes) lane = 1;
  int32_t k = constant_value(c, ones);
  c.emit(Op::eq, e, V(k), V(k));
  eval(c, body, false);
  c.emit(Op::end, none(), none());
}

FunctionOutput compile_function(const Node& function, const NodeList& declarations) {
  const StageFunction& s = function.as<StageFunction>();
  FunctionOutput out;
  out.name = s.name;
  out.stage = s.stage;
  std::string& messages = thread_messages();
  messages.clear();
  if (!s.body) return out;
  Codegen c;
  generate(c, *s.body, declarations);
  Allocation allocation = allocate_registers(c);
  Encoder encoder;
  encoder.registers = std::move(allocation.registers);
  for (const IrRecord& r : c.instructions) encoder.encode(c, r);
  if (encoder.highest_register > static_cast<uint32_t>(kMaxFxRegister)) {
    report("%s", pressure_report(s.name, encoder.highest_register, allocation).c_str());
  } else {
    out.bytecode = write_program(encoder);
  }
  out.error += messages;
  return out;
}

std::vector<FunctionOutput> compile(const Node& module, bool /*release*/, bool parallel) {
  const NodeList& declarations = module.as<Module>().declarations;
  std::vector<FxJob> jobs;
  for (const NodePtr& d : declarations) {
    if (!d || d->kind != NodeKind::stage_function || d->as<StageFunction>().stage != "fx") continue;
    jobs.push_back({jobs.size(), d.get()});
  }
  std::vector<FunctionOutput> outputs(jobs.size());
  if (!parallel || jobs.size() < 2) {
    for (const FxJob& job : jobs) compile_job(outputs, declarations, job);
    return outputs;
  }
  size_t count = std::max<size_t>(1, std::min<size_t>(jobs.size(), std::thread::hardware_concurrency()));
  std::atomic<size_t> next{0};
  std::vector<std::thread> threads;
  try {
    for (size_t i = 0; i < count; ++i)
      threads.emplace_back(worker, std::ref(next), std::cref(jobs), std::cref(declarations), std::ref(outputs));
  } catch (const std::system_error&) {
    // No more threads: the calling thread takes what is left.
    worker(next, jobs, declarations, outputs);
  }
  for (std::thread& t : threads) t.join();
  return outputs;
}

std::vector<FunctionOutput> back_end(const Node& module, const std::string&, bool, bool release, bool parallel) {
  return compile(module, release, parallel);
}

}  // namespace emslc::fx
