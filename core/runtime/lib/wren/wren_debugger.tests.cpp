#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "core/runtime/test/vorn.test.support.h"

extern "C" {
#include "core/runtime/lib/wren/wren_compiler.h"
#include "core/runtime/lib/wren/wren_debugger.h"
#include "core/runtime/lib/wren/wren_fixed.h"
#include "core/runtime/lib/wren/wren_fuse.h"
#include "core/runtime/lib/wren/wren_value.h"
#include "core/runtime/lib/wren/wren_vm.h"
}

namespace { namespace VORN_UNIT {

namespace {

VORN_TEST_SUITE("script.debugger");


// --- a VM with in-memory modules --------------------------------------------------------

std::map<std::string, std::string>& sources() {
  static std::map<std::string, std::string> modules;
  return modules;
}

WrenLoadModuleResult loadModule(WrenVM*, const char* name) {
  WrenLoadModuleResult result{};
  auto found = sources().find(name);
  if (found != sources().end()) {
    result.source = found->second.c_str();
    result.sourceLength = (int32_t)found->second.size();
  }
  return result;
}

const char* modulePath(WrenVM*, const char* module, const char* base) {
  std::string path = std::string(base ? base : "/scripts") + "/" + module + ".wren";
  return strdup(path.c_str());
}

void writeQuiet(WrenVM*, const char*, int) {}
void errorQuiet(WrenVM*, WrenErrorType, const char*, int, const char*) {}

WrenVM* newVM() {
  WrenConfiguration config;
  wrenInitConfiguration(&config);
  config.loadModuleFn = loadModule;
  config.modulePathFn = modulePath;
  config.writeFn = writeQuiet;
  config.errorFn = errorQuiet;
  config.debuggerEnabled = 1;
  config.breakOnUncaughtError = 0;
  return wrenNewVM(&config);
}

using vorn::test::free_port;

// --- the test client -----------------------------------------------------------------------

struct Frame {
  int id = 0;
  int event = -1;
  int length = -1;
  int final = -1;
  std::string payload;
};

struct Client {
  int fd = -1;
  std::string pending;

  ~Client() { disconnect(); }

