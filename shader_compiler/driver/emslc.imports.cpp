// Import lines: recognition, resolution (whole files, namespaces kept inside their directory,
// relative paths), the recursive expansion with line origins, and the scan.

#include "shader_compiler/driver/emslc.imports.h"

#include <filesystem>
#include <fstream>
#include <iterator>
#include <system_error>

#include "shader_compiler/driver/emslc.log.h"

namespace emslc {
namespace {

struct ImportSourceLine {
  std::string_view text;
  int32_t number = 0;
};

// Lines separated by line feeds; nothing after a final line feed, one carriage return cut.
std::vector<ImportSourceLine> import_split_lines(std::string_view text) {
  std::vector<ImportSourceLine> lines;
  size_t start = 0;
  int32_t number = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back({line, ++number});
    start = end + 1;
  }
  return lines;
}

// True when the path part of a namespace import would leave the namespace's directory.
bool import_leaves_namespace(std::string_view rest) {
  if (rest.empty()) return false;
  if (rest.front() == '/' || rest.front() == '\\') return true;
  if (rest.size() >= 2 && rest[1] == ':' && ((rest[0] | 0x20) >= 'a' && (rest[0] | 0x20) <= 'z')) return true;
  size_t start = 0;
  while (start <= rest.size()) {
    size_t end = rest.find_first_of("/\\", start);
    if (end == std::string_view::npos) end = rest.size();
    if (rest.substr(start, end - start) == "..") return true;
    start = end + 1;
  }
  return false;
}

bool read_import_file(const std::string& path, std::string& text) {
  std::error_code ec;
  if (std::filesystem::is_directory(path, ec)) return false;
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return !in.bad();
}

}  // namespace

bool parse_import_line(std::string_view line, std::string& name) {
  size_t i = 0;
  while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
  if (i == line.size()) return false;
  if (line.substr(i, 7) != "import ") return false;
  size_t first = line.find('"');
  size_t last = line.rfind('"');
  if (first == std::string_view::npos || first == last) return false;
  name.assign(line.substr(first + 1, last - first - 1));
  return true;
}

void resolve_import(std::string& path, const std::string& name, const std::string& importer,
                    const ImportRegistry& registry, std::string& error) {
  path.clear();
  if (auto whole = registry.find(name); whole != registry.end()) {
    path = whole->second;
    return;
  }
  size_t colon = name.size() > 1 ? name.find(": ") : std::string::npos;
  if (colon != std::string::npos) {
    std::string ns = name.substr(0, colon);
    std::string_view rest = std::string_view(name).substr(colon + 2);
    auto dir = registry.find(ns);
    if (dir == registry.end()) {
      error = "unknown namespace '" + ns + "'";
    } else if (import_leaves_namespace(rest)) {
      error = "import path leaves namespace '" + ns + "'";
    } else {
      path = dir->second + "/" + std::string(rest) + ".zede";
    }
    return;
  }
  if (name.starts_with("./") || name.starts_with("../")) {
    size_t cut = importer.find_last_of("/\\");
    std::string dir = cut == std::string::npos ? std::string(".") : importer.substr(0, cut);
    path = dir + "/" + name + ".zede";
    return;
  }
  error = "unresolved import, use \"namespace: path\" for namespace imports or register the path explicitly";
}

std::string normalise_import_path(std::string_view path) {
  std::string slashed(path);
  for (char& c : slashed)
    if (c == '\\') c = '/';
  return std::filesystem::path(slashed).lexically_normal().generic_string();
}

void expand_imports(ExpandedSource& out, const std::string& source, const std::string& path,
                    const ImportRegistry& registry, int32_t verbosity) {
  ImportSeenSet seen;
  seen.insert(normalise_import_path(path));
  expand_source(out, source, path, path, registry, seen, verbosity);
}

void expand_source(ExpandedSource& out, const std::string& text, const std::string& path, const std::string& name,
                   const ImportRegistry& registry, ImportSeenSet& seen, int32_t verbosity) {
  std::vector<ImportSourceLine> lines = import_split_lines(text);
  std::vector<bool> is_import(lines.size(), false);
  std::string import;
  for (size_t i = 0; i < lines.size(); ++i) {
    if (!parse_import_line(lines[i].text, import)) continue;
    is_import[i] = true;
    std::string resolved, error;
    resolve_import(resolved, import, path, registry, error);
    // A file is taken in once, whatever string reaches it; an unresolved string is reported
    // once (its key starts with a zero byte, which no path holds).
    std::string key = resolved.empty() ? std::string(1, '\0') + import : normalise_import_path(resolved);
    if (!seen.insert(std::move(key)).second) continue;
    if (verbosity > 0) log_info("       - %s (from %s)\n", import.c_str(), name.c_str());
    if (resolved.empty()) {
      log_error("import: %s (import \"%s\")\n", error.c_str(), import.c_str());
      out.failed_imports.push_back(import);
      continue;
    }
    std::string imported;
    if (!read_import_file(resolved, imported)) {
      log_error("import: cannot open '%s' (import \"%s\")\n", resolved.c_str(), import.c_str());
      out.failed_imports.push_back(import);
      continue;
    }
    expand_source(out, imported, resolved, import, registry, seen, verbosity);
  }
  for (size_t i = 0; i < lines.size(); ++i) {
    if (is_import[i]) continue;
    out.text.append(lines[i].text).push_back('\n');
    out.origins.push_back({name, lines[i].number, path});
  }
}

std::vector<ImportInfo> scan_imports(const std::string& source, const std::string& path,
                                     const ImportRegistry& registry) {
  std::vector<ImportInfo> found;
  std::string import;
  for (const ImportSourceLine& line : import_split_lines(source)) {
    if (!parse_import_line(line.text, import)) continue;
    ImportInfo info;
    info.name = import;
    info.line = line.number;
    std::string resolved;
    resolve_import(resolved, import, path, registry, info.error);
    if (!resolved.empty()) {
      std::error_code ec;
      if (std::filesystem::exists(resolved, ec) && !ec)
        info.path = normalise_import_path(resolved);
      else
        info.error = "cannot open '" + resolved + "'";
    }
    found.push_back(std::move(info));
  }
  return found;
}

}  // namespace emslc
