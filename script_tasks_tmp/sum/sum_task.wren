import "vorn/io" for IO
class Task {
  construct new() {}
  run(block, start, end, thread_num) {
    var sum = 0
    for (i in start...end) sum = sum + i * i
    IO.write("/work/wt/gl77/script_tasks_tmp/sum/part_%(start).txt", "%(start) %(end) %(sum) %(block)")
  }
}
