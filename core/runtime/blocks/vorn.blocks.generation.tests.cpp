// Blocks suite, case "generations": every kind of edit moves the generation of the written block
// and of each block above it, reads move none, and a destroyed block's handle gives 0.

#include <cstdlib>
#include <functional>
#include <string>

#include "core/runtime/strings/vorn.strings.intern.h"
#include "core/runtime/blocks/vorn.blocks.generation.h"
#include "core/runtime/blocks/vorn.blocks.internal.h"
#include "core/runtime/blocks/vorn.blocks.tests.h"
#include "core/runtime/test/vorn.test.support.h"

namespace { namespace VORN_UNIT {

VORN_TEST_SUITE("blocks");

using namespace vorn;
using namespace vorn::blocks;
using vorn::test::blocks_fixture::Scope;
using vorn::test::blocks_fixture::number;

namespace {

// The type, with `extra` fields after "value" (a redefinition with one more field leaves older
// blocks stale).
#define VORN_GENERATION_TYPE(extra)                                                                \
  "block = {\n"                                                                                     \
  "  types = [\n"                                                                                   \
  "    { name = \"Deeper\" fields = [ { name = \"deep\" type = \"number\" default = 0 } ] }\n"        \
  "    { name = \"Inner\" fields = [\n"                                                             \
  "        { name = \"nested\" type = \"number\" default = 0 }\n"                                    \
  "        { name = \"deeper\" type = \".Deeper\" }\n"                                              \
  "      ] }\n"                                                                                     \
  "  ]\n"                                                                                           \
  "  fields = [\n"                                                                                  \
  "    { name = \"value\" type = \"number\" default = 1 }\n" extra                                 \
  "    { name = \"list\" type = \"[number]\" }\n"                                                  \
  "    { name = \"inner\" type = \".Inner\" }\n"                                                   \
  "  ]\n"                                                                                           \
  "}\n"
constexpr char kGenerationType[] = VORN_GENERATION_TYPE("");
constexpr char kGenerationTypeWider[] = VORN_GENERATION_TYPE("    { name = \"extra\" type = \"number\" default = 3 }\n");
#undef VORN_GENERATION_TYPE

// A root block with one row holding two list elements, its inner child and that child's own.
struct Tree {
  BlockStruct root = 0, inner = 0, deeper = 0;
  BlockInstance x = 0;
  i32 value = -1, list = -1, inner_field = -1;
  explicit Tree(ID32 type) {
    root = create(type);
    x = add(root);
    value = get_field_index(root, strings::add("value"));
    list = get_field_index(root, strings::add("list"));
    inner_field = get_field_index(root, strings::add("inner"));
    field_array_add(root, x, list);
    field_array_add(root, x, list);
    field_set<f64>(root, x, list, 0, 10.0);
    field_set<f64>(root, x, list, 1, 20.0);
    inner = field_get<BlockStruct>(root, x, inner_field);
    deeper = field_get<BlockStruct>(inner, get_instance_at(inner, 0), get_field_index(inner, strings::add("deeper")));
  }
  BlockInstance inner_row() const { return get_instance_at(inner, 0); }
};

void generations() {
  Scope scope;
  const ID32 type = strings::add("vorn: blocks/test/generation");
  EXPECT("the type defines", define(type, kGenerationType, sizeof(kGenerationType) - 1) != 0);

  struct Edit {
    const char* name;
    std::function<void(Tree&)> run;
  };
  const Edit edits[] = {
      {"a plain number write", [](Tree& t) { field_set<f64>(t.root, t.x, t.value, -1, 5.0); }},
      {"a value write", [](Tree& t) { field_set_value(t.root, t.x, t.value, -1, number(6.0)); }},
      {"a byte write", [](Tree& t) { const f64 v = 7.0; field_set_bytes(t.root, t.x, t.value, -1, &v, 8); }},
      {"a write to the inner child",
       [](Tree& t) { field_set<f64>(t.inner, t.inner_row(), get_field_index(t.inner, strings::add("nested")), -1, 2.0); }},
      {"a write two blocks down",
       [](Tree& t) { field_set<f64>(t.deeper, get_instance_at(t.deeper, 0), get_field_index(t.deeper, strings::add("deep")), -1, 3.0); }},
      {"an element write", [](Tree& t) { field_set<f64>(t.root, t.x, t.list, 1, 21.0); }},
      {"an added row", [](Tree& t) { add(t.root); }},
      {"rows added at once", [](Tree& t) { add_rows(t.root, 3); }},
      {"rows added at once to the inner child", [](Tree& t) { add_rows(t.inner, 2); }},
      {"a removed row", [](Tree& t) { remove(t.root, t.x); }},
      {"a clear", [](Tree& t) { clear(t.root); }},
      {"an array add", [](Tree& t) { field_array_add(t.root, t.x, t.list); }},
      {"an array remove", [](Tree& t) { field_array_remove(t.root, t.x, t.list, 0); }},
      {"an array clear", [](Tree& t) { field_array_clear(t.root, t.x, t.list); }},
      {"an array swap", [](Tree& t) { field_array_swap(t.root, t.x, t.list, 0, 1); }},
      {"an array resize", [](Tree& t) { field_array_resize(t.root, t.x, t.list, 5); }},
      {"an element order", [](Tree& t) { field_array_set_element_order(t.root, t.x, t.list, 0, 4); }},
      {"a cleared mark", [](Tree& t) { field_array_set_cleared(t.root, t.x, t.list, true); }},
      {"a modified mark", [](Tree& t) { field_set_modified(t.root, t.x, t.list, false); }},
      {"live marks made set", [](Tree& t) { clear_modified_live(t.root, t.x); }},
      {"the marks cleared below a row", [](Tree& t) { clear_modified_recursive(t.root, t.x); }},
      {"a reset to the default",
       [](Tree& t) { field_reset_to_default(t.root, t.x, field_path_from_cstr(t.root, t.x, "list")); }},
      {"a reset of every field", [](Tree& t) { reset_all_fields(t.root); }},
      {"a variant", [](Tree& t) { variant_set(t.root, t.x, t.value, -1, variant_tag("odd"), number(9.0)); }},
      {"a caller handle", [](Tree& t) { set_handle(t.root, t.x, 777); }},
      {"a transient span", [](Tree& t) { set_transient(t.root, t.x, true); }},
      {"a merge", [](Tree& t) {
         Tree other(get_type(t.root).source);
         field_set<f64>(other.root, other.x, other.value, -1, 40.0);
         merge_instances(t.root, other.root, false);
         destroy(other.root);
       }},
      {"an apply", [](Tree& t) {
         Tree other(get_type(t.root).source);
         apply_to(t.root, other.root, false);
         destroy(other.root);
       }},
      {"an append", [](Tree& t) {
         Tree other(get_type(t.root).source);
         append(t.root, other.root, false);
         destroy(other.root);
       }},
      {"an applied snapshot", [](Tree& t) {
         const BlockStruct snap = make_instance_snapshot(t.root, t.x);
         apply_snapshot(t.root, t.x, snap, 0, false);
         destroy(snap);
       }},
      {"fields read from text", [](Tree& t) { parse_fields_vn_text(t.root, t.x, "value = 12", 10); }},
      {"rows read from bytes", [](Tree& t) {
         Tree other(get_type(t.root).source);
         field_set<f64>(other.root, other.x, other.value, -1, 13.0);
         u64 size = 0;
         u8* bytes = compile_to_bytes(other.root, size);
         const BlockInstance into = t.x;
         parse_onto(t.root, bytes, size, [into](BlockStruct, u32) { return into; });
         free_bytes(bytes);
         destroy(other.root);
       }},
      {"a row writer", [](Tree& t) {
         RowWriter w(t.root);
         w.add();
         w.set<f64>(t.value, 14.0);
       }},
      {"raw record access", [](Tree& t) { get_internal_data(t.root); }},
      {"the inner child destroyed", [](Tree& t) { destroy(t.inner); }},
  };
  for (const Edit& e : edits) {
    Tree t(type);
    const u64 root0 = generation(t.root), inner0 = generation(t.inner);
    e.run(t);
    EXPECT(("the root's generation moves on " + std::string(e.name)).c_str(), generation(t.root) != root0 && generation(t.root) != 0);
    if (std::string(e.name) == "a write two blocks down")
      EXPECT("... and so does the block between", generation(t.inner) != inner0);
    destroy(t.root);
  }
  {
    // Every target field written live, the source row bringing a variant alone: the merge keeps
    // every cell and changes only the variants.
    Tree t(type), other(type);
    set_handle(other.root, other.x, get_handle(t.root, t.x));
    variant_set(other.root, other.x, other.value, -1, variant_tag("odd"), number(41.0));
    field_set<f64>(t.root, t.x, t.value, -1, 5.0);
    field_set<f64>(t.inner, t.inner_row(), get_field_index(t.inner, strings::add("nested")), -1, 2.0);
    field_set<f64>(t.deeper, get_instance_at(t.deeper, 0), get_field_index(t.deeper, strings::add("deep")), -1, 3.0);
    const u64 before = generation(t.root);
    merge_instances(t.root, other.root, true);
    EXPECT("a merge that brings only a variant onto live fields moves the generation",
           variant_value(t.root, t.x, t.value, -1, variant_tag("odd")).as.float64 == 41.0 &&
               field_get<f64>(t.root, t.x, t.value) == 5.0 && generation(t.root) != before);
    destroy(other.root);
    destroy(t.root);
  }
  {
    Tree t(type);
    const BlockInstance second = add(t.root);
    remove(t.root, second);
    const u64 before = generation(t.root);
    trim(t.root);
    EXPECT("the root's generation moves on a trim", generation(t.root) != before);
    destroy(t.root);
  }

  {
    Tree t(type);
    const BlockStruct snap = make_empty_snapshot(t.root, t.x);
    const u64 before = generation(snap);
    snapshot_add_field(t.root, t.x, t.value, snap);
    EXPECT("a snapshot's generation moves when a field is added to it", generation(snap) != before && generation(snap) != 0);
    destroy(snap);
    destroy(t.root);
  }

  // Reads move nothing; a write below the root leaves the root's siblings alone.
  Tree t(type), other(type);
  const u64 root0 = generation(t.root), inner0 = generation(t.inner), other0 = generation(other.root);
  (void)field_get<f64>(t.root, t.x, t.value);
  (void)field_value(t.root, t.x, t.value);
  (void)field_value_at(t.root, t.x, t.list, 1);
  (void)field_array_count(t.root, t.x, t.list);
  (void)field_get_modified(t.root, t.x, t.value);
  (void)get_instance_at(t.inner, 0);
  (void)get_field_index(t.root, strings::add("value"));
  (void)variant_has(t.root, t.x, t.value, -1, variant_tag("odd"));
  prefetch(t.root, 0);
  char* text = compile_to_vn(t.root);
  free(text);
  EXPECT("reads move no generation", generation(t.root) == root0 && generation(t.inner) == inner0);
  field_set<f64>(t.inner, t.inner_row(), get_field_index(t.inner, strings::add("nested")), -1, 2.0);
  EXPECT("a write moves no other tree", generation(other.root) == other0);
  const u64 last = generation(t.root);
  EXPECT("the newest generation is the last write's", last_generation() == last);

  // A redefinition leaves the block stale; moving it to the new layout is an edit.
  EXPECT("the wider type defines", define(type, kGenerationTypeWider, sizeof(kGenerationTypeWider) - 1) != 0);
  EXPECT("a layout move moves the generation", move_to_current_layout(t.root) && generation(t.root) != last);

  // A destroyed block gives 0, and a block made after it never shows a generation seen before.
  const u64 before = generation(other.root);
  destroy(other.root);
  Tree fresh(type);
  EXPECT("a destroyed block's generation is 0 and a fresh block's is new",
         generation(other.root) == 0 && generation(fresh.root) > before && generation(fresh.root) != 0);
  EXPECT("no block gives 0", generation(0) == 0);
  destroy(t.root);
  destroy(fresh.root);
}

}  // namespace

VORN_TEST_REGISTRAR([] { vorn::test::register_test("blocks", "generations", generations); });

}}  // namespace VORN_UNIT
#undef VORN_GENERATION_TYPE
