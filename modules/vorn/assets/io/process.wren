import "vorn: blocks" for Block

// Child processes described by "vorn: io/process.block" blocks: the argument list is the
// child's argument vector (the first element names the program; no shell reads it). Pipes
// are streams of "vorn: io/stream". Processes are numbers; 0 is none.
class Process {
  foreign static create_(block)
  foreign static run_(block)
  foreign static pid(process)
  foreign static input(process)
  foreign static output(process)
  foreign static errors(process)
  foreign static kill(process, force)
  foreign static wait(process)
  foreign static poll(process)
  foreign static valid(process)
  foreign static close(process)

  // A process block of one row: args is a list of Strings; options may set "cwd" (a String),
  // "stdin", "stdout", "stderr" ("inherited", "ignore" or "pipe"), "stderr_to_stdout" and
  // "background" (Bools). Destroy it with Block.destroy once used.
  static block(args, options) {
    if (!(args is List) || args.isEmpty) Fiber.abort("Process needs a list of arguments")
    var block = Block.create("vorn: io/process.block")
    if (block == 0) Fiber.abort("the block type `vorn: io/process.block` is not defined")
    var row = Block.add(block, 0)
    var field = Block.field_index(block, "args")
    var at = 0
    for (arg in args) {
      if (!(arg is String)) Fiber.abort("process arguments must be Strings")
      Block.field_array_add(block, row, field)
      Block.field_set(block, row, field, at, arg)
      at = at + 1
    }
    if (options != null) {
      for (key in ["cwd", "stdin", "stdout", "stderr", "stderr_to_stdout", "background"]) {
        if (options.containsKey(key)) Block.field_set_path(block, row, key, options[key])
      }
    }
    return block
  }

  // Runs the program to its end; everything it wrote to standard output, or null when it did
  // not start.
  static run(args) { run(args, null) }
  static run(args, options) {
    var block = Process.block(args, options)
    var out = run_(block)
    Block.destroy(block)
    return out
  }

  // Starts the program; its handle, or 0 when it did not start.
  static create(args, options) {
    var block = Process.block(args, options)
    var process = create_(block)
    Block.destroy(block)
    return process
  }
}
