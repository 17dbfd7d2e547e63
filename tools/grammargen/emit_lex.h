#pragma once

// C emission of lexing functions in the runtime's lexer form (START_LEXER,
// ADVANCE, SKIP, ACCEPT_TOKEN, END_STATE from tree_sitter/parser.h).

#include <string>
#include <vector>

#include "tools/grammargen/lex_table.h"

namespace vorn::grammargen {

// The C identifier stem of a symbol: sym_NAME, anon_sym_TEXT with punctuation
// spelled out (anon_sym_LT_EQ), aux_sym_NAME; callers make it unique.
std::string symbol_c_name(const std::string& name, VariableKind kind);

// The C identifier of each lexical variable's symbol, unique within the list
// and never equal to an entry of `taken`.
std::vector<std::string> terminal_c_names(const LexicalGrammar& grammar, const std::vector<std::string>& taken = {});

// A C string literal holding `text`.
std::string c_string_literal(const std::string& text);

// Appends `signature { ... }` lexing with `table`: the end of input is
// accepted as `end_name`, token i as token_names[i].
void emit_lex_function(std::string& out, const std::string& signature, const LexTable& table,
                       const std::vector<std::string>& token_names, const std::string& end_name);

// A standalone C unit holding only the lexer of a grammar, for tests: the token
// enum, names, lex-mode starts and valid-token flags (one row of symbol_count
// flags per mode), and the two lexing
// functions, all prefixed with `prefix`.
std::string emit_lexer_unit(const PreparedGrammar& grammar, const LexTables& tables, const std::string& prefix,
                            const std::vector<std::string>& mode_names,
                            const std::vector<std::vector<Symbol>>& modes);

}  // namespace vorn::grammargen
