// Suite "edit": the undo store's limits and bookkeeping, word moves, page moves, dead handles,
// the 64-cursor limit and random scripts of keys over random bytes. The buffers here show
// their text through no render text (handle 0), so every row is one logical line of height 1
// and every character has no width; the "text layout" case of suite "render" checks buffers
// over laid-out texts.

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "core/runtime/edit/vorn.edit.h"
#include "core/runtime/edit/vorn.edit.internal.h"
#include "core/runtime/edit/vorn.edit.tests.h"
#include "core/runtime/strings/vorn.strings.intern.h"
#include "core/runtime/test/vorn.test.h"

namespace { namespace VORN_UNIT {

namespace {

VORN_TEST_SUITE("edit");

using namespace vorn;
using namespace vorn::edit;

std::string text_of(Buffer b) {
  i32 n = 0;
  const char* s = get_text(b, &n);
  return std::string(s, (size_t)n);
}

// A buffer that goes with the scope.
struct Scoped {
  Buffer b = create(0);
  ~Scoped() { destroy(b); }
  operator Buffer() const { return b; }
};

void set(Buffer b, const std::string& s) { set_text(b, s.data(), (i32)s.size()); }

void undo_all(Buffer b, i32 times) {
  for (i32 i = 0; i < times; ++i) key(b, keys::undo);
}

// ---------------------------------------------------------------------------

void undo_limits() {
  {
    // 100 single edits: the first record is dropped, so undo stops one character short.
    Scoped b;
    for (i32 i = 0; i < 100; ++i) key(b, (Key)('A' + i % 26));
    EXPECT("100 typed characters keep 99 records", buffer_of(b)->state->undo_top == 99);
    undo_all(b, 100);
    EXPECT("100 undos after 100 edits leave the first character", text_of(b) == "A");
  }
  {
    // A new text empties the history: an undo after it finds no record, old ones included.
    Scoped b;
    for (i32 i = 0; i < 120; ++i) key(b, (Key)('a' + i % 26));
    set(b, std::string(200, 'z'));
    key(b, keys::undo);
    EXPECT("an undo after set_text changes nothing", text_of(b) == std::string(200, 'z'));
  }
  {
    Scoped b;
    insert_text(b, std::string(1000, 'x').data(), 1000);
    select_all(b);
    key(b, keys::backspace);
    EXPECT("a 1,000-byte removal empties the history", text_of(b).empty() && buffer_of(b)->state->undo_top == 0);
    key(b, keys::undo);
    EXPECT("undo after it changes nothing", text_of(b).empty());
  }
  {
    Scoped b;
    insert_text(b, std::string(999, 'x').data(), 999);
    select_all(b);
    key(b, keys::backspace);
    key(b, keys::undo);
    EXPECT("a 999-byte removal is kept and undone", text_of(b) == std::string(999, 'x'));
  }
  {
    // Three deletions that cannot all be kept: the oldest goes, the later bytes move down.
    Scoped b;
    set(b, std::string(500, 'a') + std::string(100, 'b') + std::string(600, 'c'));
    set_selection(b, 600, 1200);
    key(b, keys::backspace);
    set_selection(b, 0, 500);
    key(b, keys::backspace);
    EXPECT("the store drops the 600 bytes to keep 500", buffer_of(b)->state->undo_top == 1 &&
                                                           buffer_of(b)->state->undo_chars_used == 500);
    key(b, keys::undo);
    EXPECT("the kept deletion comes back whole", text_of(b) == std::string(500, 'a') + std::string(100, 'b'));
    key(b, keys::undo);
    EXPECT("the dropped one does not", text_of(b) == std::string(500, 'a') + std::string(100, 'b'));
  }
  {
    // 130 deletions of 1 to 8 bytes, each of its own letter: each dropped oldest record gives
    // its bytes back to the store, and the later records' bytes move down with their offsets.
    Scoped b;
    std::string text;
    for (i32 i = 0; i < 130; ++i) text = std::string((size_t)(1 + i % 8), (char)('a' + i % 26)) + text;
    set(b, text);
    std::vector<std::string> before;
    i32 kept = 0;
    for (i32 i = 0; i < 130; ++i) {
      before.push_back(text_of(b));
      const i32 n = (i32)before.back().size(), len = 1 + i % 8;
      set_selection(b, n - len, n);
      key(b, keys::backspace);
      if (i >= 31) kept += len;
    }
    const EditState& s = *buffer_of(b)->state;
    EXPECT("130 deletions keep the last 99 and their bytes", s.undo_top == 99 && s.undo_chars_used == kept);
    bool undone = true;
    for (i32 i = 129; i >= 31; --i) {
      key(b, keys::undo);
      undone = undone && text_of(b) == before[(size_t)i];
    }
    EXPECT("and each of them is undone to the text before it", undone);
  }
  {
    // After a removal too large to keep, the store is empty: two deletions that fill its 999
    // bytes exactly are both kept.
    Scoped b;
    set(b, std::string(1000, 'x') + std::string(500, 'a') + std::string(499, 'b'));
    set_selection(b, 0, 1000);
    key(b, keys::backspace);
    set_selection(b, 0, 500);
    key(b, keys::backspace);
    select_all(b);
    key(b, keys::backspace);
    undo_all(b, 2);
    EXPECT("deletions of 500 and 499 bytes after a 1,000-byte one are both kept",
           text_of(b) == std::string(500, 'a') + std::string(499, 'b'));
  }
  {
    // Three deletions of which the first must go to keep the third: the second stays whole.
    Scoped b;
    set(b, std::string(400, 'a') + std::string(300, 'b') + std::string(500, 'c'));
    set_selection(b, 0, 400);
    key(b, keys::backspace);
    set_selection(b, 0, 300);
    key(b, keys::backspace);
    set_selection(b, 0, 500);
    key(b, keys::backspace);
    undo_all(b, 2);
    EXPECT("the two kept deletions come back whole", text_of(b) == std::string(300, 'b') + std::string(500, 'c') &&
                                                         buffer_of(b)->state->undo_top == 0);
  }
}

// Whether redo brings back an undone insertion depends on the room left beside the stored
// deletions: it stores nothing once the two would reach the store's 999 bytes.
void redo_room() {
  struct Row {
    i32 stored, inserted;
    bool redone;
  } rows[] = {{0, 600, true}, {500, 498, true}, {500, 499, false}, {500, 600, false}};
  for (const Row& row : rows) {
    Scoped b;
    set(b, std::string((size_t)row.stored, 'z'));
    select_all(b);
    key(b, keys::backspace);
    insert_text(b, std::string((size_t)row.inserted, 'i').data(), row.inserted);
    key(b, keys::undo);
    const bool undone = text_of(b).empty();
    key(b, keys::redo);
    const bool redone = text_of(b) == std::string((size_t)row.inserted, 'i');
    EXPECT("undo of " + std::to_string(row.inserted) + " bytes beside " + std::to_string(row.stored) +
               " stored: " + (row.redone ? "redo brings them back" : "redo stores nothing"),
           undone && redone == row.redone && (row.redone || text_of(b).empty()));
  }
  {
    // Undoing a third insertion needs room the oldest redo record holds: it goes, and the
    // redo text below it moves up intact.
    Scoped b;
    set(b, std::string(300, 'z'));
    select_all(b);
    key(b, keys::backspace);
    insert_text(b, std::string(200, 'a').data(), 200);
    insert_text(b, std::string(200, 'b').data(), 200);
    insert_text(b, std::string(350, 'c').data(), 350);
    undo_all(b, 3);
    EXPECT("three insertions undone", text_of(b).empty());
    key(b, keys::redo);
    key(b, keys::redo);
    EXPECT("the two younger redo records bring their bytes back",
           text_of(b) == std::string(200, 'a') + std::string(200, 'b'));
    key(b, keys::redo);
    EXPECT("the dropped oldest one does not", text_of(b) == std::string(200, 'a') + std::string(200, 'b'));
  }
  {
    // An undone deletion gives its stored bytes back, and a redone insertion its redo bytes:
    // the room they held serves the next undo.
    Scoped b;
    set(b, std::string(500, 'z'));
    select_all(b);
    key(b, keys::backspace);
    key(b, keys::undo);
    key(b, keys::text_end);
    insert_text(b, std::string(600, 'i').data(), 600);
    key(b, keys::undo);
    key(b, keys::redo);
    EXPECT("after an undone deletion of 500 bytes, 600 undone bytes are redone",
           text_of(b) == std::string(500, 'z') + std::string(600, 'i'));
  }
  {
    Scoped b;
    insert_text(b, std::string(400, 'a').data(), 400);
    insert_text(b, std::string(400, 'b').data(), 400);
    undo_all(b, 2);
    key(b, keys::redo);
    key(b, keys::undo);
    key(b, keys::redo);
    key(b, keys::redo);
    EXPECT("two undone insertions of 400 bytes, one redone and undone again, are both redone",
           text_of(b) == std::string(400, 'a') + std::string(400, 'b'));
  }
  {
    // A redo that stores nothing puts the caret where the insertion was; an undo that fits the
    // room left exactly keeps the redo record beside it; a deletion redone to the store's brim
    // is undone again.
    Scoped b;
    set(b, "ab" + std::string(500, 'z') + "cd");
    set_selection(b, 2, 502);
    key(b, keys::backspace);
    insert_text(b, std::string(499, 'i').data(), 499);
    key(b, keys::undo);
    key(b, keys::redo);
    EXPECT("a redo without room leaves the text and puts the caret at 2", text_of(b) == "abcd" && cursor(b) == 2);
    set(b, "");
    insert_text(b, std::string(400, 'a').data(), 400);
    insert_text(b, std::string(599, 'b').data(), 599);
    undo_all(b, 2);
    key(b, keys::redo);
    key(b, keys::redo);
    EXPECT("undone insertions of 599 and 400 bytes are both redone",
           text_of(b) == std::string(400, 'a') + std::string(599, 'b'));
    set(b, std::string(999, 'x'));
    select_all(b);
    key(b, keys::backspace);
    key(b, keys::undo);
    key(b, keys::redo);
    key(b, keys::undo);
    EXPECT("a 999-byte deletion undone, redone and undone again is back", text_of(b) == std::string(999, 'x'));
  }
  {
    // The fourth undo of 300 bytes needs the oldest redo record's room: the two below it move
    // up whole.
    Scoped b;
    for (const char c : {'a', 'b', 'c', 'd'}) {
      if (c == 'd') set_selection(b, 0, 0);
      insert_text(b, std::string(300, c).data(), 300);
    }
    undo_all(b, 4);
    for (i32 i = 0; i < 4; ++i) key(b, keys::redo);
    EXPECT("three of four undone insertions are redone", text_of(b) == std::string(300, 'a') + std::string(300, 'b') +
                                                                        std::string(300, 'c'));
  }
}

// Random small edits against a record of every text: the last 99 undos give back exactly the
// texts before, and redo replays them, while the oldest records (some with stored bytes) drop.
void undo_against_history() {
  std::mt19937 rng(1234);
  Scoped b;
  set(b, "the quick brown fox");
  std::vector<std::string> history{text_of(b)};
  for (i32 step = 0; step < 160; ++step) {
    const i32 n = (i32)history.back().size();
    const i32 at = n ? (i32)(rng() % (u32)(n + 1)) : 0;
    if (n > 4 && rng() % 2) {
      const i32 len = 1 + (i32)(rng() % 3);
      set_selection(b, at, at + len);
      key(b, keys::delete_forward);
    } else {
      // One draw a statement: the order of a call's arguments differs between compilers.
      const char letter = (char)('a' + rng() % 26);
      const std::string piece(1 + rng() % 3, letter);
      set_selection(b, at, at);
      insert_text(b, piece.data(), (i32)piece.size());
    }
    history.push_back(text_of(b));
  }
  bool undo_ok = true;
  for (i32 i = 1; i <= 99; ++i) {
    key(b, keys::undo);
    undo_ok = undo_ok && text_of(b) == history[history.size() - 1 - (size_t)i];
  }
  key(b, keys::undo);
  EXPECT("99 undos give back each earlier text", undo_ok);
  EXPECT("the 100th undo finds nothing", text_of(b) == history[history.size() - 100]);
  bool redo_ok = true;
  for (i32 i = 98; i >= 0; --i) {
    key(b, keys::redo);
    redo_ok = redo_ok && text_of(b) == history[history.size() - 1 - (size_t)i];
  }
  EXPECT("99 redos replay them", redo_ok);
}

void word_and_page_moves() {
  {
    Scoped b;
    set(b, "hello world");
    set_selection(b, 0, 0);
    key(b, keys::word_right);
    const i32 first = cursor(b);
    key(b, keys::word_right);
    EXPECT("word_right from 0 stops at 5, then 6", first == 5 && cursor(b) == 6);
    set_selection(b, 11, 11);
    key(b, keys::word_left);
    EXPECT("word_left from 11 goes to 6", cursor(b) == 6);
    key(b, keys::shift | keys::word_left);
    i32 s = -1, e = -1;
    EXPECT("shift+word_left selects the word before", get_selection(b, s, e) && s == 0 && e == 6 && cursor(b) == 0);
  }
  {
    struct Row {
      const char* text;
      i32 from;
      bool right;
      i32 to;
    } rows[] = {{"a, b", 1, true, 2},      {"a, b", 2, true, 3},   {"ab\n\ncd", 4, false, 3},
                {"ab  \ncd", 4, false, 0}, {"ab\n  cd", 5, false, 3}, {"  ab", 2, false, 0},  {"x\xC2\xA7y z", 0, true, 4},
                {"ab\ncd", 2, true, 3},    {"ab cd", 5, false, 3}};
    for (const Row& row : rows) {
      Scoped b;
      set(b, row.text);
      set_selection(b, row.from, row.from);
      key(b, row.right ? keys::word_right : keys::word_left);
      EXPECT(std::string(row.right ? "word_right" : "word_left") + " in \"" + row.text + "\" from " +
                 std::to_string(row.from) + " goes to " + std::to_string(row.to),
             cursor(b) == row.to);
    }
  }
  {
    Scoped b;
    set(b, "a\nb\nc\nd");
    set_selection(b, 0, 0);
    key(b, keys::page_down);
    key(b, keys::shift | keys::page_down);
    EXPECT("page_down with page_rows 0 moves nothing", cursor(b) == 0 && !has_selection(b));
    set_page_rows(b, 2);
    key(b, keys::page_down);
    EXPECT("page_down with 2 rows moves two rows", cursor(b) == 4);
    key(b, keys::page_up);
    EXPECT("page_up moves them back", cursor(b) == 0);
    set_page_rows(b, 0);
    key(b, keys::page_down);
    EXPECT("page rows are at least 1", cursor(b) == 2);
  }
  {
    Scoped b;
    set(b, "ab\ncd");
    set_multiline(b, false);
    set_selection(b, 1, 1);
    key(b, keys::down);
    key(b, '\n');
    EXPECT("single-line: down acts as right and a line break is not typed", cursor(b) == 2 && text_of(b) == "ab\ncd");
    key(b, keys::line_end);
    EXPECT("single-line: line_end goes to the text end", cursor(b) == 5);
  }
}

// Every operation on handle 0 and on a destroyed handle does nothing and answers neutrally;
// a live buffer beside them is untouched.
void dead_handles() {
  {
    // The last buffer gone takes the registry with it: its handle then meets no registry.
    const Buffer last = create(0);
    set(last, "ab");
    destroy(last);
    i32 n = 7;
    const char* t = get_text(last, &n);
    EXPECT("the handle of the last buffer, after it went, answers as a dead one",
           !valid(last) && cursor(last) == 0 && copy_selection(last) == nullptr && t && *t == 0 && n == 0);
  }
  {
    // A new buffer takes several lines before any text is set, and gives back all it took.
    vn::Allocator* a = strings::alloc();
    const u64 before = a ? a->total_allocated() : vn::kSizeUnknown;
    const Buffer b = create(0);
    key(b, '\n');
    const bool lines = is_multiline(b) && text_of(b) == "\n";
    destroy(b);
    EXPECT("a new buffer is multiline", lines);
    if (before == vn::kSizeUnknown)
      VORN_SKIP(kSuite, "dead handles", "the string table's allocator does not count its bytes");
    else
      EXPECT("a buffer made and destroyed leaves the string table's allocator as it was",
             a->total_allocated() == before);
  }
  Scoped live;
  set(live, "keep");
  const Buffer gone = create(0);
  destroy(gone);
  for (const Buffer b : {Buffer(0), gone}) {
    const std::string which = b ? "a destroyed handle" : "handle 0";
    i32 a = 7, z = 7, c = 7, n = 7;
    set_text(b, "xyz", 3);
    set_multiline(b, false);
    set_page_rows(b, 3);
    clear_selection(b);
    set_selection(b, 0, 1);
    select_all(b);
    select_word(b, 0);
    select_line(b, 0);
    duplicate(b);
    delete_word_left(b);
    delete_word_right(b);
    key(b, 'x');
    key(b, keys::undo);
    click(b, 1, 1);
    click_count(b, 1, 1, 3);
    drag(b, 1, 1);
    insert_text(b, "x", 1);
    insert_codepoint(b, 0x306B);
    composition_update(b, "x", 1);
    composition_commit(b, "x", 1);
    composition_cancel(b);
    set_multi_cursor(b, true);
    collapse_cursors(b);
    normalize_cursors(b);
    select_lines(b, true);
    destroy(b);
    const bool answers = !valid(b) && get_render_text(b) == 0 && !is_multiline(b) && byte_to_cp(b, 3) == 0 &&
                         cp_to_byte(b, 3) == 0 && cursor(b) == 0 && !get_selection(b, a, z) && !has_selection(b) &&
                         copy_selection(b) == nullptr && !composition_active(b) && !composition_range(b, a, z) &&
                         !is_multi_cursor(b) && cursor_count(b) == 0 && primary_cursor(b) == 0 &&
                         primary_index(b) == 0 && !add_cursor(b, 1) && !add_cursor_at_point(b, 1, 1) &&
                         !select_column(b, 0, 0, 1, 1) && !add_cursor_vertical(b, true) &&
                         !add_cursor_at_next_occurrence(b) && !get_cursor(b, 0, c, a, z) &&
                         !set_cursor_selection(b, 0, 0, 1) && !has_any_selection(b) && copy_all(b, &n) == nullptr &&
                         n == 0 && !paste_distributed(b, "a\nb", 3) && !select_all_occurrences(b) && a == 7 && z == 7;
    const char* t = get_text(b, &n);
    EXPECT(which + ": every operation is a no-op with a neutral answer", answers && t && *t == 0 && n == 0);
  }
  EXPECT("the live buffer beside them is untouched", valid(live) && text_of(live) == "keep" && cursor(live) == 0);
}

void cursor_limit() {
  Scoped b;
  set(b, std::string(100, 'a') + "\n" + std::string(100, 'a'));
  set_multi_cursor(b, true);
  bool all_added = true;
  for (i32 i = 1; i < kMaxCursors; ++i) all_added = add_cursor(b, i) && all_added;
  EXPECT("64 cursors are taken", all_added && cursor_count(b) == 64);
  const bool refused = !add_cursor(b, 80) && !add_cursor_vertical(b, true) && !add_cursor_at_point(b, 0, 0.5f) &&
                       !select_all_occurrences(b);
  set_selection(b, 0, 1);
  const bool next_refused = !add_cursor_at_next_occurrence(b);
  EXPECT("a 65th cursor is refused by every adding operation", refused && next_refused && cursor_count(b) == 64);

  std::string lines64;
  for (i32 i = 0; i < 64; ++i) lines64 += "L\n";
  const std::string lines65 = lines64 + "L";
  set_selection(b, 0, 0);
  const std::string before = text_of(b);
  EXPECT("paste_distributed of 65 lines is refused",
         !paste_distributed(b, lines65.data(), (i32)lines65.size()) && text_of(b) == before);
  EXPECT("paste_distributed of 64 lines over 64 cursors is taken",
         paste_distributed(b, lines64.data(), (i32)lines64.size()) &&
             text_of(b).substr(0, 130) == [] {
               std::string s;
               for (i32 i = 0; i < 64; ++i) s += "La";
               return s + "aa";
             }());
  key(b, keys::undo);
  EXPECT("and is undone in one step", text_of(b) == before);
  // 64 carets over 63 bytes, then a key that changes nothing: the carets stay.
  Scoped full;
  set(full, std::string(63, 'a'));
  set_multi_cursor(full, true);
  for (i32 i = 1; i < kMaxCursors; ++i) add_cursor(full, i);
  key(full, keys::undo);
  EXPECT("64 carets over a text of 63 bytes stay 64 through a key", cursor_count(full) == 64);
}

void paste_pieces() {
  struct Row {
    const char* paste;
    bool taken;
    const char* result;
  } rows[] = {{"XX\r\nYY\n", true, "XX-YY"}, {"XX\n\n", true, "XX-"}, {"\nYY", true, "-YY"},
              {"XX", false, "ab-cd"},       {"", false, "ab-cd"}};
  for (const Row& row : rows) {
    Scoped b;
    set(b, "ab-cd");
    set_multi_cursor(b, true);
    set_selection(b, 0, 2);
    add_cursor(b, 3);
    set_cursor_selection(b, 1, 3, 5);
    const bool taken = paste_distributed(b, row.paste, (i32)strlen(row.paste));
    EXPECT(std::string("paste_distributed of \"") + row.paste + "\" over two selections",
           taken == row.taken && text_of(b) == row.result);
  }
}

// Deletions and moves take a cut sequence or a stray continuation byte as one character.
void cut_sequences() {
  struct Row {
    const char* text;
    i32 caret;
    Key key;
    const char* result;
    i32 after;
  } rows[] = {
      {"a\xE3\x81" "b", 3, keys::backspace, "ab", 1},      // a three-byte lead cut after two bytes
      {"a\xE3\x81" "b", 1, keys::delete_forward, "ab", 1},
      {"a\xE3\x81" "b", 1, keys::right, "a\xE3\x81" "b", 3},
      {"a\xE3\x81" "b", 3, keys::left, "a\xE3\x81" "b", 1},
      {"a\x80" "b", 2, keys::backspace, "ab", 1},           // a stray continuation byte
      {"a\x80" "b", 1, keys::delete_forward, "ab", 1},
      {"a\xC2\xA7\xA7" "b", 4, keys::backspace, "a\xC2\xA7" "b", 3},  // one continuation too many
      {"ab\xF0\x9F", 4, keys::backspace, "ab", 2},           // cut by the end of the text
      {"ab\xF0\x9F", 2, keys::delete_forward, "ab", 2},
  };
  for (const Row& row : rows) {
    Scoped b;
    set(b, row.text);
    set_selection(b, row.caret, row.caret);
    key(b, row.key);
    std::string shown;
    for (const char* p = row.text; *p; ++p) {
      char hex[8];
      snprintf(hex, sizeof hex, (u8)*p < 0x80 ? "%c" : "\\x%02X", (u8)*p);
      shown += hex;
    }
    const char* name = row.key == keys::backspace        ? "backspace"
                       : row.key == keys::delete_forward ? "delete_forward"
                       : row.key == keys::left           ? "left"
                                                         : "right";
    EXPECT(std::string(name) + " at " + std::to_string(row.caret) + " in \"" + shown + "\"",
           text_of(b) == row.result && cursor(b) == row.after);
  }
}

// Clicks, drags, typed input and the up key at a text's end, each read back as the text (bytes
// outside printable ASCII in hex), the caret, the selection and a composition in progress. Rows
// are one unit high and characters have no width here, so a click lands at the end of its row.
std::string where(Buffer b) {
  std::string out;
  for (char ch : text_of(b)) {
    char hex[8];
    snprintf(hex, sizeof hex, (u8)ch >= 0x20 && (u8)ch < 0x7F ? "%c" : "\\x%02X", (u8)ch);
    out += hex;
  }
  out += " |";
  for (i32 i = 0, caret = 0, lo = 0, hi = 0; i <= kMaxCursors && get_cursor(b, i, caret, lo, hi); ++i)
    out += (i ? ", " : " ") + std::to_string(caret) + (lo < hi ? " " + std::to_string(lo) + "-" + std::to_string(hi) : "");
  // With several cursors, the primary one: its index and its caret.
  if (cursor_count(b) > 1)
    out += " primary " + std::to_string(primary_index(b)) + " at " + std::to_string(primary_cursor(b));
  return composition_active(b) ? out + " composing" : out;
}

void pointer_rows() {
  struct Row {
    const char* name;
    const char* text;
    bool single_line;
    std::function<void(Buffer)> act;
    const char* want;
  } rows[] = {
      {"a triple click selects the row under it", "ab\ncd\nef", false, [](Buffer b) { click_count(b, 0, 1.5f, 3); }, "ab\\x0Acd\\x0Aef | 5 3-5"},
      {"a triple click on one line selects it all", "ab\ncd", true, [](Buffer b) { click_count(b, 0, 0.5f, 3); }, "ab\\x0Acd | 5 0-5"},
      {"a double click selects the word", "ab cd", true, [](Buffer b) { click_count(b, 0, 0.5f, 2); }, "ab cd | 5 3-5"},
      {"a click below a single line stays on it", "ab\ncd", true, [](Buffer b) { click(b, 0, 7); }, "ab\\x0Acd | 2"},
      {"a drag below a single line stays on it", "ab\ncd", true, [](Buffer b) { set_selection(b, 1, 1); drag(b, 0, 7); }, "ab\\x0Acd | 2 1-2"},
      {"a lead byte typed before a continuation byte leaves the caret after the character", "\xA9", false,
       [](Buffer b) { set_selection(b, 0, 0); insert_text(b, "\xC3", 1); }, "\\xC3\\xA9 | 2"},
      {"up at the end of a lone line break goes before it", "\n", false, [](Buffer b) { set_selection(b, 1, 1); key(b, keys::up); }, "\\x0A | 0"},
      {"shift+up at the end of a lone line break selects it", "\n", false,
       [](Buffer b) { set_selection(b, 1, 1); key(b, keys::up | keys::shift); }, "\\x0A | 0 0-1"},
      {"code point 0 is not typed", "ab", false, [](Buffer b) { set_selection(b, 1, 1); insert_codepoint(b, 0); }, "ab | 1"},
      {"code point 1 is typed", "ab", false, [](Buffer b) { set_selection(b, 1, 1); insert_codepoint(b, 1); }, "a\\x01b | 2"},
      {"code point 0x10FFFF is typed", "ab", false, [](Buffer b) { set_selection(b, 1, 1); insert_codepoint(b, 0x10FFFF); }, "a\\xF4\\x8F\\xBF\\xBFb | 5"},
      {"code point 0x110000 is not", "ab", false, [](Buffer b) { set_selection(b, 1, 1); insert_codepoint(b, 0x110000); }, "ab | 1"},
      {"an empty composition update ends the preview", "ab", false,
       [](Buffer b) { set_selection(b, 1, 1); composition_update(b, "xy", 2); composition_update(b, "", 0); }, "ab | 1"},
      {"a second update of a composition at the text's start replaces its preview", "ab", false,
       [](Buffer b) { set_selection(b, 0, 0); composition_update(b, "x", 1); composition_update(b, "xy", 2); }, "xyab | 2 composing"},
      {"a composition over a selection moves the cursor after it", "abcdef", false,
       [](Buffer b) { set_multi_cursor(b, true); set_selection(b, 1, 3); add_cursor(b, 5); composition_update(b, "x", 1); }, "axdef | 2, 4 primary 1 at 4 composing"},
      {"a preview of a lead byte before a continuation byte leaves the caret after the character", "\xA9", false,
       [](Buffer b) { set_selection(b, 0, 0); composition_update(b, "\xC3", 1); }, "\\xC3\\xA9 | 2 composing"},
      {"a commit of a lead byte before a continuation byte leaves the caret after the character", "\xA9", false,
       [](Buffer b) { set_selection(b, 0, 0); composition_update(b, "x", 1); composition_commit(b, "\xC3", 1); }, "\\xC3\\xA9 | 2"},
      {"a cancel at the text's start takes the preview away", "ab", false,
       [](Buffer b) { set_selection(b, 0, 0); composition_update(b, "xy", 2); composition_cancel(b); }, "ab | 0"},
      {"a cancelled composition moves the cursor after it back", "abcdef", false,
       [](Buffer b) {
         set_multi_cursor(b, true);
         set_selection(b, 1, 1);
         add_cursor(b, 5);
         composition_update(b, "xy", 2);
         composition_cancel(b);
       },
       "abcdef | 1, 5 primary 1 at 5"},
      {"a cursor added at the first cursor's caret is refused", "abc", false,
       [](Buffer b) { set_multi_cursor(b, true); set_selection(b, 1, 1); add_cursor(b, 1); }, "abc | 1"},
      {"a cursor added after the first one becomes the primary", "abc", false,
       [](Buffer b) { set_multi_cursor(b, true); set_selection(b, 1, 1); add_cursor(b, 3); }, "abc | 1, 3 primary 1 at 3"},
      {"a cursor added below a single line lands on it", "ab\ncd", true,
       [](Buffer b) { set_multi_cursor(b, true); set_selection(b, 4, 4); add_cursor_at_point(b, 0, 7); }, "ab\\x0Acd | 2, 4 primary 0 at 2"},
      {"the next occurrence after collapsed cursors is searched from the selection", "ab ab ab", false,
       [](Buffer b) {
         set_multi_cursor(b, true);
         set_selection(b, 3, 5);
         add_cursor_at_next_occurrence(b);
         collapse_cursors(b);
         set_selection(b, 0, 2);
         add_cursor_at_next_occurrence(b);
       },
       "ab ab ab | 2 0-2, 5 3-5 primary 1 at 5"},
      {"lines selected from an empty first line take its break", "\nab", false,
       [](Buffer b) { set_selection(b, 0, 0); select_lines(b, true); }, "\\x0Aab | 1 0-1"},
      {"the last line selected from column 1 takes the break before it", "\na", false,
       [](Buffer b) { set_selection(b, 1, 1); select_lines(b, true); }, "\\x0Aa | 2 0-2"},
      {"lines selected from two carets on one line are one selection", "ab\ncd", false,
       [](Buffer b) { set_multi_cursor(b, true); set_selection(b, 0, 0); add_cursor(b, 1); select_lines(b, false); }, "ab\\x0Acd | 2 0-2"},
      {"a cancel before a stray continuation byte leaves the caret after it", "b\xA9", false,
       [](Buffer b) { set_selection(b, 1, 1); composition_update(b, "x", 1); composition_cancel(b); }, "b\\xA9 | 2"},
      {"a commit of nothing without a composition keeps the selection", "abc", false,
       [](Buffer b) { set_selection(b, 0, 1); composition_commit(b, "", 0); }, "abc | 1 0-1"},
      {"a committed composition moves the cursor after it back and on", "abcdef", false,
       [](Buffer b) {
         set_multi_cursor(b, true);
         set_selection(b, 1, 1);
         add_cursor(b, 5);
         composition_update(b, "xy", 2);
         composition_commit(b, "z", 1);
       },
       "azbcdef | 2, 6 primary 1 at 6"},
  };
  for (const Row& row : rows) {
    Scoped b;
    set(b, row.text);  // a new text is multi-line
    set_multiline(b, !row.single_line);
    row.act(b);
    EXPECT(std::string(row.name) + " (" + where(b) + ")", where(b) == row.want);
  }
  // Calls that answer whether they added a cursor: the answer and the cursors after.
  struct Answer {
    const char* name;
    const char* text;
    std::function<bool(Buffer)> act;
    bool want;
    const char* cursors;
  } answers[] = {
      {"a next occurrence already selected is refused", "ab ab",
       [](Buffer b) { set_selection(b, 0, 2); return add_cursor_at_next_occurrence(b) && !add_cursor_at_next_occurrence(b); },
       true, "ab ab | 2 0-2, 5 3-5 primary 1 at 5"},
      {"a next occurrence at a bare caret is added", "ab ab",
       [](Buffer b) { set_selection(b, 0, 2); add_cursor(b, 3); return add_cursor_at_next_occurrence(b); }, true, "ab ab | 2 0-2, 5 3-5 primary 1 at 5"},
      {"an occurrence found from the text's start is sorted first", "ab ab ab",
       [](Buffer b) {
         set_selection(b, 3, 5);
         add_cursor_at_next_occurrence(b);
         return add_cursor_at_next_occurrence(b);
       },
       true, "ab ab ab | 2 0-2, 5 3-5, 8 6-8 primary 0 at 2"},
      {"a selection set on the slot past the last cursor is refused", "ab",
       [](Buffer b) { return !set_cursor_selection(b, 1, 0, 1); }, true, "ab | 0"},
      {"a second cursor's selection counts as a selection", "ab ab",
       [](Buffer b) { add_cursor(b, 1); set_cursor_selection(b, 1, 3, 5); return has_any_selection(b); }, true, "ab ab | 0, 5 3-5 primary 1 at 5"},
      {"a selection left in a slot past the cursors does not count, nor copy", "ab ab",
       [](Buffer b) {
         add_cursor(b, 1);
         set_cursor_selection(b, 1, 3, 5);
         collapse_cursors(b);
         i32 count = -1;
         char* copied = copy_all(b, &count);
         const bool none = !copied && count == 0;
         free(copied);
         return !has_any_selection(b) && none;
       },
       true, "ab ab | 0"},
      {"a distributed paste reads only its length", "xy",
       [](Buffer b) { add_cursor(b, 2); set_cursor_selection(b, 0, 1, 1); return paste_distributed(b, "a\nbc\n", 3); }, true,
       "xayb | 2, 4 primary 1 at 4"},
      {"a distributed line of a lone carriage return pastes nothing", "xy",
       [](Buffer b) { add_cursor(b, 2); set_cursor_selection(b, 0, 1, 1); return paste_distributed(b, "\r\nb", 3); }, true,
       "xyb | 1, 3 primary 1 at 3"},
      {"a distributed paste of no bytes with a length is refused", "xy",
       [](Buffer b) { add_cursor(b, 2); set_cursor_selection(b, 0, 1, 1); return !paste_distributed(b, nullptr, 3); }, true,
       "xy | 1, 2 primary 1 at 2"},
      {"a distributed paste gives its lines to the cursors in text order", "xyz",
       [](Buffer b) { add_cursor(b, 1); set_cursor_selection(b, 0, 3, 3); return paste_distributed(b, "a\nb", 3); }, true,
       "xayzb | 2, 5 primary 0 at 2"},
      {"all occurrences of a selection inside a word", "abc b",
       [](Buffer b) { set_selection(b, 1, 2); return select_all_occurrences(b); }, true, "abc b | 2 1-2, 5 4-5 primary 1 at 5"},
      {"all occurrences of the word at a bare caret", "ab ab", [](Buffer b) { return select_all_occurrences(b); }, true, "ab ab | 2 0-2, 5 3-5 primary 1 at 5"},
      {"no occurrences without a word at the caret", "a  b",
       [](Buffer b) { set_selection(b, 2, 2); return !select_all_occurrences(b); }, true, "a  b | 2"},
      {"an occurrence that merges with the selection adds no cursor", "aaaa",
       [](Buffer b) { set_selection(b, 0, 2); return !select_all_occurrences(b); }, true, "aaaa | 4 0-4"},
      {"all occurrences stop at one that merges with a cursor", "ab abab ab",
       [](Buffer b) { set_selection(b, 0, 2); return select_all_occurrences(b); }, true, "ab abab ab | 2 0-2, 7 3-7 primary 1 at 7"},
      {"the next occurrence after collapsing is added again", "ab ab",
       [](Buffer b) {
         set_selection(b, 0, 2);
         add_cursor_at_next_occurrence(b);
         collapse_cursors(b);
         return add_cursor_at_next_occurrence(b);
       },
       true, "ab ab | 2 0-2, 5 3-5 primary 1 at 5"},
  };
  for (const Answer& row : answers) {
    Scoped b;
    set(b, row.text);
    set_multi_cursor(b, true);
    const bool got = row.act(b);
    EXPECT(std::string(row.name) + " (" + where(b) + ")", got == row.want && where(b) == row.cursors);
  }
  // Without a render text no position has a row: a column drag answers false and changes nothing.
  Scoped b;
  set(b, "ab\ncd");
  set_multi_cursor(b, true);
  set_selection(b, 1, 1);
  EXPECT("a column drag over a buffer without rows answers false", !select_column(b, 0, 0, 5, 1.5f) && where(b) == "ab\\x0Acd | 1");
  EXPECT("a cursor added above the first row answers false and adds none",
         !add_cursor_vertical(b, false) && where(b) == "ab\\x0Acd | 1");
}

// Positions a caller hands in inside a character go to its start; a position before a stray
// continuation byte or past a cut sequence is already between characters.
void caller_positions() {
  {
    // Single-line "a\u00E9\n" with the selection's start inside the e-acute, then shift+page-up.
    Scoped b;
    set(b, "a\xC3\xA9\n");
    set_multiline(b, false);
    set_selection(b, 2, 83);
    i32 lo = -1, hi = -1;
    const bool placed = get_selection(b, lo, hi) && lo == 1 && hi == 4 && cursor(b) == 4;
    key(b, keys::shift | keys::page_up);
    i32 caret = -1;
    get_cursor(b, 0, caret, lo, hi);
    EXPECT("a selection set inside a character starts before it and stays there through shift+page-up",
           placed && lo == 1 && hi == 3 && caret == 3);
  }
  // "a\u20AC" "b\U0001F600" "\x80" "c": a at 0, the euro sign 1-3, b at 4, the face 5-8, a stray
  // continuation byte at 9, c at 10.
  const std::string text = "a\xE2\x82\xAC" "b\xF0\x9F\x98\x80" "\x80" "c";
  enum Op { selection, cursor_selection_first, cursor_selection_second, added_cursor };
  struct Row {
    const char* what;
    Op op;
    i32 start, end;
    i32 want_start, want_end;  // of the cursor set (a caret: both its position)
  } rows[] = {
      {"set_selection, both ends inside, turned", selection, 8, 2, 5, 1},
      {"set_selection, the last byte of each", selection, 3, 8, 1, 5},
      {"set_selection before a stray continuation byte and after it", selection, 9, 10, 9, 10},
      {"set_cursor_selection of the first cursor", cursor_selection_first, 6, 3, 5, 1},
      {"set_cursor_selection of a second cursor", cursor_selection_second, 2, 7, 1, 5},
      {"add_cursor inside the face", added_cursor, 7, 7, 5, 5},
      {"positions past both ends", selection, -4, 99, 0, 11},
  };
  for (const Row& row : rows) {
    Scoped b;
    set(b, text);
    set_multi_cursor(b, true);
    i32 index = 0;
    switch (row.op) {
      case selection: set_selection(b, row.start, row.end); break;
      case cursor_selection_first: set_cursor_selection(b, 0, row.start, row.end); break;
      case cursor_selection_second:
        add_cursor(b, 11);
        index = 1;
        set_cursor_selection(b, 1, row.start, row.end);
        break;
      case added_cursor:
        add_cursor(b, row.start);
        index = 1;
        break;
    }
    i32 caret = -1, lo = -1, hi = -1;
    const bool got = get_cursor(b, index, caret, lo, hi);
    const EditCursor& c = buffer_of(b)->state->cursors[index];
    EXPECT(std::string(row.what) + " lands on character starts",
           got && c.sel_start == row.want_start && c.sel_end == row.want_end && caret == row.want_end);
  }
}

void random_scripts() {
  std::mt19937 rng(20261219);
  i32 failures = 0;
  std::string first_failure;
  for (i32 round = 0; round < 400; ++round) {
    std::vector<u8> script(8 + rng() % 300);
    for (u8& v : script) {
      // Mostly bytes that matter to UTF-8 and line handling, some of anything.
      const u32 pick = rng() % 8;
      static const u8 common[] = {'a', ' ', '\n', 0xC2, 0xA7, 0xE3, 0x81, 0xAB, 0xF0, 0x9F, 0x80, 0xFF, '_', '.'};
      v = pick < 5 ? common[rng() % sizeof common] : (u8)rng();
    }
    Scoped b;
    const std::string broke = testing::run_script(b, script.data(), script.size());
    if (!broke.empty() && failures++ == 0) first_failure = broke;
  }
  EXPECT("random scripts keep text, cursors and undo store consistent" +
             (first_failure.empty() ? std::string() : ": " + first_failure),
         failures == 0);
}

// The byte classes word moves and word selection read: "ab" + c + c + "cd", a word move right
// from 2 and left from 4, and the word selected at 2, for each member of every class and the
// bytes just outside them.
void word_classes() {
  enum Class { blank, word, other, line_break };
  const struct {
    u8 c;
    Class k;
  } rows[] = {{'\t', blank},     {11, blank},      {12, blank},  {' ', blank},  {8, other},    {14, other},
              {31, other},       {'!', other},     {'\n', line_break},            {'\r', line_break},
              {'a', word},       {'z', word},      {'A', word},  {'Z', word},   {'0', word},   {'9', word},
              {'_', word},       {0x80, word},     {0xC3, word}, {0xFF, word},  {'`', other},  {'{', other},
              {'@', other},      {'[', other},     {'/', other}, {':', other},  {'^', other},  {0x7F, other},
              {0, other}};
  const i32 right[] = {4, 6, 4, 3}, left[] = {0, 0, 2, 3};
  for (const auto& row : rows) {
    Scoped b;
    set(b, std::string("ab") + (char)row.c + (char)row.c + "cd");
    set_selection(b, 2, 2);
    key(b, keys::word_right);
    const i32 r = cursor(b);
    set_selection(b, 4, 4);
    key(b, keys::word_left);
    const i32 l = cursor(b);
    select_word(b, 2);
    i32 lo = -1, hi = -1;
    get_selection(b, lo, hi);
    const i32 want_hi = row.k == word ? 6 : 2;
    EXPECT("byte " + std::to_string(row.c) + ": word right from 2 to " + std::to_string(right[row.k]) +
               ", word left from 4 to " + std::to_string(left[row.k]) + ", the word at 2 is [0, " +
               std::to_string(want_hi) + ")",
           r == right[row.k] && l == left[row.k] && lo == 0 && hi == want_hi);
  }
}

// Rows of steps: each starts from a text, runs its steps and compares the text, every cursor
// ("caret" or "caret[lo,hi]", first to last, the primary one marked "*" when there are
// several), the composition ("c[start,end]" while one is active) and what the steps that
// answer said ("=" and t or f each).
//   @a,b set_selection   #i:a,b set_cursor_selection   +p add_cursor   n normalize_cursors
//   'c key c (\xNN a byte)   name a named key, ^name with shift   i:text insert_text
//   u:hex insert_codepoint   t:text set_text   cu:text cc:text cx the composition
//   m several cursors   s one line   w:p select_word   dup   slb select_lines with the break
//   pd:text paste_distributed   pr:n set_page_rows   k:x,y click   sl:p select_line
//   dwl dwr the word deletes   cp copy_selection (its bytes in braces among the answers)
const struct {
  const char* name;
  Key key;
} kNamedKeys[] = {{"L", keys::left},        {"R", keys::right},           {"U", keys::up},
                  {"D", keys::down},        {"Ls", keys::line_start},     {"Le", keys::line_end},
                  {"PU", keys::page_up},    {"PD", keys::page_down},      {"Ts", keys::text_start},
                  {"Te", keys::text_end},   {"Del", keys::delete_forward}, {"Bs", keys::backspace},
                  {"Z", keys::undo},        {"Y", keys::redo},            {"WL", keys::word_left},
                  {"WR", keys::word_right}};

std::string unescape(const std::string& s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s.compare(i, 2, "\\x") == 0 && i + 3 < s.size()) {
      out += (char)strtol(s.substr(i + 2, 2).c_str(), nullptr, 16);
      i += 3;
    } else if (s.compare(i, 2, "\\n") == 0) {
      out += '\n';
      ++i;
    } else {
      out += s[i];
    }
  }
  return out;
}

std::string state_of(Buffer b, const std::string& answers) {
  std::string out;
  for (i32 i = 0; i < cursor_count(b); ++i) {
    i32 caret = 0, lo = 0, hi = 0;
    get_cursor(b, i, caret, lo, hi);
    out += (out.empty() ? "" : " ") + std::to_string(caret);
    if (lo != hi) out += "[" + std::to_string(lo) + "," + std::to_string(hi) + "]";
    if (cursor_count(b) > 1 && primary_index(b) == i) out += "*";
  }
  i32 cs = 0, ce = 0;
  if (composition_range(b, cs, ce)) out += " c[" + std::to_string(cs) + "," + std::to_string(ce) + "]";
  return answers.empty() ? out : out + " =" + answers;
}

std::string run_steps(Buffer b, const char* steps) {
  std::istringstream in(steps);
  std::string answers, t;
  auto answer = [&](bool v) { answers += v ? 't' : 'f'; };
  while (in >> t) {
    const Key shift = t[0] == '^' ? keys::shift : 0;
    const std::string name = shift ? t.substr(1) : t, rest = t.size() > 2 ? unescape(t.substr(t.find(':') + 1)) : "";
    i32 x = 0, y = 0, z = 0;
    bool named = false;
    for (const auto& k : kNamedKeys)
      if (name == k.name) {
        key(b, k.key | shift);
        named = true;
      }
    if (named) continue;
    if (name[0] == '\'') key(b, (u8)unescape(name.substr(1))[0] | shift);
    else if (sscanf(t.c_str(), "@%d,%d", &x, &y) == 2) set_selection(b, x, y);
    else if (sscanf(t.c_str(), "#%d:%d,%d", &x, &y, &z) == 3) answer(set_cursor_selection(b, x, y, z));
    else if (sscanf(t.c_str(), "+%d", &x) == 1) answer(add_cursor(b, x));
    else if (t == "n") normalize_cursors(b);
    else if (t.rfind("i:", 0) == 0) insert_text(b, rest.data(), (i32)rest.size());
    else if (t.rfind("u:", 0) == 0) insert_codepoint(b, (u32)strtoul(t.c_str() + 2, nullptr, 16));
    else if (t.rfind("t:", 0) == 0) set_text(b, rest.data(), (i32)rest.size());
    else if (t.rfind("cu:", 0) == 0) composition_update(b, rest.data(), (i32)rest.size());
    else if (t.rfind("cc:", 0) == 0) composition_commit(b, rest.data(), (i32)rest.size());
    else if (t == "cx") composition_cancel(b);
    else if (t == "m") set_multi_cursor(b, true);
    else if (t == "s") set_multiline(b, false);
    else if (sscanf(t.c_str(), "pr:%d", &x) == 1) set_page_rows(b, x);
    else if (t.rfind("k:", 0) == 0) {
      float px = 0, py = 0;
      sscanf(t.c_str(), "k:%f,%f", &px, &py);
      click(b, px, py);
    }
    else if (sscanf(t.c_str(), "w:%d", &x) == 1) select_word(b, x);
    else if (t == "dup") duplicate(b);
    else if (sscanf(t.c_str(), "sl:%d", &x) == 1) select_line(b, x);
    else if (t == "dwl") delete_word_left(b);
    else if (t == "dwr") delete_word_right(b);
    else if (t == "cp") {
      char* copy = copy_selection(b);
      answers += copy ? "{" + std::string(copy) + "}" : "{none}";
      free(copy);
    }
    else if (t == "slb") select_lines(b, true);
    else if (t == "av:u" || t == "av:d") answer(add_cursor_vertical(b, t == "av:d"));
    else if (t.rfind("pd:", 0) == 0) answer(paste_distributed(b, rest.data(), (i32)rest.size()));
    else return "an unknown step " + t;
  }
  return answers;
}

struct StepRow {
  const char* text;
  const char* steps;
  const char* want_text;
  const char* want;
};

void run_rows(const char* what, std::initializer_list<StepRow> rows) {
  for (const StepRow& row : rows) {
    Scoped b;
    set(b, unescape(row.text));
    const std::string got = state_of(b, run_steps(b, row.steps)), text = text_of(b);
    EXPECT(std::string(what) + ": \"" + row.text + "\" then " + row.steps + " gives \"" + row.want_text + "\" " +
               row.want + " (got " + got + ")",
           text == unescape(row.want_text) && got == row.want);
  }
}

void step_rows() {
  {
    Scoped b;
    set(b, "ab\xF0\x9F");
    EXPECT("code point 3 of a text cut inside its last character ends the text",
           cp_to_byte(b, 3) == 4 && byte_to_cp(b, 4) == 3);
  }
  {
    // No bytes or a negative length: nothing is inserted and the selection stays.
    Scoped b;
    set(b, "abc");
    set_selection(b, 0, 2);
    insert_text(b, nullptr, 2);
    i32 lo = -1, hi = -1;
    const bool kept = text_of(b) == "abc" && get_selection(b, lo, hi) && lo == 0 && hi == 2;
    set_text(b, "xyz", -1);
    EXPECT("insert_text of no bytes keeps the selection; set_text of length -1 empties the text",
           kept && text_of(b).empty());
  }
  run_rows("typed code points",
           {{"", "u:41", "A", "1"},
            {"", "u:7F", "\\x7F", "1"},
            {"", "u:80", "\\xC2\\x80", "2"},
            {"", "u:3A9", "\\xCE\\xA9", "2"},
            {"", "u:7FF", "\\xDF\\xBF", "2"},
            {"", "u:800", "\\xE0\\xA0\\x80", "3"},
            {"", "u:20AC", "\\xE2\\x82\\xAC", "3"},
            {"", "u:FFFF", "\\xEF\\xBF\\xBF", "3"},
            {"", "u:10000", "\\xF0\\x90\\x80\\x80", "4"},
            {"", "u:1F600", "\\xF0\\x9F\\x98\\x80", "4"},
            {"", "u:10FFFF", "\\xF4\\x8F\\xBF\\xBF", "4"},
            {"ab", "u:110000 u:0", "ab", "0"},
            {"ab", "@1,1 '\\x7F", "a\\x7Fb", "2"},
            {"ab", "@1,1 '\\x80", "ab", "1"},
            {"ab", "@1,1 '\\x01", "a\\x01b", "2"},
            {"ab", "@1,1 '\\x00", "ab", "1"}});
  run_rows("keys",
           {{"ab\\ncd", "Te ^L", "ab\\ncd", "4[4,5]"},
            {"ab\\ncd", "@4,1 'X Z ^Le", "ab\\ncd", "2[2,4]"},
            {"ab cd", "@1,1 ^Te", "ab cd", "5[1,5]"},
            {"ab cd", "@1,3 Te", "ab cd", "5"},
            {"abcd", "@3,1 L", "abcd", "1"},
            {"abcd", "@1,3 R", "abcd", "3"},
            {"ab", "@1,1 ^L", "ab", "0[0,1]"},
            {"ab", "@1,1 L", "ab", "0"},
            {"ab cd", "@1,4 WL", "ab cd", "1"},
            {"ab cd", "@4,1 WR", "ab cd", "4"},
            {"ab\\ncd", "@1,4 Le", "ab\\ncd", "2"},
            {"ab cd", "s @3,3 Ls", "ab cd", "0"},
            {"ab", "Te ^Ts", "ab", "0[0,2]"},
            {"ab\\ncd", "@0,2 PD", "ab\\ncd", "2[0,2]"},
            {"ab", "Ts WL", "ab", "0"},
            {"a  b", "@3,3 WL", "a  b", "0"},
            {"a b", "Ts WR", "a b", "1"},
            {"ab  ", "@2,2 WR", "ab  ", "4"},
            {"ab\\ncd", "@2,2 U", "ab\\ncd", "2"},
            {"ab\\ncd", "@0,2 D", "ab\\ncd", "3"},
            {"\\nab", "Te Ls", "\\nab", "1"},
            {"ab\\ncd", "@3,3 Ls", "ab\\ncd", "3"},
            {"ab\\ncd", "@5,5 Ls", "ab\\ncd", "3"},
            {"\\nab", "Ts Le", "\\nab", "0"},
            {"ab\\ncd", "@1,1 ^D", "ab\\ncd", "3[1,3]"},
            {"ab\\ncd", "@4,1 'X Z ^D", "ab\\ncd", "3[3,4]"},
            {"ab\\ncd", "@5,3 U", "ab\\ncd", "0"},
            {"a\\n\\nb", "@2,2 D", "a\\n\\nb", "3"},
            {"ab\\ncd", "pr:2 @4,4 PU", "ab\\ncd", "0"},
            {"\\n\\n\\nb", "pr:2 Te PU", "\\n\\n\\nb", "1"},
            {"ab cd ef", "m @2,2 +5 Bs", "a c ef", "1 3* =t"},
            {"ab\\n", "Te U", "ab\\n", "2"},
            {"ab\\n\\ncd", "@2,2 WR", "ab\\n\\ncd", "3"},
            {"\\xC3\\xA9", "Te Bs", "", "0"},
            {"a\\xC3\\xA9", "Te Bs", "a", "1"},
            {"a\\xF0\\x9F\\x98\\x80", "Te Bs", "a", "1"},
            {"\\xC3\\xA9b", "Ts Del", "b", "0"},
            {"abc", "@1,1 Del Z", "abc", "2"},
            {"abc", "@2,2 Bs Z", "abc", "2"}});
  run_rows("undo and redo",
           {{"", "'a 'b Z Z Y Y Z", "a", "1"},
            {"ab cd", "m @1,1 +4 'X Z Y", "aXb cXd", "2* 6 =t"},
            {"hello", "Te Bs Z Y Bs Z Z", "hello", "5"},
            {"abcdef", "@2,6 'X @0,3 cu:y Z", "ycdef", "5[2,5] c[0,1]"},
            {"abcdef", "@6,2 'X @0,3 cu:y Z", "ycdef", "5[2,5] c[0,1]"},
            {"abcdef", "Te 'X @0,4 cu:y Z", "yefX", "4 c[0,1]"},
            {"", "i:abcdef @0,6 cu:x Z Y", "x", "1 c[0,1]"},
            {"ab", "Te i:cdef @1,6 cu:x Z Y", "ax", "2 c[1,2]"},
            {"hello", "Te Bs Z Y", "hell", "4"},
            {"ab", "Te Bs Z @1,2 cu:x Y Z", "ax", "2 c[1,2]"},
            {"abc", "Te Bs Z @0,3 cu:x Y Z", "x", "1 c[0,1]"},
            {"abc def gh", "m @3,3 +7 Bs Z Y", "ab de gh", "2* 5 =t"}});
  // Without a render text every row is one unit high and every character has no width: a
  // click lands at the end of the row it falls in.
  run_rows("clicks",
           {{"ab\\ncd", "k:5,0.5", "ab\\ncd", "2"},
            {"ab\\ncd", "k:5,0", "ab\\ncd", "2"},
            {"ab\\ncd", "k:5,1", "ab\\ncd", "5"},
            {"ab\\ncd", "k:5,-5", "ab\\ncd", "0"},
            {"ab\\ncd", "k:-5,0.5", "ab\\ncd", "0"},
            {"ab\\n\\ncd", "k:5,1.5", "ab\\n\\ncd", "3"},
            {"ab", "k:5,9", "ab", "2"}});
  run_rows("selections and cursors",
           {{"ab cd", "w:99", "ab cd", "5[3,5]"},
            {"\\xC3\\xA9", "@1,1", "\\xC3\\xA9", "0"},
            {"ab", "'x t:cd Z", "cd", "0"},
            {"ab cd", "@0,2 dup", "abab cd", "4[2,4]"},
            {"ab cd", "@3,5 dup", "ab cdcd", "7[5,7]"},
            {"ab\\ncd", "@4,4 dup", "ab\\ncd\\ncd", "7"},
            {"ab\\ncd", "@4,4 slb", "ab\\ncd", "5[2,5]"},
            {"abcdef", "m @0,3 +5 #1:2,5 n", "abcdef", "5[0,5] =tt"},
            {"abcdefghij", "m @5,2 +8 n", "abcdefghij", "2[2,5] 8* =t"},
            {"abcdefgh", "m @5,3 +0 +5 n", "abcdefgh", "0 5[3,5]* =tt"},
            {"ab\\ncd\\n", "m Te av:u", "ab\\ncd\\n", "3* 6 =t"},
            {"ab\\ncd\\n", "m Te av:u +1", "ab\\ncd\\n", "3 6 1* =tt"},
            {"ab", "pd:x", "ab", "0 =f"},
            {"ab", "m pd:x", "ab", "0 =f"},
            {"ab\\ncd", "m +3 'X pd:1\\n2 Z", "Xab\\nXcd", "1* 5 =tt"},
            {"abcd", "m @0,2 +3 #1:1,3 'X", "Xd", "1 =tt"},
            {"a\\x80b", "m +1 Z", "a\\x80b", "0 =t"}});
  // Lines and words away from the text's start, at a break as its first byte, at both ends.
  run_rows("lines, words and copies",
           {{"\\nab", "sl:0", "\\nab", "0"},
            {"\\nab", "sl:2", "\\nab", "3[1,3]"},
            {"ab\\ncd", "sl:1", "ab\\ncd", "2[0,2]"},
            {"ab\\ncd", "sl:2", "ab\\ncd", "2[0,2]"},
            {"ab\\ncd", "sl:3", "ab\\ncd", "5[3,5]"},
            {"-ab", "w:0", "-ab", "0"},
            {"x abc", "w:3", "x abc", "5[2,5]"},
            {"a b", "w:1", "a b", "1[0,1]"},
            {"a b", "w:3", "a b", "3[2,3]"},
            {"x ab cd", "w:4", "x ab cd", "4[2,4]"},
            {"ab", "@1,2 cp", "ab", "2[1,2] ={b}"},
            {"abc", "@3,1 cp", "abc", "1[1,3] ={bc}"},
            {"ab", "Te cp", "ab", "2 ={none}"},
            {"ab cd", "Te dwl", "ab ", "3"},
            {"ab cd", "Ts dwr", " cd", "0"},
            {"ab cd", "@1,4 dwl", "ad", "1"},
            {"ab cd", "@4,1 dwr", "ad", "1"},
            {"ab", "Te i:x", "abx", "3"},
            {"abc", "@0,2 i:", "abc", "2[0,2]"}});
  run_rows("composition",
           {{"ab", "@1,1 cu:xy", "axyb", "3 c[1,3]"},
            {"ab", "@1,1 cu:xy cx", "ab", "1"},
            {"abcd", "m @1,1 +3 cu:xy cu:z", "azbcd", "2 4* c[1,2] =t"},
            {"ab", "cu:xy t:cd", "cd", "0"},
            {"a", "Te 'b cu:x cc:yz Z", "ab", "2"},
            {"abcd", "@0,2 'X cu:y cc:zz Z", "Xcd", "1"}});
}

void register_edit() {
  vorn::test::register_test("edit", "undo store limits", undo_limits);
  vorn::test::register_test("edit", "redo room", redo_room);
  vorn::test::register_test("edit", "undo against history", undo_against_history);
  vorn::test::register_test("edit", "word and page moves", word_and_page_moves);
  vorn::test::register_test("edit", "dead handles", dead_handles);
  vorn::test::register_test("edit", "cursor limit", cursor_limit);
  vorn::test::register_test("edit", "distributed pieces", paste_pieces);
  vorn::test::register_test("edit", "cut sequences", cut_sequences);
  vorn::test::register_test("edit", "positions set by the caller", caller_positions);
  vorn::test::register_test("edit", "word classes", word_classes);
  vorn::test::register_test("edit", "pointer and typed input", pointer_rows);
  vorn::test::register_test("edit", "steps", step_rows);
  vorn::test::register_test("edit", "random scripts", random_scripts);
}
VORN_TEST_REGISTRAR(register_edit);

}  // namespace

}}  // namespace VORN_UNIT
