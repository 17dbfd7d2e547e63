// vorn_grammargen: turns the grammar definitions under grammars/ into C tables.
//
//   vorn_grammargen --list
//   vorn_grammargen --lexer-unit GRAMMAR OUTPUT.c   lexer functions and lex modes only
//   vorn_grammargen --language GRAMMAR OUTPUT.c     the whole language: tree_sitter_GRAMMAR()

#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>

#include "tools/grammargen/emit_language.h"
#include "tools/grammargen/emit_lex.h"
#include "tools/grammargen/grammars/grammars.h"

using namespace vorn::grammargen;

namespace {

int usage() {
  std::fprintf(stderr,
               "usage: vorn_grammargen --list\n"
               "       vorn_grammargen --lexer-unit GRAMMAR OUTPUT.c\n"
               "       vorn_grammargen --language GRAMMAR OUTPUT.c\n");
  return 2;
}

// Leaves the file untouched when its text is already the same, so builds stay quiet.
bool write_if_changed(const std::string& path, const std::string& text) {
  {
    std::ifstream in(path, std::ios::binary);
    if (in) {
      std::stringstream old;
      old << in.rdbuf();
      if (old.str() == text) return true;
    }
  }
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
  return bool(out);
}

int lexer_unit(const std::string& name, const std::string& path) {
  const GrammarEntry* entry = find_grammar(name);
  if (!entry) {
    std::fprintf(stderr, "vorn_grammargen: unknown grammar `%s`\n", name.c_str());
    return 1;
  }
  if (!entry->lex_modes) {
    std::fprintf(stderr, "vorn_grammargen: grammar `%s` has no test lex modes\n", name.c_str());
    return 1;
  }
  Grammar grammar = entry->build();
  PreparedGrammar prepared = prepare(grammar);
  std::vector<std::string> mode_names;
  std::vector<std::vector<Symbol>> modes;
  for (const TestLexMode& m : entry->lex_modes()) {
    std::vector<Symbol> symbols;
    if (m.end) symbols.push_back({SymbolType::end, 0});
    for (const Rule& r : m.tokens) {
      int t = find_terminal(prepared, grammar, r);
      if (t < 0) throw GrammarError("lex mode `" + m.name + "` names a rule that is no token of the grammar");
      symbols.push_back({SymbolType::terminal, t});
    }
    mode_names.push_back(m.name);
    modes.push_back(std::move(symbols));
  }
  LexTables tables = build_lex_tables(prepared, modes);
  std::string text = emit_lexer_unit(prepared, tables, name, mode_names, modes);
  if (!write_if_changed(path, text)) {
    std::fprintf(stderr, "vorn_grammargen: cannot write `%s`\n", path.c_str());
    return 1;
  }
  return 0;
}

int language_unit(const std::string& name, const std::string& path) {
  const GrammarEntry* entry = find_grammar(name);
  if (!entry) {
    std::fprintf(stderr, "vorn_grammargen: unknown grammar `%s`\n", name.c_str());
    return 1;
  }
  Language language = build_language(prepare(entry->build()));
  if (!write_if_changed(path, emit_language(language))) {
    std::fprintf(stderr, "vorn_grammargen: cannot write `%s`\n", path.c_str());
    return 1;
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    if (argc == 2 && std::strcmp(argv[1], "--list") == 0) {
      for (const GrammarEntry& e : grammar_entries()) std::printf("%s\n", e.name);
      return 0;
    }
    if (argc == 4 && std::strcmp(argv[1], "--lexer-unit") == 0) return lexer_unit(argv[2], argv[3]);
    if (argc == 4 && std::strcmp(argv[1], "--language") == 0) return language_unit(argv[2], argv[3]);
  } catch (const GrammarError& e) {
    std::fprintf(stderr, "vorn_grammargen: %s\n", e.what());
    return 1;
  }
  return usage();
}
