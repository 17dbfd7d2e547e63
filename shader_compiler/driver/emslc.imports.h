#pragma once
// ZEDE imports: recognising `import "..."` lines, resolving import strings through a registry
// of whole files and namespaces (or relative to the importing file), expanding them into one
// text with the origin of every line, and listing a source's imports without expanding them.

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

namespace emslc {

// Import string -> file path (whole-file entries), or namespace -> directory.
using ImportRegistry = std::map<std::string, std::string>;

// Where one line of an expanded text came from.
struct LineOrigin {
  std::string name;  // the import string, or the compiled file's own path
  int32_t line = 0;  // 1-based within its file
  std::string path;  // the path the file was read from
};

struct ExpandedSource {
  std::string text;                 // every line ends in a line feed
  std::vector<LineOrigin> origins;  // one per line of text
  std::vector<std::string> failed_imports;  // the import strings that did not resolve or open, once each
};

// One import line of a scanned source.
struct ImportInfo {
  std::string name;
  std::string path;   // resolved, normalised, "/" separators; empty when missing or unresolved
  std::string error;  // empty on success
  int32_t line = 0;   // 1-based
};

// The files one expansion has taken in, by normalised path.
using ImportSeenSet = std::unordered_set<std::string>;

// True for an `import "..."` line; `name` gets the text between its first and last double quote.
bool parse_import_line(std::string_view line, std::string& name);

// Resolves `name` as imported by the file at `importer`. On failure `path` is empty and
// `error` says why; `error` is untouched on success.
void resolve_import(std::string& path, const std::string& name, const std::string& importer,
                    const ImportRegistry& registry, std::string& error);

// `path` with "." segments and "dir/.." pairs folded away, written with "/" separators.
std::string normalise_import_path(std::string_view path);

// Expands the imports of `source`, whose own path is `path`. Each file is taken in once per
// expansion (the compiled file counts as taken in); failures are printed, listed in
// `failed_imports` and dropped.
void expand_imports(ExpandedSource& out, const std::string& source, const std::string& path,
                    const ImportRegistry& registry, int32_t verbosity);

// The recursive step: `text` read from `path`, reached through `name`.
void expand_source(ExpandedSource& out, const std::string& text, const std::string& path, const std::string& name,
                   const ImportRegistry& registry, ImportSeenSet& seen, int32_t verbosity);

// Every import line of `source` in line order, resolved against `path`; prints nothing.
std::vector<ImportInfo> scan_imports(const std::string& source, const std::string& path,
                                     const ImportRegistry& registry);

}  // namespace emslc
