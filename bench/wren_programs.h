#pragma once

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

// The script VM benchmark programs, each with its Lua counterpart where it has one
// (wren_vm.bench.cpp, wren_debugger.bench.cpp), and the output both must print.
//
// The first six are the VM's own benchmark suite and its Lua programs: the same loops on the
// same data on both sides (fib, for, method_call, binary_trees, map_string; fibers has no Lua
// counterpart). Each times its measured part itself, as that suite does: its last line is
// "elapsed: <CPU seconds>", which the runner takes as the iteration's time; what the program
// prints before it is its result. The Lua programs keep the suite's own forms: `for` fills a
// table from index 0 and walks it with pairs, fib is a global function, method_call's classes
// are metatables in globals. This VM's `Sys` class is what the suite's Wren programs call
// `System` (the same print and clock).
//
// The rest are the engine's own programs (no counterpart elsewhere); they print nothing, check
// their result themselves, and are timed whole by the runner. Where the Lua program keeps its
// state in locals, the Wren program does too (a block at module level).

namespace vorn_bench {

struct Program {
  const char* name;
  std::string wren;
  std::string lua;       // empty: no Lua counterpart
  std::string expected;  // what both print before the "elapsed: " line
};

namespace programs_detail {

// The word lists the string-key map program builds its keys from (adverb adjective animal),
// written once for both languages: a Wren list literal and a Lua table constructor differ only
// in their brackets.
inline const char* const kAdverbs = R"("moderately", "really", "slightly", "very")";

inline const char* const kAdjectives =
    R"("abandoned", "able", "absolute", "academic", "acceptable", "acclaimed",
  "accomplished", "accurate", "aching", "acidic", "acrobatic", "active",
  "actual", "adept", "admirable", "admired", "adolescent", "adorable", "adored",
  "advanced", "adventurous", "affectionate", "afraid", "aged", "aggravating",
  "aggressive", "agile", "agitated", "agonizing", "agreeable", "ajar",
  "alarmed", "alarming", "alert", "alienated", "alive", "all", "altruistic",
  "amazing", "ambitious", "ample", "amused", "amusing", "anchored", "ancient",
  "angelic", "angry", "anguished", "animated", "annual", "another", "antique",
  "anxious", "any", "apprehensive", "appropriate", "apt", "arctic", "arid",
  "aromatic", "artistic", "ashamed", "assured", "astonishing", "athletic",
  "attached", "attentive", "attractive", "austere", "authentic", "authorized",
  "automatic", "avaricious", "average", "aware", "awesome", "awful", "awkward",
  "babyish", "back", "bad", "baggy", "bare", "barren", "basic", "beautiful",
  "belated", "beloved", "beneficial", "best", "better", "bewitched", "big",
  "big-hearted", "biodegradable", "bite-sized", "bitter", "black",
  "black-and-white", "bland", "blank", "blaring", "bleak", "blind", "blissful",
  "blond", "blue", "blushing", "bogus", "boiling", "bold", "bony", "boring",
  "bossy", "both", "bouncy", "bountiful", "bowed", "brave", "breakable",
  "brief", "bright", "brilliant", "brisk", "broken", "bronze", "brown",
  "bruised", "bubbly", "bulky", "bumpy", "buoyant", "burdensome", "burly",
  "bustling", "busy", "buttery", "buzzing", "calculating", "calm", "candid",
  "canine", "capital", "carefree", "careful", "careless", "caring", "cautious",
  "cavernous", "celebrated", "charming", "cheap", "cheerful", "cheery", "chief",
  "chilly", "chubby", "circular", "classic", "clean", "clear", "clear-cut",
  "clever", "close", "closed", "cloudy", "clueless", "clumsy", "cluttered",
  "coarse", "cold", "colorful", "colorless", "colossal", "comfortable",
  "common", "compassionate", "competent", "complete", "complex", "complicated",
  "composed", "concerned", "concrete", "confused", "conscious", "considerate",
  "constant", "content", "conventional", "cooked", "cool", "cooperative",
  "coordinated", "corny", "corrupt", "costly", "courageous", "courteous",
  "crafty")";

inline const char* const kAnimals =
    R"("aardvark", "african buffalo", "albatross", "alligator", "alpaca", "ant",
  "anteater", "antelope", "ape", "armadillo", "baboon", "badger", "barracuda",
  "bat", "bear", "beaver", "bee", "bison", "black panther", "blue jay", "boar",
  "butterfly", "camel", "capybara", "carduelis", "caribou", "cassowary", "cat",
  "caterpillar", "cattle", "chamois", "cheetah", "chicken", "chimpanzee",
  "chinchilla", "chough", "clam", "cobra", "cockroach", "cod", "cormorant",
  "coyote", "crab", "crane", "crocodile", "crow", "curlew", "deer", "dinosaur",
  "dog", "dolphin", "domestic pig", "donkey", "dotterel", "dove", "dragonfly",
  "duck", "dugong", "dunlin", "eagle", "echidna", "eel", "elephant seal",
  "elephant", "elk", "emu", "falcon", "ferret", "finch", "fish", "flamingo",
  "fly", "fox", "frog", "gaur", "gazelle", "gerbil", "giant panda", "giraffe",
  "gnat", "goat", "goldfish", "goose", "gorilla", "goshawk", "grasshopper",
  "grouse", "guanaco", "guinea fowl", "guinea pig", "gull", "hamster", "hare",
  "hawk", "hedgehog", "heron", "herring", "hippopotamus", "hornet", "horse",
  "human", "hummingbird", "hyena", "ibex", "ibis", "jackal", "jaguar", "jay",
  "jellyfish", "kangaroo", "kingfisher", "koala", "komodo dragon", "kookabura",
  "kouprey", "kudu", "lapwing", "lark", "lemur", "leopard", "lion", "llama",
  "lobster", "locust", "loris", "louse", "lyrebird", "magpie", "mallard",
  "manatee", "mandrill", "mantis", "marten", "meerkat", "mink", "mole",
  "mongoose", "monkey", "moose", "mosquito", "mouse", "mule", "narwhal", "newt",
  "nightingale", "octopus", "okapi", "opossum", "oryx", "ostrich", "otter",
  "owl", "oyster", "parrot", "partridge", "peafowl", "pelican", "penguin",
  "pheasant", "pigeon", "pinniped", "polar bear", "pony", "porcupine",
  "porpoise", "prairie dog", "quail", "quelea", "quetzal", "rabbit", "raccoon",
  "ram", "rat", "raven", "red deer", "red panda", "reindeer", "rhinoceros",
  "rook", "salamander", "salmon", "sand dollar", "sandpiper", "sardine",
  "scorpion", "sea lion", "sea urchin", "seahorse", "shark", "sheep", "shrew",
  "skunk", "snail", "snake", "sparrow", "spider", "spoonbill", "squid",
  "wallaby", "wildebeest")";

