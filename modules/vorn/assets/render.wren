// Render from scripts: paths of layers, views, submission of render sets, the sets and their
// queries, named definitions, raw buffers, block packing, capabilities and the window (class
// Render), and GPU images (class Image). Engine objects are numbers holding tagged handles;
// 0 means none. The layer, pass and image description classes are read by field position, so
// their fields keep the order they are declared in.

import "vorn: blocks" for Block

class Render {
  // Attachment targets besides resource names and images.
  static disable { 0x400000 }
  static view_target { 0x200000 }
  static load_clear { 2 }
  static store_resolve { 2 }
  static bvh_aabb_only { 0 }
  static bvh_full { 1 }

  // Paths and layers.
  foreign static create_path()
  foreign static destroy_path(path)
  foreign static valid_path(path)
  foreign static path_remove(path, name)
  foreign static path_update_(path, name, desc)
  foreign static path_add_render_layer_(path, name, desc)
  foreign static path_add_render_layers_(path, name, include, exclude, desc)
  foreign static path_add_pass_layer_(path, name, desc)
  foreign static path_add_compute_layer_(path, compute, name, groups, bindings)
  foreign static define_resource(name, image)
  foreign static undefine_resource(name)
  foreign static resource_get_image(name)
  static path_update(path, name, desc) { path_update_(path, name, desc) }
  static path_add_render_layer(path, name, desc) { path_add_render_layer_(path, name, desc) }
  static path_add_render_layer(path, name, include, exclude, desc) { path_add_render_layers_(path, name, include, exclude, desc) }
  static path_add_pass_layer(path, name, desc) { path_add_pass_layer_(path, name, desc) }
  // bindings: a flat list of [first name, second name, third name, resource] groups.
  static path_add_compute_layer(path, compute, name, groups, bindings) { path_add_compute_layer_(path, compute, name, groups, bindings) }

  // Views: target name, region [x, y, w, h], projection and camera transform (Floats), near,
  // far and flags (null for none).
  foreign static create_render_view_(target, region, projection, camera, near, far, flags)
  foreign static destroy_render_view(view)
  foreign static render_view_set_(view, target, region, projection, camera, near, far, flags)
  foreign static render_view_set_target_(view, target, region, flags)
  foreign static view_set_data(view, index, value)
  foreign static view_set_data(view, index, component, value)
  foreign static view_get_data(view, index)
  static create_render_view(target, region, projection, camera, near, far, flags) { create_render_view_(target, region, projection, camera, near, far, flags) }
  static render_view_set(view, target, region, projection, camera, near, far, flags) { render_view_set_(view, target, region, projection, camera, near, far, flags) }
  static render_view_set_target(view, target, region, flags) { render_view_set_target_(view, target, region, flags) }

  // Submission into this frame, or at once (wait: the Bool true waits for the GPU).
  foreign static submit_(set, path, target, region, projection, camera, flags)
  foreign static submit_now_(set, path, target, region, projection, camera, flags, wait)
  foreign static submit_view_(set, path, view)
  foreign static submit_now_view_(set, path, view, wait)
  static submit(set, path, target, region, projection, camera, flags) { submit_(set, path, target, region, projection, camera, flags) }
  static submit_now(set, path, target, region, projection, camera, flags, wait) { submit_now_(set, path, target, region, projection, camera, flags, wait) }
  static submit_view(set, path, view) { submit_view_(set, path, view) }
  static submit_now_view(set, path, view, wait) { submit_now_view_(set, path, view, wait) }

  // Render sets.
  foreign static create_set()
  foreign static destroy_set(set)
  foreign static valid_set(set)
  foreign static set_add(set, geometry)
  foreign static set_remove(set, geometry)
  foreign static set_get_geometry(set, list)
  foreign static set_get_count(set)
  foreign static set_bvh_set_type(set, type)
  foreign static set_bvh_force_sync(set)
  foreign static set_watch_changes(set, watch)
  foreign static set_is_watched(set)
  foreign static set_geo_state(set, state, geometry, on)
  foreign static set_get_geo_state(set, state, geometry)
  foreign static set_state_filter(set, state, target)
  foreign static set_inherit_states(set, source)
  foreign static set_bvh_ray_closest_(set, origin, direction, max_distance)
  foreign static set_bvh_ray_closest_(set, origin, direction, max_distance, all_sets)
  foreign static set_bvh_ray_all_(set, origin, direction, max_distance)
  foreign static set_bvh_ray_all_(set, origin, direction, max_distance, all_sets)
  foreign static set_bvh_query_aabb(set, list, min, max)
  foreign static set_bvh_query_aabb_into(set, min, max, skip_state, point, ratio, target)
  foreign static set_bvh_any_aabb(set, min, max)
  foreign static set_bvh_bounds(set, list)
  foreign static set_bvh_bounds_in_(set, matrix, list)
  foreign static set_bvh_frustum_bounds_in_(set, frustum, matrix, list)
  foreign static set_bvh_query_frustum(set, list, frustum)
  foreign static set_get_nearest_vertices_screen_(set, view_projection, point, size, radius, max_count)
  foreign static set_bvh_geo_triangle_count(set, geometry)
  // A block of one RayHit row, or 0 when nothing is hit.
  static set_bvh_ray_closest(set, origin, direction, max_distance) { set_bvh_ray_closest_(set, origin, direction, max_distance) }
  static set_bvh_ray_closest(set, origin, direction, max_distance, all_sets) { set_bvh_ray_closest_(set, origin, direction, max_distance, all_sets) }
  // A block of RayHit rows, nearest first, or null when nothing is hit.
  static set_bvh_ray_all(set, origin, direction, max_distance) { set_bvh_ray_all_(set, origin, direction, max_distance) }
  static set_bvh_ray_all(set, origin, direction, max_distance, all_sets) { set_bvh_ray_all_(set, origin, direction, max_distance, all_sets) }
  static set_bvh_bounds_in(set, matrix, list) { set_bvh_bounds_in_(set, matrix, list) }
  static set_bvh_frustum_bounds_in(set, frustum, matrix, list) { set_bvh_frustum_bounds_in_(set, frustum, matrix, list) }
  // A block of NearestVertex rows, nearest first, or null when none.
  static set_get_nearest_vertices_screen(set, view_projection, point, size, radius, max_count) { set_get_nearest_vertices_screen_(set, view_projection, point, size, radius, max_count) }

