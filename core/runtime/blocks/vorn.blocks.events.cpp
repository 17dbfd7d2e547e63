// Change events, listeners, history, snapshots and transient spans.

#include <algorithm>
#include <cstdlib>
#include <vector>

#include "core/runtime/core/vn/memory.h"
#include "core/runtime/strings/vorn.strings.intern.h"
#include "core/runtime/blocks/vorn.blocks.internal.h"
#include "core/runtime/vorn.runtime.h"

namespace vorn::blocks {

using namespace detail;

namespace {

using Slots = parray<BlockSlot>;
using Listeners = parray<BlockListener*>;
using HistoryListeners = parray<BlockHistoryListener*>;

// A new value at every init and shutdown, never reused: a delivery queued before a shutdown
// finds another epoch and does nothing (its record was freed with the module). A store set
// aside keeps its value and has it again when it comes back.
u32 g_epoch = 0;
u32 g_epoch_next = 0;
// Epochs of the stores set aside, innermost last.
std::vector<u32> g_aside_epochs;

bool set_aside_epoch(u32 epoch) {
  return std::find(g_aside_epochs.begin(), g_aside_epochs.end(), epoch) != g_aside_epochs.end();
}

struct Job {
  i32 slot;  // position in g_pending
  bool history;
  bool missed = false;  // its tick came while its store was set aside: queued again on return
  bool batch = false;   // a RowsJob
};

struct Level {
  BlockStruct block;
  BlockInstance instance;
  const char* path;
};

// One allocation: the record, then its levels, then their path texts.
struct ChangeJob : Job {
  ID32 event;
  u64 change_index;
  ID32 change_id;
  bool transient;
  i32 level_count;
  Level* levels() { return (Level*)(this + 1); }
};

struct HistoryJob : Job {
  BlockStruct block;
  ID32 event;
  BlockInstance instance;
  char* path;
  BlockStruct snapshot;
  u64 change_index;
  ID32 change_id;
  u32 handle;
};

// Changes of one root block's plain fields written one after another, with nothing else
// queued between them: one job delivers them in the order they were made, each as its own
// one-level job would.
struct RowsJob : Job {
  struct Row {
    ID32 event;
    BlockInstance instance;
    u32 path;  // offset in texts
    bool transient;
    u64 change_index;
    ID32 change_id;
  };
  BlockStruct block = 0;
  vn::Array<Row> rows;
  vn::Array<char> texts;
  // Fields whose names texts holds, with their offsets.
  i32 named_fields[8];
  u32 named_offsets[8];
  i32 named = 0;
  explicit RowsJob(vn::Allocator* a) : rows(a), texts(a) {}
  u32 path_of(BlockStructData* d, i32 field) {
    for (i32 i = 0; i < named; ++i)
      if (named_fields[i] == field) return named_offsets[i];
    const u32 offset = (u32)texts.count;
    const char* name = strings::get(d->field_id.items[field]);
    vn::array::append(texts, name, strlen(name) + 1);
    if (named < 8) named_fields[named] = field, named_offsets[named++] = offset;
    return offset;
  }
};

// The rows job still open for more rows, and the tick queue's length just after its last
// row: a row joins it only while that length is unchanged (nothing queued since) and the
// job has not run.
RowsJob* g_open_rows = nullptr;
u64 g_open_rows_queued = 0;
u32 g_open_rows_epoch = 0;

// Jobs queued and not yet run, so that a shutdown can free them.
vn::Array<Job*>* g_pending = nullptr;

void track(Job* job) {
  if (!g_pending) g_pending = VN_NEW_TAG(g_state->allocator, "init", vn::Array<Job*>, g_state->allocator);
  job->slot = (i32)g_pending->count;
  vn::array::push(*g_pending, job);
}

void untrack(Job* job) {
  if (!g_pending || job->slot < 0) return;
  u64 i = (u64)job->slot;
  Job* last = g_pending->items[g_pending->count - 1];
  g_pending->items[i] = last;
  last->slot = (i32)i;
  g_pending->count -= 1;
  job->slot = -1;
}

void free_change_job(ChangeJob* job) { g_state->allocator->deallocate(job); }

void free_history_job(HistoryJob* job) {
  free(job->path);
  VN_DELETE(g_state->allocator, job);
}

void free_rows_job(RowsJob* job) {
  if (g_open_rows == job) g_open_rows = nullptr;
  VN_DELETE(g_state->allocator, job);
}

void free_job(Job* job) {
  if (job->history)
    free_history_job((HistoryJob*)job);
  else if (job->batch)
    free_rows_job((RowsJob*)job);
  else
    free_change_job((ChangeJob*)job);
}

void end_delivery() {
  g_state->delivering -= 1;
  if (g_state->delivering > 0) return;
  for (BlockListener* r : g_state->retired_listeners) VN_DELETE(g_state->allocator, r);
  for (BlockHistoryListener* r : g_state->retired_history_listeners) VN_DELETE(g_state->allocator, r);
  vn::array::clear(g_state->retired_listeners);
  vn::array::clear(g_state->retired_history_listeners);
}

// The live handles of a table, taken before any callback can change it.
struct Handles {
  u32 inline_items[32];
  vn::Array<u32> more;
  u32* items = inline_items;
  i32 count = 0;
  Handles() : more(vn::scratch_allocator()) {}
};

template <typename Table>
void handles_of(Table* table, Handles& out) {
  out.count = Table::size(*table);
  out.items = out.inline_items;
  if (out.count > 32) {
    vn::array::resize(out.more, (u64)out.count);
    out.items = out.more.items;
  }
  memcpy(out.items, table->_handles.items + 1, sizeof(u32) * (u64)out.count);
}

// One level of a change to the block's listeners; false when the store went meanwhile.
bool deliver_level(Handles& handles, ID32 event, const Level& l, u64 change_index, ID32 change_id, bool transient) {
  BlockStructData* d = data_of(l.block);
  if (!d || !d->listeners || Listeners::size(*d->listeners) == 0 || !valid_instance(l.block, l.instance)) return true;
  handles_of(d->listeners, handles);
  for (i32 i = 0; i < handles.count; ++i) {
    u32 h = handles.items[i];
    // Looked up again for every call: a listener may unlisten others or destroy the block.
    d = data_of(l.block);
    if (!d || !d->listeners) break;
    if (!Listeners::valid(*d->listeners, h)) continue;
    BlockListener* r = (*d->listeners)[h];
    if (r && r->fn) r->fn(event, l.block, l.instance, l.path, change_index, change_id, transient);
    if (!g_state) return false;
  }
  return true;
}

void deliver_change(ChangeJob* job) {
  g_state->delivering += 1;
  Handles handles;
  for (i32 k = 0; k < job->level_count; ++k)
    if (!deliver_level(handles, job->event, job->levels()[k], job->change_index, job->change_id, job->transient)) return;
  end_delivery();
}

void deliver_rows(RowsJob* job) {
  if (g_open_rows == job) g_open_rows = nullptr;
  g_state->delivering += 1;
  Handles handles;
  // A listener may add rows to another job, never to this one: it is closed above.
  for (u64 i = 0; i < job->rows.count; ++i) {
    const RowsJob::Row row = job->rows.items[i];
    const Level l{job->block, row.instance, job->texts.items + row.path};
    if (!deliver_level(handles, row.event, l, row.change_index, row.change_id, row.transient)) return;
  }
  end_delivery();
}

void deliver_history(HistoryJob* job) {
  BlockStructData* d = data_of(job->block);
  if (!d) {
    spdlog::info("vorn / block / invalid block in history emit!! {}\n", (u32)job->block);
    return;
  }
  if (!d->history_listeners || HistoryListeners::size(*d->history_listeners) == 0) return;
  g_state->delivering += 1;
  Handles handles;
  handles_of(d->history_listeners, handles);
  for (i32 i = 0; i < handles.count; ++i) {
    u32 h = handles.items[i];
    d = data_of(job->block);
    if (!d || !d->history_listeners) break;
    if (!HistoryListeners::valid(*d->history_listeners, h)) continue;
    BlockHistoryListener* r = (*d->history_listeners)[h];
    if (r && r->fn)
      r->fn(job->event, job->block, job->instance, job->path, job->snapshot, job->change_index, job->change_id, job->handle);
    if (!g_state) return;
  }
  end_delivery();
}

void post(Job* job) {
  u32 epoch = g_epoch;
  frame::tick_queue([job, epoch] {
    if (!g_state || epoch != g_epoch) {
      if (set_aside_epoch(epoch)) job->missed = true;
      return;
    }
    untrack(job);
    if (job->history) {
      HistoryJob* h = (HistoryJob*)job;
      deliver_history(h);
      if (g_state) free_history_job(h);
    } else if (job->batch) {
      RowsJob* r = (RowsJob*)job;
      deliver_rows(r);
      if (g_state) free_rows_job(r);
    } else {
      ChangeJob* c = (ChangeJob*)job;
      deliver_change(c);
      if (g_state) free_change_job(c);
    }
  });
}

void queue(Job* job) {
  track(job);
  post(job);
}

bool transient_root_row(BlockStructData* root, BlockInstance x) {
  i32 r = row_of(root, x);
  return r >= 1 && r <= root->count && root->slots._items.items[r].transient != 0;
}

i32 live_row_of(BlockStructData* d, BlockInstance instance) {
  i32 r = row_of(d, instance);
  return r >= 1 && r <= d->count ? r : -1;
}

u64 stack_key(BlockStruct block, BlockInstance instance, i32 field, ID32 change_id) {
  u32 words[4] = {(u32)block, instance, (u32)field, change_id};
  return core::hash_64(words, 16);
}

}  // namespace

namespace detail {

void intern_event_names() {
  g_epoch = ++g_epoch_next;
  if (!strings::initialized()) return;
  for (const char* name : {"field.set", "array.add", "array.clear", "array.remove", "array.resize", "array.swap", "append.replace",
                           "instance.create", "instance.destroy", "snapshot.apply", "transient.commit", "layout.refresh", "<unknown>"})
    strings::add(name);
}

// Called by shutdown before the allocator goes: queued jobs are freed, the closures on the
// tick queue then find another epoch.
void free_pending_jobs() {
  if (!g_pending) return;
  for (Job* job : *g_pending) {
    job->slot = -1;
    free_job(job);
  }
  g_open_rows = nullptr;
  VN_DELETE(g_state->allocator, g_pending);
  g_pending = nullptr;
  g_epoch = ++g_epoch_next;
}

void take_pending(StoreAside& aside) {
  g_aside_epochs.push_back(g_epoch);
  aside.pending = g_pending;
  aside.epoch = g_epoch;
  g_pending = nullptr;
  g_open_rows = nullptr;
  g_epoch = ++g_epoch_next;
}

void give_back_pending(const StoreAside& aside) {
  auto at = std::find(g_aside_epochs.begin(), g_aside_epochs.end(), aside.epoch);
  if (at != g_aside_epochs.end()) g_aside_epochs.erase(at);
  g_pending = (vn::Array<Job*>*)aside.pending;
  g_epoch = aside.epoch;
  if (!g_pending) return;
  for (Job* job : *g_pending)
    if (job->missed) {
      job->missed = false;
      post(job);
    }
}

void release_listeners(BlockStructData* d) {
  vn::Allocator* a = d->allocator;
  if (d->listeners) {
    for (BlockListener* r : *d->listeners) {
      if (g_state->delivering > 0)
        vn::array::push(g_state->retired_listeners, r);
      else
        VN_DELETE(a, r);
    }
    VN_DELETE(a, d->listeners);
    d->listeners = nullptr;
  }
  if (d->history_listeners) {
    for (BlockHistoryListener* r : *d->history_listeners) {
      if (g_state->delivering > 0)
        vn::array::push(g_state->retired_history_listeners, r);
      else
        VN_DELETE(a, r);
    }
    VN_DELETE(a, d->history_listeners);
    d->history_listeners = nullptr;
  }
}

void release_history(BlockStructData* d, bool destroy_snapshots) {
  if (d->extras) {
    for (auto& e : d->extras->field_snapshot_stacks) {
      FieldSnapshotStack* s = e.value;
      if (destroy_snapshots)
        for (BlockStruct b : s->snapshots) destroy(b);
      VN_DELETE(d->allocator, s);
    }
    vn::hash::clear(d->extras->field_snapshot_stacks);
  }
  if (destroy_snapshots)
    for (HistoryEntry& e : d->history) destroy(e.snapshot);
  vn::array::clear(d->history);
}

void drop_stacks(BlockStructData* d) {
  if (!d->extras) return;
  for (auto& e : d->extras->field_snapshot_stacks) {
    for (BlockStruct b : e.value->snapshots) destroy(b);
    VN_DELETE(d->allocator, e.value);
  }
  vn::hash::clear(d->extras->field_snapshot_stacks);
}

void drop_row_stacks(BlockStructData* d, BlockInstance instance) {
  if (!d->extras || vn::hash::size(d->extras->field_snapshot_stacks) == 0) return;
  vn::Hash<FieldSnapshotStack*>& stacks = d->extras->field_snapshot_stacks;
  vn::Array<u64> keys(vn::scratch_allocator());
  for (auto& e : stacks)
    if (e.value->instance == instance) vn::array::push(keys, e.key);
  for (u64 k : keys) {
    FieldSnapshotStack* s = vn::hash::get(stacks, k, (FieldSnapshotStack*)nullptr);
    for (BlockStruct b : s->snapshots) destroy(b);
    VN_DELETE(d->allocator, s);
    vn::hash::remove(stacks, k);
  }
}

}  // namespace detail

// --- change counter --------------------------------------------------------------------

u64 next_change_id() { return g_state ? g_state->change_counter++ : 0; }
u64 get_current_change_id() { return g_state ? g_state->change_counter : 0; }
void set_current_change_id(u64 value) {
  if (g_state) g_state->change_counter = value;
}

// --- change listeners ------------------------------------------------------------------

u32 listen(BlockStruct block, BlockListenerFn fn) {
  BlockStructData* d = data_of(block);
  if (!d) {
    spdlog::error("vorn / blocks / listen / block {} is not a live block\n", (u32)block);
    return 0;
  }
  if (!d->listeners) d->listeners = VN_NEW_TAG(d->allocator, "listen", Listeners, d->allocator);
  BlockListener* r = VN_NEW_TAG(d->allocator, "listen", BlockListener, BlockListener{0, std::move(fn)});
  u32 h = Listeners::add(*d->listeners, r);
  r->handle = h;
  spdlog::debug("vorn / blocks / listen / block: {}, handle: {}, count: {}\n", (u32)block, h, Listeners::size(*d->listeners));
  return h;
}

bool unlisten(BlockStruct block, u32 handle) {
  BlockStructData* d = data_of(block);
  if (!d) return false;
  bool valid = d->listeners && Listeners::valid(*d->listeners, handle);
  spdlog::debug("vorn / blocks / unlisten / block: {}, handle: {}, valid? {}\n", (u32)block, handle, valid);
  if (!valid) return false;
  BlockListener* r = (*d->listeners)[handle];
  bool ok = Listeners::remove(*d->listeners, handle, nullptr);
  if (g_state->delivering > 0)
    vn::array::push(g_state->retired_listeners, r);
  else
    VN_DELETE(d->allocator, r);
  spdlog::debug("vorn / blocks / unlisten / block: {}, handle: {}, count: {}, ok? {}\n", (u32)block, handle,
                Listeners::size(*d->listeners), ok);
  return ok;
}

i32 listener_count(BlockStruct block) {
  BlockStructData* d = data_of(block);
  return d && d->listeners ? Listeners::size(*d->listeners) : 0;
}

void emit(ID32 event, BlockStruct block, BlockInstance instance, i32 field, i32 element, u64 change_index, ID32 change_id) {
  if (block == 0) return;
  BlockStructData* d = data_of(block);
  if (!d) return;
  if (field >= 0 && is_removed(d, field)) return;
  if (!chain_listens(d)) return;
  // A plain field of a root block: one row, joining the open rows job when nothing else was
  // queued since its last row.
  if (d->parent == 0 && field >= 0 && field < field_total(d) && !d->field_instances.items[field].is_array) {
    const bool joins = g_open_rows && g_open_rows->block == block && g_open_rows_epoch == g_epoch &&
                       frame::queued_count(frame::Queue::tick) == g_open_rows_queued;
    RowsJob* job = joins ? g_open_rows : nullptr;
    if (!job) {
      job = VN_NEW_TAG(g_state->allocator, "emit", RowsJob, g_state->allocator);
      job->slot = -1;
      job->history = false;
      job->batch = true;
      job->block = block;
      queue(job);
      // A queue that takes nothing (none yet, or gone) ran nothing either: the job waits for
      // the shutdown that frees it, and takes no more rows.
      g_open_rows = job;
      g_open_rows_epoch = g_epoch;
    }
    vn::array::push(job->rows, RowsJob::Row{event, instance, job->path_of(d, field), transient_root_row(d, instance),
                                            change_index, change_id});
    g_open_rows_queued = frame::queued_count(frame::Queue::tick);
    return;
  }
  // The chain from the changed block up, and each level's path text, built from the
  // changed field upwards: a level's text is its field (and element index) in front of the
  // text of the level below.
  struct Step {
    BlockStructData* d;
    BlockInstance x;
    u32 offset;
    u32 length;
  };
  Step steps[kMaxBlockFieldPathCount + 1];
  i32 n = 0;
  vn::Array<char> texts(vn::scratch_allocator());
  vn::Array<char> scratch(vn::scratch_allocator());
  bool transient = false;
  i32 entries = 0;
  BlockStructData* c = d;
  BlockInstance x = instance;
  i32 f = field, e = element;
  u32 below_offset = 0, below_length = 0;
  for (;;) {
    vn::array::clear(scratch);
    if (f >= 0 && f < field_total(c)) {
      if (entries >= kMaxBlockFieldPathCount) {
        spdlog::error("vorn / blocks / emit / a change more than {} blocks deep reaches no block above\n", kMaxBlockFieldPathCount);
        break;
      }
      entries += 1;
      const char* name = strings::get(c->field_id.items[f]);
      vn::array::append(scratch, name, strlen(name));
      if (e >= 0 && c->field_instances.items[f].is_array) {
        char num[16];
        i32 len = snprintf(num, sizeof(num), ".%d", e);
        vn::array::append(scratch, num, (u64)len);
      }
      if (below_length > 0) vn::array::push(scratch, '.');
    }
    u32 offset = (u32)texts.count;
    vn::array::append(texts, scratch.items, scratch.count);
    if (below_length > 0) vn::array::append(texts, texts.items + below_offset, below_length);
    u32 length = (u32)texts.count - offset;
    vn::array::push(texts, '\0');
    steps[n++] = Step{c, x, offset, length};
    below_offset = offset;
    below_length = length;
    BlockStructData* p = c->parent != 0 ? data_of(c->parent) : nullptr;
    if (!p || n > kMaxBlockFieldPathCount) {
      if (!p) transient = transient_root_row(c, x);
      break;
    }
    f = c->parent_field_idx;
    e = c->parent_array_idx;
    x = c->parent_instance;
    c = p;
  }
  u64 bytes = sizeof(ChangeJob) + sizeof(Level) * (u64)n + texts.count;
  ChangeJob* job = (ChangeJob*)g_state->allocator->allocate(bytes, 8, __FILE__, "emit", __LINE__);
  job->slot = -1;
  job->history = false;
  job->missed = false;
  job->batch = false;
  job->event = event;
  job->change_index = change_index;
  job->change_id = change_id;
  job->transient = transient;
  job->level_count = n;
  char* text = (char*)(job->levels() + n);
  memcpy(text, texts.items, texts.count);
  for (i32 k = 0; k < n; ++k) job->levels()[k] = Level{steps[k].d->handle, steps[k].x, text + steps[k].offset};
  queue(job);
}

// --- history listeners -----------------------------------------------------------------

u32 history_listen(BlockStruct block, BlockHistoryListenerFn fn) {
  BlockStructData* d = data_of(block);
  if (!d) {
    spdlog::error("vorn / blocks / history_listen / block {} is not a live block\n", (u32)block);
    return 0;
  }
  if (!d->history_listeners) d->history_listeners = VN_NEW_TAG(d->allocator, "history_listen", HistoryListeners, d->allocator);
  BlockHistoryListener* r = VN_NEW_TAG(d->allocator, "history_listen", BlockHistoryListener, BlockHistoryListener{std::move(fn)});
  u32 h = HistoryListeners::add(*d->history_listeners, r);
  spdlog::debug("vorn / blocks / history_listen / block: {}, handle: {}, count: {}\n", (u32)block, h,
                HistoryListeners::size(*d->history_listeners));
  return h;
}

bool history_unlisten(BlockStruct block, u32 handle) {
  BlockStructData* d = data_of(block);
  if (!d) return false;
  bool valid = d->history_listeners && HistoryListeners::valid(*d->history_listeners, handle);
  spdlog::debug("vorn / blocks / history_unlisten / block: {}, handle: {}, valid? {}\n", (u32)block, handle, valid);
  if (!valid) return false;
  BlockHistoryListener* r = (*d->history_listeners)[handle];
  bool ok = HistoryListeners::remove(*d->history_listeners, handle, nullptr);
  if (g_state->delivering > 0)
    vn::array::push(g_state->retired_history_listeners, r);
  else
    VN_DELETE(d->allocator, r);
  spdlog::debug("vorn / blocks / history_unlisten / block: {}, handle: {}, count: {}, ok? {}\n", (u32)block, handle,
                HistoryListeners::size(*d->history_listeners), ok);
  return ok;
}

void history_emit(ID32 event, BlockStruct block, BlockInstance instance, const BlockFieldPath& path, BlockStruct snapshot,
                  u64 change_index, ID32 change_id) {
  BlockStructData* d = data_of(block);
  if (!d) {
    spdlog::error("vorn / blocks / history_emit / block {} is not a live block\n", (u32)block);
    return;
  }
  HistoryJob* job = VN_NEW_TAG(g_state->allocator, "history_emit", HistoryJob);
  job->slot = -1;
  job->history = true;
  job->block = block;
  job->event = event;
  job->instance = instance;
  job->path = get_root_path(path, block, instance);
  job->snapshot = snapshot;
  job->change_index = change_index;
  job->change_id = change_id;
  i32 r = live_row_of(d, instance);
  job->handle = r > 0 ? d->slots._items.items[r].handle : 0;
  queue(job);
}

// --- history ---------------------------------------------------------------------------

void set_record_history(BlockStruct block, bool on) {
  BlockStructData* d = data_of(block);
  if (!d) return;
  if (d->parent != 0) spdlog::debug("setting `record history` on child block {} wont have any effect.\n", (u32)block);
  d->record_history = on ? 1 : 0;
}

bool get_record_history(BlockStruct block) {
  BlockStructData* d = data_of(block);
  return d && d->record_history == 1;
}

void set_max_history(BlockStruct block, i32 max) {
  BlockStructData* d = data_of(block);
  if (!d) return;
  if (d->parent != 0) spdlog::debug("setting `max history` on child block {} wont have any effect.\n", (u32)block);
  d->max_history = max;
  if (max <= 0 || d->history.count <= (u64)max) return;
  u64 drop = d->history.count - (u64)max;
  for (u64 i = 0; i < drop; ++i) destroy(d->history.items[i].snapshot);
  memmove(d->history.items, d->history.items + drop, sizeof(HistoryEntry) * (u64)max);
  d->history.count = (u64)max;
}

void set_history_count(BlockStruct block, i32 count) {
  if (BlockStructData* d = data_of(block)) d->history_count = count < 0 ? 0 : count;
}

void history_record(ID32 event, BlockStruct block, BlockInstance instance, i32 field, i32 element, u64 change_index, ID32 change_id) {
  BlockStructData* d = data_of(block);
  if (!d) return;
  if (field >= 0 && is_removed(d, field)) return;
  BlockInstance rx = instance;
  BlockStructData* root = root_of(d, rx);
  if (root->record_history != 1) return;
  i32 rr = live_row_of(root, rx);
  if (rr < 0) return;
  if (root->slots._items.items[rr].transient != 0) {
    if (event == events::instance_destroy) spdlog::warn("destroying transient instance `{}`! possible data loss!\n", rx);
    return;
  }
  if (root->max_history > 0 && root->history.count >= (u64)root->max_history) {
    u64 drop = root->history.count - (u64)root->max_history + 1;
    for (u64 i = 0; i < drop; ++i) destroy(root->history.items[i].snapshot);
    memmove(root->history.items, root->history.items + drop, sizeof(HistoryEntry) * (root->history.count - drop));
    root->history.count -= drop;
  }
  HistoryEntry entry;
  entry.snapshot = 0;
  BlockInstance x = instance;
  get_root_block(block, x, -1, -1, entry.path);
  if (event == events::instance_create || event == events::array_add) {
    if (field >= 0) field_path_push_element(entry.path, block, instance, field, element);
  } else if (field < 0) {
    entry.snapshot = make_instance_snapshot(block, instance);
  } else {
    entry.snapshot = make_field_snapshot(block, instance, field);
    field_path_push_element(entry.path, block, instance, field, element);
  }
  // The snapshot may have moved the root record's arrays: look it up again.
  root = data_of(root->handle);
  vn::array::push(root->history, entry);
  history_emit(event, root->handle, rx, entry.path, entry.snapshot, change_index, change_id);
}

void history_record_snapshot(ID32 event, BlockStruct block, BlockInstance instance, BlockFieldPath& path, u64 change_index,
                             ID32 change_id, BlockStruct snapshot) {
  BlockStructData* d = data_of(block);
  if (!d) {
    destroy(snapshot);
    return;
  }
  BlockInstance rx = instance;
  BlockStructData* root = root_of(d, rx);
  if (root->record_history != 1) {
    // Nobody keeps it: it would be lost otherwise.
    destroy(snapshot);
    return;
  }
  if (root != d) {
    BlockInstance x = instance;
    get_root_block(block, x, -1, -1, path);
  }
  vn::array::push(root->history, HistoryEntry{path, snapshot});
  history_emit(event, root->handle, rx, path, snapshot, change_index, change_id);
}

// --- snapshots -------------------------------------------------------------------------

BlockStruct make_empty_snapshot(BlockStruct block, BlockInstance instance) {
  BlockStructData* d = data_of(block);
  if (!d) return 0;
  i32 r = live_row_of(d, instance);
  u32 handle = r > 0 ? d->slots._items.items[r].handle : instance;
  BlockStructData* s = new_data(g_state->allocator, "make_empty_snapshot");
  s->type = d->type;
  BlockInstance x = Slots::add(s->slots, BlockSlot{0, handle, 0, 0, -1});
  s->slots[x].instance = x;
  s->count = 1;
  map_handle(s, handle, x);
  return s->handle;
}

void snapshot_add_field(BlockStruct block, BlockInstance instance, i32 field, BlockStruct snapshot) {
  touch_block(snapshot);
  BlockStructData* d = data_of(block);
  BlockStructData* s = data_of(snapshot);
  if (!d || !s || field < 0 || field >= field_total(d)) return;
  i32 row = live_row_of(d, instance);
  if (row < 0) {
    spdlog::error("vorn / blocks / snapshot / instance {} is not a visible row of block {}\n", instance, (u32)block);
    return;
  }
  i32 nf = field_total(s);
  vn::array::push(s->field_id, d->field_id.items[field]);
  vn::array::push(s->field_type, d->field_type.items[field]);
  vn::array::push(s->field_type_id, d->field_type_id.items[field]);
  vn::array::push(s->field_group, d->field_group.items[field]);
  vn::array::push(s->field_tags, d->field_tags.items[field]);
  vn::array::push(s->field_display, d->field_display.items[field]);
  vn::array::push(s->field_conditions, d->field_conditions.items[field]);
  vn::array::push(s->field_watched_by, (vn::Array<i32>*)nullptr);
  if (is_removed(d, field)) {
    vn::array::resize(s->field_removed, (u64)nf + 1);
    s->field_removed.items[nf] = 1;
  }
  const BlockField& sf = d->field_instances.items[field];
  BlockField bf;
  bf.is_array = sf.is_array;
  bf.field = VN_NEW_TAG(g_state->allocator, "snapshot_add_field", vn::FSArray, g_state->allocator, sf.field->element_size);
  bf.modified = VN_NEW_TAG(g_state->allocator, "snapshot_add_field", vn::Array<u8>, g_state->allocator);
  vn::fsarray::resize(*bf.field, 2);
  vn::array::resize(*bf.modified, 2);
  vn::array::push(s->field_instances, bf);
  BlockInstance sx = s->slots.handle_at(1);
  copy_row_variants(s, sx, d, instance, d->field_id.items[field], false);
  BlockFieldType t = d->field_type.items[field];
  const i32 rows[2] = {0, row};
  for (i32 j = 0; j < 2; ++j) {
    const u8* src = cell_at(d, field, rows[j]);
    u8* dst = cell_at(s, nf, j);
    bf.modified->items[j] = sf.modified->items[rows[j]];
    BlockInstance at = j == 1 ? sx : 0;
    if (t == BlockFieldType::object && !sf.is_array) {
      clone_object_cell(s, nf, j, at, src);
    } else if (t == BlockFieldType::object) {
      copy_object_array((const FSView*)src, (FSView*)dst, s, at, nf);
    } else if (sf.is_array) {
      FSView_copy((const FSView*)src, (FSView*)dst, ((const FSView*)src)->element_size);
      ((FSView*)dst)->cleared = ((const FSView*)src)->cleared;
      own_value_copies(t, (FSView*)dst);
    } else {
      memcpy(dst, src, sf.field->element_size);
      own_value_copy(t, dst);  // the snapshot owns its copy
    }
  }
}

BlockStruct make_instance_snapshot(BlockStruct block, BlockInstance instance) {
  BlockStructData* d = data_of(block);
  if (!d || live_row_of(d, instance) < 0) return 0;
  BlockStruct s = make_empty_snapshot(block, instance);
  for (i32 f = 0, n = field_total(d); f < n; ++f)
    if (!is_removed(data_of(block), f)) snapshot_add_field(block, instance, f, s);
  return s;
}

BlockStruct make_field_snapshot(BlockStruct block, BlockInstance instance, i32 field) {
  BlockStructData* d = data_of(block);
  if (!d || live_row_of(d, instance) < 0 || field < 0 || field >= field_total(d)) return 0;
  BlockStruct s = make_empty_snapshot(block, instance);
  snapshot_add_field(block, instance, field, s);
  return s;
}

void push_field_snapshot_with(BlockStruct block, BlockInstance instance, i32 field, BlockStruct snapshot, ID32 change_id) {
  BlockStructData* d = data_of(block);
  if (!d) return;
  u64 key = stack_key(block, instance, field, change_id);
  vn::Hash<FieldSnapshotStack*>& stacks = extras_for(d).field_snapshot_stacks;
  FieldSnapshotStack* s = vn::hash::get(stacks, key, (FieldSnapshotStack*)nullptr);
  if (!s) {
    s = VN_NEW_TAG(d->allocator, "push_field_snapshot_with", FieldSnapshotStack, d->allocator);
    s->instance = instance;
    vn::hash::set(stacks, key, s);
  }
  vn::array::push(s->snapshots, snapshot);
}

void push_field_snapshot(BlockStruct block, BlockInstance instance, i32 field, ID32 change_id) {
  BlockStruct s = make_field_snapshot(block, instance, field);
  if (s) push_field_snapshot_with(block, instance, field, s, change_id);
}

BlockStruct pop_field_snapshot(BlockStruct block, BlockInstance instance, i32 field, ID32 change_id) {
  touch_block(block);
  BlockStructData* d = data_of(block);
  if (!d || !d->extras) return 0;
  u64 key = stack_key(block, instance, field, change_id);
  vn::Hash<FieldSnapshotStack*>& stacks = d->extras->field_snapshot_stacks;
  FieldSnapshotStack* s = vn::hash::get(stacks, key, (FieldSnapshotStack*)nullptr);
  if (!s || s->snapshots.count == 0) return 0;
  BlockStruct out = s->snapshots.items[--s->snapshots.count];
  if (s->snapshots.count == 0) {
    VN_DELETE(d->allocator, s);
    vn::hash::remove(stacks, key);
  }
  return out;
}

// --- transient spans -------------------------------------------------------------------

void set_transient(BlockStruct block, BlockInstance instance, bool on, bool commit, bool ignored) {
  touch_block(block);
  BlockStructData* d = data_of(block);
  if (!d) {
    spdlog::error("vorn / blocks / set_transient / block {} is not a live block\n", (u32)block);
    return;
  }
  i32 row = live_row_of(d, instance);
  if (row < 0) {
    spdlog::error("vorn / blocks / set_transient / instance {} is not live in block {}\n", instance, (u32)block);
    return;
  }
  BlockSlot* slot = &d->slots._items.items[row];
  if (on == (slot->transient != 0)) return;
  if (on) {
    slot->transient = ignored ? 2 : 1;
    if (d->record_history == 1 && !ignored) {
      BlockStruct snap = make_instance_snapshot(block, instance);
      data_of(block)->slots._items.items[row].transient_snapshot = snap;
    }
    return;
  }
  slot->transient = 0;
  BlockStruct snap = slot->transient_snapshot;
  slot->transient_snapshot = 0;
  if (snap == 0) return;
  // A kept snapshot is recorded on commit while the block records history, and destroyed
  // otherwise (also when recording was switched off during the span).
  if (commit && d->record_history == 1) {
    BlockFieldPath path;
    history_record_snapshot(events::transient_commit, block, instance, path, next_change_id(), core::random_id32(), snap);
  } else {
    destroy(snap);
  }
}

bool get_transient(BlockStruct block, BlockInstance instance) {
  BlockStructData* d = data_of(block);
  if (!d) return false;
  i32 r = row_of(d, instance);
  return r >= 0 && r <= d->count && d->slots._items.items[r].transient != 0;
}

BlockStruct get_transient_snapshot(BlockStruct block, BlockInstance instance) {
  BlockStructData* d = data_of(block);
  if (!d) return 0;
  i32 r = row_of(d, instance);
  return r >= 0 && r <= d->count ? d->slots._items.items[r].transient_snapshot : BlockStruct(0);
}

}  // namespace vorn::blocks
