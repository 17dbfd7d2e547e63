// Filled and stroked SVG shapes as coloured triangles, read by our own walk over the XML
// (tinyxml2) after the layer's checks: element walk with transforms, styles and <use>; path
// data, rectangles, circles, ellipses, polygons and lines turned into cubic segments; adaptive
// flattening; points snapped to an integer grid; crossings and touching points split exactly;
// then each path is triangulated by the constrained triangulation (vorn.geometry.delaunay.h)
// inside a frame, and the triangles kept by the winding number of the region they lie in (fill
// rule). A stroke is the nonzero fill of its segment, join and cap outlines.

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <numeric>
#include <string>
#include <unordered_map>
#include <vector>

#include <glm/vec2.hpp>
#include <spdlog/spdlog.h>
#include <tinyxml2.h>

#include "core/runtime/io/vorn.svg.h"
#include "core/runtime/geometry/vorn.geometry.delaunay.h"

namespace vorn::svg {

namespace {

void svgm_say(const Warn& warn, const std::string& text) {
  if (warn)
    warn(text);
  else
    spdlog::info("{}", text + "\n");
}

// --- numbers, lengths, transforms ------------------------------------------------------------

struct SvgmAffine {
  f64 a = 1, b = 0, c = 0, d = 1, e = 0, f = 0;  // x' = a x + c y + e, y' = b x + d y + f
  SvgmAffine then(const SvgmAffine& inner) const {  // this * inner (inner applied first)
    return {a * inner.a + c * inner.b, b * inner.a + d * inner.b, a * inner.c + c * inner.d,
            b * inner.c + d * inner.d, a * inner.e + c * inner.f + e, b * inner.e + d * inner.f + f};
  }
  glm::dvec2 apply(glm::dvec2 p) const { return {a * p.x + c * p.y + e, b * p.x + d * p.y + f}; }
};

bool svgm_space(char ch) { return ch == ' ' || ch == '\t' || ch == '\n' || ch == '\r' || ch == '\f'; }

// A cursor over attribute text: numbers separated by spaces and commas.
struct SvgmScan {
  const char* p;
  const char* end;
  explicit SvgmScan(std::string_view s) : p(s.data()), end(s.data() + s.size()) {}
  void skip_space() {
    while (p < end && svgm_space(*p)) ++p;
  }
  void skip_separator() {
    skip_space();
    if (p < end && *p == ',') ++p;
    skip_space();
  }
  bool done() {
    skip_space();
    return p >= end;
  }
  // A number in SVG's grammar (sign, digits, fraction, exponent); false without consuming when
  // none starts here.
  bool number(f64* out) {
    skip_space();
    const char* q = p;
    std::string text;
    if (q < end && (*q == '+' || *q == '-')) text += *q++;
    bool digits = false;
    while (q < end && *q >= '0' && *q <= '9') text += *q++, digits = true;
    if (q < end && *q == '.') {
      text += *q++;
      while (q < end && *q >= '0' && *q <= '9') text += *q++, digits = true;
    }
    if (!digits) return false;
    if (q < end && (*q == 'e' || *q == 'E')) {
      const char* r = q + 1;
      std::string exp = "e";
      if (r < end && (*r == '+' || *r == '-')) exp += *r++;
      bool exp_digits = false;
      while (r < end && *r >= '0' && *r <= '9') exp += *r++, exp_digits = true;
      if (exp_digits) text += exp, q = r;
    }
    // strtod on a C-locale-free text: only digits, sign, '.' and 'e' reach it.
    f64 v = std::strtod(text.c_str(), nullptr);
    if (!std::isfinite(v)) return false;
    *out = v;
    p = q;
    return true;
  }
  // An arc flag: one '0' or '1'.
  bool flag(bool* out) {
    skip_space();
    if (p < end && (*p == '0' || *p == '1')) {
      *out = *p++ == '1';
      return true;
    }
    return false;
  }
};

struct SvgmContext;

// A length with an optional unit (px, pt, pc, mm, cm, in, %); `percent_of` for "%".
bool svgm_length(std::string_view text, f64 dpi, f64 percent_of, f64* out) {
  SvgmScan s(text);
  f64 v = 0;
  if (!s.number(&v)) return false;
  std::string_view unit(s.p, (size_t)(s.end - s.p));
  while (!unit.empty() && svgm_space(unit.back())) unit.remove_suffix(1);
  f64 k = 1;
  if (unit.empty() || unit == "px")
    k = 1;
  else if (unit == "in")
    k = dpi;
  else if (unit == "cm")
    k = dpi / 2.54;
  else if (unit == "mm")
    k = dpi / 25.4;
  else if (unit == "pt")
    k = dpi / 72;
  else if (unit == "pc")
    k = dpi / 6;
  else if (unit == "%")
    k = percent_of / 100;
  else if (unit == "em")
    k = 16;
  else
    return false;
  *out = v * k;
  return std::isfinite(*out);
}

bool svgm_transform(std::string_view text, SvgmAffine* out) {
  SvgmAffine m;
  SvgmScan s(text);
  while (!s.done()) {
    s.skip_separator();
    const char* name = s.p;
    while (s.p < s.end && ((*s.p >= 'a' && *s.p <= 'z') || (*s.p >= 'A' && *s.p <= 'Z'))) ++s.p;
    std::string_view fn(name, (size_t)(s.p - name));
    s.skip_space();
    if (fn.empty() || s.p >= s.end || *s.p != '(') return false;
    ++s.p;
    f64 v[6];
    int n = 0;
    while (n < 6) {
      s.skip_separator();
      if (!s.number(&v[n])) break;
      ++n;
    }
    s.skip_space();
    if (s.p >= s.end || *s.p != ')') return false;
    ++s.p;
    SvgmAffine t;
    const f64 rad = 3.14159265358979323846 / 180;
    if (fn == "matrix" && n == 6) {
      t = {v[0], v[1], v[2], v[3], v[4], v[5]};
    } else if (fn == "translate" && (n == 1 || n == 2)) {
      t.e = v[0];
      t.f = n == 2 ? v[1] : 0;
    } else if (fn == "scale" && (n == 1 || n == 2)) {
      t.a = v[0];
      t.d = n == 2 ? v[1] : v[0];
    } else if (fn == "rotate" && (n == 1 || n == 3)) {
      f64 cs = std::cos(v[0] * rad), sn = std::sin(v[0] * rad);
      SvgmAffine r{cs, sn, -sn, cs, 0, 0};
      if (n == 3)
        t = SvgmAffine{1, 0, 0, 1, v[1], v[2]}.then(r).then(SvgmAffine{1, 0, 0, 1, -v[1], -v[2]});
      else
        t = r;
    } else if (fn == "skewX" && n == 1) {
      t.c = std::tan(v[0] * rad);
    } else if (fn == "skewY" && n == 1) {
      t.b = std::tan(v[0] * rad);
    } else {
      return false;
    }
    m = m.then(t);
  }
  *out = m;
  return true;
}

// --- colours ----------------------------------------------------------------------------------

struct SvgmColor {
  f64 r = 0, g = 0, b = 0, a = 1;
};

const struct {
  const char* name;
  u32 rgb;
} kSvgmNamedColors[] = {
    {"black", 0x000000},   {"white", 0xffffff},  {"red", 0xff0000},     {"lime", 0x00ff00},   {"green", 0x008000},
    {"blue", 0x0000ff},    {"yellow", 0xffff00}, {"cyan", 0x00ffff},    {"aqua", 0x00ffff},   {"magenta", 0xff00ff},
    {"fuchsia", 0xff00ff}, {"gray", 0x808080},   {"grey", 0x808080},    {"silver", 0xc0c0c0}, {"maroon", 0x800000},
    {"olive", 0x808000},   {"navy", 0x000080},   {"purple", 0x800080},  {"teal", 0x008080},   {"orange", 0xffa500},
    {"pink", 0xffc0cb},    {"brown", 0xa52a2a},  {"gold", 0xffd700},    {"indigo", 0x4b0082}, {"violet", 0xee82ee},
    {"darkgray", 0xa9a9a9}, {"darkgrey", 0xa9a9a9}, {"lightgray", 0xd3d3d3}, {"lightgrey", 0xd3d3d3},
    {"darkred", 0x8b0000}, {"darkgreen", 0x006400}, {"darkblue", 0x00008b}, {"skyblue", 0x87ceeb},
    {"steelblue", 0x4682b4}, {"tomato", 0xff6347}, {"coral", 0xff7f50}, {"salmon", 0xfa8072}, {"khaki", 0xf0e68c},
    {"beige", 0xf5f5dc}, {"tan", 0xd2b48c}, {"crimson", 0xdc143c}, {"orchid", 0xda70d6}, {"plum", 0xdda0dd},
    {"turquoise", 0x40e0d0}, {"ivory", 0xfffff0}, {"lavender", 0xe6e6fa}, {"chocolate", 0xd2691e},
    {"firebrick", 0xb22222}, {"forestgreen", 0x228b22}, {"limegreen", 0x32cd32}, {"royalblue", 0x4169e1},
    {"slategray", 0x708090}, {"slategrey", 0x708090}, {"dimgray", 0x696969}, {"dimgrey", 0x696969},
    {"whitesmoke", 0xf5f5f5}, {"gainsboro", 0xdcdcdc}, {"darkorange", 0xff8c00}, {"deepskyblue", 0x00bfff},
    {"dodgerblue", 0x1e90ff}, {"hotpink", 0xff69b4}, {"deeppink", 0xff1493}, {"seagreen", 0x2e8b57},
    {"sienna", 0xa0522d}, {"peru", 0xcd853f}, {"wheat", 0xf5deb3}, {"snow", 0xfffafa}, {"linen", 0xfaf0e6},
};

bool svgm_hex(char ch, u32* v) {
  if (ch >= '0' && ch <= '9') *v = (u32)(ch - '0');
  else if (ch >= 'a' && ch <= 'f') *v = (u32)(ch - 'a' + 10);
  else if (ch >= 'A' && ch <= 'F') *v = (u32)(ch - 'A' + 10);
  else return false;
  return true;
}

std::string_view svgm_trim(std::string_view s) {
  while (!s.empty() && svgm_space(s.front())) s.remove_prefix(1);
  while (!s.empty() && svgm_space(s.back())) s.remove_suffix(1);
  return s;
}

// A colour value (no "none", "currentColor" or url): false when it is not one.
bool svgm_color(std::string_view text, SvgmColor* out) {
  text = svgm_trim(text);
  if (text.empty()) return false;
  if (text[0] == '#') {
    std::string_view h = text.substr(1);
    u32 d[8];
    if (h.size() != 3 && h.size() != 4 && h.size() != 6 && h.size() != 8) return false;
    for (size_t i = 0; i < h.size(); ++i)
      if (!svgm_hex(h[i], &d[i])) return false;
    f64 c[4] = {0, 0, 0, 255};
    if (h.size() <= 4)
      for (size_t i = 0; i < h.size(); ++i) c[i] = d[i] * 17;
    else
      for (size_t i = 0; i < h.size() / 2; ++i) c[i] = d[2 * i] * 16 + d[2 * i + 1];
    *out = {c[0] / 255, c[1] / 255, c[2] / 255, c[3] / 255};
    return true;
  }
  if (text.rfind("rgb(", 0) == 0 || text.rfind("rgba(", 0) == 0) {
    SvgmScan s(text.substr(text.find('(') + 1));
    f64 c[4] = {0, 0, 0, 1};
    int n = 0;
    for (; n < 4; ++n) {
      s.skip_separator();
      if (!s.number(&c[n])) break;
      bool percent = s.p < s.end && *s.p == '%';
      if (percent) ++s.p;
      if (n < 3) c[n] = percent ? c[n] / 100 : c[n] / 255;
      else if (percent) c[n] /= 100;
    }
    s.skip_space();
    if (n < 3 || s.p >= s.end || *s.p != ')') return false;
    for (f64& v : c) v = std::clamp(v, 0.0, 1.0);
    *out = {c[0], c[1], c[2], c[3]};
    return true;
  }
  std::string lower(text);
  for (char& ch : lower) ch = (char)std::tolower((unsigned char)ch);
  for (const auto& named : kSvgmNamedColors)
    if (lower == named.name) {
      *out = {((named.rgb >> 16) & 255) / 255.0, ((named.rgb >> 8) & 255) / 255.0, (named.rgb & 255) / 255.0, 1};
      return true;
    }
  return false;
}

// --- the element walk -------------------------------------------------------------------------

// A path as cubic segments: each subpath a start and (c1, c2, end) triples.
struct SvgmSubpath {
  glm::dvec2 start{0, 0};
  std::vector<glm::dvec2> cubics;  // three points a segment
  bool closed = false;
};

struct SvgmStyle {
  std::string fill = "black";
  f64 fill_opacity = 1;
  f64 opacity = 1;  // the product down the tree
  bool even_odd = false;
  bool visible = true;
  std::string color = "black";
  std::string stroke = "none";
  f64 stroke_width = 1;  // user units
  f64 stroke_opacity = 1;
  f64 miter_limit = 4;
  char join = 'm';  // miter, round, bevel
  char cap = 'b';   // butt, round, square
};

// One declaration from the element's style attribute, or else its presentation attribute.
std::string svgm_property(const tinyxml2::XMLElement* e, std::string_view name, bool* found) {
  *found = false;
  std::string value;
  if (const char* a = e->Attribute(std::string(name).c_str())) {
    value = a;
    *found = true;
  }
  if (const char* style = e->Attribute("style")) {
    std::string_view s = style;
    size_t at = 0;
    while (at < s.size()) {
      size_t semi = s.find(';', at);
      std::string_view decl = s.substr(at, semi == std::string_view::npos ? std::string_view::npos : semi - at);
      size_t colon = decl.find(':');
      if (colon != std::string_view::npos && svgm_trim(decl.substr(0, colon)) == name) {
        std::string_view v = svgm_trim(decl.substr(colon + 1));
        size_t bang = v.find("!important");
        if (bang != std::string_view::npos) v = svgm_trim(v.substr(0, bang));
        value = std::string(v);
        *found = true;
      }
      if (semi == std::string_view::npos) break;
      at = semi + 1;
    }
  }
  value = std::string(svgm_trim(value));
  if (*found && value == "inherit") *found = false;
  return value;
}

f64 svgm_unit_number(const std::string& text, f64 fallback) {
  SvgmScan s(text);
  f64 v = 0;
  if (!s.number(&v)) return fallback;
  if (s.p < s.end && *s.p == '%') v /= 100;
  return std::clamp(v, 0.0, 1.0);
}

struct SvgmWalk {
  const Warn& warn;
  f64 dpi;
  f64 px_per_unit;
  f64 tolerance;
  i32 limit;
  SvgmWalk(const Warn& w, f64 dpi_, f64 ppu, f64 tol, i32 lim)
      : warn(w), dpi(dpi_), px_per_unit(ppu), tolerance(tol), limit(lim) {}
  std::unordered_map<std::string, const tinyxml2::XMLElement*> ids;
  f64 viewport_w = 0, viewport_h = 0;
  u32 visited = 0;
  bool failed = false;
  bool warned_text = false;
  bool warned_dashes = false;
  // Flattened paths, each with its colour and rule, before snapping.
  struct Flat {
    std::vector<std::vector<glm::dvec2>> rings;
    u32 rgba;
    bool even_odd;
  };
  std::vector<Flat> flats;
  u64 points = 0;

