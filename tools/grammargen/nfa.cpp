#include "tools/grammargen/nfa.h"

#include <algorithm>

#include "tools/grammargen/prepare.h"

namespace vorn::grammargen {

CharSet CharSet::range(int32_t lo, int32_t hi) {
  CharSet s;
  s.add(lo, hi);
  return s;
}

void CharSet::add(int32_t lo, int32_t hi) {
  if (lo > hi) return;
  ranges.emplace_back(lo, hi);
  std::sort(ranges.begin(), ranges.end());
  std::vector<std::pair<int32_t, int32_t>> merged;
  for (const auto& r : ranges) {
    if (!merged.empty() && r.first <= merged.back().second + 1)
      merged.back().second = std::max(merged.back().second, r.second);
    else
      merged.push_back(r);
  }
  ranges = std::move(merged);
}

void CharSet::add(const CharSet& other) {
  for (const auto& r : other.ranges) add(r.first, r.second);
}

CharSet CharSet::negated() const {
  CharSet out;
  int32_t lo = 0;
  for (const auto& r : ranges) {
    if (r.first > lo) out.ranges.emplace_back(lo, r.first - 1);
    lo = r.second + 1;
  }
  if (lo <= kMaxCodePoint) out.ranges.emplace_back(lo, kMaxCodePoint);
  return out;
}

bool CharSet::contains(int32_t c) const {
  auto it = std::upper_bound(ranges.begin(), ranges.end(), std::make_pair(c, kMaxCodePoint + 1));
  if (it == ranges.begin()) return false;
  --it;
  return c >= it->first && c <= it->second;
}

std::vector<int32_t> decode_utf8(const std::string& text) {
  std::vector<int32_t> out;
  size_t i = 0;
  while (i < text.size()) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    int len = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
    if (len == 0 || i + size_t(len) > text.size()) throw GrammarError("malformed UTF-8 in `" + text + "`");
    int32_t cp = len == 1 ? c : len == 2 ? (c & 0x1F) : len == 3 ? (c & 0x0F) : (c & 0x07);
    for (int k = 1; k < len; ++k) {
      unsigned char cc = static_cast<unsigned char>(text[i + size_t(k)]);
      if ((cc >> 6) != 2) throw GrammarError("malformed UTF-8 in `" + text + "`");
      cp = (cp << 6) | (cc & 0x3F);
    }
    out.push_back(cp);
    i += size_t(len);
  }
  return out;
}

namespace {

// Regular expressions as written in patterns: literals, escapes, classes, ".",
// groups, alternation and the quantifiers * + ? {n} {n,} {n,m}.
struct Re {
  enum class Kind { chars, seq, alt, repeat } kind = Kind::seq;
  CharSet set;
  std::vector<Re> kids;
  int min = 0;
  int max = -1;  // -1: no upper bound
};

class RegexParser {
 public:
  explicit RegexParser(const std::string& source) : source_(source), cps_(decode_utf8(source)) {}

  Re parse() {
    Re re = alternation();
    if (pos_ < cps_.size()) fail("unbalanced `)`");
    return re;
  }

 private:
  [[noreturn]] void fail(const std::string& what) {
    throw GrammarError("pattern /" + source_ + "/: " + what);
  }
  bool at_end() const { return pos_ >= cps_.size(); }
  int32_t peek() const { return cps_[pos_]; }

  Re alternation() {
    Re alt;
    alt.kind = Re::Kind::alt;
    alt.kids.push_back(sequence());
    while (!at_end() && peek() == '|') {
      ++pos_;
      alt.kids.push_back(sequence());
    }
    return alt.kids.size() == 1 ? alt.kids[0] : alt;
  }

  Re sequence() {
    Re seq;
    seq.kind = Re::Kind::seq;
    while (!at_end() && peek() != '|' && peek() != ')') seq.kids.push_back(quantified());
    return seq;
  }

  int number() {
    if (at_end() || peek() < '0' || peek() > '9') fail("expected a number in `{}`");
    int n = 0;
    while (!at_end() && peek() >= '0' && peek() <= '9') {
      n = n * 10 + (peek() - '0');
      if (n > 1000) fail("repeat count too large");
      ++pos_;
    }
    return n;
  }

