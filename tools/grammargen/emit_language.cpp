#include "tools/grammargen/emit_language.h"

#include <algorithm>
#include <cstring>
#include <functional>
#include <map>
#include <set>

#include "tools/grammargen/emit_lex.h"

namespace vorn::grammargen {

namespace {

bool kind_visible(VariableKind k) { return k == VariableKind::named || k == VariableKind::anonymous; }
bool kind_named(VariableKind k) { return k == VariableKind::named || k == VariableKind::hidden; }

bool is_c_identifier(const std::string& s) {
  if (s.empty() || (s[0] >= '0' && s[0] <= '9')) return false;
  for (char c : s)
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_')) return false;
  return true;
}

class LanguageBuilder {
 public:
  explicit LanguageBuilder(const PreparedGrammar& g) : g_(g), table_(build_parse_table(g)) {}

  Language run() {
    if (!is_c_identifier(g_.name)) throw GrammarError("grammar name `" + g_.name + "` is no C identifier");
    L_.name = g_.name;
    symbols();
    fields_and_aliases();
    order_states();
    lex_modes();
    encode();
    check();
    return std::move(L_);
  }

 private:
  void symbols() {
    const auto& lex = g_.lexical.variables;
    const SyntaxGrammar& syn = g_.syntax;
    L_.token_count = uint32_t(table_.token_count);
    L_.external_token_count = uint32_t(syn.external_tokens.size());
    L_.symbol_count = L_.token_count + uint32_t(syn.variables.size());
    if (L_.symbol_count > 0xFF00) throw GrammarError("too many symbols");
    taken_ = {"ts_builtin_sym_end"};
    auto unique = [this](const std::string& base) {
      std::string name = base;
      for (int n = 2; taken_.count(name); ++n) name = base + std::to_string(n);
      taken_.insert(name);
      return name;
    };
    L_.symbols.push_back({"end", "ts_builtin_sym_end", false, true, false, 0});
    L_.token_c_names = terminal_c_names(g_.lexical, {"ts_builtin_sym_end"});
    for (size_t i = 0; i < lex.size(); ++i) {
      taken_.insert(L_.token_c_names[i]);
      L_.symbols.push_back({lex[i].name, L_.token_c_names[i], kind_visible(lex[i].kind), kind_named(lex[i].kind), false, 0});
    }
    for (const ExternalToken& e : syn.external_tokens)
      L_.symbols.push_back({e.name, unique(symbol_c_name(e.name, e.kind)), kind_visible(e.kind), kind_named(e.kind), false, 0});
    for (const SyntaxVariable& v : syn.variables)
      L_.symbols.push_back({v.name, unique(symbol_c_name(v.name, v.kind)), kind_visible(v.kind), kind_named(v.kind), v.supertype, 0});
    c_name_unique_ = std::move(unique);
  }

  uint16_t alias_symbol(const std::string& name, bool named) {
    auto key = std::make_pair(name, named);
    auto it = aliases_.find(key);
    if (it != aliases_.end()) return it->second;
    uint16_t symbol = 0;
    for (uint32_t s = 1; s < L_.symbol_count && !symbol; ++s)
      if (L_.symbols[s].visible && L_.symbols[s].named == named && L_.symbols[s].name == name) symbol = uint16_t(s);
    if (!symbol) {
      symbol = uint16_t(L_.symbols.size());
      std::string c = "alias_" + symbol_c_name(name, named ? VariableKind::named : VariableKind::anonymous);
      L_.symbols.push_back({name, c_name_unique_(c), true, named, false, 0});
      ++L_.alias_count;
    }
    aliases_.emplace(key, symbol);
    return symbol;
  }

