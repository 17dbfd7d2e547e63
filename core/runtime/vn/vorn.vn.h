#pragma once

#include <type_traits>

#include "core/runtime/core/vn/array.h"
#include "core/runtime/core/vn/assert.h"
#include "core/runtime/core/vn/hash.h"
#include "core/runtime/core/vorn.id.h"

namespace vorn {

// Token codes of syntax records: the code point that opened the token, or one of these.
struct VNTokenType {
  static constexpr i16 none = -3;   // bare keys and bare values
  static constexpr i16 end = -2;    // end of the text
  static constexpr i16 error = -1;
  static constexpr i16 open_node = '{';
  static constexpr i16 close_node = '}';
  static constexpr i16 open_list = '[';
  static constexpr i16 close_list = ']';
  static constexpr i16 quote = '"';
};

enum class VNASTNodeType : u8 { unknown = 0, whitespace = 1, comment = 2, node_pin = 3, list_pin = 4, key = 5, separator = 6, value = 7 };

enum class VNNodeType : u8 { unknown = 0, node = 1, list = 2, value = 3 };

enum class VNValueType : u8 { unknown = 0, null = 1, none = 2, boolean = 3, number = 4, string = 5 };

// One token of a parsed text, in text order; points into the caller's source. Sixteen bytes:
// what a token holds beyond its text, kind and length is worked out on demand (the offset,
// extent, line and column through the parse, the id and tags from the record itself).
struct VNASTNode {
  VNASTNodeType type;
  u8 flags;  // kVNNegated on a `![` pin; kVNTagged on a key followed by a closed tag list
  i16 token;
  u32 length;  // byte length of the text (without quotes; a blank record: the run)
  const char* text;

  static constexpr u8 kVNNegated = 1;
  static constexpr u8 kVNTagged = 2;
  static constexpr u8 kVNRaw = 4;  // a string value in three double quotes

  u32 negated() const { return (flags & kVNNegated) ? 1u : 0u; }
  // FNV-1a 32 of the text.
  ID32 id() const { return core::hash_32(text, (u64)length); }
  // Raw text between the brackets of a key's tag list, or null; its byte length.
  const char* tags() const;
  i32 tags_length() const;
  // Hash of the canonical tag list; 0 when there is none or it is invalid.
  u64 tags_hash() const;
};
static_assert(sizeof(VNASTNode) == 16, "syntax records stay small");

enum class VNErrorCode : u8 {
  unknown = 0,
  expected_token = 1,
  unexpected = 2,
  expected_whitespace = 3,
  expected_comment = 4,
  expected_separator = 5,
  expected_key = 6,
  unexpected_end = 7,
};

struct VNError {
  u8 code;
  i16 token;
  i16 token2;  // VNTokenType::none when unused
  i64 line;
  i64 column;
};

// Parse flags.
constexpr u32 kVNJson = 1;  // decode backslash escapes of string values

// Longest nesting of lists and braced nodes a text may have; deeper texts fail to parse.
constexpr i32 kVNMaxDepth = 1024;

// Children of a node or list: `count` value pointers in text order. A node's block goes on
// with the key hash (u64) and key record index (u32) of every entry, and, past kVNScanEntries
// entries, an index table of key_slots(count) u32 slots (entry + 1, 0 when free).
struct VNNode;
struct VNValues {
  VNNode** items = nullptr;
  u32 count = 0;
};

// Entry counts up to this are looked up by a scan of the key hashes.
constexpr u32 kVNScanEntries = 8;

struct VNNode {
  const vn::Array<VNASTNode>* records = nullptr;
  VNNodeType type = VNNodeType::unknown;
  VNValueType value_type = VNValueType::unknown;
  u8 boolean = 0;
  u8 negated = 0;
  i32 record = -1;
  // `length` sits in the tail of `values` (48 bytes a node, not 56).
  [[no_unique_address]] VNValues values;
  u32 length = 0;  // byte count of `string`
  double number = 0.0;
  char* string = nullptr;

