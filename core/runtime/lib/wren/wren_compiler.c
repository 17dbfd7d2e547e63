// The single-pass compiler: source text straight to bytecode, with no syntax tree.
// In order: the lexer (tokens, numbers, strings and interpolation), the emitter (opcodes,
// constants, jumps), variables and scopes (locals, upvalues, module variables), the Pratt
// grammar (the rule table, expressions, calls and signatures), statements and definitions
// (classes, methods, fields, imports), and the entry points (wrenCompile, the byte-count table
// walk, wrenBindMethodCode, marking). See docs/script.md, "Interpreter dispatch".

#include "wren_compiler.h"
#include "wren_fuse.h"

#include <errno.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "wren_fixed.h"
#include "wren_vm.h"

#define MAX_LOCALS 256
#define MAX_UPVALUES 256
#define MAX_CONSTANTS (1 << 16)
#define MAX_JUMP (1 << 16)

// Guards the native stack: every nested expression or block adds one level,
// every nested function compiler adds COMPILER_NESTING_COST.
#define MAX_NESTING 1024
#define COMPILER_NESTING_COST 16

typedef enum {
  TOKEN_LEFT_PAREN,
  TOKEN_RIGHT_PAREN,
  TOKEN_LEFT_BRACKET,
  TOKEN_RIGHT_BRACKET,
  TOKEN_LEFT_BRACE,
  TOKEN_RIGHT_BRACE,
  TOKEN_COLON,
  TOKEN_DOT,
  TOKEN_DOTDOT,
  TOKEN_DOTDOTDOT,
  TOKEN_COMMA,
  TOKEN_STAR,
  TOKEN_SLASH,
  TOKEN_PERCENT,
  TOKEN_HASH,
  TOKEN_PLUS,
  TOKEN_MINUS,
  TOKEN_LTLT,
  TOKEN_GTGT,
  TOKEN_PIPE,
  TOKEN_PIPEPIPE,
  TOKEN_CARET,
  TOKEN_AMP,
  TOKEN_AMPAMP,
  TOKEN_BANG,
  TOKEN_TILDE,
  TOKEN_QUESTION,
  TOKEN_EQ,
  TOKEN_LT,
  TOKEN_GT,
  TOKEN_LTEQ,
  TOKEN_GTEQ,
  TOKEN_EQEQ,
  TOKEN_BANGEQ,
  TOKEN_BREAK,
  TOKEN_CONTINUE,
  TOKEN_CLASS,
  TOKEN_CONSTRUCT,
  TOKEN_ELSE,
  TOKEN_FALSE,
  TOKEN_FOR,
  TOKEN_FOREIGN,
  TOKEN_IF,
  TOKEN_IMPORT,
  TOKEN_AS,
  TOKEN_IN,
  TOKEN_IS,
  TOKEN_NULL,
  TOKEN_RETURN,
  TOKEN_STATIC,
  TOKEN_SUPER,
  TOKEN_THIS,
  TOKEN_TRUE,
  TOKEN_VAR,
  TOKEN_WHILE,
  TOKEN_FIELD,
  TOKEN_STATIC_FIELD,
  TOKEN_NAME,
  TOKEN_NUMBER,
  TOKEN_STRING,
  TOKEN_INTERPOLATION,
  TOKEN_LINE,
  TOKEN_ERROR,
  TOKEN_EOF
} TokenType;

typedef struct {
  TokenType type;
  const char* start;
  int length;
  int line;
  Value value;
} Token;

typedef struct {
  WrenVM* vm;
  ObjModule* module;
  const char* source;
  const char* sourceEnd;
  const char* tokenStart;
  const char* currentChar;
  int currentLine;
  // The line of the last token that is neither a newline nor the end: an error at the end of
  // the file is reported there, where the unfinished construct stands.
  int lastTokenLine;
  Token next;
  Token current;
  Token previous;
  int parens[MAX_INTERPOLATION_NESTING];
  int numParens;
  bool printErrors;
  bool hasError;
  int depth;
  bool stopped;
} Parser;

typedef struct {
  const char* name;
  int length;
  int depth;
  bool isUpvalue;
  int debugIndex;  // its entry in the function's variable records
} Local;

typedef struct {
  bool isLocal;
  int index;
} CompilerUpvalue;

typedef struct sLoop {
  int start;
  int exitJump;
  int body;
  int scopeDepth;
  struct sLoop* enclosing;
} Loop;

typedef enum {
  SIG_METHOD,
  SIG_GETTER,
  SIG_SETTER,
  SIG_SUBSCRIPT,
  SIG_SUBSCRIPT_SETTER,
  SIG_INITIALIZER
} SignatureType;

typedef struct {
  const char* name;
  int length;
  SignatureType type;
  int arity;
} Signature;

DECLARE_BUFFER(Signature, Signature);
DEFINE_BUFFER(Signature, Signature)

typedef struct {
  ObjString* name;
  ObjMap* classAttributes;
  ObjMap* methodAttributes;
  SymbolTable fields;
  IntBuffer methods;
  IntBuffer staticMethods;
  SignatureBuffer fieldSignatures;
  bool isForeign;
  bool inStatic;
  Signature* signature;
} ClassInfo;

struct sCompiler {
  Parser* parser;
  struct sCompiler* parent;
  Local locals[MAX_LOCALS];
  int numLocals;
  CompilerUpvalue upvalues[MAX_UPVALUES];
  int scopeDepth;
  int numSlots;
  Loop* loop;
  ClassInfo* enclosingClass;
  bool profiling;
  ObjFn* fn;
  ObjMap* constants;
  bool isInitializer;
  int numAttributes;
  ObjMap* attributes;
  Value pendingClassName;  // a class name kept alive while its superclass compiles
};

typedef enum {
  PREC_NONE,
  PREC_LOWEST,
  PREC_ASSIGNMENT,
  PREC_CONDITIONAL,
  PREC_LOGICAL_OR,
  PREC_LOGICAL_AND,
  PREC_EQUALITY,
  PREC_IS,
  PREC_COMPARISON,
  PREC_BITWISE_OR,
  PREC_BITWISE_XOR,
  PREC_BITWISE_AND,
  PREC_BITWISE_SHIFT,
  PREC_RANGE,
  PREC_TERM,
  PREC_FACTOR,
  PREC_UNARY,
  PREC_CALL,
  PREC_PRIMARY
} Precedence;

typedef void (*GrammarFn)(Compiler*, bool canAssign);
typedef void (*SignatureFn)(Compiler* compiler, Signature* signature);

typedef struct {
  GrammarFn prefix;
  GrammarFn infix;
  SignatureFn method;
  Precedence precedence;
  const char* name;
} GrammarRule;

typedef enum { SCOPE_LOCAL, SCOPE_UPVALUE, SCOPE_MODULE } Scope;

typedef struct {
  int index;
  Scope scope;
} Variable;

static const int stackEffects[] = {
#define OPCODE(_, __, effect) effect,
#include "wren_opcodes.h"
#undef OPCODE
    0,  // CODE_BREAKPOINT
    0,  // CODE_DUP
};

// Errors.

static void printError(Parser* parser, int line, const char* label, const char* format, va_list args) {
  parser->hasError = true;
  if (!parser->printErrors || parser->stopped) return;
  if (parser->vm->config.errorFn == NULL) return;

  // Labels and messages may name 64-character tokens; the text is cut to fit.
  char message[ERROR_MESSAGE_SIZE];
  int length = snprintf(message, sizeof(message), "%s: ", label);
  if (length >= 0 && (size_t)length < sizeof(message)) {
    vsnprintf(message + length, sizeof(message) - (size_t)length, format, args);
  }
  const char* moduleName = parser->module->name != NULL ? parser->module->name->value : "<unknown>";
  parser->vm->config.errorFn(parser->vm, WREN_ERROR_COMPILE, moduleName, line, message);
}

static void lexError(Parser* parser, const char* format, ...) {
  va_list args;
  va_start(args, format);
  printError(parser, parser->currentLine, "Error", format, args);
  va_end(args);
}

static void error(Compiler* compiler, const char* format, ...) {
  Token* token = &compiler->parser->previous;
  if (token->type == TOKEN_ERROR) return;

  char label[10 + MAX_VARIABLE_NAME + 4 + 1];
  if (token->type == TOKEN_LINE) {
    snprintf(label, sizeof(label), "Error at newline");
  } else if (token->type == TOKEN_EOF) {
    snprintf(label, sizeof(label), "Error at end of file");
  } else if (token->length <= MAX_VARIABLE_NAME) {
    snprintf(label, sizeof(label), "Error at '%.*s'", token->length, token->start);
  } else {
    snprintf(label, sizeof(label), "Error at '%.*s...'", MAX_VARIABLE_NAME, token->start);
  }
  int line = token->type == TOKEN_EOF ? compiler->parser->lastTokenLine : token->line;
  va_list args;
  va_start(args, format);
  printError(compiler->parser, line, label, format, args);
  va_end(args);
}

// Lexer.

typedef struct {
  const char* identifier;
  size_t length;
  TokenType tokenType;
} Keyword;

static const Keyword keywords[] = {
    {"break", 5, TOKEN_BREAK},   {"continue", 8, TOKEN_CONTINUE}, {"class", 5, TOKEN_CLASS},
    {"construct", 9, TOKEN_CONSTRUCT}, {"else", 4, TOKEN_ELSE}, {"false", 5, TOKEN_FALSE},
    {"for", 3, TOKEN_FOR},       {"foreign", 7, TOKEN_FOREIGN},   {"if", 2, TOKEN_IF},
    {"import", 6, TOKEN_IMPORT}, {"as", 2, TOKEN_AS},             {"in", 2, TOKEN_IN},
    {"is", 2, TOKEN_IS},         {"null", 4, TOKEN_NULL},         {"return", 6, TOKEN_RETURN},
    {"static", 6, TOKEN_STATIC}, {"super", 5, TOKEN_SUPER},       {"this", 4, TOKEN_THIS},
    {"true", 4, TOKEN_TRUE},     {"var", 3, TOKEN_VAR},           {"while", 5, TOKEN_WHILE},
    {NULL, 0, TOKEN_EOF}};

static bool isName(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; }
static bool isDigit(char c) { return c >= '0' && c <= '9'; }

static char peekChar(Parser* parser) {
  return parser->currentChar < parser->sourceEnd ? *parser->currentChar : '\0';
}

static char peekNextChar(Parser* parser) {
  if (peekChar(parser) == '\0') return '\0';
  return parser->currentChar + 1 < parser->sourceEnd ? parser->currentChar[1] : '\0';
}

static char nextChar(Parser* parser) {
  char c = peekChar(parser);
  if (c == '\0') return c;
  parser->currentChar++;
  if (c == '\n') parser->currentLine++;
  return c;
}

static bool matchChar(Parser* parser, char c) {
  if (peekChar(parser) != c) return false;
  nextChar(parser);
  return true;
}

static void makeToken(Parser* parser, TokenType type) {
  parser->next.type = type;
  parser->next.start = parser->tokenStart;
  parser->next.length = (int)(parser->currentChar - parser->tokenStart);
  parser->next.line = parser->currentLine;
  if (type == TOKEN_LINE) parser->next.line--;
  if (type != TOKEN_LINE && type != TOKEN_EOF) parser->lastTokenLine = parser->next.line;
}

static void twoCharToken(Parser* parser, char c, TokenType two, TokenType one) {
  makeToken(parser, matchChar(parser, c) ? two : one);
}

static void skipLineComment(Parser* parser) {
  while (peekChar(parser) != '\n' && peekChar(parser) != '\0') nextChar(parser);
}

static void skipBlockComment(Parser* parser) {
  int nesting = 1;
  while (nesting > 0) {
    if (peekChar(parser) == '\0') {
      lexError(parser, "Unterminated block comment.");
      return;
    }
    if (peekChar(parser) == '/' && peekNextChar(parser) == '*') {
      nextChar(parser);
      nextChar(parser);
      nesting++;
      continue;
    }
    if (peekChar(parser) == '*' && peekNextChar(parser) == '/') {
      nextChar(parser);
      nextChar(parser);
      nesting--;
      continue;
    }
    nextChar(parser);
  }
}

static int hexDigitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Converts the token text so far into a number value.
static void makeNumber(Parser* parser, bool isHex) {
  size_t length = (size_t)(parser->currentChar - parser->tokenStart);
  char small[64];
  char* text = length < sizeof(small) ? small : (char*)malloc(length + 1);
  memcpy(text, parser->tokenStart, length);
  text[length] = '\0';

  errno = 0;
  if (isHex) {
    parser->next.value = NUM_VAL((double)strtoll(text, NULL, 16));
  } else {
    parser->next.value = NUM_VAL(strtod(text, NULL));
  }
  if (errno == ERANGE) {
    lexError(parser, "Number literal was too large (%d).", (int)sizeof(int32_t));
    parser->next.value = NUM_VAL(0);
  }
  if (text != small) free(text);
  makeToken(parser, TOKEN_NUMBER);
}

static void readDecimalTail(Parser* parser) {
  while (isDigit(peekChar(parser))) nextChar(parser);
  if (peekChar(parser) == '.' && isDigit(peekNextChar(parser))) {
    nextChar(parser);
    while (isDigit(peekChar(parser))) nextChar(parser);
  }
  if (matchChar(parser, 'e') || matchChar(parser, 'E')) {
    if (!matchChar(parser, '+')) matchChar(parser, '-');
    if (!isDigit(peekChar(parser))) lexError(parser, "Unterminated scientific notation.");
    while (isDigit(peekChar(parser))) nextChar(parser);
  }
}

static void readFixed(Parser* parser) {
  const char* digits = parser->currentChar;
  readDecimalTail(parser);
  size_t length = (size_t)(parser->currentChar - digits);
  char small[64];
  char* text = length < sizeof(small) ? small : (char*)malloc(length + 1);
  memcpy(text, digits, length);
  text[length] = '\0';
  fixed_t raw = fixed_from_text(text);
  if (text != small) free(text);
  if (raw == FIXED_OVERFLOW) {
    lexError(parser, "Fixed literal was too large (%d).", -1);
    parser->next.value = NUM_VAL(0);
  } else {
    parser->next.value = FIXED_VAL(raw);
  }
  makeToken(parser, TOKEN_NUMBER);
}

