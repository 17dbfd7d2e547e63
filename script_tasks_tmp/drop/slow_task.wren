class Task {
  construct new() {}
  run(block, start, end, thread_num) {
    var x = 0
    for (i in 0...20000) x = x + i
  }
}
