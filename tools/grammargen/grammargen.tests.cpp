#include <tree_sitter/api.h>
#include <tree_sitter/parser.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "core/runtime/test/vorn.test.h"
#include "tools/grammargen/emit_language.h"
#include "tools/grammargen/parsed.h"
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

// Whole languages generated at build time.
const TSLanguage* tree_sitter_exprtoy(void);
const TSLanguage* tree_sitter_conflicttoy(void);
}

namespace { namespace VORN_UNIT {

namespace {

using namespace vorn::grammargen;

VORN_TEST_SUITE("grammargen");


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
    EXPECT("four keywords in grammar order", (names == std::vector<std::string>{"if", "in", "else", "input"}));
    LexTables t = build_lex_tables(g, {});
    EXPECT("keyword lexer built", !t.keywords.states.empty());
    EXPECT("word token is identifier", g.lexical.variables[size_t(t.word_token)].name == "identifier");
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
    EXPECT("program keeps its place", program == &vars[0]);
    EXPECT("repeat becomes an auxiliary rule", aux && aux->kind == VariableKind::auxiliary);
    EXPECT("optional and repeat give four programs", program && program->productions.size() == 4);
    EXPECT("auxiliary rule is aux aux | item",
           aux && aux->productions.size() == 2 && aux->productions[0].steps.size() == 2 &&
               aux->productions[1].steps.size() == 1 &&
               aux->productions[0].steps[0].symbol == (Symbol{SymbolType::non_terminal, int(aux - vars.data())}));
    EXPECT("hidden rule", var("_statement") && var("_statement")->kind == VariableKind::hidden);
    const SyntaxVariable* list = var("list");
    int value_repeats = 0;
    for (const SyntaxVariable& v : vars)
      if (v.kind == VariableKind::auxiliary && v.name.rfind("list_repeat", 0) == 0) ++value_repeats;
    EXPECT("equal repeat bodies share one auxiliary rule", value_repeats == 1 && list && list->productions.size() == 2);

    const SyntaxVariable* binary = var("binary");
    bool fields_ok = binary && binary->productions.size() == 2;
    if (fields_ok)
      for (const Production& p : binary->productions) {
        fields_ok = fields_ok && p.steps.size() == 3 && p.steps[0].field == "left" && p.steps[1].field == "op" &&
                    p.steps[2].field == "right";
        for (const ProductionStep& s : p.steps)
          fields_ok = fields_ok && s.precedence == 3 && s.associativity == Associativity::left;
      }
    EXPECT("fields and left precedence on every step", fields_ok);

    const SyntaxVariable* value = var("value");
    bool alias_ok = false, dynamic_ok = false;
    if (value)
      for (const Production& p : value->productions) {
        if (p.steps.size() == 1 && p.steps[0].alias == "name" && p.steps[0].alias_named &&
            p.steps[0].symbol == (Symbol{SymbolType::terminal, terminal("word")}))
          alias_ok = true;
        if (p.dynamic_precedence == 2) dynamic_ok = true;
      }
    EXPECT("alias on a step", alias_ok);
    EXPECT("dynamic precedence on the production", dynamic_ok);

    int x = terminal("kw");
    EXPECT("a named string rule and the same string elsewhere are one token",
           x >= 0 && terminal("x") < 0 && g.lexical.variables[size_t(x)].kind == VariableKind::named);
    EXPECT("comment is a terminal extra",
           g.syntax.extra_symbols.size() == 1 &&
               g.syntax.extra_symbols[0] == (Symbol{SymbolType::terminal, terminal("comment")}));
    EXPECT("white space is a separator", g.lexical.separators.size() == 1);
    EXPECT("anonymous strings are anonymous tokens",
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
    EXPECT("inlined into 3 x 3 productions, fields carried into the inlined steps", ok && saw_negated);
    bool ext = g.syntax.external_tokens.size() == 1 && g.syntax.external_tokens[0].name == "heredoc";
    EXPECT("external token", ext);
    EXPECT("supertype marked", g.syntax.supertypes.size() == 1 && g.syntax.variables[size_t(g.syntax.supertypes[0].index)].supertype);
    EXPECT("conflict resolved to two symbols", g.syntax.expected_conflicts.size() == 1 && g.syntax.expected_conflicts[0].size() == 2);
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
    EXPECT("identical text", a == b);
    EXPECT("lexing functions present", a.find("bool lextoy_lex(TSLexer *lexer, TSStateId state)") != std::string::npos &&
                                           a.find("bool lextoy_lex_keywords(") != std::string::npos);
    EXPECT("symbol count matches the test's table", a.find("lextoy_symbol_count = 31;") != std::string::npos);
  });
}

VORN_TEST_REGISTRAR(register_tests);

}  // namespace