static void readName(Parser* parser, TokenType type) {
  while (isName(peekChar(parser)) || isDigit(peekChar(parser))) nextChar(parser);
  size_t length = (size_t)(parser->currentChar - parser->tokenStart);
  if (type == TOKEN_NAME) {
    for (int i = 0; keywords[i].identifier != NULL; i++) {
      if (length == keywords[i].length && memcmp(parser->tokenStart, keywords[i].identifier, length) == 0) {
        type = keywords[i].tokenType;
        break;
      }
    }
  }
  if (type == TOKEN_NAME || type == TOKEN_FIELD || type == TOKEN_STATIC_FIELD) {
    parser->next.value = wrenNewStringLength(parser->vm, parser->tokenStart, length);
  }
  makeToken(parser, type);
}

static int64_t readHexEscape(Parser* parser, int digits, const char* description) {
  int64_t value = 0;
  for (int i = 0; i < digits; i++) {
    char c = peekChar(parser);
    if (c == '"' || c == '\0') {
      lexError(parser, "Incomplete %s escape sequence.", description);
      break;
    }
    int digit = hexDigitValue(c);
    if (digit == -1) {
      lexError(parser, "Invalid %s escape sequence.", description);
      break;
    }
    nextChar(parser);
    value = value * 16 + digit;
  }
  return value;
}

static void readUnicodeEscape(Parser* parser, ByteBuffer* string, int length) {
  int64_t value = readHexEscape(parser, length, "Unicode");
  if (value > 0x10ffff) return;
  int numBytes = wrenUtf8EncodeNumBytes((int)value);
  if (numBytes == 0) return;
  wrenByteBufferFill(parser->vm, string, 0, numBytes);
  wrenUtf8Encode((int)value, string->data + string->count - numBytes);
}

static void finishStringToken(Parser* parser, ByteBuffer* string, TokenType type) {
  parser->next.value = wrenNewStringLength(parser->vm, (char*)string->data, (size_t)string->count);
  wrenByteBufferClear(parser->vm, string);
  makeToken(parser, type);
}

static void readString(Parser* parser) {
  ByteBuffer string;
  wrenByteBufferInit(&string);
  TokenType type = TOKEN_STRING;
  for (;;) {
    char c = nextChar(parser);
    if (c == '"') break;
    if (c == '\r') continue;
    if (c == '\0') {
      lexError(parser, "Unterminated string.");
      break;
    }
    if (c == '%') {
      if (parser->numParens < MAX_INTERPOLATION_NESTING) {
        if (nextChar(parser) != '(') lexError(parser, "Expect '(' after '%%'.");
        parser->parens[parser->numParens++] = 1;
        type = TOKEN_INTERPOLATION;
        break;
      }
      lexError(parser, "Interpolation may only nest %d levels deep.", MAX_INTERPOLATION_NESTING);
    }
    if (c == '\\') {
      char escape = nextChar(parser);
      switch (escape) {
        case '"': wrenByteBufferWrite(parser->vm, &string, '"'); break;
        case '\\': wrenByteBufferWrite(parser->vm, &string, '\\'); break;
        case '%': wrenByteBufferWrite(parser->vm, &string, '%'); break;
        case '0': wrenByteBufferWrite(parser->vm, &string, '\0'); break;
        case 'a': wrenByteBufferWrite(parser->vm, &string, '\a'); break;
        case 'b': wrenByteBufferWrite(parser->vm, &string, '\b'); break;
        case 'e': wrenByteBufferWrite(parser->vm, &string, 27); break;
        case 'f': wrenByteBufferWrite(parser->vm, &string, '\f'); break;
        case 'n': wrenByteBufferWrite(parser->vm, &string, '\n'); break;
        case 'r': wrenByteBufferWrite(parser->vm, &string, '\r'); break;
        case 't': wrenByteBufferWrite(parser->vm, &string, '\t'); break;
        case 'v': wrenByteBufferWrite(parser->vm, &string, '\v'); break;
        case 'u': readUnicodeEscape(parser, &string, 4); break;
        case 'U': readUnicodeEscape(parser, &string, 8); break;
        case 'x': wrenByteBufferWrite(parser->vm, &string, (uint8_t)readHexEscape(parser, 2, "byte")); break;
        default: lexError(parser, "Invalid escape character '%c'.", escape); break;
      }
    } else {
      wrenByteBufferWrite(parser->vm, &string, (uint8_t)c);
    }
  }
  finishStringToken(parser, &string, type);
}

static bool isBlank(uint8_t c) { return c == ' ' || c == '\t'; }

static void readRawString(Parser* parser) {
  ByteBuffer string;
  wrenByteBufferInit(&string);
  nextChar(parser);
  nextChar(parser);
  for (;;) {
    char c = nextChar(parser);
    char c1 = peekChar(parser);
    char c2 = peekNextChar(parser);
    if (c == '"' && c1 == '"' && c2 == '"') {
      nextChar(parser);
      nextChar(parser);
      break;
    }
    if (c == '\0' || c1 == '\0' || c2 == '\0') {
      lexError(parser, "Unterminated raw string.");
      if (c != '\0' && c != '\r') wrenByteBufferWrite(parser->vm, &string, (uint8_t)c);
      break;
    }
    if (c == '\r') continue;
    wrenByteBufferWrite(parser->vm, &string, (uint8_t)c);
  }

  // Drop a blank first line and a blank last line.
  int start = 0;
  int end = string.count;
  for (int i = 0; i < end; i++) {
    if (string.data[i] == '\n') {
      start = i + 1;
      break;
    }
    if (!isBlank(string.data[i])) break;
  }
  for (int i = end - 1; i >= start; i--) {
    if (string.data[i] == '\n') {
      end = i;
      break;
    }
    if (!isBlank(string.data[i])) break;
  }
  parser->next.value =
      wrenNewStringLength(parser->vm, string.count > 0 ? (char*)string.data + start : "", (size_t)(end - start));
  wrenByteBufferClear(parser->vm, &string);
  makeToken(parser, TOKEN_STRING);
}

static void nextToken(Parser* parser) {
  parser->previous = parser->current;
  parser->current = parser->next;
  if (parser->next.type == TOKEN_EOF) return;
  if (parser->current.type == TOKEN_EOF) return;

  parser->next.value = UNDEFINED_VAL;
  while (peekChar(parser) != '\0') {
    parser->tokenStart = parser->currentChar;
    char c = nextChar(parser);
    switch (c) {
      case '(':
        if (parser->numParens > 0) parser->parens[parser->numParens - 1]++;
        makeToken(parser, TOKEN_LEFT_PAREN);
        return;
      case ')':
        if (parser->numParens > 0 && --parser->parens[parser->numParens - 1] == 0) {
          parser->numParens--;
          readString(parser);
          return;
        }
        makeToken(parser, TOKEN_RIGHT_PAREN);
        return;
      case '[': makeToken(parser, TOKEN_LEFT_BRACKET); return;
      case ']': makeToken(parser, TOKEN_RIGHT_BRACKET); return;
      case '{': makeToken(parser, TOKEN_LEFT_BRACE); return;
      case '}': makeToken(parser, TOKEN_RIGHT_BRACE); return;
      case ':': makeToken(parser, TOKEN_COLON); return;
      case ',': makeToken(parser, TOKEN_COMMA); return;
      case '*': makeToken(parser, TOKEN_STAR); return;
      case '%': makeToken(parser, TOKEN_PERCENT); return;
      case '^': makeToken(parser, TOKEN_CARET); return;
      case '+': makeToken(parser, TOKEN_PLUS); return;
      case '-': makeToken(parser, TOKEN_MINUS); return;
      case '?': makeToken(parser, TOKEN_QUESTION); return;
      case '~': makeToken(parser, TOKEN_TILDE); return;
      case '#':
        if (parser->currentLine == 1 && peekChar(parser) == '!' && peekNextChar(parser) == '/') {
          skipLineComment(parser);
          break;
        }
        makeToken(parser, TOKEN_HASH);
        return;
      case '|': twoCharToken(parser, '|', TOKEN_PIPEPIPE, TOKEN_PIPE); return;
      case '&': twoCharToken(parser, '&', TOKEN_AMPAMP, TOKEN_AMP); return;
      case '=': twoCharToken(parser, '=', TOKEN_EQEQ, TOKEN_EQ); return;
      case '!': twoCharToken(parser, '=', TOKEN_BANGEQ, TOKEN_BANG); return;
      case '.':
        if (matchChar(parser, '.')) {
          twoCharToken(parser, '.', TOKEN_DOTDOTDOT, TOKEN_DOTDOT);
          return;
        }
        makeToken(parser, TOKEN_DOT);
        return;
      case '/':
        if (matchChar(parser, '/')) {
          skipLineComment(parser);
          break;
        }
        if (matchChar(parser, '*')) {
          skipBlockComment(parser);
          break;
        }
        makeToken(parser, TOKEN_SLASH);
        return;
      case '<':
        if (matchChar(parser, '<')) {
          makeToken(parser, TOKEN_LTLT);
        } else {
          twoCharToken(parser, '=', TOKEN_LTEQ, TOKEN_LT);
        }
        return;
      case '>':
        if (matchChar(parser, '>')) {
          makeToken(parser, TOKEN_GTGT);
        } else {
          twoCharToken(parser, '=', TOKEN_GTEQ, TOKEN_GT);
        }
        return;
      case '\n': makeToken(parser, TOKEN_LINE); return;
      case ' ':
      case '\r':
      case '\t':
        while (peekChar(parser) == ' ' || peekChar(parser) == '\r' || peekChar(parser) == '\t') nextChar(parser);
        break;
      case '"':
        if (peekChar(parser) == '"' && peekNextChar(parser) == '"') {
          readRawString(parser);
          return;
        }
        readString(parser);
        return;
      case '_': readName(parser, matchChar(parser, '_') ? TOKEN_STATIC_FIELD : TOKEN_FIELD); return;
      case '0':
        if (matchChar(parser, 'f')) {
          readFixed(parser);
          return;
        }
        if (matchChar(parser, 'x')) {
          while (hexDigitValue(peekChar(parser)) != -1) nextChar(parser);
          makeNumber(parser, true);
          return;
        }
        readDecimalTail(parser);
        makeNumber(parser, false);
        return;
      default:
        if (isName(c)) {
          readName(parser, TOKEN_NAME);
        } else if (isDigit(c)) {
          readDecimalTail(parser);
          makeNumber(parser, false);
        } else {
          if ((uint8_t)c < ' ' || (uint8_t)c > '~') {
            lexError(parser, "Invalid byte 0x%x.", (unsigned)(uint8_t)c);
          } else {
            lexError(parser, "Invalid character '%c'.", c);
          }
          parser->next.type = TOKEN_ERROR;
          parser->next.length = 0;
          makeToken(parser, TOKEN_ERROR);
        }
        return;
    }
  }
  parser->tokenStart = parser->currentChar;
  makeToken(parser, TOKEN_EOF);
}

// Parsing helpers.

static TokenType peek(Compiler* compiler) { return compiler->parser->current.type; }
static TokenType peekNext(Compiler* compiler) { return compiler->parser->next.type; }

static bool match(Compiler* compiler, TokenType expected) {
  if (peek(compiler) != expected) return false;
  nextToken(compiler->parser);
  return true;
}

static void consume(Compiler* compiler, TokenType expected, const char* errorMessage) {
  nextToken(compiler->parser);
  if (compiler->parser->previous.type != expected) {
    error(compiler, errorMessage);
    if (compiler->parser->current.type == expected) nextToken(compiler->parser);
  }
}

static bool matchLine(Compiler* compiler) {
  if (!match(compiler, TOKEN_LINE)) return false;
  while (match(compiler, TOKEN_LINE)) {
  }
  return true;
}

static void ignoreNewlines(Compiler* compiler) { matchLine(compiler); }

static void consumeLine(Compiler* compiler, const char* errorMessage) {
  consume(compiler, TOKEN_LINE, errorMessage);
  ignoreNewlines(compiler);
}

static void allowLineBeforeDot(Compiler* compiler) {
  if (peek(compiler) == TOKEN_LINE && peekNext(compiler) == TOKEN_DOT) nextToken(compiler->parser);
}

// Reports code nested beyond what the native stack may hold, then skips the rest.
static bool enterNesting(Compiler* compiler) {
  Parser* parser = compiler->parser;
  parser->depth++;
  if (parser->depth <= MAX_NESTING && !parser->stopped) return true;
  if (!parser->stopped) {
    error(compiler, "Code is nested too deeply.");
    parser->stopped = true;
    while (parser->current.type != TOKEN_EOF) nextToken(parser);
  }
  parser->depth--;
  return false;
}

static void leaveNesting(Compiler* compiler) { compiler->parser->depth--; }

// Code emission.

static int emitByte(Compiler* compiler, int byte) {
  WrenVM* vm = compiler->parser->vm;
  wrenByteBufferWrite(vm, &compiler->fn->code, (uint8_t)byte);
  wrenIntBufferWrite(vm, &compiler->fn->debug->sourceLines, compiler->parser->previous.line);
  return compiler->fn->code.count - 1;
}

static void emitOp(Compiler* compiler, Code instruction) {
  emitByte(compiler, instruction);
  compiler->numSlots += stackEffects[instruction];
  if (compiler->numSlots > compiler->fn->maxSlots) compiler->fn->maxSlots = compiler->numSlots;
}

static void emitShort(Compiler* compiler, int arg) {
  emitByte(compiler, (arg >> 8) & 0xff);
  emitByte(compiler, arg & 0xff);
}

static int emitByteArg(Compiler* compiler, Code instruction, int arg) {
  emitOp(compiler, instruction);
  return emitByte(compiler, arg);
}

static void emitShortArg(Compiler* compiler, Code instruction, int arg) {
  emitOp(compiler, instruction);
  emitShort(compiler, arg);
}

static int emitJump(Compiler* compiler, Code instruction) {
  emitOp(compiler, instruction);
  emitByte(compiler, 0xff);
  return emitByte(compiler, 0xff) - 1;
}

