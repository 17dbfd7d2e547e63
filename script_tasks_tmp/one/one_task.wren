import "vorn/io" for IO
class Task {
  construct new() {}
  run(block, start, end, thread_num) { IO.write("/work/wt/gl77/script_tasks_tmp/one/range.txt", "%(start) %(end)") }
}