  // Definitions and compute.
  foreign static define_vertex_format_(name, list)
  foreign static undefine_vertex_format(name)
  foreign static define_sampler_state_(name, list)
  foreign static undefine_sampler_state(name)
  foreign static define_compute(name, library, function, input_blocks)
  foreign static undefine_compute(name)
  foreign static dispatch(library, function, x, y, z)
  // [n, then n of (name, format, offset, slot), m, then m slot values]
  static define_vertex_format(name, list) { define_vertex_format_(name, list) }
  // [address u, v, w, min filter, mag filter, mip filter, compare (Bool), compare function]
  static define_sampler_state(name, list) { define_sampler_state_(name, list) }

  // Vertex and index buffers; sizes and offsets in bytes.
  foreign static create_vertex_buffer(floats, size)
  foreign static vertex_buffer_get_size(buffer)
  foreign static vertex_buffer_get_data(buffer, floats, size, offset)
  foreign static vertex_buffer_replace(buffer, floats, size)
  foreign static vertex_buffer_update(buffer, floats, size, source_offset, destination_offset)
  foreign static destroy_vertex_buffer(buffer)
  foreign static create_index_buffer(uint16, size)
  foreign static create_index_buffer32(uint32, size)
  foreign static index_buffer_get_size(buffer)
  foreign static index_buffer_get_data(buffer, uint16, size, offset)
  foreign static index_buffer_replace(buffer, uint16, size)
  foreign static index_buffer_update(buffer, uint16, size, source_offset, destination_offset)
  foreign static destroy_index_buffer(buffer)

  // Block records packed into rgba32Float images.
  foreign static pack_block_(block, image, input, library, first_row, row_count, limit)
  foreign static pack_block_rows_(block, image, count)
  foreign static pack_batch_begin(image)
  foreign static pack_batch_end()
  static pack_block(block, image, input, library, first_row, row_count, limit) { pack_block_(block, image, input, library, first_row, row_count, limit) }
  static pack_block_rows(block, image, count) { pack_block_rows_(block, image, count) }

  // The device, the window and path vertices.
  foreign static supports(capability)
  foreign static swapchain_formats_()
  foreign static get_gradient_atlas()
  foreign static window_set_title(title)
  foreign static display_scale()
  foreign static display_dpi()
  foreign static window_w()
  foreign static window_h()
  foreign static window_state()
  foreign static window_focus()
  foreign static window_hide(hide)
  foreign static drawable_w()
  foreign static drawable_h()
  foreign static drawable_ratio()
  foreign static get_path_vertices(positions, position_start, position_stride, colors, color_start, color_stride, points, color, width, cap, join, closed, setting)
  foreign static get_path_vertex_count(points, width, cap, join, closed, setting)
  static swapchain_formats { swapchain_formats_() }

  // A key text from a format with {0} to {3} placeholders; the same inputs give the same string.
  foreign static make_key(format, a)
  foreign static make_key(format, a, b)
  foreign static make_key(format, a, b, c)
  foreign static make_key(format, a, b, c, d)

  // Text objects: laid-out, styled text drawn as a geometry. A range is first to last character
  // (a negative last runs to the end); positions of the hit tests are in the text's own space,
  // those of world_to_local and hover points in world space. Attribute kinds: 1 signed handle,
  // 2 unsigned handle, 3 number, 4 String, 5 colour [r, g, b, a], 6 vector [x, y].
  foreign static create_text(material, size, font, color, set)
  foreign static destroy_text(text)
  foreign static valid_text(text)
  foreign static text_set_text_buffer(text, string)
  foreign static text_set_enable_markup(text, on)
  foreign static text_get_enable_markup(text)
  foreign static text_commit(text)
  foreign static text_get_geometry(text)
  foreign static text_set_outline(text, width, softness, color, offset)
  foreign static text_set_shadow(text, width, softness, color, offset)
  foreign static text_set_attr(text, first, last, kind, name, value)
  foreign static text_attr_clear(text)
  foreign static text_set_pos(text, x, y, z)
  foreign static text_set_align(text, horizontal, vertical)
  foreign static text_set_bounds(text, x, y, width, height)
  foreign static text_set_max_visible(text, count)
  foreign static text_get_max_visible(text)
  foreign static text_set_max_visible_rate(text, rate)
  foreign static text_get_max_visible_rate(text)
  foreign static text_get_extents(text, first, last)
  foreign static text_get_character_bounds(text, index)
  foreign static text_get_character_count(text)
  foreign static text_character_at(text, x, y)
  foreign static text_attr_at(text, x, y, name)
  foreign static text_get_attr_string(text, index, name)
  foreign static text_world_to_local(text, x, y)
  foreign static text_set_hover_point(text, x, y)
  foreign static text_set_hover_cluster(text, cluster)
  foreign static text_get_hover_cluster(text)
}

// The names Render.supports answers to.
class RenderCapability {
  static subgroups { "subgroups" }
  static compute { "compute" }
  static shader_bitops { "shader_bitops" }
  static indirect { "indirect" }
  static indirect_count { "indirect_count" }
  static multi_draw_indirect { "multi_draw_indirect" }
  static texture_gather { "texture_gather" }
  static shader_f16 { "shader_f16" }
  static shader_int64 { "shader_int64" }
  static atomics_int64 { "atomics_int64" }
  static vertex_writable_storage { "vertex_writable_storage" }
  static bindless { "bindless" }
  static async_render_state { "async_render_state" }
  static async_submit { "async_submit" }
}

