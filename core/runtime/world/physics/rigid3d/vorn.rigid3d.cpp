// The 3D rigid-body layer on Bullet (double precision): counted shapes that keep the values
// they were made from (a scaled shape builds its own copy of the library's shape), a slot
// table of worlds, each with its slot table of bodies, the layer filter on the broad phase,
// the stepping in equal substeps with the velocity limits after each, the activation diff, the
// contact diff after each substep's collision detection (with the sub-shape of each contact
// point tagged by the process-wide contact callback, which also mends mesh inner-edge normals
// for the bodies that ask), the motion clamp of linear-cast bodies, the queries, meshes and
// hulls, and the debug view.

#include "core/runtime/world/physics/rigid3d/vorn.rigid3d.h"
#include "core/runtime/world/physics/rigid3d/vorn.rigid3d.internal.h"

#include <spdlog/spdlog.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <memory>
#include <new>
#include <vector>

#include <btBulletDynamicsCommon.h>
#include <BulletCollision/CollisionDispatch/btCollisionObjectWrapper.h>
#include <BulletCollision/CollisionDispatch/btInternalEdgeUtility.h>
#include <BulletCollision/CollisionShapes/btEmptyShape.h>
#include <BulletCollision/CollisionShapes/btMultiSphereShape.h>
#include <BulletCollision/CollisionShapes/btTriangleCallback.h>
#include <BulletCollision/CollisionShapes/btTriangleInfoMap.h>
#include <BulletCollision/NarrowPhaseCollision/btGjkEpa2.h>
#include <LinearMath/btConvexHullComputer.h>


namespace vorn::rigid3d {

// --- shapes -------------------------------------------------------------------------------

// The inner-edge table of one library mesh, made the first time a body that removes inner
// edges touches it; `holder` carries the mesh as the library's edge mending expects.
struct MeshEdges {
  btTriangleInfoMap map;
  btCollisionObject holder;
  bool built = false;
};

struct Shape {
  std::atomic<u32> refs{0};
  ShapeKind kind = ShapeKind::empty;
  u64 user_data = 0;
  u32 material = 0;
  f64 density = 1000.0;
  f64 volume = 0.0;
  glm::dvec3 center_of_mass{0.0};  // in the shape's frame; the library's shape is centred on it
  // The values the shape was made from.
  glm::dvec3 dims{0.0};  // box half extents; sphere (r); capsule, cylinder (half height, r, r2)
  glm::dvec3 normal{0.0, 1.0, 0.0};
  glm::dvec3 scale{1.0};
  std::vector<CompoundPart> parts;
  ShapeRef inner;
  // A mesh: three vertices per triangle, a material index per triangle, the material list.
  std::vector<btScalar> mesh_vertices;
  std::vector<int> mesh_indices;
  std::vector<u32> triangle_materials;
  std::vector<u32> materials;
  // A hull: its corners pulled in by `radius`, which the library adds back as its margin.
  std::vector<btVector3> hull_points;
  f64 radius = 0.0;
  std::vector<std::unique_ptr<btCollisionShape>> owned;
  std::vector<std::unique_ptr<btStridingMeshInterface>> arrays;
  std::vector<std::unique_ptr<MeshEdges>> edges;  // one per library mesh in `owned`
  btCollisionShape* root = nullptr;  // the body's shape, one of `owned`
};

ShapeRef::ShapeRef(Shape* shape) : shape_(shape) {
  if (shape_) shape_->refs.fetch_add(1, std::memory_order_relaxed);
}
ShapeRef::ShapeRef(const ShapeRef& other) : shape_(other.shape_) {
  if (shape_) shape_->refs.fetch_add(1, std::memory_order_relaxed);
}
ShapeRef::~ShapeRef() {
  if (shape_ && shape_->refs.fetch_sub(1, std::memory_order_acq_rel) == 1) delete shape_;
}

namespace {

constexpr f64 kPi = 3.14159265358979323846;
constexpr i32 kRingPoints = 16;

bool finite(f64 v) { return std::isfinite(v); }
bool finite(glm::dvec3 v) { return finite(v.x) && finite(v.y) && finite(v.z); }
bool finite(glm::vec3 v) { return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z); }
bool finite(glm::quat q) { return std::isfinite(q.x) && std::isfinite(q.y) && std::isfinite(q.z) && std::isfinite(q.w); }
bool positive(f64 v) { return finite(v) && v > 0.0; }

btVector3 to_bt(glm::dvec3 v) { return btVector3(v.x, v.y, v.z); }
btVector3 to_bt(glm::vec3 v) { return btVector3(v.x, v.y, v.z); }
btQuaternion to_bt(glm::quat q) { return btQuaternion(q.x, q.y, q.z, q.w); }
glm::dvec3 from_bt(const btVector3& v) { return glm::dvec3(v.x(), v.y(), v.z()); }
glm::vec3 from_bt_f(const btVector3& v) { return glm::vec3((f32)v.x(), (f32)v.y(), (f32)v.z()); }
glm::quat from_bt(const btQuaternion& q) { return glm::quat((f32)q.w(), (f32)q.x(), (f32)q.y(), (f32)q.z()); }

glm::quat unit(glm::quat q) {
  f32 len = glm::length(q);
  return len > 0.0f ? q / len : glm::quat(1.0f, 0.0f, 0.0f, 0.0f);
}

glm::dvec3 rotate(glm::quat q, glm::dvec3 v) { return glm::dvec3(glm::mat3_cast(q) * glm::vec3(v)); }

template <typename T>
T* keep(Shape& owner, T* shape) {
  owner.owned.emplace_back(shape);
  return shape;
}

// The library's shape for `s` with `scale` applied, owned by `owner`.
btCollisionShape* build(const Shape& s, glm::dvec3 scale, Shape& owner);

btCollisionShape* build_plain(const Shape& s, Shape& owner) {
  switch (s.kind) {
    case ShapeKind::empty:
      return keep(owner, new btEmptyShape());
    case ShapeKind::sphere:
      return keep(owner, new btSphereShape(s.dims.x));
    case ShapeKind::box:
      return keep(owner, new btBoxShape(to_bt(s.dims)));
    case ShapeKind::capsule:
      return keep(owner, new btCapsuleShape(s.dims.y, 2.0 * s.dims.x));
    case ShapeKind::tapered_capsule: {
      // the library's shape is centred on the hull's centroid, on the axis
      const f64 c = s.center_of_mass.y;
      btVector3 centres[2] = {btVector3(0.0, s.dims.x - c, 0.0), btVector3(0.0, -s.dims.x - c, 0.0)};
      btScalar radii[2] = {s.dims.y, s.dims.z};
      return keep(owner, new btMultiSphereShape(centres, radii, 2));
    }
    case ShapeKind::cylinder:
      return keep(owner, new btCylinderShape(btVector3(s.dims.y, s.dims.x, s.dims.y)));
    case ShapeKind::tapered_cylinder: {
      auto* hull = keep(owner, new btConvexHullShape());
      for (i32 ring = 0; ring < 2; ++ring) {
        f64 y = ring == 0 ? s.dims.x : -s.dims.x;
        f64 r = ring == 0 ? s.dims.y : s.dims.z;
        for (i32 i = 0; i < kRingPoints; ++i) {
          f64 a = 2.0 * kPi * i / kRingPoints;
          hull->addPoint(btVector3(r * std::cos(a), y, r * std::sin(a)), false);
        }
      }
      hull->recalcLocalAabb();
      return hull;
    }
    case ShapeKind::plane: {
      // A slab below the surface: a box turned from +y onto the normal.
      auto* slab = keep(owner, new btCompoundShape(false));
      auto* box = keep(owner, new btBoxShape(btVector3(s.dims.x, 0.5 * s.dims.y, s.dims.x)));
      btVector3 n = to_bt(s.normal);
      btVector3 up(0.0, 1.0, 0.0);
      btQuaternion turn = shortestArcQuatNormalize2(up, n);
      slab->addChildShape(btTransform(turn, -n * (0.5 * s.dims.y)), box);
      return slab;
    }
    case ShapeKind::compound: {
      auto* compound = keep(owner, new btCompoundShape(false));
      for (const CompoundPart& part : s.parts) {
        btCollisionShape* child = build(*part.shape.get(), glm::dvec3(1.0), owner);
        // a part's library shape is centred on its own centre of mass
        glm::dvec3 at = part.position + rotate(part.rotation, part.shape.get()->center_of_mass) - s.center_of_mass;
        compound->addChildShape(btTransform(to_bt(part.rotation), to_bt(at)), child);
      }
      return compound;
    }
    case ShapeKind::scaled:
      return build(*s.inner.get(), s.scale, owner);
    case ShapeKind::mesh: {
      auto* array = new btTriangleIndexVertexArray((int)s.triangle_materials.size(), const_cast<int*>(s.mesh_indices.data()),
                                                   3 * (int)sizeof(int), (int)(s.mesh_vertices.size() / 3),
                                                   const_cast<btScalar*>(s.mesh_vertices.data()), 3 * (int)sizeof(btScalar));
      owner.arrays.emplace_back(array);
      auto* mesh = keep(owner, new btBvhTriangleMeshShape(array, true));
      auto& edges = *owner.edges.emplace_back(std::make_unique<MeshEdges>());
      edges.holder.setCollisionShape(mesh);
      mesh->setUserPointer(&edges);
      return mesh;
    }
    case ShapeKind::convex_hull: {
      auto* hull = keep(owner, new btConvexHullShape(&s.hull_points[0].x(), (int)s.hull_points.size(), sizeof(btVector3)));
      hull->setMargin(s.radius);
      return hull;
    }
  }
  return keep(owner, new btEmptyShape());
}

btCollisionShape* build(const Shape& s, glm::dvec3 scale, Shape& owner) {
  btCollisionShape* shape = build_plain(s, owner);
  if (scale != glm::dvec3(1.0)) shape->setLocalScaling(to_bt(glm::abs(scale)));
  return shape;
}

ShapeRef finish(Shape* s) {
  s->root = build(*s, glm::dvec3(1.0), *s);
  return ShapeRef(s);
}

ShapeRef make(ShapeKind kind, glm::dvec3 dims, f64 volume) {
  auto* s = new Shape();
  s->kind = kind;
  s->dims = dims;
  s->volume = volume;
  return finish(s);
}

f64 sphere_volume(f64 r) { return 4.0 / 3.0 * kPi * r * r * r; }

// The hull of two spheres d apart: the cone touching both between its two circles of contact,
// and each sphere's cap beyond its circle; the larger sphere alone when it holds the other.
f64 sphere_hull_volume(f64 d, f64 r1, f64 r2) {
  const f64 wide = std::max(r1, r2), narrow = std::min(r1, r2);
  if (d <= wide - narrow) return sphere_volume(wide);
  const f64 s = (wide - narrow) / d;  // the sine of the cone's half angle
  auto cap = [](f64 r, f64 height) { return kPi * height * height * (3.0 * r - height) / 3.0; };
  const f64 cone = kPi * (d - (wide - narrow) * s) / 3.0 * (1.0 - s * s) * (wide * wide + wide * narrow + narrow * narrow);
  return cap(wide, wide * (1.0 + s)) + cone + cap(narrow, narrow * (1.0 - s));
}

// The centroid of that hull, as its distance from the larger sphere's centre towards the
// smaller one: the same three pieces weighted by their volumes.
f64 sphere_hull_centroid(f64 d, f64 r1, f64 r2) {
  const f64 wide = std::max(r1, r2), narrow = std::min(r1, r2);
  if (d <= wide - narrow) return 0.0;
  const f64 s = (wide - narrow) / d;
  auto cap = [](f64 r, f64 height) { return kPi * height * height * (3.0 * r - height) / 3.0; };
  // a cap's centroid from its sphere's centre
  auto cap_at = [](f64 r, f64 height) { return 3.0 * (2.0 * r - height) * (2.0 * r - height) / (4.0 * (3.0 * r - height)); };
  const f64 hw = wide * (1.0 + s), hn = narrow * (1.0 - s);
  const f64 c = std::sqrt(1.0 - s * s), a = wide * c, b = narrow * c;  // the circles of contact
  const f64 start = wide * s, length = d - (wide - narrow) * s;
  const f64 cone = kPi * length / 3.0 * (a * a + a * b + b * b);
  const f64 cone_at = start + length * (a * a + 2.0 * a * b + 3.0 * b * b) / (4.0 * (a * a + a * b + b * b));
  const f64 vw = cap(wide, hw), vn = cap(narrow, hn);
  return (-cap_at(wide, hw) * vw + cone_at * cone + (d + cap_at(narrow, hn)) * vn) / (vw + cone + vn);
}

}  // namespace

ShapeRef make_empty() { return make(ShapeKind::empty, glm::dvec3(0.0), 0.0); }

ShapeRef make_sphere(f64 radius) {
  if (!positive(radius)) return {};
  return make(ShapeKind::sphere, glm::dvec3(radius, 0.0, 0.0), sphere_volume(radius));
}

ShapeRef make_box(glm::dvec3 h) {
  if (!positive(h.x) || !positive(h.y) || !positive(h.z)) return {};
  return make(ShapeKind::box, h, 8.0 * h.x * h.y * h.z);
}

