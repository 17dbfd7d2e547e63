#include <tree_sitter/parser.h>

#include <string>
#include <vector>

#include "core/runtime/vorn.test.h"
#include "tools/grammargen/emit_lex.h"
#include "tools/grammargen/grammars/grammars.h"

// The lexer generated from the lextoy grammar at build time.
extern "C" {
extern const uint16_t lextoy_symbol_count;
extern const char* const lextoy_symbol_names[];
extern const TSSymbol lextoy_keyword_capture_token;
extern const uint16_t lextoy_lex_mode_count;
extern const char* const lextoy_lex_mode_names[];
extern const TSStateId lextoy_lex_mode_starts[];
extern const bool lextoy_lex_mode_valid[];  // lex_mode_count rows of symbol_count flags
bool lextoy_lex(TSLexer* lexer, TSStateId state);
bool lextoy_lex_keywords(TSLexer* lexer, TSStateId state);
}

namespace {

using namespace vorn::grammargen;

constexpr const char* kSuite = "grammargen";

#define CHECK(description, expr) VORN_CHECK(kSuite, description, expr)

// A lexer over UTF-8 text that behaves as the runtime's does for the lexing
// functions: skipping moves the token start, mark_end records the token end.
struct FakeLexer {
  TSLexer api;  // first, so the callbacks can cast back
  std::string text;
  size_t pos = 0;
  size_t token_start = 0;
  size_t token_end = 0;

  static FakeLexer* self(TSLexer* l) { return reinterpret_cast<FakeLexer*>(l); }
  static const FakeLexer* self(const TSLexer* l) { return reinterpret_cast<const FakeLexer*>(l); }

  size_t char_length() const {
    unsigned char c = static_cast<unsigned char>(text[pos]);
    return c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : 4;
  }

  void load() {
    if (pos >= text.size()) {
      api.lookahead = 0;
      return;
    }
    std::vector<int32_t> cps = decode_utf8(text.substr(pos, char_length()));
    api.lookahead = cps[0];
  }

  static void advance(TSLexer* l, bool skip) {
    FakeLexer* f = self(l);
    if (f->pos < f->text.size()) f->pos += f->char_length();
    if (skip) f->token_start = f->pos;
    f->load();
  }
  static void mark_end(TSLexer* l) { self(l)->token_end = self(l)->pos; }
  static uint32_t get_column(TSLexer* l) {
    FakeLexer* f = self(l);
    size_t line = f->text.rfind('\n', f->pos ? f->pos - 1 : 0);
    return uint32_t(line == std::string::npos || f->pos == 0 ? f->pos : f->pos - line - 1);
  }
  static bool at_range_start(const TSLexer*) { return false; }
  static bool eof(const TSLexer* l) { return self(l)->pos >= self(l)->text.size(); }

  explicit FakeLexer(std::string input) : text(std::move(input)) {
    api.advance = &advance;
    api.mark_end = &mark_end;
    api.get_column = &get_column;
    api.is_at_included_range_start = &at_range_start;
    api.eof = &eof;
    reset(0);
  }

