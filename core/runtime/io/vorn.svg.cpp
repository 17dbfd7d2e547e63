// SVG drawings: a check pass over the XML (tinyxml2) refuses what is too big, too deep or
// points outside the document before librsvg parses the same bytes; librsvg gives the bounds
// and draws through cairo into the caller's rows, which are then turned from premultiplied
// native-endian ARGB into straight RGBA8.

#include "core/runtime/io/vorn.svg.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unordered_map>
#include <vector>

#include <dlfcn.h>

#include <cairo.h>
#include <gio/gio.h>
#include <librsvg/rsvg.h>
#include <spdlog/spdlog.h>
#include <tinyxml2.h>

namespace vorn::svg {


// librsvg (with cairo, glib and gio beneath it) is opened on first use: linked, its dependency
// tree would cost every start of the engine about 10 ms. One dlopen reaches the whole tree.
#define VORN_SVG_FUNCTIONS(X)                                                                        \
  X(g_object_unref) X(g_error_free) X(g_log_set_handler) X(g_memory_input_stream_new_from_data)   \
  X(rsvg_handle_new_from_stream_sync) X(rsvg_handle_set_dpi) X(rsvg_handle_get_intrinsic_size_in_pixels) \
  X(rsvg_handle_get_intrinsic_dimensions) X(rsvg_handle_get_geometry_for_element)                  \
  X(rsvg_handle_get_geometry_for_layer) X(rsvg_handle_render_document)                             \
  X(cairo_image_surface_create_for_data) X(cairo_surface_status) X(cairo_status_to_string)         \
  X(cairo_surface_destroy) X(cairo_create) X(cairo_translate) X(cairo_scale) X(cairo_destroy)      \
  X(cairo_surface_flush)

namespace {

struct SvgApi {
#define VORN_SVG_MEMBER(name) decltype(&::name) name = nullptr;
  VORN_SVG_FUNCTIONS(VORN_SVG_MEMBER)
#undef VORN_SVG_MEMBER
};

void svg_glib_log(const gchar*, GLogLevelFlags, const gchar* message, gpointer);
std::string g_svg_load_failure;

// The table, loaded once; null (with the reason in g_svg_load_failure) when the library or one
// of its functions is missing.
const SvgApi* svg_api() {
  static const SvgApi* api = []() -> const SvgApi* {
    const char* file = "librsvg-2.so.2";
    void* library = dlopen(file, RTLD_NOW | RTLD_LOCAL);
    if (!library) {
      const char* why = dlerror();
      g_svg_load_failure = std::string("the SVG library ") + file + " could not be loaded (" + (why ? why : "?") + ")";
      return nullptr;
    }
    static SvgApi table;
#define VORN_SVG_LOOKUP(name)                                                                     \
  table.name = (decltype(table.name))dlsym(library, #name);                                      \
  if (!table.name) {                                                                             \
    g_svg_load_failure = std::string("the SVG library ") + file + " has no " #name;              \
    return nullptr;                                                                              \
  }
    VORN_SVG_FUNCTIONS(VORN_SVG_LOOKUP)
#undef VORN_SVG_LOOKUP
    table.g_log_set_handler("librsvg", (GLogLevelFlags)(G_LOG_LEVEL_MASK | G_LOG_FLAG_FATAL | G_LOG_FLAG_RECURSION),
                            svg_glib_log, nullptr);
    return &table;
  }();
  return api;
}

}  // namespace

struct Drawing {
  RsvgHandle* handle = nullptr;
  RsvgRectangle viewport{};  // pixels at the drawing's dpi
  f64 px_per_unit = 1;
  Bounds bounds;
  u64 filter_steps = 0, filter_passes = 0;  // what drawing through its filters costs
};

void DrawingFree::operator()(Drawing* d) const {
  if (!d) return;
  if (d->handle) svg_api()->g_object_unref(d->handle);
  delete d;
}

namespace {

// The drawing's size in pixels may not pass this (at any dpi).
constexpr f64 kSvgMaxDrawingSide = 1e6;
constexpr f64 kSvgMaxDpi = 1e5;
// Turbulence costs every pixel of a filter once per octave, and librsvg takes any count.
constexpr f64 kSvgMaxOctaves = 10;

void svg_say(const Warn& warn, const std::string& text) {
  if (warn)
    warn(text);
  else
    spdlog::info("{}", text + "\n");
}

// librsvg's own log lines go to the warning sink of the call running on this thread.
thread_local const Warn* t_svg_sink = nullptr;

void svg_glib_log(const gchar*, GLogLevelFlags, const gchar* message, gpointer) {
  std::string text = std::string("svg: ") + (message ? message : "");
  if (t_svg_sink)
    svg_say(*t_svg_sink, text);
  else
    spdlog::info("{}", text + "\n");
}

struct SvgSinkScope {
  const Warn* saved;
  explicit SvgSinkScope(const Warn& warn) : saved(t_svg_sink) {
    t_svg_sink = &warn;
  }
  ~SvgSinkScope() { t_svg_sink = saved; }
};

bool svg_units_per_inch(std::string_view units, f64* out) {
  static const struct {
    const char* name;
    f64 per_inch;
  } kSvgUnits[] = {{"in", 1}, {"cm", 2.54}, {"mm", 25.4}, {"pt", 72}, {"pc", 6}};
  for (const auto& u : kSvgUnits)
    if (units == u.name) {
      *out = u.per_inch;
      return true;
    }
  return false;
}

bool svg_ieq_prefix(std::string_view text, size_t at, std::string_view word) {
  if (text.size() - at < word.size()) return false;
  for (size_t i = 0; i < word.size(); ++i)
    if (std::tolower((unsigned char)text[at + i]) != word[i]) return false;
  return true;
}

bool svg_contains_ci(std::string_view text, std::string_view word) {
  for (size_t i = 0; i + word.size() <= text.size(); ++i)
    if (svg_ieq_prefix(text, i, word)) return true;
  return false;
}

std::string_view svg_local_name(const char* name) {
  std::string_view n = name ? name : "";
  size_t colon = n.rfind(':');
  return colon == std::string_view::npos ? n : n.substr(colon + 1);
}

// The walk over the parsed XML: caps, references and the element count with what <use> repeats.
struct SvgCheck {
  const Warn& warn;
  std::unordered_map<std::string, const tinyxml2::XMLElement*> ids;
  // Per element: 1 while being counted, then its count and the depth below it.
  struct Counted {
    u8 state = 0;
    u32 count = 0;
    u32 height = 0;
  };
  std::unordered_map<const tinyxml2::XMLElement*, Counted> counted;
  u32 elements = 0;
  bool sheet_filters = false;  // a <style> sheet names filters

