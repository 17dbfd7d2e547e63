// Variants (tagged second values of field elements) and pushed option lists.

#include "core/runtime/core/vn/memory.h"
#include "core/runtime/strings/vorn.strings.intern.h"
#include "core/runtime/vn/vorn.vn.h"
#include "core/runtime/blocks/vorn.blocks.internal.h"

namespace vorn::blocks {

using namespace detail;

namespace {

const char* text_of(ID32 id) {
  const char* t = strings::get(id);
  return t ? t : "?";
}

u64 variant_key(BlockInstance instance, ID32 field, const BlockElementId& element, ID32 tag) {
  u64 h = core::hash_64(&instance, 4);
  h = core::hash_64_combine(h, core::hash_64(&field, 4));
  h = core::hash_64_combine(h, core::hash_64(element.id, 7));
  return core::hash_64_combine(h, core::hash_64(&tag, 4));
}

u64 key_of(const BlockVariant& v) { return variant_key(v.instance, v.field, v.element, v.tag); }

// The element id a call names: zero for a field that is not an array or element -1.
BlockElementId element_of(BlockStructData* d, BlockInstance instance, i32 field, i32 element) {
  BlockElementId id = {};
  if (element >= 0 && d->field_instances.items[field].is_array) {
    i32 n = field_array_count(d->handle, instance, field);
    VORN_ASSERT_MSG(element < n, "element < field_array_count");
    if (element < n) id = field_array_get_element_id(d->handle, instance, field, element);
  }
  return id;
}

// Removes every entry the predicate picks; keys first, the table moves on removal.
template <typename Pred>
void remove_where(BlockStructData* d, Pred pick) {
  touch(d);
  if (!d->extras || vn::hash::size(d->extras->variants) == 0) return;
  vn::Hash<BlockVariant>& variants = d->extras->variants;
  vn::Array<u64> keys(vn::scratch_allocator());
  for (const auto& e : variants)
    if (pick(e.value)) vn::array::push(keys, e.key);
  for (u64 k : keys) vn::hash::remove(variants, k);
}

}  // namespace

namespace detail {

void drop_row_variants(BlockStructData* d, BlockInstance instance) {
  remove_where(d, [&](const BlockVariant& v) { return v.instance == instance; });
}

void store_variant(BlockStructData* d, const BlockVariant& v) {
  touch(d);
  vn::hash::set(extras_for(d).variants, key_of(v), v);
}

void drop_field_variants(BlockStructData* d, BlockInstance instance, ID32 field) {
  remove_where(d, [&](const BlockVariant& v) { return v.field == field && (instance == 0 || v.instance == instance); });
}

void copy_row_variants(BlockStructData* into, BlockInstance into_instance, const BlockStructData* from,
                       BlockInstance from_instance, ID32 field, bool keep_live) {
  const vn::Hash<BlockVariant>& variants = extras_of(from).variants;
  if (vn::hash::size(variants) == 0) return;
  vn::Array<BlockVariant> picked(vn::scratch_allocator());
  for (const auto& e : variants) {
    if (e.value.instance == from_instance && (field == 0 || e.value.field == field)) vn::array::push(picked, e.value);
  }
  if (picked.count == 0) return;
  vn::Hash<BlockVariant>& to = extras_for(into).variants;
  for (BlockVariant v : picked) {
    v.instance = into_instance;
    u64 key = key_of(v);
    if (keep_live) {
      const BlockVariant* old = vn::hash::get_ptr(to, key);
      if (old && old->level == (u8)BlockFieldModifiedKind::live) continue;
    }
    vn::hash::set(to, key, v);
  }
}

void drop_row_options(BlockStructData* d, BlockInstance instance) {
  touch(d);
  if (!d->extras || vn::hash::size(d->extras->custom_options) == 0) return;
  vn::Hash<CustomOptions*>& options = d->extras->custom_options;
  for (i32 f = 0; f < field_total(d); ++f) {
    u64 key = custom_options_key(instance, d->field_id.items[f]);
    CustomOptions* list = vn::hash::get(options, key, (CustomOptions*)nullptr);
    if (!list) continue;
    VN_DELETE(d->allocator, list);
    vn::hash::remove(options, key);
  }
}

void free_custom_options(BlockStructData* d) {
  if (!d->extras) return;
  for (auto& e : d->extras->custom_options) VN_DELETE(d->allocator, e.value);
  vn::hash::clear(d->extras->custom_options);
}

}  // namespace detail

// --- variants --------------------------------------------------------------------------

ID32 variant_tag(const char* text) {
  if (!text) return 0;
  char buf[1024];
  i32 n = vn_canonical_tags(text, (i32)strlen(text), buf, (i32)sizeof(buf), nullptr);
  if (n > 0) return strings::add(buf, (u32)n);
  spdlog::error("vorn / blocks / variant / `{}` is not a valid variant tag\n", text);
  return 0;
}

const BlockVariant* find_variant(const BlockStructData* d, BlockInstance instance, ID32 field, const BlockElementId& element, ID32 tag) {
  if (!d->extras || vn::hash::size(d->extras->variants) == 0) return nullptr;
  return vn::hash::get_ptr(d->extras->variants, variant_key(instance, field, element, tag));
}

bool variant_has(BlockStruct block, BlockInstance instance, i32 field, i32 element, ID32 tag) {
  BlockStructData* d = data_of(block);
  if (!d || tag == 0 || field < 0 || field >= field_total(d)) return false;
  return find_variant(d, instance, d->field_id.items[field], element_of(d, instance, field, element), tag) != nullptr;
}

BlockFieldValue variant_value(BlockStruct block, BlockInstance instance, i32 field, i32 element, ID32 tag) {
  BlockStructData* d = data_of(block);
  if (!d) return BlockFieldValue();
  if (tag != 0 && field >= 0 && field < field_total(d)) {
    if (const BlockVariant* v = find_variant(d, instance, d->field_id.items[field], element_of(d, instance, field, element), tag)) {
      BlockFieldValue out;
      out.type = v->type;
      memcpy(out.as.bytes, v->value, sizeof(v->value));
      return out;
    }
  }
  return field_value_at(block, instance, field, element < 0 ? 0 : element);
}

bool can_hold_variant(BlockStructData* d, BlockInstance instance, i32 field, ID32 tag) {
  if (tag == 0 || field < 0 || field >= field_total(d) || is_removed(d, field)) return false;
  if (!valid_instance(d->handle, instance)) {
    spdlog::error("vorn / blocks / variant / instance `{}` is not live in block `{}`\n", instance, text_of(d->type.source));
    return false;
  }
  BlockFieldType t = d->field_type.items[field];
  if (t == BlockFieldType::curve || t == BlockFieldType::object || t == BlockFieldType::link) {
    spdlog::error("vorn / blocks / variant / field `{}` in `{}` is a type that can't hold a variant value\n",
                  text_of(d->field_id.items[field]), text_of(d->type.source));
    return false;
  }
  return true;
}

bool transient_ignored(BlockStruct block, BlockInstance instance) {
  BlockStructData* d = data_of(block);
  if (!d) return false;
  i32 row = row_of(d, instance);
  if (row < 1 || row > d->count) return false;
  BlockInstance rx = instance;
  BlockStructData* root = root_of(d, rx);
  i32 rr = row_of(root, rx);
  return rr >= 1 && rr <= root->count && root->slots._items.items[rr].transient == 2;
}

// Whether the variant write is taken; the reason is logged when not.
bool variant_write_ok(BlockStructData* d, BlockInstance instance, i32 field, ID32 tag, const BlockFieldValue& value) {
  if (!d || !can_hold_variant(d, instance, field, tag)) return false;
  if (value.type != d->field_type.items[field]) {
    spdlog::error("vorn / blocks / variant / value type doesn't match field `{}` in `{}`\n", text_of(d->field_id.items[field]),
                  text_of(d->type.source));
    return false;
  }
  return true;
}

void variant_set(BlockStruct block, BlockInstance instance, i32 field, i32 element, ID32 tag, const BlockFieldValue& value) {
  BlockStructData* d = data_of(block);
  if (!variant_write_ok(d, instance, field, tag, value)) return;
  touch(d);
  BlockElementId el = element_of(d, instance, field, element);
  u64 change_index = next_change_id();
  ID32 change_id = core::random_id32();
  history_record(events::field_set, block, instance, field, element, change_index, change_id);
  d = data_of(block);
  BlockVariant v;
  memset(&v, 0, sizeof(v));
  v.instance = instance;
  v.field = d->field_id.items[field];
  v.element = el;
  v.tag = tag;
  v.level = transient_ignored(block, instance) ? 0 : (u8)current_write_kind();
  v.type = value.type;
  memcpy(v.value, value.as.bytes, (size_t)type_size(value.type));
  vn::hash::set(extras_for(d).variants, key_of(v), v);
  emit(events::field_set, block, instance, field, element, change_index, change_id);
}

void variant_remove(BlockStruct block, BlockInstance instance, i32 field, i32 element, ID32 tag) {
  BlockStructData* d = data_of(block);
  if (!d || tag == 0 || field < 0 || field >= field_total(d) || !variant_has(block, instance, field, element, tag)) return;
  touch(d);
  BlockElementId el = element_of(d, instance, field, element);
  u64 change_index = next_change_id();
  ID32 change_id = core::random_id32();
  history_record(events::field_set, block, instance, field, element, change_index, change_id);
  d = data_of(block);
  if (d->extras) vn::hash::remove(d->extras->variants, variant_key(instance, d->field_id.items[field], el, tag));
  emit(events::field_set, block, instance, field, element, change_index, change_id);
}

void variant_entries(const BlockStructData* d, BlockInstance instance, ID32 field, vn::Array<BlockVariant>& out) {
  for (const auto& e : extras_of(d).variants)
    if (e.value.instance == instance && e.value.field == field) vn::array::push(out, e.value);
}

i32 variant_tags(BlockStruct block, BlockInstance instance, i32 field, u32* tags, i32 capacity) {
  BlockStructData* d = data_of(block);
  if (!d || field < 0 || field >= field_total(d)) return 0;
  vn::Array<BlockVariant> found(vn::scratch_allocator());
  variant_entries(d, instance, d->field_id.items[field], found);
  if (tags) {
    for (i32 i = 0; i < capacity && (u64)i < found.count; ++i) tags[i] = found.items[i].tag;
  }
  return (i32)found.count;
}

bool variant_has_by_path(BlockStruct block, BlockInstance instance, const BlockFieldPath& path, ID32 tag) {
  BlockStruct leaf;
  BlockInstance x;
  i32 f, e;
  return path_target(block, instance, path, leaf, x, f, e, false) && variant_has(leaf, x, f, e, tag);
}

BlockFieldValue variant_value_by_path(BlockStruct block, BlockInstance instance, const BlockFieldPath& path, ID32 tag) {
  BlockStruct leaf;
  BlockInstance x;
  i32 f, e;
  if (!path_target(block, instance, path, leaf, x, f, e, false)) return BlockFieldValue();
  return variant_value(leaf, x, f, e, tag);
}

void variant_set_by_path(BlockStruct block, BlockInstance instance, const BlockFieldPath& path, ID32 tag, const BlockFieldValue& value) {
  BlockStruct leaf;
  BlockInstance x;
  i32 f, e;
  // Checked on the leaf as it reads before the children on the way are made: a refused write
  // makes nothing.
  if (path_target(block, instance, path, leaf, x, f, e, false) && !variant_write_ok(data_of(leaf), x, f, tag, value)) return;
  if (path_target(block, instance, path, leaf, x, f, e)) variant_set(leaf, x, f, e, tag, value);
}

void variant_remove_by_path(BlockStruct block, BlockInstance instance, const BlockFieldPath& path, ID32 tag) {
  // Looked up first without making the children on the way: a tag never set is no write.
  if (!variant_has_by_path(block, instance, path, tag)) return;
  BlockStruct leaf;
  BlockInstance x;
  i32 f, e;
  if (path_target(block, instance, path, leaf, x, f, e)) variant_remove(leaf, x, f, e, tag);
}

// --- pushed options --------------------------------------------------------------------

u64 custom_options_key(BlockInstance instance, ID32 field) {
  return core::hash_64_combine(core::hash_64(&instance, 4), core::hash_64(&field, 4));
}

CustomOptions* find_custom_options(BlockStructData* d, BlockInstance instance, i32 field) {
  const vn::Hash<CustomOptions*>& options = extras_of(d).custom_options;
  if (vn::hash::size(options) == 0) return nullptr;
  ID32 id = d->field_id.items[field];
  CustomOptions* list = vn::hash::get(options, custom_options_key(instance, id), (CustomOptions*)nullptr);
  if (!list) list = vn::hash::get(options, custom_options_key(0, id), (CustomOptions*)nullptr);
  return list;
}

namespace {

BlockStructData* option_field(BlockStruct block, i32 field) {
  BlockStructData* d = data_of(block);
  VORN_ASSERT_MSG(d, "root");
  VORN_ASSERT_MSG(field >= 0 && field < field_total(d), "field_index >= 0 && field_index < vn::array::size(root->field_id)");
  if (!d || field < 0 || field >= field_total(d)) return nullptr;
  return d;
}

}  // namespace

void field_get_options(BlockStruct block, BlockInstance instance, i32 field, vn::Array<ID32>& out) {
  BlockStructData* d = option_field(block, field);
  if (!d || d->field_type.items[field] != BlockFieldType::option) return;
  if (CustomOptions* list = find_custom_options(d, instance, field)) {
    vn::array::append(out, list->values);
    return;
  }
  field_get_options(block, field, out);
}

ID32 field_get_option_tag(BlockStruct block, BlockInstance instance, i32 field, i32 option, ID32 key) {
  BlockStructData* d = option_field(block, field);
  if (!d || d->field_type.items[field] != BlockFieldType::option) return 0;
  CustomOptions* list = find_custom_options(d, instance, field);
  if (!list) return declared_option_tag(block, field, option, key);
  if (option < 0 || (u64)option >= list->values.count) return 0;
  i32 begin = list->tag_start.items[option];
  i32 end = (u64)option + 1 < list->tag_start.count ? list->tag_start.items[option + 1] : (i32)list->tag_keys.count;
  for (i32 i = begin; i < end; ++i)
    if (list->tag_keys.items[i] == key) return list->tag_values.items[i];
  return 0;
}

void push_option(BlockStruct block, BlockInstance instance, i32 field, ID32 value, const vn::Array<ID32>& tag_keys,
                 const vn::Array<ID32>& tag_values) {
  touch_block(block);
  BlockStructData* d = option_field(block, field);
  VORN_ASSERT_MSG(vn::array::size(tag_keys) == vn::array::size(tag_values), "vn::array::size(tag_keys) == vn::array::size(tag_values)");
  if (!d || tag_keys.count != tag_values.count) return;
  if (d->field_type.items[field] != BlockFieldType::option) {
    spdlog::warn("vorn / blocks / push_option / field `{}` is not an option field\n", text_of(d->field_id.items[field]));
    return;
  }
  if (instance != 0 && !valid_instance(block, instance)) return;
  u64 key = custom_options_key(instance, d->field_id.items[field]);
  vn::Hash<CustomOptions*>& options = extras_for(d).custom_options;
  CustomOptions* list = vn::hash::get(options, key, (CustomOptions*)nullptr);
  if (!list) {
    list = VN_NEW_TAG(d->allocator, "push_option", CustomOptions, d->allocator);
    vn::hash::set(options, key, list);
  }
  vn::array::push(list->values, value);
  vn::array::push(list->tag_start, (i32)list->tag_keys.count);
  vn::array::append(list->tag_keys, tag_keys);
  vn::array::append(list->tag_values, tag_values);
}

void clear_options(BlockStruct block, BlockInstance instance, i32 field) {
  touch_block(block);
  BlockStructData* d = option_field(block, field);
  if (!d || !d->extras) return;
  u64 key = custom_options_key(instance, d->field_id.items[field]);
  CustomOptions* list = vn::hash::get(d->extras->custom_options, key, (CustomOptions*)nullptr);
  if (!list) return;
  VN_DELETE(d->allocator, list);
  vn::hash::remove(d->extras->custom_options, key);
}

BlockStruct path_leaf_field(BlockStruct block, BlockInstance& instance, const BlockFieldPath& path, i32& field) {
  field = -1;
  if (path.count == 0 || (path.count > 1 && instance == 0)) return 0;
  BlockStruct leaf = field_path_leaf(block, instance, path);
  if (leaf) field = path.path[path.count - 1].field_index;
  return leaf;
}

void field_path_get_options(BlockStruct block, BlockInstance instance, const BlockFieldPath& path, vn::Array<ID32>& out) {
  i32 f;
  BlockStruct leaf = path_leaf_field(block, instance, path, f);
  if (leaf) field_get_options(leaf, instance, f, out);
}

ID32 field_path_get_option_tag(BlockStruct block, BlockInstance instance, const BlockFieldPath& path, i32 option, ID32 key) {
  i32 f;
  BlockStruct leaf = path_leaf_field(block, instance, path, f);
  return leaf ? field_get_option_tag(leaf, instance, f, option, key) : 0;
}

void push_option_by_path(BlockStruct block, BlockInstance instance, const BlockFieldPath& path, ID32 value,
                         const vn::Array<ID32>& tag_keys, const vn::Array<ID32>& tag_values) {
  i32 f;
  BlockStruct leaf = path_leaf_field(block, instance, path, f);
  if (leaf) push_option(leaf, instance, f, value, tag_keys, tag_values);
}

void clear_options_by_path(BlockStruct block, BlockInstance instance, const BlockFieldPath& path) {
  i32 f;
  BlockStruct leaf = path_leaf_field(block, instance, path, f);
  if (leaf) clear_options(leaf, instance, f);
}

}  // namespace vorn::blocks