  bool fail(const std::string& why) {
    if (!failed) svgm_say(warn, "svg: " + why);
    failed = true;
    return false;
  }

  f64 length_attr(const tinyxml2::XMLElement* e, const char* name, f64 percent_of, f64 fallback) {
    const char* v = e->Attribute(name);
    f64 out = fallback;
    if (v && !svgm_length(v, dpi, percent_of, &out)) out = fallback;
    return out;
  }

  // The paint of `fill` as a colour; false for none (or a paint that cannot be read).
  bool paint(const std::string& fill, const SvgmStyle& st, SvgmColor* out) {
    std::string_view f = svgm_trim(fill);
    if (f == "none" || f.empty()) return false;
    if (f == "currentColor") return svgm_color(st.color, out) || (*out = SvgmColor{}, true);
    if (f.rfind("url(", 0) == 0) {
      // A gradient is drawn in the colour of its first stop (a fallback colour wins).
      size_t close = f.find(')');
      std::string_view rest = close == std::string_view::npos ? "" : svgm_trim(f.substr(close + 1));
      if (!rest.empty()) return rest != "none" && svgm_color(rest, out);
      std::string_view ref = svgm_trim(f.substr(4, close == std::string_view::npos ? 0 : close - 4));
      if (!ref.empty() && (ref.front() == '"' || ref.front() == '\'')) ref = ref.substr(1, ref.size() - 2);
      if (ref.empty() || ref[0] != '#') return false;
      auto it = ids.find(std::string(ref.substr(1)));
      for (int hops = 0; it != ids.end() && hops < 8; ++hops) {
        const tinyxml2::XMLElement* g = it->second;
        for (const tinyxml2::XMLElement* stop = g->FirstChildElement("stop"); stop;
             stop = stop->NextSiblingElement("stop")) {
          bool found = false;
          std::string c = svgm_property(stop, "stop-color", &found);
          SvgmColor col;
          if (!found || !svgm_color(c, &col)) col = SvgmColor{};
          std::string o = svgm_property(stop, "stop-opacity", &found);
          if (found) col.a *= svgm_unit_number(o, 1);
          *out = col;
          return true;
        }
        const char* href = g->Attribute("href");
        if (!href) href = g->Attribute("xlink:href");
        if (!href || href[0] != '#') break;
        it = ids.find(href + 1);
      }
      return false;
    }
    if (svgm_color(f, out)) return true;
    svgm_say(warn, "svg: the fill '" + std::string(f) + "' is not a colour read here; drawn black");
    *out = SvgmColor{};
    return true;
  }