ShapeRef make_capsule(f64 half_height, f64 radius) {
  if (!finite(half_height) || half_height < 0.0 || !positive(radius)) return {};
  f64 volume = kPi * radius * radius * 2.0 * half_height + sphere_volume(radius);
  return make(ShapeKind::capsule, glm::dvec3(half_height, radius, radius), volume);
}

ShapeRef make_tapered_capsule(f64 half_height, f64 top_radius, f64 bottom_radius) {
  if (!finite(half_height) || half_height < 0.0 || !positive(top_radius) || !positive(bottom_radius)) return {};
  auto* s = new Shape();
  s->kind = ShapeKind::tapered_capsule;
  s->dims = glm::dvec3(half_height, top_radius, bottom_radius);
  s->volume = sphere_hull_volume(2.0 * half_height, top_radius, bottom_radius);
  // the centroid lies from the larger sphere's centre towards the smaller one
  const f64 along = sphere_hull_centroid(2.0 * half_height, top_radius, bottom_radius);
  s->center_of_mass = glm::dvec3(0.0, top_radius >= bottom_radius ? half_height - along : along - half_height, 0.0);
  return finish(s);
}

ShapeRef make_cylinder(f64 half_height, f64 radius) {
  if (!positive(half_height) || !positive(radius)) return {};
  return make(ShapeKind::cylinder, glm::dvec3(half_height, radius, radius), kPi * radius * radius * 2.0 * half_height);
}

ShapeRef make_tapered_cylinder(f64 half_height, f64 top_radius, f64 bottom_radius) {
  if (!positive(half_height) || !finite(top_radius) || !finite(bottom_radius) || top_radius < 0.0 ||
      bottom_radius < 0.0 || top_radius + bottom_radius <= 0.0)
    return {};
  f64 volume = kPi * 2.0 * half_height / 3.0 *
               (top_radius * top_radius + top_radius * bottom_radius + bottom_radius * bottom_radius);
  return make(ShapeKind::tapered_cylinder, glm::dvec3(half_height, top_radius, bottom_radius), volume);
}

ShapeRef make_plane(glm::dvec3 normal, f64 half_size, f64 thickness) {
  f64 len = glm::length(normal);
  if (!finite(normal) || !(len > 0.0) || !positive(half_size) || !positive(thickness)) return {};
  auto* s = new Shape();
  s->kind = ShapeKind::plane;
  s->normal = normal / len;
  s->dims = glm::dvec3(half_size, thickness, 0.0);
  s->volume = 4.0 * half_size * half_size * thickness;
  return finish(s);
}

ShapeRef make_compound(const CompoundPart* parts, u32 count) {
  if (!parts || count == 0) return {};
  f64 mass = 0.0;
  glm::dvec3 weighted(0.0);
  for (u32 i = 0; i < count; ++i) {
    const Shape* p = parts[i].shape.get();
    if (!p || !finite(parts[i].position) || !finite(parts[i].rotation)) return {};
    f64 m = shape_mass(parts[i].shape);
    mass += m;
    weighted += (parts[i].position + rotate(unit(parts[i].rotation), p->center_of_mass)) * m;
  }
  auto* s = new Shape();
  s->kind = ShapeKind::compound;
  for (u32 i = 0; i < count; ++i) {
    CompoundPart part = parts[i];
    part.rotation = unit(part.rotation);
    s->volume += part.shape.get()->volume;
    s->parts.push_back(std::move(part));
  }
  s->center_of_mass = mass > 0.0 ? weighted / mass : glm::dvec3(0.0);
  return finish(s);
}

ShapeRef make_scaled(const ShapeRef& inner, glm::dvec3 scale) {
  if (!inner || !finite(scale) || scale.x == 0.0 || scale.y == 0.0 || scale.z == 0.0) return {};
  auto* s = new Shape();
  s->kind = ShapeKind::scaled;
  s->inner = inner;
  s->scale = scale;
  s->volume = inner.get()->volume * std::abs(scale.x * scale.y * scale.z);
  s->density = inner.get()->density;
  s->center_of_mass = inner.get()->center_of_mass * glm::abs(scale);
  return finish(s);
}

namespace {

const char* set_error(const char** error, const char* text) {
  if (error) *error = text;
  return text;
}

}  // namespace

ShapeRef make_mesh(const glm::vec3* vertices, u32 vertex_count, const MeshTriangle* triangles, u32 triangle_count,
                   const u32* materials, u32 material_count, const char** error) {
  if (!triangles || triangle_count == 0) return set_error(error, "the mesh has no triangles"), ShapeRef{};
  for (u32 i = 0; i < vertex_count; ++i)
    if (!finite(vertices[i])) return set_error(error, "a vertex is not finite"), ShapeRef{};
  auto s = std::make_unique<Shape>();
  s->kind = ShapeKind::mesh;
  s->materials.assign(materials, materials + (materials ? material_count : 0));
  s->mesh_vertices.reserve((size_t)triangle_count * 9);
  s->mesh_indices.reserve((size_t)triangle_count * 3);
  s->triangle_materials.reserve(triangle_count);
  for (u32 t = 0; t < triangle_count; ++t) {
    const MeshTriangle& tri = triangles[t];
    if (tri.a >= vertex_count || tri.b >= vertex_count || tri.c >= vertex_count)
      return set_error(error, "a triangle names a vertex past the vertex list"), ShapeRef{};
    if (tri.material != 0 && tri.material >= s->materials.size())
      return set_error(error, "a triangle names a material past the material list"), ShapeRef{};
    for (u32 v : {tri.a, tri.b, tri.c}) {
      s->mesh_indices.push_back((int)(s->mesh_vertices.size() / 3));
      s->mesh_vertices.insert(s->mesh_vertices.end(), {(btScalar)vertices[v].x, (btScalar)vertices[v].y, (btScalar)vertices[v].z});
    }
    s->triangle_materials.push_back(tri.material);
  }
  return finish(s.release());
}

ShapeRef make_convex_hull(const glm::vec3* points, u32 count, f64 radius, const char** error) {
  if (!points || count < 4) return set_error(error, "fewer than 4 points"), ShapeRef{};
  if (!finite(radius) || radius < 0.0) return set_error(error, "the radius is negative or not finite"), ShapeRef{};
  std::vector<btScalar> coords;
  coords.reserve((size_t)count * 3);
  for (u32 i = 0; i < count; ++i) {
    if (!finite(points[i])) return set_error(error, "a point is not finite"), ShapeRef{};
    coords.insert(coords.end(), {(btScalar)points[i].x, (btScalar)points[i].y, (btScalar)points[i].z});
  }
  // The volume of the full hull: a fan of tetrahedra from its first corner over every face.
  btConvexHullComputer full;
  full.compute(coords.data(), 3 * (int)sizeof(btScalar), (int)count, 0.0, 0.0);
  f64 volume = 0.0;
  if (full.vertices.size() >= 4) {
    const btVector3 o = full.vertices[0];
    for (int f = 0; f < full.faces.size(); ++f) {
      const btConvexHullComputer::Edge* first = &full.edges[full.faces[f]];
      const btVector3 a = full.vertices[first->getSourceVertex()];
      for (const btConvexHullComputer::Edge* e = first->getNextEdgeOfFace(); e->getTargetVertex() != first->getSourceVertex();
           e = e->getNextEdgeOfFace())
        volume += (a - o).dot((full.vertices[e->getSourceVertex()] - o).cross(full.vertices[e->getTargetVertex()] - o)) / 6.0;
    }
  }
  volume = std::abs(volume);
  if (full.vertices.size() < 4 || !(volume > 1e-12)) return set_error(error, "the points span no volume"), ShapeRef{};
  // The library rounds a hull outward by its margin: pull the corners in by the radius first.
  btConvexHullComputer shrunk;
  const btScalar applied = radius > 0.0 ? shrunk.compute(coords.data(), 3 * (int)sizeof(btScalar), (int)count, radius, 0.25) : 0.0;
  const btConvexHullComputer& hull = applied > 0.0 ? shrunk : full;
  auto* s = new Shape();
  s->kind = ShapeKind::convex_hull;
  s->radius = applied > 0.0 ? applied : 0.0;
  s->volume = volume;
  glm::dvec3 sum(0.0);
  for (int i = 0; i < hull.vertices.size(); ++i) {
    s->hull_points.push_back(hull.vertices[i]);
    sum += from_bt(hull.vertices[i]);
  }
  // The library's hull is placed about the points' mean, which stands in for the centre of mass.
  s->center_of_mass = sum / (f64)hull.vertices.size();
  for (btVector3& p : s->hull_points) p -= to_bt(s->center_of_mass);
  return finish(s);
}

u32 shape_triangle_count(const ShapeRef& shape) { return shape ? (u32)shape.get()->triangle_materials.size() : 0; }
u32 shape_mesh_material_count(const ShapeRef& shape) { return shape ? (u32)shape.get()->materials.size() : 0; }
u32 shape_mesh_material(const ShapeRef& shape, u32 index) {
  return shape && index < shape.get()->materials.size() ? shape.get()->materials[index] : 0;
}
u32 shape_triangle_material(const ShapeRef& shape, u32 triangle) {
  return shape && triangle < shape.get()->triangle_materials.size() ? shape.get()->triangle_materials[triangle] : 0;
}
u32 shape_hull_point_count(const ShapeRef& shape) { return shape ? (u32)shape.get()->hull_points.size() : 0; }
f64 shape_convex_radius(const ShapeRef& shape) { return shape ? shape.get()->radius : 0.0; }

ShapeKind shape_kind(const ShapeRef& shape) { return shape ? shape.get()->kind : ShapeKind::empty; }
void shape_set_user_data(const ShapeRef& shape, u64 user_data) {
  if (shape) shape.get()->user_data = user_data;
}
u64 shape_user_data(const ShapeRef& shape) { return shape ? shape.get()->user_data : 0; }
void shape_set_material(const ShapeRef& shape, u32 material) {
  if (shape) shape.get()->material = material;
}
u32 shape_material(const ShapeRef& shape) { return shape ? shape.get()->material : 0; }
void shape_set_density(const ShapeRef& shape, f64 density) {
  if (shape && finite(density) && density >= 0.0) shape.get()->density = density;
}
f64 shape_density(const ShapeRef& shape) { return shape ? shape.get()->density : 0.0; }
f64 shape_volume(const ShapeRef& shape) { return shape ? shape.get()->volume : 0.0; }

f64 shape_mass(const ShapeRef& shape) {
  if (!shape) return 0.0;
  const Shape* s = shape.get();
  if (s->kind == ShapeKind::compound) {
    f64 mass = 0.0;
    for (const CompoundPart& part : s->parts) mass += shape_mass(part.shape);
    return mass;
  }
  if (s->kind == ShapeKind::scaled) return shape_mass(s->inner) * std::abs(s->scale.x * s->scale.y * s->scale.z);
  return s->volume * s->density;
}

u32 shape_sub_shape_count(const ShapeRef& shape) {
  if (!shape) return 0;
  if (shape.get()->kind == ShapeKind::scaled) return shape_sub_shape_count(shape.get()->inner);
  return (u32)shape.get()->parts.size();
}

u64 shape_sub_shape_user_data(const ShapeRef& shape, u32 index) {
  if (!shape) return 0;
  if (shape.get()->kind == ShapeKind::scaled) return shape_sub_shape_user_data(shape.get()->inner, index);
  const auto& parts = shape.get()->parts;
  return index < parts.size() ? shape_user_data(parts[index].shape) : 0;
}

u32 shape_use_count(const ShapeRef& shape) { return shape ? shape.get()->refs.load(std::memory_order_relaxed) : 0; }

// --- temporary memory -----------------------------------------------------------------------

namespace {
u64 round32(u64 size) { return (size + 31) & ~u64{31}; }
}  // namespace

TempAllocator::TempAllocator(u64 capacity) : capacity_(round32(capacity)) {
  base_ = static_cast<u8*>(::operator new(capacity_, std::align_val_t{32}));
}

TempAllocator::~TempAllocator() { ::operator delete(base_, std::align_val_t{32}); }

void* TempAllocator::allocate(u32 size) {
  if (size == 0) return nullptr;
  const u64 n = round32(size);
  if (top_ + n > capacity_) {
    spdlog::error("TempAllocator: Out of memory trying to allocate {} bytes\n", size);
    return nullptr;
  }
  void* p = base_ + top_;
  top_ += n;
  return p;
}

void TempAllocator::free(void* address, u32 size) {
  if (!address) return;
  const u64 n = round32(size);
  if (n > top_ || base_ + top_ - n != address) {
    spdlog::error("TempAllocator: Freeing in the wrong order\n");
    refused_frees_ += 1;
    return;
  }
  top_ -= n;
}

TempAllocator& temp_allocator() {
  static TempAllocator allocator(kTempAllocatorBytes);
  return allocator;
}

// --- worlds and bodies --------------------------------------------------------------------