  bool fail(const std::string& why) {
    svg_say(warn, "svg: " + why);
    return false;
  }

  // Every url(...) in the text names a fragment of this document.
  bool urls_local(std::string_view text, const char* where) {
    for (size_t i = 0; i + 4 <= text.size(); ++i) {
      if (!svg_ieq_prefix(text, i, "url(")) continue;
      size_t k = i + 4;
      while (k < text.size() && (std::isspace((unsigned char)text[k]) || text[k] == '"' || text[k] == '\'')) ++k;
      if (k >= text.size() || text[k] != '#')
        return fail(std::string("a reference outside the drawing in ") + where + " (only url(#id) is allowed)");
    }
    return true;
  }

  bool attributes_ok(const tinyxml2::XMLElement* e) {
    for (const tinyxml2::XMLAttribute* a = e->FirstAttribute(); a; a = a->Next()) {
      std::string_view value = a->Value() ? a->Value() : "";
      std::string_view name = svg_local_name(a->Name());
      if (name == "href") {
        size_t k = value.find_first_not_of(" \t\r\n");
        if (k == std::string_view::npos || value[k] != '#')
          return fail(std::string("<") + e->Name() + "> refers outside the drawing (" + a->Name() +
                      "); only #id references are allowed");
      }
      // CSS escapes could spell a url( that the check above does not see.
      if (value.find('\\') != std::string_view::npos)
        return fail(std::string("attribute ") + a->Name() + " holds a backslash");
      if (!urls_local(value, a->Name())) return false;
      if (name == "numOctaves" && std::strtod(std::string(value).c_str(), nullptr) > kSvgMaxOctaves)
        return fail("a turbulence of more than 10 octaves");
    }
    return true;
  }

  bool style_ok(const tinyxml2::XMLElement* e) {
    for (const tinyxml2::XMLNode* n = e->FirstChild(); n; n = n->NextSibling()) {
      const tinyxml2::XMLText* t = n->ToText();
      if (!t || !t->Value()) continue;
      std::string_view text = t->Value();
      if (svg_contains_ci(text, "@import")) return fail("a style sheet imports another");
      if (text.find('\\') != std::string_view::npos) return fail("a style sheet holds a backslash");
      if (!urls_local(text, "a style sheet")) return false;
      sheet_filters = sheet_filters || svg_contains_ci(text, "filter");
    }
    return true;
  }

  // Collects ids and checks each element once, iteratively (no recursion on hostile depth).
  bool scan(const tinyxml2::XMLElement* root) {
    std::vector<std::pair<const tinyxml2::XMLElement*, u32>> stack{{root, 1}};
    while (!stack.empty()) {
      auto [e, depth] = stack.back();
      stack.pop_back();
      if (depth > kMaxDepth) return fail("elements nest deeper than " + std::to_string(kMaxDepth));
      if (++elements > kMaxElements) return fail("more than " + std::to_string(kMaxElements) + " elements");
      std::string_view local = svg_local_name(e->Name());
      if (local == "include") return fail(std::string("<") + e->Name() + "> would include another file");
      if (!attributes_ok(e)) return false;
      if (local == "style" && !style_ok(e)) return false;
      if (const char* id = e->Attribute("id")) ids.emplace(id, e);
      for (const tinyxml2::XMLElement* c = e->FirstChildElement(); c; c = c->NextSiblingElement())
        stack.push_back({c, depth + 1});
    }
    return true;
  }

