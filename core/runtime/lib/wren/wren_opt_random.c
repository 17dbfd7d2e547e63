#include "wren_opt_random.h"

#include <string.h>
#include <time.h>

#include "wren_fixed.h"
#include "wren_vm.h"

static const char* randomModuleSource =
    "foreign class Random {\n"
    "  construct new() {\n"
    "    seed_()\n"
    "  }\n"
    "\n"
    "  construct new(seed) {\n"
    "    if (seed is Num) {\n"
    "      seed_(seed)\n"
    "    } else if (seed is Sequence) {\n"
    "      if (seed.isEmpty) Fiber.abort(\"Sequence cannot be empty.\")\n"
    "      var seeds = []\n"
    "      for (element in seed) {\n"
    "        if (!(element is Num)) Fiber.abort(\"Sequence elements must all be numbers.\")\n"
    "        seeds.add(element)\n"
    "        if (seeds.count == 16) break\n"
    "      }\n"
    "      var i = 0\n"
    "      while (seeds.count < 16) {\n"
    "        seeds.add(seeds[i])\n"
    "        i = i + 1\n"
    "      }\n"
    "      seed_(seeds[0], seeds[1], seeds[2], seeds[3], seeds[4], seeds[5], seeds[6], seeds[7],\n"
    "            seeds[8], seeds[9], seeds[10], seeds[11], seeds[12], seeds[13], seeds[14], seeds[15])\n"
    "    } else {\n"
    "      Fiber.abort(\"Seed must be a number or a sequence of numbers.\")\n"
    "    }\n"
    "  }\n"
    "\n"
    "  foreign seed_()\n"
    "  foreign seed_(seed)\n"
    "  foreign seed_(n1, n2, n3, n4, n5, n6, n7, n8, n9, n10, n11, n12, n13, n14, n15, n16)\n"
    "\n"
    "  foreign float()\n"
    "  float(end) { float() * end }\n"
    "  float(start, end) { float() * (end - start) + start }\n"
    "\n"
    "  foreign int()\n"
    "  int(end) { (float() * end).floor }\n"
    "  int(start, end) { (float() * (end - start)).floor + start }\n"
    "\n"
    "  sample(list) {\n"
    "    if (list.count == 0) Fiber.abort(\"Not enough elements to sample.\")\n"
    "    return list[int(list.count)]\n"
    "  }\n"
    "\n"
    "  sample(list, count) {\n"
    "    if (count > list.count) Fiber.abort(\"Not enough elements to sample.\")\n"
    "    var result = []\n"
    "    if (count * 4 < list.count) {\n"
    "      var picked = {}\n"
    "      for (i in (list.count - count)...list.count) {\n"
    "        var index = int(i + 1)\n"
    "        if (picked.containsKey(index)) index = i\n"
    "        picked[index] = true\n"
    "        result.add(list[index])\n"
    "      }\n"
    "    } else {\n"
    "      var picked = List.filled(list.count, false)\n"
    "      for (i in (list.count - count)...list.count) {\n"
    "        var index = int(i + 1)\n"
    "        if (picked[index]) index = i\n"
    "        picked[index] = true\n"
    "        result.add(list[index])\n"
    "      }\n"
    "    }\n"
    "    return result\n"
    "  }\n"
    "\n"
    "  shuffle(list) {\n"
    "    if (list.isEmpty) return\n"
    "    for (i in 0...(list.count - 1)) {\n"
    "      list.swap(i, int(i, list.count))\n"
    "    }\n"
    "  }\n"
    "}\n";

const char* wrenRandomSource(void) { return randomModuleSource; }

typedef struct {
  uint32_t state[16];
  uint32_t index;
} Well512;