namespace {

struct BodySlot {
  std::unique_ptr<btRigidBody> body;
  ShapeRef shape;
  u64 user_data = 0;
  u32 layer = 0;
  u8 sequence = 0;
  bool live = false;
  bool added = false;
  bool reported_active = false;
  bool fixed = false;  // static without motion data
  MotionType motion = MotionType::is_static;
  glm::vec3 angular_factor{1.0f};
  f32 max_linear = 500.0f;
  f32 max_angular = 47.1f;
  f32 gravity_factor = 1.0f;
  f32 mass = 0.0f;
  u8 dofs = kAllDofs;
  u32 velocity_steps = 0;
  u32 position_steps = 0;
  bool manifold_reduction = true;
  MotionQuality quality = MotionQuality::discrete;
  u64 warned_step = ~u64{0};
};

// Per-body contact options on the library's object (user index 3), read where only the object
// is at hand: the broad phase and the contact-added callback.
constexpr int kMeetsNonDynamic = 1;
constexpr int kRemovesInnerEdges = 2;

bool has_option(const btCollisionObject* o, int option) { return (o->getUserIndex3() & option) != 0; }
void set_option(btCollisionObject& o, int option, bool on) { o.setUserIndex3(on ? o.getUserIndex3() | option : o.getUserIndex3() & ~option); }

// Asks the caller's layer filter after the library's own group test.
struct LayerOverlap final : btOverlapFilterCallback {
  LayerPairFilter filter = nullptr;
  bool needBroadphaseCollision(btBroadphaseProxy* a, btBroadphaseProxy* b) const override {
    if (!(a->m_collisionFilterGroup & b->m_collisionFilterMask) || !(b->m_collisionFilterGroup & a->m_collisionFilterMask))
      return false;
    auto* oa = static_cast<btCollisionObject*>(a->m_clientObject);
    auto* ob = static_cast<btCollisionObject*>(b->m_clientObject);
    // Neither dynamic (static and kinematic, or two kinematic): only on request, sensors too.
    if (oa->isStaticOrKinematicObject() && ob->isStaticOrKinematicObject() && !has_option(oa, kMeetsNonDynamic) &&
        !has_option(ob, kMeetsNonDynamic))
      return false;
    if (!filter) return true;
    return filter((u32)oa->getUserIndex2(), (u32)ob->getUserIndex2());
  }
};

struct WorldSlot;
void contact_pass(WorldSlot& w);

// The first hit of a linear-cast body's swept sphere: bodies the broad phase would pair it with,
// not sensors, not itself, only hits it moves towards.
struct MotionSweep final : btCollisionWorld::ClosestConvexResultCallback {
  const btCollisionObject* self;
  btOverlapFilterCallback* filter;
  btVector3 motion;
  MotionSweep(const btCollisionObject* body, const btVector3& from, const btVector3& to, btOverlapFilterCallback* f)
      : ClosestConvexResultCallback(from, to), self(body), filter(f), motion(to - from) {}
  bool needsCollision(btBroadphaseProxy* proxy) const override {
    const auto* other = static_cast<const btCollisionObject*>(proxy->m_clientObject);
    if (other == self || !ClosestConvexResultCallback::needsCollision(proxy) || !other->hasContactResponse()) return false;
    return !filter || filter->needBroadphaseCollision(const_cast<btCollisionObject*>(self)->getBroadphaseHandle(), proxy);
  }
  btScalar addSingleResult(btCollisionWorld::LocalConvexResult& hit, bool normal_in_world) override {
    const btVector3 n = normal_in_world ? hit.m_hitNormalLocal : hit.m_hitCollisionObject->getWorldTransform().getBasis() * hit.m_hitNormalLocal;
    if (n.dot(motion) >= 0.0) return 1.0;
    return ClosestConvexResultCallback::addSingleResult(hit, normal_in_world);
  }
};

// The library's world with the single substep opened up and the contact diff run right after
// its collision detection, before the solver reads the contacts.
// The library clamps the motion of linear-cast bodies only when their shape is convex; the
// integration here clamps compounds the same way (a sphere inside the shape swept along the
// move, stopped at its first hit; the contact is solved in the next substep).
struct StepWorld final : btDiscreteDynamicsWorld {
  using btDiscreteDynamicsWorld::btDiscreteDynamicsWorld;
  std::vector<btRigidBody*> plain, swept;
  void substep(btScalar dt) { internalSingleStepSimulation(dt); }
  void performDiscreteCollisionDetection() override {
    btDiscreteDynamicsWorld::performDiscreteCollisionDetection();
    if (void* w = getWorldUserInfo()) contact_pass(*static_cast<WorldSlot*>(w));
  }
  static bool clamped_here(const btRigidBody* body) {
    return body->getCcdSquareMotionThreshold() > 0.0 && !body->getCollisionShape()->isConvex() && body->isActive() &&
           !body->isStaticOrKinematicObject();
  }
  void integrateTransforms(btScalar dt) override {
    swept.clear();
    for (int i = 0; i < m_nonStaticRigidBodies.size(); ++i)
      if (clamped_here(m_nonStaticRigidBodies[i])) swept.push_back(m_nonStaticRigidBodies[i]);
    if (swept.empty()) {
      btDiscreteDynamicsWorld::integrateTransforms(dt);
      return;
    }
    plain.clear();
    for (int i = 0; i < m_nonStaticRigidBodies.size(); ++i)
      if (!clamped_here(m_nonStaticRigidBodies[i])) plain.push_back(m_nonStaticRigidBodies[i]);
    if (!plain.empty()) integrateTransformsInternal(plain.data(), (int)plain.size(), dt);
    for (btRigidBody* body : swept) {
      btTransform next;
      body->predictIntegratedTransform(dt, next);
      const btVector3 from = body->getWorldTransform().getOrigin();
      if ((next.getOrigin() - from).length2() > body->getCcdSquareMotionThreshold()) {
        MotionSweep hit(body, from, next.getOrigin(), getBroadphase()->getOverlappingPairCache()->getOverlapFilterCallback());
        hit.m_collisionFilterGroup = body->getBroadphaseProxy()->m_collisionFilterGroup;
        hit.m_collisionFilterMask = body->getBroadphaseProxy()->m_collisionFilterMask;
        btSphereShape probe(body->getCcdSweptSphereRadius());
        convexSweepTest(&probe, body->getWorldTransform(), btTransform(body->getWorldTransform().getBasis(), next.getOrigin()), hit);
        if (hit.hasHit() && hit.m_closestHitFraction < 1.0) body->predictIntegratedTransform(dt * hit.m_closestHitFraction, next);
      }
      body->proceedToTransform(next);
    }
  }
};

bool key_less(const ContactKey& a, const ContactKey& b) {
  if (a.body_a.bits != b.body_a.bits) return a.body_a.bits < b.body_a.bits;
  if (a.body_b.bits != b.body_b.bits) return a.body_b.bits < b.body_b.bits;
  if (a.sub_shape_a != b.sub_shape_a) return a.sub_shape_a < b.sub_shape_a;
  return a.sub_shape_b < b.sub_shape_b;
}

struct WorldSlot {
  std::unique_ptr<btDefaultCollisionConfiguration> config;
  std::unique_ptr<btCollisionDispatcher> dispatcher;
  std::unique_ptr<btDbvtBroadphase> broadphase;
  std::unique_ptr<btSequentialImpulseConstraintSolver> solver;
  std::unique_ptr<StepWorld> world;
  LayerOverlap overlap;
  WorldSettings settings;
  ActivationListener activation;
  ContactListener contacts;
  // The touching pairs after the last substep (sorted), and those of this one being gathered.
  std::vector<ContactKey> touching, touching_next;
  std::vector<BodySlot> bodies;
  std::vector<u32> free_slots;
  struct Action {
    u32 handle;
    StepAction fn;
    void* context;
    bool after;  // runs after the substep
  };
  std::vector<Action> actions;
  u32 next_action = 0;
  u32 live_count = 0;
  u64 steps = 0;
  u16 generation = 0;
  bool live = false;
};

// Slots never move (a world's library objects point back at theirs).
std::vector<std::unique_ptr<WorldSlot>>& worlds() {
  static std::vector<std::unique_ptr<WorldSlot>> table;
  return table;
}

WorldSlot* find(WorldId id) {
  u32 index = (id.bits & 0xffffu);
  if (index == 0 || index > worlds().size()) return nullptr;
  WorldSlot& w = *worlds()[index - 1];
  return w.live && w.generation == (id.bits >> 16) ? &w : nullptr;
}

BodySlot* find(WorldSlot* w, BodyId id) {
  if (!w || !id.valid() || id.index() >= w->bodies.size()) return nullptr;
  BodySlot& b = w->bodies[id.index()];
  return b.live && b.sequence == id.sequence() ? &b : nullptr;
}

BodySlot* find(WorldId world, BodyId id) { return find(find(world), id); }

BodyId id_of(WorldSlot& w, const BodySlot& b) { return BodyId{(u32)(&b - w.bodies.data()) | ((u32)b.sequence << 23)}; }

// Damping rates (v' = -c v) become the library's fraction lost per second: (1 - d)^t = e^(-c t).
btScalar converted_damping(f32 rate) {
  if (!(rate > 0.0f)) return 0.0;
  return std::clamp(1.0 - std::exp(-(f64)rate), 0.0, 1.0);
}

// Warns once per body and step about a refused value.
void refuse(WorldSlot& w, BodySlot& b, const char* what) {
  if (b.warned_step == w.steps) return;
  b.warned_step = w.steps;
  spdlog::warn("vorn / world / physics / rigid3d / {} refused a value that is not finite for body {}\n", what, id_of(w, b).bits);
}

btTransform com_transform(const BodySlot& b, glm::dvec3 origin, glm::quat rotation) {
  btQuaternion q = to_bt(unit(rotation));
  return btTransform(q, to_bt(origin) + quatRotate(q, to_bt(b.shape.get()->center_of_mass)));
}

void apply_gravity(WorldSlot& w, BodySlot& b) { b.body->setGravity(to_bt(w.settings.gravity) * (btScalar)b.gravity_factor); }

// Mass and inertia for the body's motion type; static and kinematic bodies have none.
void apply_mass(BodySlot& b, MotionType type, MassMode mode, f32 mass) {
  btVector3 inertia(0.0, 0.0, 0.0);
  f64 m = 0.0;
  if (type == MotionType::dynamic) {
    m = mode == MassMode::scaled_to_mass ? (f64)mass : shape_mass(b.shape);
    if (!(m > 0.0)) m = 1.0;
    b.shape.get()->root->calculateLocalInertia(m, inertia);
  }
  b.body->setMassProps(m, inertia);
  b.body->updateInertiaTensor();
  b.mass = (f32)m;
}

void apply_motion_flags(BodySlot& b, MotionType type) {
  int flags = b.body->getCollisionFlags() & ~(btCollisionObject::CF_STATIC_OBJECT | btCollisionObject::CF_KINEMATIC_OBJECT);
  if (type == MotionType::is_static) flags |= btCollisionObject::CF_STATIC_OBJECT;
  if (type == MotionType::kinematic) flags |= btCollisionObject::CF_KINEMATIC_OBJECT;
  b.body->setCollisionFlags(flags);
  b.motion = type;
}

// About the largest sphere inside the shape around its origin: a convex shape's smallest local
// half extent; for a compound, the best part's less its distance from the centre (a hundredth
// of the smallest half extent when the centre lies in no part).
f64 inner_radius(const btCollisionShape* shape) {
  btVector3 lo, hi;
  shape->getAabb(btTransform::getIdentity(), lo, hi);
  const btVector3 half = 0.5 * (hi - lo);
  const f64 smallest = std::min({half.x(), half.y(), half.z()});
  if (!shape->isCompound()) return smallest;
  const auto* compound = static_cast<const btCompoundShape*>(shape);
  f64 best = 0.0;
  for (int i = 0; i < compound->getNumChildShapes(); ++i)
    best = std::max(best, inner_radius(compound->getChildShape(i)) - compound->getChildTransform(i).getOrigin().length());
  return best > 0.0 ? best : 0.01 * smallest;
}

void apply_motion_quality(BodySlot& b) {
  const f64 r = b.quality == MotionQuality::linear_cast ? inner_radius(b.shape.get()->root) : 0.0;
  b.body->setCcdSweptSphereRadius(r);
  b.body->setCcdMotionThreshold(r);
}

void clamp_velocities(btDynamicsWorld* world, btScalar) {
  auto* w = static_cast<WorldSlot*>(world->getWorldUserInfo());
  for (BodySlot& b : w->bodies) {
    if (!b.added || b.motion != MotionType::dynamic) continue;
    btRigidBody& body = *b.body;
    btVector3 v = body.getLinearVelocity();
    btScalar len = v.length();
    if (len > b.max_linear) body.setLinearVelocity(v * (b.max_linear / len));
    btVector3 av = body.getAngularVelocity();
    btScalar alen = av.length();
    if (alen > b.max_angular) body.setAngularVelocity(av * (b.max_angular / alen));
  }
}

void add_to_world(WorldSlot& w, BodySlot& b) {
  if (b.motion == MotionType::is_static)
    w.world->addRigidBody(b.body.get(), btBroadphaseProxy::StaticFilter, btBroadphaseProxy::AllFilter ^ btBroadphaseProxy::StaticFilter);
  else
    w.world->addRigidBody(b.body.get(), btBroadphaseProxy::DefaultFilter, btBroadphaseProxy::AllFilter);
  apply_gravity(w, b);
}

bool is_active(const BodySlot& b) { return b.added && b.motion != MotionType::is_static && b.body->isActive(); }

// --- contacts -------------------------------------------------------------------------------

// The part of the body's compound a wrapper belongs to (0 when the body's shape is not one of
// our compounds), and the mesh triangle when the leaf is one.
void leaf_of(const btCollisionObjectWrapper* wrap, int& child, int& triangle) {
  child = 0;
  triangle = -1;
  if (wrap->m_parent && wrap->m_parent->getCollisionShape()->isConcave()) triangle = wrap->m_index;
  const btCollisionObjectWrapper* top = wrap;
  while (top->m_parent && top->m_parent->m_parent) top = top->m_parent;
  if (top->m_parent && top->m_parent->getCollisionShape()->isCompound()) child = top->m_index;
}

// The library mesh a wrapper's triangle belongs to, with its inner-edge table built; null for
// other leaves.
btTriangleInfoMap* mesh_edges(const btCollisionObjectWrapper* wrap, const btCollisionObject*& holder) {
  if (wrap->getCollisionShape()->getShapeType() != TRIANGLE_SHAPE_PROXYTYPE || !wrap->m_parent) return nullptr;
  const btCollisionShape* parent = wrap->m_parent->getCollisionShape();
  if (parent->getShapeType() != TRIANGLE_MESH_SHAPE_PROXYTYPE || !parent->getUserPointer()) return nullptr;
  auto* edges = static_cast<MeshEdges*>(parent->getUserPointer());
  if (!edges->built) {
    btGenerateInternalEdgeInfo(const_cast<btBvhTriangleMeshShape*>(static_cast<const btBvhTriangleMeshShape*>(parent)), &edges->map);
    edges->built = true;
  }
  holder = &edges->holder;
  return &edges->map;
}

// Gives a contact of a body that removes inner edges with a mesh triangle the normal the
// neighbouring faces allow. The library's mending reads the mesh as the point's B side and as
// its object's shape: a mesh on the A side is mended with the point turned round, and the
// mesh goes in on its holder (a body's shape is our compound around it).
void mend_inner_edge(btManifoldPoint& cp, const btCollisionObjectWrapper* mesh, const btCollisionObjectWrapper* other, int part, int index,
                     bool mesh_is_a) {
  if (!has_option(other->getCollisionObject(), kRemovesInnerEdges)) return;
  const btCollisionObject* holder = nullptr;
  if (!mesh_edges(mesh, holder)) return;
  const btCollisionObjectWrapper wrap(nullptr, mesh->getCollisionShape(), holder, mesh->getWorldTransform(), part, index);
  auto turn = [&] {
    std::swap(cp.m_localPointA, cp.m_localPointB);
    std::swap(cp.m_positionWorldOnA, cp.m_positionWorldOnB);
    cp.m_normalWorldOnB = -cp.m_normalWorldOnB;
  };
  if (mesh_is_a) turn();
  btAdjustInternalEdgeContacts(cp, &wrap, other, part, index);

  if (mesh_is_a) turn();
}

// Set once for every world: tags each new or refreshed contact point with its sub-shapes
// (index) and mesh triangles (part id), which the library leaves to the innermost shape, and
// mends inner-edge normals.
bool tag_contact_point(btManifoldPoint& cp, const btCollisionObjectWrapper* a, int part_a, int index_a, const btCollisionObjectWrapper* b,
                       int part_b, int index_b) {
  mend_inner_edge(cp, b, a, part_b, index_b, false);
  mend_inner_edge(cp, a, b, part_a, index_a, true);
  int child = 0, triangle = -1;
  leaf_of(a, child, triangle);
  cp.m_index0 = child;
  cp.m_partId0 = triangle;
  leaf_of(b, child, triangle);
  cp.m_index1 = child;
  cp.m_partId1 = triangle;
  return false;
}

const Shape* unwrap(const Shape* s) {
  while (s && s->kind == ShapeKind::scaled) s = s->inner.get();
  return s;
}

// The leaf shape of a body's part, and its material (a mesh triangle's when it has a list).
const Shape* leaf_shape(const BodySlot& b, u32 child) {
  const Shape* root = unwrap(b.shape.get());
  if (root && root->kind == ShapeKind::compound) return child < root->parts.size() ? unwrap(root->parts[child].shape.get()) : nullptr;
  return root;
}

u32 leaf_material(const Shape* leaf, int triangle) {
  if (!leaf) return 0;
  if (leaf->kind == ShapeKind::mesh && !leaf->materials.empty() && triangle >= 0 && (size_t)triangle < leaf->triangle_materials.size())
    return leaf->materials[leaf->triangle_materials[(size_t)triangle]];
  return leaf->material;
}

u64 leaf_user_data(const BodySlot& b, u32 child) {
  const Shape* root = unwrap(b.shape.get());
  if (root && root->kind == ShapeKind::compound) return child < root->parts.size() ? root->parts[child].shape.get()->user_data : 0;
  return b.shape.get()->user_data;
}

// A body part's user data (leaf_user_data) and leaf shape (leaf_shape) from one walk.
struct LeafInfo {
  u64 user_data;
  const Shape* leaf;
};
LeafInfo leaf_info(const BodySlot& b, u32 child) {
  const Shape* root = unwrap(b.shape.get());
  if (root && root->kind == ShapeKind::compound) {
    if (child >= root->parts.size()) return {0, nullptr};
    const Shape* part = root->parts[child].shape.get();
    return {part->user_data, unwrap(part)};
  }
  return {b.shape.get()->user_data, root};
}

BodySlot* slot_of(WorldSlot& w, const btCollisionObject* o) {
  const int index = o->getUserIndex();
  return index >= 0 && (size_t)index < w.bodies.size() && w.bodies[(size_t)index].live ? &w.bodies[(size_t)index] : nullptr;
}

void apply_settings(btManifoldPoint& cp, const ContactSettings& s) {
  cp.m_combinedFriction = s.friction;
  cp.m_combinedRestitution = s.restitution;
  cp.m_contactPointFlags &= ~BT_CONTACT_FLAG_LATERAL_FRICTION_INITIALIZED;
  const btVector3 n = cp.m_normalWorldOnB;
  btVector3 t = to_bt(s.surface_velocity);
  t -= n * n.dot(t);
  const btScalar len = t.length();
  if (!(len > 1e-6)) return;
  // The solver drives the friction direction's relative velocity to the contact motion.
  cp.m_lateralFrictionDir1 = t / len;
  cp.m_lateralFrictionDir2 = n.cross(cp.m_lateralFrictionDir1);
  cp.m_contactMotion1 = len;
  cp.m_contactMotion2 = 0.0;
  cp.m_contactPointFlags |= BT_CONTACT_FLAG_LATERAL_FRICTION_INITIALIZED;
}

void contact_pass(WorldSlot& w) {
  const ContactListener& l = w.contacts;
  if (!l.added && !l.persisted && !l.removed && !l.validate) return;
  w.touching_next.clear();
  btDispatcher* d = w.world->getDispatcher();
  // The validate answers of this pass, per body pair: an open-addressed table in the step's
  // scratch memory (a key of 0 is free; body ids are never both 0 and the same).
  struct Answer {
    u64 pair;
    bool accept;
  };
  u32 slots = 16;
  while (slots < 2u * (u32)d->getNumManifolds()) slots <<= 1;
  TempAllocator& scratch = temp_allocator();
  auto* answers = l.validate ? static_cast<Answer*>(scratch.allocate(slots * (u32)sizeof(Answer))) : nullptr;
  if (answers) std::fill(answers, answers + slots, Answer{0, false});
  auto validate = [&](const ContactPair& bodies) {
    const u64 pair = ((u64)bodies.a.bits << 32 | bodies.b.bits) + 1;
    if (!answers) return l.validate(l.context, bodies);
    for (u32 i = (u32)(pair * 0x9e3779b97f4a7c15ull >> 40) & (slots - 1);; i = (i + 1) & (slots - 1)) {
      if (answers[i].pair == pair) return answers[i].accept;
      if (answers[i].pair == 0) {
        answers[i] = {pair, l.validate(l.context, bodies)};
        return answers[i].accept;
      }
    }
  };
  struct Group {
    u32 child_a, child_b;
    int triangle_a, triangle_b;
    u32 first;
  };
  // A manifold holds at most 4 points, so at most 4 sub-shape pairs.
  Group groups[4];
  u32 group_count = 0;
  int drop[4];
  u32 drop_count = 0;
  // The bodies' shapes and their parts lie all over the heap: two walks ahead of the contact
  // walk start their loads (the shapes, then the lead parts), so that it finds them cached.
  const int manifolds = d->getNumManifolds();
  for (int pass = 0; pass < 2; ++pass)
    for (int m = 0; m < manifolds; ++m) {
      const btPersistentManifold* manifold = d->getManifoldByIndexInternal(m);
      if (manifold->getNumContacts() == 0) continue;
      const btManifoldPoint& lead = manifold->getContactPoint(0);
      for (int side = 0; side < 2; ++side) {
        const BodySlot* slot = slot_of(w, side == 0 ? manifold->getBody0() : manifold->getBody1());
        if (!slot) continue;
        const Shape* shape = slot->shape.get();
        if (pass == 0) {
          __builtin_prefetch(shape);
          continue;
        }
        const Shape* root = unwrap(shape);
        const u32 child = (u32)std::max(side == 0 ? lead.m_index0 : lead.m_index1, 0);
        if (root && root->kind == ShapeKind::compound && child < root->parts.size()) __builtin_prefetch(root->parts[child].shape.get());
      }
    }
  for (int m = 0, n = manifolds; m < n; ++m) {
    btPersistentManifold* manifold = d->getManifoldByIndexInternal(m);
    if (manifold->getNumContacts() == 0) continue;
    BodySlot* a = slot_of(w, manifold->getBody0());
    BodySlot* b = slot_of(w, manifold->getBody1());
    if (!a || !b) continue;
    const BodyId ia = id_of(w, *a), ib = id_of(w, *b);
    const btManifoldPoint& lead = manifold->getContactPoint(0);
    // The lead point's parts, which the first group (and mostly every group) shares.
    const u32 lead_a = (u32)std::max(lead.m_index0, 0), lead_b = (u32)std::max(lead.m_index1, 0);
    const LeafInfo leaf_a = leaf_info(*a, lead_a), leaf_b = leaf_info(*b, lead_b);
    if (l.validate && !validate({ia, ib, a->user_data, b->user_data, leaf_a.user_data, leaf_b.user_data})) {
      manifold->clearManifold();
      continue;
    }
    group_count = 0;
    for (int i = 0; i < manifold->getNumContacts() && group_count < 4; ++i) {
      const btManifoldPoint& cp = manifold->getContactPoint(i);
      const u32 ca = (u32)std::max(cp.m_index0, 0), cb = (u32)std::max(cp.m_index1, 0);
      bool found = false;
      for (u32 g = 0; g < group_count; ++g) found = found || (groups[g].child_a == ca && groups[g].child_b == cb);
      if (!found) groups[group_count++] = {ca, cb, cp.m_partId0, cp.m_partId1, (u32)i};
    }
    drop_count = 0;
    for (u32 gi = 0; gi < group_count; ++gi) {
      const Group& g = groups[gi];
      Contact c;
      c.key = {ia, ib, g.child_a, g.child_b};
      c.user_data_a = a->user_data;
      c.user_data_b = b->user_data;
      const LeafInfo part_a = g.child_a == lead_a ? leaf_a : leaf_info(*a, g.child_a);
      const LeafInfo part_b = g.child_b == lead_b ? leaf_b : leaf_info(*b, g.child_b);
      c.sub_user_data_a = part_a.user_data;
      c.sub_user_data_b = part_b.user_data;
      c.material_a = leaf_material(part_a.leaf, g.triangle_a);
      c.material_b = leaf_material(part_b.leaf, g.triangle_b);
      const btManifoldPoint& first = manifold->getContactPoint((int)g.first);
      c.normal = -from_bt(first.m_normalWorldOnB);
      c.depth = -first.getDistance();
      for (int i = 0; i < manifold->getNumContacts(); ++i) {
        const btManifoldPoint& cp = manifold->getContactPoint(i);
        if ((u32)std::max(cp.m_index0, 0) != g.child_a || (u32)std::max(cp.m_index1, 0) != g.child_b) continue;
        if (c.point_count < kMaxContactPoints) {
          c.points_a[c.point_count] = from_bt(cp.getPositionWorldOnA());
          c.points_b[c.point_count] = from_bt(cp.getPositionWorldOnB());
          c.point_count += 1;
        }
        c.depth = std::max(c.depth, (f64)-cp.getDistance());
      }
      ContactSettings settings;
      settings.friction = (f32)first.m_combinedFriction;
      settings.restitution = (f32)first.m_combinedRestitution;
      const bool was = std::binary_search(w.touching.begin(), w.touching.end(), c.key, key_less);
      auto fn = was ? l.persisted : l.added;
      if (fn) fn(l.context, c, settings);
      w.touching_next.push_back(c.key);
      for (int i = 0; i < manifold->getNumContacts(); ++i) {
        btManifoldPoint& cp = manifold->getContactPoint(i);
        if ((u32)std::max(cp.m_index0, 0) != g.child_a || (u32)std::max(cp.m_index1, 0) != g.child_b) continue;
        if (settings.sensor) {
          if (drop_count < 4) drop[drop_count++] = i;
        } else {
          apply_settings(cp, settings);
        }
      }
    }
    // A sensor pair keeps no points for the solver; collision detection finds them again.
    // At most four: an insertion sort (GCC 12 warns falsely on std::sort's unrolled prefix here).
    for (u32 i = 1; i < drop_count; ++i)
      for (u32 j = i; j > 0 && drop[j - 1] > drop[j]; --j) std::swap(drop[j - 1], drop[j]);
    for (u32 i = drop_count; i-- > 0;) manifold->removeContactPoint(drop[i]);
  }
  if (answers) scratch.free(answers, slots * (u32)sizeof(Answer));
  std::sort(w.touching_next.begin(), w.touching_next.end(), key_less);
  if (l.removed) {
    // Both lists are sorted: walk them side by side.
    auto now = w.touching_next.begin();
    for (const ContactKey& k : w.touching) {
      while (now != w.touching_next.end() && key_less(*now, k)) ++now;
      if (now == w.touching_next.end() || !(*now == k)) l.removed(l.context, k);
    }
  }
  std::swap(w.touching, w.touching_next);
}

}  // namespace