  SvgmStyle style_of(const tinyxml2::XMLElement* e, const SvgmStyle& parent) {
    SvgmStyle st = parent;
    bool found = false;
    std::string v = svgm_property(e, "color", &found);
    if (found) st.color = v;
    v = svgm_property(e, "fill", &found);
    if (found) st.fill = v;
    v = svgm_property(e, "fill-opacity", &found);
    if (found) st.fill_opacity = svgm_unit_number(v, 1);
    v = svgm_property(e, "fill-rule", &found);
    if (found) st.even_odd = v == "evenodd";
    v = svgm_property(e, "opacity", &found);
    if (found) st.opacity *= svgm_unit_number(v, 1);
    v = svgm_property(e, "visibility", &found);
    if (found) st.visible = v == "visible";
    v = svgm_property(e, "stroke", &found);
    if (found) st.stroke = v;
    v = svgm_property(e, "stroke-width", &found);
    f64 width = 0;
    if (found && svgm_length(v, dpi, std::sqrt((viewport_w * viewport_w + viewport_h * viewport_h) / 2), &width))
      st.stroke_width = std::max(0.0, width);
    v = svgm_property(e, "stroke-opacity", &found);
    if (found) st.stroke_opacity = svgm_unit_number(v, 1);
    v = svgm_property(e, "stroke-miterlimit", &found);
    SvgmScan limit_scan(v);
    f64 limit_value = 0;
    if (found && limit_scan.number(&limit_value) && limit_value >= 1) st.miter_limit = limit_value;
    v = svgm_property(e, "stroke-linejoin", &found);
    if (found) st.join = v == "round" ? 'r' : v == "bevel" ? 'b' : 'm';
    v = svgm_property(e, "stroke-linecap", &found);
    if (found) st.cap = v == "round" ? 'r' : v == "square" ? 's' : 'b';
    v = svgm_property(e, "stroke-dasharray", &found);
    if (found && v != "none" && !warned_dashes) {
      warned_dashes = true;
      svgm_say(warn, "svg: dashes are not read; strokes are drawn solid");
    }
    return st;
  }

  // The mapping of a viewBox onto a viewport of w x h (preserveAspectRatio read).
  SvgmAffine viewbox(const tinyxml2::XMLElement* e, f64* w, f64* h) {
    const char* vb = e->Attribute("viewBox");
    f64 v[4];
    SvgmScan s(vb ? vb : "");
    int n = 0;
    while (n < 4) {
      s.skip_separator();
      if (!s.number(&v[n])) break;
      ++n;
    }
    if (n != 4 || v[2] <= 0 || v[3] <= 0) return SvgmAffine{};
    if (*w <= 0 && *h <= 0) *w = v[2], *h = v[3];
    if (*w <= 0) *w = *h * v[2] / v[3];
    if (*h <= 0) *h = *w * v[3] / v[2];
    f64 sx = *w / v[2], sy = *h / v[3];
    std::string par = e->Attribute("preserveAspectRatio") ? e->Attribute("preserveAspectRatio") : "xMidYMid meet";
    if (par.find("none") == std::string::npos) {
      f64 k = par.find("slice") != std::string::npos ? std::max(sx, sy) : std::min(sx, sy);
      sx = sy = k;
    }
    f64 ax = par.find("xMin") != std::string::npos ? 0 : par.find("xMax") != std::string::npos ? 1 : 0.5;
    f64 ay = par.find("YMin") != std::string::npos ? 0 : par.find("YMax") != std::string::npos ? 1 : 0.5;
    if (par.find("none") != std::string::npos) ax = ay = 0;
    return SvgmAffine{sx, 0, 0, sy, (*w - v[2] * sx) * ax - v[0] * sx, (*h - v[3] * sy) * ay - v[1] * sy};
  }

  void walk_children(const tinyxml2::XMLElement* e, const SvgmAffine& m, const SvgmStyle& st, u32 depth) {
    for (const tinyxml2::XMLElement* c = e->FirstChildElement(); c && !failed; c = c->NextSiblingElement())
      walk(c, m, st, depth + 1);
  }

  void walk(const tinyxml2::XMLElement* e, SvgmAffine m, const SvgmStyle& parent, u32 depth) {
    if (failed) return;
    if (depth > 2 * kMaxDepth) {
      fail("elements nest deeper than the walk follows");
      return;
    }
    if (++visited > 4 * kMaxElements) {
      fail("more elements than the walk follows");
      return;
    }
    bool found = false;
    if (svgm_property(e, "display", &found) == "none" && found) return;
    std::string_view name = e->Name() ? e->Name() : "";
    size_t colon = name.rfind(':');
    if (colon != std::string_view::npos) name = name.substr(colon + 1);
    if (const char* t = e->Attribute("transform")) {
      SvgmAffine t_m;
      if (!svgm_transform(t, &t_m)) {
        svgm_say(warn, std::string("svg: a transform that is not read: '") + t + "'; the element is skipped");
        return;
      }
      m = m.then(t_m);
    }
    SvgmStyle st = style_of(e, parent);
    if (name == "svg") {
      if (depth > 0) {
        m = m.then(SvgmAffine{1, 0, 0, 1, length_attr(e, "x", viewport_w, 0), length_attr(e, "y", viewport_h, 0)});
        f64 w = length_attr(e, "width", viewport_w, 0), h = length_attr(e, "height", viewport_h, 0);
        m = m.then(viewbox(e, &w, &h));
      }
      walk_children(e, m, st, depth);
    } else if (name == "g" || name == "a" || name == "switch") {
      walk_children(e, m, st, depth);
    } else if (name == "use") {
      const char* href = e->Attribute("href");
      if (!href) href = e->Attribute("xlink:href");
      std::string_view ref = svgm_trim(href ? href : "");
      if (ref.size() < 2 || ref[0] != '#') return;
      auto it = ids.find(std::string(ref.substr(1)));
      if (it == ids.end()) return;
      m = m.then(SvgmAffine{1, 0, 0, 1, length_attr(e, "x", viewport_w, 0), length_attr(e, "y", viewport_h, 0)});
      std::string_view target = it->second->Name();
      if (target == "symbol" || target == "svg")
        walk_children(it->second, m, style_of(it->second, st), depth + 1);
      else
        walk(it->second, m, st, depth + 1);
    } else if (name == "path" || name == "rect" || name == "circle" || name == "ellipse" || name == "polygon" ||
               name == "polyline" || name == "line") {
      std::vector<SvgmSubpath> subpaths;
      if (!st.visible || !shape(e, name, subpaths)) return;
      std::vector<Line> lines = flatten(subpaths, m);
      if (failed) return;
      // The fill, then the stroke over it.
      SvgmColor col;
      if (paint(st.fill, st, &col)) {
        Flat fill{{}, rgba_of(col, st.fill_opacity * st.opacity), st.even_odd};
        for (const Line& l : lines) fill.rings.push_back(l.points);
        flats.push_back(std::move(fill));
      }
      f64 width = st.stroke_width * std::sqrt(std::fabs(m.a * m.d - m.b * m.c)) / px_per_unit;
      if (width > 0 && std::isfinite(width) && paint(st.stroke, st, &col))
        stroke(lines, width / 2, st, rgba_of(col, st.stroke_opacity * st.opacity));
    } else if (name == "text" && !warned_text) {
      warned_text = true;
      svgm_say(warn, "svg: text is not turned into triangles");
    }
    // Everything else (defs, symbol, gradients, clip paths, masks, markers, images) paints nothing here.
  }

