// Tween pools over block fields.

#include "core/runtime/blocks/vorn.blocks.anim.h"
#include "core/runtime/core/vorn.number.h"

#include <cmath>
#include <limits>
#include <type_traits>

#include "core/runtime/core/vn/memory.h"
#include "core/runtime/strings/vorn.strings.intern.h"
#include "core/runtime/blocks/vorn.blocks.internal.h"

namespace vorn::blocks::anim {

namespace {

constexpr ID32 kAnimType = core::id32("vorn: blocks/anim.block");

struct Tween {
  BlockStruct block;
  BlockInstance instance;
  i32 field;
  BlockElementId element_id;
  BlockFieldType type;
  BlockFieldValue from;
  BlockFieldValue to;
  f64 duration;
  f64 elapsed;
  f64 rate;
  ID32 easing;
  bool paused;
  CompleteFn on_complete;
};

struct Pool {
  BlockStruct block = 0;
  vn::Hash<Tween*> tweens;
  vn::Allocator* allocator;
  explicit Pool(vn::Allocator* a) : tweens(a), allocator(a) {}
};

using Registry = parray<Pool*>;
Registry* g_registry = nullptr;

Pool* pool_of(BlockAnims pool) {
  if (!g_registry || pool.id == 0 || !Registry::valid(*g_registry, pool.id)) return nullptr;
  return (*g_registry)[pool.id];
}

Tween* tween_of(Pool* p, BlockInstance tween) {
  return p && tween ? vn::hash::get(p->tweens, (u64)tween, (Tween*)nullptr) : nullptr;
}

void free_tweens(Pool* p) {
  for (auto& e : p->tweens) VN_DELETE(p->allocator, e.value);
  vn::hash::clear(p->tweens);
}

// The pool's block, made again when it went away, and on its type's current layout.
bool usable_block(Pool* p) {
  if (!valid_block(p->block)) {
    p->block = has_block(kAnimType) ? blocks::create(kAnimType) : BlockStruct(0);
    if (!valid_block(p->block)) return false;
  }
  move_to_current_layout(p->block);
  return true;
}

// Current index of the element the tween names; 0 for a field that is not an array.
i32 element_index(const Tween& t) {
  if (element_id_empty(t.element_id)) return 0;
  i32 i = field_array_index_of_by_id(t.block, t.instance, t.field, t.element_id);
  return i < 0 ? 0 : i;
}

// Writes one value as a transient change. The span is opened on the root row, so a tween on
// a child block records no history either; a row already in a span (a user drag) keeps it.
void write_target(const Tween& t, const BlockFieldValue& value) {
  BlockStructData* d = detail::data_of(t.block);
  if (!d) return;
  BlockInstance root_instance = t.instance;
  BlockStructData* root = detail::root_of(d, root_instance);
  BlockStruct root_block = root->handle;
  bool open = root_instance != 0 && !get_transient(root_block, root_instance);
  if (open) set_transient(root_block, root_instance, true, false, false);
  field_set_value(t.block, t.instance, t.field, element_index(t), value);
  if (open) set_transient(root_block, root_instance, false, false, false);
}

bool target_valid(const Tween& t) {
  if (!valid_block(t.block) || !valid_instance(t.block, t.instance)) return false;
  return element_id_empty(t.element_id) || field_array_index_of_by_id(t.block, t.instance, t.field, t.element_id) >= 0;
}

BlockFieldValue current_value(BlockStruct block, BlockInstance instance, i32 field, const BlockElementId& element) {
  if (!element_id_empty(element)) {
    i32 i = field_array_index_of_by_id(block, instance, field, element);
    if (i >= 0) return field_value_at(block, instance, field, i);
  }
  return field_value(block, instance, field);
}

// Copies a given value into a tween end: the bytes as they are, the type the field's.
void take_value(BlockFieldValue& out, const BlockFieldValue& in, BlockFieldType type) {
  memcpy(out.as.bytes, in.as.bytes, sizeof(in.as.bytes));
  out.type = type;
}

void end_tween(BlockAnims pool, Pool* p, BlockInstance tween, bool call, bool invalid) {
  Tween* t = tween_of(p, tween);
  if (t) {
    CompleteFn fn = std::move(t->on_complete);
    VN_DELETE(p->allocator, t);
    vn::hash::remove(p->tweens, (u64)tween);
    if (call && fn) fn(pool, tween, invalid);
    p = pool_of(pool);
    if (!p) return;
  } else {
    vn::hash::remove(p->tweens, (u64)tween);
  }
  if (valid_block(p->block) && valid_instance(p->block, tween)) remove(p->block, tween);
}

f64 lerp(f64 a, f64 b, f64 e) { return std::fma(b - a, e, a); }

template <typename T, typename V>
void lerp_ints(V& out, const V& a, const V& b, i32 n, f64 e) {
  for (i32 i = 0; i < n; ++i) out[i] = core::number_saturated<T>(lerp((f64)a[i], (f64)b[i], e));
}

template <typename V>
void lerp_floats(V& out, const V& a, const V& b, i32 n, f64 e) {
  for (i32 i = 0; i < n; ++i) out[i] = (typename V::value_type)lerp((f64)a[i], (f64)b[i], e);
}

}  // namespace

const BlockFieldValue FROM_CURRENT = BlockFieldValue();

f64 ease(ID32 easing, f64 t) {
  switch (easing) {
    case core::id32("in_quad"): return t * t;
    case core::id32("out_quad"): return 1.0 - (1.0 - t) * (1.0 - t);
    case core::id32("in_out_quad"): return t < 0.5 ? 2.0 * t * t : 1.0 - 2.0 * (1.0 - t) * (1.0 - t);
    case core::id32("in_cubic"): return t * t * t;
    case core::id32("out_cubic"): return 1.0 - (1.0 - t) * (1.0 - t) * (1.0 - t);
    case core::id32("in_out_cubic"): return t < 0.5 ? 4.0 * t * t * t : 1.0 - 4.0 * (1.0 - t) * (1.0 - t) * (1.0 - t);
    default: return t;
  }
}

// Integer lanes round and saturate, float lanes blend.
template <typename E, typename V>
void lerp_lanes(V& out, const V& a, const V& b, i32 n, f64 e) {
  if constexpr (std::is_floating_point_v<E>) {
    lerp_floats(out, a, b, n, e);
  } else {
    lerp_ints<E>(out, a, b, n, e);
  }
}

BlockFieldValue interpolate(BlockFieldType type, const BlockFieldValue& from, const BlockFieldValue& to, f64 e) {
  using FT = BlockFieldType;
  BlockFieldValue r;
  r.type = type;
  auto& o = r.as;
  const auto& a = from.as;
  const auto& b = to.as;
  switch (type) {
    case FT::number:
    case FT::float64: o.float64 = lerp(a.float64, b.float64, e); break;
    case FT::float32: o.float32 = (f32)lerp(a.float32, b.float32, e); break;
    case FT::int8: o.int8 = core::number_saturated<i8>(lerp(a.int8, b.int8, e)); break;
    case FT::uint8: o.uint8 = core::number_saturated<u8>(lerp(a.uint8, b.uint8, e)); break;
    case FT::int16: o.int16 = core::number_saturated<i16>(lerp(a.int16, b.int16, e)); break;
    case FT::uint16: o.uint16 = core::number_saturated<u16>(lerp(a.uint16, b.uint16, e)); break;
    case FT::int32: o.int32 = core::number_saturated<i32>(lerp(a.int32, b.int32, e)); break;
    case FT::uint32: o.uint32 = core::number_saturated<u32>(lerp(a.uint32, b.uint32, e)); break;
    case FT::int64: o.int64 = core::number_saturated<i64>(lerp((f64)a.int64, (f64)b.int64, e)); break;
    case FT::uint64: o.uint64 = core::number_saturated<u64>(lerp((f64)a.uint64, (f64)b.uint64, e)); break;
#define VORN_VECTOR_LERP(name, E, n, T) \
  case FT::name: lerp_lanes<E>(o.name, a.name, b.name, n, e); break;
      VORN_BLOCK_VECTOR_TYPES(VORN_VECTOR_LERP)
#undef VORN_VECTOR_LERP
    case FT::float2: lerp_floats(o.f32vec2, a.f32vec2, b.f32vec2, 2, e); break;
    case FT::float3: lerp_floats(o.f32vec3, a.f32vec3, b.f32vec3, 3, e); break;
    case FT::float4:
    case FT::color: lerp_floats(o.f32vec4, a.f32vec4, b.f32vec4, 4, e); break;
    case FT::boolean:
    case FT::bvec2:
    case FT::bvec3:
    case FT::bvec4: memcpy(o.bytes, e < 0.5 ? a.bytes : b.bytes, (size_t)type_size(type)); break;
    case FT::string:
    case FT::id32:
    case FT::id64:
    case FT::option:
    case FT::object:
    case FT::asset:
    case FT::uuid:
    case FT::link: memcpy(o.bytes, e < 1.0 ? a.bytes : b.bytes, (size_t)type_size(type)); break;
    default: memcpy(o.bytes, a.bytes, (size_t)type_size(type)); break;
  }
  return r;
}

void* exchange_registry(void* registry) {
  Registry* was = g_registry;
  g_registry = (Registry*)registry;
  return was;
}

void init() {
  if (g_registry || !blocks::alloc()) return;
  g_registry = VN_NEW_TAG(blocks::alloc(), "init", Registry, blocks::alloc());
}

void shutdown() {
  if (!g_registry) return;
  vn::Allocator* a = blocks::alloc();
  for (Pool* p : *g_registry) {
    free_tweens(p);
    destroy(p->block);
    VN_DELETE(a, p);
  }
  VN_DELETE(a, g_registry);
  g_registry = nullptr;
}

BlockAnims create() {
  VORN_ASSERT_MSG(g_registry, "vorn::blocks::anim::init must run first");
  if (!g_registry) return BlockAnims{0};
  if (!has_block(kAnimType))
    spdlog::warn("vorn / blocks / anim / fixture `{}` not registered, pool created without schema. add/tick will fail until the asset loads.\n",
                 "vorn: blocks/anim.block");
  vn::Allocator* a = blocks::alloc();
  Pool* p = VN_NEW_TAG(a, "create", Pool, a);
  if (has_block(kAnimType)) p->block = blocks::create(kAnimType);
  return BlockAnims{Registry::add(*g_registry, p)};
}

void destroy(BlockAnims pool) {
  Pool* p = pool_of(pool);
  if (!p) return;
  free_tweens(p);
  blocks::destroy(p->block);
  Registry::remove(*g_registry, pool.id, nullptr);
  VN_DELETE(p->allocator, p);
}

i32 count(BlockAnims pool) {
  Pool* p = pool_of(pool);
  return p && valid_block(p->block) ? instance_count(p->block) : 0;
}

bool valid(BlockAnims pool) { return pool_of(pool) != nullptr; }

BlockStruct pool_block(BlockAnims pool) {
  Pool* p = pool_of(pool);
  return p ? p->block : BlockStruct(0);
}

BlockInstance add(BlockAnims pool, BlockStruct block, BlockInstance instance, const char* path, const BlockFieldValue& from,
                  const BlockFieldValue& to, f64 duration, ID32 easing) {
  Pool* p = pool_of(pool);
  if (!p || !usable_block(p) || !valid_block(block) || !valid_instance(block, instance) || !path || !path[0]) return 0;
  BlockFieldPath fp = field_path_from_cstr(block, instance, path);
  if (fp.count == 0) {
    spdlog::warn("vorn / blocks / anim / add / could not resolve path `{}`\n", path);
    return 0;
  }
  BlockInstance x = instance;
  BlockStruct leaf = field_path_leaf(block, x, fp);
  if (!leaf) return 0;
  const BlockFieldPathEntry& last = fp.path[fp.count - 1];
  BlockFieldType type = field_type(leaf, last.field_index);
  BlockFieldValue start;
  if (from.type == BlockFieldType::invalid) {
    start = current_value(leaf, x, last.field_index, last.array_id);
    start.type = type;
  } else {
    take_value(start, from, type);
  }
  BlockInstance tween = blocks::add(p->block);
  if (tween == 0) return 0;
  Tween* t = VN_NEW_TAG(p->allocator, "add", Tween);
  t->block = leaf;
  t->instance = x;
  t->field = last.field_index;
  t->element_id = last.array_id;
  t->type = type;
  t->from = start;
  take_value(t->to, to, type);
  t->duration = duration;
  t->elapsed = 0.0;
  t->rate = 1.0;
  t->easing = easing;
  t->paused = false;
  vn::hash::set(p->tweens, (u64)tween, t);
  return tween;
}

void tick(BlockAnims pool, f64 dt) {
  Pool* p = pool_of(pool);
  if (!p || !usable_block(p)) return;
  struct Done {
    BlockInstance tween;
    bool invalid;
  };
  vn::Array<Done> done(vn::scratch_allocator());
  BlockStruct block = p->block;
  i32 n = instance_count(block);
  for (i32 k = 0; k < n; ++k) {
    BlockInstance tween = get_instance_at(block, k);
    Tween* t = tween_of(p, tween);
    if (!t || !target_valid(*t)) {
      vn::array::push(done, Done{tween, true});
      continue;
    }
    if (t->paused) continue;
    t->elapsed = std::fma(dt, t->rate, t->elapsed);
    f64 progress = t->duration > 0.0 ? t->elapsed / t->duration : 1.0;
    if (progress >= 1.0) {
      write_target(*t, t->to);
      vn::array::push(done, Done{tween, false});
    } else {
      write_target(*t, interpolate(t->type, t->from, t->to, ease(t->easing, progress)));
    }
  }
  for (const Done& d : done) {
    p = pool_of(pool);
    if (!p) return;
    end_tween(pool, p, d.tween, true, d.invalid);
  }
}

void pause(BlockAnims pool, BlockInstance tween) {
  if (Tween* t = tween_of(pool_of(pool), tween)) t->paused = true;
}

void resume(BlockAnims pool, BlockInstance tween) {
  if (Tween* t = tween_of(pool_of(pool), tween)) t->paused = false;
}

void stop(BlockAnims pool, BlockInstance tween) {
  Pool* p = pool_of(pool);
  Tween* t = tween_of(p, tween);
  if (!t) return;
  if (valid_block(t->block) && valid_instance(t->block, t->instance)) write_target(*t, t->to);
  end_tween(pool, pool_of(pool), tween, true, false);
}

void cancel(BlockAnims pool, BlockInstance tween) {
  Pool* p = pool_of(pool);
  if (!tween_of(p, tween)) return;
  end_tween(pool, p, tween, false, false);
}

void update_to(BlockAnims pool, BlockInstance tween, const BlockFieldValue& value) {
  Tween* t = tween_of(pool_of(pool), tween);
  if (!t) return;
  if (value.type == BlockFieldType::invalid) {
    spdlog::warn("vorn / blocks / anim / update_to: rejected FROM_CURRENT.\n");
    return;
  }
  take_value(t->to, value, t->type);
}

void update_from(BlockAnims pool, BlockInstance tween, const BlockFieldValue& value) {
  Tween* t = tween_of(pool_of(pool), tween);
  if (!t) return;
  if (value.type != BlockFieldType::invalid) {
    take_value(t->from, value, t->type);
    return;
  }
  if (!valid_block(t->block) || !valid_instance(t->block, t->instance)) return;
  t->from = current_value(t->block, t->instance, t->field, t->element_id);
  t->from.type = t->type;
}

void update_duration(BlockAnims pool, BlockInstance tween, f64 seconds) {
  if (Tween* t = tween_of(pool_of(pool), tween)) t->duration = seconds;
}

void update_easing(BlockAnims pool, BlockInstance tween, ID32 easing) {
  if (Tween* t = tween_of(pool_of(pool), tween)) t->easing = easing;
}

void reset_elapsed(BlockAnims pool, BlockInstance tween) {
  if (Tween* t = tween_of(pool_of(pool), tween)) t->elapsed = 0.0;
}

void retarget(BlockAnims pool, BlockInstance tween, const BlockFieldValue& value) {
  update_to(pool, tween, value);
  update_from(pool, tween, FROM_CURRENT);
  reset_elapsed(pool, tween);
}

bool is_active(BlockAnims pool, BlockInstance tween) {
  Tween* t = tween_of(pool_of(pool), tween);
  return t && !t->paused;
}

f64 get_progress(BlockAnims pool, BlockInstance tween) {
  Tween* t = tween_of(pool_of(pool), tween);
  if (!t) return 0.0;
  if (t->duration <= 0.0) return 1.0;
  f64 x = t->elapsed / t->duration;
  return x < 0.0 ? 0.0 : (x > 1.0 ? 1.0 : x);
}

void on_complete(BlockAnims pool, BlockInstance tween, CompleteFn callback) {
  if (Tween* t = tween_of(pool_of(pool), tween)) t->on_complete = std::move(callback);
}

}  // namespace vorn::blocks::anim
