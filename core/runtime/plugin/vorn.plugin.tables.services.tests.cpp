// Suite "plugin.tables", the tables of input, text editing, mesh content, files, networking,
// processes, random numbers and the small core services: forwards, views, records copied in,
// output and input ranges, the refusals that keep plugin input away from engine assertions, the
// test plugin driving them, and its listeners, handlers, callbacks and jobs ended at unload.

#include <cstring>
#include <string>
#include <vector>

#include "core/runtime/assets/mesh_content/vorn.mesh_content.tests.h"
#include "core/runtime/core/vorn.id.h"
#include "core/runtime/core/vorn.marks.h"
#include "core/runtime/core/vorn.plot.h"
#include "core/runtime/core/vorn.set.h"
#include "core/runtime/core/vorn.settings.h"
#include "core/runtime/core/vorn.tasks.h"
#include "core/runtime/core/vorn.toggle.h"
#include "core/runtime/input/vorn.input.tests.h"
#include "core/runtime/io/vorn.io.h"
#include "core/runtime/io/vorn.net.h"
#include "core/runtime/io/vorn.process.h"
#include "core/runtime/io/vorn.random.h"
#include "core/runtime/io/vorn.stream.h"
#include "core/runtime/plugin/vorn.plugin.h"
#include "core/runtime/plugin/vorn.plugin.testing.h"
#include "core/runtime/plugin/vorn.plugin.tests.h"
#include "core/runtime/strings/vorn.strings.intern.h"
#include "core/runtime/edit/vorn.edit.h"
#include "core/runtime/vorn.runtime.clock.h"
#include "core/runtime/vorn.runtime.ticks.h"
#include "core/runtime/test/vorn.test.h"
#include "core/runtime/test/vorn.test.support.h"
#include "core/runtime/wire/vorn.wire.h"