inline std::string wren_list(const char* name, const char* words) {
  return std::string("var ") + name + " = [\n  " + words + "\n]\n";
}

inline std::string lua_list(const char* name, const char* words) {
  return std::string("local ") + name + " = {\n  " + words + "\n}\n";
}

// fib: the 28th Fibonacci number by plain recursion, five times.
inline Program fib() {
  return {"fib",
          "class Fib {\n  static get(n) {\n    if (n < 2) return n\n    return get(n - 1) + get(n - 2)\n  }\n}\n\n"
          "var start = Sys.clock\nfor (i in 1..5) {\n  Sys.print(Fib.get(28))\n}\n"
          "Sys.print(\"elapsed: %(Sys.clock - start)\")\n",
          "function fib(n)\n  if n < 2 then return n end\n  return fib(n - 2) + fib(n - 1)\nend\n\n"
          "local start = os.clock()\nfor i = 1, 5 do\n  io.write(fib(28) .. \"\\n\")\nend\n"
          "io.write(string.format(\"elapsed: %.8f\\n\", os.clock() - start))\n",
          "317811\n317811\n317811\n317811\n317811\n"};
}

// for: a million numbers appended to a list, then summed walking the list.
inline Program for_loop() {
  return {"for",
          "var list = []\n\nvar start = Sys.clock\nfor (i in 0...1000000) list.add(i)\n\n"
          "var sum = 0\nfor (i in list) sum = sum + i\n\nSys.print(sum)\n"
          "Sys.print(\"elapsed: %(Sys.clock - start)\")\n",
          "local start = os.clock()\nlocal list = {}\nfor i = 0, 999999 do\n  list[i] = i\nend\n\n"
          "local sum = 0\nfor k, i in pairs(list) do\n  sum = sum + i\nend\nio.write(sum .. \"\\n\")\n"
          "io.write(string.format(\"elapsed: %.8f\\n\", os.clock() - start))\n",
          "499999500000\n"};
}