static void patchJump(Compiler* compiler, int offset) {
  int jump = compiler->fn->code.count - offset - 2;
  if (jump > MAX_JUMP - 1) error(compiler, "Too much code to jump over.");
  compiler->fn->code.data[offset] = (jump >> 8) & 0xff;
  compiler->fn->code.data[offset + 1] = jump & 0xff;
}

static int addConstant(Compiler* compiler, Value constant) {
  Parser* parser = compiler->parser;
  if (parser->hasError) return -1;
  WrenVM* vm = parser->vm;

  if (compiler->constants != NULL) {
    Value existing = wrenMapGet(compiler->constants, constant);
    if (IS_NUM(existing)) return (int)AS_NUM(existing);
  }
  if (compiler->fn->constants.count >= MAX_CONSTANTS) {
    error(compiler, "A function may only contain %d unique constants.", MAX_CONSTANTS);
    return -1;
  }
  if (IS_OBJ(constant)) wrenPushRoot(vm, AS_OBJ(constant));
  wrenValueBufferWrite(vm, &compiler->fn->constants, constant);
  if (IS_OBJ(constant)) wrenPopRoot(vm);
  if (compiler->constants == NULL) compiler->constants = wrenNewMap(vm);
  wrenMapSet(vm, compiler->constants, constant, NUM_VAL(compiler->fn->constants.count - 1));
  return compiler->fn->constants.count - 1;
}

static void emitConstant(Compiler* compiler, Value value) {
  emitShortArg(compiler, CODE_CONSTANT, addConstant(compiler, value));
}

// Variables.

static int addDebugVariable(Compiler* compiler, const char* name, int length, int slot, int isUpvalue) {
  WrenVM* vm = compiler->parser->vm;
  FnDebug* debug = compiler->fn->debug;
  wrenSymbolTableAdd(vm, &debug->variableNames, name, (size_t)length);
  wrenIntBufferWrite(vm, &debug->variableSlots, slot);
  wrenIntBufferWrite(vm, &debug->variableIsUpvalue, isUpvalue);
  wrenIntBufferWrite(vm, &debug->variableStartLines, compiler->parser->previous.line);
  wrenIntBufferWrite(vm, &debug->variableEndLines, -1);
  return debug->variableNames.count - 1;
}

static int addLocal(Compiler* compiler, const char* name, int length) {
  if (compiler->numLocals >= MAX_LOCALS) {
    error(compiler, "Cannot declare more than %d variables in one scope.", MAX_LOCALS);
    return MAX_LOCALS - 1;
  }
  Local* local = &compiler->locals[compiler->numLocals];
  local->name = name;
  local->length = length;
  local->depth = compiler->scopeDepth;
  local->isUpvalue = false;
  local->debugIndex = addDebugVariable(compiler, name, length, compiler->numLocals, 0);
  return compiler->numLocals++;
}

static int declareVariable(Compiler* compiler, Token* token) {
  if (token == NULL) token = &compiler->parser->previous;
  if (token->length > MAX_VARIABLE_NAME) {
    error(compiler, "Variable name cannot be longer than %d characters.", MAX_VARIABLE_NAME);
  }

  if (compiler->scopeDepth == -1) {
    int line = -1;
    int symbol = wrenDefineVariable(compiler->parser->vm, compiler->parser->module, token->start,
                                    (size_t)token->length, NULL_VAL, &line);
    if (symbol == -1) {
      error(compiler, "Module variable is already defined.");
    } else if (symbol == -2) {
      error(compiler, "Too many module variables defined.");
    } else if (symbol == -3) {
      error(compiler, "Variable '%.*s' referenced before this definition (first use at line %d).", token->length,
            token->start, line);
    }
    return symbol;
  }

  for (int i = compiler->numLocals - 1; i >= 0; i--) {
    Local* local = &compiler->locals[i];
    if (local->depth < compiler->scopeDepth) break;
    if (local->length == token->length && memcmp(local->name, token->start, (size_t)token->length) == 0) {
      error(compiler, "Variable is already declared in this scope.");
      return i;
    }
  }
  return addLocal(compiler, token->start, token->length);
}

static int declareNamedVariable(Compiler* compiler) {
  consume(compiler, TOKEN_NAME, "Expect variable name.");
  return declareVariable(compiler, NULL);
}

static void defineVariable(Compiler* compiler, int symbol) {
  if (compiler->scopeDepth >= 0) return;
  emitShortArg(compiler, CODE_STORE_MODULE_VAR, symbol);
  emitOp(compiler, CODE_POP);
}

static void pushScope(Compiler* compiler) { compiler->scopeDepth++; }

static int discardLocals(Compiler* compiler, int depth) {
  // A `break` or `continue` whose loop body is a single statement at the top level discards
  // from depth 0 while the compiler is still at the top level: that is not leaving it.
  ASSERT(depth > -1, "Cannot exit top-level scope.");
  int local = compiler->numLocals - 1;
  while (local >= 0 && compiler->locals[local].depth >= depth) {
    if (compiler->locals[local].isUpvalue) {
      emitByte(compiler, CODE_CLOSE_UPVALUE);
    } else {
      emitByte(compiler, CODE_POP);
      int record = compiler->locals[local].debugIndex;
      compiler->fn->debug->variableEndLines.data[record] = compiler->parser->previous.line;
    }
    local--;
  }
  return compiler->numLocals - local - 1;
}

static void popScope(Compiler* compiler) {
  int popped = discardLocals(compiler, compiler->scopeDepth);
  compiler->numLocals -= popped;
  compiler->numSlots -= popped;
  compiler->scopeDepth--;
}

static int resolveLocal(Compiler* compiler, const char* name, int length) {
  for (int i = compiler->numLocals - 1; i >= 0; i--) {
    if (compiler->locals[i].length == length && memcmp(name, compiler->locals[i].name, (size_t)length) == 0) {
      return i;
    }
  }
  return -1;
}

static int addUpvalue(Compiler* compiler, bool isLocal, int index, const char* name, int length) {
  for (int i = 0; i < compiler->fn->numUpvalues; i++) {
    CompilerUpvalue* upvalue = &compiler->upvalues[i];
    if (upvalue->index == index && upvalue->isLocal == isLocal) return i;
  }
  if (compiler->fn->numUpvalues >= MAX_UPVALUES) {
    error(compiler, "A function cannot capture more than %d variables.", MAX_UPVALUES);
    return -1;
  }
  compiler->upvalues[compiler->fn->numUpvalues].isLocal = isLocal;
  compiler->upvalues[compiler->fn->numUpvalues].index = index;
  addDebugVariable(compiler, name, length, compiler->fn->numUpvalues, 1);
  return compiler->fn->numUpvalues++;
}

static int findUpvalue(Compiler* compiler, const char* name, int length) {
  if (compiler->parent == NULL) return -1;
  // Methods do not close over their enclosing scope, except for static fields.
  if (name[0] != '_' && compiler->parent->enclosingClass != NULL) return -1;

  int local = resolveLocal(compiler->parent, name, length);
  if (local != -1) {
    compiler->parent->locals[local].isUpvalue = true;
    return addUpvalue(compiler, true, local, name, length);
  }
  int upvalue = findUpvalue(compiler->parent, name, length);
  if (upvalue != -1) return addUpvalue(compiler, false, upvalue, name, length);
  return -1;
}

static Variable resolveNonmodule(Compiler* compiler, const char* name, int length) {
  Variable variable;
  variable.scope = SCOPE_LOCAL;
  variable.index = resolveLocal(compiler, name, length);
  if (variable.index != -1) return variable;
  variable.scope = SCOPE_UPVALUE;
  variable.index = findUpvalue(compiler, name, length);
  return variable;
}

static void loadLocal(Compiler* compiler, int slot) {
  if (slot <= 8) {
    emitOp(compiler, (Code)(CODE_LOAD_LOCAL_0 + slot));
    return;
  }
  emitByteArg(compiler, CODE_LOAD_LOCAL, slot);
}

static void loadVariable(Compiler* compiler, Variable variable) {
  switch (variable.scope) {
    case SCOPE_LOCAL: loadLocal(compiler, variable.index); break;
    case SCOPE_UPVALUE: emitByteArg(compiler, CODE_LOAD_UPVALUE, variable.index); break;
    case SCOPE_MODULE: emitShortArg(compiler, CODE_LOAD_MODULE_VAR, variable.index); break;
  }
}

static void loadCoreVariable(Compiler* compiler, const char* name) {
  int symbol = wrenSymbolTableFind(&compiler->parser->module->variableNames, name, strlen(name));
  ASSERT(symbol != -1, "Should have already defined core name.");
  emitShortArg(compiler, CODE_LOAD_MODULE_VAR, symbol);
}

static ClassInfo* getEnclosingClass(Compiler* compiler) {
  while (compiler != NULL) {
    if (compiler->enclosingClass != NULL) return compiler->enclosingClass;
    compiler = compiler->parent;
  }
  return NULL;
}

static Compiler* getEnclosingClassCompiler(Compiler* compiler) {
  while (compiler != NULL) {
    if (compiler->enclosingClass != NULL) return compiler;
    compiler = compiler->parent;
  }
  return NULL;
}

static void loadThis(Compiler* compiler) { loadVariable(compiler, resolveNonmodule(compiler, "this", 4)); }

// Compilers.

static void initCompiler(Compiler* compiler, Parser* parser, Compiler* parent, bool isMethod) {
  compiler->parser = parser;
  compiler->parent = parent;
  compiler->loop = NULL;
  compiler->enclosingClass = NULL;
  compiler->isInitializer = false;
  compiler->profiling = false;
  compiler->fn = NULL;
  compiler->constants = NULL;
  compiler->attributes = NULL;
  compiler->numAttributes = 0;
  compiler->pendingClassName = NULL_VAL;
  parser->vm->compiler = compiler;
  parser->depth += COMPILER_NESTING_COST;

  compiler->numLocals = 1;
  compiler->numSlots = compiler->numLocals;
  compiler->locals[0].name = isMethod ? "this" : NULL;
  compiler->locals[0].length = isMethod ? 4 : 0;
  compiler->locals[0].depth = -1;
  compiler->locals[0].isUpvalue = false;
  compiler->locals[0].debugIndex = -1;
  compiler->scopeDepth = parent == NULL ? -1 : 0;

  compiler->attributes = wrenNewMap(parser->vm);
  compiler->fn = wrenNewFunction(parser->vm, parser->module, compiler->numLocals);
  wrenObjBufferWrite(parser->vm, &parser->module->functions, &compiler->fn->obj);
}

static void reserveParameterSlots(Compiler* compiler, int count) {
  compiler->numSlots += count;
  if (compiler->numSlots > compiler->fn->maxSlots) compiler->fn->maxSlots = compiler->numSlots;
}

static ObjFn* endCompiler(Compiler* compiler, const char* debugName, int debugNameLength) {
  Parser* parser = compiler->parser;
  compiler->profiling = false;
  parser->depth -= COMPILER_NESTING_COST;
  if (parser->hasError) {
    parser->vm->compiler = compiler->parent;
    return NULL;
  }

  emitOp(compiler, CODE_END);
  wrenFunctionBindName(parser->vm, compiler->fn, debugName, debugNameLength);
  wrenFuseFunction(parser->vm, compiler->fn);

  if (compiler->parent != NULL) {
    int constant = addConstant(compiler->parent, OBJ_VAL(compiler->fn));
    emitShortArg(compiler->parent, CODE_CLOSURE, constant);
    for (int i = 0; i < compiler->fn->numUpvalues; i++) {
      emitByte(compiler->parent, compiler->upvalues[i].isLocal ? 1 : 0);
      emitByte(compiler->parent, compiler->upvalues[i].index);
    }
  }

  IntBuffer* endLines = &compiler->fn->debug->variableEndLines;
  for (int i = 0; i < endLines->count; i++) {
    if (endLines->data[i] == -1) endLines->data[i] = parser->previous.line;
  }

  parser->vm->compiler = compiler->parent;
  return compiler->fn;
}

// Profiling markers.

// `line` is the one the mark names: the method's own, or a constructor stub's declaration.
static void profileBegin(Compiler* compiler, Signature* signature, int line) {
  Parser* parser = compiler->parser;
  WrenVM* vm = parser->vm;
  if (vm->config.traceFn == NULL) return;

  char text[MAX_METHOD_SIGNATURE + 256];
  char signatureText[MAX_METHOD_SIGNATURE];
  int signatureLength = 0;
  void signatureToStringImpl(Signature*, char*, int*);
  signatureToStringImpl(signature, signatureText, &signatureLength);

  ClassInfo* classInfo = getEnclosingClass(compiler);
  int length;
  if (classInfo != NULL) {
    ObjString* moduleName = parser->module->name;
    if (moduleName != NULL) {
      length = snprintf(text, sizeof(text), "%.*s.%.*s ['%.*s' line %d]", (int)classInfo->name->length,
                        classInfo->name->value, signatureLength, signatureText, (int)moduleName->length,
                        moduleName->value, line);
    } else {
      length = snprintf(text, sizeof(text), "%.*s.%.*s", (int)classInfo->name->length, classInfo->name->value,
                        signatureLength, signatureText);
    }
  } else {
    length = snprintf(text, sizeof(text), "<unknown>.%.*s", signatureLength, signatureText);
  }
  if (length < 0) length = 0;
  if ((size_t)length >= sizeof(text)) length = (int)sizeof(text) - 1;

  int constant = addConstant(compiler, wrenNewStringLength(vm, text, (size_t)length));
  emitOp(compiler, CODE_PROFILE);
  emitShort(compiler, 0);
  emitShort(compiler, constant);
  emitShort(compiler, 0);
  compiler->profiling = true;
}

static void profileEnd(Compiler* compiler) {
  if (!compiler->profiling) return;
  emitOp(compiler, CODE_PROFILE);
  emitShort(compiler, 1);
  emitShort(compiler, 0);
  emitShort(compiler, 0);
}

// Signatures.

static void signatureParameterList(char name[MAX_METHOD_SIGNATURE], int* length, int numParams, char leftBracket,
                                   char rightBracket) {
  name[(*length)++] = leftBracket;
  for (int i = 0; i < numParams && i < MAX_PARAMETERS; i++) {
    if (i > 0) name[(*length)++] = ',';
    name[(*length)++] = '_';
  }
  name[(*length)++] = rightBracket;
}

