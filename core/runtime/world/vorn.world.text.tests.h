#pragma once

// The world text suites' fixture: the null device with a text material (also registered as the
// default one), the test font when the Lato file is installed, and the localised strings
// "greet" ("{0} meets {1}") and "twice" of the space "game" in "en".

#include <vector>

#include "core/runtime/assets/vorn.assets.tests.h"
#include "core/runtime/io/vorn.io.h"
#include "core/runtime/render/vorn.draw.testing.h"
#include "core/runtime/render/vorn.render.basis.h"
#include "core/runtime/render/vorn.render.basis.row.h"
#include "core/runtime/render/vorn.render.font.testing.h"
#include "core/runtime/render/vorn.render.material.h"
#include "core/runtime/render/vorn.render.tests.h"
#include "core/runtime/strings/vorn.loc.h"
#include "core/runtime/strings/vorn.strings.intern.h"
#include "core/runtime/world/vorn.world.tests.h"
#include "core/runtime/world/vorn.world.text.h"

namespace vorn::world::text_fixture {

struct TextStage {
  assets::testing::ScopedRegistry registry;
  render::test::NullRenderer renderer;
  test_support::ScopedUniverse scope;
  render::Material material = 0;
  render::Font font = 0;  // 0 without the Lato file
  bool own_loc = !loc::initialized();
  ID32 kept_language = 0;

  explicit TextStage(ID32 font_id) {
    if (own_loc) loc::init();
    kept_language = loc::get_language();
    const ID32 en = strings::add("en"), game = strings::add("game");
    loc::add(en, game, strings::add("greet"), "{0} meets {1}");
    loc::add(en, game, strings::add("twice"), "{0}, {0} and {1} but not {2}");
    loc::set_language(en);
    render::ready(renderer.r);
    draw::test::define_draw_basis(strings::add("test: basis/scene_text"));
    render::create_material_from_basis(material, *renderer.r, render::get_basis(strings::add("test: basis/scene_text")));
    assets::set_handle(render::kMaterialAssetType, strings::add(text::kDefaultMaterialName), material);
    if (io::exists(render::test::kLatoFile)) {
      static std::vector<u8> compiled;
      if (compiled.empty()) compiled = render::test::compile_font(render::test::kLatoFile, {{0x20, 0x7e}}, {});
      render::test::load_face(font_id, render::test::face_file(render::test::kLatoFile));
      font = compiled.empty() ? 0 : render::test::load_font(font_id, compiled);
    }
  }
  ~TextStage() {
    render::material::destroy(material);
    loc::set_language(kept_language);
    if (own_loc) loc::shutdown();
  }
  TextStage(const TextStage&) = delete;
  TextStage& operator=(const TextStage&) = delete;
};

}  // namespace vorn::world::text_fixture