  void fields_and_aliases() {
    const SyntaxGrammar& syn = g_.syntax;
    std::set<std::string> names;
    size_t longest = 1;
    for (const TableProduction& p : table_.productions) {
      longest = std::max(longest, p.production->steps.size());
      for (const ProductionStep& s : p.production->steps) {
        if (!s.field.empty()) names.insert(s.field);
        if (!s.alias.empty()) alias_symbol(s.alias, s.alias_named);
      }
    }
    L_.max_alias_sequence_length = uint16_t(longest);
    L_.field_names.push_back("");
    std::map<std::string, uint16_t> field_id;
    for (const std::string& n : names) {
      if (!is_c_identifier(n)) throw GrammarError("field name `" + n + "` is no C identifier");
      field_id[n] = uint16_t(L_.field_names.size());
      L_.field_names.push_back(n);
    }

    // Fields a hidden node lends its visible parent.
    auto hidden_step = [&](const ProductionStep& s) {
      return s.symbol.type == SymbolType::non_terminal && s.alias.empty() &&
             !kind_visible(syn.variables[size_t(s.symbol.index)].kind);
    };
    std::vector<std::set<uint16_t>> fields_of(syn.variables.size());
    for (bool changed = true; changed;) {
      changed = false;
      for (const TableProduction& p : table_.productions) {
        std::set<uint16_t>& own = fields_of[size_t(p.lhs)];
        size_t before = own.size();
        for (const ProductionStep& s : p.production->steps) {
          if (!s.field.empty()) own.insert(field_id[s.field]);
          if (hidden_step(s)) {
            const std::set<uint16_t>& inner = fields_of[size_t(s.symbol.index)];
            own.insert(inner.begin(), inner.end());
          }
        }
        if (own.size() != before) changed = true;
      }
    }

    std::map<std::pair<std::vector<uint16_t>, std::vector<FieldEntry>>, uint16_t> ids;
    ids[{}] = 0;
    L_.field_maps.push_back({});
    L_.alias_sequences.push_back({});
    for (const TableProduction& p : table_.productions) {
      const auto& steps = p.production->steps;
      std::vector<uint16_t> seq(steps.size(), 0);
      std::vector<FieldEntry> entries;
      for (size_t i = 0; i < steps.size(); ++i) {
        const ProductionStep& s = steps[i];
        if (!s.alias.empty()) seq[i] = alias_symbol(s.alias, s.alias_named);
        if (!s.field.empty()) entries.push_back({field_id[s.field], uint8_t(i), false});
        if (hidden_step(s))
          for (uint16_t f : fields_of[size_t(s.symbol.index)]) entries.push_back({f, uint8_t(i), true});
      }
      while (!seq.empty() && seq.back() == 0) seq.pop_back();
      std::sort(entries.begin(), entries.end());
      entries.erase(std::unique(entries.begin(), entries.end()), entries.end());
      auto [it, added] = ids.emplace(std::make_pair(seq, entries), uint16_t(L_.field_maps.size()));
      if (added) {
        L_.field_maps.push_back(entries);
        L_.alias_sequences.push_back(seq);
      }
      L_.production_id.push_back(it->second);
      L_.production_symbol.push_back(uint16_t(L_.token_count + uint32_t(p.lhs)));
      L_.production_child_count.push_back(uint8_t(steps.size()));
      int dyn = p.production->dynamic_precedence;
      if (dyn < -32768 || dyn > 32767) throw GrammarError("dynamic precedence out of range");
      L_.production_dynamic_precedence.push_back(int16_t(dyn));
    }
    for (auto& seq : L_.alias_sequences) seq.resize(L_.max_alias_sequence_length, 0);

    // Aliases per original symbol, for queries.
    std::map<uint16_t, std::set<uint16_t>> by_original;
    std::set<uint16_t> plain;
    for (const TableProduction& p : table_.productions)
      for (const ProductionStep& s : p.production->steps) {
        uint16_t original = s.symbol.type == SymbolType::non_terminal ? uint16_t(L_.token_count + uint32_t(s.symbol.index))
                                                                       : uint16_t(token_id(g_, s.symbol));
        if (s.alias.empty()) plain.insert(original);
        else by_original[original].insert(alias_symbol(s.alias, s.alias_named));
      }
    // Public symbols: the first symbol with the same name and kind.
    for (size_t s = 0; s < L_.symbols.size(); ++s) {
      L_.symbols[s].public_symbol = uint16_t(s);
      if (!L_.symbols[s].visible) continue;
      for (size_t o = 0; o < s; ++o)
        if (L_.symbols[o].visible && L_.symbols[o].named == L_.symbols[s].named && L_.symbols[o].name == L_.symbols[s].name) {
          L_.symbols[s].public_symbol = uint16_t(o);
          break;
        }
    }
    for (auto& [original, set] : by_original) {
      std::set<uint16_t> all = set;
      if (plain.count(original)) all.insert(L_.symbols[original].public_symbol);
      L_.alias_map.push_back(original);
      L_.alias_map.push_back(uint16_t(all.size()));
      for (uint16_t a : all) L_.alias_map.push_back(a);
    }
    L_.alias_map.push_back(0);
  }

