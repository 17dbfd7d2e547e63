// A local captured in a block of the main fiber, which is left behind by a transfer.
var get = null
{
  var place = "from " + "block"
  get = Fn.new { place }
  Fiber.new {
    Sys.gc()
    var junk = []
    for (i in 0...1000) junk.add([i])
    Sys.print(get.call()) // expect: from block
  }.transfer()
}