  // --- shapes into cubic segments ---

  static void line_to(SvgmSubpath& sp, glm::dvec2 from, glm::dvec2 to) {
    sp.cubics.push_back(from);
    sp.cubics.push_back(to);
    sp.cubics.push_back(to);
  }

  // An elliptical arc from `from` to `to` (endpoint form), as cubics of at most 90 degrees.
  static void arc_to(SvgmSubpath& sp, glm::dvec2 from, f64 rx, f64 ry, f64 angle, bool large, bool sweep,
                     glm::dvec2 to) {
    rx = std::fabs(rx);
    ry = std::fabs(ry);
    if (from == to) return;
    if (rx == 0 || ry == 0) {
      line_to(sp, from, to);
      return;
    }
    const f64 pi = 3.14159265358979323846;
    f64 phi = angle * pi / 180, cs = std::cos(phi), sn = std::sin(phi);
    f64 dx = (from.x - to.x) / 2, dy = (from.y - to.y) / 2;
    f64 x1 = cs * dx + sn * dy, y1 = -sn * dx + cs * dy;
    f64 lambda = (x1 * x1) / (rx * rx) + (y1 * y1) / (ry * ry);
    if (lambda > 1) rx *= std::sqrt(lambda), ry *= std::sqrt(lambda);
    f64 num = rx * rx * ry * ry - rx * rx * y1 * y1 - ry * ry * x1 * x1;
    f64 den = rx * rx * y1 * y1 + ry * ry * x1 * x1;
    f64 k = den > 0 ? std::sqrt(std::max(0.0, num / den)) : 0;
    if (large == sweep) k = -k;
    f64 cx1 = k * rx * y1 / ry, cy1 = -k * ry * x1 / rx;
    f64 cx = cs * cx1 - sn * cy1 + (from.x + to.x) / 2, cy = sn * cx1 + cs * cy1 + (from.y + to.y) / 2;
    f64 t1 = std::atan2((y1 - cy1) / ry, (x1 - cx1) / rx);
    f64 t2 = std::atan2((-y1 - cy1) / ry, (-x1 - cx1) / rx);
    f64 dt = t2 - t1;
    if (sweep && dt < 0) dt += 2 * pi;
    if (!sweep && dt > 0) dt -= 2 * pi;
    int n = std::max(1, (int)std::ceil(std::fabs(dt) / (pi / 2) - 1e-9));
    f64 step = dt / n, kk = 4.0 / 3.0 * std::tan(step / 4);
    auto at = [&](f64 t) { return glm::dvec2(cx + rx * std::cos(t) * cs - ry * std::sin(t) * sn,
                                             cy + rx * std::cos(t) * sn + ry * std::sin(t) * cs); };
    auto dir = [&](f64 t) { return glm::dvec2(-rx * std::sin(t) * cs - ry * std::cos(t) * sn,
                                              -rx * std::sin(t) * sn + ry * std::cos(t) * cs); };
    f64 t = t1;
    for (int i = 0; i < n; ++i) {
      f64 u = t + step;
      glm::dvec2 p0 = at(t), p3 = i == n - 1 ? to : at(u);
      sp.cubics.push_back(p0 + dir(t) * kk);
      sp.cubics.push_back(p3 - dir(u) * kk);
      sp.cubics.push_back(p3);
      t = u;
    }
  }

  static void ellipse(std::vector<SvgmSubpath>& out, f64 cx, f64 cy, f64 rx, f64 ry) {
    SvgmSubpath sp;
    sp.start = {cx + rx, cy};
    arc_to(sp, sp.start, rx, ry, 0, false, true, {cx - rx, cy});
    arc_to(sp, {cx - rx, cy}, rx, ry, 0, false, true, sp.start);
    sp.closed = true;
    out.push_back(std::move(sp));
  }

  bool path_data(std::string_view d, std::vector<SvgmSubpath>& out) {
    SvgmScan s(d);
    glm::dvec2 cur{0, 0}, start{0, 0}, last_ctrl{0, 0};
    char cmd = 0, prev = 0;
    SvgmSubpath* sp = nullptr;
    auto begin = [&](glm::dvec2 at) {
      out.push_back(SvgmSubpath{});
      sp = &out.back();
      sp->start = at;
      start = at;
    };
    while (!s.done()) {
      s.skip_separator();
      if (s.p < s.end && std::isalpha((unsigned char)*s.p)) {
        cmd = *s.p++;
      } else if (cmd == 0) {
        break;  // data must open with a command
      } else if (cmd == 'M') {
        cmd = 'L';
      } else if (cmd == 'm') {
        cmd = 'l';
      } else if (cmd == 'Z' || cmd == 'z') {
        break;
      }
      bool rel = std::islower((unsigned char)cmd);
      char up = (char)std::toupper((unsigned char)cmd);
      glm::dvec2 base = rel ? cur : glm::dvec2(0, 0);
      f64 v[7];
      auto read = [&](int n) {
        for (int i = 0; i < n; ++i) {
          s.skip_separator();
          if (!s.number(&v[i])) return false;
        }
        return true;
      };
      if (up != 'M' && up != 'Z' && !sp) begin(cur);
      bool ok = true;
      switch (up) {
        case 'M':
          if ((ok = read(2))) {
            cur = base + glm::dvec2(v[0], v[1]);
            begin(cur);
          }
          break;
        case 'L':
          if ((ok = read(2))) {
            glm::dvec2 to = base + glm::dvec2(v[0], v[1]);
            line_to(*sp, cur, to);
            cur = to;
          }
          break;
        case 'H':
          if ((ok = read(1))) {
            glm::dvec2 to{(rel ? cur.x : 0) + v[0], cur.y};
            line_to(*sp, cur, to);
            cur = to;
          }
          break;
        case 'V':
          if ((ok = read(1))) {
            glm::dvec2 to{cur.x, (rel ? cur.y : 0) + v[0]};
            line_to(*sp, cur, to);
            cur = to;
          }
          break;
        case 'C':
        case 'S': {
          int n = up == 'C' ? 6 : 4;
          if ((ok = read(n))) {
            glm::dvec2 c1 = up == 'C' ? base + glm::dvec2(v[0], v[1])
                                      : (prev == 'C' || prev == 'S' ? cur * 2.0 - last_ctrl : cur);
            glm::dvec2 c2 = base + glm::dvec2(v[n - 4], v[n - 3]);
            glm::dvec2 to = base + glm::dvec2(v[n - 2], v[n - 1]);
            sp->cubics.insert(sp->cubics.end(), {c1, c2, to});
            last_ctrl = c2;
            cur = to;
          }
          break;
        }
        case 'Q':
        case 'T': {
          int n = up == 'Q' ? 4 : 2;
          if ((ok = read(n))) {
            glm::dvec2 q = up == 'Q' ? base + glm::dvec2(v[0], v[1])
                                     : (prev == 'Q' || prev == 'T' ? cur * 2.0 - last_ctrl : cur);
            glm::dvec2 to = base + glm::dvec2(v[n - 2], v[n - 1]);
            sp->cubics.insert(sp->cubics.end(), {cur + (q - cur) * (2.0 / 3.0), to + (q - to) * (2.0 / 3.0), to});
            last_ctrl = q;
            cur = to;
          }
          break;
        }
        case 'A': {
          bool large = false, sweep = false;
          ok = read(3);
          if (ok) {
            s.skip_separator();
            ok = s.flag(&large);
          }
          if (ok) {
            s.skip_separator();
            ok = s.flag(&sweep);
          }
          if (ok) {
            s.skip_separator();
            f64 xy[2];
            ok = s.number(&xy[0]);
            s.skip_separator();
            ok = ok && s.number(&xy[1]);
            if (ok) {
              glm::dvec2 to = base + glm::dvec2(xy[0], xy[1]);
              arc_to(*sp, cur, v[0], v[1], v[2], large, sweep, to);
              cur = to;
            }
          }
          break;
        }
        case 'Z':
          if (sp) {
            sp->closed = true;
            cur = start;
            sp = nullptr;
          }
          break;
        default:
          ok = false;
      }
      // A fault ends the path; what came before is drawn (as SVG renderers do).
      if (!ok) break;
      prev = up;
      if (up == 'Z') cmd = 'Z';
    }
    return true;
  }

