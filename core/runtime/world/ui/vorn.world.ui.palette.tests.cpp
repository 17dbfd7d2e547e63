// Suite "ui", case "palette" (checks under "ui.palette"): the engine's built-in UI colour data
// in a started project. The dark palette and its lookups by slot, the default palette, the
// text style "vorn: style/default" and how UI style texts override it, the one theme, the
// configured UI palette, the six palettes with their 30 slots and the control styles' slots.
// tools/render_suite.sh runs it ("ui-palette") in the render test project on the null device;
// in the plain "ui" job, without a project, the palette is not loaded and the case skips.

#include <string>

#include "core/runtime/assets/vorn.assets.h"
#include "core/runtime/core/vorn.palette.h"
#include "core/runtime/core/vorn.palette.testing.h"
#include "core/runtime/render/vorn.render.text.h"
#include "core/runtime/strings/vorn.strings.intern.h"
#include "core/runtime/blocks/vorn.blocks.h"
#include "core/runtime/vorn.config.h"
#include "core/runtime/test/vorn.test.h"
#include "core/runtime/world/ui/vorn.world.ui.h"

namespace vorn::world::ui_test {

namespace { namespace VORN_UNIT {

VORN_TEST_SUITE("ui.palette");

namespace {

using assets::AssetView;
using palette::testing::same_color;
using render::TextStyle;

ID32 id32(const char* text) { return strings::add(text); }

constexpr i32 slot_count = 30;
const char* const kSlots[slot_count] = {
    "base0",  "base1",      "base2", "surface0", "surface1", "surface2", "border0", "border1", "border2",   "solid0",
    "solid1", "solid2",     "solid_text", "text0", "text1",  "text2",    "error",   "warning", "success",   "link",
    "info",   "rosewater",  "flamingo",   "pink",  "mauve",  "maroon",   "peach",   "sky",     "sapphire",  "lavender"};

// The row of an asset in its type's block; invalid when either is not live.
AssetView view_of(ID32 type, const char* asset) {
  const blocks::BlockStruct block = assets::get_block(type);
  if (!block || !blocks::valid_block(block)) return {};
  const blocks::BlockInstance row = blocks::get_instance(block, id32(asset));
  return row && blocks::valid_instance(block, row) ? AssetView(block, row) : AssetView();
}
AssetView style_view(const char* asset) { return view_of(world::ui::kStyleAssetType, asset); }

// The object chain of a view: each name is the object field at element 0 of the one before.
AssetView path_of(AssetView v, std::initializer_list<const char*> names) {
  for (const char* n : names) v = v.valid ? v.object(id32(n), 0) : AssetView();
  return v;
}

// Fields read by path: the caller's default when the view is invalid or the path does not resolve.
ID32 id_at(const AssetView& v, const char* path) {
  if (!v.valid) return 0;
  const blocks::BlockFieldPath p = blocks::field_path_from_cstr(v.block, v.instance, path);
  return p.count ? blocks::get_id_at_path(v.block, v.instance, p) : 0;
}
f64 number_at(const AssetView& v, const char* path, f64 fallback) {
  if (!v.valid) return fallback;
  const blocks::BlockFieldPath p = blocks::field_path_from_cstr(v.block, v.instance, path);
  return p.count ? blocks::get_number_at_path(v.block, v.instance, p) : fallback;
}

// The first entry of that name in the asset's entries has the colour.
bool slot_matches_asset(ID32 asset, ID32 name, const glm::vec4& color) {
  for (i32 i = 0; i < palette::get_count(asset); ++i) {
    ID32 n = 0;
    glm::vec4 c(0.0f);
    if (palette::get_entry(asset, i, &n, &c) && n == name) return same_color(c, color);
  }
  return false;
}

// A style resolved from a handle with up to two override views (an invalid view applies nothing).
TextStyle resolve(render::TextStyleHandle style, const AssetView& first, const AssetView& second = AssetView()) {
  const blocks::BlockStruct b[2] = {first.valid ? first.block : blocks::BlockStruct(0), second.valid ? second.block : blocks::BlockStruct(0)};
  const blocks::BlockInstance x[2] = {first.valid ? first.instance : 0, second.valid ? second.instance : 0};
  TextStyle out;
  render::text::resolve_style(style, 0, b, x, out);
  return out;
}

const render::TextStyleColor& normal(const TextStyle& s) { return s.colors[render::kColorNormal]; }

void palette_case() {
  const ID32 dark = strings::add("vorn: palette/ui-dark");
  const ID32 palette_type = assets::asset_type("palette");
  const AssetView dark_view = view_of(palette_type, "vorn: palette/ui-dark");
  if (!dark_view.valid) {
    VORN_SKIP(kSuite, "palette asset", "asset `vorn: palette/ui-dark` is not loaded");
    return;
  }

  // 1. The dark palette.
  glm::vec4 found(0.0f), entry_color(0.0f);
  ID32 entry_name = 0;
  EXPECT("the dark palette has colors", vorn::palette::get_count(dark) > 0);
  EXPECT("a named slot resolves", vorn::palette::get_color(dark, id32("text2"), &found));
  EXPECT("the resolved slot has the authored color", slot_matches_asset(dark, id32("text2"), found));
  found = glm::vec4(0.0f);
  EXPECT("an accent slot resolves", vorn::palette::get_color(dark, id32("solid1"), &found));
  EXPECT("the accent slot has the authored color", same_color(found, glm::vec4(0.965f, 0, 0.486f, 1)));
  found = glm::vec4(0.0f);
  EXPECT("an unknown slot does not resolve", !vorn::palette::get_color(dark, id32("nonexistent"), &found));
  EXPECT("an unset slot name does not resolve", !vorn::palette::get_color(dark, (ID32)0, &found));
  EXPECT("an invalid palette does not resolve", !vorn::palette::get_color((ID32)0, id32("text2"), &found));
  EXPECT("the first entry reads back", vorn::palette::get_entry(dark, 0, &entry_name, &entry_color));
  EXPECT("the first entry is base0", entry_name == id32("base0"));
  entry_name = 0;
  EXPECT("reading past the end fails",
         !vorn::palette::get_entry(dark, vorn::palette::get_count(dark), &entry_name, &entry_color));

  // 2. The default palette, restored after.
  const ID32 saved = palette::get_default();
  palette::set_default(dark);
  found = glm::vec4(0.0f);
  EXPECT("the default palette is set", vorn::palette::get_default() == dark);
  EXPECT("a slot resolves against the default", vorn::palette::get_color(id32("text2"), &found));
  EXPECT("the default resolved the authored color", slot_matches_asset(dark, id32("text2"), found));
  palette::set_default(saved);

  // 3. The default text style keeps slot ids, not colours.
  const render::TextStyleHandle style =
      assets::get_handle(render::kTextStyleAssetType, strings::add("vorn: style/default"));
  if (!render::text::style_valid(style)) {
    VORN_SKIP(kSuite, "text style", "asset `vorn: style/default` is not loaded");
    return;
  }
  const TextStyle meta = resolve(style, AssetView()), bare;
  const TextStyle& base = meta;
  glm::vec4 slot(0.0f);
  EXPECT("the text style loaded a normal color id", normal(meta).color_id == id32("text0"));
  EXPECT("the text style loaded a bold color id", meta.colors[render::kColorBold].color_id == id32("text2"));
  EXPECT("the text style opacity defaults to one", normal(meta).color_opacity == 1.0f);
  EXPECT("the text style id names a real slot", vorn::palette::get_color(dark, normal(meta).color_id, &slot));
  EXPECT("the named slot matches the authored entry", slot_matches_asset(dark, normal(meta).color_id, slot));
  const glm::vec4 disabled = bare.colors[render::kColorDisabled].color, placeholder = bare.colors[render::kColorPlaceholder].color;
  EXPECT("an unstyled disabled color stays legible on dark", disabled.a < 0.5f && disabled.r > 0.9f);
  EXPECT("an unstyled placeholder color stays legible on dark", placeholder.a < 0.5f && placeholder.r > 0.9f);
  if (AssetView text = style_view("vorn: ui/style/vorn.text"); text.valid) {
    const AssetView nested = path_of(text, {"settings", "text", "text", "colors"});
    EXPECT("the text field style names a placeholder slot", id_at(nested, "placeholder_id") == id32("text0"));
  }
  if (AssetView info = style_view("vorn.editor/context/project/project-panel.info"); info.valid) {
    const AssetView info_colors = path_of(info, {"settings", "text", "colors"});
    EXPECT("a dim editor style names a disabled color", id_at(info_colors, "disabled_id") != 0);
  }

  // 4. The label style's text overrides the base style.
  const AssetView label = style_view("vorn: ui/style/vorn.label");
  if (!label.valid) {
    VORN_SKIP(kSuite, "label style", "asset `vorn: ui/style/vorn.label` is not loaded");
    return;
  }
  const AssetView nested = path_of(label, {"settings", "text"});
  EXPECT("the label style has a nested text block", nested.valid);
  if (!nested.valid) return;
  const TextStyle merged = resolve(style, nested);
  EXPECT("the override replaced the normal color id", normal(merged).color_id == id32("text2"));
  EXPECT("the override replaced the disabled color id", merged.colors[render::kColorDisabled].color_id == id32("text0"));
  if (AssetView window = style_view("vorn: ui/style/vorn.window"); window.valid) {
    const TextStyle window_merged = resolve(style, path_of(window, {"settings", "text", "text"}));
    const f32 hover = window_merged.colors[render::kColorHover].color_opacity;
    EXPECT("the override set the hover opacity", hover > 0.94f && hover < 0.96f);
  }
  EXPECT("an untouched field falls through to the base", merged.sizes[0] == base.sizes[0]);
  EXPECT("an untouched bold id falls through to the base",
         merged.colors[render::kColorBold].color_id == base.colors[render::kColorBold].color_id);
  EXPECT("the base itself was not modified", normal(base).color_id == id32("text0"));

  // 5. A literal colour in an override sets the colour and clears the inherited slot.
  const ID32 row_type = strings::add("vorn: asset/text_style.block");
  if (blocks::BlockStruct literal = blocks::has_block(row_type) ? blocks::create(row_type) : blocks::BlockStruct(0); blocks::valid_block(literal)) {
    const AssetView view(literal, blocks::add(literal));
    const AssetView colors = view.object(id32("colors"), 0);
    const i32 f = colors.valid ? blocks::get_field_index(colors.block, id32("normal")) : -1;
    if (f >= 0) blocks::field_set<glm::vec4>(colors.block, colors.instance, f, -1, glm::vec4(1, 0, 0, 1));
    const TextStyle with_literal = resolve(style, view);
    EXPECT("an explicit color override takes effect", same_color(normal(with_literal).color, glm::vec4(1, 0, 0, 1)));
    EXPECT("an explicit color override clears the inherited slot id", normal(with_literal).color_id == 0);
  }

  // 6. An override with nothing authored changes nothing.
  blocks::BlockStruct empty = blocks::has_block(row_type) ? blocks::create(row_type) : blocks::BlockStruct(0);
  if (!blocks::valid_block(empty)) {
    VORN_SKIP(kSuite, "empty override", "could not create a text style block");
    return;
  }
  const AssetView blank(empty, blocks::add(empty));
  const TextStyle untouched = resolve(0, blank), over_base = resolve(style, blank);
  EXPECT("an unauthored override leaves the style inactive", untouched.handle == 0);
  EXPECT("an unauthored override does not disturb a real style", normal(over_base).color_id == normal(base).color_id);

  // 7. Fields the settings block does not have read as the caller's default.
  const AssetView settings = path_of(label, {"settings"});
  EXPECT("a removed field read by path returns the default", number_at(settings, "size", 37.0) == 37.0);
  EXPECT("a removed nested field read by path returns the default", number_at(settings, "outline.radius", 11.0) == 11.0);
  EXPECT("a removed field is not reported as modified", !settings.modified("size"));
  EXPECT("a field that exists still reads", settings.object(id32("text"), 0).valid);

  // 8. The one theme and the configured UI palette.
  const AssetView theme = view_of(world::ui::kThemeAssetType, "vorn: ui/style/vorn");
  EXPECT("the one theme asset loads", theme.valid);
  if (theme.valid) {
    const i32 styles = blocks::get_field_index(theme.block, id32("styles"));
    const i32 own = blocks::get_field_index(theme.block, id32("palette"));
    EXPECT("the theme binds control styles", styles >= 0 && blocks::field_array_count(theme.block, theme.instance, styles) > 0);
    EXPECT("the theme names no palette of its own",
           own < 0 || blocks::field_value(theme.block, theme.instance, own).as.asset.asset == 0);
    const AssetView old_dark = view_of(world::ui::kThemeAssetType, "vorn: ui/style/vorn.dark"),
                    old_light = view_of(world::ui::kThemeAssetType, "vorn: ui/style/vorn.light");
    EXPECT("the split theme assets are gone", !old_dark.valid && !old_light.valid);
    const char* configured = vorn::config::get_string("vorn.ui.palette", "");
    EXPECT("the ui palette is configurable", configured != nullptr && configured[0] != 0);
    EXPECT("the configured ui palette loads", configured && vorn::palette::get_count(vorn::strings::add(configured)) > 0);

    // 9. Every built-in palette has the 30 slots and nothing else.
    for (const char* name : {"vorn: palette/ui-dark", "vorn: palette/ui-light", "vorn: palette/catppuccin-latte",
                             "vorn: palette/catppuccin-frappe", "vorn: palette/catppuccin-macchiato",
                             "vorn: palette/catppuccin-mocha"}) {
      const ID32 asset = strings::add(name);
      if (palette::get_count(asset) == 0) {
        VORN_SKIP(kSuite, name, "palette is not loaded");
        continue;
      }
      bool complete = true;
      for (const char* s : kSlots) complete = palette::get_color(asset, id32(s), &found) && complete;
      EXPECT(name, complete && vorn::palette::get_count(asset) == slot_count);
    }
  }

  // 10. Each control style names a slot for its normal text.
  for (const char* name : {"vorn: ui/style/vorn.button", "vorn: ui/style/vorn.label", "vorn: ui/style/vorn.text",
                           "vorn: ui/style/vorn.window"}) {
    const AssetView v = style_view(name);
    if (!v.valid) {
      VORN_SKIP(kSuite, name, "style is not loaded");
      continue;
    }
    const ID32 nested_id = id_at(path_of(v, {"settings", "text", "text", "colors"}), "normal_id");
    const ID32 direct = id_at(path_of(v, {"settings", "text", "colors"}), "normal_id");
    EXPECT(name, nested_id != 0 || direct != 0);
  }
}

}  // namespace

VORN_TEST_REGISTRAR([] { vorn::test::register_test("ui", "palette", palette_case); });

}}  // namespace VORN_UNIT

}  // namespace vorn::world::ui_test
