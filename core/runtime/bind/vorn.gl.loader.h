#pragma once

#include "core/runtime/core/vn/types.h"

// The few OpenGL entry points the window layer needs, loaded through SDL_GL_GetProcAddress.
namespace vorn::gl {

using GLenum = u32;
using GLuint = u32;
using GLint = i32;
using GLsizei = i32;
using GLbitfield = u32;
using GLfloat = f32;

constexpr GLenum kVersion = 0x1F02;
constexpr GLenum kShadingLanguageVersion = 0x8B8C;
constexpr GLenum kExtensions = 0x1F03;
constexpr GLenum kNumExtensions = 0x821D;
constexpr GLenum kMajorVersion = 0x821B;
constexpr GLenum kMinorVersion = 0x821C;
constexpr GLbitfield kColorBufferBit = 0x00004000;
constexpr GLenum kFramebufferSrgb = 0x8DB9;
constexpr GLenum kTextureCubeMapSeamless = 0x884F;

struct Functions {
  void (*ClearColor)(GLfloat, GLfloat, GLfloat, GLfloat);
  void (*Clear)(GLbitfield);
  const u8* (*GetString)(GLenum);
  const u8* (*GetStringi)(GLenum, GLuint);
  void (*GetIntegerv)(GLenum, GLint*);
  void (*GenVertexArrays)(GLsizei, GLuint*);
  void (*BindVertexArray)(GLuint);
  void (*Enable)(GLenum);
};

// Loads every entry point; false when one is missing. Needs a current context.
bool load(void* (*get_proc)(const char* name));
const Functions& fn();
// Whether the current context lists the extension.
bool has_extension(const char* name);

}  // namespace vorn::gl
