#include <cstring>
#include <string>
#include <vector>

#include "core/runtime/core/vn/memory.h"
#include "core/runtime/io/vorn.io.h"
#include "core/runtime/io/vorn.stream.h"
#include "core/runtime/vorn.runtime.ticks.h"
#include "core/runtime/test/vorn.test.h"

namespace { namespace VORN_UNIT {

VORN_TEST_SUITE("stream");

namespace {

// Loopback backend: whatever is written comes back as incoming data.
i64 memory_read(void* user, u8* buffer, i64 capacity) {
  auto* list = (vn::Array<u8>*)user;
  i64 n = (i64)list->count < capacity ? (i64)list->count : capacity;
  if (n <= 0) return 0;
  memcpy(buffer, list->items, (size_t)n);
  memmove(list->items, list->items + n, list->count - (u64)n);
  list->count -= (u64)n;
  return n;
}

i64 memory_write(void* user, const u8* bytes, i64 length) {
  vn::array::append(*(vn::Array<u8>*)user, bytes, (u64)length);
  return length;
}

void memory_close(void* user) { VN_DELETE(vorn::io::alloc(), (vn::Array<u8>*)user); }

vorn::stream::Backend memory_backend() {
  vorn::stream::Backend b;
  b.read = memory_read;
  b.write = memory_write;
  b.close = memory_close;
  b.user = VN_NEW_TAG(vorn::io::alloc(), "memory_backend", vn::Array<u8>, vorn::io::alloc(), 1);
  return b;
}

bool got_hello = false;

void on_hello(u32, const u8* bytes, i64 length, void*) { got_hello = length == 5 && memcmp(bytes, "hello", 5) == 0; }

// A backend under the case's control, recording what happens to it.
struct Scripted {
  std::vector<i64> reads;       // per read call: n > 0 gives n bytes 'a'+call, 0 nothing, < 0 end
  size_t next_read = 0;
  bool endless = false;         // every read gives a full buffer
  i64 accept = -1;              // bytes a write accepts (-1: all)
  i64 room = -1;                // bytes it admits unsent (-1: no limit)
  i64 held = 0;                 // bytes the channel holds unsent, past what it accepted
  std::vector<i64> offers;      // the length of each offer
  std::vector<std::string> asked;  // "held + length" of each admission asked
  std::string written;
  std::vector<std::string> events;
  u64 read_calls = 0;
  i64 read_bytes = 0;
};

i64 scripted_read(void* user, u8* buffer, i64 capacity) {
  auto* s = (Scripted*)user;
  s->read_calls += 1;
  if (s->endless) {
    memset(buffer, 'x', (size_t)capacity);
    s->read_bytes += capacity;
    return capacity;
  }
  if (s->next_read >= s->reads.size()) return 0;
  i64 n = s->reads[s->next_read++];
  if (n > capacity) n = capacity;
  if (n > 0) {
    memset(buffer, 'a' + (int)(s->next_read - 1), (size_t)n);
    s->read_bytes += n;
  }
  return n;
}

i64 scripted_write(void* user, const u8* bytes, i64 length) {
  auto* s = (Scripted*)user;
  s->events.push_back("write");
  s->offers.push_back(length);
  i64 n = s->accept < 0 || s->accept > length ? length : s->accept;
  s->written.append((const char*)bytes, (size_t)n);
  return n;
}

void scripted_close(void* user) { ((Scripted*)user)->events.push_back("backend close"); }

bool scripted_admit(void* user, i64 held, i64 length) {
  auto* s = (Scripted*)user;
  s->asked.push_back(std::to_string(held) + " + " + std::to_string(length));
  return s->room < 0 || held + length <= s->room;
}

i64 scripted_queued(void* user) { return ((Scripted*)user)->held; }

vorn::stream::Backend scripted(Scripted& s) {
  vorn::stream::Backend b;
  b.read = scripted_read;
  b.write = scripted_write;
  b.queued = scripted_queued;
  b.close = scripted_close;
  b.admit = scripted_admit;
  b.user = &s;
  return b;
}

struct Received {
  std::string bytes;
  int calls = 0;
  std::vector<std::string>* events = nullptr;
};

void collect(u32, const u8* bytes, i64 length, void* user) {
  auto* r = (Received*)user;
  r->bytes.append((const char*)bytes, (size_t)length);
  r->calls += 1;
}

void closed(u32, void* user) {
  auto* r = (Received*)user;
  if (r->events) r->events->push_back("on_close");
}

// Starts the stream module for one case and ends it after.
struct Module {
  Module() { vorn::stream::init(); }
  ~Module() { vorn::stream::shutdown(); }
};


void loopback() {
  Module m;
  using namespace vorn::stream;
  got_hello = false;
  u32 s = make(memory_backend());
  EXPECT("make returns a valid stream", valid(s));
  on_data(s, on_hello, nullptr);
  write(s, "hello", 5);
  EXPECT("write queues bytes", pending(s) == 5);
  tick(0.0);
  EXPECT("on_data delivers the bytes after a tick", got_hello);
  EXPECT("outgoing is drained after the tick", pending(s) == 0);
  close(s);
  tick(0.0);
  EXPECT("closed stream is no longer valid", !valid(s));
}

void refusals() {
  using namespace vorn::stream;
  Scripted script, single;
  Module m;  // ends before the backends above
  u32 one = make(scripted(single));
  EXPECT("writing 1 byte is taken", write(one, "x", 1) == 1 && pending(one) == 1);
  u32 s = make(scripted(script));
  EXPECT("handle 0 is never a stream", s != 0 && !valid(0));
  EXPECT("writing 0 bytes is refused", write(s, "x", 0) == -1 && pending(s) == 0);
  EXPECT("writing a negative length is refused", write(s, "x", -3) == -1 && pending(s) == 0);
  EXPECT("writing to handle 0 is refused", write(0, "x", 1) == -1 && pending(0) == 0);
  close(s);
  EXPECT("writing to a closed stream is refused", write(s, "abc", 3) == -1 && pending(s) == 0);
  EXPECT("a closed stream exists until the next tick", valid(s));
  tick(0.0);
  EXPECT("writing to a torn-down stream is refused", write(s, "abc", 3) == -1 && !valid(s));
  // Quiet no-ops on a dead handle.
  on_data(s, collect, nullptr);
  on_close(s, closed, nullptr);
  close(s);
  EXPECT("the backend was closed exactly once", script.events.size() == 1 && script.events[0] == "backend close");
}

// A write the backend does not admit (it has room for 5 unsent bytes, none taken) is refused with
// nothing of it queued and closes the stream, whose on_close, at the next tick, sees what was
// unsent before it.
void write_not_admitted() {
  using namespace vorn::stream;
  Scripted script;
  script.accept = 0;
  script.room = 5;
  Module m;  // ends before the backends above
  u32 s = make(scripted(script));
  struct Seen {
    i64 pending = -1;
  } seen;
  on_close(s, [](u32 h, void* user) { ((Seen*)user)->pending = pending(h); }, &seen);
  EXPECT("a write within its room is queued", write(s, "abc", 3) == 3 && pending(s) == 3);
  tick(0.0);
  EXPECT("one past it is refused, nothing of it queued, and the stream closed",
         write(s, "defg", 4) == -1 && pending(s) == 3 && write(s, "x", 1) == -1 && valid(s));
  tick(0.0);
  EXPECT("the backend was asked with what was unsent and the write's length",
         script.asked == std::vector<std::string>({"0 + 3", "3 + 4"}));
  EXPECT("on_close saw what was unsent before it", seen.pending == 3 && !valid(s) && script.written.empty());
}

void close_before_tick() {
  using namespace vorn::stream;
  Scripted script;
  Received r;
  r.events = &script.events;
  Module m;  // ends before the backends above
  u32 s = make(scripted(script));
  on_close(s, closed, &r);
  write(s, "dropped", 7);
  close(s);
  tick(0.0);
  EXPECT("queued bytes are not offered once closed", script.written.empty() && script.read_calls == 0);
  EXPECT("on_close runs before the backend's close",
         script.events == std::vector<std::string>({"on_close", "backend close"}));
  EXPECT("the handle is invalid after the tear-down", !valid(s));
}

void partial_writes() {
  using namespace vorn::stream;
  Scripted script;
  Module m;  // ends before the backends above
  script.accept = 3;
  u32 s = make(scripted(script));
  write(s, "ab", 2);
  write(s, "cde", 3);
  tick(0.0);
  EXPECT("the backend took the first 3 bytes", script.written == "abc");
  EXPECT("the last 2 bytes stay queued", pending(s) == 2);
  script.accept = -1;
  tick(0.0);
  EXPECT("the rest follows in order on the next tick", script.written == "abcde" && pending(s) == 0);
  script.accept = 0;
  write(s, "zz", 2);
  tick(0.0);
  EXPECT("a refused write leaves everything queued", pending(s) == 2 && script.written == "abcde");
  script.accept = 1;
  tick(0.0);
  EXPECT("a byte taken at a time leaves one", script.written == "abcdez" && pending(s) == 1);
  tick(0.0);
  EXPECT("and then none", script.written == "abcdezz" && pending(s) == 0);
}

// Bytes the channel holds unsent count as pending, and with nothing queued a tick offers none
// (which sends them) only while the channel holds some.
void channel_held_bytes() {
  using namespace vorn::stream;
  for (i64 held : {0, 1, 2}) {
    Scripted script;
    script.held = held;
    Module m;  // ends before the backend above
    u32 s = make(scripted(script));
    const std::string row = "the channel holding " + std::to_string(held) + ": ";
    EXPECT(row + "pending counts them", pending(s) == held);
    write(s, "abc", 3);
    EXPECT(row + "and the queue", pending(s) == 3 + held);
    tick(0.0);
    EXPECT(row + "the queue is offered", script.offers == std::vector<i64>({3}) && pending(s) == held);
    tick(0.0);
    EXPECT(row + (held > 0 ? "then an offer of none" : "then no offer"),
           script.offers == (held > 0 ? std::vector<i64>({3, 0}) : std::vector<i64>({3})));
  }
}

void end_delivers_last_reads() {
  using namespace vorn::stream;
  Scripted script;
  script.reads = {10, -1};
  Received r;
  r.events = &script.events;
  Module m;  // ends before the backends above
  u32 s = make(scripted(script));
  on_data(s, collect, &r);
  on_close(s, closed, &r);
  tick(0.0);
  EXPECT("the last bytes arrive in the tick the backend ends", r.bytes == std::string(10, 'a') && r.calls == 1);
  EXPECT("the stream is torn down in that tick", !valid(s));
  EXPECT("on_close then the backend's close ran",
         script.events == std::vector<std::string>({"on_close", "backend close"}));
}

void accumulate_without_callback() {
  using namespace vorn::stream;
  Scripted script;
  script.reads = {3, 0, 4, 0, 5, 0};
  Received r;
  Module m;  // ends before the backends above
  u32 s = make(scripted(script));
  tick(0.0);
  tick(0.0);
  tick(0.0);
  EXPECT("nothing is delivered without a callback", r.calls == 0);
  on_data(s, collect, &r);
  tick(0.0);
  EXPECT("everything read so far comes in one call", r.calls == 1 && r.bytes == "aaacccceeeee");
  on_data(s, nullptr, nullptr);
  script.reads.push_back(2);
  tick(0.0);
  EXPECT("clearing the callback stops delivery", r.calls == 1);
}

// A fast producer cannot hold the tick or grow memory without bound.
void read_budget() {
  using namespace vorn::stream;
  Scripted script;
  script.endless = true;
  Received r;
  Module m;  // ends before the backends above
  u32 s = make(scripted(script));
  on_data(s, collect, &r);
  tick(0.0);
  EXPECT("one tick reads at most the budget", r.calls == 1 && (i64)r.bytes.size() == kReadBudget);
  EXPECT("reads ask for at most a chunk each", script.read_calls == (u64)(kReadBudget / kReadChunk));
  tick(0.0);
  EXPECT("the next tick reads the next budget", (i64)r.bytes.size() == 2 * kReadBudget);
  r.bytes.clear();
  r.bytes.shrink_to_fit();
  on_data(s, nullptr, nullptr);
  i64 before = script.read_bytes;
  for (int i = 0; i < 64; ++i) tick(0.0);
  EXPECT("without a callback reading stops at the incoming limit", script.read_bytes - before == kIncomingLimit);
  on_data(s, collect, &r);
  tick(0.0);
  EXPECT("the held bytes come with the next callback, then one more budget",
         (i64)r.bytes.size() == kIncomingLimit + kReadBudget);
  close(s);
}

u32 g_made_in_callback = 0;
Scripted* g_child_script = nullptr;

void make_from_callback(u32, const u8*, i64, void*) {
  if (!g_made_in_callback) g_made_in_callback = vorn::stream::make(scripted(*g_child_script));
}

void made_during_tick() {
  using namespace vorn::stream;
  Scripted parent, child;
  Module m;  // ends before the backends above
  parent.reads = {1};
  child.reads = {1};
  g_child_script = &child;
  g_made_in_callback = 0;
  u32 s = make(scripted(parent));
  on_data(s, make_from_callback, nullptr);
  tick(0.0);
  EXPECT("a stream made inside a callback is valid", valid(g_made_in_callback));
  EXPECT("it is not serviced in that tick", child.read_calls == 0);
  tick(0.0);
  EXPECT("it is serviced from the next tick", child.read_calls > 0);
  u64 ticks = tick_count();
  tick(0.0);
  EXPECT("the tick count advances once per tick", tick_count() == ticks + 1);
}

void shutdown_without_callbacks() {
  Scripted script;
  Received r;
  r.events = &script.events;
  u32 s;
  {
    Module m;
    s = vorn::stream::make(scripted(script));
    vorn::stream::on_close(s, closed, &r);
  }
  EXPECT("shutdown closes the backend without on_close",
         script.events == std::vector<std::string>({"backend close"}));
  EXPECT("no handle survives shutdown", !vorn::stream::valid(s));
  u32 again = vorn::stream::make(memory_backend());
  EXPECT("make after shutdown starts afresh", vorn::stream::valid(again));
  vorn::stream::shutdown();
}

// Streams are serviced by the frame's "internal" section once the module is up.
void frame_section() {
  if (!vorn::frame::ticks_initialized()) {
    VORN_SKIP("stream", "frame section", "the frame's tick sections are not running");
    return;
  }
  got_hello = false;
  u32 s;
  {
    Module m;
    s = vorn::stream::make(memory_backend());
    vorn::stream::on_data(s, on_hello, nullptr);
    vorn::stream::write(s, "hello", 5);
    vorn::frame::run_section(1, 0.0);  // "internal"
    EXPECT("the internal section ticks the streams", got_hello && vorn::stream::pending(s) == 0);
  }
  got_hello = false;
  vorn::stream::init();
  s = vorn::stream::make(memory_backend());
  vorn::stream::on_data(s, on_hello, nullptr);
  vorn::stream::write(s, "hello", 5);
  vorn::frame::run_section(1, 0.0);
  EXPECT("after a restart the section ticks them once more, not twice", got_hello && vorn::stream::tick_count() == 1);
  vorn::stream::shutdown();
}

void register_stream() {
  vorn::test::register_test("stream", "loopback", loopback);
  vorn::test::register_test("stream", "refusals", refusals);
  vorn::test::register_test("stream", "a write the backend does not admit", write_not_admitted);
  vorn::test::register_test("stream", "close before tick", close_before_tick);
  vorn::test::register_test("stream", "partial writes", partial_writes);
  vorn::test::register_test("stream", "bytes the channel holds", channel_held_bytes);
  vorn::test::register_test("stream", "end delivers last reads", end_delivers_last_reads);
  vorn::test::register_test("stream", "accumulate without callback", accumulate_without_callback);
  vorn::test::register_test("stream", "read budget", read_budget);
  vorn::test::register_test("stream", "made during tick", made_during_tick);
  vorn::test::register_test("stream", "shutdown", shutdown_without_callbacks);
  vorn::test::register_test("stream", "frame section", frame_section);
}

}  // namespace

VORN_TEST_REGISTRAR(register_stream);

}}  // namespace VORN_UNIT
