// Resource rewriting on a small PE32+ file that the suite builds itself.

#include <cstring>
#include <string>
#include <vector>

#include "core/runtime/io/vorn.io.exe.h"
#include "core/runtime/io/vorn.io.h"
#include "core/runtime/io/vorn.io.image.h"
#include "core/runtime/io/vorn.io.tests.h"
#include "core/runtime/test/vorn.test.support.h"

namespace { namespace VORN_UNIT {

VORN_TEST_SUITE("io.exe");

namespace {

using namespace vorn::io::testing;
using vorn::test::LogCapture;

u32 rd32(const std::string& s, u64 o) {
  if (o + 4 > s.size()) return 0xDEADBEEF;
  u32 v;
  memcpy(&v, s.data() + o, 4);
  return v;
}
u16 rd16(const std::string& s, u64 o) {
  if (o + 2 > s.size()) return 0xDEAD;
  u16 v;
  memcpy(&v, s.data() + o, 2);
  return v;
}
void wr32(std::string& s, u64 o, u32 v) { memcpy(s.data() + o, &v, 4); }
void wr16(std::string& s, u64 o, u16 v) { memcpy(s.data() + o, &v, 2); }

// Offsets of the synthetic file.
constexpr u64 kPe = 0x40, kOpt = kPe + 24, kTable = kOpt + 240, kDirs = kOpt + 112;
constexpr u64 kCertAt = 0xA00;

struct Section {
  const char* name;
  u32 va, vsize, raw, pointer;
  char fill;
};

// DOS stub, PE header, PE32+ optional header with 16 directories, the sections, and a
// 16-byte certificate behind the last section.
std::string make_pe(const std::vector<Section>& sections, u16 magic = 0x20B) {
  std::string f(0x400, '\0');
  f[0] = 'M';
  f[1] = 'Z';
  wr32(f, 60, (u32)kPe);
  memcpy(f.data() + kPe, "PE\0\0", 4);
  wr16(f, kPe + 4, 0x8664);
  wr16(f, kPe + 6, (u16)sections.size());
  wr16(f, kPe + 20, 240);
  wr16(f, kPe + 22, 0x22);
  wr16(f, kOpt, magic);
  wr32(f, kOpt + 8, 0x400);
  wr32(f, kOpt + 16, 0x1000);
  wr32(f, kOpt + 32, 0x1000);
  wr32(f, kOpt + 36, 0x200);
  wr32(f, kOpt + 56, 0x1000 + 0x1000 * (u32)sections.size());
  wr32(f, kOpt + 60, 0x400);
  wr32(f, kOpt + 108, 16);
  for (u64 i = 0; i < sections.size(); ++i) {
    const Section& s = sections[i];
    u64 h = kTable + 40 * i;
    memcpy(f.data() + h, s.name, strlen(s.name));
    wr32(f, h + 8, s.vsize);
    wr32(f, h + 12, s.va);
    wr32(f, h + 16, s.raw);
    wr32(f, h + 20, s.pointer);
    wr32(f, h + 36, 0x40000040);
    if (f.size() < s.pointer + s.raw) f.resize(s.pointer + s.raw, '\0');
    for (u32 b = 0; b < s.raw; ++b) f[s.pointer + b] = (char)(s.fill + b % 7);
    if (!strcmp(s.name, ".rsrc")) {
      wr32(f, kDirs + 16, s.va);
      wr32(f, kDirs + 20, s.vsize);
    }
    if (!strcmp(s.name, ".reloc")) {
      wr32(f, kDirs + 40, s.va);
      wr32(f, kDirs + 44, s.vsize);
    }
  }
  u64 cert = f.size();
  f += "CERTIFICATE-DATA";
  wr32(f, kDirs + 32, (u32)cert);
  wr32(f, kDirs + 36, 16);
  return f;
}

const std::vector<Section> kLayout = {{".text", 0x1000, 0x10, 0x200, 0x400, 'T'},
                                      {".rsrc", 0x2000, 0x10, 0x200, 0x600, 'R'},
                                      {".reloc", 0x3000, 0x20, 0x200, 0x800, 'L'}};

std::string icon_png(const TempDir& t, const char* name, int w, int h) {
  std::vector<u8> px((u64)w * h * 4);
  for (int i = 0; i < w * h; ++i) {
    px[4 * i] = (u8)(i % w);
    px[4 * i + 1] = (u8)(i / w);
    px[4 * i + 2] = 0x80;
    px[4 * i + 3] = 0xFF;
  }
  std::string path = t.at(name);
  vorn::io::image_save(path.c_str(), px.data(), w, h, 4, false);
  return path;
}

struct Resource {
  u32 type, id, language, rva, size;
};

// Walks the three directory levels of a resource section; every offset is checked.
bool walk_resources(const std::string& f, u64 section, u64 length, std::vector<Resource>& out) {
  auto dir_entries = [&](u64 at, u16* n) {
    if (at + 16 > length) return false;
    *n = rd16(f, section + at + 14);
    return at + 16 + 8ull * *n <= length && rd16(f, section + at + 12) == 0;
  };
  u16 types;
  if (!dir_entries(0, &types)) return false;
  for (u16 t = 0; t < types; ++t) {
    u32 type = rd32(f, section + 16 + 8 * t), off = rd32(f, section + 20 + 8 * t);
    u16 ids;
    if (!(off & 0x80000000u) || !dir_entries(off & 0x7FFFFFFF, &ids)) return false;
    for (u16 i = 0; i < ids; ++i) {
      u64 e = (off & 0x7FFFFFFF) + 16 + 8 * i;
      u32 id = rd32(f, section + e), lang_off = rd32(f, section + e + 4);
      u16 langs;
      if (!(lang_off & 0x80000000u) || !dir_entries(lang_off & 0x7FFFFFFF, &langs) || langs != 1) return false;
      u64 le = (lang_off & 0x7FFFFFFF) + 16;
      u32 language = rd32(f, section + le), data = rd32(f, section + le + 4);
      if ((data & 0x80000000u) || data + 16 > length) return false;
      out.push_back({type, id, language, rd32(f, section + data), rd32(f, section + data + 4)});
    }
  }
  return true;
}

std::string utf16(const std::u16string& s) { return std::string((const char*)s.data(), s.size() * 2); }

void register_exe() {
  vorn::test::register_test("io.exe", "icon, name and version on a PE32+ file", [] {
    TempDir t;
    std::string exe = t.at("game.exe");
    std::string original = make_pe(kLayout);
    put(exe, original);
    std::string icon = icon_png(t, "icon.png", 256, 256);
    const char* name = "Zo\xC3\xAB \xE2\x98\x83 \xF0\x9F\x98\x80";  // "Zoë ☃ 😀"
    bool ok = vorn::io::modify_exe(exe.c_str(), name, "2026.10.1-next.6", icon.c_str());
    EXPECT("modify_exe", ok);
    std::string f = get(exe);
    u32 j = rd32(f, kDirs + 20);
    u32 k = (j + 0x1FF) / 0x200 * 0x200;
    i64 d = (i64)k - 0x200;
    u64 rs = kTable + 40, rl = kTable + 80;
    u32 reloc_va = 0x2000 + (j + 0xFFF) / 0x1000 * 0x1000;
    EXPECT("resource section header", rd32(f, rs + 8) == j && rd32(f, rs + 12) == 0x2000 &&
                                         rd32(f, rs + 16) == k && rd32(f, rs + 20) == 0x600);
    EXPECT("resource directory points at it", rd32(f, kDirs + 16) == 0x2000 && j > 0x200);
    EXPECT("relocations moved in the file and in memory",
               rd32(f, rl + 20) == 0x800 + d && rd32(f, rl + 12) == reloc_va && rd32(f, rl + 8) == 0x20 &&
                   rd32(f, kDirs + 40) == reloc_va && rd32(f, kDirs + 44) == 0x20 &&
                   f.compare(0x800 + d, 0x200, original, 0x800, 0x200) == 0);
    EXPECT("sizes in the optional header", rd32(f, kOpt + 56) == 0x4000 + (reloc_va - 0x3000) &&
                                               rd32(f, kOpt + 8) == 0x400 + d);
    EXPECT("code and headers before the resources unchanged",
               f.compare(0x400, 0x200, original, 0x400, 0x200) == 0 && f.compare(0, kTable, original, 0, kTable) != 0 &&
                   f.compare(kTable, 40, original, kTable, 40) == 0);
    EXPECT("certificate directory cleared, overlay kept",
               rd32(f, kDirs + 32) == 0 && rd32(f, kDirs + 36) == 0 && f.size() == original.size() + d &&
                   f.compare(f.size() - 16, 16, "CERTIFICATE-DATA") == 0);

    std::vector<Resource> res;
    bool walked = walk_resources(f, 0x600, j, res);
    EXPECT("resource tree", walked && res.size() == 6 + 1 + 1 + 1);
    if (!walked || res.size() != 9) return;
    auto bytes = [&](const Resource& r) { return f.substr(0x600 + (r.rva - 0x2000), r.size); };
    bool icons = true;
    const u32 sizes[5] = {16, 32, 48, 64, 128};
    for (u32 i = 0; i < 6; ++i) {
      const Resource& r = res[i];
      icons = icons && r.type == 3 && r.id == i + 1 && r.language == 1033 && r.rva % 4 == 0 &&
              r.rva - 0x2000 + r.size <= j;
      std::string b = bytes(r);
      if (i < 5)
        icons = icons && rd32(b, 0) == 40 && rd32(b, 4) == sizes[i] && rd32(b, 8) == 2 * sizes[i] &&
                r.size == 40 + 4 * sizes[i] * sizes[i] + ((sizes[i] / 8 + 3) / 4 * 4) * sizes[i];
      else
        icons = icons && b.compare(0, 8, "\x89PNG\r\n\x1a\n") == 0;
    }
    EXPECT("six icon images: five bitmaps and a PNG", icons);
    // Bitmap rows run bottom up in blue, green, red, alpha: the 16 px image's first
    // stored pixel is the picture's bottom-left one, resized.
    std::string b16 = bytes(res[0]);
    EXPECT("bitmap pixel order", (u8)b16[40 + 2] < 16 && (u8)b16[40 + 1] > 200 && (u8)b16[40 + 3] == 0xFF);

    std::string group = bytes(res[6]);
    bool g = res[6].type == 14 && res[6].id == 1 && group.size() == 6 + 14 * 6 && rd16(group, 2) == 1 &&
             rd16(group, 4) == 6;
    for (u32 i = 0; g && i < 6; ++i) {
      u64 e = 6 + 14 * i;
      u8 side = i < 5 ? (u8)sizes[i] : 0;
      g = (u8)group[e] == side && (u8)group[e + 1] == side && rd16(group, e + 4) == 1 && rd16(group, e + 6) == 32 &&
          rd32(group, e + 8) == res[i].size && rd16(group, e + 12) == i + 1;
    }
    EXPECT("group icon directory", g);

    std::string v = bytes(res[7]);
    EXPECT("version block", res[7].type == 16 && rd16(v, 0) == v.size() && rd16(v, 2) == 52 &&
                                v.compare(6, 32, utf16(u"VS_VERSION_INFO") + std::string(2, '\0')) == 0 &&
                                rd32(v, 40) == 0xFEEF04BD && rd32(v, 48) == (2026u << 16 | 10) &&
                                rd32(v, 52) == (1u << 16) && rd32(v, 56) == (2026u << 16 | 10));
    std::string product = utf16(u"ProductName");
    u64 at = v.find(product);
    std::string value = utf16(u"Zo\u00eb \u2603 \U0001F600");
    EXPECT("name as UTF-16 with its length in units",
               at != std::string::npos && rd16(v, at - 4) == 8 + 1 && v.find(value + std::string(2, '\0')) != std::string::npos);
    EXPECT("version strings", v.find(utf16(u"FileVersion")) != std::string::npos &&
                                  v.find(utf16(u"2026.10.1-next.6")) != std::string::npos &&
                                  v.find(utf16(u"FileDescription")) != std::string::npos);
    EXPECT("manifest", res[8].type == 24 && bytes(res[8]) == vorn::io::kExeManifest);
  });

  vorn::test::register_test("io.exe", "only a name", [] {
    TempDir t;
    std::string exe = t.at("a.exe");
    put(exe, make_pe(kLayout));
    EXPECT("modify_exe", vorn::io::modify_exe(exe.c_str(), "Game", nullptr, nullptr));
    std::string f = get(exe);
    std::vector<Resource> res;
    bool walked = walk_resources(f, 0x600, rd32(f, kDirs + 20), res);
    EXPECT("version and manifest only", walked && res.size() == 2 && res[0].type == 16 && res[1].type == 24);
    if (res.size() != 2) return;
    std::string v = f.substr(0x600 + res[0].rva - 0x2000, res[0].size);
    EXPECT("version 0.0.0.0, name strings, no version strings",
               rd32(v, 48) == 0 && rd32(v, 52) == 0 && v.find(utf16(u"ProductName")) != std::string::npos &&
                   v.find(utf16(u"FileDescription")) != std::string::npos &&
                   v.find(utf16(u"ProductVersion")) == std::string::npos);
  });

  vorn::test::register_test("io.exe", "refused files are left unchanged", [] {
    std::vector<Section> no_reloc = kLayout;
    no_reloc[2].name = ".data";
    std::vector<Section> behind = kLayout;
    behind.push_back({".extra", 0x4000, 0x10, 0x200, 0xA00, 'E'});
    std::vector<Section> before = {kLayout[0], kLayout[2], kLayout[1]};
    std::string pe32 = make_pe(kLayout, 0x10B);
    std::string table_cut = make_pe(kLayout).substr(0, kTable + 60);
    std::string raw_past = make_pe(kLayout);
    wr32(raw_past, kTable + 40 + 16, 0x100000);
    std::string empty_rsrc_past = make_pe(kLayout);  // no raw bytes, placed past the end
    wr32(empty_rsrc_past, kTable + 40 + 16, 0);
    wr32(empty_rsrc_past, kTable + 40 + 20, 0x100000);
    wr32(empty_rsrc_past, kTable + 80 + 20, 0);  // relocations without file bytes
    std::string far_header = make_pe(kLayout);
    wr32(far_header, 60, 0xFFFFFFF0);
    std::string no_alignment = make_pe(kLayout);
    wr32(no_alignment, kOpt + 36, 0);
    std::string huge_alignment = make_pe(kLayout);  // would pad the resources to 2 GiB
    wr32(huge_alignment, kOpt + 36, 0x80000000u);
    std::string odd_alignment = make_pe(kLayout);
    wr32(odd_alignment, kOpt + 36, 0x300);
    std::string few_dirs = make_pe(kLayout);
    wr32(few_dirs, kOpt + 108, 4);
    struct {
      const char* what;
      std::string file;
      const char* message;
    } cases[] = {
        {"a text file", std::string(200, 't'), "is not a PE executable"},
        {"a short file", "MZ", "could not be read"},
        {"a 32-bit executable", pe32, "only PE32+ is handled"},
        {"no .reloc section", make_pe(no_reloc), "has no `.rsrc` and `.reloc` sections"},
        {"a section behind .reloc", make_pe(behind), "cannot be moved"},
        {".reloc before .rsrc", make_pe(before), "cannot be moved"},
        {"a section table cut short", table_cut, "run past the end of the file"},
        {"section data past the end", raw_past, "runs past the end of the file"},
        {"empty resources placed past the end", empty_rsrc_past, "runs past the end of the file"},
        {"a header offset past the end", far_header, "is not a PE executable"},
        {"no file alignment", no_alignment, "has no section or file alignment"},
        {"a file alignment past 64 KiB", huge_alignment, "has a bad section or file alignment"},
        {"a file alignment that is no power of two", odd_alignment, "has a bad section or file alignment"},
        {"too few data directories", few_dirs, "run past the end of the file"},
    };
    for (auto& c : cases) {
      TempDir t;
      std::string exe = t.at("x.exe");
      put(exe, c.file);
      LogCapture log(spdlog::level::trace);
      bool ok = vorn::io::modify_exe(exe.c_str(), "Name", "1.0", nullptr);
      EXPECT(c.what, !ok && get(exe) == c.file && log.has(c.message) && log.has(exe));
    }
    TempDir t;
    std::string exe = t.at("y.exe");
    std::string good = make_pe(kLayout);
    put(exe, good);
    float hdr_px[16 * 16 * 3] = {};
    std::string hdr = t.at("icon.hdr");
    vorn::io::image_save(hdr.c_str(), hdr_px, 16, 16, 3, true);
    put(t.at("junk.png"), "not an image");
    struct {
      std::string icon;
      const char* message;
    } icons[] = {{hdr, "is a float image, icons want 8 bit rgba"},
                 {t.at("missing.png"), "could not be read"},
                 {t.at("junk.png"), "could not be decoded as an image"}};
    for (auto& c : icons) {
      LogCapture log(spdlog::level::trace);
      bool ok = vorn::io::modify_exe(exe.c_str(), "Name", "1.0", c.icon.c_str());
      EXPECT(c.message, !ok && get(exe) == good && log.has(c.message) && log.has(c.icon));
    }
    LogCapture log(spdlog::level::trace);
    EXPECT("invalid UTF-8 in the name", !vorn::io::modify_exe(exe.c_str(), "bad \xFF", nullptr, nullptr) &&
                                           get(exe) == good);
  });

  vorn::test::register_test("io.exe", "icon sizes, version numbers and blocks", [] {
    TempDir t;
    struct {
      int w, h;
      u64 count;
    } pictures[] = {{40, 40, 2}, {16, 16, 1}, {8, 8, 1}, {300, 64, 4}, {256, 256, 6}};
    for (auto& p : pictures) {
      std::string icon = icon_png(t, "i.png", p.w, p.h);
      vn::Array<vorn::io::IconImage> images(vorn::io::alloc());
      bool ok = vorn::io::exe_icon_images(icon.c_str(), images);
      bool sizes = ok && images.count == p.count;
      for (u64 i = 0; sizes && i < images.count; ++i)
        sizes = images.items[i].size == (i32[]){16, 32, 48, 64, 128, 256}[i] && images.items[i].is_png == (i == 5);
      EXPECT("icon sizes for a picture", sizes);
      vorn::io::exe_icon_images_free(images);
    }
    struct {
      const char* text;
      u16 v[4];
    } versions[] = {{"2026.10.1-next.6", {2026, 10, 1, 0}}, {"1.2.3.4.5", {1, 2, 3, 4}}, {"70000.1", {65535, 1, 0, 0}},
                    {"v1.2", {0, 0, 0, 0}},                {"3.", {3, 0, 0, 0}},          {"1..2", {1, 0, 0, 0}},
                    {"", {0, 0, 0, 0}},                    {"99999999999999999999", {65535, 0, 0, 0}}};
    for (auto& c : versions) {
      u16 v[4];
      vorn::io::parse_version_numbers(c.text, v);
      EXPECT(c.text, memcmp(v, c.v, sizeof(v)) == 0);
    }
    vn::Array<u8> block(vorn::io::alloc());
    vn::array::push(block, (u8)0xEE);  // padding counts from the block's own start
    bool ok = vorn::io::exe_version_info(nullptr, nullptr, block);
    std::string b((const char*)block.items + 1, block.count - 1);
    EXPECT("empty version block layout",
               ok && b.size() == 220 && rd16(b, 0) == 220 && rd16(b, 92) == 60 && rd16(b, 92 + 36) == 24 &&
                   rd16(b, 152) == 68 && rd16(b, 184) == 36 && rd16(b, 186) == 4 && rd32(b, 216) == 0x04B00409);
    u8 px[2 * 2 * 4] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    u64 n = 0;
    u8* dib = vorn::io::exe_icon_dib(px, 2, &n);
    std::string s((const char*)dib, n);
    free(dib);
    EXPECT("2 x 2 bitmap", n == 40 + 16 + 8 && rd32(s, 20) == 24 && rd16(s, 12) == 1 && rd16(s, 14) == 32 &&
                               (u8)s[40] == 11 && (u8)s[41] == 10 && (u8)s[42] == 9 && (u8)s[43] == 12 &&
                               (u8)s[48] == 3 && s.compare(56, 8, std::string(8, '\0')) == 0);
  });
}

VORN_TEST_REGISTRAR(register_exe);

}  // namespace

}}  // namespace VORN_UNIT
