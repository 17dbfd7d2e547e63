// FreeType bridge: library and face handles, glyph outlines, face queries.

#include "core/runtime/assets/fonts/sdf/vorn.sdf.font.h"

#include FT_OUTLINE_H
#include FT_MULTIPLE_MASTERS_H

#include <cstring>

#include <spdlog/spdlog.h>

#include "core/runtime/core/vn/assert.h"
#include "core/runtime/io/vorn.fontlib.h"

namespace vorn::sdf {

namespace {
// A library or face exists only once the font libraries are open: calls on it go through them.
const fontlib::Api& sdf_ft() {
  const fontlib::Api* ft = fontlib::api();
  VORN_ASSERT_MSG(ft, "the font libraries are open while a font library or face lives");
  return *ft;
}
}  // namespace

FontLibrary* open_font_library() {
  const char* why = nullptr;
  const fontlib::Api* ft = fontlib::api(&why);
  if (!ft) {
    spdlog::error("vorn / fonts / {}\n", why ? why : "the font libraries could not be loaded");
    return nullptr;
  }
  FT_Library lib = nullptr;
  if (ft->FT_Init_FreeType(&lib) != 0) return nullptr;
  FontLibrary* out = new FontLibrary;
  out->library = lib;
  return out;
}

void close_font_library(FontLibrary* library) {
  if (!library) return;
  sdf_ft().FT_Done_FreeType(library->library);
  delete library;
}

FaceRef* open_face_file(FontLibrary* library, const char* path) {
  if (!library || !path) return nullptr;
  FT_Face face = nullptr;
  if (sdf_ft().FT_New_Face(library->library, path, 0, &face) != 0) return nullptr;
  return new FaceRef{face, true};
}

FaceRef* open_face_memory(FontLibrary* library, const void* data, size_t size) {
  if (!library || !data) return nullptr;
  FT_Face face = nullptr;
  if (sdf_ft().FT_New_Memory_Face(library->library, (const FT_Byte*)data, (FT_Long)size, 0, &face) != 0) return nullptr;
  return new FaceRef{face, true};
}

FaceRef* adopt_face(FT_Face face) { return new FaceRef{face, false}; }

FT_Face face_handle(FaceRef* face) { return face->face; }

void close_face(FaceRef* face) {
  if (!face) return;
  if (face->owned) sdf_ft().FT_Done_Face(face->face);
  delete face;
}

double coord_scale(FT_Face face, i32 scale) {
  switch (scale) {
    case kUnits: return 1;
    case kPerEm: return face->units_per_EM ? 1.0 / face->units_per_EM : 1.0;
    case kSixtyFourths: return 0.015625;
    default: return 1;
  }
}

// ---------------------------------------------------------------------------------------
// Outline decomposition

namespace {

struct Decompose {
  double scale;
  Coord2 pen;
  GlyphOutline* outline;
  long loop;  // index of the loop being filled, −1 before the first move