  Re quantified() {
    Re atom_re = atom();
    while (!at_end()) {
      int32_t c = peek();
      int min, max;
      if (c == '*') { min = 0; max = -1; ++pos_; }
      else if (c == '+') { min = 1; max = -1; ++pos_; }
      else if (c == '?') { min = 0; max = 1; ++pos_; }
      else if (c == '{') {
        ++pos_;
        min = number();
        max = min;
        if (!at_end() && peek() == ',') {
          ++pos_;
          max = (!at_end() && peek() == '}') ? -1 : number();
        }
        if (at_end() || peek() != '}') fail("unterminated `{`");
        ++pos_;
        if (max != -1 && max < min) fail("bad repeat range");
      } else {
        break;
      }
      if (!at_end() && peek() == '?') ++pos_;  // lazy marker: no meaning for a lexer
      Re rep;
      rep.kind = Re::Kind::repeat;
      rep.min = min;
      rep.max = max;
      rep.kids.push_back(std::move(atom_re));
      atom_re = std::move(rep);
    }
    return atom_re;
  }

  static Re chars(CharSet set) {
    Re re;
    re.kind = Re::Kind::chars;
    re.set = std::move(set);
    return re;
  }

  static CharSet class_d() { return CharSet::range('0', '9'); }
  static CharSet class_w() {
    CharSet s = CharSet::range('a', 'z');
    s.add('A', 'Z');
    s.add('0', '9');
    s.add('_', '_');
    return s;
  }
  static CharSet class_s() {
    CharSet s = CharSet::range('\t', '\r');
    s.add(' ', ' ');
    s.add(0xA0, 0xA0);
    s.add(0x1680, 0x1680);
    s.add(0x2000, 0x200A);
    s.add(0x2028, 0x2029);
    s.add(0x202F, 0x202F);
    s.add(0x205F, 0x205F);
    s.add(0x3000, 0x3000);
    s.add(0xFEFF, 0xFEFF);
    return s;
  }

  int32_t hex_digits(int count) {
    int32_t v = 0;
    for (int i = 0; i < count; ++i) {
      if (at_end()) fail("short hexadecimal escape");
      int32_t c = peek();
      int d = (c >= '0' && c <= '9') ? c - '0' : (c >= 'a' && c <= 'f') ? c - 'a' + 10 : (c >= 'A' && c <= 'F') ? c - 'A' + 10 : -1;
      if (d < 0) fail("bad hexadecimal escape");
      v = v * 16 + d;
      ++pos_;
    }
    return v;
  }

  // After a backslash: a set for class escapes, else a single code point.
  CharSet escape() {
    if (at_end()) fail("trailing backslash");
    int32_t c = peek();
    ++pos_;
    switch (c) {
      case 'd': return class_d();
      case 'D': return class_d().negated();
      case 'w': return class_w();
      case 'W': return class_w().negated();
      case 's': return class_s();
      case 'S': return class_s().negated();
      case 'n': return CharSet::single('\n');
      case 'r': return CharSet::single('\r');
      case 't': return CharSet::single('\t');
      case 'f': return CharSet::single('\f');
      case 'v': return CharSet::single('\v');
      case '0': return CharSet::single(0);
      case 'x': return CharSet::single(hex_digits(2));
      case 'u':
        if (!at_end() && peek() == '{') {
          ++pos_;
          int32_t v = 0;
          int n = 0;
          while (!at_end() && peek() != '}') {
            v = v * 16 + hex_digits(1);
            if (++n > 6 || v > kMaxCodePoint) fail("bad code point escape");
          }
          if (at_end() || n == 0) fail("unterminated `\\u{`");
          ++pos_;
          return CharSet::single(v);
        }
        return CharSet::single(hex_digits(4));
      case 'b': case 'B': fail("word boundaries are not supported");
      default:
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))
          fail(std::string("unknown escape `\\") + char(c) + "`");
        return CharSet::single(c);
    }
  }

  CharSet char_class() {
    bool negate = false;
    if (!at_end() && peek() == '^') {
      negate = true;
      ++pos_;
    }
    CharSet set;
    bool first = true;
    while (true) {
      if (at_end()) fail("unterminated `[`");
      int32_t c = peek();
      if (c == ']' && !first) {
        ++pos_;
        break;
      }
      first = false;
      ++pos_;
      CharSet item = c == '\\' ? escape() : CharSet::single(c);
      bool single = item.ranges.size() == 1 && item.ranges[0].first == item.ranges[0].second;
      if (single && pos_ + 1 < cps_.size() && peek() == '-' && cps_[pos_ + 1] != ']') {
        ++pos_;
        int32_t hc = peek();
        ++pos_;
        CharSet hi = hc == '\\' ? escape() : CharSet::single(hc);
        if (hi.ranges.size() != 1 || hi.ranges[0].first != hi.ranges[0].second) fail("bad class range");
        if (hi.ranges[0].first < item.ranges[0].first) fail("class range out of order");
        set.add(item.ranges[0].first, hi.ranges[0].first);
      } else {
        set.add(item);
      }
    }
    return negate ? set.negated() : set;
  }

  Re atom() {
    int32_t c = peek();
    ++pos_;
    switch (c) {
      case '(': {
        if (pos_ + 1 < cps_.size() && peek() == '?') {
          if (cps_[pos_ + 1] != ':') fail("only `(?:` groups are supported");
          pos_ += 2;
        }
        Re inner = alternation();
        if (at_end() || peek() != ')') fail("unterminated `(`");
        ++pos_;
        return inner;
      }
      case '[': return chars(char_class());
      case '.': return chars(CharSet::single('\n').negated());
      case '\\': return chars(escape());
      case '*': case '+': case '?': case '{': fail("quantifier without a target");
      case '^': case '$': fail("anchors are not supported");
      default: return chars(CharSet::single(c));
    }
  }

  std::string source_;
  std::vector<int32_t> cps_;
  size_t pos_ = 0;
};