// method_call: a toggle and a toggle flipping every third call, each activated and read a
// million times (ten calls a loop turn).
inline Program method_call() {
  std::string wren =
      "class Toggle {\n  construct new(startState) {\n    _state = startState\n  }\n\n"
      "  value { _state }\n  activate {\n    _state = !_state\n    return this\n  }\n}\n\n"
      "class NthToggle is Toggle {\n  construct new(startState, maxCounter) {\n    super(startState)\n"
      "    _countMax = maxCounter\n    _count = 0\n  }\n\n"
      "  activate {\n    _count = _count + 1\n    if (_count >= _countMax) {\n      super.activate\n      _count = 0\n"
      "    }\n\n    return this\n  }\n}\n\n"
      "var start = Sys.clock\nvar n = 100000\nvar val = true\nvar toggle = Toggle.new(val)\n\n"
      "for (i in 0...n) {\n";
  for (int i = 0; i < 10; i++) wren += "  val = toggle.activate.value\n";
  wren += "}\n\nSys.print(toggle.value)\n\nval = true\nvar ntoggle = NthToggle.new(val, 3)\n\nfor (i in 0...n) {\n";
  for (int i = 0; i < 10; i++) wren += "  val = ntoggle.activate.value\n";
  wren += "}\n\nSys.print(ntoggle.value)\nSys.print(\"elapsed: %(Sys.clock - start)\")\n";
  std::string lua =
      "Toggle = {}\n\nfunction Toggle:value ()\n  return self.state\nend\n\n"
      "function Toggle:activate ()\n  self.state = not self.state\n  return self\nend\n\n"
      "function Toggle:new (start_state)\n  local o = {state = start_state}\n  self.__index =self\n"
      "  setmetatable(o, self)\n  return o\nend\n\n"
      "NthToggle = Toggle:new()\n\n"
      "function NthToggle:activate ()\n  self.counter = self.counter + 1\n  if self.counter >= self.count_max then\n"
      "    Toggle.activate(self)\n    self.counter = 0\n  end\n  return self\nend\n\n"
      "function NthToggle:new (start_state, max_counter)\n  local o = Toggle.new(self, start_state)\n"
      "  o.count_max = max_counter\n  o.counter = 0\n  return o\nend\n\n"
      "function main ()\n  local start = os.clock()\n  local N = 100000\n\n  local val = 1\n"
      "  local toggle = Toggle:new(val)\n  for i=1,N do\n";
  for (int i = 0; i < 10; i++) lua += "    val = toggle:activate():value()\n";
  lua += "  end\n  print(val and \"true\" or \"false\")\n\n  val = 1\n  local ntoggle = NthToggle:new(val, 3)\n  for i=1,N do\n";
  for (int i = 0; i < 10; i++) lua += "    val = ntoggle:activate():value()\n";
  lua +=
      "  end\n  print(val and \"true\" or \"false\")\n"
      "  io.write(string.format(\"elapsed: %.8f\\n\", os.clock() - start))\nend\n\nmain()\n";
  return {"method_call", wren, lua, "true\nfalse\n"};
}

