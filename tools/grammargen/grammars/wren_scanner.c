// Hand-written tokens of the script grammar: string content, the brace that
// opens a block argument, line breaks before a leading "." or "else", and the
// start of a match arm's body. Stateless; called with every token valid while
// the parser recovers from errors.

#include <stdbool.h>
#include <stdint.h>
#include <tree_sitter/parser.h>

enum {
  STRING_CONTENT,
  BLOCK_CLOSURE_START,
  NEWLINE_BEFORE_DOT,
  NEWLINE_BEFORE_ELSE,
  MATCH_BODY_START,
};

void* tree_sitter_wren_external_scanner_create(void) { return NULL; }
void tree_sitter_wren_external_scanner_destroy(void* payload) { (void)payload; }
unsigned tree_sitter_wren_external_scanner_serialize(void* payload, char* buffer) {
  (void)payload;
  (void)buffer;
  return 0;
}
void tree_sitter_wren_external_scanner_deserialize(void* payload, const char* buffer, unsigned length) {
  (void)payload;
  (void)buffer;
  (void)length;
}

// Once a token's end is marked, blanks after it are read, not skipped: skipping
// would move the token's start.
static void skip_blanks(TSLexer* lexer, bool skip) {
  while (!lexer->eof(lexer) && (lexer->lookahead == ' ' || lexer->lookahead == '\t')) lexer->advance(lexer, skip);
}

static bool is_word_char(int32_t c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
}

static bool at(TSLexer* lexer, int32_t c) { return !lexer->eof(lexer) && lexer->lookahead == c; }

bool tree_sitter_wren_external_scanner_scan(void* payload, TSLexer* lexer, const bool* valid) {
  (void)payload;

  if (valid[NEWLINE_BEFORE_DOT] && at(lexer, '\n')) {
    lexer->advance(lexer, false);
    lexer->mark_end(lexer);
    skip_blanks(lexer, false);
    if (!at(lexer, '.')) return false;
    lexer->result_symbol = NEWLINE_BEFORE_DOT;
    return true;
  }

  if (valid[NEWLINE_BEFORE_ELSE] && at(lexer, '\n')) {
    lexer->advance(lexer, false);
    lexer->mark_end(lexer);
    skip_blanks(lexer, false);
    for (const char* c = "else"; *c; ++c) {
      if (!at(lexer, *c)) return false;
      lexer->advance(lexer, false);
    }
    if (!lexer->eof(lexer) && is_word_char(lexer->lookahead)) return false;
    lexer->result_symbol = NEWLINE_BEFORE_ELSE;
    return true;
  }

  if (valid[MATCH_BODY_START]) {
    skip_blanks(lexer, true);
    if (!at(lexer, '{')) return false;
    lexer->mark_end(lexer);
    lexer->result_symbol = MATCH_BODY_START;
    return true;
  }

  if (valid[BLOCK_CLOSURE_START]) {
    skip_blanks(lexer, true);
    if (!at(lexer, '{')) return false;
    lexer->advance(lexer, false);
    lexer->mark_end(lexer);
    lexer->result_symbol = BLOCK_CLOSURE_START;
    return true;
  }

  if (valid[STRING_CONTENT]) {
    if (lexer->eof(lexer) || lexer->lookahead == '"' || lexer->lookahead == '\\') return false;
    bool consumed = false;
    for (;;) {
      if (lexer->eof(lexer) || lexer->lookahead == '"' || lexer->lookahead == '\\') break;
      if (lexer->lookahead == '%') {
        lexer->mark_end(lexer);
        lexer->advance(lexer, false);
        if (at(lexer, '(')) {
          // The interpolation token starts at the "%".
          if (!consumed) return false;
          lexer->result_symbol = STRING_CONTENT;
          return true;
        }
        consumed = true;
        continue;
      }
      lexer->advance(lexer, false);
      consumed = true;
    }
    lexer->mark_end(lexer);
    lexer->result_symbol = STRING_CONTENT;
    return true;
  }

  return false;
}
