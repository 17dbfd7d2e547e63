#pragma once

// The engine's OpenGL function loader: one table of entry points, loaded through the window
// layer's proc-address function, the GL constants the engine uses, and a call counter.
//
// Required entry points must all resolve or loading fails. Optional ones carry the context
// version that made them core and, where one gives the same names, an extension; they stay
// null unless the context has that version or lists the extension, whatever the proc-address
// function answered (some drivers hand out pointers for functions they do not offer).

#include "core/runtime/core/vn/types.h"

namespace vorn::gl {

using GLenum = u32;
using GLuint = u32;
using GLint = i32;
using GLsizei = i32;
using GLbitfield = u32;
using GLboolean = u8;
using GLfloat = f32;
using GLintptr = i64;
using GLsizeiptr = i64;
using GLuint64 = u64;
using GLchar = char;
using DebugProc = void (*)(GLenum source, GLenum type, GLuint id, GLenum severity, GLsizei length,
                           const GLchar* message, const void* user);

// X(name, return type, (parameters), core version ×10 of an optional entry or 0, extension or nullptr)
#define VORN_GL_FUNCTIONS(X)                                                                                      \
  X(GetError, GLenum, (), 0, nullptr)                                                                            \
  X(GetString, const u8*, (GLenum), 0, nullptr)                                                                  \
  X(GetStringi, const u8*, (GLenum, GLuint), 0, nullptr)                                                         \
  X(GetIntegerv, void, (GLenum, GLint*), 0, nullptr)                                                             \
  X(Enable, void, (GLenum), 0, nullptr)                                                                          \
  X(Disable, void, (GLenum), 0, nullptr)                                                                         \
  X(IsEnabled, GLboolean, (GLenum), 0, nullptr)                                                                  \
  X(Finish, void, (), 0, nullptr)                                                                                \
  X(Flush, void, (), 0, nullptr)                                                                                 \
  X(ClearColor, void, (GLfloat, GLfloat, GLfloat, GLfloat), 0, nullptr)                                          \
  X(Clear, void, (GLbitfield), 0, nullptr)                                                                       \
  X(Viewport, void, (GLint, GLint, GLsizei, GLsizei), 0, nullptr)                                                \
  X(Scissor, void, (GLint, GLint, GLsizei, GLsizei), 0, nullptr)                                                 \
  X(GenVertexArrays, void, (GLsizei, GLuint*), 0, nullptr)                                                       \
  X(BindVertexArray, void, (GLuint), 0, nullptr)                                                                 \
  X(UseProgram, void, (GLuint), 0, nullptr)                                                                      \
  X(BindFramebuffer, void, (GLenum, GLuint), 0, nullptr)                                                         \
  X(BindRenderbuffer, void, (GLenum, GLuint), 0, nullptr)                                                        \
  X(GenBuffers, void, (GLsizei, GLuint*), 0, nullptr)                                                            \
  X(DeleteBuffers, void, (GLsizei, const GLuint*), 0, nullptr)                                                   \
  X(BindBuffer, void, (GLenum, GLuint), 0, nullptr)                                                              \
  X(BufferData, void, (GLenum, GLsizeiptr, const void*, GLenum), 0, nullptr)                                    \
  X(BufferSubData, void, (GLenum, GLintptr, GLsizeiptr, const void*), 0, nullptr)                               \
  X(GetBufferSubData, void, (GLenum, GLintptr, GLsizeiptr, void*), 0, nullptr)                                  \
  X(GetBufferParameteriv, void, (GLenum, GLenum, GLint*), 0, nullptr)                                           \
  X(GenTextures, void, (GLsizei, GLuint*), 0, nullptr)                                                           \
  X(DeleteTextures, void, (GLsizei, const GLuint*), 0, nullptr)                                                  \
  X(BindTexture, void, (GLenum, GLuint), 0, nullptr)                                                             \
  X(ActiveTexture, void, (GLenum), 0, nullptr)                                                                   \
  X(TexParameteri, void, (GLenum, GLenum, GLint), 0, nullptr)                                                    \
  X(TexImage1D, void, (GLenum, GLint, GLint, GLsizei, GLint, GLenum, GLenum, const void*), 0, nullptr)          \
  X(TexImage2D, void, (GLenum, GLint, GLint, GLsizei, GLsizei, GLint, GLenum, GLenum, const void*), 0, nullptr) \
  X(TexImage3D, void, (GLenum, GLint, GLint, GLsizei, GLsizei, GLsizei, GLint, GLenum, GLenum, const void*), 0, \
    nullptr)                                                                                                     \
  X(TexImage2DMultisample, void, (GLenum, GLsizei, GLenum, GLsizei, GLsizei, GLboolean), 0, nullptr)            \
  X(GenerateMipmap, void, (GLenum), 0, nullptr)                                                                  \
  X(GetTexLevelParameteriv, void, (GLenum, GLint, GLenum, GLint*), 0, nullptr)                                  \
  X(GenSamplers, void, (GLsizei, GLuint*), 0, nullptr)                                                           \
  X(DeleteSamplers, void, (GLsizei, const GLuint*), 0, nullptr)                                                  \
  X(BindSampler, void, (GLuint, GLuint), 0, nullptr)                                                             \
  X(SamplerParameteri, void, (GLuint, GLenum, GLint), 0, nullptr)                                                \
  X(GetSamplerParameteriv, void, (GLuint, GLenum, GLint*), 0, nullptr)                                           \
  X(GenQueries, void, (GLsizei, GLuint*), 0, nullptr)                                                            \
  X(DeleteQueries, void, (GLsizei, const GLuint*), 0, nullptr)                                                   \
  X(BeginQuery, void, (GLenum, GLuint), 0, nullptr)                                                              \
  X(EndQuery, void, (GLenum), 0, nullptr)                                                                        \
  X(GetQueryObjectui64v, void, (GLuint, GLenum, GLuint64*), 0, nullptr)                                          \
  X(PixelStorei, void, (GLenum, GLint), 0, nullptr)                                                               \
  X(TexSubImage1D, void, (GLenum, GLint, GLint, GLsizei, GLenum, GLenum, const void*), 0, nullptr)                \
  X(TexSubImage2D, void, (GLenum, GLint, GLint, GLint, GLsizei, GLsizei, GLenum, GLenum, const void*), 0, nullptr) \
  X(TexSubImage3D, void, (GLenum, GLint, GLint, GLint, GLint, GLsizei, GLsizei, GLsizei, GLenum, GLenum, const void*), 0, nullptr) \
  X(CompressedTexImage2D, void, (GLenum, GLint, GLenum, GLsizei, GLsizei, GLint, GLsizei, const void*), 0, nullptr) \
  X(CompressedTexImage3D, void, (GLenum, GLint, GLenum, GLsizei, GLsizei, GLsizei, GLint, GLsizei, const void*), 0, nullptr) \
  X(CompressedTexSubImage2D, void, (GLenum, GLint, GLint, GLint, GLsizei, GLsizei, GLenum, GLsizei, const void*), 0, nullptr) \
  X(CompressedTexSubImage3D, void, (GLenum, GLint, GLint, GLint, GLint, GLsizei, GLsizei, GLsizei, GLenum, GLsizei, const void*), 0, nullptr) \
  X(GetTexImage, void, (GLenum, GLint, GLenum, GLenum, void*), 0, nullptr)                                        \
  X(GetTexParameteriv, void, (GLenum, GLenum, GLint*), 0, nullptr)                                                \
  X(MapBuffer, void*, (GLenum, GLenum), 0, nullptr)                                                               \
  X(UnmapBuffer, GLboolean, (GLenum), 0, nullptr)                                                                 \
  X(GenFramebuffers, void, (GLsizei, GLuint*), 0, nullptr)                                                        \
  X(DeleteFramebuffers, void, (GLsizei, const GLuint*), 0, nullptr)                                               \
  X(GenRenderbuffers, void, (GLsizei, GLuint*), 0, nullptr)                                                       \
  X(DeleteRenderbuffers, void, (GLsizei, const GLuint*), 0, nullptr)                                              \
  X(RenderbufferStorage, void, (GLenum, GLenum, GLsizei, GLsizei), 0, nullptr)                                    \
  X(RenderbufferStorageMultisample, void, (GLenum, GLsizei, GLenum, GLsizei, GLsizei), 0, nullptr)                \
  X(FramebufferTexture2D, void, (GLenum, GLenum, GLenum, GLuint, GLint), 0, nullptr)                              \
  X(FramebufferTextureLayer, void, (GLenum, GLenum, GLuint, GLint, GLint), 0, nullptr)                            \
  X(FramebufferRenderbuffer, void, (GLenum, GLenum, GLenum, GLuint), 0, nullptr)                                  \
  X(CheckFramebufferStatus, GLenum, (GLenum), 0, nullptr)                                                         \
  X(DrawBuffer, void, (GLenum), 0, nullptr)                                                                       \
  X(DrawBuffers, void, (GLsizei, const GLenum*), 0, nullptr)                                                      \
  X(GetFramebufferAttachmentParameteriv, void, (GLenum, GLenum, GLenum, GLint*), 0, nullptr)                      \
  X(GetRenderbufferParameteriv, void, (GLenum, GLenum, GLint*), 0, nullptr)                                       \
  X(CreateShader, GLuint, (GLenum), 0, nullptr)                                                                   \
  X(DeleteShader, void, (GLuint), 0, nullptr)                                                                     \
  X(ShaderSource, void, (GLuint, GLsizei, const GLchar* const*, const GLint*), 0, nullptr)                        \
  X(CompileShader, void, (GLuint), 0, nullptr)                                                                    \
  X(GetShaderiv, void, (GLuint, GLenum, GLint*), 0, nullptr)                                                      \
  X(GetShaderInfoLog, void, (GLuint, GLsizei, GLsizei*, GLchar*), 0, nullptr)                                     \
  X(CreateProgram, GLuint, (), 0, nullptr)                                                                        \
  X(DeleteProgram, void, (GLuint), 0, nullptr)                                                                    \
  X(AttachShader, void, (GLuint, GLuint), 0, nullptr)                                                             \
  X(LinkProgram, void, (GLuint), 0, nullptr)                                                                      \
  X(GetProgramiv, void, (GLuint, GLenum, GLint*), 0, nullptr)                                                     \
  X(GetProgramInfoLog, void, (GLuint, GLsizei, GLsizei*, GLchar*), 0, nullptr)                                    \
  X(BindAttribLocation, void, (GLuint, GLuint, const GLchar*), 0, nullptr)                                        \
  X(GetAttribLocation, GLint, (GLuint, const GLchar*), 0, nullptr)                                                \
  X(GetUniformLocation, GLint, (GLuint, const GLchar*), 0, nullptr)                                               \
  X(GetUniformBlockIndex, GLuint, (GLuint, const GLchar*), 0, nullptr)                                            \
  X(UniformBlockBinding, void, (GLuint, GLuint, GLuint), 0, nullptr)                                              \
  X(GetActiveUniformBlockiv, void, (GLuint, GLuint, GLenum, GLint*), 0, nullptr)                                  \
  X(BindBufferBase, void, (GLenum, GLuint, GLuint), 0, nullptr)                                                   \
  X(BindBufferRange, void, (GLenum, GLuint, GLuint, GLintptr, GLsizeiptr), 0, nullptr)                            \
  X(DepthMask, void, (GLboolean), 0, nullptr)                                                                   \
  X(ColorMask, void, (GLboolean, GLboolean, GLboolean, GLboolean), 0, nullptr)                                  \
  X(PolygonOffset, void, (GLfloat, GLfloat), 0, nullptr)                                                         \
  X(DepthFunc, void, (GLenum), 0, nullptr)                                                                       \
  X(StencilFuncSeparate, void, (GLenum, GLenum, GLint, GLuint), 0, nullptr)                                      \
  X(StencilMaskSeparate, void, (GLenum, GLuint), 0, nullptr)                                                     \
  X(StencilOpSeparate, void, (GLenum, GLenum, GLenum, GLenum), 0, nullptr)                                       \
  X(CullFace, void, (GLenum), 0, nullptr)                                                                        \
  X(FrontFace, void, (GLenum), 0, nullptr)                                                                       \
  X(BlendColor, void, (GLfloat, GLfloat, GLfloat, GLfloat), 0, nullptr)                                          \
  X(BlendEquationSeparate, void, (GLenum, GLenum), 0, nullptr)                                                   \
  X(BlendFuncSeparate, void, (GLenum, GLenum, GLenum, GLenum), 0, nullptr)                                       \
  X(ClearDepth, void, (f64), 0, nullptr)                                                                         \
  X(ClearStencil, void, (GLint), 0, nullptr)                                                                     \
  X(ClearBufferfv, void, (GLenum, GLint, const GLfloat*), 0, nullptr)                                            \
  X(ClearBufferiv, void, (GLenum, GLint, const GLint*), 0, nullptr)                                              \
  X(ClearBufferuiv, void, (GLenum, GLint, const GLuint*), 0, nullptr)                                            \
  X(EnableVertexAttribArray, void, (GLuint), 0, nullptr)                                                         \
  X(DisableVertexAttribArray, void, (GLuint), 0, nullptr)                                                        \
  X(VertexAttribPointer, void, (GLuint, GLint, GLenum, GLboolean, GLsizei, const void*), 0, nullptr)             \
  X(VertexAttribIPointer, void, (GLuint, GLint, GLenum, GLsizei, const void*), 0, nullptr)                       \
  X(VertexAttribDivisor, void, (GLuint, GLuint), 0, nullptr)                                                     \
  X(Uniform1i, void, (GLint, GLint), 0, nullptr)                                                                 \
  X(DrawArraysInstanced, void, (GLenum, GLint, GLsizei, GLsizei), 0, nullptr)                                    \
  X(DrawElementsInstanced, void, (GLenum, GLsizei, GLenum, const void*, GLsizei), 0, nullptr)                    \
  X(BlitFramebuffer, void, (GLint, GLint, GLint, GLint, GLint, GLint, GLint, GLint, GLbitfield, GLenum), 0,       \
    nullptr)                                                                                                     \
  X(ReadBuffer, void, (GLenum), 0, nullptr)                                                                      \
  X(ReadPixels, void, (GLint, GLint, GLsizei, GLsizei, GLenum, GLenum, void*), 0, nullptr)                       \
  X(Enablei, void, (GLenum, GLuint), 30, nullptr)                                                                \
  X(Disablei, void, (GLenum, GLuint), 30, nullptr)                                                               \
  X(ColorMaski, void, (GLuint, GLboolean, GLboolean, GLboolean, GLboolean), 30, nullptr)                         \
  X(BlendFuncSeparatei, void, (GLuint, GLenum, GLenum, GLenum, GLenum), 40, nullptr)                             \
  X(BlendEquationSeparatei, void, (GLuint, GLenum, GLenum), 40, nullptr)                                         \
  X(ClearBufferData, void, (GLenum, GLenum, GLenum, GLenum, const void*), 43, "GL_ARB_clear_buffer_object")      \
  X(BufferStorage, void, (GLenum, GLsizeiptr, const void*, GLbitfield), 44, "GL_ARB_buffer_storage")            \
  X(ObjectLabel, void, (GLenum, GLuint, GLsizei, const GLchar*), 43, "GL_KHR_debug")                             \
  X(GetObjectLabel, void, (GLenum, GLuint, GLsizei, GLsizei*, GLchar*), 43, "GL_KHR_debug")                      \
  X(PushDebugGroup, void, (GLenum, GLuint, GLsizei, const GLchar*), 43, "GL_KHR_debug")                          \
  X(PopDebugGroup, void, (), 43, "GL_KHR_debug")                                                                 \
  X(DebugMessageCallback, void, (DebugProc, const void*), 43, "GL_KHR_debug")                                    \
  X(DebugMessageInsert, void, (GLenum, GLenum, GLuint, GLenum, GLsizei, const GLchar*), 43, "GL_KHR_debug")    \
  X(MemoryBarrier, void, (GLbitfield), 42, "GL_ARB_shader_image_load_store")                                      \
  X(DispatchCompute, void, (GLuint, GLuint, GLuint), 43, "GL_ARB_compute_shader")                                 \
  X(GetProgramResourceIndex, GLuint, (GLuint, GLenum, const GLchar*), 43, "GL_ARB_program_interface_query")       \
  X(ShaderStorageBlockBinding, void, (GLuint, GLuint, GLuint), 43, "GL_ARB_shader_storage_buffer_object") \
  X(ClipControl, void, (GLenum, GLenum), 45, "GL_ARB_clip_control")                                             \
  X(GetTextureSubImage, void, (GLuint, GLint, GLint, GLint, GLint, GLsizei, GLsizei, GLsizei, GLenum, GLenum, GLsizei, void*), 45, \
    "GL_ARB_get_texture_sub_image")                                                                              \
  X(DrawArraysIndirect, void, (GLenum, const void*), 40, "GL_ARB_draw_indirect")                                \
  X(DrawElementsIndirect, void, (GLenum, GLenum, const void*), 40, "GL_ARB_draw_indirect")                      \
  X(MultiDrawArraysIndirect, void, (GLenum, const void*, GLsizei, GLsizei), 43, "GL_ARB_multi_draw_indirect")   \
  X(MultiDrawElementsIndirect, void, (GLenum, GLenum, const void*, GLsizei, GLsizei), 43,                       \
    "GL_ARB_multi_draw_indirect")                                                                                \
  X(BindImageTexture, void, (GLuint, GLuint, GLint, GLboolean, GLint, GLenum, GLenum), 42,                      \
    "GL_ARB_shader_image_load_store")

struct Functions {
#define VORN_GL_FIELD(name, ret, params, version, extension) ret(*name) params;
  VORN_GL_FUNCTIONS(VORN_GL_FIELD)
#undef VORN_GL_FIELD
};

// One row per entry point, in table order.
struct Entry {
  const char* name;  // "glGetError"
  i32 version;       // 0 required; otherwise the context version ×10 that made it core
  const char* extension;
};
const Entry* entries();
i32 entry_count();

using GetProc = void* (*)(const char* name);

// Loads every entry point (the context must be current); false when a required one is
// missing, and then nothing is kept.
bool load(GetProc get_proc);
// Forgets every entry point.
void unload();
// What a load left behind, so that a check that loads its own driver can put it back.
struct Snapshot {
  Functions real;
  i32 version;
  bool loaded;
};
Snapshot snapshot();
void restore(const Snapshot& saved);
bool loaded();
const Functions& fn();
// Context version ×10 (45 for 4.5) seen by the last load; 0 before.
i32 context_version();
// Whether the current context lists the extension.
bool has_extension(const char* name);

// Call counting: while on, every call through fn() adds one to calls(). Loading keeps the
// switch as it is.
void set_counting(bool on);
bool counting();
u64 calls();
void reset_calls();

// Constants.
constexpr GLenum kNoError = 0;
constexpr GLenum kInvalidEnum = 0x0500;
constexpr GLenum kInvalidValue = 0x0501;
constexpr GLenum kInvalidOperation = 0x0502;
constexpr GLenum kStackOverflow = 0x0503;
constexpr GLenum kStackUnderflow = 0x0504;
constexpr GLenum kOutOfMemory = 0x0505;
constexpr GLenum kInvalidFramebufferOperation = 0x0506;

constexpr GLenum kRenderer = 0x1F01;
constexpr GLenum kVersion = 0x1F02;
constexpr GLenum kShadingLanguageVersion = 0x8B8C;
constexpr GLenum kExtensions = 0x1F03;
constexpr GLenum kNumExtensions = 0x821D;
constexpr GLenum kMajorVersion = 0x821B;
constexpr GLenum kMinorVersion = 0x821C;
constexpr GLbitfield kColorBufferBit = 0x00004000;
constexpr GLenum kFramebufferSrgb = 0x8DB9;
constexpr GLenum kTextureCubeMapSeamless = 0x884F;
constexpr GLenum kScissorTest = 0x0C11;
constexpr GLenum kDepthClamp = 0x864F;
constexpr GLenum kProgramPointSize = 0x8642;
constexpr GLenum kMultisample = 0x809D;
constexpr GLenum kDrawFramebufferBinding = 0x8CA6;
constexpr GLenum kRenderbufferBinding = 0x8CA7;
constexpr GLenum kFramebuffer = 0x8D40;
constexpr GLenum kRenderbuffer = 0x8D41;
constexpr GLenum kViewport = 0x0BA2;
constexpr GLenum kScissorBox = 0x0C10;

constexpr GLenum kArrayBuffer = 0x8892;
constexpr GLenum kElementArrayBuffer = 0x8893;
constexpr GLenum kDynamicDraw = 0x88E8;
constexpr GLenum kBufferSize = 0x8764;
constexpr GLenum kArrayBufferBinding = 0x8894;
constexpr GLenum kElementArrayBufferBinding = 0x8895;

constexpr GLenum kDebugOutput = 0x92E0;
constexpr GLenum kDebugOutputSynchronous = 0x8242;
constexpr GLenum kDebugSourceApi = 0x8246;
constexpr GLenum kDebugSourceWindowSystem = 0x8247;
constexpr GLenum kDebugSourceShaderCompiler = 0x8248;
constexpr GLenum kDebugSourceThirdParty = 0x8249;
constexpr GLenum kDebugSourceApplication = 0x824A;
constexpr GLenum kDebugSourceOther = 0x824B;
constexpr GLenum kDebugTypeError = 0x824C;
constexpr GLenum kDebugTypeDeprecatedBehavior = 0x824D;
constexpr GLenum kDebugTypeUndefinedBehavior = 0x824E;
constexpr GLenum kDebugTypePortability = 0x824F;
constexpr GLenum kDebugTypePerformance = 0x8250;
constexpr GLenum kDebugTypeOther = 0x8251;
constexpr GLenum kDebugTypeMarker = 0x8268;
constexpr GLenum kDebugSeverityHigh = 0x9146;
constexpr GLenum kDebugSeverityMedium = 0x9147;
constexpr GLenum kDebugSeverityLow = 0x9148;
constexpr GLenum kDebugSeverityNotification = 0x826B;

constexpr GLenum kTimeElapsed = 0x88BF;
constexpr GLenum kQueryResult = 0x8866;

constexpr GLenum kLabelBuffer = 0x82E0;
constexpr GLenum kLabelSampler = 0x82E6;
constexpr GLenum kLabelTexture = 0x1702;

constexpr GLenum kTextureMagFilter = 0x2800;
constexpr GLenum kTextureMinFilter = 0x2801;
constexpr GLenum kTextureWrapS = 0x2802;
constexpr GLenum kTextureWrapT = 0x2803;
constexpr GLenum kTextureWrapR = 0x8072;
constexpr GLenum kTextureCompareMode = 0x884C;
constexpr GLenum kTextureCompareFunc = 0x884D;
constexpr GLenum kCompareRefToTexture = 0x884E;
constexpr GLenum kNearest = 0x2600;
constexpr GLenum kLinear = 0x2601;
constexpr GLenum kNearestMipmapNearest = 0x2700;
constexpr GLenum kLinearMipmapNearest = 0x2701;
constexpr GLenum kNearestMipmapLinear = 0x2702;
constexpr GLenum kLinearMipmapLinear = 0x2703;
constexpr GLenum kClampToEdge = 0x812F;
constexpr GLenum kRepeat = 0x2901;
constexpr GLenum kMirroredRepeat = 0x8370;
constexpr GLenum kNever = 0x0200;

constexpr GLenum kTexture1D = 0x0DE0;
constexpr GLenum kTexture2D = 0x0DE1;
constexpr GLenum kTexture3D = 0x806F;
constexpr GLenum kTexture1DArray = 0x8C18;
constexpr GLenum kTexture2DArray = 0x8C1A;
constexpr GLenum kTexture2DMultisample = 0x9100;
constexpr GLenum kTextureCubeMap = 0x8513;
constexpr GLenum kTextureCubeMapPositiveX = 0x8515;
constexpr GLenum kTextureCubeMapArray = 0x9009;
constexpr GLenum kTextureWidth = 0x1000;
constexpr GLenum kTextureHeight = 0x1001;
constexpr GLenum kTextureMaxLevel = 0x813D;
constexpr GLenum kTexture0 = 0x84C0;
constexpr GLenum kSamplerBinding = 0x8919;
constexpr GLboolean kTrue = 1;

constexpr GLenum kTextureBaseLevel = 0x813C;
constexpr GLenum kUnpackAlignment = 0x0CF5;
constexpr GLenum kPackAlignment = 0x0D05;
constexpr GLenum kPackInvertMesa = 0x8758;  // GL_MESA_pack_invert
constexpr GLenum kPixelUnpackBuffer = 0x88EC;
constexpr GLenum kPixelUnpackBufferBinding = 0x88EF;
constexpr GLenum kStreamDraw = 0x88E0;
constexpr GLenum kWriteOnly = 0x88B9;
constexpr GLenum kMaxSamples = 0x8D57;
constexpr GLenum kUnsignedInt10f11f11fRev = 0x8C3B;
constexpr GLenum kTextureBinding2D = 0x8069;
constexpr GLenum kTextureCubeMapNegativeY = 0x8518;

constexpr GLenum kColorAttachment0 = 0x8CE0;
constexpr GLenum kDepthAttachment = 0x8D00;
constexpr GLenum kStencilAttachment = 0x8D20;
constexpr GLenum kBack = 0x0405;
constexpr GLenum kNone = 0;
constexpr GLenum kDepthComponent24 = 0x81A6;
constexpr GLenum kRenderbufferWidth = 0x8D42;
constexpr GLenum kRenderbufferHeight = 0x8D43;
constexpr GLenum kRenderbufferInternalFormat = 0x8D44;
constexpr GLenum kRenderbufferSamples = 0x8CAB;
constexpr GLenum kDrawBuffer0 = 0x8825;
constexpr GLenum kFramebufferAttachmentObjectType = 0x8CD0;
constexpr GLenum kFramebufferAttachmentObjectName = 0x8CD1;
constexpr GLenum kFramebufferAttachmentTextureLevel = 0x8CD2;
constexpr GLenum kFramebufferAttachmentTextureCubeMapFace = 0x8CD3;
constexpr GLenum kFramebufferAttachmentTextureLayer = 0x8CD4;
constexpr GLenum kFramebufferComplete = 0x8CD5;
constexpr GLenum kFramebufferIncompleteAttachment = 0x8CD6;
constexpr GLenum kFramebufferIncompleteMissingAttachment = 0x8CD7;
constexpr GLenum kFramebufferIncompleteDimensions = 0x8CD9;
constexpr GLenum kFramebufferIncompleteDrawBuffer = 0x8CDB;
constexpr GLenum kFramebufferIncompleteReadBuffer = 0x8CDC;
constexpr GLenum kFramebufferUnsupported = 0x8CDD;

constexpr GLenum kVertexShader = 0x8B31;
constexpr GLenum kFragmentShader = 0x8B30;
constexpr GLenum kGeometryShader = 0x8DD9;
constexpr GLenum kComputeShader = 0x91B9;
constexpr GLenum kCompileStatus = 0x8B81;
constexpr GLenum kLinkStatus = 0x8B82;
constexpr GLenum kInfoLogLength = 0x8B84;
constexpr GLuint kInvalidIndex = 0xFFFFFFFFu;
constexpr GLenum kShaderStorageBlock = 0x92E6;
constexpr GLenum kUniformBuffer = 0x8A11;
constexpr GLenum kShaderStorageBuffer = 0x90D2;
constexpr GLenum kUniformBufferOffsetAlignment = 0x8A34;
constexpr GLenum kShaderStorageBufferOffsetAlignment = 0x90DF;
constexpr GLenum kDynamicStorageBit = 0x0100;
constexpr GLenum kStaticDraw = 0x88E4;
constexpr GLenum kR32ui = 0x8236;
constexpr GLenum kRedInteger = 0x8D94;
constexpr GLenum kUnsignedInt = 0x1405;
constexpr GLbitfield kAllBarrierBits = 0xFFFFFFFFu;
constexpr GLenum kCurrentProgram = 0x8B8D;
constexpr GLenum kUniformBlockBinding = 0x8A3F;

// Fixed-function state, passes and draws.
constexpr GLenum kDepthBufferBit = 0x00000100;
constexpr GLenum kStencilBufferBit = 0x00000400;
constexpr GLenum kColor = 0x1800;
constexpr GLenum kDepthTest = 0x0B71;
constexpr GLenum kStencilTest = 0x0B90;
constexpr GLenum kCullFaceMode = 0x0B45;
constexpr GLenum kCullFace = 0x0B44;
constexpr GLenum kBlend = 0x0BE2;
constexpr GLenum kPolygonOffsetFill = 0x8037;
constexpr GLenum kFront = 0x0404;
constexpr GLenum kCw = 0x0900;
constexpr GLenum kCcw = 0x0901;
constexpr GLenum kLowerLeft = 0x8CA1;
constexpr GLenum kZeroToOne = 0x935F;
constexpr GLenum kReadFramebuffer = 0x8CA8;
constexpr GLenum kDrawFramebuffer = 0x8CA9;
constexpr GLenum kDrawIndirectBuffer = 0x8F3F;
constexpr GLenum kUnsignedByte = 0x1401;
constexpr GLenum kUnsignedShort = 0x1403;
constexpr GLenum kInt = 0x1404;
constexpr GLenum kFloat = 0x1406;
constexpr GLenum kDouble = 0x140A;
constexpr GLenum kRgba = 0x1908;
constexpr GLenum kReadWrite = 0x88BA;
constexpr GLenum kDepthWritemask = 0x0B72;
constexpr GLenum kColorWritemask = 0x0C23;
constexpr GLenum kStencilWritemask = 0x0B98;
constexpr GLenum kStencilBackWritemask = 0x8CA5;
constexpr GLenum kStencilRef = 0x0B97;
constexpr GLenum kStencilBackRef = 0x8CA3;
constexpr GLenum kVertexAttribArrayEnabled = 0x8622;

}  // namespace vorn::gl