// binary_trees: a stretch tree of depth 13, a long-lived tree of depth 12, and 2^12 / 4^k
// pairs of trees of depths 4, 6, ..., 12 made and checked.
inline Program binary_trees() {
  return {"binary_trees",
          "class Tree {\n  construct new(item, depth) {\n    _item = item\n    if (depth > 0) {\n"
          "      var item2 = item + item\n      depth = depth - 1\n      _left = Tree.new(item2 - 1, depth)\n"
          "      _right = Tree.new(item2, depth)\n    }\n  }\n\n"
          "  check {\n    if (_left == null) {\n      return _item\n    }\n\n"
          "    return _item + _left.check - _right.check\n  }\n}\n\n"
          "var minDepth = 4\nvar maxDepth = 12\nvar stretchDepth = maxDepth + 1\n\nvar start = Sys.clock\n\n"
          "Sys.print(\"stretch tree of depth %(stretchDepth) check: \" +\n"
          "    \"%(Tree.new(0, stretchDepth).check)\")\n\n"
          "var longLivedTree = Tree.new(0, maxDepth)\n\n"
          "var iterations = 1\nfor (d in 0...maxDepth) {\n  iterations = iterations * 2\n}\n\n"
          "var depth = minDepth\nwhile (depth < stretchDepth) {\n  var check = 0\n  for (i in 1..iterations) {\n"
          "    check = check + Tree.new(i, depth).check + Tree.new(-i, depth).check\n  }\n\n"
          "  Sys.print(\"%(iterations * 2) trees of depth %(depth) check: %(check)\")\n"
          "  iterations = iterations / 4\n  depth = depth + 2\n}\n\n"
          "Sys.print(\n    \"long lived tree of depth %(maxDepth) check: %(longLivedTree.check)\")\n"
          "Sys.print(\"elapsed: %(Sys.clock - start)\")\n",
          "local function BottomUpTree(item, depth)\n  if depth > 0 then\n    local i = item + item\n"
          "    depth = depth - 1\n    local left, right = BottomUpTree(i-1, depth), BottomUpTree(i, depth)\n"
          "    return { item, left, right }\n  else\n    return { item }\n  end\nend\n\n"
          "local function ItemCheck(tree)\n  if tree[2] then\n"
          "    return tree[1] + ItemCheck(tree[2]) - ItemCheck(tree[3])\n  else\n    return tree[1]\n  end\nend\n\n"
          "local N = 12\nlocal mindepth = 4\nlocal maxdepth = mindepth + 2\nif maxdepth < N then maxdepth = N end\n\n"
          "local start = os.clock()\n\n"
          "do\n  local stretchdepth = maxdepth + 1\n  local stretchtree = BottomUpTree(0, stretchdepth)\n"
          "  io.write(string.format(\"stretch tree of depth %d check: %d\\n\",\n"
          "    stretchdepth, ItemCheck(stretchtree)))\nend\n\n"
          "local longlivedtree = BottomUpTree(0, maxdepth)\n\n"
          "for depth=mindepth,maxdepth,2 do\n  local iterations = 2 ^ (maxdepth - depth + mindepth)\n"
          "  local check = 0\n  for i=1,iterations do\n"
          "    check = check + ItemCheck(BottomUpTree(1, depth)) +\n            ItemCheck(BottomUpTree(-1, depth))\n"
          "  end\n  io.write(string.format(\"%d trees of depth %d check: %d\\n\",\n"
          "    iterations*2, depth, check))\nend\n\n"
          "io.write(string.format(\"long lived tree of depth %d check: %d\\n\",\n"
          "  maxdepth, ItemCheck(longlivedtree)))\n\n"
          "io.write(string.format(\"elapsed: %.8f\\n\", os.clock() - start))\n",
          "stretch tree of depth 13 check: -1\n8192 trees of depth 4 check: -8192\n"
          "2048 trees of depth 6 check: -2048\n512 trees of depth 8 check: -512\n"
          "128 trees of depth 10 check: -128\n32 trees of depth 12 check: -32\n"
          "long lived tree of depth 12 check: -1\n"};
}

