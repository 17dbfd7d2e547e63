import "vorn: blocks" for Block

// Immediate drawing into a draw context made on a render set: draw every frame, commit, then
// clear before the next frame's content. Contexts are handles. Angles are degrees, sizes world
// units. A style is a LineStyle or its list of 31 numbers; a primitive style is a
// PrimitiveStyle or its block.

// The stroke and fill style of lines, outlines and paths.
class LineStyle {
  construct new() { init_() }
  construct new(color, thickness) {
    init_()
    _color = color
    _thickness = thickness
  }
  init_() {
    _color = [1, 1, 1, 1]
    _thickness = 1
    _feather = 0
    _cap = 0
    _join = 0
    _miter_limit = 8
    _dash_length = 0
    _dash_spacing = 1
    _dash_offset = 0
    _dash_reset = false
    _dash_extra = 0
    _dash_space = 0
    _dash_snap = 0
    _dash_kind = 0
    _aux = [0, 0, 0, 0]
    _thickness_space = 0
    _texture = 0
    _texture_scale = 1
    _texture_v = 1
    _texture_offset = 0
    _texture_flag_a = false
    _texture_tiles = 0
    _texture_phase = 0
    _texture_flag_b = false
    _texture_flag_c = false
  }

  color { _color }
  color=(v) { _color = v }
  thickness { _thickness }
  thickness=(v) { _thickness = v }
  feather { _feather }
  feather=(v) { _feather = v }
  cap { _cap }
  cap=(v) { _cap = v }
  join { _join }
  join=(v) { _join = v }
  miter_limit { _miter_limit }
  miter_limit=(v) { _miter_limit = v }
  dash_length { _dash_length }
  dash_length=(v) { _dash_length = v }
  dash_spacing { _dash_spacing }
  dash_spacing=(v) { _dash_spacing = v }
  dash_offset { _dash_offset }
  dash_offset=(v) { _dash_offset = v }
  dash_reset { _dash_reset }
  dash_reset=(v) { _dash_reset = v }
  dash_extra { _dash_extra }
  dash_extra=(v) { _dash_extra = v }
  dash_space { _dash_space }
  dash_space=(v) { _dash_space = v }
  dash_snap { _dash_snap }
  dash_snap=(v) { _dash_snap = v }
  dash_kind { _dash_kind }
  dash_kind=(v) { _dash_kind = v }
  aux { _aux }
  aux=(v) { _aux = v }
  thickness_space { _thickness_space }
  thickness_space=(v) { _thickness_space = v }
  texture { _texture }
  texture=(v) { _texture = v }
  texture_scale { _texture_scale }
  texture_scale=(v) { _texture_scale = v }
  texture_v { _texture_v }
  texture_v=(v) { _texture_v = v }
  texture_offset { _texture_offset }
  texture_offset=(v) { _texture_offset = v }
  texture_flag_a { _texture_flag_a }
  texture_flag_a=(v) { _texture_flag_a = v }
  texture_tiles { _texture_tiles }
  texture_tiles=(v) { _texture_tiles = v }
  texture_phase { _texture_phase }
  texture_phase=(v) { _texture_phase = v }
  texture_flag_b { _texture_flag_b }
  texture_flag_b=(v) { _texture_flag_b = v }
  texture_flag_c { _texture_flag_c }
  texture_flag_c=(v) { _texture_flag_c = v }

  // The 31 numbers the engine reads, in its order.
  list {
    return [_color[0], _color[1], _color[2], _color[3], _thickness, _feather, _cap, _join, _miter_limit,
            _dash_length, _dash_spacing, _dash_offset, _dash_reset, _dash_extra, _dash_space, _dash_snap,
            _dash_kind, _aux[0], _aux[1], _aux[2], _aux[3], _thickness_space, _texture, _texture_scale,
            _texture_v, _texture_offset, _texture_flag_a, _texture_tiles, _texture_phase, _texture_flag_b,
            _texture_flag_c]
  }
}

