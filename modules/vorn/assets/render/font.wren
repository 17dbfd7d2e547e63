// Glyphs of loaded fonts, for scripts that lay text out themselves. Fonts are plain numbers.
// A glyph is [page image, then the six numbers of the font's glyph record], looked up in the
// font and then through its face; null when neither has it.
class Font {
  foreign static get_page_image(font, page)
  foreign static get_glyph(font, codepoint)
  foreign static get_sdf_radius(font)
}