namespace vorn::plugin::services_test {

namespace { namespace VORN_UNIT {

VORN_TEST_SUITE("plugin.tables");

using plugin::testing::Project;
using plugin::testing::symbol;
namespace in = vorn::input;

// An output range the case owns, starting empty.
struct Out {
  vnRange r;
  explicit Out(u64 element_size) : r{nullptr, 0, 0, element_size} {}
  ~Out() { free(r.data); }
  Out(const Out&) = delete;
  template <typename T>
  const T& at(u64 i) const {
    return ((const T*)r.data)[i];
  }
};

template <typename T>
vnRange in_range(const std::vector<T>& items) {
  return vnRange{(void*)items.data(), items.size(), 0, sizeof(T)};
}

// --- input -----------------------------------------------------------------------------------

struct Seen {
  int calls = 0;
  const void* last = nullptr;  // the record's address, compared only
  i32 key = 0;
};
void count_event(const vnInputEvent* e, void* user) {
  auto* s = (Seen*)user;
  s->calls += 1;
  s->last = e;
  s->key = e->key;
}

void input_table_cases() {
  in::testing::Fresh input;
  const vnInputTable* t = input_table(0);
  const vnRange* events = t->input_events();
  in::feed_key_down(0x77, 26, false, 0, 1.0, 0);
  EXPECT("input_events keeps its address; its count and element size follow the engine's array",
         t->input_events() == events && events->count == 1 && events->element_size == 192 && events->capacity == 0 &&
             events->data == (void*)in::events().items);

  t->input_send_key_down(0x61, 4, true, 0, 2.0, 0);
  EXPECT("an injected key-down with repeat leaves the key state", !in::key_state_down(0x61) && in::events().count == 2);
  t->input_send_key_down(0x61, 4, false, 0, 2.0, 0);
  EXPECT("without repeat the key goes down", in::key_state_down(0x61) && t->input_key_state_pressed(0x61));

  t->input_send_gamepad_device(2, 12345, 1, 3.0);
  t->input_send_touch_down(1, 2, 0, 0, 9, 3.0);
  const vnInputEvent& device = ((const vnInputEvent*)t->input_events()->data)[3];
  const vnInputEvent& touch = ((const vnInputEvent*)t->input_events()->data)[4];
  EXPECT("a device change names its device in decimal; touch and device events carry window 0",
         device.type == VN_INPUT_GAMEPAD_DEVICE && device.device_name && std::string(device.device_name) == "12345" &&
             device.window == 0 && touch.type == VN_INPUT_TOUCH_DOWN && touch.window == 0 && touch.touch_finger == 9);
  t->input_send_mouse_wheel(3.7, -2.2, 4.0, 0);
  const u64 wheel = t->input_mouse_state_wheel();
  EXPECT("the wheel state: x in the low half, y in the high half", (i32)(u32)wheel == 3 && (i32)(u32)(wheel >> 32) == -2);
  t->input_send_text("0123456789abcdefghijklmnopqrstuvwxyz", -1, -1, false, 5.0, 0);
  EXPECT("a text over 31 bytes arrives as two typed-input events",
         in::events().count == 8 && in::events().items[6].text_kind == in::kTextInput &&
             std::string(in::events().items[7].text) == "vwxyz");

  EXPECT("input_scancode_name past the table is \"unknown\"", std::string(t->input_scancode_name(100000)) == "unknown");
  EXPECT("names forward to the engine's tables",
         t->input_keycode_from_name("Space") == in::keycode_from_name("Space") &&
             std::string(t->input_keycode_name(0x20)) == in::key_name(0x20) &&
             t->input_button_from_name("left") == in::mouse_button_from_name("left"));

  // The graph: channel masks narrowed to 16 bits, nodes copied in, the two-node case.
  const u32 a = core::id32("plugin.node.a"), b = core::id32("plugin.node.b");
  const vnInputNode na{a, 0, 0, 0, 0, 0x0001}, nb{b, 0, 0, 0x0001, 0, 0};
  t->input_define_node_back(&na);
  t->input_define_node_back(&nb);
  EXPECT("B with channels 0x0001 after A removing 0x0001 is inactive", !t->input_channels_active(b));
  t->input_channels_add(b, 0x0001, 0);
  EXPECT("with plus 0x0001 it is active", t->input_channels_active(b) && (t->input_channels_state(b) & 0x0001));
  t->input_channels_set(a, 0x1ffff, 0, 0);
  EXPECT("input_channels_set(node, 0x1ffff, 0, 0) stores 0xffff", t->input_channels_at(a) == 0xffff &&
                                                                       t->input_channels_minus_at(a) == 0);
  const vnRange* nodes = t->input_graph_nodes();
  bool visited = nodes->element_size == 12 && nodes->count == in::nodes().count;
  for (u64 i = 0; visited && i < nodes->count; ++i)
    visited = ((const vnInputNode*)((const u8*)nodes->data + i * nodes->element_size))->id == in::nodes().items[i].id;
  EXPECT("input_graph_nodes: element size 12, each step a node of the graph in order", visited && nodes->count == 4);
  i32 refused = vorn::test::count_problem_lines("immutable", [&] {
    t->input_undefine_node(in::id_all);
    t->input_channels_set(in::id_any, 0, 0, 0);
  });
  EXPECT("undefining \"all\" and editing \"any\" are refused with a line each", refused == 2 && t->input_node_defined(in::id_all));

  // Named events from an input range and copied event records.
  const u32 jump = core::id32("plugin.jump");
  const std::vector<i32> codes = {0x77};
  const vnRange code_range = in_range(codes);
  t->input_define_event(jump, in::binding_key, &code_range);
  in::InputEvent down;
  down.type = in::key_down;
  down.key = 0x77;
  down.gamepad_name = "not the engine's";
  memset(down.text, 'x', sizeof down.text);
  std::vector<in::InputEvent> list = {down};
  const vnRange event_range = in_range(list);
  t->input_process_events(&event_range);
  EXPECT("input_process_events runs the copied records", t->input_event_began(jump, in::id_any) &&
                                                            t->input_event_active(jump, in::id_any));
  // A named event's listener hears the kind of the record that changed it, with its user.
  struct Named {
    int calls = 0;
    vnInputType type = VN_INPUT_NONE;
  } named;
  const u32 heard = t->input_listen_for_event(jump, in::id_any, [](vnInputType type, void* user) {
    ((Named*)user)->calls += 1;
    ((Named*)user)->type = type;
  }, &named);
  std::vector<in::InputEvent> ups = {down};
  ups[0].type = in::key_up;
  const vnRange up_range = in_range(ups);
  t->input_process_events(&up_range);
  EXPECT("a named event's listener hears the key-up that ended it, with its user",
         heard && named.calls == 1 && named.type == VN_INPUT_KEY_UP && t->input_event_ended(jump, in::id_any));
  EXPECT("unlisten_for_event removes it", t->input_unlisten_for_event(heard));
  list[0].type = 15;
  const vnRange bad = in_range(list);
  refused = vorn::test::count_problem_lines("not an input kind", [&] { t->input_process_events(&bad); });
  EXPECT("a kind of 15 or more is refused with one line", refused == 1);

  // listen_for listens at "any", as listen_for_at does with its id.
  Seen plain, at_any;
  const u32 l1 = t->input_listen_for(VN_INPUT_KEY_UP, count_event, &plain);
  const u32 l2 = t->input_listen_for_at(VN_INPUT_KEY_UP, in::id_any, count_event, &at_any);
  t->input_send_key_up(0x61, 4, 0, 6.0, 0);
  in::dispatch_events(in::events());
  EXPECT("listen_for and listen_for_at at \"any\" both hear a key-up, with the engine's record",
         l1 && l2 && plain.calls == 1 && at_any.calls == 1 && plain.last == at_any.last && plain.key == 0x61);
  t->input_unlisten_type(VN_INPUT_KEY_UP, in::id_any);
  in::dispatch_events(in::events());
  EXPECT("input_unlisten_type(type, node) removes both", plain.calls == 1 && at_any.calls == 1);
  i32 warned = 0;
  u32 none = 0;
  warned = vorn::test::count_problem_lines("never called", [&] { none = t->input_listen_for(VN_INPUT_KEY_UP, nullptr, nullptr); });
  in::dispatch_events(in::events());
  EXPECT("a null listener is accepted with one warning and never called", none && warned == 1);
  EXPECT("unlisten_for_event answers whether a listener went", !t->input_unlisten_for_event(0xdead));
}

// --- edit ------------------------------------------------------------------------------------

void edit_table_cases() {
  const vnEditTable* t = edit_table(0);
  const vnHandle32 b = t->edit_create(0);
  t->edit_set_text(b, "a\nb\nc\nd", 7);
  t->edit_set_selection(b, 0, 0);
  t->edit_set_page_rows(b, 0);
  t->edit_key(b, edit::keys::page_down);
  EXPECT("edit_set_page_rows(edit, 0) stores 1: a page is one row", t->edit_cursor(b) == 2);
  EXPECT("edit_add_cursor with multi-cursor off is false and leaves one cursor",
         !t->edit_add_cursor(b, 4) && t->edit_cursor_count(b) == 1);

  t->edit_set_text(b, "ab cd", 5);
  t->edit_set_multi_cursor(b, true);
  t->edit_set_selection(b, 0, 2);
  t->edit_add_cursor(b, 5);
  t->edit_set_cursor(b, t->edit_primary_index(b), 3, 5);
  int length = -1, start = -1, end = -1, caret = -1;
  char* copy = t->edit_copy_all_selections(b, &length);
  EXPECT("edit_copy_all_selections writes the copy's byte length, not the cursor count",
         copy && std::string(copy) == "ab\ncd" && length == 5);
  free(copy);
  EXPECT("get_cursor and get_selection write through their pointers, and accept null ones",
         t->edit_get_cursor(b, 1, &caret, &start, &end) && caret == 5 && start == 3 && end == 5 &&
             t->edit_get_selection(b, nullptr, nullptr) && t->edit_get_selection(b, &start, &end) && start == 0 && end == 2);
  t->edit_clear_cursors(b);
  t->edit_paste(b, "Z", 1);
  int n = 0;
  EXPECT("paste forwards to the engine's insertion", std::string(t->edit_get_text(b, &n)) == "Z cd" && n == 4);
  t->edit_destroy(b);
  n = 9;
  EXPECT("a dead buffer answers the neutral values", !t->edit_valid(b) && std::string(t->edit_get_text(b, &n)) == "" && n == 0 &&
                                                         !t->edit_copy_all_selections(b, &length) && length == 0 &&
                                                         t->edit_get_text_object(b) == 0);
}

// --- assets_mesh_content -----------------------------------------------------------------------

void mesh_content_table() {
  namespace mct = vorn::assets::mesh_content::testing;
  if (!mct::schema_ready("plugin.tables", "assets_mesh_content: a glTF with an embedded PNG")) return;
  Project project;
  const std::string path = mct::gltf_quad(86).write_glb(project.tmp.path, "quad");
  const vnAssetsMeshContentTable* t = assets_mesh_content_table(0);
  const vnHandle32 c = t->assets_mesh_content_create(path.c_str());
  uint64_t size = 0;
  const void* bytes = t->assets_mesh_content_texture_bytes(c, 0, &size);
  u64 own = 0;
  EXPECT("the table opens the file and hands out the record's own texture bytes",
         t->assets_mesh_content_valid(c) && t->assets_mesh_content_block(c) && t->assets_mesh_content_instance(c) &&
             bytes && size == 86 && bytes == (const void*)assets::mesh_content::texture_bytes(c, 0, &own) &&
             ((const u8*)bytes)[1] == 'P');
  EXPECT("a null size pointer is accepted; a texture past the list is null with size 0",
         t->assets_mesh_content_texture_bytes(c, 0, nullptr) == bytes && !t->assets_mesh_content_texture_bytes(c, 1, &size) &&
             size == 0);
  EXPECT("texture_save keeps a relative path under the project root",
         t->assets_mesh_content_texture_save(c, 0, "out/t.png") && io::file_size(project.tmp.at("out/t.png").c_str()) == 86 &&
             !t->assets_mesh_content_texture_save(c, 0, "../t.png"));
  t->assets_mesh_content_destroy(c);
  EXPECT("a destroyed record is not valid and has no block", !t->assets_mesh_content_valid(c) && t->assets_mesh_content_block(c) == 0);
}

// --- io, net and process ---------------------------------------------------------------------

void io_table_cases() {
  vorn::test::TempDir tmp;
  const vnIoTable* t = io_table(0);
  EXPECT("io_os is \"linux\"", std::string(t->io_os()) == "linux");
  const std::string file = tmp.at("d/a.txt");
  EXPECT("make_directory answers 0, and 255 for a null path",
         t->io_make_directory(tmp.at("d").c_str(), 0755) == 0 && t->io_make_directory(nullptr, 0755) == 255);
  EXPECT("write_file and file_size forward", t->io_write_file(file.c_str(), "hello", 5) && t->io_file_size(file.c_str()) == 5 &&
                                                 t->io_file_size(tmp.at("none").c_str()) == 0);
  uint64_t size = 0;
  char* read = t->io_read_file(file.c_str(), &size);
  EXPECT("read_file: an owned copy with a NUL after the bytes", read && size == 5 && std::string(read) == "hello");
  t->io_free(read);
  vnDirEntry first{};
  strcpy(first.name, "kept");
  vnRange entries{malloc(sizeof first), 1, 1, sizeof(vnDirEntry)};
  memcpy(entries.data, &first, sizeof first);
  EXPECT("list_directory appends 4610-byte entries after those there",
         t->io_list_directory(tmp.at("d").c_str(), false, &entries, true) && entries.count == 2 &&
             std::string(((vnDirEntry*)entries.data)[0].name) == "kept" && std::string(((vnDirEntry*)entries.data)[1].name) == "a.txt" &&
             ((vnDirEntry*)entries.data)[1].file == 1 && std::string(((vnDirEntry*)entries.data)[1].extension) == "txt");
  free(entries.data);
  const u8 pixels[2 * 2 * 3] = {255, 0, 0, 0, 255, 0, 0, 0, 255, 9, 9, 9};
  EXPECT("write_image of one row writes it; a height of 0 is false",
         t->io_write_image(tmp.at("r.png").c_str(), pixels, 2, 1, 3, false) && io::exists(tmp.at("r.png").c_str()) &&
             !t->io_write_image(tmp.at("s.png").c_str(), pixels, 2, 0, 3, false) && !io::exists(tmp.at("s.png").c_str()));
  EXPECT("write_image writes a PNG; a width of 0 is false",
         t->io_write_image(tmp.at("p.png").c_str(), pixels, 2, 2, 3, false) && io::exists(tmp.at("p.png").c_str()) &&
             !t->io_write_image(tmp.at("q.png").c_str(), pixels, 0, 2, 3, false) && !io::exists(tmp.at("q.png").c_str()));
  EXPECT("write_image refuses a null path, null pixels and no components, each alone",
         !t->io_write_image(nullptr, pixels, 2, 2, 3, false) && !t->io_write_image(tmp.at("n.png").c_str(), nullptr, 2, 2, 3, false) &&
             !t->io_write_image(tmp.at("c.png").c_str(), pixels, 2, 2, 0, false) && !io::exists(tmp.at("n.png").c_str()) &&
             !io::exists(tmp.at("c.png").c_str()));
}

void net_process_tables() {
  const vnNetTable* n = net_table(0);
  u32 refused_handle = 1, negative = 1;
  i64 send = 0;
  i32 lines = vorn::test::count_problem_lines("outside 0 to 65535", [&] {
    refused_handle = n->net_tcp_listen(70000);
    negative = n->net_udp_open(-1);
    send = n->net_udp_send(0, "127.0.0.1", 65536, "x", 1);
  });
  EXPECT("net_tcp_listen(70000) is refused, never narrowed; so are -1 and 65536", refused_handle == 0 && negative == 0 &&
                                                                                     send == -1 && lines == 3);
  lines = vorn::test::count_problem_lines("outside 0 to 65535", [&] { send = n->net_udp_send_to(0, 0, 70000, "x", 1); });
  EXPECT("net_udp_send_to a port outside the range answers -1, with one line", send == -1 && lines == 1);
  const int port = vorn::test::free_port();
  const u32 server = port ? n->net_tcp_listen(port) : 0;
  EXPECT("a server on a free port binds the loopback address", server && net::local_port(server) == port);
  n->net_tcp_close(server);

  const vnProcessTable* p = process_table(0);
  const char* argv[3] = {"/bin/echo", "hi", "not an argument"};
  vnRange args{(void*)argv, 2, 0, sizeof(char*)};
  vnProcessOptions options{};
  options.stdin_mode = process::kNone;
  options.stdout_mode = process::kPipe;
  options.merge = 7;  // any non-zero byte is the flag
  int64_t size = 0;
  int code = -1;
  char* out = p->process_run_args(&options, &args, &size, &code);
  EXPECT("run_args reads exactly count arguments and ends the list itself",
         out && std::string(out, (size_t)size) == "hi\n" && code == 0);
  p->process_free_output(out);
  vnRange empty{nullptr, 0, 0, sizeof(char*)};
  EXPECT("no arguments: no process, no output", p->process_create(&options, &empty) == 0 &&
                                                   !p->process_run_args(nullptr, &empty, &size, &code) && size == 0 &&
                                                   code == process::kNoExitCode);
  vnRange wide{(void*)argv, 2, 0, 4};
  lines = vorn::test::count_problem_lines("element_size 4", [&] { p->process_create(&options, &wide); });
  EXPECT("an argument list of another element size is refused", lines == 1);
  const u32 child = p->process_create(&options, &args);
  code = -1;
  EXPECT("create and wait forward", child && p->process_wait(child, true, &code) && code == 0 && p->process_output(child));
  p->process_destroy(child);
  EXPECT("process_run of no description: null", !p->process_run(0, &size, &code) && code == process::kNoExitCode);
  char* unsized = p->process_run_args(&options, &args, nullptr, nullptr);
  EXPECT("run_args without size and exit code pointers still answers the output", unsized && std::string(unsized) == "hi\n");
  p->process_free_output(unsized);
  EXPECT("process_run of no description without pointers: null", !p->process_run(0, nullptr, nullptr));
  size = 5;
  code = 5;
  lines = vorn::test::count_problem_lines("element_size 4", [&] { out = p->process_run_args(&options, &wide, &size, &code); });
  EXPECT("run_args refuses a list of another element size with a line, size 0 and no exit code",
         !out && lines == 1 && size == 0 && code == process::kNoExitCode);
  // cat waits on its open input: running until it is killed.
  const char* cat[1] = {"/bin/cat"};
  vnRange cat_args{(void*)cat, 1, 0, sizeof(char*)};
  vnProcessOptions piped{};
  piped.stdin_mode = process::kPipe;
  piped.stdout_mode = process::kPipe;
  const u32 running = p->process_create(&piped, &cat_args);
  code = -7;
  const bool ended_early = p->process_wait(running, false, &code);
  EXPECT("a wait that does not block on a running process is false and leaves the exit code",
         running && !ended_early && code == -7 && p->process_running(running));
  p->process_kill(running, true);
  EXPECT("a blocking wait without an exit code pointer ends", p->process_wait(running, true, nullptr) && !p->process_running(running));
  p->process_destroy(running);

  lines = vorn::test::count_problem_lines("outside 0 to 65535", [&] {
    EXPECT("tcp_connect and tcp_connect_to refuse a port outside the range",
           n->net_tcp_connect("127.0.0.1", 70000) == 0 && n->net_tcp_connect_to(0, -1) == 0);
  });
  EXPECT("with a line each", lines == 2);
  const int listen_port = vorn::test::free_port();
  const u32 listening = listen_port ? n->net_tcp_listen(listen_port) : 0;
  int seen = 0;
  lines = vorn::test::count_problem_lines("net_tcp_on_connect", [&] { n->net_tcp_on_connect(listening, nullptr, &seen); });
  EXPECT("tcp_on_connect without a function warns once", listening && lines == 1 && seen == 0);
  n->net_tcp_close(listening);
}

// --- random, loc, marks and plot ---------------------------------------------------------------

void random_table_cases() {
  const vnRandomTable* t = random_table(0);
  {
    const u32 before = t->random_get_index();
    const u32 words[16] = {};
    t->random_set_state(nullptr);
    t->random_state_seed_time(nullptr);
    t->random_state_seed(nullptr, 3);
    t->random_state_set(nullptr, words);
    vnRandom own{};
    t->random_state_seed(&own, 11);
    const vnRandom seeded = own;
    t->random_state_set(&own, nullptr);
    EXPECT("null states and null words change nothing and answer 0",
           t->random_get_index() == before && memcmp(&own, &seeded, sizeof own) == 0 && t->random_state_float(nullptr) == 0.0 &&
               t->random_state_float_to(nullptr, 4.0) == 0.0 && t->random_state_range_float(nullptr, 2.0, 3.0) == 0.0 &&
               t->random_state_int(nullptr, 9) == 0 && t->random_state_get_index(nullptr) == 0);
  }
  u32 first[4], second[4];
  t->random_seed(7);
  for (u32& v : first) v = t->random_u32();
  t->random_seed(7);
  for (u32& v : second) v = t->random_u32();
  EXPECT("random_seed(7) twice gives one sequence", memcmp(first, second, sizeof first) == 0 && first[0] != first[1]);
  vnRandom own;
  t->random_state_seed(&own, 7);
  EXPECT("a plugin's state seeded 7 gives the same sequence", t->random_state_u32(&own) == first[0]);
  EXPECT("random_range_int(5, 5) is 5", t->random_range_int(5, 5) == 5 && t->random_state_range_int(&own, 5, 5) == 5);
  const u32 words[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
  t->random_state_set(&own, words);
  EXPECT("random_state_set copies 16 words and sets index 0", t->random_state_get_index(&own) == 0 && own.words[15] == 16);
  const double f = t->random_state_float(&own);
  EXPECT("null states answer 0 for 64-bit and ranged draws",
         t->random_state_u64(nullptr) == 0 && t->random_state_range_int(nullptr, 3, 9) == 0);
  EXPECT("a float draw lies in [0, 1); null states answer 0", f >= 0.0 && f < 1.0 && t->random_state_u32(nullptr) == 0 &&
                                                                t->random_state_get_index(nullptr) == 0);
}

void loc_marks_plot() {
  const vnLocTable* l = loc_table(0);
  const u32 space = core::id32("plugin.space"), key = core::id32("plugin.missing.key");
  int length = -1;
  const char* missing = l->loc_get_in(core::id32("en"), space, key, &length);
  EXPECT("a missing loc name gives \"MISSING.STRING\" with length 14", std::string(missing) == "MISSING.STRING" && length == 14 &&
                                                                         std::string(l->loc_get(space, key)) == "MISSING.STRING");
  EXPECT("a null length pointer is accepted", std::string(l->loc_get_current(space, key, nullptr)) == "MISSING.STRING");
  const u32 lang = core::id32("plugin.lang"), plural = core::id32("plugin.plural.key");
  const std::vector<const char*> forms = {"one", "many"};
  const vnRange form_range = in_range(forms);
  l->loc_add_plural(lang, space, plural, &form_range);
  length = 0;
  EXPECT("add_plural copies the texts of an input range", l->loc_has(lang, space, plural) &&
                                                              std::string(l->loc_get_in(lang, space, plural, &length)) == "one" && length == 3);

  const vnPlotTable* p = plot_table(0);
  const u32 series = core::id32("plugin.series"), counter = core::id32("plugin.counter");
  ID32 unit = 0;
  u32 kind = 9;
  EXPECT("a plugin-defined plot series has the unit \"count\"",
         p->plot_define(series, 8, 0) && plot::info(series, &kind, nullptr, &unit) && unit == core::id32("count") && kind == 0);
  p->plot_define(counter, 8, 1);
  p->plot_record(series, 2.5);
  p->plot_record(counter, 1.0);
  Out samples(8), ids(4);
  p->plot_history(series, &samples.r);
  p->plot_list(&ids.r);
  bool listed = false;
  for (u64 i = 0; i < ids.r.count; ++i) listed = listed || ids.at<u32>(i) == counter;
  EXPECT("history appends the samples' 8-byte values; list the ids", samples.r.count == 1 && samples.at<double>(0) == 2.5 && listed);
  p->plot_clear_all();
  EXPECT("plot_clear_all clears the counters only", p->plot_latest(series) == 2.5 && p->plot_latest(counter) == 0.0);
  plot::remove(series);
  plot::remove(counter);

  const vnMarksTable* m = marks_table(0);
  const u32 mark = core::id32("plugin.mark");
  m->marks_mark(mark, -3);
  Out marks_out(16);
  m->marks_get(frame::index(), &marks_out.r);
  bool found = false;
  for (u64 i = 0; i < marks_out.r.count; ++i) found = found || (marks_out.at<vnMark>(i).id == mark && marks_out.at<vnMark>(i).value == -3);
  EXPECT("marks_get appends the frame's 16-byte marks", found);
}

// --- set, settings, strings and toggle ---------------------------------------------------------

void set_toggle_tables() {
  const vnSetTable* s = set_table(0);
  const u32 h = s->set_create();
  const std::vector<u32> none, three = {4, 5, 6};
  const vnRange empty = in_range(none), items = in_range(three);
  s->set_add_list(h, &empty);
  EXPECT("set_add_list of an empty list adds nothing", s->set_count(h) == 0);
  s->set_add_list(h, &items);
  EXPECT("set_add_list copies the items", s->set_count(h) == 3 && s->set_at(h, 2) == 6 && s->set_contains(h, 5));
  // Counts a range cannot hold, over five real items: 2^32 four-byte items (16 GiB), and
  // 2^62 + 5, whose byte count wraps to 20.
  const std::vector<u32> five = {7, 8, 9, 10, 11};
  for (const u64 count : {u64(1) << 32, (u64(1) << 62) + 5}) {
    vnRange huge = in_range(five);
    huge.count = count;
    const std::string line = "set_add_list: input count " + std::to_string(count) + " of 4-byte elements";
    const i32 lines = vorn::test::count_problem_lines(line.c_str(), [&] { s->set_add_list(h, &huge); });
    EXPECT("set_add_list of " + std::to_string(count) + " items is refused before a copy, with one line",
           s->set_count(h) == 3 && !s->set_contains(h, 7) && lines == 1);
  }
  EXPECT("set_at past the end and before the start answer 0", s->set_at(h, 3) == 0 && s->set_at(h, -1) == 0 && s->set_get_tagged(h, 3) == 0);
  s->set_destroy(h);
  s->set_add(h, 1);
  s->set_clear(h);
  s->set_destroy(h);
  EXPECT("a destroyed set answers 0 or false without an abort",
         !s->set_valid(h) && s->set_count(h) == 0 && s->set_at(h, 0) == 0 && !s->set_contains(h, 4) && !s->set_contains_tagged(h, 4));

  const vnToggleTable* t = toggle_table(0);
  const u32 g = t->toggle_create();
  t->toggle_set(g, 10, false);
  t->toggle_set(g, 11, true);
  const std::vector<u64> keys = {10, 11, 12};
  const vnRange key_range = in_range(keys);
  Out listed(8), on(8);
  t->toggle_list(g, &listed.r);
  t->toggle_filter(g, &key_range, &on.r);
  EXPECT("toggle_list and toggle_filter use 64-bit keys (a key never set reads off)",
         listed.r.count == 2 && listed.at<u64>(1) == 11 && on.r.count == 1 && on.at<u64>(0) == 11 && !t->toggle_get(g, 10));
  t->toggle_destroy(g);
  EXPECT("a destroyed toggle answers false", !t->toggle_valid(g) && !t->toggle_get_all(g));
}

void settings_strings_tables() {
  const vnSettingsTable* s = settings_table(0);
  const u32 number = core::id32("plugin.settings.number"), text = core::id32("plugin.settings.text");
  s->settings_set_number(number, 300.7, 0);
  s->settings_set_string(text, "abc", 3, 0);
  EXPECT("settings_get_uint8 of a number converts it; of another type the fallback",
         s->settings_get_uint8(number, 7) == 44 && s->settings_get_uint8(text, 7) == 7 && s->settings_get_type(text) == 3);
  i32 lines = vorn::test::count_problem_lines("negative length", [&] { s->settings_set_string(text, "xyz", -1, 0); });
  uint64_t length = 0;
  EXPECT("a negative settings_set_string length stores nothing, with one line",
         lines == 1 && std::string(s->settings_get_string(text, "", &length)) == "abc" && length == 3);
  s->settings_set_float4(number, vnDouble4{1, 2, 3, 4}, 0);
  const vnDouble4 v = s->settings_get_float4(number, vnDouble4{0, 0, 0, 0});
  EXPECT("vectors of doubles by value", v.x == 1 && v.w == 4 && s->settings_get_type(number) == 6);
  s->settings_set_float2(number, vnDouble2{5, 6}, 0);
  const vnDouble2 v2 = s->settings_get_float2(number, vnDouble2{0, 0});
  s->settings_set_float3(number, vnDouble3{7, 8, 9}, 0);
  const vnDouble3 v3 = s->settings_get_float3(number, vnDouble3{0, 0, 0});
  const vnDouble2 fallback = s->settings_get_float2(core::id32("plugin.settings.never set"), vnDouble2{-1, -2});
  EXPECT("two and three doubles read back; a missing key gives the fallback",
         v2.x == 5 && v2.y == 6 && v3.x == 7 && v3.z == 9 && fallback.x == -1 && fallback.y == -2);
  s->settings_forget(number);
  s->settings_forget(text);

  const vnStringsTable* t = strings_table(0);
  uint64_t parsed = 77;
  EXPECT("strings_parse_int refuses a null text or output, an empty text and a value out of range",
         !t->strings_parse_int(nullptr, &parsed, 10) && !t->strings_parse_int("5", nullptr, 10) &&
             !t->strings_parse_int("", &parsed, 10) && !t->strings_parse_int("99999999999999999999999", &parsed, 10) &&
             parsed == 77 && t->strings_parse_int("ff", &parsed, 16) && parsed == 255);
  char* joined = nullptr;
  lines = vorn::test::count_problem_lines("strings_path_join", [&] { joined = t->strings_path_join(nullptr, "b"); });
  EXPECT("strings_path_join refuses a null text", !joined && lines == 1);
  joined = t->strings_path_join("a", "b");
  EXPECT("and joins two", joined && std::string(joined) == "a/b");
  free(joined);
  u32 id = 1;
  lines = vorn::test::count_problem_lines("negative length", [&] {
    id = t->strings_add_length("abc", -1);
    t->strings_add_key(core::id32("plugin.key"), "abc", 0xffffffffu);
  });
  EXPECT("negative lengths are refused, never widened", id == 0 && lines == 2 && !t->strings_find(core::id32("plugin.key")));
  EXPECT("strings_add_length interns the prefix", t->strings_add_length("abcdef", 3) == core::id32("abc") &&
                                                       std::string(t->strings_get(core::id32("abc"))) == "abc");
  EXPECT("wildcard_match takes the text first", t->strings_wildcard_match("plugin.tables", "plugin.*") &&
                                                    !t->strings_wildcard_match("plugin.*", "plugin.tables"));
  int pieces = 0;
  bool ended = t->strings_split_each("a b c", " ", [](const char*, uint32_t, void* user) {
    *(int*)user += 1;
    return true;
  }, &pieces);
  EXPECT("split_each calls back once a piece with user last", ended && pieces == 3);
  lines = vorn::test::count_problem_lines("never called", [&] { t->strings_split_each("a b", " ", nullptr, nullptr); });
  EXPECT("a null split callback warns once", lines == 1);
  Out attrs(sizeof(vnMarkupAttr)), plain(1);
  uint64_t ok = 9;
  const u32 n = t->strings_markup_parse("a **b** c", -1, &ok, &attrs.r);
  const char* stripped = t->strings_strip_markup("a **b** c", -1, &plain.r);
  EXPECT("markup_parse lists spans and answers the plain length; strip_markup appends the plain text",
         n == 5 && ok == 1 && attrs.r.count >= 1 && stripped && std::string(stripped) == "a b c" && plain.r.count == 6);
  Out tag_out(sizeof(vnStringTag));
  vnStringTag tag{};
  t->strings_tag_set(core::id32("plugin.tag"), 42, 1, 2);
  EXPECT("tag_get writes the 24-byte record; a null output is false",
         t->strings_tag_get(core::id32("plugin.tag"), &tag) && tag.value == 42 && tag.b == 2 && !t->strings_tag_get(core::id32("plugin.tag"), nullptr));
  EXPECT("compare refuses negative lengths", t->strings_compare("ab", 2, "ab", 2) == 0 && t->strings_compare("a", 1, "b", 1) < 0 &&
                                                 t->strings_compare("a", -1, "b", 1) == 0);
  EXPECT("compare_natural orders digits by their value and refuses negative lengths",
         t->strings_compare_natural("a10", 3, "a9", 2) > 0 && t->strings_compare_natural("a9", 2, "a10", 3) < 0 &&
             t->strings_compare_natural("a10", 3, "a10", 3) == 0 && t->strings_compare_natural("a10", -1, "a9", 2) == 0);
}

// --- tasks and wire ----------------------------------------------------------------------------

void tasks_wire_tables() {
  const vnTasksTable* t = tasks_table(0);
  u64 items = 0;
  const double seconds = t->tasks_run_wait([](void* user, uint64_t start, uint64_t end) {
    __atomic_fetch_add((u64*)user, end - start, __ATOMIC_SEQ_CST);
  }, 500, &items);
  EXPECT("tasks_run_wait covers every item and answers the seconds it took", items == 500 && seconds >= 0.0);
  EXPECT("tasks_thread_count: the pool's threads, 1 while no pool runs",
         t->tasks_thread_count() == (tasks::initialized() ? (int)tasks::thread_count() : 1));
  i32 lines = vorn::test::count_problem_lines("never called", [&] { t->tasks_run_wait(nullptr, 10, nullptr); });
  EXPECT("a null job warns once", lines == 1);

  const vnWireTable* w = wire_table(0);
  struct Heard {
    int calls = 0;
    u64 payload = 0;
    u32 a = 0, b = 0;
  } heard;
  const UUID id = wire::make_id("plugin.tables.wire");
  const vnUUID wid{id.hi, id.lo};
  const u32 c = w->wire_connect(wid, [](uint64_t payload, vnHandle32 a, vnBlockInstance b, void* user) {
    auto* h = (Heard*)user;
    h->calls += 1;
    h->payload = payload;
    h->a = a;
    h->b = b;
  }, &heard);
  w->wire_send(wid, 99, 3, 4, 0);
  wire::dispatch();
  EXPECT("wire_connect's handler gets the payload, the two values and user", c && heard.calls == 1 && heard.payload == 99 &&
                                                                              heard.a == 3 && heard.b == 4);
  w->wire_disconnect(c);
  w->wire_send(wid, 1, 0, 0, 0);
  wire::dispatch();
  EXPECT("after wire_disconnect nothing is heard", heard.calls == 1);
}

// --- the service tables' other halves and refusals ---------------------------------------------

// What the rows above leave: live sets and toggles through every entry, dead ones through the
// writes, null lengths, texts and callbacks, counts past a range and background jobs swept.
void services_other_halves() {
  const vnSetTable* s = set_table(0);
  const u32 h = s->set_create();
  s->set_add(h, 41);
  s->set_add(h, 42);
  const u64 tagged = (7ull << 32) | 43;
  s->set_add_tagged(h, tagged);
  const bool live = s->set_count(h) == 3 && s->set_contains(h, 42) && !s->set_contains(h, 44) && s->set_at(h, 1) == 42 &&
                    s->set_contains_tagged(h, tagged) && !s->set_contains_tagged(h, 44) &&
                    s->set_get_tagged(h, 2) == set::at_tagged(h, 2) && (s->set_get_tagged(h, 2) & 0xffffffffu) == 43;
  s->set_clear(h);
  EXPECT("set_add, set_contains(_tagged), set_at, set_get_tagged and set_clear on a live set",
         live && set::count(h) == 0 && s->set_valid(h));
  s->set_destroy(h);
  const std::vector<u32> two = {1, 2};
  const vnRange items = in_range(two);
  s->set_reserve(h, 8);
  s->set_remove(h, 41);
  s->set_add_tagged(h, tagged);
  s->set_remove_tagged(h, tagged);
  s->set_add_list(h, &items);
  s->set_destroy(h);
  EXPECT("writes through a destroyed set make nothing", !s->set_valid(h) && s->set_count(h) == 0 && s->set_get_tagged(h, 0) == 0);

  const vnToggleTable* t = toggle_table(0);
  const u32 g = t->toggle_create();
  t->toggle_set(g, 30, true);
  t->toggle_set(g, 31, true);
  const bool all_on = t->toggle_get(g, 30) && t->toggle_get_all(g);
  t->toggle_set(g, 31, false);
  EXPECT("toggle_get and toggle_get_all read on keys; one key off turns get_all off",
         all_on && t->toggle_get(g, 30) && !t->toggle_get(g, 31) && !t->toggle_get_all(g) && toggle::get_all(g) == t->toggle_get_all(g));
  Out wrong(8);
  const std::vector<u16> narrow = {30};
  const vnRange narrow_range = in_range(narrow);
  const i32 refused = vorn::test::count_problem_lines("toggle_filter", [&] { t->toggle_filter(g, &narrow_range, &wrong.r); });
  EXPECT("toggle_filter refuses keys of another size with a line", refused == 1 && wrong.r.count == 0);
  t->toggle_destroy(g);
  const std::vector<u64> keys = {30};
  const vnRange key_range = in_range(keys);
  Out listed(8), on(8);
  t->toggle_set(g, 32, false);
  t->toggle_link(g, 30, 32);
  t->toggle_list(g, &listed.r);
  t->toggle_filter(g, &key_range, &on.r);
  t->toggle_destroy(g);
  EXPECT("a destroyed toggle lists and filters nothing", listed.r.count == 0 && on.r.count == 0 && !t->toggle_get(g, 30));

  const vnLocTable* l = loc_table(0);
  const u32 lang = core::id32("plugin.halves.lang"), space = core::id32("plugin.halves.space"), key = core::id32("plugin.halves.key");
  l->loc_add_language(lang, "Plural-Forms:nplurals=2;plural=(n>1);");
  const char* forms[2] = {"an apple", "apples"};
  const vnRange form_range{(void*)forms, 2, 2, sizeof(const char*)};
  l->loc_add_plural(lang, space, key, &form_range);
  const vnRange wrong_forms{(void*)forms, 2, 2, 4};
  const u32 other = core::id32("plugin.halves.other");
  const i32 form_lines = vorn::test::count_problem_lines("loc_add_plural", [&] { l->loc_add_plural(lang, space, other, &wrong_forms); });
  int length = -1;
  const std::string many = l->loc_get_plural(lang, space, key, 0x80000000u, &length);
  EXPECT("loc_get_plural: a count past INT_MAX is many; a null length pointer is accepted",
         many == "apples" && length == 6 && std::string(l->loc_get_plural(lang, space, key, 1, nullptr)) == "an apple" &&
             std::string(l->loc_get_in(lang, space, key, nullptr)) == "an apple");
  EXPECT("loc_add_plural refuses texts of another size with a line", form_lines == 1 && !l->loc_has(lang, space, other));

  const vnSettingsTable* st = settings_table(0);
  const u32 text = core::id32("plugin.halves.text");
  st->settings_set_string(text, nullptr, 5, 0);
  uint64_t got = 9;
  EXPECT("settings_set_string of a null text stores the empty text", std::string(st->settings_get_string(text, "fallback", &got)) == "" &&
                                                                          got == 0 && st->settings_get_type(text) == 3);
  st->settings_forget(text);

  const vnStringsTable* sr = strings_table(0);
  const u32 named = core::id32("plugin.halves.named");
  sr->strings_add_key(named, "named text!", 5);
  EXPECT("strings_add_length of a null text is the empty text; strings_add_key takes its length",
         sr->strings_add_length(nullptr, 4) == strings::add("") && std::string(strings::get(named)) == "named");
  char* joined = (char*)1;
  const i32 join_lines = vorn::test::count_problem_lines("strings_path_join", [&] { joined = sr->strings_path_join("a", nullptr); });
  EXPECT("strings_path_join refuses a null second text", !joined && join_lines == 1);
  Out attrs(sizeof(vnMarkupAttr)), plain(1);
  const u32 n = sr->strings_markup_parse("a **b** c", -1, nullptr, &attrs.r);
  uint64_t ok = 7;
  sr->strings_markup_parse("a [b", -1, &ok, &attrs.r);
  EXPECT("strings_markup_parse without an ok pointer; a text it cannot parse answers ok 0", n == 5 && ok == 0);
  Out narrow_out(4);
  EXPECT("strings_strip_markup without a range, or into one of another element size, answers null",
         sr->strings_strip_markup("a **b**", -1, nullptr) == nullptr && sr->strings_strip_markup("a **b**", -1, &narrow_out.r) == nullptr &&
             narrow_out.r.count == 0);
  Out positions(4);
  EXPECT("strings_find_all without a score pointer, and with no match", sr->strings_find_all("plugin", "pg", nullptr, &positions.r) == 1 &&
                                                                               sr->strings_find_all("plugin", "zz", nullptr, &positions.r) == 0);
  EXPECT("strings_compare(_natural) of null texts compare as empty",
         sr->strings_compare(nullptr, 3, "", 0) == 0 && sr->strings_compare("b", 1, nullptr, 0) > 0 &&
             sr->strings_compare_natural(nullptr, 2, "a", 1) < 0 && sr->strings_compare_natural("a", 1, nullptr, 4) > 0);

  const vnTasksTable* tt = tasks_table(0);
  u64 ran_items = 0;
  const i32 huge = vorn::test::count_problem_lines("more than a task holds", [&] {
    tt->tasks_run_wait([](void* user, uint64_t start, uint64_t end) { *(u64*)user += end - start; }, u64(1) << 33, &ran_items);
  });
  EXPECT("tasks_run_wait of more items than a task holds runs nothing, with a line", huge == 1 && ran_items == 0);
  const i32 null_job = vorn::test::count_problem_lines("tasks_run", [&] { tt->tasks_run(nullptr, nullptr); });
  EXPECT("tasks_run without a job warns once and runs nothing", null_job == 1);
  if (tasks::initialized()) {
    int first = 0, second = 0;
    const vnTaskFn job = [](const void*, uint64_t, uint64_t, void* user) -> int64_t {
      __atomic_store_n((int*)user, 1, __ATOMIC_SEQ_CST);
      return 0;
    };
    tt->tasks_run(job, &first);
    const bool ran = vorn::test::wait_until([&] { return __atomic_load_n(&first, __ATOMIC_SEQ_CST) == 1; }, [] {});
    // The finished first job is released when the second starts.
    tt->tasks_run(job, &second);
    const bool ran_too = vorn::test::wait_until([&] { return __atomic_load_n(&second, __ATOMIC_SEQ_CST) == 1; }, [] {});
    EXPECT("tasks_run runs each job; a second start releases the finished first", ran && ran_too);
  }

  const i32 null_handler = vorn::test::count_problem_lines("wire_connect", [&] {
    EXPECT("wire_connect without a handler connects nothing", wire_table(0)->wire_connect(vnUUID{1, 2}, nullptr, nullptr) == 0);
  });
  EXPECT("and warns once", null_handler == 1);
}

// --- through the test plugin -------------------------------------------------------------------

void services_through_plugin() {
  in::testing::Fresh input;
  ScopedHost host;
  Project project;
  const u32 id = core::id32("plugin.services");
  load(project.copy("libvorn_test_plugin.so", "libservices.so").c_str(), id, id);
  auto run = symbol<void (*)(u32, u32, int*)>(id, "vorn_test_plugin_services");
  const vnHandle32 b = edit::create(0);
  in::feed_key_down(0x20, 44, false, 0, 1.0, 0);
  int out[12];
  for (int& v : out) v = -9;
  if (run) run(core::id32("plugin.services.vector"), b, out);
  EXPECT("random: one sequence per seed, range_int(5, 5) is 5; io_os is linux", out[0] == 1 && out[1] == 5 && out[2] == 1);
  EXPECT("set: an input range of three; at past the end is 0", out[3] == 3 && out[4] == 0);
  EXPECT("strings_split appends two pieces after the one there", out[5] == 3 && out[6] == 3);
  EXPECT("a 24-byte vector of doubles by value; edit outputs through pointers", out[7] == 1 && out[8] == 611);
  EXPECT("the input_events view and tasks_run_wait", out[9] == 1 && out[10] == 192 && out[11] == 1000);
  edit::destroy(b);
  settings::remove(core::id32("plugin.services.vector"));
  unload(id);
}

// A stream over bytes the case hands it.
struct Channel {
  std::string bytes;
  static i64 read(void* user, u8* buffer, i64 capacity) {
    auto* c = (Channel*)user;
    const i64 n = std::min<i64>(capacity, (i64)c->bytes.size());
    memcpy(buffer, c->bytes.data(), (size_t)n);
    c->bytes.erase(0, (size_t)n);
    return n;
  }
  static i64 write(void*, const u8*, i64 length) { return length; }
  static void close(void*) {}
};

void ticks() {
  net::tick(0.0);
  stream::tick(0.0);
}

// A stream end that takes at most `budget` bytes until the budget is given again.
struct Sink {
  std::string got;
  i64 budget = 3;
  static i64 read(void*, u8*, i64) { return 0; }
  static i64 write(void* user, const u8* bytes, i64 length) {
    auto* s = (Sink*)user;
    const i64 n = std::min(length, s->budget);
    s->got.append((const char*)bytes, (size_t)n);
    s->budget -= n;
    return n;
  }
  static void close(void*) {}
};

// stream_write hands the engine the length given (5 of 6 bytes); what the end could not take
// yet is stream_pending, the engine's own count, and goes out at the next tick.
void stream_writes() {
  const vnStreamTable* t = stream_table(0);
  Sink sink;
  const u32 s = stream::make(stream::Backend{Sink::read, Sink::write, Sink::close, &sink});
  t->stream_write(s, "abcdef", 5);
  stream::tick(0.0);
  const u64 waiting = t->stream_pending(s);
  EXPECT("stream_write: the end takes three bytes, two wait, as the engine counts them",
         sink.got == "abc" && waiting == 2 && (i64)waiting == stream::pending(s));
  sink.budget = 8;
  stream::tick(0.0);
  EXPECT("the next tick sends the rest: five bytes in all, none pending",
         sink.got == "abcde" && t->stream_pending(s) == 0);
  stream::close(s);
  stream::tick(0.0);
}

// The stream table's callbacks set by a caller: the bytes read and the close reach them.
void stream_callbacks() {
  const vnStreamTable* t = stream_table(0);
  Channel channel;
  const u32 s = stream::make(stream::Backend{Channel::read, Channel::write, Channel::close, &channel});
  struct Heard {
    i64 bytes = 0;
    int closed = 0;
  } heard;
  t->stream_on_data(s, [](vnHandle32, const void*, int64_t length, void* user) { ((Heard*)user)->bytes += length; }, &heard);
  t->stream_on_close(s, [](vnHandle32, void* user) { ((Heard*)user)->closed += 1; }, &heard);
  channel.bytes = "four";
  stream::tick(0.0);
  EXPECT("the data callback gets the bytes read", heard.bytes == 4 && heard.closed == 0 && t->stream_valid(s));
  t->stream_close(s);
  stream::tick(0.0);
  EXPECT("the close callback runs once the stream closes", heard.closed == 1 && !t->stream_valid(s));
}

void unload_removes_everything() {
  in::testing::Fresh input;
  ScopedHost host;
  Project project;
  const u32 id = core::id32("plugin.listeners");
  load(project.copy("libvorn_test_plugin.so", "liblisteners.so").c_str(), id, id);
  auto watch = symbol<void (*)(int*)>(id, "vorn_test_plugin_services_watch");
  auto listen = symbol<void (*)(u32, vnUUID, int, int, u32, u32*)>(id, "vorn_test_plugin_listen_all");
  const int tcp = vorn::test::free_port(), udp = vorn::test::free_port();
  if (!watch || !listen || !tcp || !udp) {
    VORN_SKIP("plugin.tables", "unload removes what the plugin registered", "no test plugin export or no free port");
    unload(id);
    return;
  }
  int seen[16] = {};
  watch(seen);
  Channel channel;
  const u32 s = stream::make(stream::Backend{Channel::read, Channel::write, Channel::close, &channel});
  const u32 jump = core::id32("plugin.unload.jump");
  in::define_event(jump, in::binding_key, std::vector<i32>{0x77}.data(), 1);
  const UUID wire_id = wire::make_id("plugin.unload.wire");
  u32 handles[5] = {};
  listen(jump, vnUUID{wire_id.hi, wire_id.lo}, tcp, udp, s, handles);
  EXPECT("each registration is the plugin's", handles[0] && handles[1] && handles[2] && handles[3] && handles[4] &&
                                                  tracked_count(id) == 8);

  // Everything once while loaded.
  in::feed_key_down(0x77, 26, false, 0, 1.0, 0);
  in::dispatch_events(in::events());
  in::process_events(in::events());
  wire::send(wire_id, 5, 0, 0);
  wire::dispatch();
  channel.bytes = "four";
  stream::tick(0.0);
  const u32 client = net::tcp_connect("127.0.0.1", (u16)tcp);
  const u32 sender = net::udp_open(0, "127.0.0.1");
  net::udp_send(sender, "127.0.0.1", (u16)udp, "hello", 5);
  const bool connected = vorn::test::wait_until([&] { return seen[6] == 1 && seen[8] == 1; }, ticks);
  stream::write(client, "abc", 3);
  const bool read = vorn::test::wait_until([&] { return seen[7] == 3; }, ticks);
  EXPECT("while loaded each callback runs with its user", seen[0] == 1 && seen[1] == 0x77 && seen[2] == 1 && seen[3] == 1 &&
                                                              seen[4] == 1 && seen[5] == 5 && seen[10] == 4 && seen[15] == 1);
  EXPECT("the server's connect, the connection's data and the socket's datagram reach the plugin",
         connected && read && seen[9] == 5);

  unload(id);
  EXPECT("unload waits for the background job and leaves no registration", seen[12] == 1 && tracked_count(id) == 0);
  in::feed_key_down(0x77, 26, false, 0, 2.0, 0);
  in::dispatch_events(in::events());
  in::process_events(in::events());
  wire::send(wire_id, 6, 0, 0);
  wire::dispatch();
  channel.bytes = "more";
  stream::tick(0.0);
  stream::close(s);
  stream::tick(0.0);
  EXPECT("after unload no input, named-event, wire or stream callback runs",
         seen[0] == 1 && seen[2] == 1 && seen[4] == 1 && seen[10] == 4 && seen[11] == 0);
  net::udp_send(sender, "127.0.0.1", (u16)udp, "again", 5);
  char buffer[16];
  i64 got = 0;
  const bool waiting = vorn::test::wait_until([&] { return (got = net::udp_receive(handles[4], buffer, 16, nullptr, 0, nullptr)) > 0; }, ticks);
  const u32 second = net::tcp_connect("127.0.0.1", (u16)tcp);
  u32 accepted = 0;
  const bool pending = vorn::test::wait_until([&] { return (accepted = net::tcp_accept(handles[3])) != 0; }, ticks);
  EXPECT("the socket's datagram and the server's client now wait for the engine: the callbacks are gone",
         waiting && got == 5 && pending && seen[8] == 1 && seen[6] == 1);
  for (u32 h : {client, second, accepted}) stream::close(h);
  net::tcp_close(handles[3]);
  net::udp_close(handles[4]);
  net::udp_close(sender);
  stream::tick(0.0);
}

// A job still running when its plugin is unloaded: it waits for the plugin's shutdown, so
// only an unload that waits for it sees it end before the library goes.
void unload_waits_for_running_job() {
  const bool own = !tasks::initialized();
  if (own) tasks::init();
  if (tasks::thread_count() <= 1) {
    // Without a worker `tasks_run` runs the job through before it answers: none is left running.
    VORN_SKIP("plugin.tables", "tasks_run: unload waits for a job still running", "the task pool has no worker thread");
    if (own) tasks::shutdown();
    return;
  }
  {
    ScopedHost host;
    Project project;
    const u32 id = core::id32("plugin.gated");
    load(project.copy("libvorn_test_plugin.so", "libgated.so").c_str(), id, id);
    auto start = symbol<void (*)(int*)>(id, "vorn_test_plugin_gated_job");
    int done = 0;
    if (start) start(&done);
    EXPECT("the job waits for the plugin's shutdown, tracked as its registration",
           start && __atomic_load_n(&done, __ATOMIC_SEQ_CST) == 0 && tracked_count(id) == 1);
    unload(id);
    EXPECT("unload ran the shutdown and waited for the job to end", __atomic_load_n(&done, __ATOMIC_SEQ_CST) == 1);
  }
  if (own) tasks::shutdown();
}

void _vorn_test_register_plugin_tables_services() {
  using vorn::test::register_test;
  register_test("plugin.tables", "stream: writes and what is pending", stream_writes);
  register_test("plugin.tables", "input: views, injected events, the graph, named events, listeners", input_table_cases);
  register_test("plugin.tables", "edit: page rows, cursors, copies, dead buffers", edit_table_cases);
  register_test("plugin.tables", "assets_mesh_content: a glTF with an embedded PNG", mesh_content_table);
  register_test("plugin.tables", "io: files, listings, images, os", io_table_cases);
  register_test("plugin.tables", "net and process: ports, argument lists, options", net_process_tables);
  register_test("plugin.tables", "random: seeds, ranges, states", random_table_cases);
  register_test("plugin.tables", "loc, plot and marks: missing names, units, ranges", loc_marks_plot);
  register_test("plugin.tables", "set and toggle: lists, indices, dead handles", set_toggle_tables);
  register_test("plugin.tables", "settings and strings: types, lengths, refusals", settings_strings_tables);
  register_test("plugin.tables", "tasks and wire: jobs, handlers", tasks_wire_tables);
  register_test("plugin.tables", "services: live and dead sets and toggles, null texts and lengths, counts past a range", services_other_halves);
  register_test("plugin.tables", "the service tables through the test plugin", services_through_plugin);
  register_test("plugin.tables", "stream: data and close callbacks", stream_callbacks);
  register_test("plugin.tables", "unload removes listeners, handlers and callbacks and waits for jobs", unload_removes_everything);
  register_test("plugin.tables", "tasks_run: unload waits for a job still running", unload_waits_for_running_job);
}
VORN_TEST_REGISTRAR(_vorn_test_register_plugin_tables_services);

}}  // namespace VORN_UNIT

}  // namespace vorn::plugin::services_test