// A 3D path whose points carry their own style: one block row a point. Fields: point, normal
// (f32vec3), twist, radius, color, thickness, feather, miter_limit, cap, join, dash_length,
// dash_spacing, dash_offset, dash_extra, dash_reset, dash_space, dash_snap, dash_kind,
// thickness_space, texture, texture_scale, texture_tiles, texture_v, texture_offset,
// texture_phase, texture_flag_a, texture_flag_b, texture_flag_c. Destroy it when done.
class Path {
  static type { "vorn: draw/path" }
  static define_() {
    if (Block.has(type)) return
    var n = ["twist", "radius", "thickness", "feather", "miter_limit", "cap", "join", "dash_length", "dash_spacing",
             "dash_offset", "dash_extra", "dash_space", "dash_snap", "dash_kind", "thickness_space", "texture",
             "texture_scale", "texture_tiles", "texture_v", "texture_offset", "texture_phase"]
    var defaults = {"thickness": 1, "miter_limit": 8, "dash_spacing": 1, "texture_scale": 1, "texture_v": 1}
    var text = "block = { fields = [ { name = \"point\" type = \"f32vec3\" } { name = \"normal\" type = \"f32vec3\" } "
    text = text + "{ name = \"color\" type = \"color\" default = [1 1 1 1] } "
    for (name in n) {
      var d = defaults.containsKey(name) ? " default = %(defaults[name])" : ""
      text = text + "{ name = \"%(name)\" type = \"number\"%(d) } "
    }
    for (name in ["dash_reset", "texture_flag_a", "texture_flag_b", "texture_flag_c"]) {
      text = text + "{ name = \"%(name)\" type = \"boolean\" } "
    }
    Block.define(type, text + "] }")
  }

  construct new() {
    Path.define_()
    _block = Block.create(Path.type)
    if (_block == 0) Fiber.abort("the block type `%(Path.type)` could not be made")
  }
  block { _block }
  count { Block.count(_block) }
  // Adds a point; values (a Map or null) sets any of the fields by name. Returns its row.
  add(point, values) {
    var row = Block.add(_block, 0)
    Block.field_set(_block, row, Block.field_index(_block, "point"), point)
    if (values != null) {
      for (entry in values) Block.field_set(_block, row, Block.field_index(_block, entry.key), entry.value)
    }
    return row
  }
  add(point) { add(point, null) }
  destroy() { Block.destroy(_block) }
}

// The shading of Draw's 3D primitives: a block of one row with the fields color, ambient,
// hemisphere_weight, light_weight, light_dir, wireframe and wire_thickness.
class PrimitiveStyle {
  static type { "vorn: draw/primitive_style" }
  static define_() {
    if (Block.has(type)) return
    Block.define(type, "block = { fields = [ { name = \"color\" type = \"color\" default = [1 1 1 1] } " +
      "{ name = \"ambient\" type = \"number\" default = 0.25 } " +
      "{ name = \"hemisphere_weight\" type = \"number\" default = 0.5 } " +
      "{ name = \"light_weight\" type = \"number\" default = 0.35 } " +
      "{ name = \"light_dir\" type = \"f32vec3\" default = [-0.4 -1 -0.3] } " +
      "{ name = \"wireframe\" type = \"boolean\" } " +
      "{ name = \"wire_thickness\" type = \"number\" default = 0.02 } ] }")
  }
  construct new() {
    PrimitiveStyle.define_()
    _block = Block.create(PrimitiveStyle.type)
    if (_block == 0) Fiber.abort("the block type `%(PrimitiveStyle.type)` could not be made")
    _row = Block.add(_block, 0)
  }
  construct new(color) {
    PrimitiveStyle.define_()
    _block = Block.create(PrimitiveStyle.type)
    _row = Block.add(_block, 0)
    set("color", color)
  }
  block { _block }
  set(field, value) { Block.field_set(_block, _row, Block.field_index(_block, field), value) }
  destroy() { Block.destroy(_block) }
}