// map_string: 160,000 adverb-adjective-animal keys (built before the clock starts) put into a
// map with their index, each read back and summed, then each removed.
inline Program map_string() {
  std::string wren = wren_list("adverbs", kAdverbs) + "\n" + wren_list("adjectives", kAdjectives) + "\n" +
                     wren_list("animals", kAnimals) +
                     "\nvar keys = []\nfor (animal in animals) {\n  for (adjective in adjectives) {\n"
                     "    for (adverb in adverbs) {\n      keys.add(adverb + \" \" + adjective + \" \" + animal)\n"
                     "    }\n  }\n}\n\nvar start = Sys.clock\n\nvar map = {}\n\n"
                     "var i = 0\nfor (key in keys) {\n  map[key] = i\n  i = i + 1\n}\n\n"
                     "var sum = 0\nfor (key in keys) {\n  sum = sum + map[key]\n}\n\n"
                     "for (key in keys) {\n  map.remove(key)\n}\n\n"
                     "Sys.print(sum)\nSys.print(\"elapsed: %(Sys.clock - start)\")\n";
  std::string lua = lua_list("adverbs", kAdverbs) + "\n" + lua_list("adjectives", kAdjectives) + "\n" +
                    lua_list("animals", kAnimals) +
                    "\nlocal keys = {}\nfor _, animal in ipairs(animals) do\n"
                    "  for _, adjective in ipairs(adjectives) do\n    for _, adverb in ipairs(adverbs) do\n"
                    "      table.insert(keys, adverb .. \" \" .. adjective .. \" \" .. animal)\n    end\n  end\nend\n\n"
                    "local start = os.clock()\n\nlocal map = {}\nlocal i = 0\nfor _, key in ipairs(keys) do\n"
                    "  map[key] = i\n  i = i + 1\nend\n\nlocal sum = 0\nfor _, key in ipairs(keys) do\n"
                    "  sum = sum + map[key]\nend\n\nfor _, key in ipairs(keys) do\n  map[key] = nil\nend\n\n"
                    "io.write(string.format(\"%d\\n\", sum))\n"
                    "io.write(string.format(\"elapsed: %.8f\\n\", os.clock() - start))\n";
  return {"map_string", wren, lua, "12799920000\n"};
}

// fibers: 100,000 fibers, each adding its index to a module variable and calling the next.
inline Program fibers() {
  return {"fibers",
          "var fibers = []\nvar sum = 0\n\nvar start = Sys.clock\n\nfor (i in 0...100000) {\n"
          "  fibers.add(Fiber.new {\n    sum = sum + i\n    if (i < 99999) fibers[i + 1].call()\n  })\n}\n\n"
          "fibers[0].call()\nSys.print(sum)\nSys.print(\"elapsed: %(Sys.clock - start)\")\n",
          "", "4999950000\n"};
}

