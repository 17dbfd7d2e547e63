#include "tools/grammargen/emit_lex.h"

#include <set>

namespace vorn::grammargen {

namespace {

const char* punctuation_name(int32_t c) {
  switch (c) {
    case '~': return "TILDE"; case '`': return "BQUOTE"; case '!': return "BANG"; case '@': return "AT";
    case '#': return "POUND"; case '$': return "DOLLAR"; case '%': return "PERCENT"; case '^': return "CARET";
    case '&': return "AMP"; case '*': return "STAR"; case '(': return "LPAREN"; case ')': return "RPAREN";
    case '-': return "DASH"; case '+': return "PLUS"; case '=': return "EQ"; case '{': return "LBRACE";
    case '}': return "RBRACE"; case '[': return "LBRACK"; case ']': return "RBRACK"; case '\\': return "BSLASH";
    case '|': return "PIPE"; case ':': return "COLON"; case ';': return "SEMI"; case '"': return "DQUOTE";
    case '\'': return "SQUOTE"; case '<': return "LT"; case '>': return "GT"; case ',': return "COMMA";
    case '.': return "DOT"; case '?': return "QMARK"; case '/': return "SLASH"; case ' ': return "SPACE";
    case '\n': return "LF"; case '\r': return "CR"; case '\t': return "TAB"; case 0: return "NULL";
    default: return nullptr;
  }
}

bool is_ident_char(int32_t c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

std::string mangle(const std::string& text) {
  std::string out;
  bool last_word = false;
  for (int32_t c : decode_utf8(text)) {
    if (is_ident_char(c)) {
      if (!out.empty() && !last_word) out += '_';
      out += char(c);
      last_word = true;
      continue;
    }
    if (!out.empty()) out += '_';
    const char* name = punctuation_name(c);
    if (name) {
      out += name;
    } else {
      char buf[16];
      snprintf(buf, sizeof buf, "u%04X", unsigned(c));
      out += buf;
    }
    last_word = false;
  }
  return out;
}

std::string char_literal(int32_t c) {
  switch (c) {
    case '\'': return "'\\''";
    case '\\': return "'\\\\'";
    case '\t': return "'\\t'";
    case '\n': return "'\\n'";
    case '\r': return "'\\r'";
    case '\f': return "'\\f'";
    case '\v': return "'\\v'";
    case 0: return "0";
    default: break;
  }
  if (c >= 0x20 && c < 0x7F) return std::string("'") + char(c) + "'";
  char buf[16];
  snprintf(buf, sizeof buf, "%d", int(c));
  return buf;
}

std::string ranges_condition(const CharSet& set) {
  std::string out;
  for (const auto& [lo, hi] : set.ranges) {
    if (!out.empty()) out += " ||\n          ";
    if (lo == hi) {
      out += "lookahead == " + char_literal(lo);
    } else if (hi == lo + 1) {
      out += "lookahead == " + char_literal(lo) + " ||\n          lookahead == " + char_literal(hi);
    } else if (hi == kMaxCodePoint) {
      out += "lookahead >= " + char_literal(lo);
    } else {
      out += "(" + char_literal(lo) + " <= lookahead && lookahead <= " + char_literal(hi) + ")";
    }
  }
  return out;
}

// At the end of input the runtime reports lookahead 0: a set holding 0 must not
// match there. A set reaching both 0 and the top is written as its complement.
std::string condition(const CharSet& set, bool* uses_eof) {
  bool has_zero = set.contains(0);
  bool has_top = set.contains(kMaxCodePoint);
  std::string cond;
  if (has_zero && has_top) {
    CharSet rest = set.negated();
    cond = rest.empty() ? "true" : "!(" + ranges_condition(rest) + ")";
  } else {
    cond = ranges_condition(set);
  }
  if (has_zero) {
    *uses_eof = true;
    return "!eof && (" + cond + ")";
  }
  return cond;
}

std::string accept_name(int token, const std::vector<std::string>& names, const std::string& end_name) {
  return token == kEndToken ? end_name : names[size_t(token)];
}

}  // namespace

std::string symbol_c_name(const std::string& name, VariableKind kind) {
  switch (kind) {
    case VariableKind::anonymous: return "anon_sym_" + mangle(name);
    case VariableKind::auxiliary: return "aux_sym_" + mangle(name);
    default: return "sym_" + mangle(name);
  }
}

std::vector<std::string> terminal_c_names(const LexicalGrammar& grammar, const std::vector<std::string>& taken) {
  std::set<std::string> used(taken.begin(), taken.end());
  std::vector<std::string> out;
  for (const LexicalVariable& v : grammar.variables) {
    std::string base = symbol_c_name(v.name, v.kind);
    std::string name = base;
    for (int n = 2; used.count(name); ++n) name = base + std::to_string(n);
    used.insert(name);
    out.push_back(name);
  }
  return out;
}

std::string c_string_literal(const std::string& text) {
  std::string out = "\"";
  for (unsigned char c : text) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c < 0x20 || c == 0x7F || c == '?') {
          char buf[8];
          snprintf(buf, sizeof buf, "\\%03o", unsigned(c));
          out += buf;
        } else {
          out += char(c);
        }
    }
  }
  return out + "\"";
}