class Image {
  foreign static create_(desc)
  foreign static destroy(image)
  foreign static valid(image)
  foreign static white()
  foreign static zero()
  // 27 numbers (nine coefficients, r g b each) of an rgba32Float or rgba16Float cube map, else null.
  foreign static sh_coeffs(image)
  foreign static generate_mipmaps(image)
  foreign static redefine_(image, desc)
  foreign static update(image, level, slice, x, y, width, height, bytes)
  foreign static get_type(image)
  foreign static get_pixel_format(image)
  foreign static get_mipmap_levels(image)
  foreign static get_array_length(image)
  foreign static get_width(image)
  foreign static get_height(image)
  foreign static get_depth(image)
  foreign static get_sample_count(image)
  // Level 0, slice 0 read back into the Bytes, replacing its contents.
  foreign static get_bytes(image, bytes)
  // The slice as the bytes of a "png", "hdr", "exr" or "ktx" file, or null.
  foreign static encode(image, slice, kind)
  // A new 2D image from image file bytes, or null when they do not decode.
  foreign static from_data(data)
  foreign static from_data_into(image, data, x, y)
  foreign static get_resource(name)
  static create(desc) { create_(desc) }
  static redefine(image, desc) { redefine_(image, desc) }
}

// What Image.create reads: its fields keep this order.
class ImageDesc {
  construct new(id, type, format, width, height) {
    _id = id
    _type = type
    _format = format
    _width = width
    _height = height
    _depth = 1
    _levels = 1
    _layers = 1
    _samples = 1
    _usage = 1
  }
  id { _id }
  type { _type }
  format { _format }
  width { _width }
  height { _height }
  depth { _depth }
  depth=(v) { _depth = v }
  levels { _levels }
  levels=(v) { _levels = v }
  layers { _layers }
  layers=(v) { _layers = v }
  samples { _samples }
  samples=(v) { _samples = v }
  usage { _usage }
  usage=(v) { _usage = v }
}

class ImageType {
  static image1D { 1 }
  static image1DArray { 2 }
  static image2D { 3 }
  static image2DArray { 4 }
  static image2DMultisample { 5 }
  static imageCube { 6 }
  static imageCubeArray { 7 }
  static image3D { 8 }
}

class PixelFormat {
  static rgba8Unorm { 1 }
  static rgba8Unorm_srgb { 2 }
  static rgba16Float { 10 }
  static rgba32Float { 13 }
  static depth32Float { 18 }
  static r8Unorm { 37 }
  static rg8Unorm { 41 }
  static r16Float { 47 }
  static rg16Float { 50 }
  static r32Float { 53 }
  static rg32Float { 56 }
}

// Rows of ray hits and of nearest vertices: the types of the blocks the queries answer with.
class RayHit {
  static type { "vorn: render/ray_hit.block" }
}
class NearestVertex {
  static type { "vorn: render/nearest_vertex.block" }
}

if (!Block.has(RayHit.type)) {
  Block.define(RayHit.type, "block = { fields = [ { name = \"valid\" type = \"boolean\" } { name = \"geometry\" type = \"number\" } { name = \"distance\" type = \"number\" } { name = \"u\" type = \"number\" } { name = \"v\" type = \"number\" } { name = \"triangle\" type = \"number\" } { name = \"area\" type = \"number\" } { name = \"normal\" type = \"float3\" } { name = \"corner0\" type = \"float3\" } { name = \"corner1\" type = \"float3\" } { name = \"corner2\" type = \"float3\" } { name = \"centroid\" type = \"float3\" } { name = \"position\" type = \"float3\" } ] }")
}
if (!Block.has(NearestVertex.type)) {
  Block.define(NearestVertex.type, "block = { fields = [ { name = \"position\" type = \"float3\" } { name = \"screen\" type = \"float2\" } { name = \"distance\" type = \"number\" } { name = \"geometry\" type = \"number\" } { name = \"vertex_index\" type = \"number\" } ] }")
}

// A render layer: its label, sort, override material and alt name, then the pass part.
class RenderLayerDesc {
  construct new(label) {
    _label = label
    _sort = 0
    _material = 0
    _alt = ""
    _x = 0
    _y = 0
    _w = 1
    _h = 1
    _c0_target = null
    _c0_resolve = null
    _c0_r = 0
    _c0_g = 0
    _c0_b = 0
    _c0_a = 1
    _c0_load = 0
    _c0_store = 0
    _c0_mip = 0
    _c0_slice = 0
    _c0_extra = 0
    _c1_target = null
    _c1_resolve = null
    _c1_r = 0
    _c1_g = 0
    _c1_b = 0
    _c1_a = 1
    _c1_load = 0
    _c1_store = 0
    _c1_mip = 0
    _c1_slice = 0
    _c1_extra = 0
    _c2_target = null
    _c2_resolve = null
    _c2_r = 0
    _c2_g = 0
    _c2_b = 0
    _c2_a = 1
    _c2_load = 0
    _c2_store = 0
    _c2_mip = 0
    _c2_slice = 0
    _c2_extra = 0
    _c3_target = null
    _c3_resolve = null
    _c3_r = 0
    _c3_g = 0
    _c3_b = 0
    _c3_a = 1
    _c3_load = 0
    _c3_store = 0
    _c3_mip = 0
    _c3_slice = 0
    _c3_extra = 0
    _depth_target = null
    _depth_resolve = null
    _depth_setting = 0
    _depth_clear = 1
    _depth_load = 0
    _depth_store = 0
    _depth_mip = 0
    _depth_slice = 0
    _depth_extra = 0
    _stencil_target = null
    _stencil_resolve = null
    _stencil_setting = 0
    _stencil_clear = 0
    _stencil_load = 0
    _stencil_store = 0
    _stencil_mip = 0
    _stencil_slice = 0
    _stencil_extra = 0
  }
  label { _label }
  label=(v) { _label = v }
  sort { _sort }
  sort=(v) { _sort = v }
  material { _material }
  material=(v) { _material = v }
  alt { _alt }
  alt=(v) { _alt = v }
  // The part of the target drawn into, as fractions of its size.
  viewport(x, y, w, h) {
    _x = x
    _y = y
    _w = w
    _h = h
  }
  // Colour attachment i (0 to 3): a resource name, an image, Render.view_target, or null.
  color(i, target) {
    if (i == 0) _c0_target = target
    if (i == 1) _c1_target = target
    if (i == 2) _c2_target = target
    if (i == 3) _c3_target = target
  }
  resolve(i, target) {
    if (i == 0) _c0_resolve = target
    if (i == 1) _c1_resolve = target
    if (i == 2) _c2_resolve = target
    if (i == 3) _c3_resolve = target
  }
  // Clears attachment i to the colour when the pass starts.
  clear(i, r, g, b, a) {
    if (i == 0) {
      _c0_r = r
      _c0_g = g
      _c0_b = b
      _c0_a = a
      _c0_load = Render.load_clear
    }
    if (i == 1) {
      _c1_r = r
      _c1_g = g
      _c1_b = b
      _c1_a = a
      _c1_load = Render.load_clear
    }
    if (i == 2) {
      _c2_r = r
      _c2_g = g
      _c2_b = b
      _c2_a = a
      _c2_load = Render.load_clear
    }
    if (i == 3) {
      _c3_r = r
      _c3_g = g
      _c3_b = b
      _c3_a = a
      _c3_load = Render.load_clear
    }
  }
  load(i, action) {
    if (i == 0) _c0_load = action
    if (i == 1) _c1_load = action
    if (i == 2) _c2_load = action
    if (i == 3) _c3_load = action
  }
  store(i, action) {
    if (i == 0) _c0_store = action
    if (i == 1) _c1_store = action
    if (i == 2) _c2_store = action
    if (i == 3) _c3_store = action
  }
  level(i, mip, slice) {
    if (i == 0) {
      _c0_mip = mip
      _c0_slice = slice
    }
    if (i == 1) {
      _c1_mip = mip
      _c1_slice = slice
    }
    if (i == 2) {
      _c2_mip = mip
      _c2_slice = slice
    }
    if (i == 3) {
      _c3_mip = mip
      _c3_slice = slice
    }
  }
  depth(target) { _depth_target = target }
  clear_depth(value) {
    _depth_clear = value
    _depth_load = Render.load_clear
  }
  depth_store(action) { _depth_store = action }
  stencil(target) { _stencil_target = target }
  clear_stencil(value) {
    _stencil_clear = value
    _stencil_load = Render.load_clear
  }
}