void signatureToStringImpl(Signature* signature, char name[MAX_METHOD_SIGNATURE], int* length) {
  *length = 0;
  if (signature->type == SIG_INITIALIZER) {
    memcpy(name, "init ", 5);
    *length = 5;
  }
  memcpy(name + *length, signature->name, (size_t)signature->length);
  *length += signature->length;

  switch (signature->type) {
    case SIG_METHOD:
    case SIG_INITIALIZER: signatureParameterList(name, length, signature->arity, '(', ')'); break;
    case SIG_GETTER: break;
    case SIG_SETTER:
      name[(*length)++] = '=';
      signatureParameterList(name, length, 1, '(', ')');
      break;
    case SIG_SUBSCRIPT: signatureParameterList(name, length, signature->arity, '[', ']'); break;
    case SIG_SUBSCRIPT_SETTER:
      signatureParameterList(name, length, signature->arity - 1, '[', ']');
      name[(*length)++] = '=';
      signatureParameterList(name, length, 1, '(', ')');
      break;
  }
  name[*length] = '\0';
}

static int signatureSymbol(Compiler* compiler, Signature* signature) {
  char name[MAX_METHOD_SIGNATURE];
  int length;
  signatureToStringImpl(signature, name, &length);
  return wrenSymbolTableEnsure(compiler->parser->vm, &compiler->parser->vm->methodNames, name, (size_t)length);
}

static Signature signatureFromToken(Compiler* compiler, SignatureType type) {
  Signature signature;
  Token* token = &compiler->parser->previous;
  signature.name = token->start;
  signature.length = token->length;
  signature.type = type;
  signature.arity = 0;
  if (signature.length > MAX_METHOD_NAME) {
    error(compiler, "Method names cannot be longer than %d characters.", MAX_METHOD_NAME);
    signature.length = MAX_METHOD_NAME;
  }
  return signature;
}

static void validateNumParameters(Compiler* compiler, int numArgs) {
  if (numArgs == MAX_PARAMETERS + 1) {
    error(compiler, "Methods cannot have more than %d parameters.", MAX_PARAMETERS);
  }
}

// Type annotations are read and dropped.
static void typeAnnotation(Compiler* compiler);

static void typeName(Compiler* compiler) {
  consume(compiler, TOKEN_NAME, "Expect type name in annotation.");
  if (match(compiler, TOKEN_LT)) {
    int depth = 1;
    while (depth > 0) {
      if (match(compiler, TOKEN_LT)) {
        depth++;
      } else if (match(compiler, TOKEN_GT)) {
        depth--;
      } else if (match(compiler, TOKEN_GTGT)) {
        if (depth == 1) {
          error(compiler, "Unexpected '>>' in generic type annotation.");
          depth = 0;
        } else {
          depth -= 2;
        }
      } else if (match(compiler, TOKEN_NAME) || match(compiler, TOKEN_COMMA)) {
      } else {
        nextToken(compiler->parser);
        error(compiler, "Unexpected token in generic type annotation.");
        return;
      }
    }
  }
  if (match(compiler, TOKEN_LEFT_PAREN)) {
    if (!match(compiler, TOKEN_RIGHT_PAREN)) {
      do {
        typeAnnotation(compiler);
      } while (match(compiler, TOKEN_COMMA));
      consume(compiler, TOKEN_RIGHT_PAREN, "Expect ')' after function parameter types.");
    }
    if (match(compiler, TOKEN_MINUS)) {
      consume(compiler, TOKEN_GT, "Expect '>' after '-' in function type.");
      typeAnnotation(compiler);
    }
  }
}

static void typeAnnotation(Compiler* compiler) {
  if (!enterNesting(compiler)) return;
  if (match(compiler, TOKEN_LEFT_PAREN)) {
    do {
      typeAnnotation(compiler);
    } while (match(compiler, TOKEN_PIPE));
    consume(compiler, TOKEN_RIGHT_PAREN, "Expect ')' after union type.");
  } else {
    typeName(compiler);
  }
  leaveNesting(compiler);
}

static void optionalTypeAnnotation(Compiler* compiler) {
  if (match(compiler, TOKEN_COLON)) typeAnnotation(compiler);
}

static void finishParameterList(Compiler* compiler, Signature* signature) {
  do {
    ignoreNewlines(compiler);
    validateNumParameters(compiler, ++signature->arity);
    declareNamedVariable(compiler);
    reserveParameterSlots(compiler, 1);
    optionalTypeAnnotation(compiler);
  } while (match(compiler, TOKEN_COMMA));
}

// Expressions.

static GrammarRule* getRule(TokenType type);
static void expression(Compiler* compiler);
static void statement(Compiler* compiler);
static void definition(Compiler* compiler);
static void parsePrecedence(Compiler* compiler, Precedence precedence);

// The call instruction for `arity` arguments. An arity past the bound was reported already;
// the code is never used, but its instruction must stay within the opcode tables.
static Code callInstruction(Code first, int arity) {
  return (Code)(first + (arity > MAX_PARAMETERS ? MAX_PARAMETERS : arity));
}

static void callSignature(Compiler* compiler, Code instruction, Signature* signature) {
  int symbol = signatureSymbol(compiler, signature);
  emitShortArg(compiler, callInstruction(instruction, signature->arity), symbol);
  if (instruction == CODE_SUPER_0) emitShort(compiler, addConstant(compiler, NULL_VAL));
}

static void callMethod(Compiler* compiler, int numArgs, const char* name, int length) {
  int symbol = wrenSymbolTableEnsure(compiler->parser->vm, &compiler->parser->vm->methodNames, name, (size_t)length);
  emitShortArg(compiler, callInstruction(CODE_CALL_0, numArgs), symbol);
}

static void finishArgumentList(Compiler* compiler, Signature* signature) {
  do {
    ignoreNewlines(compiler);
    validateNumParameters(compiler, ++signature->arity);
    expression(compiler);
  } while (match(compiler, TOKEN_COMMA));
  ignoreNewlines(compiler);
}

static bool finishBlock(Compiler* compiler);

static void finishBody(Compiler* compiler) {
  bool isExpressionBody = finishBlock(compiler);
  if (compiler->isInitializer) {
    if (isExpressionBody) emitOp(compiler, CODE_POP);
    emitOp(compiler, CODE_LOAD_LOCAL_0);
  } else if (!isExpressionBody) {
    emitOp(compiler, CODE_NULL);
  }
  // The implicit return belongs to no source line.
  int line = compiler->parser->previous.line;
  compiler->parser->previous.line = -1;
  profileEnd(compiler);
  emitOp(compiler, CODE_RETURN);
  compiler->parser->previous.line = line;
}

// Compiles a block argument. Kept out of methodCall so that only calls that have a block carry
// a function compiler on the native stack: nested argument lists stay small per level.
#if defined(__GNUC__)
__attribute__((noinline))
#endif
static void blockArgument(Compiler* compiler, Signature* called) {
  Compiler fnCompiler;
  initCompiler(&fnCompiler, compiler->parser, compiler, false);
  Signature fnSignature = {"", 0, SIG_METHOD, 0};
  if (match(compiler, TOKEN_PIPE)) {
    finishParameterList(&fnCompiler, &fnSignature);
    consume(compiler, TOKEN_PIPE, "Expect '|' after function parameters.");
  }
  fnCompiler.fn->arity = fnSignature.arity;
  profileBegin(&fnCompiler, called, compiler->parser->previous.line);
  finishBody(&fnCompiler);

  char blockName[MAX_METHOD_SIGNATURE + 15];
  int blockLength;
  signatureToStringImpl(called, blockName, &blockLength);
  memmove(blockName + blockLength, " block argument", 16);
  endCompiler(&fnCompiler, blockName, blockLength + 15);
}

static void methodCall(Compiler* compiler, Code instruction, Signature* signature) {
  Signature called = {signature->name, signature->length, SIG_GETTER, 0};

  if (match(compiler, TOKEN_LEFT_PAREN)) {
    called.type = SIG_METHOD;
    ignoreNewlines(compiler);
    if (peek(compiler) != TOKEN_RIGHT_PAREN) finishArgumentList(compiler, &called);
    consume(compiler, TOKEN_RIGHT_PAREN, "Expect ')' after arguments.");
  }

  if (match(compiler, TOKEN_LEFT_BRACE)) {
    called.type = SIG_METHOD;
    validateNumParameters(compiler, ++called.arity);
    blockArgument(compiler, &called);
  }

  if (signature->type == SIG_INITIALIZER) {
    if (called.type != SIG_METHOD) error(compiler, "A superclass constructor must have an argument list.");
    called.type = SIG_INITIALIZER;
  }
  callSignature(compiler, instruction, &called);
}

static void namedCall(Compiler* compiler, bool canAssign, Code instruction) {
  Signature signature = signatureFromToken(compiler, SIG_GETTER);
  if (canAssign && match(compiler, TOKEN_EQ)) {
    ignoreNewlines(compiler);
    signature.type = SIG_SETTER;
    signature.arity = 1;
    expression(compiler);
    callSignature(compiler, instruction, &signature);
  } else {
    methodCall(compiler, instruction, &signature);
    allowLineBeforeDot(compiler);
  }
}

static void grouping(Compiler* compiler, bool canAssign) {
  (void)canAssign;
  expression(compiler);
  consume(compiler, TOKEN_RIGHT_PAREN, "Expect ')' after expression.");
}

static void list(Compiler* compiler, bool canAssign) {
  (void)canAssign;
  loadCoreVariable(compiler, "List");
  callMethod(compiler, 0, "new()", 5);
  do {
    ignoreNewlines(compiler);
    if (peek(compiler) == TOKEN_RIGHT_BRACKET) break;
    expression(compiler);
    callMethod(compiler, 1, "addCore_(_)", 11);
  } while (match(compiler, TOKEN_COMMA));
  ignoreNewlines(compiler);
  consume(compiler, TOKEN_RIGHT_BRACKET, "Expect ']' after list elements.");
}

static void map(Compiler* compiler, bool canAssign) {
  (void)canAssign;
  loadCoreVariable(compiler, "Map");
  callMethod(compiler, 0, "new()", 5);
  do {
    ignoreNewlines(compiler);
    if (peek(compiler) == TOKEN_RIGHT_BRACE) break;
    parsePrecedence(compiler, PREC_UNARY);
    consume(compiler, TOKEN_COLON, "Expect ':' after map key.");
    ignoreNewlines(compiler);
    expression(compiler);
    callMethod(compiler, 2, "addCore_(_,_)", 13);
  } while (match(compiler, TOKEN_COMMA));
  ignoreNewlines(compiler);
  consume(compiler, TOKEN_RIGHT_BRACE, "Expect '}' after map entries.");
}

static void literal(Compiler* compiler, bool canAssign) {
  (void)canAssign;
  emitConstant(compiler, compiler->parser->previous.value);
}

static void stringInterpolation(Compiler* compiler, bool canAssign) {
  (void)canAssign;
  loadCoreVariable(compiler, "List");
  callMethod(compiler, 0, "new()", 5);
  do {
    literal(compiler, false);
    callMethod(compiler, 1, "addCore_(_)", 11);
    ignoreNewlines(compiler);
    expression(compiler);
    callMethod(compiler, 1, "addCore_(_)", 11);
    ignoreNewlines(compiler);
  } while (match(compiler, TOKEN_INTERPOLATION));
  consume(compiler, TOKEN_STRING, "Expect end of string interpolation.");
  literal(compiler, false);
  callMethod(compiler, 1, "addCore_(_)", 11);
  callMethod(compiler, 0, "join()", 6);
}

static void boolean(Compiler* compiler, bool canAssign) {
  (void)canAssign;
  emitOp(compiler, compiler->parser->previous.type == TOKEN_FALSE ? CODE_FALSE : CODE_TRUE);
}

static void null(Compiler* compiler, bool canAssign) {
  (void)canAssign;
  emitOp(compiler, CODE_NULL);
}

static void bareName(Compiler* compiler, bool canAssign, Variable variable) {
  if (canAssign && match(compiler, TOKEN_EQ)) {
    expression(compiler);
    switch (variable.scope) {
      case SCOPE_LOCAL: emitByteArg(compiler, CODE_STORE_LOCAL, variable.index); break;
      case SCOPE_UPVALUE: emitByteArg(compiler, CODE_STORE_UPVALUE, variable.index); break;
      case SCOPE_MODULE: emitShortArg(compiler, CODE_STORE_MODULE_VAR, variable.index); break;
    }
    return;
  }
  loadVariable(compiler, variable);
  allowLineBeforeDot(compiler);
}

static bool isLocalName(const char* name) { return name[0] >= 'a' && name[0] <= 'z'; }

static void name(Compiler* compiler, bool canAssign) {
  Token* token = &compiler->parser->previous;
  Variable variable = resolveNonmodule(compiler, token->start, token->length);
  if (variable.index != -1) {
    bareName(compiler, canAssign, variable);
    return;
  }
  if (isLocalName(token->start) && getEnclosingClass(compiler) != NULL) {
    loadThis(compiler);
    namedCall(compiler, canAssign, CODE_CALL_0);
    return;
  }

  ObjModule* module = compiler->parser->module;
  variable.scope = SCOPE_MODULE;
  variable.index = wrenSymbolTableFind(&module->variableNames, token->start, (size_t)token->length);
  if (variable.index == -1) {
    variable.index =
        wrenDeclareVariable(compiler->parser->vm, module, token->start, (size_t)token->length, token->line);
    if (variable.index == -2) error(compiler, "Too many module variables defined.");
  }
  bareName(compiler, canAssign, variable);
}

