// The "physics.jobs" suite: the physics job system on the engine's task workers — a single
// thread queues nothing and the barrier runs every job, more jobs than the ring holds all
// run once, a ring gone round takes its jobs again, submissions start min(threads - 1, jobs)
// task parts, dependencies hold a job back until they are removed, and every job goes back
// to the pool.

#include <atomic>
#include <memory>
#include <vector>

#include "core/runtime/core/vorn.tasks.h"
#include "core/runtime/test/vorn.test.h"
#include "core/runtime/test/vorn.test.support.h"
#include "core/runtime/world/physics/vorn.world.physics.jobs.h"

namespace vorn::world::physics_jobs_test {

namespace { namespace VORN_UNIT {

VORN_TEST_SUITE("physics.jobs");

using Jobs = PhysicsJobSystem;

// Runs `count` counting jobs behind one barrier and waits for them.
void run_jobs(Jobs& jobs, u32 count, std::vector<std::atomic<u32>>& runs, std::vector<u32>* threads = nullptr) {
  Jobs::Barrier* barrier = jobs.create_barrier();
  for (u32 i = 0; i < count; ++i)
    jobs.barrier_add(barrier, jobs.create_job("count", 0, [&runs, threads, i] {
      runs[i].fetch_add(1);
      if (threads) (*threads)[i] = tasks::thread_number();
    }));
  jobs.wait_for_jobs(barrier);
  jobs.destroy_barrier(barrier);
}

bool each_once(const std::vector<std::atomic<u32>>& runs) {
  for (const auto& r : runs)
    if (r.load() != 1) return false;
  return true;
}

void single_thread() {
  auto jobs = std::make_unique<Jobs>(64, 64, 1);
  std::vector<std::atomic<u32>> runs(20);
  std::vector<u32> threads(20, 99);
  run_jobs(*jobs, 20, runs, &threads);
  jobs->wait_for_parts();
  bool here = true;
  for (u32 t : threads) here = here && t == tasks::thread_number();
  EXPECT("with one thread nothing is queued and no task part starts", jobs->queued_count() == 0 && jobs->parts_run() == 0);
  EXPECT("the barrier's wait runs every job once, on the waiting thread", each_once(runs) && here);
  EXPECT("every job is back in the pool", jobs->jobs_in_use() == 0);
  const i32 lines = test::count_problem_lines("were not returned to the pool", [&] { jobs.reset(); });
  EXPECT("... so the system goes without an error line", lines == 0);
}

// Counting jobs held back by one dependency each, so only `submit` queues them (in one
// submission); `finish` removes the dependencies, waits and returns every job to the pool.
struct HeldJobs {
  Jobs& jobs;
  std::vector<std::atomic<u32>> runs;
  std::vector<Jobs::JobHandle> held;
  Jobs::Barrier* barrier;
  HeldJobs(Jobs& j, u32 count) : jobs(j), runs(count), barrier(j.create_barrier()) {
    for (u32 i = 0; i < count; ++i) {
      held.push_back(jobs.create_job("held", 0, [this, i] { runs[i].fetch_add(1); }, 1));
      jobs.barrier_add(barrier, held.back());
    }
  }
  void submit() {
    std::vector<Jobs::Job*> batch;
    for (const Jobs::JobHandle& h : held) batch.push_back(h.get());
    jobs.queue_jobs(batch.data(), (u32)batch.size());
  }
  // True when every job ran once and went back to the pool.
  bool finish() {
    for (const Jobs::JobHandle& h : held) h.remove_dependency();
    jobs.wait_for_jobs(barrier);
    jobs.destroy_barrier(barrier);
    held.clear();
    jobs.wait_for_parts();
    return each_once(runs) && jobs.jobs_in_use() == 0;
  }
};

void full_ring() {
  if (tasks::thread_count() < 2) {
    VORN_SKIP("physics.jobs", "more jobs than the ring holds", "the task scheduler has one thread");
    return;
  }
  // One submission of 200 jobs into a ring of 4: no worker of it runs before the ring is full.
  Jobs jobs(256, 4);
  HeldJobs batch(jobs, 200);
  batch.submit();
  const u64 fitted = jobs.queued_count();
  EXPECT("more jobs than the ring holds: 4 fit, and all 200 run, each once", fitted == 4 && batch.finish());
  // A ring asked for with no room holds one job.
  Jobs none(64, 0);
  HeldJobs few(none, 10);
  few.submit();
  const u64 one = none.queued_count();
  EXPECT("a ring of capacity 0 holds 1: 1 fits, and all 10 run, each once", one == 1 && few.finish());
  // A ring goes round: the task parts of each round drain it (they run on workers, which are
  // not submitting), so every later round's jobs find their cells free again.
  Jobs lapped(64, 4, 4);
  bool every = true;
  for (u32 round = 0; round < 3; ++round) {
    std::vector<std::atomic<u32>> runs(4);
    run_jobs(lapped, 4, runs);
    lapped.wait_for_parts();
    every = every && each_once(runs);
  }
  EXPECT("a ring of 4 gone round three times takes all 12 jobs, and each runs once", lapped.queued_count() == 12 && every);
}

void task_parts() {
  if (tasks::thread_count() < 2) {
    VORN_SKIP("physics.jobs", "task parts", "the task scheduler has one thread");
    return;
  }
  struct Case {
    const char* what;
    u32 threads, jobs, parts;
  };
  const Case cases[] = {
      {"2 jobs on 4 threads start 2 task parts", 4, 2, 2},
      {"10 jobs on 4 threads start 3", 4, 10, 3},
      {"1 job on 2 threads starts 1", 2, 1, 1},
  };
  for (const Case& c : cases) {
    Jobs jobs(64, 64, c.threads);
    HeldJobs batch(jobs, c.jobs);
    batch.submit();
    jobs.wait_for_parts();
    const u64 parts = jobs.parts_run();
    EXPECT(c.what, parts == c.parts && batch.finish());
  }
}

void dependencies() {
  Jobs jobs(64, 64);
  std::atomic<u32> order{0};
  u32 first_at = 0, second_at = 0;
  Jobs::JobHandle second = jobs.create_job("second", 0, [&] { second_at = ++order; }, 1);
  Jobs::Barrier* barrier = jobs.create_barrier();
  jobs.barrier_add(barrier, Jobs::JobHandle{});  // an empty handle is not added
  jobs.barrier_add(nullptr, second);             // nor anything to no barrier
  jobs.barrier_add(barrier, second);
  jobs.barrier_add(barrier, jobs.create_job("first", 0, [&, second] {
    first_at = ++order;
    second.remove_dependency();
  }));
  jobs.wait_for_jobs(barrier);
  jobs.destroy_barrier(barrier);
  EXPECT("a job runs only after its dependency is removed", first_at == 1 && second_at == 2 && second.done());
  second = {};
  jobs.wait_for_parts();
  EXPECT("and every job goes back to the pool", jobs.jobs_in_use() == 0);
  // A job reads as not done while it runs, on whichever thread runs it, and done once it ran.
  {
    std::atomic<i32> while_running{-1};
    Jobs::JobHandle self;
    self = jobs.create_job("self", 0, [&] { while_running.store(self.done() ? 1 : 0); }, 1);
    Jobs::Barrier* b = jobs.create_barrier();
    jobs.barrier_add(b, self);
    self.remove_dependency();
    jobs.wait_for_jobs(b);
    jobs.destroy_barrier(b);
    EXPECT("a job is not done while it runs, and done after", while_running.load() == 0 && self.done());
    self = {};
    jobs.wait_for_parts();
  }
  // On four threads a held job goes to the workers' ring when its last dependency is removed,
  // not before.
  {
    Jobs wide(64, 64, 4);
    std::atomic<u32> ran{0};
    Jobs::JobHandle held = wide.create_job("held", 0, [&] { ran.fetch_add(1); }, 2);
    Jobs::Barrier* b = wide.create_barrier();
    wide.barrier_add(b, held);
    const u64 made = wide.queued_count();
    held.remove_dependency();
    const u64 one_left = wide.queued_count();
    held.remove_dependency();
    const u64 freed = wide.queued_count();
    wide.wait_for_jobs(b);
    wide.destroy_barrier(b);
    held = {};
    wide.wait_for_parts();
    EXPECT("a job of two dependencies is queued when the second is removed, and runs once",
           made == 0 && one_left == 0 && freed == 1 && ran.load() == 1);
  }
  std::vector<Jobs::Barrier*> taken;
  while (Jobs::Barrier* b = jobs.create_barrier()) taken.push_back(b);
  EXPECT("there are 8 barriers", taken.size() == Jobs::kMaxBarriers);
  for (Jobs::Barrier* b : taken) jobs.destroy_barrier(b);
}

// A pool of two jobs taken again and again: each new job runs, whatever its slot ran before;
// jobs made free of dependencies are queued as they are made.
void reused_pool() {
  Jobs jobs(2, 64, 1);
  Jobs::Barrier* kept = jobs.create_barrier();
  std::vector<std::atomic<u32>> once(2);
  for (u32 i = 0; i < 2; ++i) jobs.barrier_add(kept, jobs.create_job("count", 0, [&once, i] { once[i].fetch_add(1); }));
  jobs.wait_for_jobs(kept);
  EXPECT("a barrier's wait gives its jobs back to the pool before the barrier goes", each_once(once) && jobs.jobs_in_use() == 0);
  jobs.destroy_barrier(kept);
  bool every = true;
  for (i32 round = 0; round < 5; ++round) {
    std::vector<std::atomic<u32>> runs(2);
    run_jobs(jobs, 2, runs);
    every = every && each_once(runs);
  }
  EXPECT("five rounds of two jobs in a pool of two: every job runs once", every && jobs.jobs_in_use() == 0);
  // Whether a task thread pops the queued jobs before the barrier's wait runs them depends on the
  // host; jobs left in the ring go back to the pool when the system goes.
  auto wide = std::make_unique<Jobs>(64, 64, 4);
  std::vector<std::atomic<u32>> runs(3);
  run_jobs(*wide, 3, runs);
  wide->wait_for_parts();
  const bool queued = wide->queued_count() == 3;
  const i32 lines = vorn::test::count_problem_lines("", [&] { wide.reset(); });
  EXPECT("on four threads, three jobs without dependencies are queued as they are made, run once and given back",
         queued && each_once(runs) && lines == 0);
}

void register_physics_jobs_tests() {
  vorn::test::register_test("physics.jobs", "one thread", single_thread);
  vorn::test::register_test("physics.jobs", "a full ring", full_ring);
  vorn::test::register_test("physics.jobs", "task parts", task_parts);
  vorn::test::register_test("physics.jobs", "dependencies and barriers", dependencies);
  vorn::test::register_test("physics.jobs", "a pool taken again, jobs queued as made", reused_pool);
}

VORN_TEST_REGISTRAR(register_physics_jobs_tests);

}}  // namespace VORN_UNIT

}  // namespace vorn::world::physics_jobs_test
