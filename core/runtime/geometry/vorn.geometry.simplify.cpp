// Polyline simplification: Douglas-Peucker by tolerance and to a target count, and
// Visvalingam-Whyatt by area or count. Points are kept, never moved, in input order.

#include <cmath>
#include <limits>

#include <glm/glm.hpp>

#include "core/runtime/core/vn/memory.h"
#include "core/runtime/geometry/vorn.geometry.h"

namespace vorn::geometry {

namespace {

// Douglas-Peucker over the chain of len points starting at input index `offset` (wrapping
// around the m input points); marks kept points in keep (input indices).
void dp_open(const glm::vec2* p, i32 m, i32 offset, i32 len, f64 e2, u8* keep, vn::Array<i32>& stack) {
  if (len <= 0) return;
  auto at = [&](i32 i) { return (offset + i) % m; };
  keep[at(0)] = 1;
  if (len == 2) keep[at(1)] = 1;
  if (len < 3) return;
  keep[at(len - 1)] = 1;
  vn::array::clear(stack);
  vn::array::push(stack, 0);
  vn::array::push(stack, len - 1);
  while (stack.count) {
    i32 e = vn::array::pop(stack);
    i32 s = vn::array::pop(stack);
    if (s + 1 >= e) continue;
    glm::dvec2 a(p[at(s)]), chord = glm::dvec2(p[at(e)]) - a;
    f64 l2 = chord.x * chord.x + chord.y * chord.y;
    f64 best = -1.0;
    i32 bi = -1;
    for (i32 i = s + 1; i < e; ++i) {
      glm::dvec2 q(p[at(i)]);
      f64 d2;
      if (l2 <= 1e-12) {
        d2 = (q.x - a.x) * (q.x - a.x) + (q.y - a.y) * (q.y - a.y);
      } else {
        f64 c = chord.y * (q.x - a.x) - (q.y - a.y) * chord.x;
        d2 = c * c / l2;
      }
      if (d2 > best) {
        best = d2;
        bi = i;
      }
    }
    if (bi >= 0 && best > e2) {
      keep[at(bi)] = 1;
      vn::array::push(stack, s);
      vn::array::push(stack, bi);
      vn::array::push(stack, bi);
      vn::array::push(stack, e);
    }
  }
}

// Marks the points Douglas-Peucker keeps; returns how many.
i32 dp_mark(const glm::vec2* p, i32 m, f64 e2, bool closed, vn::Array<u8>& keep, vn::Array<i32>& stack) {
  vn::array::resize(keep, (u64)m);
  memset(keep.items, 0, (size_t)m);
  if (!closed) {
    dp_open(p, m, 0, m, e2, keep.items, stack);
  } else {
    keep[0] = 1;
    if (m <= 3) {
      for (i32 i = 0; i < m; ++i) keep[(u64)i] = 1;
    } else {
      i32 b = 0;
      f64 best = -1.0;
      for (i32 i = 1; i < m; ++i) {
        f64 dx = (f64)p[i].x - p[0].x, dy = (f64)p[i].y - p[0].y, d2 = dx * dx + dy * dy;
        if (d2 > best) {
          best = d2;
          b = i;
        }
      }
      keep[(u64)b] = 1;
      dp_open(p, m, 0, b + 1, e2, keep.items, stack);
      dp_open(p, m, b, m - b + 1, e2, keep.items, stack);
      // A closed outline keeps 3 points: with only the two ends of the split left, the point
      // farthest from their line (the first on ties) stays too.
      i32 kept = 0;
      for (i32 i = 0; i < m; ++i) kept += keep[(u64)i] ? 1 : 0;
      if (kept < 3) {
        glm::dvec2 a(p[0]), chord = glm::dvec2(p[b]) - a;
        f64 far = -1.0;
        i32 fi = -1;
        for (i32 i = 1; i < m; ++i) {
          if (i == b) continue;
          f64 c = chord.y * ((f64)p[i].x - a.x) - ((f64)p[i].y - a.y) * chord.x;
          if (c * c > far) {
            far = c * c;
            fi = i;
          }
        }
        if (fi > 0) keep[(u64)fi] = 1;
      }
    }
  }
  i32 n = 0;
  for (i32 i = 0; i < m; ++i) n += keep[(u64)i] ? 1 : 0;
  return n;
}

i32 emit(const glm::vec2* p, i32 m, const vn::Array<u8>& keep, vn::Array<glm::vec2>& out) {
  for (i32 i = 0; i < m; ++i)
    if (keep[(u64)i]) vn::array::push(out, p[i]);
  return (i32)out.count;
}

i32 copy_all(const glm::vec2* p, i32 m, vn::Array<glm::vec2>& out) {
  vn::array::append(out, p, (u64)m);
  return m;
}

}  // namespace

i32 simplify_dp(const glm::vec2* points, i32 count, f32 epsilon, bool closed, vn::Array<glm::vec2>& out) {
  vn::array::clear(out);
  if (count < 1 || !points) return 0;
  vn::Array<u8> keep(vn::scratch_allocator(), 1);
  vn::Array<i32> stack(vn::scratch_allocator(), 4);
  dp_mark(points, count, (f64)epsilon * (f64)epsilon, closed, keep, stack);
  return emit(points, count, keep, out);
}

i32 simplify_dp_n(const glm::vec2* points, i32 count, i32 target, bool closed, vn::Array<glm::vec2>& out) {
  vn::array::clear(out);
  if (count < 1 || !points) return 0;
  i32 floor = closed ? 3 : 2;
  if (target < floor) target = floor;
  if (target >= count) return copy_all(points, count, out);
  glm::vec2 lo_p = points[0], hi_p = points[0];
  for (i32 i = 1; i < count; ++i) {
    lo_p = glm::min(lo_p, points[i]);
    hi_p = glm::max(hi_p, points[i]);
  }
  f64 dx = (f64)hi_p.x - lo_p.x, dy = (f64)hi_p.y - lo_p.y;
  f64 lo = 0.0, hi = std::sqrt(dx * dx + dy * dy);
  vn::Array<u8> keep(vn::scratch_allocator(), 1);
  vn::Array<i32> stack(vn::scratch_allocator(), 4);
  for (i32 i = 0; i < 40; ++i) {
    f64 mid = (lo + hi) * 0.5;
    if (dp_mark(points, count, mid * mid, closed, keep, stack) > target)
      lo = mid;
    else
      hi = mid;
  }
  dp_mark(points, count, hi * hi, closed, keep, stack);
  return emit(points, count, keep, out);
}

namespace {

// A binary min-heap of point indices keyed by (area, index): the first point wins ties.
struct AreaHeap {
  vn::Array<i32> heap;
  vn::Array<i32> pos;  // place in heap, -1 when absent
  const f64* area;

