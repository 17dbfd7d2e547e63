#pragma once

#include "core/runtime/bind/vorn.gl.loader.h"

struct SDL_Window;

namespace vorn::gl {

// A hidden window with an OpenGL core context of its own, made current and loaded into the
// loader, for checks and benchmarks that need a real driver. When none can be made (no
// display, the dummy video driver, a driver without the version) ok() is false and reason()
// says why. The end of its scope puts back the loader, the previous current context and
// the video subsystem as it found them.
class HiddenContext {
 public:
  explicit HiddenContext(i32 major = 4, i32 minor = 5);
  ~HiddenContext();
  HiddenContext(const HiddenContext&) = delete;
  HiddenContext& operator=(const HiddenContext&) = delete;

  bool ok() const { return context_ != nullptr; }
  const char* reason() const { return reason_; }

 private:
  void fail(const char* what);

  SDL_Window* window_ = nullptr;
  void* context_ = nullptr;
  SDL_Window* saved_window_ = nullptr;
  void* saved_context_ = nullptr;
  bool started_video_ = false;
  Snapshot saved_loader_ = {};
  char reason_[256] = {};
};

}  // namespace vorn::gl