  bool connect(int port) {
    fd = socket(AF_INET, SOCK_STREAM, 0);
    timeval timeout{5, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof(timeout));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons((uint16_t)port);
    return ::connect(fd, (sockaddr*)&address, sizeof(address)) == 0;
  }
  void disconnect() {
    if (fd >= 0) close(fd);
    fd = -1;
  }
  void send(const std::string& text) {
    if (fd >= 0) ::send(fd, text.data(), text.size(), MSG_NOSIGNAL);
  }
  bool fill() {
    char buffer[8192];
    ssize_t received = recv(fd, buffer, sizeof(buffer), 0);
    if (received <= 0) return false;
    pending.append(buffer, (size_t)received);
    return true;
  }
  bool line(std::string& out) {
    for (;;) {
      size_t end = pending.find('\n');
      if (end != std::string::npos) {
        out = pending.substr(0, end);
        pending.erase(0, end + 1);
        return true;
      }
      if (!fill()) return false;
    }
  }
  bool frame(Frame& f) {
    f = Frame{};
    std::string text;
    if (!line(text)) return false;
    if (sscanf(text.c_str(), "id: %d", &f.id) == 1 && !line(text)) return false;
    if (sscanf(text.c_str(), "event: %d", &f.event) != 1) return false;
    if (!line(text) || sscanf(text.c_str(), "length: %d", &f.length) != 1) return false;
    if (!line(text) || sscanf(text.c_str(), "final: %d", &f.final) != 1) return false;
    while ((int)pending.size() < f.length) {
      if (!fill()) return false;
    }
    f.payload = pending.substr(0, (size_t)f.length);
    pending.erase(0, (size_t)f.length);
    return true;
  }
  // Frames up to and including the final one.
  bool reply(std::vector<Frame>& frames) {
    frames.clear();
    Frame f;
    while (frame(f)) {
      frames.push_back(f);
      if (f.final == 1) return true;
    }
    return false;
  }
  std::string payload(int* event = nullptr) {
    std::vector<Frame> frames;
    if (!reply(frames)) return "<timeout>";
    std::string text;
    for (const Frame& f : frames) text += f.payload;
    if (event) *event = frames.back().event;
    return text;
  }
  std::string ask(const std::string& command, int* event = nullptr) {
    send(command + "\n");
    return payload(event);
  }
};

std::string evalCommand(const std::string& expression) {
  return "eval|" + std::to_string(expression.size()) + "|" + expression;
}

std::string setVarCommand(const std::string& reference, const std::string& name, const std::string& value) {
  return "setVar " + reference + "|" + name + "|" + std::to_string(value.size()) + "|" + value;
}

struct Row {
  std::string name, type, reference, text;
};

std::vector<Row> rows(const std::string& payload) {
  std::vector<Row> out;
  size_t at = 0;
  while (at < payload.size()) {
    Row row;
    size_t bars[4];
    size_t from = at;
    for (int i = 0; i < 4; i++) {
      bars[i] = payload.find('|', from);
      if (bars[i] == std::string::npos) return out;
      from = bars[i] + 1;
    }
    row.name = payload.substr(at, bars[0] - at);
    row.type = payload.substr(bars[0] + 1, bars[1] - bars[0] - 1);
    row.reference = payload.substr(bars[1] + 1, bars[2] - bars[1] - 1);
    size_t length = std::stoul(payload.substr(bars[2] + 1, bars[3] - bars[2] - 1));
    row.text = payload.substr(bars[3] + 1, length);
    at = bars[3] + 1 + length + 1;
    out.push_back(row);
  }
  return out;
}

const Row* findRow(const std::vector<Row>& list, const std::string& name) {
  for (const Row& row : list)
    if (row.name == name) return &row;
  return nullptr;
}

// Checks made on the client thread, reported on the main thread.
struct Results {
  std::vector<std::pair<std::string, bool>> checks;
  void check(const std::string& description, bool ok) { checks.emplace_back(description, ok); }
};

std::string topFrame(const std::string& stack) {
  size_t end = stack.rfind('\n');
  if (end == std::string::npos) return "";
  size_t start = stack.rfind('\n', end - 1);
  return stack.substr(start == std::string::npos ? 0 : start + 1, end - (start == std::string::npos ? 0 : start + 1));
}

// --- the session ---------------------------------------------------------------------------

const char* kGame =
    "class Base {\n"                                  // 1
    "  construct new() {\n"                           // 2
    "    _base = 1\n"                                 // 3
    "  }\n"                                           // 4
    "}\n"                                             // 5
    "class Player is Base {\n"                        // 6
    "  construct new(name) {\n"                       // 7
    "    super()\n"                                   // 8
    "    _name = name\n"                              // 9
    "    _hp = 10\n"                                  // 10
    "  }\n"                                           // 11
    "  hp { _hp }\n"                                  // 12
    "}\n"                                             // 13
    "var Out = null\n"                                // 14
    "class Game {\n"                                  // 15
    "  static double(x) {\n"                          // 16
    "    var y = x * 2\n"                             // 17
    "    return y\n"                                  // 18
    "  }\n"                                           // 19
    "  static run() {\n"                              // 20
    "    var list = __list = [1, 2, 3]\n"             // 21
    "    var map = {\"a\": 1}\n"                      // 22
    "    var result = Result.ok(5)\n"                 // 23
    "    var player = Player.new(\"ann\")\n"          // 24
    "    var total = __start = 0\n"                   // 25
    "    for (i in 0...3) {\n"                        // 26
    "      total = total + list[i]\n"                 // 27
    "    }\n"                                         // 28
    "    var d = Game.double(total)\n"                // 29
    "    Out = [total, map[\"a\"], result.value, result.kind, player.hp, d]\n"  // 30
    "  }\n"                                           // 31
    "}\n"                                             // 32
    "class Stats {\n"                                 // 33
    "  static init() {\n"                             // 34
    "    __runs = 3\n"                                // 35
    "    __span = 2..5\n"                             // 36
    "  }\n"                                           // 37
    "  static runs { __runs }\n"                      // 38
    "}\n";                                            // 39

void session(int port, std::atomic<int>* stage, Results* r) {
  Client c;
  if (!c.connect(port)) {
    r->check("client connects", false);
    stage->store(-1);
    return;
  }
  // Before the module loads: two created frames; a duplicate gets one with -1.
  c.send("addp game 27\n");
  int event = -1;
  std::string first = c.payload(&event);
  std::string second = c.payload();
  r->check("addp before load answers created 1 twice", first == "created 1" && second == "created 1\n" && event == 0);
  std::string duplicate = c.ask("addp game 27");
  r->check("a duplicate addp answers one created -1", duplicate == "created -1\n");
  stage->store(1);

  // Stop at the breakpoint in the loop.
  std::string stop = c.payload(&event);
  r->check("stop event for the breakpoint", stop == "stopped 3\n" && event == 1);

  // Stack with a request id.
  c.send("#12 stack \"/base\"\n");
  std::vector<Frame> frames;
  bool ok = c.reply(frames);
  std::string stack;
  for (const Frame& f : frames) stack += f.payload;
  r->check("stack frames carry the id and event 2", ok && frames[0].id == 12 && frames[0].event == 2);
  r->check("stack names main with its path under the base", stack.find("|main|/base/main.wren|") != std::string::npos);
  r->check("stack top is run() at line 27", topFrame(stack).find("|game|/base/game.wren|run()|27") != std::string::npos);
  c.send("#12stack \"/base\"\n");
  std::string after = c.ask("var \"total\"", &event);
  r->check("an id without a blank matches no command", event == 4);

  // Variables.
  std::vector<Row> total = rows(after);
  r->check("var total", total.size() == 1 && total[0].type == "Num" && total[0].text == "0");
  std::vector<Row> locals = rows(c.ask("info function -1"));
  bool hidden = true;
  for (const Row& row : locals) hidden = hidden && !row.name.empty() && row.name.back() != ' ';
  r->check("info function shows the visible locals", findRow(locals, "list") && findRow(locals, "map") &&
                                                         findRow(locals, "player") && findRow(locals, "i") && hidden);
  const Row* self = findRow(locals, "this");
  r->check("info function shows this, the class of a static method, and no local declared further on",
           self != nullptr && self->type == "Class" && self->text == "Class Game" && !findRow(locals, "d"));
  std::vector<Row> selfVar = rows(c.ask("var \"this\""));
  r->check("var this names the class", selfVar.size() == 1 && selfVar[0].text == "Class Game");
  std::vector<Row> globals = rows(c.ask("info module -1"));
  r->check("info module lists Game and Out", findRow(globals, "Game") && findRow(globals, "Out"));
  // Details of a class: each static field with its own value.
  const Row* game = findRow(globals, "Game");
  std::vector<Row> gameStatics = game != nullptr ? rows(c.ask("varDetail " + game->reference)) : std::vector<Row>{};
  const Row* listField = findRow(gameStatics, "__list");
  const Row* startField = findRow(gameStatics, "__start");
  r->check("varDetail of a class lists its static fields",
           listField != nullptr && listField->type == "List" && startField != nullptr && startField->text == "0");

  // Details of an instance: the parent's field first, marked.
  std::vector<Row> player = rows(c.ask("var \"player\""));
  std::vector<Row> fields = player.empty() ? std::vector<Row>{} : rows(c.ask("varDetail " + player[0].reference));
  r->check("varDetail of an instance lists ^_base, _name, _hp and type",
           fields.size() == 4 && fields[0].name == "^_base" && fields[1].name == "_name" &&
               fields[1].text == "\"ann\"" && fields[2].name == "_hp" && fields[2].text == "10" &&
               fields[3].name == "type");

  // setVar on the instance's own field and its parent's.
  std::string playerRef = player.empty() ? "0" : player[0].reference;
  std::vector<Row> set = rows(c.ask(setVarCommand(playerRef, "_hp", "12")));
  r->check("setVar on an instance field", set.size() == 1 && set[0].name == "_hp" && set[0].text == "12");
  set = rows(c.ask(setVarCommand(playerRef, "^_base", "5")));
  r->check("setVar on a parent's field", set.size() == 1 && set[0].text == "5");
  fields = rows(c.ask("varDetail " + playerRef));
  r->check("varDetail reads both fields back", fields.size() == 4 && fields[0].text == "5" && fields[2].text == "12");

  // A class: its static fields, set and read back; a range in a static field.
  std::vector<Row> stats = rows(c.ask("var \"Stats\""));
  std::string statsRef = stats.empty() ? "0" : stats[0].reference;
  set = rows(c.ask(setVarCommand(statsRef, "__runs", "4")));
  r->check("setVar on a static field", set.size() == 1 && set[0].name == "__runs" && set[0].text == "4");

  // setVar on a local of the stopped frame (read back, then put back) and on a module variable;
  // a local declared further on is not there yet.
  set = rows(c.ask(setVarCommand("function_-1", "total", "5")));
  std::vector<Row> local = rows(c.ask("var \"total\""));
  r->check("setVar on a local of the stopped frame", set.size() == 1 && set[0].name == "total" &&
                                                        set[0].text == "5" && local.size() == 1 && local[0].text == "5");
  set = rows(c.ask(setVarCommand("function_-1", "total", "0")));
  r->check("setVar puts the local back", set.size() == 1 && rows(c.ask("var \"total\""))[0].text == "0");
  r->check("setVar on a local declared further on stores nothing", c.ask(setVarCommand("function_-1", "d", "1")).empty());
  set = rows(c.ask(setVarCommand("module_-1", "Out", "[1, 2]")));
  std::vector<Row> moduleRows = rows(c.ask("info module -1"));
  const Row* outRow = findRow(moduleRows, "Out");
  r->check("setVar on a module variable", set.size() == 1 && set[0].name == "Out" && set[0].text == "[1, 2]" &&
                                              outRow != nullptr && outRow->text == "[1, 2]");
  c.ask(setVarCommand("module_-1", "Out", "null"));
  std::vector<Row> statics = rows(c.ask("varDetail " + statsRef));
  r->check("varDetail of a class lists its static fields, attributes and supertype",
           statics.size() == 4 && statics[0].name == "__runs" && statics[0].text == "4" && statics[1].name == "__span" &&
               statics[1].text == "Range(2..5)" && statics[2].name == "attributes" && statics[3].name == "supertype" &&
               statics[3].text == "Class Object");
  std::vector<Row> span = statics.size() < 2 ? std::vector<Row>{} : rows(c.ask("varDetail " + statics[1].reference));
  r->check("varDetail of a range", span.size() == 2 && span[0].name == "from" && span[0].text == "2" &&
                                       span[1].name == "to" && span[1].text == "5");

  // setVar on a list, a map and a result.
  std::vector<Row> list = rows(c.ask("var \"list\""));
  std::string listRef = list.empty() ? "0" : list[0].reference;
  set = rows(c.ask(setVarCommand(listRef, "1", "42")));
  r->check("setVar on a list element", set.size() == 1 && set[0].name == "1" && set[0].text == "42");
  r->check("setVar outside the list stores nothing", c.ask(setVarCommand(listRef, "10", "5")).empty());
  std::vector<Row> map = rows(c.ask("var \"map\""));
  set = rows(c.ask(setVarCommand(map.empty() ? "0" : map[0].reference, "\"a\"", "7")));
  r->check("setVar on a map entry", set.size() == 1 && set[0].text == "7");
  std::vector<Row> result = rows(c.ask("var \"result\""));
  std::string resultRef = result.empty() ? "0" : result[0].reference;
  set = rows(c.ask(setVarCommand(resultRef, "kind", "ERR")));
  r->check("setVar kind ERR", set.size() == 1 && set[0].text == "ERR");
  set = rows(c.ask(setVarCommand(resultRef, "kind", "OK")));
  r->check("setVar kind OK", set.size() == 1 && set[0].text == "OK");
  set = rows(c.ask(setVarCommand(resultRef, "value", "99")));
  r->check("setVar on a result's value", set.size() == 1 && set[0].text == "99");
  std::vector<Row> detail = rows(c.ask("varDetail " + resultRef));
  r->check("varDetail of the result", detail.size() == 2 && detail[0].text == "\"OK\"" && detail[1].text == "99");

  // Forged references are refused.
  r->check("varDetail of a forged reference answers the final frame alone",
           c.ask("varDetail FFFC000012345678").empty());
  r->check("setVar of a forged reference stores nothing", c.ask("setVar FFFC000012345678|0|1|1").empty());

  // A command split over two sends is read as one; so is a setVar value.
  c.send("var \"to");
  std::this_thread::sleep_for(std::chrono::milliseconds(250));
  std::vector<Row> split = rows(c.ask("tal\""));
  r->check("a line split across sends", split.size() == 1 && split[0].name == "total");
  c.send("setVar " + listRef + "|2|1");
  std::this_thread::sleep_for(std::chrono::milliseconds(250));
  set = rows(c.ask("|3"));
  r->check("a setVar split inside its header", set.size() == 1 && set[0].name == "2" && set[0].text == "3");
  std::vector<Row> elements = rows(c.ask("varDetail " + listRef));
  r->check("varDetail of a list", elements.size() == 3 && elements[0].name == "0" && elements[0].text == "1" &&
                                      elements[1].text == "42" && elements[2].name == "2" && elements[2].text == "3");
  std::vector<Row> entries = rows(c.ask("varDetail " + (map.empty() ? std::string("0") : map[0].reference)));
  r->check("varDetail of a map", entries.size() == 1 && entries[0].name == "\"a\"" && entries[0].text == "7");

  // Evaluation.
  std::vector<Row> eval = rows(c.ask(evalCommand("1 + 2"), &event));
  r->check("eval 1 + 2 answers 3", event == 5 && eval.size() == 1 && eval[0].name == "eval" &&
                                       eval[0].type == "Num" && eval[0].text == "3");
  r->check("eval that does not compile answers the final frame", c.ask(evalCommand("1 +"), &event).empty() && event == 5);
  eval = rows(c.ask(evalCommand("Fiber.abort(\"boom\")"), &event));
  r->check("eval that fails answers its error", event == 5 && eval.size() == 1 && eval[0].type == "Error" &&
                                                    eval[0].text == "boom");
  // Expressions see the module's variables.
  eval = rows(c.ask(evalCommand("[Out, Game.double(3)]")));
  r->check("the stop is intact after a failed eval", eval.size() == 1 && eval[0].text == "[null, 6]");

  // Frames: a 5,000-byte source and an exactly 4,096-byte one.
  c.send("source \"big\"\n");
  ok = c.reply(frames);
  r->check("5000 bytes go out as 4096 + 904",
           ok && frames.size() == 2 && frames[0].length == 4096 && frames[0].final == 0 && frames[1].length == 904 &&
               frames[1].final == 1 && frames[0].event == 3);
  c.send("source \"exact\"\n");
  ok = c.reply(frames);
  r->check("4096 bytes go out as a full frame and an empty final one",
           ok && frames.size() == 2 && frames[0].length == 4096 && frames[0].final == 0 && frames[1].length == 0 &&
               frames[1].final == 1);
  r->check("source of a module that is not loaded answers nothing", c.ask("source \"/etc/passwd\"").empty());

  // Continue: the breakpoint in the loop stops again.
  c.send("cont\n");
  r->check("continue stops on the next pass", c.payload() == "stopped 3\n");
  c.send("delp game 27\n");
  c.send("over\n");
  r->check("over stops with reason 2", c.payload() == "stopped 2\n");
  std::string line = topFrame(c.ask("stack \"/b\""));
  r->check("over left line 27", line.find("run()|") != std::string::npos && line.find("|27") == std::string::npos);
  r->check("addp on line 29", c.ask("addp game 29") == "created 1" && c.payload() == "created 1\n");
  c.send("cont\n");
  r->check("continue reaches line 29", c.payload() == "stopped 3\n");
  r->check("on line 29 its own local d and the loop's i, whose loop ended, are not set",
           c.ask(setVarCommand("function_-1", "d", "1")).empty() && c.ask(setVarCommand("function_-1", "i", "1")).empty());
  c.send("into\n");
  r->check("into stops", c.payload() == "stopped 2\n");
  line = topFrame(c.ask("stack \"/b\""));
  r->check("into enters double(_)", line.find("|double(_)|17") != std::string::npos);
  std::vector<Row> caller = rows(c.ask("var \"total\" 1"));
  r->check("var with a frame index reads the caller's local", caller.size() == 1 && caller[0].text == "46");
  r->check("without the index the innermost frame has no such local", rows(c.ask("var \"total\"")).empty());
  c.send("out\n");
  r->check("out stops", c.payload() == "stopped 2\n");
  line = topFrame(c.ask("stack \"/b\""));
  r->check("out returns to run() after the call",
           line.find("|run()|29") != std::string::npos || line.find("|run()|30") != std::string::npos);
  int outLine = line.empty() ? 0 : std::atoi(line.substr(line.rfind('|') + 1).c_str());
  c.send("over\n");
  r->check("over after out stops", c.payload() == "stopped 2\n");
  line = topFrame(c.ask("stack \"/b\""));
  int overLine = line.empty() ? 0 : std::atoi(line.substr(line.rfind('|') + 1).c_str());
  r->check("over goes on to a later line of run()", line.find("|run()|") != std::string::npos && overLine > outLine);
  stage->store(2);
  // Going away while stopped resumes the game.
  c.disconnect();
}

std::string padded(const std::string& head, size_t size) {
  std::string text = head;
  text += "//";
  while (text.size() < size - 1) text += 'x';
  text += '\n';
  return text;
}

void testSession() {
  sources()["game"] = kGame;
  sources()["big"] = padded("var Big = 1\n", 5000);
  sources()["exact"] = padded("var Exact = 1\n", 4096);
  WrenVM* vm = newVM();
  int port = free_port();
  EXPECT("listen on a free port", wrenDebuggerListen(vm, std::to_string(port).c_str()));
  EXPECT("a second listen answers true", wrenDebuggerListen(vm, "1"));

  std::atomic<int> stage{0};
  Results results;
  std::thread client(session, port, &stage, &results);
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (stage.load() == 0 && std::chrono::steady_clock::now() < deadline) {
    wrenDebuggerPoll(vm);
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT("the client set its breakpoint", stage.load() == 1);
  WrenInterpretResult result = wrenInterpret(
      vm, "main", "import \"big\"\nimport \"exact\"\nimport \"game\" for Game, Stats\nStats.init()\nGame.run()\n");
  client.join();
  for (auto& [description, ok] : results.checks) EXPECT(description.c_str(), ok);
  EXPECT("the session reached its end", stage.load() == 2);
  EXPECT("the game ran to its end", result == WREN_RESULT_SUCCESS);

  // total = 1 + 42 + 3, map["a"] = 7, result 99 and OK, hp 12, d = 92; runs 4.
  wrenEnsureSlots(vm, 2);
  wrenGetVariable(vm, "game", "Out", 0);
  bool out = wrenGetSlotType(vm, 0) == WREN_TYPE_LIST && wrenGetListCount(vm, 0) == 6;
  double expected[] = {46, 7, 99, 0, 12, 92};
  for (int i = 0; out && i < 6; i++) {
    wrenGetListElement(vm, 0, i, 1);
    out = wrenGetSlotType(vm, 1) == WREN_TYPE_NUM && wrenGetSlotDouble(vm, 1) == expected[i];
  }
  EXPECT("the values set while stopped reached the game", out);
  wrenInterpret(vm, "check", "import \"game\" for Stats\nvar Runs = Stats.runs\n");
  wrenEnsureSlots(vm, 1);
  wrenGetVariable(vm, "check", "Runs", 0);
  EXPECT("the static field set while stopped reached the game", wrenGetSlotType(vm, 0) == WREN_TYPE_NUM && wrenGetSlotDouble(vm, 0) == 4);
  EXPECT("the client's breakpoints went with it", vm->debug.breakpointCount == 1);
  wrenFreeVM(vm);
}

// --- a stop for an uncaught error ------------------------------------------------------------

void errorSession(int port, std::atomic<int>* stage, Results* r) {
  Client c;
  if (!c.connect(port)) {
    stage->store(-1);
    return;
  }
  stage->store(1);
  int event = -1;
  r->check("an uncaught error stops with reason 4", c.payload(&event) == "stopped 4\n" && event == 1);
  std::string line = topFrame(c.ask("stack \"/b\""));
  r->check("the stack shows the failing function", line.find("|fail()|") != std::string::npos);
  std::vector<Row> eval = rows(c.ask(evalCommand("1 + 2")));
  r->check("eval at an error stop answers an Error row", eval.size() == 1 && eval[0].type == "Error");
  c.send("cont\n");
  stage->store(2);
}

void testUncaughtError() {
  WrenConfiguration config;
  wrenInitConfiguration(&config);
  config.writeFn = writeQuiet;
  config.errorFn = errorQuiet;
  config.modulePathFn = modulePath;
  config.debuggerEnabled = 1;
  config.breakOnUncaughtError = 1;
  WrenVM* vm = wrenNewVM(&config);
  int port = free_port();
  EXPECT("listen", wrenDebuggerListen(vm, std::to_string(port).c_str()));
  std::atomic<int> stage{0};
  Results results;
  std::thread client(errorSession, port, &stage, &results);
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!wrenDebuggerHasClient(vm) && std::chrono::steady_clock::now() < deadline) {
    wrenDebuggerPoll(vm);
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  WrenInterpretResult caught = wrenInterpret(vm, "main", "var f = Fiber.new { Fiber.abort(\"caught\") }\nf.try()\n");
  WrenInterpretResult result =
      wrenInterpret(vm, "main", "class E {\n  static fail() {\n    Fiber.abort(\"boom\")\n  }\n}\nE.fail()\n");
  client.join();
  for (auto& [description, ok] : results.checks) EXPECT(description.c_str(), ok);
  EXPECT("an error caught by try does not stop", caught == WREN_RESULT_SUCCESS);
  EXPECT("the uncaught error still fails the call", result == WREN_RESULT_RUNTIME_ERROR && stage.load() == 2);
  wrenFreeVM(vm);
}

// --- breakpoints without a client ------------------------------------------------------------

void testPatching() {
  sources()["patched"] =
      "var Count = 0\n"
      "class P {\n"
      "  static step() {\n"
      "    Count = Count + 1\n"
      "  }\n"
      "}\n";
  WrenVM* vm = newVM();
  int index = wrenDebuggerAddBreakpoint(vm, "patched", 4);
  EXPECT("a breakpoint for a module not loaded waits", index == 1 && vm->debug.breakpoints[1].instruction == nullptr &&
                                                           vm->debug.unresolved);
  wrenInterpret(vm, "main", "import \"patched\" for P\n");
  uint8_t* instruction = vm->debug.breakpoints[1].instruction;
  EXPECT("importing the module patches it", instruction != nullptr && *instruction == CODE_BREAKPOINT &&
                                                !vm->debug.unresolved);
  // Without a client the instruction runs its own opcode.
  EXPECT("a patched method still runs", wrenInterpret(vm, "main", "P.step()\nP.step()\n") == WREN_RESULT_SUCCESS);
  wrenEnsureSlots(vm, 1);
  wrenGetVariable(vm, "patched", "Count", 0);
  EXPECT("both calls counted", wrenGetSlotDouble(vm, 0) == 2);

  // Two records on one line: only the first patches. (A hit without a client leaves its
  // instruction lifted until the next entry into the interpreter.)
  wrenDebuggerRepatchAll(vm);
  EXPECT("a second record on the same line", wrenDebuggerAddBreakpoint(vm, "/scripts/patched.wren", 4) == 2);
  EXPECT("naming the module by its path finds it; the held line stays with the first record",
         vm->debug.breakpoints[2].instruction == nullptr);
  wrenDebuggerRemoveBreakpoint(vm, "/scripts/patched.wren", 4);

  wrenDebuggerRepatchAll(vm);
  instruction = vm->debug.breakpoints[1].instruction;
  uint8_t saved = vm->debug.breakpoints[1].savedOpcode;
  wrenUnloadModule(vm, "patched");
  EXPECT("unloading unpatches and marks the breakpoint unresolved",
         instruction != nullptr && *instruction == saved && vm->debug.breakpoints[1].instruction == nullptr &&
             vm->debug.unresolved);
  wrenInterpret(vm, "main2", "import \"patched\" for P\n");
  EXPECT("reloading patches the new code", vm->debug.breakpoints[1].instruction != nullptr &&
                                               vm->debug.breakpoints[1].instruction != instruction &&
                                               *vm->debug.breakpoints[1].instruction == CODE_BREAKPOINT);

  // A breakpoint named by the module's path patches that module's code.
  wrenDebuggerRemoveBreakpoint(vm, "patched", 4);
  int byPath = wrenDebuggerAddBreakpoint(vm, "/scripts/patched.wren", 4);
  ObjFn* patchedFn = byPath == 1 ? vm->debug.breakpoints[1].fn : nullptr;
  EXPECT("a breakpoint named by its module's path patches that module",
         patchedFn != nullptr && *vm->debug.breakpoints[1].instruction == CODE_BREAKPOINT &&
             patchedFn->module != nullptr && std::string(patchedFn->module->name->value) == "patched");
  EXPECT("a path no loaded module has waits", wrenDebuggerAddBreakpoint(vm, "/scripts/other.wren", 4) == 2 &&
                                                  vm->debug.breakpoints[2].instruction == nullptr);
  wrenDebuggerRemoveBreakpoint(vm, "/scripts/other.wren", 4);

  // The table holds the step marker and 31 user breakpoints.
  for (int line = 100; line < 130; line++) wrenDebuggerAddBreakpoint(vm, "later", line);
  EXPECT("32 records in use", vm->debug.breakpointCount == 32);
  EXPECT("the 33rd is refused", wrenDebuggerAddBreakpoint(vm, "later", 500) == -1);
  EXPECT("removing an unknown breakpoint fails", !wrenDebuggerRemoveBreakpoint(vm, "later", 501));
  wrenFreeVM(vm);
}

// --- text forms and the value language --------------------------------------------------------

std::string text(Value value, int limit = 310) {
  char buffer[320];
  int length = sprintVal(buffer, value, limit);
  return std::string(buffer, (size_t)length);
}

void testTextForms() {
  WrenVM* vm = newVM();
  ObjList* list = wrenNewList(vm, 0);
  wrenPushRoot(vm, &list->obj);
  for (int i = 0; i < 200; i++) wrenValueBufferWrite(vm, &list->elements, NUM_VAL(i));
  std::string long_list = text(OBJ_VAL(list));
  EXPECT("a long list ends with , ...] within the limit",
         long_list.size() <= 310 && long_list.compare(long_list.size() - 6, 6, ", ...]") == 0 &&
             long_list.compare(0, 7, "[0, 1, ") == 0);
  std::string s400(400, 'a');
  Value longString = wrenNewStringLength(vm, s400.data(), s400.size());
  std::string shown = text(longString);
  EXPECT("a 400-byte string shows 306 bytes and ...", shown.size() == 309 && shown.compare(306, 3, "...") == 0 &&
                                                          shown[0] == 'a');
  Value shortString = wrenNewString(vm, "twenty characters!!!");
  EXPECT("a short string is quoted", text(shortString) == "\"twenty characters!!!\"");
  EXPECT("numbers", text(NUM_VAL(1.5)) == "1.5" && text(NUM_VAL(1e100)) == "1e+100");
  EXPECT("fixed", text(FIXED_VAL(0x18000)) == "1.50000" && std::string(valueTypeName(FIXED_VAL(1))) == "Fixed");
  EXPECT("singletons", text(NULL_VAL) == "null" && text(TRUE_VAL) == "true" && text(FALSE_VAL) == "false");
  Value range = wrenNewRange(vm, 1, 4, false);
  EXPECT("range", text(range) == "Range(1...4)" && std::string(valueTypeName(range)) == "Range");
  Value result = wrenNewResult(vm, 1, NUM_VAL(3));
  EXPECT("result", text(result) == "Result(ERR, 3)");
  Value option = wrenNewOption(vm, 1, NUM_VAL(3));
  EXPECT("option", text(option) == "Option(SOME, 3)");
  ObjList* self = wrenNewList(vm, 0);
  wrenPushRoot(vm, &self->obj);
  wrenValueBufferWrite(vm, &self->elements, OBJ_VAL(self));
  std::string nested = text(OBJ_VAL(self));
  EXPECT("a list holding itself stays within the limit", nested.size() <= 310 && nested[0] == '[');
  EXPECT("tiny limits never overflow", text(OBJ_VAL(list), 3).size() <= 3 && text(longString, 2).size() <= 2);

  struct Case {
    const char* text;
    bool ok;
    const char* shown;
  };
  const Case cases[] = {
      {"42", true, "42"},
      {"-2.5", true, "-2.5"},
      {"inf", true, "inf"},
      {"-", false, ""},
      {"0f1.5", true, "1.50000"},
      {"-0f2", true, "-2.00000"},
      {"0f", false, ""},
      {"\"a\\\"b\"", true, "\"a\\\"b\""},
      {"\"open", false, ""},
      {"null", true, "null"},
      {"true", true, "true"},
      {"false", true, "false"},
      {"[false, true, null]", true, "[false, true, null]"},
      {"[1, \"x\", [2] ,]", true, "[1, \"x\", [2]]"},
      {"[ ]", true, "[]"},
      {"[1 2]", false, ""},
      {"{\"k\": 1, 2: [3]}", true, "{\"k\": 1, 2: [3]}"},
      {"{[1]: 2}", false, ""},
      {"[[[[[[[[1]]]]]]]]", false, ""},
      {"what", false, ""},
  };
  for (const Case& c : cases) {
    Value value = NULL_VAL;
    bool ok = wrenDebuggerParseValue(vm, c.text, (int)strlen(c.text), &value, nullptr);
    EXPECT((std::string("parse ") + c.text).c_str(), ok == c.ok && (!ok || text(value) == c.shown));
  }

  // A fixed text's digits and point are read into a buffer of 128: 127 are read, 128 are refused.
  for (int digits : {127, 128}) {
    std::string fixed = "0f1." + std::string((size_t)digits - 2, '0');
    Value value = NULL_VAL;
    bool ok = wrenDebuggerParseValue(vm, fixed.data(), (int)fixed.size(), &value, nullptr);
    EXPECT((std::string("parse a fixed text of ") + std::to_string(digits) + " digits").c_str(),
           digits == 127 ? ok && text(value) == "1.00000" : !ok);
  }

  // Lists cut to the limit: elements are shown while they and ", ...]" fit, a nested list is
  // cut to the room left after the ones before it.
  // Every value made here is kept alive by one rooted list.
  ObjList* kept = wrenNewList(vm, 0);
  wrenPushRoot(vm, &kept->obj);
  // Room made first, so that keeping a value allocates nothing.
  for (int i = 0; i < 16; i++) wrenValueBufferWrite(vm, &kept->elements, NULL_VAL);
  kept->elements.count = 0;
  auto keep = [&](Value value) {
    wrenValueBufferWrite(vm, &kept->elements, value);
    return value;
  };
  auto listOf = [&](std::vector<Value> values) {
    ObjList* made = AS_LIST(keep(OBJ_VAL(wrenNewList(vm, 0))));
    for (Value value : values) wrenValueBufferWrite(vm, &made->elements, value);
    return made;
  };
  Value alphabet =
      keep(wrenNewString(vm, "abcdefghijklmnopqrstuvwxyzabcdefghijklmnopqrstuvwxyzabcdefghijklmnopqrstuvwxyz"));
  ObjList* withText = listOf({NUM_VAL(7), alphabet});
  std::vector<Value> fifty;
  for (int i = 0; i < 50; i++) fifty.push_back(NUM_VAL(i));
  ObjList* inner = listOf(fifty);
  ObjList* middle = listOf({NUM_VAL(3), NUM_VAL(4), OBJ_VAL(inner)});
  ObjList* outer = listOf({NUM_VAL(1), NUM_VAL(2), OBJ_VAL(middle)});
  // In 40 the first element has 30 characters of room, the second one after "[1, " 29.
  Value fills = keep(wrenNewString(vm, std::string(28, 'f').c_str()));
  Value fits = keep(wrenNewString(vm, std::string(27, 'g').c_str()));
  ObjList* firstFills = listOf({fills});
  ObjList* firstFits = listOf({fits});
  ObjList* secondFills = listOf({NUM_VAL(1), fits});
  struct Cut {
    const char* what;
    Value value;
    int limit;
    const char* shown;
  };
  const Cut cuts[] = {
      {"200 numbers in 40", OBJ_VAL(list), 40, "[0, 1, 2, 3, 4, 5, 6, 7, 8, 9, ...]"},
      {"a long string after a number in 40", OBJ_VAL(withText), 40, "[7, abcdefghijklmnopqrstuvwxy...]"},
      {"a list nested twice in 50", OBJ_VAL(outer), 50, "[1, 2, [3, 4, [0, 1, 2, 3, 4, ...]]]"},
      {"a first element one short of its room", OBJ_VAL(firstFits), 40, "[\"ggggggggggggggggggggggggggg\"]"},
      {"a first element that takes all its room", OBJ_VAL(firstFills), 40, "[, ...]"},
      {"a second element that takes all its room", OBJ_VAL(secondFills), 40, "[1, ...]"},
  };
  for (const Cut& cut : cuts) {
    EXPECT((std::string("list text: ") + cut.what).c_str(), text(cut.value, cut.limit) == cut.shown);
  }
  wrenPopRoot(vm);
  wrenPopRoot(vm);
  wrenPopRoot(vm);
  wrenFreeVM(vm);
}

// --- listener failures --------------------------------------------------------------------------

// Polls until `done` holds (bounded only against a real hang).
template <typename F>
bool pollUntil(WrenVM* vm, F done) {
  return vorn::test::wait_until(done, [vm] {
    wrenDebuggerPoll(vm);
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  });
}

void testListener() {
  WrenVM* first = newVM();
  WrenVM* second = newVM();
  int port = free_port();
  std::string text = std::to_string(port);
  EXPECT("the first listener opens", wrenDebuggerListen(first, text.c_str()));
  EXPECT("a port already taken is refused", !wrenDebuggerListen(second, text.c_str()) &&
                                                second->debug.listenSocket == -1);
  EXPECT("a bad port text is refused", !wrenDebuggerListen(second, "not a port"));
  // The listener is bound to the loopback interface only.
  sockaddr_in address{};
  socklen_t length = sizeof(address);
  getsockname(first->debug.listenSocket, (sockaddr*)&address, &length);
  EXPECT("bound to 127.0.0.1", address.sin_addr.s_addr == htonl(INADDR_LOOPBACK));

  // A client that vanishes while a reply is written raises no SIGPIPE.
  {
    Client c;
    EXPECT("client connects", c.connect(port));
    EXPECT("the client is accepted", pollUntil(first, [&] { return wrenDebuggerHasClient(first); }));
    c.send("addp a 1\naddp a 2\n");
    // Both commands left in one send: once the socket reads, both are there.
    pollfd readable{first->debug.clientSocket, POLLIN, 0};
    EXPECT("the commands arrive", poll(&readable, 1, (int)(vorn::test::kHangSeconds * 1000)) == 1);
    EXPECT("two commands in one receive: the first", wrenDebuggerPoll(first) && first->debug.breakpointCount == 2);
    EXPECT("then the second", wrenDebuggerPoll(first) && first->debug.breakpointCount == 3);
    // A request id ahead of a line whose last digits repeat the id's length: the line stays 100.
    c.send("#3 addp a 100\n");
    EXPECT("a command with a request id", pollUntil(first, [&] { return first->debug.breakpointCount == 4; }) &&
                                              first->debug.breakpoints[3].line == 100);
  }
  for (int i = 0; i < 3; i++) wrenDebuggerSendVariable(first, 4, "x", "Num", "0", "1");
  wrenDebuggerAddBreakpoint(first, "b", 1);
  EXPECT("the vanished client is closed and its breakpoints removed",
         pollUntil(first, [&] { return !wrenDebuggerHasClient(first); }) && first->debug.breakpointCount == 1);
  // Turning the debugger off closes its client and its listener, and frees the port.
  {
    Client c;
    EXPECT("client connects", c.connect(port));
    EXPECT("the client is accepted", pollUntil(first, [&] { return wrenDebuggerHasClient(first); }));
    wrenDebuggerSetEnabled(first, false);
    char byte;
    EXPECT("turning the debugger off closes the client and the listener",
           !wrenDebuggerHasClient(first) && !wrenDebuggerIsListening(first) && recv(c.fd, &byte, 1, 0) == 0);
    EXPECT("and frees the port for another VM", wrenDebuggerListen(second, text.c_str()));
  }
  wrenFreeVM(first);
  wrenFreeVM(second);
}

// A client that takes no bytes while replies pile up is given up once a write has waited its
// while: the next poll closes it, and it reads the end of its stream.
void testStalledClient() {
  WrenVM* vm = newVM();
  int pair[2];
  if (socketpair(AF_UNIX, SOCK_STREAM, 0, pair) != 0) {
    VORN_SKIP("script.debugger", "a client that reads nothing", "socketpair failed");
    wrenFreeVM(vm);
    return;
  }
  int small = 4096;
  setsockopt(pair[0], SOL_SOCKET, SO_SNDBUF, &small, sizeof(small));
  int room = 0;
  socklen_t size = sizeof(room);
  getsockopt(pair[0], SOL_SOCKET, SO_SNDBUF, &room, &size);
  wrenDebuggerAttach(vm, pair[0]);
  // Four times what the socket holds.
  const std::string big(3000, 'x');
  for (int sent = 0; sent < 4 * room; sent += (int)big.size()) wrenDebuggerSendVariable(vm, 4, "x", "String", "0", big.c_str());
  wrenDebuggerPoll(vm);
  EXPECT("a client that reads nothing is closed at the next poll", !wrenDebuggerHasClient(vm));
  timeval timeout{5, 0};
  setsockopt(pair[1], SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof(timeout));
  char buffer[8192];
  ssize_t got = 0;
  while ((got = recv(pair[1], buffer, sizeof(buffer), 0)) > 0) {
  }
  EXPECT("and reads the end of its stream after what went out", got == 0);
  close(pair[1]);
  wrenFreeVM(vm);
}

// A connection must open with one of the protocol's commands: anything else first closes
// it and runs nothing, whatever follows in the same bytes.
void testOpening() {
  WrenVM* vm = newVM();
  int port = free_port();
  std::string text = std::to_string(port);
  EXPECT("the listener opens", wrenDebuggerListen(vm, text.c_str()));
  struct Case {
    const char* what;
    std::string bytes;
  };
  const Case refused[] = {
      {"an HTTP POST carrying commands in its body",
       "POST / HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 20\r\n\r\naddp game 3\neval|1|1\n"},
      {"an HTTP GET", "GET /addp HTTP/1.1\r\nHost: x\r\n\r\naddp game 4\n"},
      {"a command word inside an HTTP request line", "addp HTTP/1.1 5\naddp game 5\n"},
      {"bytes no client sends first", "\x16\x03\x01\x02\x01\naddp game 6\n"},
      {"an unknown word", "hello\naddp game 7\n"},
      {"a request id glued to its word", "#3addp game 8\naddp game 8\n"},
  };
  for (const Case& c : refused) {
    Client client;
    EXPECT("client connects", client.connect(port));
    client.send(c.bytes);
    bool accepted = pollUntil(vm, [&] { return wrenDebuggerHasClient(vm); });
    // Closed by the engine: the client reads the end of its stream.
    bool closed = pollUntil(vm, [&] { return !wrenDebuggerHasClient(vm); });
    char byte;
    std::string what = std::string(c.what) + ": closed, nothing run";
    EXPECT(what.c_str(), accepted && closed && recv(client.fd, &byte, 1, 0) == 0 && vm->debug.breakpointCount == 1);
  }
  {
    // The protocol's own opening is served, with the rest of its bytes.
    Client client;
    EXPECT("client connects", client.connect(port));
    client.send("#4 addp game 9\naddp game 10\n");
    bool served = pollUntil(vm, [&] { return vm->debug.breakpointCount == 3; });
    EXPECT("a command first: it and the next one run", served && wrenDebuggerHasClient(vm));
    std::string created = client.payload();
    EXPECT("and answer as usual", created.rfind("created 1", 0) == 0);
  }
  pollUntil(vm, [&] { return !wrenDebuggerHasClient(vm); });
  wrenFreeVM(vm);
}

// --- breakpoints and steps on lines that run fused ------------------------------------------

const char* kLoop =
    "var Out = 0\n"            // 1
    "class L {\n"              // 2
    "  static run() {\n"       // 3
    "    var i = 0\n"          // 4
    "    var hits = 0\n"       // 5
    "    while (i < 5) {\n"    // 6
    "      hits = hits + 1\n"  // 7
    "      i = i + 1\n"        // 8
    "    }\n"                  // 9
    "    Out = hits\n"         // 10
    "  }\n"                    // 11
    "}\n";                     // 12

// The opcode the interpreter dispatches on at an instruction of a function.
uint8_t dispatched(ObjFn* fn, const uint8_t* at) { return at[fn->fusedDelta]; }

void fusedSession(int port, std::atomic<int>* stage, Results* r) {
  Client c;
  if (!c.connect(port)) {
    stage->store(-1);
    return;
  }
  stage->store(1);
  // The head of the loop stops on the first pass.
  r->check("the loop head stops", c.payload() == "stopped 3\n");
  std::vector<Row> i = rows(c.ask("var \"i\""));
  r->check("first pass: i is 0", i.size() == 1 && i[0].text == "0");
  // Over, line by line, through lines whose instructions run as one step.
  c.send("over\n");
  r->check("over stops on line 7", c.payload() == "stopped 2\n" && topFrame(c.ask("stack \"/b\"")).find("|run()|7") != std::string::npos);
  c.send("over\n");
  r->check("over stops on line 8", c.payload() == "stopped 2\n" && topFrame(c.ask("stack \"/b\"")).find("|run()|8") != std::string::npos);
  std::vector<Row> hits = rows(c.ask("var \"hits\""));
  r->check("line 7 ran once", hits.size() == 1 && hits[0].text == "1");
  c.send("over\n");
  r->check("over leaves line 8", c.payload() == "stopped 2\n" && topFrame(c.ask("stack \"/b\"")).find("|run()|8") == std::string::npos);
  // The breakpoint on the head, lifted for its own pass, stops the next passes too.
  for (int pass = 1; pass < 4; pass++) {
    c.send("cont\n");
    bool stopped = c.payload() == "stopped 3\n";
    i = rows(c.ask("var \"i\""));
    r->check("cont stops at the head again with i counted on", stopped && i.size() == 1 && i[0].text == std::to_string(pass));
  }
  c.send("delp loop 6\n");
  c.send("cont\n");
  stage->store(2);
}

// Runs `source` on vm while `session` drives it from a client thread connected on a free port;
// the client's checks are reported here, and its reaching stage 2. The run's result.
WrenInterpretResult runWithClient(WrenVM* vm, void (*session)(int, std::atomic<int>*, Results*), const char* source) {
  int port = free_port();
  EXPECT("listen", wrenDebuggerListen(vm, std::to_string(port).c_str()));
  std::atomic<int> stage{0};
  Results results;
  std::thread client(session, port, &stage, &results);
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!wrenDebuggerHasClient(vm) && std::chrono::steady_clock::now() < deadline) {
    wrenDebuggerPoll(vm);
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  WrenInterpretResult result = wrenInterpret(vm, "main", source);
  client.join();
  for (auto& [description, ok] : results.checks) EXPECT(description.c_str(), ok);
  EXPECT("the session reached its end", stage.load() == 2);
  return result;
}

void testFusedLines() {
  sources()["loop"] = kLoop;
  WrenVM* vm = newVM();
  EXPECT("the loop runs", wrenInterpret(vm, "main", "import \"loop\" for L\nL.run()\n") == WREN_RESULT_SUCCESS);

  // Where the lines start: the instruction a breakpoint would take.
  wrenDebuggerAddBreakpoint(vm, "loop", 8);
  uint8_t* step = vm->debug.breakpoints[1].instruction;
  ObjFn* fn = vm->debug.breakpoints[1].fn;
  wrenDebuggerRemoveBreakpoint(vm, "loop", 8);
  EXPECT("line 8 found", step != nullptr && fn != nullptr);
  if (step == nullptr || fn == nullptr) {
    wrenFreeVM(vm);
    return;
  }
  EXPECT("line 8 (step, jump back and the loop head's test) runs as one step",
         dispatched(fn, step) == FUSED_LC_ADD_LOOP_LT);

  // A breakpoint on the head, after the loop ran fused: the step no longer covers it.
  EXPECT("a breakpoint on the head", wrenDebuggerAddBreakpoint(vm, "loop", 6) == 1);
  uint8_t* head = vm->debug.breakpoints[1].instruction;
  EXPECT("the head dispatches the breakpoint; line 8's step leaves the head's test to it",
         head != nullptr && dispatched(fn, head) == CODE_BREAKPOINT && dispatched(fn, step) == FUSED_LC_ADD_STORE_LOOP);

  EXPECT("the loop ran to its end", runWithClient(vm, fusedSession, "L.run()\n") == WREN_RESULT_SUCCESS);
  wrenEnsureSlots(vm, 1);
  wrenGetVariable(vm, "loop", "Out", 0);
  EXPECT("every pass counted", wrenGetSlotDouble(vm, 0) == 5);
  EXPECT("with the breakpoint gone, line 8 takes the head's test again",
         vm->debug.breakpointCount == 1 && dispatched(fn, head) != CODE_BREAKPOINT &&
             dispatched(fn, step) == FUSED_LC_ADD_LOOP_LT);
  wrenFreeVM(vm);
}

// A for loop's step and the end of its body run as one step each; stepping over the body
// still stops on it every pass.
const char* kForLoop =
    "var Out = 0\n"              // 1
    "class F {\n"                // 2
    "  static run() {\n"         // 3
    "    var hits = 0\n"         // 4
    "    for (i in 0...4) {\n"   // 5
    "      hits = hits + i\n"    // 6
    "    }\n"                    // 7
    "    Out = hits\n"           // 8
    "  }\n"                      // 9
    "}\n";                       // 10

// The line of the innermost frame of a "stack" reply in `run()` (0 when it is elsewhere).
int runLine(const std::string& stack) {
  std::string top = topFrame(stack);
  size_t at = top.find("|run()|");
  return at == std::string::npos ? 0 : std::atoi(top.c_str() + at + 7);
}

void forLoopSession(int port, std::atomic<int>* stage, Results* r) {
  Client c;
  if (!c.connect(port)) {
    stage->store(-1);
    return;
  }
  stage->store(1);
  r->check("the body stops on the first pass", c.payload() == "stopped 3\n");
  c.send("delp forloop 6\n");
  // Over, from the body, until the loop is left: the body's line on every pass, in order.
  std::string passes;
  for (int steps = 0; steps < 20; steps++) {
    std::vector<Row> i = rows(c.ask("var \"i\""));
    int line = runLine(c.ask("stack \"/b\""));
    if (line == 6 && i.size() == 1) passes += " " + i[0].text;
    if (line == 8) break;
    c.send("over\n");
    if (c.payload() != "stopped 2\n") break;
  }
  r->check("over stops on the body with i = 0, 1, 2, 3, then after the loop, got" + passes, passes == " 0 1 2 3");
  c.send("cont\n");
  stage->store(2);
}

void testFusedForLoop() {
  sources()["forloop"] = kForLoop;
  WrenVM* vm = newVM();
  EXPECT("the loop runs", wrenInterpret(vm, "main", "import \"forloop\" for F\nF.run()\n") == WREN_RESULT_SUCCESS);
  wrenDebuggerAddBreakpoint(vm, "forloop", 6);
  ObjFn* fn = vm->debug.breakpoints[1].fn;
  bool headFused = false;
  bool endFused = false;
  for (int at = 0; fn != nullptr && at < fn->code.count && fn->code.data[at] != CODE_END;
       at += 1 + wrenGetByteCountForArguments(vm, fn->code.data, fn->constants.data, at)) {
    headFused = headFused || dispatched(fn, &fn->code.data[at]) == FUSED_FOR_HEAD_ONE;
    endFused = endFused || dispatched(fn, &fn->code.data[at]) == FUSED_FOR_POP_LOOP_ONE;
  }
  EXPECT("with a breakpoint in the body, the loop's step and the body's end still run as one step each",
         headFused && endFused);

  WrenInterpretResult result = runWithClient(vm, forLoopSession, "F.run()\n");
  wrenEnsureSlots(vm, 1);
  wrenGetVariable(vm, "forloop", "Out", 0);
  EXPECT("the loop ran to its end with every pass counted", result == WREN_RESULT_SUCCESS && wrenGetSlotDouble(vm, 0) == 6);
  wrenFreeVM(vm);
}

// --- command framing ---------------------------------------------------------------------

struct Taken {
  std::vector<std::string> texts;
  std::vector<int> ids;
};

void take(const char* text, int length, int id, void* user) {
  Taken& taken = *(Taken*)user;
  taken.texts.emplace_back(text, (size_t)length);
  taken.ids.push_back(id);
}

// Commands come out the same whether the bytes arrive whole or a few at a time: lines lose
// their line end, eval and setVar texts keep theirs (newlines and CRs included), a request id
// is taken off the front, and an unfinished command waits.
void testFraming() {
  struct Case {
    const char* name;
    std::string bytes;
    std::vector<std::string> texts;
    std::vector<int> ids;
    int left;
  };
  const Case cases[] = {
      {"lines", "stack\r\ncont\n", {"stack", "cont"}, {0, 0}, 0},
      {"eval text with a newline", "eval|3|a\nb\nover\n", {"eval|3|a\nb", "over"}, {0, 0}, 0},
      {"eval text keeps its CR", "eval|2|a\r\n", {"eval|2|a\r"}, {0}, 0},
      {"setVar text", "setVar 0|x|5|[1,\n]\n", {"setVar 0|x|5|[1,\n]"}, {0}, 0},
      {"a text ending in a newline, then its separator", "eval|2|a\n\nout\n", {"eval|2|a\n", "out"}, {0, 0}, 0},
      {"a text without a separator", "eval|1|1stack\n", {"eval|1|1", "stack"}, {0, 0}, 0},
      {"request ids", "#12 stack\n#7 eval|1|1\n#x cont\n", {"stack", "eval|1|1", "#x cont"}, {12, 7, 0}, 0},
      {"a request id ahead of an eval text with a newline", "#7 eval|3|a\nb\nout\n", {"eval|3|a\nb", "out"}, {7, 0}, 0},
      {"bars in a line that is no eval", "source \"x|2|yz\"\n", {"source \"x|2|yz\""}, {0}, 0},
      {"a bad length falls back to the line", "eval|-1|a\n", {"eval|-1|a"}, {0}, 0},
      {"an unfinished eval waits", "cont\neval|10|abc\n", {"cont"}, {0}, 12},
      {"an unfinished line waits", "stack\nvar 1", {"stack"}, {0}, 5},
  };
  for (const Case& c : cases) {
    for (int chunk : {(int)c.bytes.size(), 1, 3}) {
      Taken taken;
      int left = wrenDebuggerSplitCommands(c.bytes.data(), (int)c.bytes.size(), chunk, take, &taken);
      std::string what = std::string(c.name) + " (chunk " + std::to_string(chunk) + ")";
      EXPECT(what.c_str(), taken.texts == c.texts && taken.ids == c.ids && left == c.left);
    }
  }
  // A text that ends exactly where the bytes end, after a longer command left its newline
  // in the buffer.
  Taken longer, exact;
  wrenDebuggerSplitCommands("eval|1|a\n", 9, 9, take, &longer);
  int left = wrenDebuggerSplitCommands("eval|1|a", 8, 8, take, &exact);
  EXPECT("a text ending the bytes takes no byte after them",
         exact.texts == std::vector<std::string>{"eval|1|a"} && left == 0);
}

// A stopped VM serves commands queued on an attached socket pair, all on one thread: each
// command that answers ends its reply with a final frame (an empty one for no rows), and the
// queue ends with cont, so the game runs on to its end.
void testQueuedWhileStopped() {
  sources()["game"] = kGame;
  WrenVM* vm = newVM();
  int pair[2];
  if (socketpair(AF_UNIX, SOCK_STREAM, 0, pair) != 0) {
    VORN_SKIP("script.debugger", "commands queued while stopped", "socketpair failed");
    wrenFreeVM(vm);
    return;
  }
  wrenDebuggerAddBreakpoint(vm, "game", 27);
  wrenDebuggerAttach(vm, pair[0]);
  Client c;
  c.fd = pair[1];
  timeval timeout{5, 0};
  setsockopt(c.fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof(timeout));
  struct Step {
    std::string command;
    int event;     // of the reply
    bool empty;    // the reply holds no rows
  };
  const Step steps[] = {
      {"stack \"/b\"", 2, false},
      {"var \"total\"", 4, false},
      {"var \"nothing\"", 4, true},
      {"info function -1", 4, false},
      {"info module 99", 4, true},
      {"varDetail FFFC000012345678", 4, true},
      {"setVar FFFC000012345678|0|1|1", 4, true},
      {"source \"missing\"", 3, true},
      {evalCommand("1 +"), 5, true},
      {evalCommand("Game.double(3)"), 5, false},
  };
  for (const Step& step : steps) c.send(step.command + "\n");
  c.send("delp game 27\ncont\n");
  WrenInterpretResult result = wrenInterpret(vm, "main", "import \"game\" for Game\nGame.run()\n");
  EXPECT("the game ran to its end", result == WREN_RESULT_SUCCESS);
  int event = -1;
  EXPECT("the breakpoint stops", c.payload(&event) == "stopped 3\n" && event == 1);
  for (const Step& step : steps) {
    std::string reply = c.payload(&event);
    EXPECT((step.command + " answers event " + std::to_string(step.event) + " (got " + std::to_string(event) + ": " +
            reply + ")").c_str(),
           reply != "<timeout>" && event == step.event && reply.empty() == step.empty);
  }
  wrenFreeVM(vm);
}

// The step marker (record 0, module text "stepping") is no breakpoint a client can remove,
// whatever line it last took: the breakpoints of that client and of the next one are answered
// with their index and stop.
void testStepMarkerKept() {
  sources()["game"] = kGame;
  WrenVM* vm = newVM();
  const char* run = "import \"game\" for Game\nGame.run()\n";
  // Each client, on a socket pair of its own: its delp of the marker, then addp and a run
  // (in a main module of its own).
  auto session = [&](const std::string& who, const char* main, const std::string& delp, const std::string& queued,
                     const std::vector<std::string>& stops) {
    int pair[2];
    if (socketpair(AF_UNIX, SOCK_STREAM, 0, pair) != 0) return false;
    wrenDebuggerAttach(vm, pair[0]);
    Client c;
    c.fd = pair[1];
    timeval timeout{5, 0};
    setsockopt(c.fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof(timeout));
    c.send(delp + "\naddp game 27\n");
    wrenDebuggerPoll(vm);
    wrenDebuggerPoll(vm);
    std::string first = c.payload(), second = c.payload();
    EXPECT((who + ": after `" + delp + "` addp is answered with index 1 (got " + first + " / " + second + ")").c_str(),
           first == "created 1" && second == "created 1\n");
    EXPECT((who + ": the marker is still record 0").c_str(),
           vm->debug.breakpointCount == 2 && strcmp(vm->debug.breakpoints[0].module->value, "stepping") == 0);
    c.send(queued);
    EXPECT((who + ": the game runs to its end").c_str(), wrenInterpret(vm, main, run) == WREN_RESULT_SUCCESS);
    for (const std::string& stop : stops)
      EXPECT((who + ": it stops with " + stop).c_str(), c.payload() == stop + "\n");
    c.disconnect();
    wrenDebuggerPoll(vm);
    EXPECT((who + ": its going is taken").c_str(), !wrenDebuggerHasClient(vm) && vm->debug.breakpointCount == 1);
    return true;
  };
  if (!session("the first client", "main", "delp stepping 0", "delp game 27\nover\ncont\n", {"stopped 3", "stopped 2"})) {
    VORN_SKIP("script.debugger", "the step marker is no breakpoint a client removes", "socketpair failed");
    wrenFreeVM(vm);
    return;
  }
  // The over placed the marker on another line: a later client names it there.
  int marker = vm->debug.breakpoints[0].line;
  EXPECT("the over moved the marker onto a line of the game", marker > 0);
  session("a later client", "later", "delp stepping " + std::to_string(marker), "delp game 27\ncont\n", {"stopped 3"});
  wrenFreeVM(vm);
}

void registerTests() {
  vorn::test::register_test("script.debugger", "loopback session", testSession);
  vorn::test::register_test("script.debugger", "patching and module reload", testPatching);
  vorn::test::register_test("script.debugger", "text forms and value language", testTextForms);
  vorn::test::register_test("script.debugger", "listener", testListener);
  vorn::test::register_test("script.debugger", "a client that reads nothing is given up", testStalledClient);
  vorn::test::register_test("script.debugger", "command framing across partial reads", testFraming);
  vorn::test::register_test("script.debugger", "a connection opens with a debugger command", testOpening);
  vorn::test::register_test("script.debugger", "uncaught error stop", testUncaughtError);
  vorn::test::register_test("script.debugger", "breakpoints and steps on fused lines", testFusedLines);
  vorn::test::register_test("script.debugger", "steps through a for loop that runs fused", testFusedForLoop);
  vorn::test::register_test("script.debugger", "commands queued while stopped", testQueuedWhileStopped);
  vorn::test::register_test("script.debugger", "the step marker is no breakpoint a client removes", testStepMarkerKept);
}
VORN_TEST_REGISTRAR(registerTests);

}  // namespace

}}  // namespace VORN_UNIT