WorldId create_world(const WorldSettings& settings) {
  auto& table = worlds();
  u32 index = 0;
  while (index < table.size() && table[index]->live) ++index;
  if (index == table.size()) {
    if (table.size() >= 0xffff) return {};
    table.push_back(std::make_unique<WorldSlot>());
  }
  WorldSlot& w = *table[index];
  w.generation = (u16)(w.generation + 1);
  w.live = true;
  w.settings = settings;
  w.settings.max_bodies = std::clamp<u32>(settings.max_bodies, 1, kMaxBodyLimit);
  if (!finite(w.settings.gravity)) w.settings.gravity = glm::dvec3(0.0, -9.81, 0.0);
  w.config = std::make_unique<btDefaultCollisionConfiguration>();
  w.dispatcher = std::make_unique<btCollisionDispatcher>(w.config.get());
  w.broadphase = std::make_unique<btDbvtBroadphase>();
  w.solver = std::make_unique<btSequentialImpulseConstraintSolver>();
  w.world = std::make_unique<StepWorld>(w.dispatcher.get(), w.broadphase.get(), w.solver.get(), w.config.get());
  w.overlap.filter = settings.layer_filter;
  w.world->getPairCache()->setOverlapFilterCallback(&w.overlap);
  w.world->setGravity(to_bt(w.settings.gravity));
  w.world->setInternalTickCallback(clamp_velocities, &w, false);
  // The solver reads a contact's friction direction and motion where a listener set them.
  w.world->getSolverInfo().m_solverMode |= SOLVER_ENABLE_FRICTION_DIRECTION_CACHING | SOLVER_USE_2_FRICTION_DIRECTIONS;
  // Process-wide, set with the first world: the sub-shape tags and the steps' scratch memory.
  gContactAddedCallback = tag_contact_point;
  temp_allocator();
  w.activation = {};
  w.contacts = {};
  w.touching.clear();
  w.steps = 0;
  w.live_count = 0;
  return WorldId{(index + 1) | ((u32)w.generation << 16)};
}