  // The element's count with what its <use> descendants repeat; the recursion follows the
  // nesting and the <use> hops, both capped at kMaxDepth.
  bool count(const tinyxml2::XMLElement* e, u32 depth, u32* out_count, u32* out_height) {
    Counted& c = counted[e];
    if (c.state == 1) return fail(std::string("<use> refers to an element that holds it"));
    if (c.state == 2) {
      if (depth + c.height > kMaxDepth) return fail("references nest deeper than " + std::to_string(kMaxDepth));
      *out_count = c.count;
      *out_height = c.height;
      return true;
    }
    if (depth > kMaxDepth) return fail("references nest deeper than " + std::to_string(kMaxDepth));
    c.state = 1;
    u64 total = 1;
    u32 height = 0;
    auto add = [&](const tinyxml2::XMLElement* child) {
      u32 n = 0, h = 0;
      if (!count(child, depth + 1, &n, &h)) return false;
      total += n;
      height = std::max(height, h + 1);
      if (total > kMaxElements)
        return fail("more than " + std::to_string(kMaxElements) + " elements with what <use> repeats");
      return true;
    };
    for (const tinyxml2::XMLElement* child = e->FirstChildElement(); child; child = child->NextSiblingElement())
      if (!add(child)) return false;
    if (svg_local_name(e->Name()) == "use") {
      for (const tinyxml2::XMLAttribute* a = e->FirstAttribute(); a; a = a->Next()) {
        if (svg_local_name(a->Name()) != "href") continue;
        std::string_view v = a->Value();
        v.remove_prefix(std::min(v.size(), v.find_first_not_of(" \t\r\n")));
        if (v.empty()) continue;
        auto it = ids.find(std::string(v.substr(1)));
        if (it != ids.end() && !add(it->second)) return false;
      }
    }
    Counted& done = counted[e];
    done.state = 2;
    done.count = (u32)total;
    done.height = height;
    *out_count = (u32)total;
    *out_height = height;
    return true;
  }
};

// Saturating arithmetic for work figures: a figure only has to compare with the bound.
constexpr u64 kSvgWorkCap = 1ull << 62;
u64 svg_add(u64 a, u64 b) { return a >= kSvgWorkCap - std::min(b, kSvgWorkCap) ? kSvgWorkCap : a + b; }
u64 svg_mul(u64 a, u64 b) { return a != 0 && b > kSvgWorkCap / a ? kSvgWorkCap : a * b; }

// The numbers of an attribute ("2", "3 4", "1,5"), at most two.
int svg_numbers(const tinyxml2::XMLElement* e, const char* name, f64 out[2]) {
  const char* v = e->Attribute(name);
  int n = 0;
  while (v && *v && n < 2) {
    char* end = nullptr;
    f64 x = std::strtod(v, &end);
    if (end == v) break;
    out[n++] = x;
    v = end;
    while (*v == ' ' || *v == ',' || *v == '\t' || *v == '\r' || *v == '\n') ++v;
  }
  return n;
}

// Steps a pixel of one filter primitive (the table and how it was measured: docs/svg.md).
u64 svg_primitive_steps(const tinyxml2::XMLElement* p) {
  const std::string_view name = svg_local_name(p->Name());
  f64 v[2] = {0, 0};
  if (name == "feTurbulence") {
    const int n = svg_numbers(p, "numOctaves", v);
    const f64 octaves = n ? std::clamp(std::ceil(v[0]), 0.0, kSvgMaxOctaves) : 1.0;
    return 2 + 3 * (u64)octaves;
  }
  if (name == "feGaussianBlur") {
    // Below 2 the blur is a kernel of its own; from 2 up, three box passes.
    const int n = svg_numbers(p, "stdDeviation", v);
    const bool small = n > 0 && ((v[0] > 0 && v[0] < 2) || (n > 1 && v[1] > 0 && v[1] < 2));
    return small ? 13 : 4;
  }
  if (name == "feMorphology") return 180;
  if (name == "feDisplacementMap") return 37;
  if (name == "feDropShadow") return 21;
  if (name == "feConvolveMatrix") {
    const int n = svg_numbers(p, "order", v);
    const f64 x = n ? std::clamp(std::ceil(v[0]), 1.0, 1e9) : 3;
    const f64 y = n > 1 ? std::clamp(std::ceil(v[1]), 1.0, 1e9) : x;
    return 3 + (svg_mul((u64)x, (u64)y) + 3) / 4;
  }
  if (name == "feMerge") {
    u64 nodes = 0;
    for (const tinyxml2::XMLElement* c = p->FirstChildElement(); c; c = c->NextSiblingElement()) ++nodes;
    return 2 + nodes;
  }
  for (const char* three : {"feColorMatrix", "feComponentTransfer", "feComposite", "feBlend", "feDiffuseLighting",
                            "feSpecularLighting"})
    if (name == three) return 3;
  return 1;
}

// Steps a pixel of the CSS filter functions (blur(), drop-shadow(), grayscale(), ...).
u64 svg_function_steps(std::string_view name) {
  if (name == "blur") return 13;
  if (name == "drop-shadow") return 21;
  return 3;
}

// What drawing through filters costs: steps on every pixel of the surface, and passes (each
// filter application has two and one a primitive) whose cost does not depend on the size.
struct SvgFilterCost {
  u64 steps = 0;
  u64 passes = 0;
  void add(const SvgFilterCost& o) {
    steps = svg_add(steps, o.steps);
    passes = svg_add(passes, o.passes);
  }
  bool any() const { return steps > 0 || passes > 0; }
  // Applied once: the element's own step, two passes, and the filter's primitives.
  SvgFilterCost applied() const { return {svg_add(1, steps), svg_add(2, passes)}; }
};

// The filter work of a drawing. A filtered element costs its filter on every pixel of the
// surface (librsvg clips a filter's region to the surface, and a small filtered element costs
// about as much as a large one); an element counts each time it is drawn: once in place, once
// for each <use> of it or of what holds it, once for each url(#id) paint, mask or clip that
// draws it and once for each feImage of it. A filter inside a <marker> (drawn at every vertex,
// at sizes the surface does not bound) refuses the drawing, as does a reference loop.
struct SvgFilterWork {
  using Ids = std::unordered_map<std::string, const tinyxml2::XMLElement*>;
  SvgFilterWork(const Warn& w, const Ids& i) : warn(w), ids(i) {}
  const Warn& warn;
  const Ids& ids;
  bool sheet_filters = false;  // a style sheet may set a filter on any element
  SvgFilterCost sheet_cost;    // what such an element is counted at: the costliest filter
  struct Done {
    u8 state = 0;  // 1 while being counted
    SvgFilterCost cost;
  };
  using Memo = std::unordered_map<const tinyxml2::XMLElement*, Done>;
  Memo elements, filters;