  // Large states first (the error and start states always), small states after.
  void order_states() {
    size_t n = table_.states.size();
    if (n > 0xFFFF) throw GrammarError("more parse states than a TSStateId holds");
    std::vector<int> large, small;
    for (size_t s = 0; s < n; ++s) {
      const TableState& st = table_.states[s];
      size_t entries = 0;
      for (const auto& a : st.actions) entries += !a.empty();
      for (int g : st.gotos) entries += g != 0;
      if (s < 2 || entries > 40) large.push_back(int(s));
      else small.push_back(int(s));
    }
    new_id_.assign(n, 0);
    old_id_.clear();
    for (int s : large) {
      new_id_[size_t(s)] = int(old_id_.size());
      old_id_.push_back(s);
    }
    for (int s : small) {
      new_id_[size_t(s)] = int(old_id_.size());
      old_id_.push_back(s);
    }
    L_.state_count = uint32_t(n);
    L_.large_state_count = uint32_t(large.size());
  }

  void lex_modes() {
    const size_t terminals = g_.lexical.variables.size();
    std::map<std::vector<Symbol>, int> mode_index;
    std::vector<std::vector<Symbol>> modes;
    std::vector<int> state_mode;
    std::map<std::vector<bool>, uint16_t> external_index;
    L_.external_states.push_back(std::vector<bool>(L_.external_token_count, false));
    external_index[L_.external_states[0]] = 0;
    for (size_t id = 0; id < old_id_.size(); ++id) {
      const TableState& st = table_.states[size_t(old_id_[id])];
      std::vector<Symbol> mode;
      if (!st.actions[0].empty()) mode.push_back({SymbolType::end, 0});
      for (size_t t = 0; t < terminals; ++t)
        if (!st.actions[t + 1].empty()) mode.push_back({SymbolType::terminal, int(t)});
      auto [it, added] = mode_index.emplace(mode, int(modes.size()));
      if (added) modes.push_back(mode);
      state_mode.push_back(it->second);
      std::vector<bool> ext(L_.external_token_count, false);
      for (size_t e = 0; e < L_.external_token_count; ++e) ext[e] = !st.actions[1 + terminals + e].empty();
      auto [eit, eadded] = external_index.emplace(ext, uint16_t(L_.external_states.size()));
      if (eadded) L_.external_states.push_back(ext);
      L_.lex_modes.push_back({0, eit->second});
    }
    L_.lex = build_lex_tables(g_, modes);
    for (size_t id = 0; id < L_.lex_modes.size(); ++id)
      L_.lex_modes[id].lex_state = uint16_t(L_.lex.mode_start[size_t(state_mode[id])]);
    for (const ExternalToken& e : g_.syntax.external_tokens)
      L_.external_symbol_map.push_back(uint16_t(token_id(g_, {SymbolType::external, int(&e - g_.syntax.external_tokens.data())})));
    if (g_.syntax.has_word) L_.keyword_capture_token = uint16_t(token_id(g_, g_.syntax.word_token));
  }

  ParseAction mapped(ParseAction a) const {
    if (a.type == ActionType::shift && !a.extra) a.state = new_id_[size_t(a.state)];
    return a;
  }

