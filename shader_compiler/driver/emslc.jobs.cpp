// The stage-function job list and its run, shared by the text back ends.

#include "shader_compiler/driver/emslc.jobs.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>

#include "core/runtime/core/vorn.tasks.scheduler.h"
#include "shader_compiler/driver/emslc.requirements.h"
#include "shader_compiler/front/emslc.parse.h"
#include "shader_compiler/front/emslc.preludes.h"
#include "shader_compiler/driver/emslc.target.h"

namespace emslc {
namespace {

struct JobRun {
  const std::vector<StageJob>& jobs;
  std::vector<FunctionOutput>& outputs;
  const char* label;
  const StageWork& work;
  std::atomic<size_t> next{0};
};

void run_one_job(JobRun& run, const StageJob& job) {
  const StageFunction& s = job.function->as<StageFunction>();
  FunctionOutput out;
  out.name = s.name + (job.instanced ? ".instanced" : "");
  out.stage = s.stage;
  const auto start = std::chrono::steady_clock::now();
  try {
    // A worker's stack may be shorter than an emitter's walk of a tree at the nesting limit.
    if (!vorn::stack::run_with(kNestingStack, [&] { run.work(out, job); }))
      throw std::runtime_error("no thread with the stack for the emitter could start");
  } catch (const std::exception& e) {
    out.spirv.clear();
    out.bytecode.clear();
    out.error = std::string(run.label) + ": " + out.name + ": " + e.what() + "\n";
  } catch (...) {
    out.spirv.clear();
    out.bytecode.clear();
    out.error = std::string(run.label) + ": " + out.name + ": unknown failure\n";
  }
  const auto ns =
      std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - start).count();
  out.milliseconds = static_cast<uint32_t>(ns / 1000000);
  try {
    out.metas = collect_metas(s.metas);
    if (job.instanced) out.metas.push_back(Meta{"instanced", std::nullopt});
  } catch (...) {
    out.error += std::string(run.label) + ": " + out.name + ": its attributes could not be copied\n";
  }
  run.outputs[job.index] = std::move(out);
}

void claim_jobs(JobRun& run) {
  for (;;) {
    const size_t i = run.next.fetch_add(1);
    if (i >= run.jobs.size()) return;
    run_one_job(run, run.jobs[i]);
  }
}

// Workers kept for the whole process: a thread that exits hands its stack back
// with a TLB shootdown on every core, which cost more than the checks it ran.
// One run at a time uses them; the caller claims jobs beside them.
class WorkerPool {
 public:
  ~WorkerPool() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stopping_ = true;
    }
    wake_.notify_all();
    for (std::thread& t : threads_) t.join();
  }

  // False when another run holds the pool.
  bool run(JobRun& run, size_t helpers) {
    std::unique_lock<std::mutex> busy(run_mutex_, std::try_to_lock);
    if (!busy.owns_lock()) return false;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      while (threads_.size() < helpers) {
        try {
          threads_.emplace_back([this] { serve(); });
        } catch (...) {
          break;  // fewer helpers; the caller takes the rest
        }
      }
      current_ = &run;
      wanted_ = std::min(helpers, threads_.size());
      ++generation_;
    }
    wake_.notify_all();
    claim_jobs(run);
    std::unique_lock<std::mutex> lock(mutex_);
    done_.wait(lock, [this] { return working_ == 0; });
    current_ = nullptr;  // a helper waking late finds nothing to join
    wanted_ = 0;
    return true;
  }

 private:
  void serve() {
    uint64_t seen = 0;
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
      wake_.wait(lock, [&] { return stopping_ || (generation_ != seen && current_ && wanted_ > 0); });
      if (stopping_) return;
      seen = generation_;
      --wanted_;
      ++working_;
      JobRun* run = current_;
      lock.unlock();
      claim_jobs(*run);
      lock.lock();
      if (--working_ == 0) done_.notify_all();
    }
  }

  std::mutex run_mutex_;
  std::mutex mutex_;
  std::condition_variable wake_, done_;
  std::vector<std::thread> threads_;
  JobRun* current_ = nullptr;
  size_t wanted_ = 0, working_ = 0;
  uint64_t generation_ = 0;
  bool stopping_ = false;
};

WorkerPool& worker_pool() {
  static WorkerPool pool;
  return pool;
}

}  // namespace

std::vector<StageJob> list_stage_jobs(const NodeList& declarations, std::string_view target_name) {
  const TargetFeatures features = parse_glsl_target(target_name);
  const bool storage = features.has[1];
  std::vector<StageJob> jobs;
  for (const NodePtr& d : declarations) {
    if (!d || d->kind != NodeKind::stage_function) continue;
    if (d->as<StageFunction>().stage == "fx") continue;
    if (!requirement_name(features, declarations, *d).empty()) continue;
    jobs.push_back({jobs.size(), d.get(), false});
    if (storage && uses_instanced_block(declarations, *d)) jobs.push_back({jobs.size(), d.get(), true});
  }
  return jobs;
}

size_t stage_job_threads(size_t jobs) {
  return std::max<size_t>(1, std::min<size_t>(jobs, vorn::tasks::sched::processor_count()));
}

std::vector<FunctionOutput> run_stage_jobs(const NodeList& declarations, std::string_view target_name,
                                           bool parallel, const char* label, const StageWork& work) {
  const std::vector<StageJob> jobs = list_stage_jobs(declarations, target_name);
  std::vector<FunctionOutput> outputs(jobs.size());
  JobRun run{jobs, outputs, label, work};
  if (!parallel || jobs.size() < 2) {
    for (const StageJob& job : jobs) run_one_job(run, job);
    return outputs;
  }
  const size_t count = stage_job_threads(jobs.size());
  if (worker_pool().run(run, count - 1)) return outputs;
  // Another run holds the pool: threads of this run's own.
  std::vector<std::thread> workers;
  bool short_of_workers = false;
  for (size_t i = 0; i < count; ++i) {
    try {
      workers.emplace_back([&run] { claim_jobs(run); });
    } catch (...) {
      short_of_workers = true;  // the calling thread takes the remaining jobs
      break;
    }
  }
  if (short_of_workers || workers.empty()) claim_jobs(run);
  for (std::thread& t : workers) t.join();
  return outputs;
}

std::string problem_report(std::string_view label, const std::string& name, const std::vector<EmitProblem>& problems,
                           std::string_view target) {
  if (problems.empty()) return {};
  const char* prelude = prelude_for_target(target);
  const std::string_view text = prelude ? prelude : "";
  const int32_t prelude_lines = static_cast<int32_t>(std::count(text.begin(), text.end(), '\n'));
  std::string out;
  for (const EmitProblem& p : problems) {
    const std::string line = p.line > prelude_lines ? "line " + std::to_string(p.line - prelude_lines)
                                                    : "prelude line " + std::to_string(p.line);
    out += std::string(label) + ": " + name + ": " + line + ": " + p.what + "\n";
  }
  return out;
}

}  // namespace emslc