  OutlineLoop& current() {
    if (loop < 0) {
      outline->add_loop();
      loop = (long)outline->loops.size() - 1;
    }
    return outline->loops[(size_t)loop];
  }
};

inline Coord2 ft_point(const FT_Vector* v, double scale) { return {(double)v->x * scale, (double)v->y * scale}; }

int move_to(const FT_Vector* to, void* user) {
  Decompose* d = (Decompose*)user;
  if (d->loop < 0 || !d->current().segments.empty()) {
    d->outline->add_loop();
    d->loop = (long)d->outline->loops.size() - 1;
  }
  d->pen = ft_point(to, d->scale);
  return 0;
}

int line_to(const FT_Vector* to, void* user) {
  Decompose* d = (Decompose*)user;
  Coord2 e = ft_point(to, d->scale);
  if (e != d->pen) {
    d->current().add(make_segment(d->pen, e, kWhite));
    d->pen = e;
  }
  return 0;
}

int conic_to(const FT_Vector* control, const FT_Vector* to, void* user) {
  Decompose* d = (Decompose*)user;
  Coord2 e = ft_point(to, d->scale);
  if (e != d->pen) {
    d->current().add(make_segment(d->pen, ft_point(control, d->scale), e, kWhite));
    d->pen = e;
  }
  return 0;
}

int cubic_to(const FT_Vector* control1, const FT_Vector* control2, const FT_Vector* to, void* user) {
  Decompose* d = (Decompose*)user;
  Coord2 e = ft_point(to, d->scale);
  Coord2 c1 = ft_point(control1, d->scale), c2 = ft_point(control2, d->scale);
  if (e != d->pen || cross(c1 - e, c2 - e) != 0) {
    d->current().add(make_segment(d->pen, c1, c2, e, kWhite));
    d->pen = e;
  }
  return 0;
}

}  // namespace

int outline_from_ft(GlyphOutline& outline, FT_Outline* ft, double scale) {
  outline.loops.clear();
  outline.y_down = false;
  Decompose state{scale, {0, 0}, &outline, -1};
  FT_Outline_Funcs funcs;
  funcs.move_to = move_to;
  funcs.line_to = line_to;
  funcs.conic_to = conic_to;
  funcs.cubic_to = cubic_to;
  funcs.shift = 0;
  funcs.delta = 0;
  int error = sdf_ft().FT_Outline_Decompose(ft, &funcs, &state);
  if (!outline.loops.empty() && outline.loops.back().segments.empty()) outline.loops.pop_back();
  return error;
}

bool read_glyph_outline(GlyphOutline& outline, FaceRef* face, GlyphId index, i32 scale, double* advance) {
  if (!face) return false;
  FT_Face f = face->face;
  if (sdf_ft().FT_Load_Glyph(f, index, FT_LOAD_NO_SCALE) != 0) return false;
  double s = coord_scale(f, scale);
  if (advance) *advance = s * (double)f->glyph->advance.x;
  return outline_from_ft(outline, &f->glyph->outline, s) == 0;
}

bool read_char_outline(GlyphOutline& outline, FaceRef* face, u32 code_point, i32 scale, double* advance) {
  if (!face) return false;
  return read_glyph_outline(outline, face, sdf_ft().FT_Get_Char_Index(face->face, code_point), scale, advance);
}

// ---------------------------------------------------------------------------------------
// Face queries

bool face_metrics(FaceMetrics& out, FaceRef* face, i32 scale) {
  FT_Face f = face->face;
  double s = coord_scale(f, scale);
  out.em_size = s * f->units_per_EM;
  out.ascender = s * f->ascender;
  out.descender = s * f->descender;
  out.line_height = s * f->height;
  out.underline_y = s * f->underline_position;
  out.underline_thickness = s * f->underline_thickness;
  return true;
}

bool face_blank_widths(double& space, double& tab, FaceRef* face, i32 scale) {
  FT_Face f = face->face;
  double s = coord_scale(f, scale);
  if (sdf_ft().FT_Load_Char(f, ' ', FT_LOAD_NO_SCALE) != 0) return false;
  space = s * (double)f->glyph->advance.x;
  if (sdf_ft().FT_Load_Char(f, '\t', FT_LOAD_NO_SCALE) != 0) return false;
  tab = s * (double)f->glyph->advance.x;
  return true;
}

bool face_glyph_count(int& out, FaceRef* face) {
  out = (int)face->face->num_glyphs;
  return true;
}

bool face_glyph_id(GlyphId& out, FaceRef* face, u32 code_point) {
  out = sdf_ft().FT_Get_Char_Index(face->face, code_point);
  return out != 0;
}

bool face_kerning(double& out, FaceRef* face, GlyphId left, GlyphId right, i32 scale) {
  FT_Vector k;
  if (sdf_ft().FT_Get_Kerning(face->face, left, right, FT_KERNING_UNSCALED, &k) != 0) {
    out = 0;
    return false;
  }
  out = (double)k.x * coord_scale(face->face, scale);
  return true;
}

bool face_kerning_chars(double& out, FaceRef* face, u32 left, u32 right, i32 scale) {
  return face_kerning(out, face, sdf_ft().FT_Get_Char_Index(face->face, left), sdf_ft().FT_Get_Char_Index(face->face, right), scale);
}

// ---------------------------------------------------------------------------------------
// Variation axes

u32 pack_tag(const char* text) {
  u8 bytes[4] = {0, 0, 0, 0};
  for (int i = 0; i < 4 && text && text[i]; ++i) bytes[i] = (u8)text[i];
  u32 v;
  std::memcpy(&v, bytes, 4);
  return v;
}

namespace {

// FreeType's tag (first character in the high byte) from one packed in memory order.
inline FT_ULong ft_tag_of(u32 packed) {
  u8 b[4];
  std::memcpy(b, &packed, 4);
  return ((FT_ULong)b[0] << 24) | ((FT_ULong)b[1] << 16) | ((FT_ULong)b[2] << 8) | (FT_ULong)b[3];
}

// Sets one design coordinate, chosen by match(axis). Writes nothing unless the current
// coordinates were read and the axis exists, so a failure leaves the face as it was.
template <typename Match>
bool set_axis(FontLibrary* library, FaceRef* face, double value, Match match) {
  if (!library || !face || !face->face) return false;
  FT_Face f = face->face;
  if (!FT_HAS_MULTIPLE_MASTERS(f)) return false;
  FT_MM_Var* mm = nullptr;
  if (sdf_ft().FT_Get_MM_Var(f, &mm) != 0 || !mm) return false;
  std::vector<FT_Fixed> coords(mm->num_axis, 0);
  bool ok = false;
  if (sdf_ft().FT_Get_Var_Design_Coordinates(f, mm->num_axis, coords.data()) == 0) {
    for (FT_UInt i = 0; i < mm->num_axis; ++i)
      if (match(mm->axis[i])) {
        coords[i] = (FT_Fixed)(value * 65536.0);
        ok = sdf_ft().FT_Set_Var_Design_Coordinates(f, mm->num_axis, coords.data()) == 0;
        break;
      }
  }
  sdf_ft().FT_Done_MM_Var(library->library, mm);
  return ok;
}

}  // namespace

bool set_face_axis(FontLibrary* library, FaceRef* face, u32 tag, double value) {
  FT_ULong want = ft_tag_of(tag);
  return set_axis(library, face, value, [want](const FT_Var_Axis& a) { return a.tag == want; });
}

bool set_face_axis_named(FontLibrary* library, FaceRef* face, const char* name, double value) {
  if (!name) return false;
  return set_axis(library, face, value,
                  [name](const FT_Var_Axis& a) { return a.name && std::strcmp(a.name, name) == 0; });
}

bool list_face_axes(std::vector<FaceAxis>& out, FontLibrary* library, FaceRef* face) {
  if (!library || !face || !face->face) return false;
  FT_Face f = face->face;
  if (!FT_HAS_MULTIPLE_MASTERS(f)) return false;
  FT_MM_Var* mm = nullptr;
  if (sdf_ft().FT_Get_MM_Var(f, &mm) != 0 || !mm) return false;
  out.clear();
  for (FT_UInt i = 0; i < mm->num_axis; ++i) {
    const FT_Var_Axis& a = mm->axis[i];
    FaceAxis axis;
    axis.tag[0] = (char)((a.tag >> 24) & 0xff);
    axis.tag[1] = (char)((a.tag >> 16) & 0xff);
    axis.tag[2] = (char)((a.tag >> 8) & 0xff);
    axis.tag[3] = (char)(a.tag & 0xff);
    axis.name = a.name ? a.name : "";
    axis.minimum = (double)a.minimum / 65536.0;
    axis.maximum = (double)a.maximum / 65536.0;
    axis.default_value = (double)a.def / 65536.0;
    out.push_back(std::move(axis));
  }
  sdf_ft().FT_Done_MM_Var(library->library, mm);
  return true;
}

}  // namespace vorn::sdf