class NfaBuilder {
 public:
  explicit NfaBuilder(Nfa& nfa) : nfa_(nfa) {}

  int advance(const CharSet& set, int next) {
    NfaState s;
    s.kind = NfaState::Kind::advance;
    s.chars = set;
    s.next = next;
    return stamp(std::move(s));
  }

  int split(std::vector<int> successors) {
    NfaState s;
    s.kind = NfaState::Kind::split;
    s.splits = std::move(successors);
    return stamp(std::move(s));
  }

  int stamp(NfaState s) {
    s.token = token_;
    s.precedence = precedence_;
    s.separator = separator_;
    return nfa_.add(std::move(s));
  }

  int compile_re(const Re& re, int next) {
    switch (re.kind) {
      case Re::Kind::chars:
        if (re.set.empty()) throw GrammarError("pattern holds an empty character class");
        return advance(re.set, next);
      case Re::Kind::seq:
        for (size_t i = re.kids.size(); i-- > 0;) next = compile_re(re.kids[i], next);
        return next;
      case Re::Kind::alt: {
        std::vector<int> starts;
        for (const Re& k : re.kids) starts.push_back(compile_re(k, next));
        return split(std::move(starts));
      }
      case Re::Kind::repeat: {
        int result = next;
        if (re.max == -1) {
          int loop = split({});
          int body = compile_re(re.kids[0], loop);
          nfa_.states[size_t(loop)].splits = {body, next};
          result = loop;
        } else {
          for (int i = re.min; i < re.max; ++i) result = split({compile_re(re.kids[0], result), result});
        }
        for (int i = 0; i < re.min; ++i) result = compile_re(re.kids[0], result);
        return result;
      }
    }
    return next;
  }

  int compile_rule(const Rule& rule, int next) {
    const RuleNode& n = *rule;
    switch (n.kind) {
      case RuleKind::blank: return next;
      case RuleKind::string: {
        std::vector<int32_t> cps = decode_utf8(n.text);
        for (size_t i = cps.size(); i-- > 0;) next = advance(CharSet::single(cps[i]), next);
        return next;
      }
      case RuleKind::pattern: return compile_re(RegexParser(n.text).parse(), next);
      case RuleKind::seq:
        for (size_t i = n.members.size(); i-- > 0;) next = compile_rule(n.members[i], next);
        return next;
      case RuleKind::choice: {
        std::vector<int> starts;
        for (const Rule& m : n.members) starts.push_back(compile_rule(m, next));
        return split(std::move(starts));
      }
      case RuleKind::repeat1: {
        int loop = split({});
        int body = compile_rule(n.members[0], loop);
        nfa_.states[size_t(loop)].splits = {body, next};
        return body;
      }
      case RuleKind::prec: {
        int saved = precedence_;
        precedence_ = n.value;
        int start = compile_rule(n.members[0], next);
        precedence_ = saved;
        return start;
      }
      case RuleKind::token:
      case RuleKind::immediate_token: return compile_rule(n.members[0], next);
      default: throw GrammarError("a token holds a rule form that cannot be lexed");
    }
  }

