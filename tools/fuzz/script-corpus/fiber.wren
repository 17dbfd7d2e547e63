var f = Fiber.new {|x| Fiber.yield(x * 2) }
var m = {"a": [1, 2.5e3, "s%(1 + 2)"], 2: null}
if (!(m is Map)) Fiber.abort("no") else { while (true) break }