  AreaHeap(i32 n, const f64* a) : heap(vn::scratch_allocator(), 4), pos(vn::scratch_allocator(), 4), area(a) {
    vn::array::resize(pos, (u64)n);
    for (i32 i = 0; i < n; ++i) pos[(u64)i] = -1;
  }
  bool less(i32 a, i32 b) const { return area[a] < area[b] || (area[a] == area[b] && a < b); }
  void place(u64 k, i32 v) {
    heap[k] = v;
    pos[(u64)v] = (i32)k;
  }
  void up(u64 k) {
    i32 v = heap[k];
    while (k > 0 && less(v, heap[(k - 1) / 2])) {
      place(k, heap[(k - 1) / 2]);
      k = (k - 1) / 2;
    }
    place(k, v);
  }
  void down(u64 k) {
    i32 v = heap[k];
    for (;;) {
      u64 c = 2 * k + 1;
      if (c >= heap.count) break;
      if (c + 1 < heap.count && less(heap[c + 1], heap[c])) ++c;
      if (!less(heap[c], v)) break;
      place(k, heap[c]);
      k = c;
    }
    place(k, v);
  }
  void remove(i32 v) {
    i32 k = pos[(u64)v];
    if (k < 0) return;
    pos[(u64)v] = -1;
    i32 last = vn::array::pop(heap);
    if ((u64)k < heap.count) {
      place((u64)k, last);
      up((u64)k);
      down((u64)pos[(u64)last]);
    }
  }
  // Puts v in (or moves it) after its area changed; infinite areas stay out.
  void update(i32 v) {
    remove(v);
    if (std::isinf(area[v])) return;
    vn::array::push(heap, v);
    up(heap.count - 1);
  }
};

}  // namespace

i32 simplify_vis(const glm::vec2* points, i32 count, f32 min_area, i32 target, bool closed,
                 vn::Array<glm::vec2>& out) {
  vn::array::clear(out);
  if (count < 1 || !points) return 0;
  i32 floor = closed ? 3 : 2;
  if (count <= floor) return copy_all(points, count, out);
  vn::Array<i32> prev(vn::scratch_allocator(), 4), next(vn::scratch_allocator(), 4);
  vn::Array<u8> alive(vn::scratch_allocator(), 1);
  vn::Array<f64> area(vn::scratch_allocator(), 8);
  u64 n = (u64)count;
  vn::array::resize(prev, n);
  vn::array::resize(next, n);
  vn::array::resize(alive, n);
  vn::array::resize(area, n);
  for (i32 i = 0; i < count; ++i) {
    prev[(u64)i] = i > 0 ? i - 1 : (closed ? count - 1 : -1);
    next[(u64)i] = i + 1 < count ? i + 1 : (closed ? 0 : -1);
    alive[(u64)i] = 1;
  }
  auto compute = [&](i32 i) {
    i32 a = prev[(u64)i], b = next[(u64)i];
    if (a < 0 || b < 0) {
      area[(u64)i] = std::numeric_limits<f64>::infinity();
      return;
    }
    glm::vec2 pp = points[a], pi = points[i], pn = points[b];
    f32 cross = (pi.x - pp.x) * (pn.y - pp.y) - (pi.y - pp.y) * (pn.x - pp.x);
    area[(u64)i] = (f64)(0.5f * std::fabs(cross));
  };
  AreaHeap heap(count, area.items);
  for (i32 i = 0; i < count; ++i) {
    compute(i);
    heap.update(i);
  }
  for (i32 l = count; l > floor; --l) {
    if (heap.heap.count == 0) break;
    if (target >= 1 && l <= target) break;
    i32 v = heap.heap[0];
    if (target < 1 && (min_area <= 0.0f || !(area[(u64)v] < (f64)min_area))) break;
    heap.remove(v);
    alive[(u64)v] = 0;
    i32 a = prev[(u64)v], b = next[(u64)v];
    if (a >= 0) next[(u64)a] = b;
    if (b >= 0) prev[(u64)b] = a;
    if (a >= 0) {
      compute(a);
      heap.update(a);
    }
    if (b >= 0) {
      compute(b);
      heap.update(b);
    }
  }
  for (i32 i = 0; i < count; ++i)
    if (alive[(u64)i]) vn::array::push(out, points[i]);
  return (i32)out.count;
}

}  // namespace vorn::geometry
