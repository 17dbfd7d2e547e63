// Suite "ui", case "events" (checks under "ui.events"): the hand-over of UI events to scripts
// through the event block "vorn: ui/event.block". Strings: how UI string handles are made,
// replaced and released. Rows: which field each event type fills and in which number format,
// and that a refill replaces every row but keeps the storage and the first row. Layout: the
// block follows a changed definition at its next fill, and back.

#include <cstdlib>
#include <cstring>
#include <string>

#include "core/runtime/assets/vorn.assets.h"
#include "core/runtime/assets/vorn.assets.tests.h"
#include "core/runtime/core/vn/memory.h"
#include "core/runtime/input/vorn.input.h"
#include "core/runtime/strings/vorn.strings.intern.h"
#include "core/runtime/blocks/vorn.blocks.h"
#include "core/runtime/test/vorn.test.support.h"
#include "core/runtime/world/vorn.world.tests.h"
#include "core/runtime/world/ui/vorn.world.ui.h"

namespace vorn::world::ui_events_test {

namespace { namespace VORN_UNIT {

VORN_TEST_SUITE("ui.events");

namespace {

namespace ui = vorn::world::ui;
using ui::UIEvent;

ID32 id32(const char* text) { return strings::add(text); }

bool text_is(double h, const char* text) {
  const char* s = ui::get_string((u32)(u64)(i64)h);
  return s && strcmp(s, text) == 0;
}

void make_event(UIEvent& e, const char* type, u32 event_id, ui::Control control) {
  memset(&e, 0, sizeof e);
  e.type = id32(type);
  e.id = event_id;
  e.control = control;
}

struct Row {
  blocks::BlockStruct block = 0;
  blocks::BlockInstance instance = 0;
  bool valid = false;
  i32 index(ID32 f) const { return valid ? blocks::get_field_index(block, f) : -1; }
  double field(ID32 f, double def) const { return index(f) < 0 ? def : blocks::field_get<double>(block, instance, index(f)); }
  ID32 field(ID32 f, ID32 def) const { return index(f) < 0 ? def : blocks::field_get<ID32>(block, instance, index(f)); }
  bool field(ID32 f, bool def) const { return index(f) < 0 ? def : blocks::field_get<bool>(block, instance, index(f)); }
};

Row row_at(blocks::BlockStruct block, i32 n) {
  Row r;
  r.block = block;
  r.instance = blocks::get_instance_at(block, n);
  r.valid = blocks::valid_block(block) && blocks::valid_instance(block, r.instance);
  return r;
}

void part_strings() {
  ui::event_text("a registry without a string table yet");
  EXPECT("a handle read before any string is made reads null", ui::get_string(7) == nullptr);
  u32 a = ui::set_string(0, "first");
  EXPECT("set_string with 0 makes a handle", a != 0);
  EXPECT("get_string returns the stored text", text_is(a, "first"));
  u32 b = ui::set_string(a, "second");
  EXPECT("set_string on a live handle keeps the handle", b == a);
  EXPECT("set_string on a live handle replaces the text", text_is(a, "second"));
  u32 c = ui::set_string(0, nullptr);
  EXPECT("set_string with null stores empty text", text_is(c, ""));
  EXPECT("get_string of 0 is null", ui::get_string(0) == nullptr);
  ui::strings_release();
  EXPECT("strings_release invalidates every handle", ui::get_string(a) == nullptr && ui::get_string(c) == nullptr);
  u32 d = ui::set_string(0, "third");
  EXPECT("a released handle never reads a new string", d != a && ui::get_string(a) == nullptr && text_is(d, "third"));
  ui::strings_release();
}

void part_rows(ID32 type) {
  vn::Array<UIEvent> events(core::alloc(), 8);
  UIEvent e;
  const ui::Control seven = 7;
  make_event(e, "change", 1, seven);
  ui::payload_of<ui::EventChange>(e).change_kind = 2;
  ui::payload_of<ui::EventChange>(e).number = 0.25;
  ui::push_event(events, e);
  make_event(e, "commit", 2, seven);
  ui::payload_of<ui::EventChange>(e).change_kind = 3;
  ui::payload_of<ui::EventChange>(e).boolean = true;
  ui::push_event(events, e);
  make_event(e, "change", 3, seven);
  ui::payload_of<ui::EventChange>(e) = ui::EventChange{1, 0.0, "after", "before", false};
  ui::push_event(events, e);
  make_event(e, "commit", 4, seven);
  ui::payload_of<ui::EventChange>(e) = ui::EventChange{1, 0.0, "only", nullptr, false};
  ui::push_event(events, e);
  make_event(e, "change", 5, seven);
  ui::push_event(events, e);
  make_event(e, "drag", 6, seven);
  ui::payload_of<ui::EventDrag>(e) = ui::EventDrag{3, 1234, 0x123456789ull, 1.5f, 2.5f, 3.5f, 4.5f};
  ui::push_event(events, e);
  make_event(e, "interact", 7, seven);
  ui::payload_of<ui::EventInteract>(e) = ui::EventInteract{55, 66, 8.5f, 9.5f};
  ui::push_event(events, e);
  make_event(e, "press", 8, seven);
  ui::payload_of<ui::EventPointer>(e) = ui::EventPointer{10.0f, 20.0f, 1};
  ui::push_event(events, e);
  make_event(e, "release", 9, seven);
  ui::payload_of<ui::EventPointer>(e) = ui::EventPointer{11.0f, 21.0f, 3};
  ui::push_event(events, e);
  make_event(e, "scroll", 10, seven);
  ui::payload_of<ui::EventMotion>(e) = ui::EventMotion{0.5f, -1.0f, 0.0f, 0.0f};
  ui::push_event(events, e);
  make_event(e, "move", 11, seven);
  ui::payload_of<ui::EventMotion>(e) = ui::EventMotion{1.0f, 2.0f, -3.0f, 4.0f};
  ui::push_event(events, e);
  make_event(e, "bounds", 12, seven);
  ui::payload_of<ui::EventMotion>(e) = ui::EventMotion{5.0f, 6.0f, 7.0f, 8.0f};
  ui::push_event(events, e);
  make_event(e, "key", 13, seven);
  ui::payload_of<ui::EventKey>(e) = ui::EventKey{65, 30, 1, true, 2};
  ui::push_event(events, e);
  make_event(e, "text", 14, seven);
  ui::payload_of<ui::EventText>(e) = ui::EventText{"h\xc3\xa9llo", 300, 2, (i8)input::kTextEdit};
  ui::push_event(events, e);
  make_event(e, "focus", 15, 0);
  ui::push_event(events, e);

  blocks::BlockStruct block = blocks::create(type);
  blocks::set_record_history(block, false);
  ui::fill_event_block(block, events);
  const i32 count = 15;

  EXPECT("one row per event", blocks::instance_count(block) == count);
  bool in_order = true;
  for (i32 n = 0; n < count; ++n) {
    Row row = row_at(block, n);
    in_order = in_order && row.field(id32("id"), -1.0) == (double)events[n].id &&
               row.field(id32("type"), 0.0) == (double)(u32)events[n].type;
  }
  EXPECT("rows keep the event order, type and id", in_order);
  Row row = row_at(block, 0);
  const double tagged = (double)core::tag(7, core::Tag::control);
  EXPECT("control is stored tagged", row.field(id32("control"), 0.0) == tagged);
  EXPECT("change number kind", row.field(id32("change_kind"), (ID32)0) == id32("number"));
  EXPECT("change number value", row.field(id32("number"), 0.0) == 0.25);
  row = row_at(block, 1);
  EXPECT("commit boolean kind", row.field(id32("change_kind"), (ID32)0) == id32("boolean"));
  EXPECT("commit boolean value", row.field(id32("boolean"), false) == true);
  row = row_at(block, 2);
  const double text_handle = row.field(id32("text"), 0.0);
  EXPECT("change text kind", row.field(id32("change_kind"), (ID32)0) == id32("text"));
  EXPECT("change text value", text_is(text_handle, "after"));
  EXPECT("change text before", text_is(row.field(id32("text_before"), 0.0), "before"));
  row = row_at(block, 3);
  EXPECT("commit text value", text_is(row.field(id32("text"), 0.0), "only"));
  EXPECT("commit text with no before stores 0", row.field(id32("text_before"), -1.0) == 0.0);
  EXPECT("text handles are distinct per row", row.field(id32("text"), 0.0) != text_handle);
  row = row_at(block, 4);
  EXPECT("change unknown kind", row.field(id32("change_kind"), (ID32)0) == id32("unknown"));
  EXPECT("change unknown has no text", row.field(id32("text"), -1.0) == 0.0);
  row = row_at(block, 5);
  EXPECT("drag kind", row.field(id32("kind"), 0.0) == 3.0);
  EXPECT("drag tag", row.field(id32("tag"), 0.0) == 1234.0);
  EXPECT("drag payload", row.field(id32("payload"), 0.0) == (double)0x123456789ull);
  EXPECT("drag start", row.field(id32("x"), 0.0) == 1.5 && row.field(id32("y"), 0.0) == 2.5);
  EXPECT("drag end", row.field(id32("x_rel"), 0.0) == 3.5 && row.field(id32("y_rel"), 0.0) == 4.5);
  row = row_at(block, 6);
  EXPECT("interact kind and tag", row.field(id32("kind"), 0.0) == 55.0 && row.field(id32("tag"), 0.0) == 66.0);
  EXPECT("interact position", row.field(id32("x"), 0.0) == 8.5 && row.field(id32("y"), 0.0) == 9.5);
  row = row_at(block, 7);
  EXPECT("press", row.field(id32("x"), 0.0) == 10.0 && row.field(id32("y"), 0.0) == 20.0 && row.field(id32("button"), 0.0) == 1.0);
  row = row_at(block, 8);
  EXPECT("release", row.field(id32("x"), 0.0) == 11.0 && row.field(id32("y"), 0.0) == 21.0 && row.field(id32("button"), 0.0) == 3.0);
  row = row_at(block, 9);
  EXPECT("scroll", row.field(id32("x"), 0.0) == 0.5 && row.field(id32("y"), 0.0) == -1.0);
  row = row_at(block, 10);
  EXPECT("move", row.field(id32("x"), 0.0) == 1.0 && row.field(id32("y"), 0.0) == 2.0 && row.field(id32("x_rel"), 0.0) == -3.0 &&
                     row.field(id32("y_rel"), 0.0) == 4.0);
  row = row_at(block, 11);
  EXPECT("bounds", row.field(id32("x"), 0.0) == 5.0 && row.field(id32("y"), 0.0) == 6.0 && row.field(id32("x_rel"), 0.0) == 7.0 &&
                       row.field(id32("y_rel"), 0.0) == 8.0);
  row = row_at(block, 12);
  EXPECT("key and scan", row.field(id32("key"), 0.0) == 65.0 && row.field(id32("scan"), 0.0) == 30.0);
  EXPECT("key mod", row.field(id32("mod"), 0.0) == 1.0);
  EXPECT("key down and repeat", row.field(id32("down"), false) == true && row.field(id32("repeat"), 0.0) == 2.0);
  row = row_at(block, 13);
  EXPECT("text input keeps the bytes", text_is(row.field(id32("text"), 0.0), "h\xc3\xa9llo"));
  EXPECT("text input range", row.field(id32("text_start"), 0.0) == 300.0 && row.field(id32("text_length"), 0.0) == 2.0);
  EXPECT("text input type", row.field(id32("text_type"), -1.0) == (double)(int8_t)input::kTextEdit);
  row = row_at(block, 14);
  EXPECT("an event with no control stores 0", row.field(id32("control"), -1.0) == 0.0);

  const blocks::BlockInstance first_row = blocks::get_instance_at(block, 0);
  vn::Array<UIEvent> again(core::alloc(), 8);
  make_event(e, "change", 20, seven);
  ui::push_event(again, e);
  ui::fill_event_block(block, again);
  row = row_at(block, 0);
  EXPECT("a refill replaces every row", blocks::instance_count(block) == 1);
  EXPECT("a refill keeps the capacity of the first fill", blocks::instance_capacity(block) == count);
  EXPECT("a refill reuses the first row", blocks::get_instance_at(block, 0) == first_row);
  EXPECT("a refilled row is the new event", row.field(id32("id"), 0.0) == 20.0);
  EXPECT("a refilled row has no stale kind", row.field(id32("change_kind"), (ID32)0) == id32("unknown"));
  EXPECT("a refilled row has no stale value", row.field(id32("number"), -1.0) == 0.0);
  EXPECT("event text lives until release", text_is(text_handle, "after"));
  ui::strings_release();
  EXPECT("event text is released with the table", ui::get_string((u32)text_handle) == nullptr);
  blocks::destroy(block);
}

void part_layout(ID32 type) {
  u64 length = 0;
  bool owned = false;
  const u8* data = assets::get_data(strings::add("vorn: type/block_def.asset"), type, &length, &owned);
  std::string def_text;
  if (data && length > 0) def_text.assign((const char*)data, length);
  if (data && owned) free((void*)data);
  // Without a compiled asset the definition is the module's source file, as defined above.
  if (def_text.empty()) {
    std::string source = assets::testing::read_text(assets::testing::source_path("modules/vorn/assets/ui/event.block.vn"));
    if (source != "<missing>") def_text = source;
  }
  EXPECT("layout / the def bytes are found", !def_text.empty());
  if (def_text.empty()) return;
  const std::string changed_text = def_text + "\n";
  const u64 original_stamp = core::hash_64(def_text.data(), def_text.size());
  const u64 changed_stamp = core::hash_64(changed_text.data(), changed_text.size());

  vn::Array<UIEvent> events(vn::scratch_allocator(), 8);
  UIEvent e;
  make_event(e, "focus", 1, 0);
  ui::push_event(events, e);
  blocks::BlockStruct block = blocks::create(type);
  blocks::set_record_history(block, false);
  ui::fill_event_block(block, events);
  const bool started_original = blocks::get_stamp(block) == original_stamp;
  blocks::define(type, changed_text.data(), changed_text.size());
  const bool stale_before_fill = blocks::get_stamp(block) == original_stamp;
  ui::fill_event_block(block, events);
  EXPECT("layout / a def change moves the event block at the next fill",
         started_original && stale_before_fill && blocks::get_stamp(block) == changed_stamp && blocks::instance_count(block) == 1);
  blocks::define(type, def_text.data(), def_text.size());
  ui::fill_event_block(block, events);
  EXPECT("layout / restoring the def moves it back", blocks::get_stamp(block) == original_stamp);
  blocks::destroy(block);
}

void events_case() {
  test_support::ScopedUniverse scope;
  const ID32 type = strings::add(ui::kEventBlockName);
  assets::testing::define_once(ui::kEventBlockName,
                               assets::testing::read_text(assets::testing::source_path("modules/vorn/assets/ui/event.block.vn")));
  if (!blocks::has_block(type)) {
    VORN_SKIP("ui.events", "event block", "block `vorn: ui/event.block` is not registered");
    return;
  }
  part_strings();
  part_rows(type);
  part_layout(type);
}

}  // namespace

void register_ui_events_tests() { vorn::test::register_test("ui", "events", events_case); }
VORN_TEST_REGISTRAR(register_ui_events_tests);

}}  // namespace VORN_UNIT

}  // namespace vorn::world::ui_events_test
