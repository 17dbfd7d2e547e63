#include <algorithm>
#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "core/runtime/core/vorn.rect_pack.h"
#include "core/runtime/test/vorn.test.h"

namespace { namespace VORN_UNIT {

VORN_TEST_SUITE("rect_pack");

using namespace vorn;

namespace {

using Rect = RectPacker::Rect;

bool same(const Rect& a, const Rect& b) {
  return a.x == b.x && a.y == b.y && a.width == b.width && a.height == b.height;
}

bool overlap(const Rect& a, const Rect& b) {
  return a.x < b.x + b.width && b.x < a.x + a.width && a.y < b.y + b.height && b.y < a.y + a.height;
}

bool inside(const Rect& in, const Rect& out) {
  return in.x >= out.x && in.y >= out.y && in.x + in.width <= out.x + out.width &&
         in.y + in.height <= out.y + out.height;
}

void placement() {
  RectPacker full(100, 100);
  EXPECT("a full-size rectangle lands at the corner",
         same(full.insert(100, 100, false, RectPacker::best_short_side_fit), Rect{0, 0, 100, 100}));
  EXPECT("a full bin has no free rectangle", full.free.count == 0);
  Rect none = full.insert(1, 1, true, RectPacker::best_short_side_fit);
  EXPECT("a full bin places nothing more", none.height == 0 && none.width == 0 && full.used.count == 1);

  RectPacker split(100, 100);
  split.insert(30, 10, false, RectPacker::best_short_side_fit);
  EXPECT("30 x 10 leaves the part below, then the part to the right",
         split.free.count == 2 && same(split.free[0], Rect{0, 10, 100, 90}) &&
             same(split.free[1], Rect{30, 0, 70, 100}));

  RectPacker flat(50, 20);
  EXPECT("a tall rectangle does not fit a flat bin upright",
         flat.insert(20, 50, false, RectPacker::best_short_side_fit).height == 0 && flat.used.count == 0 &&
             flat.free.count == 1);
  EXPECT("turned, it fills the flat bin",
         same(flat.insert(20, 50, true, RectPacker::best_short_side_fit), Rect{0, 0, 50, 20}));

  RectPacker ties(64, 64);
  ties.insert(10, 10, false, RectPacker::best_short_side_fit);
  EXPECT("of two free rectangles that score the same, the earlier wins",
         same(ties.insert(10, 10, false, RectPacker::best_short_side_fit), Rect{0, 10, 10, 10}));
  RectPacker upright(100, 100);
  EXPECT("the upright placement wins over an equally scored turned one",
         same(upright.insert(10, 20, true, RectPacker::best_short_side_fit), Rect{0, 0, 10, 20}));

  RectPacker contact(100, 100);
  contact.insert(50, 50, false, RectPacker::contact_point);
  EXPECT("contact point: two corners tie at 150 and the earlier free rectangle wins",
         same(contact.insert(50, 50, false, RectPacker::contact_point), Rect{0, 50, 50, 50}));

  // After 30 x 60 at the corner the free list is (0, 60, 100, 40) and (30, 0, 70, 100): a 20 x 30
  // request tells the heuristics apart.
  struct Case {
    RectPacker::Heuristic heuristic;
    const char* name;
    Rect expect;
  } cases[] = {
      {RectPacker::best_short_side_fit, "best short side fit", Rect{0, 60, 20, 30}},
      {RectPacker::best_long_side_fit, "best long side fit", Rect{30, 0, 20, 30}},
      {RectPacker::best_area_fit, "best area fit", Rect{0, 60, 20, 30}},
      {RectPacker::bottom_left, "bottom left", Rect{30, 0, 20, 30}},
      {RectPacker::contact_point, "contact point (a tie at 50)", Rect{0, 60, 20, 30}},
  };
  for (const Case& c : cases) {
    RectPacker p(100, 100);
    p.insert(30, 60, false, RectPacker::best_short_side_fit);
    Rect got = p.insert(20, 30, false, c.heuristic);
    test::check(kSuite, std::string("heuristic/") + c.name + " places at " + std::to_string(c.expect.x) + "," +
                      std::to_string(c.expect.y) + " (got " + std::to_string(got.x) + "," + std::to_string(got.y) + ")",
          "same(insert(20, 30), expect)", same(got, c.expect), __FILE__, __LINE__);
  }
}

void refusals() {
  struct Case {
    const char* description;
    i32 width, height;
    u32 heuristic;
  } cases[] = {
      {"a zero height", 10, 0, 0},        {"a zero width", 0, 10, 0},      {"a negative width", -5, 10, 0},
      {"a negative height", 10, -1, 3}, {"an unknown heuristic", 10, 10, 5},
  };
  for (const Case& c : cases) {
    RectPacker p(100, 100);
    p.insert(10, 10, false, RectPacker::best_short_side_fit);
    Rect got = p.insert(c.width, c.height, true, (RectPacker::Heuristic)c.heuristic);
    test::check(kSuite, std::string("refused/") + c.description + " reports no place and changes nothing",
          "got.height == 0 && counts unchanged", got.height == 0 && p.used.count == 1 && p.free.count == 2, __FILE__,
          __LINE__);
  }
  RectPacker empty(0, 0);
  EXPECT("an empty bin places nothing", empty.insert(1, 1, true, RectPacker::bottom_left).height == 0);
}

void batch() {
  RectPacker p(100, 100);
  vn::Array<RectPacker::Size> sizes(vn::default_allocator());
  for (RectPacker::Size s : {RectPacker::Size{10, 10}, RectPacker::Size{100, 50}, RectPacker::Size{200, 1},
                             RectPacker::Size{30, 30}, RectPacker::Size{0, 5}})
    vn::array::push(sizes, s);
  vn::Array<Rect> rects(vn::default_allocator());
  vn::array::push(rects, Rect{1, 2, 3, 4});
  p.insert_batch(sizes, rects, false, RectPacker::best_short_side_fit);
  EXPECT("the best-scoring size goes first each time",
         rects.count == 3 && same(rects[0], Rect{0, 0, 100, 50}) && same(rects[1], Rect{0, 50, 30, 30}) &&
             same(rects[2], Rect{0, 80, 10, 10}));
  EXPECT("sizes that fit nowhere stay, in their order",
         sizes.count == 2 && sizes[0].width == 200 && sizes[1].width == 0);
  EXPECT("the batch fills the used list", p.used.count == 3);

  // A side that is not positive fits nowhere, even in the largest bin.
  RectPacker huge(2147483647, 2147483647);
  vn::array::clear(sizes);
  for (RectPacker::Size s : {RectPacker::Size{0, 5}, RectPacker::Size{-1, -1}, RectPacker::Size{3, 3}})
    vn::array::push(sizes, s);
  huge.insert_batch(sizes, rects, true, RectPacker::best_area_fit);
  EXPECT("in the largest bin only the real size is placed; the others stay, in their order",
         rects.count == 1 && same(rects[0], Rect{0, 0, 3, 3}) && sizes.count == 2 && sizes[0].width == 0 &&
             sizes[1].width == -1);

  RectPacker c(100, 100);
  vn::array::clear(sizes);
  for (RectPacker::Size s : {RectPacker::Size{50, 50}, RectPacker::Size{50, 50}}) vn::array::push(sizes, s);
  c.insert_batch(sizes, rects, false, RectPacker::contact_point);
  EXPECT("a contact-point batch places like single inserts",
         rects.count == 2 && same(rects[0], Rect{0, 0, 50, 50}) && same(rects[1], Rect{0, 50, 50, 50}));

  RectPacker o(10, 10);
  EXPECT("an empty bin is unoccupied", o.occupancy() == 0.0f);
  o.insert(10, 10, false, RectPacker::bottom_left);
  EXPECT("a bin filled by one rectangle is fully occupied", o.occupancy() == 1.0f);
  o.init(10, 10);
  EXPECT("init empties the bin", o.occupancy() == 0.0f && o.used.count == 0 && o.free.count == 1);
}

// Every heuristic, with and without turning, keeps the packer's invariants over many
// random insertions and batches.
void invariants() {
  std::mt19937 rng(1234);
  std::uniform_int_distribution<i32> side(1, 40);
  for (u32 h = 0; h <= 4; ++h)
    for (int turn = 0; turn < 2; ++turn)
      for (int use_batch = 0; use_batch < 2; ++use_batch) {
        RectPacker p(256, 192);
        vn::Array<Rect> placed(vn::default_allocator());
        if (use_batch) {
          vn::Array<RectPacker::Size> sizes(vn::default_allocator());
          for (int i = 0; i < 120; ++i) vn::array::push(sizes, RectPacker::Size{side(rng), side(rng)});
          p.insert_batch(sizes, placed, turn != 0, (RectPacker::Heuristic)h);
        } else {
          for (int i = 0; i < 120; ++i) {
            i32 w = side(rng), ht = side(rng);
            Rect r = p.insert(w, ht, turn != 0, (RectPacker::Heuristic)h);
            bool shape = r.height == 0 || (r.width == w && r.height == ht) || (turn && r.width == ht && r.height == w);
            if (r.height != 0 && shape) vn::array::push(placed, r);
            if (!shape) vn::array::push(placed, Rect{-1, -1, 1, 1});
          }
        }
        const Rect bin{0, 0, 256, 192};
        bool ok = placed.count == p.used.count && placed.count > 10;
        for (u64 i = 0; ok && i < p.used.count; ++i) {
          ok = inside(p.used[i], bin) && same(p.used[i], placed[i]);
          for (u64 j = i + 1; ok && j < p.used.count; ++j) ok = !overlap(p.used[i], p.used[j]);
          for (const Rect& f : p.free) ok = ok && !overlap(p.used[i], f);
        }
        for (u64 i = 0; ok && i < p.free.count; ++i) {
          ok = inside(p.free[i], bin);
          for (u64 j = 0; ok && j < p.free.count; ++j) ok = i == j || !inside(p.free[i], p.free[j]);
        }
        test::check(kSuite,
              std::string("invariants/heuristic ") + std::to_string(h) + (turn ? " turning" : "") +
                  (use_batch ? " batch" : " single"),
              "placed inside the bin, no overlaps, free space maximal", ok, __FILE__, __LINE__);
      }
}

// A batch chooses as if it scored every remaining size against the whole free list at each
// step: the same choice through `best_place` and `insert`, size by size, must give the same
// rectangles, leftovers and free list. Rows: few small sizes, larger ones, some with sides that
// are not positive, a handful of repeated sizes (ties between sizes and between free
// rectangles), and many sizes in a larger bin.
void batch_matches_rescoring() {
  struct Row {
    i32 low, high, count, bin_width, bin_height;
  };
  static const Row kRows[] = {
      {1, 12, 150, 200, 160}, {1, 60, 150, 200, 160}, {-2, 60, 150, 200, 160},
      {3, 5, 150, 120, 90},   {4, 96, 400, 700, 600},
  };
  std::mt19937 rng(77);
  for (u32 h = 0; h <= 4; ++h)
    for (int turn = 0; turn < 2; ++turn)
      for (int round = 0; round < (int)(sizeof(kRows) / sizeof(kRows[0])); ++round) {
        const Row& row = kRows[round];
        if (h == RectPacker::contact_point && row.count > 150) continue;  // contact rescoring is slow
        std::uniform_int_distribution<i32> side(row.low, row.high);
        vn::Array<RectPacker::Size> sizes(vn::default_allocator()), left(vn::default_allocator());
        for (int i = 0; i < row.count; ++i) vn::array::push(sizes, RectPacker::Size{side(rng), side(rng)});
        for (const RectPacker::Size& s : sizes) vn::array::push(left, s);
        const bool rot = turn != 0;
        const auto heuristic = (RectPacker::Heuristic)h;

        RectPacker batch(row.bin_width, row.bin_height), single(row.bin_width, row.bin_height);
        vn::Array<Rect> got(vn::default_allocator()), want(vn::default_allocator());
        batch.insert_batch(sizes, got, rot, heuristic);
        for (;;) {
          RectPacker::Scored best{Rect{}, 0, 0};
          u64 index = 0;
          for (u64 i = 0; i < left.count; ++i) {
            RectPacker::Scored s = single.best_place(left[i].width, left[i].height, rot, heuristic);
            if (s.rect.height == 0) continue;
            if (best.rect.height == 0 || s.score1 < best.score1 || (s.score1 == best.score1 && s.score2 < best.score2)) {
              best = s;
              index = i;
            }
          }
          if (best.rect.height == 0) break;
          Rect r = single.insert(left[index].width, left[index].height, rot, heuristic);
          vn::array::push(want, r);
          vn::array::remove_ordered(left, index);
        }
        bool ok = got.count == want.count && got.count > 5 && sizes.count == left.count &&
                  batch.free.count == single.free.count;
        for (u64 i = 0; ok && i < got.count; ++i) ok = same(got[i], want[i]);
        for (u64 i = 0; ok && i < sizes.count; ++i)
          ok = sizes[i].width == left[i].width && sizes[i].height == left[i].height;
        for (u64 i = 0; ok && i < batch.free.count; ++i) ok = same(batch.free[i], single.free[i]);
        test::check(kSuite,
                    std::string("batch/heuristic ") + std::to_string(h) + (rot ? " turning" : "") + " round " +
                        std::to_string(round) + " chooses as rescoring every size does",
                    "rects, leftovers and free list equal", ok, __FILE__, __LINE__);
      }
}

// The free list as placing one rectangle leaves it, worked out the plain way: each cut rectangle
// taken out where it stands and its pieces pushed at the end, then each piece tested against the
// whole list as it stands and taken out when another contains it (of equal ones the later stays).
void plain_place(std::vector<Rect>& free, const Rect& p) {
  auto cuts = [&](const Rect& f) { return overlap(p, f); };
  const size_t originals = free.size();
  size_t kept = 0;
  for (size_t i = 0, seen = 0; seen < originals; ++seen) {
    const Rect f = free[i];
    if (!cuts(f)) {
      ++i;
      ++kept;
      continue;
    }
    free.erase(free.begin() + (long)i);
    if (p.y > f.y) free.push_back(Rect{f.x, f.y, f.width, p.y - f.y});
    if (p.y + p.height < f.y + f.height) free.push_back(Rect{f.x, p.y + p.height, f.width, f.y + f.height - (p.y + p.height)});
    if (p.x > f.x) free.push_back(Rect{f.x, f.y, p.x - f.x, f.height});
    if (p.x + p.width < f.x + f.width) free.push_back(Rect{p.x + p.width, f.y, f.x + f.width - (p.x + p.width), f.height});
  }
  for (size_t i = kept; i < free.size();) {
    bool dropped = false;
    for (size_t j = 0; j < free.size() && !dropped; ++j)
      dropped = j != i && inside(free[i], free[j]) && (j > i || !inside(free[j], free[i]));
    if (dropped)
      free.erase(free.begin() + (long)i);
    else
      ++i;
  }
}

// The packer's free list after every placement equals the plain working, order included (the
// order decides ties), over seeded mixes of sizes, with and without turning, in every heuristic;
// the short-side choice equals a plain scan; the last rounds use many equal sizes, so that equal free rectangles and ties come up.
void free_list_matches_plain() {
  std::mt19937 rng(2024);
  for (u32 h = 0; h <= 4; ++h)
    for (int round = 0; round < 4; ++round) {
      std::uniform_int_distribution<i32> side(1, round < 2 ? 40 : 6);
      const bool rot = (round & 1) != 0;
      RectPacker p(300, 220);
      std::vector<Rect> plain{Rect{0, 0, 300, 220}};
      bool ok = true;
      u64 placed = 0;
      for (int i = 0; i < 400 && ok; ++i) {
        const i32 w = round == 3 ? 4 : side(rng), ht = round == 3 ? 3 : side(rng);
        const Rect r = p.insert(w, ht, rot, (RectPacker::Heuristic)h);
        if (h == RectPacker::best_short_side_fit && !rot) {
          // The first free rectangle with the least short, then long, leftover.
          Rect want{};
          i64 s1 = 0, s2 = 0;
          for (const Rect& f : plain) {
            if (f.width < w || f.height < ht) continue;
            const i64 dw = f.width - w, dh = f.height - ht, a = std::min(dw, dh), b = std::max(dw, dh);
            if (want.height == 0 || a < s1 || (a == s1 && b < s2)) want = Rect{f.x, f.y, w, ht}, s1 = a, s2 = b;
          }
          ok = same(r, want);
        }
        if (r.height == 0) continue;
        ++placed;
        plain_place(plain, r);
        ok = p.free.count == plain.size();
        for (u64 k = 0; ok && k < p.free.count; ++k) ok = same(p.free[k], plain[k]);
      }
      test::check(kSuite,
                  std::string("free list/heuristic ") + std::to_string(h) + " round " + std::to_string(round) +
                      " equals the plain working after each placement",
                  "same rectangles in the same order", ok && placed > 50, __FILE__, __LINE__);
    }
}

// A list of items built from (w, h, name) triples; names stay valid for the list's life.
struct Items {
  vn::Array<PackRect> a{vn::default_allocator()};
  Items(std::initializer_list<PackRect> l) {
    for (const PackRect& r : l) vn::array::push(a, r);
  }
};

PackRect item(f32 w, f32 h, const char* name, f32 x = 0, f32 y = 0) {
  PackRect r;
  r.x = x, r.y = y, r.w = w, r.h = h, r.name = name;
  return r;
}

bool is(const PackRect& r, f32 x, f32 y, f32 w, f32 h, bool rotated) {
  return r.x == x && r.y == y && r.w == w && r.h == h && r.rotated == rotated;
}

void pack_list() {
  RectPacker::Size extent;
  for (bool reversed : {false, true}) {
    Items l = reversed ? Items{item(10, 10, "b"), item(10, 10, "a"), item(20, 5, "c")}
                       : Items{item(20, 5, "c"), item(10, 10, "a"), item(10, 10, "b")};
    const i32 n = pack_rects(l.a, {64, 64}, 0, false, extent);
    EXPECT("equal areas are placed by name whatever the input order",
           n == 3 && std::string(l.a[0].name) == "a" && std::string(l.a[1].name) == "b" &&
               std::string(l.a[2].name) == "c" && is(l.a[0], 0, 0, 10, 10, false) && extent.width == 30 &&
               extent.height == 20);
  }
  Items tall{item(10, 30, "tall")};
  EXPECT("10 x 30 does not fit 30 x 10 upright", pack_rects(tall.a, {30, 10}, 0, false, extent) == 0 &&
                                                     is(tall.a[0], 0, 0, 10, 30, false) && extent.width == 0);
  EXPECT("turned, it is placed as 30 x 10", pack_rects(tall.a, {30, 10}, 0, true, extent) == 1 &&
                                                is(tall.a[0], 0, 0, 30, 10, true));
  Items padded{item(10, 10, "p", 5, 5)};
  EXPECT("a pad of 2 places 10 x 10 at the corner and reaches (12, 12)",
         pack_rects(padded.a, {64, 64}, 2, false, extent) == 1 && is(padded.a[0], 0, 0, 10, 10, false) &&
             extent.width == 12 && extent.height == 12);
  Items five{item(30, 30, "a"), item(20, 20, "b"), item(55, 5, "c", 1, 2), item(5, 5, "d", 3, 4),
             item(4, 4, "e", 5, 6)};
  const i32 two = pack_rects(five.a, {50, 50}, 0, false, extent);
  EXPECT("the third of five not fitting stops the packing, the last three unchanged",
         two == 2 && std::string(five.a[2].name) == "c" && is(five.a[2], 1, 2, 55, 5, false) && is(five.a[3], 3, 4, 5, 5, false) &&
             is(five.a[4], 5, 6, 4, 4, false));
  Items frac{item(10.5f, 10, "f")};
  EXPECT("10.5 is requested as 10 and not turned",
         pack_rects(frac.a, {64, 64}, 0, true, extent) == 1 && is(frac.a[0], 0, 0, 10, 10, false));

  struct Bad {
    const char* description;
    f32 w, h;
  } bad[] = {
      {"a NaN width", NAN, 10},          {"a NaN height", 10, NAN},   {"a negative width", -4, 10},
      {"an infinite height", 10, INFINITY}, {"a width past 2^24", 16777218.0f, 1}, {"a zero width", 0, 10},
  };
  for (const Bad& b : bad) {
    Items l{item(b.w, b.h, "bad", 7, 8)};
    EXPECT(b.description, pack_rects(l.a, {1 << 30, 1 << 30}, 0, true, extent) == 0 && l.a[0].x == 7 &&
                              l.a[0].y == 8 && extent.width == 0);
  }
  Items mixed{item(NAN, 10, "n"), item(4, 4, nullptr), item(4, 4, "z"), item(NAN, NAN, nullptr),
              item(4, 4, nullptr), item(9, 9, nullptr)};
  EXPECT("NaN areas go last, unnamed equal areas after named ones in input order",
         pack_rects(mixed.a, {64, 64}, 0, false, extent) == 4 && mixed.a[0].w == 9 &&
             std::string(mixed.a[1].name) == "z" && mixed.a[2].name == nullptr && mixed.a[3].name == nullptr &&
             std::isnan(mixed.a[4].w) && std::isnan(mixed.a[5].w));
  u32 from[6];
  Items order{item(1, 1, "x"), item(3, 3, "y"), item(2, 2, "w")};
  pack_rects(order.a, {8, 8}, 0, false, extent, from);
  EXPECT("from gives each final item's input position", from[0] == 1 && from[1] == 2 && from[2] == 0);

  vn::Array<PackRect> many(vn::default_allocator());
  vn::array::resize(many, kPackRectsMax + 1);
  for (PackRect& r : many) r = item(1, 1, nullptr, 3, 3);
  EXPECT("more than 65,536 items are refused untouched",
         pack_rects(many, {4096, 4096}, 0, false, extent) == -1 && many[0].x == 3);
  vn::array::resize(many, kPackRectsMax);
  EXPECT("65,536 items are taken", pack_rects(many, {1, 1}, 0, false, extent) == 1 && many[0].x == 0);
  vn::Array<PackRect> none(vn::default_allocator());
  EXPECT("no items place none", pack_rects(none, {4, 4}, 0, false, extent) == 0 && extent.width == 0);
}

}  // namespace

static void register_rect_pack() {
  test::register_test("rect_pack", "placement and heuristics", placement);
  test::register_test("rect_pack", "refusals", refusals);
  test::register_test("rect_pack", "batches and occupancy", batch);
  test::register_test("rect_pack", "invariants", invariants);
  test::register_test("rect_pack", "batches choose as rescoring does", batch_matches_rescoring);
  test::register_test("rect_pack", "free list equals the plain working", free_list_matches_plain);
  test::register_test("rect_pack", "rectangle lists", pack_list);
}
VORN_TEST_REGISTRAR(register_rect_pack);

}}  // namespace VORN_UNIT
