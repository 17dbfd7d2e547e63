// The render core's asset loaders and their registration.

#include "core/runtime/render/vorn.render.loaders.h"

#include <chrono>
#include <cstdlib>
#include <cstring>


#include <spdlog/spdlog.h>

#include "core/runtime/assets/fonts/vorn.assets.fontcompiler.h"
#include "core/runtime/assets/images/vorn.assets.imagecompiler.h"
#include "core/runtime/assets/vorn.assets.build.h"
#include "core/runtime/core/vn/memory.h"
#include "core/runtime/io/vorn.fontlib.h"
#include "core/runtime/io/vorn.io.h"
#include "core/runtime/io/vorn.io.compress.h"
#include "core/runtime/io/vorn.io.image.h"
#include "core/runtime/render/vorn.render.atlas.h"
#include "core/runtime/render/vorn.render.basis.h"
#include "core/runtime/render/vorn.render.basis.row.h"
#include "core/runtime/render/vorn.render.font.h"
#include "core/runtime/render/vorn.render.h"
#include "core/runtime/render/vorn.render.image.h"
#include "core/runtime/render/vorn.render.internal.h"
#include "core/runtime/render/vorn.render.mesh.h"
#include "core/runtime/render/vorn.render.skeleton.h"
#include "core/runtime/render/vorn.render.text.h"
#include "core/runtime/render/vorn.skeletal.h"
#include "core/runtime/vorn.runtime.game.h"

