#include <cstring>
#include <string>
#include <vector>

#include "core/runtime/strings/vorn.strings.intern.h"
#include "core/runtime/vorn.runtime.h"
#include "core/runtime/test/vorn.test.support.h"
#include "core/runtime/wire/vorn.wire.h"

namespace vorn::wire::tests {

namespace { namespace VORN_UNIT {

VORN_TEST_SUITE("wire");

namespace {

UUID fixture(const char* a, const char* b) {
  return UUID{core::hash_64(a, strlen(a)), core::hash_64(b, strlen(b))};
}

using vorn::test::count_problem_lines;

}  // namespace

void run() {
  // 1. uuid hash
  {
    UUID a = fixture("test:uuid", "uuid:test");
    UUID b = fixture("test:uuid", "uuid:test");
    EXPECT("uuid same string yields same hash", vorn::core::uuid_hash(a) == vorn::core::uuid_hash(b));
  }
  // 2. connect and send
  {
    UUID w = fixture("test:connect_fire", "fire:connect:test");
    i32 fired = 0;
    WireConnection c = connect(w, [&](u64, u32, u32) { ++fired; });
    send(w, 0, 0, 0, 0);
    dispatch();
    EXPECT("connect+send fires handler once", fired == 1);
    send(w, 0, 0, 0, 0);
    dispatch();
    EXPECT("second send fires again", fired == 2);
    disconnect(c);
  }
  // 3. disconnect
  {
    UUID w = fixture("test:disconnect", "disconnect:test");
    i32 fired = 0;
    WireConnection c = connect(w, [&](u64, u32, u32) { ++fired; });
    send(w, 0, 0, 0, 0);
    dispatch();
    disconnect(c);
    send(w, 0, 0, 0, 0);
    dispatch();
    EXPECT("disconnect stops handler firing", fired == 1);
  }
  // 4. three handlers
  {
    UUID w = fixture("test:multi", "multi:test");
    i32 a = 0, b = 0, c = 0;
    WireConnection ca = connect(w, [&](u64, u32, u32) { ++a; });
    WireConnection cb = connect(w, [&](u64, u32, u32) { ++b; });
    WireConnection cc = connect(w, [&](u64, u32, u32) { ++c; });
    send(w, 0, 0, 0, 0);
    dispatch();
    EXPECT("three handlers all fire", a == 1 && b == 1 && c == 1);
    disconnect(cb);
    send(w, 0, 0, 0, 0);
    dispatch();
    EXPECT("middle disconnect, others still fire", a == 2 && b == 1 && c == 2);
    disconnect(ca);
    disconnect(cc);
  }
  // Channels and id records by the whole UUID: five wires one half apart (each half's low bit
  // and top byte alone) keep their own handlers and records.
  {
    const std::vector<UUID> wires = vorn::test::uuids_one_half_apart(fixture("test:halves", "halves:test"));
    std::vector<i32> fired(wires.size(), 0);
    std::vector<WireConnection> cs;
    for (size_t i = 0; i < wires.size(); ++i)
      cs.push_back(connect(wires[i], [&fired, i](u64, u32, u32) { ++fired[i]; }));
    for (size_t i = 0; i < wires.size(); ++i) {
      send(wires[i], 0, 0, 0, 0);
      dispatch();
      bool alone = true;
      for (size_t j = 0; j < wires.size(); ++j) alone = alone && fired[j] == (j <= i ? 1 : 0);
      const WireId* record = find_id(wires[i]);
      EXPECT("wire " + std::to_string(i) + " of five one half apart: its send fires its own handler alone, its "
                 "record is its own",
             alone && record && record->uuid == wires[i]);
    }
    for (WireConnection c : cs) disconnect(c);
  }
  // 5. unconnected send
  {
    UUID w = fixture("test:unknown", "unknown:test");
    send(w, 7, 0, 0, 0);
    dispatch();
    EXPECT("a send on an unconnected UUID is dropped by the dispatch", pending_count() == 0);
    u64 late = 0;
    WireConnection c = connect(w, [&](u64 h, u32, u32) { late = h; });
    dispatch();
    EXPECT("and a later handler never hears it", late == 0);
    disconnect(c);
  }
  // 6. payload
  {
    UUID w = fixture("test:handle", "handle:test");
    u64 received = 0;
    WireConnection c = connect(w, [&](u64 h, u32, u32) { received = h; });
    send(w, 0xDEADBEEFCAFEBABEull, 0, 0, 0);
    dispatch();
    EXPECT("handle value passes through", received == 0xDEADBEEFCAFEBABEULL);
    disconnect(c);
  }
  // 7. cascade
  {
    UUID wa = fixture("test:cascade_a", "cascade_a:test");
    UUID wb = fixture("test:cascade_b", "cascade_b:test");
    i32 second_fired = 0;
    WireConnection ca = connect(wa, [&](u64, u32, u32) { send(wb, 0, 0, 0, 0); });
    WireConnection cb = connect(wb, [&](u64, u32, u32) { ++second_fired; });
    send(wa, 0, 0, 0, 0);
    dispatch();
    EXPECT("send from a handler resolves in the same dispatch", second_fired == 1);
    disconnect(ca);
    disconnect(cb);
  }
  // 8. ids
  {
    const char* K = "test.wire.make_id";
    UUID id = make_id(K);
    UUID raw = core::uuid_from_name(K);
    EXPECT("make_id matches uuid_from", id.hi == raw.hi && id.lo == raw.lo);
    UUID indexed = make_id(K, 3);
    UUID indexed_raw = core::uuid_from_name("test.wire.make_id:3");
    EXPECT("make_id with index matches key:index", indexed.hi == indexed_raw.hi && indexed.lo == indexed_raw.lo);
    UUID negative = make_id(K, -2);
    UUID negative_raw = core::uuid_from_name("test.wire.make_id:-2");
    EXPECT("make_id with negative index matches key:index",
           negative.hi == negative_raw.hi && negative.lo == negative_raw.lo);
    WireId* found = find_id(id);
    EXPECT("make_id remembers the key",
           found && found->key == vorn::strings::add("test.wire.make_id") && found->index == kNoIndex);
    WireId* found_indexed = find_id(indexed);
    EXPECT("make_id remembers key and index",
           found_indexed && found_indexed->key == vorn::strings::add("test.wire.make_id") && found_indexed->index == 3);
    u64 count = id_count();
    make_id(K);
    make_id(K, 3);
    EXPECT("make_id repeated does not grow the table", id_count() == count);
    UUID unknown = core::uuid_from_name("test.wire.never_made");
    EXPECT("find_id on an unmade id is null", find_id(unknown) == nullptr);
    i32 fired = 0;
    WireConnection c = connect(make_id(K, 3), [&](u64, u32, u32) { ++fired; });
    send(core::uuid_from_name("test.wire.make_id:3"), 0, 0, 0, 0);
    dispatch();
    EXPECT("make_id and raw uuid reach the same wire", fired == 1);
    disconnect(c);
  }
  // 9. tracking off
  {
    bool saved = tracking();
    set_tracking(false);
    UUID w = make_id("test.wire.untracked");
    i32 fired = 0;
    WireConnection c = connect(w, [&](u64, u32, u32) { ++fired; });
    u64 written = records_written();
    send(w, 0, 0, 0, 0);
    dispatch();
    WireId* id = find_id(w);
    EXPECT("tracking off still delivers and keeps the handler count", fired == 1 && id && id->handlers == 1);
    EXPECT("tracking off counts no sends and logs nothing",
           id && id->sends == 0 && id->delivered == 0 && records_written() == written);
    disconnect(c);
    set_tracking(saved);
  }
  // 10. statistics
  bool saved_tracking = tracking();
  set_tracking(true);
  {
    UUID w = make_id("test.wire.stats");
    i32 fired = 0;
    WireConnection wa = connect(w, [&](u64, u32, u32) { ++fired; });
    WireConnection wb = connect(w, [&](u64, u32, u32) { ++fired; });
    WireId* id = find_id(w);
    EXPECT("stats count the connected handlers", id && id->handlers == 2 && id->connects == 2);
    u64 written = records_written();
    send(w, 7, 0, 0, 0);
    send(w, 8, 0, 0, 0);
    dispatch();
    id = find_id(w);
    EXPECT("stats count sends, deliveries and handler calls",
           id && id->sends == 2 && id->delivered == 2 && id->unheard == 0 && id->calls == 4 && fired == 4);
    EXPECT("stats keep the last pass", id && id->last_pass == WirePass::main);
    if (recording()) {
      const WireRecord* first = record_at(written);
      const WireRecord* second = record_at(written + 1);
      EXPECT("records keep each dispatched send in order",
             records_written() == written + 2 && first && second && first->handle == 7 && second->handle == 8);
      EXPECT("records point at the wire and its handlers",
             first && first->wire >= 0 && &id_at(first->wire) == id && first->handlers == 2 &&
                 first->pass == WirePass::main);
    }
    WireHandlerInfo infos[4] = {};
    i32 count = handlers_of(w, infos, 4);
    EXPECT("handlers_of lists each handler with its calls",
           count == 2 && infos[0].conn.id == wa.id && infos[0].calls == 2 && infos[1].conn.id == wb.id &&
               infos[1].calls == 2);
    disconnect(wa);
    id = find_id(w);
    EXPECT("disconnect updates the handler count", id && id->handlers == 1);
    disconnect(wb);
    ID32 T = core::id32("test.wire.stats.tag");
    send(w, 0, 0, 0, T);
    dispatch_tagged(T);
    id = find_id(w);
    EXPECT("a send with no handlers counts as unheard", id && id->unheard == 1 && id->sends == 3);
    EXPECT("a tagged dispatch keeps the tagged pass and tag",
           id && id->last_pass == WirePass::tagged && id->last_tag == vorn::core::id32("test.wire.stats.tag"));
  }
  // 11. many handlers
  {
    UUID w = make_id("test.wire.many");
    i32 fired = 0, made = 0;
    std::vector<WireConnection> conns;
    for (i32 i = 0; i < 40; ++i) {
      conns.push_back(connect(w, [&](u64, u32, u32) { ++fired; }));
      if (conns.back().id != 0) ++made;
    }
    send(w, 0, 0, 0, 0);
    dispatch();
    WireId* id = find_id(w);
    EXPECT("a wire takes any number of handlers and fires them all",
           id && made == 40 && id->handlers == 40 && fired == 40);
    for (auto c : conns) disconnect(c);
    id = find_id(w);
    EXPECT("disconnecting them all leaves no handlers", id && id->handlers == 0);
  }
  // 12. disconnecting another handler during a dispatch
  {
    UUID w = make_id("test.wire.self_disconnect");
    i32 a = 0, b = 0, c = 0;
    WireConnection cb;
    WireConnection ca = connect(w, [&](u64, u32, u32) {
      ++a;
      disconnect(cb);
    });
    cb = connect(w, [&](u64, u32, u32) { ++b; });
    WireConnection cc = connect(w, [&](u64, u32, u32) { ++c; });
    send(w, 0, 0, 0, 0);
    dispatch();
    EXPECT("a handler disconnecting another during dispatch skips it and not the next", a == 1 && b == 0 && c == 1);
    send(w, 0, 0, 0, 0);
    dispatch();
    EXPECT("the disconnected handler stays gone after the dispatch", a == 2 && b == 0 && c == 2);
    disconnect(ca);
    disconnect(cc);
  }
  // 13. disconnecting itself during a dispatch
  {
    UUID w = make_id("test.wire.self_remove");
    i32 fired = 0, after = 0;
    WireConnection cr;
    cr = connect(w, [&](u64, u32, u32) {
      ++fired;
      disconnect(cr);
    });
    WireConnection cs = connect(w, [&](u64, u32, u32) { ++after; });
    send(w, 0, 0, 0, 0);
    send(w, 0, 0, 0, 0);
    dispatch();
    WireId* id = find_id(w);
    EXPECT("a handler disconnecting itself runs once and the next still fires",
           fired == 1 && after == 2 && id && id->handlers == 1);
    disconnect(cs);
  }
  // 14. raw send
  {
    UUID raw = core::uuid_from_name("test.wire.unmade_send");
    send(raw, 0, 0, 0, 0);
    dispatch();
    WireId* id = find_id(raw);
    EXPECT("a raw uuid send is tracked without a name", id && !id->made && id->sends == 1);
  }
  // 15.
  set_tracking(saved_tracking);
}

// Passes that nest, and the limits that stop feedback loops.
void passes() {
  const ID32 tag = core::id32("test.wire.passes.tag");
  const ID32 other = core::id32("test.wire.passes.other");
  UUID wa = make_id("test.wire.passes.a");
  UUID wb = make_id("test.wire.passes.b");

  // A handler of a main pass that starts a tagged pass: every send is delivered exactly once.
  {
    std::vector<u64> seen;
    WireConnection cb = connect(wb, [&](u64 h, u32, u32) { seen.push_back(h); });
    WireConnection ca = connect(wa, [&](u64 h, u32, u32) {
      seen.push_back(h);
      if (h == 2) {
        send(wb, 10, 0, 0, tag);
        dispatch_tagged(tag);
      }
    });
    send(wa, 1, 0, 0, tag);  // delivered by the main pass before the tagged one starts
    send(wa, 2, 0, 0, 0);
    send(wb, 3, 0, 0, tag);  // waiting behind the main pass's position
    send(wb, 4, 0, 0, other);
    send(wb, 5, 0, 0, 0);
    dispatch();
    std::vector<u64> want = {1, 2, 3, 10, 4, 5};
    EXPECT("a tagged pass inside a main pass neither repeats nor skips sends", seen == want);
    EXPECT("the main pass leaves the queue empty", pending_count() == 0);
    disconnect(ca);
    disconnect(cb);
  }
  // A tagged pass inside a tagged pass of another tag does not shift the outer one.
  {
    std::vector<u64> seen;
    WireConnection cb = connect(wb, [&](u64 h, u32, u32) { seen.push_back(h); });
    WireConnection ca = connect(wa, [&](u64 h, u32, u32) {
      seen.push_back(h);
      dispatch_tagged(other);
    });
    send(wb, 1, 0, 0, other);
    send(wa, 2, 0, 0, tag);
    send(wb, 3, 0, 0, tag);
    send(wb, 4, 0, 0, 0);
    dispatch_tagged(tag);
    std::vector<u64> want = {2, 1, 3};
    EXPECT("nested tagged passes deliver each matching send once", seen == want);
    EXPECT("sends of other tags stay queued", pending_count() == 1);
    dispatch();
    disconnect(ca);
    disconnect(cb);
  }
  // Feedback loops.
  {
    u64 calls = 0;
    WireConnection c = connect(wa, [&](u64, u32, u32) {
      ++calls;
      send(wa, 0, 0, 0, 0);
    });
    u64 bails = bail_count();
    i32 lines = count_problem_lines("dispatch hit max `100000` events and bailed, likely a wire feedback loop", [&] {
      send(wa, 0, 0, 0, 0);
      dispatch();
    });
    EXPECT("a main-pass feedback loop stops after 100,000 deliveries", calls == 100000);
    EXPECT("the main-pass bail logs one line and counts once", lines == 1 && bail_count() == bails + 1);
    EXPECT("the main-pass bail drops the queue", pending_count() == 0);
    disconnect(c);
  }
  {
    u64 calls = 0;
    WireConnection c = connect(wa, [&](u64, u32, u32) {
      ++calls;
      send(wa, 0, 0, 0, tag);
    });
    send(wb, 9, 0, 0, other);
    u64 bails = bail_count();
    i32 lines = count_problem_lines("dispatch_tagged hit max `100000` events and bailed", [&] {
      send(wa, 0, 0, 0, tag);
      dispatch_tagged(tag);
    });
    EXPECT("a tagged feedback loop stops after 100,000 deliveries", calls == 100000);
    EXPECT("the tagged bail logs one line and counts once", lines == 1 && bail_count() == bails + 1);
    EXPECT("the tagged bail drops its own tag and keeps the others", pending_count() == 1);
    dispatch();
    disconnect(c);
  }
}

namespace {
void register_wire() {
  vorn::test::register_test("wire", "wire", run);
  vorn::test::register_test("wire", "passes", passes);
}
VORN_TEST_REGISTRAR(register_wire);
}  // namespace

}}  // namespace VORN_UNIT

}  // namespace vorn::wire::tests