  bool points_attr(const char* text, std::vector<SvgmSubpath>& out, bool closed) {
    SvgmScan s(text ? text : "");
    std::vector<glm::dvec2> pts;
    f64 x = 0, y = 0;
    while (true) {
      s.skip_separator();
      if (!s.number(&x)) break;
      s.skip_separator();
      if (!s.number(&y)) break;
      pts.push_back({x, y});
    }
    if (pts.size() < 2) return false;
    SvgmSubpath sp;
    sp.start = pts[0];
    for (size_t i = 1; i < pts.size(); ++i) line_to(sp, pts[i - 1], pts[i]);
    sp.closed = closed;
    out.push_back(std::move(sp));
    return true;
  }

  bool shape(const tinyxml2::XMLElement* e, std::string_view name, std::vector<SvgmSubpath>& out) {
    f64 diag = std::sqrt((viewport_w * viewport_w + viewport_h * viewport_h) / 2);
    if (name == "path") return path_data(e->Attribute("d") ? e->Attribute("d") : "", out);
    if (name == "polygon" || name == "polyline") return points_attr(e->Attribute("points"), out, name == "polygon");
    if (name == "line") {
      SvgmSubpath sp;
      sp.start = {length_attr(e, "x1", viewport_w, 0), length_attr(e, "y1", viewport_h, 0)};
      line_to(sp, sp.start, {length_attr(e, "x2", viewport_w, 0), length_attr(e, "y2", viewport_h, 0)});
      out.push_back(std::move(sp));
      return true;
    }
    if (name == "circle" || name == "ellipse") {
      f64 cx = length_attr(e, "cx", viewport_w, 0), cy = length_attr(e, "cy", viewport_h, 0);
      f64 rx = name == "circle" ? length_attr(e, "r", diag, 0) : length_attr(e, "rx", viewport_w, 0);
      f64 ry = name == "circle" ? rx : length_attr(e, "ry", viewport_h, 0);
      if (!(rx > 0) || !(ry > 0)) return false;
      ellipse(out, cx, cy, rx, ry);
      return true;
    }
    // rect
    f64 x = length_attr(e, "x", viewport_w, 0), y = length_attr(e, "y", viewport_h, 0);
    f64 w = length_attr(e, "width", viewport_w, 0), h = length_attr(e, "height", viewport_h, 0);
    if (!(w > 0) || !(h > 0)) return false;
    f64 rx = length_attr(e, "rx", viewport_w, -1), ry = length_attr(e, "ry", viewport_h, -1);
    if (rx < 0) rx = ry;
    if (ry < 0) ry = rx;
    rx = std::clamp(rx, 0.0, w / 2);
    ry = std::clamp(ry, 0.0, h / 2);
    SvgmSubpath sp;
    sp.closed = true;
    if (rx <= 0 || ry <= 0) {
      sp.start = {x, y};
      glm::dvec2 c[4] = {{x, y}, {x + w, y}, {x + w, y + h}, {x, y + h}};
      for (int i = 0; i < 3; ++i) line_to(sp, c[i], c[i + 1]);
    } else {
      sp.start = {x + rx, y};
      glm::dvec2 p = sp.start;
      auto go = [&](glm::dvec2 to, bool arc) {
        if (arc)
          arc_to(sp, p, rx, ry, 0, false, true, to);
        else
          line_to(sp, p, to);
        p = to;
      };
      go({x + w - rx, y}, false);
      go({x + w, y + ry}, true);
      go({x + w, y + h - ry}, false);
      go({x + w - rx, y + h}, true);
      go({x + rx, y + h}, false);
      go({x, y + h - ry}, true);
      go({x, y + ry}, false);
      go({x + rx, y}, true);
    }
    out.push_back(std::move(sp));
    return true;
  }

  // --- flattening ---

  // Points strictly inside the segment, by halving until both control points lie within the
  // tolerance of the chord or `depth` reaches the limit.
  void subdivide(glm::dvec2 p0, glm::dvec2 p1, glm::dvec2 p2, glm::dvec2 p3, i32 depth,
                 std::vector<glm::dvec2>& ring) {
    if (failed || depth >= limit) return;
    glm::dvec2 chord = p3 - p0;
    f64 len = std::sqrt(chord.x * chord.x + chord.y * chord.y);
    auto dist = [&](glm::dvec2 q) {
      glm::dvec2 d = q - p0;
      return len > 0 ? std::fabs(d.x * chord.y - d.y * chord.x) / len : std::sqrt(d.x * d.x + d.y * d.y);
    };
    if (dist(p1) <= tolerance && dist(p2) <= tolerance) return;
    glm::dvec2 a = (p0 + p1) * 0.5, b = (p1 + p2) * 0.5, c = (p2 + p3) * 0.5;
    glm::dvec2 ab = (a + b) * 0.5, bc = (b + c) * 0.5, mid = (ab + bc) * 0.5;
    subdivide(p0, a, ab, mid, depth + 1, ring);
    if (points + ring.size() >= kMaxMeshPoints) {
      fail("the drawing flattens into more than " + std::to_string(kMaxMeshPoints) + " points");
      return;
    }
    ring.push_back(mid);
    subdivide(mid, bc, c, p3, depth + 1, ring);
  }

  static u32 rgba_of(const SvgmColor& col, f64 opacity) {
    f64 alpha = std::clamp(col.a * opacity, 0.0, 1.0);
    return (u32)std::lround(col.r * 255) | (u32)std::lround(col.g * 255) << 8 |
           (u32)std::lround(col.b * 255) << 16 | (u32)std::lround(alpha * 255) << 24;
  }

  // A flattened subpath in the units asked for; a closed one ends on its start again.
  struct Line {
    std::vector<glm::dvec2> points;
    bool closed;
  };

  std::vector<Line> flatten(const std::vector<SvgmSubpath>& subpaths, const SvgmAffine& m) {
    // User space to pixels to the units asked for.
    SvgmAffine to_units = SvgmAffine{1 / px_per_unit, 0, 0, 1 / px_per_unit, 0, 0}.then(m);
    std::vector<Line> lines;
    for (const SvgmSubpath& sp : subpaths) {
      std::vector<glm::dvec2> ring;
      glm::dvec2 p0 = to_units.apply(sp.start);
      ring.push_back(p0);
      for (size_t i = 0; i + 2 < sp.cubics.size() && !failed; i += 3) {
        glm::dvec2 c1 = to_units.apply(sp.cubics[i]), c2 = to_units.apply(sp.cubics[i + 1]);
        glm::dvec2 p3 = to_units.apply(sp.cubics[i + 2]);
        subdivide(p0, c1, c2, p3, 0, ring);
        ring.push_back(p3);
        p0 = p3;
      }
      if (sp.closed) ring.push_back(ring.front());
      if (!count_points(ring.size())) return {};
      for (const glm::dvec2& p : ring)
        if (!std::isfinite(p.x) || !std::isfinite(p.y)) {
          fail("a shape's points are not finite");
          return {};
        }
      lines.push_back(Line{std::move(ring), sp.closed});
    }
    return lines;
  }

  bool count_points(u64 n) {
    points += n;
    if (points > kMaxMeshPoints)
      return fail("the drawing flattens into more than " + std::to_string(kMaxMeshPoints) + " points");
    return !failed;
  }

  // --- strokes: the outline of each piece as a ring, all filled as one nonzero path ---

  // A ring counter-clockwise in these numbers (positive area), or dropped when it has none.
  void add_piece(Flat& flat, std::vector<glm::dvec2> ring) {
    f64 twice = 0;
    for (size_t i = 0; i < ring.size(); ++i) {
      const glm::dvec2 &a = ring[i], &b = ring[(i + 1) % ring.size()];
      twice += a.x * b.y - b.x * a.y;
    }
    if (!(std::fabs(twice) > 0) || !count_points(ring.size())) return;
    if (twice < 0) std::reverse(ring.begin(), ring.end());
    flat.rings.push_back(std::move(ring));
  }

