// The device round trips the render suite drives, on Mesa's OpenGL (a hidden 4.5 context; skipped
// without a display): a 64 KiB vertex-buffer update and read-back, and a 1024 x 1024 rgba8 image
// replace and read-back, each beside the same GL calls made directly through the loader
// (glBufferSubData and glGetBufferSubData; glTexSubImage2D and glGetTexImage).
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <memory>
#include <vector>

#include "core/runtime/bind/vorn.gl.context.h"
#include "core/runtime/bind/vorn.gl.loader.h"
#include "core/runtime/bind/vorn.runtime.sdl3.h"
#include "core/runtime/render/backend/gl/vorn.render.backend.gl.h"

namespace { namespace VORN_UNIT {

using namespace vorn;
using namespace vorn::render;
using namespace vorn::render::backend;

constexpr i32 kSuiteBufferBytes = 64 * 1024;
constexpr i32 kSuiteImageSide = 1024;
constexpr i32 kSuiteImageBytes = kSuiteImageSide * kSuiteImageSide * 4;
constexpr gl::GLenum kSuiteRgba8 = 0x8058, kSuiteRgba = 0x1908, kSuiteUnsignedByte = 0x1401;

// A hidden context with the OpenGL device on it.
struct SuiteBench {
  std::unique_ptr<gl::HiddenContext> context;
  std::unique_ptr<DeviceGL> device;

  SuiteBench() {
    context = std::make_unique<gl::HiddenContext>();
    if (!context->ok()) return;
    gl_cache_reset();
    device = std::make_unique<DeviceGL>();
    device->init(runtime::game::bind::WindowDesc{});
  }
  ~SuiteBench() {
    if (!device) return;
    device->shutdown();
    device.reset();
    fill_command_handlers(nullptr);
  }
  bool ok(benchmark::State& state) {
    if (!device) state.SkipWithError(context->reason());
    return device != nullptr;
  }
};

std::vector<u8> suite_pattern(i32 bytes) {
  std::vector<u8> out((size_t)bytes);
  for (size_t i = 0; i < out.size(); ++i) out[i] = (u8)(i * 7 + 3);
  return out;
}

void BM_render_suite_vertex_buffer_device(benchmark::State& state) {
  SuiteBench b;
  if (!b.ok(state)) return;
  std::vector<u8> data = suite_pattern(kSuiteBufferBytes), back((size_t)kSuiteBufferBytes);
  VertexBuffer vb = 0;
  b.device->create_vertex_buffer(&vb, data.data(), kSuiteBufferBytes);
  for (auto _ : state) {
    b.device->vertex_buffer_update(vb, (const char*)data.data(), kSuiteBufferBytes, 0, 0);
    b.device->vertex_buffer_get_data(vb, back.data(), kSuiteBufferBytes, 0);
    benchmark::DoNotOptimize(back.data());
  }
  if (back != data) state.SkipWithError("the read-back differs from the update");
  b.device->destroy_vertex_buffer(vb);
  state.SetBytesProcessed(state.iterations() * kSuiteBufferBytes * 2);
}

void BM_render_suite_vertex_buffer_direct_gl(benchmark::State& state) {
  SuiteBench b;
  if (!b.ok(state)) return;
  const gl::Functions& g = gl::fn();
  std::vector<u8> data = suite_pattern(kSuiteBufferBytes), back((size_t)kSuiteBufferBytes);
  gl::GLuint buffer = 0;
  g.GenBuffers(1, &buffer);
  g.BindBuffer(gl::kArrayBuffer, buffer);
  g.BufferData(gl::kArrayBuffer, kSuiteBufferBytes, data.data(), gl::kDynamicDraw);
  for (auto _ : state) {
    g.BindBuffer(gl::kArrayBuffer, buffer);
    g.BufferSubData(gl::kArrayBuffer, 0, kSuiteBufferBytes, data.data());
    g.GetBufferSubData(gl::kArrayBuffer, 0, kSuiteBufferBytes, back.data());
    benchmark::DoNotOptimize(back.data());
  }
  if (back != data) state.SkipWithError("the read-back differs from the update");
  g.BindBuffer(gl::kArrayBuffer, 0);
  g.DeleteBuffers(1, &buffer);
  state.SetBytesProcessed(state.iterations() * kSuiteBufferBytes * 2);
}

void BM_render_suite_image_device(benchmark::State& state) {
  SuiteBench b;
  if (!b.ok(state)) return;
  std::vector<u8> data = suite_pattern(kSuiteImageBytes);
  ImageDesc desc;
  desc.type = (u32)ImageType::image2D;
  desc.format = (u32)PixelFormat::rgba8Unorm;
  desc.width = desc.height = kSuiteImageSide;
  desc.usage = 1;
  Image img = 0;
  b.device->create_image(&img, desc);
  bool same = true;
  for (auto _ : state) {
    b.device->image_replace(img, 0, 0, kSuiteImageSide, kSuiteImageSide, 0, 0, data.data(), kSuiteImageBytes);
    i32 count = 0;
    char* bytes = b.device->image_get_bytes(img, &count, 0);
    same = bytes && count == kSuiteImageBytes && bytes[12345] == (char)data[12345];
    benchmark::DoNotOptimize(bytes);
    free(bytes);
  }
  if (!same) state.SkipWithError("the read-back differs from the replace");
  b.device->destroy_image(img);
  state.SetBytesProcessed(state.iterations() * (i64)kSuiteImageBytes * 2);
}

void BM_render_suite_image_direct_gl(benchmark::State& state) {
  SuiteBench b;
  if (!b.ok(state)) return;
  const gl::Functions& g = gl::fn();
  std::vector<u8> data = suite_pattern(kSuiteImageBytes);
  gl::GLuint texture = 0;
  g.GenTextures(1, &texture);
  g.BindTexture(gl::kTexture2D, texture);
  g.TexImage2D(gl::kTexture2D, 0, (gl::GLint)kSuiteRgba8, kSuiteImageSide, kSuiteImageSide, 0, kSuiteRgba,
               kSuiteUnsignedByte, nullptr);
  g.PixelStorei(gl::kUnpackAlignment, 1);
  g.PixelStorei(gl::kPackAlignment, 1);
  bool same = true;
  for (auto _ : state) {
    g.BindTexture(gl::kTexture2D, texture);
    g.TexSubImage2D(gl::kTexture2D, 0, 0, 0, kSuiteImageSide, kSuiteImageSide, kSuiteRgba, kSuiteUnsignedByte,
                    data.data());
    // The device answers a new block each read; so does the reference.
    char* bytes = (char*)malloc((size_t)kSuiteImageBytes);
    g.GetTexImage(gl::kTexture2D, 0, kSuiteRgba, kSuiteUnsignedByte, bytes);
    same = bytes && bytes[12345] == (char)data[12345];
    benchmark::DoNotOptimize(bytes);
    free(bytes);
  }
  if (!same) state.SkipWithError("the read-back differs from the replace");
  g.BindTexture(gl::kTexture2D, 0);
  g.DeleteTextures(1, &texture);
  state.SetBytesProcessed(state.iterations() * (i64)kSuiteImageBytes * 2);
}

BENCHMARK(BM_render_suite_vertex_buffer_device);
BENCHMARK(BM_render_suite_vertex_buffer_direct_gl);
BENCHMARK(BM_render_suite_image_device)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_render_suite_image_direct_gl)->Unit(benchmark::kMillisecond);

}}  // namespace VORN_UNIT