void destroy_world(WorldId id) {
  WorldSlot* w = find(id);
  if (!w) return;
  detail::constraints_world_destroyed(id);
  for (BodySlot& b : w->bodies) {
    if (b.added) w->world->removeRigidBody(b.body.get());
    b.body.reset();
    b.shape = {};
  }
  w->bodies.clear();
  w->free_slots.clear();
  w->actions.clear();
  w->world.reset();
  w->solver.reset();
  w->broadphase.reset();
  w->dispatcher.reset();
  w->config.reset();
  w->live = false;
}

bool world_is_valid(WorldId world) { return find(world) != nullptr; }

WorldSettings world_settings(WorldId world) {
  WorldSlot* w = find(world);
  return w ? w->settings : WorldSettings{};
}

void world_set_gravity(WorldId world, glm::dvec3 gravity) {
  WorldSlot* w = find(world);
  if (!w) return;
  if (!finite(gravity)) {
    spdlog::warn("vorn / world / physics / rigid3d / gravity refused a value that is not finite\n");
    return;
  }
  w->settings.gravity = gravity;
  w->world->setGravity(to_bt(gravity));
  for (BodySlot& b : w->bodies)
    if (b.added) apply_gravity(*w, b);
}

glm::dvec3 world_gravity(WorldId world) {
  WorldSlot* w = find(world);
  return w ? w->settings.gravity : glm::dvec3(0.0);
}

void world_step(WorldId world, f64 dt, i32 collision_steps) {
  WorldSlot* w = find(world);
  if (!w) return;
  w->steps += 1;
  if (finite(dt) && dt > 0.0) {
    i32 n = std::max(collision_steps, 1);
    btScalar sub = dt / n;
    w->world->applyGravity();
    for (i32 i = 0; i < n; ++i) {
      // kinematic bodies move by their velocities
      for (BodySlot& b : w->bodies) {
        if (!b.added || b.motion != MotionType::kinematic) continue;
        btRigidBody& body = *b.body;
        if (body.getLinearVelocity().isZero() && body.getAngularVelocity().isZero()) continue;
        btTransform next;
        body.predictIntegratedTransform(sub, next);
        body.setWorldTransform(next);
        body.setInterpolationWorldTransform(next);
        body.activate();
      }
      for (const WorldSlot::Action& a : w->actions)
        if (!a.after) a.fn(a.context, sub);
      detail::constraints_before_substep(world, sub);
      w->world->substep(sub);
      for (const WorldSlot::Action& a : w->actions)
        if (a.after) a.fn(a.context, sub);
    }
    w->world->clearForces();
  }
  for (BodySlot& b : w->bodies) {
    if (!b.live) continue;
    bool active = is_active(b);
    if (active == b.reported_active) continue;
    b.reported_active = active;
    auto fn = active ? w->activation.activated : w->activation.deactivated;
    if (fn) fn(w->activation.context, id_of(*w, b), b.user_data);
  }
}

u64 world_step_count(WorldId world) {
  WorldSlot* w = find(world);
  return w ? w->steps : 0;
}

u32 world_body_count(WorldId world) {
  WorldSlot* w = find(world);
  return w ? w->live_count : 0;
}

void world_set_activation_listener(WorldId world, const ActivationListener& listener) {
  if (WorldSlot* w = find(world)) w->activation = listener;
}

void world_set_contact_listener(WorldId world, const ContactListener& listener) {
  if (WorldSlot* w = find(world)) w->contacts = listener;
}

namespace {

u32 push_step_action(WorldId world, StepAction action, void* context, bool after) {
  WorldSlot* w = find(world);
  if (!w || !action) return 0;
  if (++w->next_action == 0) ++w->next_action;
  w->actions.push_back({w->next_action, action, context, after});
  return w->next_action;
}

}  // namespace

u32 world_add_step_action(WorldId world, StepAction action, void* context) { return push_step_action(world, action, context, false); }
u32 world_add_post_step_action(WorldId world, StepAction action, void* context) { return push_step_action(world, action, context, true); }

void world_remove_step_action(WorldId world, u32 action) {
  WorldSlot* w = find(world);
  if (!w || !action) return;
  auto& list = w->actions;
  list.erase(std::remove_if(list.begin(), list.end(), [action](const WorldSlot::Action& a) { return a.handle == action; }), list.end());
}

BodyId create_body(WorldId world, const BodySettings& s) {
  WorldSlot* w = find(world);
  if (!w) return {};
  if (w->live_count >= w->settings.max_bodies) {
    spdlog::warn("vorn / world / physics / rigid3d / body limit {} reached - body not created\n", w->settings.max_bodies);
    return {};
  }
  if (!s.shape) {
    spdlog::warn("vorn / world / physics / rigid3d / body without a shape - body not created\n");
    return {};
  }
  if (!finite(s.position) || !finite(s.rotation) || !finite(s.linear_velocity) || !finite(s.angular_velocity)) {
    spdlog::warn("vorn / world / physics / rigid3d / body with a value that is not finite - body not created\n");
    return {};
  }
  u32 index;
  if (!w->free_slots.empty()) {
    index = w->free_slots.back();
    w->free_slots.pop_back();
  } else {
    index = (u32)w->bodies.size();
    w->bodies.emplace_back();
  }
  BodySlot& b = w->bodies[index];
  u8 sequence = b.sequence;
  b = BodySlot{};
  b.sequence = sequence;
  b.live = true;
  b.shape = s.shape;
  b.user_data = s.user_data;
  b.layer = s.object_layer;
  b.fixed = s.motion_type == MotionType::is_static && !s.allow_dynamic_or_kinematic;
  b.max_linear = s.max_linear_velocity;
  b.max_angular = s.max_angular_velocity;
  b.gravity_factor = s.gravity_factor;
  b.dofs = s.allowed_dofs;
  b.velocity_steps = s.velocity_steps_override;
  b.position_steps = s.position_steps_override;
  b.manifold_reduction = s.use_manifold_reduction;

  btRigidBody::btRigidBodyConstructionInfo info(0.0, nullptr, s.shape.get()->root);
  info.m_friction = s.friction;
  info.m_restitution = s.restitution;
  info.m_linearDamping = converted_damping(s.linear_damping);
  info.m_angularDamping = converted_damping(s.angular_damping);
  info.m_startWorldTransform = com_transform(b, s.position, s.rotation);
  b.body = std::make_unique<btRigidBody>(info);
  btRigidBody& body = *b.body;
  body.setUserIndex((int)index);
  body.setUserIndex2((int)s.object_layer);
  // The library turns the gyroscopic term on by default; here it is the body's choice.
  body.setFlags((body.getFlags() & ~BT_ENABLE_GYROSCOPIC_FORCE_IMPLICIT_BODY) | BT_DISABLE_WORLD_GRAVITY |
                (s.apply_gyroscopic_force ? BT_ENABLE_GYROSCOPIC_FORCE_IMPLICIT_BODY : 0));
  set_option(body, kMeetsNonDynamic, s.collide_kinematic_vs_non_dynamic);
  set_option(body, kRemovesInnerEdges, s.enhanced_internal_edge_removal);
  b.quality = s.motion_quality;
  apply_motion_quality(b);
  body.setCollisionFlags(body.getCollisionFlags() | btCollisionObject::CF_CUSTOM_MATERIAL_CALLBACK);
  apply_motion_flags(b, s.motion_type);
  apply_mass(b, s.motion_type, s.mass_mode, s.mass);
  auto bit = [&](u8 dof) { return (s.allowed_dofs & dof) ? 1.0f : 0.0f; };
  b.angular_factor = glm::vec3(bit(kRotationX), bit(kRotationY), bit(kRotationZ));
  body.setLinearFactor(to_bt(glm::vec3(bit(kTranslationX), bit(kTranslationY), bit(kTranslationZ))));
  body.setAngularFactor(to_bt(b.angular_factor));
  if (s.is_sensor) body.setCollisionFlags(body.getCollisionFlags() | btCollisionObject::CF_NO_CONTACT_RESPONSE);
  if (s.motion_type != MotionType::is_static) {
    body.setLinearVelocity(to_bt(s.linear_velocity));
    body.setAngularVelocity(to_bt(s.angular_velocity * b.angular_factor));
  }
  if (!s.allow_sleeping) body.setActivationState(DISABLE_DEACTIVATION);
  w->live_count += 1;
  return id_of(*w, b);
}

void add_bodies(WorldId world, const BodyId* ids, u32 count, Activation activation) {
  WorldSlot* w = find(world);
  for (u32 i = 0; w && i < count; ++i) {
    BodySlot* b = find(w, ids[i]);
    if (!b || b->added) continue;
    add_to_world(*w, *b);
    b->added = true;
    detail::constraints_body_added(world, ids[i]);
    if (activation == Activation::activate) b->body->activate(true);
    else if (b->body->getActivationState() != DISABLE_DEACTIVATION) b->body->setActivationState(ISLAND_SLEEPING);
  }
}

void remove_bodies(WorldId world, const BodyId* ids, u32 count) {
  WorldSlot* w = find(world);
  for (u32 i = 0; w && i < count; ++i) {
    BodySlot* b = find(w, ids[i]);
    if (!b || !b->added) continue;
    detail::constraints_body_removed(world, ids[i]);
    w->world->removeRigidBody(b->body.get());
    b->added = false;
  }
}

void destroy_bodies(WorldId world, const BodyId* ids, u32 count) {
  WorldSlot* w = find(world);
  for (u32 i = 0; w && i < count; ++i) {
    BodySlot* b = find(w, ids[i]);
    if (!b) continue;
    detail::constraints_body_destroyed(world, ids[i]);
    if (b->added) w->world->removeRigidBody(b->body.get());
    b->body.reset();
    b->shape = {};
    b->live = false;
    b->added = false;
    b->reported_active = false;
    b->sequence = (u8)(b->sequence + 1);
    w->free_slots.push_back(ids[i].index());
    w->live_count -= 1;
  }
}