// ---- whole languages through the tree-sitter runtime ----

namespace {

using vorn::grammargen::Parsed;

struct TreeCase {
  const char* input;
  const char* expected;
};

const TreeCase kExprTrees[] = {
    {"", "(program)"},
    {"let x = 1 + 2 * 3;",
     "(program (let_statement name: (identifier) value: (binary_expression left: (number) right: "
     "(binary_expression left: (number) right: (number)))))"},
    // left and right associativity
    {"a - b - c; 2 ^ 3 ^ 4;",
     "(program (expression_statement (binary_expression left: (binary_expression left: (identifier) right: "
     "(identifier)) right: (identifier))) (expression_statement (binary_expression left: (number) right: "
     "(binary_expression left: (number) right: (number)))))"},
    {"-a * b;",
     "(program (expression_statement (binary_expression left: (unary_expression operand: (identifier)) right: "
     "(identifier))))"},
    {"a * -b ^ c;",
     "(program (expression_statement (binary_expression left: (identifier) right: (binary_expression left: "
     "(unary_expression operand: (identifier)) right: (identifier)))))"},
    // alias, repeat, comments anywhere
    {"f(1, g(2), 3); // done",
     "(program (expression_statement (call function: (function_name) arguments: (arguments (number) (call "
     "function: (function_name) arguments: (arguments (number))) (number)))) (comment))"},
    {"// only a comment\n", "(program (comment))"},
    {"g(a, // first\n b);",
     "(program (expression_statement (call function: (function_name) arguments: (arguments (identifier) "
     "(comment) (identifier)))))"},
    // the declared conflict: both readings of `(a` go on until one fails
    {"(a);", "(program (expression_statement (parenthesized (identifier))))"},
    {"(a) => a + 1;",
     "(program (expression_statement (lambda parameter: (identifier) body: (binary_expression left: (identifier) "
     "right: (number)))))"},
    {"(a, b) => (c) => a;",
     "(program (expression_statement (lambda parameter: (identifier) parameter: (identifier) body: (lambda "
     "parameter: (identifier) body: (identifier)))))"},
    {"() => 0;", "(program (expression_statement (lambda body: (number))))"},
    // keywords against identifiers
    {"let letter = returned;", "(program (let_statement name: (identifier) value: (identifier)))"},
    {"return; return let_me;", "(program (return_statement) (return_statement (identifier)))"},
};

const TreeCase kExprErrors[] = {
    {"let x = ;", "(program (let_statement name: (identifier) value: (MISSING identifier)))"},
    {"let x = (1 + 2;",
     "(program (let_statement name: (identifier) value: (parenthesized (binary_expression left: (number) right: "
     "(number)) (MISSING \")\"))))"},
    {"1 + ;", "(program (expression_statement (binary_expression left: (number) right: (MISSING identifier))))"},
    {"f(1 2);",
     "(program (expression_statement (call function: (function_name) arguments: (arguments (ERROR (number)) "
     "(number)))))"},
    {"@@@", "(program (ERROR (UNEXPECTED '@')))"},
    {"let = 4;", "(program (ERROR) (expression_statement (number)))"},
    {"let 5;", "(program (ERROR) (expression_statement (number)))"},
    {"f(/* no */ // c\n);",
     "(program (expression_statement (call function: (function_name) arguments: (arguments (ERROR) (identifier) "
     "(ERROR) (comment)))))"},
};

const TreeCase kConflictTrees[] = {
    {"a * b;", "(program (declaration type: (identifier) name: (identifier)))"},
    {"a * b * c;", "(program (expression_statement (product (product (identifier) (identifier)) (identifier))))"},
    {"a; b * c;", "(program (expression_statement (identifier)) (declaration type: (identifier) name: (identifier)))"},
};

void check_trees(const TSLanguage* language, const TreeCase* cases, size_t count, const char* what) {
  for (size_t i = 0; i < count; ++i) {
    Parsed p(language, cases[i].input);
    std::string got = p.sexp();
    vorn::test::check(kSuite, (std::string(what) + ": `" + cases[i].input + "` -> " + got).c_str(), cases[i].expected,
                      got == cases[i].expected, __FILE__, __LINE__);
  }
}

// Every field the cursor reports under a node is what child_by_field_name finds first.
int check_fields(const Parsed& p, TSNode node, std::string& fault) {
  int fields = 0;
  std::map<std::string, TSNode> first;
  TSTreeCursor cursor = ts_tree_cursor_new(node);
  if (ts_tree_cursor_goto_first_child(&cursor)) {
    do {
      TSNode child = ts_tree_cursor_current_node(&cursor);
      const char* name = ts_tree_cursor_current_field_name(&cursor);
      if (name && !first.count(name)) first.emplace(name, child);
      fields += check_fields(p, child, fault);
    } while (ts_tree_cursor_goto_next_sibling(&cursor));
  }
  ts_tree_cursor_delete(&cursor);
  for (const auto& [name, child] : first) {
    ++fields;
    TSNode found = ts_node_child_by_field_name(node, name.c_str(), uint32_t(name.size()));
    if (!ts_node_eq(found, child))
      fault += std::string(ts_node_type(node)) + "." + name + " gives `" + p.text_of(found) + "`, not `" +
               p.text_of(child) + "`; ";
  }
  return fields;
}

std::string generation_error(const Grammar& g) {
  try {
    build_language(prepare(g));
  } catch (const GrammarError& e) {
    return e.what();
  }
  return "";
}

void register_language_tests() {
  vorn::test::register_test("grammargen", "generated languages load into the runtime", [] {
    for (const TSLanguage* language : {tree_sitter_exprtoy(), tree_sitter_conflicttoy()}) {
      EXPECT("language ABI 14", ts_language_version(language) == 14);
      TSParser* parser = ts_parser_new();
      EXPECT("the runtime accepts the language", ts_parser_set_language(parser, language));
      ts_parser_delete(parser);
    }
    const TSLanguage* l = tree_sitter_exprtoy();
    EXPECT("end of input is symbol 0", std::strcmp(ts_language_symbol_name(l, 0), "end") == 0);
    TSSymbol binary = ts_language_symbol_for_name(l, "binary_expression", 17, true);
    EXPECT("named rule is a regular symbol", binary && ts_language_symbol_type(l, binary) == TSSymbolTypeRegular);
    TSSymbol plus = ts_language_symbol_for_name(l, "+", 1, false);
    EXPECT("string token is anonymous", plus && ts_language_symbol_type(l, plus) == TSSymbolTypeAnonymous);
    TSSymbol alias = ts_language_symbol_for_name(l, "function_name", 13, true);
    EXPECT("alias symbol after the regular ones", alias >= ts_language_symbol_count(l) - 1 && alias != 0);
    TSSymbol hidden = ts_language_symbol_for_name(l, "_expression", 11, true);
    EXPECT("hidden rule is auxiliary to the runtime", hidden && ts_language_symbol_type(l, hidden) == TSSymbolTypeAuxiliary);
    uint32_t fields = ts_language_field_count(l);
    bool sorted = fields > 1;
    for (uint32_t f = 2; f <= fields; ++f)
      sorted = sorted && std::strcmp(ts_language_field_name_for_id(l, TSFieldId(f - 1)), ts_language_field_name_for_id(l, TSFieldId(f))) < 0;
    EXPECT("field names sorted", sorted);
    bool lookup = true;
    for (const char* name : {"arguments", "body", "function", "left", "name", "operand", "operator", "parameter", "right", "value"})
      lookup = lookup && ts_language_field_id_for_name(l, name, uint32_t(std::strlen(name))) != 0;
    EXPECT("every field name is found by the runtime", lookup && fields == 10);
  });

  vorn::test::register_test("grammargen", "toy inputs parse to the expected trees", [] {
    check_trees(tree_sitter_exprtoy(), kExprTrees, std::size(kExprTrees), "exprtoy");
    check_trees(tree_sitter_conflicttoy(), kConflictTrees, std::size(kConflictTrees), "conflicttoy");
  });

  vorn::test::register_test("grammargen", "bad input recovers with ERROR and MISSING nodes", [] {
    check_trees(tree_sitter_exprtoy(), kExprErrors, std::size(kExprErrors), "exprtoy error");
  });

  vorn::test::register_test("grammargen", "child_by_field_name finds every field", [] {
    for (const TreeCase& c : kExprTrees) {
      Parsed p(tree_sitter_exprtoy(), c.input);
      std::string fault;
      int fields = check_fields(p, p.root(), fault);
      vorn::test::check(kSuite, (std::string("fields of `") + c.input + "`: " + fault).c_str(), c.input,
                        fault.empty() && (fields > 0 || std::strstr(c.expected, ": ") == nullptr), __FILE__, __LINE__);
    }
    // Fields through the hidden binding rule, the repeat and a hidden expression.
    Parsed let(tree_sitter_exprtoy(), "let total = f(1) + 2;");
    TSNode stmt = ts_node_named_child(let.root(), 0);
    TSNode value = ts_node_child_by_field_name(stmt, "value", 5);
    EXPECT("inherited name field", let.text_of(ts_node_child_by_field_name(stmt, "name", 4)) == "total");
    EXPECT("inherited value field", let.text_of(value) == "f(1) + 2" && std::strcmp(ts_node_type(value), "binary_expression") == 0);
    EXPECT("operator field is the anonymous token", let.text_of(ts_node_child_by_field_name(value, "operator", 8)) == "+");
    TSNode call = ts_node_child_by_field_name(value, "left", 4);
    TSNode fn = ts_node_child_by_field_name(call, "function", 8);
    EXPECT("aliased field child", let.text_of(fn) == "f" && std::strcmp(ts_node_type(fn), "function_name") == 0);
    Parsed lambda(tree_sitter_exprtoy(), "(a, b, c) => b;");
    TSNode lam = ts_node_named_child(ts_node_named_child(lambda.root(), 0), 0);
    std::vector<std::string> params;
    TSTreeCursor cursor = ts_tree_cursor_new(lam);
    if (ts_tree_cursor_goto_first_child(&cursor))
      do {
        const char* f = ts_tree_cursor_current_field_name(&cursor);
        if (f && std::strcmp(f, "parameter") == 0) params.push_back(lambda.text_of(ts_tree_cursor_current_node(&cursor)));
      } while (ts_tree_cursor_goto_next_sibling(&cursor));
    ts_tree_cursor_delete(&cursor);
    EXPECT("repeated field in a repeat", (params == std::vector<std::string>{"a", "b", "c"}));
    EXPECT("no such field", ts_node_is_null(ts_node_child_by_field_name(lam, "left", 4)));
  });

  vorn::test::register_test("grammargen", "mutated input never breaks the parser", [] {
    const char* sources[] = {"let x = f(1, (a) => a ^ 2) - -y; // c\nreturn (x);", "a * b; c * d * e;"};
    const char inserts[] = "(){};+=,@/ \n";
    int parsed = 0, errors = 0, missing = 0, faults = 0;
    for (int s = 0; s < 2; ++s) {
      const TSLanguage* language = s == 0 ? tree_sitter_exprtoy() : tree_sitter_conflicttoy();
      std::string base = sources[s];
      std::vector<std::string> variants;
      for (size_t i = 0; i <= base.size(); ++i) {
        if (i < base.size()) variants.push_back(base.substr(0, i) + base.substr(i + 1));
        for (const char* c = inserts; *c; ++c) variants.push_back(base.substr(0, i) + *c + base.substr(i));
      }
      for (const std::string& v : variants) {
        Parsed p(language, v);
        if (!p.tree) {
          ++faults;
          continue;
        }
        ++parsed;
        std::string sexp = p.sexp();
        bool has_error = ts_node_has_error(p.root());
        bool shows = sexp.find("ERROR") != std::string::npos || sexp.find("MISSING") != std::string::npos ||
                     sexp.find("UNEXPECTED") != std::string::npos;
        if (has_error != shows) ++faults;
        if (ts_node_end_byte(p.root()) > v.size()) ++faults;
        errors += sexp.find("ERROR") != std::string::npos;
        missing += sexp.find("MISSING") != std::string::npos;
      }
    }
    EXPECT("every variant gives a tree whose error flag matches its text", faults == 0 && parsed > 500);
    EXPECT("mutations produce ERROR nodes", errors > 50);
    EXPECT("mutations produce MISSING nodes", missing > 5);
  });

  vorn::test::register_test("grammargen", "conflicts are reported unless declared", [] {
    struct Case {
      const char* name;
      std::function<void(Grammar&)> edit;
      std::vector<std::string> expected;  // parts of the report; empty when the grammar builds
    };
    auto sum = [](bool left) {
      Grammar g;
      g.name = "sum";
      g.rule("program", sym("_e"));
      Rule body = seq(sym("_e"), str("+"), sym("_e"));
      g.rule("_e", choice(left ? prec_left(1, body) : body, sym("n")));
      g.rule("n", pat("\\d+"));
      return g;
    };
    const Case cases[] = {
        {"undeclared ambiguity", [](Grammar& g) { g.conflicts.clear(); },
         {"1 unresolved conflict", "on lookahead '*'", "reduce  _expression -> identifier .",
          "shift   declaration -> identifier . '*' identifier ';'", "declare the conflict among: declaration _expression"}},
        {"declared ambiguity", [](Grammar&) {}, {}},
        {"declared with other rules", [](Grammar& g) { g.conflicts = {{"product", "declaration"}}; }, {"on lookahead '*'"}},
    };
    for (const Case& c : cases) {
      Grammar g = conflicttoy_grammar();
      c.edit(g);
      std::string error = generation_error(g);
      bool ok = c.expected.empty() ? error.empty() : !error.empty();
      for (const std::string& part : c.expected) ok = ok && error.find(part) != std::string::npos;
      vorn::test::check(kSuite, (std::string(c.name) + ": " + error).c_str(), c.name, ok, __FILE__, __LINE__);
    }
    std::string ambiguous = generation_error(sum(false));
    EXPECT("e + e without precedence is reported",
           ambiguous.find("on lookahead '+'") != std::string::npos && ambiguous.find("_e -> _e '+' _e .") != std::string::npos);
    EXPECT("left associativity resolves it", generation_error(sum(true)).empty());
    Grammar nullable_repeat;
    nullable_repeat.name = "nullable";
    nullable_repeat.rule("program", repeat(optional(sym("n"))));
    nullable_repeat.rule("n", pat("\\d+"));
    EXPECT("a repeat of something empty is ambiguous", !generation_error(nullable_repeat).empty());
  });

  vorn::test::register_test("grammargen", "language tables and their emitted text", [] {
    Grammar src = exprtoy_grammar();
    Language a = build_language(prepare(src));
    std::string text = emit_language(a);
    EXPECT("emitted text is the same on every run", text == emit_language(build_language(prepare(src))));
    EXPECT("one exported language function",
           text.find("const TSLanguage *tree_sitter_exprtoy(void) {") != std::string::npos);
    bool error_state = true;
    for (uint32_t t = 0; t < a.token_count; ++t) {
      uint16_t v = language_lookup(a, 0, t);
      const Language::ActionList* list = nullptr;
      for (const auto& [index, l] : a.action_lists)
        if (index == v) list = &l;
      bool comment = a.symbols[t].name == "comment";
      error_state = error_state && list && list->actions.size() == 1 &&
                    (comment ? list->actions[0].extra : list->actions[0].type == ActionType::recover);
    }
    EXPECT("error state recovers on every token and shifts extras", error_state);
    EXPECT("keyword capture token is the word rule", a.symbols[a.keyword_capture_token].name == "identifier");
    EXPECT("supertype flagged", [&] {
      for (const LanguageSymbol& s : a.symbols)
        if (s.name == "_expression") return s.supertype && !s.visible;
      return false;
    }());

    // Externals come last among the tokens; the error state may scan all of them.
    Grammar ext;
    ext.name = "ext";
    ext.externals = {sym("indent"), sym("dedent")};
    ext.rule("program", repeat(sym("block")));
    ext.rule("block", seq(sym("name"), sym("indent"), repeat(sym("name")), sym("dedent")));
    ext.rule("name", pat("[a-z]+"));
    Language e = build_language(prepare(ext));
    EXPECT("external tokens after the lexical ones",
           e.token_count == 4 && e.symbols[2].name == "indent" && e.symbols[3].name == "dedent" &&
               e.external_symbol_map == (std::vector<uint16_t>{2, 3}));
    bool rows = e.external_states[0] == std::vector<bool>{false, false} &&
                e.external_states[e.lex_modes[0].external_lex_state] == std::vector<bool>{true, true};
    EXPECT("external scanner states: none in row 0, all in the error state", rows);
    std::string etext = emit_language(e);
    EXPECT("external scanner hooks declared",
           etext.find("bool tree_sitter_ext_external_scanner_scan(void *, TSLexer *, const bool *);") != std::string::npos);
  });
}

void register_table_tests() {
  vorn::test::register_test("grammargen", "tokens that lex differently together", [] {
    Grammar src = lextoy_grammar();
    PreparedGrammar g = prepare(src);
    std::vector<std::vector<bool>> c = token_conflicts(g);
    auto t = [&](Rule r) { return find_terminal(g, src, r); };
    struct Case {
      Rule a, b;
      bool conflict;
      const char* what;
    };
    const Case cases[] = {
        {str("<"), str("<<"), true, "a prefix of a longer token"},
        {str("("), immediate_token(str("(")), true, "the same text"},
        {sym("number"), sym("float"), true, "a number begins a float"},
        {sym("identifier"), sym("constant"), true, "overlapping patterns"},
        {str("if"), sym("number"), false, "disjoint first characters"},
        {str("if"), str("else"), false, "keywords stand for the word token"},
        {str("("), str(")"), false, "different single characters"},
    };
    for (const Case& k : cases) {
      int a = t(k.a), b = t(k.b);
      bool got = a >= 0 && b >= 0 && c[size_t(a)][size_t(b)] && c[size_t(b)][size_t(a)];
      vorn::test::check(kSuite, k.what, k.what, a >= 0 && b >= 0 && got == k.conflict, __FILE__, __LINE__);
    }
  });

  vorn::test::register_test("grammargen", "a grammar the size of a script language builds and checks", [] {
    std::string error;
    Language l;
    try {
      l = build_language(prepare(scriptbench_grammar()));
    } catch (const GrammarError& e) {
      error = e.what();
    }
    vorn::test::check(kSuite, ("scriptbench builds: " + error).c_str(), "scriptbench", error.empty(), __FILE__, __LINE__);
    EXPECT("about 150 symbols", l.symbol_count >= 140);
    EXPECT("large and small states both used", l.large_state_count > 2 && l.large_state_count < l.state_count);
    EXPECT("small states share rows", l.small_parse_table_map.size() == l.state_count - l.large_state_count);
  });
}

VORN_TEST_REGISTRAR(register_language_tests);
VORN_TEST_REGISTRAR(register_table_tests);

}  // namespace

}}  // namespace VORN_UNIT
