// The font compiler: opens the face, gathers the glyphs of the requested ranges, lays their
// cells out on pages, renders each page's glyph fields on the task workers and writes the
// engine font file (a zstd-compressed body after an 8-byte magic and a flag).

#include "core/runtime/assets/fonts/vorn.assets.fontcompiler.h"

#include <spdlog/spdlog.h>

#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <limits>
#include <unordered_set>

#include "core/runtime/assets/vorn.assets.db.h"
#include "core/runtime/assets/vorn.assets.h"
#include "core/runtime/core/vorn.core.h"
#include "core/runtime/core/vorn.tasks.h"
#include "core/runtime/io/vorn.io.compress.h"
#include "core/runtime/io/vorn.io.h"
#include "core/runtime/io/vorn.io.image.h"

namespace vorn::assets::fontcompiler {

namespace {

constexpr const char* kRangeError =
    "error: ranges must have a minimum of 1 character, and the end value must be larger or equal than the start\n";

vn::Allocator* compile_allocator() {
  vn::Allocator* a = assets::allocator();
  return a ? a : core::alloc();
}

// Runs on the task workers when they are up, else on the calling thread.
void run_jobs(tasks::JobFn fn, u32 count, void* user) {
  if (count == 0) return;
  if (tasks::initialized())
    tasks::run_wait(fn, count, user);
  else
    fn(0, count, 0, user);
}

// Every value of the ranges, after checking that each range is ordered and that the total
// stays within kMaxRangeValues; false (nothing expanded) otherwise.
bool expand_ranges(const GlyphRange* ranges, u32 count, vn::Array<i32>& out) {
  i64 total = 0;
  for (u32 i = 0; i < count; ++i) {
    if (ranges[i].end < ranges[i].start) {
      spdlog::error(kRangeError);
      return false;
    }
    total += (i64)ranges[i].end - (i64)ranges[i].start + 1;
    if (total > kMaxRangeValues) {
      spdlog::error("vorn / assets / font compiler / ranges ask for more than {} glyphs, refused\n", kMaxRangeValues);
      return false;
    }
  }
  vn::array::set_capacity(out, (u64)total);
  if (out.capacity < (u64)total) return false;
  for (u32 i = 0; i < count; ++i)
    for (i64 v = ranges[i].start; v <= ranges[i].end; ++v) vn::array::push(out, (i32)v);
  return true;
}

// Validates, orients and keeps a freshly loaded outline with the slot's metrics.
bool accept_glyph(FontCompile& fc, sdf::Outline& scratch, i32 codepoint) {
  if (!sdf::outline_validate(scratch)) return false;
  sdf::outline_orient(scratch);
  sdf::outline_normalise(scratch);
  FT_GlyphSlot slot = fc.face->glyph;
  FontGlyph g;
  g.glyph_index = (i32)slot->glyph_index;
  g.codepoint = codepoint;
  g.width = (i32)std::ceil((double)slot->metrics.width / 64.0);
  g.height = (i32)std::ceil((double)slot->metrics.height / 64.0);
  g.bearing_x = (float)((double)slot->metrics.horiBearingX / 64.0);
  g.bearing_y = (float)((double)slot->metrics.horiBearingY / 64.0);
  g.advance = (float)((double)slot->metrics.horiAdvance / 64.0);
  g.vertical_bearing_x = (float)((double)slot->metrics.vertBearingX / 64.0);
  g.vertical_bearing_y = (float)((double)slot->metrics.vertBearingY / 64.0);
  g.vertical_advance = (float)((double)slot->metrics.vertAdvance / 64.0);
  vn::array::push(fc.glyphs, g);
  fc.outlines.push_back(scratch);
  return true;
}

bool asks_for_every_glyph(const GlyphRange* ranges, u32 count) {
  return count > 0 && ranges[0].start == 0 && ranges[0].end == -1;
}

i32 next_pow2(i32 v) {
  i64 p = 1;
  while (p < v) p <<= 1;
  return p > INT_MAX ? INT_MAX : (i32)p;
}

struct GlyphJob {
  i32 index;
  i32 count;
  i32 first;
  i32 page;
  i32 page_width;
  i32 columns;
  double scale;
  u8* pixels;
  FontCompile* compile;
};

void glyph_job(u32 start, u32 end, u32, void* user) {
  GlyphJob* jobs = (GlyphJob*)user;
  for (u32 i = start; i < end; ++i) {
    const GlyphJob& job = jobs[i];
    FontCompile& fc = *job.compile;
    FontGlyph& entry = fc.glyphs[(u64)job.index];
    i32 local = job.index - job.first;
    entry.x = (local % job.columns) * fc.glyph_width;
    entry.y = (local / job.columns) * fc.glyph_height;
    entry.page = job.page;
    render_glyph(fc.outlines[(size_t)job.index], job.pixels, job.page_width, entry, fc.glyph_width, fc.glyph_height,
                 fc.pixel_snap, fc.sdf_radius, job.scale);
    if (fc.verbose || job.index % 100 == 0)
      spdlog::info(
          "vorn / assets / font compiler /       - page:`{}` progress `{}%` idx:`{}` total:`{}` codepoint:`{}` "
          "0x{:#06x} ( `{}` ) glyph index:`{}`  @ `{},{}` `{}`\n",
          job.page, (double)((float)local / (float)job.count * 100.0f), local, job.count, entry.codepoint,
          entry.codepoint, codepoint_utf8(entry.codepoint), entry.glyph_index, entry.x, entry.y, fc.output);
  }
}

// The page as a PNG beside the output, its folder made; written as the output is (write_font).
void write_debug_page(const FontCompile& fc, const FontPage& page, i32 index) {
  char file[4096];
  snprintf(file, sizeof file, "%s.glyphs.debug/page%d.png", fc.output, index);
  u64 size = 0;
  void* png = io::image_encode(io::kImagePng, page.pixels, page.width, page.height, 4, io::kPixelUnorm8, &size);
  const bool written = png && db::write_own(file, png, size, "assets / font compiler", true) == io::Beneath::done;
  free(png);
  if (!written)
    spdlog::warn("vorn / assets / font compiler / could not write `{}`\n", file);
}

template <typename T>
void append(vn::Array<u8>& out, const T& value) {
  u64 at = out.count;
  vn::array::resize(out, at + sizeof(T));
  memcpy(out.items + at, &value, sizeof(T));
}

void append_bytes(vn::Array<u8>& out, const void* data, u64 size) {
  if (size == 0) return;
  u64 at = out.count;
  vn::array::resize(out, at + size);
  memcpy(out.items + at, data, size);
}

bool output_folder_exists(const char* output) {
  std::filesystem::path parent = std::filesystem::path(output).parent_path();
  if (parent.empty()) return true;
  return io::is_directory(parent.string().c_str());
}

}  // namespace

FontCompile::FontCompile()
    : allocator(compile_allocator()), glyphs(compile_allocator()), pages(compile_allocator()) {}

FontCompile::~FontCompile() {
  for (FontPage& p : pages)
    if (p.pixels) allocator->deallocate(p.pixels);
  if (font) sdf::font_close(font);
  if (library) sdf::freetype_stop(library);
  free(face_bytes);
}

std::string codepoint_utf8(i32 cp) {
  std::string s;
  if (cp < 128) {
    s.push_back((char)(u8)(cp & 0xff));
  } else if (cp < 0x800) {
    s.push_back((char)(0xC0 | (cp >> 6)));
    s.push_back((char)(0x80 | (cp & 0x3F)));
  } else if (cp >= 0xD800 && cp <= 0xDFFF) {
  } else if (cp < 0x10000) {
    s.push_back((char)(0xE0 | (cp >> 12)));
    s.push_back((char)(0x80 | ((cp >> 6) & 0x3F)));
    s.push_back((char)(0x80 | (cp & 0x3F)));
  } else if (cp <= 0x10FFFF) {
    s.push_back((char)(0xF0 | (cp >> 18)));
    s.push_back((char)(0x80 | ((cp >> 12) & 0x3F)));
    s.push_back((char)(0x80 | ((cp >> 6) & 0x3F)));
    s.push_back((char)(0x80 | (cp & 0x3F)));
  }
  return s;
}

bool open_font(FontCompile& fc) {
  fc.library = sdf::freetype_start();
  if (!fc.library) {
    spdlog::error("failed to initialize freetype?!\n");
    return false;
  }
  // Read within the font source cap (a face grown since its size was checked is read no further
  // than the cap and one byte), then opened from memory.
  std::string why;
  bool past = false;
  fc.face_bytes = read_source(SourceKind::font, fc.source, &fc.face_size, &why, &past);
  if (fc.face_bytes) fc.font = sdf::font_open_bytes(fc.library, fc.face_bytes, fc.face_size);
  if (!fc.font) {
    sdf::freetype_stop(fc.library);
    fc.library = nullptr;
    if (past)
      spdlog::error("vorn / assets / font compiler / {}: not compiled\n", why);
    else
      spdlog::error("Failed to load font file {}\n", fc.source);
    return false;
  }
  fc.face = sdf::font_face(fc.font);
  fc.line_height = (float)((double)fc.face->height / 64.0);
  fc.em_size = (float)((double)fc.face->units_per_EM / 64.0);
  return true;
}

bool add_glyphs_by_codepoint(FontCompile& fc, const GlyphRange* ranges, u32 count) {
  if (count == 0) {
    spdlog::warn(
        "vorn / assets / font / note that this font has no ranges (this might be ok!), a range like basic latin is, "
        "0020-007F\n");
    return true;
  }
  vn::Array<i32> points(fc.allocator);
  if (!expand_ranges(ranges, count, points)) return false;
  sdf::Outline scratch;
  for (i32 cp : points) {
    double advance = 0;
    if (!sdf::glyph_load_codepoint(scratch, fc.font, (u32)cp, &advance)) {
      spdlog::warn("      - failed to load glyph, ignoring: {} {:#06x} ( {} )\n", cp, cp, codepoint_utf8(cp));
      continue;
    }
    if (!accept_glyph(fc, scratch, cp))
      spdlog::trace("      - failed to validate glyph geometry, ignoring: {} {:#06x} ( {} )\n", cp, cp,
                    codepoint_utf8(cp));
  }
  return true;
}

bool add_glyphs_by_index(FontCompile& fc, const GlyphRange* ranges, u32 count) {
  if (count == 0) return true;
  vn::Array<i32> indices(fc.allocator);
  if (asks_for_every_glyph(ranges, count)) {
    GlyphRange all{0, (i32)fc.face->num_glyphs - 1};
    if (all.end >= 0 && !expand_ranges(&all, 1, indices)) return false;
  } else if (!expand_ranges(ranges, count, indices)) {
    return false;
  }
  sdf::Outline scratch;
  for (i32 index : indices) {
    double advance = 0;
    if (index < 0 || !sdf::glyph_load_index(scratch, fc.font, (u32)index, &advance)) {
      spdlog::warn("      - failed to load glyph, ignoring glyph index: {}\n", index);
      continue;
    }
    if (!accept_glyph(fc, scratch, -1)) spdlog::trace("      - failed to validate glyph geometry, ignoring: {} \n", index);
  }
  return true;
}

void dedupe_glyphs(FontCompile& fc) {
  u64 before = fc.glyphs.count;
  std::unordered_set<i32> seen;
  u64 kept = 0;
  for (u64 i = 0; i < fc.glyphs.count; ++i) {
    if (!seen.insert(fc.glyphs[i].glyph_index).second) continue;
    if (kept != i) {
      fc.glyphs[kept] = fc.glyphs[i];
      fc.outlines[kept] = std::move(fc.outlines[i]);
    }
    ++kept;
  }
  fc.glyphs.count = kept;
  fc.outlines.resize(kept);
  spdlog::debug("vorn / assets / font compiler /   - deduped font glyphs {} -> {}\n", before, kept);
}

bool make_pages(FontCompile& fc) {
  if (fc.glyph_width <= 0 || fc.glyph_height <= 0 || fc.page_width <= 0 || fc.page_height <= 0) {
    spdlog::error("vorn / assets / font compiler / cell {}x{} or page {}x{} is empty\n", fc.glyph_width, fc.glyph_height,
                  fc.page_width, fc.page_height);
    return false;
  }
  i32 columns = fc.page_width / fc.glyph_width;
  i32 rows = fc.page_height / fc.glyph_height;
  i64 per_page = (i64)columns * rows;
  double pages = per_page > 0 ? std::ceil((double)fc.glyphs.count / (double)per_page) : 0.0;
  if (!(pages > 0)) {
    spdlog::error("failed to generate pages, there appears to be none to generate!\n");
    return false;
  }
  i64 page_count = (i64)pages;
  i64 on_last = (i64)fc.glyphs.count - (page_count - 1) * per_page;
  i32 last_height = next_pow2((i32)((on_last + columns - 1) / columns * fc.glyph_height));
  i64 total = ((page_count - 1) * fc.page_height + last_height) * (i64)fc.page_width * 4;
  if (total > kMaxPageBytes) {
    spdlog::error("vorn / assets / font compiler / {} pages of {}x{} pass the {} MB limit\n", page_count, fc.page_width,
                  fc.page_height, kMaxPageBytes >> 20);
    return false;
  }
  for (i64 b = 0; b < page_count; ++b) {
    FontPage page;
    page.width = fc.page_width;
    page.height = b == page_count - 1 ? last_height : fc.page_height;
    page.size = (i64)page.width * page.height * 4;
    page.pixels = (u8*)VN_ALLOC(fc.allocator, (u64)page.size, 16);
    if (!page.pixels) {
      spdlog::error("vorn / assets / font compiler / no room for a {}x{} page\n", page.width, page.height);
      return false;
    }
    memset(page.pixels, 0, (size_t)page.size);
    vn::array::push(fc.pages, page);
  }
  return true;
}

double common_scale(const FontCompile& fc) {
  float avail_w = (float)fc.glyph_width - fc.sdf_radius;
  float avail_h = (float)fc.glyph_height - fc.sdf_radius;
  if (avail_w <= 0 || avail_h <= 0) {
    spdlog::error("vorn / assets / font compiler / can't fit font glyphs, increase glyph size or decrease sdf radius.\n");
    return 1.0;
  }
  float scale = std::numeric_limits<float>::infinity();
  for (const FontGlyph& g : fc.glyphs) {
    if (g.width > 0) scale = std::min(scale, avail_w / (float)g.width);
    if (g.height > 0) scale = std::min(scale, avail_h / (float)g.height);
  }
  if (!std::isfinite(scale)) {
    // Every glyph is empty: nothing to fit, draw at one pixel per unit.
    spdlog::warn("vorn / assets / font compiler / every glyph is empty, drawing at scale 1\n");
    return 1.0;
  }
  double s = scale;
  if (fc.pixel_snap) s = std::exp2(std::floor(std::log2(s)));
  return s;
}

void render_pages(FontCompile& fc) {
  double scale = common_scale(fc);
  i32 columns = fc.page_width / fc.glyph_width;
  i64 per_page = (i64)columns * (fc.page_height / fc.glyph_height);
  vn::Array<GlyphJob> jobs(fc.allocator);
  for (u64 b = 0; b < fc.pages.count; ++b) {
    FontPage& page = fc.pages[b];
    i64 capacity = (i64)(page.width / fc.glyph_width) * (page.height / fc.glyph_height);
    i64 first = (i64)b * per_page;
    i64 count = std::min((i64)fc.glyphs.count - first, capacity);
    jobs.count = 0;
    for (i64 i = 0; i < count; ++i)
      vn::array::push(jobs, GlyphJob{(i32)(first + i), (i32)count, (i32)first, (i32)b, page.width, columns, scale,
                                     page.pixels, &fc});
    run_jobs(glyph_job, (u32)jobs.count, jobs.items);
    if (fc.debug) write_debug_page(fc, page, (i32)b);
  }
}

void build_body(const FontCompile& fc, vn::Array<u8>& body) {
  const char* name = fc.face && fc.face->family_name ? fc.face->family_name : "";
  u64 n = strlen(name);
  append(body, n);
  append_bytes(body, name, n);
  static const u8 zeros[4] = {0, 0, 0, 0};
  append_bytes(body, zeros, (4 - n % 4) % 4);
  append(body, fc.sdf_radius);
  append(body, fc.line_height);
  append(body, fc.em_size);
  append(body, (u32)fc.glyphs.count);
  append(body, fc.glyph_width);
  append(body, fc.glyph_height);
  append(body, (u8)(fc.pixel_snap ? 1 : 0));
  append(body, (u64)(fc.glyphs.count * sizeof(FontGlyph)));
  append(body, (u32)fc.pages.count);
  append_bytes(body, fc.glyphs.items, fc.glyphs.count * sizeof(FontGlyph));
  for (const FontPage& p : fc.pages) {
    append(body, p.width);
    append(body, p.height);
    append(body, (u64)p.size);
    append_bytes(body, p.pixels, (u64)p.size);
  }
}

void font_file(FontCompile& fc, vn::Array<u8>& file) {
  vn::Array<u8> body(fc.allocator);
  build_body(fc, body);
  file.count = 0;
  append_bytes(file, kMagic, sizeof kMagic);
  append(file, (u32)1);
  if (io::zstd_compress(body.items, body.count, file, kZstdLevel) != 0) {
    spdlog::error("vorn / assets / font compiler / compressing `{}` failed, storing it uncompressed\n", fc.output);
    file.count = 8;
    append(file, (u32)0);
    append_bytes(file, body.items, body.count);
  }
}

// The output is one of the engine's files in the project: written by descriptor below the asset
// roots, never through a link that leads out of them.
bool write_font(FontCompile& fc) {
  vn::Array<u8> file(fc.allocator);
  font_file(fc, file);
  return db::write_own(fc.output, file.items, file.count, "assets / font compiler") == io::Beneath::done;
}

double distance_at(const sdf::Outline& outline, sdf::Coord2 point) { return sdf::evaluate_distance(outline, point); }

void copy_block(const u8* source, u8* destination, i64 source_stride, i64 destination_stride, i32 source_x,
                i32 source_y, i32 destination_x, i32 destination_y, i32 width, i32 height, i32 bytes_per_pixel) {
  for (i32 row = 0; row < height; ++row)
    memcpy(destination + (destination_y + row) * destination_stride + (i64)destination_x * bytes_per_pixel,
           source + (source_y + row) * source_stride + (i64)source_x * bytes_per_pixel,
           (size_t)width * (size_t)bytes_per_pixel);
}

void stepped_alpha(u8* rgba, i32 width, i32 height, double radius) {
  i64 n = (i64)width * height;
  auto alpha = [&](i64 i) -> u8& { return rgba[i * 4 + 3]; };
  for (i64 i = 0; i < n; ++i) alpha(i) = alpha(i) >= 128 ? 255 : 0;
  const i64 offsets[8] = {-width - 1, -width, -width + 1, -1, 1, width - 1, width, width + 1};
  auto has_neighbour = [&](i64 i, int value) {
    for (i64 o : offsets) {
      i64 j = i + o;
      if (j >= 0 && j < n && alpha(j) == value) return true;
    }
    return false;
  };
  i32 inside = (i32)(radius / 2);
  for (i32 k = 0; k < inside; ++k) {
    int target = k == 0 ? 0 : 127 + k;
    for (i64 i = 0; i < n; ++i)
      if (alpha(i) == 255 && has_neighbour(i, target)) alpha(i) = (u8)(128 + k);
  }
  i32 outside = (i32)(radius - inside);
  for (i32 k = 0; k < outside; ++k)
    for (i64 i = 0; i < n; ++i)
      if (alpha(i) == 0 && has_neighbour(i, 128 - k)) alpha(i) = (u8)(127 - k);
  i32 step = (i32)(256.0 / radius);
  i32 offset = (255 - 255 * step) / 2;
  for (i64 i = 0; i < n; ++i)
    if (alpha(i) != 0 && alpha(i) != 255) alpha(i) = (u8)((alpha(i) * step + offset) & 0xff);
}

void render_glyph(sdf::Outline& outline, u8* page_pixels, i32 page_width, FontGlyph& entry, i32 glyph_width,
                  i32 glyph_height, bool pixel_snap, double sdf_radius, double s) {
  sdf::Box box = sdf::outline_bounds(outline, 0, 0, 0);
  double l = box.left, b = box.bottom, r = box.right, t = box.top;
  if (l >= r || b >= t) l = 0, b = 0, r = 1, t = 1;
  double tx = ((double)glyph_width / s - (r - l)) / 2 - l;
  double ty = ((double)glyph_height / s - (t - b)) / 2 - b;
  sdf::PixelMapping mapping(sdf::Coord2{s, s}, sdf::Coord2{tx, ty});
  double range_width = sdf_radius / s;
  sdf::DistanceRange range{-range_width / 2, range_width / 2};
  sdf::color_edges(outline, 3.0, 0);

  sdf::GeneratorSettings generation;
  generation.overlap = 0;
  generation.correction.mode = 0;
  generation.correction.distance_check = 1;
  generation.correction.deviation_ratio = 10.0 / 9.0;
  generation.correction.improvement_ratio = 10.0 / 9.0;
  sdf::GeneratorSettings correction = generation;
  correction.correction.mode = 2;
  correction.correction.distance_check = 0;

  sdf::FieldBitmap<4> field(glyph_width, glyph_height, 0);
  entry.scale_x = (float)s;
  entry.scale_y = (float)s;
  if (!field.pixels) return;
  sdf::generate_field4(field.view(), outline, mapping, range, generation);
  if (fontcompiler::distance_at(outline, sdf::Coord2{l - (r - l) - 1, b - (t - b) - 1}) > 0) field.invert();
  sdf::correct_sign(field.view(), outline, mapping, 0);
  sdf::correct_errors(field.view(), outline, mapping, range, correction);

  std::vector<u8> cell((size_t)glyph_width * (size_t)glyph_height * 4);
  for (i32 k = 0; k < glyph_height; ++k) {
    u8* row = cell.data() + (size_t)k * glyph_width * 4;
    for (i32 x = 0; x < glyph_width; ++x) {
      const float* texel = field(x, glyph_height - 1 - k);
      for (int c = 0; c < 4; ++c) row[x * 4 + c] = sdf::field_to_byte(texel[c]);
    }
  }
  if (pixel_snap) stepped_alpha(cell.data(), glyph_width, glyph_height, sdf_radius);
  copy_block(cell.data(), page_pixels, (i64)glyph_width * 4, (i64)page_width * 4, 0, 0, entry.x, entry.y, glyph_width,
             glyph_height, 4);
}

bool source_within_limit(const char* source) {
  const std::string why = source_past_cap(SourceKind::font, source);
  if (why.empty()) return true;
  spdlog::error("vorn / assets / font compiler / {}: not compiled\n", why);
  return false;
}

namespace {

bool settings_valid(const char* source, const FontSettings& settings) {
  if (settings.glyph_size <= 0 || settings.page_size <= 0 || settings.sdf_radius <= 0 ||
      settings.glyph_size > kMaxPageSize || settings.page_size > kMaxPageSize) {
    spdlog::error(
        "vorn / assets / font compiler / `{}`: glyph size {}, page size {} and sdf radius {} must be above 0 (sizes "
        "at most {})\n",
        source, settings.glyph_size, settings.page_size, settings.sdf_radius, kMaxPageSize);
    return false;
  }
  return true;
}

// Everything up to the file: the face, the glyphs, the pages and their fields.
bool compile_glyphs(FontCompile& fc, const FontSettings& settings, const GlyphRange* codepoints, u32 codepoint_count,
                    const GlyphRange* glyph_ranges, u32 glyph_range_count) {
  if (!fc.allocator) {
    spdlog::error("vorn / assets / font compiler / no allocator, the engine is not started\n");
    return false;
  }
  if (!open_font(fc)) return false;
  fc.sdf_radius = (float)settings.sdf_radius;
  fc.glyph_width = fc.glyph_height = settings.glyph_size;
  fc.page_width = fc.page_height = settings.page_size;
  fc.pixel_snap = settings.pixel_snap;
  fc.verbose = settings.verbose;
  fc.debug = settings.debug;
  if (!asks_for_every_glyph(glyph_ranges, glyph_range_count) &&
      !add_glyphs_by_codepoint(fc, codepoints, codepoint_count))
    return false;
  if (!add_glyphs_by_index(fc, glyph_ranges, glyph_range_count)) return false;
  dedupe_glyphs(fc);
  spdlog::info("vorn / assets / font compiler / requested {} glyphs from font `{}`\n", fc.glyphs.count, fc.source);
  if (!make_pages(fc)) return false;
  spdlog::info("vorn / assets / font compiler /   - {} valid glyphs with total pages: {}\n", fc.glyphs.count,
               fc.pages.count);
  for (u64 i = 0; i < fc.pages.count; ++i)
    spdlog::info("vorn / assets / font compiler /     - page {} {}x{}\n", i, fc.pages[i].width, fc.pages[i].height);
  render_pages(fc);
  return true;
}

}  // namespace

bool compile(const char* source, const char* output, const FontSettings& settings, const GlyphRange* codepoints,
             u32 codepoint_count, const GlyphRange* glyph_ranges, u32 glyph_range_count) {
  if (!source || !output) {
    spdlog::error("vorn / assets / font compiler / a source and an output path are needed\n");
    return false;
  }
  if (!settings_valid(source, settings) || !source_within_limit(source)) return false;
  if (!output_folder_exists(output)) {
    spdlog::error("vorn / assets / font compiler / the folder of `{}` is missing\n", output);
    return false;
  }
  FontCompile fc;
  fc.source = source;
  fc.output = output;
  if (!compile_glyphs(fc, settings, codepoints, codepoint_count, glyph_ranges, glyph_range_count)) return false;
  if (!write_font(fc)) {
    spdlog::error("vorn / assets / font compiler / could not write `{}`\n", output);
    return false;
  }
  spdlog::info("vorn / assets / font compiler / wrote `{}`\n", output);
  return true;
}

bool compile_bytes(const char* source, const FontSettings& settings, const GlyphRange* codepoints, u32 codepoint_count,
                   vn::Array<u8>& out) {
  if (!source) {
    spdlog::error("vorn / assets / font compiler / a source path is needed\n");
    return false;
  }
  if (!settings_valid(source, settings) || !source_within_limit(source)) return false;
  FontCompile fc;
  fc.source = source;
  fc.output = source;
  if (!compile_glyphs(fc, settings, codepoints, codepoint_count, nullptr, 0)) return false;
  font_file(fc, out);
  return true;
}

namespace {

struct RequestBatch {
  FontRequest* requests;
  bool verbose;
  bool debug;
};

void request_job(u32 start, u32 end, u32, void* user) {
  RequestBatch* batch = (RequestBatch*)user;
  for (u32 i = start; i < end; ++i) {
    FontRequest& r = batch->requests[i];
    FontSettings s = r.settings;
    s.verbose = batch->verbose;
    s.debug = batch->debug;
    r.result = compile(r.source.c_str(), r.output.c_str(), s, r.codepoint_ranges.data(),
                       (u32)r.codepoint_ranges.size(), r.glyph_ranges.data(), (u32)r.glyph_ranges.size());
  }
}

}  // namespace

void compile_requests(FontRequest* requests, u32 count, bool verbose, bool debug) {
  RequestBatch batch{requests, verbose, debug};
  run_jobs(request_job, count, &batch);
}

}  // namespace vorn::assets::fontcompiler
