#pragma once

// LR parse tables: LR(1) item sets whose states are merged by core wherever
// the merge cannot add a conflict, precedence and associativity resolution,
// and declared conflicts kept as several actions in one cell.

#include <string>
#include <vector>

#include "tools/grammargen/prepare.h"

namespace vorn::grammargen {

enum class ActionType { shift, reduce, accept, recover };

struct ParseAction {
  ActionType type = ActionType::shift;
  int state = 0;            // shift: the target state
  bool extra = false;       // shift of an extra token: the state stays
  bool repetition = false;  // shift kept beside the reduce that ends a repetition
  int production = -1;      // reduce: index into ParseTable::productions
  friend bool operator==(const ParseAction&, const ParseAction&) = default;
};

// A production of the table: `lhs` indexes SyntaxGrammar::variables.
struct TableProduction {
  int lhs = 0;
  const Production* production = nullptr;
};

struct TableState {
  // Per token id (0 end, 1.. terminals, then externals): the actions, reduces
  // first, the shift last. Empty for none.
  std::vector<std::vector<ParseAction>> actions;
  std::vector<int> gotos;  // per non-terminal: the state after it, 0 for none
  int core = 0;            // states with equal item cores share it
};

struct ParseTable {
  int token_count = 0;  // 1 + terminals + externals
  std::vector<TableProduction> productions;
  std::vector<TableState> states;  // 0 the error state, 1 the start state
};

// The token id of a terminal, external or end symbol.
int token_id(const PreparedGrammar& grammar, Symbol symbol);

// Throws GrammarError listing every conflict that precedence does not resolve
// and the grammar does not declare, with the rules and lookahead involved.
ParseTable build_parse_table(const PreparedGrammar& grammar);

}  // namespace vorn::grammargen