// The 32-bit seeded generator that fills the state from one number.
static void seedFrom(Well512* well, uint32_t seed) {
  uint32_t x = seed;
  for (int i = 0; i < 16; i++) {
    x += 0x9e3779b9u;
    uint32_t z = x;
    z = (z ^ (z >> 16)) * 0x85ebca6bu;
    z = (z ^ (z >> 13)) * 0xc2b2ae35u;
    well->state[i] = z ^ (z >> 16);
  }
  well->index = 0;
}

static uint32_t advance(Well512* well) {
  uint32_t* s = well->state;
  uint32_t i = well->index;
  uint32_t a = s[i];
  uint32_t c = s[(i + 13) & 15];
  uint32_t b = a ^ c ^ (a << 16) ^ (c << 15);
  c = s[(i + 9) & 15];
  c ^= (c >> 11);
  a = s[i] = b ^ c;
  uint32_t d = a ^ ((a << 5) & 0xda442d20u);
  i = (i + 15) & 15;
  a = s[i];
  s[i] = a ^ b ^ d ^ (a << 2) ^ (b << 18) ^ (c << 28);
  well->index = i;
  return s[i];
}

static void randomAllocate(WrenVM* vm) {
  Well512* well = (Well512*)wrenSetSlotNewForeign(vm, 0, 0, sizeof(Well512));
  (void)well;
}

static void randomSeed0(WrenVM* vm) {
  Well512* well = (Well512*)wrenGetSlotForeign(vm, 0);
  if (well != NULL) seedFrom(well, (uint32_t)time(NULL));
}

static void randomSeed1(WrenVM* vm) {
  Well512* well = (Well512*)wrenGetSlotForeign(vm, 0);
  double seed = wrenGetSlotDouble(vm, 1);
  if (well != NULL) seedFrom(well, (uint32_t)(uint64_t)wrenDoubleToInt64(seed));
}

static void randomSeed16(WrenVM* vm) {
  Well512* well = (Well512*)wrenGetSlotForeign(vm, 0);
  if (well == NULL) return;
  for (int i = 0; i < 16; i++) well->state[i] = (uint32_t)(uint64_t)wrenDoubleToInt64(wrenGetSlotDouble(vm, i + 1));
  well->index = 0;
}

static void randomFloat(WrenVM* vm) {
  Well512* well = (Well512*)wrenGetSlotForeign(vm, 0);
  if (well == NULL) return;
  double result = (double)advance(well) * (1 << 21);
  result += (double)(advance(well) & ((1 << 21) - 1));
  result /= 9007199254740992.0;
  wrenSetSlotDouble(vm, 0, result);
}

static void randomInt(WrenVM* vm) {
  Well512* well = (Well512*)wrenGetSlotForeign(vm, 0);
  if (well == NULL) return;
  wrenSetSlotDouble(vm, 0, (double)advance(well));
}

WrenForeignClassMethods wrenRandomBindForeignClass(WrenVM* vm, const char* module, const char* className) {
  (void)vm;
  (void)module;
  ASSERT(strcmp(className, "Random") == 0, "Should be in Random class.");
  WrenForeignClassMethods methods;
  methods.allocate = randomAllocate;
  methods.finalize = NULL;
  return methods;
}

WrenForeignMethodFn wrenRandomBindForeignMethod(WrenVM* vm, const char* className, bool isStatic,
                                                const char* signature) {
  (void)vm;
  (void)isStatic;
  ASSERT(strcmp(className, "Random") == 0, "Should be in Random class.");
  if (strcmp(signature, "<allocate>") == 0) return randomAllocate;
  if (strcmp(signature, "seed_()") == 0) return randomSeed0;
  if (strcmp(signature, "seed_(_)") == 0) return randomSeed1;
  if (strcmp(signature, "seed_(_,_,_,_,_,_,_,_,_,_,_,_,_,_,_,_)") == 0) return randomSeed16;
  if (strcmp(signature, "float()") == 0) return randomFloat;
  if (strcmp(signature, "int()") == 0) return randomInt;
  ASSERT(false, "Unknown method.");
  return NULL;
}