  VNNode() = default;
  VNNode(const VNNode&) = delete;
  VNNode& operator=(const VNNode&) = delete;

  // The node that failed lookups return; lives for the whole process.
  static const VNNode& invalid();

  bool is_valid() const { return type != VNNodeType::unknown; }
  bool is_node() const { return type == VNNodeType::node; }
  bool is_list() const { return type == VNNodeType::list; }
  bool is_value() const { return type == VNNodeType::value; }
  bool is_null() const { return is_value() && value_type == VNValueType::null; }
  bool is_none() const { return is_value() && value_type == VNValueType::none; }
  bool is_boolean() const { return is_value() && value_type == VNValueType::boolean; }
  bool is_number() const { return is_value() && value_type == VNValueType::number; }
  bool is_string() const { return is_value() && value_type == VNValueType::string; }

  bool as_boolean() const {
    VORN_ASSERT(is_value());
    VORN_ASSERT(value_type == VNValueType::boolean);
    return boolean != 0;
  }
  double as_number() const {
    VORN_ASSERT(is_value());
    VORN_ASSERT(value_type == VNValueType::number);
    return number;
  }
  const char* as_string() const {
    VORN_ASSERT(is_value());
    VORN_ASSERT(value_type == VNValueType::string);
    return string;
  }

  // The syntax record of a value, an opening pin, or null for a pair document's root.
  const VNASTNode* get_record() const {
    if (!records || record < 0 || (u64)record >= records->count) return nullptr;
    return &records->items[record];
  }
  // Slots of the key index of a node with n entries (0: looked up by a scan).
  static u32 key_slots(u32 n) {
    if (n <= kVNScanEntries) return 0;
    u32 s = 16;
    while (s < 2 * n) s <<= 1;
    return s;
  }
  const u64* key_hashes() const { return (const u64*)(values.items + values.count); }
  const u32* key_indices() const { return (const u32*)(key_hashes() + values.count); }
  // Key record of entry i of a node.
  const VNASTNode& key_record(u64 i) const { return records->items[key_indices()[i]]; }

  const VNNode& operator[](const char* key) const;
  const VNNode& operator[](i32 index) const {
    VORN_ASSERT(is_list());
    VORN_ASSERT(index >= 0 && (u64)index < (u64)values.count);
    return *values.items[index];
  }
  bool has_key(const char* key) const;
  const VNNode& tagged(const char* key, const char* tags) const;
  bool has_tagged(const char* key, const char* tags) const { return tagged(key, tags).is_valid(); }
  i32 list_count() const { return (i32)values.count; }
  ID32 get_key(i32 index) const {
    VORN_ASSERT(is_node());
    VORN_ASSERT(index >= 0 && index < list_count());
    return key_record((u64)index).id();
  }

  // List: fn(index, value). Node: fn(index, key id, value) or
  // fn(index, key text, key length, key id, value); key texts are not zero-terminated.
  template <typename F>
  void each_value(F&& fn) const;
  // Node: fn(index, key id, value) or fn(index, key text, key length, key id).
  template <typename F>
  void each_key(F&& fn) const;
  // Node: fn(index, key record, value).
  template <typename F>
  void each_entry(F&& fn) const;
  // Every variant of key: fn(tag text, tag length, tag hash, value).
  template <typename F>
  void each_tagged(const char* key, F&& fn) const;

  // Entry whose key hash is h (the last one of that hash), or -1.
  i64 find_entry(u64 h) const;
};

// One parse of a VN text. The source text is not copied and must outlive every use of
// key texts, bare value texts and records of the parse. Texts of 2 GiB and more are refused.
struct VNParser {
  u64 length = 0;
  ID32 source = 0;
  VNNode root;
  vn::Array<VNASTNode> records;
  vn::Array<VNError> errors;
  vn::Allocator* allocator = nullptr;  // nodes, child tables and string copies
  void* arena = nullptr;
  const char* text = nullptr;
  u64 end = 0;  // where the text ends: its length or its first zero byte