  void begin(int token, int precedence, bool separator) {
    token_ = token;
    precedence_ = precedence;
    separator_ = separator;
  }

 private:
  Nfa& nfa_;
  int token_ = -1;
  int precedence_ = 0;
  bool separator_ = false;
};

}  // namespace

void nfa_closure(const Nfa& nfa, std::vector<int>& set) {
  std::vector<int> stack = set;
  std::vector<char> seen(nfa.states.size(), 0);
  set.clear();
  while (!stack.empty()) {
    int s = stack.back();
    stack.pop_back();
    if (seen[size_t(s)]) continue;
    seen[size_t(s)] = 1;
    const NfaState& st = nfa.states[size_t(s)];
    if (st.kind == NfaState::Kind::split) {
      for (int n : st.splits) stack.push_back(n);
    } else {
      set.push_back(s);
    }
  }
  std::sort(set.begin(), set.end());
}

namespace {

bool closure_accepts(const Nfa& nfa, int start) {
  std::vector<int> set{start};
  nfa_closure(nfa, set);
  for (int s : set) {
    auto k = nfa.states[size_t(s)].kind;
    if (k == NfaState::Kind::accept || k == NfaState::Kind::separator_done) return true;
  }
  return false;
}

Nfa build(const LexicalGrammar& grammar, const std::vector<int>* only) {
  Nfa nfa;
  NfaBuilder b(nfa);
  nfa.token_start.assign(grammar.variables.size(), -1);
  for (size_t i = 0; i < grammar.variables.size(); ++i) {
    if (only && std::find(only->begin(), only->end(), int(i)) == only->end()) continue;
    const LexicalVariable& v = grammar.variables[i];
    b.begin(int(i), v.precedence, false);
    NfaState acc;
    acc.kind = NfaState::Kind::accept;
    int accept = b.stamp(acc);
    try {
      nfa.token_start[i] = b.compile_rule(v.rule, accept);
    } catch (const GrammarError& e) {
      throw GrammarError("token `" + v.name + "`: " + e.what());
    }
    if (closure_accepts(nfa, nfa.token_start[i])) throw GrammarError("token `" + v.name + "` matches the empty string");
  }
  if (!only && !grammar.separators.empty()) {
    b.begin(-1, 0, true);
    NfaState done;
    done.kind = NfaState::Kind::separator_done;
    int accept = b.stamp(done);
    std::vector<int> starts;
    for (const Rule& r : grammar.separators) starts.push_back(b.compile_rule(r, accept));
    nfa.separator_start = b.split(std::move(starts));
    if (closure_accepts(nfa, nfa.separator_start)) throw GrammarError("an extra matches the empty string");
  }
  if (!only) {
    b.begin(kEndToken, 0, false);
    NfaState acc;
    acc.kind = NfaState::Kind::accept;
    int accept = b.stamp(acc);
    NfaState e;
    e.kind = NfaState::Kind::eof;
    e.next = accept;
    nfa.eof_start = b.stamp(e);
  }
  return nfa;
}

}  // namespace

Nfa build_nfa(const LexicalGrammar& grammar) { return build(grammar, nullptr); }
Nfa build_nfa(const LexicalGrammar& grammar, const std::vector<int>& tokens) { return build(grammar, &tokens); }

bool nfa_matches(const Nfa& nfa, int token, const std::vector<int32_t>& text) {
  if (token < 0 || size_t(token) >= nfa.token_start.size() || nfa.token_start[size_t(token)] < 0) return false;
  std::vector<int> set{nfa.token_start[size_t(token)]};
  nfa_closure(nfa, set);
  for (int32_t c : text) {
    std::vector<int> next;
    for (int s : set) {
      const NfaState& st = nfa.states[size_t(s)];
      if (st.kind == NfaState::Kind::advance && st.chars.contains(c)) next.push_back(st.next);
    }
    nfa_closure(nfa, next);
    set = std::move(next);
    if (set.empty()) return false;
  }
  for (int s : set) {
    const NfaState& st = nfa.states[size_t(s)];
    if (st.kind == NfaState::Kind::accept && st.token == token) return true;
  }
  return false;
}

}  // namespace vorn::grammargen