  void reset(size_t at) {
    pos = token_start = token_end = at;
    api.result_symbol = 0;
    load();
  }
};

// Lexes the whole input in one mode, as the parser would: the word token is
// run through the keyword lexer and becomes a keyword valid in the mode.
std::string tokenize(int mode, const std::string& input) {
  FakeLexer lexer(input);
  std::string out;
  size_t at = 0;
  for (int guard = 0; guard < 200; ++guard) {
    lexer.reset(at);
    if (!out.empty()) out += "|";
    if (!lextoy_lex(&lexer.api, lextoy_lex_mode_starts[mode])) return out + "ERROR@" + std::to_string(lexer.token_start);
    TSSymbol symbol = lexer.api.result_symbol;
    size_t start = lexer.token_start, end = lexer.token_end;
    if (symbol == lextoy_keyword_capture_token) {
      lexer.reset(start);
      if (lextoy_lex_keywords(&lexer.api, 0) && lexer.token_end == end &&
          lextoy_lex_mode_valid[mode * lextoy_symbol_count + lexer.api.result_symbol])
        symbol = lexer.api.result_symbol;
    }
    if (symbol == 0) return out + "end";
    if (end <= start) return out + "EMPTY@" + std::to_string(start);
    std::string name = lextoy_symbol_names[symbol];
    std::string text = input.substr(start, end - start);
    out += name == text ? text : name + ":" + text;
    at = end;
  }
  return out + "RUNAWAY";
}

int mode_index(const char* name) {
  for (int i = 0; i < lextoy_lex_mode_count; ++i)
    if (std::string(lextoy_lex_mode_names[i]) == name) return i;
  return -1;
}

struct LexCase {
  const char* mode;
  const char* input;
  const char* expected;
};

const LexCase kLexCases[] = {
    // keywords against identifiers
    {"all", "if x in input inputs iffy else", "if|identifier:x|in|input|identifier:inputs|identifier:iffy|else|end"},
    {"no_keywords", "if else input", "identifier:if|identifier:else|identifier:input|end"},
    {"keywords_only", "if in else", "if|identifier:in|else|end"},
    // longest match
    {"all", "a<<=b<<c<=d<e", "identifier:a|<<=|identifier:b|<<|identifier:c|<=|identifier:d|<|identifier:e|end"},
    {"all", "x===y==z=w", "identifier:x|===|identifier:y|==|identifier:z|=|identifier:w|end"},
    {"all", "@end @endx @en", "@end|tag:@endx|tag:@en|end"},
    // backing off to the last accepted end
    {"all", "1..2 1.5", "number:1|..|number:2|float:1.5|end"},
    {"all", "3.", "number:3|ERROR@1"},
    {"all", "/* open", "/|ERROR@1"},
    // lexical precedence: a finished constant stops a longer identifier
    {"all", "ABC ABc Ab A AB1", "constant:ABC|constant:AB|identifier:c|identifier:Ab|identifier:A|constant:AB1|end"},
    // comments are extras, valid everywhere; white space is skipped
    {"all", "a // note\n/* x ** y */b/c",
     "identifier:a|line_comment:// note|block_comment:/* x ** y */|identifier:b|/|identifier:c|end"},
    {"open_paren", " // c\n (", "line_comment:// c|(|end"},
    {"all", "  \n\t ", "end"},
    {"all", "", "end"},
    {"all", "x \xE2\x86\x92 y", "identifier:x|\xE2\x86\x92|identifier:y|end"},
    // immediate tokens never follow skipped white space
    {"after_callee", "((.", "(|(|.|end"},
    {"after_callee", " (", "ERROR@1"},
    {"after_callee", "( (", "(|ERROR@2"},
    {"open_paren", " (", "(|end"},
    // a token of the mode that takes white space keeps it
    {"string", " ab c\\\"d\"", "string_content: ab c|escape_sequence:\\\"|string_content:d|\"|end"},
    {"string", "\"", "\"|end"},
    // a token that is also white space is lexed where valid and skipped elsewhere
    {"lines", "a \n b\n\n", "identifier:a|newline:\n|identifier:b|newline:\n|newline:\n|end"},
    {"all", "a \n b", "identifier:a|identifier:b|end"},
};

void register_tests() {
  vorn::test::register_test("grammargen", "emitted lexer tokenizes the toy inputs", [] {
    for (const LexCase& c : kLexCases) {
      int mode = mode_index(c.mode);
      std::string got = mode < 0 ? std::string("no mode ") + c.mode : tokenize(mode, c.input);
      bool ok = got == c.expected;
      vorn::test::check(kSuite, (std::string(c.mode) + ": " + c.input + " -> " + got).c_str(), c.expected, ok,
                        __FILE__, __LINE__);
    }
  });

  vorn::test::register_test("grammargen", "keywords are the strings the word token matches", [] {
    PreparedGrammar g = prepare(lextoy_grammar());
    Nfa nfa = build_nfa(g.lexical);
    std::vector<std::string> names;
    for (int k : find_keywords(g, nfa)) names.push_back(g.lexical.variables[size_t(k)].name);
    CHECK("four keywords in grammar order", (names == std::vector<std::string>{"if", "in", "else", "input"}));
    LexTables t = build_lex_tables(g, {});
    CHECK("keyword lexer built", !t.keywords.states.empty());
    CHECK("word token is identifier", g.lexical.variables[size_t(t.word_token)].name == "identifier");
  });

  vorn::test::register_test("grammargen", "normalisation", [] {
    Grammar src;
    src.name = "norm";
    src.extras = {pat("\\s"), sym("comment")};
    src.rule("program", seq(repeat(sym("_statement")), optional(str(";"))));
    src.rule("_statement", choice(sym("binary"), sym("list"), sym("value"), sym("named_x")));
    src.rule("binary", prec_left(3, seq(field("left", sym("value")), field("op", choice(str("+"), str("-"))),
                                        field("right", sym("value")))));
    src.rule("list", seq(str("["), repeat(sym("value")), str("]"), repeat1(sym("value"))));
    src.rule("value", choice(sym("number"), alias(sym("word"), "name", true), prec_dynamic(2, str("x"))));
    src.rule("named_x", sym("kw"));
    src.rule("kw", str("x"));
    src.rule("number", pat("\\d+"));
    src.rule("word", pat("[a-z]+"));
    src.rule("comment", token(seq(str("#"), pat(".*"))));
    PreparedGrammar g = prepare(src);
    const auto& vars = g.syntax.variables;
    auto var = [&](const std::string& name) -> const SyntaxVariable* {
      for (const SyntaxVariable& v : vars)
        if (v.name == name) return &v;
      return nullptr;
    };
    auto terminal = [&](const std::string& name) -> int {
      for (size_t i = 0; i < g.lexical.variables.size(); ++i)
        if (g.lexical.variables[i].name == name) return int(i);
      return -1;
    };

    const SyntaxVariable* program = var("program");
    const SyntaxVariable* aux = var("program_repeat1");
    CHECK("program keeps its place", program == &vars[0]);
    CHECK("repeat becomes an auxiliary rule", aux && aux->kind == VariableKind::auxiliary);
    CHECK("optional and repeat give four programs", program && program->productions.size() == 4);
    CHECK("auxiliary rule is aux aux | item",
          aux && aux->productions.size() == 2 && aux->productions[0].steps.size() == 2 &&
              aux->productions[1].steps.size() == 1 &&
              aux->productions[0].steps[0].symbol == (Symbol{SymbolType::non_terminal, int(aux - vars.data())}));
    CHECK("hidden rule", var("_statement") && var("_statement")->kind == VariableKind::hidden);
    const SyntaxVariable* list = var("list");
    int value_repeats = 0;
    for (const SyntaxVariable& v : vars)
      if (v.kind == VariableKind::auxiliary && v.name.rfind("list_repeat", 0) == 0) ++value_repeats;
    CHECK("equal repeat bodies share one auxiliary rule", value_repeats == 1 && list && list->productions.size() == 2);

    const SyntaxVariable* binary = var("binary");
    bool fields_ok = binary && binary->productions.size() == 2;
    if (fields_ok)
      for (const Production& p : binary->productions) {
        fields_ok = fields_ok && p.steps.size() == 3 && p.steps[0].field == "left" && p.steps[1].field == "op" &&
                    p.steps[2].field == "right";
        for (const ProductionStep& s : p.steps)
          fields_ok = fields_ok && s.precedence == 3 && s.associativity == Associativity::left;
      }
    CHECK("fields and left precedence on every step", fields_ok);

    const SyntaxVariable* value = var("value");
    bool alias_ok = false, dynamic_ok = false;
    if (value)
      for (const Production& p : value->productions) {
        if (p.steps.size() == 1 && p.steps[0].alias == "name" && p.steps[0].alias_named &&
            p.steps[0].symbol == (Symbol{SymbolType::terminal, terminal("word")}))
          alias_ok = true;
        if (p.dynamic_precedence == 2) dynamic_ok = true;
      }
    CHECK("alias on a step", alias_ok);
    CHECK("dynamic precedence on the production", dynamic_ok);

    int x = terminal("kw");
    CHECK("a named string rule and the same string elsewhere are one token",
          x >= 0 && terminal("x") < 0 && g.lexical.variables[size_t(x)].kind == VariableKind::named);
    CHECK("comment is a terminal extra",
          g.syntax.extra_symbols.size() == 1 &&
              g.syntax.extra_symbols[0] == (Symbol{SymbolType::terminal, terminal("comment")}));
    CHECK("white space is a separator", g.lexical.separators.size() == 1);
    CHECK("anonymous strings are anonymous tokens",
          terminal("+") >= 0 && g.lexical.variables[size_t(terminal("+"))].kind == VariableKind::anonymous &&
              g.lexical.variables[size_t(terminal("+"))].is_string);
  });

  vorn::test::register_test("grammargen", "inline rules, supertypes, conflicts and externals", [] {
    Grammar src;
    src.name = "inl";
    src.externals = {sym("heredoc")};
    src.inline_rules = {"_operand"};
    src.supertypes = {"_expr"};
    src.conflicts = {{"pair", "_expr"}};
    src.rule("root", repeat(sym("_expr")));
    src.rule("_expr", choice(sym("pair"), sym("number")));
    src.rule("pair", seq(field("first", sym("_operand")), str(","), sym("_operand")));
    src.rule("_operand", choice(sym("number"), prec(4, seq(str("-"), sym("number"))), sym("heredoc")));
    src.rule("number", pat("\\d+"));
    PreparedGrammar g = prepare(src);
    const SyntaxVariable* pair = nullptr;
    for (const SyntaxVariable& v : g.syntax.variables)
      if (v.name == "pair") pair = &v;
    bool ok = pair && pair->productions.size() == 9;
    bool saw_negated = false;
    if (ok)
      for (const Production& p : pair->productions) {
        ok = ok && p.steps[0].field == "first";
        if (p.steps.size() == 5 && p.steps[0].precedence == 4 && p.steps[1].field == "first" && p.steps[3].precedence == 4)
          saw_negated = true;
        for (const ProductionStep& s : p.steps)
          ok = ok && !(s.symbol.type == SymbolType::non_terminal && g.syntax.variables[size_t(s.symbol.index)].is_inline);
      }
    CHECK("inlined into 3 x 3 productions, fields carried into the inlined steps", ok && saw_negated);
    bool ext = g.syntax.external_tokens.size() == 1 && g.syntax.external_tokens[0].name == "heredoc";
    CHECK("external token", ext);
    CHECK("supertype marked", g.syntax.supertypes.size() == 1 && g.syntax.variables[size_t(g.syntax.supertypes[0].index)].supertype);
    CHECK("conflict resolved to two symbols", g.syntax.expected_conflicts.size() == 1 && g.syntax.expected_conflicts[0].size() == 2);
  });

  vorn::test::register_test("grammargen", "faulty grammars are refused with a reason", [] {
    struct Case {
      const char* expected;
      void (*mutate)(Grammar&);
    };
    const Case cases[] = {
        {"undefined symbol `nowhere`", [](Grammar& g) { g.rule("extra", sym("nowhere")); }},
        {"matches the empty string", [](Grammar& g) { g.rule("extra", pat("a*")); }},
        {"unterminated `[`", [](Grammar& g) { g.rule("extra", pat("[a-")); }},
        {"unknown escape", [](Grammar& g) { g.rule("extra", pat("\\q")); }},
        {"must wrap a single symbol", [](Grammar& g) { g.rule("extra", alias(seq(str("a"), str("b")), "ab", true)); }},
        {"must be a token", [](Grammar& g) { g.word = "root"; }},
        {"defined twice", [](Grammar& g) { g.rule("root", str("again")); }},
        {"is a token, not a rule", [](Grammar& g) { g.inline_rules = {"number"}; }},
        {"tokens hold only strings and patterns", [](Grammar& g) { g.rule("extra", token(seq(str("a"), sym("number")))); }},
        {"an extra matches the empty string", [](Grammar& g) { g.extras = {pat("\\s*")}; }},
    };
    for (const Case& c : cases) {
      Grammar g;
      g.name = "faulty";
      g.rule("root", repeat(sym("number")));
      g.rule("number", pat("\\d+"));
      c.mutate(g);
      std::string message = "no error";
      try {
        PreparedGrammar p = prepare(g);
        build_lex_tables(p, {});
      } catch (const GrammarError& e) {
        message = e.what();
      }
      vorn::test::check(kSuite, (std::string(c.expected) + " <- " + message).c_str(), c.expected,
                        message.find(c.expected) != std::string::npos, __FILE__, __LINE__);
    }
  });

  vorn::test::register_test("grammargen", "patterns", [] {
    struct Case {
      const char* pattern;
      const char* input;
      bool match;
    };
    const Case cases[] = {
        {"a{2,3}", "aa", true},          {"a{2,3}", "aaaa", false},    {"a{2,}", "aaaaa", true},
        {"[^a-c]", "d", true},            {"[^a-c]", "b", false},       {"\\d+(\\.\\d+)?", "1.5", true},
        {"\\d+(\\.\\d+)?", "1.", false},  {"(?:ab|cd)*x", "abcdx", true}, {"[\\w-]+", "a-b_9", true},
        {".", "\n", false},               {"\\u{1F600}", "\xF0\x9F\x98\x80", true}, {"\\x41\\u0042", "AB", true},
        {"[]a]", "]", true},              {"(a|)b", "b", true},          {"[a\\-z]", "-", true},
        {"[a\\-z]", "m", false},          {"\\/\\*", "/*", true},        {"\\S+", "a b", false},
    };
    for (const Case& c : cases) {
      Grammar src;
      src.name = "pattern";
      src.rule("root", sym("tok"));
      src.rule("tok", pat(c.pattern));
      bool got = false;
      std::string error;
      try {
        PreparedGrammar g = prepare(src);
        Nfa nfa = build_nfa(g.lexical);
        got = nfa_matches(nfa, 0, decode_utf8(c.input));
      } catch (const GrammarError& e) {
        error = e.what();
      }
      vorn::test::check(kSuite, (std::string("/") + c.pattern + "/ on `" + c.input + "` " + error).c_str(),
                        c.pattern, error.empty() && got == c.match, __FILE__, __LINE__);
    }
  });

  vorn::test::register_test("grammargen", "emitted lexer text is the same on every run", [] {
    auto emit = [] {
      Grammar src = lextoy_grammar();
      PreparedGrammar g = prepare(src);
      std::vector<std::vector<Symbol>> modes;
      std::vector<std::string> names;
      for (const TestLexMode& m : lextoy_lex_modes()) {
        std::vector<Symbol> symbols{{SymbolType::end, 0}};
        for (const Rule& r : m.tokens) symbols.push_back({SymbolType::terminal, find_terminal(g, src, r)});
        modes.push_back(symbols);
        names.push_back(m.name);
      }
      return emit_lexer_unit(g, build_lex_tables(g, modes), "lextoy", names, modes);
    };
    std::string a = emit(), b = emit();
    CHECK("identical text", a == b);
    CHECK("lexing functions present", a.find("bool lextoy_lex(TSLexer *lexer, TSStateId state)") != std::string::npos &&
                                          a.find("bool lextoy_lex_keywords(") != std::string::npos);
    CHECK("symbol count matches the test's table", a.find("lextoy_symbol_count = 31;") != std::string::npos);
  });
}

VORN_TEST_REGISTRAR(register_tests);

}  // namespace
