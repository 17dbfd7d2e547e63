// Resource rewriting of PE32+ executables. The file is handled as bytes: every read is
// bounds-checked, and the result replaces the file only once it is complete.

#include "core/runtime/io/vorn.io.exe.h"

#include <spdlog/spdlog.h>

#include <cstdlib>
#include <cstring>

#include "core/runtime/io/vorn.io.h"
#include "core/runtime/io/vorn.io.image.h"

namespace vorn::io {

const char* const kExeManifest =
    "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
    "<assembly xmlns=\"urn:schemas-microsoft-com:asm.v1\" manifestVersion=\"1.0\">\n"
    "  <trustInfo xmlns=\"urn:schemas-microsoft-com:asm.v3\">\n"
    "    <security>\n"
    "      <requestedPrivileges>\n"
    "         <requestedExecutionLevel level='asInvoker' uiAccess='false' />\n"
    "      </requestedPrivileges>\n"
    "    </security>\n"
    "  </trustInfo>\n"
    "</assembly>\n";

namespace {

struct Freer {
  void* p;
  ~Freer() { free(p); }
};

// Little-endian reads and writes inside a buffer of known size.
struct Bytes {
  u8* data;
  u64 size;
  bool has(u64 offset, u64 n) const { return offset <= size && n <= size - offset; }
  u16 u16_at(u64 o) const { return (u16)(data[o] | data[o + 1] << 8); }
  u32 u32_at(u64 o) const { return (u32)data[o] | (u32)data[o + 1] << 8 | (u32)data[o + 2] << 16 | (u32)data[o + 3] << 24; }
  void set_u16(u64 o, u16 v) {
    data[o] = (u8)v;
    data[o + 1] = (u8)(v >> 8);
  }
  void set_u32(u64 o, u32 v) {
    for (int i = 0; i < 4; ++i) data[o + i] = (u8)(v >> (8 * i));
  }
};

void put_u16(vn::Array<u8>& out, u16 v) {
  u8 b[2] = {(u8)v, (u8)(v >> 8)};
  vn::array::append(out, b, 2);
}

void put_u32(vn::Array<u8>& out, u32 v) {
  u8 b[4] = {(u8)v, (u8)(v >> 8), (u8)(v >> 16), (u8)(v >> 24)};
  vn::array::append(out, b, 4);
}

void set_u16(vn::Array<u8>& out, u64 at, u16 v) {
  out.items[at] = (u8)v;
  out.items[at + 1] = (u8)(v >> 8);
}

u64 align_up(u64 v, u64 a) { return (v + a - 1) / a * a; }

// Blocks of the version resource: header, key, padding to 4 bytes from the resource start.
struct VersionWriter {
  vn::Array<u8>& out;
  u64 base;
  void pad() {
    while ((out.count - base) % 4) vn::array::push(out, (u8)0);
  }
  u64 begin(const char* key, u16 value_length, u16 type) {
    u64 start = out.count;
    put_u16(out, 0);
    put_u16(out, value_length);
    put_u16(out, type);
    for (const char* k = key; *k; ++k) put_u16(out, (u8)*k);
    put_u16(out, 0);
    pad();
    return start;
  }
  void end(u64 start) { set_u16(out, start, (u16)(out.count - start)); }
  void string(const char* key, const u16* value, u64 units) {
    u64 start = begin(key, (u16)(units + 1), 1);
    for (u64 i = 0; i < units; ++i) put_u16(out, value[i]);
    put_u16(out, 0);
    end(start);
    pad();
  }
};

// UTF-16 of a UTF-8 text; false for text that is not UTF-8. Empty text gives no units.
bool to_utf16(const char* text, u16** units, u64* count) {
  *units = nullptr;
  *count = 0;
  if (!text || !text[0]) return true;
  *units = utf8_to_utf16(text);
  if (!*units) return false;
  while ((*units)[*count]) ++*count;
  return true;
}

// 8-bit pixels of 1 to 4 components (rows padded to 4 bytes when KTX stored them so) as
// tightly packed RGBA.
u8* to_rgba(const u8* pixels, i32 w, i32 h, i32 c, u64 bytes) {
  u64 row = (u64)w * c;
  u64 stride = bytes >= align_up(row, 4) * h ? align_up(row, 4) : row;
  if (stride * h > bytes) return nullptr;
  u8* out = (u8*)malloc((u64)w * h * 4);
  if (!out) return nullptr;
  for (i32 y = 0; y < h; ++y)
    for (i32 x = 0; x < w; ++x) {
      const u8* p = pixels + y * stride + (u64)x * c;
      u8* q = out + ((u64)y * w + x) * 4;
      if (c == 1) {
        q[0] = q[1] = q[2] = p[0];
      } else {
        q[0] = p[0];
        q[1] = p[1];
        q[2] = c >= 3 ? p[2] : 0;
      }
      q[3] = c == 4 ? p[3] : 255;
    }
  return out;
}

}  // namespace

void parse_version_numbers(const char* version, u16 out[4]) {
  for (int i = 0; i < 4; ++i) out[i] = 0;
  if (!version) return;
  const char* p = version;
  for (int i = 0; i < 4; ++i) {
    if (!(*p >= '0' && *p <= '9')) break;
    u32 v = 0;
    for (; *p >= '0' && *p <= '9'; ++p) v = v * 10 + (u32)(*p - '0') > 65535 ? 65535 : v * 10 + (u32)(*p - '0');
    out[i] = (u16)v;
    if (!(p[0] == '.' && p[1] >= '0' && p[1] <= '9')) break;
    ++p;
  }
}

u8* exe_icon_dib(const u8* rgba, i32 n, u64* out_bytes) {
  if (out_bytes) *out_bytes = 0;
  if (!rgba || n <= 0) return nullptr;
  u64 mask_row = align_up(((u64)n + 7) / 8, 4);
  u64 image = 4ull * n * n + mask_row * n;
  u64 total = 40 + image;
  u8* out = (u8*)calloc(1, total);
  if (!out) return nullptr;
  Bytes b{out, total};
  b.set_u32(0, 40);
  b.set_u32(4, (u32)n);
  b.set_u32(8, (u32)(2 * n));
  b.set_u16(12, 1);
  b.set_u16(14, 32);
  b.set_u32(16, 0);
  b.set_u32(20, (u32)image);
  u8* pixels = out + 40;
  for (i32 y = 0; y < n; ++y) {
    const u8* src = rgba + (u64)(n - 1 - y) * n * 4;  // bottom row first
    u8* dst = pixels + (u64)y * n * 4;
    for (i32 x = 0; x < n; ++x) {
      dst[4 * x + 0] = src[4 * x + 2];
      dst[4 * x + 1] = src[4 * x + 1];
      dst[4 * x + 2] = src[4 * x + 0];
      dst[4 * x + 3] = src[4 * x + 3];
    }
  }
  if (out_bytes) *out_bytes = total;
  return out;
}

void exe_icon_images_free(vn::Array<IconImage>& images) {
  for (u64 i = 0; i < images.count; ++i) free(images.items[i].data);
  vn::array::clear(images);
}

bool exe_icon_images(const char* icon, vn::Array<IconImage>& out) {
  u64 size = 0;
  Freer file{read_file(icon, &size)};
  if (!file.p) {
    spdlog::error("vorn / io / modify_exe / the icon `{}` could not be read\n", icon ? icon : "(null)");
    return false;
  }
  i32 w = 0, h = 0, c = 0;
  u32 type = 0;
  u64 bytes = 0;
  Freer pixels{image_decode(file.p, (i64)size, &w, &h, &c, &type, &bytes)};
  if (!pixels.p) {
    spdlog::error("vorn / io / modify_exe / the icon `{}` could not be decoded as an image\n", icon);
    return false;
  }
  if (type != kPixelUnorm8) {
    spdlog::error("vorn / io / modify_exe / the icon `{}` is a float image, icons want 8 bit rgba\n", icon);
    return false;
  }
  Freer rgba{c == 4 && bytes == (u64)w * h * 4 ? nullptr : to_rgba((const u8*)pixels.p, w, h, c, bytes)};
  const u8* picture = rgba.p ? (const u8*)rgba.p : (const u8*)pixels.p;
  if (!rgba.p && !(c == 4 && bytes == (u64)w * h * 4)) {
    spdlog::error("vorn / io / modify_exe / the icon `{}` could not be decoded as an image\n", icon);
    return false;
  }
  static const i32 kSizes[6] = {16, 32, 48, 64, 128, 256};
  i32 smaller = w < h ? w : h;
  bool ok = true;
  u64 start = out.count;
  for (i32 s : kSizes) {
    if (s != 16 && smaller < s) continue;
    Freer square{nullptr};
    const u8* source = picture;
    if (w != s || h != s) {
      square.p = malloc((u64)s * s * 4);
      if (!square.p || !image_resize_rgba8(picture, w, h, (u8*)square.p, s, s)) {
        ok = false;
        break;
      }
      source = (const u8*)square.p;
    }
    IconImage image = {s, nullptr, 0, s == 256};
    if (s == 256)
      image.data = (u8*)image_encode(kImagePng, source, s, s, 4, kPixelUnorm8, &image.bytes);
    else
      image.data = exe_icon_dib(source, s, &image.bytes);
    if (!image.data) {
      ok = false;
      break;
    }
    vn::array::push(out, image);
  }
  if (!ok || out.count == start) {
    for (u64 i = start; i < out.count; ++i) free(out.items[i].data);
    out.count = start;
    spdlog::error("vorn / io / modify_exe / the icon `{}` produced no images\n", icon);
    return false;
  }
  return true;
}

void exe_icon_group(const vn::Array<IconImage>& images, vn::Array<u8>& out) {
  put_u16(out, 0);
  put_u16(out, 1);
  put_u16(out, (u16)images.count);
  for (u64 i = 0; i < images.count; ++i) {
    const IconImage& im = images.items[i];
    u8 side = im.size >= 256 ? 0 : (u8)im.size;
    u8 head[4] = {side, side, 0, 0};
    vn::array::append(out, head, 4);
    put_u16(out, 1);
    put_u16(out, 32);
    put_u32(out, (u32)im.bytes);
    put_u16(out, (u16)(i + 1));
  }
}

bool exe_version_info(const char* name, const char* version, vn::Array<u8>& out) {
  u16* name16 = nullptr;
  u16* version16 = nullptr;
  u64 name_units = 0, version_units = 0;
  bool ok = to_utf16(name, &name16, &name_units) && to_utf16(version, &version16, &version_units) &&
            name_units < 0x7FFF && version_units < 0x7FFF;
  Freer f1{name16}, f2{version16};
  if (!ok) return false;
  u16 v[4];
  parse_version_numbers(version, v);
  VersionWriter w{out, out.count};
  u64 root = w.begin("VS_VERSION_INFO", 52, 0);
  const u32 fixed[13] = {0xFEEF04BD, 0x00010000,     (u32)v[0] << 16 | v[1], (u32)v[2] << 16 | v[3],
                         (u32)v[0] << 16 | v[1],     (u32)v[2] << 16 | v[3], 0, 0, 4, 1, 0, 0, 0};
  for (u32 x : fixed) put_u32(out, x);
  w.pad();
  u64 sfi = w.begin("StringFileInfo", 0, 1);
  u64 table = w.begin("040904b0", 0, 1);
  if (name) {
    w.string("ProductName", name16, name_units);
    w.string("FileDescription", name16, name_units);
  }
  if (version) {
    w.string("ProductVersion", version16, version_units);
    w.string("FileVersion", version16, version_units);
  }
  w.end(table);
  w.end(sfi);
  u64 vfi = w.begin("VarFileInfo", 0, 1);
  u64 translation = w.begin("Translation", 4, 0);
  put_u32(out, 0x04B00409);
  w.end(translation);
  w.pad();
  w.end(vfi);
  w.end(root);
  return true;
}

void exe_resource_section(vn::Array<u8>& out, u32 virtual_address, const vn::Array<ResourceRun>& runs,
                          const vn::Array<const void*>& data, const vn::Array<u32>& sizes) {
  u64 base = out.count;
  u64 types = runs.count;
  u64 resources = 0;
  for (u64 i = 0; i < types; ++i) resources += runs.items[i].count;
  u64 type_dirs = 16 + 8 * types;
  u64 language_dirs = type_dirs;
  for (u64 i = 0; i < types; ++i) language_dirs += 16 + 8 * (u64)runs.items[i].count;
  u64 data_entries = language_dirs + 24 * resources;
  u64 payload = data_entries + 16 * resources;
  auto directory = [&](u16 entries) {
    put_u32(out, 0);
    put_u32(out, 0);
    put_u16(out, 0);
    put_u16(out, 0);
    put_u16(out, 0);
    put_u16(out, entries);
  };
  directory((u16)types);
  u64 at = type_dirs;
  for (u64 i = 0; i < types; ++i) {
    put_u32(out, runs.items[i].type);
    put_u32(out, 0x80000000u | (u32)at);
    at += 16 + 8 * (u64)runs.items[i].count;
  }
  u64 resource = 0;
  for (u64 i = 0; i < types; ++i) {
    directory((u16)runs.items[i].count);
    for (u32 id = 1; id <= runs.items[i].count; ++id, ++resource) {
      put_u32(out, id);
      put_u32(out, 0x80000000u | (u32)(language_dirs + 24 * resource));
    }
  }
  for (u64 r = 0; r < resources; ++r) {
    directory(1);
    put_u32(out, 1033);
    put_u32(out, (u32)(data_entries + 16 * r));
  }
  u64 offset = payload;
  for (u64 r = 0; r < resources; ++r) {
    put_u32(out, virtual_address + (u32)offset);
    put_u32(out, sizes.items[r]);
    put_u32(out, 0);
    put_u32(out, 0);
    offset += align_up(sizes.items[r], 4);
  }
  for (u64 r = 0; r < resources; ++r) {
    vn::array::append(out, (const u8*)data.items[r], sizes.items[r]);
    while ((out.count - base) % 4) vn::array::push(out, (u8)0);
  }
}

bool modify_exe(const char* exe, const char* name, const char* version, const char* icon) {
  const char* path = exe ? exe : "(null)";
  u64 size = 0;
  Freer file{exe ? read_file(exe, &size) : nullptr};
  if (!file.p || size < 64) {
    spdlog::error("vorn / io / modify_exe / `{}` could not be read\n", path);
    return false;
  }
  Bytes b{(u8*)file.p, size};
  u64 pe = b.u32_at(60);
  if (!b.has(pe, 24) || b.u32_at(pe) != 0x00004550) {
    spdlog::error("vorn / io / modify_exe / `{}` is not a PE executable\n", path);
    return false;
  }
  u64 opt = pe + 24;
  if (!b.has(opt, 2) || b.u16_at(opt) != 0x20B) {
    spdlog::error("vorn / io / modify_exe / `{}` is not a 64 bit PE, only PE32+ is handled\n", path);
    return false;
  }
  u32 count = b.u16_at(pe + 6);
  u32 opt_size = b.u16_at(pe + 20);
  u64 table = opt + opt_size;
  // The optional header must hold the data directories up to base relocations (5).
  if (opt_size < 112 + 8 * 6 || !b.has(opt, opt_size) || b.u32_at(opt + 108) < 6 || !b.has(table, 40ull * count)) {
    spdlog::error("vorn / io / modify_exe / `{}` has headers that run past the end of the file\n", path);
    return false;
  }
  vn::Array<ExeSection> sections(alloc());
  i64 rsrc = -1, reloc = -1;
  for (u32 i = 0; i < count; ++i) {
    u64 h = table + 40ull * i;
    ExeSection s;
    memcpy(s.name, b.data + h, 8);
    s.name[8] = 0;
    s.virtual_size = b.u32_at(h + 8);
    s.virtual_address = b.u32_at(h + 12);
    s.size_of_raw_data = b.u32_at(h + 16);
    s.pointer_to_raw_data = b.u32_at(h + 20);
    s.pointer_to_relocations = b.u32_at(h + 24);
    s.pointer_to_line_numbers = b.u32_at(h + 28);
    s.number_of_relocations = b.u16_at(h + 32);
    s.number_of_line_numbers = b.u16_at(h + 34);
    s.characteristics = b.u32_at(h + 36);
    vn::array::push(sections, s);
    if (memcmp(b.data + h, ".rsrc\0", 6) == 0) rsrc = i;
    if (memcmp(b.data + h, ".reloc\0", 7) == 0) reloc = i;
  }
  if (rsrc < 0 || reloc < 0) {
    spdlog::error("vorn / io / modify_exe / `{}` has no `.rsrc` and `.reloc` sections to work with\n", path);
    return false;
  }
  u32 section_alignment = b.u32_at(opt + 32);
  u32 file_alignment = b.u32_at(opt + 36);
  if (section_alignment == 0 || file_alignment == 0) {
    spdlog::error("vorn / io / modify_exe / `{}` has no section or file alignment\n", path);
    return false;
  }
  // File alignment is a power of two up to 64 KiB (below 512 only in small-alignment images).
  if ((file_alignment & (file_alignment - 1)) != 0 || file_alignment > 0x10000 ||
      (section_alignment & (section_alignment - 1)) != 0) {
    spdlog::error("vorn / io / modify_exe / `{}` has a bad section or file alignment\n", path);
    return false;
  }
  for (u32 i = 0; i < count; ++i) {
    const ExeSection& s = sections.items[i];
    if (s.size_of_raw_data && !b.has(s.pointer_to_raw_data, s.size_of_raw_data)) {
      spdlog::error("vorn / io / modify_exe / `{}` has section data that runs past the end of the file\n", path);
      return false;
    }
  }
  // Sections behind the resources move without their references being fixed: only a
  // relocation section, directly behind it in the table, the file and memory, can.
  ExeSection& rs = sections.items[rsrc];
  ExeSection& rl = sections.items[reloc];
  if (reloc != rsrc + 1 || (u64)reloc != count - 1 || rl.virtual_address < rs.virtual_address ||
      (rl.pointer_to_raw_data != 0 && rl.pointer_to_raw_data < (u64)rs.pointer_to_raw_data + rs.size_of_raw_data)) {
    spdlog::error("vorn / io / modify_exe / `{}` has sections behind `.rsrc` other than `.reloc`, they cannot be moved\n",
                  path);
    return false;
  }
  // The resources are cut out of the file by their place even when they hold no bytes.
  if (!b.has(rs.pointer_to_raw_data, rs.size_of_raw_data)) {
    spdlog::error("vorn / io / modify_exe / `{}` has section data that runs past the end of the file\n", path);
    return false;
  }
  if (rs.pointer_to_raw_data < table + 40ull * count) {
    spdlog::error("vorn / io / modify_exe / `{}` has its resources inside the headers\n", path);
    return false;
  }

  vn::Array<IconImage> icons(alloc());
  struct IconsFreer {
    vn::Array<IconImage>& a;
    ~IconsFreer() { exe_icon_images_free(a); }
  } icons_freer{icons};
  if (icon && !exe_icon_images(icon, icons)) return false;

  vn::Array<ResourceRun> runs(alloc());
  vn::Array<const void*> data(alloc());
  vn::Array<u32> sizes(alloc());
  vn::Array<u8> group(alloc());
  vn::Array<u8> version_block(alloc());
  if (icons.count) {
    vn::array::push(runs, ResourceRun{kResourceIcon, (u32)icons.count});
    for (u64 i = 0; i < icons.count; ++i) {
      vn::array::push(data, (const void*)icons.items[i].data);
      vn::array::push(sizes, (u32)icons.items[i].bytes);
    }
    exe_icon_group(icons, group);
    vn::array::push(runs, ResourceRun{kResourceGroupIcon, 1});
    vn::array::push(data, (const void*)group.items);
    vn::array::push(sizes, (u32)group.count);
  }
  if (name || version) {
    if (!exe_version_info(name, version, version_block)) {
      spdlog::error("vorn / io / modify_exe / `{}`: the name or version is not UTF-8 text\n", path);
      return false;
    }
    vn::array::push(runs, ResourceRun{kResourceVersion, 1});
    vn::array::push(data, (const void*)version_block.items);
    vn::array::push(sizes, (u32)version_block.count);
  }
  vn::array::push(runs, ResourceRun{kResourceManifest, 1});
  vn::array::push(data, (const void*)kExeManifest);
  vn::array::push(sizes, (u32)strlen(kExeManifest));

  vn::Array<u8> section(alloc());
  exe_resource_section(section, rs.virtual_address, runs, data, sizes);
  u64 j = section.count;
  u64 k = align_up(j, file_alignment);
  u64 l = rs.size_of_raw_data;
  i64 d = (i64)k - (i64)l;
  u32 old_last_va = sections.items[count - 1].virtual_address;
  u64 rsrc_pointer = rs.pointer_to_raw_data;
  u64 rsrc_end = rsrc_pointer + l;

  rs.virtual_size = (u32)j;
  rs.size_of_raw_data = (u32)k;
  for (u32 i = (u32)rsrc + 1; i < count; ++i) {
    ExeSection& s = sections.items[i];
    const ExeSection& prev = sections.items[i - 1];
    if (s.pointer_to_raw_data) s.pointer_to_raw_data = (u32)((i64)s.pointer_to_raw_data + d);
    u64 va = prev.virtual_address + align_up(prev.virtual_size, section_alignment);
    if (va + s.virtual_size > 0xFFFFFFFFull) {
      spdlog::error("vorn / io / modify_exe / `{}` would grow past 4 GiB\n", path);
      return false;
    }
    s.virtual_address = (u32)va;
  }
  if (j > 0x7FFFFFFF || (u64)((i64)size + d) > 0xFFFFFFFFull) {
    spdlog::error("vorn / io / modify_exe / `{}` would grow past 4 GiB\n", path);
    return false;
  }
  // The file's own headers: symbol table, sizes and data directories.
  u32 symbols = b.u32_at(pe + 12);
  if (symbols >= rsrc_end) b.set_u32(pe + 12, (u32)((i64)symbols + d));
  b.set_u32(opt + 8, (u32)((i64)b.u32_at(opt + 8) + d));
  b.set_u32(opt + 56, b.u32_at(opt + 56) + (sections.items[count - 1].virtual_address - old_last_va));
  u64 dirs = opt + 112;
  b.set_u32(dirs + 8 * 2, rs.virtual_address);
  b.set_u32(dirs + 8 * 2 + 4, (u32)j);
  // The signature no longer matches the file and its offset would be stale: drop it.
  if (b.u32_at(opt + 108) > 4) {
    b.set_u32(dirs + 8 * 4, 0);
    b.set_u32(dirs + 8 * 4 + 4, 0);
  }
  b.set_u32(dirs + 8 * 5, rl.virtual_address);
  b.set_u32(dirs + 8 * 5 + 4, rl.virtual_size);
  for (u32 i = (u32)rsrc; i < count; ++i) {
    const ExeSection& s = sections.items[i];
    u64 h = table + 40ull * i;
    b.set_u32(h + 8, s.virtual_size);
    b.set_u32(h + 12, s.virtual_address);
    b.set_u32(h + 16, s.size_of_raw_data);
    b.set_u32(h + 20, s.pointer_to_raw_data);
  }

  vn::Array<u8> output(alloc());
  vn::array::set_capacity(output, rsrc_pointer + k + (size - rsrc_end));
  vn::array::append(output, b.data, rsrc_pointer);
  vn::array::append(output, section.items, j);
  if (k > j) {
    u64 at = output.count;
    vn::array::resize(output, at + (k - j));
    memset(output.items + at, 0, k - j);
  }
  vn::array::append(output, b.data + rsrc_end, size - rsrc_end);
  if (output.count != rsrc_pointer + k + (size - rsrc_end) || !write_file(exe, output.items, output.count)) {
    spdlog::error("vorn / io / modify_exe / `{}` could not be written\n", path);
    return false;
  }
  return true;
}

}  // namespace vorn::io