// A render layer's new description for Render.path_update (it keeps its label).
class LayerUpdateDesc {
  construct new() {
    _sort = 0
    _material = 0
    _alt = ""
    _x = 0
    _y = 0
    _w = 1
    _h = 1
    _c0_target = null
    _c0_resolve = null
    _c0_r = 0
    _c0_g = 0
    _c0_b = 0
    _c0_a = 1
    _c0_load = 0
    _c0_store = 0
    _c0_mip = 0
    _c0_slice = 0
    _c0_extra = 0
    _c1_target = null
    _c1_resolve = null
    _c1_r = 0
    _c1_g = 0
    _c1_b = 0
    _c1_a = 1
    _c1_load = 0
    _c1_store = 0
    _c1_mip = 0
    _c1_slice = 0
    _c1_extra = 0
    _c2_target = null
    _c2_resolve = null
    _c2_r = 0
    _c2_g = 0
    _c2_b = 0
    _c2_a = 1
    _c2_load = 0
    _c2_store = 0
    _c2_mip = 0
    _c2_slice = 0
    _c2_extra = 0
    _c3_target = null
    _c3_resolve = null
    _c3_r = 0
    _c3_g = 0
    _c3_b = 0
    _c3_a = 1
    _c3_load = 0
    _c3_store = 0
    _c3_mip = 0
    _c3_slice = 0
    _c3_extra = 0
    _depth_target = null
    _depth_resolve = null
    _depth_setting = 0
    _depth_clear = 1
    _depth_load = 0
    _depth_store = 0
    _depth_mip = 0
    _depth_slice = 0
    _depth_extra = 0
    _stencil_target = null
    _stencil_resolve = null
    _stencil_setting = 0
    _stencil_clear = 0
    _stencil_load = 0
    _stencil_store = 0
    _stencil_mip = 0
    _stencil_slice = 0
    _stencil_extra = 0
  }
  sort { _sort }
  sort=(v) { _sort = v }
  material { _material }
  material=(v) { _material = v }
  alt { _alt }
  alt=(v) { _alt = v }
  // The part of the target drawn into, as fractions of its size.
  viewport(x, y, w, h) {
    _x = x
    _y = y
    _w = w
    _h = h
  }
  // Colour attachment i (0 to 3): a resource name, an image, Render.view_target, or null.
  color(i, target) {
    if (i == 0) _c0_target = target
    if (i == 1) _c1_target = target
    if (i == 2) _c2_target = target
    if (i == 3) _c3_target = target
  }
  resolve(i, target) {
    if (i == 0) _c0_resolve = target
    if (i == 1) _c1_resolve = target
    if (i == 2) _c2_resolve = target
    if (i == 3) _c3_resolve = target
  }
  // Clears attachment i to the colour when the pass starts.
  clear(i, r, g, b, a) {
    if (i == 0) {
      _c0_r = r
      _c0_g = g
      _c0_b = b
      _c0_a = a
      _c0_load = Render.load_clear
    }
    if (i == 1) {
      _c1_r = r
      _c1_g = g
      _c1_b = b
      _c1_a = a
      _c1_load = Render.load_clear
    }
    if (i == 2) {
      _c2_r = r
      _c2_g = g
      _c2_b = b
      _c2_a = a
      _c2_load = Render.load_clear
    }
    if (i == 3) {
      _c3_r = r
      _c3_g = g
      _c3_b = b
      _c3_a = a
      _c3_load = Render.load_clear
    }
  }
  load(i, action) {
    if (i == 0) _c0_load = action
    if (i == 1) _c1_load = action
    if (i == 2) _c2_load = action
    if (i == 3) _c3_load = action
  }
  store(i, action) {
    if (i == 0) _c0_store = action
    if (i == 1) _c1_store = action
    if (i == 2) _c2_store = action
    if (i == 3) _c3_store = action
  }
  level(i, mip, slice) {
    if (i == 0) {
      _c0_mip = mip
      _c0_slice = slice
    }
    if (i == 1) {
      _c1_mip = mip
      _c1_slice = slice
    }
    if (i == 2) {
      _c2_mip = mip
      _c2_slice = slice
    }
    if (i == 3) {
      _c3_mip = mip
      _c3_slice = slice
    }
  }
  depth(target) { _depth_target = target }
  clear_depth(value) {
    _depth_clear = value
    _depth_load = Render.load_clear
  }
  depth_store(action) { _depth_store = action }
  stencil(target) { _stencil_target = target }
  clear_stencil(value) {
    _stencil_clear = value
    _stencil_load = Render.load_clear
  }
}