bool body_is_valid(WorldId world, BodyId id) { return find(world, id) != nullptr; }
bool body_is_added(WorldId world, BodyId id) {
  BodySlot* b = find(world, id);
  return b && b->added;
}
bool body_is_active(WorldId world, BodyId id) {
  BodySlot* b = find(world, id);
  return b && is_active(*b);
}
void body_activate(WorldId world, BodyId id) {
  BodySlot* b = find(world, id);
  if (b && b->added && b->motion != MotionType::is_static) b->body->activate(true);
}
u64 body_user_data(WorldId world, BodyId id) {
  BodySlot* b = find(world, id);
  return b ? b->user_data : 0;
}
MotionType body_motion_type(WorldId world, BodyId id) {
  BodySlot* b = find(world, id);
  return b ? b->motion : MotionType::is_static;
}

bool body_set_motion_type(WorldId world, BodyId id, MotionType type, Activation activation) {
  WorldSlot* w = find(world);
  BodySlot* b = find(w, id);
  if (!b) return false;
  if (type == b->motion) return true;
  if (b->fixed) return false;
  bool added = b->added;
  const bool was_static = b->motion == MotionType::is_static;
  if (added) w->world->removeRigidBody(b->body.get());
  apply_motion_flags(*b, type);
  apply_mass(*b, type, MassMode::scaled_to_mass, b->mass > 0.0f ? b->mass : (f32)shape_mass(b->shape));
  if (type == MotionType::is_static) {
    b->body->setLinearVelocity(btVector3(0.0, 0.0, 0.0));
    b->body->setAngularVelocity(btVector3(0.0, 0.0, 0.0));
  }
  if (added) {
    add_to_world(*w, *b);
    if (activation == Activation::activate && type != MotionType::is_static) b->body->activate(true);
    // a static body was never awake: left unwoken, it sleeps until something wakes it
    else if (was_static && type != MotionType::is_static) b->body->setActivationState(ISLAND_SLEEPING);
  }
  return true;
}

u32 body_object_layer(WorldId world, BodyId id) {
  BodySlot* b = find(world, id);
  return b ? b->layer : 0;
}

void body_set_object_layer(WorldId world, BodyId id, u32 layer) {
  WorldSlot* w = find(world);
  BodySlot* b = find(w, id);
  if (!b || b->layer == layer) return;
  b->layer = layer;
  b->body->setUserIndex2((int)layer);
  // pairs made under the old layer go; the broad phase asks the filter again
  if (b->added) w->world->getPairCache()->removeOverlappingPairsContainingProxy(b->body->getBroadphaseHandle(), w->dispatcher.get());
}

ShapeRef body_shape(WorldId world, BodyId id) {
  BodySlot* b = find(world, id);
  return b ? b->shape : ShapeRef{};
}

void body_set_shape(WorldId world, BodyId id, const ShapeRef& shape, Activation activation) {
  WorldSlot* w = find(world);
  BodySlot* b = find(w, id);
  if (!b || !shape) return;
  glm::dvec3 origin = body_position(world, id);
  glm::quat rotation = body_rotation(world, id);
  bool added = b->added;
  if (added) w->world->removeRigidBody(b->body.get());
  const glm::dvec3 old_center = b->shape.get()->center_of_mass;
  b->shape = shape;
  b->body->setCollisionShape(shape.get()->root);
  btTransform t = com_transform(*b, origin, rotation);
  b->body->setWorldTransform(t);
  b->body->setInterpolationWorldTransform(t);
  apply_motion_quality(*b);
  if (b->motion == MotionType::dynamic) {
    btVector3 inertia;
    shape.get()->root->calculateLocalInertia(b->mass, inertia);
    b->body->setMassProps(b->mass, inertia);
    b->body->updateInertiaTensor();
  }
  if (added) {
    add_to_world(*w, *b);
    if (activation == Activation::activate && b->motion != MotionType::is_static) b->body->activate(true);
  }
  detail::constraints_center_moved(world, id, shape.get()->center_of_mass - old_center);
}

glm::dvec3 body_position(WorldId world, BodyId id) {
  BodySlot* b = find(world, id);
  if (!b) return glm::dvec3(0.0);
  const btTransform& t = b->body->getWorldTransform();
  return from_bt(t.getOrigin() - quatRotate(t.getRotation(), to_bt(b->shape.get()->center_of_mass)));
}

glm::quat body_rotation(WorldId world, BodyId id) {
  BodySlot* b = find(world, id);
  return b ? from_bt(b->body->getWorldTransform().getRotation()) : glm::quat(1.0f, 0.0f, 0.0f, 0.0f);
}

bool body_pose(WorldId world, BodyId id, glm::dvec3& position, glm::quat& rotation) {
  BodySlot* b = find(world, id);
  if (!b) return false;
  const btTransform& t = b->body->getWorldTransform();
  const btQuaternion q = t.getRotation();
  position = from_bt(t.getOrigin() - quatRotate(q, to_bt(b->shape.get()->center_of_mass)));
  rotation = from_bt(q);
  return true;
}

glm::dvec3 body_center_of_mass(WorldId world, BodyId id) {
  BodySlot* b = find(world, id);
  return b ? from_bt(b->body->getWorldTransform().getOrigin()) : glm::dvec3(0.0);
}

void body_set_pose_when_changed(WorldId world, BodyId id, glm::dvec3 position, glm::quat rotation, Activation activation) {
  WorldSlot* w = find(world);
  BodySlot* b = find(w, id);
  if (!b) return;
  if (!finite(position) || !finite(rotation)) return refuse(*w, *b, "set pose");
  btTransform t = com_transform(*b, position, rotation);
  const btTransform& now = b->body->getWorldTransform();
  if (now.getOrigin() == t.getOrigin() && now.getRotation() == t.getRotation()) return;
  b->body->setWorldTransform(t);
  b->body->setInterpolationWorldTransform(t);
  if (b->added) w->world->updateSingleAabb(b->body.get());
  if (activation == Activation::activate && b->added && b->motion != MotionType::is_static) b->body->activate(true);
}

glm::vec3 body_linear_velocity(WorldId world, BodyId id) {
  BodySlot* b = find(world, id);
  return b ? from_bt_f(b->body->getLinearVelocity()) : glm::vec3(0.0f);
}

void body_set_linear_velocity(WorldId world, BodyId id, glm::vec3 velocity) {
  WorldSlot* w = find(world);
  BodySlot* b = find(w, id);
  if (!b || b->motion == MotionType::is_static) return;
  if (!finite(velocity)) return refuse(*w, *b, "linear velocity");
  b->body->setLinearVelocity(to_bt(velocity));
  if (b->added && velocity != glm::vec3(0.0f)) b->body->activate(true);
}

glm::vec3 body_angular_velocity(WorldId world, BodyId id) {
  BodySlot* b = find(world, id);
  return b ? from_bt_f(b->body->getAngularVelocity()) : glm::vec3(0.0f);
}

void body_set_angular_velocity(WorldId world, BodyId id, glm::vec3 velocity) {
  WorldSlot* w = find(world);
  BodySlot* b = find(w, id);
  if (!b || b->motion == MotionType::is_static) return;
  if (!finite(velocity)) return refuse(*w, *b, "angular velocity");
  b->body->setAngularVelocity(to_bt(velocity * b->angular_factor));
  if (b->added && velocity != glm::vec3(0.0f)) b->body->activate(true);
}

void body_add_impulse(WorldId world, BodyId id, glm::vec3 impulse) {
  WorldSlot* w = find(world);
  BodySlot* b = find(w, id);
  if (!b || b->motion != MotionType::dynamic) return;
  if (!finite(impulse)) return refuse(*w, *b, "impulse");
  b->body->applyCentralImpulse(to_bt(impulse));
  if (b->added) b->body->activate(true);
}

namespace {

// The dynamic body for a force or impulse, woken; null (with the refusal line) otherwise.
BodySlot* push_target(WorldId world, BodyId id, const char* what, bool ok) {
  WorldSlot* w = find(world);
  BodySlot* b = find(w, id);
  if (!b || b->motion != MotionType::dynamic) return nullptr;
  if (!ok) {
    refuse(*w, *b, what);
    return nullptr;
  }
  if (b->added) b->body->activate(true);
  return b;
}

// A world point relative to the body's centre of mass.
btVector3 relative(const BodySlot& b, glm::dvec3 point) { return to_bt(point) - b.body->getWorldTransform().getOrigin(); }

}  // namespace

void body_add_impulse_at(WorldId world, BodyId id, glm::vec3 impulse, glm::dvec3 point) {
  if (BodySlot* b = push_target(world, id, "impulse", finite(impulse) && finite(point))) b->body->applyImpulse(to_bt(impulse), relative(*b, point));
}
void body_add_angular_impulse(WorldId world, BodyId id, glm::vec3 impulse) {
  if (BodySlot* b = push_target(world, id, "angular impulse", finite(impulse))) b->body->applyTorqueImpulse(to_bt(impulse));
}
void body_add_force(WorldId world, BodyId id, glm::vec3 force) {
  if (BodySlot* b = push_target(world, id, "force", finite(force))) b->body->applyCentralForce(to_bt(force));
}
void body_add_force_at(WorldId world, BodyId id, glm::vec3 force, glm::dvec3 point) {
  if (BodySlot* b = push_target(world, id, "force", finite(force) && finite(point))) b->body->applyForce(to_bt(force), relative(*b, point));
}
void body_add_torque(WorldId world, BodyId id, glm::vec3 torque) {
  if (BodySlot* b = push_target(world, id, "torque", finite(torque))) b->body->applyTorque(to_bt(torque));
}

bool body_aabb(WorldId world, BodyId id, glm::dvec3& min, glm::dvec3& max) {
  min = max = glm::dvec3(0.0);
  BodySlot* b = find(world, id);
  if (!b) return false;
  btVector3 lo, hi;
  b->body->getCollisionShape()->getAabb(b->body->getWorldTransform(), lo, hi);
  min = from_bt(lo);
  max = from_bt(hi);
  return true;
}

f32 body_mass(WorldId world, BodyId id) {
  BodySlot* b = find(world, id);
  return b && b->motion == MotionType::dynamic ? b->mass : 0.0f;
}
f64 body_inverse_mass_at(WorldId world, BodyId id, glm::dvec3 point, glm::vec3 direction) {
  BodySlot* b = find(world, id);
  if (!b || b->motion != MotionType::dynamic || !finite(point) || !finite(direction)) return 0.0;
  const btRigidBody& body = *b->body;
  const btVector3 n = to_bt(direction);
  const btVector3 rn = relative(*b, point).cross(n);
  return body.getInvMass() * n.dot(body.getLinearFactor() * n) + rn.dot(body.getInvInertiaTensorWorld() * rn);
}
f32 body_friction(WorldId world, BodyId id) {
  BodySlot* b = find(world, id);
  return b ? (f32)b->body->getFriction() : 0.0f;
}
f32 body_restitution(WorldId world, BodyId id) {
  BodySlot* b = find(world, id);
  return b ? (f32)b->body->getRestitution() : 0.0f;
}
void body_set_friction(WorldId world, BodyId id, f32 friction) {
  if (BodySlot* b = find(world, id); b && std::isfinite(friction)) b->body->setFriction(friction);
}
void body_set_restitution(WorldId world, BodyId id, f32 restitution) {
  if (BodySlot* b = find(world, id); b && std::isfinite(restitution)) b->body->setRestitution(restitution);
}
void body_set_damping(WorldId world, BodyId id, f32 linear, f32 angular) {
  BodySlot* b = find(world, id);
  if (!b || b->fixed || !(linear >= 0.0f) || !(angular >= 0.0f) || !std::isfinite(linear) || !std::isfinite(angular)) return;
  b->body->setDamping(converted_damping(linear), converted_damping(angular));
}
void body_set_max_velocities(WorldId world, BodyId id, f32 max_linear, f32 max_angular) {
  BodySlot* b = find(world, id);
  if (!b || b->fixed || !(max_linear >= 0.0f) || !(max_angular >= 0.0f) || !std::isfinite(max_linear) || !std::isfinite(max_angular))
    return;
  b->max_linear = max_linear;
  b->max_angular = max_angular;
}
void body_set_gravity_factor(WorldId world, BodyId id, f32 factor) {
  WorldSlot* w = find(world);
  BodySlot* b = find(w, id);
  if (!b || !std::isfinite(factor)) return;
  b->gravity_factor = factor;
  apply_gravity(*w, *b);
}
void body_set_sensor(WorldId world, BodyId id, bool sensor) {
  BodySlot* b = find(world, id);
  if (!b) return;
  int flags = b->body->getCollisionFlags() & ~btCollisionObject::CF_NO_CONTACT_RESPONSE;
  b->body->setCollisionFlags(sensor ? flags | btCollisionObject::CF_NO_CONTACT_RESPONSE : flags);
}
void body_set_allow_sleeping(WorldId world, BodyId id, bool allow) {
  BodySlot* b = find(world, id);
  if (!b || b->fixed) return;
  if (!allow) {
    b->body->setActivationState(DISABLE_DEACTIVATION);
  } else if (b->body->getActivationState() == DISABLE_DEACTIVATION) {
    b->body->forceActivationState(ACTIVE_TAG);
  }
}
void body_set_solver_overrides(WorldId world, BodyId id, u32 velocity_steps, u32 position_steps, bool manifold_reduction) {
  BodySlot* b = find(world, id);
  if (!b || b->fixed) return;
  b->velocity_steps = velocity_steps;
  b->position_steps = position_steps;
  b->manifold_reduction = manifold_reduction;
}
void body_set_motion_quality(WorldId world, BodyId id, MotionQuality quality) {
  BodySlot* b = find(world, id);
  if (!b || b->fixed) return;
  b->quality = quality;
  apply_motion_quality(*b);
}
void body_set_collide_kinematic_vs_non_dynamic(WorldId world, BodyId id, bool on) {
  WorldSlot* w = find(world);
  BodySlot* b = find(w, id);
  if (!b || has_option(b->body.get(), kMeetsNonDynamic) == on) return;
  set_option(*b->body, kMeetsNonDynamic, on);
  // the broad phase asks again about the body's pairs
  if (b->added) w->world->getPairCache()->removeOverlappingPairsContainingProxy(b->body->getBroadphaseHandle(), w->dispatcher.get());
}
void body_set_apply_gyroscopic_force(WorldId world, BodyId id, bool on) {
  BodySlot* b = find(world, id);
  if (!b || b->fixed) return;
  const int flags = b->body->getFlags() & ~BT_ENABLE_GYROSCOPIC_FORCE_IMPLICIT_BODY;
  b->body->setFlags(on ? flags | BT_ENABLE_GYROSCOPIC_FORCE_IMPLICIT_BODY : flags);
}
void body_set_enhanced_internal_edge_removal(WorldId world, BodyId id, bool on) {
  if (BodySlot* b = find(world, id)) set_option(*b->body, kRemovesInnerEdges, on);
}
MotionQuality body_motion_quality(WorldId world, BodyId id) {
  BodySlot* b = find(world, id);
  return b ? b->quality : MotionQuality::discrete;
}
f64 body_swept_radius(WorldId world, BodyId id) {
  BodySlot* b = find(world, id);
  return b ? b->body->getCcdSweptSphereRadius() : 0.0;
}
bool body_collides_kinematic_vs_non_dynamic(WorldId world, BodyId id) {
  BodySlot* b = find(world, id);
  return b && has_option(b->body.get(), kMeetsNonDynamic);
}
bool body_applies_gyroscopic_force(WorldId world, BodyId id) {
  BodySlot* b = find(world, id);
  return b && (b->body->getFlags() & BT_ENABLE_GYROSCOPIC_FORCE_IMPLICIT_BODY) != 0;
}
bool body_removes_internal_edges(WorldId world, BodyId id) {
  BodySlot* b = find(world, id);
  return b && has_option(b->body.get(), kRemovesInnerEdges);
}