  bool fail(const std::string& why) {
    svg_say(warn, "svg: " + why);
    return false;
  }

  // Starts counting e: `count` when it is to be counted now, `done` (with *out) when it was
  // before, `failed` (warned) for a loop through it or references nested past the cap.
  enum class Visit { count, done, failed };
  Visit visit(Memo& memo, const tinyxml2::XMLElement* e, u32 depth, const char* loop, SvgFilterCost* out) {
    Done& d = memo[e];
    if (d.state == 2) return *out = d.cost, Visit::done;
    if (d.state == 1) return fail(loop), Visit::failed;
    if (depth > kMaxDepth) return fail("references nest deeper than " + std::to_string(kMaxDepth)), Visit::failed;
    d.state = 1;
    return Visit::count;
  }
  bool counted(Memo& memo, const tinyxml2::XMLElement* e, const SvgFilterCost& cost, SvgFilterCost* out) {
    Done& d = memo[e];
    d.state = 2;
    d.cost = cost;
    *out = cost;
    return true;
  }

  const tinyxml2::XMLElement* target(std::string_view ref) const {
    size_t k = ref.find_first_not_of(" \t\r\n\"'");
    if (k == std::string_view::npos || ref[k] != '#') return nullptr;
    ref.remove_prefix(k + 1);
    ref = ref.substr(0, ref.find_first_of(" \t\r\n\"')"));
    auto it = ids.find(std::string(ref));
    return it == ids.end() ? nullptr : it->second;
  }

  // The <filter> f's primitives with what its feImage primitives draw, or those of the filter
  // its href names when it has none of its own.
  bool filter_cost(const tinyxml2::XMLElement* f, u32 depth, SvgFilterCost* out) {
    const Visit v = visit(filters, f, depth, "a filter refers to itself", out);
    if (v != Visit::count) return v == Visit::done;
    SvgFilterCost cost;
    bool any = false;
    for (const tinyxml2::XMLElement* p = f->FirstChildElement(); p; p = p->NextSiblingElement()) {
      any = true;
      cost.add({svg_primitive_steps(p), 1});
      if (svg_local_name(p->Name()) != "feImage") continue;
      for (const tinyxml2::XMLAttribute* a = p->FirstAttribute(); a; a = a->Next())
        if (svg_local_name(a->Name()) == "href")
          if (const tinyxml2::XMLElement* drawn = target(a->Value())) {
            SvgFilterCost w;
            if (!element_cost(drawn, depth + 1, &w)) return false;
            cost.add(w);
          }
    }
    if (!any)
      for (const tinyxml2::XMLAttribute* a = f->FirstAttribute(); a; a = a->Next())
        if (svg_local_name(a->Name()) == "href")
          if (const tinyxml2::XMLElement* base = target(a->Value()); base && svg_local_name(base->Name()) == "filter") {
            SvgFilterCost w;
            if (!filter_cost(base, depth + 1, &w)) return false;
            cost.add(w);
          }
    return counted(filters, f, cost, out);
  }

