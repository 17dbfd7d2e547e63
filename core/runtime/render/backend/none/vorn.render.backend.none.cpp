#include "core/runtime/render/backend/none/vorn.render.backend.none.h"

#include "core/runtime/core/vn/memory.h"

namespace vorn::render::backend {

namespace {
// Shared by every null device: the factory writes the window's pixel size here.
i32 g_backbuffer[2] = {0, 0};
}  // namespace

DeviceNone::DeviceNone() {
  allocator_ = vn::create_scoped("render_device", __FILE__, __LINE__);
  images_ = VN_NEW(allocator_, parray<ImageDesc>, allocator_);
}

DeviceNone::~DeviceNone() {
  if (images_) VN_DELETE(allocator_, images_);
  images_ = nullptr;
  if (allocator_) vn::destroy_scoped(allocator_);
  allocator_ = nullptr;
}

// An image is its description: no texel storage, nothing to upload or read back.
void DeviceNone::create_image(Image* out, const ImageDesc& desc) {
  *out = images_ ? parray<ImageDesc>::add(*images_, desc) : 0;
}

void DeviceNone::destroy_image(Image image) {
  if (valid_image(image)) parray<ImageDesc>::remove(*images_, image, nullptr);
}

bool DeviceNone::valid_image(Image image) { return images_ && image != 0 && parray<ImageDesc>::valid(*images_, image); }

void DeviceNone::image_get_size(Image image, i32* width, i32* height) {
  const bool known = valid_image(image);
  if (width) *width = known ? (i32)parray<ImageDesc>::get(*images_, image).width : 0;
  if (height) *height = known ? (i32)parray<ImageDesc>::get(*images_, image).height : 0;
}

ImageDesc DeviceNone::image_get_desc(Image image) {
  return valid_image(image) ? parray<ImageDesc>::get(*images_, image) : ImageDesc{};
}

void DeviceNone::image_redefine(Image image, const ImageDesc& desc) {
  if (valid_image(image)) parray<ImageDesc>::get(*images_, image) = desc;
}

i32 DeviceNone::live_images() const { return images_ ? parray<ImageDesc>::size(*images_) : 0; }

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