bool body_has_motion_data(WorldId world, BodyId id) {
  BodySlot* b = find(world, id);
  return b && !b->fixed;
}
void body_set_mass(WorldId world, BodyId id, f32 mass, u8 allowed_dofs) {
  WorldSlot* w = find(world);
  BodySlot* b = find(w, id);
  if (!b || b->fixed || !(mass > 0.0f) || !std::isfinite(mass)) return;
  b->dofs = allowed_dofs & kAllDofs;
  auto bit = [&](u8 dof) { return (b->dofs & dof) ? 1.0f : 0.0f; };
  b->angular_factor = glm::vec3(bit(kRotationX), bit(kRotationY), bit(kRotationZ));
  b->body->setLinearFactor(to_bt(glm::vec3(bit(kTranslationX), bit(kTranslationY), bit(kTranslationZ))));
  b->body->setAngularFactor(to_bt(b->angular_factor));
  if (b->motion == MotionType::dynamic) {
    apply_mass(*b, b->motion, MassMode::scaled_to_mass, mass);
  } else {
    b->mass = mass;
  }
}
u8 body_allowed_dofs(WorldId world, BodyId id) {
  BodySlot* b = find(world, id);
  return b ? b->dofs : 0;
}
u32 body_velocity_steps_override(WorldId world, BodyId id) {
  BodySlot* b = find(world, id);
  return b ? b->velocity_steps : 0;
}
u32 body_position_steps_override(WorldId world, BodyId id) {
  BodySlot* b = find(world, id);
  return b ? b->position_steps : 0;
}
bool body_uses_manifold_reduction(WorldId world, BodyId id) {
  BodySlot* b = find(world, id);
  return b && b->manifold_reduction;
}

// --- queries ------------------------------------------------------------------------------

namespace {

// A leaf of an added body: its library shape and world transform.
struct Leaf {
  BodySlot* body;
  u32 child;
  const btCollisionShape* shape;
  btTransform transform;
};

bool layer_passes(LayerFilter filter, void* context, const BodySlot& b) { return !filter || filter(context, b.layer); }

// Each leaf of the body (the parts of our compound, else the whole shape) with its world bounds.
template <typename Fn>
void each_leaf(BodySlot& b, Fn&& fn) {
  const btTransform& t = b.body->getWorldTransform();
  const Shape* root = unwrap(b.shape.get());
  const btCollisionShape* shape = b.body->getCollisionShape();
  if (root && root->kind == ShapeKind::compound && shape->isCompound()) {
    auto* compound = static_cast<const btCompoundShape*>(shape);
    for (int i = 0; i < compound->getNumChildShapes(); ++i)
      fn(Leaf{&b, (u32)i, compound->getChildShape(i), t * compound->getChildTransform(i)});
    return;
  }
  fn(Leaf{&b, 0, shape, t});
}

LeafHit hit_of(WorldSlot& w, const Leaf& leaf) { return {id_of(w, *leaf.body), leaf.child, leaf.body->user_data, leaf_user_data(*leaf.body, leaf.child)}; }

// The live bodies the broad phase hands a box or ray test; `added_in` sorts them into body
// order, once each, keeping those added and passing the filter.
template <typename Base>
struct Candidates final : Base {
  WorldSlot* w = nullptr;
  std::vector<u32> slots;
  bool process(const btBroadphaseProxy* proxy) override {
    auto* o = static_cast<const btCollisionObject*>(proxy->m_clientObject);
    if (slot_of(*w, o)) slots.push_back((u32)o->getUserIndex());
    return true;
  }
  std::vector<u32> added_in(LayerFilter filter, void* context) {
    std::sort(slots.begin(), slots.end());
    slots.erase(std::unique(slots.begin(), slots.end()), slots.end());
    std::vector<u32> out;
    for (u32 i : slots)
      if (w->bodies[i].added && layer_passes(filter, context, w->bodies[i])) out.push_back(i);
    return out;
  }
};

std::vector<u32> candidates(WorldSlot& w, glm::dvec3 min, glm::dvec3 max, LayerFilter filter, void* context) {
  Candidates<btBroadphaseAabbCallback> c;
  c.w = &w;
  w.broadphase->aabbTest(to_bt(min), to_bt(max), c);
  return c.added_in(filter, context);
}

bool overlaps(const btVector3& lo, const btVector3& hi, glm::dvec3 min, glm::dvec3 max) {
  return lo.x() <= max.x && hi.x() >= min.x && lo.y() <= max.y && hi.y() >= min.y && lo.z() <= max.z && hi.z() >= min.z;
}

// The signed distance from a point to a convex leaf (negative inside) and the outward normal.
f64 signed_distance(const Leaf& leaf, const btVector3& point, btVector3* normal) {
  btGjkEpaSolver2::sResults r;
  auto* convex = static_cast<const btConvexShape*>(leaf.shape);
  const btScalar d = btGjkEpaSolver2::SignedDistance(point, 0.0, convex, leaf.transform, r);
  if (normal) *normal = r.normal;
  return d >= SIMD_INFINITY ? SIMD_INFINITY : d - convex->getMargin();
}

glm::dvec3 closest_on_triangle(glm::dvec3 p, glm::dvec3 a, glm::dvec3 b, glm::dvec3 c) {
  const glm::dvec3 ab = b - a, ac = c - a, ap = p - a;
  const f64 d1 = glm::dot(ab, ap), d2 = glm::dot(ac, ap);
  if (d1 <= 0.0 && d2 <= 0.0) return a;
  const glm::dvec3 bp = p - b;
  const f64 d3 = glm::dot(ab, bp), d4 = glm::dot(ac, bp);
  if (d3 >= 0.0 && d4 <= d3) return b;
  const f64 vc = d1 * d4 - d3 * d2;
  if (vc <= 0.0 && d1 >= 0.0 && d3 <= 0.0) return a + ab * (d1 / (d1 - d3));
  const glm::dvec3 cp = p - c;
  const f64 d5 = glm::dot(ab, cp), d6 = glm::dot(ac, cp);
  if (d6 >= 0.0 && d5 <= d6) return c;
  const f64 vb = d5 * d2 - d1 * d6;
  if (vb <= 0.0 && d2 >= 0.0 && d6 <= 0.0) return a + ac * (d2 / (d2 - d6));
  const f64 va = d3 * d6 - d5 * d4;
  if (va <= 0.0 && (d4 - d3) >= 0.0 && (d5 - d6) >= 0.0) return b + (c - b) * ((d4 - d3) / ((d4 - d3) + (d5 - d6)));
  const f64 denom = 1.0 / (va + vb + vc);
  return a + ab * (vb * denom) + ac * (vc * denom);
}

// Whether any triangle of a concave leaf comes within `reach` of a point (in the leaf's frame).
struct NearTriangle final : btTriangleCallback {
  glm::dvec3 point{0.0};
  f64 reach = 0.0;
  bool found = false;
  void processTriangle(btVector3* t, int, int) override {
    if (found) return;
    found = glm::length(point - closest_on_triangle(point, from_bt(t[0]), from_bt(t[1]), from_bt(t[2]))) <= reach;
  }
};

// Ray hits on one leaf; every triangle of a mesh, or the closest.
struct LeafRay final : btCollisionWorld::RayResultCallback {
  bool all = false;
  struct Hit {
    btScalar fraction;
    btVector3 normal;
    int triangle;
  };
  std::vector<Hit> hits;
  btScalar addSingleResult(btCollisionWorld::LocalRayResult& r, bool normal_in_world) override {
    btVector3 n = normal_in_world ? r.m_hitNormalLocal : r.m_collisionObject->getWorldTransform().getBasis() * r.m_hitNormalLocal;
    const int triangle = r.m_localShapeInfo ? r.m_localShapeInfo->m_triangleIndex : -1;
    if (!all) hits.clear();
    hits.push_back({r.m_hitFraction, n.safeNormalize(), triangle});
    m_collisionObject = r.m_collisionObject;
    if (!all) m_closestHitFraction = r.m_hitFraction;
    return all ? m_closestHitFraction : r.m_hitFraction;
  }
};

void ray_hits(WorldSlot& w, glm::dvec3 origin, glm::dvec3 translation, LayerFilter filter, void* context, bool all,
              std::vector<RayHit>& out) {
  const btVector3 from = to_bt(origin), to = to_bt(origin + translation);
  Candidates<btBroadphaseRayCallback> c;
  c.w = &w;
  // The broad phase walks its tree with the ray's inverse direction and length.
  const btVector3 unit_dir = (to - from).length2() > 0.0 ? (to - from).normalized() : btVector3(1.0, 0.0, 0.0);
  for (int i = 0; i < 3; ++i) {
    c.m_rayDirectionInverse[i] = unit_dir[i] == 0.0 ? BT_LARGE_FLOAT : 1.0 / unit_dir[i];
    c.m_signs[i] = c.m_rayDirectionInverse[i] < 0.0;
  }
  c.m_lambda_max = unit_dir.dot(to - from);
  w.broadphase->rayTest(from, to, c);
  const btTransform tf(btQuaternion::getIdentity(), from), tt(btQuaternion::getIdentity(), to);
  const btVector3 dir = (to - from).length2() > 0.0 ? (to - from).normalized() : btVector3(0.0, 0.0, 0.0);
  for (u32 i : c.added_in(filter, context)) {
    BodySlot& b = w.bodies[i];
    each_leaf(b, [&](const Leaf& leaf) {
      // Convex leaves are solid: a ray starting inside one hits it at once.
      btVector3 lo, hi;
      leaf.shape->getAabb(leaf.transform, lo, hi);
      if (leaf.shape->isConvex() && overlaps(lo, hi, origin, origin)) {
        btVector3 n;
        if (signed_distance(leaf, from, &n) < 0.0) {
          const btVector3 normal = n.length2() > 0.0 ? n.normalized() : -dir;
          out.push_back({hit_of(w, leaf), -1, 0.0, from_bt(normal)});
          return;
        }
      }
      LeafRay ray;
      ray.all = all;
      btCollisionWorld::rayTestSingle(tf, tt, b.body.get(), leaf.shape, leaf.transform, ray);
      for (const LeafRay::Hit& h : ray.hits) out.push_back({hit_of(w, leaf), h.triangle, (f64)h.fraction, from_bt(h.normal)});
    });
  }
}

bool finite_ray(glm::dvec3 origin, glm::dvec3 translation) { return finite(origin) && finite(translation); }

}  // namespace

void query_box(WorldId world, glm::dvec3 min, glm::dvec3 max, LayerFilter filter, void* context, std::vector<LeafHit>& out) {
  WorldSlot* w = find(world);
  if (!w || !finite(min) || !finite(max)) return;
  for (u32 i : candidates(*w, min, max, filter, context)) {
    each_leaf(w->bodies[i], [&](const Leaf& leaf) {
      // An empty shape's bounds are a point at its origin, not geometry.
      if (leaf.shape->getShapeType() == EMPTY_SHAPE_PROXYTYPE) return;
      btVector3 lo, hi;
      leaf.shape->getAabb(leaf.transform, lo, hi);
      if (overlaps(lo, hi, min, max)) out.push_back(hit_of(*w, leaf));
    });
  }
}

