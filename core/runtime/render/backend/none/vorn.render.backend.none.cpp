#include "core/runtime/render/backend/none/vorn.render.backend.none.h"

#include <algorithm>
#include <cstring>

#include "core/runtime/core/vn/memory.h"

namespace vorn::render::backend {

namespace {
// Shared by every null device: the factory writes the window's pixel size here.
i32 g_backbuffer[2] = {0, 0};
}  // namespace

DeviceNone::DeviceNone() {
  allocator_ = vn::create_scoped("render_device", __FILE__, __LINE__);
  images_ = VN_NEW(allocator_, parray<ImageDesc>, allocator_);
  index_buffers_ = VN_NEW(allocator_, parray<i32>, allocator_);
}

DeviceNone::~DeviceNone() {
  if (images_) VN_DELETE(allocator_, images_);
  images_ = nullptr;
  if (index_buffers_) VN_DELETE(allocator_, index_buffers_);
  index_buffers_ = nullptr;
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

void DeviceNone::create_index_buffer(IndexBuffer* out, const void*, i32 bytes) {
  *out = index_buffers_ && bytes >= 0 ? parray<i32>::add(*index_buffers_, bytes) : 0;
}

void DeviceNone::destroy_index_buffer(IndexBuffer buffer) {
  if (valid_index_buffer(buffer)) parray<i32>::remove(*index_buffers_, buffer, nullptr);
}

bool DeviceNone::valid_index_buffer(IndexBuffer buffer) {
  return index_buffers_ && buffer != 0 && parray<i32>::valid(*index_buffers_, buffer);
}

i32 DeviceNone::index_buffer_get_size(IndexBuffer buffer) {
  return valid_index_buffer(buffer) ? parray<i32>::get(*index_buffers_, buffer) : 0;
}

void DeviceNone::index_buffer_get_data(IndexBuffer buffer, void* dst, i32 bytes, i32 offset) {
  const i32 size = index_buffer_get_size(buffer);
  if (!dst || bytes <= 0 || offset < 0 || offset >= size) return;
  memset(dst, 0, (size_t)std::min(bytes, size - offset));
}

void DeviceNone::index_buffer_replace(IndexBuffer buffer, const char*, i32 bytes) {
  if (valid_index_buffer(buffer) && bytes >= 0) parray<i32>::get(*index_buffers_, buffer) = bytes;
}

i32 DeviceNone::live_index_buffers() const { return index_buffers_ ? parray<i32>::size(*index_buffers_) : 0; }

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
