// Suite "render.path": path handles, the three layer kinds, removal and update (a pass or
// compute layer refuses a render description), which geometry a render layer takes, the
// renderer's own debug path, and the image forwarders.

#include "core/runtime/render/vorn.render.basis.h"
#include "core/runtime/render/vorn.render.geometry.testing.h"
#include "core/runtime/render/vorn.render.tests.h"
#include "core/runtime/test/vorn.test.h"

namespace vorn::render::path_test {

namespace { namespace VORN_UNIT {

VORN_TEST_SUITE("render.path");

using render::test::GeoFixture;
using render::test::RecordingRenderer;

std::vector<ID32> path_ids(RenderPath path) {
  std::vector<ID32> out;
  if (const vn::Array<PathLayer*>* layers = path_layers(path))
    for (PathLayer* l : *layers) out.push_back(l->id);
  return out;
}

RenderLayerDesc path_render_desc(const char* label, u32 sort) {
  RenderLayerDesc d{};
  d.label = core::id32(label);
  d.sort = sort;
  d.dest.region[2] = d.dest.region[3] = 1;
  d.dest.color[0].target_name = core::id32("screen");
  return d;
}

// Checks a layer count before a case reads layers by index, so a wrong count fails the
// check instead of reading past the array.
bool layer_count_is(const vn::Array<PathLayer*>& layers, u32 count, const char* what) {
  EXPECT(what, layers.count == count);
  return layers.count == count;
}

void path_handles_and_layers() {
  RecordingRenderer f;
  destroy_path(create_path());  // the pool's own arrays grow once and stay
  render::test::RenderLeakWatch watch;
  RenderPath path = create_path();
  EXPECT("a new path is live and empty", valid_path(path) && path_layers(path)->count == 0);

  RenderLayerDesc rd = path_render_desc("scene", (u32)SortType::none);
  PassLayerDesc pd{};
  pd.label = core::id32("tonemap");
  pd.material = 77;
  ComputeLayerDesc cd{};
  cd.label = core::id32("cull");
  cd.compute = core::id32("test: compute/cull");
  cd.groups[0] = 8;
  cd.binding_count = 1;
  cd.bindings[0] = {1, 2, 3, 99};
  cd.bindings[127] = {4, 5, 6, 7};
  path_add_render_layer(path, core::id32("opaque"), rd, nullptr, nullptr);
  path_add_pass_layer(path, core::id32("post"), pd);
  path_add_compute_layer(path, core::id32("compute"), cd);
  rd.label = core::id32("changed afterwards");
  const vn::Array<PathLayer*>& layers = *path_layers(path);
  if (!layer_count_is(layers, 3, "the path holds the three layers added")) return destroy_path(path);
  struct KindCase {
    const char* what;
    u32 at;
    ID32 kind;
    ID32 label;
  } kinds[] = {
      {"a render layer", 0, kLayerKindRender, core::id32("scene")},
      {"a pass layer", 1, kLayerKindPass, core::id32("tonemap")},
      {"a compute layer keeps the label 0", 2, kLayerKindCompute, 0},
  };
  for (const KindCase& c : kinds) {
    const PathLayer* l = layers.items[c.at];
    EXPECT(c.what, l->kind == c.kind && l->label == c.label && l->desc && l->items.count == 0 && l->include.count == 0);
  }
  EXPECT("each layer keeps a whole copy of its description",
         ((const RenderLayerDesc*)layers.items[0]->desc)->label == core::id32("scene") &&
             ((const PassLayerDesc*)layers.items[1]->desc)->material == 77 &&
             ((const ComputeLayerDesc*)layers.items[2]->desc)->bindings[0].handle == 99 &&
             ((const ComputeLayerDesc*)layers.items[2]->desc)->bindings[127].handle == 7);

  destroy_path(path);
  EXPECT("destroy frees the handle", !valid_path(path) && path_layers(path) == nullptr);
  EXPECT("and every layer, description and list it owned", watch.sites().empty());

  struct DeadCase {
    const char* what;
    RenderPath path;
  } dead[] = {{"handle 0", 0}, {"a destroyed handle", path}, {"a handle never made", path + 5}};
  for (const DeadCase& c : dead) {
    path_add_render_layer(c.path, core::id32("x"), rd, nullptr, nullptr);
    path_add_pass_layer(c.path, core::id32("x"), pd);
    path_add_compute_layer(c.path, core::id32("x"), cd);
    destroy_path(c.path);
    EXPECT(c.what, !valid_path(c.path) && path_remove(c.path, core::id32("x")) == 0 &&
                       !path_update(c.path, core::id32("x"), rd) && watch.sites().empty());
  }
}

void path_remove_and_update() {
  RecordingRenderer f;
  render::test::Quiet quiet;
  const ID32 a = core::id32("a"), b = core::id32("b"), c = core::id32("c"), twin = core::id32("twin");
  RenderPath path = create_path();
  EXPECT("removing from an empty path gives 0", path_remove(path, a) == 0);
  RenderLayerDesc first = path_render_desc("first", (u32)SortType::front_to_back);
  RenderLayerDesc second = path_render_desc("second", (u32)SortType::back_to_front);
  for (ID32 id : {a, twin, b, twin, c}) path_add_render_layer(path, id, id == twin ? second : first, nullptr, nullptr);
  const vn::Array<PathLayer*>& layers = *path_layers(path);
  if (!layer_count_is(layers, 5, "the path holds the five layers added")) return destroy_path(path);
  PathLayer* second_twin = layers.items[3];

  EXPECT("an id no layer has leaves the path as it was",
         path_remove(path, core::id32("nobody")) == 5 && path_ids(path) == std::vector<ID32>({a, twin, b, twin, c}));
  EXPECT("removing a middle layer keeps the others in order",
         path_remove(path, b) == 4 && path_ids(path) == std::vector<ID32>({a, twin, twin, c}));

  RenderLayerDesc updated = path_render_desc("updated label", (u32)SortType::none);
  updated.material_override = 12;
  updated.tag = core::id32("shadow");
  EXPECT("update writes the first layer of that id", path_update(path, twin, updated));
  if (!layer_count_is(layers, 4, "four layers are left")) return destroy_path(path);
  const auto* d1 = (const RenderLayerDesc*)layers.items[1]->desc;
  const auto* d2 = (const RenderLayerDesc*)layers.items[2]->desc;
  EXPECT("with the whole description", d1->sort == (u32)SortType::none && d1->material_override == 12 &&
                                           d1->tag == core::id32("shadow") && d1->label == core::id32("updated label"));
  EXPECT("the layer's own label is not refreshed", layers.items[1]->label == core::id32("second"));
  EXPECT("the second layer of that id is untouched",
         d2->sort == (u32)SortType::back_to_front && layers.items[2] == second_twin);
  EXPECT("an unknown id changes nothing", !path_update(path, core::id32("nobody"), updated));

  EXPECT("remove takes the first of two same-id layers",
         path_remove(path, twin) == 3 && layers.items[1] == second_twin && path_ids(path) == std::vector<ID32>({a, twin, c}));

  // A pass or compute description is smaller than a render one: writing one over it would run
  // past its end, so the update is refused and the description stays whole.
  PassLayerDesc pass{};
  pass.label = core::id32("post");
  pass.material = 5;
  ComputeLayerDesc compute{};
  compute.groups[0] = 3;
  path_add_pass_layer(path, core::id32("post"), pass);
  path_add_compute_layer(path, core::id32("cs"), compute);
  struct RefuseCase {
    const char* what;
    ID32 id;
  } refuse[] = {{"update refuses a pass layer", core::id32("post")}, {"update refuses a compute layer", core::id32("cs")}};
  for (const RefuseCase& rc : refuse) EXPECT(rc.what, !path_update(path, rc.id, updated));
  if (!layer_count_is(layers, 5, "the pass and compute layers were added")) return destroy_path(path);
  EXPECT("and leaves their descriptions as they were",
         ((const PassLayerDesc*)layers.items[3]->desc)->material == 5 &&
             ((const ComputeLayerDesc*)layers.items[4]->desc)->groups[0] == 3 && layers.items[3]->kind == kLayerKindPass);
  destroy_path(path);
}

void path_layer_takes() {
  GeoFixture fx;
  const ID32 main = fx.layer_main, extra = core::id32("test: layer/extra"), other = core::id32("test: layer/other");
  Geometry g = geometry::create(PrimitiveType::triangles, fx.plain, 3);
  RenderPath path = create_path();
  vn::Array<ID32> list_main(vn::default_allocator(), 2), list_extra(vn::default_allocator(), 2);
  vn::array::push(list_main, main);
  vn::array::push(list_extra, extra);
  RenderLayerDesc d = path_render_desc("l", 0);
  path_add_render_layer(path, main, d, nullptr, nullptr);           // 0: the basis's layer by id
  path_add_render_layer(path, other, d, &list_main, nullptr);       // 1: accepts it through include
  path_add_render_layer(path, main, d, nullptr, &list_main);        // 2: its id, but refuses it
  path_add_render_layer(path, extra, d, nullptr, nullptr);          // 3: unrelated
  path_add_render_layer(path, other, d, &list_extra, nullptr);      // 4: includes an id the basis lacks
  const vn::Array<PathLayer*>& layers = *path_layers(path);
  if (!layer_count_is(layers, 5, "the path holds the five layers added")) {
    geometry::destroy(g);
    return destroy_path(path);
  }

  struct TakeCase {
    const char* what;
    const char* own;  // "", "include extra", "exclude main"
    bool expect[5];
  } cases[] = {
      {"the basis decides alone: id or include match, not excluded", "", {true, true, false, false, false}},
      {"the geometry's own include list adds a layer by its id", "include extra", {true, true, false, true, false}},
      {"the geometry's own exclude list wins over the basis", "exclude main", {false, true, false, false, false}},
  };
  for (const TakeCase& c : cases) {
    if (!strcmp(c.own, "include extra")) geometry::layer_include_add(g, extra);
    if (!strcmp(c.own, "exclude main")) geometry::layer_exclude_add(g, main);
    bool ok = true;
    for (u32 i = 0; i < 5; ++i) ok = ok && layer_takes(*layers.items[i], g) == c.expect[i];
    EXPECT(c.what, ok);
    geometry::layer_include_remove(g, extra);
    geometry::layer_exclude_remove(g, main);
  }

  BasisData* basis = basis_data(fx.plain_basis);
  vn::array::clear(basis->layers);
  geometry::layer_include_add(g, extra);
  EXPECT("a basis without layers reaches only the layers the geometry includes",
         !layer_takes(*layers.items[0], g) && !layer_takes(*layers.items[1], g) && layer_takes(*layers.items[3], g) &&
             !layer_takes_basis(*layers.items[1], fx.plain_basis));
  EXPECT("a dead geometry is taken by no layer", !layer_takes(*layers.items[3], g + 1) && !layer_takes(*layers.items[3], 0));
  destroy_path(path);
  geometry::destroy(g);
}

void path_debug_path_and_forwarders() {
  RecordingRenderer f;
  const vn::Array<PathLayer*>& layers = *path_layers(f.r->_default_path);
  if (!layer_count_is(layers, 1, "the debug path has its one layer")) return;
  const auto* d = (const RenderLayerDesc*)layers.items[0]->desc;
  const ID32 screen = core::id32("screen");
  bool colours_ok = true;
  for (int i = 1; i < 4; ++i)
    colours_ok = colours_ok && d->dest.color[i].target_name == 0 && d->dest.color[i].target == 0 &&
                 d->dest.color[i].clear[3] == 1 && d->dest.color[i].load_action == (u32)LoadAction::load &&
                 d->dest.color[i].store_action == (u32)StoreAction::store;
  EXPECT("the debug layer sorts by z and draws colour 0 into the screen over a loaded, stored target",
         d->sort == (u32)SortType::sort_by_z && d->material_override == 0 && d->tag == 0 &&
             d->dest.color[0].target_name == screen && d->dest.color[0].clear[3] == 1 &&
             d->dest.color[0].clear[0] == 0 && d->dest.color[0].load_action == (u32)LoadAction::load &&
             d->dest.region[2] == 1 && d->dest.region[3] == 1 && colours_ok);
  EXPECT("its depth clears to 1 into the screen and is not stored; stencil loads and stores",
         d->dest.depth.target_name == screen && d->dest.depth.clear == 1.0 &&
             d->dest.depth.load_action == (u32)LoadAction::clear &&
             d->dest.depth.store_action == (u32)StoreAction::dont_care && d->dest.stencil.target_name == 0 &&
             d->dest.stencil.load_action == (u32)LoadAction::load && d->dest.stencil.store_action == (u32)StoreAction::store);

  ImageDesc desc{};
  desc.type = (u32)ImageType::image2D;
  desc.format = (u32)PixelFormat::rgba8Unorm;
  desc.width = 64;
  desc.height = 32;
  desc.levels = 3;
  desc.layers = 2;
  desc.samples = 4;
  Image img = 0;
  f.device.create_image(&img, desc);
  EXPECT("the image getters read the device's description",
         image_get_width(img) == 64 && image_get_height(img) == 32 && image_get_mips(img) == 3 &&
             image_get_layers(img) == 2 && image_get_samples(img) == 4 && image_get_type(img) == (u32)ImageType::image2D &&
             image_get_format(img) == (u32)PixelFormat::rgba8Unorm);
  EXPECT("image 0 reads as zeros", image_get_width(0) == 0 && image_get_samples(0) == 0);
  f.device.destroy_image(img);
}

void path_debug_names() {
  GeoFixture fx;
  Geometry g = geometry::create(PrimitiveType::triangles, fx.plain, 3);
  set_geometry_debug_names(g, 11, 22);
  set_geometry_debug_names(g + 1, 33, 44);
  const GeometryData* d = geometry::data(g);
  EXPECT("debug names are stored on a live geometry only", d->debug_names[0] == 11 && d->debug_names[1] == 22);
  geometry::destroy(g);
}

void register_render_path_tests() {
  vorn::test::register_test("render.path", "handles and layers", path_handles_and_layers);
  vorn::test::register_test("render.path", "remove and update", path_remove_and_update);
  vorn::test::register_test("render.path", "which layers take a geometry", path_layer_takes);
  vorn::test::register_test("render.path", "debug path and forwarders", path_debug_path_and_forwarders);
  vorn::test::register_test("render.path", "geometry debug names", path_debug_names);
}
VORN_TEST_REGISTRAR(register_render_path_tests);

}}  // namespace VORN_UNIT

}  // namespace vorn::render::path_test