  void encode() {
    std::map<std::vector<std::pair<int, int>>, uint32_t> list_index;  // flattened action keys
    uint32_t next_index = 1;
    L_.action_lists.push_back({0, {}});
    auto key_of = [](const std::vector<ParseAction>& actions) {
      std::vector<std::pair<int, int>> key;
      for (const ParseAction& a : actions) {
        key.push_back({int(a.type) | (a.extra ? 16 : 0) | (a.repetition ? 32 : 0), a.state});
        key.push_back({a.production, 0});
      }
      return key;
    };
    values_.assign(L_.state_count, std::vector<uint16_t>(L_.symbol_count, 0));
    for (size_t id = 0; id < old_id_.size(); ++id) {
      const TableState& st = table_.states[size_t(old_id_[id])];
      for (size_t t = 0; t < st.actions.size(); ++t) {
        if (st.actions[t].empty()) continue;
        std::vector<ParseAction> actions;
        for (const ParseAction& a : st.actions[t]) actions.push_back(mapped(a));
        if (actions.size() > 255) throw GrammarError("more than 255 actions in one cell");
        auto [it, added] = list_index.emplace(key_of(actions), next_index);
        if (added) {
          L_.action_lists.push_back({next_index, {false, actions}});
          next_index += 1 + uint32_t(actions.size());
          if (next_index > 0xFFFF) throw GrammarError("more parse actions than the table's 16-bit indexes reach");
        }
        values_[id][t] = uint16_t(it->second);
      }
      for (size_t v = 0; v < st.gotos.size(); ++v)
        if (st.gotos[v]) values_[id][L_.token_count + v] = uint16_t(new_id_[size_t(st.gotos[v])]);
      L_.primary_state_ids.push_back(uint16_t(id));
    }
    // Primary states: the first state with the same item core.
    std::map<int, uint16_t> first_of_core;
    for (size_t id = 0; id < old_id_.size(); ++id) {
      const TableState& st = table_.states[size_t(old_id_[id])];
      if (id == 0) continue;
      auto [it, added] = first_of_core.emplace(st.core, uint16_t(id));
      L_.primary_state_ids[id] = it->second;
    }

    L_.parse_table.assign(size_t(L_.large_state_count) * L_.symbol_count, 0);
    for (size_t id = 0; id < L_.large_state_count; ++id)
      std::copy(values_[id].begin(), values_[id].end(), L_.parse_table.begin() + long(id * L_.symbol_count));
    std::map<std::vector<uint16_t>, uint32_t> rows;
    for (size_t id = L_.large_state_count; id < L_.state_count; ++id) {
      std::map<uint16_t, std::vector<uint16_t>> groups;
      for (uint32_t s = 0; s < L_.symbol_count; ++s)
        if (values_[id][s]) groups[values_[id][s]].push_back(uint16_t(s));
      std::vector<uint16_t> row{uint16_t(groups.size())};
      for (const auto& [value, syms] : groups) {
        row.push_back(value);
        row.push_back(uint16_t(syms.size()));
        row.insert(row.end(), syms.begin(), syms.end());
      }
      auto [it, added] = rows.emplace(row, uint32_t(L_.small_parse_table.size()));
      if (added) L_.small_parse_table.insert(L_.small_parse_table.end(), row.begin(), row.end());
      L_.small_parse_table_map.push_back(it->second);
    }
  }

  [[noreturn]] void fail(const std::string& what) const {
    throw GrammarError("table check failed for `" + g_.name + "`: " + what);
  }

  // The runtime trusts its tables: check them before anything is written.
  void check() const {
    const Language& L = L_;
    if (L.state_count < 2 || L.large_state_count < 2) fail("no error and start states");
    if (L.symbols.size() != L.symbol_count + L.alias_count) fail("symbol list size");
    for (size_t i = 2; i < L.field_names.size(); ++i)
      if (std::strcmp(L.field_names[i - 1].c_str(), L.field_names[i].c_str()) >= 0) fail("field names out of order");
    for (const auto& map : L.field_maps)
      for (size_t i = 0; i < map.size(); ++i) {
        if (map[i].field == 0 || map[i].field >= L.field_names.size()) fail("field id out of range");
        if (i && !(map[i - 1] < map[i])) fail("field map out of order");
      }
    for (const auto& seq : L.alias_sequences)
      for (uint16_t a : seq)
        if (a >= L.symbols.size()) fail("alias symbol out of range");
    // Decoding every cell gives back what was meant.
    for (uint32_t s = 0; s < L.state_count; ++s)
      for (uint32_t sym = 0; sym < L.symbol_count; ++sym)
        if (language_lookup(L, s, sym) != values_[s][sym])
          fail("state " + std::to_string(s) + " symbol " + std::to_string(sym) + " decodes wrongly");
    std::map<uint32_t, const Language::ActionList*> lists;
    for (const auto& [index, list] : L.action_lists) lists[index] = &list;
    std::vector<std::set<uint32_t>> preds(L.state_count);
    for (uint32_t s = 0; s < L.state_count; ++s) {
      bool any = false;
      for (uint32_t t = 0; t < L.token_count; ++t) {
        uint16_t v = values_[s][t];
        if (!v) continue;
        auto it = lists.find(v);
        if (it == lists.end()) fail("action index " + std::to_string(v) + " starts no list");
        any = true;
        for (const ParseAction& a : it->second->actions) {
          if (a.type == ActionType::shift && !a.extra) {
            if (a.state <= 0 || uint32_t(a.state) >= L.state_count) fail("shift target out of range");
            preds[uint32_t(a.state)].insert(s);
          }
          if (a.type == ActionType::reduce &&
              (a.production < 0 || size_t(a.production) >= L.production_id.size()))
            fail("reduce of an unknown production");
          if (a.type == ActionType::recover && s != 0) fail("recover outside the error state");
        }
      }
      if (!any) fail("state " + std::to_string(s) + " has no actions");
      for (uint32_t n = L.token_count; n < L.symbol_count; ++n) {
        uint16_t v = values_[s][n];
        if (v >= L.state_count) fail("goto out of range");
        if (v) preds[v].insert(s);
      }
      if (L.lex_modes[s].lex_state >= L.lex.main.states.size()) fail("lex state out of range");
      if (L.lex_modes[s].external_lex_state >= L.external_states.size()) fail("external lex state out of range");
      if (L.primary_state_ids[s] > s) fail("primary state after its state");
    }
    // Every reduce finds its goto in each state it can pop back to.
    for (uint32_t s = 1; s < L.state_count; ++s)
      for (uint32_t t = 0; t < L.token_count; ++t) {
        uint16_t v = values_[s][t];
        if (!v) continue;
        for (const ParseAction& a : lists.at(v)->actions) {
          if (a.type != ActionType::reduce) continue;
          uint16_t symbol = L.production_symbol[size_t(a.production)];
          std::set<uint32_t> frontier{s};
          for (int k = 0; k < L.production_child_count[size_t(a.production)]; ++k) {
            std::set<uint32_t> back;
            for (uint32_t x : frontier) back.insert(preds[x].begin(), preds[x].end());
            frontier = std::move(back);
          }
          for (uint32_t p : frontier)
            if (!values_[p][symbol])
              fail("state " + std::to_string(p) + " has no goto for `" + L.symbols[symbol].name + "` reduced in state " +
                   std::to_string(s));
        }
      }
    if (L.keyword_capture_token && L.keyword_capture_token >= L.token_count) fail("keyword token is no token");
  }

