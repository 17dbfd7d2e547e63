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
  // The release parcel of this run's start-up build, written to `path`: true, or false with
  // the reason logged.
  foreign static write_release_parcel(path)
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
  // --- compiles: requests are checked whole first (a wrong one is a fiber error naming its
  // index); each answer is one Bool per request, in order
  // An image request: [name, [source paths], block, instance, output path, image type].
  foreign static compile_images(requests)
  // A font request: [font path, output path, page size, glyph size, distance radius,
  // [[first, last] code points], [[first, last] glyph indices], pixel snap].
  foreign static compile_fonts(requests, verbose, debug_pages)
  // Fills an AsepriteRow from the file its "source_path" names.
  foreign static parse_aseprite_(block, instance)
  // Builds every item of a ShaderBuild row and writes its "results" and "total_ms".
  foreign static compile_shaders_(block, instance)
  // [import, asset or null, error or null] for each import of a shader asset, in source order.
  foreign static shader_imports(db, asset)
  // --- meshes from source scenes (FBX, OBJ, glTF, GLB): each compile answers whether its file
  // was written. Paths are relative to the project folder (".." may not leave it); the sources
  // of a mesh asset's levels and of skeletons and clips are assets of the default database.
  foreign static compile_mesh(asset, block, instance, output)
  foreign static compile_mesh_skeleton(asset, block, instance, output)
  // The clip row's "from", "name", "start" and "end", sampled on the skeleton under
  // `skeleton_root` of the asset `skeleton_source`.
  foreign static compile_mesh_clip(asset, block, instance, skeleton_source, skeleton_root, output)
  foreign static compile_mesh_node_anim(source, name, output)
  // One Map per material (its "name" and properties), null when the scene cannot be read.
  foreign static get_mesh_materials(source)
  foreign static get_mesh_clip_list(source)
  foreign static get_mesh_node_anim_list(source)
  foreign static get_mesh_skeleton_roots(source)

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