void collide_sphere(WorldId world, glm::dvec3 centre, f64 radius, f64 max_separation, LayerFilter filter, void* context,
                    std::vector<LeafHit>& out) {
  WorldSlot* w = find(world);
  if (!w || !finite(centre) || !positive(radius) || !finite(max_separation)) return;
  const f64 reach = radius + std::max(max_separation, 0.0);
  const btVector3 point = to_bt(centre);
  for (u32 i : candidates(*w, centre - glm::dvec3(reach), centre + glm::dvec3(reach), filter, context)) {
    each_leaf(w->bodies[i], [&](const Leaf& leaf) {
      btVector3 lo, hi;
      leaf.shape->getAabb(leaf.transform, lo, hi);
      if (!overlaps(lo, hi, centre - glm::dvec3(reach), centre + glm::dvec3(reach))) return;
      bool hit = false;
      if (leaf.shape->isConvex()) {
        hit = signed_distance(leaf, point, nullptr) <= reach;
      } else if (leaf.shape->isConcave()) {
        NearTriangle near;
        const btVector3 local = leaf.transform.invXform(point);
        near.point = from_bt(local);
        near.reach = reach;
        const btVector3 r(reach, reach, reach);
        static_cast<const btConcaveShape*>(leaf.shape)->processAllTriangles(&near, local - r, local + r);
        hit = near.found;
      }
      if (hit) out.push_back(hit_of(*w, leaf));
    });
  }
}

bool cast_ray_closest(WorldId world, glm::dvec3 origin, glm::dvec3 translation, LayerFilter filter, void* context, RayHit& out) {
  WorldSlot* w = find(world);
  if (!w || !finite_ray(origin, translation)) return false;
  std::vector<RayHit> hits;
  ray_hits(*w, origin, translation, filter, context, false, hits);
  if (hits.empty()) return false;
  out = *std::min_element(hits.begin(), hits.end(), [](const RayHit& a, const RayHit& b) { return a.fraction < b.fraction; });
  return true;
}

void cast_ray(WorldId world, glm::dvec3 origin, glm::dvec3 translation, LayerFilter filter, void* context, std::vector<RayHit>& out) {
  WorldSlot* w = find(world);
  if (w && finite_ray(origin, translation)) ray_hits(*w, origin, translation, filter, context, true, out);
}

// --- shape casts and contact tests ---------------------------------------------------------

namespace {

// The front side of a mesh leaf's triangle in world space; zero for other leaves.
glm::dvec3 face_normal_of(const BodySlot& b, u32 child, i32 triangle, const btTransform& leaf_transform) {
  const Shape* leaf = leaf_shape(b, child);
  if (!leaf || leaf->kind != ShapeKind::mesh || triangle < 0 || (size_t)triangle * 3 + 2 >= leaf->mesh_indices.size()) return glm::dvec3(0.0);
  btVector3 v[3];
  for (int i = 0; i < 3; ++i) {
    const size_t k = (size_t)leaf->mesh_indices[(size_t)triangle * 3 + (size_t)i] * 3;
    v[i] = btVector3(leaf->mesh_vertices[k], leaf->mesh_vertices[k + 1], leaf->mesh_vertices[k + 2]);
  }
  btVector3 n = leaf_transform.getBasis() * (v[1] - v[0]).cross(v[2] - v[0]);
  return n.length2() > 0.0 ? from_bt(n.normalized()) : glm::dvec3(0.0);
}

btTransform shape_transform(const Shape& s, glm::dvec3 position, glm::quat rotation) {
  const glm::quat r = unit(rotation);
  return btTransform(to_bt(r), to_bt(position + rotate(r, s.center_of_mass)));
}

// Sweep hits on one leaf; every triangle of a mesh.
struct LeafSweep final : btCollisionWorld::ConvexResultCallback {
  struct Hit {
    btScalar fraction;
    btVector3 normal, point;
    int triangle;
  };
  std::vector<Hit> hits;
  btScalar addSingleResult(btCollisionWorld::LocalConvexResult& r, bool normal_in_world) override {
    btVector3 n = normal_in_world ? r.m_hitNormalLocal : r.m_hitCollisionObject->getWorldTransform().getBasis() * r.m_hitNormalLocal;
    const int triangle = r.m_localShapeInfo ? r.m_localShapeInfo->m_triangleIndex : -1;
    hits.push_back({r.m_hitFraction, n.safeNormalize(), r.m_hitPointLocal, triangle});
    return m_closestHitFraction;
  }
};

// The points of a contact test; the tested object is always the first of a pair.
struct TestContacts final : btCollisionWorld::ContactResultCallback {
  WorldSlot* w = nullptr;
  const btCollisionObject* self = nullptr;
  std::vector<ShapeHit>* out = nullptr;
  btScalar addSingleResult(btManifoldPoint& cp, const btCollisionObjectWrapper* a, int, int, const btCollisionObjectWrapper* b, int, int) override {
    const bool swapped = a->getCollisionObject() != self;
    const btCollisionObjectWrapper* other = swapped ? a : b;
    BodySlot* body = slot_of(*w, other->getCollisionObject());
    if (!body) return 0.0;
    int child = 0, triangle = -1;
    leaf_of(other, child, triangle);
    ShapeHit h;
    Leaf leaf{body, (u32)child, nullptr, body->body->getWorldTransform()};
    h.leaf = hit_of(*w, leaf);
    h.triangle = triangle;
    h.material = leaf_material(leaf_shape(*body, (u32)child), triangle);
    h.distance = cp.getDistance();
    // The library's normal points from the second object toward the first.
    h.normal = from_bt(swapped ? -cp.m_normalWorldOnB : cp.m_normalWorldOnB);
    h.point = from_bt(swapped ? cp.m_positionWorldOnA : cp.m_positionWorldOnB);
    const btTransform t = other->getWorldTransform();
    h.face_normal = face_normal_of(*body, (u32)child, triangle, t);
    out->push_back(h);
    return 0.0;
  }
};

}  // namespace

bool shape_is_convex(const ShapeRef& shape) {
  const Shape* s = shape.get();
  return s && s->root && s->root->isConvex() && s->kind != ShapeKind::empty;
}

void cast_shape(WorldId world, const ShapeRef& shape, glm::dvec3 position, glm::quat rotation, glm::dvec3 translation,
                LayerFilter filter, void* context, BodyId skip, std::vector<ShapeHit>& out) {
  WorldSlot* w = find(world);
  if (!w || !shape_is_convex(shape) || !finite(position) || !finite(rotation) || !finite(translation)) return;
  auto* convex = static_cast<const btConvexShape*>(shape.get()->root);
  const btTransform from = shape_transform(*shape.get(), position, rotation);
  const btTransform to(from.getBasis(), from.getOrigin() + to_bt(translation));
  btVector3 lo0, hi0, lo1, hi1;
  convex->getAabb(from, lo0, hi0);
  convex->getAabb(to, lo1, hi1);
  lo0.setMin(lo1);
  hi0.setMax(hi1);
  for (u32 i : candidates(*w, from_bt(lo0), from_bt(hi0), filter, context)) {
    BodySlot& b = w->bodies[i];
    if (id_of(*w, b) == skip) continue;
    each_leaf(b, [&](const Leaf& leaf) {
      LeafSweep sweep;
      btCollisionWorld::objectQuerySingle(convex, from, to, b.body.get(), leaf.shape, leaf.transform, sweep, 0.0);
      for (const LeafSweep::Hit& h : sweep.hits) {
        ShapeHit hit;
        hit.leaf = hit_of(*w, leaf);
        hit.triangle = leaf.shape->isConcave() ? h.triangle : -1;
        hit.material = leaf_material(leaf_shape(b, leaf.child), hit.triangle);
        hit.fraction = h.fraction;
        hit.normal = from_bt(h.normal);
        hit.point = from_bt(h.point);
        hit.face_normal = face_normal_of(b, leaf.child, hit.triangle, leaf.transform);
        out.push_back(hit);
      }
    });
  }
}

void collide_shape(WorldId world, const ShapeRef& shape, glm::dvec3 position, glm::quat rotation, f64 max_separation,
                   LayerFilter filter, void* context, BodyId skip, std::vector<ShapeHit>& out) {
  WorldSlot* w = find(world);
  if (!w || !shape_is_convex(shape) || !finite(position) || !finite(rotation) || !finite(max_separation)) return;
  btCollisionObject probe;
  probe.setCollisionShape(shape.get()->root);
  probe.setWorldTransform(shape_transform(*shape.get(), position, rotation));
  probe.setUserIndex(-1);
  TestContacts test;
  test.w = w;
  test.self = &probe;
  test.out = &out;
  test.m_closestDistanceThreshold = std::max(max_separation, 0.0);
  // The broad phase with the bounds widened by the separation; then each pair on its own.
  btVector3 lo, hi;
  probe.getCollisionShape()->getAabb(probe.getWorldTransform(), lo, hi);
  const glm::dvec3 reach(test.m_closestDistanceThreshold);
  for (u32 i : candidates(*w, from_bt(lo) - reach, from_bt(hi) + reach, filter, context)) {
    BodySlot& b = w->bodies[i];
    if (id_of(*w, b) != skip) w->world->contactPairTest(&probe, b.body.get(), test);
  }
}

// --- debug drawing ------------------------------------------------------------------------

namespace {

u32 rgba_of(const btVector3& c) {
  auto byte = [](btScalar v) { return (u32)std::clamp(v * 255.0 + 0.5, 0.0, 255.0); };
  return byte(c.x()) | (byte(c.y()) << 8) | (byte(c.z()) << 16) | (0xffu << 24);
}

struct SinkDrawer final : btIDebugDraw {
  const DebugSink* sink = nullptr;
  void drawLine(const btVector3& from, const btVector3& to, const btVector3& color) override {
    if (sink->line) sink->line(sink->context, from_bt(from), from_bt(to), rgba_of(color));
  }
  void drawTriangle(const btVector3& a, const btVector3& b, const btVector3& c, const btVector3& color, btScalar) override {
    if (sink->triangle) sink->triangle(sink->context, from_bt(a), from_bt(b), from_bt(c), rgba_of(color));
    else btIDebugDraw::drawTriangle(a, b, c, color, 1.0);
  }
  void drawContactPoint(const btVector3&, const btVector3&, btScalar, int, const btVector3&) override {}
  void reportErrorWarning(const char*) override {}
  void draw3dText(const btVector3&, const char*) override {}
  void setDebugMode(int) override {}
  int getDebugMode() const override { return DBG_DrawWireframe | DBG_DrawConstraints | DBG_DrawConstraintLimits; }
};

}  // namespace

void world_debug_draw(WorldId world, const DebugSink& sink, DrawFilter filter, void* filter_context) {
  WorldSlot* w = find(world);
  if (!w) return;
  SinkDrawer drawer;
  drawer.sink = &sink;
  w->world->setDebugDrawer(&drawer);
  for (BodySlot& b : w->bodies) {
    if (!b.added) continue;
    if (filter && !filter(filter_context, id_of(*w, b), b.user_data)) continue;
    btVector3 colour = b.motion == MotionType::is_static  ? btVector3(0.5, 0.5, 0.5)
                       : b.motion == MotionType::kinematic ? btVector3(0.0, 1.0, 0.0)
                       : is_active(b)                      ? btVector3(1.0, 1.0, 0.0)
                                                           : btVector3(0.3, 0.3, 1.0);
    w->world->debugDrawObject(b.body->getWorldTransform(), b.body->getCollisionShape(), colour);
  }
  // Then every constraint in the simulation: its frames and its limits, whatever the filter.
  for (int i = 0, n = w->world->getNumConstraints(); i < n; ++i) w->world->debugDrawConstraint(w->world->getConstraint(i));
  w->world->setDebugDrawer(nullptr);
}

void world_debug_draw_shape(WorldId world, const ShapeRef& shape, glm::dvec3 position, glm::quat rotation, u32 rgba,
                            const DebugSink& sink) {
  WorldSlot* w = find(world);
  if (!w || !shape || !finite(position) || !finite(rotation)) return;
  SinkDrawer drawer;
  drawer.sink = &sink;
  w->world->setDebugDrawer(&drawer);
  const btQuaternion q = to_bt(unit(rotation));
  const btTransform at(q, to_bt(position) + quatRotate(q, to_bt(shape.get()->center_of_mass)));
  auto channel = [&](u32 shift) { return (btScalar)((rgba >> shift) & 0xffu) / 255.0; };
  w->world->debugDrawObject(at, shape.get()->root, btVector3(channel(0), channel(8), channel(16)));
  w->world->setDebugDrawer(nullptr);
}

namespace detail {

btDiscreteDynamicsWorld* dynamics_world(WorldId world) {
  WorldSlot* w = find(world);
  return w ? w->world.get() : nullptr;
}

btRigidBody* rigid_body(WorldId world, BodyId body) {
  BodySlot* b = find(world, body);
  return b ? b->body.get() : nullptr;
}

bool body_added(WorldId world, BodyId body) {
  BodySlot* b = find(world, body);
  return b && b->added;
}

}  // namespace detail

}  // namespace vorn::rigid3d
