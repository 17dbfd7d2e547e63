#include "core/runtime/core/vn/memory.h"
#include "core/runtime/core/vorn.color_atlas.h"
#include "core/runtime/test/vorn.test.h"

namespace { namespace VORN_UNIT {

namespace {

namespace atlas = vorn::color_atlas;
using atlas::RowKind;
VORN_TEST_SUITE("color_atlas");

// The atlas is process-wide: a case runs on a fresh one and puts back what was there.
struct Fresh {
  bool was = atlas::initialized();
  Fresh() {
    if (was) {
      // A running engine owns the live atlas; leave it be.
      return;
    }
    atlas::init();
  }
  ~Fresh() {
    if (!was) atlas::shutdown();
  }
};

void register_color_atlas() {
  vorn::test::register_test("color_atlas", "before init", [] {
    if (atlas::initialized()) {
      VORN_SKIP(kSuite, "before init", "the engine's atlas is running");
      return;
    }
    EXPECT("claims fail before init", atlas::claim_palette_slot(5) == -1 && atlas::claim_gradient_row(5) == -1);
    EXPECT("no rows before init", atlas::row_count() == 0 && atlas::row_kind(0) == RowKind::free && atlas::owner_of(0) == 0);
    atlas::mark_row_dirty(0);
    atlas::release_palette_slot(0);
    vn::Array<u32> dirty(vn::default_allocator());
    atlas::take_dirty_rows(dirty);
    EXPECT("the rest does nothing before init", dirty.count == 0);
    atlas::init();
    atlas::init();
    atlas::shutdown();
    EXPECT("shutdown reads as not initialised", !atlas::initialized() && atlas::row_count() == 0 && atlas::claim_row(RowKind::palette) == -1);
  });

  vorn::test::register_test("color_atlas", "slots and rows", [] {
    if (atlas::initialized()) {
      VORN_SKIP(kSuite, "slots and rows", "the engine's atlas is running");
      return;
    }
    Fresh f;
    i32 s[4];
    for (i32 i = 0; i < 4; ++i) s[i] = atlas::claim_palette_slot(100 + (u32)i);
    EXPECT("four palettes share row 0", s[0] == 0 && s[1] == 1 && s[2] == 2 && s[3] == 3);
    EXPECT("row 0 is a palette row", atlas::row_kind(0) == RowKind::palette && atlas::owner_of(2) == 102);
    i32 grad = atlas::claim_gradient_row(77);
    EXPECT("a gradient takes row 1", grad == 1 && atlas::row_kind(1) == RowKind::gradient);
    EXPECT("every quarter of a gradient row reads its owner", atlas::owner_of(4) == 77 && atlas::owner_of(7) == 77);
    EXPECT("a fifth palette opens row 2", atlas::claim_palette_slot(104) == 8 && atlas::row_count() == 3);
    atlas::release_palette_slot(1);
    EXPECT("a released quarter has no owner", atlas::owner_of(1) == 0 && atlas::row_kind(0) == RowKind::palette);
    EXPECT("the next palette takes the freed quarter", atlas::claim_palette_slot(105) == 1);
    for (i32 q = 0; q < 4; ++q) atlas::release_palette_slot(q);
    EXPECT("a row without palettes is free", atlas::row_kind(0) == RowKind::free && atlas::owner_of(0) == 0);
    EXPECT("the lowest free row is taken again", atlas::claim_gradient_row(78) == 0 && atlas::row_count() == 3);
    atlas::release_palette_slot(0);
    EXPECT("a palette release does not free a gradient row", atlas::row_kind(0) == RowKind::gradient);
    atlas::release_gradient_row(2);
    EXPECT("a gradient release does not free a palette row", atlas::row_kind(2) == RowKind::palette);
    atlas::release_gradient_row(1);
    EXPECT("a released gradient row is free", atlas::row_kind(1) == RowKind::free && atlas::owner_of(4) == 0);
    EXPECT("slots outside read 0", atlas::owner_of(-1) == 0 && atlas::owner_of(12) == 0 && atlas::row_kind(3) == RowKind::free);
    EXPECT("valid_row bounds", atlas::valid_row(2) && !atlas::valid_row(3) && !atlas::valid_row(-1));
  });

  vorn::test::register_test("color_atlas", "dirty rows", [] {
    if (atlas::initialized()) {
      VORN_SKIP(kSuite, "dirty rows", "the engine's atlas is running");
      return;
    }
    Fresh f;
    atlas::claim_row(RowKind::palette);
    atlas::claim_row(RowKind::gradient);
    vn::Array<u32> dirty(vn::default_allocator());
    atlas::mark_row_dirty(1);
    atlas::mark_row_dirty(0);
    atlas::mark_row_dirty(0);
    atlas::mark_row_dirty(1);
    atlas::mark_row_dirty(0);
    atlas::mark_row_dirty(9);
    atlas::take_dirty_rows(dirty);
    EXPECT("dirty rows come once each, in order", dirty.count == 2 && dirty[0] == 1 && dirty[1] == 0);
    vn::array::clear(dirty);
    atlas::take_dirty_rows(dirty);
    EXPECT("taking again yields nothing", dirty.count == 0);
    atlas::mark_row_dirty(0);
    atlas::take_dirty_rows(dirty);
    EXPECT("a taken row can be dirty again", dirty.count == 1 && dirty[0] == 0);
  });
}
VORN_TEST_REGISTRAR(register_color_atlas);

}  // namespace

}}  // namespace VORN_UNIT
