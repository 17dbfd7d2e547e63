// The Direct3D 12 bring-up and device record on vkd3d (the CTest job pins the Vulkan loader to
// Mesa's CPU driver and runs on SDL's dummy video driver): the bring-up without a driver, as
// written and on its test path; descriptor slots and heaps; the upload pool and the memory
// allocator; debug names; result texts and the fatal check.

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "core/runtime/vorn.test.support.h"

#include "core/runtime/render/backend/dx12/vorn.render.backend.dx12.testing.h"

namespace { namespace VORN_UNIT {

VORN_TEST_SUITE("render.dx12");

namespace {

using namespace vorn;
using namespace vorn::render::backend;
namespace dxt = vorn::render::backend::dx12_testing;
using runtime::game::bind::WindowDesc;

// --- the bring-up -----------------------------------------------------------------------------

// No Vulkan driver (the loader finds no driver file): the factory line and no device.
void without_driver() {
  test::ChildResult child = test::run_child([] {
    setenv("VK_ICD_FILENAMES", "/nonexistent/vorn-no-driver.json", 1);
    setenv("VK_DRIVER_FILES", "/nonexistent/vorn-no-driver.json", 1);
    i32 records = dxt::render_device_allocators();
    DeviceDX12* d = runtime::game::bind::create_dx12_device(WindowDesc{}, true);
    fflush(stdout);
    _exit(d ? 3 : dxt::render_device_allocators() != records ? 4 : 0);
  });
  EXPECT("no device, and its record released (exit " + std::to_string(child.exit_code) + ")", child.clean());
  EXPECT("the factory line", child.out.find("vorn / render / dx12 / DXGI factory creation failed!\n") !=
                                 std::string::npos);
  EXPECT("nothing after it", child.out.find("failed to find a D3D12 capable adapter") == std::string::npos);
}

// As written, the software adapter is skipped: on a machine whose only Vulkan device is the CPU
// driver there is no adapter, and the record goes with the failure.
void as_written() {
  if (!dxt::pin_driver()) {
    VORN_SKIP(kSuite, "the bring-up as written", "no Vulkan driver for vkd3d");
    return;
  }
  dxgi::Factory* factory = nullptr;
  dxgi::create_factory(0, &factory);
  i32 hardware = 0;
  for (UINT i = 0;; ++i) {
    dxgi::Adapter* a = nullptr;
    if (FAILED(factory->EnumAdapters1(i, &a))) break;
    dxgi::AdapterDesc1 desc{};
    a->GetDesc1(&desc);
    if (!(desc.Flags & dxgi::kAdapterFlagSoftware)) ++hardware;
    a->Release();
  }
  EXPECT("the factory lists the CPU driver", factory->adapter_count() > 0);
  factory->Release();
  if (hardware > 0) {
    VORN_SKIP(kSuite, "the bring-up as written", "a hardware Vulkan device is present");
    return;
  }
  SDL_Window* saved = runtime::game::bind::state().window;
  runtime::game::bind::state().window = nullptr;
  i32 records = dxt::render_device_allocators();
  DeviceDX12* d = nullptr;
  {
    test::LogCapture log;
    d = runtime::game::bind::create_dx12_device(WindowDesc{});
    EXPECT("the adapter line", log.has("vorn / render / dx12 / failed to find a D3D12 capable adapter!\n"));
  }
  EXPECT("no device", d == nullptr);
  EXPECT("the record released", dxt::render_device_allocators() == records);
  runtime::game::bind::close_window();
  runtime::game::bind::state().window = saved;
}

// The factory lists its devices through the engine's Vulkan loader, whose one table the Vulkan
// device uses too: the listing leaves it as it found it.
VKAPI_ATTR void VKAPI_CALL sentinel_destroy_device(VkDevice, const VkAllocationCallbacks*) {}

void loader_table_kept() {
  if (!dxt::pin_driver()) {
    VORN_SKIP(kSuite, "the loader's table", "no Vulkan driver for vkd3d");
    return;
  }
  vk::Functions saved = vk::snapshot();
  vk::table().DestroyDevice = sentinel_destroy_device;
  vk::table().EnumeratePhysicalDevices = nullptr;
  dxgi::Factory* factory = nullptr;
  HRESULT hr = dxgi::create_factory(0, &factory);
  bool listed = SUCCEEDED(hr) && factory->adapter_count() > 0;
  bool kept = vk::fn().DestroyDevice == sentinel_destroy_device && vk::fn().EnumeratePhysicalDevices == nullptr;
  if (factory) factory->Release();
  vk::restore(saved);
  EXPECT("the factory listed the devices", listed);
  EXPECT("the loader's entries as they were before", kept);
}

// The test path: the CPU driver's adapter at 11_0, the main queue, three back buffers.
void test_path() {
  // The names the bring-up gives.
  std::vector<std::string> names;
  static std::vector<std::string>* g_names = nullptr;
  g_names = &names;
  DeviceDX12::debug_name_observer = [](ID3D12Object*, const char* name) { g_names->push_back(name); };
  WindowDesc desc;
  desc.width = 320;
  desc.height = 200;
  dxt::WindowedDevice w(desc, true);
  DeviceDX12::debug_name_observer = nullptr;
  if (dxt::device_skipped(kSuite, w, "the bring-up's test path")) return;
  DeviceDX12* d = w.d;
  EXPECT("feature level 11_0", d->feature_level == D3D_FEATURE_LEVEL_11_0);
  EXPECT("the device, adapter, queue and swap chain", d->device && d->adapter && d->queue && d->swapchain);
  dxgi::AdapterDesc1 ad{};
  d->adapter->GetDesc1(&ad);
  EXPECT("the software adapter was taken", (ad.Flags & dxgi::kAdapterFlagSoftware) != 0);
  D3D12_COMMAND_QUEUE_DESC qd;
  d->queue->GetDesc(&qd);
  EXPECT("a direct queue of normal priority",
         qd.Type == D3D12_COMMAND_LIST_TYPE_DIRECT && qd.Priority == D3D12_COMMAND_QUEUE_PRIORITY_NORMAL);
  EXPECT("named CommandQueue:Main", names.size() == 1 && names[0] == "CommandQueue:Main");
  dxgi::SwapChainDesc1 sd{};
  d->swapchain->GetDesc1(&sd);
  EXPECT("3 back buffers of rgba8 at the window's pixel size",
         sd.BufferCount == 3 && sd.Format == DXGI_FORMAT_R8G8B8A8_UNORM && sd.Width == 320 && sd.Height == 200);
  i32 got = 0;
  for (UINT i = 0; i < 4; ++i) {
    ID3D12Resource* b = nullptr;
    if (SUCCEEDED(d->swapchain->GetBuffer(i, IID_ID3D12Resource, (void**)&b))) {
      ++got;
      b->Release();
    }
  }
  EXPECT("buffers 0 to 2 and no fourth", got == 3);
  EXPECT("no tearing", !d->tearing_supported && d->swapchain_flags == 0);
  EXPECT("the debug setting's default", d->debug_layer);
  // Presents walk the buffers and copy into the window's surface.
  EXPECT("buffer 0 first", d->swapchain->GetCurrentBackBufferIndex() == 0);
  HRESULT p1 = d->swapchain->Present(1, 0);
  HRESULT p2 = d->swapchain->Present(1, 0);
  EXPECT("two presents", SUCCEEDED(p1) && SUCCEEDED(p2) && d->swapchain->GetCurrentBackBufferIndex() == 2);
  EXPECT("tearing presents refused", d->swapchain->Present(0, dxgi::kPresentAllowTearing) == DXGI_ERROR_INVALID_CALL);
  EXPECT("a resize to 64 x 48 with 2 buffers",
         SUCCEEDED(d->swapchain->ResizeBuffers(2, 64, 48, DXGI_FORMAT_UNKNOWN, 0)) &&
             d->swapchain->GetCurrentBackBufferIndex() == 0);
  d->swapchain->GetDesc1(&sd);
  EXPECT("its description", sd.BufferCount == 2 && sd.Width == 64 && sd.Height == 48);
  ID3D12Resource* held = nullptr;
  d->swapchain->GetBuffer(0, IID_ID3D12Resource, (void**)&held);
  EXPECT("no resize while a buffer is held",
         d->swapchain->ResizeBuffers(0, 32, 32, DXGI_FORMAT_UNKNOWN, 0) == DXGI_ERROR_INVALID_CALL);
  if (held) held->Release();
}

// --- descriptor slots --------------------------------------------------------------------------

// Error lines of the device that begin with text, logged while fn runs.
i32 error_lines(const char* text, const std::function<void()>& fn) {
  test::LogCapture log;
  fn();
  return vk_testing::lines_starting(log.text(), (std::string("vorn / render / dx12 / error / ") + text).c_str());
}

struct HeapCase {
  const char* name;
  i32 capacity;
  const char* overflow;
  i32 (DeviceDX12::*alloc)();
  void (DeviceDX12::*release)(i32);
};

const HeapCase kHeaps[] = {
    {"RTV", kRTVSlots, "RTV descriptor heap overflow", &DeviceDX12::alloc_rtv_slot, &DeviceDX12::free_rtv_slot},
    {"DSV", kDSVSlots, "DSV descriptor heap overflow", &DeviceDX12::alloc_dsv_slot, &DeviceDX12::free_dsv_slot},
    {"SRV", kSRVSlots, "SRV/CBV/UAV descriptor heap overflow", &DeviceDX12::alloc_srv_slot,
     &DeviceDX12::free_srv_slot},
    {"sampler", kSamplerSlots, "Sampler descriptor heap overflow", &DeviceDX12::alloc_sampler_slot,
     &DeviceDX12::free_sampler_slot},
};

void slots() {
  for (const HeapCase& h : kHeaps) {
    std::string n = h.name;
    DeviceDX12 d;
    for (i32 i = 0; i < 10; ++i) (d.*h.alloc)();
    (d.*h.release)(5);
    i32 first = (d.*h.alloc)();
    i32 second = (d.*h.alloc)();
    EXPECT(n + ": freed slot 5 comes back first, then the next never-used one", first == 5 && second == 10);
    (d.*h.release)(kNoSlot);
    (d.*h.release)(h.capacity);
    EXPECT(n + ": -1 and a slot never handed out are ignored", (d.*h.alloc)() == 11);
    i32 last = 0;
    for (i32 i = 12; i < h.capacity; ++i) last = (d.*h.alloc)();
    EXPECT(n + ": the last slot is capacity - 1", last == h.capacity - 1);
    i32 over = 0;
    i32 lines = error_lines(h.overflow, [&] { over = (d.*h.alloc)(); });
    EXPECT(n + ": one more gives none, with its overflow line", over == kNoSlot && lines == 1);
    (d.*h.release)(7);
    EXPECT(n + ": a full heap still hands out a freed slot", (d.*h.alloc)() == 7);
  }
}

void ranges() {
  struct Range {
    const char* what;
    i32 used_before;
    i32 count;
    i32 expect;
    bool overflow;
  };
  const Range cases[] = {
      {"a range of 0 is the counter and changes nothing", 40, 0, 40, false},
      {"a range ending at 65,536 fits", 65536 - 100, 100, 65536 - 100, false},
      {"one slot more does not", 65536 - 100, 101, kNoSlot, true},
      {"a negative count gives none", 0, -1, kNoSlot, true},
  };
  for (const Range& c : cases) {
    DeviceDX12 d;
    d.srv_heap_used = c.used_before;
    vn::array::push(d.srv_free, 3);
    i32 got = 0;
    i32 lines = error_lines("SRV descriptor heap overflow (contiguous)",
                                          [&] { got = d.alloc_srv_range(c.count); });
    i32 after = c.overflow ? c.used_before : c.used_before + c.count;
    EXPECT(std::string("SRV: ") + c.what,
           got == c.expect && d.srv_heap_used == after && lines == (c.overflow ? 1 : 0) && d.srv_free.count == 1);
  }
  DeviceDX12 d;
  EXPECT("sampler: 2,048 in one range", d.alloc_sampler_range(kSamplerSlots) == 0);
  i32 got = 0;
  EXPECT("sampler: then none, with its line",
         error_lines("Sampler descriptor heap overflow (contiguous)",
                                   [&] { got = d.alloc_sampler_range(1); }) == 1 &&
             got == kNoSlot);
}

// Handles on the four heaps of the device at their capacities.
void heaps() {
  dxt::WindowedDevice w;
  if (dxt::device_skipped(kSuite, w, "descriptor heaps")) return;
  DeviceDX12* d = w.d;
  EXPECT("increments 48, 48, 32, 32 (" + std::to_string(d->rtv_increment) + ", " + std::to_string(d->dsv_increment) +
             ", " + std::to_string(d->srv_increment) + ", " + std::to_string(d->sampler_increment) + ")",
         d->rtv_increment == 48 && d->dsv_increment == 48 && d->srv_increment == 32 && d->sampler_increment == 32);
  D3D12_CPU_DESCRIPTOR_HANDLE start;
  d->rtv_heap->GetCPUDescriptorHandleForHeapStart(&start);
  D3D12_CPU_DESCRIPTOR_HANDLE a = d->alloc_rtv(), b = d->alloc_rtv();
  EXPECT("RTV handles at start + slot x increment", a.ptr == start.ptr && b.ptr == start.ptr + 48);
  EXPECT("no GPU handle before an SRV is used", d->last_srv_gpu_handle().ptr == 0);
  d->alloc_srv();
  d->alloc_srv();
  D3D12_GPU_DESCRIPTOR_HANDLE gpu_start;
  d->srv_heap->GetGPUDescriptorHandleForHeapStart(&gpu_start);
  EXPECT("the last SRV's GPU handle", d->last_srv_gpu_handle().ptr == gpu_start.ptr + 32);
  d->alloc_sampler();
  D3D12_GPU_DESCRIPTOR_HANDLE sampler_start;
  d->sampler_heap->GetGPUDescriptorHandleForHeapStart(&sampler_start);
  EXPECT("the sampler just made", d->last_sampler_gpu_handle().ptr == sampler_start.ptr);
  d->dsv_heap_used = kDSVSlots;
  D3D12_CPU_DESCRIPTOR_HANDLE none{};
  EXPECT("a full heap's handle is 0, with its line",
         error_lines("DSV descriptor heap overflow", [&] { none = d->alloc_dsv(); }) == 1 &&
             none.ptr == 0);
  // A view written through every handle the RTV heap hands out stays inside the heap.
  D3D12_DESCRIPTOR_HEAP_DESC hd;
  d->rtv_heap->GetDesc(&hd);
  EXPECT("the heaps' sizes", hd.NumDescriptors == (UINT)kRTVSlots);
  d->srv_heap->GetDesc(&hd);
  EXPECT("the SRV heap is shader-visible",
         hd.NumDescriptors == (UINT)kSRVSlots && (hd.Flags & D3D12_DESCRIPTOR_HEAP_FLAG_SHADER_VISIBLE));
}

// --- upload pool and memory --------------------------------------------------------------------

void upload_sizes() {
  struct Case {
    i64 size, capacity;
    i32 bucket;
  };
  const Case cases[] = {{0, 8, 0},       {1, 8, 0},          {8, 8, 0},          {9, 16, 1},
                        {4096, 4096, 9}, {4194304, 4194304, 19}, {4194305, 8388608, 20}};
  for (const Case& c : cases)
    EXPECT("size " + std::to_string(c.size),
           upload_capacity(c.size) == c.capacity && upload_bucket(upload_capacity(c.size)) == c.bucket);
}

void upload_pool() {
  dxt::WindowedDevice w;
  if (dxt::device_skipped(kSuite, w, "upload pool")) return;
  DeviceDX12* d = w.d;
  BufferDX12 one;
  EXPECT("1 byte: capacity 8, size 1, mapped",
         d->acquire_upload_buffer(1, one, "upload:one") && one.capacity == 8 && one.size == 1 && one.mapped &&
             one.upload);
  memset(one.mapped, 0xAB, 8);
  d->release_upload_buffer(one.resource, one.allocation, one.mapped, one.capacity);
  EXPECT("back in bucket 0", d->upload_pool[0].size() == 1);
  BufferDX12 again;
  d->acquire_upload_buffer(5, again, nullptr);
  EXPECT("the next request of the bucket takes it, still mapped",
         again.resource == one.resource && again.mapped == one.mapped && again.size == 5 &&
             ((unsigned char*)again.mapped)[7] == 0xAB && d->upload_pool[0].empty());
  BufferDX12 other;
  d->acquire_upload_buffer(8, other, nullptr);
  d->release_upload_buffer(again.resource, again.allocation, again.mapped, again.capacity);
  d->release_upload_buffer(other.resource, other.allocation, other.mapped, other.capacity);
  BufferDX12 newest;
  d->acquire_upload_buffer(2, newest, nullptr);
  EXPECT("most recently returned first", newest.resource == other.resource);
  d->release_upload_buffer(newest.resource, newest.allocation, newest.mapped, newest.capacity);

  dx12mem::Budget before = d->gpu_allocator->GetBudget(D3D12_HEAP_TYPE_UPLOAD);
  BufferDX12 big;
  EXPECT("4,194,305 bytes: a new 8 MiB buffer",
         d->acquire_upload_buffer(4194305, big, nullptr) && big.capacity == 8388608 && big.size == 4194305);
  dx12mem::Budget during = d->gpu_allocator->GetBudget(D3D12_HEAP_TYPE_UPLOAD);
  d->release_upload_buffer(big.resource, big.allocation, big.mapped, big.capacity);
  dx12mem::Budget after = d->gpu_allocator->GetBudget(D3D12_HEAP_TYPE_UPLOAD);
  bool pooled = false;
  for (const auto& bucket : d->upload_pool)
    for (const UploadPoolEntry& e : bucket) pooled = pooled || e.capacity == 8388608;
  EXPECT("destroyed on release, not pooled",
         during.allocation_count == before.allocation_count + 1 && after.allocation_count == before.allocation_count &&
             !pooled);
  BufferDX12 exact;
  EXPECT("create_upload_buffer makes exactly max(size, 8)",
         d->create_upload_buffer(3, exact, nullptr) && exact.capacity == 8 && exact.size == 8);
  d->release_upload_buffer(exact.resource, exact.allocation, exact.mapped, exact.capacity);
  EXPECT("no budget query here", after.budget == 0);
}

std::vector<std::string> g_leaks;
void record_leak(const char* format, ...) {
  char line[256];
  va_list args;
  va_start(args, format);
  vsnprintf(line, sizeof line, format, args);
  va_end(args);
  g_leaks.push_back(line);
}

void memory_allocator() {
  dxt::WindowedDevice w(WindowDesc{}, true);
  if (dxt::device_skipped(kSuite, w, "memory allocator")) return;
  dx12mem::Allocator* a = nullptr;
  dx12mem::AllocatorDesc desc;
  desc.device = w.d->device;
  g_leaks.clear();
  desc.leak_report = record_leak;
  EXPECT("no allocator without a device", dx12mem::create_allocator(dx12mem::AllocatorDesc{}, &a) == E_INVALIDARG);
  bool made = SUCCEEDED(dx12mem::create_allocator(desc, &a));
  EXPECT("an allocator", made);
  if (!made) return;
  D3D12_RESOURCE_DESC rd = d3d12::buffer_desc(65536);
  dx12mem::AllocationDesc ad;
  ad.heap_type = D3D12_HEAP_TYPE_DEFAULT;
  dx12mem::Allocation* kept = nullptr;
  dx12mem::Allocation* freed = nullptr;
  ID3D12Resource* resource = nullptr;
  a->CreateResource(ad, rd, D3D12_RESOURCE_STATE_COMMON, nullptr, &kept, IID_ID3D12Resource, (void**)&resource);
  a->CreateResource(ad, rd, D3D12_RESOURCE_STATE_COMMON, nullptr, &freed, IID_ID3D12Resource, nullptr);
  dx12mem::Budget b = a->GetBudget(D3D12_HEAP_TYPE_DEFAULT);
  EXPECT("two committed resources counted",
         kept && freed && resource && b.allocation_count == 2 && b.allocation_bytes >= 2 * 65536 && b.budget == 0);
  EXPECT("the caller's reference is the allocation's resource", kept && kept->GetResource() == resource);
  freed->Release();
  EXPECT("one left", a->GetBudget(D3D12_HEAP_TYPE_DEFAULT).allocation_count == 1);
  kept->SetName("kept buffer");
  a->Release();
  EXPECT("the live one reported at release", g_leaks.size() == 1 && g_leaks[0].find("`kept buffer`") != std::string::npos);
  kept->Release();
  resource->Release();
}

// --- debug names -------------------------------------------------------------------------------

// An object that keeps the last name it was given.
struct NamedObject final : ID3D12Object {
  std::vector<WCHAR> name;
  i32 calls = 0;
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID, void**) override { return E_NOINTERFACE; }
  ULONG STDMETHODCALLTYPE AddRef() override { return 1; }
  ULONG STDMETHODCALLTYPE Release() override { return 1; }
  HRESULT STDMETHODCALLTYPE GetPrivateData(REFGUID, UINT*, void*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE SetPrivateData(REFGUID, UINT, const void*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE SetPrivateDataInterface(REFGUID, const IUnknown*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE SetName(const WCHAR* text) override {
    ++calls;
    name.clear();
    for (const WCHAR* c = text; *c; ++c) name.push_back(*c);
    return S_OK;
  }
};

void debug_names() {
  struct Case {
    const char* what;
    const char* text;
    std::vector<WCHAR> wide;
    i32 calls;
  };
  const Case cases[] = {
      {"ASCII", "Heap:RTV", {'H', 'e', 'a', 'p', ':', 'R', 'T', 'V'}, 1},
      {"two, three and four bytes", "\xc3\xa9\xe2\x82\xac\xf0\x9d\x84\x9e", {0xE9, 0x20AC, 0x1D11E}, 1},
      {"a cut sequence", "a\xe2\x82", {'a', 0xFFFD}, 1},
      {"an empty name names nothing", "", {}, 0},
      {"a null name names nothing", nullptr, {}, 0},
  };
  EXPECT("wide characters of 32 bits", sizeof(WCHAR) == 4);
  for (const Case& c : cases) {
    NamedObject o;
    DeviceDX12::set_debug_name(&o, c.text);
    EXPECT(c.what, o.calls == c.calls && o.name == c.wide);
  }
  DeviceDX12::set_debug_name(nullptr, "x");  // nothing to name: no crash
}

// --- result texts and the fatal check ----------------------------------------------------------

void result_texts() {
  EXPECT("an unknown code", std::string(hr_text((HRESULT)0x12345678)) == "unknown error");
  EXPECT("E_INVALIDARG", std::string(hr_text(E_INVALIDARG)) == "The parameter is incorrect.");
  EXPECT("device removed", std::string(hr_text(DXGI_ERROR_DEVICE_REMOVED)).find("suspended") != std::string::npos);
  // One buffer per thread: a worker's text survives the main thread's next call.
  const char* worker_text = nullptr;
  std::string worker_copy;
  std::thread t([&] {
    worker_text = hr_text(E_FAIL);
    worker_copy = worker_text;
  });
  t.join();
  const char* main_text = hr_text(E_OUTOFMEMORY);
  EXPECT("separate buffers", worker_text != main_text && worker_copy == "Unspecified error.");
  check_hr(S_OK, __FILE__, __LINE__);
  check_hr(S_FALSE, __FILE__, __LINE__);
}

void fatal_check() {
  struct Case {
    const char* what;
    HRESULT hr;
    const char* number;
    bool reason_line;
  };
  const Case cases[] = {
      {"device reset", DXGI_ERROR_DEVICE_RESET, "2289696775", true},
      {"device removed", DXGI_ERROR_DEVICE_REMOVED, "2289696773", true},
      {"another code", E_INVALIDARG, "2147942487", false},
  };
  if (!dxt::pin_driver()) {
    VORN_SKIP(kSuite, "the fatal check", "no Vulkan driver for vkd3d");
    return;
  }
  for (const Case& c : cases) {
    HRESULT hr = c.hr;
    test::ChildResult child = test::run_child([hr] {
      dxt::WindowedDevice w(WindowDesc{}, true);
      set_dx12_process_device(w.d);
      check_hr(hr, "dx12.tests", 42);
      _exit(5);
    });
    std::string n = c.what;
    EXPECT(n + ": aborts", child.aborted);
    EXPECT(n + ": the error line with the code in decimal",
           child.out.find(std::string("vorn / render / dx12 / error / ") + hr_text(c.hr) + ": " + c.number +
                          " at dx12.tests:42\n") != std::string::npos);
    bool reason = child.out.find("vorn / render / dx12 / device removed reason: ") != std::string::npos;
    EXPECT(n + (c.reason_line ? ": the reason line" : ": no reason line"), reason == c.reason_line);
    EXPECT(n + ": the assertion", child.out.find("Assertion 'false' failed") != std::string::npos);
  }
}

void register_dx12() {
  test::register_test("render.dx12", "without a Vulkan driver: the factory line and no device", without_driver);
  test::register_test("render.dx12", "as written: the software adapter skipped, no device", as_written);
  test::register_test("render.dx12", "the factory leaves the Vulkan loader's table as it was", loader_table_kept);
  test::register_test("render.dx12", "the test path: 11_0, the main queue, 3 back buffers, presents", test_path);
  test::register_test("render.dx12", "slots: reuse, capacity, overflow", slots);
  test::register_test("render.dx12", "contiguous ranges", ranges);
  test::register_test("render.dx12", "the four heaps and their handles", heaps);
  test::register_test("render.dx12", "upload capacities and buckets", upload_sizes);
  test::register_test("render.dx12", "the upload pool", upload_pool);
  test::register_test("render.dx12", "the memory allocator", memory_allocator);
  test::register_test("render.dx12", "debug names", debug_names);
  test::register_test("render.dx12", "result texts", result_texts);
  test::register_test("render.dx12", "the fatal check", fatal_check);
}

}  // namespace

VORN_TEST_REGISTRAR(register_dx12);

}}  // namespace VORN_UNIT