static void field(Compiler* compiler, bool canAssign) {
  int fieldIndex = MAX_FIELDS;
  ClassInfo* enclosingClass = getEnclosingClass(compiler);
  if (enclosingClass == NULL) {
    error(compiler, "Cannot reference a field outside of a class definition.");
  } else if (enclosingClass->isForeign) {
    error(compiler, "Cannot define fields in a foreign class.");
  } else if (enclosingClass->inStatic) {
    error(compiler, "Cannot use an instance field in a static method.");
  } else {
    Token* token = &compiler->parser->previous;
    fieldIndex = wrenSymbolTableEnsure(compiler->parser->vm, &enclosingClass->fields, token->start,
                                       (size_t)token->length);
    if (fieldIndex >= MAX_FIELDS) {
      error(compiler, "A class can only have %d fields.", MAX_FIELDS);
      fieldIndex = MAX_FIELDS;
    }
  }

  bool isLoad = true;
  if (canAssign && match(compiler, TOKEN_EQ)) {
    expression(compiler);
    isLoad = false;
  }

  if (compiler->parent != NULL && compiler->parent->enclosingClass == enclosingClass && enclosingClass != NULL) {
    emitByteArg(compiler, isLoad ? CODE_LOAD_FIELD_THIS : CODE_STORE_FIELD_THIS, fieldIndex);
  } else {
    loadThis(compiler);
    emitByteArg(compiler, isLoad ? CODE_LOAD_FIELD : CODE_STORE_FIELD, fieldIndex);
  }
  allowLineBeforeDot(compiler);
}

static void staticField(Compiler* compiler, bool canAssign) {
  Compiler* classCompiler = getEnclosingClassCompiler(compiler);
  if (classCompiler == NULL) {
    error(compiler, "Cannot use a static field outside of a class definition.");
    return;
  }
  Token token = compiler->parser->previous;
  if (resolveLocal(classCompiler, token.start, token.length) == -1) {
    int symbol = declareVariable(classCompiler, NULL);
    // The implicit declaration belongs to no source line.
    compiler->parser->previous.line = -1;
    emitOp(classCompiler, CODE_NULL);
    defineVariable(classCompiler, symbol);
  }
  bareName(compiler, canAssign, resolveNonmodule(compiler, token.start, token.length));
}

static void this_(Compiler* compiler, bool canAssign) {
  (void)canAssign;
  if (getEnclosingClass(compiler) == NULL) {
    error(compiler, "Cannot use 'this' outside of a method.");
    return;
  }
  loadThis(compiler);
}

static void super_(Compiler* compiler, bool canAssign) {
  ClassInfo* enclosingClass = getEnclosingClass(compiler);
  if (enclosingClass == NULL) error(compiler, "Cannot use 'super' outside of a method.");
  loadThis(compiler);
  if (match(compiler, TOKEN_DOT)) {
    consume(compiler, TOKEN_NAME, "Expect method name after 'super.'.");
    namedCall(compiler, canAssign, CODE_SUPER_0);
  } else if (enclosingClass != NULL && enclosingClass->signature != NULL) {
    methodCall(compiler, CODE_SUPER_0, enclosingClass->signature);
  }
}

static void call(Compiler* compiler, bool canAssign) {
  ignoreNewlines(compiler);
  consume(compiler, TOKEN_NAME, "Expect method name after '.'.");
  namedCall(compiler, canAssign, CODE_CALL_0);
}

static void subscript(Compiler* compiler, bool canAssign) {
  Signature signature = {"", 0, SIG_SUBSCRIPT, 0};
  finishArgumentList(compiler, &signature);
  consume(compiler, TOKEN_RIGHT_BRACKET, "Expect ']' after arguments.");
  allowLineBeforeDot(compiler);
  if (canAssign && match(compiler, TOKEN_EQ)) {
    signature.type = SIG_SUBSCRIPT_SETTER;
    validateNumParameters(compiler, ++signature.arity);
    expression(compiler);
  }
  callSignature(compiler, CODE_CALL_0, &signature);
}

static void and_(Compiler* compiler, bool canAssign) {
  (void)canAssign;
  ignoreNewlines(compiler);
  int jump = emitJump(compiler, CODE_AND);
  parsePrecedence(compiler, PREC_LOGICAL_AND);
  patchJump(compiler, jump);
}

static void or_(Compiler* compiler, bool canAssign) {
  (void)canAssign;
  ignoreNewlines(compiler);
  int jump = emitJump(compiler, CODE_OR);
  parsePrecedence(compiler, PREC_LOGICAL_OR);
  patchJump(compiler, jump);
}

static void conditional(Compiler* compiler, bool canAssign) {
  (void)canAssign;
  ignoreNewlines(compiler);
  int ifJump = emitJump(compiler, CODE_JUMP_IF);
  parsePrecedence(compiler, PREC_CONDITIONAL);
  consume(compiler, TOKEN_COLON, "Expect ':' after then branch of conditional operator.");
  ignoreNewlines(compiler);
  int elseJump = emitJump(compiler, CODE_JUMP);
  patchJump(compiler, ifJump);
  parsePrecedence(compiler, PREC_ASSIGNMENT);
  patchJump(compiler, elseJump);
}

static void infixOp(Compiler* compiler, bool canAssign) {
  (void)canAssign;
  GrammarRule* rule = getRule(compiler->parser->previous.type);
  ignoreNewlines(compiler);
  parsePrecedence(compiler, (Precedence)(rule->precedence + 1));
  Signature signature = {rule->name, (int)strlen(rule->name), SIG_METHOD, 1};
  callSignature(compiler, CODE_CALL_0, &signature);
}

static void unaryOp(Compiler* compiler, bool canAssign) {
  (void)canAssign;
  GrammarRule* rule = getRule(compiler->parser->previous.type);
  ignoreNewlines(compiler);
  parsePrecedence(compiler, (Precedence)(PREC_UNARY + 1));
  callMethod(compiler, 0, rule->name, 1);
}

// Method signatures inside class bodies.

static void parameterList(Compiler* compiler, Signature* signature) {
  if (!match(compiler, TOKEN_LEFT_PAREN)) return;
  signature->type = SIG_METHOD;
  ignoreNewlines(compiler);
  if (match(compiler, TOKEN_RIGHT_PAREN)) return;
  finishParameterList(compiler, signature);
  ignoreNewlines(compiler);
  consume(compiler, TOKEN_RIGHT_PAREN, "Expect ')' after parameters.");
}

static bool maybeSetter(Compiler* compiler, Signature* signature) {
  if (!match(compiler, TOKEN_EQ)) return false;
  signature->type = signature->type == SIG_SUBSCRIPT ? SIG_SUBSCRIPT_SETTER : SIG_SETTER;
  consume(compiler, TOKEN_LEFT_PAREN, "Expect '(' after '='.");
  declareNamedVariable(compiler);
  reserveParameterSlots(compiler, 1);
  optionalTypeAnnotation(compiler);
  consume(compiler, TOKEN_RIGHT_PAREN, "Expect ')' after parameter name.");
  signature->arity++;
  return true;
}

static void namedSignature(Compiler* compiler, Signature* signature) {
  signature->type = SIG_GETTER;
  if (maybeSetter(compiler, signature)) return;
  parameterList(compiler, signature);
}

static void infixSignature(Compiler* compiler, Signature* signature) {
  signature->type = SIG_METHOD;
  signature->arity = 1;
  consume(compiler, TOKEN_LEFT_PAREN, "Expect '(' after operator name.");
  declareNamedVariable(compiler);
  reserveParameterSlots(compiler, 1);
  optionalTypeAnnotation(compiler);
  consume(compiler, TOKEN_RIGHT_PAREN, "Expect ')' after parameter name.");
}

static void unarySignature(Compiler* compiler, Signature* signature) {
  (void)compiler;
  signature->type = SIG_GETTER;
}

static void mixedSignature(Compiler* compiler, Signature* signature) {
  signature->type = SIG_GETTER;
  if (match(compiler, TOKEN_LEFT_PAREN)) {
    signature->type = SIG_METHOD;
    signature->arity = 1;
    declareNamedVariable(compiler);
    reserveParameterSlots(compiler, 1);
    optionalTypeAnnotation(compiler);
    consume(compiler, TOKEN_RIGHT_PAREN, "Expect ')' after parameter name.");
  }
}

static void subscriptSignature(Compiler* compiler, Signature* signature) {
  signature->type = SIG_SUBSCRIPT;
  signature->length = 0;
  finishParameterList(compiler, signature);
  consume(compiler, TOKEN_RIGHT_BRACKET, "Expect ']' after parameters.");
  maybeSetter(compiler, signature);
}

static void constructorSignature(Compiler* compiler, Signature* signature) {
  consume(compiler, TOKEN_NAME, "Expect constructor name after 'construct'.");
  *signature = signatureFromToken(compiler, SIG_INITIALIZER);
  if (match(compiler, TOKEN_EQ)) error(compiler, "A constructor cannot be a setter.");
  if (!match(compiler, TOKEN_LEFT_PAREN)) {
    error(compiler, "A constructor cannot be a getter.");
    return;
  }
  ignoreNewlines(compiler);
  if (match(compiler, TOKEN_RIGHT_PAREN)) return;
  finishParameterList(compiler, signature);
  ignoreNewlines(compiler);
  consume(compiler, TOKEN_RIGHT_PAREN, "Expect ')' after parameters.");
}

#define UNUSED {NULL, NULL, NULL, PREC_NONE, NULL}
#define PREFIX(fn) {fn, NULL, NULL, PREC_NONE, NULL}
#define INFIX(prec, fn) {NULL, fn, NULL, prec, NULL}
#define INFIX_OPERATOR(prec, name) {NULL, infixOp, infixSignature, prec, name}
#define PREFIX_OPERATOR(name) {unaryOp, NULL, unarySignature, PREC_NONE, name}
#define OPERATOR(name) {unaryOp, infixOp, mixedSignature, PREC_TERM, name}

static GrammarRule rules[] = {
    /* TOKEN_LEFT_PAREN    */ PREFIX(grouping),
    /* TOKEN_RIGHT_PAREN   */ UNUSED,
    /* TOKEN_LEFT_BRACKET  */ {list, subscript, subscriptSignature, PREC_CALL, NULL},
    /* TOKEN_RIGHT_BRACKET */ UNUSED,
    /* TOKEN_LEFT_BRACE    */ PREFIX(map),
    /* TOKEN_RIGHT_BRACE   */ UNUSED,
    /* TOKEN_COLON         */ UNUSED,
    /* TOKEN_DOT           */ INFIX(PREC_CALL, call),
    /* TOKEN_DOTDOT        */ INFIX_OPERATOR(PREC_RANGE, ".."),
    /* TOKEN_DOTDOTDOT     */ INFIX_OPERATOR(PREC_RANGE, "..."),
    /* TOKEN_COMMA         */ UNUSED,
    /* TOKEN_STAR          */ INFIX_OPERATOR(PREC_FACTOR, "*"),
    /* TOKEN_SLASH         */ INFIX_OPERATOR(PREC_FACTOR, "/"),
    /* TOKEN_PERCENT       */ INFIX_OPERATOR(PREC_FACTOR, "%"),
    /* TOKEN_HASH          */ UNUSED,
    /* TOKEN_PLUS          */ INFIX_OPERATOR(PREC_TERM, "+"),
    /* TOKEN_MINUS         */ OPERATOR("-"),
    /* TOKEN_LTLT          */ INFIX_OPERATOR(PREC_BITWISE_SHIFT, "<<"),
    /* TOKEN_GTGT          */ INFIX_OPERATOR(PREC_BITWISE_SHIFT, ">>"),
    /* TOKEN_PIPE          */ INFIX_OPERATOR(PREC_BITWISE_OR, "|"),
    /* TOKEN_PIPEPIPE      */ INFIX(PREC_LOGICAL_OR, or_),
    /* TOKEN_CARET         */ INFIX_OPERATOR(PREC_BITWISE_XOR, "^"),
    /* TOKEN_AMP           */ INFIX_OPERATOR(PREC_BITWISE_AND, "&"),
    /* TOKEN_AMPAMP        */ INFIX(PREC_LOGICAL_AND, and_),
    /* TOKEN_BANG          */ PREFIX_OPERATOR("!"),
    /* TOKEN_TILDE         */ PREFIX_OPERATOR("~"),
    /* TOKEN_QUESTION      */ INFIX(PREC_ASSIGNMENT, conditional),
    /* TOKEN_EQ            */ UNUSED,
    /* TOKEN_LT            */ INFIX_OPERATOR(PREC_COMPARISON, "<"),
    /* TOKEN_GT            */ INFIX_OPERATOR(PREC_COMPARISON, ">"),
    /* TOKEN_LTEQ          */ INFIX_OPERATOR(PREC_COMPARISON, "<="),
    /* TOKEN_GTEQ          */ INFIX_OPERATOR(PREC_COMPARISON, ">="),
    /* TOKEN_EQEQ          */ INFIX_OPERATOR(PREC_EQUALITY, "=="),
    /* TOKEN_BANGEQ        */ INFIX_OPERATOR(PREC_EQUALITY, "!="),
    /* TOKEN_BREAK         */ UNUSED,
    /* TOKEN_CONTINUE      */ UNUSED,
    /* TOKEN_CLASS         */ UNUSED,
    /* TOKEN_CONSTRUCT     */ {NULL, NULL, constructorSignature, PREC_NONE, NULL},
    /* TOKEN_ELSE          */ UNUSED,
    /* TOKEN_FALSE         */ PREFIX(boolean),
    /* TOKEN_FOR           */ UNUSED,
    /* TOKEN_FOREIGN       */ UNUSED,
    /* TOKEN_IF            */ UNUSED,
    /* TOKEN_IMPORT        */ UNUSED,
    /* TOKEN_AS            */ UNUSED,
    /* TOKEN_IN            */ UNUSED,
    /* TOKEN_IS            */ INFIX_OPERATOR(PREC_IS, "is"),
    /* TOKEN_NULL          */ PREFIX(null),
    /* TOKEN_RETURN        */ UNUSED,
    /* TOKEN_STATIC        */ UNUSED,
    /* TOKEN_SUPER         */ PREFIX(super_),
    /* TOKEN_THIS          */ PREFIX(this_),
    /* TOKEN_TRUE          */ PREFIX(boolean),
    /* TOKEN_VAR           */ UNUSED,
    /* TOKEN_WHILE         */ UNUSED,
    /* TOKEN_FIELD         */ PREFIX(field),
    /* TOKEN_STATIC_FIELD  */ PREFIX(staticField),
    /* TOKEN_NAME          */ {name, NULL, namedSignature, PREC_NONE, NULL},
    /* TOKEN_NUMBER        */ PREFIX(literal),
    /* TOKEN_STRING        */ PREFIX(literal),
    /* TOKEN_INTERPOLATION */ PREFIX(stringInterpolation),
    /* TOKEN_LINE          */ UNUSED,
    /* TOKEN_ERROR         */ UNUSED,
    /* TOKEN_EOF           */ UNUSED};

