#pragma once

// The world UI's box layout engine: a flat pool of items, each a box with a model for its
// children (contain flags), a way of sitting in its parent (behave flags), margins, padding,
// a fixed or content-derived size, a percent of the parent's inner size and minimum and
// maximum sizes. One run measures and arranges the tree under item 0, axis 0 then axis 1,
// and leaves one rectangle (x, y, width, height) per item in `rects`.
//
// Items and rectangles live in one block: ids stay valid when it grows, pointers into it do
// not. Linking refuses anything that would make a cycle, link an item twice or pass the depth
// cap, so the recursive passes stay bounded whatever a scene or script asks for.

#include <glm/glm.hpp>

#include "core/runtime/core/vn/allocator.h"
#include "core/runtime/core/vn/types.h"

namespace vorn::layout {

using lay_scalar = float;

constexpr u32 kNone = 0xffffffffu;
// The largest finite float: a maximum that does not limit.
constexpr lay_scalar kNoMax = 3.4028235e38f;
// Levels a tree may have (a lone item is one level); the passes recurse once per level.
constexpr u32 kMaxDepth = 256;
// Items a context may hold.
constexpr u32 kMaxItems = 4194304;

// Item flags. Bits 0-4 are the contain flags, bits 5-9 the behave flags.
enum : u32 {
  // Contain: the model in bits 0-1 (bit 0 is the stacking axis), wrap, and where spare
  // room on the stacking axis goes.
  kFree = 0,
  kRow = 0x2,
  kColumn = 0x3,
  kWrap = 0x4,
  kMiddle = 0x00,
  kStart = 0x08,
  kEnd = 0x10,
  kJustify = 0x18,
  // Behave: anchors. Both anchors of an axis fill it; neither centres on it.
  kCenter = 0,
  kLeft = 0x20,
  kTop = 0x40,
  kRight = 0x80,
  kBottom = 0x100,
  kHFill = kLeft | kRight,
  kVFill = kTop | kBottom,
  kFill = kHFill | kVFill,
  kBreak = 0x200,  // starts a new line in a wrapping parent
  // State and requests.
  kInserted = 0x400,
  kFixedWidth = 0x800,
  kFixedHeight = 0x1000,
  kVFit = 0x10000,  // read by the UI, not by the engine
  kHFit = 0x20000,
  kHPercent = 0x40000,
  kVPercent = 0x80000,

  kContainMask = 0x1f,
  kBehaveMask = 0x3e0,
  kJustifyMask = 0x18,
};

// Fields up to `max` are the item record proper; `parent`, `last_child` and `levels` keep
// the links checkable and appends constant-time.
struct alignas(16) Item {
  u32 flags;
  u32 first_child;
  u32 next_sibling;
  u32 parent;  // kNone while not inserted
  alignas(16) lay_scalar margins[4];  // left, top, right, bottom
  alignas(16) lay_scalar padding[4];
  lay_scalar size[2];  // 0 on an axis: derived from the children
  lay_scalar percent[2];
  lay_scalar min[2];
  lay_scalar max[2];
  u32 last_child;
  u32 levels;  // levels of the subtree under and including this item
};

struct alignas(16) Rect {
  lay_scalar v[4];  // x, y, width, height
  lay_scalar& operator[](u32 i) { return v[i]; }
  lay_scalar operator[](u32 i) const { return v[i]; }
};

struct Context {
  Item* items = nullptr;
  Rect* rects = nullptr;  // items + capacity, in the same block
  u32 capacity = 0;
  u32 count = 0;
  u32 limit = kMaxItems;  // an owner may lower it
  vn::Allocator* allocator = nullptr;
  bool shared_allocator = false;  // the block came from the shared "ui.layout" allocator
};

// An empty context. Its block comes from `allocator`, or from the shared allocator
// "ui.layout" (made when the first context takes storage, released after the last frees).
void init(Context& c, vn::Allocator* allocator = nullptr);
// Releases the block; the context is empty again and may be used on.
void free(Context& c);
// Discards every item, keeping the storage.
void reset(Context& c);
// Grows the storage to hold n items when it holds fewer; false when n passes the limit or
// memory runs out.
bool reserve(Context& c, u32 n);

// A fresh item: no children, size 0 (neither axis fixed), no flags, zero margins and
// padding, min (0, 0), max (kNoMax, kNoMax), zero rectangle. The storage starts at 32
// items and grows fourfold. kNone (with a warning) at the limit or when memory runs out.
u32 add_item(Context& c);
inline u32 item_count(const Context& c) { return c.count; }
inline u32 item_capacity(const Context& c) { return c.capacity; }

// Links answer false, change nothing and log one warning when the child is already
// inserted, is the root (item 0), would sit under its own descendant, is not an item, or
// would make the tree deeper than kMaxDepth.
bool append(Context& c, u32 parent, u32 child);   // last child of parent
bool prepend(Context& c, u32 parent, u32 child);  // first child of parent
// `later` becomes the sibling right after `earlier`, which must be inserted.
bool insert_after(Context& c, u32 earlier, u32 later);
u32 last_child(const Context& c, u32 item);

// Setters ignore an id that is not an item (one warning).
// A non-zero size fixes its axis (NaN counts as non-zero); zero derives it from the children.
void set_size(Context& c, u32 item, lay_scalar width, lay_scalar height);
glm::vec2 get_size(const Context& c, u32 item);
// Replaces the contain bits; other bits of `flags` are or-ed in.
void set_contain(Context& c, u32 item, u32 flags);
// Replaces the behave bits; other bits of `flags` (vfit, hfit) are or-ed in.
void set_behave(Context& c, u32 item, u32 flags);
void set_margins(Context& c, u32 item, lay_scalar left, lay_scalar top, lay_scalar right, lay_scalar bottom);
glm::vec4 get_margins(const Context& c, u32 item);
void set_padding(Context& c, u32 item, lay_scalar left, lay_scalar top, lay_scalar right, lay_scalar bottom);
void set_limits(Context& c, u32 item, glm::vec2 min, glm::vec2 max);
// The size on `axis` becomes `fraction` of the parent's inner size: unfixes the axis and
// drops a fill of it.
void set_percent(Context& c, u32 item, u32 axis, lay_scalar fraction);
void clear_break(Context& c, u32 item);

// Lays out the tree under item 0 (nothing without items).
void run(Context& c);
// Measures axis 0, arranges axis 0, measures axis 1, arranges axis 1, from `item`.
void run_item(Context& c, u32 item);

// min(max[axis], max(min[axis], value)): when min exceeds max, max wins; NaN becomes min.
inline lay_scalar clamp(const lay_scalar* min, const lay_scalar* max, u32 axis, lay_scalar value) {
  lay_scalar lo = min[axis] < value ? value : min[axis];
  return lo < max[axis] ? lo : max[axis];
}

}  // namespace vorn::layout
