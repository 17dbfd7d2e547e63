// Argument reads and result writes shared by the core-module foreign methods.

#include <cmath>
#include <cstdio>

#include "core/runtime/script/vorn.script.h"

namespace vorn::script {

namespace {

void abort_role(WrenVM* vm, const char* role, const char* what) {
  char message[256];
  snprintf(message, sizeof(message), "%s %s", role ? role : "Argument", what);
  abort_fiber(vm, message);
}

bool typed(WrenVM* vm, int slot, WrenType type, const char* role, const char* what) {
  if (wrenGetSlotType(vm, slot) == type) return true;
  abort_role(vm, role, what);
  return false;
}

constexpr VectorShape kQuat{4, 4, "quat expected a list as input", "quat arguments require at least 4 elements (x,y,z,w)"};

// Reads the list in slot into out[0..kind.needed); missing trailing components are 0.
bool read_vector(WrenVM* vm, int slot, const VectorShape& kind, double* out) {
  constexpr int kMost = 16;
  double v[kMost];
  WrenType types[kMost];
  const int needed = kind.needed < kMost ? kind.needed : kMost;
  // One read of the list: vectors are read per call of many bindings.
  const int count = wrenGetListNumbers(vm, slot, 0, needed, v, types);
  if (count < 0) {
    abort_fiber(vm, kind.not_list);
    return false;
  }
  if (count < kind.minimum) {
    abort_fiber(vm, kind.too_short);
    return false;
  }
  for (int i = 0; i < needed; ++i) {
    if (i >= count) {
      out[i] = 0.0;
      continue;
    }
    if (types[i] != WREN_TYPE_NUM) {
      abort_fiber(vm, "vector elements must be numbers.");
      return false;
    }
    out[i] = v[i];
  }
  return true;
}

bool read_vector(WrenVM* vm, int slot, const VectorShape& kind, float* out) {
  double v[16];
  if (!read_vector(vm, slot, kind, v)) return false;
  for (int i = 0; i < kind.needed && i < 16; ++i) out[i] = (float)v[i];
  return true;
}

}  // namespace

const VectorShape kFloat2Shape{2, 2, "float2 expected a list as input", "float2 arguments require at least 2 elements (x,y)"};
const VectorShape kFloat3Shape{3, 2, "float3 expected a list as input", "float3 arguments require at least 2 elements (x,y,?z)"};
const VectorShape kFloat4Shape{4, 4, "float4 expected a list as input", "float4 arguments require at least 4 elements (x,y,z,w)"};

bool number_to_integer(double value, i64 min, i64 max, i64* out) {
  if (!std::isfinite(value)) return false;
  double t = std::trunc(value);
  // Compared as doubles: 2^63 is exactly representable, every i64 bound converts exactly or
  // rounds outward.
  if (t < (double)min || t > (double)max || t >= 9223372036854775808.0) return false;
  *out = (i64)t;
  return true;
}

bool read_number(WrenVM* vm, int slot, const char* role, double* out) {
  if (!typed(vm, slot, WREN_TYPE_NUM, role, "must be a number.")) return false;
  *out = wrenGetSlotDouble(vm, slot);
  return true;
}

bool read_float(WrenVM* vm, int slot, const char* role, float* out) {
  double value = 0.0;
  if (!read_number(vm, slot, role, &value)) return false;
  *out = (float)value;
  return true;
}

bool read_integer(WrenVM* vm, int slot, const char* role, i64* out) {
  double value = 0.0;
  if (!read_number(vm, slot, role, &value)) return false;
  if (number_to_integer(value, INT64_MIN, INT64_MAX, out)) return true;
  abort_role(vm, role, "must be an integer.");
  return false;
}

bool read_int32(WrenVM* vm, int slot, const char* role, i32* out) {
  double value = 0.0;
  if (!read_number(vm, slot, role, &value)) return false;
  i64 v = 0;
  if (!number_to_integer(value, INT32_MIN, INT32_MAX, &v)) {
    abort_role(vm, role, std::isfinite(value) ? "out of bounds." : "must be an integer.");
    return false;
  }
  *out = (i32)v;
  return true;
}

bool read_handle(WrenVM* vm, int slot, const char* role, u32* out) {
  double value = 0.0;
  if (!read_number(vm, slot, role, &value)) return false;
  i64 v = 0;
  if (!number_to_integer(value, INT64_MIN, INT64_MAX, &v)) {
    abort_role(vm, role, "must be a handle.");
    return false;
  }
  *out = (u32)((u64)v & 0xffffffffu);
  return true;
}

bool read_bool(WrenVM* vm, int slot, const char* role, bool* out) {
  if (!typed(vm, slot, WREN_TYPE_BOOL, role, "must be a bool.")) return false;
  *out = wrenGetSlotBool(vm, slot);
  return true;
}

bool read_string(WrenVM* vm, int slot, const char* role, const char** out, int* out_length) {
  if (!typed(vm, slot, WREN_TYPE_STRING, role, "must be a string.")) return false;
  int length = 0;
  *out = wrenGetSlotBytes(vm, slot, &length);
  if (out_length) *out_length = length;
  return true;
}

bool read_float2(WrenVM* vm, int slot, float2* out) {
  float v[2];
  if (!read_vector(vm, slot, kFloat2Shape, v)) return false;
  *out = {v[0], v[1]};
  return true;
}

bool read_float3(WrenVM* vm, int slot, float3* out) {
  float v[3];
  if (!read_vector(vm, slot, kFloat3Shape, v)) return false;
  *out = {v[0], v[1], v[2]};
  return true;
}

bool read_double3(WrenVM* vm, int slot, double3* out) {
  double v[3];
  if (!read_vector(vm, slot, kFloat3Shape, v)) return false;
  *out = {v[0], v[1], v[2]};
  return true;
}

bool read_float4(WrenVM* vm, int slot, float4* out) {
  float v[4];
  if (!read_vector(vm, slot, kFloat4Shape, v)) return false;
  *out = {v[0], v[1], v[2], v[3]};
  return true;
}

bool read_quat(WrenVM* vm, int slot, float4* out) {
  float v[4];
  if (!read_vector(vm, slot, kQuat, v)) return false;
  *out = {v[0], v[1], v[2], v[3]};
  return true;
}

bool read_point_list(WrenVM* vm, vn::Array<float2>& out) {
  if (wrenGetSlotType(vm, 1) != WREN_TYPE_LIST) {
    abort_fiber(vm, "points expected a list of [x, y] lists");
    return false;
  }
  WrenHandle* list = wrenGetSlotHandle(vm, 1);
  int base = wrenGetSlotCount(vm);
  wrenEnsureSlots(vm, base + 2);
  wrenSetSlotHandle(vm, base, list);
  int count = wrenGetListCount(vm, base);
  bool ok = true;
  for (int i = 0; i < count && ok; ++i) {
    wrenGetListElement(vm, base, i, base + 1);
    float2 p{};
    // An inner list shorter than two is reported like a short float2, never read past its end.
    if (!read_float2(vm, base + 1, &p)) {
      ok = false;
      break;
    }
    vn::array::push(out, p);
  }
  wrenReleaseHandle(vm, list);
  return ok;
}

void write_vector(WrenVM* vm, const float* components, int count) {
  wrenEnsureSlots(vm, 2);
  wrenSetSlotNewList(vm, 0);
  for (int i = 0; i < count; ++i) {
    wrenSetSlotDouble(vm, 1, (double)components[i]);
    wrenInsertInList(vm, 0, -1, 1);
  }
}

void write_point_list(WrenVM* vm, const float2* points, u64 count) {
  wrenEnsureSlots(vm, 4);
  wrenSetSlotNewList(vm, 0);
  for (u64 i = 0; i < count; ++i) {
    wrenSetSlotNewList(vm, 1);
    wrenSetSlotDouble(vm, 2, (double)points[i].x);
    wrenInsertInList(vm, 1, -1, 2);
    wrenSetSlotDouble(vm, 2, (double)points[i].y);
    wrenInsertInList(vm, 1, -1, 2);
    wrenInsertInList(vm, 0, -1, 1);
  }
}

void write_number_list(WrenVM* vm, const double* numbers, u64 count) {
  wrenEnsureSlots(vm, 3);
  wrenSetSlotNewList(vm, 0);
  for (u64 i = 0; i < count; ++i) {
    wrenSetSlotDouble(vm, 1, numbers[i]);
    wrenInsertInList(vm, 0, -1, 1);
  }
}

}  // namespace vorn::script