// A shader build request: the items to compile (source, output, targets, import folders by
// namespace, options) and, after run(), one result per item with the milliseconds of all.
class ShaderBuild {
  static type { "vorn: assets/shader_build.block" }
  static definition {
    return "block = {
      types = [
        { name = \"ImportPath\" fields = [
            { name = \"namespace\" type = \"id32\" }
            { name = \"dir\" type = \"id32\" }
          ] }
        { name = \"Item\" fields = [
            { name = \"source_path\" type = \"id32\" }
            { name = \"output_path\" type = \"id32\" }
            { name = \"debug_out_dir\" type = \"id32\" }
            { name = \"targets\" type = \"[id32]\" count = 0 default = [] }
            { name = \"import_paths\" type = \"[.ImportPath]\" count = 0 default = [] }
            { name = \"debug\" type = \"boolean\" default = false }
            { name = \"release\" type = \"boolean\" default = false }
            { name = \"verbosity\" type = \"number\" default = 0 }
          ] }
        { name = \"Result\" fields = [
            { name = \"success\" type = \"boolean\" default = false }
            { name = \"error_text\" type = \"id32\" }
            { name = \"compile_ms\" type = \"number\" default = 0 }
          ] }
      ]
      fields = [
        { name = \"parallel\" type = \"boolean\" default = true }
        { name = \"items\" type = \"[.Item]\" count = 0 default = [] }
        { name = \"results\" type = \"[.Result]\" count = 0 default = [] }
        { name = \"total_ms\" type = \"number\" default = -1 }
      ]
    }"
  }
  static define() {
    if (!Block.has(type)) Block.define(type, definition)
  }

  construct new() {
    ShaderBuild.define()
    _block = Block.create(ShaderBuild.type)
    _instance = Block.add(_block, 1)
    _count = 0
  }
  block { _block }
  instance { _instance }
  [name] { AssetRow.get(_block, _instance, name) }
  [name]=(value) { AssetRow.set(_block, _instance, name, value) }
  // Appends an item: targets a List of names, imports a Map of namespace to folder, options a
  // Map that may hold "debug", "release", "verbosity" and "debug_out_dir".
  add(source, output, targets, imports, options) {
    var items = Block.field_index(_block, "items")
    Block.field_array_resize(_block, _instance, items, _count + 1)
    var item = Block.field_get(_block, _instance, items, _count)
    var row = Block.get_at(item, 0)
    AssetRow.set(item, row, "source_path", source)
    AssetRow.set(item, row, "output_path", output)
    AssetRow.set(item, row, "targets", targets)
    var pairs = Block.field_index(item, "import_paths")
    Block.field_array_resize(item, row, pairs, imports.count)
    var k = 0
    for (entry in imports) {
      var pair = Block.field_get(item, row, pairs, k)
      AssetRow.set(pair, Block.get_at(pair, 0), "namespace", entry.key)
      AssetRow.set(pair, Block.get_at(pair, 0), "dir", entry.value)
      k = k + 1
    }
    for (key in ["debug", "release", "verbosity", "debug_out_dir"]) {
      if (options != null && options.containsKey(key)) AssetRow.set(item, row, key, options[key])
    }
    _count = _count + 1
    return this
  }
  // Compiles every item: a List of [success, error text, milliseconds], one per item.
  run() {
    Assets.compile_shaders_(_block, _instance)
    var out = []
    for (i in 0...Block.field_path_array_count(_block, _instance, "results")) {
      var at = "results.%(i)."
      out.add([Block.field_get_path(_block, _instance, at + "success"),
               Block.field_get_path(_block, _instance, at + "error_text"),
               Block.field_get_path(_block, _instance, at + "compile_ms")])
    }
    return out
  }
  destroy() { Block.destroy(_block) }
}

// The data row of one sprite-editor file: its canvas, frames (duration and pixel-buffer
// handles), tags, slices, layers and palette, filled by read(path).
class AsepriteRow {
  static type { "vorn: assets/aseprite.block" }
  static definition {
    return "block = {
      types = [
        { name = \"Frame\" fields = [
            { name = \"duration_ms\" type = \"number\" default = 0 }
            { name = \"pixels\" type = \"number\" default = 0 }
            { name = \"indices\" type = \"number\" default = 0 }
          ] }
        { name = \"Tag\" fields = [
            { name = \"name\" type = \"id32\" }
            { name = \"from\" type = \"number\" default = 0 }
            { name = \"to\" type = \"number\" default = 0 }
            { name = \"direction\" type = \"number\" default = 0 }
            { name = \"repeat\" type = \"number\" default = 0 }
          ] }
        { name = \"Slice\" fields = [
            { name = \"name\" type = \"id32\" }
            { name = \"has_pivot\" type = \"boolean\" default = false }
            { name = \"pivot_x\" type = \"number\" default = 0 }
            { name = \"pivot_y\" type = \"number\" default = 0 }
          ] }
        { name = \"Layer\" fields = [
            { name = \"name\" type = \"id32\" }
            { name = \"opacity\" type = \"number\" default = 0 }
            { name = \"blend\" type = \"number\" default = 0 }
            { name = \"visible\" type = \"boolean\" default = false }
            { name = \"group\" type = \"boolean\" default = false }
          ] }
        { name = \"PaletteEntry\" fields = [
            { name = \"name\" type = \"id32\" }
            { name = \"color\" type = \"float4\" }
          ] }
      ]
      fields = [
        { name = \"source_path\" type = \"id32\" }
        { name = \"success\" type = \"boolean\" default = false }
        { name = \"width\" type = \"number\" default = 0 }
        { name = \"height\" type = \"number\" default = 0 }
        { name = \"depth\" type = \"number\" default = 0 }
        { name = \"transparent_index\" type = \"number\" default = 0 }
        { name = \"frames\" type = \"[.Frame]\" count = 0 default = [] }
        { name = \"tags\" type = \"[.Tag]\" count = 0 default = [] }
        { name = \"slices\" type = \"[.Slice]\" count = 0 default = [] }
        { name = \"layers\" type = \"[.Layer]\" count = 0 default = [] }
        { name = \"palette\" type = \"[.PaletteEntry]\" count = 0 default = [] }
      ]
    }"
  }
  static define() {
    if (!Block.has(type)) Block.define(type, definition)
  }

  construct new() {
    AsepriteRow.define()
    _block = Block.create(AsepriteRow.type)
    _instance = Block.add(_block, 1)
  }
  block { _block }
  instance { _instance }
  [name] { AssetRow.get(_block, _instance, name) }
  // Reads the file into the row; the row's "success" answers.
  read(path) {
    Block.field_set_path(_block, _instance, "source_path", path)
    Assets.parse_aseprite_(_block, _instance)
    return Block.field_get_path(_block, _instance, "success")
  }
  // One field of element i of an array field ("frames", "tags", ...).
  at(field, i, name) { Block.field_get_path(_block, _instance, "%(field).%(i).%(name)") }
  destroy() { Block.destroy(_block) }
}