static GrammarRule* getRule(TokenType type) { return &rules[type]; }

static void parsePrecedence(Compiler* compiler, Precedence precedence) {
  if (!enterNesting(compiler)) return;
  nextToken(compiler->parser);
  GrammarFn prefix = rules[compiler->parser->previous.type].prefix;
  if (prefix == NULL) {
    error(compiler, "Expected expression.");
    leaveNesting(compiler);
    return;
  }
  bool canAssign = precedence <= PREC_CONDITIONAL;
  prefix(compiler, canAssign);
  while (precedence <= rules[compiler->parser->current.type].precedence) {
    nextToken(compiler->parser);
    GrammarFn infix = rules[compiler->parser->previous.type].infix;
    infix(compiler, canAssign);
  }
  leaveNesting(compiler);
}

static void expression(Compiler* compiler) { parsePrecedence(compiler, PREC_LOWEST); }

// Statements.

static void startLoop(Compiler* compiler, Loop* loop) {
  loop->enclosing = compiler->loop;
  loop->start = compiler->fn->code.count;
  loop->scopeDepth = compiler->scopeDepth;
  compiler->loop = loop;
}

static void emitLoop(Compiler* compiler) {
  emitOp(compiler, CODE_LOOP);
  int offset = compiler->fn->code.count - compiler->loop->start + 2;
  if (offset > MAX_JUMP - 1) error(compiler, "Too much code to jump over.");
  emitShort(compiler, offset);
}

static void testExitLoop(Compiler* compiler) { compiler->loop->exitJump = emitJump(compiler, CODE_JUMP_IF); }

static void loopBody(Compiler* compiler) {
  compiler->loop->body = compiler->fn->code.count;
  statement(compiler);
}

static void endLoop(Compiler* compiler) {
  emitLoop(compiler);
  patchJump(compiler, compiler->loop->exitJump);

  // Turn the break placeholders into jumps to the loop's exit.
  if (!compiler->parser->hasError) {
    int i = compiler->loop->body;
    while (i < compiler->fn->code.count) {
      if (compiler->fn->code.data[i] == CODE_END) {
        compiler->fn->code.data[i] = CODE_JUMP;
        patchJump(compiler, i + 1);
        i += 3;
      } else {
        i += 1 + wrenGetByteCountForArguments(NULL, compiler->fn->code.data, compiler->fn->constants.data, i);
      }
    }
  }
  compiler->loop = compiler->loop->enclosing;
}

static void forStatement(Compiler* compiler) {
  pushScope(compiler);
  consume(compiler, TOKEN_LEFT_PAREN, "Expect '(' after 'for'.");
  consume(compiler, TOKEN_NAME, "Expect for loop variable name.");
  const char* name = compiler->parser->previous.start;
  int length = compiler->parser->previous.length;
  optionalTypeAnnotation(compiler);
  consume(compiler, TOKEN_IN, "Expect 'in' after loop variable.");
  ignoreNewlines(compiler);
  expression(compiler);

  if (compiler->numLocals + 2 > MAX_LOCALS) {
    error(compiler,
          "Cannot declare more than %d variables in one scope. (Not enough space for for-loops internal variables)",
          MAX_LOCALS);
    popScope(compiler);
    return;
  }
  int seqSlot = addLocal(compiler, "seq ", 4);
  null(compiler, false);
  int iterSlot = addLocal(compiler, "iter ", 5);

  consume(compiler, TOKEN_RIGHT_PAREN, "Expect ')' after loop expression.");
  ignoreNewlines(compiler);

  Loop loop;
  startLoop(compiler, &loop);
  loadLocal(compiler, seqSlot);
  loadLocal(compiler, iterSlot);
  callMethod(compiler, 1, "iterate(_)", 10);
  emitByteArg(compiler, CODE_STORE_LOCAL, iterSlot);
  testExitLoop(compiler);

  loadLocal(compiler, seqSlot);
  loadLocal(compiler, iterSlot);
  callMethod(compiler, 1, "iteratorValue(_)", 16);

  pushScope(compiler);
  addLocal(compiler, name, length);
  loopBody(compiler);
  popScope(compiler);

  endLoop(compiler);
  popScope(compiler);
}

static void ifStatement(Compiler* compiler) {
  consume(compiler, TOKEN_LEFT_PAREN, "Expect '(' after 'if'.");
  expression(compiler);
  consume(compiler, TOKEN_RIGHT_PAREN, "Expect ')' after if condition.");
  ignoreNewlines(compiler);

  int ifJump = emitJump(compiler, CODE_JUMP_IF);
  statement(compiler);

  // An else may stand on the line right after the then branch.
  if (peek(compiler) == TOKEN_LINE && peekNext(compiler) == TOKEN_ELSE) nextToken(compiler->parser);
  if (match(compiler, TOKEN_ELSE)) {
    int elseJump = emitJump(compiler, CODE_JUMP);
    patchJump(compiler, ifJump);
    ignoreNewlines(compiler);
    statement(compiler);
    patchJump(compiler, elseJump);
  } else {
    patchJump(compiler, ifJump);
  }
}

static void whileStatement(Compiler* compiler) {
  Loop loop;
  startLoop(compiler, &loop);
  consume(compiler, TOKEN_LEFT_PAREN, "Expect '(' after 'while'.");
  expression(compiler);
  consume(compiler, TOKEN_RIGHT_PAREN, "Expect ')' after while condition.");
  ignoreNewlines(compiler);
  testExitLoop(compiler);
  loopBody(compiler);
  endLoop(compiler);
}

static bool finishBlock(Compiler* compiler) {
  if (match(compiler, TOKEN_RIGHT_BRACE)) return false;
  if (!matchLine(compiler)) {
    expression(compiler);
    consume(compiler, TOKEN_RIGHT_BRACE, "Expect '}' at end of block.");
    return true;
  }
  if (match(compiler, TOKEN_RIGHT_BRACE)) return false;
  do {
    definition(compiler);
    consumeLine(compiler, "Expect newline after statement.");
  } while (peek(compiler) != TOKEN_RIGHT_BRACE && peek(compiler) != TOKEN_EOF);
  consume(compiler, TOKEN_RIGHT_BRACE, "Expect '}' at end of block.");
  return false;
}

static void statement(Compiler* compiler) {
  if (!enterNesting(compiler)) return;
  if (match(compiler, TOKEN_BREAK)) {
    if (compiler->loop == NULL) {
      error(compiler, "Cannot use 'break' outside of a loop.");
    } else {
      discardLocals(compiler, compiler->loop->scopeDepth + 1);
      emitJump(compiler, CODE_END);
    }
  } else if (match(compiler, TOKEN_CONTINUE)) {
    if (compiler->loop == NULL) {
      error(compiler, "Cannot use 'continue' outside of a loop.");
    } else {
      discardLocals(compiler, compiler->loop->scopeDepth + 1);
      emitLoop(compiler);
    }
  } else if (match(compiler, TOKEN_FOR)) {
    forStatement(compiler);
  } else if (match(compiler, TOKEN_IF)) {
    ifStatement(compiler);
  } else if (match(compiler, TOKEN_RETURN)) {
    if (peek(compiler) == TOKEN_LINE) {
      emitOp(compiler, compiler->isInitializer ? CODE_LOAD_LOCAL_0 : CODE_NULL);
    } else {
      if (compiler->isInitializer) error(compiler, "A constructor cannot return a value.");
      expression(compiler);
    }
    // The leave mark follows the value, so calls made for it stay inside the method's span.
    profileEnd(compiler);
    emitOp(compiler, CODE_RETURN);
  } else if (match(compiler, TOKEN_WHILE)) {
    whileStatement(compiler);
  } else if (match(compiler, TOKEN_LEFT_BRACE)) {
    pushScope(compiler);
    if (finishBlock(compiler)) emitOp(compiler, CODE_POP);
    popScope(compiler);
  } else {
    expression(compiler);
    emitOp(compiler, CODE_POP);
  }
  leaveNesting(compiler);
}

// Attributes.

static void addToAttributeGroup(Compiler* compiler, Value group, Value key, Value value) {
  WrenVM* vm = compiler->parser->vm;
  if (IS_OBJ(value)) wrenPushRoot(vm, AS_OBJ(value));

  Value groupMapValue = wrenMapGet(compiler->attributes, group);
  if (IS_UNDEFINED(groupMapValue)) {
    groupMapValue = OBJ_VAL(wrenNewMap(vm));
    wrenPushRoot(vm, AS_OBJ(groupMapValue));
    wrenMapSet(vm, compiler->attributes, group, groupMapValue);
    wrenPopRoot(vm);
  }
  ObjMap* groupMap = AS_MAP(groupMapValue);
  Value listValue = wrenMapGet(groupMap, key);
  if (IS_UNDEFINED(listValue)) {
    listValue = OBJ_VAL(wrenNewList(vm, 0));
    wrenPushRoot(vm, AS_OBJ(listValue));
    wrenMapSet(vm, groupMap, key, listValue);
    wrenPopRoot(vm);
  }
  ObjList* list = AS_LIST(listValue);
  wrenValueBufferWrite(vm, &list->elements, value);

  if (IS_OBJ(value)) wrenPopRoot(vm);
}

static Value consumeLiteral(Compiler* compiler, const char* message) {
  if (match(compiler, TOKEN_FALSE)) return FALSE_VAL;
  if (match(compiler, TOKEN_TRUE)) return TRUE_VAL;
  if (match(compiler, TOKEN_NUMBER)) return compiler->parser->previous.value;
  if (match(compiler, TOKEN_STRING)) return compiler->parser->previous.value;
  if (match(compiler, TOKEN_NAME)) return compiler->parser->previous.value;
  if (match(compiler, TOKEN_MINUS)) {
    if (match(compiler, TOKEN_NUMBER)) {
      Value number = compiler->parser->previous.value;
      return IS_NUM(number) ? NUM_VAL(-AS_NUM(number)) : number;
    }
    error(compiler, "Expect a Num after `-` in an attribute value.");
    return NULL_VAL;
  }
  nextToken(compiler->parser);
  error(compiler, message);
  return NULL_VAL;
}

static const char* literalMessage = "Expect a Bool, Num, String or Identifier literal for an attribute value.";

static bool matchAttribute(Compiler* compiler) {
  if (!match(compiler, TOKEN_HASH)) return false;
  Parser* parser = compiler->parser;
  WrenVM* vm = parser->vm;
  compiler->numAttributes++;
  bool runtimeAccess = match(compiler, TOKEN_BANG);

  if (match(compiler, TOKEN_NAME)) {
    Value group = parser->previous.value;
    wrenPushRoot(vm, AS_OBJ(group));
    TokenType ahead = peek(compiler);
    if (ahead == TOKEN_EQ || ahead == TOKEN_LINE) {
      Value value = NULL_VAL;
      if (match(compiler, TOKEN_EQ)) value = consumeLiteral(compiler, literalMessage);
      if (runtimeAccess) addToAttributeGroup(compiler, NULL_VAL, group, value);
    } else if (match(compiler, TOKEN_LEFT_PAREN)) {
      ignoreNewlines(compiler);
      if (match(compiler, TOKEN_RIGHT_PAREN)) {
        error(compiler, "Expected attributes in group, group cannot be empty.");
      } else {
        int positional = 0;
        while (peek(compiler) != TOKEN_RIGHT_PAREN && peek(compiler) != TOKEN_EOF) {
          if (peek(compiler) == TOKEN_NUMBER || peek(compiler) == TOKEN_MINUS) {
            Value value = consumeLiteral(compiler, literalMessage);
            char text[16];
            int length = snprintf(text, sizeof(text), "%d", positional++);
            if (IS_OBJ(value)) wrenPushRoot(vm, AS_OBJ(value));
            Value key = wrenNewStringLength(vm, text, (size_t)length);
            if (IS_OBJ(value)) wrenPopRoot(vm);
            wrenPushRoot(vm, AS_OBJ(key));
            if (runtimeAccess) addToAttributeGroup(compiler, group, key, value);
            wrenPopRoot(vm);
          } else if (match(compiler, TOKEN_NAME) || match(compiler, TOKEN_STRING)) {
            Value key = parser->previous.value;
            wrenPushRoot(vm, AS_OBJ(key));
            Value value = NULL_VAL;
            if (match(compiler, TOKEN_EQ)) value = consumeLiteral(compiler, literalMessage);
            if (runtimeAccess) addToAttributeGroup(compiler, group, key, value);
            wrenPopRoot(vm);
          } else {
            nextToken(parser);
            error(compiler, "Expect name, string or literal for attribute key.");
            break;
          }
          ignoreNewlines(compiler);
          if (!match(compiler, TOKEN_COMMA)) break;
          ignoreNewlines(compiler);
        }
        ignoreNewlines(compiler);
        consume(compiler, TOKEN_RIGHT_PAREN, "Expected ')' after grouped attributes.");
      }
    } else {
      error(compiler, "Expect an equal, newline or grouping after an attribute key.");
    }
    wrenPopRoot(vm);
  } else {
    error(compiler, "Expect an attribute definition after #.");
  }
  consumeLine(compiler, "Expect newline after attribute.");
  return true;
}

static bool hasPendingAttributes(Compiler* compiler) {
  return compiler->numAttributes > 0 && compiler->attributes->count > 0;
}

static void clearAttributes(Compiler* compiler) {
  compiler->numAttributes = 0;
  wrenMapClear(compiler->parser->vm, compiler->attributes);
}

static void disallowAttributes(Compiler* compiler) {
  if (compiler->numAttributes > 0) {
    error(compiler, "Attributes can only specified before a class or a method");
    clearAttributes(compiler);
  }
}

// Hands the pending attributes over as a new map and leaves the compiler an empty one.
static ObjMap* takeAttributes(Compiler* compiler) {
  WrenVM* vm = compiler->parser->vm;
  ObjMap* taken = compiler->attributes;
  wrenPushRoot(vm, &taken->obj);
  compiler->attributes = wrenNewMap(vm);
  wrenPopRoot(vm);
  compiler->numAttributes = 0;
  return taken;
}