void emit_lex_function(std::string& out, const std::string& signature, const LexTable& table,
                       const std::vector<std::string>& token_names, const std::string& end_name) {
  if (table.states.empty()) {
    out += signature + " {\n  (void)lexer;\n  (void)state;\n  return false;\n}\n";
    return;
  }
  if (table.states.size() > 0xFFFF) throw GrammarError("lexer has more states than a TSStateId holds");
  std::string body;
  bool uses_eof = false;
  for (size_t i = 0; i < table.states.size(); ++i) {
    const LexState& st = table.states[i];
    body += "    case " + std::to_string(i) + ":\n";
    if (st.accept != kNoToken) body += "      ACCEPT_TOKEN(" + accept_name(st.accept, token_names, end_name) + ");\n";
    if (st.eof_target >= 0) {
      uses_eof = true;
      body += "      if (eof) ADVANCE(" + std::to_string(st.eof_target) + ");\n";
    }
    for (const LexTransition& t : st.transitions) {
      body += "      if (" + condition(t.chars, &uses_eof) + ") ";
      body += (t.skip ? "SKIP(" : "ADVANCE(") + std::to_string(t.target) + ");\n";
    }
    body += "      END_STATE();\n";
  }
  out += signature + " {\n  START_LEXER();\n";
  out += uses_eof ? "  eof = lexer->eof(lexer);\n" : "  (void)eof;\n";
  out += "  switch (state) {\n" + body + "    default:\n      return false;\n  }\n}\n";
}

std::string emit_lexer_unit(const PreparedGrammar& grammar, const LexTables& tables, const std::string& prefix,
                            const std::vector<std::string>& mode_names,
                            const std::vector<std::vector<Symbol>>& modes) {
  const auto& vars = grammar.lexical.variables;
  std::vector<std::string> names = terminal_c_names(grammar.lexical, {"ts_builtin_sym_end"});
  std::string out;
  out += "/* Generated by vorn_grammargen from the grammar `" + grammar.name + "`: lexer only. */\n";
  out += "#include <tree_sitter/parser.h>\n\n";
  out += "enum {\n";
  for (size_t i = 0; i < vars.size(); ++i) out += "  " + names[i] + " = " + std::to_string(i + 1) + ",\n";
  out += "};\n\n";
  size_t count = vars.size() + 1;
  out += "const uint16_t " + prefix + "_symbol_count = " + std::to_string(count) + ";\n";
  out += "const char *const " + prefix + "_symbol_names[] = {\n  \"end\",\n";
  for (const LexicalVariable& v : vars) out += "  " + c_string_literal(v.name) + ",\n";
  out += "};\n";
  out += "const TSSymbol " + prefix + "_keyword_capture_token = " +
         (tables.word_token >= 0 ? names[size_t(tables.word_token)] : std::string("0")) + ";\n";
  out += "const uint16_t " + prefix + "_lex_mode_count = " + std::to_string(modes.size()) + ";\n";
  out += "const char *const " + prefix + "_lex_mode_names[] = {\n";
  for (const std::string& n : mode_names) out += "  " + c_string_literal(n) + ",\n";
  out += "};\n";
  out += "const TSStateId " + prefix + "_lex_mode_starts[] = {";
  for (size_t i = 0; i < tables.mode_start.size(); ++i) out += (i ? ", " : "") + std::to_string(tables.mode_start[i]);
  out += "};\n";
  out += "const bool " + prefix + "_lex_mode_valid[] = {\n";
  for (const std::vector<Symbol>& mode : modes) {
    std::vector<bool> valid(count, false);
    for (const Symbol& s : mode) {
      if (s.type == SymbolType::end) valid[0] = true;
      if (s.type == SymbolType::terminal) valid[size_t(s.index) + 1] = true;
    }
    for (const Symbol& s : grammar.syntax.extra_symbols)
      if (s.type == SymbolType::terminal) valid[size_t(s.index) + 1] = true;
    out += " ";
    for (size_t i = 0; i < count; ++i) out += std::string(valid[i] ? " 1," : " 0,");
    out += "\n";
  }
  out += "};\n\n";
  emit_lex_function(out, "bool " + prefix + "_lex(TSLexer *lexer, TSStateId state)", tables.main, names,
                    "ts_builtin_sym_end");
  out += "\n";
  emit_lex_function(out, "bool " + prefix + "_lex_keywords(TSLexer *lexer, TSStateId state)", tables.keywords,
                    names, "ts_builtin_sym_end");
  return out;
}

}  // namespace vorn::grammargen
