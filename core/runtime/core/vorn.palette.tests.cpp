#include <cmath>
#include <cstring>
#include <functional>
#include <string>

#include "core/runtime/io/vorn.io.h"

#include "core/runtime/core/vn/memory.h"
#include "core/runtime/core/vorn.color_atlas.h"
#include "core/runtime/core/vorn.palette.h"
#include "core/runtime/core/vorn.palette.testing.h"
#include "core/runtime/strings/vorn.strings.intern.h"
#include "core/runtime/blocks/vorn.blocks.h"
#include "core/runtime/vorn.config.h"
#include "core/runtime/vorn.runtime.ticks.h"
#include "core/runtime/test/vorn.test.support.h"
#include "core/runtime/wire/vorn.wire.h"

namespace vorn::test::palette_suite {

namespace { namespace VORN_UNIT {

VORN_TEST_SUITE("palette");

using namespace vorn;
using vorn::palette::Palette;

namespace {


const glm::vec4 white(1, 1, 1, 1), red(1, 0, 0, 1), blue(0, 0, 1, 1), grey(0.5f, 0.5f, 0.5f, 1), edit(0.1f, 0.2f, 0.3f, 1),
    changed(0.25f, 0.5f, 0.75f, 1);

i32 times(const vn::Array<u32>& rows, i32 row) {
  i32 n = 0;
  for (u32 r : rows) n += (i32)r == row;
  return n;
}

ID32 id(const char* text) { return strings::add(text); }

using vorn::palette::testing::Scope;
using vorn::palette::testing::same_color;

}  // namespace

void atlas() {
  Scope scope;
  // Runtime palettes and their fallbacks.
  Palette runtime = palette::create(3);
  EXPECT("a created palette is valid with its count", palette::valid(runtime) && palette::count(runtime) == 3);
  EXPECT("a created palette starts white with no names",
         same_color(palette::color_at(runtime, 0), white) && palette::name_at(runtime, 0) == 0);
  EXPECT("reading past the end is white with name 0",
         same_color(palette::color_at(runtime, 3), white) && palette::name_at(runtime, 3) == 0 &&
             same_color(palette::color_at(runtime, -1), white));
  {
    LogCapture log;
    EXPECT("an invalid handle reads white, has no count and no slot",
           same_color(palette::color_at(Palette{}, 0), white) && palette::count(Palette{}) == 0 &&
               palette::get_slot(Palette{}) == -1 && palette::index_of(Palette{}, id("x")) == -1);
    EXPECT("get_slot of an invalid handle says so", log.has("vorn / palette / get_slot / invalid palette handle `0`, it reads as white"));
  }

  // Edits of a runtime palette leave the epoch.
  u32 epoch_before = palette::epoch();
  palette::set_color_at(runtime, 1, red);
  palette::set_color_at(runtime, 7, red);
  EXPECT("set_color_at writes the color, past the end is ignored",
         same_color(palette::color_at(runtime, 1), red) && palette::count(runtime) == 3);
  palette::set_name_at(runtime, 2, id("accent"));
  palette::set_name_at(runtime, 9, id("accent"));
  EXPECT("set_name_at writes the name, found by index_of", palette::name_at(runtime, 2) == id("accent") &&
                                                               palette::index_of(runtime, id("accent")) == 2 &&
                                                               palette::index_of(runtime, 0) == -1);
  EXPECT("add_color returns the new index and grows", palette::add_color(runtime, id("blue"), blue) == 3 &&
                                                          palette::count(runtime) == 4 &&
                                                          palette::index_of(runtime, id("blue")) == 3);
  EXPECT("add_color on an invalid handle fails", palette::add_color(Palette{}, id("blue"), blue) == -1);
  palette::remove_color(runtime, 0);
  EXPECT("remove_color shrinks the palette and keeps the order",
         palette::count(runtime) == 3 && same_color(palette::color_at(runtime, 0), red) &&
             palette::index_of(runtime, id("accent")) == 1 && palette::index_of(runtime, id("blue")) == 2);
  palette::remove_color(runtime, 7);
  EXPECT("remove_color past the end is ignored", palette::count(runtime) == 3);
  EXPECT("runtime palette edits leave the epoch", palette::epoch() == epoch_before);

  Palette cleared = palette::create(2);
  palette::clear_colors(cleared);
  EXPECT("clear_colors empties the palette, which stays valid", palette::count(cleared) == 0 && palette::valid(cleared));
  EXPECT("a cleared palette can grow again", palette::add_color(cleared, 0, red) == 0);
  palette::destroy(cleared);

  // Slots: four palettes share one atlas row, one quarter each.
  Palette four[4];
  i32 slots[4];
  for (int i = 0; i < 4; ++i) {
    four[i] = palette::create(2);
    palette::set_color_at(four[i], 0, glm::vec4(0.1f * (f32)(i + 1), 0, 0, 1));
    slots[i] = palette::get_slot(four[i]);
  }
  i32 row = slots[0] / color_atlas::quarters;
  EXPECT("four palettes take the four quarters of one row",
         slots[0] % 4 == 0 && slots[1] == slots[0] + 1 && slots[2] == slots[0] + 2 && slots[3] == slots[0] + 3);
  EXPECT("a claimed slot is stable", palette::get_slot(four[0]) == slots[0]);
  EXPECT("the row is a palette row owned by its palettes",
         color_atlas::row_kind(row) == color_atlas::RowKind::palette && color_atlas::owner_of(slots[1]) == four[1].id);

  vn::Array<glm::vec4> texels(vn::scratch_allocator());
  vn::array::resize(texels, color_atlas::width);
  for (glm::vec4& t : texels) t = glm::vec4(9);
  EXPECT("a palette row bakes", palette::bake_row(row, vn::array::begin(texels), color_atlas::width));
  bool placed = true;
  for (int k = 0; k < 4; ++k) {
    const glm::vec4* q = texels.items + k * 256;
    placed = placed && same_color(q[0], glm::vec4(0.1f * (f32)(k + 1), 0, 0, 1)) && same_color(q[1], white) &&
             same_color(q[2], glm::vec4(0)) && same_color(q[255], glm::vec4(0));
  }
  EXPECT("each palette's colours land at its quarter, the rest zero", placed);
  i32 gradient_row = color_atlas::claim_gradient_row(77);
  EXPECT("a gradient row does not bake as a palette",
         gradient_row != row && !palette::bake_row(gradient_row, vn::array::begin(texels), color_atlas::width));
  color_atlas::release_gradient_row(gradient_row);
  EXPECT("a narrow or null bake is refused",
         !palette::bake_row(row, vn::array::begin(texels), 3) && !palette::bake_row(row, nullptr, color_atlas::width));

  vn::Array<u32> dirty(vn::scratch_allocator());
  color_atlas::take_dirty_rows(dirty);
  vn::array::clear(dirty);
  palette::set_color_at(four[3], 0, edit);
  palette::set_color_at(four[0], 1, edit);
  palette::add_color(four[2], 0, edit);
  color_atlas::take_dirty_rows(dirty);
  EXPECT("edits mark the shared row dirty once", times(dirty, row) == 1);
  vn::array::clear(dirty);
  palette::set_name_at(four[0], 0, id("renamed"));
  color_atlas::take_dirty_rows(dirty);
  EXPECT("a rename leaves the atlas alone", times(dirty, row) == 0);

  i32 freed = slots[1];
  palette::destroy(four[1]);
  EXPECT("a destroyed palette is invalid and gives its quarter back",
         !palette::valid(four[1]) && color_atlas::owner_of(freed) == 0 &&
             color_atlas::row_kind(row) == color_atlas::RowKind::palette);
  Palette again = palette::create(1);
  EXPECT("a freed quarter is used again", palette::get_slot(again) == freed);
  palette::destroy(again);
  palette::destroy(four[0]);
  palette::destroy(four[2]);
  palette::destroy(four[3]);
  palette::destroy(runtime);
  EXPECT("a destroyed runtime palette is invalid", !palette::valid(runtime));

  // Cap warnings: only with a slot, only when crossing 256.
  auto warns = [](const std::function<void()>& step) {
    LogCapture log;
    step();
    return log.has("reach the atlas");
  };
  Palette capped = palette::create(256);
  EXPECT("claiming at the cap does not warn", !warns([&] { palette::get_slot(capped); }));
  {
    LogCapture log;
    palette::add_color(capped, 0, grey);
    std::string expect = "vorn / palette / handle `" + std::to_string(capped.id) + "` has 257 colors, only the first 256 reach the atlas";
    EXPECT("growing past the cap warns", log.has(expect));
  }
  EXPECT("growing further does not warn again", !warns([&] { palette::add_color(capped, 0, grey); }));
  palette::remove_color(capped, 0);
  palette::remove_color(capped, 0);
  EXPECT("crossing the cap again warns again", warns([&] { palette::add_color(capped, 0, grey); }));
  palette::clear_colors(capped);
  EXPECT("a cleared palette under the cap does not warn", !warns([&] { palette::add_color(capped, 0, grey); }));
  palette::destroy(capped);
  Palette unslotted = palette::create(256);
  EXPECT("a palette with no slot does not warn", !warns([&] { palette::add_color(unslotted, 0, grey); }));
  EXPECT("claiming over the cap warns", warns([&] { palette::get_slot(unslotted); }));
  palette::destroy(unslotted);

  // A palette loaded for an asset id, then reloaded in place.
  ID32 asset = id("vorn: test/palette-reload");
  const char v1[] = "colors = [\n  { name = \"bg\" color = [0 0 0 1] }\n  { name = \"text2\" color = [1 1 1 1] }\n  { color = [1 0 0 1] }\n]\n";
  u32 epoch_load = palette::epoch();
  Palette loaded = palette::load_vn(asset, v1, strlen(v1));
  ID32 name = 0;
  glm::vec4 color(0);
  EXPECT("a loaded palette is found by its asset id", palette::valid(loaded) && palette::find(asset).id == loaded.id &&
                                                          palette::get_count(asset) == 3 && palette::count(loaded) == 3);
  EXPECT("the handle reads the asset entry",
         palette::get_entry(asset, 1, &name, &color) && name == id("text2") && same_color(color, white) &&
             palette::index_of(loaded, id("text2")) == 1 && palette::index_of(loaded, id("nonexistent")) == -1);
  EXPECT("an entry without a name reads false, past the end too",
         !palette::get_entry(asset, 2, &name, &color) && same_color(color, red) && !palette::get_entry(asset, 3, &name, &color));
  EXPECT("get_color by name, never for name 0 or asset 0",
         palette::get_color(asset, id("text2"), &color) && !palette::get_color(asset, 0, &color) &&
             !palette::get_color(0, id("text2"), &color));
  EXPECT("loading an asset palette moves the epoch", palette::epoch() != epoch_load);

  i32 slot = palette::get_slot(loaded);
  u32 epoch_reload = palette::epoch();
  color_atlas::take_dirty_rows(dirty);
  vn::array::clear(dirty);
  const char v2[] = "colors = [\n  { name = \"bg\" color = [0.25 0.5 0.75 1] }\n]\n";
  Palette reloaded = palette::load_vn(asset, v2, strlen(v2));
  color_atlas::take_dirty_rows(dirty);
  EXPECT("a reload keeps the handle and the slot", reloaded.id == loaded.id && palette::get_slot(loaded) == slot);
  EXPECT("a reload updates the colours every holder sees",
         same_color(palette::color_at(loaded, 0), changed) && palette::get_count(asset) == 1 &&
             palette::get_entry(asset, 0, &name, &color) && same_color(color, changed));
  EXPECT("a reload moves the epoch and marks the slot row dirty once",
         palette::epoch() != epoch_reload && times(dirty, slot / color_atlas::quarters) == 1);
  u32 epoch_edit = palette::epoch();
  palette::set_color_at(loaded, 0, red);
  EXPECT("an edit of an asset palette moves the epoch", palette::epoch() != epoch_edit);

  // The default palette follows the configuration key "vorn.palette.default".
  const char def_type[] = "block = { fields = [ { name = \"default\" type = \"string\" } ] }";
  blocks::define(id("vorn: config/test/palette.config"), def_type, strlen(def_type));
  if (!config::has_config("vorn.palette")) {
    blocks::BlockStruct b = blocks::create(id("vorn: config/test/palette.config"));
    config::register_config("vorn.palette", b, blocks::add(b));
  }
  i32 changes = 0;
  wire::WireConnection conn = wire::connect(wire::make_id("vorn.palette.change"), [&](u64, u32, u32) { changes += 1; });
  config::define_event_type();
  bool events = blocks::has_block(id("vorn: config/event.block"));
  config::set_string("vorn.palette.default", "vorn: test/palette-reload");
  frame::flush_tick_queue();
  wire::dispatch();
  if (events) {
    EXPECT("a config change of the default palette key switches the default",
           palette::get_default() == asset && changes == 1);
    EXPECT("get_color by name reads the default palette", palette::get_color(id("bg"), &color) && same_color(color, red));
  } else {
    VORN_SKIP("palette.atlas", "default from configuration", "the event type `vorn: config/event.block` is not defined");
  }
  palette::set_default(palette::get_default());
  wire::dispatch();
  i32 before = changes;
  palette::set_default(palette::get_default());
  wire::dispatch();
  EXPECT("set_default with the current default sends nothing", changes == before);
  palette::set_default(0);
  wire::dispatch();
  EXPECT("a new default sends the change", changes == before + 1 && palette::get_default() == 0);
  wire::disconnect(conn);
  config::release_events();
  palette::destroy(loaded);
  EXPECT("a destroyed asset palette is no longer found", palette::find(asset).id == 0 && palette::get_count(asset) == 0);
}

static void _vorn_test_register_palette() { vorn::test::register_test("palette", "atlas", atlas); }
VORN_TEST_REGISTRAR(_vorn_test_register_palette);

}}  // namespace VORN_UNIT

}  // namespace vorn::test::palette_suite
