#include "core/runtime/bind/vorn.gl.context.h"

#include <SDL2/SDL.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace vorn::gl {

void HiddenContext::fail(const char* what) {
  const char* detail = SDL_GetError();
  snprintf(reason_, sizeof(reason_), "%s%s%s", what, detail && *detail ? ": " : "", detail ? detail : "");
  SDL_ClearError();
}

HiddenContext::HiddenContext(i32 major, i32 minor) : saved_loader_(snapshot()) {
  if (!SDL_WasInit(SDL_INIT_VIDEO)) {
    const char* x11 = getenv("DISPLAY");
    const char* wayland = getenv("WAYLAND_DISPLAY");
    if ((!x11 || !*x11) && (!wayland || !*wayland)) {
      snprintf(reason_, sizeof(reason_), "no display (DISPLAY and WAYLAND_DISPLAY unset)");
      return;
    }
    if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) {
      fail("video did not start");
      return;
    }
    started_video_ = true;
  }
  const char* driver = SDL_GetCurrentVideoDriver();
  if (!driver || !strcmp(driver, "dummy") || !strcmp(driver, "offscreen")) {
    snprintf(reason_, sizeof(reason_), "the video driver `%s` has no OpenGL", driver ? driver : "none");
    return;
  }
  saved_window_ = SDL_GL_GetCurrentWindow();
  saved_context_ = SDL_GL_GetCurrentContext();
  SDL_GL_ResetAttributes();
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_CORE);
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, major);
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, minor);
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_FLAGS, SDL_GL_CONTEXT_DEBUG_FLAG);
  SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, 1);
  SDL_GL_SetAttribute(SDL_GL_DEPTH_SIZE, 24);
  SDL_GL_SetAttribute(SDL_GL_STENCIL_SIZE, 8);
  window_ = SDL_CreateWindow("vorn gl", 0, 0, 64, 64, SDL_WINDOW_OPENGL | SDL_WINDOW_HIDDEN);
  if (!window_) {
    SDL_GL_ResetAttributes();
    {
      fail("no OpenGL window");
      return;
    }
  }
  context_ = SDL_GL_CreateContext(window_);
  SDL_GL_ResetAttributes();
  if (!context_) {
    char what[64];
    snprintf(what, sizeof(what), "no OpenGL %d.%d core context", (int)major, (int)minor);
    {
      fail(what);
      return;
    }
  }
  if (SDL_GL_MakeCurrent(window_, context_) != 0 || !load(&SDL_GL_GetProcAddress)) {
    fail("the context did not load");
    SDL_GL_DeleteContext(context_);
    context_ = nullptr;
    restore(saved_loader_);
  }
}

HiddenContext::~HiddenContext() {
  if (context_) {
    restore(saved_loader_);
    SDL_GL_MakeCurrent(window_, nullptr);
    SDL_GL_DeleteContext(context_);
  }
  if (window_) SDL_DestroyWindow(window_);
  if (saved_context_) SDL_GL_MakeCurrent(saved_window_, saved_context_);
  if (window_) {
    SDL_PumpEvents();
    SDL_FlushEvent(SDL_WINDOWEVENT);
  }
  if (started_video_) SDL_QuitSubSystem(SDL_INIT_VIDEO);
}

}  // namespace vorn::gl