// A full-screen pass: the material that draws it, then the pass part.
class PassLayerDesc {
  construct new(material) {
    _material = material
    _x = 0
    _y = 0
    _w = 1
    _h = 1
    _c0_target = null
    _c0_resolve = null
    _c0_r = 0
    _c0_g = 0
    _c0_b = 0
    _c0_a = 1
    _c0_load = 0
    _c0_store = 0
    _c0_mip = 0
    _c0_slice = 0
    _c0_extra = 0
    _c1_target = null
    _c1_resolve = null
    _c1_r = 0
    _c1_g = 0
    _c1_b = 0
    _c1_a = 1
    _c1_load = 0
    _c1_store = 0
    _c1_mip = 0
    _c1_slice = 0
    _c1_extra = 0
    _c2_target = null
    _c2_resolve = null
    _c2_r = 0
    _c2_g = 0
    _c2_b = 0
    _c2_a = 1
    _c2_load = 0
    _c2_store = 0
    _c2_mip = 0
    _c2_slice = 0
    _c2_extra = 0
    _c3_target = null
    _c3_resolve = null
    _c3_r = 0
    _c3_g = 0
    _c3_b = 0
    _c3_a = 1
    _c3_load = 0
    _c3_store = 0
    _c3_mip = 0
    _c3_slice = 0
    _c3_extra = 0
    _depth_target = null
    _depth_resolve = null
    _depth_setting = 0
    _depth_clear = 1
    _depth_load = 0
    _depth_store = 0
    _depth_mip = 0
    _depth_slice = 0
    _depth_extra = 0
    _stencil_target = null
    _stencil_resolve = null
    _stencil_setting = 0
    _stencil_clear = 0
    _stencil_load = 0
    _stencil_store = 0
    _stencil_mip = 0
    _stencil_slice = 0
    _stencil_extra = 0
  }
  material { _material }
  material=(v) { _material = v }
  // The part of the target drawn into, as fractions of its size.
  viewport(x, y, w, h) {
    _x = x
    _y = y
    _w = w
    _h = h
  }
  // Colour attachment i (0 to 3): a resource name, an image, Render.view_target, or null.
  color(i, target) {
    if (i == 0) _c0_target = target
    if (i == 1) _c1_target = target
    if (i == 2) _c2_target = target
    if (i == 3) _c3_target = target
  }
  resolve(i, target) {
    if (i == 0) _c0_resolve = target
    if (i == 1) _c1_resolve = target
    if (i == 2) _c2_resolve = target
    if (i == 3) _c3_resolve = target
  }
  // Clears attachment i to the colour when the pass starts.
  clear(i, r, g, b, a) {
    if (i == 0) {
      _c0_r = r
      _c0_g = g
      _c0_b = b
      _c0_a = a
      _c0_load = Render.load_clear
    }
    if (i == 1) {
      _c1_r = r
      _c1_g = g
      _c1_b = b
      _c1_a = a
      _c1_load = Render.load_clear
    }
    if (i == 2) {
      _c2_r = r
      _c2_g = g
      _c2_b = b
      _c2_a = a
      _c2_load = Render.load_clear
    }
    if (i == 3) {
      _c3_r = r
      _c3_g = g
      _c3_b = b
      _c3_a = a
      _c3_load = Render.load_clear
    }
  }
  load(i, action) {
    if (i == 0) _c0_load = action
    if (i == 1) _c1_load = action
    if (i == 2) _c2_load = action
    if (i == 3) _c3_load = action
  }
  store(i, action) {
    if (i == 0) _c0_store = action
    if (i == 1) _c1_store = action
    if (i == 2) _c2_store = action
    if (i == 3) _c3_store = action
  }
  level(i, mip, slice) {
    if (i == 0) {
      _c0_mip = mip
      _c0_slice = slice
    }
    if (i == 1) {
      _c1_mip = mip
      _c1_slice = slice
    }
    if (i == 2) {
      _c2_mip = mip
      _c2_slice = slice
    }
    if (i == 3) {
      _c3_mip = mip
      _c3_slice = slice
    }
  }
  depth(target) { _depth_target = target }
  clear_depth(value) {
    _depth_clear = value
    _depth_load = Render.load_clear
  }
  depth_store(action) { _depth_store = action }
  stencil(target) { _stencil_target = target }
  clear_stencil(value) {
    _stencil_clear = value
    _stencil_load = Render.load_clear
  }
}

// --- geometries, materials, bases, instances and input buffers -------------------------------

class PrimitiveType {
  static points { 0 }
  static lines { 1 }
  static line_strip { 2 }
  static triangles { 3 }
  static triangle_strip { 4 }
}

// Usage flags of input buffers, combined with |.
class BufferUsage {
  static none { 0 }
  static gpu { 1 }
  static vertex { 2 }
  static index { 4 }
  static indirect { 8 }
}

class MaterialInputType {
  static bool1 { 1 }
  static bool2 { 2 }
  static bool4 { 3 }
  static int1 { 4 }
  static int2 { 5 }
  static int4 { 6 }
  static uint1 { 7 }
  static uint2 { 8 }
  static uint4 { 9 }
  static float1 { 10 }
  static float2 { 11 }
  static float4 { 12 }
  static mat4 { 13 }
  static image { 14 }
}

