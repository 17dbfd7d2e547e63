#pragma once

// Jobs of a physics step on the engine's task workers: a fixed pool of jobs with reference
// counts and dependency counts, a bounded multi-producer, multi-consumer ring that workers
// drain, and barriers whose wait runs on the waiting thread every job of theirs no worker
// took (so a job that was never queued still runs). With fewer than two threads nothing is
// queued. The 3D step does not go through it yet: the library underneath steps on the
// calling thread.

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "core/runtime/core/vn/types.h"

namespace vorn::world {

class PhysicsJobSystem {
 public:
  struct Job;
  struct Barrier;

  // A counted reference to a job; the last one returns the job to the pool.
  class JobHandle {
   public:
    JobHandle() = default;
    explicit JobHandle(Job* job);  // takes a reference
    JobHandle(const JobHandle& other);
    JobHandle& operator=(JobHandle other) noexcept;
    ~JobHandle();
    Job* get() const { return job_; }
    explicit operator bool() const { return job_ != nullptr; }
    // One dependency fewer; the job is queued when none is left.
    void remove_dependency() const;
    bool done() const;

   private:
    Job* job_ = nullptr;
  };

  static constexpr u32 kMaxJobs = 8192;
  static constexpr u32 kRingCapacity = 8192;
  static constexpr u32 kMaxBarriers = 8;

  // `threads` 0 takes the task scheduler's thread count.
  explicit PhysicsJobSystem(u32 max_jobs = kMaxJobs, u32 ring_capacity = kRingCapacity, u32 threads = 0);
  // Waits for the task parts it started, then frees the ring and the pool.
  ~PhysicsJobSystem();
  PhysicsJobSystem(const PhysicsJobSystem&) = delete;
  PhysicsJobSystem& operator=(const PhysicsJobSystem&) = delete;

  u32 max_concurrency() const;
  // Takes a job from the pool (waiting, with a report, while none is free); a job without
  // dependencies is queued at once.
  JobHandle create_job(const char* name, u32 colour, std::function<void()> fn, u32 dependencies = 0);
  // Null when all kMaxBarriers are in use.
  Barrier* create_barrier();
  void destroy_barrier(Barrier* barrier);
  void barrier_add(Barrier* barrier, const JobHandle& job);
  // Returns once every job of the barrier ran, running on this thread those no worker took.
  void wait_for_jobs(Barrier* barrier);
  void queue_job(Job* job) { queue_jobs(&job, 1); }
  void queue_jobs(Job* const* jobs, u32 count);

  // Returns once every task part started so far has run.
  void wait_for_parts() const;
  // Jobs handed to the ring, task parts that ran, jobs taken from the pool now.
  u64 queued_count() const { return queued_.load(); }
  u64 parts_run() const { return parts_run_.load(); }
  u32 jobs_in_use() const;

 private:
  struct alignas(64) Cell {
    std::atomic<u64> turn{0};
    Job* job = nullptr;
  };
  bool push(Job* job);
  Job* pop();
  static void worker(u32 start, u32 end, u32 thread, void* user);
  void release(Job* job);
  friend class JobHandle;

  u32 threads_ = 0;
  // The ring: its capacity and cells (with one spare), then the producers' and consumers'
  // counters on lines of their own.
  u64 capacity_ = 0;
  std::unique_ptr<Cell[]> cells_;
  alignas(64) std::atomic<u64> head_{0};
  alignas(64) std::atomic<u64> tail_{0};
  alignas(64) std::atomic<u64> queued_{0};
  std::atomic<u64> parts_run_{0};
  std::atomic<u32> parts_in_flight_{0};
  std::unique_ptr<Job[]> jobs_;
  std::vector<u32> free_jobs_;
  mutable std::mutex pool_mutex_;
  u32 max_jobs_ = 0;
  std::unique_ptr<Barrier[]> barriers_;
};

}  // namespace vorn::world
