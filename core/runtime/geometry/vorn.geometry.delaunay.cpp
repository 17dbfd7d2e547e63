// The constrained Delaunay triangulation layer: exact predicates for f32 coordinates (a
// floating-point filter, then exact expansion arithmetic), incremental insertion with edge
// flips, constraint edges by flipping the edges they cross, and the even-odd erase.

#include "core/runtime/geometry/vorn.geometry.delaunay.h"

#include <algorithm>
#include <cmath>

namespace vorn::geometry::delaunay {

const char* status_name(Status status) {
  switch (status) {
    case Status::ok: return "ok";
    case Status::not_finite: return "a coordinate is not finite";
    case Status::out_of_range: return "a coordinate is out of range";
    case Status::repeated_vertex: return "repeated point";
    case Status::vertex_on_edge: return "a point lies on a boundary edge";
    case Status::crossing_edges: return "boundary edges cross";
    case Status::repeated_edge: return "repeated boundary edge";
    case Status::bad_index: return "bad vertex index";
    case Status::wrong_order: return "vertices after edges";
    case Status::step_limit: return "step limit reached";
  }
  return "unknown";
}

namespace {

// --- exact arithmetic ------------------------------------------------------------------------
// An expansion is a sum of doubles whose components do not overlap, smallest first; its sign
// is the sign of its largest component. Products of two f32 values are exact in a double.

inline void two_sum(double a, double b, double& x, double& y) {
  x = a + b;
  double bv = x - a;
  double av = x - bv;
  y = (a - av) + (b - bv);
}

inline void two_product(double a, double b, double& x, double& y) {
  x = a * b;
  y = std::fma(a, b, -x);
}

template <int N>
struct Expansion {
  double c[N];
  int n = 0;