class Geometry {
  foreign static create(primitive, material, vert_count, index_count, index_buffer)
  foreign static create(primitive, material, vert_count)
  foreign static destroy(geometry)
  foreign static valid(geometry)
  foreign static set_vertex_buffer(geometry, slot, buffer)
  foreign static get_vertex_buffer(geometry, slot)
  foreign static get_index_buffer(geometry)
  foreign static get_vert_count(geometry)
  foreign static set_vert_count(geometry, count)
  foreign static get_instance_count(geometry)
  foreign static set_instance_count(geometry, count)
  // Arguments written by the GPU into an input buffer made with BufferUsage.indirect.
  foreign static set_indirect(geometry, buffer, offset, draw_count, stride)
  foreign static set_indirect_count(geometry, buffer, offset, count_buffer, count_offset, max_draws, stride)
  foreign static clear_indirect(geometry)
  foreign static set_input_buffer_(geometry, name, buffer, first, last)
  foreign static clear_input_buffer(geometry, name)
  foreign static set_world_matrix(geometry, matrix)
  foreign static set_world(geometry, position, rotation, scale)
  foreign static set_local(geometry, position, rotation, scale)
  foreign static set_aabb(geometry, cx, cy, cz, rx, ry, rz)
  foreign static get_aabb(geometry)
  foreign static get_world_obb(geometry)
  foreign static obb_intersect_ray(geometry, ox, oy, oz, dx, dy, dz)
  foreign static set_scissor(geometry, rect)
  foreign static get_scissor(geometry)
  foreign static set_material(geometry, material)
  foreign static get_material(geometry)
  foreign static compatibility_error(geometry, material)
  foreign static set_stencil_references(geometry, back, front)
  foreign static set_flags(geometry, flags)
  foreign static get_flags(geometry)
  foreign static set_instance_group(geometry, group)
  foreign static get_instance_group(geometry)
  foreign static layer_include_add(geometry, layer)
  foreign static layer_include_remove(geometry, layer)
  foreign static layer_exclude_add(geometry, layer)
  foreign static layer_exclude_remove(geometry, layer)
  foreign static input_set(geometry, name, value)
  foreign static input_clear(geometry, name)
  foreign static input_overridden(geometry, name)
  // The whole buffer, or elements first to last.
  static set_input_buffer(geometry, name, buffer) { set_input_buffer_(geometry, name, buffer, 0, -1) }
  static set_input_buffer(geometry, name, buffer, first, last) { set_input_buffer_(geometry, name, buffer, first, last) }
}

class Material {
  foreign static define_(name, list)
  foreign static undefine(name)
  foreign static create(basis)
  foreign static destroy(material)
  foreign static valid(material)
  foreign static clone(material)
  foreign static get_source_id(material)
  foreign static set_source_id(material, source)
  foreign static set_stencil_references(material, back, front)
  foreign static get_input_list(material)
  foreign static get_input_type(material, name)
  foreign static has_input(material, name)
  foreign static is_input_array(material, name)
  foreign static get_input_count(material, name)
  foreign static get_input_image(material, name)
  foreign static set_input_(material, name, values)
  foreign static has_instanced_input(material, name)
  foreign static input_set(material, name, value)
  foreign static input_clear(material, name)
  foreign static input_overridden(material, name)
  // The text of the basis's asset id; "" when it has none.
  foreign static get_basis_id(material)
  // Writes one input into an instance of a block of type MaterialQueryInput.type (or any type
  // with a "kind" field and value fields named after the kinds); false when nothing is written.
  foreign static query_input_(material, name, block, instance)
  static query_input(material, name, block, instance) { query_input_(material, name, block, instance) }
  // The material's basis and inputs into an instance of a MaterialQuery.type block: query_
  // into a given instance, query into a new row of a per-frame block (its handle, or null).
  foreign static query_(material, block, instance)
  foreign static query(material)
  // Defines a basis from a MaterialBasisDesc.
  static define(name, desc) { define_(name, desc.list) }
  // One value, or a list of one value per element of an array input.
  static set_input(material, name, value) {
    set_input_(material, name, (value is List && is_input_array(material, name)) ? value : [value])
  }
}

// The row type of Material.query_input: "kind" names the value field that holds the input
// ("<kind>_array" for array inputs; a mat4 is four vec4 columns per matrix).
class MaterialQueryInput {
  static type { "vorn: render/material_query_input.block" }
}
if (!Block.has(MaterialQueryInput.type)) {
  Block.define(MaterialQueryInput.type, "block = { fields = [ { name = \"kind\" type = \"id32\" } { name = \"toggle\" type = \"boolean\" } { name = \"bool2\" type = \"uint16\" } { name = \"bool4\" type = \"uint32\" } { name = \"number\" type = \"number\" } { name = \"vec2\" type = \"float2\" } { name = \"vec4\" type = \"float4\" } { name = \"color\" type = \"color\" } { name = \"image\" type = \"asset\" } { name = \"toggle_array\" type = \"[boolean]\" } { name = \"bool2_array\" type = \"[uint16]\" } { name = \"bool4_array\" type = \"[uint32]\" } { name = \"number_array\" type = \"[number]\" } { name = \"vec2_array\" type = \"[float2]\" } { name = \"vec4_array\" type = \"[float4]\" } { name = \"color_array\" type = \"[color]\" } { name = \"image_array\" type = \"[asset]\" } ] }")
}

// The record of Material.query: "basis" (its asset id) and one row per typed input (name,
// kind, count and the value field the kind names).
class MaterialQuery {
  static type { "vorn: render/material_query.block" }
}
if (!Block.has(MaterialQuery.type)) {
  Block.define(MaterialQuery.type, "block = { types = [ { name = \"Row\" fields = [ { name = \"name\" type = \"id32\" } { name = \"kind\" type = \"id32\" } { name = \"count\" type = \"number\" } { name = \"bool\" type = \"boolean\" } { name = \"bool2\" type = \"uint16\" } { name = \"bool4\" type = \"uint32\" } { name = \"int\" type = \"number\" } { name = \"int2\" type = \"float2\" } { name = \"int4\" type = \"float4\" } { name = \"uint\" type = \"number\" } { name = \"uint2\" type = \"float2\" } { name = \"uint4\" type = \"float4\" } { name = \"float\" type = \"number\" } { name = \"float2\" type = \"float2\" } { name = \"float4\" type = \"float4\" } { name = \"image\" type = \"asset\" } { name = \"mat4\" type = \"[number]\" } { name = \"bool_array\" type = \"[boolean]\" } { name = \"bool2_array\" type = \"[uint16]\" } { name = \"bool4_array\" type = \"[uint32]\" } { name = \"int_array\" type = \"[number]\" } { name = \"int2_array\" type = \"[float2]\" } { name = \"int4_array\" type = \"[float4]\" } { name = \"uint_array\" type = \"[number]\" } { name = \"uint2_array\" type = \"[float2]\" } { name = \"uint4_array\" type = \"[float4]\" } { name = \"float_array\" type = \"[number]\" } { name = \"float2_array\" type = \"[float2]\" } { name = \"float4_array\" type = \"[float4]\" } { name = \"image_array\" type = \"[asset]\" } { name = \"mat4_array\" type = \"[number]\" } ] } ] fields = [ { name = \"basis\" type = \"asset\" } { name = \"inputs\" type = \"[.Row]\" } ] }")
}

