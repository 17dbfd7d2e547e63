// "vorn: assets": the compiles scripts hand to the engine. compile_images(_) and
// compile_fonts(_,_,_) turn each request into a record, run the records as one job over the
// task workers while the main thread waits, and answer one Bool per request; parse_aseprite_
// reads one sprite file into its data row. Requests are checked whole before any job starts;
// the jobs read script strings in place (the request list is held meanwhile) and never touch
// the VM. Also the row writers and path check the compile methods share.

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <spdlog/spdlog.h>

#include "core/runtime/assets/aseprite/vorn.assets.aseprite.h"
#include "core/runtime/assets/fonts/vorn.assets.fontcompiler.h"
#include "core/runtime/assets/images/vorn.assets.imagecompiler.h"
#include "core/runtime/core/vn/memory.h"
#include "core/runtime/core/vorn.bytes.h"
#include "core/runtime/core/vorn.tasks.h"
#include "core/runtime/io/vorn.io.h"
#include "core/runtime/render/vorn.render.basis.row.h"
#include "core/runtime/script/vorn.script.assets.compile.h"
#include "core/runtime/script/vorn.script.assets.h"
#include "core/runtime/script/vorn.script.h"
#include "core/runtime/strings/vorn.strings.intern.h"
#include "core/runtime/blocks/vorn.blocks.h"
#include "core/runtime/vorn.runtime.h"