inline std::vector<Program> make_programs() {
  // The engine's own programs print nothing: each checks its result itself.
  std::vector<Program> all = {fib(), for_loop(), method_call(), binary_trees(), map_string(), fibers()};
  const Program own[] = {
    {"numeric_map",
     "{\n  var m = {}\n  var i = 0\n  while (i < 200000) {\n    m[i] = i\n    i = i + 1\n  }\n"
     "  var sum = 0\n  i = 0\n  while (i < 200000) {\n    sum = sum + m[i]\n    i = i + 1\n  }\n}\n",
     "local m = {}\nfor i = 0, 199999 do m[i * 1.0 + 0.5] = i end\nlocal sum = 0\n"
     "for i = 0, 199999 do sum = sum + m[i * 1.0 + 0.5] end\n", ""},
    {"string_equality",
     "{\n  var a = \"hello world\"\n  var b = \"hello \" + \"world\"\n  var n = 0\n  var i = 0\n"
     "  while (i < 1000000) {\n    if (a == b) n = n + 1\n    i = i + 1\n  }\n}\n",
     "local a = \"hello world\"\nlocal b = \"hello \" .. \"world\"\nlocal n = 0\n"
     "for i = 1, 1000000 do if a == b then n = n + 1 end end\n", ""},
    {"map_remove",
     "{\n  var m = {}\n  for (i in 0...200000) m[i] = i\n  var sum = 0\n  for (i in 0...200000) sum = sum + m[i]\n"
     "  for (i in 0...200000) m.remove(i)\n}\n",
     "local m = {}\nfor i = 0, 199999 do m[i * 1.0 + 0.5] = i end\nlocal sum = 0\n"
     "for i = 0, 199999 do sum = sum + m[i * 1.0 + 0.5] end\nfor i = 0, 199999 do m[i * 1.0 + 0.5] = nil end\n", ""},
    {"string_map_remove",
     "{\n  var keys = []\n  for (i in 0...100000) keys.add(\"key %(i)\")\n  var m = {}\n  for (k in keys) m[k] = 1\n"
     "  var sum = 0\n  for (k in keys) sum = sum + m[k]\n  for (k in keys) m.remove(k)\n}\n",
     "local keys = {}\nfor i = 0, 99999 do keys[#keys + 1] = \"key \" .. i end\nlocal m = {}\n"
     "for _, k in ipairs(keys) do m[k] = 1 end\nlocal sum = 0\nfor _, k in ipairs(keys) do sum = sum + m[k] end\n"
     "for _, k in ipairs(keys) do m[k] = nil end\n", ""},
    {"loop_10m",
     "{\n  var i = 0\n  while (i < 10000000) {\n    i = i + 1\n  }\n}\n",
     "local i = 0\nwhile i < 10000000 do i = i + 1 end\n", ""},
    // A range loop summing its variable (a numeric for in Lua).
    {"range_loop",
     "{\n  var sum = 0\n  for (i in 0...10000000) sum = sum + i\n  if (sum != 49999995000000) Fiber.abort(\"summed %(sum)\")\n}\n",
     "local sum = 0\nfor i = 0, 9999999 do sum = sum + i end\n"
     "if sum ~= 49999995000000 then error(\"summed \" .. sum) end\n", ""},
    // 100,000 fibers kept to the end, each resumed three times (two yields and a return);
    // the sum is checked, and the VM's end frees every fiber.
    {"fiber_resume",
     "{\n  var fibers = []\n  for (i in 0...100000) {\n    fibers.add(Fiber.new {|x|\n"
     "      var y = Fiber.yield(x * 2)\n      var z = Fiber.yield(y + i)\n      return z - 1\n    })\n  }\n"
     "  var sum = 0\n  for (f in fibers) sum = sum + f.call(1)\n  for (f in fibers) sum = sum + f.call(3)\n"
     "  for (f in fibers) sum = sum + f.call(5)\n"
     "  if (sum != 5000850000) Fiber.abort(\"fibers summed %(sum)\")\n}\n",
     "local fibers = {}\nfor i = 0, 99999 do\n  fibers[#fibers + 1] = coroutine.create(function(x)\n"
     "    local y = coroutine.yield(x * 2)\n    local z = coroutine.yield(y + i)\n    return z - 1\n  end)\nend\n"
     "local sum = 0\nfor _, f in ipairs(fibers) do local _, v = coroutine.resume(f, 1) sum = sum + v end\n"
     "for _, f in ipairs(fibers) do local _, v = coroutine.resume(f, 3) sum = sum + v end\n"
     "for _, f in ipairs(fibers) do local _, v = coroutine.resume(f, 5) sum = sum + v end\n"
     "if sum ~= 5000850000 then error(\"fibers summed \" .. sum) end\n", ""},
  };
  for (const Program& p : own) all.push_back(p);
  return all;
}

}  // namespace programs_detail

inline const std::vector<Program>& programs() {
  static const std::vector<Program> all = programs_detail::make_programs();
  return all;
}

inline int programCount() { return (int)programs().size(); }

// The index of the program called name (-1 when there is none).
inline int programIndex(const char* name) {
  for (int i = 0; i < programCount(); i++) {
    if (std::strcmp(programs()[i].name, name) == 0) return i;
  }
  return -1;
}

// Splits a program's output into what it printed before its last `marker` line and the
// seconds that line gives (-1 when there is none). False when anything follows that line.
inline bool splitElapsed(const std::string& output, std::string* result, double* seconds,
                         const std::string& marker = "elapsed: ") {
  *seconds = -1.0;
  *result = output;
  size_t at = output.rfind(marker);
  if (at == std::string::npos || (at > 0 && output[at - 1] != '\n')) return true;
  *result = output.substr(0, at);
  size_t end = output.find('\n', at);
  if (end != std::string::npos && end + 1 < output.size()) return false;
  *seconds = std::strtod(output.c_str() + at + marker.size(), nullptr);
  return true;
}

}  // namespace vorn_bench