class MaterialInputBlock {
  foreign static create(a, b, c, n)
  foreign static get_defined(name)
  foreign static has_input(block, name)
  foreign static is_input_array(block, name)
  foreign static set_(block, name, values)
  foreign static set_floats(block, name, floats)
  foreign static set_bytes(block, name, bytes)
  static set(block, name, value) { set_(block, name, (value is List && is_input_array(block, name)) ? value : [value]) }
}

// One stencil face of a basis: operations and compare are the render core's numbers.
class StencilFaceDesc {
  construct new() {
    _fail = 0
    _depth_fail = 0
    _pass = 0
    _compare = 7
    _read_mask = 0xffffffff
    _write_mask = 0xffffffff
    _reference = 0
  }
  fail { _fail }
  fail=(v) { _fail = v }
  depth_fail { _depth_fail }
  depth_fail=(v) { _depth_fail = v }
  pass { _pass }
  pass=(v) { _pass = v }
  compare { _compare }
  compare=(v) { _compare = v }
  read_mask { _read_mask }
  read_mask=(v) { _read_mask = v }
  write_mask { _write_mask }
  write_mask=(v) { _write_mask = v }
  reference { _reference }
  reference=(v) { _reference = v }
  flatten(out) { out.addAll([_fail, _depth_fail, _pass, _compare, _read_mask, _write_mask, _reference]) }
}

// One colour target of a basis: write mask (red 8, green 4, blue 2, alpha 1) and blending.
class BasisTargetDesc {
  construct new() {
    _write_mask = 15
    _blending = false
    _alpha_op = 0
    _color_op = 0
    _alpha_src = 1
    _color_src = 1
    _alpha_dest = 0
    _color_dest = 0
  }
  write_mask { _write_mask }
  write_mask=(v) { _write_mask = v }
  blending { _blending }
  blending=(v) { _blending = v }
  alpha_op { _alpha_op }
  alpha_op=(v) { _alpha_op = v }
  color_op { _color_op }
  color_op=(v) { _color_op = v }
  alpha_src { _alpha_src }
  alpha_src=(v) { _alpha_src = v }
  color_src { _color_src }
  color_src=(v) { _color_src = v }
  alpha_dest { _alpha_dest }
  alpha_dest=(v) { _alpha_dest = v }
  color_dest { _color_dest }
  color_dest=(v) { _color_dest = v }
  flatten(out) { out.addAll([_write_mask, _blending, _alpha_op, _color_op, _alpha_src, _color_src, _alpha_dest, _color_dest]) }
}

// What Material.define reads: `list` flattens it into the 73-element header followed by the
// layers, inputs, blocks, replace pairs, pass usages and primitives.
class MaterialBasisDesc {
  construct new(vertex_format) {
    _vertex_format = vertex_format
    _stages = ["", "", "", "", "", ""]
    _depth_bias = false
    _depth_bias_value = 0
    _depth_bias_slope = 0
    _depth_test = false
    _depth_write = false
    _depth_compare = 7
    _stencil_test = false
    _back = StencilFaceDesc.new()
    _front = StencilFaceDesc.new()
    _blend_color = [0, 0, 0, 0]
    _cull = 2
    _winding = 1
    _instanced = true
    _targets = [BasisTargetDesc.new(), BasisTargetDesc.new(), BasisTargetDesc.new(), BasisTargetDesc.new()]
    _layers = []
    _inputs = []
    _blocks = []
    _replace = []
    _pass_usages = []
    _primitives = [PrimitiveType.triangles]
  }
  vertex_format { _vertex_format }
  vertex(library, function) {
    _stages[0] = library
    _stages[1] = function
  }
  fragment(library, function) {
    _stages[2] = library
    _stages[3] = function
  }
  geometry(library, function) {
    _stages[4] = library
    _stages[5] = function
  }
  depth_bias(value, slope) {
    _depth_bias = true
    _depth_bias_value = value
    _depth_bias_slope = slope
  }
  depth_test { _depth_test }
  depth_test=(v) { _depth_test = v }
  depth_write { _depth_write }
  depth_write=(v) { _depth_write = v }
  depth_compare { _depth_compare }
  depth_compare=(v) { _depth_compare = v }
  stencil_test { _stencil_test }
  stencil_test=(v) { _stencil_test = v }
  stencil_back { _back }
  stencil_front { _front }
  blend_color { _blend_color }
  blend_color=(v) { _blend_color = v }
  cull { _cull }
  cull=(v) { _cull = v }
  winding { _winding }
  winding=(v) { _winding = v }
  instanced { _instanced }
  instanced=(v) { _instanced = v }
  // Colour targets 0 to 3.
  target(t) { _targets[t] }
  layers { _layers }
  blocks { _blocks }
  pass_usages { _pass_usages }
  primitives { _primitives }
  primitives=(v) { _primitives = v }
  // defaults: the values flat, max(count, 1) of them (vectors as their components; a mat4 as a
  // Floats; an image as a number, an image and a sampler state name).
  add_input(name, type, count, defaults) { _inputs.add([name, type, count, defaults]) }
  add_replace(from, to) { _replace.add([from, to]) }
  list {
    if (_layers.count > 32 || _inputs.count > 128 || _blocks.count > 128 || _replace.count > 16 || _pass_usages.count > 16) {
      Fiber.abort("a basis holds at most 32 layers, 128 inputs, 128 blocks, 16 replace pairs and 16 pass usages")
    }
    var out = [_vertex_format]
    out.addAll(_stages)
    out.addAll([_depth_bias, _depth_bias_value, _depth_bias_slope, _depth_test, _depth_write, _depth_compare, _stencil_test])
    _back.flatten(out)
    _front.flatten(out)
    out.addAll(_blend_color)
    out.addAll([_cull, _winding, _instanced, _layers.count, _inputs.count, _blocks.count, _replace.count, _pass_usages.count, _primitives.count])
    for (t in _targets) t.flatten(out)
    out.addAll(_layers)
    for (input in _inputs) {
      out.addAll([input[0], input[1], input[2]])
      out.addAll(input[3])
    }
    out.addAll(_blocks)
    for (pair in _replace) out.addAll(pair)
    out.addAll(_pass_usages)
    out.addAll(_primitives)
    return out
  }
}

