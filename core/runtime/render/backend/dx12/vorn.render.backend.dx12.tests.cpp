// The Direct3D 12 bring-up and device record on vkd3d (the CTest job pins the Vulkan loader to
// Mesa's CPU driver and runs on SDL's dummy video driver): the bring-up without a driver, as
// written and on its test path; descriptor slots and heaps; the upload pool and the memory
// allocator; debug names; result texts and the fatal check; after init: capabilities, MSAA and
// the depth format, presents and deferred releases, queues and GPU time, upload batches and
// resizes.

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "core/runtime/strings/vorn.strings.intern.h"
#include "core/runtime/test/vorn.test.support.h"

#include "core/runtime/render/backend/dx12/vorn.render.backend.dx12.testing.h"

namespace { namespace VORN_UNIT {

VORN_TEST_SUITE("render.dx12");

namespace {

using namespace vorn;
using namespace vorn::render::backend;
namespace dxt = vorn::render::backend::dx12_testing;
using runtime::game::bind::WindowDesc;
using render::Image;
using render::ImageDesc;
using render::ImageType;
using render::PixelFormat;

// --- the bring-up -----------------------------------------------------------------------------

// No Vulkan driver (the loader finds no driver file): the factory line and no device.
void without_driver() {
  std::string why;
  if (dxt::child_window_shares_display(why)) {
    VORN_SKIP(kSuite, "the bring-up without a driver", why.c_str());
    return;
  }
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
  for (i64 size : {9, 17}) {
    BufferDX12 odd;
    EXPECT("create_upload_buffer of " + std::to_string(size) + " bytes makes a buffer of that size",
           d->create_upload_buffer(size, odd, nullptr) && odd.capacity == size &&
               odd.resource->GetDesc().Width == (UINT64)size);
    d->release_upload_buffer(odd.resource, odd.allocation, odd.mapped, odd.capacity);
  }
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
  // Each heap type alone: its own count and bytes, given back at the release.
  struct Heap {
    const char* what;
    D3D12_HEAP_TYPE type;
    D3D12_RESOURCE_STATES state;
  };
  const Heap heaps[] = {{"upload", D3D12_HEAP_TYPE_UPLOAD, D3D12_RESOURCE_STATE_GENERIC_READ},
                        {"read-back", D3D12_HEAP_TYPE_READBACK, D3D12_RESOURCE_STATE_COPY_DEST}};
  const dx12mem::Budget device_local = a->GetBudget(D3D12_HEAP_TYPE_DEFAULT);
  for (const Heap& h : heaps) {
    dx12mem::AllocationDesc hd;
    hd.heap_type = h.type;
    dx12mem::Allocation* one = nullptr;
    a->CreateResource(hd, rd, h.state, nullptr, &one, IID_ID3D12Resource, nullptr);
    const dx12mem::Budget held = a->GetBudget(h.type);
    const dx12mem::Budget other = a->GetBudget(D3D12_HEAP_TYPE_DEFAULT);
    if (one) one->Release();
    const dx12mem::Budget after = a->GetBudget(h.type);
    EXPECT(std::string(h.what) + ": one allocation of its bytes, counted under its own type and given back",
           one && held.allocation_count == 1 && held.allocation_bytes >= 65536 &&
               other.allocation_count == device_local.allocation_count && after.allocation_count == 0 &&
               after.allocation_bytes == 0);
  }
  const dx12mem::Budget left = a->GetBudget(D3D12_HEAP_TYPE_DEFAULT);
  EXPECT("device-local: the released one's bytes given back",
         left.allocation_bytes == b.allocation_bytes - b.allocation_bytes / 2);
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
  std::string why;
  if (dxt::child_window_shares_display(why)) {
    VORN_SKIP(kSuite, "the fatal check", why.c_str());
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


// --- init, capabilities, frames, queues, uploads -----------------------------------------------

// What vkd3d over lavapipe answers: no subgroups, 64-bit integers, no 16-bit, no 64-bit atomics
// (OPTIONS9 is not implemented), binding tier 3.
void caps() {
  test::LogCapture log;
  dxt::RunningDevice r;
  if (dxt::device_skipped(kSuite, r, "caps")) return;
  DeviceDX12* d = r.d;
  EXPECT("the caps line", log.has("vorn / render / dx12 / caps / subgroups false shader_int64 true shader_f16 false "
                                  "atomics_int64 false bindless true\n"));
  const char* answers_false[] = {"subgroups", "shader_f16", "atomics_int64", "async_submit"};
  for (const char* c : {"subgroups", "compute", "shader_bitops", "indirect", "indirect_count", "multi_draw_indirect",
                        "texture_gather", "shader_f16", "shader_int64", "atomics_int64", "vertex_writable_storage",
                        "bindless", "async_render_state", "async_submit"}) {
    bool expected = true;
    for (const char* f : answers_false) expected = expected && strcmp(c, f) != 0;
    EXPECT(std::string("supports ") + c + (expected ? " true" : " false"), d->supports(core::id32(c)) == expected);
  }
  EXPECT("an id outside the table and 0 are false", !d->supports(core::id32("raytracing")) && !d->supports(0));
  ID32 backend = 0;
  d->shader_backend(&backend);
  EXPECT("identity: dx12, hlsl.sm66, the ID3D12Device",
         d->get_id() == 0xA3C95656u && backend == core::id32("hlsl.sm66") && d->native_device() == d->device);
  EXPECT("frame 0 current after init", d->frame_index == 0 && d->frame_count == 1);
  EXPECT("the interface's allocator is the device's", static_cast<Device*>(d)->allocator() == d->allocator);
  EXPECT("GPU timing on: frequency 1,000,000,000",
         d->timestamp_frequency == 1000000000ull && d->timestamp_heap && d->timestamp_readback);
  EXPECT("three back buffers and their views, no fourth",
         d->backbuffers[0] && d->backbuffers[1] && d->backbuffers[2] && !d->backbuffers[3] &&
             d->backbuffer_rtvs[2].ptr && !d->backbuffer_rtvs[3].ptr);
  EXPECT("null views and the default sampler", d->null_srv_2d.ptr && d->null_srv_cube.ptr && d->null_srv_3d.ptr &&
                                                  d->default_sampler.ptr);
}

// Each capability read from the options records alone, as a driver other than vkd3d over
// lavapipe would answer them. The twelfth record (number 37, six 4-byte fields) is written by
// hand as a driver lays it out: the 64-bit atomics are its third and fourth fields.
void caps_from_options_records() {
  struct Answers {
    D3D12_FEATURE_DATA_D3D12_OPTIONS o0{};
    D3D12_FEATURE_DATA_D3D12_OPTIONS1 o1{};
    D3D12_FEATURE_DATA_D3D12_OPTIONS4 o4{};
    u32 o9[6] = {};
    bool has0 = false, has1 = false, has4 = false, has9 = false;
  };
  struct Row {
    const char* what;
    void (*answer)(Answers&);
    bool subgroups, int64, f16, atomics, bindless;
  };
  const Row rows[] = {
      {"no record answered", [](Answers&) {}, false, false, false, false, false},
      {"wave operations", [](Answers& a) { a.has1 = true, a.o1.WaveOps = TRUE; }, true, false, false, false, false},
      {"64-bit integers", [](Answers& a) { a.has1 = true, a.o1.Int64ShaderOps = TRUE; }, false, true, false, false,
       false},
      {"16-bit operations", [](Answers& a) { a.has4 = true, a.o4.Native16BitShaderOpsSupported = TRUE; }, false, false,
       true, false, false},
      {"64-bit atomics on typed resources and group memory",
       [](Answers& a) { a.has9 = true, a.o9[2] = a.o9[3] = TRUE; }, false, false, false, true, false},
      {"64-bit atomics on typed resources only", [](Answers& a) { a.has9 = true, a.o9[2] = TRUE; }, false, false, false,
       false, false},
      {"64-bit atomics on group memory only", [](Answers& a) { a.has9 = true, a.o9[3] = TRUE; }, false, false, false,
       false, false},
      {"binding tier 2", [](Answers& a) { a.has0 = true, a.o0.ResourceBindingTier = D3D12_RESOURCE_BINDING_TIER_2; },
       false, false, false, false, true},
      {"binding tier 1", [](Answers& a) { a.has0 = true, a.o0.ResourceBindingTier = D3D12_RESOURCE_BINDING_TIER_1; },
       false, false, false, false, false},
  };
  for (const Row& r : rows) {
    Answers a;
    r.answer(a);
    auto give = [](bool has, const void* record, UINT record_size, void* data, UINT size) {
      if (!has || size != record_size) return false;
      memcpy(data, record, size);
      return true;
    };
    DeviceDX12 d;
    dx12_read_caps(d, [&](UINT which, void* data, UINT size) {
      switch (which) {
        case D3D12_FEATURE_D3D12_OPTIONS: return give(a.has0, &a.o0, sizeof a.o0, data, size);
        case D3D12_FEATURE_D3D12_OPTIONS1: return give(a.has1, &a.o1, sizeof a.o1, data, size);
        case D3D12_FEATURE_D3D12_OPTIONS4: return give(a.has4, &a.o4, sizeof a.o4, data, size);
        case 37: return give(a.has9, a.o9, sizeof a.o9, data, size);
        default: return false;
      }
    });
    EXPECT(r.what, d.supports(core::id32("subgroups")) == r.subgroups &&
                       d.supports(core::id32("shader_int64")) == r.int64 &&
                       d.supports(core::id32("shader_f16")) == r.f16 &&
                       d.supports(core::id32("atomics_int64")) == r.atomics &&
                       d.supports(core::id32("bindless")) == r.bindless);
  }
}

// The window's sample count from the counts a device offers, on devices unlike vkd3d over
// lavapipe (which offers 4 alone): the asked count, then its halves down to 2, the first one
// offered.
void sample_count_choice() {
  struct Row {
    i32 asked;
    std::vector<i32> offered;
    i32 chosen;
  };
  const Row rows[] = {
      {2, {2, 4, 8}, 2}, {4, {2}, 2},    {8, {2, 4}, 4},    {16, {2, 4, 8}, 8}, {8, {8}, 8},
      {2, {4}, 1},       {8, {}, 1},     {0, {2, 4}, 1},    {1, {2, 4}, 1},     {-2, {2}, 1},
  };
  for (const Row& r : rows) {
    const i32 chosen = dx12_sample_count(r.asked, [&](i32 n) {
      for (i32 o : r.offered)
        if (o == n) return true;
      return false;
    });
    std::string what = "antialiasing " + std::to_string(r.asked) + " with";
    for (i32 o : r.offered) what += " " + std::to_string(o);
    if (r.offered.empty()) what += " none";
    EXPECT(what + " offered gives " + std::to_string(r.chosen), chosen == r.chosen);
  }
}

// The MSAA sample count (quality levels 0, 1 and 0 for 2, 4 and 8 samples of rgba8) and the
// depth format, and what the swap chain's images report.
void msaa_and_depth() {
  struct Case {
    i32 antialiasing, depth_bits, stencil_bits, samples;
    PixelFormat depth;
    const char* label;
  };
  const Case cases[] = {
      {2, 24, 8, 1, PixelFormat::depth24Unorm_stencil8, "1280x720  image2D  depth24Unorm_stencil8"},
      {4, 24, 8, 4, PixelFormat::depth24Unorm_stencil8, "1280x720  image2D  depth24Unorm_stencil8"},
      {8, 32, 8, 4, PixelFormat::depth32Float_stencil8, "1280x720  image2D  depth32Float_stencil8"},
      {1, 32, 0, 1, PixelFormat::depth32Float, "1280x720  image2D  depth32Float"},
      {0, 16, 0, 1, PixelFormat::depth24Unorm_stencil8, "1280x720  image2D  depth24Unorm_stencil8"},
  };
  for (const Case& c : cases) {
    std::string n = "antialiasing " + std::to_string(c.antialiasing) + ", depth " + std::to_string(c.depth_bits) +
                    "/" + std::to_string(c.stencil_bits);
    WindowDesc desc;
    desc.width = 1280;
    desc.height = 720;
    desc.antialiasing = c.antialiasing;
    desc.depth_bits = c.depth_bits;
    desc.stencil_bits = c.stencil_bits;
    test::LogCapture log;
    dxt::RunningDevice r(desc);
    if (dxt::device_skipped(kSuite, r, "MSAA sample count")) return;
    DeviceDX12* d = r.d;
    EXPECT(n + ": MSAA sample count " + std::to_string(c.samples),
           d->msaa_samples == c.samples &&
               log.has("vorn / render / dx12 / MSAA sample count: " + std::to_string(c.samples) + "\n"));
    vn::Array<ResourceEntry> list(vn::default_allocator());
    d->list_resources(list);
    bool depth_listed = false, msaa_listed = false;
    for (const ResourceEntry& e : list) {
      const char* text = strings::text_or(e.label, "");
      depth_listed = depth_listed || (e.kind == 1 && strcmp(text, c.label) == 0 && e.id == core::id32("swapchain depth"));
      msaa_listed = msaa_listed || (e.kind == 1 && strcmp(text, "1280x720  image2DMultisample  rgba8Unorm") == 0);
    }
    EXPECT(n + ": the depth image listed as " + c.label, depth_listed);
    EXPECT(n + (c.samples > 1 ? ": the msaa color image listed" : ": no msaa color image"),
           msaa_listed == (c.samples > 1) && (d->msaa_color_image != 0) == (c.samples > 1));
    SwapchainFormats f = d->swapchain_formats();
    EXPECT(n + ": swap-chain formats", f.color_format == (u32)PixelFormat::rgba8Unorm &&
                                           f.color_samples == (u32)c.samples && f.depth_format == (u32)c.depth &&
                                           f.depth_samples == (u32)c.samples);
    GpuMemoryInfo m;
    EXPECT(n + ": memory report with the depth image's bytes",
           d->gpu_memory_info(&m) && m.image_bytes >= 1280ull * 720 * 4 && m.used > 0 && m.allocations > 0);
  }
}

// Records into a frame queue: start, the commands on its list, end.
void submit(DeviceDX12* d, Queue* q, const std::function<void(ID3D12GraphicsCommandList*)>& record = nullptr) {
  d->queue_submit_start(q);
  if (record) record(static_cast<CommandQueueDX12*>(q)->command_list);
  d->queue_submit_end(q);
}

// A render target of side x side rgba8 texels, and a submit of `q` that clears it to `colour`.
Image clear_target(DeviceDX12* d, u32 side) {
  Image target = 0;
  ImageDesc desc;
  desc.type = (u32)ImageType::image2D;
  desc.format = (u32)PixelFormat::rgba8Unorm;
  desc.width = desc.height = side;
  desc.usage = 4;
  d->create_image(&target, desc);
  return target;
}
void submit_clear(DeviceDX12* d, Queue* q, Image target, const float colour[4]) {
  ImageDX12* t = d->image_record(target);
  submit(d, q, [&](ID3D12GraphicsCommandList* list) {
    DeviceDX12::transition(list, t->resource, 0, D3D12_RESOURCE_STATE_RENDER_TARGET);
    list->ClearRenderTargetView(t->rtv, colour, 0, nullptr);
    DeviceDX12::transition(list, t->resource, D3D12_RESOURCE_STATE_RENDER_TARGET, 0);
  });
}

void presents_and_releases() {
  dxt::RunningDevice r;
  if (dxt::device_skipped(kSuite, r, "presents and releases")) return;
  DeviceDX12* d = r.d;
  Queue* q = d->create_queue(0);
  bool growing = true, alternating = true;
  test::LogCapture log;
  for (i32 i = 0; i < 100; ++i) {
    u64 before = d->frame_fence_value;
    i32 index = d->frame_index;
    submit(d, q);
    d->tick();
    growing = growing && d->frame_fence_value == before + 1 && d->frames[index].fence_value == before + 1;
    alternating = alternating && d->frame_index == (index + 1) % 2;
  }
  EXPECT("100 presents, each signalling the next fence value for its frame", growing && d->frame_fence_value == 100);
  EXPECT("frames alternate; frame_count 101", alternating && d->frame_count == 101);
  // The vsync line is process-wide: written when the setting's value changes (the first present
  // of the process, or after another suite changed the setting), never per present.
  i32 vsync_lines = vk_testing::lines_starting(log.text(), "vorn / render / dx12 / vsync? ");
  EXPECT("no vsync line per present", vsync_lines <= 1);

  // Without a swap chain: the line, no present, no fence signal, no frame advance.
  dxgi::SwapChain* chain = d->swapchain;
  d->swapchain = nullptr;
  {
    test::LogCapture missing(spdlog::level::err);
    u64 value = d->frame_fence_value, count = d->frame_count;
    d->tick();
    EXPECT("a tick without a swap chain: its line and nothing else",
           missing.has("vorn / render / dx12 / error / tick: failed to get IDXGISwapChain3\n") &&
               d->frame_fence_value == value && d->frame_count == count);
  }
  d->swapchain = chain;

  // Due together: newest first.
  std::vector<i32> order;
  d->defer_release([&] { order.push_back(1); });
  d->defer_release([&] { order.push_back(2); });
  d->run_deferred_releases();
  EXPECT("nothing runs before the frame's present", order.empty());
  d->tick();
  d->wait_for_frame((d->frame_index + 1) % 2);
  d->run_deferred_releases();
  EXPECT("due releases run newest first", order == std::vector<i32>({2, 1}));

  // A GPU-sync signal mid-frame (an immediate queue that waits) is not the frame's present.
  bool released = false;
  d->defer_release([&] { released = true; });
  Queue* once = d->create_queue(1);
  once->wait = 1;
  u64 before = d->frame_fence_value;
  submit(d, once);
  d->destroy_queue(once);
  EXPECT("the sync wait signalled a value of its own", d->frame_fence_value == before + 1 &&
                                                          d->frame_fence->GetCompletedValue() >= before + 1);
  d->run_deferred_releases();
  EXPECT("a release deferred before a GPU-sync signal still waits", !released);
  d->tick();
  d->wait_for_frame((d->frame_index + 1) % 2);
  d->run_deferred_releases();
  EXPECT("it runs after its frame's present signal", released);
  d->destroy_queue(q);
}

// GPU time of a frame with a 1024 x 1024 clear, and the names and timestamps of both kinds.
void queues_and_timing() {
  std::vector<std::string> names;
  static std::vector<std::string>* g_names = nullptr;
  g_names = &names;
  dxt::RunningDevice r;
  if (dxt::device_skipped(kSuite, r, "queues and GPU time")) return;
  DeviceDX12* d = r.d;
  DeviceDX12::debug_name_observer = [](ID3D12Object*, const char* name) { g_names->push_back(name); };
  Queue* once = d->create_queue(1);
  submit(d, once);
  bool immediate_named = !names.empty() && names.back() == "CmdList:Immediate";
  EXPECT("a kind-1 queue's list is CmdList:Immediate and writes no timestamps",
         immediate_named && !d->timestamp_pending[0] && !d->timestamp_pending[1]);
  d->destroy_queue(once);

  const Image target = clear_target(d, 1024);
  Queue* q = d->create_queue(0);
  i32 frame = d->frame_index;
  const float first[4] = {0.25f, 0.5f, 0.75f, 1.0f};
  submit_clear(d, q, target, first);
  DeviceDX12::debug_name_observer = nullptr;
  EXPECT("a kind-0 queue's list is CmdList:Primary and writes its frame's timestamps",
         !names.empty() && names.back() == "CmdList:Primary" && d->timestamp_pending[frame]);
  d->tick();
  // A pass that left the back buffer as a render target: queue_submit_end moves it, and the
  // present has nothing to warn about.
  {
    test::LogCapture log(spdlog::level::warn);
    d->queue_submit_start(q);
    d->transition(static_cast<CommandQueueDX12*>(q)->command_list, d->backbuffers[d->backbuffer_index], 0,
                  D3D12_RESOURCE_STATE_RENDER_TARGET);
    d->backbuffer_states[d->backbuffer_index] = D3D12_RESOURCE_STATE_RENDER_TARGET;
    d->queue_submit_end(q);
    d->tick();  // frame 0 is current again: the clear's timestamps are read
    EXPECT("the forced transition in queue_submit_end and no present warning",
           log.has("vorn / render / dx12 / forcing swapchain PRESENT transition in queue_submit_end\n") &&
               !log.has("still in RT state"));
  }
  EXPECT("gpu_frame_duration above 0 after a frame with a clear", d->gpu_frame_duration() > 0.0);
  // The other frame's own slots: a clear there is timed when that frame comes round again.
  d->tick();
  const i32 other = d->frame_index;
  const float second[4] = {0.5f, 0.25f, 0.125f, 1.0f};
  submit_clear(d, q, target, second);
  const bool timed = d->timestamp_pending[other];
  d->gpu_frame_seconds = 0.0;
  d->tick();
  d->tick();  // that frame is current again: its clear's timestamps are read
  EXPECT("frame " + std::to_string(other) + "'s clear is timed in its own slots: above 0 and under a second",
         other != frame && timed && d->gpu_frame_duration() > 0.0 && d->gpu_frame_duration() < 1.0);
  d->destroy_queue(q);
  d->destroy_image(target);
}

// Each frame's two timestamps land in its own 16 bytes of the read-back buffer and nowhere else,
// and the GPU frame time read when the frame comes round again is those two: the device's bytes
// against the queries resolved here, over bytes first set to 0xab.
void frame_timestamps() {
  dxt::RunningDevice r;
  if (dxt::device_skipped(kSuite, r, "each frame's timestamps")) return;
  DeviceDX12* d = r.d;
  if (!d->timestamp_heap || !d->timestamp_readback) {
    VORN_SKIP(kSuite, "each frame's timestamps", "the device gives no timestamp frequency");
    return;
  }
  auto device_bytes = [&] {
    std::vector<u8> out(32, 0);
    void* p = nullptr;
    if (SUCCEEDED(d->timestamp_readback->Map(0, nullptr, &p)) && p) {
      memcpy(out.data(), p, 32);
      D3D12_RANGE none{0, 0};
      d->timestamp_readback->Unmap(0, &none);
    }
    return out;
  };
  {
    void* p = nullptr;
    if (SUCCEEDED(d->timestamp_readback->Map(0, nullptr, &p)) && p) {
      memset(p, 0xab, 32);
      d->timestamp_readback->Unmap(0, nullptr);
    }
  }
  // Queries 2f and 2f + 1 resolved into a buffer of the case's own.
  auto queries_of = [&](i32 frame) {
    dx12mem::AllocationDesc ad;
    ad.heap_type = D3D12_HEAP_TYPE_READBACK;
    dx12mem::Allocation* allocation = nullptr;
    ID3D12Resource* buffer = nullptr;
    std::vector<u8> out(16, 0);
    d->gpu_allocator->CreateResource(ad, d3d12::buffer_desc(16), D3D12_RESOURCE_STATE_COPY_DEST, nullptr,
                                     &allocation, IID_ID3D12Resource, (void**)&buffer);
    if (!buffer) return out;
    d->submit_immediate([&](ID3D12GraphicsCommandList* list) {
      list->ResolveQueryData(d->timestamp_heap, D3D12_QUERY_TYPE_TIMESTAMP, (UINT)(2 * frame), 2, buffer, 0);
    });
    void* p = nullptr;
    if (SUCCEEDED(buffer->Map(0, nullptr, &p)) && p) {
      memcpy(out.data(), p, 16);
      D3D12_RANGE none{0, 0};
      buffer->Unmap(0, &none);
    }
    allocation->Release();
    buffer->Release();
    return out;
  };
  auto seconds_of = [&](const std::vector<u8>& q) {
    u64 t[2];
    memcpy(t, q.data(), 16);
    return (double)(t[1] >= t[0] ? t[1] - t[0] : 0) / (double)d->timestamp_frequency;
  };
  const Image target = clear_target(d, 256);
  Queue* q = d->create_queue(0);
  const std::vector<u8> untouched(16, 0xab);
  std::vector<u8> slots[2], queries[2];
  bool own = true, alone = true;
  for (i32 k = 0; k < 2; ++k) {
    if (k == 1) d->tick();
    const i32 f = d->frame_index;
    const float colour[4] = {0.25f, 0.5f, 0.75f, 1.0f};
    submit_clear(d, q, target, colour);
    d->retire_now();
    const std::vector<u8> bytes = device_bytes();
    queries[f] = queries_of(f);
    slots[f].assign(bytes.begin() + 16 * f, bytes.begin() + 16 * f + 16);
    const std::vector<u8> other(bytes.begin() + 16 * (1 - f), bytes.begin() + 16 * (1 - f) + 16);
    own = own && slots[f] == queries[f];
    // Before the other frame has run its bytes are untouched; after, they are its own still.
    alone = alone && other == (k == 0 ? untouched : slots[1 - f]);
  }
  EXPECT("each frame's two timestamps are its own queries, in its own 16 bytes", own);
  EXPECT("neither frame's resolve writes the other frame's bytes", alone);
  bool times = true;
  for (i32 k = 0; k < 2; ++k) {
    d->gpu_frame_seconds = -1.0;
    d->tick();
    const i32 f = d->frame_index;
    times = times && !queries[f].empty() && d->gpu_frame_seconds == seconds_of(queries[f]);
  }
  EXPECT("the GPU frame time read as each frame comes round is that frame's two timestamps", times);
  d->destroy_queue(q);
  d->destroy_image(target);
}

void uploads_and_resizes() {
  WindowDesc desc;
  desc.width = 320;
  desc.height = 200;
  dxt::RunningDevice r(desc);
  if (dxt::device_skipped(kSuite, r, "uploads and resizes")) return;
  DeviceDX12* d = r.d;
  u64 uploads = d->upload_fence_value;
  d->upload_end();
  EXPECT("upload_end without upload_begin does nothing", d->upload_fence_value == uploads && !d->upload_open);

  Image img = 0;
  ImageDesc id;
  id.type = (u32)ImageType::image2D;
  id.format = (u32)PixelFormat::rgba8Unorm;
  id.width = id.height = 4;
  d->create_image(&img, id);
  std::vector<u8> px(64, 0x3C);
  uploads = d->upload_fence_value;
  d->upload_begin();
  d->image_replace(img, 0, 0, 4, 4, 0, 0, px.data(), 64);
  d->image_replace(img, 0, 0, 2, 2, 0, 0, px.data(), 16);
  EXPECT("a batch collects its uploads and their clean-up",
         d->upload_open && d->upload_fence_value == uploads && d->upload_completions.size() == 2);
  i32 n = 0;
  char* got = d->image_get_bytes(img, &n, 0);
  EXPECT("a read-back in an open batch ends it first and sees the uploads",
         got && n == 64 && memcmp(got, px.data(), 64) == 0 && !d->upload_open && d->upload_completions.empty() &&
             d->upload_fence_value == uploads + 2);
  free(got);

  // A present during a batch ends it first: the back buffer's transition runs before Present.
  // The batch leaves the back buffer a render target; the present's barrier starts there.
  d->upload_begin();
  ID3D12Resource* back = d->backbuffers[d->backbuffer_index];
  {
    dxt::TransitionLog barriers;
    d->submit_immediate([&](ID3D12GraphicsCommandList* list) {
      DeviceDX12::transition(list, back, D3D12_RESOURCE_STATE_PRESENT, D3D12_RESOURCE_STATE_RENDER_TARGET);
    });
    d->backbuffer_states[d->backbuffer_index] = 4;
    test::LogCapture log;
    d->tick();
    EXPECT("the RT-state warning", log.has("swapchain buffer still in RT state at tick"));
    EXPECT("the back buffer goes from PRESENT to a render target and back; its barriers: " + barriers.of(back),
           barriers.of(back) == "0>4 4>0");
  }
  EXPECT("the batch and the transition finished before the present",
         !d->upload_open && d->upload_fence->GetCompletedValue() == d->upload_fence_value &&
             d->backbuffer_states[0] == 0 && d->backbuffer_states[1] == 0);

  D3D12_CPU_DESCRIPTOR_HANDLE rtvs[3] = {d->backbuffer_rtvs[0], d->backbuffer_rtvs[1], d->backbuffer_rtvs[2]};
  Image depth = d->swapchain_depth_image;
  {
    test::LogCapture log;
    d->resize_swapchain(0, 600);
    d->resize_swapchain(320, 200);
    d->resize_swapchain(640, -1);
    EXPECT("resizes to 0 x 600, the current size and a negative height do nothing",
           log.text().empty() && d->swapchain_depth_image == depth && d->backbuffer_extent[0] == 320);
  }
  i32 live_rtv = dxt::live_slots(d->rtv_heap_used, d->rtv_free);
  d->resize_swapchain(640, 480);
  dxgi::SwapChainDesc1 sd{};
  d->swapchain->GetDesc1(&sd);
  ImageDesc depth_desc = d->image_get_desc(d->swapchain_depth_image);
  EXPECT("the back buffers remade at 640 x 480 in their RTV slots",
         sd.Width == 640 && sd.Height == 480 && d->backbuffers[0] && d->backbuffers[2] &&
             d->backbuffer_rtvs[0].ptr == rtvs[0].ptr && d->backbuffer_rtvs[2].ptr == rtvs[2].ptr &&
             d->backbuffer_extent[0] == 640 && d->backbuffer_extent[1] == 480 &&
             dxt::live_slots(d->rtv_heap_used, d->rtv_free) == live_rtv);
  EXPECT("the depth image remade at the new size", d->swapchain_depth_image != depth && depth_desc.width == 640 &&
                                                      depth_desc.height == 480 &&
                                                      depth_desc.format == (u32)PixelFormat::depth24Unorm_stencil8);
  d->retire_now();
  EXPECT("the old depth image goes with the frame's releases", !d->valid_image(depth));
  d->destroy_image(img);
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
  test::register_test("render.dx12", "caps and identity", caps);
  test::register_test("render.dx12", "MSAA sample count and the depth format", msaa_and_depth);
  test::register_test("render.dx12", "sample count from the counts a device offers", sample_count_choice);
  test::register_test("render.dx12", "capabilities from the options records, each alone", caps_from_options_records);
  test::register_test("render.dx12", "presents and deferred releases", presents_and_releases);
  test::register_test("render.dx12", "queues and GPU time", queues_and_timing);
  test::register_test("render.dx12", "each frame's timestamps and GPU time", frame_timestamps);
  test::register_test("render.dx12", "upload batches and resizes", uploads_and_resizes);
}

}  // namespace

VORN_TEST_REGISTRAR(register_dx12);

}}  // namespace VORN_UNIT