  // Adds one double; zero components are dropped.
  void add(double b) {
    double q = b;
    int k = 0;
    for (int i = 0; i < n; ++i) {
      double hi, lo;
      two_sum(q, c[i], hi, lo);
      q = hi;
      if (lo != 0.0) c[k++] = lo;
    }
    if (q != 0.0) c[k++] = q;
    n = k;
  }
  template <int M>
  void add(const Expansion<M>& e, double sign = 1.0) {
    for (int i = 0; i < e.n; ++i) add(sign * e.c[i]);
  }
  // Adds the exact product of two expansions.
  template <int A, int B>
  void add_product(const Expansion<A>& x, const Expansion<B>& y, double sign = 1.0) {
    for (int i = 0; i < x.n; ++i)
      for (int j = 0; j < y.n; ++j) {
        double hi, lo;
        two_product(x.c[i], y.c[j], hi, lo);
        add(sign * lo);
        add(sign * hi);
      }
  }
  int sign() const { return n == 0 ? 0 : (c[n - 1] > 0.0 ? 1 : (c[n - 1] < 0.0 ? -1 : 0)); }
};

Expansion<2> difference(double a, double b) {
  Expansion<2> e;
  double x, y;
  two_sum(a, -b, x, y);
  if (y != 0.0) e.c[e.n++] = y;
  if (x != 0.0) e.c[e.n++] = x;
  return e;
}

// Error bounds of the double evaluations (slightly above the proven ones).
constexpr double kEps = 1.1102230246251565e-16;  // 2^-53
constexpr double kOrientBound = (3.0 + 32.0 * kEps) * kEps;
constexpr double kInCircleBound = (10.0 + 192.0 * kEps) * kEps;

struct P {
  double x, y;
};

int orient_exact(P a, P b, P c) {
  // (bx - ax)(cy - ay) - (by - ay)(cx - ax), expanded into six exact products.
  const double terms[6][3] = {{b.x, c.y, 1}, {b.x, a.y, -1}, {a.x, c.y, -1},
                              {b.y, c.x, -1}, {b.y, a.x, 1}, {a.y, c.x, 1}};
  Expansion<16> e;
  for (const auto& t : terms) {
    double hi, lo;
    two_product(t[0], t[1], hi, lo);
    e.add(t[2] * lo);
    e.add(t[2] * hi);
  }
  return e.sign();
}

// > 0 when c lies left of a -> b.
int orient(P a, P b, P c) {
  double l = (b.x - a.x) * (c.y - a.y);
  double r = (b.y - a.y) * (c.x - a.x);
  double det = l - r;
  double bound = kOrientBound * (std::fabs(l) + std::fabs(r));
  if (det > bound) return 1;
  if (-det > bound) return -1;
  return orient_exact(a, b, c);
}

int incircle_exact(P a, P b, P c, P d) {
  Expansion<2> adx = difference(a.x, d.x), ady = difference(a.y, d.y);
  Expansion<2> bdx = difference(b.x, d.x), bdy = difference(b.y, d.y);
  Expansion<2> cdx = difference(c.x, d.x), cdy = difference(c.y, d.y);
  Expansion<16> cross, lift;
  Expansion<1600> det;
  const Expansion<2>* rows[3][6] = {{&adx, &ady, &bdx, &cdy, &cdx, &bdy},
                                    {&bdx, &bdy, &cdx, &ady, &adx, &cdy},
                                    {&cdx, &cdy, &adx, &bdy, &bdx, &ady}};
  for (const auto& r : rows) {
    lift.n = 0;
    lift.add_product(*r[0], *r[0]);
    lift.add_product(*r[1], *r[1]);
    cross.n = 0;
    cross.add_product(*r[2], *r[3]);
    cross.add_product(*r[4], *r[5], -1.0);
    det.add_product(lift, cross);
  }
  return det.sign();
}

// > 0 when d lies inside the circle through the counter-clockwise a, b, c.
int incircle(P a, P b, P c, P d) {
  double adx = a.x - d.x, ady = a.y - d.y;
  double bdx = b.x - d.x, bdy = b.y - d.y;
  double cdx = c.x - d.x, cdy = c.y - d.y;
  double bdxcdy = bdx * cdy, cdxbdy = cdx * bdy, alift = adx * adx + ady * ady;
  double cdxady = cdx * ady, adxcdy = adx * cdy, blift = bdx * bdx + bdy * bdy;
  double adxbdy = adx * bdy, bdxady = bdx * ady, clift = cdx * cdx + cdy * cdy;
  double det = alift * (bdxcdy - cdxbdy) + blift * (cdxady - adxcdy) + clift * (adxbdy - bdxady);
  double permanent = (std::fabs(bdxcdy) + std::fabs(cdxbdy)) * alift +
                     (std::fabs(cdxady) + std::fabs(adxcdy)) * blift +
                     (std::fabs(adxbdy) + std::fabs(bdxady)) * clift;
  double bound = kInCircleBound * permanent;
  if (det > bound) return 1;
  if (-det > bound) return -1;
  return incircle_exact(a, b, c, d);
}

inline int next(int i) { return i == 2 ? 0 : i + 1; }
inline int prev(int i) { return i == 0 ? 2 : i - 1; }

}  // namespace

// --- triangulation ---------------------------------------------------------------------------

#define VORN_DT_P(i) (P{pts_[i].x, pts_[i].y})

Status Triangulation::fail(Status s) {
  if (status_ == Status::ok) status_ = s;
  out_.clear();
  return status_;
}

bool Triangulation::step() { return ++steps_ <= step_limit_; }

u32 Triangulation::add_tri(u32 a, u32 b, u32 c, u32 na, u32 nb, u32 nc) {
  tris_.push_back(Tri{{a, b, c}, {na, nb, nc}, 0});
  return (u32)(tris_.size() - 1);
}

void Triangulation::relink(u32 tri, u32 from, u32 to) {
  if (tri == kNone) return;
  for (u32& n : tris_[tri].n)
    if (n == from) n = to;
}

// Turns the edge i of t (shared with its neighbour) into the other diagonal of their quad.
// t = (a, b, c) and u = (b, a, d) become t = (c, a, d) and u = (d, b, c).
void Triangulation::flip(u32 t, int i) {
  u32 u = tris_[t].n[i];
  Tri T = tris_[t], U = tris_[u];
  int j = U.n[0] == t ? 0 : (U.n[1] == t ? 1 : 2);
  u32 a = T.v[i], b = T.v[next(i)], c = T.v[prev(i)], d = U.v[prev(j)];
  u32 nbc = T.n[next(i)], nca = T.n[prev(i)], nad = U.n[next(j)], ndb = U.n[prev(j)];
  u8 fbc = (T.fixed >> next(i)) & 1, fca = (T.fixed >> prev(i)) & 1;
  u8 fad = (U.fixed >> next(j)) & 1, fdb = (U.fixed >> prev(j)) & 1;
  tris_[t] = Tri{{c, a, d}, {nca, nad, u}, (u8)(fca | fad << 1)};
  tris_[u] = Tri{{d, b, c}, {ndb, nbc, t}, (u8)(fdb | fbc << 1)};
  relink(nad, u, t);
  relink(nbc, t, u);
  vtri_[a] = t;
  vtri_[c] = t;
  vtri_[d] = t;
  vtri_[b] = u;
}

// Restores the Delaunay property after an insertion: edge i of t faces the new point.
void Triangulation::legalize(u32 t, int i) {
  stack_.clear();
  stack_.push_back(t);
  stack_.push_back((u32)i);
  while (!stack_.empty()) {
    if (!step()) return;
    int e = (int)stack_.back();
    stack_.pop_back();
    u32 s = stack_.back();
    stack_.pop_back();
    const Tri& T = tris_[s];
    u32 u = T.n[e];
    if (u == kNone || (T.fixed >> e) & 1) continue;
    const Tri& U = tris_[u];
    int j = U.n[0] == s ? 0 : (U.n[1] == s ? 1 : 2);
    u32 d = U.v[prev(j)];
    if (incircle(VORN_DT_P(T.v[0]), VORN_DT_P(T.v[1]), VORN_DT_P(T.v[2]), VORN_DT_P(d)) <= 0) continue;
    // The new point is t's vertex opposite edge e; after the flip it faces edge 1 of s and
    // edge 0 of u.
    flip(s, e);
    stack_.push_back(s);
    stack_.push_back(1);
    stack_.push_back(u);
    stack_.push_back(0);
  }
}

Status Triangulation::insert_point(u32 v) {
  P p = VORN_DT_P(v);
  u32 t = vtri_[last_];
  int spin = 0;
  for (;;) {
    if (!step()) return fail(Status::step_limit);
    const Tri& T = tris_[t];
    int zeros = 0, on = -1;
    u32 go = kNone;
    spin = spin == 2 ? 0 : spin + 1;  // vary the first edge tried, so the walk cannot circle
    for (int k = 0; k < 3; ++k) {
      int i = (k + spin) % 3;
      int o = orient(VORN_DT_P(T.v[i]), VORN_DT_P(T.v[next(i)]), p);
      if (o < 0) {
        go = T.n[i];
        zeros = -1;
        break;
      }
      if (o == 0) {
        ++zeros;
        on = i;
      }
    }
    if (zeros < 0) {
      if (go == kNone) return fail(Status::out_of_range);
      t = go;
      continue;
    }
    if (zeros >= 2) return fail(Status::repeated_vertex);
    if (zeros == 0) {
      Tri old = tris_[t];
      u32 a = old.v[0], b = old.v[1], c = old.v[2];
      u32 t1 = (u32)tris_.size(), t2 = t1 + 1;
      tris_[t] = Tri{{a, b, v}, {old.n[0], t1, t2}, 0};
      add_tri(b, c, v, old.n[1], t2, t);
      add_tri(c, a, v, old.n[2], t, t1);
      relink(old.n[1], t, t1);
      relink(old.n[2], t, t2);
      vtri_[a] = t;
      vtri_[b] = t1;
      vtri_[c] = t2;
      vtri_[v] = t;
      legalize(t, 0);
      legalize(t1, 0);
      legalize(t2, 0);
    } else {
      // On edge `on` of t: t = (a, b, c), its neighbour u = (b, a, d); four triangles.
      Tri T0 = tris_[t];
      int i = on;
      u32 u = T0.n[i];
      if (u == kNone) return fail(Status::out_of_range);
      Tri U0 = tris_[u];
      int j = U0.n[0] == t ? 0 : (U0.n[1] == t ? 1 : 2);
      u32 a = T0.v[i], b = T0.v[next(i)], c = T0.v[prev(i)], d = U0.v[prev(j)];
      u32 nbc = T0.n[next(i)], nca = T0.n[prev(i)], nad = U0.n[next(j)], ndb = U0.n[prev(j)];
      u32 t2 = (u32)tris_.size(), u2 = t2 + 1;
      tris_[t] = Tri{{c, a, v}, {nca, u, t2}, 0};
      add_tri(b, c, v, nbc, t, u2);
      tris_[u] = Tri{{a, d, v}, {nad, u2, t}, 0};
      add_tri(d, b, v, ndb, t2, u);
      relink(nbc, t, t2);
      relink(ndb, u, u2);
      vtri_[a] = t;
      vtri_[c] = t;
      vtri_[b] = t2;
      vtri_[d] = u;
      vtri_[v] = t;
      legalize(t, 0);
      legalize(t2, 0);
      legalize(u, 0);
      legalize(u2, 0);
    }
    if (steps_ > step_limit_) return fail(Status::step_limit);
    last_ = v;
    return Status::ok;
  }
}

namespace {

// From this many vertices on, they are inserted in a biased randomized order.
constexpr u32 kReorderedInsertMin = 64;

// Spreads the low 16 bits of v over the even bits.
u32 delaunay_spread16(u32 v) {
  v &= 0xFFFFu;
  v = (v | v << 8) & 0x00FF00FFu;
  v = (v | v << 4) & 0x0F0F0F0Fu;
  v = (v | v << 2) & 0x33333333u;
  return (v | v << 1) & 0x55555555u;
}

// The insertion order of `count` vertices: a fixed-seed shuffle, then rounds of doubling size,
// each sorted in Z order on a 2^16 grid over the bounds. Points that arrive along a curve would
// otherwise make every insertion flip its way along the whole curve so far; the rounds keep
// each walk short. The same input always gives the same order.
void delaunay_insert_order(const glm::vec2* points, u32 count, std::vector<u32>& order) {
  order.resize(count);
  for (u32 i = 0; i < count; ++i) order[i] = i;
  if (count < kReorderedInsertMin) return;
  u64 seed = 0x9E3779B97F4A7C15ull;
  for (u32 i = count; i > 1; --i) {
    seed = seed * 6364136223846793005ull + 1442695040888963407ull;
    std::swap(order[i - 1], order[(u32)((seed >> 33) % i)]);
  }
  double lo_x = points[0].x, lo_y = points[0].y, hi_x = lo_x, hi_y = lo_y;
  for (u32 i = 1; i < count; ++i) {
    lo_x = std::min(lo_x, (double)points[i].x), hi_x = std::max(hi_x, (double)points[i].x);
    lo_y = std::min(lo_y, (double)points[i].y), hi_y = std::max(hi_y, (double)points[i].y);
  }
  double sx = hi_x > lo_x ? 65535.0 / (hi_x - lo_x) : 0.0, sy = hi_y > lo_y ? 65535.0 / (hi_y - lo_y) : 0.0;
  std::vector<u32> key(count);
  for (u32 i = 0; i < count; ++i)
    key[i] = delaunay_spread16((u32)((points[i].x - lo_x) * sx)) | delaunay_spread16((u32)((points[i].y - lo_y) * sy)) << 1;
  for (size_t from = 0, size = 1; from < count; from += size, size *= 2) {
    size_t to = std::min((size_t)count, from + size);
    std::sort(order.begin() + (i64)from, order.begin() + (i64)to, [&](u32 l, u32 r) { return key[l] < key[r]; });
  }
}

}  // namespace

Status Triangulation::insert_vertices(const glm::vec2* points, u32 count) {
  if (status_ != Status::ok) return status_;
  if (have_vertices_ || have_edges_) return fail(Status::wrong_order);
  have_vertices_ = true;
  for (u32 i = 0; i < count; ++i) {
    if (!std::isfinite(points[i].x) || !std::isfinite(points[i].y)) return fail(Status::not_finite);
    if (std::fabs(points[i].x) > kMaxCoordinate || std::fabs(points[i].y) > kMaxCoordinate)
      return fail(Status::out_of_range);
  }
  // Walks are short in the insertion order below; the budget only stops a run that would not
  // end.
  double n = (double)count + 16.0;
  double budget = 4000.0 * n * (std::sqrt(n) + 16.0);
  step_limit_ = budget > 4e9 ? (u64)4e9 : (u64)budget;
  const double m = 73786976294838206464.0;  // 2^66
  pts_.reserve((size_t)count + 3);
  pts_.push_back(Point{-m, -m});
  pts_.push_back(Point{3 * m, -m});
  pts_.push_back(Point{-m, 3 * m});
  for (u32 i = 0; i < count; ++i) pts_.push_back(Point{points[i].x, points[i].y});
  tris_.reserve(2 * (size_t)count + 1);
  vtri_.assign(pts_.size(), 0);
  add_tri(0, 1, 2, kNone, kNone, kNone);
  last_ = 0;
  std::vector<u32> order;
  delaunay_insert_order(points, count, order);
  for (u32 i : order) {
    Status s = insert_point(i + 3);
    if (s != Status::ok) return s;
  }
  return Status::ok;
}

// Finds edge u -> v or v -> u among the triangles around u.
bool Triangulation::find_edge(u32 u, u32 v, u32* tri, int* edge) {
  u32 start = vtri_[u];
  for (int dir = 0; dir < 2; ++dir) {
    u32 t = start;
    do {
      if (!step()) return false;
      const Tri& T = tris_[t];
      int k = T.v[0] == u ? 0 : (T.v[1] == u ? 1 : 2);
      if (T.v[next(k)] == v) {
        *tri = t;
        *edge = k;
        return true;
      }
      if (T.v[prev(k)] == v) {
        *tri = t;
        *edge = prev(k);
        return true;
      }
      t = dir == 0 ? T.n[prev(k)] : T.n[k];
    } while (t != start && t != kNone);
    if (t == start) return false;  // a full turn
  }
  return false;
}

// The quad of edge i of t and its neighbour is strictly convex; c and d are the two vertices
// off the edge (c in t).
bool Triangulation::convex_quad(u32 t, int i, u32* c, u32* d) {
  const Tri& T = tris_[t];
  u32 u = T.n[i];
  if (u == kNone) return false;
  const Tri& U = tris_[u];
  int j = U.n[0] == t ? 0 : (U.n[1] == t ? 1 : 2);
  *c = T.v[prev(i)];
  *d = U.v[prev(j)];
  int o1 = orient(VORN_DT_P(*c), VORN_DT_P(*d), VORN_DT_P(T.v[i]));
  int o2 = orient(VORN_DT_P(*c), VORN_DT_P(*d), VORN_DT_P(T.v[next(i)]));
  return o1 != 0 && o2 != 0 && o1 != o2;
}

Status Triangulation::insert_edge(u32 a, u32 b) {
  if (a == b) return fail(Status::bad_index);
  u32 t;
  int e;
  if (find_edge(a, b, &t, &e)) {
    if ((tris_[t].fixed >> e) & 1) return fail(Status::repeated_edge);
  } else {
    if (steps_ > step_limit_) return fail(Status::step_limit);
    P pa = VORN_DT_P(a), pb = VORN_DT_P(b);
    // The triangle around a whose far edge the segment leaves through.
    u32 start = vtri_[a], cur = start, l = kNone, r = kNone;
    do {
      if (!step()) return fail(Status::step_limit);
      const Tri& T = tris_[cur];
      int k = T.v[0] == a ? 0 : (T.v[1] == a ? 1 : 2);
      u32 p = T.v[next(k)], q = T.v[prev(k)];
      for (u32 w : {p, q}) {
        P pw = VORN_DT_P(w);
        if (w >= 3 && orient(pa, pb, pw) == 0 && (pw.x - pa.x) * (pb.x - pa.x) + (pw.y - pa.y) * (pb.y - pa.y) > 0)
          return fail(Status::vertex_on_edge);
      }
      if (orient(pa, VORN_DT_P(p), pb) > 0 && orient(pa, VORN_DT_P(q), pb) < 0) {
        if ((T.fixed >> next(k)) & 1) return fail(Status::crossing_edges);
        r = p;
        l = q;
        break;
      }
      cur = T.n[prev(k)];
    } while (cur != start && cur != kNone);
    if (r == kNone) return fail(Status::step_limit);
    // Walk along the segment, collecting the edges it crosses (r on its right, l on its left).
    std::vector<Edge> crossing;
    crossing.push_back(Edge{r, l});
    for (;;) {
      if (!step()) return fail(Status::step_limit);
      const Tri& T = tris_[cur];
      int k = T.v[0] == r ? 0 : (T.v[1] == r ? 1 : 2);  // edge k runs r -> l
      u32 nb = T.n[k];
      if (nb == kNone) return fail(Status::step_limit);
      const Tri& N = tris_[nb];
      int j = N.n[0] == cur ? 0 : (N.n[1] == cur ? 1 : 2);  // edge j runs l -> r
      u32 w = N.v[prev(j)];
      cur = nb;
      if (w == b) break;
      int o = orient(pa, pb, VORN_DT_P(w));
      if (o == 0) return fail(Status::vertex_on_edge);
      int crossed;
      if (o < 0) {
        crossed = prev(j);  // w -> l
        r = w;
      } else {
        crossed = next(j);  // r -> w
        l = w;
      }
      if ((N.fixed >> crossed) & 1) return fail(Status::crossing_edges);
      crossing.push_back(Edge{r, l});
    }
    // Flip crossing edges away while their quads are convex (some always is).
    std::vector<Edge> fresh;
    size_t head = 0;
    while (head < crossing.size()) {
      if (!step()) return fail(Status::step_limit);
      Edge x = crossing[head++];
      u32 c, d;
      if (!find_edge(x.a, x.b, &t, &e)) return fail(Status::step_limit);
      if (!convex_quad(t, e, &c, &d)) {
        crossing.push_back(x);
        continue;
      }
      flip(t, e);
      int oc = orient(pa, pb, VORN_DT_P(c)), od = orient(pa, pb, VORN_DT_P(d));
      if (oc != 0 && od != 0 && oc != od)
        crossing.push_back(Edge{c, d});
      else
        fresh.push_back(Edge{c, d});
      if (head > 4096 && head * 2 > crossing.size()) {
        crossing.erase(crossing.begin(), crossing.begin() + (long)head);
        head = 0;
      }
    }
    // The new edges other than the constraint become Delaunay again.
    bool swapped = true;
    while (swapped) {
      swapped = false;
      for (Edge& x : fresh) {
        if ((x.a == a && x.b == b) || (x.a == b && x.b == a)) continue;
        if (!find_edge(x.a, x.b, &t, &e)) return fail(Status::step_limit);
        const Tri& T = tris_[t];
        if ((T.fixed >> e) & 1) continue;
        u32 c, d;
        if (!convex_quad(t, e, &c, &d)) continue;
        if (incircle(VORN_DT_P(T.v[0]), VORN_DT_P(T.v[1]), VORN_DT_P(T.v[2]), VORN_DT_P(d)) <= 0) continue;
        flip(t, e);
        x = Edge{c, d};
        swapped = true;
      }
    }
    if (!find_edge(a, b, &t, &e)) return fail(Status::step_limit);
  }
  tris_[t].fixed |= (u8)(1 << e);
  u32 u = tris_[t].n[e];
  if (u != kNone) {
    Tri& U = tris_[u];
    for (int j = 0; j < 3; ++j)
      if (U.n[j] == t) U.fixed |= (u8)(1 << j);
  }
  return Status::ok;
}

Status Triangulation::insert_edges(const Edge* edges, u32 count) {
  if (status_ != Status::ok) return status_;
  if (!have_vertices_) return fail(Status::wrong_order);
  have_edges_ = true;
  u32 n = (u32)pts_.size() - 3;
  for (u32 i = 0; i < count; ++i)
    if (edges[i].a >= n || edges[i].b >= n) return fail(Status::bad_index);
  for (u32 i = 0; i < count; ++i) {
    Status s = insert_edge(edges[i].a + 3, edges[i].b + 3);
    if (s != Status::ok) return s;
  }
  return Status::ok;
}

// Depth by constraint crossings from the outside; keeps depth >= 1, or odd depth with holes.
Status Triangulation::erase(bool holes) {
  if (status_ != Status::ok) return status_;
  out_.clear();
  std::vector<i32> depth(tris_.size(), -1);
  std::vector<u32> current, later;
  for (u32 t = 0; t < tris_.size(); ++t) {
    const Tri& T = tris_[t];
    if (T.v[0] < 3 || T.v[1] < 3 || T.v[2] < 3) {
      depth[t] = 0;
      current.push_back(t);
    }
  }
  i32 d = 0;
  while (!current.empty()) {
    later.clear();
    for (size_t q = 0; q < current.size(); ++q) {
      if (!step()) return fail(Status::step_limit);
      const Tri& T = tris_[current[q]];
      for (int k = 0; k < 3; ++k) {
        u32 nb = T.n[k];
        if (nb == kNone || depth[nb] >= 0) continue;
        if ((T.fixed >> k) & 1) {
          later.push_back(nb);
        } else {
          depth[nb] = d;
          current.push_back(nb);
        }
      }
    }
    current.clear();
    ++d;
    for (u32 t : later)
      if (depth[t] < 0) {
        depth[t] = d;
        current.push_back(t);
      }
  }
  for (u32 t = 0; t < tris_.size(); ++t) {
    bool keep = holes ? (depth[t] & 1) == 1 : depth[t] >= 1;
    if (!keep) continue;
    for (u32 v : tris_[t].v) out_.push_back(v - 3);
  }
  return Status::ok;
}

Status Triangulation::erase_outer_triangles() { return erase(false); }
Status Triangulation::erase_outer_triangles_and_holes() { return erase(true); }

#undef VORN_DT_P

}  // namespace vorn::geometry::delaunay
