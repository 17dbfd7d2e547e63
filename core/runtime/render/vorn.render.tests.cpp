// "render.core": the renderer's lifetime on the null and recording devices, its registries,
// the render data file, input buffers, constant rings, images, resources and paths.

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "core/runtime/core/vorn.settings.h"
#include "core/runtime/render/backend/none/vorn.render.backend.none.h"
#include "core/runtime/render/vorn.render.image.h"
#include "core/runtime/render/vorn.render.tests.h"
#include "core/runtime/render/vorn.render.view.h"
#include "core/runtime/test/vorn.test.h"
#include "core/runtime/test/vorn.test.support.h"
#include "core/runtime/vorn.runtime.ticks.h"

namespace { namespace VORN_UNIT {

VORN_TEST_SUITE("render.core");

namespace {

using namespace vorn;
using namespace vorn::render;
using vorn::render::test::RecordingRenderer;
using vorn::render::test::RenderLeakWatch;



using vorn::render::test::Quiet;

// Sets the render-device setting for a scope and puts the old state back.
struct DeviceSetting {
  bool had;
  std::string old;
  explicit DeviceSetting(const char* value) {
    ID32 key = runtime::game::bind::kRenderDeviceSetting;
    had = settings::get_type(key) == (u32)settings::ValueType::string;
    if (had) old = settings::get_string(key, "");
    settings::set_string(key, value, strlen(value), false);
  }
  ~DeviceSetting() {
    ID32 key = runtime::game::bind::kRenderDeviceSetting;
    if (had)
      settings::set_string(key, old.c_str(), old.size(), false);
    else
      settings::remove(key);
  }
};

// ---------------------------------------------------------------------------
// Lifetime

void lifecycle_null_device() {
  RenderLeakWatch watch;
  vorn::render::test::HandlerTableScope handlers;
  backend::DeviceNone none;
  none.init(runtime::game::bind::WindowDesc{});
  Renderer* saved = current();
  Renderer* r = init(&none);
  EXPECT("init builds the record on its own allocator", r && r->_allocator && allocator() == nullptr);
  set_current(r);
  vorn::render::test::add_builtin_library(r);
  u32 screen = 0;
  get_resource(screen, core::id32("screen"));
  EXPECT("init names the screen resource, and nothing else", screen == 1 && vn::hash::size(r->_resources) == 1);
  EXPECT("the path pool holds only its reserved slot",
        parray<RenderPathRecord*>::size(r->_paths) == 0 && !parray<RenderPathRecord*>::valid(r->_paths, 0));
  EXPECT("both frame queues exist and are frame queues",
        r->_frame_queue && r->_pending_queue && r->_frame_queue->frame == 1 && r->_pending_queue->frame == 1);
  EXPECT("the allocator is the current renderer's", allocator() == r->_allocator);

  ready(r);
  const vn::Array<PathLayer*>* layers = path_layers(r->_default_path);
  EXPECT("ready makes the default path with its one render layer",
        layers && layers->count == 1 && layers->items[0]->id == core::id32("default") &&
            layers->items[0]->label == core::id32("vorn.debug") && layers->items[0]->kind == core::id32("render"));
  EXPECT("the null device makes the fallback images as records",
         image::valid(r->_white) && image::valid(r->_zero) && image::valid(r->_gradient_atlas) && none.live_images() >= 3);
  vn::Array<InputBinding>* bindings = input_bindings();
  EXPECT("ready makes three input slots, the frame slot bound to slot 2",
        bindings && bindings->count == 3 && bindings->items[0].binding == kUnbound && bindings->items[2].binding == 2);
  shutdown(r);
  set_current(saved);
  EXPECT("shutdown destroys every image it made on the device", none.live_images() == 0);
  EXPECT("the watch saw the render allocator at work", watch.allocations > 10);
  std::vector<std::string> sites = watch.sites();
  EXPECT("shutdown leaves no live render allocation (sites: " + std::to_string(sites.size()) +
            (sites.empty() ? std::string() : ", first " + sites[0]) + ")",
        sites.empty());
  EXPECT("shutdown drops the constant rings", input_bindings() == nullptr && draw_constants() == nullptr);
}

void lifecycle_none_setting() {
  RenderLeakWatch watch;
  {
    DeviceSetting none("none");
    RecordingRenderer f;
    EXPECT("with the device setting none, ready makes no fallback resource",
          f.r->_white == 0 && f.r->_zero == 0 && f.r->_gradient_atlas == 0 && f.r->_default_path == 0 &&
              input_bindings() == nullptr && f.device.live_images() == 0 && f.device.live_input_buffers() == 0);
    EXPECT("init's buffers exist (zero buffer and full-screen triangle)",
          f.device.live_vertex_buffers() == 3 && f.r->_zero_buffer != 0 &&
              f.device.vertex_buffer_get_size(f.r->_zero_buffer) == 4194304 &&
              f.device.vertex_buffer_get_size(fullscreen_positions()) == 48);
    shutdown(f.r);
    EXPECT("shutdown frees what init made on the device",
          f.device.live_vertex_buffers() == 0 && f.device.live_queues == 0);
    f.r = nullptr;
  }
  {
    // A second renderer made and ended while the first is current leaves the first's
    // full-screen triangle, screen size, constant rings and frame ticks as they were.
    const bool ticks_made = !frame::ticks_initialized();
    if (ticks_made) frame::init_ticks();
    auto frame_hooks = [] {
      const vn::Array<u32>* internal = frame::section_list(frame::kSectionInternal, frame::kTickBefore);
      const vn::Array<u32>* visual = frame::section_list(frame::kSectionVisual, frame::kTickBefore);
      return (internal ? internal->count : 0) + (visual ? visual->count : 0);
    };
    const u64 hooks_before = frame_hooks();
    RecordingRenderer first;
    const u64 hooks_first = frame_hooks();
    const VertexBuffer positions = fullscreen_positions(), uvs = fullscreen_uvs();
    const i32 size[2] = {screen_size()[0], screen_size()[1]};
    const ConstantRing* draw = draw_constants();
    const vn::Array<InputBinding>* bindings = input_bindings();
    {
      RecordingRenderer second;
      EXPECT("the second renderer's full-screen triangle and constant rings are its own",
             fullscreen_positions() != 0 && second.device.valid_vertex_buffer(fullscreen_positions()) &&
                 second.device.live_vertex_buffers() >= 3 && draw_constants() && draw_constants() != draw &&
                 input_bindings() != bindings);
      EXPECT("and it shares the first's frame ticks", frame_hooks() == hooks_first);
    }
    EXPECT("after it ends the first keeps its constant rings and frame ticks (" + std::to_string(hooks_before) + ", " +
               std::to_string(hooks_first) + ", " + std::to_string(frame_hooks()) + " hooks)",
           draw && draw_constants() == draw && input_bindings() == bindings && bindings->count == 3 &&
               hooks_first == hooks_before + 2 && frame_hooks() == hooks_first);
    EXPECT("after it ends the first's full-screen triangle is still there, on the first's device",
           positions != 0 && uvs != 0 && fullscreen_positions() == positions && fullscreen_uvs() == uvs &&
               first.device.valid_vertex_buffer(positions) && first.device.valid_vertex_buffer(uvs));
    EXPECT("and its screen size too", screen_size()[0] == size[0] && screen_size()[1] == size[1]);
    shutdown(first.r);
    first.r = nullptr;
    EXPECT("the last renderer's end takes the frame ticks with it", frame_hooks() == hooks_before);
    if (ticks_made) frame::shutdown_ticks();
  }
  EXPECT("no render allocation is live afterwards", watch.sites().empty());
}

void lifecycle_null_renderer() {
  Renderer* saved = current();
  set_current(nullptr);
  ready(nullptr);
  shutdown(nullptr);
  EXPECT("without a renderer, supports is false and there is no allocator",
        !supports(core::id32("compute")) && allocator() == nullptr);
  u32 value = 7;
  get_resource(value, core::id32("screen"));
  EXPECT("without a renderer a resource reads 0", value == 0);
  EXPECT("basis_wait with nothing pending returns, nothing pending", (basis_wait(), basis_pending_count() == 0));
  set_current(saved);
}

void ready_recording_device() {
  RecordingRenderer f;
  i32 bytes = 0;
  char* white = image::get_bytes(f.r->_white, &bytes, 0);
  EXPECT("the white image holds four 0xFF bytes", white && bytes == 4 && memcmp(white, "\xff\xff\xff\xff", 4) == 0);
  free(white);
  char* zero = image::get_bytes(f.r->_zero, &bytes, 0);
  EXPECT("the zero image holds four zero bytes", zero && bytes == 4 && memcmp(zero, "\0\0\0\0", 4) == 0);
  free(zero);
  ImageDesc atlas = f.device.image_get_desc(f.r->_gradient_atlas);
  EXPECT("the gradient atlas is a 1024x64 rgba16Float image",
        atlas.width == 1024 && atlas.height == 64 && atlas.format == (u32)PixelFormat::rgba16Float &&
            atlas.id == core::id32("vorn.image.gradient_atlas"));
  EXPECT("the image list keeps creation order",
        f.r->_images.count == 3 && f.r->_images.items[0] == f.r->_white && f.r->_images.items[2] == f.r->_gradient_atlas);
  EXPECT("supports asks the device", !supports(core::id32("compute")));
  f.device.set_capability(core::id32("compute"), true);
  EXPECT("a capability the device reports is supported", supports(core::id32("compute")));
  EXPECT("basis builds get one allocator per task thread plus one", basis_worker_allocators() >= 1);
}

// ---------------------------------------------------------------------------
// Images, resources and paths

void images() {
  RecordingRenderer f;
  ImageDesc desc;
  desc.id = strings::add("test.layers0");
  desc.type = (u32)ImageType::image2D;
  desc.format = (u32)PixelFormat::rgba8Unorm;
  desc.width = 7;
  desc.height = 3;
  desc.layers = 0;
  Image img = 0;
  {
    vorn::test::LogCapture log(spdlog::level::warn);
    image::create(img, desc);
    EXPECT("an array length of 0 is warned about with the id and size",
          log.has("create image with invalid array length of 0! display test.layers0 size 7x3"));
  }
  EXPECT("and the image gets one layer", f.device.image_get_desc(img).layers == 1);
  EXPECT("the new image joins the list", f.r->_images.count == 4 && f.r->_images.items[3] == img);

  const u8 pixel[4] = {1, 2, 3, 4};
  Image one = 0;
  image::create_from_data(one, pixel, 4, 1, 1, PixelFormat::rgba8Unorm, core::id32("test.pixel"));
  i32 bytes = 0;
  char* got = image::get_bytes(one, &bytes, 0);
  EXPECT("create_from_data fills level 0 with the pixel", got && bytes == 4 && memcmp(got, pixel, 4) == 0);
  free(got);
  {
    vorn::test::LogCapture log(spdlog::level::warn);
    const u8 other[2] = {9, 9};
    image::replace(one, 0, 0, 1, 1, 0, 0, other, 2);
    EXPECT("too few bytes for the region are refused and logged", log.has("has 2 bytes for a 1x1 copy that needs 4"));
  }
  got = image::get_bytes(one, &bytes, 0);
  EXPECT("a refused upload leaves the pixel", got && memcmp(got, pixel, 4) == 0);
  free(got);
  i32 w = 0, h = 0;
  image::get_size(one, &w, &h);
  EXPECT("get_size asks the device", w == 1 && h == 1);
  image::destroy(one);
  EXPECT("destroying an image takes it off the list", vn::array::index_of(f.r->_images, one) < 0 && !image::valid(one));
}

void resources() {
  RecordingRenderer f;
  ID32 name = strings::add("test.target");
  {
    vorn::test::LogCapture log(spdlog::level::info);
    define_resource(name, 5);
    bool first_quiet = !log.has("defining resource that already existed");
    define_resource(name, 9);
    EXPECT("defining a name twice logs once, on the second call",
          first_quiet && log.has("defining resource that already existed.. `test.target`"));
  }
  u32 v = 0;
  get_resource(v, name);
  EXPECT("the second value is kept", v == 9);
  get_resource(v, core::id32("test.never"));
  EXPECT("a name never defined gives 0", v == 0);
  undefine_resource(name);
  get_resource(v, name);
  EXPECT("an undefined resource reads 0", v == 0);

  EXPECT("the screen target is the back buffer's width",
        view_target_width(core::id32("screen"), 0.5f) == (float)f.device.backbuffer_size()[0] * 0.5f);
  Image img = 0;
  ImageDesc d;
  d.format = (u32)PixelFormat::rgba8Unorm;
  d.width = 200;
  d.height = 10;
  image::create(img, d);
  define_resource(name, img);
  EXPECT("a resource naming an image uses the image's width", view_target_width(name, 2.0f) == 400.0f);
  RenderViewData pv = default_render_view();
  pv.target = name;
  pv.region[3] = 0.5f;
  EXPECT("a view's pixel height is its image's height times its region height", view_pixel_height(pv) == 5.0f);
  pv.target = core::id32("screen");
  EXPECT("a view on the screen takes the back buffer's height",
         view_pixel_height(pv) == (float)f.device.backbuffer_size()[1] * 0.5f);
  pv.target = core::id32("test.never");
  EXPECT("a view whose target is not found has pixel height 0", view_pixel_height(pv) == 0.0f);
  define_resource(name, 0);
  EXPECT("a resource of value 0 has width 0", view_target_width(name, 2.0f) == 0.0f);
}

void paths() {
  RecordingRenderer f;
  RenderPath path = 0;
  create_path(path);
  EXPECT("a new path is live and empty", valid_path(path) && path_layers(path)->count == 0);
  RenderLayerDesc desc{};
  desc.label = core::id32("first");
  vn::Array<ID32> include(vn::default_allocator(), 4);
  vn::array::push(include, core::id32("tag.a"));
  vn::array::push(include, core::id32("tag.b"));
  path_add_render_layer(path, core::id32("one"), desc, &include, nullptr);
  desc.label = core::id32("second");
  path_add_render_layer(path, core::id32("two"), desc, nullptr, nullptr);
  desc.label = core::id32("changed");
  const vn::Array<PathLayer*>& layers = *path_layers(path);
  EXPECT("layers keep their call order", layers.count == 2 && layers.items[0]->id == core::id32("one") &&
                                            layers.items[1]->id == core::id32("two"));
  EXPECT("include tags are copied; null lists stay empty",
        layers.items[0]->include.count == 2 && layers.items[0]->include.items[1] == core::id32("tag.b") &&
            layers.items[0]->exclude.count == 0 && layers.items[1]->include.count == 0);
  EXPECT("a layer keeps its own copy of the description",
        ((RenderLayerDesc*)layers.items[1]->desc)->label == core::id32("second") &&
            layers.items[1]->label == core::id32("second"));
  EXPECT("a dead handle is no path", !valid_path(0) && path_layers(path + 1) == nullptr);
}

// ---------------------------------------------------------------------------
// Registries

void registries() {
  RecordingRenderer f;
  VertexFormat vf{};
  vf.attributes[0] = VertexAttribute{core::id32("position"), 16, 0, 0, 0};
  vf.attributes[1] = VertexAttribute{core::id32("uv"), 14, 16, 0, 0};
  vf.strides[0] = 24;
  define_vertex_format(core::id32("test.vf"), vf);
  VertexFormat back = get_vertex_format(core::id32("test.vf"));
  EXPECT("a vertex format round-trips", memcmp(&back, &vf, sizeof(vf)) == 0);
  vf.strides[0] = 32;
  define_vertex_format(core::id32("test.vf"), vf);
  EXPECT("a redefinition overwrites", get_vertex_format(core::id32("test.vf")).strides[0] == 32);
  undefine_vertex_format(core::id32("test.vf"));
  VertexFormat zero{};
  back = get_vertex_format(core::id32("test.vf"));
  EXPECT("an unknown vertex format is all zero", memcmp(&back, &zero, sizeof(zero)) == 0);

  SamplerStateDesc sd{core::id32("test.sampler"), 1, 1, 0, 1, 1, 2, 0, 1};
  define_sampler_state(sd.name, sd);
  u32 first = get_sampler_state(sd.name);
  define_sampler_state(sd.name, sd);
  u32 second = get_sampler_state(sd.name);
  EXPECT("each definition makes a device sampler and keeps the newest",
        first != 0 && second != 0 && first != second && f.device.samplers_made == 2);
  undefine_sampler_state(sd.name);
  EXPECT("undefining drops the description but keeps the handle",
        !vn::hash::has(f.r->_sampler_states, sd.name) && get_sampler_state(sd.name) == second);
  EXPECT("an unknown sampler is 0", get_sampler_state(core::id32("test.none")) == 0);

  PassDesc p{};
  p.name = core::id32("test.pass");
  p.valid = 1;
  p.color_count = 4;
  p.colors[0] = {0, 1};
  p.colors[1] = {(u32)PixelFormat::rgba8Unorm, 1};
  p.colors[2] = {0, 1};
  p.colors[3] = {(u32)PixelFormat::rgba16Float, 4};
  define_pass(p.name, p);
  PassDesc got = get_pass(p.name);
  EXPECT("a pass keeps only its colour targets with a format, in order",
        got.color_count == 2 && got.colors[0].format == (u32)PixelFormat::rgba8Unorm &&
            got.colors[1].format == (u32)PixelFormat::rgba16Float && got.colors[1].samples == 4 &&
            got.colors[2].format == 0);
  undefine_pass(p.name);
  EXPECT("an unknown pass is not valid", get_pass(p.name).valid == 0 && get_pass(core::id32("x")).name == 0);
}

// Writes render data files.
struct RndrWriter {
  std::vector<u8> out;
  void i32_(i32 v) { out.insert(out.end(), (u8*)&v, (u8*)&v + 4); }
  void u64_(u64 v) { out.insert(out.end(), (u8*)&v, (u8*)&v + 8); }
  void text(const std::string& s) {
    u64_(s.size());
    out.insert(out.end(), s.begin(), s.end());
    while (out.size() % 4) out.push_back(0);
  }
  void header(i32 v, i32 s, i32 p) {
    out.assign({'V', 'O', 'R', 'N', 'R', 'N', 'D', 'R'});
    i32_(v);
    i32_(s);
    i32_(p);
  }
  void pass_body(i32 primary, std::initializer_list<std::pair<i32, i32>> colors, i32 depth) {
    i32_(primary);
    i32_((i32)colors.size());
    for (auto [f, s] : colors) {
      i32_(f);
      i32_(s);
    }
    i32_(depth);
    i32_(1);
    i32_((i32)PixelFormat::stencil8);
    i32_(1);
  }
};

std::vector<u8> sample_render_data() {
  RndrWriter w;
  w.header(1, 1, 4);
  w.i32_((i32)core::id32("test.rd.vf"));
  w.i32_(2);
  w.i32_(2);
  for (i32 v : {(i32)core::id32("position"), 16, 0, 0, 0, (i32)core::id32("uv"), 14, 16, 1, 1}) w.i32_(v);
  w.i32_(0x7fff0018);  // only the low 16 bits count
  w.i32_(8);
  for (i32 v : {(i32)core::id32("test.rd.sampler"), 1, 2, 0, 1, 0, 2}) w.i32_(v);
  w.text("test.rd.gbuffer");
  w.pass_body(1, {{(i32)PixelFormat::rgba8Unorm, 1}, {(i32)PixelFormat::rgba16Float, 1}}, (i32)PixelFormat::depth32Float);
  w.text("extra");
  w.i32_(1);
  w.text("test.rd.gbuffer");
  w.text("test.rd.basis");
  w.pass_body(0, {}, 0);
  w.text(std::string(37, 'a'));
  w.pass_body(0, {{(i32)PixelFormat::r8Unorm, 1}}, 0);
  w.text(std::string(36, 'b'));
  w.pass_body(1, {}, 0);
  return w.out;
}

void render_data_file() {
  RecordingRenderer f;
  std::vector<u8> file = sample_render_data();
  EXPECT("a render data file loads", load_render_data(file.data(), file.size()));
  VertexFormat vf = get_vertex_format(core::id32("test.rd.vf"));
  EXPECT("its vertex format is registered, strides cut to 16 bits",
        vf.attributes[1].name == core::id32("uv") && vf.attributes[1].buffer == 1 && vf.strides[0] == 0x18 &&
            vf.strides[1] == 8 && vf.attributes[2].format == 0);
  SamplerStateDesc sd = vn::hash::get(f.r->_sampler_states, core::id32("test.rd.sampler"), SamplerStateDesc{});
  EXPECT("a sampler from the file has comparison off and compare function less",
        sd.wrap_v == 2 && sd.filter_mip == 2 && sd.compare == 0 && sd.compare_function == 1 &&
            get_sampler_state(core::id32("test.rd.sampler")) != 0);
  PassDesc g = get_pass(core::id32("test.rd.gbuffer"));
  EXPECT("a pass from the file is valid with its targets",
        g.valid == 1 && g.primary == 1 && g.on_demand == 0 && g.color_count == 2 &&
            g.colors[1].format == (u32)PixelFormat::rgba16Float && g.depth.format == (u32)PixelFormat::depth32Float &&
            g.stencil.format == (u32)PixelFormat::stencil8);
  EXPECT("the extra record registers a pass of that name", get_pass(core::id32("extra")).valid == 1);
  EXPECT("and appends its pair",
        f.r->_pass_usages.count == 1 && f.r->_pass_usages.items[0].pass == core::id32("test.rd.gbuffer") &&
            f.r->_pass_usages.items[0].basis == core::id32("test.rd.basis") &&
            std::string(strings::get(core::id32("test.rd.basis"))) == "test.rd.basis");
  std::string a37(37, 'a'), b36(36, 'b');
  EXPECT("names of 37 and 36 bytes are read with 3 and 0 padding bytes",
        get_pass(core::hash_32(a37.c_str(), 37)).colors[0].format == (u32)PixelFormat::r8Unorm &&
            get_pass(core::hash_32(b36.c_str(), 36)).primary == 1);

  // Every shorter prefix of the file is refused and registers nothing.
  u64 passes = vn::hash::size(f.r->_render_data_pass);
  undefine_pass(core::id32("test.rd.gbuffer"));
  bool all_refused = true;
  {
    Quiet quiet;
    for (u64 n = 0; n < file.size(); ++n) all_refused = all_refused && !load_render_data(file.data(), n);
  }
  EXPECT("every truncation of the file is refused", all_refused);
  EXPECT("and registers nothing", vn::hash::size(f.r->_render_data_pass) == passes - 1 && f.r->_pass_usages.count == 1);
}

void render_data_seed_file() {
  RecordingRenderer f;
  std::string path = std::string(vorn::test::source_root()) + "tools/fuzz/render-data-corpus/sample.vornrndr";
  std::vector<u8> bytes;
  if (FILE* file = fopen(path.c_str(), "rb")) {
    u8 buf[512];
    size_t n;
    while ((n = fread(buf, 1, sizeof(buf), file)) > 0) bytes.insert(bytes.end(), buf, buf + n);
    fclose(file);
  }
  EXPECT("the fuzz seed file is a render data file that loads",
        !bytes.empty() && load_render_data(bytes.data(), bytes.size()));
  PassDesc g = get_pass(core::id32("gbuffer"));
  EXPECT("its gbuffer pass has two colours and depth",
        g.valid && g.color_count == 2 && g.colors[1].format == (u32)PixelFormat::rgba16Float &&
            g.depth.format == (u32)PixelFormat::depth32Float);
  EXPECT("its extra pair names the lit basis",
        f.r->_pass_usages.count == 1 && f.r->_pass_usages.items[0].basis == core::id32("vorn: basis/lit"));
  EXPECT("its vertex format has two attributes",
        get_vertex_format(core::id32("position.uv")).attributes[1].name == core::id32("uv") &&
            get_vertex_format(core::id32("position.uv")).strides[0] == 24);
}

void render_data_refusals() {
  RecordingRenderer f;
  struct Case {
    const char* what;
    std::vector<u8> bytes;
  };
  std::vector<Case> cases;
  {
    std::vector<u8> good = sample_render_data();
    good[0] = 'X';
    cases.push_back({"a wrong magic", good});
  }
  RndrWriter w;
  w.header(1, 0, 0);
  w.i32_(1);
  w.i32_(17);
  w.i32_(0);
  for (int i = 0; i < 17 * 5; ++i) w.i32_(0);
  cases.push_back({"17 attributes", w.out});
  w.header(1, 0, 0);
  w.i32_(1);
  w.i32_(0);
  w.i32_(17);
  for (int i = 0; i < 17; ++i) w.i32_(0);
  cases.push_back({"17 strides", w.out});
  w.header(0, 0, 1);
  w.text("p");
  w.pass_body(0, {{1, 1}, {1, 1}, {1, 1}, {1, 1}, {1, 1}}, 0);
  cases.push_back({"5 colour targets", w.out});
  w.header(-1, 0, 0);
  cases.push_back({"a negative count", w.out});
  w.header(0x7fffffff, 0x7fffffff, 0x7fffffff);
  cases.push_back({"counts beyond the file", w.out});
  w.header(0, 0, 1);
  w.u64_(0xffffffffull);
  w.i32_(0);
  cases.push_back({"a name longer than the file", w.out});
  w.header(0, 0, 1);
  w.text("extra");
  w.i32_(0x40000000);
  w.pass_body(0, {}, 0);
  cases.push_back({"more extra pairs than bytes", w.out});

  Quiet quiet;
  u64 before = vn::hash::size(f.r->_render_data_pass) + vn::hash::size(f.r->_vertex_formats);
  for (const Case& c : cases)
    EXPECT(std::string("refused: ") + c.what, !load_render_data(c.bytes.data(), c.bytes.size()));
  EXPECT("a null pointer is refused", !load_render_data(nullptr, 100));
  EXPECT("refusals register nothing",
        vn::hash::size(f.r->_render_data_pass) + vn::hash::size(f.r->_vertex_formats) == before);
}

PassDesc pass_of(const char* name, u32 primary, u32 on_demand) {
  PassDesc p{};
  p.name = strings::add(name);
  p.valid = 1;
  p.primary = primary;
  p.on_demand = on_demand;
  p.colors[0] = {(u32)PixelFormat::rgba8Unorm, 1};
  return p;
}

std::vector<ID32> names_of(const vn::Array<PassDesc>& list) {
  std::vector<ID32> out;
  for (const PassDesc& p : list) out.push_back(p.name);
  return out;
}

void pass_usages() {
  RecordingRenderer f;
  ID32 basis = strings::add("test.basis");
  for (const char* n : {"test.p1", "test.p2"}) define_pass(core::id32(n), pass_of(n, 1, 0));
  define_pass(core::id32("test.hidden"), pass_of("test.hidden", 0, 0));
  vn::Array<PassDesc> list(vn::default_allocator(), 8);
  collect_pass_usages(basis, nullptr, 0, list);
  std::vector<ID32> want = {core::id32("swapchain.color"), core::id32("swapchain"), core::id32("test.p1"),
                            core::id32("test.p2")};
  bool listed = names_of(list) == want;
  EXPECT("a basis naming no passes gets the swap-chain passes, then every primary pass", listed);
  EXPECT("the colour-only swap-chain pass has no depth; the other has the device's",
        listed && list.items[0].depth.format == 0 && list.items[0].valid == 0 &&
            list.items[1].depth.format == (u32)PixelFormat::depth32Float &&
            list.items[0].colors[0].format == (u32)PixelFormat::rgba8Unorm);

  vn::array::clear(list);
  ID32 named[2] = {core::id32("test.hidden"), strings::add("test.missing")};
  {
    vorn::test::LogCapture log(spdlog::level::warn);
    collect_pass_usages(basis, named, 2, list);
    EXPECT("a named pass that is not registered is warned about",
          log.has("basis `test.basis` requests pass `test.missing` but it is not registered yet"));
  }
  want = {core::id32("swapchain.color"), core::id32("swapchain"), core::id32("test.hidden")};
  EXPECT("named passes replace the primary ones", names_of(list) == want);

  // On-demand passes fill the list up to 16 entries.
  for (int i = 0; i < 15; ++i) {
    std::string n = "test.od" + std::to_string(i);
    define_pass(core::id32(n.c_str()), pass_of(n.c_str(), 0, 1));
  }
  vn::array::clear(list);
  {
    vorn::test::LogCapture log(spdlog::level::warn);
    collect_pass_usages(basis, named, 1, list);
    EXPECT("an on-demand pass past 16 is dropped with the limit warning",
          list.count == 16 && log.has("is at the `16` pass limit, on demand pass"));
  }
  // The same cap holds for named passes and extra pairs.
  std::vector<ID32> many;
  for (int i = 0; i < 20; ++i) {
    std::string n = "test.named" + std::to_string(i);
    define_pass(core::id32(n.c_str()), pass_of(n.c_str(), 0, 0));
    many.push_back(core::id32(n.c_str()));
  }
  for (ID32 n : many) vn::array::push(f.r->_pass_usages, PassUsage{n, basis});
  vn::array::clear(list);
  collect_pass_usages(basis, many.data(), (u32)many.size(), list);
  EXPECT("named passes and extra pairs never take the list past 16", list.count == 16);
}

// ---------------------------------------------------------------------------
// Constant rings

void constant_ring() {
  RecordingRenderer f;
  ConstantRing* ring = make_constants(f.r->_allocator, 0, kBuiltinLibrary, core::id32("Draw"), core::id32("draw"), 8);
  std::vector<std::pair<InputBuffer, u32>> got;
  float value[4] = {0, 0, 0, 0};
  for (int i = 0; i < 9; ++i) {
    value[0] = (float)i;
    InputBinding b = constants_write(ring, value, 16);
    got.push_back({b.buffer, b.index});
    EXPECT("a binding carries the ring's slot", b.binding == 0 && b.count == 0);
  }
  bool first_rows = true;
  for (int i = 0; i < 7; ++i) first_rows = first_rows && got[i].first == got[0].first && got[i].second == (u32)i;
  EXPECT("a ring of 8 rows hands out rows 0 to 6 of its first buffer", first_rows && got[0].first != 0);
  EXPECT("the eighth write opens a second buffer at row 0",
        ring->buffers.count == 2 && got[7].first == ring->buffers.items[1] && got[7].second == 0 && got[8].second == 1);
  auto* store = f.device.input_store(got[3].first);
  float at3 = 0;
  memcpy(&at3, store->ring.source.items + 3 * store->stride, 4);
  EXPECT("the data lands in the written row", at3 == 3.0f);
  ring->cursor = ring->current = 0;
  InputBinding again = constants_write(ring, value, 16);
  EXPECT("after a reset, writes reuse the first buffer from row 0",
        again.buffer == ring->buffers.items[0] && again.index == 0 && ring->buffers.count == 2);
  free_constants(f.r->_allocator, ring);

  ConstantRing* draw0 = draw_constants();
  u32 before = constants_frame_index();
  constants_write(draw0, value, 16);
  constants_frame_flip();
  EXPECT("the flip moves to the other ring pair and points slot 2 at its row",
        constants_frame_index() == (before ^ 1u) && draw_constants() != draw0 &&
            input_bindings()->count >= 3 && input_bindings()->items[2].index == constants_frame_index() &&
            frame_constants()->buffers.count > 0 &&
            input_bindings()->items[2].buffer == frame_constants()->buffers.items[0]);
  EXPECT("the ring of the finished frame starts over", draw0->cursor == 0 && draw0->current == 0);
  constants_frame_flip();
  EXPECT("two flips come back to the first pair", draw_constants() == draw0 && input_bindings()->count >= 3 &&
                                             input_bindings()->items[2].index == before);
}

void constant_ring_no_allocation() {
  RecordingRenderer f;
  float row[16] = {};
  auto frame = [&](int rows) {
    ConstantRing* ring = draw_constants();
    for (int i = 0; i < rows; ++i) constants_write(ring, row, 64);
    constants_frame_flip();
  };
  frame(700);
  frame(700);
  u64 before = f.r->_allocator->total_allocated();
  for (int i = 0; i < 6; ++i) frame(i % 2 ? 300 : 700);
  EXPECT("frames that need no more rows than before allocate nothing",
        f.r->_allocator->total_allocated() == before && draw_constants()->buffers.count == 3);
  frame(900);
  frame(900);
  EXPECT("a frame that needs more rows grows its ring", draw_constants()->buffers.count == 4);
}

void constant_ring_rows_setting() {
  settings::set_int32(kSettingDrawConstantsRows, 0, false);
  {
    RecordingRenderer f;
    ConstantRing* draw = draw_constants();
    float v[4] = {};
    InputBinding a = constants_write(draw, v, 16);
    InputBinding b = constants_write(draw, v, 16);
    EXPECT("draw rows below 2 are raised to 2 so the ring wraps",
          draw->rows_per_buffer == 2 && a.index == 0 && b.index == 0 && b.buffer != a.buffer);
  }
  settings::remove(kSettingDrawConstantsRows);
}

// ---------------------------------------------------------------------------
// Input buffers

void input_buffers() {
  RecordingRenderer f;
  InputBuffer b = 0;
  create_input_buffer_for(&b, kBuiltinLibrary, core::id32("Sprite"), core::id32("sprite"), 4, BufferUsage::uniform);
  EXPECT("an input buffer is made from a library block", b != 0);
  EXPECT("its usage and origin are recorded",
        input_buffer_usage(b) == BufferUsage::uniform && input_buffer_origin(b).block == core::id32("Sprite") &&
            input_buffer_origin(b).input == core::id32("sprite"));
  EXPECT("sizes come from the device's layout",
        input_buffer_stride(b) == 128 && input_buffer_element_size(b) == 128 && input_buffer_count(b) == 4 &&
            input_buffer_packed_stride(b) == 4 + 8 + 12 + 64 &&
            input_buffer_field_size(b, core::id32("sprite.uv")) == 8 &&
            input_buffer_field_size(b, core::id32("sprite.nothing")) == 0);

  auto* store = f.device.input_store(b);
  const float uv[4] = {1, 2, 3, 4};
  EXPECT("set_range writes a float2 over rows 2 and 3", input_buffer_set_range(b, core::id32("sprite.uv"), uv, 16, 2, 2));
  float row2[2], row3[2];
  memcpy(row2, store->ring.source.items + 2 * 128 + 8, 8);
  memcpy(row3, store->ring.source.items + 3 * 128 + 8, 8);
  EXPECT("each row gets its 8 bytes at the field offset", row2[0] == 1 && row2[1] == 2 && row3[0] == 3 && row3[1] == 4);
  const float by_full[2] = {5, 6}, by_own[2] = {7, 8};
  input_buffer_set(b, core::id32("sprite.uv"), by_full, 1);
  input_buffer_set(b, core::id32("uv"), by_own, 2);
  float row1[2];
  memcpy(row1, store->ring.source.items + 1 * 128 + 8, 8);
  memcpy(row2, store->ring.source.items + 2 * 128 + 8, 8);
  EXPECT("one element's field is set by its full name or its own",
        row1[0] == 5 && row1[1] == 6 && row2[0] == 7 && row2[1] == 8 && input_buffer_field_size(b, core::id32("uv")) == 8);
  {
    vorn::test::LogCapture log(spdlog::level::err);
    EXPECT("15 bytes for two float2 rows are refused", !input_buffer_set_range(b, core::id32("sprite.uv"), uv, 15, 2, 2));
    EXPECT("with the size message", log.has("field `sprite.uv` needs 16 bytes for 2 elements, was given 15"));
  }
  const float weights[3] = {5, 6, 7};
  input_buffer_set_range(b, core::id32("sprite.weights"), weights, 12, 0, 1);
  float w[3];
  for (int i = 0; i < 3; ++i) memcpy(&w[i], store->ring.source.items + 16 + 16 * i, 4);
  EXPECT("a float array of 3 lands at 0, 16 and 32 from the field", w[0] == 5 && w[1] == 6 && w[2] == 7);

  std::vector<u8> packed((size_t)88 * 5, 0);
  float alpha = 0.5f;
  for (int row = 0; row < 4; ++row) memcpy(packed.data() + row * 88, &alpha, 4);
  EXPECT("set_elements over every row succeeds", input_buffer_set_elements(b, packed.data(), 88 * 4, 0, 4));
  float a3 = 0;
  memcpy(&a3, store->ring.source.items + 3 * 128, 4);
  EXPECT("whole rows are unpacked at the row stride", a3 == 0.5f);
  {
    vorn::test::LogCapture log(spdlog::level::err);
    EXPECT("one row more than the buffer holds is refused", !input_buffer_set_elements(b, packed.data(), 88 * 5, 0, 5));
    EXPECT("with the range message", log.has("set_elements asked for elements 0..4 of a buffer that holds 4"));
    EXPECT("resizing to 0 rows is refused", !input_buffer_resize(b, 0));
    EXPECT("with the resize message", log.has("a buffer holds at least one element, asked for 0"));
  }
  EXPECT("the refused resize left 4 rows", input_buffer_count(b) == 4);
  EXPECT("resizing to 6 rows is taken", input_buffer_resize(b, 6) && input_buffer_count(b) == 6);

  InputBuffer bad = 0;
  {
    vorn::test::LogCapture log(spdlog::level::err);
    create_input_buffer_for(&bad, kBuiltinLibrary, core::id32("Sprite"), core::id32("sprite"), 4, BufferUsage::vertex);
    EXPECT("the vertex bit without gpu is refused", bad == 0 && log.has("asks for vertex, index or indirect without `gpu`"));
    create_input_buffer_for(&bad, core::id32("test.nolib"), core::id32("Sprite"), core::id32("sprite"), 4, 16);
    EXPECT("an unknown library is refused", bad == 0 && log.has("failed to find library requested!"));
    create_input_buffer_for(&bad, kBuiltinLibrary, strings::add("Nothing"), core::id32("sprite"), 4, 16);
    EXPECT("an unknown block is refused", bad == 0 && log.has("failed to find requested type name `Nothing`"));
  }
  EXPECT("refused buffers record nothing", vn::hash::size(f.r->_input_buffer_usage) == 5 + 1);
  destroy_input_buffer(b);
  EXPECT("destroying drops the records and the device buffer",
        input_buffer_usage(b) == 0 && input_buffer_origin(b).library == 0 && f.device.input_store(b) == nullptr);
}

void register_render_core() {
  vorn::test::register_test("render.core", "init, ready and shutdown on the null device leave nothing", lifecycle_null_device);
  vorn::test::register_test("render.core", "the device setting none skips the fallback resources", lifecycle_none_setting);
  vorn::test::register_test("render.core", "ready and shutdown of no renderer", lifecycle_null_renderer);
  vorn::test::register_test("render.core", "ready on the recording device", ready_recording_device);
  vorn::test::register_test("render.core", "images", images);
  vorn::test::register_test("render.core", "named resources and target widths", resources);
  vorn::test::register_test("render.core", "render paths and layers", paths);
  vorn::test::register_test("render.core", "registry round trips", registries);
  vorn::test::register_test("render.core", "render data file", render_data_file);
  vorn::test::register_test("render.core", "render data refusals", render_data_refusals);
  vorn::test::register_test("render.core", "the render data seed file", render_data_seed_file);
  vorn::test::register_test("render.core", "pass usages", pass_usages);
  vorn::test::register_test("render.core", "constant ring sequence", constant_ring);
  vorn::test::register_test("render.core", "draw rows setting", constant_ring_rows_setting);
  vorn::test::register_test("render.core", "constant writes allocate nothing after the first frame",
                            constant_ring_no_allocation);
  vorn::test::register_test("render.core", "input buffers", input_buffers);
}
VORN_TEST_REGISTRAR(register_render_core);

}  // namespace

}}  // namespace VORN_UNIT