static void emitAttributes(Compiler* compiler, ObjMap* attributes) {
  loadCoreVariable(compiler, "Map");
  callMethod(compiler, 0, "new()", 5);
  for (int g = 0; g < attributes->orderedKeys.count; g++) {
    Value group = attributes->orderedKeys.data[g];
    if (IS_UNDEFINED(group)) continue;
    emitConstant(compiler, group);
    loadCoreVariable(compiler, "Map");
    callMethod(compiler, 0, "new()", 5);
    ObjMap* groupMap = AS_MAP(wrenMapGet(attributes, group));
    for (int k = 0; k < groupMap->orderedKeys.count; k++) {
      Value key = groupMap->orderedKeys.data[k];
      if (IS_UNDEFINED(key)) continue;
      emitConstant(compiler, key);
      loadCoreVariable(compiler, "List");
      callMethod(compiler, 0, "new()", 5);
      ObjList* values = AS_LIST(wrenMapGet(groupMap, key));
      for (int v = 0; v < values->elements.count; v++) {
        emitConstant(compiler, values->elements.data[v]);
        callMethod(compiler, 1, "addCore_(_)", 11);
      }
      callMethod(compiler, 2, "addCore_(_,_)", 13);
    }
    callMethod(compiler, 2, "addCore_(_,_)", 13);
  }
}

static void emitClassAttributes(Compiler* compiler, ClassInfo* classInfo) {
  loadCoreVariable(compiler, "ClassAttributes");
  if (classInfo->classAttributes != NULL) {
    emitAttributes(compiler, classInfo->classAttributes);
  } else {
    null(compiler, false);
  }
  if (classInfo->methodAttributes != NULL) {
    ObjMap* methods = classInfo->methodAttributes;
    loadCoreVariable(compiler, "Map");
    callMethod(compiler, 0, "new()", 5);
    for (int i = 0; i < methods->orderedKeys.count; i++) {
      Value key = methods->orderedKeys.data[i];
      if (IS_UNDEFINED(key)) continue;
      emitConstant(compiler, key);
      emitAttributes(compiler, AS_MAP(wrenMapGet(methods, key)));
      callMethod(compiler, 2, "addCore_(_,_)", 13);
    }
  } else {
    null(compiler, false);
  }
  callMethod(compiler, 2, "new(_,_)", 8);
}

// Classes.

static void defineMethod(Compiler* compiler, Variable classVariable, bool isStatic, int methodSymbol) {
  loadVariable(compiler, classVariable);
  emitShortArg(compiler, isStatic ? CODE_METHOD_STATIC : CODE_METHOD_INSTANCE, methodSymbol);
}

static int declareMethod(Compiler* compiler, Signature* signature, const char* name, int length) {
  int symbol = signatureSymbol(compiler, signature);
  ClassInfo* classInfo = compiler->enclosingClass;
  IntBuffer* methods = classInfo->inStatic ? &classInfo->staticMethods : &classInfo->methods;
  for (int i = 0; i < methods->count; i++) {
    if (methods->data[i] == symbol) {
      const char* staticPrefix = classInfo->inStatic ? "static " : "";
      error(compiler, "Class %s already defines a %smethod '%.*s'.", classInfo->name->value, staticPrefix, length,
            name);
      break;
    }
  }
  wrenIntBufferWrite(compiler->parser->vm, methods, symbol);
  return symbol;
}

static void createConstructor(Compiler* compiler, Signature* signature, int initializerSymbol, int declarationLine) {
  bool isForeign = compiler->enclosingClass->isForeign;
  Compiler methodCompiler;
  initCompiler(&methodCompiler, compiler->parser, compiler, true);
  reserveParameterSlots(&methodCompiler, signature->arity);

  if (!isForeign) profileBegin(&methodCompiler, signature, declarationLine);
  emitOp(&methodCompiler, isForeign ? CODE_FOREIGN_CONSTRUCT : CODE_CONSTRUCT);
  if (!isForeign) {
    emitOp(&methodCompiler, CODE_LOAD_LOCAL_0);
    callMethod(&methodCompiler, 0, "<fields>()", 10);
    emitOp(&methodCompiler, CODE_POP);
  }
  emitShortArg(&methodCompiler, callInstruction(CODE_CALL_0, signature->arity), initializerSymbol);
  if (!isForeign) profileEnd(&methodCompiler);
  emitOp(&methodCompiler, CODE_RETURN);
  // The stub is named as it is called (the class and the constructor's signature) and reports
  // the declaration's line; its code keeps no line of its own.
  void signatureToStringImpl(Signature*, char*, int*);
  char signatureText[MAX_METHOD_SIGNATURE];
  int signatureLength = 0;
  signatureToStringImpl(signature, signatureText, &signatureLength);
  ObjString* className = compiler->enclosingClass->name;
  char name[MAX_METHOD_SIGNATURE + MAX_VARIABLE_NAME + 2];
  int nameLength = snprintf(name, sizeof(name), "%.*s.%.*s", (int)className->length, className->value, signatureLength,
                            signatureText);
  if (nameLength < 0) nameLength = 0;
  if ((size_t)nameLength >= sizeof(name)) nameLength = (int)sizeof(name) - 1;
  IntBuffer* binds = &methodCompiler.fn->debug->bindLines;
  wrenIntBufferWrite(compiler->parser->vm, binds, 0);
  wrenIntBufferWrite(compiler->parser->vm, binds, methodCompiler.fn->code.count + 1);
  wrenIntBufferWrite(compiler->parser->vm, binds, declarationLine);
  endCompiler(&methodCompiler, name, nameLength);
}

static bool method(Compiler* compiler, Variable classVariable) {
  Parser* parser = compiler->parser;
  ClassInfo* classInfo = compiler->enclosingClass;

  while (matchAttribute(compiler)) {
  }

  bool isForeign = match(compiler, TOKEN_FOREIGN);
  bool isStatic = match(compiler, TOKEN_STATIC);
  classInfo->inStatic = isStatic;

  SignatureFn signatureFn = rules[parser->current.type].method;
  nextToken(parser);
  if (signatureFn == NULL) {
    error(compiler, "Expect method definition.");
    return false;
  }

  Signature signature = signatureFromToken(compiler, SIG_GETTER);
  classInfo->signature = &signature;

  Compiler methodCompiler;
  initCompiler(&methodCompiler, parser, compiler, true);
  signatureFn(&methodCompiler, &signature);
  methodCompiler.isInitializer = signature.type == SIG_INITIALIZER;

  if (isStatic && signature.type == SIG_INITIALIZER) error(compiler, "A constructor cannot be static.");

  char fullSignature[MAX_METHOD_SIGNATURE];
  int length;
  signatureToStringImpl(&signature, fullSignature, &length);

  if (!isForeign && signature.type != SIG_INITIALIZER) profileBegin(&methodCompiler, &signature, parser->previous.line);

  if (hasPendingAttributes(compiler)) {
    WrenVM* vm = parser->vm;
    char keyText[MAX_METHOD_SIGNATURE + 16];
    int keyLength = snprintf(keyText, sizeof(keyText), "%s%s%.*s", isForeign ? "foreign " : "",
                             isStatic ? "static " : "", length, fullSignature);
    ObjMap* attributes = takeAttributes(compiler);
    wrenPushRoot(vm, &attributes->obj);
    if (classInfo->methodAttributes == NULL) classInfo->methodAttributes = wrenNewMap(vm);
    Value key = wrenNewStringLength(vm, keyText, (size_t)keyLength);
    wrenPushRoot(vm, AS_OBJ(key));
    wrenMapSet(vm, classInfo->methodAttributes, key, OBJ_VAL(attributes));
    wrenPopRoot(vm);
    wrenPopRoot(vm);
  } else {
    clearAttributes(compiler);
  }

  int methodSymbol = declareMethod(compiler, &signature, fullSignature, length);
  optionalTypeAnnotation(compiler);

  int declarationLine = parser->previous.line;
  if (isForeign) {
    parser->previous.line = -1;
    emitConstant(compiler, wrenNewStringLength(parser->vm, fullSignature, (size_t)length));
    parser->vm->compiler = methodCompiler.parent;
    parser->depth -= COMPILER_NESTING_COST;
  } else {
    consume(compiler, TOKEN_LEFT_BRACE, "Expect '{' to begin method body.");
    finishBody(&methodCompiler);
    endCompiler(&methodCompiler, fullSignature, length);
  }

  parser->previous.line = -1;
  int bindStart = compiler->fn->code.count;
  defineMethod(compiler, classVariable, isStatic, methodSymbol);
  if (isForeign) {
    IntBuffer* binds = &compiler->fn->debug->bindLines;
    wrenIntBufferWrite(parser->vm, binds, bindStart);
    wrenIntBufferWrite(parser->vm, binds, compiler->fn->code.count);
    wrenIntBufferWrite(parser->vm, binds, declarationLine);
  }

  if (signature.type == SIG_INITIALIZER) {
    signature.type = SIG_METHOD;
    int constructorSymbol = signatureSymbol(compiler, &signature);
    createConstructor(compiler, &signature, methodSymbol, declarationLine);
    parser->previous.line = -1;
    defineMethod(compiler, classVariable, true, constructorSymbol);
  }
  classInfo->signature = NULL;
  return true;
}

static void fieldDeclarations(Compiler* compiler, Variable classVariable) {
  Parser* parser = compiler->parser;
  WrenVM* vm = parser->vm;
  ClassInfo* classInfo = compiler->enclosingClass;

  Signature signature = {"<fields>", 8, SIG_METHOD, 0};
  classInfo->signature = &signature;
  Compiler methodCompiler;
  initCompiler(&methodCompiler, parser, compiler, true);

  // Superclass initialisers run first.
  emitOp(&methodCompiler, CODE_LOAD_LOCAL_0);
  callSignature(&methodCompiler, CODE_SUPER_0, &signature);
  emitOp(&methodCompiler, CODE_POP);

  for (;;) {
    if (!match(compiler, TOKEN_VAR)) break;
    if (!match(compiler, TOKEN_FIELD) && !match(compiler, TOKEN_NAME)) {
      nextToken(parser);
      error(compiler, "Expect field name after var in a class.");
    }
    Token nameToken = parser->previous;
    Signature getter = {nameToken.start, nameToken.length, SIG_GETTER, 0};
    wrenSignatureBufferWrite(vm, &classInfo->fieldSignatures, getter);

    char fieldName[MAX_VARIABLE_NAME * 4 + 2];
    int fieldLength;
    int nameLength = nameToken.length < MAX_VARIABLE_NAME * 4 ? nameToken.length : MAX_VARIABLE_NAME * 4;
    if (nameToken.start[0] == '_') {
      memcpy(fieldName, nameToken.start, (size_t)nameLength);
      fieldLength = nameLength;
    } else {
      fieldName[0] = '_';
      memcpy(fieldName + 1, nameToken.start, (size_t)nameLength);
      fieldLength = nameLength + 1;
    }
    int fieldIndex = wrenSymbolTableEnsure(vm, &classInfo->fields, fieldName, (size_t)fieldLength);
    if (fieldIndex >= MAX_FIELDS) {
      error(compiler, "A class can only have %d fields.", MAX_FIELDS);
      fieldIndex = MAX_FIELDS;
    }

    optionalTypeAnnotation(compiler);
    ignoreNewlines(compiler);
    consume(compiler, TOKEN_EQ, "Expect default value to be assigned to a field in a class.");
    ignoreNewlines(compiler);
    expression(&methodCompiler);
    emitByteArg(&methodCompiler, CODE_STORE_FIELD_THIS, fieldIndex);

    // Attributes between declarations are dropped; those before a method stay.
    for (;;) {
      ignoreNewlines(compiler);
      if (peek(compiler) != TOKEN_HASH) break;
      while (matchAttribute(compiler)) {
      }
      if (peek(compiler) != TOKEN_VAR) break;
      clearAttributes(compiler);
    }
  }

  emitOp(&methodCompiler, CODE_NULL);
  emitOp(&methodCompiler, CODE_RETURN);
  endCompiler(&methodCompiler, "<fields>()", 10);
  classInfo->signature = NULL;

  int symbol = signatureSymbol(compiler, &signature);
  parser->previous.line = -1;
  defineMethod(compiler, classVariable, false, symbol);
}

static bool hasMethod(IntBuffer* methods, int symbol) {
  for (int i = 0; i < methods->count; i++) {
    if (methods->data[i] == symbol) return true;
  }
  return false;
}

static void generateAccessors(Compiler* compiler, Variable classVariable) {
  Parser* parser = compiler->parser;
  WrenVM* vm = parser->vm;
  ClassInfo* classInfo = compiler->enclosingClass;

  for (int i = 0; i < classInfo->fieldSignatures.count; i++) {
    Signature getter = classInfo->fieldSignatures.data[i];
    // A field declared with a leading underscore has no accessors: no call can name them.
    if (getter.length == 0 || getter.name[0] == '_' || getter.length > MAX_METHOD_NAME) continue;

    char fieldName[MAX_METHOD_NAME + 2];
    fieldName[0] = '_';
    memcpy(fieldName + 1, getter.name, (size_t)getter.length);
    int fieldIndex = wrenSymbolTableEnsure(vm, &classInfo->fields, fieldName, (size_t)getter.length + 1);
    if (fieldIndex >= MAX_FIELDS) fieldIndex = MAX_FIELDS;

    int getterSymbol = signatureSymbol(compiler, &getter);
    if (!hasMethod(&classInfo->methods, getterSymbol)) {
      Compiler methodCompiler;
      initCompiler(&methodCompiler, parser, compiler, true);
      emitByteArg(&methodCompiler, CODE_LOAD_FIELD_THIS, fieldIndex);
      emitOp(&methodCompiler, CODE_RETURN);
      char text[MAX_METHOD_SIGNATURE];
      int length;
      signatureToStringImpl(&getter, text, &length);
      endCompiler(&methodCompiler, text, length);
      parser->previous.line = -1;
      defineMethod(compiler, classVariable, false, getterSymbol);
      wrenIntBufferWrite(vm, &classInfo->methods, getterSymbol);
    }

    Signature setter = {getter.name, getter.length, SIG_SETTER, 1};
    int setterSymbol = signatureSymbol(compiler, &setter);
    if (!hasMethod(&classInfo->methods, setterSymbol)) {
      Compiler methodCompiler;
      initCompiler(&methodCompiler, parser, compiler, true);
      addLocal(&methodCompiler, "value", 5);
      reserveParameterSlots(&methodCompiler, 1);
      methodCompiler.fn->arity = 1;
      emitOp(&methodCompiler, CODE_LOAD_LOCAL_1);
      emitByteArg(&methodCompiler, CODE_STORE_FIELD_THIS, fieldIndex);
      emitOp(&methodCompiler, CODE_RETURN);
      char text[MAX_METHOD_SIGNATURE];
      int length;
      signatureToStringImpl(&setter, text, &length);
      endCompiler(&methodCompiler, text, length);
      parser->previous.line = -1;
      defineMethod(compiler, classVariable, false, setterSymbol);
      wrenIntBufferWrite(vm, &classInfo->methods, setterSymbol);
    }
  }
}

