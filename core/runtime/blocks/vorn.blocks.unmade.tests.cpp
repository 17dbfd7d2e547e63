// Blocks suite, case "unmade children": a row's object field of a local type makes its child
// only when something needs it as a block (its handle, a write or mark below it); every reader
// meanwhile sees what a made, untouched child holds, and makes nothing.

#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "core/runtime/shapes/vorn.curve.h"
#include "core/runtime/strings/vorn.strings.intern.h"
#include "core/runtime/blocks/vorn.blocks.internal.h"
#include "core/runtime/blocks/vorn.blocks.tests.h"
#include "core/runtime/test/vorn.test.support.h"
#include "core/runtime/vorn.runtime.ticks.h"

namespace { namespace VORN_UNIT {

VORN_TEST_SUITE("blocks");

using namespace vorn;
using namespace vorn::blocks;
using vorn::test::blocks_fixture::live_blocks;
using vorn::test::blocks_fixture::number;
using vorn::test::blocks_fixture::Scope;

namespace {

// Defaults away from zero, so that an empty cell read as zeros shows.
const char kType[] =
    "block = {\n"
    "  types = [\n"
    "    { name = \"Deeper\" fields = [\n"
    "        { name = \"d\" type = \"number\" default = 5 }\n"
    "        { name = \"marks\" type = \"[number]\" default = [3 4] }\n"
    "      ] }\n"
    "    { name = \"Inner\" fields = [\n"
    "        { name = \"n\" type = \"number\" default = 2 }\n"
    "        { name = \"tint\" type = \"color\" default = [0.25 0.5 0.75 1] }\n"
    "        { name = \"list\" type = \"[number]\" default = [7 8] }\n"
    "        { name = \"deeper\" type = \".Deeper\" }\n"
    "      ] }\n"
    "  ]\n"
    "  fields = [ { name = \"value\" type = \"number\" default = 1 } { name = \"inner\" type = \".Inner\" } ]\n"
    "}\n";
constexpr i32 kInner = 1;
constexpr i32 kDeeper = 3;  // of Inner

ID32 id(const char* s) { return strings::add(s); }
ID32 type_id() { return id("vorn: blocks/test/unmade.block"); }

BlockInstance first(BlockStruct b) { return get_instance_at(b, 0); }
BlockStruct child_of(BlockStruct b, BlockInstance x, i32 field) { return field_value(b, x, field).as.object; }
BlockFieldPath path(BlockStruct b, BlockInstance x, const char* text) { return field_path_from_cstr(b, x, text); }

// Whether a row's object cell still holds no child of its own (read raw: no accessor runs).
bool unmade_at(BlockStruct b, BlockInstance x, i32 field) {
  BlockStructData* d = detail::data_of(b);
  const i32 row = d ? detail::row_of(d, x) : -1;
  return row > 0 && detail::is_unmade(detail::held_in(detail::cell_at(d, field, row)));
}

std::string text_of(const BlockFieldValue& v) {
  char buf[160];
  snprintf(buf, sizeof buf, "t%u[%g %g %g %g]", (u32)v.type, v.as.f32vec4.x, v.as.f32vec4.y, v.as.f32vec4.z,
           v.as.f32vec4.w);
  if (v.type == BlockFieldType::number) snprintf(buf, sizeof buf, "n%g", v.as.float64);
  return buf;
}

const char* kPaths[] = {"inner.n", "inner.tint", "inner.deeper.d", "value"};
constexpr i32 kPathCount = 4;

// The values at kPaths of a row through one read of many paths, as text.
std::string read_together(BlockStruct b, BlockInstance x,
                          const std::function<void(const BlockFieldPath*, BlockFieldValue*)>& read) {
  BlockFieldPath ps[kPathCount];
  BlockFieldValue out[kPathCount];
  for (i32 i = 0; i < kPathCount; ++i) ps[i] = path(b, x, kPaths[i]);
  read(ps, out);
  std::string s;
  for (const BlockFieldValue& v : out) s += text_of(v) + ";";
  return s;
}

// What one reader makes of a row, as text (equal texts: equal reads).
using Reader = std::function<std::string(BlockStruct, BlockInstance)>;
struct ReaderCase {
  const char* name;
  Reader read;
};

std::vector<ReaderCase> readers() {
  return {
      {"a path read",
       [](BlockStruct b, BlockInstance x) {
         std::string s;
         for (const char* p : kPaths) s += text_of(field_path_value(b, x, path(b, x, p))) + ";";
         return s;
       }},
      {"paths read together",
       [](BlockStruct b, BlockInstance x) {
         return read_together(b, x, [&](const BlockFieldPath* ps, BlockFieldValue* out) {
           field_paths_values(b, x, ps, kPathCount, out);
         });
       }},
      {"resolved paths read",
       [](BlockStruct b, BlockInstance x) {
         return read_together(b, x, [&](const BlockFieldPath* ps, BlockFieldValue* out) {
           ResolvedPaths resolved;
           field_paths_read(resolved, b, x, ps, kPathCount, out);
         });
       }},
      {"typed path reads, the array and the types below",
       [](BlockStruct b, BlockInstance x) {
         glm::vec4 c{};
         const bool color = get_color_at_path(c, b, x, path(b, x, "inner.tint"));
         char buf[200];
         snprintf(buf, sizeof buf, "%g %d %g %d %d %d %u", get_number_at_path(b, x, path(b, x, "inner.deeper.d")), color,
                  c.y, field_path_array_count(b, x, path(b, x, "inner.list")),
                  field_path_is_array(b, x, path(b, x, "inner.list")),
                  (i32)field_path_type(b, x, path(b, x, "inner.deeper.d")),
                  field_type_id_path(b, x, path(b, x, "inner.deeper")).type);
         return std::string(buf);
       }},
      {"marks",
       [](BlockStruct b, BlockInstance x) {
         char buf[64];
         snprintf(buf, sizeof buf, "%d %d %d", (i32)field_get_modified(b, x, kInner),
                  (i32)field_path_get_modified(b, x, path(b, x, "inner.deeper.d")),
                  (i32)field_path_get_modified_kind(b, x, path(b, x, "inner.n")));
         return std::string(buf);
       }},
      {"the hashes",
       [](BlockStruct b, BlockInstance x) {
         return std::to_string(hash_64_instance(b, x)) + " " + std::to_string(hash_64_block(b));
       }},
      {"the binary form",
       [](BlockStruct b, BlockInstance) {
         u64 n = 0;
         u8* p = compile_to_bytes(b, n);
         std::string s((const char*)p, (size_t)n);
         free_bytes(p);
         return s;
       }},
      {"the text form",
       [](BlockStruct b, BlockInstance) {
         char* t = compile_to_vn(b);
         std::string s = t ? t : "";
         free(t);
         return s;
       }},
      {"a copy's path reads",
       [](BlockStruct b, BlockInstance) {
         BlockStruct copy = duplicate(b);
         const BlockInstance cx = first(copy);
         std::string s = unmade_at(b, first(b), kInner) == unmade_at(copy, cx, kInner) ? "" : "copy made its child;";
         for (const char* p : kPaths) s += text_of(field_path_value(copy, cx, path(copy, cx, p))) + ";";
         destroy(copy);
         return s;
       }},
      {"a snapshot's path reads",
       [](BlockStruct b, BlockInstance x) {
         BlockStruct snap = make_instance_snapshot(b, x);
         const BlockInstance sx = first(snap);
         std::string s;
         for (const char* p : kPaths) s += text_of(field_path_value(snap, sx, path(snap, sx, p))) + ";";
         destroy(snap);
         return s;
       }},
      {"a saved and loaded block's path reads",
       [](BlockStruct b, BlockInstance) {
         u64 n = 0;
         u8* p = compile_to_bytes(b, n);
         BlockStruct loaded = parse(p, n);
         free_bytes(p);
         const BlockInstance lx = first(loaded);
         std::string s;
         for (const char* q : kPaths) s += text_of(field_path_value(loaded, lx, path(loaded, lx, q))) + ";";
         destroy(loaded);
         return s;
       }},
  };
}

void unmade_children() {
  Scope scope;
  define(type_id(), kType, strlen(kType));

  // The first row of the type makes the shared pristine children; later rows make no block.
  const i32 start = live_blocks();
  BlockStruct b = create(type_id());
  add(b);
  const i32 live = live_blocks();
  const i32 shared = live - start - 1;
  const BlockInstance x2 = add(b);
  const BlockInstance x3 = add(b);
  EXPECT("rows with an object field make no child until one is needed",
         live_blocks() == live && unmade_at(b, x2, kInner) && unmade_at(b, x3, kInner));

  // Every reader of an unmade child reads what a made, untouched one holds, and makes nothing.
  BlockStruct made = create(type_id());
  const BlockInstance mx = add(made);
  const BlockStruct made_inner = child_of(made, mx, kInner);
  child_of(made_inner, first(made_inner), kDeeper);
  BlockStruct lazy = create(type_id());
  const BlockInstance lx = add(lazy);
  for (const ReaderCase& r : readers()) {
    const i32 before = live_blocks();
    const std::string got = r.read(lazy, lx);
    const bool nothing_made = live_blocks() == before && unmade_at(lazy, lx, kInner);
    const std::string want = r.read(made, mx);
    EXPECT(std::string(r.name) + " of an unmade child reads a made one's values", got == want && !got.empty());
    EXPECT(std::string(r.name) + " makes no child", nothing_made);
  }
  EXPECT("the defaults read are the type's, not zeros",
         field_path_value(lazy, lx, path(lazy, lx, "inner.deeper.d")).as.float64 == 5.0 &&
             field_path_value(lazy, lx, path(lazy, lx, "inner.n")).as.float64 == 2.0 &&
             field_path_array_count(lazy, lx, path(lazy, lx, "inner.list")) == 2);
  // An array below the child's own child: the defaults nodes don't hold it, so the read walks
  // down to the grandchild's row (Inner's field at that index is the colour).
  EXPECT("an array element two children down reads the grandchild's default",
         field_path_value(lazy, lx, path(lazy, lx, "inner.deeper.marks.1")).as.float64 == 4.0 &&
             field_path_value(made, mx, path(made, mx, "inner.deeper.marks.0")).as.float64 == 3.0);

  // Removing a tag never set below an unmade child, or a variant write refused there, is no
  // write: nothing made, nothing moved; the refusal is logged once, as for a made child.
  {
    const i32 before = live_blocks();
    const u64 unset = generation(lazy);
    variant_remove_by_path(lazy, lx, path(lazy, lx, "inner.n"), variant_tag("never"));
    variant_remove_by_path(lazy, lx, path(lazy, lx, "inner.deeper.d"), variant_tag("never"));
    EXPECT("removing a tag never set below an unmade child makes nothing and moves no generation",
           live_blocks() == before && unmade_at(lazy, lx, kInner) && generation(lazy) == unset);
    const i32 refused = vorn::test::count_problem_lines("", [&] {
      variant_set_by_path(lazy, lx, path(lazy, lx, "inner.n"), variant_tag("odd"), BlockFieldValue());
    });
    EXPECT("a variant write of the wrong type below an unmade child is refused with one line and makes nothing",
           refused == 1 && live_blocks() == before && unmade_at(lazy, lx, kInner) && generation(lazy) == unset);
    BlockStruct other = create(type_id());
    const BlockInstance ox = add(other);
    const bool was_unmade = unmade_at(other, ox, kInner);
    variant_set_by_path(other, ox, path(other, ox, "inner.n"), variant_tag("odd"), number(6));
    EXPECT("a variant write taken there makes the child and reads back",
           was_unmade && !unmade_at(other, ox, kInner) && variant_value_by_path(other, ox, path(other, ox, "inner.n"), variant_tag("odd")).as.float64 == 6.0);
    destroy(other);
  }

  // A merge of two unmade rows and one from a made row leave the target as the source reads.
  {
    BlockStruct into = create(type_id());
    const BlockInstance ix = add(into);
    field_path_set(made, mx, path(made, mx, "inner.deeper.d"), number(8));
    const i32 before = live_blocks();
    merge_instances(into, lazy, false);
    const bool kept_unmade = unmade_at(into, ix, kInner) && live_blocks() == before;
    merge_instances(into, made, false);
    EXPECT("a merge from an unmade child into an unmade one makes nothing", kept_unmade);
    EXPECT("a merge from a made child makes the target's and takes its values",
           !unmade_at(into, ix, kInner) && field_path_value(into, ix, path(into, ix, "inner.deeper.d")).as.float64 == 8.0);
    merge_instances(into, lazy, false);
    EXPECT("and a merge from an unmade child gives the target child its defaults back",
           field_path_value(into, ix, path(into, ix, "inner.deeper.d")).as.float64 == 5.0);
    destroy(into);
  }

  // The first write makes the children on its way, linked to the row as at creation.
  {
    const i32 before = live_blocks();
    field_path_set(b, x2, path(b, x2, "inner.deeper.d"), number(9));
    const BlockStruct inner = child_of(b, x2, kInner);
    const BlockStruct deeper = valid_block(inner) ? child_of(inner, first(inner), kDeeper) : BlockStruct(0);
    const BlockParentLoc ip = get_parent(inner);
    const BlockParentLoc dp = get_parent(deeper);
    EXPECT("a write below an unmade child makes it and the one below, no more", live_blocks() == before + 2);
    EXPECT("the written value reads back and the rest keep their defaults",
           field_path_value(b, x2, path(b, x2, "inner.deeper.d")).as.float64 == 9.0 &&
               field_path_value(b, x2, path(b, x2, "inner.n")).as.float64 == 2.0);
    EXPECT("a child made late links to its row as one made with it",
           ip.block == b && ip.instance == x2 && ip.field_index == kInner && ip.array_index == -1 && dp.block == inner &&
               dp.instance == first(inner) && dp.field_index == kDeeper && get_internal_data(inner)->row_owned == 1 &&
               get_internal_data(deeper)->row_owned == 1);
    EXPECT("the write marks the field", field_get_modified(b, x2, kInner) != BlockFieldModified::none);
    EXPECT("the other rows stay unmade", unmade_at(b, x3, kInner));
  }

  // A handle given out makes the child once; a listener on it hears writes through paths.
  {
    const i32 before = live_blocks();
    const BlockStruct h1 = child_of(b, x3, kInner);
    const BlockStruct h2 = child_of(b, x3, kInner);
    EXPECT("a child's handle asked twice is one live handle, one block made",
           valid_block(h1) && h1 == h2 && live_blocks() == before + 1 && unmade_at(h1, first(h1), kDeeper));
    // A path whose value is a handle hands out the row's own child, made, never a shared one.
    const BlockInstance y = add(b);
    const BlockStruct by_path = field_path_value(b, y, path(b, y, "inner.deeper")).as.object;
    BlockFieldPath one = path(b, y, "inner.deeper");
    BlockFieldValue together;
    field_paths_values(b, y, &one, 1, &together);
    const BlockStruct y_inner = child_of(b, y, kInner);
    EXPECT("a path read of a child's handle below an unmade child gives the row's own child",
           valid_block(by_path) && get_parent(by_path).block == y_inner && get_parent(y_inner).block == b &&
               get_parent(y_inner).instance == y && together.as.object == by_path);
    remove(b, y);
    i32 heard = 0;
    listen(h1, [&](ID32, BlockStruct, BlockInstance, const char*, u64, ID32, bool) { heard += 1; });
    field_path_set(b, x3, path(b, x3, "inner.n"), number(4));
    vorn::frame::flush_tick_queue();
    EXPECT("a listener on a child made late hears a write through its row's path", heard > 0);
  }

  // A marked field makes its child; a cleared mark on an unmade one makes nothing.
  {
    const BlockInstance y = add(b);
    const i32 before = live_blocks();
    field_set_modified(b, y, kInner, false);
    const bool clear_made_nothing = live_blocks() == before && unmade_at(b, y, kInner);
    field_set_modified(b, y, kInner, true);
    EXPECT("clearing the marks of an unmade child makes nothing", clear_made_nothing);
    EXPECT("marking it makes it and marks it", !unmade_at(b, y, kInner) &&
                                                   field_get_modified(b, y, kInner) != BlockFieldModified::none);
    remove(b, y);
  }

  // Children go with their rows; reused and reset rows keep their cells unmade.
  {
    const i32 before = live_blocks();
    const BlockInstance y = add(b);
    field_path_set(b, y, path(b, y, "inner.deeper.d"), number(3));
    remove(b, y);
    EXPECT("a row's children made late go with the row", live_blocks() == before);
    const BlockInstance z = add(b);
    remove(b, z);
    const BlockInstance again = add(b);
    EXPECT("a reused row's unmade cell stays unmade", live_blocks() == before && unmade_at(b, again, kInner));
    field_reset_to_default(b, again, path(b, again, "inner"));
    EXPECT("a reset of an unmade child makes nothing", live_blocks() == before && unmade_at(b, again, kInner));
    field_path_set(b, again, path(b, again, "inner.n"), number(7));
    field_reset_to_default(b, again, path(b, again, "inner"));
    EXPECT("a reset of a made child gives it its defaults",
           field_path_value(b, again, path(b, again, "inner.n")).as.float64 == 2.0);
    remove(b, again);
    // An unmade child reset from a source row takes the source child's values.
    const BlockInstance src = add(b);
    field_path_set(b, src, path(b, src, "inner.n"), number(9));
    const BlockInstance from_src = add(b);
    set_default_source(b, from_src, (u64)(u32)b | ((u64)src << 32));
    const bool was_unmade = unmade_at(b, from_src, kInner);
    field_reset_to_default(b, from_src, path(b, from_src, "inner"));
    EXPECT("a reset of an unmade child from a source row takes the source's values",
           was_unmade && field_path_value(b, from_src, path(b, from_src, "inner.n")).as.float64 == 9.0 &&
               field_path_value(b, from_src, path(b, from_src, "inner.deeper.d")).as.float64 == 5.0);
    remove(b, from_src);
    remove(b, src);
    // Hidden rows a clear keeps are reset on reuse: an unmade cell stays so.
    BlockStruct c = create(type_id());
    add(c);
    add(c);
    clear(c);
    const i32 cleared = live_blocks();
    const BlockInstance reused = add(c);
    EXPECT("a cleared row taken again keeps its cell unmade", live_blocks() == cleared && unmade_at(c, reused, kInner));
    destroy(c);
    clear(b);
    const BlockInstance refill = add(b);
    EXPECT("a cleared and refilled row reads the defaults",
           field_path_value(b, refill, path(b, refill, "inner.deeper.d")).as.float64 == 5.0 &&
               field_path_value(b, refill, path(b, refill, "inner.n")).as.float64 == 2.0);
  }

  // A snapshot of an unmade child, applied over a written one, brings the defaults back.
  {
    const BlockInstance y = add(b);
    const BlockStruct snap = make_instance_snapshot(b, y);
    field_path_set(b, y, path(b, y, "inner.n"), number(6));
    apply_snapshot(b, y, snap, 0, false);
    EXPECT("an applied snapshot of an unmade child restores its defaults",
           field_path_value(b, y, path(b, y, "inner.n")).as.float64 == 2.0);
    destroy(snap);
  }

  destroy(b);
  destroy(made);
  destroy(lazy);
  EXPECT("destroying the blocks frees every child made late", shared == 2 && live_blocks() == start + shared);
}

// A named type that holds itself, with a local child in each row: the children made with their
// rows stop at the nesting limit, and so does a local child made late, at the same depth, so
// that the deepest row reads what it read when every child was made with its row.
// A curve the child type's default owns is copied for each row that makes its child: a path read
// below an unmade child makes the row's own child and hands out its copy, never the shared one.
void unmade_owned_curve() {
  Scope scope;
  bool started = false;
  if (!curve::initialized()) {
    curve::init();
    started = true;
  }
  const char text[] = "block = { types = [ { name = \"Mid\" fields = [ { name = \"ease\" type = \"curve\" "
                      "default = { mode = \"easing\" shape = 3 } } ] } ] fields = [ { name = \"mid\" type = \".Mid\" } ] }";
  const ID32 type = id("vorn: blocks/test/unmade_curve.block");
  define(type, text, strlen(text));
  BlockStruct b = create(type);
  add(b);
  const BlockInstance y = add(b), z = add(b);
  const bool unmade = unmade_at(b, y, 0) && unmade_at(b, z, 0);
  const BlockCurveValue cy = field_path_value(b, y, path(b, y, "mid.ease")).as.curve;
  const BlockCurveValue cz = field_path_value(b, z, path(b, z, "mid.ease")).as.curve;
  const BlockStruct my = child_of(b, y, 0);
  const BlockCurveValue own = field_value(my, first(my), 0).as.curve;
  EXPECT("rows after the first leave the child unmade", unmade);
  EXPECT("each row's path read hands out its own child's copy of the curve",
         cy.owned && cz.owned && cy.handle != cz.handle && cy.handle == own.handle && curve::valid(curve::Curve{cy.handle}) &&
             !unmade_at(b, z, 0));
  destroy(b);
  if (started) curve::shutdown();
  vorn::frame::flush_tick_queue();
}

void unmade_nesting_limit() {
  Scope scope;
  const char def[] = "block = { types = [ { name = \"Look\" fields = [ { name = \"v\" type = \"number\" default = 1 } ] } ] "
                     "fields = [ { name = \"next\" type = \"object\" tags = [ { name = \"reftype\" string = \"unmade_loop.block\" } ] } "
                     "{ name = \"look\" type = \".Look\" } ] }";
  define(id("unmade_loop.block"), def, strlen(def));
  vorn::test::LogCapture log(spdlog::level::trace);
  BlockStruct b = create(id("unmade_loop.block"));
  add(b);
  // The chain of named children, each made with its row.
  std::vector<BlockStruct> chain{b};
  for (i32 guard = 0; guard < 64; ++guard) {
    const BlockStruct next = child_of(chain.back(), first(chain.back()), 0);
    if (!valid_block(next)) break;
    chain.push_back(next);
  }
  const BlockStruct last = chain.back();
  const BlockStruct before_last = chain[chain.size() - 2];
  const BlockStruct made_late = child_of(before_last, first(before_last), 1);
  // Read by path first: a handle asked for first would settle the cell.
  const bool deepest_empty = field_path_value(last, first(last), path(last, first(last), "look.v")).type !=
                                 BlockFieldType::number &&
                             field_value(last, first(last), 1).as.object == 0;
  EXPECT("a self-holding type makes 32 children below its row, then stops with a line",
         chain.size() == 33 && log.has("nests deeper than"));
  EXPECT("a local child made late one above the limit is made, and reads its default",
         valid_block(made_late) && field_path_value(before_last, first(before_last), path(before_last, first(before_last), "look.v")).as.float64 == 1.0);
  EXPECT("the deepest row's local child stays empty, as when made with its row", deepest_empty);
  destroy(b);
}

}  // namespace

VORN_TEST_REGISTRAR([] {
  vorn::test::register_test("blocks", "unmade children", unmade_children);
  vorn::test::register_test("blocks", "unmade nesting limit", unmade_nesting_limit);
  vorn::test::register_test("blocks", "unmade child's owned curve", unmade_owned_curve);
});

}}  // namespace VORN_UNIT