class Draw {
  foreign static create(render_set)
  foreign static create(render_set, solid_basis, font_basis, line_basis)
  foreign static destroy(context)
  foreign static valid(context)
  foreign static clear(context)
  foreign static commit(context)
  foreign static get_geometry(context)

  foreign static rect_(context, x, y, z, width, height, angle, style)
  foreign static rect_detailed_(context, x, y, z, width, height, angle, radii, segments, style)
  foreign static quad_detailed(context, x, y, z, width, height, angle, radii, segments, color)
  foreign static quad(context, x, y, z, width, height, angle, color)
  foreign static ngon_(context, x, y, z, radius_x, radius_y, sides, angle, style)
  foreign static ngon_solid(context, x, y, z, radius_x, radius_y, sides, angle, color)
  foreign static ring_(context, x, y, z, radius_x, radius_y, start, end, segments, style)
  foreign static circle(context, x, y, z, radius_x, radius_y, start, end, segments, color)
  foreign static line_(context, x1, y1, x2, y2, z, style)
  foreign static path_(context, points, style, closed)
  foreign static path_rounded_(context, points, radii, radius, closed, segments, style)
  foreign static path_smooth_(context, points, tensions, tension, closed, segments, style)
  foreign static poly_rounded_solid_(context, points, radii, radius, segments, color)
  foreign static poly_smooth_solid_(context, points, tensions, tension, segments, color)
  foreign static path3D_(context, points, style, closed)
  foreign static path3D_detailed_(context, path, closed)
  foreign static path3D_shaped_(context, path, closed, mode, segments)
  foreign static line3D_(context, start, end, style)
  foreign static text(context, x, y, z, width, height, text, size, font, color, align, align_vertical)
  foreign static image(context, x, y, z, width, height, angle, uv, color, material)
  foreign static camera_(context, entity, style)
  foreign static frustum_(context, corners, style, draw_near)
  foreign static plus_(context, centre, size, style)
  foreign static plus3D_(context, centre, size, style)
  foreign static ring3D_(context, centre, radius, start, end, segments, style)
  foreign static sphere3D_slice_(context, centre, radius, start, end, rings, style)
  foreign static renderset_bvh(context, render_set)
  foreign static bvh_(context, bvh, depth, leaves_only)
  foreign static primitive_cache_count()
  foreign static box_(context, position, facing, scale, width, height, depth, style)
  foreign static sphere_(context, position, facing, scale, radius, segments, rings, style)
  foreign static plane_(context, position, facing, scale, width, depth, divisions_a, divisions_b, style)
  foreign static cylinder_(context, position, facing, scale, radius, height, segments, style)
  foreign static cone_(context, position, facing, scale, radius, height, segments, style, placement)
  foreign static disk_(context, position, facing, scale, radius, segments, style)
  foreign static torus_(context, position, facing, scale, radius, tube_radius, detail_a, detail_b, style)
  foreign static tube_(context, position, facing, scale, radius, inner, height, segments, style)
  foreign static icosphere_(context, position, facing, scale, radius, subdivisions, style)
  foreign static capsule_(context, position, facing, scale, radius, height, detail_a, detail_b, style)
  foreign static arrow_(context, position, facing, scale, length, shaft, head, head_length, segments, style)
  foreign static hemisphere_(context, position, facing, scale, radius, detail_a, detail_b, style)
  foreign static prism_(context, position, facing, scale, radius, height, sides, style)

  static style_(s) { s is LineStyle ? s.list : s }
  static shading_(s) { s is PrimitiveStyle ? s.block : (s == null ? 0 : s) }
  static path_block_(p) { p is Path ? p.block : p }

