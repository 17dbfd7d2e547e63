// Assets from scripts: the engine's asset databases (roots, records, listings, tags,
// references and needs-compile decisions), the assets loaders made into runtime objects, their
// compiled data and dev parcels, and the string table. Databases, handles and block rows are
// numbers; asset types, ids, tags and paths are their texts. A record is a Map with "id",
// "asset", "path", "ext", "subtype", "prefix", "root", "meta_uuid" and "is_folder".

import "vorn: blocks" for Block

class Assets {
  // --- databases
  foreign static db_init()
  foreign static db_destroy(db)
  foreign static db_default()
  foreign static db_default_set(db)
  foreign static db_set_mode(db, mode)
  foreign static db_compile(db)
  foreign static db_parse(bytes)
  foreign static db_commit(db)
  foreign static db_commit_post(db)
  foreign static db_commit_refs(db)
  // --- roots and records
  foreign static db_define_root(db, path, subpath, prefix)
  foreign static db_add_root_path(db, path, subpath, prefix)
  foreign static db_index_root(db, root)
  foreign static db_index_roots(db)
  foreign static db_root_index(db, prefix)
  foreign static watch_roots(db)
  foreign static db_add_ignore(db, patterns)
  foreign static db_add_item(db, root, path, is_folder)
  foreign static db_add_item_with_id(db, asset, path, is_folder)
  foreign static db_add_item_with_id(db, asset, path, is_folder, drop_times)
  foreign static db_make_item(db, root, path, is_folder)
  foreign static db_remove_item(db, asset)
  // --- lookups
  foreign static db_asset_from_path(db, path)
  foreign static db_asset_from_id(db, asset)
  foreign static db_asset_from_uuid(db, uuid)
  foreign static db_asset_get_root(db, asset)
  foreign static db_has(db, asset)
  foreign static db_is_folder(db, asset)
  // --- listing and queries
  foreign static list(db)
  foreign static list(db, ext)
  foreign static list(db, ext, subtype)
  foreign static list(db, ext, subtype, path_prefix)
  foreign static list_folders(db, prefix, by_path)
  foreign static list_folders_with(db, subtype)
  foreign static modified_folders(db, query, subtype)
  foreign static list_ids(db, type)
  foreign static filter_(db, block, instance)
  // --- tags
  foreign static db_list_tags(db)
  foreign static db_get_tags(db, asset)
  foreign static db_get_tagged(db, tag)
  foreign static db_get_tagged_from_list(db, tags)
  foreign static db_add_tags(db, asset, tags)
  foreign static db_remove_tags(db, asset, tags)
  foreign static db_tag_descendants(db, tag)
  foreign static db_tag_parent(tag)
  foreign static db_tag_root(tag)
  // --- references, dependencies and broken references
  foreign static db_reset_references(db, asset)
  foreign static db_add_reference(db, from, to)
  foreign static db_add_dependency(db, from, to)
  foreign static db_get_references(db, asset)
  foreign static db_get_referenced_by(db, asset)
  foreign static db_get_dependencies(db, asset)
  foreign static db_get_dependents(db, asset)
  foreign static db_add_broken(db, asset, text, flag)
  foreign static db_get_broken(db, asset)
  // --- needs-compile decisions: a query is a handler's version text, asked without a type,
  // so a compile it answers is recorded with unmodified(db, null, query, asset)
  foreign static modify(db, asset)
  foreign static db_begin_modified_view(db)
  foreign static db_end_modified_view(db)
  foreign static is_modified(db, query, asset)
  foreign static unmodified(db, type, version, asset)
  foreign static modified(db, query)
  foreign static modified(db, query, ext)
  foreign static modified(db, query, ext, subtype)
  foreign static modified(db, query, ext, subtype, path_prefix)
  foreign static db_changed(db)
  foreign static db_version_changed(db, type, version)
  foreign static db_get_asset_state_(db, block, instance)
  // --- loaded assets and their data
  foreign static dev_load_parcel(path, tag)
  foreign static has_data(type, id)
  foreign static get_data(type, id)
  foreign static get_id_from_handle(type, handle)
  foreign static get_handle(type, id)
  foreign static set_handle(type, id, handle)
  foreign static get_block(type)
  foreign static get_image(id)
  foreign static get_script(module)
  foreign static load_render_pipeline(name, path)
  foreign static get_material(id)
  foreign static has_material(id)
  foreign static has_material_basis(name)

  // The release runtime names the asset types of its entry; nothing more is needed of them.
  static handle_loaders(types) {
    if (!(types is List)) Fiber.abort("Assets.handle_loaders expects a list of asset type names")
  }
}