  VNParser(ID32 source_id, const char* text, u64 byte_length, u32 flags = 0);
  ~VNParser();
  VNParser(const VNParser&) = delete;
  VNParser& operator=(const VNParser&) = delete;

  // Byte offset of a record's text in the source.
  i64 offset(const VNASTNode& r) const { return r.text - text; }
  // Line and column (1-based, columns count characters) of a record's token (a quoted
  // text's opening quote); found by walking the text from its start.
  i64 line(const VNASTNode& r) const;
  i64 column(const VNASTNode& r) const;
  // Record i's extent: on an opening pin the bytes from the pin to just after its closing
  // pin, on a string value from its text to just after the closing quotes, on a blank
  // record the run; -1 otherwise.
  i64 extent(u64 i) const;
};

// Canonical form of a tag list ("a, b" -> "a,b", sorted). Returns its length, -1 when invalid or too long.
i32 vn_canonical_tags(const char* tags, i32 length, char* out, i32 out_size, u64* out_hash);

// Whether a writer must put the key in double quotes.
bool vn_key_needs_quotes(bool json, const char* key);

// The logged text of a parse error: "<source> line L:C <message> (error N)".
void vn_format_error(vn::Array<char>& out, ID32 source, const VNError& error);
// The message of one error ("Expected token '}'!").
void vn_error_message(vn::Array<char>& out, const VNError& error);
const char* vn_token_name(i16 token);

// Walks text[from, to) by characters, counting lines and columns on from *line and *column.
void vn_count_lines(const char* text, i64 from, i64 to, i64* line, i64* column);

// Reads the bare text of a value record as a number; false when it is none.
bool vn_read_number(const char* text, i64 length, double* out);

// --- iteration ---------------------------------------------------------------------

template <typename F>
void VNNode::each_value(F&& fn) const {
  if constexpr (std::is_invocable_v<F, i32, const VNNode&>) {
    VORN_ASSERT(is_list());
    for (u64 i = 0; i < values.count; ++i) fn((i32)i, (const VNNode&)*values.items[i]);
  } else {
    VORN_ASSERT(is_node());
    for (u64 i = 0; i < values.count; ++i) {
      const VNASTNode& k = key_record(i);
      ID32 id = k.id();
      if constexpr (std::is_invocable_v<F, i32, const char*, i32, ID32, const VNNode&>)
        fn((i32)i, k.text, (i32)k.length, id, (const VNNode&)*values.items[i]);
      else
        fn((i32)i, id, (const VNNode&)*values.items[i]);
    }
  }
}

template <typename F>
void VNNode::each_key(F&& fn) const {
  VORN_ASSERT(is_node());
  for (u64 i = 0; i < values.count; ++i) {
    const VNASTNode& k = key_record(i);
    ID32 id = k.id();
    if constexpr (std::is_invocable_v<F, i32, const char*, i32, ID32>)
      fn((i32)i, k.text, (i32)k.length, id);
    else
      fn((i32)i, id, (const VNNode&)*values.items[i]);
  }
}

template <typename F>
void VNNode::each_entry(F&& fn) const {
  VORN_ASSERT(is_node());
  for (u64 i = 0; i < values.count; ++i) fn((i32)i, key_record(i), (const VNNode&)*values.items[i]);
}

template <typename F>
void VNNode::each_tagged(const char* key, F&& fn) const {
  if (!is_node() || !key) return;
  u64 n = core::cstr_length(key);
  for (u64 i = 0; i < values.count; ++i) {
    const VNASTNode& k = key_record(i);
    if (!(k.flags & VNASTNode::kVNTagged)) continue;
    if ((u64)k.length != n || memcmp(k.text, key, n) != 0) continue;
    i32 tags_length = k.tags_length();
    if (tags_length <= 0) continue;
    fn(k.tags(), tags_length, k.tags_hash(), (const VNNode&)*values.items[i]);
  }
}

}  // namespace vorn
