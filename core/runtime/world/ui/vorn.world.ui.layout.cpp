// The box layout engine: storage, links, setters, and the measuring and arranging passes.

#include "core/runtime/world/ui/vorn.world.ui.layout.h"

#include <spdlog/spdlog.h>

#include <cstring>
#include <mutex>

#include "core/runtime/core/vn/memory.h"

namespace vorn::layout {

namespace {

// The shared "ui.layout" allocator lives while some context holds a block from it.
struct SharedAllocator {
  std::mutex lock;
  vn::Allocator* allocator = nullptr;
  u32 users = 0;
};

SharedAllocator& shared() {
  static SharedAllocator s;
  return s;
}

vn::Allocator* acquire_shared() {
  SharedAllocator& s = shared();
  std::lock_guard<std::mutex> guard(s.lock);
  if (!s.allocator) s.allocator = vn::create_scoped("ui.layout", __FILE__, __LINE__);
  if (s.allocator) s.users += 1;
  return s.allocator;
}

void release_shared() {
  SharedAllocator& s = shared();
  std::lock_guard<std::mutex> guard(s.lock);
  if (s.users == 0 || (s.users -= 1) > 0) return;
  vn::destroy_scoped(s.allocator);
  s.allocator = nullptr;
}

constexpr u64 kSlotBytes = sizeof(Item) + sizeof(Rect);

bool valid(const Context& c, u32 item, const char* op) {
  if (item < c.count) return true;
  spdlog::warn("vorn / ui / layout / {}: {} is not an item (the context has {})\n", op, item, c.count);
  return false;
}

// Moves the items and rectangles in use into a block for `capacity` items.
bool regrow(Context& c, u32 capacity) {
  vn::Allocator* a = c.allocator;
  bool taken_shared = false;
  if (!a) {
    a = acquire_shared();
    if (!a) return false;
    taken_shared = true;
  }
  auto* block = (char*)VN_ALLOC(a, (u64)capacity * kSlotBytes, alignof(Item));
  if (!block) {
    if (taken_shared) release_shared();
    return false;
  }
  auto* items = (Item*)block;
  auto* rects = (Rect*)(block + (u64)capacity * sizeof(Item));
  if (c.count) {
    memcpy(items, c.items, (u64)c.count * sizeof(Item));
    memcpy(rects, c.rects, (u64)c.count * sizeof(Rect));
  }
  if (c.items) a->deallocate(c.items);
  if (taken_shared) {
    c.allocator = a;
    c.shared_allocator = true;
  }
  c.items = items;
  c.rects = rects;
  c.capacity = capacity;
  return true;
}

// Number of levels from `item` up to the top of its tree, itself included; stops early
// and answers 0 when `target` is met on the way (item lies under target, or is it).
u32 levels_above(const Context& c, u32 item, u32 target) {
  u32 n = 0;
  for (u32 i = item; i != kNone; i = c.items[i].parent) {
    if (i == target) return 0;
    n += 1;
  }
  return n;
}

bool ids_valid(const Context& c, u32 first, u32 second, const char* op) {
  if (first < c.count && second < c.count) return true;
  spdlog::warn("vorn / ui / layout / {} refused: {} is not an item (the context has {})\n", op,
               first >= c.count ? first : second, c.count);
  return false;
}

// The checks every link makes before placing `child` under `parent` (both items).
bool can_link(const Context& c, u32 parent, u32 child, const char* op) {
  if (child == 0) {
    spdlog::warn("vorn / ui / layout / {} refused: the root item 0 cannot be a child\n", op);
    return false;
  }
  if (c.items[child].flags & kInserted) {
    spdlog::warn("vorn / ui / layout / {} refused: item {} is already inserted\n", op, child);
    return false;
  }
  u32 above = levels_above(c, parent, child);
  if (above == 0) {
    spdlog::warn("vorn / ui / layout / {} refused: item {} would sit under itself or its descendant {}\n", op,
                 child, parent);
    return false;
  }
  if ((u64)above + c.items[child].levels > kMaxDepth) {
    spdlog::warn("vorn / ui / layout / {} refused: item {} under {} would make the tree deeper than {} levels\n", op,
                 child, parent, kMaxDepth);
    return false;
  }
  return true;
}

// Marks `child` linked under `parent` and raises the levels of the ancestors.
void adopt(Context& c, u32 parent, u32 child) {
  c.items[child].flags |= kInserted;
  c.items[child].parent = parent;
  u32 levels = c.items[child].levels + 1;
  for (u32 i = parent; i != kNone && c.items[i].levels < levels; i = c.items[i].parent, ++levels)
    c.items[i].levels = levels;
}

// ---- the passes ----

constexpr u32 kStartAnchor[2] = {kLeft, kTop};
constexpr u32 kEndAnchor[2] = {kRight, kBottom};
constexpr u32 kPercentFlag[2] = {kHPercent, kVPercent};
constexpr u32 kFixedFlag[2] = {kFixedWidth, kFixedHeight};

bool fills(const Item& it, u32 d) {
  u32 both = kStartAnchor[d] | kEndAnchor[d];
  return (it.flags & both) == both;
}

lay_scalar clamp_item(const Item& it, u32 d, lay_scalar v) { return clamp(it.min, it.max, d, v); }
lay_scalar max0(lay_scalar v) { return v > 0 ? v : 0; }
lay_scalar min_of(lay_scalar a, lay_scalar b) { return b < a ? b : a; }

enum Model : u32 { kModelRow = 2, kModelColumn = 3, kModelRowWrap = 6, kModelColumnWrap = 7 };

// A child's leading margin sits in its rectangle's position between measuring and
// arranging an axis.
lay_scalar lead(const Context& c, u32 i, u32 d) { return c.rects[i][d]; }
lay_scalar trail(const Context& c, u32 i, u32 d) { return c.items[i].margins[d + 2]; }
lay_scalar extent(const Context& c, u32 i, u32 d) { return lead(c, i, d) + c.rects[i][d + 2] + trail(c, i, d); }

lay_scalar stacked_sum(const Context& c, u32 p, u32 d) {
  lay_scalar sum = 0;
  for (u32 i = c.items[p].first_child; i != kNone; i = c.items[i].next_sibling) sum += extent(c, i, d);
  return sum;
}

lay_scalar overlay_max(const Context& c, u32 p, u32 d) {
  lay_scalar most = 0;
  for (u32 i = c.items[p].first_child; i != kNone; i = c.items[i].next_sibling) {
    lay_scalar e = extent(c, i, d);
    if (e > most) most = e;
  }
  return most;
}

// A row with wrap: lines start at children with the break flag (and at the first child).
// Axis 0: the widest line's sum; axis 1: the sum of each line's tallest child.
lay_scalar wrapped_lines(const Context& c, u32 p, u32 d) {
  lay_scalar total = 0, line = 0;
  for (u32 i = c.items[p].first_child; i != kNone; i = c.items[i].next_sibling) {
    if (i != c.items[p].first_child && (c.items[i].flags & kBreak)) {
      if (d == 0) total = line > total ? line : total;
      else total += line;
      line = 0;
    }
    lay_scalar e = extent(c, i, d);
    if (d == 0) line += e;
    else line = e > line ? e : line;
  }
  if (d == 0) return line > total ? line : total;
  return total + line;
}

lay_scalar content(const Context& c, u32 p, u32 d) {
  u32 model = c.items[p].flags & 7;
  switch (model) {
    case kModelRow:
    case kModelColumn: return (model & 1) == d ? stacked_sum(c, p, d) : overlay_max(c, p, d);
    case kModelRowWrap: return wrapped_lines(c, p, d);
    case kModelColumnWrap: return d == 1 ? stacked_sum(c, p, d) : overlay_max(c, p, d);
    default: return overlay_max(c, p, d);
  }
}

void measure(Context& c, u32 p, u32 d) {
  for (u32 i = c.items[p].first_child; i != kNone; i = c.items[i].next_sibling) measure(c, i, d);
  const Item& it = c.items[p];
  Rect& r = c.rects[p];
  r[d] = it.margins[d];
  if (it.flags & kPercentFlag[d]) {
    r[d + 2] = 0;
  } else if (it.size[d] != 0) {
    r[d + 2] = clamp_item(it, d, it.size[d]);
  } else {
    lay_scalar inner = clamp_item(it, d, content(c, p, d));
    r[d + 2] = clamp_item(it, d, inner + it.padding[d] + it.padding[d + 2]);
  }
}

// Where spare room on a stacking axis goes.
struct Spread {
  lay_scalar filler = 0, offset = 0, gap = 0;
};

Spread spread(u32 flags, lay_scalar extra, u32 fills_count, u32 count) {
  Spread s;
  if (fills_count > 0) {
    s.filler = extra / (lay_scalar)fills_count;
    return s;
  }
  switch (flags & kJustifyMask) {
    case kMiddle: s.offset = extra / 2; break;
    case kEnd: s.offset = extra; break;
    // A single child divides by zero; the gap only applies from the second child on.
    case kJustify: s.gap = extra / ((lay_scalar)count - 1); break;
    default: break;
  }
  return s;
}

// Places the children from `first` up to `stop` one after another from `start`. Without
// `end_limit` a plain child takes its size plus `shrink`; with it, its end stops at the
// line's end (wrapped lines do not shrink).
void place_run(Context& c, u32 first, u32 stop, u32 d, lay_scalar start, const Spread& s, lay_scalar shrink,
               const lay_scalar* end_limit) {
  lay_scalar cursor = 0;
  for (u32 i = first; i != stop; i = c.items[i].next_sibling) {
    const Item& it = c.items[i];
    Rect& r = c.rects[i];
    lay_scalar pos = (i == first ? start + s.offset : cursor + s.gap) + r[d];
    lay_scalar size;
    if (fills(it, d)) size = clamp_item(it, d, s.filler);
    else if (it.flags & kFixedFlag[d]) size = r[d + 2];
    else size = max0(clamp_item(it, d, r[d + 2] + shrink));
    lay_scalar stop_at = pos + size;
    if (end_limit) stop_at = min_of(*end_limit - it.margins[d + 2], stop_at);
    r[d] = pos;
    r[d + 2] = stop_at - pos;
    cursor = pos + size + it.margins[d + 2];
  }
}

void place_stacked(Context& c, u32 p, u32 d, lay_scalar start, lay_scalar space) {
  u32 fill_count = 0, squeezable = 0, count = 0;
  lay_scalar used = 0;
  for (u32 i = c.items[p].first_child; i != kNone; i = c.items[i].next_sibling) {
    count += 1;
    if (fills(c.items[i], d)) {
      fill_count += 1;
      used += lead(c, i, d) + trail(c, i, d);
    } else {
      used += extent(c, i, d);
      if (!(c.items[i].flags & kFixedFlag[d])) squeezable += 1;
    }
  }
  lay_scalar extra = space - used;
  Spread s;
  lay_scalar shrink = 0;
  if (extra > 0) s = spread(c.items[p].flags, extra, fill_count, count);
  else if (squeezable > 0) shrink = extra / (lay_scalar)squeezable;
  place_run(c, c.items[p].first_child, kNone, d, start, s, shrink, nullptr);
}

// Lines are formed one after another; a child that does not fit (or already has the
// break flag) gets the flag and starts the next line.
void place_wrapped(Context& c, u32 p, u32 d, lay_scalar start, lay_scalar space) {
  lay_scalar end = start + space;
  u32 first = c.items[p].first_child;
  while (first != kNone) {
    lay_scalar total = 0;
    u32 count = 0, fill_count = 0;
    u32 i = first;
    for (; i != kNone; i = c.items[i].next_sibling) {
      Item& it = c.items[i];
      bool fill = fills(it, d);
      lay_scalar e = fill ? lead(c, i, d) + trail(c, i, d) : extent(c, i, d);
      if (i != first && ((it.flags & kBreak) || total + e > space)) {
        it.flags |= kBreak;
        break;
      }
      total += e;
      count += 1;
      fill_count += fill;
    }
    lay_scalar extra = space - total;
    Spread s;
    if (extra > 0) s = spread(c.items[p].flags, extra, fill_count, count);
    place_run(c, first, i, d, start, s, 0, &end);
    first = i;
  }
}

// Places a child across a room on axis d by its anchors. `limit` shrinks a non-filling
// child to the room; a filling one always takes the room.
void place_across(Context& c, u32 i, u32 d, lay_scalar start, lay_scalar space, bool limit) {
  const Item& it = c.items[i];
  Rect& r = c.rects[i];
  lay_scalar lead_c = r[d], trail_c = it.margins[d + 2];
  lay_scalar room = max0(space - lead_c - trail_c);
  bool at_start = it.flags & kStartAnchor[d], at_end = it.flags & kEndAnchor[d];
  if (at_start && at_end) {
    r[d + 2] = clamp_item(it, d, room);
    r[d] = start + lead_c;
    return;
  }
  lay_scalar size = limit ? clamp_item(it, d, min_of(r[d + 2], room)) : r[d + 2];
  r[d + 2] = size;
  if (at_start) r[d] = start + lead_c;
  else if (at_end) r[d] = start + space - size - trail_c;
  else r[d] = start + lead_c + (space - size) / 2 - trail_c;
}

// Places the lines that the break flags delimit across axis d, each as deep as its deepest
// child; answers the offset after the last line.
lay_scalar place_lines(Context& c, u32 p, u32 d, lay_scalar offset) {
  u32 first = c.items[p].first_child;
  while (first != kNone) {
    lay_scalar need = 0;
    u32 stop = first;
    do {
      lay_scalar e = extent(c, stop, d);
      if (e > need) need = e;
      stop = c.items[stop].next_sibling;
    } while (stop != kNone && !(c.items[stop].flags & kBreak));
    for (u32 i = first; i != stop; i = c.items[i].next_sibling) place_across(c, i, d, offset, need, true);
    offset += need;
    first = stop;
  }
  return offset;
}

void arrange(Context& c, u32 p, u32 d) {
  const Rect& r = c.rects[p];
  const Item& it = c.items[p];
  lay_scalar start = r[d] + it.padding[d];
  lay_scalar space = r[d + 2] - it.padding[d] - it.padding[d + 2];
  for (u32 i = it.first_child; i != kNone; i = c.items[i].next_sibling) {
    Item& child = c.items[i];
    if (!(child.flags & kPercentFlag[d])) continue;
    c.rects[i][d + 2] = clamp_item(child, d, space * child.percent[d]);
    child.flags |= kFixedFlag[d];
  }
  u32 model = it.flags & 7;
  switch (model) {
    case kModelRow:
    case kModelColumn:
      if ((model & 1) == d) place_stacked(c, p, d, start, space);
      else
        for (u32 i = it.first_child; i != kNone; i = c.items[i].next_sibling) place_across(c, i, d, start, space, true);
      break;
    case kModelRowWrap:
      if (d == 0) place_wrapped(c, p, 0, start, space);
      else place_lines(c, p, 1, start);
      break;
    case kModelColumnWrap:
      if (d == 1) {
        place_wrapped(c, p, 1, start, space);
        lay_scalar end = place_lines(c, p, 0, c.rects[p][0] + it.padding[0]);
        c.rects[p][2] = end - c.rects[p][0];
      }
      break;
    default:
      for (u32 i = it.first_child; i != kNone; i = c.items[i].next_sibling) place_across(c, i, d, start, space, false);
      break;
  }
  for (u32 i = it.first_child; i != kNone; i = c.items[i].next_sibling) arrange(c, i, d);
}

}  // namespace

void init(Context& c, vn::Allocator* allocator) {
  c = Context{};
  c.allocator = allocator;
}

void free(Context& c) {
  if (c.items && c.allocator) c.allocator->deallocate(c.items);
  if (c.shared_allocator) release_shared();
  vn::Allocator* given = c.shared_allocator ? nullptr : c.allocator;
  u32 limit = c.limit;
  init(c, given);
  c.limit = limit;
}

void reset(Context& c) { c.count = 0; }

bool reserve(Context& c, u32 n) {
  if (n <= c.capacity) return true;
  if (n > c.limit) {
    spdlog::warn("vorn / ui / layout / cannot reserve {} items: a context holds at most {}\n", n, c.limit);
    return false;
  }
  if (regrow(c, n)) return true;
  spdlog::warn("vorn / ui / layout / out of memory reserving {} items\n", n);
  return false;
}

u32 add_item(Context& c) {
  if (c.count >= c.limit) {
    spdlog::warn("vorn / ui / layout / new item refused: a context holds at most {} items\n", c.limit);
    return kNone;
  }
  if (c.count >= c.capacity) {
    u64 grown = c.capacity ? (u64)c.capacity * 4 : 32;
    if (grown > c.limit) grown = c.limit;
    if (!regrow(c, (u32)grown)) {
      spdlog::warn("vorn / ui / layout / new item refused: out of memory growing to {} items\n", grown);
      return kNone;
    }
  }
  u32 id = c.count++;
  Item& it = c.items[id];
  memset(&it, 0, sizeof(Item));
  it.first_child = it.next_sibling = it.parent = it.last_child = kNone;
  it.max[0] = it.max[1] = kNoMax;
  it.levels = 1;
  c.rects[id] = Rect{};
  return id;
}

bool append(Context& c, u32 parent, u32 child) {
  if (!ids_valid(c, parent, child, "append") || !can_link(c, parent, child, "append")) return false;
  Item& p = c.items[parent];
  if (p.first_child == kNone) p.first_child = child;
  else c.items[p.last_child].next_sibling = child;
  p.last_child = child;
  c.items[child].next_sibling = kNone;
  adopt(c, parent, child);
  return true;
}

bool prepend(Context& c, u32 parent, u32 child) {
  if (!ids_valid(c, parent, child, "prepend") || !can_link(c, parent, child, "prepend")) return false;
  Item& p = c.items[parent];
  c.items[child].next_sibling = p.first_child;
  p.first_child = child;
  if (p.last_child == kNone) p.last_child = child;
  adopt(c, parent, child);
  return true;
}

bool insert_after(Context& c, u32 earlier, u32 later) {
  if (!ids_valid(c, earlier, later, "insert_after")) return false;
  u32 parent = c.items[earlier].parent;
  if (parent == kNone) {
    spdlog::warn("vorn / ui / layout / insert_after refused: item {} has no parent to share with {}\n", earlier,
                 later);
    return false;
  }
  if (!can_link(c, parent, later, "insert_after")) return false;
  Item& e = c.items[earlier];
  c.items[later].next_sibling = e.next_sibling;
  e.next_sibling = later;
  if (c.items[parent].last_child == earlier) c.items[parent].last_child = later;
  adopt(c, parent, later);
  return true;
}

u32 last_child(const Context& c, u32 item) { return item < c.count ? c.items[item].last_child : kNone; }

void set_size(Context& c, u32 item, lay_scalar width, lay_scalar height) {
  if (!valid(c, item, "set_size")) return;
  Item& it = c.items[item];
  it.size[0] = width;
  it.size[1] = height;
  it.flags &= ~(u32)(kFixedWidth | kFixedHeight);
  if (width != 0) it.flags |= kFixedWidth;
  if (height != 0) it.flags |= kFixedHeight;
}

glm::vec2 get_size(const Context& c, u32 item) {
  if (item >= c.count) return glm::vec2(0.0f);
  return glm::vec2(c.items[item].size[0], c.items[item].size[1]);
}

void set_contain(Context& c, u32 item, u32 flags) {
  if (!valid(c, item, "set_contain")) return;
  c.items[item].flags = (c.items[item].flags & ~(u32)kContainMask) | flags;
}

void set_behave(Context& c, u32 item, u32 flags) {
  if (!valid(c, item, "set_behave")) return;
  c.items[item].flags = (c.items[item].flags & ~(u32)kBehaveMask) | flags;
}

void set_margins(Context& c, u32 item, lay_scalar left, lay_scalar top, lay_scalar right, lay_scalar bottom) {
  if (!valid(c, item, "set_margins")) return;
  lay_scalar* m = c.items[item].margins;
  m[0] = left, m[1] = top, m[2] = right, m[3] = bottom;
}

glm::vec4 get_margins(const Context& c, u32 item) {
  if (item >= c.count) return glm::vec4(0.0f);
  const lay_scalar* m = c.items[item].margins;
  return glm::vec4(m[0], m[1], m[2], m[3]);
}

void set_padding(Context& c, u32 item, lay_scalar left, lay_scalar top, lay_scalar right, lay_scalar bottom) {
  if (!valid(c, item, "set_padding")) return;
  lay_scalar* p = c.items[item].padding;
  p[0] = left, p[1] = top, p[2] = right, p[3] = bottom;
}

void set_limits(Context& c, u32 item, glm::vec2 min, glm::vec2 max) {
  if (!valid(c, item, "set_limits")) return;
  Item& it = c.items[item];
  it.min[0] = min.x, it.min[1] = min.y;
  it.max[0] = max.x, it.max[1] = max.y;
}

void set_percent(Context& c, u32 item, u32 axis, lay_scalar fraction) {
  if (!valid(c, item, "set_percent")) return;
  if (axis > 1) {
    spdlog::warn("vorn / ui / layout / set_percent: axis {} is neither 0 (width) nor 1 (height)\n", axis);
    return;
  }
  Item& it = c.items[item];
  it.percent[axis] = fraction;
  it.flags |= kPercentFlag[axis];
  it.flags &= ~kFixedFlag[axis];
  if (fills(it, axis)) it.flags &= ~(kStartAnchor[axis] | kEndAnchor[axis]);
}

void clear_break(Context& c, u32 item) {
  if (!valid(c, item, "clear_break")) return;
  c.items[item].flags &= ~(u32)kBreak;
}

void run(Context& c) {
  if (c.count > 0) run_item(c, 0);
}

void run_item(Context& c, u32 item) {
  if (!valid(c, item, "run_item")) return;
  measure(c, item, 0);
  arrange(c, item, 0);
  measure(c, item, 1);
  arrange(c, item, 1);
}

}  // namespace vorn::layout