// The string table: texts kept under their ids so that ids can be shown again.
class Strings {
  foreign static add_(id, text)
  foreign static get(id)
}

// Fields of the rows below by name; an array field reads and writes as a List.
class AssetRow {
  static get(block, instance, name) {
    var field = Block.field_index(block, name)
    if (field < 0) return null
    if (!Block.field_is_array(block, field)) return Block.field_get(block, instance, field)
    var out = []
    for (i in 0...Block.field_array_count(block, instance, field)) out.add(Block.field_get(block, instance, field, i))
    return out
  }
  static set(block, instance, name, value) {
    var field = Block.field_index(block, name)
    if (field < 0) Fiber.abort("the row has no field `%(name)`")
    if (!(value is List)) return Block.field_set(block, instance, field, value)
    Block.field_array_resize(block, instance, field, value.count)
    for (i in 0...value.count) Block.field_set(block, instance, field, i, value[i])
  }
}

// The row of a query for Assets.filter_: which records to take (texts empty for any), and
// the assets found, in database order, with the milliseconds it took.
class AssetQuery {
  static type { "vorn: assets/query.block" }
  static definition {
    return "block = { fields = [
      { name = \"ext\" type = \"string\" }
      { name = \"subtype\" type = \"string\" }
      { name = \"root\" type = \"string\" }
      { name = \"id_pattern\" type = \"string\" }
      { name = \"path_pattern\" type = \"string\" }
      { name = \"type\" type = \"string\" }
      { name = \"version\" type = \"string\" }
      { name = \"all_tags\" type = \"[string]\" count = 0 default = [] }
      { name = \"any_tags\" type = \"[string]\" count = 0 default = [] }
      { name = \"exclude_tags\" type = \"[string]\" count = 0 default = [] }
      { name = \"min_references\" type = \"number\" default = -1 }
      { name = \"max_references\" type = \"number\" default = -1 }
      { name = \"min_referenced_by\" type = \"number\" default = -1 }
      { name = \"max_referenced_by\" type = \"number\" default = -1 }
      { name = \"folder_mode\" type = \"number\" default = 0 }
      { name = \"limit\" type = \"number\" default = 0 }
      { name = \"results\" type = \"[id32]\" count = 0 default = [] }
      { name = \"elapsed_ms\" type = \"number\" default = -1 }
    ] }"
  }
  static define() {
    if (!Block.has(type)) Block.define(type, definition)
  }

  construct new() {
    AssetQuery.define()
    _block = Block.create(AssetQuery.type)
    _instance = Block.add(_block, 1)
  }
  block { _block }
  instance { _instance }
  // A field by name ("ext", "all_tags", ...); array fields are Lists.
  [name] { AssetRow.get(_block, _instance, name) }
  [name]=(value) { AssetRow.set(_block, _instance, name, value) }
  // Runs the query on a database: the assets found.
  run(db) {
    Assets.filter_(db, _block, _instance)
    return this["results"]
  }
  destroy() { Block.destroy(_block) }
}

// The row Assets.db_get_asset_state_ fills for one asset: whether it was found, its path,
// its recorded compile (time and content hash), the time it was indexed with, the dirty mark,
// and its file now (exists, time, content hash).
class AssetState {
  static type { "vorn: assets/state.block" }
  static definition {
    return "block = { fields = [
      { name = \"asset\" type = \"id32\" }
      { name = \"found\" type = \"boolean\" }
      { name = \"path\" type = \"string\" }
      { name = \"compiled_time\" type = \"number\" }
      { name = \"compiled_hash\" type = \"string\" }
      { name = \"recorded_time\" type = \"number\" }
      { name = \"dirty\" type = \"boolean\" }
      { name = \"file_exists\" type = \"boolean\" }
      { name = \"file_time\" type = \"number\" }
      { name = \"file_hash\" type = \"string\" }
    ] }"
  }
  static define() {
    if (!Block.has(type)) Block.define(type, definition)
  }

  construct new() {
    AssetState.define()
    _block = Block.create(AssetState.type)
    _instance = Block.add(_block, 1)
  }
  block { _block }
  instance { _instance }
  [name] { AssetRow.get(_block, _instance, name) }
  // Fills the row for the asset from a database; the row itself answers.
  read(db, asset) {
    Block.field_set_path(_block, _instance, "asset", asset)
    Assets.db_get_asset_state_(db, _block, _instance)
    return this
  }
  destroy() { Block.destroy(_block) }
}
