// The device's memory allocator on a headless Vulkan device (the machine's driver; the CTest
// job pins the loader to Mesa's CPU device), with the validation layers watching where installed.

#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

#include "core/runtime/render/backend/vk/vorn.render.backend.vk.h"
#include "core/runtime/render/backend/vk/vorn.render.backend.vk.memory.h"
#include "core/runtime/render/backend/vk/vorn.render.backend.vk.testing.h"
#include "core/runtime/test/vorn.test.support.h"

namespace { namespace VORN_UNIT {

VORN_TEST_SUITE("render.vk.memory");

namespace {

using namespace vorn;
using namespace vorn::render::backend;
namespace vkt = vorn::render::backend::vk_testing;

// A headless device with an allocator; ok() false (and a SKIP logged) when there is none.
struct Fixture {
  vkt::HeadlessVulkan vk;
  vkmem::MemoryAllocator* allocator = nullptr;
  explicit Fixture(const char* what, vkmem::LeakReport leaks = nullptr) {
    if (!vk.ok()) {
      VORN_SKIP(kSuite, what, vk.reason());
      return;
    }
    vkmem::AllocatorCreateInfo info;
    info.physical_device = vk.physical_device();
    info.device = vk.device();
    info.instance = vk.instance();
    info.leak_report = leaks;
    if (vkmem::create_allocator(info, &allocator) != VK_SUCCESS) allocator = nullptr;
  }
  ~Fixture() { vkmem::destroy_allocator(allocator); }
  bool ok() const { return allocator != nullptr; }
  u64 granularity() const { return vk.description().properties.limits.bufferImageGranularity; }
  // The counts of the heap that GPU-only memory comes from.
  vkmem::HeapBudget heap0() const {
    vkmem::HeapBudget b[VK_MAX_MEMORY_HEAPS];
    vkmem::heap_budgets(allocator, b);
    return b[heap_index()];
  }
  u32 heap_index() const {
    const VkPhysicalDeviceMemoryProperties& m = vk.description().memory_properties;
    for (u32 t = 0; t < m.memoryTypeCount; ++t)
      if (m.memoryTypes[t].propertyFlags & VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT) return m.memoryTypes[t].heapIndex;
    return 0;
  }
};

VkMemoryRequirements requirements(u64 size, u64 alignment) { return VkMemoryRequirements{size, alignment, ~0u}; }

VkBufferCreateInfo buffer_info(u64 size) {
  auto b = vk::make<VkBufferCreateInfo>(VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO);
  b.size = size;
  b.usage = VK_BUFFER_USAGE_VERTEX_BUFFER_BIT | VK_BUFFER_USAGE_TRANSFER_DST_BIT | VK_BUFFER_USAGE_STORAGE_BUFFER_BIT;
  b.sharingMode = VK_SHARING_MODE_EXCLUSIVE;
  return b;
}

VkImageCreateInfo image_info(u32 side) {
  auto i = vk::make<VkImageCreateInfo>(VK_STRUCTURE_TYPE_IMAGE_CREATE_INFO);
  i.imageType = VK_IMAGE_TYPE_2D;
  i.format = VK_FORMAT_R8G8B8A8_UNORM;
  i.extent = {side, side, 1};
  i.mipLevels = 1;
  i.arrayLayers = 1;
  i.samples = VK_SAMPLE_COUNT_1_BIT;
  i.tiling = VK_IMAGE_TILING_OPTIMAL;
  i.usage = VK_IMAGE_USAGE_SAMPLED_BIT | VK_IMAGE_USAGE_TRANSFER_DST_BIT;
  i.initialLayout = VK_IMAGE_LAYOUT_UNDEFINED;
  return i;
}

struct Placed {
  VkDeviceMemory memory;
  u64 begin, end;
  bool optimal;
};

// Pieces of one memory never overlap, and an optimal image shares no granularity page with a
// linear resource.
bool apart(const std::vector<Placed>& all, u64 granularity, std::string& why) {
  for (size_t i = 0; i < all.size(); ++i)
    for (size_t j = i + 1; j < all.size(); ++j) {
      const Placed &a = all[i], &b = all[j];
      if (a.memory != b.memory) continue;
      if (a.begin < b.end && b.begin < a.end) {
        why = "pieces " + std::to_string(i) + " and " + std::to_string(j) + " overlap";
        return false;
      }
      if (a.optimal != b.optimal) {
        u64 a_first = a.begin / granularity, a_last = (a.end - 1) / granularity;
        u64 b_first = b.begin / granularity, b_last = (b.end - 1) / granularity;
        if (a_first <= b_last && b_first <= a_last) {
          why = "pieces " + std::to_string(i) + " and " + std::to_string(j) + " share a granularity page";
          return false;
        }
      }
    }
  return true;
}

void alignment() {
  Fixture f("alignment and granularity");
  if (!f.ok()) return;
  struct Case {
    u64 size, alignment;
    bool optimal;
  };
  const Case cases[] = {
      {1, 1, false},       {3, 4, false},      {256, 256, false},  {100, 4096, false}, {70, 16, true},
      {5, 8, false},       {4096, 65536, true}, {33, 32, false},   {1, 1, true},       {200000, 512, false},
      {64, 64, true},      {7, 2, false},
  };
  std::vector<vkmem::Allocation*> live;
  std::vector<Placed> placed;
  for (const Case& c : cases) {
    vkmem::Allocation* a = nullptr;
    VkResult r = vkmem::allocate(f.allocator, requirements(c.size, c.alignment), vkmem::MemoryUsage::gpu_only,
                                 c.optimal, "piece", &a);
    std::string w = std::to_string(c.size) + " bytes at " + std::to_string(c.alignment) + (c.optimal ? " optimal" : "");
    EXPECT(w + ": allocated", r == VK_SUCCESS && a);
    if (!a) continue;
    vkmem::AllocationInfo i = vkmem::info(f.allocator, a);
    EXPECT(w + ": aligned", i.offset % c.alignment == 0 && i.size == c.size && !i.dedicated);
    if (c.optimal) EXPECT(w + ": starts a granularity page", i.offset % f.granularity() == 0);
    live.push_back(a);
    placed.push_back({i.memory, i.offset, i.offset + c.size, c.optimal});
  }
  // Real resources between them: buffers of 256 B to 64 KiB and optimal images.
  std::vector<std::pair<VkBuffer, vkmem::Allocation*>> buffers;
  std::vector<std::pair<VkImage, vkmem::Allocation*>> images;
  for (u64 size = 256; size <= 65536; size *= 4) {
    VkBuffer b = VK_NULL_HANDLE;
    vkmem::Allocation* a = nullptr;
    vkmem::AllocationInfo i;
    VkResult r = vkmem::create_buffer(f.allocator, buffer_info(size), vkmem::MemoryUsage::gpu_only, "buffer", &b, &a, &i);
    EXPECT("a buffer of " + std::to_string(size) + " bytes", r == VK_SUCCESS && b && a);
    if (r != VK_SUCCESS) continue;
    VkMemoryRequirements req{};
    vk::fn().GetBufferMemoryRequirements(f.vk.device(), b, &req);
    EXPECT("at its required alignment", i.offset % req.alignment == 0);
    buffers.push_back({b, a});
    placed.push_back({i.memory, i.offset, i.offset + req.size, false});
    VkImage im = VK_NULL_HANDLE;
    r = vkmem::create_image(f.allocator, image_info(16), vkmem::MemoryUsage::gpu_only, "image", &im, &a, &i);
    EXPECT("an optimal image", r == VK_SUCCESS && im && a);
    if (r != VK_SUCCESS) continue;
    vk::fn().GetImageMemoryRequirements(f.vk.device(), im, &req);
    images.push_back({im, a});
    placed.push_back({i.memory, i.offset, i.offset + req.size, true});
  }
  std::string why;
  EXPECT("nothing overlaps and tiling classes keep apart" + (why.empty() ? std::string() : ": " + why),
         apart(placed, f.granularity(), why));
  vkmem::HeapBudget b = f.heap0();
  EXPECT("the heap counts every allocation", b.allocation_count == live.size() + buffers.size() + images.size());
  for (auto& x : buffers) vkmem::destroy_buffer(f.allocator, x.first, x.second);
  for (auto& x : images) vkmem::destroy_image(f.allocator, x.first, x.second);
  for (vkmem::Allocation* a : live) vkmem::free_memory(f.allocator, a);
  EXPECT("and none after freeing", f.heap0().allocation_count == 0 && f.heap0().allocation_bytes == 0);
  EXPECT("the layers saw nothing wrong", f.vk.layer_messages() == 0);
}

void mapped_pointers() {
  Fixture f("mapped pointers");
  if (!f.ok()) return;
  std::vector<std::pair<VkBuffer, vkmem::Allocation*>> bufs;
  std::vector<u8*> pointers;
  for (i32 i = 0; i < 24; ++i) {
    VkBuffer b = VK_NULL_HANDLE;
    vkmem::Allocation* a = nullptr;
    vkmem::AllocationInfo info;
    u64 size = 256u << (i % 8);
    VkResult r = vkmem::create_buffer(f.allocator, buffer_info(size), vkmem::MemoryUsage::cpu_to_gpu, "upload", &b, &a, &info);
    EXPECT("a CPU-to-GPU buffer is mapped from the start", r == VK_SUCCESS && info.mapped != nullptr);
    if (r != VK_SUCCESS || !info.mapped) continue;
    memset(info.mapped, i + 1, size);
    bufs.push_back({b, a});
    pointers.push_back((u8*)info.mapped);
  }
  // Free every other one and allocate more: the survivors keep their pointers and bytes.
  for (size_t i = 0; i < bufs.size(); i += 2) vkmem::destroy_buffer(f.allocator, bufs[i].first, bufs[i].second);
  std::vector<std::pair<VkBuffer, vkmem::Allocation*>> more;
  for (i32 i = 0; i < 16; ++i) {
    VkBuffer b = VK_NULL_HANDLE;
    vkmem::Allocation* a = nullptr;
    if (vkmem::create_buffer(f.allocator, buffer_info(4096), vkmem::MemoryUsage::cpu_to_gpu, "more", &b, &a, nullptr) ==
        VK_SUCCESS)
      more.push_back({b, a});
  }
  bool stable = true, intact = true;
  for (size_t i = 1; i < bufs.size(); i += 2) {
    vkmem::AllocationInfo info = vkmem::info(f.allocator, bufs[i].second);
    void* mapped = nullptr;
    stable = stable && info.mapped == pointers[i] && vkmem::map(f.allocator, bufs[i].second, &mapped) == VK_SUCCESS &&
             mapped == pointers[i];
    vkmem::unmap(f.allocator, bufs[i].second);
    intact = intact && pointers[i][0] == (u8)(i + 1) && pointers[i][info.size - 1] == (u8)(i + 1);
  }
  EXPECT("mapped pointers stay where they were", stable);
  EXPECT("and the bytes written there", intact);
  EXPECT("a flush of coherent memory succeeds",
         vkmem::flush(f.allocator, bufs[1].second, 0, VK_WHOLE_SIZE) == VK_SUCCESS);

  // CPU-only memory maps on request.
  VkBuffer b = VK_NULL_HANDLE;
  vkmem::Allocation* a = nullptr;
  vkmem::AllocationInfo info;
  VkResult r = vkmem::create_buffer(f.allocator, buffer_info(1024), vkmem::MemoryUsage::cpu_only, "readback", &b, &a, &info);
  void* p = nullptr;
  EXPECT("CPU-only memory maps", r == VK_SUCCESS && vkmem::map(f.allocator, a, &p) == VK_SUCCESS && p);
  if (r == VK_SUCCESS) {
    vkmem::unmap(f.allocator, a);
    vkmem::destroy_buffer(f.allocator, b, a);
  }
  for (size_t i = 1; i < bufs.size(); i += 2) vkmem::destroy_buffer(f.allocator, bufs[i].first, bufs[i].second);
  for (auto& x : more) vkmem::destroy_buffer(f.allocator, x.first, x.second);
  EXPECT("the layers saw nothing wrong", f.vk.layer_messages() == 0);
}

void reuse() {
  Fixture f("reuse after free");
  if (!f.ok()) return;
  vkmem::Allocation* a = nullptr;
  vkmem::allocate(f.allocator, requirements(1000, 256), vkmem::MemoryUsage::gpu_only, false, "first", &a);
  if (!a) {
    EXPECT("an allocation", false);
    return;
  }
  vkmem::AllocationInfo first = vkmem::info(f.allocator, a);
  vkmem::HeapBudget one = f.heap0();
  EXPECT("one block of 64 MiB holds it", one.block_count == 1 && one.block_bytes == vkmem::kBlockBytes &&
                                             one.allocation_count == 1 && one.allocation_bytes == 1000);
  EXPECT("the budget is 80 % of the heap",
         one.budget == f.vk.description().memory_properties.memoryHeaps[f.heap_index()].size / 10 * 8);
  vkmem::free_memory(f.allocator, a);
  vkmem::HeapBudget freed = f.heap0();
  EXPECT("the empty block is kept", freed.block_count == 1 && freed.allocation_count == 0);
  vkmem::Allocation* b = nullptr;
  vkmem::allocate(f.allocator, requirements(1000, 256), vkmem::MemoryUsage::gpu_only, false, "second", &b);
  vkmem::AllocationInfo second = b ? vkmem::info(f.allocator, b) : vkmem::AllocationInfo{};
  EXPECT("the same place is handed out again", b && second.memory == first.memory && second.offset == first.offset);

  // Pieces freed out of order merge back into one range: a piece as large as all of them fits
  // where they were.
  std::vector<vkmem::Allocation*> small;
  for (i32 i = 0; i < 8; ++i) {
    vkmem::Allocation* s = nullptr;
    vkmem::allocate(f.allocator, requirements(4096, 4096), vkmem::MemoryUsage::gpu_only, false, "small", &s);
    small.push_back(s);
  }
  const vkmem::AllocationInfo first_small = vkmem::info(f.allocator, small[0]);
  const u64 start = first_small.offset;
  for (i32 i : {3, 1, 0, 2, 7, 5, 6, 4}) vkmem::free_memory(f.allocator, small[(size_t)i]);
  vkmem::Allocation* big = nullptr;
  vkmem::allocate(f.allocator, requirements(8 * 4096, 4096), vkmem::MemoryUsage::gpu_only, false, "big", &big);
  EXPECT("freed neighbours merge", big && vkmem::info(f.allocator, big).offset == start &&
                                       vkmem::info(f.allocator, big).memory == first_small.memory);
  vkmem::free_memory(f.allocator, big);

  // A request over half a block gets memory of its own, given back when freed.
  vkmem::Allocation* huge = nullptr;
  vkmem::allocate(f.allocator, requirements(40ull << 20, 256), vkmem::MemoryUsage::gpu_only, false, "huge", &huge);
  EXPECT("a large request has memory of its own",
         huge && vkmem::info(f.allocator, huge).dedicated && f.heap0().block_count == 2);
  vkmem::free_memory(f.allocator, huge);
  EXPECT("which goes when freed", f.heap0().block_count == 1);
  vkmem::free_memory(f.allocator, b);
  vkmem::Allocation* none = nullptr;
  VkResult refused = vkmem::allocate(f.allocator, VkMemoryRequirements{256, 16, 0}, vkmem::MemoryUsage::gpu_only, false,
                                     "none", &none);
  EXPECT("a request no memory type can hold fails cleanly", refused != VK_SUCCESS && none == nullptr);
  EXPECT("the layers saw nothing wrong", f.vk.layer_messages() == 0);
}

// The memory type each usage takes on memory properties of GPUs unlike the CPU device: a
// discrete card (device memory, two kinds of host memory, a host-visible window into device
// memory) and one whose only coherent type is device-local.
void memory_types() {
  constexpr VkMemoryPropertyFlags DL = VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT, HV = VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT,
                                  HC = VK_MEMORY_PROPERTY_HOST_COHERENT_BIT, CA = VK_MEMORY_PROPERTY_HOST_CACHED_BIT;
  auto memory_of = [](std::initializer_list<VkMemoryPropertyFlags> types) {
    VkPhysicalDeviceMemoryProperties m{};
    for (VkMemoryPropertyFlags t : types) m.memoryTypes[m.memoryTypeCount++].propertyFlags = t;
    m.memoryHeapCount = 1;
    return m;
  };
  const VkPhysicalDeviceMemoryProperties discrete = memory_of({DL, HV | HC, HV | HC | CA, DL | HV | HC});
  const VkPhysicalDeviceMemoryProperties coherent_local = memory_of({HV, DL | HV | HC});
  struct Row {
    const char* what;
    const VkPhysicalDeviceMemoryProperties* memory;
    u32 type_bits;
    vkmem::MemoryUsage usage;
    i32 type;
  };
  using U = vkmem::MemoryUsage;
  const Row rows[] = {
      {"GPU-only takes the first device-local type", &discrete, ~0u, U::gpu_only, 0},
      {"GPU-only takes host memory when the mask allows nothing else", &discrete, 0b0010, U::gpu_only, 1},
      {"CPU-to-GPU takes the coherent window into device memory", &discrete, ~0u, U::cpu_to_gpu, 3},
      {"CPU-to-GPU without the window: coherent host memory", &discrete, 0b0111, U::cpu_to_gpu, 1},
      {"CPU-to-GPU never takes memory the CPU cannot see", &discrete, 0b0001, U::cpu_to_gpu, -1},
      {"CPU-only takes coherent host memory, not the window", &discrete, ~0u, U::cpu_only, 1},
      {"CPU-only skips device memory the CPU cannot see", &discrete, 0b1001, U::cpu_only, 3},
      {"CPU-only: coherence outweighs being device-local", &coherent_local, ~0u, U::cpu_only, 1},
      {"CPU-only: the non-coherent type when the mask holds only it", &coherent_local, 0b01, U::cpu_only, 0},
      {"no type in the mask", &discrete, 0, U::gpu_only, -1},
  };
  for (const Row& r : rows)
    EXPECT(r.what, vkmem::choose_type(*r.memory, r.type_bits, r.usage) == r.type);
}

void leaks() {
  test::LogCapture log;
  {
    Fixture f("leak report", &DeviceVK::report_leak);
    if (!f.ok()) return;
    vkmem::Allocation *a = nullptr, *b = nullptr, *c = nullptr;
    vkmem::allocate(f.allocator, requirements(512, 16), vkmem::MemoryUsage::gpu_only, false, "kept mesh", &a);
    vkmem::allocate(f.allocator, requirements(2048, 16), vkmem::MemoryUsage::cpu_to_gpu, false, "freed", &b);
    vkmem::allocate(f.allocator, requirements(64, 16), vkmem::MemoryUsage::cpu_only, false, "unnamed", &c);
    vkmem::set_name(f.allocator, c, "renamed staging");
    EXPECT("names are kept", std::string(vkmem::name(c)) == "renamed staging");
    vkmem::free_memory(f.allocator, b);
  }
  std::string text = log.text();
  EXPECT("one leak line per leaked allocation",
         vkt::lines_starting(text, "vorn / render / vulkan / vma / leak / ") == 2);
  EXPECT("naming the first", log.has("vorn / render / vulkan / vma / leak / unfreed allocation `kept mesh` of 512 bytes"));
  EXPECT("and the renamed one", log.has("leak / unfreed allocation `renamed staging` of 64 bytes"));
  EXPECT("not the freed one", !log.has("`freed`"));
  EXPECT("leak lines are warnings", test::count_problem_lines("vma / leak", [] { DeviceVK::report_leak("x %d", 1); }) == 1);
}

void register_render_vk_memory() {
  test::register_test("render.vk.memory", "alignment, granularity and heap counts", alignment);
  test::register_test("render.vk.memory", "mapped pointers stay put", mapped_pointers);
  test::register_test("render.vk.memory", "freed memory is handed out again", reuse);
  test::register_test("render.vk.memory", "one leak line per leaked allocation", leaks);
  test::register_test("render.vk.memory", "memory types by usage", memory_types);
}

}  // namespace

VORN_TEST_REGISTRAR(register_render_vk_memory);

}}  // namespace VORN_UNIT
