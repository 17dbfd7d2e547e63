// Debug drawing of skeletons in world space: a pose's bones with root markers, and gizmos for
// the joints of a constraints asset (arcs for hinge-like joints, cones for ball-like ones, axis
// crosses for locked ones). Both only append 3D paths to a context; the callers commit.

#include <cmath>

#include "core/runtime/render/vorn.draw.h"
#include "core/runtime/render/vorn.render.basis.row.h"
#include "core/runtime/world/mesh/vorn.world.skeleton.internal.h"

namespace vorn::world::skeleton::internal {

namespace {

namespace rows = render::rows;

constexpr f32 kDegToRad = 0.017453292f;
constexpr i32 kArcSteps = 24;

draw::PathStyle style_of(const glm::vec4& color, f32 thickness) {
  draw::PathStyle s;
  s.color = color;
  s.thickness = thickness;
  return s;
}

struct Painter {
  draw::Context ctx;
  vn::Array<glm::vec3> points{vn::scratch_allocator()};

  void path(std::initializer_list<glm::vec3> list, const draw::PathStyle& style) {
    vn::array::clear(points);
    for (const glm::vec3& p : list) vn::array::push(points, p);
    draw::path3D(ctx, points, style, false);
  }
  // Six points: the three axis segments through p, as one path.
  void cross(const glm::vec3& p, const glm::vec3& x, const glm::vec3& y, const glm::vec3& z, const draw::PathStyle& style) {
    path({p - x, p + x, p - y, p + y, p - z, p + z}, style);
  }
};

glm::vec3 point_of(const glm::mat4& m) { return glm::vec3(m[3]); }

glm::vec3 unit_column(const glm::mat4& m, i32 c) {
  const glm::vec3 v(m[c]);
  const f32 length = glm::length(v);
  return length > 0.0f ? v / length : v;
}

}  // namespace

void append_bones(u32 context, const render::PoseData& pose, const skeletal::Skeleton& skeleton, const glm::mat4& W) {
  static const draw::PathStyle kRoot = style_of({0.487f, 0.25f, 1.0f, 1.0f}, 0.015f);
  static const draw::PathStyle kEven = style_of({1.0f, 0.0f, 0.487f, 1.0f}, 0.01f);
  static const draw::PathStyle kOdd = style_of({1.0f, 1.0f, 1.0f, 1.0f}, 0.01f);
  Painter paint{context};
  const i32 joints = (i32)pose.models.count < skeleton.joint_count() ? (i32)pose.models.count : skeleton.joint_count();
  for (i32 i = 0; i < joints; ++i) {
    const i32 parent = skeleton.parents.items[i];
    const glm::vec3 p = point_of(W * pose.models.items[i]);
    const bool root = parent < 0 || parent >= joints;
    const glm::vec3 q = root ? point_of(W) : point_of(W * pose.models.items[parent]);
    if (root) paint.cross(p, {0.05f, 0, 0}, {0, 0.05f, 0}, {0, 0, 0.05f}, kRoot);
    paint.path({p, q}, i % 2 == 0 ? kEven : kOdd);
  }
}

void append_constraint_gizmos(u32 context, const render::PoseData& pose, const glm::mat4& W, ID32 constraints_asset,
                              const glm::vec4& color, f32 thickness, f32 size) {
  if (!constraints_asset) return;
  const blocks::BlockStruct block = assets::get_block(render::kSkeletonConstraintsAssetType);
  const assets::AssetView set(block, blocks::valid_block(block) ? blocks::get_instance(block, constraints_asset) : 0);
  if (!set.valid) return;
  const bool set_active = rows::row_bool(set, render::kConstraintKeyActive, true);
  const i32 count = rows::row_count(set, render::kConstraintKeyJoints);
  const f32 s = size;
  Painter paint{context};
  for (i32 i = 0; i < count; ++i) {
    const assets::AssetView el = set.object(render::kConstraintKeyJoints, (u32)i);
    const bool active = set_active && rows::row_bool(el, render::kConstraintKeyActive, true);
    const draw::PathStyle style = style_of(active ? color : glm::vec4(1.0f, 0.0f, 0.0f, 1.0f), thickness);
    const i32 j = vn::hash::get(pose.joint_index, rows::row_id(el, render::kConstraintKeyBone, 0), -1);
    if (j < 0 || (u64)j >= pose.models.count) continue;
    const glm::mat4 M = W * pose.models.items[j];
    const glm::vec3 p = point_of(M), X = unit_column(M, 0), Y = unit_column(M, 1), Z = unit_column(M, 2);
    const ID32 preset = rows::row_id(el, render::kConstraintKeyPreset, render::kConstraintDefaultPreset);

    if (preset == core::id32("locked")) {
      paint.cross(p, 0.4f * s * X, 0.4f * s * Y, 0.4f * s * Z, style);
      continue;
    }
    if (preset == core::id32("planar") || preset == core::id32("hinge") || preset == core::id32("twist")) {
      glm::vec3 a = X;
      if (preset == core::id32("twist")) {
        a = Y;
      } else {
        const ID32 axis = rows::row_id(el, render::kConstraintKeyAxis, core::id32("x"));
        if (axis == core::id32("y")) a = Y;
        else if (axis == core::id32("z")) a = Z;
        else if (axis == render::kConstraintAxisNegX) a = -X;
        else if (axis == render::kConstraintAxisNegY) a = -Y;
        else if (axis == render::kConstraintAxisNegZ) a = -Z;
        else if (axis == core::id32("custom"))
          a = glm::normalize(glm::vec3(M * glm::vec4(rows::row_vec3(el, render::kConstraintKeyCustomAxis, {1, 0, 0}), 0.0f)));
      }
      f32 lo = -180.0f, hi = 180.0f;
      if (preset != core::id32("planar")) {
        lo = (f32)rows::row_num(el, render::kConstraintKeyMinAngle, -45.0);
        hi = (f32)rows::row_num(el, render::kConstraintKeyMaxAngle, 45.0);
      }
      glm::vec3 r = std::fabs(glm::dot(a, Z)) > 0.9f ? X : Z;
      r = r - a * glm::dot(r, a);
      const f32 rl = glm::length(r);
      r = rl > 0.0f ? r / rl : r;
      paint.path({p - 0.5f * s * a, p + 0.5f * s * a}, style);
      vn::array::clear(paint.points);
      vn::array::push(paint.points, p);
      for (i32 k = 0; k <= kArcSteps; ++k) {
        const f32 angle = (lo + (hi - lo) * (f32)k / (f32)kArcSteps) * kDegToRad;
        vn::array::push(paint.points, p + s * glm::vec3(glm::angleAxis(angle, a) * r));
      }
      vn::array::push(paint.points, p);
      draw::path3D(context, paint.points, style, false);
      continue;
    }
    // Cones about Y: "ball" opens all the way round; the rest by their swing limit.
    const f32 half = preset == core::id32("ball") ? glm::pi<f32>()
                                                  : (f32)rows::row_num(el, render::kConstraintKeySwingLimit, 45.0) * kDegToRad;
    auto rim = [&](f32 theta) {
      return p + s * (Y * std::cos(half) + std::sin(half) * (Z * std::sin(theta) + X * std::cos(theta)));
    };
    vn::array::clear(paint.points);
    for (i32 k = 0; k <= kArcSteps; ++k) vn::array::push(paint.points, rim(2.0f * glm::pi<f32>() * (f32)k / (f32)kArcSteps));
    draw::path3D(context, paint.points, style, false);
    for (i32 k = 0; k < 6; ++k) paint.path({p, rim((f32)k * 60.0f * kDegToRad)}, style);
  }
}

}  // namespace vorn::world::skeleton::internal
