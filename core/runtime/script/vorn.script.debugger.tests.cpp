#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "core/runtime/core/vn/memory.h"
#include "core/runtime/lib/wren/wren.h"
extern "C" {
#include "core/runtime/lib/wren/wren_vm.h"
}
#include "core/runtime/script/vorn.script.debugger.h"
#include "core/runtime/strings/vorn.strings.intern.h"
#include "core/runtime/vn/vorn.vn.h"
#include "core/runtime/blocks/vorn.blocks.h"
#include "core/runtime/vorn.config.h"
#include "core/runtime/test/vorn.test.support.h"

namespace { namespace VORN_UNIT {

VORN_TEST_SUITE("script.debugger");

namespace {

using namespace vorn::script;

WrenVM* new_vm() {
  WrenConfiguration config;
  wrenInitConfiguration(&config);
  config.debuggerEnabled = 1;
  return wrenNewVM(&config);
}

bool connects(int port) {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons((uint16_t)port);
  bool ok = connect(fd, (sockaddr*)&address, sizeof(address)) == 0;
  close(fd);
  return ok;
}

using vorn::test::free_port;

// Every byte the VM sent to a client's end so far; the VM runs on this thread, so nothing is
// still on its way.
std::string drain(int fd) {
  std::string got;
  char buffer[8192];
  for (;;) {
    ssize_t n = recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
    if (n <= 0) break;
    got.append(buffer, (size_t)n);
  }
  return got;
}

// The replies in a client's bytes, each as "<event>: <payload of its frames>"; "<cut>" ends
// a list whose last frame is incomplete.
std::vector<std::string> replies(const std::string& bytes) {
  std::vector<std::string> out;
  std::string payload;
  size_t at = 0;
  while (at < bytes.size()) {
    int id = 0, event = 0, length = 0, final = 0, used = 0;
    const char* head = bytes.c_str() + at;
    if (sscanf(head, "id: %d\n%n", &id, &used) == 1) head += used;
    if (sscanf(head, "event: %d\nlength: %d\nfinal: %d\n%n", &event, &length, &final, &used) != 3 ||
        (size_t)(head - bytes.c_str()) + (size_t)used + (size_t)length > bytes.size()) {
      out.push_back("<cut>");
      break;
    }
    head += used;
    payload.append(head, (size_t)length);
    at = (size_t)(head - bytes.c_str()) + (size_t)length;
    if (final) {
      out.push_back(std::to_string(event) + ": " + payload);
      payload.clear();
    }
  }
  return out;
}

// One row as a client reads it.
std::string wire_row(const std::string& name, const std::string& type, const std::string& reference,
                     const std::string& text) {
  return name + "|" + type + "|" + reference + "|" + std::to_string(text.size()) + "|" + text + "\n";
}

// Puts the host's debugger state back after a case: no request, not the release runtime,
// the configuration's values as they were.
struct HostScope {
  bool config = vorn::config::initialized() && debugger::register_config();
  bool enabled = config && vorn::config::get_bool(debugger::kEnabledKey, false);
  f64 port = config ? vorn::config::get_number(debugger::kPortKey, debugger::kDefaultPort) : 0;
  ~HostScope() {
    debugger::set_request({});
    debugger::set_release(false);
    debugger::reset();
    if (config) {
      vorn::config::set_bool(debugger::kEnabledKey, enabled);
      vorn::config::set_number(debugger::kPortKey, port);
    }
  }
};

void register_host() {
  vorn::test::register_test("script.debugger", "the command-line flag", [] {
    struct Case {
      const char* line;
      bool asked;
      i32 port;
    };
    const Case cases[] = {
        {"", false, 0},
        {"vorn run", false, 0},
        {"vorn run --debugger", true, 0},
        {"vorn --debugger run", true, 0},
        {"vorn run --debugger=9123", true, 9123},
        {"vorn run \"--debugger=9124\"", true, 9124},
        {"vorn run --debugger=0", true, 0},
        {"vorn run --debugger=70000", true, 0},
        {"vorn run --debugger=12ab", true, 0},
        {"vorn run --debuggers", false, 0},
        {"vorn run --no--debugger", false, 0},
        {"vorn run --run-tests=x--debugger", false, 0},
    };
    for (const Case& c : cases) {
      debugger::Request r = debugger::parse_command_line(c.line);
      std::string what = std::string("`") + c.line + "` asks " + (c.asked ? "with port " + std::to_string(c.port) : "nothing");
      EXPECT(what.c_str(), r.asked == c.asked && r.port == c.port);
    }
    EXPECT("no command line asks nothing", !debugger::parse_command_line(nullptr).asked);
  });

  vorn::test::register_test("script.debugger", "off unless asked for", [] {
    HostScope scope;
    debugger::set_request({});
    debugger::Settings plain = debugger::read_settings();
    EXPECT("a plain run does not listen", !plain.enabled);
    debugger::reset();
    WrenVM* vm = new_vm();
    EXPECT("listen refuses when off", !debugger::listen(vm) && !wrenDebuggerIsListening(vm));
    debugger::poll(vm);
    EXPECT("polling stays off", !wrenDebuggerIsListening(vm));
    wrenFreeVM(vm);

    // Switched off, the VM lets a client already attached go and runs past its breakpoint.
    debugger::reset();
    vm = new_vm();
    int ends[2];
    if (socketpair(AF_UNIX, SOCK_STREAM, 0, ends) == 0) {
      wrenDebuggerAddBreakpoint(vm, "debugger_off", 2);
      wrenDebuggerAttach(vm, ends[0]);
      send(ends[1], "cont\n", 5, MSG_NOSIGNAL);
      EXPECT("switched off, the VM lets its client go", !debugger::listen(vm) && !wrenDebuggerHasClient(vm));
      const WrenInterpretResult ran = wrenInterpret(vm, "debugger_off", "var a = 1\nvar b = 2\n");
      EXPECT("and does not stop at a breakpoint: the client is sent nothing",
             ran == WREN_RESULT_SUCCESS && drain(ends[1]).empty());
      close(ends[1]);
    } else {
      VORN_SKIP("script.debugger", "off unless asked for", "socketpair failed: an attached client is not tried");
    }
    wrenFreeVM(vm);

    // The flag turns it on, on its port, bound to loopback; a client reaches it.
    int port = free_port();
    debugger::set_request({true, port});
    debugger::Settings flagged = debugger::read_settings();
    EXPECT("the flag turns it on with its port", flagged.enabled && flagged.port == port);
    debugger::reset();
    vm = new_vm();
    bool open = debugger::listen(vm);
    sockaddr_in address{};
    socklen_t length = sizeof(address);
    bool loopback = open && getsockname(vm->debug.listenSocket, (sockaddr*)&address, &length) == 0 &&
                    address.sin_addr.s_addr == htonl(INADDR_LOOPBACK) && ntohs(address.sin_port) == port;
    EXPECT("with the flag the listener opens on loopback at that port", loopback);
    EXPECT("a client reaches it", open && connects(port));
    EXPECT("a second listen gives the same answer", debugger::listen(vm) == open);
    wrenFreeVM(vm);

    // The host's next VM, set up through init, reads the settings again and opens its own listener.
    int next_port = free_port();
    debugger::set_request({true, next_port});
    vm = new_vm();
    debugger::init(vm);
    const bool next_open = debugger::listen(vm);
    EXPECT("a VM set up after the first listens on its own",
           next_open && wrenDebuggerIsListening(vm) && connects(next_port));
    wrenFreeVM(vm);

    // A port another socket listens on: the debugger stays off.
    {
      int taken = socket(AF_INET, SOCK_STREAM, 0);
      sockaddr_in at{};
      at.sin_family = AF_INET;
      at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      socklen_t size = sizeof(at);
      const bool holding = bind(taken, (sockaddr*)&at, sizeof(at)) == 0 && listen(taken, 1) == 0 &&
                           getsockname(taken, (sockaddr*)&at, &size) == 0;
      debugger::set_request({true, ntohs(at.sin_port)});
      debugger::reset();
      vm = new_vm();
      EXPECT("a port in use leaves the debugger off", holding && !debugger::listen(vm) && !wrenDebuggerIsListening(vm));
      wrenFreeVM(vm);
      close(taken);
      debugger::set_request({true, port});
    }

    // The release runtime never listens, whatever asks.
    debugger::set_release(true);
    EXPECT("never under the release runtime", !debugger::read_settings().enabled);
    debugger::reset();
    vm = new_vm();
    EXPECT("and listen refuses there", !debugger::listen(vm) && !wrenDebuggerIsListening(vm));
    wrenFreeVM(vm);
  });

  vorn::test::register_test("script.debugger", "the project configuration", [] {
    HostScope scope;
    if (!scope.config) {
      VORN_SKIP("script.debugger", "the project configuration", "configurations do not run in this process");
      return;
    }
    debugger::set_request({});
    EXPECT("\"vorn.debugger\" is registered, off and on 8089",
               vorn::config::has_config(debugger::kConfigName) && !debugger::read_settings().enabled &&
                   vorn::config::get_number(debugger::kPortKey, 0) == debugger::kDefaultPort);
    EXPECT("registering again keeps the one config", debugger::register_config());
    int port = free_port();
    std::string text = "vorn = { debugger = { enabled = true port = " + std::to_string(port) + " } }\n";
    vorn::config::apply_text("project.config.vn", text.c_str(), text.size());
    debugger::Settings s = debugger::read_settings();
    EXPECT("the project config turns it on and moves its port", s.enabled && s.port == port);
    debugger::set_request({true, 0});
    EXPECT("a bare flag keeps the configured port", debugger::read_settings().port == port);
    debugger::set_request({});
    vorn::config::set_number(debugger::kPortKey, 70000);
    EXPECT("a port out of range falls back to 8089",
               debugger::read_settings().port == debugger::kDefaultPort);
    vorn::config::set_bool(debugger::kEnabledKey, false);
    EXPECT("and the config turns it off again", !debugger::read_settings().enabled);
  });
}

const char* kBlockText = R"(block = {
  fields = [
    { name = "hp" type = "number" }
    { name = "pos" type = "f32vec2" }
    { name = "marks" type = "[number]" }
    { name = "key" type = "id64" }
    { name = "guid" type = "uuid" }
  ]
})";

// The string table and the block store with the test's block type for one case.
struct BlockScope {
  bool owns_strings = !vorn::strings::initialized();
  bool owns_blocks = !vorn::blocks::initialized();
  vorn::ID32 type = 0;
  BlockScope() {
    if (owns_strings) vorn::strings::init();
    if (owns_blocks) vorn::blocks::init();
    type = vorn::strings::add("vorn: script/debugger_test.block");
    if (!vorn::blocks::has_block(type)) vorn::blocks::define(type, kBlockText, strlen(kBlockText));
  }
  ~BlockScope() {
    if (owns_blocks) vorn::blocks::shutdown();
    if (owns_strings) vorn::strings::shutdown();
  }
};

std::string ref(u32 block, u32 instance, i32 field, i32 element) {
  char text[96];
  snprintf(text, sizeof(text), "BField(%x,%x,%i,%i)", block, instance, field, element);
  return text;
}

bool set(WrenVM* vm, const std::string& reference, const char* name, const char* value) {
  return debugger::set_var(vm, reference.c_str(), name, value, (int)strlen(value));
}

// A setVar text read as a value of `type`, as the debugger reads what a client typed.
bool read_value(const std::string& text, vorn::blocks::BlockFieldType type, vorn::blocks::BlockFieldValue& v) {
  const std::string root = "root = " + text;
  vorn::VNParser parser(vorn::strings::add("<debugger test>"), root.c_str(), root.size());
  v.type = type;
  return parser.errors.count == 0 && debugger::debug_get_value(parser.root["root"], v);
}

void register_blocks() {
  vorn::test::register_test("script.debugger", "block describers", [] {
    using namespace vorn::blocks;
    u32 b = 0, i = 0;
    i32 f = 0, e = 0;
    EXPECT("a BField reference is read", debugger::parse_reference(nullptr, "BField(1a,2b,3,-1)", &b, &i, &f, &e) &&
                                           b == 0x1a && i == 0x2b && f == 3 && e == -1);
    EXPECT("other text is not the host's", !debugger::parse_reference(nullptr, "FFFC000012345678", &b, &i, &f, &e));

    BlockScope scope;
    WrenVM* vm = new_vm();
    BlockStruct block = create(scope.type);
    BlockInstance row = add(block);
    i32 pos = get_field_index(block, vorn::strings::add("pos"));
    i32 marks = get_field_index(block, vorn::strings::add("marks"));
    i32 key = get_field_index(block, vorn::strings::add("key"));
    i32 guid = get_field_index(block, vorn::strings::add("guid"));
    std::string whole = ref(block, row, -1, -1);

    EXPECT("setVar of a vector field by name", set(vm, whole, "pos", "[1, 2]") &&
                                                 field_value_at(block, row, pos, 0).as.f32vec2 == glm::vec2(1, 2));
    EXPECT("a vector of the wrong size changes nothing", !set(vm, whole, "pos", "[5]") &&
                                                           field_value_at(block, row, pos, 0).as.f32vec2 == glm::vec2(1, 2));
    EXPECT("setVar of an array field resizes it",
               set(vm, whole, "marks", "[1, 2, 3, 4, 5]") && field_array_count(block, row, marks) == 5 &&
                   field_value_at(block, row, marks, 4).as.float64 == 5);
    EXPECT("setVar of one element", set(vm, ref(block, row, marks, -1), "[1]", "9") &&
                                      field_value_at(block, row, marks, 1).as.float64 == 9);
    EXPECT("an element name must be an index", !set(vm, ref(block, row, marks, -1), "one", "9"));
    EXPECT("id64 of a text, then of the empty text", set(vm, whole, "key", "\"abc\"") &&
                                                       field_value_at(block, row, key, 0).as.id64 != 0 &&
                                                       set(vm, whole, "key", "\"\"") &&
                                                       field_value_at(block, row, key, 0).as.id64 == 0);
    EXPECT("a uuid of 35 characters changes nothing",
               !set(vm, whole, "guid", "\"00000000-0000-0000-0000-00000000000\"") &&
                   field_value_at(block, row, guid, 0).as.uuid == vorn::core::UUID{});
    EXPECT("text that is not VN changes nothing", !set(vm, whole, "pos", "[1, ") &&
                                                    field_value_at(block, row, pos, 0).as.f32vec2 == glm::vec2(1, 2));
    EXPECT("an unknown field name is not handled", !set(vm, whole, "nope", "1"));
    EXPECT("no name is not handled", !debugger::set_var(vm, whole.c_str(), nullptr, "1", 1));
    EXPECT("an empty value text is null: it clears an id64, a number refuses it",
           set(vm, whole, "key", "\"abc\"") && set(vm, whole, "key", "") &&
               field_value_at(block, row, key, 0).as.id64 == 0 && !set(vm, whole, "hp", ""));

    vn::Array<char> text(vn::default_allocator());
    debugger::field_text(block, row, marks, -1, text);
    EXPECT("an array field's text lists its elements",
           std::string(text.items, (size_t)vn::array::size(text)) == "[1, 9, 3, 4, 5]");
    EXPECT("varDetail of an array field answers its elements",
               debugger::var_detail(vm, ref(block, row, marks, -1).c_str()));
    EXPECT("varDetail of a whole instance lets the VM go on", !debugger::var_detail(vm, whole.c_str()));

    // A script object of the class BlockInstance stands for the whole instance.
    char source[256];
    snprintf(source, sizeof(source),
             "class BlockInstance {\n  construct new(b, i) {\n    _block = b\n    _instance = i\n  }\n}\n"
             "var I = BlockInstance.new(%u, %u)\n",
             (unsigned)block, (unsigned)row);
    wrenInterpret(vm, "blocks_test", source);
    wrenEnsureSlots(vm, 1);
    wrenGetVariable(vm, "blocks_test", "I", 0);
    WrenHandle* handle = wrenGetSlotHandle(vm, 0);
    bool is_object = false;
    char bits[32];
    snprintf(bits, sizeof(bits), "%llX", (unsigned long long)wrenGetHandleBits(vm, handle, &is_object));
    EXPECT("a BlockInstance object is read", debugger::parse_reference(vm, bits, &b, &i, &f, &e) &&
                                               b == (u32)block && i == row && f == -1 && e == -1);
    EXPECT("setVar through the object", set(vm, bits, "hp", "7") &&
                                          field_value_at(block, row, get_field_index(block, vorn::strings::add("hp")), 0).as.float64 == 7);
    wrenReleaseHandle(vm, handle);

    // The object's numbers as handles: whole numbers from 1 to 2^32 - 1, truncated.
    wrenInterpret(vm, "blocks_test",
                  "var Refs = [BlockInstance.new(1, 1), BlockInstance.new(0, 1), BlockInstance.new(1, 0),\n"
                  "  BlockInstance.new(4294967295, 4294967295), BlockInstance.new(4294967296, 1),\n"
                  "  BlockInstance.new(1, 4294967296), BlockInstance.new(2.5, 3.75), BlockInstance.new(-1, 2)]\n");
    struct Object {
      bool read;
      u32 block, instance;
    } const objects[] = {{true, 1, 1},  {false, 0, 0}, {false, 0, 0}, {true, 0xffffffffu, 0xffffffffu},
                         {false, 0, 0}, {false, 0, 0}, {true, 2, 3},  {false, 0, 0}};
    wrenEnsureSlots(vm, 2);
    wrenGetVariable(vm, "blocks_test", "Refs", 0);
    for (int k = 0; k < (int)(sizeof objects / sizeof objects[0]); k++) {
      const Object& o = objects[k];
      wrenGetListElement(vm, 0, k, 1);
      WrenHandle* item = wrenGetSlotHandle(vm, 1);
      snprintf(bits, sizeof(bits), "%llX", (unsigned long long)wrenGetHandleBits(vm, item, &is_object));
      b = i = 0;
      f = e = 5;
      const bool read = debugger::parse_reference(vm, bits, &b, &i, &f, &e);
      EXPECT("BlockInstance object " + std::to_string(k) + (o.read ? " is read" : " is not the host's"),
             read == o.read && (!read || (b == o.block && i == o.instance && f == -1 && e == -1)));
      wrenReleaseHandle(vm, item);
    }

    // A removed row of a live block takes no value and reports none.
    const BlockInstance gone = add(block);
    remove(block, gone);
    const i32 hp = get_field_index(block, vorn::strings::add("hp"));
    EXPECT("a removed row is not set", !set(vm, ref(block, gone, -1, -1), "hp", "1") &&
                                           field_value_at(block, row, hp, 0).as.float64 == 7);

    destroy(block);
    EXPECT("a destroyed block is not set", !set(vm, whole, "hp", "1"));
    wrenFreeVM(vm);
  });
}
const char* kOwnerText = R"(block = {
  fields = [
    { name = "child" type = "object" }
    { name = "route" type = "link" }
    { name = "level" type = "number" }
  ]
})";

