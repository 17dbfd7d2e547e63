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

bool svg_check(std::string_view text, const Warn& warn) {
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
  return check.count(root, 1, &total, &height);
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

bool check(const void* text, u64 size, std::string_view units, f64 dpi, f64* px_per_unit, const Warn& warn) {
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
  return svg_check(std::string_view((const char*)text, (size_t)size), warn);
}

DrawingPtr parse(const void* text, u64 size, std::string_view units, f64 dpi, const Warn& warn) {
  SvgSinkScope sink(warn);
  f64 px_per_unit = 1;
  if (!check(text, size, units, dpi, &px_per_unit, warn)) return nullptr;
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
  for (u32 row = 0; row < height; ++row) memset(rgba + row * stride, 0, (size_t)width * 4);
  cairo_surface_t* surface =
      svg_api()->cairo_image_surface_create_for_data(rgba, CAIRO_FORMAT_ARGB32, (int)width, (int)height, (int)stride);
  if (svg_api()->cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS) {
    svg_say(warn, std::string("svg: cannot draw: ") + svg_api()->cairo_status_to_string(svg_api()->cairo_surface_status(surface)));
    svg_api()->cairo_surface_destroy(surface);
    return false;
  }
  bool ok = true;
  if (scale > 0 && drawing.viewport.width > 0 && drawing.viewport.height > 0) {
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
