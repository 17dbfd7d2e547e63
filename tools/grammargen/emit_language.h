#pragma once

// The whole language: symbol table and metadata, fields and aliases, lex modes,
// the parse table split into large and small states, and its C emission as one
// unit defining `const TSLanguage *tree_sitter_NAME(void)` (language ABI 14).

#include <cstdint>
#include <string>
#include <vector>

#include "tools/grammargen/lex_table.h"
#include "tools/grammargen/parse_table.h"

namespace vorn::grammargen {

struct LanguageSymbol {
  std::string name;    // the node type the runtime reports
  std::string c_name;  // the enum name in the emitted C
  bool visible = false;
  bool named = false;
  bool supertype = false;
  uint16_t public_symbol = 0;
};

struct FieldEntry {
  uint16_t field = 0;
  uint8_t child_index = 0;
  bool inherited = false;
  friend auto operator<=>(const FieldEntry&, const FieldEntry&) = default;
};

struct LexModeEntry {
  uint16_t lex_state = 0;
  uint16_t external_lex_state = 0;
};

// The tables in the runtime's encoding.
struct Language {
  std::string name;
  uint32_t symbol_count = 0;  // without the alias symbols
  uint32_t alias_count = 0;
  uint32_t token_count = 0;
  uint32_t external_token_count = 0;
  uint32_t state_count = 0;
  uint32_t large_state_count = 0;
  uint16_t max_alias_sequence_length = 0;
  std::vector<LanguageSymbol> symbols;  // symbol_count + alias_count
  std::vector<std::string> field_names; // [0] unused
  std::vector<std::vector<FieldEntry>> field_maps;    // per production id, sorted
  std::vector<std::vector<uint16_t>> alias_sequences; // per production id, max_alias_sequence_length each
  std::vector<uint16_t> alias_map;
  // Actions: entry headers and actions, as the emitter spells them.
  struct ActionList {
    bool reusable = false;
    std::vector<ParseAction> actions;
  };
  std::vector<std::pair<uint32_t, ActionList>> action_lists;  // (index, list), index 0 is the empty list
  std::vector<uint16_t> parse_table;               // large_state_count x symbol_count
  std::vector<uint16_t> small_parse_table;
  std::vector<uint32_t> small_parse_table_map;
  std::vector<LexModeEntry> lex_modes;
  std::vector<std::vector<bool>> external_states; // [0] all false
  std::vector<uint16_t> external_symbol_map;
  std::vector<uint16_t> primary_state_ids;
  uint16_t keyword_capture_token = 0;
  LexTables lex;
  std::vector<std::string> token_c_names;  // per lexical variable
  // Reduce actions reference these; filled from the productions.
  std::vector<uint16_t> production_symbol;  // per table production: the reduced symbol
  std::vector<uint16_t> production_id;      // per table production
  std::vector<int16_t> production_dynamic_precedence;
  std::vector<uint8_t> production_child_count;
};

// Builds the whole language and checks its tables; throws GrammarError.
Language build_language(const PreparedGrammar& grammar);

// The value the runtime reads for (state, symbol): an action index for a
// token, a state for a non-terminal, 0 for none.
uint16_t language_lookup(const Language& language, uint32_t state, uint32_t symbol);

// The C unit of a language.
std::string emit_language(const Language& language);

}  // namespace vorn::grammargen