// A debugger client's end of a socket pair attached to the VM: the rows the host sent it.
struct SentRows {
  WrenVM* vm;
  int ends[2] = {-1, -1};
  explicit SentRows(WrenVM* v) : vm(v) {
    if (socketpair(AF_UNIX, SOCK_STREAM, 0, ends) == 0) wrenDebuggerAttach(vm, ends[0]);
  }
  ~SentRows() { detach(); }
  // Before the VM is freed: the VM forgets the socket and both ends close.
  void detach() {
    if (ends[0] < 0) return;
    vm->debug.clientSocket = -1;
    close(ends[0]);
    close(ends[1]);
    ends[0] = ends[1] = -1;
  }
  bool ok() const { return ends[0] >= 0; }
  // Rows sent since the last call as "name|type|reference|text", one a line. A row longer
  // than a frame pushes them out; frame headers are left out.
  std::string take() {
    wrenDebuggerSendVariable(vm, 4, "end", "-", "0", std::string(5000, '.').c_str());
    std::string got;
    char buffer[8192];
    for (;;) {
      ssize_t n = recv(ends[1], buffer, sizeof buffer, MSG_DONTWAIT);
      if (n <= 0) break;
      got.append(buffer, (size_t)n);
    }
    std::string out;
    size_t at = got.find("final: 0\n");
    at = at == std::string::npos ? got.size() : at + 9;
    while (at < got.size() && got.compare(at, 4, "end|") != 0) {
      size_t bars[4];
      size_t from = at;
      for (size_t& b : bars) {
        b = got.find('|', from);
        if (b == std::string::npos) return out + "<cut>";
        from = b + 1;
      }
      const size_t length = std::stoul(got.substr(bars[2] + 1, bars[3] - bars[2] - 1));
      out += got.substr(at, bars[2] - at) + "|" + got.substr(bars[3] + 1, length) + "\n";
      at = bars[3] + 1 + length + 1;
    }
    // What the pushing row left in the frame is dropped with a fresh attach.
    vm->debug.clientSocket = -1;
    wrenDebuggerAttach(vm, ends[0]);
    return out;
  }
};