  // The angle of an arc of radius r whose chord keeps within the tolerance.
  f64 disc_step(f64 r) const {
    return r > tolerance ? 2 * std::acos(1 - tolerance / r) : 3.14159265358979323846 / 2;
  }

  // A disc of radius r at p, its chords within the tolerance.
  void add_disc(Flat& flat, glm::dvec2 p, f64 r) {
    int n = std::clamp((int)std::ceil(2 * 3.14159265358979323846 / disc_step(r)), 8, 1024);
    std::vector<glm::dvec2> ring;
    for (int i = 0; i < n; ++i) {
      f64 t = 2 * 3.14159265358979323846 * i / n;
      ring.push_back(p + glm::dvec2(std::cos(t), std::sin(t)) * r);
    }
    add_piece(flat, std::move(ring));
  }

  void stroke(const std::vector<Line>& lines, f64 hw, const SvgmStyle& st, u32 rgba) {
    Flat flat{{}, rgba, false};
    auto unit = [](glm::dvec2 d) { return d / std::sqrt(d.x * d.x + d.y * d.y); };
    auto left = [](glm::dvec2 d) { return glm::dvec2(-d.y, d.x); };
    for (const Line& line : lines) {
      std::vector<glm::dvec2> p;
      for (const glm::dvec2& q : line.points)
        if (p.empty() || q != p.back()) p.push_back(q);
      if (line.closed && p.size() > 1 && p.back() == p.front()) p.pop_back();
      if (p.size() == 1) {
        // A lone point shows only with round or square caps.
        if (st.cap == 'r') add_disc(flat, p[0], hw);
        if (st.cap == 's')
          add_piece(flat, {p[0] + glm::dvec2(-hw, -hw), p[0] + glm::dvec2(hw, -hw), p[0] + glm::dvec2(hw, hw),
                           p[0] + glm::dvec2(-hw, hw)});
        continue;
      }
      size_t segs = line.closed ? p.size() : p.size() - 1;
      for (size_t i = 0; i < segs && !failed; ++i) {
        glm::dvec2 a = p[i], b = p[(i + 1) % p.size()];
        glm::dvec2 n = left(unit(b - a)) * hw;
        add_piece(flat, {a + n, b + n, b - n, a - n});
      }
      // Joins at every inner point (every point of a closed line).
      size_t first = line.closed ? 0 : 1, last = line.closed ? p.size() : p.size() - 1;
      for (size_t i = first; i < last && !failed; ++i) {
        glm::dvec2 at = p[i], prev = p[(i + p.size() - 1) % p.size()], next = p[(i + 1) % p.size()];
        glm::dvec2 d0 = unit(at - prev), d1 = unit(next - at);
        f64 turn = d0.x * d1.y - d0.y * d1.x;
        if (turn == 0 && d0.x * d1.x + d0.y * d1.y > 0) continue;
        // The outer side: right of a left turn, left of a right turn.
        f64 side = turn > 0 ? -1 : 1;
        glm::dvec2 n0 = left(d0) * side, n1 = left(d1) * side;
        if (st.join == 'r') {
          // The wedge between the two normals on the outer side, its chords within the tolerance.
          f64 a0 = std::atan2(n0.y, n0.x), sweep = std::atan2(n0.x * n1.y - n0.y * n1.x, n0.x * n1.x + n0.y * n1.y);
          // Turning back, the sign of a zero would pick the side: round the end ahead instead.
          if (turn == 0) sweep = -3.14159265358979323846;
          int n = std::clamp((int)std::ceil(std::fabs(sweep) / disc_step(hw)), 1, 1024);
          std::vector<glm::dvec2> wedge{at};
          for (int k = 0; k <= n; ++k) {
            f64 t = a0 + sweep * k / n;
            wedge.push_back(at + glm::dvec2(std::cos(t), std::sin(t)) * hw);
          }
          add_piece(flat, std::move(wedge));
          continue;
        }
        f64 cos_turn = n0.x * n1.x + n0.y * n1.y;
        f64 ratio = 1 + cos_turn > 1e-12 ? std::sqrt(2 / (1 + cos_turn)) : INFINITY;  // miter length / width
        if (st.join == 'm' && ratio <= st.miter_limit)
          add_piece(flat, {at, at + n0 * hw, at + (n0 + n1) * (hw / (1 + cos_turn)), at + n1 * hw});
        else
          add_piece(flat, {at, at + n0 * hw, at + n1 * hw});
      }
      if (!line.closed && st.cap != 'b') {
        for (int end = 0; end < 2; ++end) {
          glm::dvec2 at = end ? p.back() : p.front();
          glm::dvec2 out = end ? unit(p.back() - p[p.size() - 2]) : unit(p.front() - p[1]);
          if (st.cap == 'r') {
            add_disc(flat, at, hw);
          } else {
            glm::dvec2 n = left(out) * hw;
            add_piece(flat, {at + n, at + n + out * hw, at - n + out * hw, at - n});
          }
        }
      }
    }
    if (!failed && !flat.rings.empty()) flats.push_back(std::move(flat));
  }
};

// --- exact planar edges on the integer grid ---------------------------------------------------

struct SvgmPt {
  i64 x, y;
  bool operator==(const SvgmPt& o) const { return x == o.x && y == o.y; }
  bool operator<(const SvgmPt& o) const { return x != o.x ? x < o.x : y < o.y; }
};

struct SvgmSeg {
  SvgmPt a, b;
  i32 weight;  // +1 a to b as drawn, and so on; reversed segments are stored a < b with -weight
};

i64 svgm_cross(SvgmPt o, SvgmPt a, SvgmPt b) { return (a.x - o.x) * (b.y - o.y) - (a.y - o.y) * (b.x - o.x); }

// p on the closed segment ab, given collinear.
bool svgm_within(SvgmPt a, SvgmPt b, SvgmPt p) {
  return std::min(a.x, b.x) <= p.x && p.x <= std::max(a.x, b.x) && std::min(a.y, b.y) <= p.y &&
         p.y <= std::max(a.y, b.y);
}

// Collinear segments that overlap become the pieces between their end points, each once, with
// the drawn weights of the segments over it summed (a piece whose weights cancel stays, weight
// 0, so the points it gives other segments are the same). Many copies of one edge, or edges
// overlapping along one line, then cost a sort instead of a test per pair.
void svgm_merge_collinear(std::vector<SvgmSeg>& segs) {
  struct Line {
    i64 dx, dy, c;  // reduced direction (a < b, so dx > 0 or dx == 0 < dy), and dx*y - dy*x
    bool operator<(const Line& o) const { return dx != o.dx ? dx < o.dx : dy != o.dy ? dy < o.dy : c < o.c; }
    bool operator==(const Line& o) const { return dx == o.dx && dy == o.dy && c == o.c; }
  };
  struct Keyed {
    Line line;
    u32 seg;
  };
  std::vector<Keyed> keyed(segs.size());
  for (u32 i = 0; i < (u32)segs.size(); ++i) {
    const SvgmSeg& s = segs[i];
    i64 dx = s.b.x - s.a.x, dy = s.b.y - s.a.y;
    i64 g = std::gcd(dx < 0 ? -dx : dx, dy < 0 ? -dy : dy);
    dx /= g, dy /= g;
    keyed[i] = {{dx, dy, dx * s.a.y - dy * s.a.x}, i};
  }
  std::sort(keyed.begin(), keyed.end(), [](const Keyed& l, const Keyed& r) { return l.line < r.line; });
  struct Event {
    i64 t;  // place along the line
    SvgmPt p;
    i32 weight, cover;
  };
  std::vector<SvgmSeg> out;
  out.reserve(segs.size());
  std::vector<Event> events;
  for (size_t i = 0; i < keyed.size();) {
    size_t j = i + 1;
    while (j < keyed.size() && keyed[j].line == keyed[i].line) ++j;
    if (j - i == 1) {
      out.push_back(segs[keyed[i].seg]);
      i = j;
      continue;
    }
    const bool by_x = keyed[i].line.dx != 0;
    events.clear();
    for (size_t k = i; k < j; ++k) {
      const SvgmSeg& s = segs[keyed[k].seg];
      events.push_back({by_x ? s.a.x : s.a.y, s.a, s.weight, 1});
      events.push_back({by_x ? s.b.x : s.b.y, s.b, -s.weight, -1});
    }
    std::sort(events.begin(), events.end(), [](const Event& l, const Event& r) { return l.t < r.t; });
    i32 weight = 0, cover = 0;
    for (size_t k = 0; k < events.size();) {
      const SvgmPt at = events[k].p;
      const i64 t = events[k].t;
      for (; k < events.size() && events[k].t == t; ++k) weight += events[k].weight, cover += events[k].cover;
      if (cover > 0 && k < events.size()) out.push_back({at, events[k].p, weight});
    }
    i = j;
  }
  segs.swap(out);
}

enum class SvgmSplit { ok, unsettled, over_budget, too_many_edges };

// Splits every segment at the points where others cross or touch it, until none does (a few
// rounds, since snapped crossings can make new ones). Every step of work (a pair tested, an
// active segment looked at, a segment made) is taken from one budget; the edges made are
// capped at kMaxSvgEdges.
SvgmSplit svgm_split_crossings(std::vector<SvgmSeg>& segs, u64* budget) {
  auto spend = [&](u64 work) {
    if (*budget < work) {
      *budget = 0;
      return false;
    }
    *budget -= work;
    return true;
  };
  for (int round = 0; round < 6; ++round) {
    if (!spend(segs.size())) return SvgmSplit::over_budget;
    svgm_merge_collinear(segs);
    std::vector<std::vector<SvgmPt>> cuts(segs.size());
    u64 cut_count = 0;
    std::vector<u32> order(segs.size());
    for (u32 i = 0; i < order.size(); ++i) order[i] = i;
    auto min_x = [&](u32 i) { return std::min(segs[i].a.x, segs[i].b.x); };
    auto max_x = [&](u32 i) { return std::max(segs[i].a.x, segs[i].b.x); };
    std::sort(order.begin(), order.end(), [&](u32 l, u32 r) { return min_x(l) < min_x(r); });
    bool changed = false;
    std::vector<u32> active;
    i64 first_end = INT64_MAX;  // the smallest right end among the active segments
    for (u32 oi : order) {
      const SvgmSeg& s = segs[oi];
      i64 sx0 = min_x(oi);
      if (first_end < sx0) {
        if (!spend(active.size())) return SvgmSplit::over_budget;
        active.erase(std::remove_if(active.begin(), active.end(), [&](u32 k) { return max_x(k) < sx0; }), active.end());
        first_end = INT64_MAX;
        for (u32 k : active) first_end = std::min(first_end, max_x(k));
      }
      if (!spend(active.size())) return SvgmSplit::over_budget;
      for (u32 k : active) {
        const SvgmSeg& t = segs[k];
        if (std::max(s.a.y, s.b.y) < std::min(t.a.y, t.b.y) || std::max(t.a.y, t.b.y) < std::min(s.a.y, s.b.y))
          continue;
        i64 d1 = svgm_cross(s.a, s.b, t.a), d2 = svgm_cross(s.a, s.b, t.b);
        i64 d3 = svgm_cross(t.a, t.b, s.a), d4 = svgm_cross(t.a, t.b, s.b);
        auto touch = [&](u32 seg, SvgmPt p) {
          const SvgmSeg& g = segs[seg];
          if (!(p == g.a) && !(p == g.b)) {
            cuts[seg].push_back(p);
            ++cut_count;
            changed = true;
          }
        };
        if (((d1 > 0 && d2 < 0) || (d1 < 0 && d2 > 0)) && ((d3 > 0 && d4 < 0) || (d3 < 0 && d4 > 0))) {
          // A proper crossing: the nearest grid point to it cuts both.
          long double den = (long double)d3 - (long double)d4;
          long double tt = (long double)d3 / den;
          SvgmPt p{(i64)std::llround((long double)s.a.x + tt * (long double)(s.b.x - s.a.x)),
                   (i64)std::llround((long double)s.a.y + tt * (long double)(s.b.y - s.a.y))};
          touch(oi, p);
          touch(k, p);
        } else {
          if (d1 == 0 && svgm_within(s.a, s.b, t.a)) touch(oi, t.a);
          if (d2 == 0 && svgm_within(s.a, s.b, t.b)) touch(oi, t.b);
          if (d3 == 0 && svgm_within(t.a, t.b, s.a)) touch(k, s.a);
          if (d4 == 0 && svgm_within(t.a, t.b, s.b)) touch(k, s.b);
        }
        if (segs.size() + cut_count > kMaxSvgEdges) return SvgmSplit::too_many_edges;
      }
      active.push_back(oi);
      first_end = std::min(first_end, max_x(oi));
    }
    if (!changed) return SvgmSplit::ok;
    if (!spend(segs.size() + cut_count)) return SvgmSplit::over_budget;
    std::vector<SvgmSeg> next;
    next.reserve(segs.size() + cut_count);
    for (size_t i = 0; i < segs.size(); ++i) {
      std::vector<SvgmPt>& c = cuts[i];
      const SvgmSeg& s = segs[i];
      c.push_back(s.a);
      c.push_back(s.b);
      // Order the cuts along the segment from a (their projection on it).
      auto along = [&](const SvgmPt& p) { return (p.x - s.a.x) * (s.b.x - s.a.x) + (p.y - s.a.y) * (s.b.y - s.a.y); };
      std::sort(c.begin(), c.end(), [&](const SvgmPt& l, const SvgmPt& r) { return along(l) < along(r); });
      c.erase(std::unique(c.begin(), c.end()), c.end());
      for (size_t k = 0; k + 1 < c.size(); ++k)
        if (!(c[k] == c[k + 1])) next.push_back({c[k], c[k + 1], s.weight});
    }
    segs.swap(next);
  }
  return SvgmSplit::unsettled;
}

// Triangulates one path's rings on the grid; appends the kept triangles' corners (grid points).
// False when the shape cannot be made planar or triangulated.
bool svgm_fill(const std::vector<std::vector<SvgmPt>>& rings, bool even_odd, std::vector<SvgmPt>& corners,
               u64* budget, std::string* why) {
  std::vector<SvgmSeg> segs;
  SvgmPt lo{INT64_MAX, INT64_MAX}, hi{INT64_MIN, INT64_MIN};
  for (const auto& ring : rings) {
    if (ring.size() < 3) continue;
    for (size_t i = 0; i < ring.size(); ++i) {
      SvgmPt a = ring[i], b = ring[(i + 1) % ring.size()];
      lo = {std::min(lo.x, a.x), std::min(lo.y, a.y)};
      hi = {std::max(hi.x, a.x), std::max(hi.y, a.y)};
      if (a == b) continue;
      segs.push_back(a < b ? SvgmSeg{a, b, 1} : SvgmSeg{b, a, -1});
    }
  }
  if (segs.empty()) return true;
  switch (svgm_split_crossings(segs, budget)) {
    case SvgmSplit::ok: break;
    case SvgmSplit::unsettled: *why = "the shape's crossings did not settle"; return false;
    case SvgmSplit::over_budget:
      *why = "its crossings need more than the work budget of " + std::to_string(kSvgWorkBudget) + " steps";
      return false;
    case SvgmSplit::too_many_edges:
      *why = "its crossings make more than " + std::to_string(kMaxSvgEdges) + " edges";
      *budget = 0;
      return false;
  }
  // Net direction of each undirected segment; those that cancel are no boundary.
  std::vector<SvgmPt> verts;
  auto vid_less = [](const SvgmPt& l, const SvgmPt& r) { return l < r; };
  for (const SvgmSeg& s : segs) verts.push_back(s.a), verts.push_back(s.b);
  std::sort(verts.begin(), verts.end(), vid_less);
  verts.erase(std::unique(verts.begin(), verts.end()), verts.end());
  auto vid = [&](const SvgmPt& p) { return (u32)(std::lower_bound(verts.begin(), verts.end(), p, vid_less) - verts.begin()); };
  std::unordered_map<u64, i32> net;
  for (const SvgmSeg& s : segs) net[(u64)vid(s.a) << 32 | vid(s.b)] += s.weight;
  std::vector<geometry::delaunay::Edge> edges;
  std::vector<bool> used(verts.size(), false);
  for (const auto& [key, w] : net)
    if (w != 0) {
      edges.push_back({(u32)(key >> 32), (u32)key});
      used[key >> 32] = used[(u32)key] = true;
    }
  if (edges.empty()) return true;
  // Only the vertices on a boundary, then a frame around them all.
  std::vector<u32> kept;
  for (u32 i = 0; i < (u32)verts.size(); ++i)
    if (used[i]) kept.push_back(i);
  std::vector<u32> remap(verts.size(), 0);
  std::vector<glm::vec2> pts;
  for (u32 i : kept) {
    remap[i] = (u32)pts.size();
    pts.push_back(glm::vec2((f32)verts[i].x, (f32)verts[i].y));
  }
  for (auto& e : edges) e = {remap[e.a], remap[e.b]};
  std::sort(edges.begin(), edges.end(), [](const auto& l, const auto& r) { return l.a != r.a ? l.a < r.a : l.b < r.b; });
  u32 frame = (u32)pts.size();
  i64 margin = std::max<i64>(1, std::max(hi.x - lo.x, hi.y - lo.y) / 8);
  const SvgmPt box[4] = {{lo.x - margin, lo.y - margin}, {hi.x + margin, lo.y - margin},
                         {hi.x + margin, hi.y + margin}, {lo.x - margin, hi.y + margin}};
  std::vector<SvgmPt> all_pts;
  for (u32 i : kept) all_pts.push_back(verts[i]);
  for (const SvgmPt& p : box) {
    pts.push_back(glm::vec2((f32)p.x, (f32)p.y));
    all_pts.push_back(p);
  }
  std::vector<geometry::delaunay::Edge> constraints = edges;
  for (u32 i = 0; i < 4; ++i) constraints.push_back({frame + i, frame + (i + 1) % 4});
  geometry::delaunay::Triangulation t;
  t.insert_vertices(pts.data(), (u32)pts.size());
  t.insert_edges(constraints.data(), (u32)constraints.size());
  geometry::delaunay::Status status = t.erase_outer_triangles();
  if (status != geometry::delaunay::Status::ok) {
    *why = std::string("the triangulation refused the shape (") + geometry::delaunay::status_name(status) + ")";
    return false;
  }
  // Winding number of each triangle's region: 0 at the frame, then across each edge by the
  // drawn segments along it (a triangle lies left of its counter-clockwise edges, and crossing
  // a segment drawn a to b from its left side lowers the winding by one).
  std::unordered_map<u64, i32> directed;  // (a, b) -> net count drawn a to b
  for (const auto& [key, w] : net)
    if (w != 0) {
      u32 a = remap[key >> 32], b = remap[(u32)key];
      directed[(u64)a << 32 | b] += w;
      directed[(u64)b << 32 | a] -= w;
    }
  const std::vector<u32>& tris = t.triangles();
  u32 count = (u32)(tris.size() / 3);
  std::unordered_map<u64, u32> across;  // directed edge -> triangle holding it
  for (u32 i = 0; i < count; ++i)
    for (int k = 0; k < 3; ++k) across[(u64)tris[3 * i + k] << 32 | tris[3 * i + (k + 1) % 3]] = i;
  std::vector<i32> winding(count, 0);
  std::vector<u8> seen(count, 0);
  std::vector<u32> queue;
  for (u32 i = 0; i < count; ++i)
    for (int k = 0; k < 3; ++k)
      if (tris[3 * i + k] >= frame && !seen[i]) {
        seen[i] = 1;
        queue.push_back(i);
      }
  for (size_t q = 0; q < queue.size(); ++q) {
    u32 i = queue[q];
    for (int k = 0; k < 3; ++k) {
      u32 a = tris[3 * i + k], b = tris[3 * i + (k + 1) % 3];
      auto other = across.find((u64)b << 32 | a);
      if (other == across.end() || seen[other->second]) continue;
      auto d = directed.find((u64)a << 32 | b);
      winding[other->second] = winding[i] - (d == directed.end() ? 0 : d->second);
      seen[other->second] = 1;
      queue.push_back(other->second);
    }
  }
  for (u32 i = 0; i < count; ++i) {
    bool inside = even_odd ? (winding[i] & 1) != 0 : winding[i] != 0;
    if (!inside || !seen[i]) continue;
    // Clockwise in the drawing's y-down numbers: counter-clockwise once y is turned up.
    for (int k : {0, 2, 1}) corners.push_back(all_pts[tris[3 * i + k]]);
  }
  return true;
}

}  // namespace

bool tessellate(const void* text, u64 size, std::string_view units, f64 dpi, f64 tolerance, i32 limit, Mesh& out,
                const Warn& warn) {
  out = Mesh{};
  f64 px_per_unit = 1;
  if (!check(text, size, units, dpi, &px_per_unit, warn)) return false;
  if (!std::isfinite(tolerance) || tolerance <= 0) {
    svgm_say(warn, "svg: the tolerance must be a number above 0");
    return false;
  }
  tinyxml2::XMLDocument doc(true, tinyxml2::PRESERVE_WHITESPACE);
  if (doc.Parse((const char*)text, (size_t)size) != tinyxml2::XML_SUCCESS || !doc.RootElement()) {
    svgm_say(warn, "svg: the text is not well-formed XML");
    return false;
  }
  SvgmWalk walk(warn, dpi, px_per_unit, tolerance, std::clamp(limit, 0, kMaxSubdivision));
  const tinyxml2::XMLElement* root = doc.RootElement();
  std::vector<const tinyxml2::XMLElement*> stack{root};
  while (!stack.empty()) {
    const tinyxml2::XMLElement* e = stack.back();
    stack.pop_back();
    if (const char* id = e->Attribute("id")) walk.ids.emplace(id, e);
    for (const tinyxml2::XMLElement* c = e->FirstChildElement(); c; c = c->NextSiblingElement()) stack.push_back(c);
  }
  // The root viewport: its width and height (else its viewBox) in pixels at the dpi.
  f64 w = walk.length_attr(root, "width", 0, 0), h = walk.length_attr(root, "height", 0, 0);
  // A document given no width or no height shows nothing (as librsvg draws it).
  if ((root->Attribute("width") && !(w > 0)) || (root->Attribute("height") && !(h > 0))) return true;
  SvgmAffine m = walk.viewbox(root, &w, &h);
  walk.viewport_w = w;
  walk.viewport_h = h;
  SvgmStyle style;
  walk.walk(root, m, style, 0);
  if (walk.failed) return false;

  // The grid: a power of two finer than the tolerance, coarsened while the drawing's extent
  // would pass 2^23 steps (the triangulation is exact for such coordinates).
  f64 extent = 0;
  for (const auto& flat : walk.flats)
    for (const auto& ring : flat.rings)
      for (const glm::dvec2& p : ring) extent = std::max({extent, std::fabs(p.x), std::fabs(p.y)});
  int k = (int)std::ceil(std::log2(16 / tolerance));
  k = std::clamp(k, -1000, 1000);
  while (extent > 0 && std::ldexp(extent, k) >= 8388608.0) --k;
  const f64 factor = std::ldexp(1.0, k);

  u64 budget = kSvgWorkBudget;
  std::vector<SvgmPt> corners;
  for (const auto& flat : walk.flats) {
    std::vector<std::vector<SvgmPt>> rings;
    for (const auto& ring : flat.rings) {
      std::vector<SvgmPt> r;
      for (const glm::dvec2& p : ring) {
        SvgmPt q{(i64)std::llround(p.x * factor), (i64)std::llround(p.y * factor)};
        if (r.empty() || !(r.back() == q)) r.push_back(q);
      }
      while (r.size() > 1 && r.back() == r.front()) r.pop_back();
      rings.push_back(std::move(r));
    }
    corners.clear();
    std::string why;
    if (!svgm_fill(rings, flat.even_odd, corners, &budget, &why)) {
      // Past the budget or the edge cap the whole drawing is refused, not just this shape.
      if (budget == 0) {
        svgm_say(warn, "svg: the drawing is refused: " + why);
        out = Mesh{};
        return false;
      }
      svgm_say(warn, "svg: a shape is left out: " + why);
      continue;
    }
    // One vertex per distinct corner of the path.
    std::vector<SvgmPt> distinct = corners;
    std::sort(distinct.begin(), distinct.end());
    distinct.erase(std::unique(distinct.begin(), distinct.end()), distinct.end());
    u32 base = out.vertex_count();
    for (const SvgmPt& p : distinct) {
      out.xy.push_back((f32)(p.x / factor));
      out.xy.push_back((f32)(p.y / factor));
      out.rgba.push_back(flat.rgba);
    }
    for (const SvgmPt& p : corners)
      out.indices.push_back(base + (u32)(std::lower_bound(distinct.begin(), distinct.end(), p) - distinct.begin()));
  }
  return true;
}

}  // namespace vorn::svg