  static rect(c, x, y, z, w, h, angle, style) { rect_(c, x, y, z, w, h, angle, style_(style)) }
  static rect_detailed(c, x, y, z, w, h, angle, radii, segments, style) {
    rect_detailed_(c, x, y, z, w, h, angle, radii, segments, style_(style))
  }
  static ngon(c, x, y, z, rx, ry, sides, angle, style) { ngon_(c, x, y, z, rx, ry, sides, angle, style_(style)) }
  static ring(c, x, y, z, rx, ry, start, end, segments, style) {
    ring_(c, x, y, z, rx, ry, start, end, segments, style_(style))
  }
  static line(c, x1, y1, x2, y2, z, style) { line_(c, x1, y1, x2, y2, z, style_(style)) }
  static path(c, points, style, closed) { path_(c, points, style_(style), closed) }
  static path_rounded(c, points, radii, radius, closed, segments, style) {
    path_rounded_(c, points, radii, radius, closed, segments, style_(style))
  }
  static path_smooth(c, points, tensions, tension, closed, segments, style) {
    path_smooth_(c, points, tensions, tension, closed, segments, style_(style))
  }
  static poly_rounded_solid(c, points, radii, radius, segments, color) {
    poly_rounded_solid_(c, points, radii, radius, segments, color)
  }
  static poly_smooth_solid(c, points, tensions, tension, segments, color) {
    poly_smooth_solid_(c, points, tensions, tension, segments, color)
  }
  static path3D(c, points, style, closed) { path3D_(c, points, style_(style), closed) }
  static path3D_detailed(c, path, closed) { path3D_detailed_(c, path_block_(path), closed) }
  static path3D_shaped(c, path, closed, mode, segments) {
    path3D_shaped_(c, path_block_(path), closed, mode, segments)
  }
  static line3D(c, start, end, style) { line3D_(c, start, end, style_(style)) }
  static camera(c, entity, style) { camera_(c, entity, style_(style)) }
  static frustum(c, corners, style, draw_near) { frustum_(c, corners, style_(style), draw_near) }
  static plus(c, centre, size, style) { plus_(c, centre, size, style_(style)) }
  static plus3D(c, centre, size, style) { plus3D_(c, centre, size, style_(style)) }
  static ring3D(c, centre, radius, start, end, segments, style) {
    ring3D_(c, centre, radius, start, end, segments, style_(style))
  }
  static sphere3D_slice(c, centre, radius, start, end, rings, style) {
    sphere3D_slice_(c, centre, radius, start, end, rings, style_(style))
  }
  static bvh(c, bvh, depth, leaves_only) { bvh_(c, bvh, depth, leaves_only) }

  static box(c, p, f, s, w, h, d, style) { box_(c, p, f, s, w, h, d, shading_(style)) }
  static sphere(c, p, f, s, r, segments, rings, style) { sphere_(c, p, f, s, r, segments, rings, shading_(style)) }
  static plane(c, p, f, s, w, d, a, b, style) { plane_(c, p, f, s, w, d, a, b, shading_(style)) }
  static cylinder(c, p, f, s, r, h, segments, style) { cylinder_(c, p, f, s, r, h, segments, shading_(style)) }
  static cone(c, p, f, s, r, h, segments, style, placement) {
    cone_(c, p, f, s, r, h, segments, shading_(style), placement)
  }
  static disk(c, p, f, s, r, segments, style) { disk_(c, p, f, s, r, segments, shading_(style)) }
  static torus(c, p, f, s, r, tube, a, b, style) { torus_(c, p, f, s, r, tube, a, b, shading_(style)) }
  static tube(c, p, f, s, r, inner, h, segments, style) { tube_(c, p, f, s, r, inner, h, segments, shading_(style)) }
  static icosphere(c, p, f, s, r, subdivisions, style) { icosphere_(c, p, f, s, r, subdivisions, shading_(style)) }
  static capsule(c, p, f, s, r, h, a, b, style) { capsule_(c, p, f, s, r, h, a, b, shading_(style)) }
  static arrow(c, p, f, s, length, shaft, head, head_length, segments, style) {
    arrow_(c, p, f, s, length, shaft, head, head_length, segments, shading_(style))
  }
  static hemisphere(c, p, f, s, r, a, b, style) { hemisphere_(c, p, f, s, r, a, b, shading_(style)) }
  static prism(c, p, f, s, r, h, sides, style) { prism_(c, p, f, s, r, h, sides, shading_(style)) }
}