void register_children() {
  vorn::test::register_test("script.debugger", "what a client is sent of child blocks, links and handles", [] {
    using namespace vorn::blocks;
    BlockScope scope;
    const vorn::ID32 owner_type = vorn::strings::add("vorn: script/debugger_owner.block");
    if (!has_block(owner_type)) define(owner_type, kOwnerText, strlen(kOwnerText));
    WrenVM* vm = new_vm();
    SentRows sent(vm);
    if (!sent.ok()) {
      VORN_SKIP("script.debugger", "child blocks", "socketpair failed");
      wrenFreeVM(vm);
      return;
    }
    BlockStruct owner = create(owner_type);
    BlockInstance oi = add(owner);
    const i32 child = get_field_index(owner, vorn::strings::add("child"));
    const i32 route = get_field_index(owner, vorn::strings::add("route"));
    const i32 level = get_field_index(owner, vorn::strings::add("level"));
    EXPECT("a child field with no block has nothing to show",
           debugger::var_detail(vm, ref(owner, oi, child, -1).c_str()) && sent.take().empty());
    EXPECT("and takes no value", !set(vm, ref(owner, oi, child, -1), "hp", "1"));

    BlockStruct empty = create(scope.type);
    field_set<BlockStruct>(owner, oi, child, -1, empty);
    EXPECT("a child block with no rows shows nothing and takes no value",
           debugger::var_detail(vm, ref(owner, oi, child, -1).c_str()) &&
               !set(vm, ref(owner, oi, child, -1), "hp", "1") && sent.take().empty());

    BlockStruct kid = create(scope.type);
    BlockInstance ki = add(kid);
    const i32 hp = get_field_index(kid, vorn::strings::add("hp"));
    field_set<BlockStruct>(owner, oi, child, -1, kid);
    set_handle(kid, ki, vorn::strings::add("hero"));
    EXPECT("a child field shows the child's rows",
           !debugger::var_detail(vm, ref(owner, oi, child, -1).c_str()) &&
               sent.take() == "block type|BlockTypeID|0|[source: vorn: script/debugger_test.block, type: ---]\n"
                              "block handle|BlockHandle|0|hero\n" +
                                  ("hp|number|" + ref(kid, ki, 0, -1) + "|0\n") +
                                  ("pos|f32vec2|" + ref(kid, ki, 1, -1) + "|[0 0]\n") +
                                  ("marks|List|" + ref(kid, ki, 2, -1) + "|[]\n") +
                                  ("key|id64|" + ref(kid, ki, 3, -1) + "|\"0x0\"\n") +
                                  ("guid|uuid|" + ref(kid, ki, 4, -1) + "|null\n"));
    EXPECT("a child's field is set through its parent's row",
           set(vm, ref(owner, oi, child, -1), "hp", "9") && field_value_at(kid, ki, hp, 0).as.float64 == 9 &&
               sent.take() == "hp|number|" + ref(kid, ki, hp, -1) + "|9\n");
    EXPECT("a child field itself takes no value", !set(vm, ref(owner, oi, -1, -1), "child", "{}"));

    BlockFieldValue two;
    two.type = BlockFieldType::link;
    vn::Array<vorn::core::UUID> path(vn::default_allocator());
    vn::array::push(path, vorn::core::uuid_parse("0f1e2d3c-4b5a-4978-8695-a4b3c2d1e0f9"));
    vn::array::push(path, vorn::core::UUID{});
    two.as.link = BlockLink{};
    two.as.link.address = make_address(path);
    field_set_value(owner, oi, route, -1, two);
    field_set<f64>(owner, oi, level, -1, 3);
    set_handle(owner, oi, 77);
    EXPECT("a plain field's row shows its whole instance, a link of two steps on one line",
           !debugger::var_detail(vm, ref(owner, oi, level, -1).c_str()) &&
               sent.take() == "block type|BlockTypeID|0|[source: vorn: script/debugger_owner.block, type: ---]\n"
                              "block handle|BlockHandle|0|77\n" +
                                  ("child|Instance|" + ref(owner, oi, child, -1) +
                                   "|{\r\r\rguid = null, \rhp = 9, \rkey = \"0x0\", \rmarks = [], \rpos = [0 0]\r}\n") +
                                  ("route|link|" + ref(owner, oi, route, -1) +
                                   "|[\r\r\r\"0f1e2d3c-4b5a-4978-8695-a4b3c2d1e0f9\", \r\"00000000-0000-0000-0000-000000000000\"\r]\n") +
                                  ("level|number|" + ref(owner, oi, level, -1) + "|3\n"));

    EXPECT("an array given a number, or a list of a wrong element, stays as it was",
           !set(vm, ref(kid, ki, -1, -1), "marks", "5") && !set(vm, ref(kid, ki, -1, -1), "marks", "[1, \"x\"]") &&
               field_array_count(kid, ki, 2) == 0);
    EXPECT("an array set whole answers its new row",
           set(vm, ref(kid, ki, -1, -1), "marks", "[1, 9, 3]") &&
               sent.take() == "marks|List|" + ref(kid, ki, 2, -1) + "|[1, 9, 3]\n");
    EXPECT("an array field's rows are its elements, each with its own reference",
           debugger::var_detail(vm, ref(kid, ki, 2, -1).c_str()) &&
               sent.take() == "[0]|number|" + ref(kid, ki, 2, 0) + "|1\n[1]|number|" + ref(kid, ki, 2, 1) +
                                  "|9\n[2]|number|" + ref(kid, ki, 2, 2) + "|3\n");
    destroy(kid);
    destroy(empty);
    EXPECT("a destroyed block's row says so",
           !debugger::var_detail(vm, ref(kid, ki, -1, -1).c_str()) &&
               sent.take() == "invalid|error|0|Invalid block or instance, was it destroyed?\n");
    destroy(owner);
    sent.detach();
    wrenFreeVM(vm);
  });

  vorn::test::register_test("script.debugger", "a client of a stopped VM reads and sets block fields", [] {
    using namespace vorn::blocks;
    BlockScope scope;
    WrenVM* vm = new_vm();
    debugger::init(vm);
    int ends[2];
    if (socketpair(AF_UNIX, SOCK_STREAM, 0, ends) != 0) {
      VORN_SKIP("script.debugger", "a client of a stopped VM reads and sets block fields", "socketpair failed");
      wrenFreeVM(vm);
      return;
    }
    BlockStruct block = create(scope.type);
    BlockInstance row = add(block);
    const i32 hp = get_field_index(block, vorn::strings::add("hp"));
    field_set<f64>(block, row, hp, -1, 3);
    set_handle(block, row, 91);
    wrenDebuggerAddBreakpoint(vm, "debugger_stop", 2);
    wrenDebuggerAttach(vm, ends[0]);
    // Queued before the run: the VM serves them once stopped, then goes on.
    const std::string commands = "varDetail " + ref(block, row, hp, -1) + "\nsetVar " + ref(block, row, -1, -1) +
                                 "|hp|2|42\ncont\n";
    send(ends[1], commands.data(), commands.size(), MSG_NOSIGNAL);
    const WrenInterpretResult ran = wrenInterpret(vm, "debugger_stop", "var a = 1\nvar b = 2\n");
    const std::vector<std::string> got = replies(drain(ends[1]));
    const std::vector<std::string> expected = {
        "1: stopped 3\n",
        "4: " + wire_row("block type", "BlockTypeID", "0", "[source: vorn: script/debugger_test.block, type: ---]") +
            wire_row("block handle", "BlockHandle", "0", "91") + wire_row("hp", "number", ref(block, row, 0, -1), "3") +
            wire_row("pos", "f32vec2", ref(block, row, 1, -1), "[0 0]") +
            wire_row("marks", "List", ref(block, row, 2, -1), "[]") +
            wire_row("key", "id64", ref(block, row, 3, -1), "\"0x0\"") +
            wire_row("guid", "uuid", ref(block, row, 4, -1), "null"),
        "4: " + wire_row("hp", "number", ref(block, row, hp, -1), "42"),
    };
    std::string shown;
    for (const std::string& reply : got) shown += "[" + reply + "]";
    EXPECT("varDetail answers the instance's rows, setVar the field's new row (got " + shown + ")",
           ran == WREN_RESULT_SUCCESS && got == expected);
    EXPECT("and the field holds what the client set", field_value_at(block, row, hp, 0).as.float64 == 42);
    destroy(block);
    wrenFreeVM(vm);
    close(ends[1]);
  });
}