static void recordClassDebugInfo(Compiler* compiler, ClassInfo* classInfo) {
  WrenVM* vm = compiler->parser->vm;
  ObjModule* module = compiler->parser->module;

  SymbolTable emptyNames;
  wrenSymbolTableInit(&emptyNames);
  IntBuffer emptyInts;
  wrenIntBufferInit(&emptyInts);
  PtrBuffer emptyCells;
  wrenPtrBufferInit(&emptyCells);

  wrenSymbolTableAdd(vm, &module->classNames, classInfo->name->value, classInfo->name->length);
  wrenSymbolTableBufferWrite(vm, &module->classFieldNames, emptyNames);
  wrenIntBufferBufferWrite(vm, &module->classFieldIndices, emptyInts);
  wrenPtrBufferBufferWrite(vm, &module->classStaticCells, emptyCells);
  int entry = module->classNames.count - 1;
  for (int i = 0; i < classInfo->fields.count; i++) {
    WrenName* fieldName = classInfo->fields.data[i];
    wrenSymbolTableAdd(vm, &module->classFieldNames.data[entry], fieldName->value, fieldName->length);
    wrenIntBufferWrite(vm, &module->classFieldIndices.data[entry], i);
  }

  char metaName[MAX_VARIABLE_NAME * 4 + 16];
  int metaLength = snprintf(metaName, sizeof(metaName), "%.*s metaclass", (int)classInfo->name->length,
                            classInfo->name->value);
  if (metaLength < 0 || (size_t)metaLength >= sizeof(metaName)) metaLength = (int)sizeof(metaName) - 1;
  wrenSymbolTableAdd(vm, &module->classNames, metaName, (size_t)metaLength);
  wrenSymbolTableBufferWrite(vm, &module->classFieldNames, emptyNames);
  wrenIntBufferBufferWrite(vm, &module->classFieldIndices, emptyInts);
  wrenPtrBufferBufferWrite(vm, &module->classStaticCells, emptyCells);
  int metaEntry = module->classNames.count - 1;
  for (int i = 1; i < compiler->numLocals; i++) {
    Local* local = &compiler->locals[i];
    wrenSymbolTableAdd(vm, &module->classFieldNames.data[metaEntry], local->name, (size_t)local->length);
    wrenIntBufferWrite(vm, &module->classFieldIndices.data[metaEntry], compiler->numLocals - 1 - i);
  }
}

static void classDefinition(Compiler* compiler, bool isForeign) {
  Parser* parser = compiler->parser;
  WrenVM* vm = parser->vm;

  Variable classVariable;
  classVariable.scope = compiler->scopeDepth == -1 ? SCOPE_MODULE : SCOPE_LOCAL;
  classVariable.index = declareNamedVariable(compiler);

  Value className = parser->previous.type == TOKEN_NAME ? parser->previous.value
                                                          : wrenNewStringLength(vm, parser->previous.start,
                                                                                (size_t)parser->previous.length);
  Value savedPending = compiler->pendingClassName;
  compiler->pendingClassName = className;
  emitConstant(compiler, className);

  if (match(compiler, TOKEN_IS)) {
    parsePrecedence(compiler, PREC_CALL);
  } else {
    loadCoreVariable(compiler, "Object");
  }

  int numFieldsInstruction = -1;
  if (isForeign) {
    emitOp(compiler, CODE_FOREIGN_CLASS);
  } else {
    numFieldsInstruction = emitByteArg(compiler, CODE_CLASS, 255);
  }
  defineVariable(compiler, classVariable.index);

  pushScope(compiler);

  ClassInfo classInfo;
  classInfo.isForeign = isForeign;
  classInfo.inStatic = false;
  classInfo.signature = NULL;
  classInfo.name = AS_STRING(className);
  classInfo.classAttributes = NULL;
  classInfo.methodAttributes = NULL;
  wrenSymbolTableInit(&classInfo.fields);
  wrenIntBufferInit(&classInfo.methods);
  wrenIntBufferInit(&classInfo.staticMethods);
  wrenSignatureBufferInit(&classInfo.fieldSignatures);
  compiler->enclosingClass = &classInfo;
  compiler->pendingClassName = savedPending;

  if (hasPendingAttributes(compiler)) {
    classInfo.classAttributes = takeAttributes(compiler);
  } else {
    clearAttributes(compiler);
  }

  ignoreNewlines(compiler);
  consume(compiler, TOKEN_LEFT_BRACE, "Expect '{' after class declaration.");
  if (peek(compiler) == TOKEN_HASH) {
    while (matchAttribute(compiler)) {
    }
    if (peek(compiler) == TOKEN_VAR) clearAttributes(compiler);
  }
  matchLine(compiler);

  if (!isForeign) fieldDeclarations(compiler, classVariable);

  while (!match(compiler, TOKEN_RIGHT_BRACE)) {
    if (!method(compiler, classVariable)) break;
    if (match(compiler, TOKEN_RIGHT_BRACE)) break;
    consumeLine(compiler, "Expect newline after definition in class.");
  }

  generateAccessors(compiler, classVariable);

  if (classInfo.classAttributes != NULL || classInfo.methodAttributes != NULL) {
    emitClassAttributes(compiler, &classInfo);
  } else {
    null(compiler, false);
  }
  loadVariable(compiler, classVariable);
  emitOp(compiler, CODE_END_CLASS);

  if (!isForeign) compiler->fn->code.data[numFieldsInstruction] = (uint8_t)classInfo.fields.count;

  if (!parser->hasError) recordClassDebugInfo(compiler, &classInfo);

  wrenSymbolTableClear(vm, &classInfo.fields);
  wrenIntBufferClear(vm, &classInfo.methods);
  wrenIntBufferClear(vm, &classInfo.staticMethods);
  wrenSignatureBufferClear(vm, &classInfo.fieldSignatures);
  compiler->enclosingClass = NULL;
  popScope(compiler);
}

static void import(Compiler* compiler) {
  Parser* parser = compiler->parser;
  ignoreNewlines(compiler);
  consume(compiler, TOKEN_STRING, "Expect a string after 'import'.");
  int moduleConstant = addConstant(compiler, parser->previous.value);
  emitShortArg(compiler, CODE_IMPORT_MODULE, moduleConstant);
  emitOp(compiler, CODE_POP);

  if (!match(compiler, TOKEN_FOR)) return;
  do {
    ignoreNewlines(compiler);
    consume(compiler, TOKEN_NAME, "Expect variable name.");
    Token sourceName = parser->previous;
    int sourceConstant = addConstant(compiler, sourceName.value);
    int slot;
    if (match(compiler, TOKEN_AS)) {
      slot = declareNamedVariable(compiler);
    } else {
      slot = declareVariable(compiler, &sourceName);
    }
    emitShortArg(compiler, CODE_IMPORT_VARIABLE, sourceConstant);
    defineVariable(compiler, slot);
  } while (match(compiler, TOKEN_COMMA));
}

static void variableDefinition(Compiler* compiler) {
  consume(compiler, TOKEN_NAME, "Expect variable name.");
  Token nameToken = compiler->parser->previous;
  optionalTypeAnnotation(compiler);
  if (match(compiler, TOKEN_EQ)) {
    ignoreNewlines(compiler);
    expression(compiler);
  } else {
    null(compiler, false);
  }
  int symbol = declareVariable(compiler, &nameToken);
  defineVariable(compiler, symbol);
}

static void definition(Compiler* compiler) {
  if (!enterNesting(compiler)) return;
  if (matchAttribute(compiler)) {
    definition(compiler);
  } else if (match(compiler, TOKEN_CLASS)) {
    classDefinition(compiler, false);
  } else if (match(compiler, TOKEN_FOREIGN)) {
    consume(compiler, TOKEN_CLASS, "Expect 'class' after 'foreign'.");
    classDefinition(compiler, true);
  } else {
    disallowAttributes(compiler);
    if (match(compiler, TOKEN_IMPORT)) {
      import(compiler);
    } else if (match(compiler, TOKEN_VAR)) {
      variableDefinition(compiler);
    } else {
      statement(compiler);
    }
  }
  leaveNesting(compiler);
}

ObjFn* wrenCompile(WrenVM* vm, ObjModule* module, const char* source, int length, bool isExpression,
                   bool printErrors) {
  size_t sourceLength = length > 0 ? (size_t)length : strlen(source);
  if (sourceLength >= 3 && memcmp(source, "\xEF\xBB\xBF", 3) == 0) {
    source += 3;
    sourceLength -= 3;
  }

  Parser parser;
  parser.vm = vm;
  parser.module = module;
  parser.source = source;
  parser.sourceEnd = source + sourceLength;
  parser.tokenStart = source;
  parser.currentChar = source;
  parser.currentLine = 1;
  parser.lastTokenLine = 1;
  parser.numParens = 0;
  parser.next.type = TOKEN_ERROR;
  parser.next.start = source;
  parser.next.length = 0;
  parser.next.line = 1;
  parser.next.value = UNDEFINED_VAL;
  parser.current = parser.next;
  parser.previous = parser.next;
  parser.printErrors = printErrors;
  parser.hasError = false;
  parser.depth = 0;
  parser.stopped = false;

  int numExistingVariables = module->variables.count;

  Compiler compiler;
  initCompiler(&compiler, &parser, NULL, false);
  nextToken(&parser);
  nextToken(&parser);

  // Attributes at the very start of the source are dropped, unless they stand
  // right before a class: then they are that class's attributes.
  while (matchAttribute(&compiler)) {
  }
  TokenType first = peek(&compiler);
  if (isExpression || (first != TOKEN_CLASS && first != TOKEN_FOREIGN)) clearAttributes(&compiler);
  ignoreNewlines(&compiler);

  if (isExpression) {
    expression(&compiler);
    consume(&compiler, TOKEN_EOF, "Expect end of expression.");
  } else {
    while (!match(&compiler, TOKEN_EOF)) {
      definition(&compiler);
      if (!matchLine(&compiler)) {
        consume(&compiler, TOKEN_EOF, "Expect end of file.");
        break;
      }
    }
    emitOp(&compiler, CODE_END_MODULE);
  }
  emitOp(&compiler, CODE_RETURN);

  for (int i = numExistingVariables; i < module->variables.count; i++) {
    if (IS_NUM(module->variables.data[i])) {
      WrenName* variableName = module->variableNames.data[i];
      parser.previous.type = TOKEN_NAME;
      parser.previous.start = variableName->value;
      parser.previous.length = (int)variableName->length;
      parser.previous.line = (int)AS_NUM(module->variables.data[i]);
      error(&compiler, "Variable is used but not defined.");
    }
  }

  return endCompiler(&compiler, "(script)", 8);
}

// Operand bytes of each opcode, from the opcode table (-1: computed).
static const int8_t operandBytes[] = {
#define OPCODE(_, bytes, __) bytes,
#include "wren_opcodes.h"
#undef OPCODE
    0,  // CODE_BREAKPOINT: replaced by the opcode it covers first
    1,  // CODE_DUP
};

int wrenGetByteCountForArguments(WrenVM* vm, const uint8_t* bytecode, const Value* constants, int ip) {
  Code instruction = (Code)bytecode[ip];
  if (instruction == CODE_BREAKPOINT) {
    ASSERT(vm != NULL, "Null VM is only allowed in compiler, when there should never be a breakpoint set.");
    instruction = (Code)wrenDebuggerSavedOpcode(vm, &bytecode[ip]);
  }
  if (instruction == CODE_CLOSURE) {
    int constant = (bytecode[ip + 1] << 8) | bytecode[ip + 2];
    ObjFn* loadedFn = AS_FN(constants[constant]);
    return 2 + (loadedFn->numUpvalues * 2);
  }
  if ((size_t)instruction >= sizeof(operandBytes) || instruction == CODE_BREAKPOINT) {
    UNREACHABLE();
    return 0;
  }
  return operandBytes[instruction];
}

uint64_t wrenMarkCompiler(Compiler* compiler, WrenGcMarkFn mark, void* context) {
  uint64_t bytes = 0;
  Value tokens[3] = {compiler->parser->current.value, compiler->parser->previous.value, compiler->parser->next.value};
  for (int i = 0; i < 3; i++) {
    if (IS_OBJ(tokens[i])) mark(context, AS_OBJ(tokens[i]));
  }
  do {
    Obj* refs[3] = {(Obj*)compiler->fn, (Obj*)compiler->constants, (Obj*)compiler->attributes};
    for (int i = 0; i < 3; i++) {
      if (refs[i] != NULL) mark(context, refs[i]);
    }
    if (IS_OBJ(compiler->pendingClassName)) mark(context, AS_OBJ(compiler->pendingClassName));
    if (compiler->enclosingClass != NULL) {
      ClassInfo* classInfo = compiler->enclosingClass;
      bytes += wrenSymbolTableBytes(&classInfo->fields);
      Obj* classRefs[3] = {(Obj*)classInfo->name, (Obj*)classInfo->methodAttributes, (Obj*)classInfo->classAttributes};
      for (int i = 0; i < 3; i++) {
        if (classRefs[i] != NULL) mark(context, classRefs[i]);
      }
    }
    compiler = compiler->parent;
  } while (compiler != NULL);
  return bytes;
}