  const PreparedGrammar& g_;
  ParseTable table_;
  Language L_;
  std::map<std::pair<std::string, bool>, uint16_t> aliases_;
  std::set<std::string> taken_;
  std::function<std::string(const std::string&)> c_name_unique_;
  std::vector<int> new_id_;
  std::vector<int> old_id_;
  std::vector<std::vector<uint16_t>> values_;
};

std::string num(long v) { return std::to_string(v); }

const char* yes(bool b) { return b ? "true" : "false"; }

}  // namespace

uint16_t language_lookup(const Language& L, uint32_t state, uint32_t symbol) {
  if (state < L.large_state_count) return L.parse_table[size_t(state) * L.symbol_count + symbol];
  const uint16_t* data = &L.small_parse_table[L.small_parse_table_map[state - L.large_state_count]];
  uint16_t groups = *data++;
  for (uint16_t g = 0; g < groups; ++g) {
    uint16_t value = *data++;
    uint16_t count = *data++;
    for (uint16_t i = 0; i < count; ++i)
      if (*data++ == symbol) return value;
  }
  return 0;
}

Language build_language(const PreparedGrammar& grammar) { return LanguageBuilder(grammar).run(); }

std::string emit_language(const Language& L) {
  const auto& sy = L.symbols;
  auto sym = [&](uint32_t s) { return sy[s].c_name; };
  std::string o;
  o += "/* Generated by vorn_grammargen from the grammar `" + L.name + "`. Do not edit. */\n";
  o += "#include <tree_sitter/parser.h>\n\n";
  o += "#define LANGUAGE_VERSION 14\n";
  o += "#define STATE_COUNT " + num(L.state_count) + "\n";
  o += "#define LARGE_STATE_COUNT " + num(L.large_state_count) + "\n";
  o += "#define SYMBOL_COUNT " + num(L.symbol_count) + "\n";
  o += "#define ALIAS_COUNT " + num(L.alias_count) + "\n";
  o += "#define TOKEN_COUNT " + num(L.token_count) + "\n";
  o += "#define EXTERNAL_TOKEN_COUNT " + num(L.external_token_count) + "\n";
  o += "#define FIELD_COUNT " + num(long(L.field_names.size()) - 1) + "\n";
  o += "#define MAX_ALIAS_SEQUENCE_LENGTH " + num(L.max_alias_sequence_length) + "\n";
  o += "#define PRODUCTION_ID_COUNT " + num(long(L.field_maps.size())) + "\n\n";

  o += "enum {\n";
  for (size_t s = 1; s < sy.size(); ++s) o += "  " + sy[s].c_name + " = " + num(long(s)) + ",\n";
  o += "};\n\n";

  o += "static const char * const ts_symbol_names[] = {\n";
  for (size_t s = 0; s < sy.size(); ++s) o += "  [" + sym(uint32_t(s)) + "] = " + c_string_literal(sy[s].name) + ",\n";
  o += "};\n\n";

  o += "static const TSSymbol ts_symbol_map[] = {\n";
  for (size_t s = 0; s < sy.size(); ++s) o += "  [" + sym(uint32_t(s)) + "] = " + sym(sy[s].public_symbol) + ",\n";
  o += "};\n\n";

  o += "static const TSSymbolMetadata ts_symbol_metadata[] = {\n";
  for (size_t s = 0; s < sy.size(); ++s) {
    o += "  [" + sym(uint32_t(s)) + "] = {\n    .visible = " + yes(sy[s].visible) + ",\n    .named = " + yes(sy[s].named) + ",\n";
    if (sy[s].supertype) o += "    .supertype = true,\n";
    o += "  },\n";
  }
  o += "};\n\n";

  bool has_fields = L.field_names.size() > 1;
  if (has_fields) {
    o += "enum {\n";
    for (size_t f = 1; f < L.field_names.size(); ++f) o += "  field_" + L.field_names[f] + " = " + num(long(f)) + ",\n";
    o += "};\n\n";
    o += "static const char * const ts_field_names[] = {\n  [0] = NULL,\n";
    for (size_t f = 1; f < L.field_names.size(); ++f)
      o += "  [field_" + L.field_names[f] + "] = " + c_string_literal(L.field_names[f]) + ",\n";
    o += "};\n\n";
    std::string slices = "static const TSFieldMapSlice ts_field_map_slices[PRODUCTION_ID_COUNT] = {\n";
    std::string entries = "static const TSFieldMapEntry ts_field_map_entries[] = {\n";
    size_t at = 0;
    for (size_t p = 0; p < L.field_maps.size(); ++p) {
      const auto& map = L.field_maps[p];
      if (map.empty()) continue;
      slices += "  [" + num(long(p)) + "] = {.index = " + num(long(at)) + ", .length = " + num(long(map.size())) + "},\n";
      entries += "  [" + num(long(at)) + "] =\n";
      for (const FieldEntry& e : map)
        entries += "    {.field_id = field_" + L.field_names[e.field] + ", .child_index = " + num(e.child_index) +
                   (e.inherited ? ", .inherited = true" : "") + "},\n";
      at += map.size();
    }
    o += slices + "};\n\n" + entries + "};\n\n";
  }

  o += "static const TSSymbol ts_alias_sequences[PRODUCTION_ID_COUNT][MAX_ALIAS_SEQUENCE_LENGTH] = {\n  [0] = {0},\n";
  for (size_t p = 1; p < L.alias_sequences.size(); ++p) {
    std::string row;
    for (size_t i = 0; i < L.alias_sequences[p].size(); ++i)
      if (L.alias_sequences[p][i]) row += "    [" + num(long(i)) + "] = " + sym(L.alias_sequences[p][i]) + ",\n";
    if (!row.empty()) o += "  [" + num(long(p)) + "] = {\n" + row + "  },\n";
  }
  o += "};\n\n";

  o += "static const uint16_t ts_non_terminal_alias_map[] = {\n";
  for (size_t i = 0; i + 1 < L.alias_map.size();) {
    uint16_t count = L.alias_map[i + 1];
    o += "  " + sym(L.alias_map[i]) + ", " + num(count) + ",\n   ";
    for (uint16_t k = 0; k < count; ++k) o += " " + sym(L.alias_map[i + 2 + k]) + ",";
    o += "\n";
    i += 2 + count;
  }
  o += "  0,\n};\n\n";

  o += "static const TSStateId ts_primary_state_ids[STATE_COUNT] = {\n";
  for (size_t s = 0; s < L.primary_state_ids.size(); ++s)
    o += "  [" + num(long(s)) + "] = " + num(L.primary_state_ids[s]) + ",\n";
  o += "};\n\n";

  emit_lex_function(o, "static bool ts_lex(TSLexer *lexer, TSStateId state)", L.lex.main, L.token_c_names,
                    "ts_builtin_sym_end");
  o += "\n";
  emit_lex_function(o, "static bool ts_lex_keywords(TSLexer *lexer, TSStateId state)", L.lex.keywords, L.token_c_names,
                    "ts_builtin_sym_end");
  o += "\n";

  o += "static const TSLexMode ts_lex_modes[STATE_COUNT] = {\n";
  for (size_t s = 0; s < L.lex_modes.size(); ++s) {
    o += "  [" + num(long(s)) + "] = {.lex_state = " + num(L.lex_modes[s].lex_state);
    if (L.lex_modes[s].external_lex_state) o += ", .external_lex_state = " + num(L.lex_modes[s].external_lex_state);
    o += "},\n";
  }
  o += "};\n\n";

  auto value_text = [&](uint32_t symbol, uint16_t v) {
    return (symbol < L.token_count ? "ACTIONS(" : "STATE(") + num(v) + ")";
  };
  o += "static const uint16_t ts_parse_table[LARGE_STATE_COUNT][SYMBOL_COUNT] = {\n";
  for (uint32_t s = 0; s < L.large_state_count; ++s) {
    o += "  [" + num(s) + "] = {\n";
    for (uint32_t k = 0; k < L.symbol_count; ++k) {
      uint16_t v = L.parse_table[size_t(s) * L.symbol_count + k];
      if (v) o += "    [" + sym(k) + "] = " + value_text(k, v) + ",\n";
    }
    o += "  },\n";
  }
  o += "};\n\n";

  o += "static const uint16_t ts_small_parse_table[] = {\n";
  if (L.small_parse_table.empty()) o += "  0,\n";
  for (size_t i = 0; i < L.small_parse_table.size();) {
    uint16_t groups = L.small_parse_table[i];
    o += "  [" + num(long(i)) + "] = " + num(groups) + ",\n";
    ++i;
    for (uint16_t g = 0; g < groups; ++g) {
      uint16_t value = L.small_parse_table[i];
      uint16_t count = L.small_parse_table[i + 1];
      uint32_t first = L.small_parse_table[i + 2];
      o += "    " + value_text(first, value) + ", " + num(count) + ",\n     ";
      for (uint16_t k = 0; k < count; ++k) o += " " + sym(L.small_parse_table[i + 2 + k]) + ",";
      o += "\n";
      i += 2 + count;
    }
  }
  o += "};\n\n";

  o += "static const uint32_t ts_small_parse_table_map[] = {\n";
  if (L.small_parse_table_map.empty()) o += "  0,\n";
  for (size_t i = 0; i < L.small_parse_table_map.size(); ++i)
    o += "  [SMALL_STATE(" + num(long(i + L.large_state_count)) + ")] = " + num(L.small_parse_table_map[i]) + ",\n";
  o += "};\n\n";

  o += "static const TSParseActionEntry ts_parse_actions[] = {\n";
  for (const auto& [index, list] : L.action_lists) {
    o += "  [" + num(index) + "] = {.entry = {.count = " + num(long(list.actions.size())) +
         ", .reusable = " + yes(list.reusable) + "}},";
    for (const ParseAction& a : list.actions) {
      switch (a.type) {
        case ActionType::shift:
          if (a.extra) o += " SHIFT_EXTRA(),";
          else if (a.repetition) o += " SHIFT_REPEAT(" + num(a.state) + "),";
          else o += " SHIFT(" + num(a.state) + "),";
          break;
        case ActionType::reduce: {
          size_t p = size_t(a.production);
          o += " REDUCE(" + sym(L.production_symbol[p]) + ", " + num(L.production_child_count[p]);
          if (L.production_dynamic_precedence[p]) o += ", .dynamic_precedence = " + num(L.production_dynamic_precedence[p]);
          if (L.production_id[p]) o += ", .production_id = " + num(L.production_id[p]);
          o += "),";
          break;
        }
        case ActionType::accept: o += " ACCEPT_INPUT(),"; break;
        case ActionType::recover: o += " RECOVER(),"; break;
      }
    }
    o += "\n";
  }
  o += "};\n\n";

  std::string prefix = "tree_sitter_" + L.name;
  if (L.external_token_count) {
    o += "enum {\n";
    for (size_t e = 0; e < L.external_token_count; ++e)
      o += "  ts_external_token_" + sym(L.external_symbol_map[e]) + " = " + num(long(e)) + ",\n";
    o += "};\n\n";
    o += "static const TSSymbol ts_external_scanner_symbol_map[EXTERNAL_TOKEN_COUNT] = {\n";
    for (size_t e = 0; e < L.external_token_count; ++e)
      o += "  [ts_external_token_" + sym(L.external_symbol_map[e]) + "] = " + sym(L.external_symbol_map[e]) + ",\n";
    o += "};\n\n";
    o += "static const bool ts_external_scanner_states[" + num(long(L.external_states.size())) +
         "][EXTERNAL_TOKEN_COUNT] = {\n";
    for (size_t r = 1; r < L.external_states.size(); ++r) {
      o += "  [" + num(long(r)) + "] = {\n";
      for (size_t e = 0; e < L.external_token_count; ++e)
        if (L.external_states[r][e]) o += "    [ts_external_token_" + sym(L.external_symbol_map[e]) + "] = true,\n";
      o += "  },\n";
    }
    o += "};\n\n";
    o += "#ifdef __cplusplus\nextern \"C\" {\n#endif\n";
    o += "void *" + prefix + "_external_scanner_create(void);\n";
    o += "void " + prefix + "_external_scanner_destroy(void *);\n";
    o += "bool " + prefix + "_external_scanner_scan(void *, TSLexer *, const bool *);\n";
    o += "unsigned " + prefix + "_external_scanner_serialize(void *, char *);\n";
    o += "void " + prefix + "_external_scanner_deserialize(void *, const char *, unsigned);\n";
    o += "#ifdef __cplusplus\n}\n#endif\n\n";
  }

  o += "#ifdef __cplusplus\nextern \"C\" {\n#endif\n";
  o += "__attribute__((visibility(\"default\"))) const TSLanguage *" + prefix + "(void);\n";
  o += "const TSLanguage *" + prefix + "(void) {\n";
  o += "  static const TSLanguage language = {\n";
  o += "    .version = LANGUAGE_VERSION,\n";
  o += "    .symbol_count = SYMBOL_COUNT,\n";
  o += "    .alias_count = ALIAS_COUNT,\n";
  o += "    .token_count = TOKEN_COUNT,\n";
  o += "    .external_token_count = EXTERNAL_TOKEN_COUNT,\n";
  o += "    .state_count = STATE_COUNT,\n";
  o += "    .large_state_count = LARGE_STATE_COUNT,\n";
  o += "    .production_id_count = PRODUCTION_ID_COUNT,\n";
  o += "    .field_count = FIELD_COUNT,\n";
  o += "    .max_alias_sequence_length = MAX_ALIAS_SEQUENCE_LENGTH,\n";
  o += "    .parse_table = &ts_parse_table[0][0],\n";
  o += "    .small_parse_table = ts_small_parse_table,\n";
  o += "    .small_parse_table_map = ts_small_parse_table_map,\n";
  o += "    .parse_actions = ts_parse_actions,\n";
  o += "    .symbol_names = ts_symbol_names,\n";
  if (has_fields) {
    o += "    .field_names = ts_field_names,\n";
    o += "    .field_map_slices = ts_field_map_slices,\n";
    o += "    .field_map_entries = ts_field_map_entries,\n";
  }
  o += "    .symbol_metadata = ts_symbol_metadata,\n";
  o += "    .public_symbol_map = ts_symbol_map,\n";
  o += "    .alias_map = ts_non_terminal_alias_map,\n";
  o += "    .alias_sequences = &ts_alias_sequences[0][0],\n";
  o += "    .lex_modes = ts_lex_modes,\n";
  o += "    .lex_fn = ts_lex,\n";
  o += "    .keyword_lex_fn = ts_lex_keywords,\n";
  o += "    .keyword_capture_token = " + (L.keyword_capture_token ? sym(L.keyword_capture_token) : std::string("0")) + ",\n";
  if (L.external_token_count) {
    o += "    .external_scanner = {\n";
    o += "      &ts_external_scanner_states[0][0],\n";
    o += "      ts_external_scanner_symbol_map,\n";
    o += "      " + prefix + "_external_scanner_create,\n";
    o += "      " + prefix + "_external_scanner_destroy,\n";
    o += "      " + prefix + "_external_scanner_scan,\n";
    o += "      " + prefix + "_external_scanner_serialize,\n";
    o += "      " + prefix + "_external_scanner_deserialize,\n";
    o += "    },\n";
  }
  o += "    .primary_state_ids = ts_primary_state_ids,\n";
  o += "  };\n  return &language;\n}\n";
  o += "#ifdef __cplusplus\n}\n#endif\n";
  return o;
}

}  // namespace vorn::grammargen