namespace vorn::render {

namespace {

using internal::LoaderBytes;
using internal::text_of;

double loader_ms_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

i32 loader_length(u64 size) { return size > 0x7fffffffu ? 0x7fffffff : (i32)size; }

// Opens the shaping and outline faces over a face record's bytes.
void loader_open_face(Renderer* r, FontFaceRecord* face) {
  if (!face->bytes || face->byte_count == 0) return;
  const char* why = nullptr;
  const fontlib::Api* fonts = fontlib::api(&why);
  if (!fonts) {
    spdlog::error("vorn / render / font face / `{}` was not opened: {}\n", text_of(face->asset),
                  why ? why : "the font libraries could not be loaded");
    return;
  }
  if (!r->_freetype) {
    FT_Library library = nullptr;
    if (fonts->FT_Init_FreeType(&library) != 0)
      spdlog::error("vorn / render / fonts / failed to initialize FreeType!\n");
    else
      r->_freetype = library;
  }
  unsigned length = face->byte_count > 0xffffffffu ? 0xffffffffu : (unsigned)face->byte_count;
  face->blob = fonts->hb_blob_create((const char*)face->bytes, length, HB_MEMORY_MODE_READONLY, nullptr, nullptr);
  face->face = fonts->hb_face_create(face->blob, 0);
  face->font = fonts->hb_font_create(face->face);
  FT_Face ft = nullptr;
  if (r->_freetype &&
      fonts->FT_New_Memory_Face((FT_Library)r->_freetype, face->bytes, (FT_Long)face->byte_count, 0, &ft) != 0) {
    spdlog::error("vorn / render / font face / `{}` is not a font FreeType can open\n", text_of(face->asset));
    ft = nullptr;
  }
  face->ft_face = ft;
}

}  // namespace

namespace {

// An id field whose value 0 names nothing takes the default.
ID32 setup_id(const assets::AssetView& v, const char* key, ID32 def) {
  ID32 id = rows::row_id(v, core::id32(key), def);
  return id ? id : def;
}

PassTarget setup_target(const assets::AssetView& v) {
  if (!v.valid) return PassTarget{(u32)PixelFormat::invalid, 1};
  return PassTarget{(u32)pixel_format_from_id(rows::row_id(v, core::id32("format"), 0)),
                    (u32)rows::row_num(v, core::id32("samples"), 1)};
}

void setup_vertex_format(const assets::AssetView& e) {
  VertexFormat format{};
  ID32 name = 0;
  if (e.valid) {
    name = rows::row_id(e, core::id32("name"), 0);
    const ID32 kAttributes = core::id32("attributes"), kLayouts = core::id32("layouts");
    for (i32 j = 0, n = rows::row_count(e, kAttributes); j < n && j < kVertexAttributes; ++j) {
      assets::AssetView a = e.object(kAttributes, (u32)j);
      VertexAttribute& out = format.attributes[j];
      if (!a.valid) {
        out = VertexAttribute{0, vertex_attribute_format_from_id(core::id32("float4")), 0, 0, 0};
        continue;
      }
      out.name = rows::row_id(a, core::id32("name"), 0);
      out.format = vertex_attribute_format_from_id(setup_id(a, "format", core::id32("float4")));
      out.offset = (u32)(i64)rows::row_num(a, core::id32("offset"), 0);
      out.buffer = (u32)(i64)rows::row_num(a, core::id32("buffer_index"), 0);
      out.rate = vertex_rate_is_instance(rows::row_id(a, core::id32("rate"), core::id32("vertex"))) ? 1 : 0;
    }
    for (i32 k = 0, n = rows::row_count(e, kLayouts); k < n && k < kVertexStrides; ++k) {
      assets::AssetView l = e.object(kLayouts, (u32)k);
      format.strides[k] = l.valid ? (i16)(u16)(i64)rows::row_num(l, core::id32("stride"), 0) : 0;
    }
  }
  define_vertex_format(name, format);
}

void setup_sampler_state(const assets::AssetView& e) {
  SamplerStateDesc d{};
  d.compare_function = compare_function_from_id(core::id32("less"));
  if (e.valid) {
    d.name = rows::row_id(e, core::id32("name"), 0);
    d.wrap_u = sampler_wrap_from_id(rows::row_id(e, core::id32("address_u"), 0));
    d.wrap_v = sampler_wrap_from_id(rows::row_id(e, core::id32("address_v"), 0));
    d.wrap_w = sampler_wrap_from_id(rows::row_id(e, core::id32("address_w"), 0));
    d.filter_min = sampler_filter_from_id(rows::row_id(e, core::id32("min_filter"), 0));
    d.filter_mag = sampler_filter_from_id(rows::row_id(e, core::id32("mag_filter"), 0));
    d.filter_mip = sampler_mip_filter_from_id(rows::row_id(e, core::id32("mip_filter"), 0));
    d.compare = rows::row_bool(e, core::id32("compare"), false) ? 1 : 0;
    d.compare_function = compare_function_from_id(setup_id(e, "compare_function", core::id32("less")));
  }
  define_sampler_state(d.name, d);
}

void setup_pass(const assets::AssetView& e) {
  PassDesc d{};
  for (PassTarget& t : d.colors) t.samples = 1;
  d.depth.samples = d.stencil.samples = 1;
  if (e.valid) {
    d.name = rows::row_id(e, core::id32("name"), 0);
    d.valid = 1;
    d.primary = rows::row_bool(e, core::id32("primary"), false) ? 1 : 0;
    ID32 mode = rows::row_id(e, core::id32("on_demand"), core::id32("none"));
    d.on_demand = mode == kSetupOnDemandManual ? 1 : mode == core::id32("sync") ? 2 : 0;
    const ID32 kColor = core::id32("color");
    i32 n = rows::row_count(e, kColor);
    d.color_count = (u32)(n < kPassColors ? n : kPassColors);
    for (u32 i = 0; i < d.color_count; ++i) d.colors[i] = setup_target(e.object(kColor, i));
    d.depth = setup_target(e.object(core::id32("depth"), 0));
    d.stencil = setup_target(e.object(core::id32("stencil"), 0));
  }
  define_pass(d.name, d);
}

}  // namespace

void render_setup_loader(ID32 type, const vn::Array<ID32>& rows_list) {
  Renderer* r = current();
  if (!r) return;
  blocks::BlockStruct block = assets::get_block(type);
  for (ID32 asset : rows_list) {
    assets::AssetView row(block, blocks::valid_block(block) ? blocks::get_instance(block, asset) : 0);
    if (!row.valid) continue;
    for (i32 i = 0, n = rows::row_count(row, kSetupVertexFormats); i < n; ++i)
      setup_vertex_format(row.object(kSetupVertexFormats, (u32)i));
    for (i32 i = 0, n = rows::row_count(row, kSetupSamplerStates); i < n; ++i)
      setup_sampler_state(row.object(kSetupSamplerStates, (u32)i));
    for (i32 i = 0, n = rows::row_count(row, kSetupPassUsages); i < n; ++i) {
      assets::AssetView e = row.object(kSetupPassUsages, (u32)i);
      PassUsage usage{rows::row_id(e, core::id32("pass"), 0), rows::row_id(e, core::id32("basis"), 0)};
      bool seen = false;
      for (const PassUsage& u : r->_pass_usages) seen = seen || (u.pass == usage.pass && u.basis == usage.basis);
      if (!seen) vn::array::push(r->_pass_usages, usage);
    }
    for (i32 i = 0, n = rows::row_count(row, kSetupRenderPasses); i < n; ++i)
      setup_pass(row.object(kSetupRenderPasses, (u32)i));
  }
}

void image_loader(ID32 type, const vn::Array<ID32>& data) {
  Renderer* r = current();
  if (!r) return;
  r->device->upload_begin();
  bool booting = runtime::game::booting();
  for (ID32 asset : data) {
    auto start = std::chrono::steady_clock::now();
    LoaderBytes file(type, asset);
    Image old = assets::is_loaded(type, asset) ? (Image)assets::get_handle(type, asset) : 0;
    if (old && image::valid(old)) {
      wait_submit_idle();
      image::reload(old, file.bytes, loader_length(file.size), asset);
      double ms = loader_ms_since(start);
      if (booting)
        spdlog::info("vorn / render / image loader / reloaded image `{}` took {:.3f}ms\n", text_of(asset), ms);
      else
        spdlog::debug("vorn / render / image loader / reloaded image `{}` took {:.3f}ms\n", text_of(asset), ms);
      continue;
    }
    Image made = 0;
    image::load(made, file.bytes, loader_length(file.size), asset);
    if (made) assets::set_handle(type, asset, made);
    double ms = loader_ms_since(start);
    if (booting)
      spdlog::info("vorn / render / image loader / loaded image `{}` took {:.3f}ms\n", text_of(asset), ms);
    else
      spdlog::debug("vorn / render / image loader / loaded image `{}` took {:.3f}ms\n", text_of(asset), ms);
  }
  r->device->upload_end();
}

void shaders_loader(ID32 type, const vn::Array<ID32>& data) {
  if (!current()) return;
  for (ID32 asset : data) {
    LoaderBytes file(type, asset);
    if (!file.bytes || file.size == 0) {
      spdlog::error("vorn / render / shaders loader / no data for `{}` (length={})\n", text_of(asset), file.size);
      continue;
    }
    // The built-in library's form that the renderer's draw constants do not use stays out.
    const ID32 id = library_table_id(current(), asset);
    if (!id) {
      spdlog::debug("vorn / render / shaders loader / `{}` left out: the renderer uses the other form\n",
                    text_of(asset));
      continue;
    }
    if (assets::is_loaded(type, asset)) {
      wait_submit_idle();
      if (define_zede_library(id, file.bytes, loader_length(file.size))) reload_shader_library(id);
      spdlog::debug("vorn / render / shaders loader / reloaded shader library `{}` ({} bytes)\n", text_of(asset),
                    file.size);
    } else {
      define_zede_library(id, file.bytes, loader_length(file.size));
      spdlog::debug("vorn / render / shaders loader / loaded shader library `{}` ({} bytes)\n", text_of(asset),
                    file.size);
    }
  }
}

void font_face_loader(ID32 type, const vn::Array<ID32>& data) {
  Renderer* r = current();
  if (!r) return;
  r->_text_epoch += 1;
  vn::Allocator* a = r->_allocator;
  for (ID32 asset : data) {
    FontFace handle = 0;
    FontFaceRecord* replaced = nullptr;
    if (assets::is_loaded(type, asset) &&
        parray<FontFaceRecord*>::valid(r->_faces, (handle = assets::get_handle(type, asset)))) {
      wait_submit_idle();
      replaced = r->_faces[handle];
    } else {
      handle = 0;
    }
    auto* face = VN_NEW_TAG(a, "font_face_loader", FontFaceRecord);
    LoaderBytes file(type, asset);
    face->owned = file.owned;
    face->byte_count = file.size;
    face->bytes = file.release();
    face->asset = asset;
    if (replaced) {
      r->_faces[handle] = face;
      // The submit worker is idle: nothing reads the old faces or their bytes any more.
      font::face_free(a, replaced);
    } else {
      handle = parray<FontFaceRecord*>::add(r->_faces, face);
      if (!handle) {
        font::face_free(a, face);
        continue;
      }
      assets::set_handle(type, asset, handle);
    }
    face->handle = handle;
    if (!face->bytes || face->byte_count == 0)
      spdlog::error("vorn / render / font face / no data for `{}`\n", text_of(asset));
    loader_open_face(r, face);
  }
}

void font_loader(ID32 type, const vn::Array<ID32>& rows, const vn::Array<ID32>& data) {
  (void)rows;
  Renderer* r = current();
  if (!r) return;
  r->_text_epoch += 1;
  vn::Allocator* a = r->_allocator;
  blocks::BlockStruct block = assets::get_block(type);
  for (ID32 asset : data) {
    Font handle = 0;
    FontRecord* rec = nullptr;
    if (assets::is_loaded(type, asset) &&
        parray<FontRecord*>::valid(r->_font, (handle = assets::get_handle(type, asset)))) {
      wait_submit_idle();
      rec = r->_font[handle];
    } else {
      rec = VN_NEW_TAG(a, "font_loader", FontRecord);
      handle = parray<FontRecord*>::add(r->_font, rec);
      if (!handle) {
        VN_DELETE(a, rec);
        continue;
      }
      assets::set_handle(type, asset, handle);
    }
    rec->handle = handle;
    rec->asset = asset;
    // The submit worker is idle (or this is a first load): the old glyph data can go.
    font::data_free(a, rec->data);
    rec->data = font::data_new(a, asset);

    assets::AssetView row(block, blocks::valid_block(block) ? blocks::get_instance(block, asset) : 0);
    // A font without a row (one compiled from a font file) shapes with the face of its own id.
    rec->face_asset = rows::row_id(row, kFontKeyFace, asset);
    rec->kerning = rows::row_bool(row, kFontKeyKerning, true) ? 1 : 0;
    rec->ligatures = rows::row_bool(row, kFontKeyLigatures, false) ? 1 : 0;
    rec->contextual = rows::row_bool(row, kFontKeyContextual, false) ? 1 : 0;

    LoaderBytes file(type, asset);
    vn::Array<u8> scratch(a);
    std::string why;
    const u8* payload = file.bytes;
    u64 payload_size = file.size;
    // The file's own checks first, then the body through the glyph data reader.
    if (!payload || payload_size < kFontFileHeader || memcmp(payload, "VORNF0NT", 8) != 0) {
      spdlog::error("vorn / render / font / `{}` is not a font file ({})\n", text_of(asset),
                    !payload ? "no data" : payload_size < kFontFileHeader ? "too short" : "no VORNF0NT magic");
      continue;
    }
    u32 flag = (u32)payload[8] | (u32)payload[9] << 8 | (u32)payload[10] << 16 | (u32)payload[11] << 24;
    const u8* body_bytes = payload + kFontFileHeader;
    u64 body_size = payload_size - kFontFileHeader;
    if (flag != 0) {
      if (io::zstd_decompress(body_bytes, body_size, scratch, kFontMaxBody) != 0) {
        spdlog::error("vorn / render / font / `{}` could not be decompressed\n", text_of(asset));
        continue;
      }
      body_bytes = scratch.items;
      body_size = scratch.count;
    }
    ByteReader in(body_bytes, body_size);
    if (!font::read_data(in, asset, *rec->data, &why)) {
      spdlog::error("vorn / render / font / `{}` refused: {}\n", text_of(asset), why);
      continue;
    }
    rec->face = assets::get_handle(kFontFaceAssetType, rec->face_asset);
  }
}

void compute_loader(ID32 type, const vn::Array<ID32>& rows_list) {
  Renderer* r = current();
  if (!r) return;
  blocks::BlockStruct block = assets::get_block(type);
  const ID32 kBlocks = core::id32("blocks");
  for (ID32 asset : rows_list) {
    assets::AssetView row(block, blocks::valid_block(block) ? blocks::get_instance(block, asset) : 0);
    ID32 library = kBuiltinLibrary, function = core::id32("compute");
    vn::Array<MaterialInputBlock> found(r->_allocator, 4);
    if (row.valid) {
      library = rows::row_id(row, core::id32("library"), kBuiltinLibrary);
      function = rows::row_id(row, core::id32("function"), core::id32("compute"));
      // An id of 0 names nothing: the field takes its default.
      if (!library) library = kBuiltinLibrary;
      if (!function) function = core::id32("compute");
      for (i32 i = 0, n = rows::row_count(row, kBlocks); i < n; ++i) {
        ID32 name = rows::row_id_value(rows::row_value(row, kBlocks, i));
        MaterialInputBlock handle = get_material_input_block(name);
        if (!handle) {
          spdlog::error("vorn / render / compute / loading compute `{}` with block inputs that weren't valid/found!\n",
                        text_of(asset));
          continue;
        }
        vn::array::push(found, handle);
      }
    }
    define_compute(asset, (u64)library | ((u64)function << 32), &found);
  }
}

void atlas_loader(ID32 type, const vn::Array<ID32>& data) {
  Renderer* r = current();
  if (!r) return;
  for (ID32 asset : data) {
    LoaderBytes file(type, asset);
    Atlas made = create_atlas(file.bytes, file.size);
    if (!made) continue;
    if (!assets::is_loaded(type, asset)) {
      assets::set_handle(type, asset, made);
      continue;
    }
    Atlas old = assets::get_handle(type, asset);
    if (old == made) continue;
    if (!parray<AtlasData*>::valid(r->_atlases, old)) {
      // The old handle is dead: the asset now names the new atlas.
      assets::set_handle(type, asset, made);
      continue;
    }
    wait_submit_idle();
    AtlasData* swap = r->_atlases[old];
    r->_atlases[old] = r->_atlases[made];
    r->_atlases[made] = swap;
    // The replaced atlas now sits under the new handle, which nothing holds.
    atlas::destroy(made);
  }
}

// A record's file read whole into `out`, within its kind's source cap; false (with the reason)
// when it cannot be read, is past the cap or is empty.
static bool read_record_file(assets::SourceKind kind, const assets::DBItem& item, vn::Array<u8>& out,
                             std::string& error) {
  u64 size = 0;
  u8* bytes = assets::read_source(kind, item.path, &size, &error);
  if (bytes && size == 0) error = "the file is empty";
  if (!bytes || size == 0) {
    free(bytes);
    return false;
  }
  vn::array::append(out, bytes, size);
  free(bytes);
  return true;
}
static bool read_library_file(const assets::DBItem& item, vn::Array<u8>& out, std::string& error) {
  return read_record_file(assets::SourceKind::shader_library, item, out, error);
}
static bool read_face_file(const assets::DBItem& item, vn::Array<u8>& out, std::string& error) {
  return read_record_file(assets::SourceKind::font, item, out, error);
}

// Shader library files ("*.emsl", written by `vorn --zede`) are their own compiled form once
// they begin with the library magic; the shader loader reads them whole (and checks them again).
static const char* shader_library_head(const u8* bytes, u64 length, u64 size) {
  return size > 16 && length >= 8 && memcmp(bytes, "EMSLMETA", 8) == 0 ? nullptr
                                                                       : "not a shader library file (no EMSLMETA magic)";
}

// Image files ("*.png", "*.jpg", "*.tga", "*.hdr", "*.exr") compile with the image compiler's
// defaults: one rgba8 level, no mips. They must begin as a format the decoders read, whatever
// their name says.
static const char* image_head(const u8* bytes, u64 length, u64) {
  return io::image_head_known(bytes, (i64)length) ? nullptr : "not an image the decoders read";
}
static bool compile_image_file(const assets::DBItem& item, vn::Array<u8>& out, std::string& error) {
  assets::image::ImageSource source;
  source.path = item.path;
  assets::image::ImageSettings settings;
  settings.sources = &source;
  settings.source_count = 1;
  u8* bytes = nullptr;
  u64 size = 0;
  if (!item.path || !assets::image::compile(out.allocator, settings, &bytes, &size)) {
    error = "the image compiler refused it (see the line above)";
    return false;
  }
  vn::array::append(out, bytes, size);
  free(bytes);
  return true;
}

// Font files ("*.ttf", "*.otf") give two assets under their id: the face (the file's bytes, for
// shaping) and the font (the font compiler's file with its defaults over the default ranges:
// Latin, the common punctuation and the private-use icon block). Both begin with the tag of a
// face FreeType opens: TrueType, OpenType, an older TrueType tag, a collection, WOFF or WOFF2.
static const char* font_head(const u8* bytes, u64 length, u64) {
  static const char tags[][4] = {{0, 1, 0, 0}, {'O', 'T', 'T', 'O'}, {'t', 'r', 'u', 'e'}, {'t', 'y', 'p', '1'},
                                 {'t', 't', 'c', 'f'}, {'w', 'O', 'F', 'F'}, {'w', 'O', 'F', '2'}};
  for (const char* tag : tags)
    if (length >= 4 && memcmp(bytes, tag, 4) == 0) return nullptr;
  return "not a font file (no TrueType, OpenType, collection or WOFF tag)";
}
static bool compile_font_file(const assets::DBItem& item, vn::Array<u8>& out, std::string& error) {
  static const assets::fontcompiler::GlyphRange ranges[] = {
      {0x20, 0x7e}, {0xa0, 0xff}, {0x2010, 0x2027}, {0x20ac, 0x20ac}, {0xf000, 0xf3ff}};
  if (!item.path ||
      !assets::fontcompiler::compile_bytes(item.path, assets::fontcompiler::FontSettings{}, ranges,
                                           (u32)(sizeof ranges / sizeof ranges[0]), out)) {
    error = "the font compiler refused it (see the line above)";
    return false;
  }
  return true;
}

// Skeleton ("*.skeleton") and animation ("*.animation") archives are their own compiled form
// once they read whole.
static const char* skeleton_head(const u8* bytes, u64 length, u64) {
  return skeletal::archive_begins(bytes, length, true) ? nullptr : "not a skeleton archive";
}
static const char* animation_head(const u8* bytes, u64 length, u64) {
  return skeletal::archive_begins(bytes, length, false) ? nullptr : "not an animation archive";
}
static bool compile_skeleton_file(const assets::DBItem& item, vn::Array<u8>& out, std::string& error) {
  return compile_archive_file(item.path, true, out, error);
}
static bool compile_animation_file(const assets::DBItem& item, vn::Array<u8>& out, std::string& error) {
  return compile_archive_file(item.path, false, out, error);
}

void register_loaders() {
  if (!assets::initialized()) return;
  // The development build's compilers, once per registry (with the loaders). Their order is
  // the load order: libraries and images, then the setup rows (vertex formats, samplers), the
  // bases, and the materials made from them.
  if (!assets::has_loader(kShaderAssetType)) {
    using CompileFn = bool (*)(const assets::DBItem&, vn::Array<u8>&, std::string&);
    using HeadFn = const char* (*)(const u8*, u64, u64);
    using assets::SourceKind;
    // Rows ("<id>.<subtype>.vn", no compile function) are read onto rows of the engine's row
    // block types. Images are not bytes-only: the image compiler picks its path by the file's
    // name. A shader library and a font face are the file itself. Before a compile the build
    // checks the file's size against its kind's source cap, then its first `head_bytes` with
    // `head`.
    const struct {
      const char* type;
      const char* extensions;
      const char* subtype;
      const char* output_type;
      CompileFn compile;
      const char* row_block;
      // The compile reads nothing but the file's bytes: files of the same bytes compile once.
      bool bytes_only;
      SourceKind source;
      u32 head_bytes;
      HeadFn head;
    } compilers[] = {
        {"shader_library", "emsl", "", "vorn: type/shader.asset", read_library_file, "", false,
         SourceKind::shader_library, 8, shader_library_head},
        {"image_file", "png, jpg, jpeg, tga, hdr, exr", "", "vorn: type/image.asset", compile_image_file, "", false,
         SourceKind::image, (u32)io::kImageHeadBytes, image_head},
        {"font_face_file", "ttf, otf", "", "vorn: type/font.face.asset", read_face_file, "", true, SourceKind::font, 4,
         font_head},
        {"font_file", "ttf, otf", "", "vorn: type/font.asset", compile_font_file, "", true, SourceKind::font, 4,
         font_head},
        {"render_setup_row", "vn", "render_setup", "vorn: type/render_setup.asset", nullptr,
         "vorn: asset/render_setup.block", false, SourceKind::vn_text, 0, nullptr},
        {"basis_row", "vn", "basis", "vorn: type/basis.asset", nullptr, "vorn: asset/basis.block", false,
         SourceKind::vn_text, 0, nullptr},
        {"material_row", "vn", "material", "vorn: type/material.asset", nullptr, "vorn: asset/material.block", false,
         SourceKind::vn_text, 0, nullptr},
        {"text_style_row", "vn", "text_style", "vorn: type/text.style.asset", nullptr,
         "vorn: asset/text_style.block", false, SourceKind::vn_text, 0, nullptr},
        {"text_effect_row", "vn", "text_effect", "vorn: type/text.effect.asset", nullptr,
         "vorn: asset/text_effect.block", false, SourceKind::vn_text, 0, nullptr},
        {"text_effect_def_row", "vn", "text_effect_def", "vorn: type/text.effect.def.asset", nullptr,
         "vorn: asset/text_effect_def.block", false, SourceKind::vn_text, 0, nullptr},
        {"skeleton_archive", "skeleton", "", "vorn: type/skeleton.asset", compile_skeleton_file, "", false,
         SourceKind::archive, (u32)skeletal::kArchiveHeadBytes, skeleton_head},
        {"animation_archive", "animation", "", "vorn: type/clip.asset", compile_animation_file, "", false,
         SourceKind::archive, (u32)skeletal::kArchiveHeadBytes, animation_head},
        {"skeleton_row", "vn", "skeleton", "vorn: type/skeleton.asset", nullptr, "vorn: asset/skeleton.block", false,
         SourceKind::vn_text, 0, nullptr},
        {"clip_row", "vn", "clip", "vorn: type/clip.asset", nullptr, "vorn: asset/clip.block", false,
         SourceKind::vn_text, 0, nullptr},
        {"retarget_map_row", "vn", "retarget_map", "vorn: type/retarget_map.asset", nullptr,
         "vorn: asset/retarget_map.block", false, SourceKind::vn_text, 0, nullptr},
        {"skeleton_constraints_row", "vn", "skeleton_constraints", "vorn: type/skeleton_constraints.asset", nullptr,
         "vorn: asset/skeleton_constraints.block", false, SourceKind::vn_text, 0, nullptr},
    };
    for (const auto& row : compilers) {
      assets::AssetCompiler c;
      c.type = row.type;
      c.version = "1";
      c.extensions = row.extensions;
      c.subtype = row.subtype;
      c.output_type = row.output_type;
      if (row.compile) c.compile = row.compile;
      c.row_block = row.row_block;
      c.bytes_only = row.bytes_only;
      c.source = row.source;
      c.head_bytes = row.head_bytes;
      c.head = row.head;
      assets::register_compiler(std::move(c));
    }
  }
  struct LoaderRow {
    ID32 type;
    assets::LoaderFn fn;
  };
  const LoaderRow loader_table[] = {
      {kRenderSetupAssetType,
       [](ID32 t, const vn::Array<ID32>& rw, const vn::Array<ID32>&, ID32) { render_setup_loader(t, rw); }},
      {kImageAssetType, [](ID32 t, const vn::Array<ID32>&, const vn::Array<ID32>& d, ID32) { image_loader(t, d); }},
      {kShaderAssetType, [](ID32 t, const vn::Array<ID32>&, const vn::Array<ID32>& d, ID32) { shaders_loader(t, d); }},
      {kFontFaceAssetType,
       [](ID32 t, const vn::Array<ID32>&, const vn::Array<ID32>& d, ID32) { font_face_loader(t, d); }},
      {kFontAssetType, [](ID32 t, const vn::Array<ID32>& rw, const vn::Array<ID32>& d, ID32) { font_loader(t, rw, d); }},
      {kTextStyleAssetType,
       [](ID32 t, const vn::Array<ID32>& rw, const vn::Array<ID32>&, ID32) { text::text_style_loader(t, rw); }},
      {kTextEffectAssetType,
       [](ID32 t, const vn::Array<ID32>& rw, const vn::Array<ID32>&, ID32) { text::text_effect_loader(t, rw); }},
      {kTextEffectDefAssetType,
       [](ID32 t, const vn::Array<ID32>& rw, const vn::Array<ID32>&, ID32) { text::text_effect_def_loader(t, rw); }},
      {kComputeAssetType, [](ID32 t, const vn::Array<ID32>& rw, const vn::Array<ID32>&, ID32) { compute_loader(t, rw); }},
      {kMaterialInputAssetType,
       [](ID32 t, const vn::Array<ID32>& rw, const vn::Array<ID32>&, ID32) { material_input_loader(t, rw); }},
      {kBasisAssetType, [](ID32 t, const vn::Array<ID32>& rw, const vn::Array<ID32>&, ID32) { basis_loader(t, rw); }},
      {kMaterialAssetType,
       [](ID32 t, const vn::Array<ID32>& rw, const vn::Array<ID32>&, ID32) { material_loader(t, rw); }},
      {kAtlasAssetType, [](ID32 t, const vn::Array<ID32>&, const vn::Array<ID32>& d, ID32) { atlas_loader(t, d); }},
      {kSkeletonAssetType,
       [](ID32 t, const vn::Array<ID32>&, const vn::Array<ID32>& d, ID32) { skeleton_loader(t, d); }},
      {kClipAssetType, [](ID32 t, const vn::Array<ID32>&, const vn::Array<ID32>& d, ID32) { clip_loader(t, d); }},
      {kRetargetMapAssetType,
       [](ID32 t, const vn::Array<ID32>& rw, const vn::Array<ID32>&, ID32) { retarget_map_loader(t, rw); }},
      {kSkeletonConstraintsAssetType,
       [](ID32 t, const vn::Array<ID32>& rw, const vn::Array<ID32>&, ID32) { skeleton_constraints_loader(t, rw); }},
      {kMeshAssetType, [](ID32 t, const vn::Array<ID32>&, const vn::Array<ID32>& d, ID32) { mesh_loader(t, d); }},
  };
  for (const LoaderRow& row : loader_table)
    if (!assets::has_loader(row.type)) assets::register_loader(row.type, row.fn);
}

}  // namespace vorn::render
