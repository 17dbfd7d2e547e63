// Lit 3D shapes of a draw context: unit meshes from the mesh generators, cached per
// tessellation key (the whole key compared, a bounded cache that drops the least recently used
// entry first), drawn through world x a per-shape scale with CPU lighting into the solid
// streams, or as wireframes of their unique edges.

#include <algorithm>
#include <cmath>
#include <cstring>

#include <glm/gtc/matrix_transform.hpp>

#include "core/runtime/core/vn/hash.h"
#include "core/runtime/core/vn/memory.h"
#include "core/runtime/render/vorn.draw.internal.h"
#include "core/runtime/geometry/vorn.geometry.primitives.h"

namespace vorn::draw {

using namespace internal;

namespace {

constexpr u32 kMaxKeyWords = 6;

struct CacheEntry {
  u64 hash = 0;
  u32 key[kMaxKeyWords] = {};
  u32 key_words = 0;
  geometry::PrimitiveMesh* mesh = nullptr;
  vn::Array<u32> edges;  // two a unique edge, the smaller vertex first
  bool edges_built = false;
  u64 last_used = 0;
  CacheEntry* next_same = nullptr;  // another key of the same hash

  explicit CacheEntry(vn::Allocator* a) : edges(a) {}
};

struct Cache {
  vn::Hash<CacheEntry*> by_hash;
  vn::Array<CacheEntry*> entries;
  u64 clock = 0;
  u64 indices = 0;
  u64 builds = 0;

