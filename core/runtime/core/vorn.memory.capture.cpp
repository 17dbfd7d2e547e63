#include "core/runtime/core/vorn.memory.capture.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "core/runtime/core/vn/memory.h"
#include "core/runtime/core/vorn.callstack.h"
#include "core/runtime/core/vorn.id.h"

namespace vorn::memory {
namespace {

// Tables of the captures and caches sit on plain malloc, outside every tracked allocator.
vn::SystemAllocator& table_allocator() {
  static vn::SystemAllocator* a = new vn::SystemAllocator();
  return *a;
}

thread_local bool t_in_hook = false;

struct ReentryGuard {
  bool was;
  ReentryGuard() : was(t_in_hook) { t_in_hook = true; }
  ~ReentryGuard() { t_in_hook = was; }
};

char* copy_text(const char* text, u64 n) {
  char* out = (char*)malloc(n + 1);
  if (!out) return nullptr;
  memcpy(out, text, n);
  out[n] = 0;
  return out;
}

struct FrameCache {
  std::mutex mutex;
  vn::Hash<FrameLabel> frames{&table_allocator()};
};
FrameCache& frame_cache() {
  static FrameCache* c = new FrameCache();
  return *c;
}

struct CachedLabel {
  const char* text;  // kept for the process
  u64 hash;          // FNV-1a 64 of the text
};
struct LabelCache {
  std::mutex mutex;
  vn::Hash<CachedLabel> labels{&table_allocator()};
};
LabelCache& label_cache() {
  static LabelCache* c = new LabelCache();
  return *c;
}

// One lookup: the label's entry updated, or added.
void add_to(vn::Hash<LabelStats>& table, u64 h, const char* text, u64 size) {
  if (table.buckets.count == 0) vn::hash::rehash(table);
  const vn::hash::FindResult r = vn::hash::find(table, h);
  if (r.entry == vn::hash::kEnd) {
    vn::hash::add_missing(table, r, h, LabelStats{size, 1, text});
    return;
  }
  LabelStats& s = table.entries.items[r.entry].value;
  if (s.count == 0) s.text = text;
  s.bytes += size;
  s.count += 1;
}

std::string build_label(vn::Allocator* allocator, const char* file, const char* function, i32 line,
                        const u64* frames, i32 frame_count) {
  const char* name = nullptr;
  if (allocator->name) name = allocator->name();
  if (!name) name = vn::scoped_name(allocator);
  if (!name) name = "core";
  std::string label = "[";
  label += name;
  label += "]";
  const char* site_file = file ? vn::path_last_component(file) : "?";
  char buf[512];
  snprintf(buf, sizeof(buf), "\x1f%s:%d %s", site_file, line, function ? function : "");
  label += buf;
  bool leading = true;
  for (i32 i = 0; i < frame_count; ++i) {
    FrameLabel f = frame_label(frames[i]);
    if (leading) {
      const char* frame_file = vn::path_last_component(f.file);
      if ((i32)f.line == line && frame_file[0] && file && strcmp(frame_file, site_file) == 0) continue;
      leading = false;
    }
    label += '\x1f';
    label += f.label;
  }
  return label;
}

void native_hook(vn::Allocator* allocator, u8 kind, u64 site_key, u64 size, void* pointer, const char* file,
                 const char* function, i32 line, const u64* frames, i32 frame_count) {
  if (!pointer) return;
  if (t_in_hook) return;
  ReentryGuard guard;
  if (kind == 0) {
    native_capture().release((u64)(uintptr_t)pointer);
    return;
  }
  // Symbolising runs outside the cache's lock: another thread may insert the label meanwhile.
  LabelCache& cache = label_cache();
  const u64 key = core::hash_64_combine(site_key, (u64)(uintptr_t)allocator);
  CachedLabel label{nullptr, 0};
  {
    std::lock_guard<std::mutex> lock(cache.mutex);
    if (const CachedLabel* found = vn::hash::get_ptr(cache.labels, key)) label = *found;
  }
  if (!label.text) {
    std::string text = build_label(allocator, file, function, line, frames, frame_count);
    char* made = copy_text(text.data(), text.size());
    std::lock_guard<std::mutex> lock(cache.mutex);
    if (const CachedLabel* found = vn::hash::get_ptr(cache.labels, key)) {
      free(made);
      label = *found;
    } else if (made) {
      label = CachedLabel{made, core::hash_64(made, text.size())};
      vn::hash::set(cache.labels, key, label);
    }
  }
  if (label.text)
    native_capture().record_kept(label.hash, label.text, size, (u64)(uintptr_t)pointer);
  else
    native_capture().record(nullptr, size, (u64)(uintptr_t)pointer);
}

}  // namespace

Capture::Capture()
    : labels(&table_allocator()),
      pointers(&table_allocator()),
      history(&table_allocator()),
      cumulative(&table_allocator()),
      frame_sites(&table_allocator()),
      _texts(&table_allocator()) {
  for (FrameRecord& f : _frames) f.sites = vn::Hash<LabelStats>(&table_allocator());
}

Capture::~Capture() {
  for (auto& e : _texts) free((void*)e.value);
}

const char* Capture::pooled(u64 h, const char* text) {
  if (const char** found = vn::hash::get_ptr(_texts, h)) return *found;
  const char* copy = copy_text(text, strlen(text));
  if (!copy) return "[?]";
  vn::hash::set(_texts, h, copy);
  return copy;
}

void Capture::record(const char* label, u64 size, u64 pointer) {
  if (!pointer) return;
  const char* text = label ? label : "[?]";
  u64 h = core::hash_64(text, strlen(text));
  std::lock_guard<std::mutex> lock(mutex);
  add_locked(h, pooled(h, text), size, pointer);
}

void Capture::record_kept(u64 label_hash, const char* kept_text, u64 size, u64 pointer) {
  if (!pointer) return;
  std::lock_guard<std::mutex> lock(mutex);
  add_locked(label_hash, kept_text, size, pointer);
}

void Capture::add_locked(u64 h, const char* kept, u64 size, u64 pointer) {
  add_to(labels, h, kept, size);
  vn::hash::set(pointers, pointer, PointerRecord{h, size, (u32)frame_count});
  live_bytes += size;
  total_bytes += size;
  add_to(cumulative, h, kept, size);
  frame_bytes += size;
  add_to(frame_sites, h, kept, size);
}

void Capture::end_frame() {
  std::lock_guard<std::mutex> lock(mutex);
  i32 slot;
  if (_kept == kKeptFrames) {
    slot = _first;  // the oldest frame's record takes the new one
    _first = (_first + 1) % kKeptFrames;
  } else {
    slot = (_first + _kept) % kKeptFrames;
    _kept += 1;
  }
  FrameRecord& f = _frames[slot];
  f.bytes = frame_bytes;
  std::swap(f.sites, frame_sites);
  vn::hash::clear_keeping_buckets(frame_sites);
  frame_bytes = 0;
  frame_count += 1;
}

void Capture::reset() {
  std::lock_guard<std::mutex> lock(mutex);
  vn::hash::clear(labels);
  vn::hash::clear(pointers);
  live_bytes = 0;
  for (FrameRecord& f : _frames) vn::hash::clear(f.sites);
  _first = _kept = 0;
  vn::hash::clear(frame_sites);
  frame_bytes = 0;
}

void Capture::clear_frames() {
  std::lock_guard<std::mutex> lock(mutex);
  for (FrameRecord& f : _frames) vn::hash::clear(f.sites);
  _first = _kept = 0;
  vn::hash::clear(frame_sites);
  frame_bytes = 0;
}

void Capture::release(u64 pointer) {
  if (!pointer) return;
  std::lock_guard<std::mutex> lock(mutex);
  PointerRecord* rec = vn::hash::get_ptr(pointers, pointer);
  if (!rec) return;
  u64 h = rec->label;
  u64 size = rec->size;
  if (LabelStats* s = vn::hash::get_ptr(labels, h)) {
    if (s->count < 2) {
      vn::hash::remove(labels, h);
    } else {
      s->bytes -= size;
      s->count -= 1;
    }
  }
  live_bytes -= size;
  vn::hash::remove(pointers, pointer);
}

u64 Capture::live() {
  std::lock_guard<std::mutex> lock(mutex);
  return live_bytes;
}

u64 Capture::total() {
  std::lock_guard<std::mutex> lock(mutex);
  return total_bytes;
}

bool Capture::label(u64 label_hash, LabelStats& out) {
  std::lock_guard<std::mutex> lock(mutex);
  const LabelStats* s = vn::hash::get_ptr(labels, label_hash);
  if (!s) return false;
  out = *s;
  return true;
}

bool Capture::cumulative_label(u64 label_hash, LabelStats& out) {
  std::lock_guard<std::mutex> lock(mutex);
  const LabelStats* s = vn::hash::get_ptr(cumulative, label_hash);
  if (!s) return false;
  out = *s;
  return true;
}

bool Capture::pointer(u64 p, PointerRecord& out) {
  std::lock_guard<std::mutex> lock(mutex);
  const PointerRecord* r = vn::hash::get_ptr(pointers, p);
  if (!r) return false;
  out = *r;
  return true;
}

Capture& native_capture() {
  static Capture* c = new Capture();
  return *c;
}

Capture& script_capture() {
  static Capture* c = new Capture();
  return *c;
}

void install_hook() { vn::set_allocation_hook(native_hook); }

void on_script_allocation(bool is_allocation, const char* label, f64 size, u64 pointer) {
  if (is_allocation)
    script_capture().record(label, (u64)size, pointer);
  else
    script_capture().release(pointer);
}

FrameLabel frame_label(u64 address) {
  FrameCache& cache = frame_cache();
  {
    std::lock_guard<std::mutex> lock(cache.mutex);
    if (const FrameLabel* found = vn::hash::get_ptr(cache.frames, address)) return *found;
  }
  // Symbolised outside the lock; allocations made meanwhile are not captured.
  FrameLabel out{nullptr, "", 0};
  char* made = nullptr;
  {
    ReentryGuard guard;
    vn::Array<callstack::Frame> frames(&table_allocator());
    callstack::resolve(address, frames);
    char buf[1024];
    if (frames.count > 0 && frames[0].name && frames[0].name[0]) {
      const callstack::Frame& f = frames[0];
      if (f.file && f.file[0])
        snprintf(buf, sizeof(buf), "%s  (%.63s:%d)", f.name, vn::path_last_component(f.file), (int)f.line);
      else
        snprintf(buf, sizeof(buf), "%s", f.name);
      out.file = f.file ? f.file : "";
      out.line = f.line;
    } else {
      snprintf(buf, sizeof(buf), "0x%llx", (unsigned long long)address);
    }
    made = copy_text(buf, strlen(buf));
    out.label = made ? made : "?";
  }
  std::lock_guard<std::mutex> lock(cache.mutex);
  if (const FrameLabel* found = vn::hash::get_ptr(cache.frames, address)) {
    free(made);
    return *found;
  }
  vn::hash::set(cache.frames, address, out);
  return out;
}

}  // namespace vorn::memory