// Rows of one geometry drawn many times; the geometry's material must be instanced.
class Instances {
  foreign static add(geometry)
  foreign static remove(geometry, id)
  foreign static clear(geometry)
  foreign static valid(geometry, id)
  foreign static count(geometry)
  foreign static index(geometry, id)
  foreign static reserve(geometry, count)
  foreign static at(geometry, index)
  foreign static active(geometry)
  foreign static automatic(geometry)
  foreign static set_automatic(geometry, on)
  foreign static set_world_(geometry, id, matrix)
  foreign static set_world(geometry, id, position, rotation, scale)
  foreign static input_set(geometry, id, name, value)
  foreign static input_clear(geometry, id, name)
  foreign static input_overridden(geometry, id, name)
  static set_world_matrix(geometry, id, matrix) { set_world_(geometry, id, matrix) }
}

// GPU buffers of elements laid out by an input block of a shader library. Packed data is a
// String of bytes, elements back to back without gaps.
class InputBuffer {
  foreign static create(library, block, input, count)
  foreign static create_(desc)
  foreign static destroy(buffer)
  foreign static stride(buffer)
  foreign static element_size(buffer)
  foreign static count(buffer)
  foreign static packed_stride(buffer)
  foreign static field_size(buffer, field)
  foreign static set_field(buffer, field, data, first, count)
  foreign static set_elements(buffer, data, first, count)
  foreign static resize(buffer, count)
  foreign static define_block(library, block)
  foreign static set_from_block(buffer, block, first, last)
  // [name, library, input block, input, count, BufferUsage flags]
  static create(name, library, block, input, count, usage) { create_([name, library, block, input, count, usage]) }
}

// Skeletal animation objects; handles are plain numbers. Bones are joint names (Strings).
class Clip {
  foreign static get_duration(clip)
  foreign static destroy(clip)
  foreign static valid(clip)
}

class Skeleton {
  foreign static destroy(skeleton)
  foreign static valid(skeleton)
}

class Skin {
  foreign static create(source_skeleton)
  foreign static destroy(skin)
  foreign static valid(skin)
  foreign static source_skeleton(skin)
  foreign static set_source_skeleton(skin, skeleton)
  foreign static element_count(skin)
  foreign static add_element(skin, influences)
}

class Pose {
  foreign static create(skeleton)
  foreign static destroy(pose)
  foreign static valid(pose)
  foreign static reset(pose)
  foreign static copy(source, dest)
  foreign static get_bone_pos(pose, bone)
  foreign static get_bone_pos_joint(pose, bone)
  foreign static get_bone_right(pose, bone)
  foreign static get_bone_up(pose, bone)
  foreign static get_bone_forward(pose, bone)
  foreign static get_bone_rotation(pose, bone)
  foreign static get_bone_euler(pose, bone)
}

// An ordered list of pose nodes; the graph's pose is its last node's.
class PoseGraph {
  foreign static create(skeleton)
  foreign static destroy(graph)
  foreign static valid(graph)
  foreign static pose(graph)
  foreign static tick(graph, dt)
  foreign static set_time(graph, time)
  foreign static get_time(graph)
  foreign static node_add(graph, node)
  foreign static node_remove(graph, index)
  foreign static node_at(graph, index)
  foreign static node_index(graph, node)
  foreign static node_count(graph)
}

// A node of a registered kind, with its own pose and a parameter block of one row.
class PoseNode {
  foreign static create(kind)
  foreign static destroy(node)
  foreign static valid(node)
  foreign static pose(node)
  foreign static block(node)
}

// The alignments of Render.text_set_align.
class TextAlign {
  static left { 0 }
  static center { 1 }
  static right { 2 }
  static top { 3 }
  static bottom { 4 }
}

// A texture page with named rects (sprite frames): size [w, h] in texels, frames and rects
// [x, y, w, h]. A rect name can be added once; remove it to add it again.
class Atlas {
  foreign static create(size, material)
  foreign static valid(atlas)
  foreign static destroy(atlas)
  foreign static get_size(atlas)
  foreign static get_material(atlas)
  foreign static get_image(atlas)
  foreign static rect_add(atlas, name, frame, rect, rotated)
  foreign static rect_remove(atlas, name)
  foreign static rect_exists(atlas, name)
  foreign static rect_get_frame(atlas, name)
  foreign static rect_get_rect(atlas, name)
  foreign static rect_get_rotated(atlas, name)
  foreign static rect_get_pivot(atlas, name)
  foreign static rect_count(atlas)
  foreign static rect_id_at(atlas, index)
  foreign static rect_get_region_(atlas, name, mode)
  // A per-frame block of one AtlasRegion row; mode AtlasRegion.trimmed or full (also null).
  static rect_get_region(atlas, name, mode) { rect_get_region_(atlas, name, mode) }
  static rect_get_region(atlas, name) { rect_get_region_(atlas, name, null) }
}

// The row of Atlas.rect_get_region: where a sprite's rect lies on the page and how it draws.
class AtlasRegion {
  static type { "vorn: render/atlas_region.block" }
  static full { "full" }
  static trimmed { "trimmed" }
}

if (!Block.has(AtlasRegion.type)) {
  Block.define(AtlasRegion.type, "block = { fields = [ { name = \"valid\" type = \"boolean\" } { name = \"rotated\" type = \"boolean\" } { name = \"has_pivot\" type = \"boolean\" } { name = \"uv\" type = \"float4\" } { name = \"bounds\" type = \"float2\" } { name = \"offset\" type = \"float2\" } { name = \"size\" type = \"float2\" } { name = \"pivot\" type = \"float2\" } ] }")
}