void register_values() {
  vorn::test::register_test("script.debugger", "setVar numbers for integer fields", [] {
    using vorn::blocks::BlockFieldType;
    BlockScope scope;
    // A number that no 64 bits hold is refused (its conversion would be undefined); one that
    // they hold is truncated and wraps to the field's width, as before.
    struct Row {
      const char* text;
      BlockFieldType type;
      bool taken;
      u64 bits;
    } rows[] = {
        {"1e300", BlockFieldType::int8, false, 0},
        {"-1e300", BlockFieldType::int32, false, 0},
        {"1e19", BlockFieldType::int64, true, 10000000000000000000ull},
        {"1e20", BlockFieldType::uint64, false, 0},
        {"1e19", BlockFieldType::uint64, true, 10000000000000000000ull},
        {"-1", BlockFieldType::uint64, true, ~0ull},
        {"200", BlockFieldType::int8, true, (u64)(u8)(i8)-56},
        {"-2.75", BlockFieldType::int16, true, (u64)(u16)(i16)-2},
        {"-9.223372036854776e18", BlockFieldType::int64, true, 0x8000000000000000ull},
        {"-9.223372036854778e18", BlockFieldType::int64, false, 0},
        {"1e400", BlockFieldType::int8, false, 0},
        {"-1e400", BlockFieldType::int64, false, 0},
        {"1.8446744073709552e19", BlockFieldType::uint64, false, 0},
        {"1.844674407370955e19", BlockFieldType::uint64, true, 18446744073709549568ull},
        {"[1, 1e300]", BlockFieldType::i32vec2, false, 0},
        {"[1e400, 2]", BlockFieldType::i16vec2, false, 0},
        {"[1e300, 2]", BlockFieldType::u8vec2, false, 0},
    };
    for (const Row& r : rows) {
      vorn::blocks::BlockFieldValue v;
      bool taken = read_value(r.text, r.type, v);
      u64 bits = 0;
      switch (r.type) {
        case BlockFieldType::int8: bits = (u8)v.as.int8; break;
        case BlockFieldType::int16: bits = (u16)v.as.int16; break;
        case BlockFieldType::int64: bits = (u64)v.as.int64; break;
        case BlockFieldType::uint64: bits = v.as.uint64; break;
        default: break;
      }
      EXPECT(std::string("setVar ") + r.text + (r.taken ? " is taken" : " is refused"),
             taken == r.taken && (!taken || bits == r.bits));
    }
  });

  vorn::test::register_test("script.debugger", "setVar text for each field type", [] {
    using vorn::blocks::BlockFieldType;
    BlockScope scope;
    // The text a client types, read as the field's type and written back as the value writer
    // shows it; nullptr where the text is refused. Distinct values in every slot show a swap.
    const char* kGuid = "\"0f1e2d3c-4b5a-4978-8695-a4b3c2d1e0f9\"";
    struct Row {
      BlockFieldType type;
      const char* text;
      const char* shown;
    } rows[] = {
        {BlockFieldType::boolean, "true", "true"},
        {BlockFieldType::boolean, "false", "false"},
        {BlockFieldType::boolean, "1", nullptr},
        {BlockFieldType::int8, "-7", "-7"},
        {BlockFieldType::uint8, "250", "250"},
        {BlockFieldType::int16, "-30000", "-30000"},
        {BlockFieldType::uint16, "65535", "65535"},
        {BlockFieldType::int32, "-2000000000", "-2000000000"},
        {BlockFieldType::uint32, "4000000000", "4000000000"},
        {BlockFieldType::int64, "-12345678901", "-12345678901"},
        {BlockFieldType::uint64, "12345678901", "12345678901"},
        {BlockFieldType::int8, "\"3\"", nullptr},
        {BlockFieldType::uint8, "\"3\"", nullptr},
        {BlockFieldType::int16, "false", nullptr},
        {BlockFieldType::uint16, "true", nullptr},
        {BlockFieldType::int32, "[1]", nullptr},
        {BlockFieldType::uint32, "null", nullptr},
        {BlockFieldType::int64, "\"-1\"", nullptr},
        {BlockFieldType::uint64, "{}", nullptr},
        {BlockFieldType::float32, "1.5", "1.5"},
        {BlockFieldType::float32, "\"1.5\"", nullptr},
        {BlockFieldType::float64, "-0.125", "-0.125"},
        {BlockFieldType::number, "2.25", "2.25"},
        {BlockFieldType::number, "false", nullptr},
        {BlockFieldType::string, "\"h\xc3\xa9llo\"", "\"h\xc3\xa9llo\""},
        {BlockFieldType::string, "null", "null"},
        {BlockFieldType::string, "\"\"", "null"},
        {BlockFieldType::string, "5", nullptr},
        {BlockFieldType::id32, "\"walk\"", "\"walk\""},
        {BlockFieldType::id32, "[\"walk\"]", nullptr},
        {BlockFieldType::asset, "\"vorn: sprites/hero.png\"", "\"vorn: sprites/hero.png\""},
        {BlockFieldType::asset, "null", "null"},
        {BlockFieldType::asset, "7", nullptr},
        {BlockFieldType::option, "\"red\"", "\"red\""},
        {BlockFieldType::option, "null", nullptr},
        {BlockFieldType::id64, "\"a\"", "\"0xaf63dc4c8601ec8c\""},
        {BlockFieldType::id64, "null", "\"0x0\""},
        {BlockFieldType::id64, "12", nullptr},
        {BlockFieldType::uuid, kGuid, kGuid},
        {BlockFieldType::uuid, "null", "null"},
        {BlockFieldType::uuid, "\"\"", "null"},
        {BlockFieldType::uuid, "[1]", nullptr},
        {BlockFieldType::link, "null", "null"},
        {BlockFieldType::link, "[]", "[\n]"},
        {BlockFieldType::link, "\"0f1e2d3c-4b5a-4978-8695-a4b3c2d1e0f9\"", nullptr},
        {BlockFieldType::link, "[3]", nullptr},
        {BlockFieldType::link, "[\"0f1e2d3c\"]", nullptr},
        {BlockFieldType::i8vec2, "[-1, 2]", "[-1 2]"},
        {BlockFieldType::u16vec3, "[1, 2, 60000]", "[1 2 60000]"},
        {BlockFieldType::i32vec4, "[1, -2, 3, -4]", "[1 -2 3 -4]"},
        {BlockFieldType::u64vec2, "[5, 6.75]", "[5 6]"},
        {BlockFieldType::f32vec3, "[0.5, -1, 2]", "[0.5 -1 2]"},
        {BlockFieldType::f64vec4, "[1, 2, 3, 4.5]", "[1 2 3 4.5]"},
        {BlockFieldType::f32vec2, "[1, \"2\"]", nullptr},
        {BlockFieldType::f32vec2, "3", nullptr},
        {BlockFieldType::bvec2, "[1, 0]", "[true false]"},
        {BlockFieldType::bvec3, "[0, 1, 0]", "[false true false]"},
        {BlockFieldType::bvec4, "[0, 0, 0, 1]", "[false false false true]"},
        {BlockFieldType::bvec3, "[1, 0]", nullptr},
        {BlockFieldType::float2, "[1, -2]", "[1 -2]"},
        {BlockFieldType::float3, "[1, 2, -3]", "[1 2 -3]"},
        {BlockFieldType::float4, "[1, 2, 3, -4]", "[1 2 3 -4]"},
        {BlockFieldType::color, "[0.25, 0.5, 0.75, 1]", "[0.25 0.5 0.75 1]"},
        {BlockFieldType::color, "[0.25, 0.5, 0.75]", nullptr},
        {BlockFieldType::object, "{}", nullptr},
        {BlockFieldType::curve, "null", nullptr},
    };
    for (const Row& r : rows) {
      vorn::blocks::BlockFieldValue v;
      bool taken = read_value(r.text, r.type, v);
      std::string shown;
      if (taken) {
        vn::Array<char> out(vn::default_allocator());
        vorn::blocks::value_to_vn(v, out);
        shown.assign(out.items, (size_t)vn::array::size(out));
      }
      std::string what = "setVar row " + std::to_string(&r - rows) + ": " + r.text +
                         (r.shown ? std::string(" shows ") + r.shown : std::string(" is refused")) + " (shows " +
                         (taken ? shown : std::string("nothing")) + ")";
      EXPECT(what, r.shown ? taken && shown == r.shown : !taken);
    }
    // A link's path is kept step by step.
    vorn::blocks::BlockFieldValue v;
    bool taken = read_value(std::string("[") + kGuid + ", \"\"]", BlockFieldType::link, v);
    EXPECT("a link of two steps keeps both",
           taken && vorn::blocks::address_depth(v.as.link.address) == 2 &&
               vorn::blocks::address_get(v.as.link.address, 0) ==
                   vorn::core::uuid_parse("0f1e2d3c-4b5a-4978-8695-a4b3c2d1e0f9"));
  });
}

VORN_TEST_REGISTRAR(register_host);
VORN_TEST_REGISTRAR(register_blocks);
VORN_TEST_REGISTRAR(register_values);
VORN_TEST_REGISTRAR(register_children);

}  // namespace

}}  // namespace VORN_UNIT
