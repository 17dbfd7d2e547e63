// Imported mesh files from scripts: a mesh content record holds one FBX, OBJ, glTF or GLB file
// as a block of "vorn: mesh_content/mesh_content.block" (read it with block(_) and
// instance(_)), its embedded textures, and the previews built for it. Records are numbers; 0 is
// none, and a record that is not live answers 0, false or null. Materials are tagged handles
// (Assets.get_material); the preview geometries come back as a tagged set.

class MeshContent {
  foreign static create(path)
  foreign static valid(content)
  foreign static destroy(content)
  foreign static block(content)
  foreign static instance(content)
  // The bytes of embedded texture `index` as a String, null when there is none.
  foreign static texture_bytes(content, index)
  // Writes the texture to the path (a relative path under the project folder; ".." may not
  // leave it); true when every byte was written.
  foreign static texture_save(content, index, path)
  // Geometries of level `level` of a mesh asset's settings block, drawing with `material` (0 for
  // none; null is an error).
  foreign static build_preview_geometries(content, settings, level, material)
  foreign static build_skin_preview(content, source_skeleton)
  foreign static build_skeleton_preview(content, root)
  foreign static build_clip_preview(content, clip, target)
}
