// "vorn: math" (quaternion and vector maths) and "vorn: string" (Str text utilities and the
// Loc localisation tables).

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include <glm/gtc/quaternion.hpp>
#include <glm/mat3x3.hpp>

#include "core/runtime/core/vn/memory.h"
#include "core/runtime/script/vorn.script.core.h"
#include "core/runtime/strings/vorn.loc.h"
#include "core/runtime/strings/vorn.strings.h"
#include "core/runtime/strings/vorn.strings.intern.h"
#include "core/runtime/strings/vorn.strings.markup.h"

namespace vorn::script {

namespace {

// --- Math --------------------------------------------------------------------------------------

struct V3 {
  float x, y, z;
};
struct Q {
  float x, y, z, w;
};

V3 v3(const float3& v) { return {v.x, v.y, v.z}; }
Q q4(const float4& v) { return {v.x, v.y, v.z, v.w}; }
V3 add(V3 a, V3 b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
V3 mul(V3 a, float s) { return {a.x * s, a.y * s, a.z * s}; }
float dot(V3 a, V3 b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
V3 cross(V3 a, V3 b) { return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x}; }
float length(V3 a) { return sqrtf(dot(a, a)); }
V3 normalize(V3 a) { return mul(a, 1.0f / length(a)); }

constexpr Q kIdentity{0.0f, 0.0f, 0.0f, 1.0f};

void write_v3(WrenVM* vm, V3 v) {
  float c[3] = {v.x, v.y, v.z};
  write_vector(vm, c, 3);
}
void write_q(WrenVM* vm, Q q) {
  float c[4] = {q.x, q.y, q.z, q.w};
  write_vector(vm, c, 4);
}

V3 rotate_by_quat(V3 v, Q q) {
  V3 u{q.x, q.y, q.z};
  V3 t = cross(u, v);
  return add(v, mul(add(mul(t, q.w), cross(u, t)), 2.0f));
}

Q normalized(Q q) {
  float len = sqrtf(q.x * q.x + q.y * q.y + q.z * q.z + q.w * q.w);
  if (!(len > 0.0f)) return kIdentity;
  float inv = 1.0f / len;
  return {q.x * inv, q.y * inv, q.z * inv, q.w * inv};
}

void vorn_math_Math_rotate_by_quat(WrenVM* vm) {
  float3 v{};
  float4 q{};
  if (read_float3(vm, 1, &v) && read_quat(vm, 2, &q)) write_v3(vm, rotate_by_quat(v3(v), q4(q)));
}

void vorn_math_Math_quat_from_euler(WrenVM* vm) {
  float3 e{};
  if (!read_float3(vm, 1, &e)) return;
  float cx = cosf(e.x * 0.5f), cy = cosf(e.y * 0.5f), cz = cosf(e.z * 0.5f);
  float sx = sinf(e.x * 0.5f), sy = sinf(e.y * 0.5f), sz = sinf(e.z * 0.5f);
  write_q(vm, {sx * cy * cz - cx * sy * sz, cx * sy * cz + sx * cy * sz, cx * cy * sz - sx * sy * cz,
               cx * cy * cz + sx * sy * sz});
}

void vorn_math_Math_quat_from_to(WrenVM* vm) {
  float3 fa{}, fb{};
  if (!read_float3(vm, 1, &fa) || !read_float3(vm, 2, &fb)) return;
  V3 a = v3(fa), b = v3(fb);
  if (length(a) <= 1e-8f || length(b) <= 1e-8f) return write_q(vm, kIdentity);
  a = normalize(a);
  b = normalize(b);
  float d = fminf(fmaxf(dot(a, b), -1.0f), 1.0f);
  if (d >= 0.999999f) return write_q(vm, kIdentity);
  if (d <= -0.999999f) {
    V3 axis = cross({1.0f, 0.0f, 0.0f}, a);
    if (dot(axis, axis) < 1e-6f) axis = cross({0.0f, 1.0f, 0.0f}, a);
    axis = normalize(axis);
    return write_q(vm, {axis.x, axis.y, axis.z, -4.371139e-8f});
  }
  V3 axis = normalize(cross(a, b));
  float h = acosf(d) * 0.5f;
  float s = sinf(h);
  write_q(vm, {axis.x * s, axis.y * s, axis.z * s, cosf(h)});
}

void vorn_math_Math_quat_mul(WrenVM* vm) {
  float4 fa{}, fb{};
  if (!read_quat(vm, 1, &fa) || !read_quat(vm, 2, &fb)) return;
  Q a = q4(fa), b = q4(fb);
  Q r{a.w * b.x + a.x * b.w + a.y * b.z - a.z * b.y, a.w * b.y - a.x * b.z + a.y * b.w + a.z * b.x,
      a.w * b.z + a.x * b.y - a.y * b.x + a.z * b.w, a.w * b.w - a.x * b.x - a.y * b.y - a.z * b.z};
  write_q(vm, normalized(r));
}

void vorn_math_Math_quat_inverse(WrenVM* vm) {
  float4 f{};
  if (!read_quat(vm, 1, &f)) return;
  float n = f.x * f.x + f.y * f.y + f.z * f.z + f.w * f.w;
  write_q(vm, {-f.x / n, -f.y / n, -f.z / n, f.w / n});
}

void vorn_math_Math_look_rotation(WrenVM* vm) {
  float3 ff{}, fu{};
  if (!read_float3(vm, 1, &ff) || !read_float3(vm, 2, &fu)) return;
  V3 forward = v3(ff), up = v3(fu);
  if (dot(forward, forward) < 1e-12f) forward = {0.0f, 0.0f, 1.0f};
  if (dot(up, up) < 1e-12f) up = {0.0f, 1.0f, 0.0f};
  forward = normalize(forward);
  up = normalize(up);
  V3 right = cross(up, forward);
  if (dot(right, right) < 1e-8f) {
    up = fabsf(forward.y) < 0.99f ? V3{0.0f, 1.0f, 0.0f} : V3{1.0f, 0.0f, 0.0f};
    right = cross(up, forward);
  }
  right = normalize(right);
  V3 up2 = cross(forward, right);
  glm::mat3 basis(glm::vec3(right.x, right.y, right.z), glm::vec3(up2.x, up2.y, up2.z),
                  glm::vec3(forward.x, forward.y, forward.z));
  glm::quat q = glm::quat_cast(basis);
  write_q(vm, normalized({q.x, q.y, q.z, q.w}));
}

void vorn_math_Math_rotate(WrenVM* vm) {
  float3 v{}, axis{};
  double degrees = 0.0;
  if (!read_float3(vm, 1, &v) || !read_float3(vm, 2, &axis) || !read_number(vm, 3, "angle", &degrees)) return;
  float h = (float)degrees * 0.017453292f * 0.5f;
  float s = sinf(h);
  write_v3(vm, rotate_by_quat(v3(v), {axis.x * s, axis.y * s, axis.z * s, cosf(h)}));
}

void vorn_math_Math_slerp(WrenVM* vm) {
  float4 fa{}, fb{};
  double t = 0.0;
  if (!read_quat(vm, 1, &fa) || !read_quat(vm, 2, &fb) || !read_number(vm, 3, "t", &t)) return;
  double a[4] = {fa.x, fa.y, fa.z, fa.w}, b[4] = {fb.x, fb.y, fb.z, fb.w};
  double d = a[0] * b[0] + a[1] * b[1] + a[2] * b[2] + a[3] * b[3];
  if (d < 0.0) {
    for (double& c : b) c = -c;
    d = -d;
  }
  float out[4];
  if (d > 0.9999999999999998) {
    for (int i = 0; i < 4; ++i) out[i] = (float)((1.0 - t) * a[i] + t * b[i]);
  } else {
    double theta = acos(d);
    double s = sin(theta), sa = sin((1.0 - t) * theta), sb = sin(t * theta);
    for (int i = 0; i < 4; ++i) out[i] = (float)((sb * b[i] + sa * a[i]) / s);
  }
  write_vector(vm, out, 4);
}

// --- Str -----------------------------------------------------------------------------------------

void set_array_text(WrenVM* vm, const vn::Array<char>& text) {
  u64 n = text.count;
  if (n && text.items[n - 1] == 0) --n;
  wrenSetSlotBytes(vm, 0, n ? text.items : "", (size_t)n);
}

void vorn_string_Str_strip_markup(WrenVM* vm) {
  const char* text = nullptr;
  int length = 0;
  if (!read_string(vm, 1, "text", &text, &length)) return;
  vn::Array<char> out(vn::scratch_allocator());
  vorn::strings::strip_markup(text, length, out);
  set_array_text(vm, out);
}

void vorn_string_Str_icons_apply(WrenVM* vm) {
  const char* text = nullptr;
  int length = 0;
  if (!read_string(vm, 1, "text", &text, &length)) return;
  vn::Array<char> out(vn::scratch_allocator());
  vorn::strings::icons_apply(text, length, out);
  set_array_text(vm, out);
}

void vorn_string_Str_icons_font(WrenVM* vm) {
  const char* font = nullptr;
  if (wrenGetSlotType(vm, 1) == WREN_TYPE_STRING) font = vorn::strings::icons_font(wrenGetSlotString(vm, 1));
  if (font)
    wrenSetSlotString(vm, 0, font);
  else
    wrenSetSlotNull(vm, 0);
}

constexpr int kFixedMaxChars = 2055;
constexpr int kFixedMaxDecimals = 1700;

void vorn_string_Str_fixed(WrenVM* vm) {
  double value = wrenGetSlotType(vm, 1) == WREN_TYPE_NUM ? wrenGetSlotDouble(vm, 1) : 0.0;
  double d = wrenGetSlotType(vm, 2) == WREN_TYPE_NUM ? wrenGetSlotDouble(vm, 2) : 6.0;
  // Beyond 1,700 decimals the text of a large number would pass the character limit.
  int decimals = !(d > 0.0) ? 0 : d > kFixedMaxDecimals ? kFixedMaxDecimals : (int)d;
  char buf[kFixedMaxChars + 1];
  std::to_chars_result r = std::to_chars(buf, buf + kFixedMaxChars, value, std::chars_format::fixed, decimals);
  size_t n = r.ec == std::errc() ? (size_t)(r.ptr - buf) : 0;
  wrenSetSlotBytes(vm, 0, buf, n);
}

// Byte length of the UTF-8 code point led by c (1 for stray continuation bytes).
int code_point_length(unsigned char c) {
  if ((c & 0xE0) == 0xC0) return 2;
  if ((c & 0xF0) == 0xE0) return 3;
  if ((c & 0xF8) == 0xF0) return 4;
  return 1;
}

void change_case(WrenVM* vm, char from, char to, int delta) {
  const char* text = nullptr;
  int length = 0;
  if (!read_string(vm, 1, "text", &text, &length)) return;
  vn::Array<char> out(vn::scratch_allocator());
  vn::array::resize(out, (u64)length);
  if (length) memcpy(out.items, text, (size_t)length);
  for (int i = 0; i < length;) {
    int n = code_point_length((unsigned char)out.items[i]);
    if (n == 1 && out.items[i] >= from && out.items[i] <= to) out.items[i] = (char)(out.items[i] + delta);
    i += n;
  }
  wrenSetSlotBytes(vm, 0, length ? out.items : "", (size_t)length);
}

void vorn_string_Str_upper(WrenVM* vm) { change_case(vm, 'a', 'z', 'A' - 'a'); }
void vorn_string_Str_lower(WrenVM* vm) { change_case(vm, 'A', 'Z', 'a' - 'A'); }

bool is_space(const char* text, int n) {
  if (n != 1) return false;
  char c = text[0];
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

void vorn_string_Str_wrap(WrenVM* vm) {
  const char* text = nullptr;
  double w = 0.0;
  if (!read_string(vm, 1, "text", &text) || !read_number(vm, 2, "width", &w)) return;
  if (std::isnan(w)) {
    abort_fiber(vm, "width must be a number.");
    return;
  }
  i64 width = w >= 9.2e18 ? INT64_MAX : w <= -9.2e18 ? INT64_MIN : (i64)std::trunc(w);
  u64 length = strlen(text);

  struct Point {
    u32 start;
    u8 bytes;
    bool space;
  };
  vn::Array<Point> points(vn::scratch_allocator());
  for (u64 i = 0; i < length;) {
    u64 n = (u64)code_point_length((unsigned char)text[i]);
    if (i + n > length) n = length - i;
    vn::array::push(points, Point{(u32)i, (u8)n, is_space(text + i, (int)n)});
    i += n;
  }
  vn::Array<u64> candidates(vn::scratch_allocator());
  for (u64 i = 0; i < points.count; ++i)
    if (points[i].space) vn::array::push(candidates, i);
  if (points.count && (candidates.count == 0 || candidates.items[candidates.count - 1] != points.count - 1))
    vn::array::push(candidates, points.count - 1);

  vn::Array<char> out(vn::scratch_allocator());
  vn::array::resize(out, length);
  i64 column = 0;
  u64 next = 0;  // the current candidate
  for (u64 i = 0; i < points.count; ++i) {
    const Point& p = points[i];
    bool brk = false;
    if (p.space) {
      if (text[p.start] == '\n') column = 0;
      ++next;
      if (next < candidates.count) {
        i64 ahead = (i64)(candidates.items[next] - i);
        if (width < column + ahead) brk = true;
      }
      if (width < column) brk = true;
    }
    if (brk) {
      out.items[p.start] = '\n';
      column = 0;
    } else {
      memcpy(out.items + p.start, text + p.start, p.bytes);
      ++column;
    }
  }
  wrenSetSlotBytes(vm, 0, length ? out.items : "", (size_t)length);
}

void vorn_string_Str_path_normalize(WrenVM* vm) {
  const char* path = nullptr;
  if (!read_string(vm, 1, "path", &path)) return;
  // The path kit's form (the one joining and resolving use), cut between characters at its limit.
  char* normal = vorn::strings::path_simplify(path, UINT64_MAX);
  const u64 n = normal ? vorn::strings::utf8_prefix(normal, strlen(normal), vorn::strings::kPathMax) : 0;
  wrenSetSlotBytes(vm, 0, normal ? normal : "", (size_t)n);
  free(normal);
}

void compare_with(WrenVM* vm, int (*compare)(const char*, i32, const char*, i32)) {
  const char* a = nullptr;
  const char* b = nullptr;
  int la = 0, lb = 0;
  if (!read_string(vm, 1, "a", &a, &la) || !read_string(vm, 2, "b", &b, &lb)) return;
  int c = compare(a, la, b, lb);
  wrenSetSlotDouble(vm, 0, c < 0 ? -1.0 : c > 0 ? 1.0 : 0.0);
}

void vorn_string_Str_compare(WrenVM* vm) { compare_with(vm, vorn::strings::compare); }
void vorn_string_Str_compare_natural(WrenVM* vm) { compare_with(vm, vorn::strings::compare_natural); }

// --- Loc -----------------------------------------------------------------------------------------

bool name_at(WrenVM* vm, int slot, const char* role, ID32* out) {
  const char* text = nullptr;
  int length = 0;
  if (!read_string(vm, slot, role, &text, &length)) return false;
  *out = vorn::strings::add(text, (u32)length);
  return true;
}

// Language, space and key from slots first, first + 1 and first + 2.
bool names(WrenVM* vm, int first, ID32* language, ID32* space, ID32* key) {
  return name_at(vm, first, "language", language) && name_at(vm, first + 1, "space", space) &&
         name_at(vm, first + 2, "key", key);
}

void set_loc_text(WrenVM* vm, const char* text, i32 length) {
  if (!text) {
    text = vorn::loc::kMissing;
    length = vorn::loc::kMissingLength;
  }
  wrenSetSlotBytes(vm, 0, text, (size_t)(length < 0 ? 0 : length));
}

void vorn_string_Loc_set_primary(WrenVM* vm) {
  ID32 id = 0;
  if (name_at(vm, 1, "language", &id)) vorn::loc::set_primary(id);
}

void vorn_string_Loc_get_primary(WrenVM* vm) { wrenSetSlotDouble(vm, 0, (double)vorn::loc::get_primary()); }

void vorn_string_Loc_set_language(WrenVM* vm) {
  ID32 id = 0;
  if (name_at(vm, 1, "language", &id)) vorn::loc::set_language(id);
}

void vorn_string_Loc_get_language(WrenVM* vm) {
  const char* text = vorn::strings::find(vorn::loc::get_language());
  if (text)
    wrenSetSlotString(vm, 0, text);
  else
    wrenSetSlotNull(vm, 0);
}

void vorn_string_Loc_add_language(WrenVM* vm) {
  ID32 id = 0;
  if (!name_at(vm, 1, "language", &id)) return;
  const char* rule = wrenGetSlotType(vm, 2) == WREN_TYPE_STRING ? wrenGetSlotString(vm, 2) : nullptr;
  vorn::loc::add_language(id, rule);
}

void vorn_string_Loc_add(WrenVM* vm) {
  ID32 language = 0, space = 0, key = 0;
  const char* text = nullptr;
  if (names(vm, 1, &language, &space, &key) && read_string(vm, 4, "text", &text))
    vorn::loc::add(language, space, key, text);
}

void vorn_string_Loc_add_plural(WrenVM* vm) {
  ID32 language = 0, space = 0, key = 0;
  if (!names(vm, 1, &language, &space, &key)) return;
  if (wrenGetSlotType(vm, 4) != WREN_TYPE_LIST) {
    abort_fiber(vm, "plural forms must be a list of strings.");
    return;
  }
  int count = wrenGetListCount(vm, 4);
  wrenEnsureSlots(vm, 6);
  vn::Array<const char*> texts(vn::scratch_allocator());
  for (int i = 0; i < count; ++i) {
    wrenGetListElement(vm, 4, i, 5);
    if (wrenGetSlotType(vm, 5) != WREN_TYPE_STRING) {
      abort_fiber(vm, "plural forms must be a list of strings.");
      return;
    }
    // Interned texts stay valid after the slot is reused.
    vn::array::push(texts, vorn::strings::get(vorn::strings::add(wrenGetSlotString(vm, 5))));
  }
  vorn::loc::add_plural(language, space, key, texts.items, (i32)texts.count);
}

void vorn_string_Loc_has(WrenVM* vm) {
  ID32 language = 0, space = 0, key = 0;
  if (names(vm, 1, &language, &space, &key)) wrenSetSlotBool(vm, 0, vorn::loc::has(language, space, key));
}

void vorn_string_Loc_get3(WrenVM* vm) {
  ID32 language = 0, space = 0, key = 0;
  if (!names(vm, 1, &language, &space, &key)) return;
  i32 length = 0;
  const char* text = vorn::loc::get_in(language, space, key, &length);
  set_loc_text(vm, text, length);
}

void vorn_string_Loc_get_plural(WrenVM* vm) {
  ID32 language = 0, space = 0, key = 0;
  double count = 0.0;
  if (!names(vm, 1, &language, &space, &key) || !read_number(vm, 4, "count", &count)) return;
  double t = std::trunc(count);
  i32 n = std::isnan(t) ? 0 : t >= 2147483647.0 ? INT32_MAX : t <= -2147483648.0 ? INT32_MIN : (i32)t;
  i32 length = 0;
  const char* text = vorn::loc::get_plural(language, space, key, n, &length);
  set_loc_text(vm, text, length);
}

void vorn_string_Loc_get2(WrenVM* vm) {
  ID32 space = 0, key = 0;
  if (!name_at(vm, 1, "space", &space) || !name_at(vm, 2, "key", &key)) return;
  i32 length = 0;
  const char* text = vorn::loc::get_current(space, key, &length);
  set_loc_text(vm, text, length);
}

const CoreBinding kBindings[] = {
    {"vorn: math", "Math", "rotate_by_quat(_,_)", vorn_math_Math_rotate_by_quat},
    {"vorn: math", "Math", "quat_from_euler(_)", vorn_math_Math_quat_from_euler},
    {"vorn: math", "Math", "quat_from_to(_,_)", vorn_math_Math_quat_from_to},
    {"vorn: math", "Math", "quat_mul(_,_)", vorn_math_Math_quat_mul},
    {"vorn: math", "Math", "quat_inverse(_)", vorn_math_Math_quat_inverse},
    {"vorn: math", "Math", "look_rotation(_,_)", vorn_math_Math_look_rotation},
    {"vorn: math", "Math", "rotate(_,_,_)", vorn_math_Math_rotate},
    {"vorn: math", "Math", "slerp(_,_,_)", vorn_math_Math_slerp},
    {"vorn: string", "Str", "strip_markup(_)", vorn_string_Str_strip_markup},
    {"vorn: string", "Str", "icons_apply(_)", vorn_string_Str_icons_apply},
    {"vorn: string", "Str", "icons_font(_)", vorn_string_Str_icons_font},
    {"vorn: string", "Str", "fixed(_,_)", vorn_string_Str_fixed},
    {"vorn: string", "Str", "upper(_)", vorn_string_Str_upper},
    {"vorn: string", "Str", "lower(_)", vorn_string_Str_lower},
    {"vorn: string", "Str", "wrap(_,_)", vorn_string_Str_wrap},
    {"vorn: string", "Str", "path_normalize(_)", vorn_string_Str_path_normalize},
    {"vorn: string", "Str", "compare_(_,_)", vorn_string_Str_compare},
    {"vorn: string", "Str", "compare_natural_(_,_)", vorn_string_Str_compare_natural},
    {"vorn: string", "Loc", "set_primary(_)", vorn_string_Loc_set_primary},
    {"vorn: string", "Loc", "get_primary()", vorn_string_Loc_get_primary},
    {"vorn: string", "Loc", "set_language(_)", vorn_string_Loc_set_language},
    {"vorn: string", "Loc", "get_language()", vorn_string_Loc_get_language},
    {"vorn: string", "Loc", "add_language_(_,_)", vorn_string_Loc_add_language},
    {"vorn: string", "Loc", "add(_,_,_,_)", vorn_string_Loc_add},
    {"vorn: string", "Loc", "add_plural(_,_,_,_)", vorn_string_Loc_add_plural},
    {"vorn: string", "Loc", "has(_,_,_)", vorn_string_Loc_has},
    {"vorn: string", "Loc", "get(_,_,_)", vorn_string_Loc_get3},
    {"vorn: string", "Loc", "get_plural(_,_,_,_)", vorn_string_Loc_get_plural},
    {"vorn: string", "Loc", "get(_,_)", vorn_string_Loc_get2},
};

}  // namespace

namespace core_classes {
Table math_table() { return {kBindings, (u32)(sizeof(kBindings) / sizeof(kBindings[0]))}; }
}  // namespace core_classes

}  // namespace vorn::script