namespace vorn::script::assets {

namespace as = vorn::assets;
namespace bk = vorn::blocks;
namespace img = vorn::assets::image;
namespace fontcompiler = vorn::assets::fontcompiler;
namespace rows = vorn::render::rows;
using as::AssetView;
using bk::BlockFieldType;
using bk::BlockFieldValue;

// --- rows and paths --------------------------------------------------------------------------

namespace {

// The field's index and type when the row has it, else -1.
i32 row_slot(const AssetView& row, ID32 name, BlockFieldType* type) {
  i32 f = rows::row_field(row, name);
  if (f >= 0) *type = bk::field_type(row.block, f);
  return f;
}

void row_write(const AssetView& row, i32 field, i32 element, const BlockFieldValue& v) {
  bk::field_set_value(row.block, row.instance, field, element < 0 ? 0 : element, v);
}

}  // namespace

void row_set_number(const AssetView& row, ID32 name, f64 value, i32 element) {
  BlockFieldType t{};
  i32 f = row_slot(row, name, &t);
  if (f < 0) return;
  BlockFieldValue v;
  v.type = t;
  switch (t) {
    case BlockFieldType::number:
    case BlockFieldType::float64: v.as.float64 = value; break;
    case BlockFieldType::float32: v.as.float32 = (f32)value; break;
    case BlockFieldType::int32: v.as.int32 = (i32)value; break;
    case BlockFieldType::uint32: v.as.uint32 = (u32)value; break;
    default: return;
  }
  row_write(row, f, element, v);
}

void row_set_bool(const AssetView& row, ID32 name, bool value, i32 element) {
  BlockFieldType t{};
  i32 f = row_slot(row, name, &t);
  if (f < 0 || t != BlockFieldType::boolean) return;
  BlockFieldValue v;
  v.type = t;
  v.as.boolean = value ? 1 : 0;
  row_write(row, f, element, v);
}

void row_set_id(const AssetView& row, ID32 name, ID32 value, i32 element) {
  BlockFieldType t{};
  i32 f = row_slot(row, name, &t);
  if (f < 0 || !(t == BlockFieldType::id32 || t == BlockFieldType::string || t == BlockFieldType::option)) return;
  BlockFieldValue v;
  v.type = t;
  v.as.id_32 = value;
  row_write(row, f, element, v);
}

void row_set_vec4(const AssetView& row, ID32 name, const f32 value[4], i32 element) {
  BlockFieldType t{};
  i32 f = row_slot(row, name, &t);
  if (f < 0 || !(t == BlockFieldType::float4 || t == BlockFieldType::f32vec4 || t == BlockFieldType::color)) return;
  BlockFieldValue v;
  v.type = t;
  memcpy(&v.as.f32vec4, value, 16);
  row_write(row, f, element, v);
}

const char* row_text(const AssetView& row, ID32 name, i32 element) {
  ID32 key = rows::row_id_value(rows::row_value(row, name, element));
  u32 length = 0;
  const char* text = key ? vorn::strings::find(key, &length) : nullptr;
  return text && length > 0 ? text : nullptr;
}

bool path_climbs(const char* path) {
  if (!path) return false;
  for (const char* p = path; *p;) {
    const char* end = p;
    while (*end && *end != '/' && *end != '\\') ++end;
    if (end - p == 2 && p[0] == '.' && p[1] == '.') return true;
    p = *end ? end + 1 : end;
  }
  return false;
}

void run_jobs(void (*fn)(u32, u32, u32, void*), u32 count, void* user) {
  if (count == 0) return;
  if (tasks::initialized())
    tasks::run_wait(fn, count, user);
  else
    fn(0, count, 0, user);
}

// --- image rows ------------------------------------------------------------------------------

namespace {

constexpr ID32 id(const char* text) { return core::id32(text); }

// The index of the id among the names, or `otherwise`.
template <u32 N>
u8 pick(ID32 value, const char* const (&names)[N], u8 otherwise) {
  for (u32 i = 0; i < N; ++i)
    if (value == core::hash_32(names[i], strlen(names[i]))) return (u8)i;
  return otherwise;
}

// A channel letter: r, g, b, a (lower case only) to 0 to 3; -1 for anything else.
int channel_of(char c) {
  switch (c) {
    case 'r': return 0;
    case 'g': return 1;
    case 'b': return 2;
    case 'a': return 3;
    default: return -1;
  }
}

// The format field: an id with no interned text gives invalid, a name that is no format the
// default format.
u32 format_of(const AssetView& row) {
  BlockFieldValue v = rows::row_value(row, id("format"));
  if (v.type == BlockFieldType::invalid) return (u32)render::PixelFormat::invalid;
  ID32 key = rows::row_id_value(v);
  const char* text = key ? vorn::strings::find(key, nullptr) : nullptr;
  if (key == 0) text = "";
  return (u32)render::pixel_format_from_name(text);
}

// Walks the pack entries into the sources' channel maps; false after logging a pack error.
bool read_pack(const AssetView& row, const char* name, img::ImageSource* sources, u32 source_count) {
  const ID32 kPack = id("pack");
  i32 count = rows::row_count(row, kPack);
  bool written[4] = {};
  bool valid = true;
  u32 j = 0;
  for (i32 k = 0; k < count; ++k) {
    AssetView entry = row.object(kPack, (u32)k);
    if (!entry.valid || rows::row_id(entry, id("from"), 0) == 0) continue;
    if (j >= source_count) {
      spdlog::error("vorn / assets / image / `{}` pack entry {} has no matching source\n", name, k);
      return false;
    }
    const char* read = row_text(entry, id("read"));
    const char* write = row_text(entry, id("write"));
    if (!read) read = "r";
    if (!write) write = "r";
    size_t length = strlen(read);
    if (length != strlen(write)) {
      spdlog::error("vorn / assets / image / `{}` pack entry {} reads `{}` and writes `{}`, which are different lengths\n",
                    name, k, read, write);
      return false;
    }
    if (length < 1 || length > 4) {
      spdlog::error("vorn / assets / image / `{}` pack entry {} reads `{}` and writes `{}`: an entry packs one to four channels\n",
                    name, k, read, write);
      return false;
    }
    img::ImageSource& source = sources[j];
    source.channel_count = (u8)length;
    for (size_t i = 0; i < length; ++i) {
      int r = channel_of(read[i]), w = channel_of(write[i]);
      if (r < 0 || w < 0) {
        spdlog::error("vorn / assets / image / `{}` pack entry {} names a channel outside rgba, read `{}` write `{}`\n",
                      name, k, read, write);
        return false;
      }
      if (written[w]) {
        spdlog::error("vorn / assets / image / `{}` writes channel `{}` more than once\n", name, write[i]);
        valid = false;
        break;
      }
      written[w] = true;
      source.read[i] = (u8)r;
      source.write[i] = (u8)w;
    }
    source.srgb = rows::row_id(entry, id("space"), id("linear")) == id("srgb") ? 1 : 0;
    ++j;
  }
  return valid;
}

void read_convolution(const AssetView& row, img::ConvolutionSettings& c) {
  AssetView conv = row.object(id("convolution"), 0);
  if (!conv.valid) return;
  ID32 type = rows::row_id(conv, id("type"), 0);
  c.type = type == id("irradiance") ? img::kConvolutionIrradiance
           : type == id("radiance") ? img::kConvolutionRadiance
                                    : img::kConvolutionNone;
  if (c.type == img::kConvolutionNone) return;
  c.face_size = (i32)rows::row_num(conv, id("face_size"), 0);
  c.mip_count = (i32)rows::row_num(conv, id("mip_count"), 0);
  static const char* const kModels[] = {"phong", "phong_brdf", "blinn", "blinn_brdf"};
  BlockFieldValue model = rows::row_value(conv, id("lighting_model"));
  if (model.type != BlockFieldType::invalid) c.lighting_model = pick(rows::row_id_value(model), kModels, img::kPhongBrdf);
  c.gloss_scale = (u8)rows::row_num(conv, id("gloss_scale"), 10);
  c.gloss_bias = (u8)rows::row_num(conv, id("gloss_bias"), 1);
  c.exclude_base = rows::row_bool(conv, id("exclude_base"), false) ? 1 : 0;
  c.octahedral = rows::row_bool(conv, id("convolution_flag"), false) ? 1 : 0;
}

}  // namespace

bool read_image_row(bk::BlockStruct block, bk::BlockInstance instance, const char* name, u32 type,
                    img::ImageSettings& s, img::ImageSource* sources, u32 source_count) {
  if (!bk::initialized() || !bk::valid_block(block) || !bk::valid_instance(block, instance)) return true;
  AssetView row(block, instance);
  if (!row.valid) return true;
  s.format = format_of(row);
  s.generate_mipmaps_at_load = rows::row_bool(row, id("mips_at_load"), false) ? 1 : 0;
  s.generate_mips = rows::row_id(row, id("generate_mips"), 0) == id("build") ? 1 : 0;
  static const char* const kFilters[] = {"color", "normal", "data", "cutout"};
  s.generate_mips_filter = pick(rows::row_id(row, id("mips_filter"), 0), kFilters, img::kMipsColor);
  s.generate_mips_cutout = (f32)rows::row_num(row, id("cutout_threshold"), 0.5);
  s.force_ldr = rows::row_bool(row, id("force_8bit"), false) ? 1 : 0;
  s.premultiply = rows::row_id(row, id("premultiply"), img::kPremultiplyNone);
  if (s.premultiply == 0) s.premultiply = img::kPremultiplyNone;  // an empty text
  s.is_cube = type == (u32)render::ImageType::imageCube ? 1 : 0;
  s.is_array = type == (u32)render::ImageType::image2DArray ? 1 : 0;
  bool valid = true;
  if (rows::row_count(row, id("pack")) > 0 || source_count == 0) {
    s.pack = 1;
    glm::vec4 fill = rows::row_vec4(row, id("fill"), glm::vec4(0, 0, 0, 1));
    for (int i = 0; i < 4; ++i) s.fill[i] = fill[i];
    BlockFieldValue size = rows::row_value(row, id("fill_size"));
    if (size.type == BlockFieldType::float2 || size.type == BlockFieldType::f32vec2) {
      s.pack_size[0] = size.as.f32vec2.x > 0 ? (u32)size.as.f32vec2.x : 0;
      s.pack_size[1] = size.as.f32vec2.y > 0 ? (u32)size.as.f32vec2.y : 0;
    }
    valid = read_pack(row, name ? name : "", sources, source_count);
  }
  if (rows::row_id(row, id("cube_from"), 0) != 0) {
    s.cube_from_2d = 1;
    static const char* const kLayouts[] = {"auto", "latlong", "cross_h", "cross_v", "strip_h", "strip_v", "octant"};
    s.source_layout = pick(rows::row_id(row, id("cube_layout"), 0), kLayouts, img::kSourceAuto);
    s.cube_face_size = (i32)rows::row_num(row, id("cube_size"), 0);
  }
  read_convolution(row, s.convolution);
  return valid;
}

namespace {

// --- request checks --------------------------------------------------------------------------

// Element `index` of the List in `list` into `slot`, and its type.
WrenType element(WrenVM* vm, int list, int index, int slot) {
  wrenGetListElement(vm, list, index, slot);
  return wrenGetSlotType(vm, slot);
}

// A fiber error naming the method, the request and what is wrong; false.
bool refuse(WrenVM* vm, const char* method, int request, const char* what) {
  char message[512];
  snprintf(message, sizeof message, "Assets.%s: request %d %s", method, request, what);
  abort_fiber(vm, message);
  return false;
}

// A List of Strings in `slot`; `scratch` is free.
bool strings_list(WrenVM* vm, int slot, int scratch) {
  if (wrenGetSlotType(vm, slot) != WREN_TYPE_LIST) return false;
  for (int i = 0, n = wrenGetListCount(vm, slot); i < n; ++i)
    if (element(vm, slot, i, scratch) != WREN_TYPE_STRING) return false;
  return true;
}

// A List of ranges, each a List starting with two Numbers.
bool ranges_list(WrenVM* vm, int slot, int scratch, int scratch2) {
  if (wrenGetSlotType(vm, slot) != WREN_TYPE_LIST) return false;
  for (int i = 0, n = wrenGetListCount(vm, slot); i < n; ++i) {
    if (element(vm, slot, i, scratch) != WREN_TYPE_LIST || wrenGetListCount(vm, scratch) < 2) return false;
    if (element(vm, scratch, 0, scratch2) != WREN_TYPE_NUM || element(vm, scratch, 1, scratch2) != WREN_TYPE_NUM)
      return false;
  }
  return true;
}

// The kinds the elements of one request must have, in order; 'S' String, 'L' List of
// Strings, 'N' Number, 'R' List of ranges, 'B' Bool.
bool check_requests(WrenVM* vm, const char* method, const char* kinds, bool exact) {
  // Slots: 1 the list, 4 a request, 5 an element, 6 and 7 scratch.
  int count = wrenGetListCount(vm, 1);
  int need = (int)strlen(kinds);
  for (int r = 0; r < count; ++r) {
    if (element(vm, 1, r, 4) != WREN_TYPE_LIST) return refuse(vm, method, r, "is not a List");
    int n = wrenGetListCount(vm, 4);
    if (n < need || (exact && n != need)) {
      char what[96];
      snprintf(what, sizeof what, "has %d elements, %s %d are needed", n, exact ? "exactly" : "at least", need);
      return refuse(vm, method, r, what);
    }
    for (int e = 0; e < need; ++e) {
      WrenType t = element(vm, 4, e, 5);
      bool ok = kinds[e] == 'S'   ? t == WREN_TYPE_STRING
                : kinds[e] == 'N' ? t == WREN_TYPE_NUM
                : kinds[e] == 'B' ? t == WREN_TYPE_BOOL
                : kinds[e] == 'L' ? strings_list(vm, 5, 6)
                                  : ranges_list(vm, 5, 6, 7);
      if (!ok) {
        static const char kLetters[] = "SLNRB";
        static const char* const kKinds[] = {"a String", "a List of Strings", "a Num", "a List of [first, last] ranges",
                                             "a Bool"};
        const char* want = kKinds[strchr(kLetters, kinds[e]) - kLetters];
        char what[96];
        snprintf(what, sizeof what, "element %d is not %s", e, want);
        return refuse(vm, method, r, what);
      }
    }
  }
  return true;
}

// A Num slot truncated toward zero into 32 bits (0 when out of range).
i64 truncated(WrenVM* vm, int slot, i64 min, i64 max) {
  i64 out = 0;
  if (!number_to_integer(wrenGetSlotDouble(vm, slot), min, max, &out)) return 0;
  return out;
}

vn::Allocator* host_allocator() { return allocator() ? allocator() : vn::default_allocator(); }

// Answers the List of results in slot 0.
template <typename Job>
void write_results(WrenVM* vm, const vn::Array<Job*>& jobs) {
  wrenSetSlotNewList(vm, 0);
  for (Job* job : jobs) {
    wrenSetSlotBool(vm, 2, job->result);
    wrenInsertInList(vm, 0, -1, 2);
  }
}

// --- compile_images --------------------------------------------------------------------------

struct ImageCompileJob {
  img::ImageSettings settings;
  vn::Array<img::ImageSource> sources;
  const char* name = "";
  const char* output_path = "";
  u32 type = 0;
  bool valid = true;
  bool result = false;
  explicit ImageCompileJob(vn::Allocator* a) : sources(a) {}
};

struct ImageBatch {
  ImageCompileJob** jobs;
  vn::Allocator* allocator;
};

// A refused path: one log line naming the image, false.
bool refused_path(const char* what, const char* name, const char* path) {
  spdlog::error("vorn / assets / {} / `{}` path `{}` climbs out with \"..\", refused\n", what, name, path);
  return false;
}

void image_job(u32 start, u32 end, u32, void* user) {
  ImageBatch* batch = (ImageBatch*)user;
  for (u32 i = start; i < end; ++i) {
    ImageCompileJob& job = *batch->jobs[i];
    if (!job.valid || (job.sources.count == 0 && !job.settings.pack)) continue;
    f64 began = runtime::now();
    img::ImageSettings settings = job.settings;
    settings.sources = job.sources.items;
    settings.source_count = (u32)job.sources.count;
    u8* bytes = nullptr;
    u64 size = 0;
    bool ok = img::compile(batch->allocator, settings, &bytes, &size);
    if (ok && !io::write_file(job.output_path, bytes, size)) {
      spdlog::error("vorn / assets / image / `{}` could not be written to `{}`\n", job.name, job.output_path);
      ok = false;
    }
    free(bytes);
    job.result = ok;
    spdlog::info("  vorn / assets / compile /  - image `{}` took {:.4f}ms\n", job.name, (runtime::now() - began) * 1000.0);
  }
}

void vorn_assets_Assets_compile_images(WrenVM* vm) {
  wrenEnsureSlots(vm, 8);
  if (wrenGetSlotType(vm, 1) != WREN_TYPE_LIST) {
    abort_fiber(vm, "Assets.compile_images expects a List of requests");
    return;
  }
  if (!check_requests(vm, "compile_images", "SLNNSN", false)) return;
  // Held while the jobs read its strings in place.
  WrenHandle* held = wrenGetSlotHandle(vm, 1);
  vn::Allocator* a = host_allocator();
  u32 count = (u32)wrenGetListCount(vm, 1);
  vn::Array<ImageCompileJob*> jobs(a);
  if (vn::array::capacity(jobs) < (u64)(count)) vn::array::set_capacity(jobs, (u64)(count));
  for (u32 r = 0; r < count; ++r) {
    ImageCompileJob* job = VN_NEW(a, ImageCompileJob, a);
    vn::array::push(jobs, job);
    wrenGetListElement(vm, 1, (int)r, 4);
    wrenGetListElement(vm, 4, 0, 5);
    job->name = wrenGetSlotString(vm, 5);
    wrenGetListElement(vm, 4, 4, 5);
    job->output_path = wrenGetSlotString(vm, 5);
    wrenGetListElement(vm, 4, 5, 5);
    job->type = (u32)truncated(vm, 5, 0, UINT32_MAX);
    wrenGetListElement(vm, 4, 1, 5);
    int n = wrenGetListCount(vm, 5);
    if (vn::array::capacity(job->sources) < (u64)n) vn::array::set_capacity(job->sources, (u64)n);
    for (int s = 0; s < n; ++s) {
      wrenGetListElement(vm, 5, s, 6);
      img::ImageSource source;
      source.path = wrenGetSlotString(vm, 6);
      if (path_climbs(source.path)) job->valid = refused_path("image", job->name, source.path);
      vn::array::push(job->sources, source);
    }
    if (path_climbs(job->output_path)) job->valid = refused_path("image", job->name, job->output_path);
    wrenGetListElement(vm, 4, 2, 5);
    wrenGetListElement(vm, 4, 3, 6);
    bk::BlockStruct block = (u32)truncated(vm, 5, 0, UINT32_MAX);
    bk::BlockInstance instance = (u32)truncated(vm, 6, 0, UINT32_MAX);
    if (!read_image_row(block, instance, job->name, job->type, job->settings, job->sources.items, (u32)job->sources.count))
      job->valid = false;
  }
  ImageBatch batch{jobs.items, a};
  f64 began = runtime::now();
  run_jobs(image_job, count, &batch);
  spdlog::info("  vorn / assets / compile / total of `{}` images took {:.1f}ms\n", count, (runtime::now() - began) * 1000.0);
  write_results(vm, jobs);
  for (ImageCompileJob* job : jobs) VN_DELETE(a, job);
  wrenReleaseHandle(vm, held);
}

// --- compile_fonts ---------------------------------------------------------------------------

void vorn_assets_Assets_compile_fonts(WrenVM* vm) {
  wrenEnsureSlots(vm, 8);
  if (wrenGetSlotType(vm, 1) != WREN_TYPE_LIST) {
    abort_fiber(vm, "Assets.compile_fonts expects a List of requests");
    return;
  }
  if (!check_requests(vm, "compile_fonts", "SSNNNRRB", true)) return;
  bool verbose = wrenGetSlotType(vm, 2) == WREN_TYPE_BOOL && wrenGetSlotBool(vm, 2);
  bool debug_pages = wrenGetSlotType(vm, 3) == WREN_TYPE_BOOL && wrenGetSlotBool(vm, 3);
  u32 count = (u32)wrenGetListCount(vm, 1);
  // The font compiler's own request records: one compile per request on the task workers.
  std::vector<fontcompiler::FontRequest> requests(count);
  std::vector<bool> refused(count, false);
  for (u32 r = 0; r < count; ++r) {
    fontcompiler::FontRequest& q = requests[r];
    wrenGetListElement(vm, 1, (int)r, 4);
    wrenGetListElement(vm, 4, 0, 5);
    q.source = wrenGetSlotString(vm, 5);
    wrenGetListElement(vm, 4, 1, 5);
    q.output = wrenGetSlotString(vm, 5);
    i32* sizes[] = {&q.settings.page_size, &q.settings.glyph_size, &q.settings.sdf_radius};
    for (int k = 0; k < 3; ++k) {
      wrenGetListElement(vm, 4, 2 + k, 5);
      *sizes[k] = (i32)truncated(vm, 5, INT32_MIN, INT32_MAX);
    }
    for (int k = 0; k < 2; ++k) {
      std::vector<fontcompiler::GlyphRange>& out = k ? q.glyph_ranges : q.codepoint_ranges;
      wrenGetListElement(vm, 4, 5 + k, 5);
      int n = wrenGetListCount(vm, 5);
      out.reserve((size_t)n);
      for (int i = 0; i < n; ++i) {
        wrenGetListElement(vm, 5, i, 6);
        wrenGetListElement(vm, 6, 0, 7);
        i32 first = (i32)truncated(vm, 7, INT32_MIN, INT32_MAX);
        wrenGetListElement(vm, 6, 1, 7);
        out.push_back({first, (i32)truncated(vm, 7, INT32_MIN, INT32_MAX)});
      }
    }
    wrenGetListElement(vm, 4, 7, 5);
    q.settings.pixel_snap = wrenGetSlotBool(vm, 5);
    for (const std::string* path : {&q.source, &q.output})
      if (path_climbs(path->c_str())) refused[r] = !refused_path("font", q.source.c_str(), path->c_str());
  }
  // Refused requests leave the batch; the others keep their order.
  std::vector<fontcompiler::FontRequest> run;
  std::vector<u32> at;
  for (u32 r = 0; r < count; ++r)
    if (!refused[r]) {
      at.push_back(r);
      run.push_back(std::move(requests[r]));
    }
  fontcompiler::compile_requests(run.data(), (u32)run.size(), verbose, debug_pages);
  wrenSetSlotNewList(vm, 0);
  std::vector<bool> results(count, false);
  for (size_t i = 0; i < run.size(); ++i) results[at[i]] = run[i].result;
  for (u32 r = 0; r < count; ++r) {
    wrenSetSlotBool(vm, 2, results[r]);
    wrenInsertInList(vm, 0, -1, 2);
  }
}

// --- parse_aseprite_ -------------------------------------------------------------------------

// A frame's pixels as a new owned byte-buffer handle (the buffer passes to it).
u32 hand_over(u8*& pixels, u64 size) {
  u32 handle = bytes::create(pixels, size, true);
  if (handle) pixels = nullptr;
  return handle;
}

// Resizes the array field to the items and calls fill(element row, item) for each; a row
// without the array field is skipped.
template <typename T, typename Fill>
void fill_array(const AssetView& row, const char* name, vn::Array<T>& items, Fill fill) {
  i32 f = rows::row_field(row, id(name));
  if (f < 0 || !bk::field_is_array(row.block, f)) return;
  bk::field_array_resize(row.block, row.instance, f, (i32)items.count);
  for (u64 i = 0; i < items.count; ++i) {
    AssetView e = row.object(id(name), (u32)i);
    if (e.valid) fill(e, items.items[i]);
  }
}

void fill_aseprite_row(const AssetView& row, as::AsepriteData& data) {
  row_set_number(row, id("width"), data.width);
  row_set_number(row, id("height"), data.height);
  row_set_number(row, id("depth"), data.depth);
  row_set_number(row, id("transparent_index"), data.transparent_index);
  u64 frame_bytes = (u64)data.width * data.height * 4;
  fill_array(row, "frames", data.frames, [&](const AssetView& e, as::AsepriteFrame& frame) {
    row_set_number(e, id("duration_ms"), frame.duration_ms);
    if (frame.pixels) row_set_number(e, id("pixels"), hand_over(frame.pixels, frame_bytes));
    if (frame.indices) row_set_number(e, id("indices"), hand_over(frame.indices, frame_bytes));
  });
  fill_array(row, "tags", data.tags, [](const AssetView& e, const as::AsepriteTag& t) {
    row_set_id(e, id("name"), t.name);
    row_set_number(e, id("from"), t.from);
    row_set_number(e, id("to"), t.to);
    row_set_number(e, id("direction"), t.direction);
    row_set_number(e, id("repeat"), t.repeat);
  });
  fill_array(row, "slices", data.slices, [](const AssetView& e, const as::AsepriteSlice& s) {
    row_set_id(e, id("name"), s.name);
    row_set_bool(e, id("has_pivot"), s.has_pivot != 0);
    row_set_number(e, id("pivot_x"), s.pivot_x);
    row_set_number(e, id("pivot_y"), s.pivot_y);
  });
  fill_array(row, "layers", data.layers, [](const AssetView& e, const as::AsepriteLayer& l) {
    row_set_id(e, id("name"), l.name);
    row_set_number(e, id("opacity"), l.opacity);
    row_set_number(e, id("blend"), l.blend);
    row_set_bool(e, id("visible"), l.visible != 0);
    row_set_bool(e, id("group"), l.group != 0);
  });
  fill_array(row, "palette", data.palette, [](const AssetView& e, const as::AsepritePaletteEntry& p) {
    row_set_id(e, id("name"), p.name);
    const f32 color[4] = {p.r / 255.0f, p.g / 255.0f, p.b / 255.0f, p.a / 255.0f};
    row_set_vec4(e, id("color"), color);
  });
}

void vorn_assets_Assets_parse_aseprite(WrenVM* vm) {
  bk::BlockStruct block = handle_arg(vm, 1);
  bk::BlockInstance instance = handle_arg(vm, 2);
  if (!bk::initialized() || !bk::valid_block(block) || !bk::valid_instance(block, instance)) return;
  AssetView row(block, instance);
  const char* path = row_text(row, id("source_path"));
  if (!row.valid || !path) return;
  // Owned byte buffers are freed through the io allocator, so the frames come from it.
  vn::Allocator* a = io::alloc();
  as::AsepriteData data(a);
  bool ok = !path_climbs(path) ? as::parse_aseprite(a, path, data) : refused_path("aseprite", path, path);
  row_set_bool(row, id("success"), ok);
  if (ok) fill_aseprite_row(row, data);
  // What was not handed over is freed here, failure included.
  as::free_aseprite(a, data);
}

const Entry kCompileEntries[] = {
    {"compile_images(_)", vorn_assets_Assets_compile_images},
    {"compile_fonts(_,_,_)", vorn_assets_Assets_compile_fonts},
    {"parse_aseprite_(_,_)", vorn_assets_Assets_parse_aseprite},
};

}  // namespace

const Entry* compile_entries(u32* count) {
  *count = (u32)(sizeof(kCompileEntries) / sizeof(kCompileEntries[0]));
  return kCompileEntries;
}

}  // namespace vorn::script::assets
