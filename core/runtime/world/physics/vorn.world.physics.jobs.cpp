// The physics job system: the job pool, the turn-counter ring, the task-set submission with
// its per-thread submit flag, and barriers that run what no worker took.

#include "core/runtime/world/physics/vorn.world.physics.jobs.h"

#include <spdlog/spdlog.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include "core/runtime/core/vorn.tasks.h"

namespace vorn::world {

namespace {
// Set while this thread submits a task set: a part the scheduler runs inline on it returns at
// once instead of draining the ring inside the submission.
thread_local u8 t_submitting = 0;
}  // namespace

struct PhysicsJobSystem::Job {
  PhysicsJobSystem* owner = nullptr;
  const char* name = nullptr;
  u32 colour = 0;
  std::function<void()> fn;
  std::atomic<u32> refs{0};
  std::atomic<u32> dependencies{0};
  std::atomic<u8> state{0};  // 0 waiting, 1 running, 2 done
  u32 index = 0;

  // Runs the job when it is free of dependencies and no one else took it.
  bool try_execute() {
    if (dependencies.load(std::memory_order_acquire) != 0) return false;
    u8 expected = 0;
    if (!state.compare_exchange_strong(expected, 1, std::memory_order_acq_rel)) return false;
    fn();
    state.store(2, std::memory_order_release);
    return true;
  }
};

struct PhysicsJobSystem::Barrier {
  bool in_use = false;
  std::vector<JobHandle> jobs;
};

// --- handles ------------------------------------------------------------------------------

PhysicsJobSystem::JobHandle::JobHandle(Job* job) : job_(job) {
  if (job_) job_->refs.fetch_add(1, std::memory_order_relaxed);
}
PhysicsJobSystem::JobHandle::JobHandle(const JobHandle& other) : JobHandle(other.job_) {}
PhysicsJobSystem::JobHandle& PhysicsJobSystem::JobHandle::operator=(JobHandle other) noexcept {
  std::swap(job_, other.job_);
  return *this;
}
PhysicsJobSystem::JobHandle::~JobHandle() {
  if (job_) job_->owner->release(job_);
}
void PhysicsJobSystem::JobHandle::remove_dependency() const {
  if (job_ && job_->dependencies.fetch_sub(1, std::memory_order_acq_rel) == 1) job_->owner->queue_job(job_);
}
bool PhysicsJobSystem::JobHandle::done() const { return job_ && job_->state.load(std::memory_order_acquire) == 2; }

// --- the system ---------------------------------------------------------------------------

PhysicsJobSystem::PhysicsJobSystem(u32 max_jobs, u32 ring_capacity, u32 threads)
    : threads_(threads), capacity_(std::max<u32>(ring_capacity, 1)), max_jobs_(std::max<u32>(max_jobs, 1)) {
  cells_.reset(new Cell[capacity_ + 1]);
  jobs_.reset(new Job[max_jobs_]);
  free_jobs_.reserve(max_jobs_);
  for (u32 i = max_jobs_; i-- > 0;) {
    jobs_[i].owner = this;
    jobs_[i].index = i;
    free_jobs_.push_back(i);
  }
  barriers_.reset(new Barrier[kMaxBarriers]);
}

void PhysicsJobSystem::wait_for_parts() const {
  while (parts_in_flight_.load(std::memory_order_acquire) != 0) std::this_thread::yield();
}

PhysicsJobSystem::~PhysicsJobSystem() {
  wait_for_parts();
  for (u32 i = 0; i < kMaxBarriers; ++i) barriers_[i].jobs.clear();
  // Jobs still in the ring hold a reference each.
  while (Job* job = pop()) release(job);
  if (jobs_in_use() != 0) spdlog::error("vorn / world / physics / jobs / {} jobs were not returned to the pool\n", jobs_in_use());
}

u32 PhysicsJobSystem::max_concurrency() const { return threads_ ? threads_ : tasks::thread_count(); }

u32 PhysicsJobSystem::jobs_in_use() const {
  std::lock_guard<std::mutex> lock(pool_mutex_);
  return max_jobs_ - (u32)free_jobs_.size();
}

PhysicsJobSystem::JobHandle PhysicsJobSystem::create_job(const char* name, u32 colour, std::function<void()> fn, u32 dependencies) {
  Job* job = nullptr;
  for (;;) {
    {
      std::lock_guard<std::mutex> lock(pool_mutex_);
      if (!free_jobs_.empty()) {
        job = &jobs_[free_jobs_.back()];
        free_jobs_.pop_back();
      }
    }
    if (job) break;
    spdlog::warn("no physics jobs available\n");
    std::this_thread::sleep_for(std::chrono::microseconds(100));
  }
  job->name = name;
  job->colour = colour;
  job->fn = std::move(fn);
  job->dependencies.store(dependencies, std::memory_order_relaxed);
  job->state.store(0, std::memory_order_relaxed);
  JobHandle handle(job);
  if (dependencies == 0) queue_job(job);
  return handle;
}

void PhysicsJobSystem::release(Job* job) {
  if (job->refs.fetch_sub(1, std::memory_order_acq_rel) != 1) return;
  job->fn = nullptr;
  std::lock_guard<std::mutex> lock(pool_mutex_);
  if (job->index >= max_jobs_) {
    spdlog::error("vorn / world / physics / jobs / index < mNumObjectsAllocated\n");
    return;
  }
  free_jobs_.push_back(job->index);
}

PhysicsJobSystem::Barrier* PhysicsJobSystem::create_barrier() {
  for (u32 i = 0; i < kMaxBarriers; ++i)
    if (!barriers_[i].in_use) {
      barriers_[i].in_use = true;
      return &barriers_[i];
    }
  return nullptr;
}

void PhysicsJobSystem::destroy_barrier(Barrier* barrier) {
  if (!barrier) return;
  barrier->jobs.clear();
  barrier->in_use = false;
}

void PhysicsJobSystem::barrier_add(Barrier* barrier, const JobHandle& job) {
  if (barrier && job) barrier->jobs.push_back(job);
}

void PhysicsJobSystem::wait_for_jobs(Barrier* barrier) {
  if (!barrier) return;
  for (;;) {
    bool all_done = true, ran = false;
    for (const JobHandle& h : barrier->jobs) {
      if (h.done()) continue;
      all_done = false;
      ran = h.get()->try_execute() || ran;
    }
    if (all_done) break;
    if (!ran) std::this_thread::yield();
  }
  barrier->jobs.clear();
}

void PhysicsJobSystem::queue_jobs(Job* const* jobs, u32 count) {
  const u32 n = max_concurrency();
  if (n < 2 || count == 0) return;  // the barriers' waits run them
  for (u32 i = 0; i < count; ++i) {
    jobs[i]->refs.fetch_add(1, std::memory_order_relaxed);
    if (push(jobs[i])) {
      queued_.fetch_add(1, std::memory_order_relaxed);
    } else {
      release(jobs[i]);  // a full ring leaves the job to its barrier
    }
  }
  const u32 parts = std::min(n - 1, count);
  parts_in_flight_.fetch_add(parts, std::memory_order_acq_rel);
  t_submitting = 1;
  tasks::run(worker, this, parts);
  t_submitting = 0;
}

void PhysicsJobSystem::worker(u32 start, u32 end, u32, void* user) {
  auto* self = static_cast<PhysicsJobSystem*>(user);
  self->parts_run_.fetch_add(end - start, std::memory_order_relaxed);
  if (!t_submitting)
    while (Job* job = self->pop()) {
      job->try_execute();
      self->release(job);
    }
  self->parts_in_flight_.fetch_sub(end - start, std::memory_order_acq_rel);
}

bool PhysicsJobSystem::push(Job* job) {
  u64 h = head_.load(std::memory_order_relaxed);
  for (;;) {
    Cell& cell = cells_[h % capacity_];
    const u64 lap = 2 * (h / capacity_);
    if (cell.turn.load(std::memory_order_acquire) == lap) {
      if (head_.compare_exchange_weak(h, h + 1, std::memory_order_relaxed)) {
        cell.job = job;
        cell.turn.store(lap + 1, std::memory_order_release);
        return true;
      }
      continue;  // h holds the new head
    }
    const u64 again = head_.load(std::memory_order_relaxed);
    if (again == h) return false;  // full
    h = again;
  }
}

PhysicsJobSystem::Job* PhysicsJobSystem::pop() {
  u64 t = tail_.load(std::memory_order_relaxed);
  for (;;) {
    Cell& cell = cells_[t % capacity_];
    const u64 lap = 2 * (t / capacity_);
    if (cell.turn.load(std::memory_order_acquire) == lap + 1) {
      if (tail_.compare_exchange_weak(t, t + 1, std::memory_order_relaxed)) {
        Job* job = cell.job;
        cell.turn.store(lap + 2, std::memory_order_release);
        return job;
      }
      continue;
    }
    const u64 again = tail_.load(std::memory_order_relaxed);
    if (again == t) return nullptr;  // empty
    t = again;
  }
}

}  // namespace vorn::world