  explicit Cache(vn::Allocator* a) : by_hash(a), entries(a) {}
};

Cache* g_cache = nullptr;

void free_entry(CacheEntry* e) {
  vn::Allocator* a = module_allocator();
  VN_DELETE(a, e->mesh);
  VN_DELETE(a, e);
}

void unlink(CacheEntry* e) {
  CacheEntry** head = vn::hash::get_ptr(g_cache->by_hash, e->hash);
  if (!head) return;
  if (*head == e) {
    if (e->next_same)
      *head = e->next_same;
    else
      vn::hash::remove(g_cache->by_hash, e->hash);
    return;
  }
  for (CacheEntry* p = *head; p; p = p->next_same)
    if (p->next_same == e) {
      p->next_same = e->next_same;
      return;
    }
}

// Drops least recently used entries other than `keep` while the cache is over its bounds.
void evict(const CacheEntry* keep) {
  while (g_cache->entries.count > kPrimitiveCacheMax ||
         (g_cache->indices > kPrimitiveCacheMaxIndices && g_cache->entries.count > 1)) {
    u64 oldest = ~0ull;
    u64 at = 0;
    for (u64 i = 0; i < g_cache->entries.count; ++i) {
      const CacheEntry* e = g_cache->entries[i];
      if (e != keep && e->last_used < oldest) {
        oldest = e->last_used;
        at = i;
      }
    }
    CacheEntry* e = g_cache->entries[at];
    unlink(e);
    g_cache->indices -= e->mesh->indices.count;
    vn::array::remove_swap(g_cache->entries, at);
    free_entry(e);
  }
}

template <class Generate>
CacheEntry* cached(const u32* key, u32 words, Generate&& generate) {
  if (!g_cache) return nullptr;
  const u64 h = core::hash_64(key, words * 4ull);
  CacheEntry** head = vn::hash::get_ptr(g_cache->by_hash, h);
  for (CacheEntry* e = head ? *head : nullptr; e; e = e->next_same)
    if (e->key_words == words && memcmp(e->key, key, words * 4ull) == 0) {
      e->last_used = ++g_cache->clock;
      return e;
    }
  vn::Allocator* a = module_allocator();
  auto* e = VN_NEW_TAG(a, "primitive_cached", CacheEntry, a);
  e->mesh = VN_NEW_TAG(a, "CachedPrimitive", geometry::PrimitiveMesh, a);
  e->hash = h;
  e->key_words = words;
  memcpy(e->key, key, words * 4ull);
  generate(*e->mesh);
  ++g_cache->builds;
  e->last_used = ++g_cache->clock;
  e->next_same = head ? *head : nullptr;
  vn::hash::set(g_cache->by_hash, h, e);
  vn::array::push(g_cache->entries, e);
  g_cache->indices += e->mesh->indices.count;
  evict(e);
  return e;
}

u32 bits(f32 v) {
  u32 u;
  memcpy(&u, &v, 4);
  return u;
}

// A ratio quantised to four decimals; what is not finite counts as 0.
f32 quantised(f32 x) {
  if (!std::isfinite(x)) return 0.0f;
  return (f32)(std::floor((f64)x * 10000.0 + 0.5) / 10000.0);
}

u32 tag(const char* name) { return core::hash_32(name, strlen(name)); }

const geometry::PrimitiveOptions kFull{{0.0f, 1.0f}, {0.0f, 1.0f}, true, true, true};

void build_edges(CacheEntry& e) {
  e.edges_built = true;
  const vn::Array<u32>& idx = e.mesh->indices;
  vn::Hash<u8> seen(module_allocator());
  for (u64 i = 0; i + 2 < idx.count; i += 3) {
    const u32 t[3] = {idx[i], idx[i + 1], idx[i + 2]};
    for (i32 k = 0; k < 3; ++k) {
      const u32 a = t[k], b = t[(k + 1) % 3];
      if (a == b) continue;
      const u32 lo = std::min(a, b), hi = std::max(a, b);
      const u64 key = ((u64)lo << 32) | hi;
      if (vn::hash::has(seen, key)) continue;
      vn::hash::set(seen, key, (u8)1);
      vn::array::push(e.edges, lo);
      vn::array::push(e.edges, hi);
    }
  }
}

void wireframe(ContextData& c, Context ctx, CacheEntry& e, const glm::mat4& m, const ShapeStyle& style) {
  if (!e.edges_built) build_edges(e);
  if (e.edges.count < 2) return;
  line_reserve(ctx, (u32)std::min<u64>(e.edges.count / 2, UINT32_MAX));
  PathStyle line;
  line.color = style.color;
  line.thickness = style.wire_thickness;
  const vn::Array<glm::vec4>& pos = e.mesh->pos;
  for (u64 i = 0; i + 1 < e.edges.count; i += 2) {
    const glm::vec3 ends[2] = {glm::vec3(m * pos[e.edges[i]]), glm::vec3(m * pos[e.edges[i + 1]])};
    path3D_points(c, ends, 2, line, false);
  }
}

void emit(Context ctx, CacheEntry* e, const glm::mat4& m, const ShapeStyle& style) {
  ContextData* c = context_of(ctx);
  if (!c || !e || e->mesh->indices.count == 0) return;
  if (style.wireframe) {
    wireframe(*c, ctx, *e, m, style);
    return;
  }
  const glm::mat3 upper(m);
  const f32 det = glm::determinant(upper);
  // A singular matrix keeps the normals as they are.
  const bool transform_normals = std::isfinite(det) && std::fabs(det) > 1e-30f;
  const glm::mat3 normal_matrix = transform_normals ? glm::transpose(glm::inverse(upper)) : glm::mat3(1.0f);
  const f32 key_len = glm::length(style.key_dir);
  const glm::vec3 key = key_len > 0.0f ? style.key_dir / key_len : glm::vec3(0.0f);
  const geometry::PrimitiveMesh& mesh = *e->mesh;
  const u64 n = mesh.indices.count, first = c->solid_pos.count / 4;
  const u64 pos_at = c->solid_pos.count, color_at = c->solid_color.count, custom_at = c->solid_custom.count;
  vn::array::resize(c->solid_pos, pos_at + 4 * n);
  vn::array::resize(c->solid_color, color_at + 4 * n);
  vn::array::resize(c->solid_custom, custom_at + 4 * n);
  f32* pos = c->solid_pos.items + pos_at;
  f32* color = c->solid_color.items + color_at;
  f32* custom = c->solid_custom.items + custom_at;
  for (u64 i = 0; i < n; ++i) {
    const u32 v = mesh.indices[i];
    const glm::vec4 p = m * mesh.pos[v];
    glm::vec3 normal = normal_matrix * mesh.normal[v];
    const f32 len = glm::length(normal);
    if (len > 0.0f) normal /= len;
    const f32 light = style.ambient + (0.5f * normal.y + 0.5f) * style.hemi_weight +
                      std::max(-glm::dot(normal, key), 0.0f) * style.key_weight;
    const glm::vec4 uv = mesh.uv[v];
    const f32 out_pos[4] = {p.x, p.y, p.z, 1.0f};
    const f32 out_custom[4] = {uv.x, uv.y, 0.0f, 0.0f};
    const f32 out_color[4] = {light * style.color.r, light * style.color.g, light * style.color.b, style.color.a};
    memcpy(pos + 4 * i, out_pos, 16);
    memcpy(custom + 4 * i, out_custom, 16);
    memcpy(color + 4 * i, out_color, 16);
  }
  push_batch(*c, first, m[3][2]);
}

glm::mat4 scaled(const glm::mat4& world, glm::vec3 s) { return glm::scale(world, s); }

}  // namespace

namespace internal {

void primitive_cache_init() {
  if (!g_cache) g_cache = VN_NEW_TAG(module_allocator(), "primitive_cache", Cache, module_allocator());
}

void primitive_cache_shutdown() {
  if (!g_cache) return;
  for (CacheEntry* e : g_cache->entries) free_entry(e);
  VN_DELETE(module_allocator(), g_cache);
  g_cache = nullptr;
}

u64 primitive_cache_builds() { return g_cache ? g_cache->builds : 0; }

}  // namespace internal

u32 primitive_cache_count() { return g_cache ? (u32)g_cache->entries.count : 0; }

void box(Context ctx, const glm::mat4& world, f32 width, f32 height, f32 depth, const ShapeStyle& style) {
  const u32 key[] = {tag("box")};
  CacheEntry* e = cached(key, 1, [](geometry::PrimitiveMesh& m) { geometry::box(1, 1, 1, m); });
  emit(ctx, e, scaled(world, {width, height, depth}), style);
}

void sphere(Context ctx, const glm::mat4& world, f32 radius, i32 segments, i32 rings, const ShapeStyle& style) {
  const u32 key[] = {tag("sphere"), (u32)segments, (u32)rings};
  CacheEntry* e = cached(key, 3, [&](geometry::PrimitiveMesh& m) { geometry::sphere(1, segments, rings, m, kFull); });
  emit(ctx, e, scaled(world, glm::vec3(radius)), style);
}

void plane(Context ctx, const glm::mat4& world, f32 width, f32 height, i32 a, i32 b, const ShapeStyle& style) {
  const u32 key[] = {tag("plane"), (u32)a, (u32)b};
  CacheEntry* e = cached(key, 3, [&](geometry::PrimitiveMesh& m) { geometry::plane(1, 1, a, b, {0, 1, 0}, m); });
  emit(ctx, e, scaled(world, {width, 1.0f, height}), style);
}

void cylinder(Context ctx, const glm::mat4& world, f32 radius, f32 height, i32 segments, const ShapeStyle& style) {
  const u32 key[] = {tag("cylinder"), (u32)segments};
  CacheEntry* e = cached(key, 2, [&](geometry::PrimitiveMesh& m) { geometry::cylinder(1, 1, segments, m, true, true); });
  emit(ctx, e, scaled(world, {radius, height, radius}), style);
}

void cone(Context ctx, const glm::mat4& world, f32 radius, f32 height, i32 segments, const ShapeStyle& style,
          i32 anchor) {
  const u32 key[] = {tag("cone"), (u32)segments};
  CacheEntry* e = cached(key, 2, [&](geometry::PrimitiveMesh& m) { geometry::cone(1, 1, segments, 1, m, kFull); });
  const glm::vec3 s(radius, height, radius);
  glm::mat4 m = world;
  if (anchor != 0) m = glm::translate(m, {0.0f, height * 0.5f, 0.0f});
  if (anchor == 1) m = glm::rotate(m, glm::pi<f32>(), {1.0f, 0.0f, 0.0f});
  emit(ctx, e, scaled(m, s), style);
}

void disk(Context ctx, const glm::mat4& world, f32 radius, i32 segments, const ShapeStyle& style) {
  const u32 key[] = {tag("disk"), (u32)segments};
  CacheEntry* e = cached(key, 2, [&](geometry::PrimitiveMesh& m) { geometry::disk(1, segments, m, kFull); });
  emit(ctx, e, scaled(world, glm::vec3(radius)), style);
}

void torus(Context ctx, const glm::mat4& world, f32 radius, f32 tube_radius, i32 ring_segments, i32 tube_segments,
           const ShapeStyle& style) {
  const f32 r = std::max(radius, 1e-6f), q = quantised(tube_radius / r);
  const u32 key[] = {tag("torus"), (u32)ring_segments, (u32)tube_segments, bits(q)};
  CacheEntry* e =
      cached(key, 4, [&](geometry::PrimitiveMesh& m) { geometry::torus(1, q, ring_segments, tube_segments, m); });
  emit(ctx, e, scaled(world, glm::vec3(r)), style);
}

void tube(Context ctx, const glm::mat4& world, f32 radius, f32 inner_radius, f32 height, i32 segments,
          const ShapeStyle& style) {
  const f32 r = std::max(radius, 1e-6f), q = quantised(inner_radius / r);
  const u32 key[] = {tag("tube"), (u32)segments, bits(q)};
  CacheEntry* e = cached(key, 3, [&](geometry::PrimitiveMesh& m) { geometry::tube(1, q, 1, segments, m, true, true); });
  emit(ctx, e, scaled(world, {r, height, r}), style);
}

void icosphere(Context ctx, const glm::mat4& world, f32 radius, i32 subdivisions, const ShapeStyle& style) {
  const u32 key[] = {tag("icosphere"), (u32)subdivisions};
  CacheEntry* e = cached(key, 2, [&](geometry::PrimitiveMesh& m) { geometry::icosphere(1, subdivisions, m); });
  emit(ctx, e, scaled(world, glm::vec3(radius)), style);
}

void capsule(Context ctx, const glm::mat4& world, f32 radius, f32 height, i32 segments, i32 rings,
             const ShapeStyle& style) {
  const f32 r = std::max(radius, 1e-6f), q = quantised(height / r);
  const u32 key[] = {tag("capsule"), (u32)segments, (u32)rings, bits(q)};
  CacheEntry* e = cached(key, 4, [&](geometry::PrimitiveMesh& m) { geometry::capsule(1, q, segments, rings, m); });
  emit(ctx, e, scaled(world, glm::vec3(r)), style);
}

void arrow(Context ctx, const glm::mat4& world, f32 length, f32 shaft_radius, f32 head_radius, f32 head_length,
           i32 segments, const ShapeStyle& style) {
  const f32 l = std::max(length, 1e-6f);
  const f32 shaft = quantised(shaft_radius / l), head_r = quantised(head_radius / l), head_l = quantised(head_length / l);
  const u32 key[] = {tag("arrow"), (u32)segments, bits(shaft), bits(head_r), bits(head_l)};
  CacheEntry* e =
      cached(key, 5, [&](geometry::PrimitiveMesh& m) { geometry::arrow(1, shaft, head_l, head_r, segments, m); });
  emit(ctx, e, scaled(world, glm::vec3(l)), style);
}

void hemisphere(Context ctx, const glm::mat4& world, f32 radius, i32 segments, i32 rings, const ShapeStyle& style) {
  const u32 key[] = {tag("hemisphere"), (u32)segments, (u32)rings};
  CacheEntry* e =
      cached(key, 3, [&](geometry::PrimitiveMesh& m) { geometry::hemisphere(1, segments, rings, m, true); });
  emit(ctx, e, scaled(world, glm::vec3(radius)), style);
}

void prism(Context ctx, const glm::mat4& world, f32 radius, f32 height, i32 sides, const ShapeStyle& style) {
  const u32 key[] = {tag("prism"), (u32)sides};
  CacheEntry* e = cached(key, 2, [&](geometry::PrimitiveMesh& m) { geometry::prism(1, 1, sides, m, true, true); });
  emit(ctx, e, scaled(world, {radius, height, radius}), style);
}

glm::mat4 facing_rotation(glm::vec4 facing) {
  glm::mat4 r(1.0f);
  const glm::vec3 dir(facing);
  const f32 len = glm::length(dir);
  if (len >= 1e-6f) {
    const glm::vec3 n = dir / len;
    const f32 d = n.y;
    if (d < -0.999999f)
      r = glm::rotate(glm::mat4(1.0f), glm::pi<f32>(), {1.0f, 0.0f, 0.0f});
    else if (d <= 0.999999f)
      r = glm::rotate(glm::mat4(1.0f), std::acos(d), glm::normalize(glm::vec3(n.z, 0.0f, -n.x)));
  }
  if (facing.w != 0.0f || std::isnan(facing.w))
    r = glm::rotate(r, (f32)(facing.w * 0.017453292519943295), {0.0f, 1.0f, 0.0f});
  return r;
}

}  // namespace vorn::draw