  // A `filter` value: "none", or url(#id) and filter functions, each applied in turn.
  bool value_cost(std::string_view v, u32 depth, SvgFilterCost* out) {
    size_t i = 0;
    while (i < v.size()) {
      while (i < v.size() && (std::isspace((unsigned char)v[i]) || v[i] == ',')) ++i;
      const size_t start = i;
      while (i < v.size() && v[i] != '(' && !std::isspace((unsigned char)v[i])) ++i;
      std::string name(v.substr(start, i - start));
      for (char& ch : name) ch = (char)std::tolower((unsigned char)ch);
      std::string_view inside;
      if (i < v.size() && v[i] == '(') {
        const size_t close = v.find(')', i);
        inside = v.substr(i + 1, close == std::string_view::npos ? v.npos : close - i - 1);
        i = close == std::string_view::npos ? v.size() : close + 1;
      }
      if (name.empty() || name == "none") continue;
      if (name == "url") {
        const tinyxml2::XMLElement* f = target(inside);
        if (!f || svg_local_name(f->Name()) != "filter") continue;  // draws nothing
        SvgFilterCost w;
        if (!filter_cost(f, depth + 1, &w)) return false;
        out->add(w.applied());
      } else {
        out->add(SvgFilterCost{svg_function_steps(name), 1}.applied());
      }
    }
    return true;
  }

  // The filters the element itself is drawn through: its attribute, its style, a style sheet.
  bool own_cost(const tinyxml2::XMLElement* e, u32 depth, SvgFilterCost* out) {
    if (sheet_filters)
      for (const char* drawn : {"svg", "g", "a", "switch", "use", "path", "rect", "circle", "ellipse", "line",
                                "polyline", "polygon", "text", "image"})
        if (svg_local_name(e->Name()) == drawn) out->add(sheet_cost);
    for (const tinyxml2::XMLAttribute* a = e->FirstAttribute(); a; a = a->Next()) {
      const std::string_view name = svg_local_name(a->Name());
      const std::string_view value = a->Value() ? a->Value() : "";
      if (name == "filter" && !value_cost(value, depth, out)) return false;
      if (name != "style") continue;
      for (size_t at = 0; at < value.size();) {
        size_t end = value.find(';', at);
        if (end == std::string_view::npos) end = value.size();
        const std::string_view decl = value.substr(at, end - at);
        at = end + 1;
        const size_t colon = decl.find(':');
        if (colon == std::string_view::npos) continue;
        std::string_view key = decl.substr(0, colon);
        while (!key.empty() && std::isspace((unsigned char)key.front())) key.remove_prefix(1);
        while (!key.empty() && std::isspace((unsigned char)key.back())) key.remove_suffix(1);
        if (key.size() == 6 && svg_ieq_prefix(key, 0, "filter") && !value_cost(decl.substr(colon + 1), depth, out))
          return false;
      }
    }
    return true;
  }

