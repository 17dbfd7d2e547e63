#include "core/runtime/render/backend/none/vorn.render.backend.none.h"

#include "core/runtime/core/vn/memory.h"

namespace vorn::render::backend {

namespace {
// Shared by every null device: the factory writes the window's pixel size here.
i32 g_backbuffer[2] = {0, 0};
}  // namespace

DeviceNone::DeviceNone() { allocator_ = vn::create_scoped("render_device", __FILE__, __LINE__); }

DeviceNone::~DeviceNone() {
  if (allocator_) vn::destroy_scoped(allocator_);
  allocator_ = nullptr;
}

void DeviceNone::init(const runtime::game::bind::WindowDesc& window) {
  (void)window;
  fill_command_handlers(nullptr);
}

Queue* NullResources::create_queue(u8 kind) {
  Queue* q = VN_NEW(allocator_, Queue, this, allocator_);
  if (q) q->one_off = kind == 1 ? 1 : 0;
  return q;
}

void NullResources::destroy_queue(Queue* queue) { VN_DELETE(allocator_, queue); }

i32* DeviceNone::backbuffer_size() { return g_backbuffer; }

}  // namespace vorn::render::backend