  // The element and what is below it, with what its <use> and url(#id) references draw again.
  bool element_cost(const tinyxml2::XMLElement* e, u32 depth, SvgFilterCost* out) {
    const Visit v = visit(elements, e, depth, "a reference through filters refers to an element that holds it", out);
    if (v != Visit::count) return v == Visit::done;
    const std::string_view local = svg_local_name(e->Name());
    SvgFilterCost cost;
    // A filter's primitives are not drawn where they stand: they count where it is applied.
    if (local != "filter") {
      if (!own_cost(e, depth, &cost)) return false;
      for (const tinyxml2::XMLElement* c = e->FirstChildElement(); c; c = c->NextSiblingElement()) {
        SvgFilterCost w;
        if (!element_cost(c, depth + 1, &w)) return false;
        cost.add(w);
      }
      auto draw = [&](std::string_view ref) {
        const tinyxml2::XMLElement* t = target(ref);
        if (!t || svg_local_name(t->Name()) == "filter") return true;
        SvgFilterCost w;
        if (!element_cost(t, depth + 1, &w)) return false;
        cost.add(w);
        return true;
      };
      for (const tinyxml2::XMLAttribute* a = e->FirstAttribute(); a; a = a->Next()) {
        const std::string_view name = svg_local_name(a->Name());
        const std::string_view value = a->Value() ? a->Value() : "";
        if (name == "href") {
          if (local == "use" && !draw(value)) return false;
        } else if (name != "filter") {
          for (size_t at = 0; (at = value.find("url(", at)) != std::string_view::npos; at += 4)
            if (!draw(value.substr(at + 4))) return false;
        }
      }
    }
    if (local == "marker" && cost.any()) {
      const char* id = e->Attribute("id");
      return fail(std::string("a filter inside the marker") + (id ? std::string(" #") + id : std::string()) +
                  ": a marker is drawn at every vertex, so its work has no bound");
    }
    return counted(elements, e, cost, out);
  }
};

// Filter work at w x h pixels: the steps on every pixel and the fixed steps of every pass.
constexpr u64 kSvgPassSteps = 192;
u64 svg_filter_work(const SvgFilterCost& c, u64 w, u64 h) {
  return svg_add(svg_mul(c.steps, svg_mul(w, h)), svg_mul(c.passes, kSvgPassSteps));
}

// Refuses text the check pass and librsvg could read differently: NUL bytes, byte-order marks
// of other encodings and declared encodings other than UTF-8, ASCII and Latin-1.
bool svg_encoding_ok(std::string_view text, const Warn& warn) {
  if (text.size() >= 2 && ((u8)text[0] == 0xFE || (u8)text[0] == 0xFF || (u8)text[0] == 0x00)) {
    svg_say(warn, "svg: the text is not UTF-8");
    return false;
  }
  if (text.find('\0') != std::string_view::npos) {
    svg_say(warn, "svg: the text holds a zero byte");
    return false;
  }
  size_t start = text.compare(0, 3, "\xEF\xBB\xBF") == 0 ? 3 : 0;
  if (text.compare(start, 5, "<?xml") != 0) return true;
  size_t end = text.find("?>", start);
  std::string_view decl = text.substr(start, end == std::string_view::npos ? text.size() - start : end - start);
  size_t at = decl.find("encoding");
  if (at == std::string_view::npos) return true;
  size_t q = decl.find_first_of("\"'", at);
  if (q == std::string_view::npos) return true;
  size_t q2 = decl.find(decl[q], q + 1);
  std::string name(decl.substr(q + 1, q2 == std::string_view::npos ? std::string_view::npos : q2 - q - 1));
  for (char& ch : name) ch = (char)std::tolower((unsigned char)ch);
  for (const char* ok : {"utf-8", "utf8", "us-ascii", "ascii", "iso-8859-1", "latin1"})
    if (name == ok) return true;
  svg_say(warn, "svg: the declared encoding '" + name + "' is not read here (UTF-8, ASCII or Latin-1)");
  return false;
}

// With filters, also what drawing through filters costs (SvgFilterWork).
bool svg_check(std::string_view text, const Warn& warn, SvgFilterCost* filters = nullptr) {
  if (!svg_encoding_ok(text, warn)) return false;
  if (text.find("<!ENTITY") != std::string_view::npos) {
    svg_say(warn, "svg: entity declarations are not read");
    return false;
  }
  if (text.find("<?xml-stylesheet") != std::string_view::npos) {
    svg_say(warn, "svg: style sheets outside the drawing are not read");
    return false;
  }
  tinyxml2::XMLDocument doc(true, tinyxml2::PRESERVE_WHITESPACE);
  if (doc.Parse(text.data(), text.size()) != tinyxml2::XML_SUCCESS) {
    const char* why = doc.ErrorStr();
    svg_say(warn, std::string("svg: the text is not well-formed XML: ") + (why ? why : "?"));
    return false;
  }
  const tinyxml2::XMLElement* root = doc.RootElement();
  if (!root || svg_local_name(root->Name()) != "svg") {
    svg_say(warn, "svg: the document's root is not <svg>");
    return false;
  }
  SvgCheck check{warn, {}, {}, 0};
  if (!check.scan(root)) return false;
  u32 total = 0, height = 0;
  if (!check.count(root, 1, &total, &height)) return false;
  if (!filters) return true;
  *filters = SvgFilterCost{};
  if (!svg_contains_ci(text, "filter")) return true;
  SvgFilterWork work(warn, check.ids);
  if (check.sheet_filters) {
    // An element that draws may go through any of the filters, or the costliest function.
    work.sheet_filters = true;
    work.sheet_cost = SvgFilterCost{svg_function_steps("drop-shadow"), 1}.applied();
    SvgFilterWork alone(warn, check.ids);
    for (const auto& [id, e] : check.ids) {
      SvgFilterCost c;
      if (svg_local_name(e->Name()) != "filter") continue;
      if (!alone.filter_cost(e, 1, &c)) return false;
      c = c.applied();
      work.sheet_cost.steps = std::max(work.sheet_cost.steps, c.steps);
      work.sheet_cost.passes = std::max(work.sheet_cost.passes, c.passes);
    }
  }
  return work.element_cost(root, 1, filters);
}

// Whether drawing through the filters at w x h pixels fits the bound (warns when not).
bool svg_filter_work_ok(const SvgFilterCost& c, u64 w, u64 h, const char* where, const Warn& warn) {
  const u64 work = svg_filter_work(c, w, h);
  if (work <= kMaxFilterWork) return true;
  svg_say(warn, std::string("svg: the drawing is refused: ") + where + " " + std::to_string(w) + " x " +
                    std::to_string(h) + " pixels its filters would take " +
                    (work >= kSvgWorkCap ? std::string("more than 2^62") : std::to_string(work)) + " steps (" +
                    std::to_string(c.steps) + " a pixel and " + std::to_string(kSvgPassSteps) + " for each of " +
                    std::to_string(c.passes) + " passes), more than the bound of " + std::to_string(kMaxFilterWork));
  return false;
}

std::string svg_error_text(GError* error) {
  std::string text = error && error->message ? error->message : "unknown error";
  if (error) svg_api()->g_error_free(error);
  return text;
}

bool svg_rect_finite(const RsvgRectangle& r) {
  return std::isfinite(r.x) && std::isfinite(r.y) && std::isfinite(r.width) && std::isfinite(r.height);
}

}  // namespace

namespace {

bool svg_check_text(const void* text, u64 size, std::string_view units, f64 dpi, f64* px_per_unit, const Warn& warn,
                    SvgFilterCost* filters) {
  if (!text || size == 0) {
    svg_say(warn, "svg: the text is empty");
    return false;
  }
  if (size > kMaxTextBytes) {
    svg_say(warn, "svg: the text has " + std::to_string(size) + " bytes, more than the " +
                      std::to_string(kMaxTextBytes) + " read");
    return false;
  }
  if (!std::isfinite(dpi) || dpi <= 0 || dpi > kSvgMaxDpi) {
    svg_say(warn, "svg: dpi must be a number above 0 and at most 100000");
    return false;
  }
  f64 per_inch = 0;
  *px_per_unit = 1;
  if (units.empty() || units == "px") {
    *px_per_unit = 1;
  } else if (svg_units_per_inch(units, &per_inch)) {
    *px_per_unit = dpi / per_inch;
  } else {
    svg_say(warn, "svg: unknown units '" + std::string(units) + "' (px, pt, pc, mm, cm or in)");
    return false;
  }
  return svg_check(std::string_view((const char*)text, (size_t)size), warn, filters);
}

}  // namespace

bool check(const void* text, u64 size, std::string_view units, f64 dpi, f64* px_per_unit, const Warn& warn) {
  return svg_check_text(text, size, units, dpi, px_per_unit, warn, nullptr);
}

DrawingPtr parse(const void* text, u64 size, std::string_view units, f64 dpi, const Warn& warn) {
  SvgSinkScope sink(warn);
  f64 px_per_unit = 1;
  SvgFilterCost filters;
  if (!svg_check_text(text, size, units, dpi, &px_per_unit, warn, &filters)) return nullptr;
  if (!svg_api()) {
    svg_say(warn, "svg: " + g_svg_load_failure);
    return nullptr;
  }

  // No base file: librsvg then resolves no reference outside the document either.
  GInputStream* stream = svg_api()->g_memory_input_stream_new_from_data(text, (gssize)size, nullptr);
  GError* error = nullptr;
  RsvgHandle* handle = svg_api()->rsvg_handle_new_from_stream_sync(stream, nullptr, RSVG_HANDLE_FLAGS_NONE, nullptr, &error);
  svg_api()->g_object_unref(stream);
  if (!handle) {
    svg_say(warn, "svg: cannot read the drawing: " + svg_error_text(error));
    return nullptr;
  }
  DrawingPtr d(new Drawing);
  d->handle = handle;
  d->px_per_unit = px_per_unit;
  d->filter_steps = filters.steps;
  d->filter_passes = filters.passes;
  svg_api()->rsvg_handle_set_dpi(handle, dpi);

  f64 w = 0, h = 0;
  if (!svg_api()->rsvg_handle_get_intrinsic_size_in_pixels(handle, &w, &h)) {
    // No size of its own: the viewBox, else what the drawing paints.
    gboolean has_viewbox = FALSE;
    RsvgRectangle box{};
    svg_api()->rsvg_handle_get_intrinsic_dimensions(handle, nullptr, nullptr, nullptr, nullptr, &has_viewbox, &box);
    if (has_viewbox) {
      w = box.width;
      h = box.height;
    } else {
      // Measured without a viewport, filters cover what they paint, which nothing bounds yet.
      if (filters.any()) {
        svg_say(warn, "svg: the drawing is refused: it has filters but no size or viewBox, so their work has no bound");
        return nullptr;
      }
      RsvgRectangle ink{}, logical{};
      if (!svg_api()->rsvg_handle_get_geometry_for_element(handle, nullptr, &ink, &logical, &error)) {
        svg_say(warn, "svg: cannot measure the drawing: " + svg_error_text(error));
        return nullptr;
      }
      w = svg_rect_finite(ink) ? std::max(1.0, ink.x + ink.width) : 0;
      h = svg_rect_finite(ink) ? std::max(1.0, ink.y + ink.height) : 0;
    }
  }
  if (!std::isfinite(w) || !std::isfinite(h) || w < 0 || h < 0 || w > kSvgMaxDrawingSide || h > kSvgMaxDrawingSide) {
    svg_say(warn, "svg: the drawing's size is not a size or is larger than 1000000 pixels a side");
    return nullptr;
  }
  d->viewport = RsvgRectangle{0, 0, w, h};
  // A drawing of no width or height shows nothing (and librsvg asserts on such a viewport).
  if (w <= 0 || h <= 0) return d;
  // Measuring draws the filters at the drawing's own size.
  if (!svg_filter_work_ok(filters, (u64)std::ceil(w), (u64)std::ceil(h), "measured at its size of", warn))
    return nullptr;
  RsvgRectangle ink{}, logical{};
  if (!svg_api()->rsvg_handle_get_geometry_for_layer(handle, nullptr, &d->viewport, &ink, &logical, &error)) {
    svg_say(warn, "svg: cannot measure the drawing: " + svg_error_text(error));
    return nullptr;
  }
  if (!svg_rect_finite(ink)) {
    svg_say(warn, "svg: the drawing's bounds are not finite");
    return nullptr;
  }
  if (ink.width > 0 || ink.height > 0)
    d->bounds = Bounds{ink.x / px_per_unit, ink.y / px_per_unit, (ink.x + ink.width) / px_per_unit,
                       (ink.y + ink.height) / px_per_unit};
  return d;
}

Bounds bounds(const Drawing& drawing) { return drawing.bounds; }

u64 filter_work(const Drawing& drawing, u64 width, u64 height) {
  return svg_filter_work({drawing.filter_steps, drawing.filter_passes}, width, height);
}

bool raster_size_ok(u32 width, u32 height, const Warn& warn) {
  if (width == 0 || height == 0 || width > kMaxImageSide || height > kMaxImageSide ||
      (u64)width * height > kMaxImagePixels) {
    svg_say(warn, "svg: a raster of " + std::to_string(width) + " x " + std::to_string(height) +
                      " is empty or past the caps (" + std::to_string(kMaxImageSide) + " a side, " +
                      std::to_string(kMaxImagePixels) + " pixels)");
    return false;
  }
  return true;
}

bool rasterize(const Drawing& drawing, u8* rgba, u32 width, u32 height, u64 stride, f64 x, f64 y, f64 scale,
               const Warn& warn) {
  SvgSinkScope sink(warn);
  if (!raster_size_ok(width, height, warn)) return false;
  if (!rgba || stride < (u64)width * 4 || stride % 4 != 0 || stride > (u64)INT32_MAX) {
    svg_say(warn, "svg: rows of " + std::to_string(stride) + " bytes cannot hold " + std::to_string(width) +
                      " pixels (a multiple of 4, at least 4 a pixel)");
    return false;
  }
  if (!std::isfinite(x) || !std::isfinite(y) || !std::isfinite(scale)) {
    svg_say(warn, "svg: the offset and scale must be finite");
    return false;
  }
  // Filters run only where the drawing is drawn at all.
  const bool draws = scale > 0 && drawing.viewport.width > 0 && drawing.viewport.height > 0;
  if (draws && !svg_filter_work_ok({drawing.filter_steps, drawing.filter_passes}, width, height, "drawn at", warn))
    return false;
  for (u32 row = 0; row < height; ++row) memset(rgba + row * stride, 0, (size_t)width * 4);
  cairo_surface_t* surface =
      svg_api()->cairo_image_surface_create_for_data(rgba, CAIRO_FORMAT_ARGB32, (int)width, (int)height, (int)stride);
  if (svg_api()->cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS) {
    svg_say(warn, std::string("svg: cannot draw: ") + svg_api()->cairo_status_to_string(svg_api()->cairo_surface_status(surface)));
    svg_api()->cairo_surface_destroy(surface);
    return false;
  }
  bool ok = true;
  if (draws) {
    cairo_t* cr = svg_api()->cairo_create(surface);
    svg_api()->cairo_translate(cr, x, y);
    svg_api()->cairo_scale(cr, scale / drawing.px_per_unit, scale / drawing.px_per_unit);
    GError* error = nullptr;
    if (!svg_api()->rsvg_handle_render_document(drawing.handle, cr, &drawing.viewport, &error)) {
      svg_say(warn, "svg: cannot draw: " + svg_error_text(error));
      ok = false;
    }
    svg_api()->cairo_destroy(cr);
  }
  svg_api()->cairo_surface_flush(surface);
  svg_api()->cairo_surface_destroy(surface);
  // Premultiplied native-endian ARGB to straight RGBA bytes, in place.
  for (u32 row = 0; row < height; ++row) {
    u8* p = rgba + row * stride;
    for (u32 i = 0; i < width; ++i, p += 4) {
      u32 v;
      memcpy(&v, p, 4);
      u32 a = v >> 24;
      u32 c[3] = {(v >> 16) & 255, (v >> 8) & 255, v & 255};
      for (int k = 0; k < 3; ++k) p[k] = a == 0 ? 0 : (u8)std::min<u32>(255, (c[k] * 255 + a / 2) / a);
      p[3] = (u8)a;
    }
  }
  if (!ok)
    for (u32 row = 0; row < height; ++row) memset(rgba + row * stride, 0, (size_t)width * 4);
  return ok;
}

}  // namespace vorn::svg
