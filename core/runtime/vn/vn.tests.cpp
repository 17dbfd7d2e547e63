#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/runtime/core/vn/memory.h"
#include "core/runtime/core/vn/str.h"
#include "core/runtime/strings/vorn.strings.intern.h"
#include "core/runtime/vn/vorn.vn.h"
#include "core/runtime/test/vorn.test.h"
#include "core/runtime/test/vorn.test.support.h"

#include <sys/mman.h>
#include <unistd.h>

namespace vorn::test::core_vn {

namespace { namespace VORN_UNIT {

VORN_TEST_SUITE("vn");

using namespace vorn;

namespace {


// Interning is started by the runtime; a suite run on its own starts it for itself.
struct StringsScope {
  bool owned;
  StringsScope() : owned(!strings::initialized()) {
    if (owned) strings::init();
  }
  ~StringsScope() {
    if (owned) strings::shutdown();
  }
};

ID32 g_source = 0;

// Parses a literal in VN mode (flags 0) under the source "<vn test>".
#define PARSE(text) VNParser vn(g_source, text, strlen(text), 0)

// A heap copy of a text without a terminator, so that any read past its length is caught
// by the address sanitizer.
struct Exact {
  char* data;
  u64 length;
  Exact(const char* text, u64 n) : data((char*)malloc(n ? n : 1)), length(n) { memcpy(data, text, n); }
  explicit Exact(const std::string& s) : Exact(s.data(), s.size()) {}
  ~Exact() { free(data); }
};

// prefix followed by the number i.
std::string named(const char* prefix, i32 i) {
  std::string s(prefix);
  s += std::to_string(i);
  return s;
}

}  // namespace

void parsing() {
  StringsScope strings_scope;
  g_source = strings::add("<vn test>");

  // 1
  {
    PARSE("");
    EXPECT("empty input has no errors", vn::array::size(vn.errors) == 0);
    EXPECT("empty input root is unknown", vn.root.type == VNNodeType::unknown);
  }
  // 2
  {
    PARSE("name = hello");
    const VNNode& v = vn.root["name"];
    EXPECT("kv parses without errors", vn::array::size(vn.errors) == 0);
    EXPECT("kv root is node", vn.root.is_node());
    EXPECT("kv has key name", vn.root.has_key("name"));
    EXPECT("kv value is null for unquoted non-number", v.is_null());
  }
  // 3
  {
    PARSE("name: hello");
    EXPECT("colon separator parses", vn::array::size(vn.errors) == 0);
    EXPECT("colon kv root is node", vn.root.is_node());
    EXPECT("colon kv has key", vn.root.has_key("name"));
  }
  // 4
  {
    PARSE("msg = \"hello world\"");
    const VNNode& v = vn.root["msg"];
    EXPECT("string parses", vn::array::size(vn.errors) == 0);
    EXPECT("string is_string", v.is_string());
    EXPECT("string content", strcmp(v.as_string(), "hello world") == 0);
  }
  // 5
  {
    PARSE("x = 42");
    const VNNode& v = vn.root["x"];
    EXPECT("number parses", vn::array::size(vn.errors) == 0);
    EXPECT("number is_number", v.is_number());
    EXPECT("number value", v.as_number() == 42.0);
  }
  // 6
  {
    PARSE("x = -7.5");
    const VNNode& v = vn.root["x"];
    EXPECT("negative number parses", vn::array::size(vn.errors) == 0);
    EXPECT("negative is_number", v.is_number());
    EXPECT("negative value", v.as_number() == -7.5);
  }
  // 7
  {
    PARSE("x = 0xFF");
    const VNNode& v = vn.root["x"];
    EXPECT("hex parses", vn::array::size(vn.errors) == 0);
    EXPECT("hex is_number", v.is_number());
    EXPECT("hex value", v.as_number() == 255.0);
  }
  // 8
  {
    PARSE("x = 0x1");
    const VNNode& v = vn.root["x"];
    EXPECT("short hex parses", vn::array::size(vn.errors) == 0);
    EXPECT("short hex is_number", v.is_number());
    EXPECT("short hex value", v.as_number() == 1.0);
  }
  // 9
  {
    PARSE("ok = true");
    const VNNode& v = vn.root["ok"];
    EXPECT("bool true parses", vn::array::size(vn.errors) == 0);
    EXPECT("bool true is_boolean", v.is_boolean());
    EXPECT("bool true value", v.as_boolean() == true);
  }
  // 10
  {
    PARSE("ok = false");
    const VNNode& v = vn.root["ok"];
    EXPECT("bool false parses", vn::array::size(vn.errors) == 0);
    EXPECT("bool false is_boolean", v.is_boolean());
    EXPECT("bool false value", v.as_boolean() == false);
  }
  // 11
  {
    PARSE("x = null");
    const VNNode& v = vn.root["x"];
    EXPECT("null parses", vn::array::size(vn.errors) == 0);
    EXPECT("null is_null", v.is_null());
  }
  // 12
  {
    PARSE("x = ...");
    const VNNode& v = vn.root["x"];
    EXPECT("dotdotdot parses", vn::array::size(vn.errors) == 0);
    EXPECT("dotdotdot is_null", v.is_null());
  }
  // 13
  {
    PARSE("x = !!!");
    const VNNode& v = vn.root["x"];
    EXPECT("none parses", vn::array::size(vn.errors) == 0);
    EXPECT("none is_none", v.is_none());
  }
  // 14
  {
    PARSE("obj = { a = 1 b = 2 }");
    const VNNode& obj = vn.root["obj"];
    EXPECT("node parses", vn::array::size(vn.errors) == 0);
    EXPECT("node is_node", obj.is_node());
    EXPECT("node has key a", obj.has_key("a"));
    EXPECT("node has key b", obj.has_key("b"));
    EXPECT("node a value", obj["a"].as_number() == 1.0);
    EXPECT("node b value", obj["b"].as_number() == 2.0);
  }
  // 15
  {
    PARSE("obj = {}");
    const VNNode& obj = vn.root["obj"];
    EXPECT("empty node parses", vn::array::size(vn.errors) == 0);
    EXPECT("empty node is_node", obj.is_node());
    EXPECT("empty node has no values", obj.list_count() == 0);
  }
  // 16
  {
    PARSE("arr = [1 2 3]");
    const VNNode& arr = vn.root["arr"];
    EXPECT("list parses", vn::array::size(vn.errors) == 0);
    EXPECT("list is_list", arr.is_list());
    EXPECT("list count", arr.list_count() == 3);
    EXPECT("list[0]", arr[0].as_number() == 1.0);
    EXPECT("list[1]", arr[1].as_number() == 2.0);
    EXPECT("list[2]", arr[2].as_number() == 3.0);
  }
  // 17
  {
    PARSE("arr = []");
    const VNNode& arr = vn.root["arr"];
    EXPECT("empty list parses", vn::array::size(vn.errors) == 0);
    EXPECT("empty list is_list", arr.is_list());
    EXPECT("empty list count", arr.list_count() == 0);
  }
  // 18
  {
    PARSE("arr = ![1 2]");
    const VNNode& arr = vn.root["arr"];
    EXPECT("negated list parses", vn::array::size(vn.errors) == 0);
    EXPECT("negated list is_list", arr.is_list());
    EXPECT("negated list flag", arr.negated == 1);
    EXPECT("negated list count", arr.list_count() == 2);
  }
  // 19
  {
    PARSE("arr = [1]");
    EXPECT("normal list negated is 0", vn.root["arr"].negated == 0);
  }
  // 20
  {
    PARSE("arr = [1, 2, 3]");
    EXPECT("comma list parses", vn::array::size(vn.errors) == 0);
    EXPECT("comma list count", vn.root["arr"].list_count() == 3);
  }
  // 21
  {
    PARSE("a = { b = { c = 5 } }");
    const VNNode& c = vn.root["a"]["b"]["c"];
    EXPECT("nested parses", vn::array::size(vn.errors) == 0);
    EXPECT("nested value", c.as_number() == 5.0);
  }
  // 22
  {
    PARSE("arr = [\"one\" \"two\"]");
    EXPECT("string list parses", vn::array::size(vn.errors) == 0);
    EXPECT("string list[0]", strcmp(vn.root["arr"][0].as_string(), "one") == 0);
    EXPECT("string list[1]", strcmp(vn.root["arr"][1].as_string(), "two") == 0);
  }
  // 23
  {
    PARSE("arr = [{ x = 1 } { x = 2 }]");
    EXPECT("node list parses", vn::array::size(vn.errors) == 0);
    EXPECT("node list count", vn.root["arr"].list_count() == 2);
    EXPECT("node list[0].x", vn.root["arr"][0]["x"].as_number() == 1.0);
    EXPECT("node list[1].x", vn.root["arr"][1]["x"].as_number() == 2.0);
  }
  // 24
  {
    PARSE("\"my key\" = 10");
    EXPECT("quoted key parses", vn::array::size(vn.errors) == 0);
    EXPECT("quoted key has_key", vn.root.has_key("my key"));
    EXPECT("quoted key value", vn.root["my key"].as_number() == 10.0);
  }
  // 25
  {
    PARSE("s = \"hello\\\"world\"");
    const VNNode& v = vn.root["s"];
    EXPECT("escaped quote parses", vn::array::size(vn.errors) == 0);
    EXPECT("escaped quote is_string", v.is_string());
  }
  // 26
  {
    PARSE("s = \"\"\"raw content\"\"\"");
    const VNNode& v = vn.root["s"];
    EXPECT("raw string parses", vn::array::size(vn.errors) == 0);
    EXPECT("raw string is_string", v.is_string());
    EXPECT("raw string content", strcmp(v.as_string(), "raw content") == 0);
  }
  // 27
  {
    PARSE("// comment\nx = 5\n// another");
    EXPECT("comments parse", vn::array::size(vn.errors) == 0);
    EXPECT("comments value", vn.root["x"].as_number() == 5.0);
  }
  // 28
  {
    PARSE("x = 5 // inline");
    EXPECT("inline comment parses", vn::array::size(vn.errors) == 0);
    EXPECT("inline comment value", vn.root["x"].as_number() == 5.0);
  }
  // 29
  {
    PARSE("a = 1\nb = 2\nc = 3");
    EXPECT("multi kv parses", vn::array::size(vn.errors) == 0);
    EXPECT("multi kv a", vn.root["a"].as_number() == 1.0);
    EXPECT("multi kv b", vn.root["b"].as_number() == 2.0);
    EXPECT("multi kv c", vn.root["c"].as_number() == 3.0);
  }
  // 30
  {
    PARSE("a = 1, b = 2");
    EXPECT("comma kv parses", vn::array::size(vn.errors) == 0);
    EXPECT("comma kv a", vn.root["a"].as_number() == 1.0);
    EXPECT("comma kv b", vn.root["b"].as_number() == 2.0);
  }
  // 31
  {
    PARSE("{ a = 1 }");
    EXPECT("root node parses", vn::array::size(vn.errors) == 0);
    EXPECT("root node is_node", vn.root.is_node());
    EXPECT("root node a", vn.root["a"].as_number() == 1.0);
  }
  // 32
  {
    PARSE("[1 2 3]");
    EXPECT("root list parses", vn::array::size(vn.errors) == 0);
    EXPECT("root list is_list", vn.root.is_list());
    EXPECT("root list count", vn.root.list_count() == 3);
  }

  // 33
  {
    PARSE("a = 1");
    EXPECT("has_key false for missing", !vn.root.has_key("missing"));
  }
  // 34
  {
    PARSE("a = 1");
    EXPECT("has_key false for null", !vn.root.has_key(nullptr));
  }
  // 35
  {
    PARSE("a = 1");
    const VNNode& v = vn.root["missing"];
    EXPECT("missing key returns invalid", !v.is_valid());
  }
  // 36
  {
    PARSE("arr = [10 20 30]");
    i32 count = 0;
    double sum = 0;
    vn.root["arr"].each_value([&](i32, const VNNode& value) {
      count += 1;
      sum += value.as_number();
    });
    EXPECT("each_value list count", count == 3);
    EXPECT("each_value list sum", sum == 60.0);
  }
  // 37
  {
    PARSE("a = 1\nb = 2");
    i32 count = 0;
    vn.root.each_value([&](i32, ID32, const VNNode&) { count += 1; });
    EXPECT("each_value node count", count == 2);
  }
  // 38
  {
    PARSE("name = \"test\"");
    const char* found_key = nullptr;
    i32 found_len = 0;
    vn.root.each_value([&](i32, const char* key, i32 key_length, ID32, const VNNode&) {
      found_key = key;
      found_len = key_length;
    });
    EXPECT("each_value key string", found_key && strncmp(found_key, "name", 4) == 0);
    EXPECT("each_value key length", found_len == 4);
  }
  // 39
  {
    PARSE("x = 1\ny = 2");
    i32 count = 0;
    vn.root.each_key([&](i32, const char*, i32, ID32) { count += 1; });
    EXPECT("each_key count", count == 2);
  }
  // 40
  {
    PARSE("abc = 1");
    ID32 key = vn.root.get_key(0);
    ID32 expected = core::id32("abc");
    EXPECT("get_key hash matches", key == expected);
  }
  // 41
  {
    PARSE("name = \"hello\"\ncount = 42\nok = true\ndata = { x = 1 }\nlist = [1 2]\nempty = null\n");
    EXPECT("mixed parses", vn::array::size(vn.errors) == 0);
    EXPECT("mixed string", vn.root["name"].is_string());
    EXPECT("mixed number", vn.root["count"].is_number());
    EXPECT("mixed bool", vn.root["ok"].is_boolean());
    EXPECT("mixed node", vn.root["data"].is_node());
    EXPECT("mixed list", vn.root["list"].is_list());
    EXPECT("mixed null", vn.root["empty"].is_null());
  }
  // 42
  {
    PARSE("x = 0");
    EXPECT("zero parses", vn.root["x"].is_number());
    EXPECT("zero value", vn.root["x"].as_number() == 0.0);
  }
  // 43
  {
    PARSE("x = 3.14");
    double diff = vn.root["x"].is_number() ? vn.root["x"].as_number() - 3.14 : 1.0;
    EXPECT("float parses", vn.root["x"].is_number());
    EXPECT("float value", diff < 0.001 && diff > -0.001);
  }
  // 44
  {
    PARSE("s = \"\"");
    EXPECT("empty string parses", vn::array::size(vn.errors) == 0);
    EXPECT("empty string is_string", vn.root["s"].is_string());
    EXPECT("empty string content", strcmp(vn.root["s"].as_string(), "") == 0);
  }
  {
    PARSE("s = \"\"\nt = 1\nu = [\"\" \"x\"]");
    EXPECT("an empty string followed by more text parses", vn::array::size(vn.errors) == 0);
    EXPECT("the values after an empty string are read",
           vn.root["s"].is_string() && strcmp(vn.root["s"].as_string(), "") == 0 && vn.root["t"].is_number() &&
               vn.root["t"].as_number() == 1.0 && vn.root["u"].list_count() == 2 && vn.root["u"][1].is_string() &&
               strcmp(vn.root["u"][1].as_string(), "x") == 0);
  }
  // 45
  {
    PARSE("obj = { items = [1 2 3] }");
    EXPECT("nested list in node parses", vn::array::size(vn.errors) == 0);
    EXPECT("nested list in node count", vn.root["obj"]["items"].list_count() == 3);
  }
  // 46
  {
    PARSE("[{ a = 1 }]");
    EXPECT("node in root list parses", vn::array::size(vn.errors) == 0);
    EXPECT("node in root list", vn.root[0]["a"].as_number() == 1.0);
  }
  // 47
  {
    PARSE("  a  =  1  ");
    EXPECT("extra whitespace parses", vn::array::size(vn.errors) == 0);
    EXPECT("extra whitespace value", vn.root["a"].as_number() == 1.0);
  }
  // 48
  {
    PARSE("a\t=\t1");
    EXPECT("tabs parse", vn::array::size(vn.errors) == 0);
    EXPECT("tabs value", vn.root["a"].as_number() == 1.0);
  }
  // 49
  {
    PARSE("color = 1\ncolor [team.red] = 2\n");
    EXPECT("variant basic parses", vn::array::size(vn.errors) == 0);
    EXPECT("variant default via operator[]", vn.root["color"].as_number() == 1.0);
    EXPECT("variant tagged lookup", vn.root.tagged("color", "team.red").as_number() == 2.0);
    EXPECT("variant has_tagged true", vn.root.has_tagged("color", "team.red"));
    EXPECT("variant has_tagged false", !vn.root.has_tagged("color", "team.blue"));
    EXPECT("variant missing tag returns Invalid", !vn.root.tagged("color", "team.blue").is_valid());
  }
  // 50
  {
    PARSE("a[x] = 1\nb [x] = 2\n");
    EXPECT("variant no-space parses", vn::array::size(vn.errors) == 0);
    EXPECT("variant no-space lookup", vn.root.tagged("a", "x").as_number() == 1.0);
    EXPECT("variant with-space lookup", vn.root.tagged("b", "x").as_number() == 2.0);
  }
  // 51
  {
    PARSE("a [ x ] = 1\n");
    EXPECT("variant inner-ws parses", vn::array::size(vn.errors) == 0);
    EXPECT("variant inner-ws equals tight", vn.root.tagged("a", "x").as_number() == 1.0);
    EXPECT("variant inner-ws equals loose", vn.root.tagged("a", " x ").as_number() == 1.0);
  }
  // 52
  {
    PARSE("c [ios, high] = 1\n");
    EXPECT("variant multi-tag parses", vn::array::size(vn.errors) == 0);
    EXPECT("variant multi-tag author order", vn.root.tagged("c", "ios,high").as_number() == 1.0);
    EXPECT("variant multi-tag reversed order", vn.root.tagged("c", "high,ios").as_number() == 1.0);
    EXPECT("variant multi-tag whitespace mix", vn.root.tagged("c", " high , ios ").as_number() == 1.0);
  }
  // 53
  {
    PARSE("k = 0\nk [a] = 1\nk [b] = 2\nk [a, b] = 3\n");
    EXPECT("variant multi-entry parses", vn::array::size(vn.errors) == 0);
    EXPECT("variant default", vn.root["k"].as_number() == 0.0);
    EXPECT("variant [a]", vn.root.tagged("k", "a").as_number() == 1.0);
    EXPECT("variant [b]", vn.root.tagged("k", "b").as_number() == 2.0);
    EXPECT("variant [a,b]", vn.root.tagged("k", "a,b").as_number() == 3.0);
    EXPECT("variant [b,a] == [a,b]", vn.root.tagged("k", "b,a").as_number() == 3.0);
  }
  // 54
  {
    PARSE("k = 0\nk [a] = 1\nk [b] = 2\nother [x] = 9\n");
    i32 count = 0;
    double sum = 0;
    vn.root.each_tagged("k", [&](const char*, i32, u64, const VNNode& value) {
      count += 1;
      sum += value.as_number();
    });
    EXPECT("each_tagged visits count", count == 2);
    EXPECT("each_tagged sum", sum == 3.0);
  }
  // 55
  {
    PARSE("k = 0\nother [a] = 1\n");
    i32 count = 0;
    vn.root.each_tagged("k", [&](const char*, i32, u64, const VNNode&) { count += 1; });
    EXPECT("each_tagged no-op", count == 0);
  }
  // 56
  {
    PARSE("k [a b] = 1\n");
    EXPECT("variant internal-ws errors", vn::array::size(vn.errors) > 0);
  }
  // 57
  {
    PARSE("k [a,,b] = 1\n");
    EXPECT("variant empty-atom errors", vn::array::size(vn.errors) > 0);
  }
  // 58
  {
    PARSE("\"some key\" [en] = 1\n");
    EXPECT("variant quoted-key parses", vn::array::size(vn.errors) == 0);
    EXPECT("variant quoted-key tagged lookup", vn.root.tagged("some key", "en").as_number() == 1.0);
  }
  // 59
  {
    PARSE("s = \"a\"\ns [b] = \"b\"\n");
    EXPECT("variant string default", strcmp(vn.root["s"].as_string(), "a") == 0);
    EXPECT("variant string tagged", strcmp(vn.root.tagged("s", "b").as_string(), "b") == 0);
  }
}

void json_escapes() {
  StringsScope strings_scope;
  ID32 vn_source = strings::add("<vn test>");
  ID32 json_source = strings::add("<vn json test>");
  struct Row {
    u32 flags;
    const char* input;
    const char* expected;
    const char* description;
  };
  const Row rows[] = {
      {0, "msg = \"a\\nb\"", "a\\nb", "non-json keeps backslash literal"},
      {1, "msg = \"a\\nb\"", "a\nb", "json decodes newline"},
      {1, "msg = \"a\\tb\"", "a\tb", "json decodes tab"},
      {1, "msg = \"a\\\"b\"", "a\"b", "json decodes quote"},
      {1, "msg = \"a\\\\b\"", "a\\b", "json decodes backslash"},
      {1, "msg = \"a\\/b\"", "a/b", "json decodes slash"},
      {1, "msg = \"\\u00e9\"", "\xc3\xa9", "json decodes unicode to utf8"},
      {1, "msg = \"hello\"", "hello", "json plain string unchanged"},
      {1, "msg = \"line1\\nline2\"", "line1\nline2", "json decodes multiline"},
      // A surrogate pair is one code point of four UTF-8 bytes.
      {1, "msg = \"\\ud83d\\ude00\"", "\xf0\x9f\x98\x80", "json decodes a surrogate pair to one code point"},
      {1, "msg = \"x\\uD834\\uDD1Ey\"", "x\xf0\x9d\x84\x9ey", "json decodes an upper-case surrogate pair"},
      // A surrogate without its other half stays one three-byte character.
      {1, "msg = \"\\ud83dz\"", "\xed\xa0\xbdz", "json keeps a lone high surrogate"},
      {1, "msg = \"a\\ude00b\"", "a\xed\xb8\x80" "b", "json keeps a lone low surrogate"},
      {1, "msg = \"\\ude00\\ud83d\"", "\xed\xb8\x80\xed\xa0\xbd", "json pairs no low half before a high one"},
      {1, "msg = \"\\ud83d\\u0041\"", "\xed\xa0\xbd" "A", "json pairs a high half with no other escape"},
      {1, "msg = \"\\ud83d\\ud83d\\ude00\"", "\xed\xa0\xbd\xf0\x9f\x98\x80", "json pairs a high half with the low after it"},
      {1, "msg = \"\\udbff\\udfff\\ud800\\udc00\"", "\xf4\x8f\xbf\xbf\xf0\x90\x80\x80", "json pairs the last and first code points"},
      {1, "msg = \"a\\u12\"", "a12", "json drops a short unicode escape"},
      {1, "msg = \"a\\u123\"", "a123", "json drops a unicode escape of three digits"},
      {1, "msg = \"\\ud83d\\ude0\"", "\xed\xa0\xbd" "de0", "json pairs no low half cut to three digits"},
      {0, "msg = \"\"\"a\"\"b\"\"\"", "a\"\"b", "a raw string holds two quotes"},
      {1, "msg = \"\\b\\f\\r\"", "\b\f\r", "json decodes control escapes"},
      {1, "msg = \"\"\"r\\n\"\"\"", "r\n", "json decodes escapes in raw strings"},
  };
  for (const Row& row : rows) {
    VNParser vn(row.flags ? json_source : vn_source, row.input, strlen(row.input), row.flags);
    const VNNode& msg = vn.root["msg"];
    EXPECT(row.description, msg.is_string() && strcmp(vn.root["msg"].as_string(), row.expected) == 0 &&
                                msg.length == (i64)strlen(row.expected));
  }
  {
    const char* input = "msg = \"a\\nb\"";
    VNParser vn(json_source, input, strlen(input), 1);
    EXPECT("json decoded length", vn.root["msg"].length == 3);
  }
}

void key_quoting() {
  StringsScope strings_scope;
  g_source = strings::add("<vn test>");
  EXPECT("key [] needs quotes", vn_key_needs_quotes(false, "[]") == true);
  EXPECT("key []= needs quotes", vn_key_needs_quotes(false, "[]=") == true);
  EXPECT("key with space needs quotes", vn_key_needs_quotes(false, "a b") == true);
  EXPECT("key with comma needs quotes", vn_key_needs_quotes(false, "a,b") == true);
  EXPECT("key with brace needs quotes", vn_key_needs_quotes(false, "a{b}") == true);
  EXPECT("key with colon needs quotes", vn_key_needs_quotes(false, "arcade: x") == true);
  EXPECT("key with equal needs quotes", vn_key_needs_quotes(false, "name=") == true);
  EXPECT("empty key needs quotes", vn_key_needs_quotes(false, "") == true);
  EXPECT("plain key stays bare", vn_key_needs_quotes(false, "CameraFollow2D") == false);
  EXPECT("module id key stays bare", vn_key_needs_quotes(false, "system/camera.modifier") == false);
  EXPECT("operator plus stays bare", vn_key_needs_quotes(false, "+") == false);
  EXPECT("json always quotes", vn_key_needs_quotes(true, "plain") == true);
  {
    PARSE("\"[]\" = [ 1 ]\n");
    EXPECT("quoted [] key parses", vn::array::size(vn.errors) == 0);
    EXPECT("quoted [] key present", vn.root.has_key("[]"));
  }
}

// What a parse left behind: with errors, no root and every error at a place inside the text
// or just past its end (columns count characters, so bytes bound them); without, a root, unless
// the text is a comment alone (an empty document).
bool settled(const VNParser& vn, const char* text, size_t length) {
  if (vn.errors.count == 0) return vn.root.is_valid() || strncmp(text, "//", 2) == 0;
  i64 lines = 1;
  for (size_t i = 0; i < length; ++i) lines += text[i] == '\n';
  for (const VNError& e : vn.errors)
    if (e.line < 1 || e.line > lines || e.column < 1 || e.column > (i64)length + 1) return false;
  return !vn.root.is_valid();
}

void junk_input() {
  StringsScope strings_scope;
  g_source = strings::add("<vn test>");
  {
    PARSE("[scaffold: mesh/scaffold.modifier line 479] - - scaffold / drag / refused: nothing under the cursor");
    EXPECT("a log line fails with its errors inside the text",
           vn.errors.count > 0 && settled(vn, vn.text, strlen(vn.text)));
    EXPECT("a log line is not a node", vn.root.type != VNNodeType::node || !vn.root.has_key("scaffold"));
  }
  // Each fails, with an error inside the text and no root.
  const char* const junk[] = {"[ 1 2 3", "[ a = 1 ]", "{ a = 1", "see [the thing] for details: it is fine", "]", "[[[["};
  for (const char* t : junk) {
    PARSE(t);
    EXPECT(std::string("junk fails inside the text: ") + t, vn.errors.count > 0 && settled(vn, t, strlen(t)));
  }
  {
    PARSE("{ a = 1");
    EXPECT("an unclosed node names the missing close at the end",
           vn.errors.count > 0 && vn.errors.items[0].token == VNTokenType::close_node &&
               vn.errors.items[0].column == 8);
  }
}

// --- further cases ------------------------------------------------------------------

namespace {

// Kind and number of the value under "x" of "x = <text>".
struct Read {
  bool number;
  double value;
  bool null;
};

Read read_x(const char* text) {
  std::string doc = std::string("x = ") + text;
  Exact e(doc);
  VNParser vn(g_source, e.data, e.length, 0);
  const VNNode& x = vn.root["x"];
  return Read{x.is_number(), x.is_number() ? x.as_number() : 0.0, x.is_null()};
}

bool same_bits(double a, double b) { return memcmp(&a, &b, sizeof a) == 0; }

}  // namespace

void numbers() {
  StringsScope strings_scope;
  g_source = strings::add("<vn test>");
  struct Row {
    const char* text;
    bool number;
    double value;
    const char* description;
  };
  const Row rows[] = {
      {"1", true, 1.0, "integer"},
      {"-0.25", true, -0.25, "negative fraction"},
      {"1E3", true, 1000.0, "capital exponent"},
      {"1e+3", true, 1000.0, "exponent with plus"},
      {"2.5e-3", true, 0.0025, "negative exponent"},
      {".5", true, 0.5, "no integer digits"},
      {"5.", true, 5.0, "no fraction digits"},
      {"1e", true, 1.0, "exponent without digits"},
      {"-", true, 0.0, "mantissa without digits is zero"},
      {".", true, 0.0, "lone dot is zero"},
      {"12345678901234567", true, 12345678901234567.0, "17 significant digits"},
      {"0.000000000000000000012345678901234567", true, 0.000000000000000000012345678901234567,
       "leading zeros are not significant"},
      {"123456789012345678", false, 0, "18 significant digits are no number"},
      {"1.00000000000000000", false, 0, "trailing zeros count as significant"},
      {"+1", false, 0, "leading plus is no number"},
      {"0X1F", false, 0, "capital hex prefix is no number"},
      {"1.2.3", false, 0, "two dots are no number"},
      {"12abc", false, 0, "trailing letters are no number"},
      {"1;5", false, 0, "a byte past the digits in the integer part is no number"},
      {"1.5;", false, 0, "and in the fraction"},
      {"1e1;", false, 0, "and in the exponent"},
      {"18446744073709551617", false, 0, "twenty digits are no number"},
      {"0.00000000000000000012", true, 1.2e-19, "two significant digits after leading zeros"},
      {"0.00000000000000000012e12", true, 1.2e-7, "and an exponent of two digits"},
      {"1e99999", false, 0, "five exponent digits are no number"},
      {"1e9999", true, HUGE_VAL, "overflow is infinity"},
      {"-1e400", true, -HUGE_VAL, "negative overflow is minus infinity"},
      {"1e-400", true, 0.0, "underflow is zero"},
      {"0.00000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000"
       "00000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000"
       "00000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000"
       "000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000001",
       true, 0.0, "underflow through leading zeros is zero"},
      {"0x7FFFFFFFFFFFFFFF", true, 9223372036854775807.0, "largest hex"},
      {"0x8000000000000000", false, 0, "hex beyond 64 bits signed is no number"},
      {"0xfFz", true, 255.0, "hex stops at the first other character"},
      {"0x", false, 0, "hex prefix alone is no number"},
      {"0xg", false, 0, "hex prefix without digits is no number"},
  };
  for (const Row& row : rows) {
    Read r = read_x(row.text);
    bool ok = row.number ? (r.number && (r.value == row.value || (std::isnan(r.value) && std::isnan(row.value))))
                         : (!r.number && r.null);
    EXPECT(row.description, ok);
  }
  {
    Read r = read_x("-");
    EXPECT("minus alone is negative zero", r.number && std::signbit(r.value));
  }

  // Shortest round-trip texts (scientific form: fixed form can hold more than 17 digits) read back to the same bits.
  u64 state = 0x9e3779b97f4a7c15ull;
  i32 failures = 0;
  for (i32 i = 0; i < 20000; ++i) {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    double d;
    memcpy(&d, &state, sizeof d);
    if (!std::isfinite(d)) continue;
    char text[64];
    std::to_chars_result w = std::to_chars(text, text + sizeof text, d, std::chars_format::scientific);
    double back = 0;
    if (!vn_read_number(text, w.ptr - text, &back) || !same_bits(back, d)) ++failures;
  }
  const double edges[] = {0.0, -0.0, 4.9406564584124654e-324, 2.2250738585072014e-308, 1.7976931348623157e308,
                          0.1, 1.0 / 3.0, 123456.789};
  for (double d : edges) {
    char text[64];
    std::to_chars_result w = std::to_chars(text, text + sizeof text, d, std::chars_format::scientific);
    double back = 1;
    if (!vn_read_number(text, w.ptr - text, &back) || !same_bits(back, d)) ++failures;
  }
  EXPECT("shortest texts of doubles read back exactly", failures == 0);

  // Short decimal texts (digits around 2^53, a dot anywhere, small exponents) give the
  // correctly rounded double, bit for bit.
  failures = 0;
  for (i32 i = 0; i < 20000; ++i) {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    u64 digits = i < 64 ? (1ull << 53) - 32 + (u64)i : state % (i % 3 == 0 ? (1ull << 54) : 100000000ull);
    std::string t = std::to_string(digits);
    u64 dot = (state >> 40) % (t.size() + 2);
    if (dot <= t.size()) t.insert(t.begin() + (i64)dot, '.');
    i32 e = (i32)((state >> 50) % 61) - 30;
    if (i % 2) t += "e" + std::to_string(e);
    if (i % 5 == 0) t.insert(t.begin(), '-');
    double expected = 0, back = 1;
    std::from_chars_result r = std::from_chars(t.data(), t.data() + t.size(), expected);
    if (r.ec != std::errc() || !vn_read_number(t.data(), (i64)t.size(), &back) || !same_bits(back, expected))
      ++failures;
  }
  EXPECT("short decimal texts read as the correctly rounded double", failures == 0);

  // The same through a parse: a list of short decimals (a minus, dots, zeros) and near
  // misses, each item read as the number reader reads its text.
  {
    std::string t = "[";
    std::vector<std::string> items;
    const char* const fixed[] = {"0", "-0", "7", ".5", "5.", "-.5", "00000000", "99999999", "9999999.", ".9999999",
                                 "1.2.3", "-", ".", "12345678", "123456789", "1.5e3", "0x1F", "-12.5", "1a", "--1"};
    for (const char* f : fixed) items.push_back(f);
    for (i32 i = 0; i < 3000; ++i) {
      state ^= state << 13;
      state ^= state >> 7;
      state ^= state << 17;
      std::string d = std::to_string(state % 100000000ull);
      d = d.substr(0, 1 + (state >> 20) % d.size());
      u64 dot = (state >> 40) % (d.size() + 2);
      if (dot <= d.size()) d.insert(d.begin() + (i64)dot, '.');
      if (i % 3 == 0) d.insert(d.begin(), '-');
      items.push_back(d);
    }
    for (const std::string& d : items) t += d + " ";
    t += "]";
    Exact e(t);
    VNParser vn(g_source, e.data, e.length, 0);
    i32 wrong = vn.root.list_count() == (i32)items.size() ? 0 : 1;
    for (u64 i = 0; wrong == 0 && i < items.size(); ++i) {
      const VNNode& v = vn.root[(i32)i];
      double expected = 0;
      bool number = vn_read_number(items[i].data(), (i64)items[i].size(), &expected);
      if (number != v.is_number() || (number && !same_bits(v.as_number(), expected))) ++wrong;
    }
    EXPECT("short decimals in a parse read as their texts do", vn.errors.count == 0 && wrong == 0);
  }
}

void keywords_and_bounds() {
  StringsScope strings_scope;
  g_source = strings::add("<vn test>");
  // Keywords must be the whole value.
  struct Row {
    const char* text;
    bool boolean;
    bool value;
    bool null;
    const char* description;
  };
  const Row rows[] = {
      {"true", true, true, false, "true is true"},
      {"false", true, false, false, "false is false"},
      {"trueish", false, false, true, "trueish is no boolean"},
      {"falsey", false, false, true, "falsey is no boolean"},
      {"nullable", false, false, true, "nullable is null as a non-number"},
      {"tru", false, false, true, "tru is no boolean"},
  };
  for (const Row& row : rows) {
    std::string doc = std::string("x = ") + row.text;
    Exact e(doc);
    VNParser vn(g_source, e.data, e.length, 0);
    const VNNode& x = vn.root["x"];
    bool ok = row.boolean ? (x.is_boolean() && x.as_boolean() == row.value) : (!x.is_boolean() && x.is_null());
    EXPECT(row.description, ok);
  }
  {
    // The length cuts "true" to "tru": the byte after the length is never read.
    const char* text = "x = true";
    VNParser vn(g_source, text, 7, 0);
    EXPECT("a keyword cut by the length is no boolean", vn.root["x"].is_null());
  }
  {
    const char* text = "x = 12345";
    VNParser vn(g_source, text, 6, 0);
    EXPECT("a number cut by the length reads only its bytes", vn.root["x"].as_number() == 12.0);
  }
  {
    // A zero byte ends the text before the length does.
    const char text[] = "a = 1\0b = 2";
    VNParser vn(g_source, text, sizeof text - 1, 0);
    EXPECT("zero byte ends the text", vn.root.has_key("a") && !vn.root.has_key("b"));
  }
  // Truncated UTF-8: lead bytes that promise more bytes than the text holds.
  const char* truncated[] = {"k = \xF0", "k = a\xE2\x82", "\xF0\x9F", "k = \"\xE2", "k [\xF0", "// \xF0",
                             "k = [\xC3"};
  for (const char* t : truncated) {
    Exact e(t, strlen(t));
    VNParser vn(g_source, e.data, e.length, 0);
    EXPECT(std::string("truncated utf-8 at the end settles within the text: ") + t, settled(vn, t, strlen(t)));
  }
  {
    // A zero byte inside a multi-byte character ends the text there.
    const char text[] = "k = \xF0\0\x9F\x98";
    Exact e(text, sizeof text - 1);
    VNParser vn(g_source, e.data, e.length, 0);
    const VNNode& k = vn.root["k"];
    EXPECT("zero inside a utf-8 sequence ends the value", k.is_null() && k.get_record() &&
                                                               k.get_record()->length == 1);
  }
  {
    const char* utf = "k = \"a\xC3\xA9\" x = \xE2\x82\xAC";
    Exact e(utf, strlen(utf));
    VNParser vn(g_source, e.data, e.length, 0);
    EXPECT("utf-8 text parses", vn::array::size(vn.errors) == 0 && strcmp(vn.root["k"].as_string(), "a\xC3\xA9") == 0);
    EXPECT("utf-8 bare value keeps its bytes", vn.root["x"].get_record()->length == 3);
  }
}

void errors() {
  StringsScope strings_scope;
  ID32 a_vn = strings::add("a.vn");
  {
    const char* text = "{ a = 1";
    VNParser vn(a_vn, text, strlen(text), 0);
    vn::Array<char> line(vn::default_allocator());
    if (vn.errors.count) vn_format_error(line, a_vn, vn.errors.items[0]);
    EXPECT("unclosed node reports one error", vn::array::size(vn.errors) == 1);
    EXPECT("error record holds code, token, line and column",
           vn.errors.count == 1 && vn.errors.items[0].code == 1 && vn.errors.items[0].token == '}' &&
               vn.errors.items[0].line == 1 && vn.errors.items[0].column == 8);
    EXPECT("error line names file, line and column",
           strcmp(vn::str::c_str(line), "a.vn line 1:8 Expected token '}'! (error 1)") == 0);
    EXPECT("failed parse has an unknown root", vn.root.type == VNNodeType::unknown && !vn.root["a"].is_valid());
  }
  {
    // The tree is built while reading: an error after many finished values still leaves no
    // tree, whatever the root's form, and the records still cover the whole text.
    const char* const texts[] = {
        "[1 2 { a = 3 } [4 5] 6",              // a list root left open
        "[![1 2 3 4 5 6 7 8 9 10 11",          // a negated list left open
        "{ a = [1 2] b = { c = 3 } d = \"x }",  // a string left open in a braced root
        "a = 1\nb = { c = 2 }\nd = [3 4]\ne",   // a pairs root ending in a bare key
        "a = 1\nb = { c = 2 d = 3 e = 4 f = 5 g = 6 h = 7 i = 8 j = 9 k = 10 } ]",
    };
    i32 wrong = 0;
    for (const char* text : texts) {
      VNParser vn(a_vn, text, strlen(text), 0);
      const VNASTNode& last = vn.records.items[vn.records.count - 1];
      bool ok = vn.errors.count > 0 && vn.root.type == VNNodeType::unknown && vn.root.values.count == 0 &&
                vn.root.values.items == nullptr && vn.root.record == -1 && vn.root.negated == 0 &&
                vn.records.count > 0 && vn.offset(last) + (i64)last.length >= (i64)strlen(text) - 1;
      if (!ok) ++wrong;
    }
    EXPECT("an error late in the text leaves no partial tree", wrong == 0);
  }
  struct Row {
    const char* text;
    const char* line;
    const char* description;
  };
  const Row rows[] = {
      {"a = 1\nb = [1 2\n", "a.vn line 3:1 Expected token ']'! (error 1)", "line counts line feeds"},
      {"k\xC3\xA9 = [1", "a.vn line 1:8 Expected token ']'! (error 1)", "column counts characters, not bytes"},
      {"k [a b] = 1", "a.vn line 1:8 Unexpected '['! (error 2)", "bad tag list names the bracket"},
      {"a b", "a.vn line 1:4 Unexpected end of file! (error 2)", "key without separator at the end"},
      {"a // c\nb", "a.vn line 2:1 Expected token '=' or ':'! (error 1)", "missing separator names both"},
      {"= 1", "a.vn line 1:1 Expected a key here! (error 6)", "separator without key"},
      {"s = \"abc", "a.vn line 1:9 Unexpected end of file! (error 2)", "unclosed string"},
      {"a = 1 \"b\" = 2\n\"", "a.vn line 2:2 Unexpected end of file! (error 2)", "unclosed quoted key"},
  };
  for (const Row& row : rows) {
    VNParser vn(a_vn, row.text, strlen(row.text), 0);
    vn::Array<char> line(vn::default_allocator());
    if (vn.errors.count) vn_format_error(line, a_vn, vn.errors.items[0]);
    EXPECT(row.description, strcmp(vn::str::c_str(line), row.line) == 0);
  }
  {
    VNError e{2, VNTokenType::end, VNTokenType::none, 4, 2};
    vn::Array<char> line(vn::default_allocator());
    vn_format_error(line, core::id32("never interned source"), e);
    EXPECT("unknown source prints <unknown>",
           strcmp(vn::str::c_str(line), "<unknown> line 4:2 Unexpected end of file! (error 2)") == 0);
  }
  {
    // Every code prints its message.
    const char* expected[] = {"Unknown error!",          "Expected token ','!",        "Unexpected ':'!",
                              "Expected whitespace here!", "Expected a comment here!", "Expected a separator here!",
                              "Expected a key here!",     "Unexpected end of file!"};
    bool all = true;
    for (u8 code = 0; code < 8; ++code) {
      VNError e{code, code == 1 ? (i16)',' : (i16)':', VNTokenType::none, 1, 1};
      vn::Array<char> m(vn::default_allocator());
      vn_error_message(m, e);
      all = all && strcmp(vn::str::c_str(m), expected[code]) == 0;
    }
    EXPECT("every error code has its message", all);
  }
  {
    // Too deep a nesting fails cleanly; the deepest allowed nesting parses.
    std::string deep(kVNMaxDepth + 1, '[');
    deep += std::string(kVNMaxDepth + 1, ']');
    VNParser over(a_vn, deep.data(), deep.size(), 0);
    std::string ok(kVNMaxDepth, '[');
    ok += std::string(kVNMaxDepth, ']');
    VNParser at(a_vn, ok.data(), ok.size(), 0);
    EXPECT("nesting beyond the limit is an error", vn::array::size(over.errors) > 0 && !over.root.is_valid());
    EXPECT("nesting at the limit parses", vn::array::size(at.errors) == 0 && at.root.is_list());
    std::string braces;
    for (i32 i = 0; i < 100000; ++i) braces += "a={";
    VNParser junk(a_vn, braces.data(), braces.size(), 0);
    EXPECT("a very deep node text terminates with errors", vn::array::size(junk.errors) > 0);

    // The same on a thread of 8 MB, whatever stack this process was started with: a sanitized
    // build's reader takes several times an optimised build's stack a level.
    bool ran = vorn::test::run_on_stack(size_t{8} << 20, [&] {
      VNParser small_over(a_vn, deep.data(), deep.size(), 0);
      VNParser small_at(a_vn, ok.data(), ok.size(), 0);
      VNParser small_junk(a_vn, braces.data(), braces.size(), 0);
      EXPECT("on 8 MB: nesting beyond the limit is an error",
             vn::array::size(small_over.errors) > 0 && !small_over.root.is_valid());
      EXPECT("on 8 MB: nesting at the limit parses", vn::array::size(small_at.errors) == 0 && small_at.root.is_list());
      EXPECT("on 8 MB: a very deep node text terminates with errors", vn::array::size(small_junk.errors) > 0);
    });
    if (!ran) VORN_SKIP(kSuite, "vn errors on 8 MB", "no thread with an 8 MB stack could start");
  }
}

// Beside the bytes that end a bare value or key (the block scans' case below): the bytes just
// outside those classes end nothing, and characters of two to four bytes are stepped over
// whole, the byte after them read; in a short run (byte by byte) and after 20 bytes (the
// 16-byte scans).
void byte_classes() {
  StringsScope strings_scope;
  g_source = strings::add("<vn test>");
  auto first_length = [](const std::string& text, VNASTNodeType type) -> i64 {
    Exact exact(text);
    VNParser vn(g_source, exact.data, exact.length, 0);
    for (const VNASTNode& r : vn.records)
      if (r.type == type) return r.length;
    return -1;
  };
  std::string wrong;
  for (const size_t run : {size_t{1}, size_t{20}}) {
    const std::string r(run, 'x');
    for (const char* c = "\x01\x0B\x0C\x1F!#.;<\\|~\x7F^`@Z"; *c; ++c)
      if (first_length("a = " + r + *c + "y", VNASTNodeType::value) != (i64)run + 2)
        wrong += "value byte " + std::to_string((u8)*c) + " after " + std::to_string(run) + "; ";
    for (const char* c = " \t\x01\x0B\x1F!#,./;]{}\\|~\x7F^`@Z"; *c; ++c)
      if (first_length(r + *c + "j = 1", VNASTNodeType::key) != (i64)run + 2)
        wrong += "key byte " + std::to_string((u8)*c) + " after " + std::to_string(run) + "; ";
    for (const char* ch : {"\xC3\xA9", "\xE2\x82\xAC", "\xF0\x9F\x98\x80"}) {
      const i64 n = (i64)strlen(ch);
      if (first_length("a = " + r + ch + ",y", VNASTNodeType::value) != (i64)run + n)
        wrong += "value after a character of " + std::to_string(n) + " bytes; ";
      if (first_length(r + ch + "=1", VNASTNodeType::key) != (i64)run + n)
        wrong += "key after a character of " + std::to_string(n) + " bytes; ";
    }
  }
  EXPECT("bytes outside the classes end no bare value or key, whole characters are stepped over (" + wrong + ")",
         wrong.empty());
}

void syntax_records() {
  StringsScope strings_scope;
  g_source = strings::add("<vn test>");
  {
    // `...` and `!!!` are tokens of exactly three characters; fewer, or others between, are a
    // bare value.
    const struct {
      const char* text;
      i16 token;
      u32 length;
    } rows[] = {{"k = ...", '.', 3},  {"k = ....", '.', 3},           {"k = ..x", VNTokenType::none, 3},
                {"k = ..x.", VNTokenType::none, 4}, {"k = ..xy.", VNTokenType::none, 5},
                {"k = !!!", '!', 3},  {"k = !!!!", '!', 3},           {"k = !!x", VNTokenType::none, 3}};
    for (const auto& row : rows) {
      VNParser vn(g_source, row.text, strlen(row.text), 0);
      const VNASTNode* v = nullptr;
      for (const VNASTNode& r : vn.records)
        if (r.type == VNASTNodeType::value && !v) v = &r;
      EXPECT(std::string("the first value of \"") + row.text + "\" is " + std::to_string(row.length) + " bytes of token " +
                 std::to_string(row.token),
             v && v->token == row.token && v->length == row.length);
    }
  }
  {
    PARSE("k = //cd\n1");
    EXPECT("a comment right after a separator's blank is read as one", vn::array::size(vn.errors) == 0 &&
                                                                          vn.root["k"].as_number() == 1.0);
  }
  {
    PARSE("k = [...] j = [!!!]");
    EXPECT("the reading goes on right after the three characters",
           vn::array::size(vn.errors) == 0 && vn.root["k"].values.count == 1 && vn.root["j"].values.count == 1);
  }
  {
    const char* text = "k [b, a] = \"s\\\"x\" // c\nl = ![1]";
    VNParser vn(g_source, text, strlen(text), 0);
    const VNASTNode* key = nullptr;
    const VNASTNode* str = nullptr;
    const VNASTNode* comment = nullptr;
    const VNASTNode* pin = nullptr;
    for (const VNASTNode& r : vn.records) {
      if (r.type == VNASTNodeType::key && !key) key = &r;
      if (r.type == VNASTNodeType::value && r.token == '"') str = &r;
      if (r.type == VNASTNodeType::comment) comment = &r;
      if (r.type == VNASTNodeType::list_pin && r.token == '[') pin = &r;
    }
    char canonical[16];
    u64 h = 0;
    vn_canonical_tags("a,b", 3, canonical, sizeof canonical, &h);
    EXPECT("record parse is clean", vn::array::size(vn.errors) == 0);
    EXPECT("key record keeps raw tags and canonical hash",
           key && key->length == 1 && key->tags_length() == 4 && strncmp(key->tags(), "b, a", 4) == 0 &&
               key->tags_hash() == h && key->id() == core::id32("k"));
    EXPECT("string record spans the text without quotes",
           str && vn.offset(*str) == 12 && str->length == 4 && vn.extent((u64)(str - vn.records.items)) == 5 &&
               vn.line(*str) == 1 && vn.column(*str) == 12);
    EXPECT("comment record runs to the line end", comment && comment->length == 4 && comment->token == '/');
    EXPECT("negated pin and extent", pin && pin->negated() == 1 && vn.extent((u64)(pin - vn.records.items)) == 3 &&
                                         vn.line(*pin) == 2);
  }
  {
    // Extents and places worked out from the records: nested pins, raw strings, blanks,
    // characters counted as columns, and texts cut short.
    const char* text = "a = { b = [1 [2]] }\n\xC3\xA9 = \"\"\"r\"\"\"   c = \"\"";
    VNParser vn(g_source, text, strlen(text), 0);
    i64 outer = -1, inner = -1, raw = -1, quoted = -1, list = -1, blank = -1, e_key = -1, closing = -1;
    for (u64 i = 0; i < vn.records.count; ++i) {
      const VNASTNode& r = vn.records.items[i];
      if (r.type == VNASTNodeType::node_pin && r.token == '{') outer = (i64)i;
      if (r.type == VNASTNodeType::node_pin && r.token == '}') closing = (i64)i;
      if (r.type == VNASTNodeType::list_pin && r.token == '[') (list < 0 ? list : inner) = (i64)i;
      if (r.type == VNASTNodeType::value && r.token == '"') ((r.flags & VNASTNode::kVNRaw) ? raw : quoted) = (i64)i;
      if (r.type == VNASTNodeType::whitespace && r.length == 3) blank = (i64)i;
      if (r.type == VNASTNodeType::key && r.length == 2) e_key = (i64)i;
    }
    bool found = outer >= 0 && inner >= 0 && raw >= 0 && quoted >= 0 && list >= 0 && blank >= 0 && e_key >= 0;
    EXPECT("record text parses", vn::array::size(vn.errors) == 0 && found);
    EXPECT("pins span to just past their closing pins",
           found && vn.extent((u64)outer) == 15 && vn.extent((u64)list) == 7 && vn.extent((u64)inner) == 3);
    EXPECT("raw and empty quoted strings count their quotes",
           found && vn.extent((u64)raw) == 4 && vn.records.items[raw].length == 1 && vn.extent((u64)quoted) == 1 &&
               vn.records.items[quoted].length == 0);
    EXPECT("blank runs span themselves, other records have no extent",
           found && vn.extent((u64)blank) == 3 && vn.extent((u64)e_key) == -1 && vn.extent(vn.records.count) == -1);
    EXPECT("a closing pin has no extent", closing >= 0 && vn.extent((u64)closing) == -1);
    EXPECT("line and column of a raw string after a two-byte character are its first quote's",
           found && vn.line(vn.records.items[raw]) == 2 && vn.column(vn.records.items[raw]) == 5 &&
               vn.offset(vn.records.items[raw]) == 28);
    const char* open = "s = \"abc";
    VNParser cut(g_source, open, strlen(open), 0);
    i64 extent = -2;
    for (u64 i = 0; i < cut.records.count; ++i)
      if (cut.records.items[i].token == '"') extent = cut.extent(i);
    EXPECT("an unclosed string spans to the end of the text", extent == 3);
  }
  {
    // A bare key runs across a line break when its line has no separator.
    PARSE("a\nb = 1");
    EXPECT("bare key spans a line break", vn.root.has_key("a\nb"));
  }
  {
    PARSE("two words = 1");
    const char* quoted = "\"two words\" = 1";
    VNParser q(g_source, quoted, strlen(quoted), 0);
    EXPECT("bare and quoted keys with a blank are the same key",
           vn.root.has_key("two words") && q.root.has_key("two words"));
  }
  {
    PARSE("{ a = 1 } b = 2");
    EXPECT("text after a braced root is ignored", vn::array::size(vn.errors) == 0 && !vn.root.has_key("b"));
  }
  {
    PARSE("{ a = }");
    const char* tail = "a =";
    VNParser t(g_source, tail, strlen(tail), 0);
    EXPECT("an empty value before the brace is null", vn::array::size(vn.errors) == 0 && vn.root["a"].is_null());
    EXPECT("an empty value at the end is null", vn::array::size(t.errors) == 0 && t.root["a"].is_null());
  }
  {
    PARSE("p = a/b");
    EXPECT("a slash ends a bare value", vn::array::size(vn.errors) > 0);
  }
  {
    // A separator doubled before its blank is not the one-step "key = value" form (which the
    // parser takes only with 16 bytes or more ahead).
    PARSE("a== 1 b = 2222222222222222");
    EXPECT("a doubled separator is an error, not a = 1",
           vn::array::size(vn.errors) > 0 && !(vn.root["a"].is_number() && vn.root["a"].as_number() == 1));
  }
  {
    PARSE("a =12 b = 2222222222222222");
    EXPECT("a value right after the separator is read whole",
           vn::array::size(vn.errors) == 0 && vn.root["a"].is_number() && vn.root["a"].as_number() == 12);
  }
  {
    PARSE("  // only a comment\n\t\n");
    EXPECT("blanks and comments only give an unknown root",
           vn::array::size(vn.errors) == 0 && vn.root.type == VNNodeType::unknown);
  }
  {
    PARSE("k = 1\nk = 2");
    i32 visits = 0;
    vn.root.each_value([&](i32, ID32, const VNNode&) { ++visits; });
    EXPECT("a repeated key finds the later value", vn.root["k"].as_number() == 2.0 && visits == 2);
  }
  {
    // Keyed lookup among many siblings.
    std::string doc;
    for (i32 i = 0; i < 1000; ++i) doc += "key_" + std::to_string(i) + " = " + std::to_string(i) + "\n";
    VNParser vn(g_source, doc.data(), doc.size(), 0);
    bool all = vn.root.list_count() == 1000;
    for (i32 i = 0; i < 1000 && all; ++i) {
      std::string k = "key_" + std::to_string(i);
      all = vn.root[k.c_str()].is_number() && vn.root[k.c_str()].as_number() == i;
    }
    EXPECT("each of 1000 siblings is found by key", all);
  }
  {
    // Nodes on both sides of the scanned size: a repeated key finds its later value,
    // variants stay apart from defaults, missing keys and variants are not found.
    bool all = true;
    for (i32 n : {1, 7, 8, 9, 15, 16, 17, 40}) {
      std::string doc = "{ ";
      for (i32 i = 0; i < n; ++i) doc += named("k", i) + " = " + std::to_string(i) + " ";
      doc += "k0 = -1 k0 [t] = -2 }";
      VNParser vn(g_source, doc.data(), doc.size(), 0);
      const VNNode& root = vn.root;
      bool ok = root.list_count() == n + 2 && root["k0"].as_number() == -1.0 &&
                root.tagged("k0", "t").as_number() == -2.0 && !root.has_tagged("k0", "u") &&
                !root.has_key(named("k", n).c_str()) &&
                !root.has_key("k") && root.get_key(n) == core::id32("k0");
      for (i32 i = 1; i < n && ok; ++i) ok = root[named("k", i).c_str()].as_number() == i;
      all = all && ok;
    }
    EXPECT("lookups agree across node sizes, repeats and variants", all);
  }
  {
    // Keys of every length to 40 bytes, each beside copies that differ from it in one byte
    // (at every position) or only in length: each finds its own value, and a key one byte
    // longer or shorter than any written one is not found.
    bool all = true;
    for (i32 n = 1; n <= 40 && all; ++n) {
      std::string base(n, 'a');
      std::vector<std::string> keys{base};
      for (i32 i = 0; i < n; ++i) {
        std::string k = base;
        k[i] = 'b';
        keys.push_back(k);
      }
      std::string doc;
      for (size_t i = 0; i < keys.size(); ++i) doc += keys[i] + " = " + std::to_string(i) + "\n";
      VNParser vn(g_source, doc.data(), doc.size(), 0);
      all = vn.root.list_count() == (i32)keys.size() && !vn.root.has_key(std::string(n + 1, 'a').c_str()) &&
            (n == 1 || !vn.root.has_key(std::string(n - 1, 'b').c_str()));
      for (size_t i = 0; i < keys.size() && all; ++i) all = vn.root[keys[i].c_str()].as_number() == (double)i;
    }
    EXPECT("keys one byte apart at every position and length are told apart", all);
  }
}

void canonical_tags() {
  struct Row {
    const char* tags;
    const char* expected;  // null: invalid
    const char* description;
  };
  const Row rows[] = {
      {" high , ios ", "high,ios", "blanks and order do not matter"},
      {"ios,high", "high,ios", "sorted by bytes"},
      {"a,", "a", "a trailing comma is accepted"},
      {"ab,a", "a,ab", "a prefix sorts first"},
      {"b,a,b", "a,b,b", "equal tags both stay"},
      {"\ta\t,b", "a,b", "tabs are blanks"},
      {"", nullptr, "empty text is invalid"},
      {"  ", nullptr, "blanks only are invalid"},
      {",a", nullptr, "a leading empty tag is invalid"},
      {"a,,b", nullptr, "an empty tag is invalid"},
      {"a b", nullptr, "a blank inside a tag is invalid"},
  };
  for (const Row& row : rows) {
    char out[64];
    u64 h = 0;
    i32 n = vn_canonical_tags(row.tags, (i32)strlen(row.tags), out, sizeof out, &h);
    bool ok = row.expected ? (n == (i32)strlen(row.expected) && strcmp(out, row.expected) == 0 &&
                              h == core::hash_64(row.expected, strlen(row.expected)))
                           : n == -1;
    EXPECT(row.description, ok);
  }
  std::string many;
  for (i32 i = 0; i < 32; ++i) {
    if (i) many += ',';
    many += (char)('A' + i);
  }
  char out[128];
  EXPECT("32 tags are accepted", vn_canonical_tags(many.data(), (i32)many.size(), out, 128, nullptr) == 63);
  many += ",z";
  EXPECT("a 33rd tag is invalid", vn_canonical_tags(many.data(), (i32)many.size(), out, 128, nullptr) == -1);
  EXPECT("a text that exactly fits with its zero", vn_canonical_tags("b,a", 3, out, 4, nullptr) == 3);
  EXPECT("a text without room for its zero is invalid", vn_canonical_tags("b,a", 3, out, 3, nullptr) == -1);
  EXPECT("null arguments are invalid",
             vn_canonical_tags(nullptr, 3, out, 4, nullptr) == -1 && vn_canonical_tags("a", 1, nullptr, 4, nullptr) == -1);
}

void text_builder() {
  {
    vn::Array<char> b(vn::default_allocator());
    vn::str::appendf(b, "%s.%.*s", "a", 3, "bcdef");
    EXPECT("appendf writes the formatted text",
               b.count == 5 && memcmp(b.items, "a.bcd", 5) == 0 && b.items[5] == 0);
    vn::str::appendf(b, "%s", "");
    EXPECT("an empty append leaves a zero byte at the count", b.count == 5 && b.items[5] == 0);
    vn::str::append_repeat(b, 0, 'x');
    EXPECT("append_repeat of 0 appends nothing", b.count == 5);
    vn::str::append_repeat(b, 3, '-');
    EXPECT("append_repeat appends the character", b.count == 8 && memcmp(b.items, "a.bcd---", 8) == 0);
  }
  {
    // Both passes read every argument: the second pass must not see a used-up list.
    vn::Array<char> b(vn::default_allocator());
    std::string expected;
    std::string long_text(300, 'q');
    for (i32 i = 0; i < 50; ++i) {
      vn::str::appendf(b, "%d:%s:%s:%.2f|", i, long_text.c_str(), "tail", i * 0.5);
      char tmp[400];
      snprintf(tmp, sizeof tmp, "%d:%s:%s:%.2f|", i, long_text.c_str(), "tail", i * 0.5);
      expected += tmp;
    }
    EXPECT("appendf across many growths keeps every argument",
               b.count == expected.size() && memcmp(b.items, expected.data(), b.count) == 0 && b.items[b.count] == 0);
  }
}

void edge_inputs() {
  StringsScope strings_scope;
  g_source = strings::add("<vn edge>");
  // Short texts that end inside a construct (escapes, pins, tag lists, raw strings) or hold
  // empty items; each parse, in JSON mode so that escapes decode, must stay inside its bytes.
  const char* const inputs[] = {
      "k=\"\\",  "k=\"\"\"\"", "k [", "[!", "!![", "k=![", "\"", "k=...", "[...!!!]", "{,}", "[,]", "a=[1,,2]",
      "k=\"\\u", "k=\"\\ud83d\\u", "\"k\"[a]", "a\t\r\n//\n=1",
  };
  for (const char* t : inputs) {
    Exact e(t, strlen(t));
    VNParser vn(g_source, e.data, e.length, 1);
    EXPECT(std::string("an edge input settles within the text: ") + t, settled(vn, t, strlen(t)));
  }
}

namespace {

// Records of a parse as text (kind, token, flags, text), leaving out a leading blank run.
std::string record_signature(const VNParser& p) {
  std::string out;
  for (u64 i = 0; i < p.records.count; ++i) {
    const VNASTNode& r = p.records.items[i];
    if (i == 0 && r.type == VNASTNodeType::whitespace && r.token == ' ') continue;
    out += std::to_string((int)r.type) + ":" + std::to_string(r.token) + ":" + std::to_string(r.flags) + ":";
    out.append(r.text, r.length);
    out += "|";
  }
  out += "errors " + std::to_string(p.errors.count);
  return out;
}

}  // namespace

namespace {

// `length` readable bytes with no zero among them, backed by one small shared chunk mapped
// over and over: a text of gigabytes that costs a few MiB of memory. data is null when the
// system refused.
struct RepeatedText {
  static constexpr u64 kChunk = 4u << 20;
  char* data = nullptr;
  u64 length = 0;
  u64 reserved = 0;
  RepeatedText(u64 n, const char* head) {
    int fd = memfd_create("vn-long-text", 0);
    if (fd < 0) return;
    reserved = (n + kChunk - 1) / kChunk * kChunk;
    bool ok = ftruncate(fd, (off_t)kChunk) == 0;
    void* chunk = ok ? mmap(nullptr, kChunk, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0) : MAP_FAILED;
    if (chunk != MAP_FAILED) {
      memset(chunk, 'a', kChunk);
      memcpy(chunk, head, strlen(head));  // every copy starts so; only the first is read as such
      munmap(chunk, kChunk);
    }
    void* base = chunk != MAP_FAILED ? mmap(nullptr, reserved, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0)
                                     : MAP_FAILED;
    for (u64 at = 0; base != MAP_FAILED && at < reserved; at += kChunk) {
      if (mmap((char*)base + at, kChunk, PROT_READ, MAP_SHARED | MAP_FIXED, fd, 0) == MAP_FAILED) {
        munmap(base, reserved);
        base = MAP_FAILED;
      }
    }
    close(fd);
    if (base == MAP_FAILED) return;
    data = (char*)base;
    length = n;
  }
  ~RepeatedText() {
    if (data) munmap(data, reserved);
  }
  RepeatedText(const RepeatedText&) = delete;
  RepeatedText& operator=(const RepeatedText&) = delete;
};

}  // namespace

// Records hold 32-bit lengths: a text from 0x7FFFFF00 bytes on is refused before any record
// is made. The text opens with a stray `]`, so that a parse that went ahead would fail on it
// instead, with another message.
void text_length_guard() {
  StringsScope strings_scope;
  g_source = strings::add("<vn long>");
  const u64 limit = 0x7FFFFF00ull;
  struct Row {
    u64 length;
    const char* description;
  };
  const Row rows[] = {
      {limit, "a text of exactly the limit is refused"},
      {limit + 4097, "a text past the limit is refused"},
  };
  for (const Row& row : rows) {
    RepeatedText text(row.length, "] = 1\n");
    if (!text.data) {
      VORN_SKIP("vn", "vn text length guard", "could not map a long text");
      return;
    }
    vorn::test::LogCapture log(spdlog::level::err);
    VNParser vn(g_source, text.data, text.length, 0);
    std::string said = "vn / parse / text of " + std::to_string(row.length) + " bytes is too long";
    EXPECT(row.description, vn.errors.count == 1 && vn.errors.items[0].code == (u8)VNErrorCode::unknown &&
                                !vn.root.is_valid() && vn.records.count == 0 && log.has(said));
  }
  {
    // A length field may claim more than the limit: the zero byte ends the text first.
    std::string small = "a = 1";
    VNParser vn(g_source, small.c_str(), limit + 1, 0);
    EXPECT("a claimed length past the limit with a zero byte before it parses",
           vn.errors.count == 0 && vn.root["a"].as_number() == 1.0);
  }
}

void scanning() {
  StringsScope strings_scope;
  g_source = strings::add("<vn scan>");
  // Runs are scanned many bytes at a time: the records must not depend on where a token
  // falls against the text's start or end. Each text is parsed behind 0 to 33 blanks and
  // with 0 to 33 blanks after it, from an exact heap copy.
  const std::string texts[] = {
      "a_rather_long_bare_key_name = a_rather_long_bare_value_text\nb = 1",
      "key with  inner blanks and more words = value_that_runs_on_for_a_while, next = 2",
      "s = \"a quoted string of some length with \\\" an escaped quote and \\\\ two\" t = 3",
      "r = \"\"\"raw text \" with \"\" quotes that runs long\"\"\" u = 4",
      "\"quoted key with: colons = and [brackets]\" = 5",
      "tagged_key_name_long [ios, high] = 6",
      "multi = caf\xc3\xa9_\xe2\x82\xac_\xf0\x9f\x98\x80_text_long_enough k = 7",
      "cut = x\xc3=1 more_tokens_follow_here = 8",
      "ctl = a\x01" "b\x7f_long_value_with_controls c = 9",
      "list = [1 2 3 \"four\" five { six = 6 } [7] ![8] ... !!!] d = 10",
      "path = a/b e = 11",
      "unterminated = \"runs to the end of the text without a closing quote",
      "open_key_at_the_end_of_the_text_without_separator",
  };
  i32 mismatches = 0;
  for (const std::string& t : texts) {
    std::string reference;
    {
      Exact e(t);
      VNParser vn(g_source, e.data, e.length, 0);
      reference = record_signature(vn);
    }
    for (u64 lead = 0; lead < 34; ++lead) {
      for (u64 tail = 0; tail < 34; tail += 11) {
        if (tail && t.compare(0, 12, "unterminated") == 0) continue;  // the blanks join the string
        std::string shifted = std::string(lead, ' ') + t + std::string(tail, ' ');
        Exact e(shifted);
        VNParser vn(g_source, e.data, e.length, 0);
        std::string sig = record_signature(vn);
        // Blanks after the text add one record at the end.
        std::string expected = reference;
        if (tail) {
          size_t at = expected.rfind("errors ");
          std::string run = "1:32:0:" + std::string(tail, ' ') + "|";
          // A trailing blank run joins one that is already there.
          size_t last = expected.rfind("1:32:0:", at);
          if (last != std::string::npos && expected.find('|', last) + 1 == at)
            expected.insert(at - 1, std::string(tail, ' '));
          else
            expected.insert(at, run);
        }
        if (sig != expected) ++mismatches;
      }
    }
  }
  EXPECT("records do not depend on where tokens fall", mismatches == 0);

  {
    // Line breaks and the indents after them: blank runs (s space, n line feed, t tab, r carriage
    // return, c comment, with their lengths) and other records (.) in text order.
    auto blanks = [](const VNParser& p) {
      std::string out;
      for (u64 i = 0; i < p.records.count; ++i) {
        const VNASTNode& r = p.records.items[i];
        if (!out.empty()) out += ' ';
        if (r.type == VNASTNodeType::comment) {
          out += "c" + std::to_string(r.length);
        } else if (r.type == VNASTNodeType::whitespace) {
          out += r.token == ' ' ? 's' : r.token == '\n' ? 'n' : r.token == '\t' ? 't' : 'r';
          out += std::to_string(r.length);
        } else {
          out += '.';
        }
      }
      return out;
    };
    struct Row {
      const char* text;
      const char* expected;
    };
    const Row rows[] = {
        {"a = 1\n  b = 2", ". s1 . s1 . n1 s2 . s1 . s1 ."},
        {"a = 1\nb = 2", ". s1 . s1 . n1 . s1 . s1 ."},
        {"a = 1\n  // c\nb = 2", ". s1 . s1 . n1 s2 c4 n1 . s1 . s1 ."},
        {"a = 1\n  \n  b = 2", ". s1 . s1 . n1 s2 n1 s2 . s1 . s1 ."},
        {"a = 1\n\n  b = 2", ". s1 . s1 . n2 s2 . s1 . s1 ."},
        {"a = 1\n \tb = 2", ". s1 . s1 . n1 s1 t1 . s1 . s1 ."},
        {"a = 1\r\n  b = 2", ". s1 . s1 . r1 n1 s2 . s1 . s1 ."},
        {"a = 1\n   ", ". s1 . s1 . n1 s3"},
        {"a = 1\n", ". s1 . s1 . n1"},
        {"a = [1\n  2\n]", ". s1 . s1 . . n1 s2 . n1 ."},
        {"a = {\n  b = 1\n}", ". s1 . s1 . n1 s2 . s1 . s1 . n1 ."},
        {"a = 1\n  //\n", ". s1 . s1 . n1 s2 c2 n1"},
        {"a=1 b =2 c= 3 d : 4 e  =  5", ". . . s1 . s1 . . s1 . . s1 . s1 . s1 . s1 . s1 . s2 . s2 ."},
        {"a = //c\n 1", ". s1 . s1 c3 n1 s1 ."},
        {"a = \"s\" b = [1] c = {d = 2}", ". s1 . s1 . s1 . s1 . s1 . . . s1 . s1 . s1 . . s1 . s1 . ."},
        {"a =  1", ". s1 . s2 ."},
        {"caf\xc3\xa9 = 1 a\x01z : 2", ". s1 . s1 . s1 . s1 . s1 ."},
        {"a b = 1\nc\td : 2", ". s1 . s1 . n1 . s1 . s1 ."},
        {"k =\n  1", ". s1 . n1 s2 ."},
        {"k = \n1", ". s1 . s1 n1 ."},
    };
    i32 wrong = 0;
    for (const Row& row : rows) {
      VNParser vn(g_source, row.text, strlen(row.text), 0);
      if (vn.errors.count || blanks(vn) != row.expected) {
        ++wrong;
        fprintf(stderr, "blank records of `%s`: %s\n", row.text, blanks(vn).c_str());
      }
    }
    EXPECT("line breaks and indents give the same blank runs", wrong == 0);

    // Keys read whole before " = " and those read by the general key rules give the same
    // entries: several-byte characters, control characters and blanks inside, a quoted key,
    // a tag list, and keys cut at the end of the text.
    struct Keys {
      const char* text;
      std::vector<std::string> keys;
    };
    const Keys key_rows[] = {
        {"caf\xc3\xa9 = 1 a\x01z : 2 plain_key_of_some_length = 3", {"caf\xc3\xa9", "a\x01z", "plain_key_of_some_length"}},
        {"a b = 1\nc\td : 2\n\"q k\" = 3\nt [x] = 4 u = 5", {"a b", "c\td", "q k", "t", "u"}},
        {"}k = 1 k2 = {a = 1} k3 = [1]", {"}k", "k2", "k3"}},
    };
    i32 wrong_keys = 0;
    for (const Keys& row : key_rows) {
      for (u64 lead = 0; lead < 20; ++lead) {
        Exact e(std::string(lead, ' ') + row.text);
        VNParser vn(g_source, e.data, e.length, 0);
        std::vector<std::string> got;
        if (vn.root.is_node())
          vn.root.each_key([&](i32, const char* k, i32 n, ID32) { got.emplace_back(k, (size_t)n); });
        if (vn.errors.count || got != row.keys) ++wrong_keys;
      }
    }
    EXPECT("keys read the same whatever way they are read", wrong_keys == 0);
  }

  // Every character that ends a bare value, a bare key or a quoted text, at every place in
  // and around a block; the text goes on long enough to be scanned in blocks.
  auto first = [](const VNParser& p, VNASTNodeType type) -> const VNASTNode* {
    for (const VNASTNode& r : p.records)
      if (r.type == type) return &r;
    return nullptr;
  };
  i32 wrong = 0;
  for (i32 n = 1; n < 40; ++n) {
    const std::string run(n, 'v');
    const std::string pad(40, ' ');
    for (char stop : std::string(" \t\n\r\",/:=[]{}")) {
      Exact e("k = " + run + stop + "x" + pad);
      VNParser vn(g_source, e.data, e.length, 0);
      const VNASTNode* v = first(vn, VNASTNodeType::value);
      if (!v || v->length != (u32)n) ++wrong;
    }
    for (char stop : std::string(":=[\"")) {
      Exact e(run + stop + " = 1" + pad);
      VNParser vn(g_source, e.data, e.length, 0);
      const VNASTNode* k = first(vn, VNASTNodeType::key);
      if (!k || k->length != (u32)n) ++wrong;
    }
    {
      Exact e(run + " \t = 1" + pad);  // blanks before the separator are not part of the key
      VNParser vn(g_source, e.data, e.length, 0);
      const VNASTNode* k = first(vn, VNASTNodeType::key);
      if (!k || k->length != (u32)n) ++wrong;
    }
    {
      Exact e("k = \"" + run + "\\\"" + run + "\"" + pad);  // an escaped quote inside
      VNParser vn(g_source, e.data, e.length, 0);
      const VNASTNode* v = first(vn, VNASTNodeType::value);
      if (!v || v->length != (u32)(2 * n + 2)) ++wrong;
    }
    {
      Exact e("\"" + run + "\" = 1" + pad);
      VNParser vn(g_source, e.data, e.length, 0);
      const VNASTNode* k = first(vn, VNASTNodeType::key);
      if (!k || k->length != (u32)n) ++wrong;
    }
    {
      Exact e("k = \"\"\"" + run + "\"\"\"" + pad);
      VNParser vn(g_source, e.data, e.length, 0);
      const VNASTNode* v = first(vn, VNASTNodeType::value);
      if (!v || v->length != (u32)n) ++wrong;
    }
    {
      Exact e("k = " + run + "\xc3," + run + " " + pad);  // the lead byte carries the comma
      VNParser vn(g_source, e.data, e.length, 0);
      const VNASTNode* v = first(vn, VNASTNodeType::value);
      if (!v || v->length != (u32)(2 * n + 2)) ++wrong;
    }
  }
  EXPECT("scans stop at every ending character wherever it falls", wrong == 0);

  // A text denser than the first reservation (a record per byte) grows its record list
  // while it is read; the tree still holds every item.
  {
    std::string t = "[";
    for (i32 i = 0; i < 30000; ++i) t += (i % 100 == 99) ? "7\n//c\n" : "7,";
    t += "]";
    Exact e(t);
    VNParser vn(g_source, e.data, e.length, 0);
    double sum = 0;
    bool numbers = vn.root.is_list() && vn.root.list_count() == 30000;
    if (numbers)
      vn.root.each_value([&](i32, const VNNode& v) {
        if (!v.is_number()) numbers = false;
        else sum += v.as_number();
      });
    EXPECT("a dense text grows its records and builds every item",
           vn.errors.count == 0 && vn.records.count > t.size() / 2 && numbers && sum == 7.0 * 30000);
  }

  // What the scans find, in a text long enough to be scanned in blocks.
  {
    std::string t = "cut = x\xc3=1 ctl = a\x01" "b s = \"q \\\" r\" k = caf\xc3\xa9" + std::string(40, ' ');
    Exact e(t);
    VNParser vn(g_source, e.data, e.length, 0);
    const VNNode& cut = vn.root["cut"];
    const VNNode& ctl = vn.root["ctl"];
    const VNNode& str = vn.root["s"];
    const VNNode& k = vn.root["k"];
    const VNASTNode* cr = cut.get_record();
    const VNASTNode* lr = ctl.get_record();
    const VNASTNode* kr = k.get_record();
    EXPECT("block scan text parses", vn.errors.count == 0);
    EXPECT("a lead byte carries the byte after it into a bare value", cr && cr->length == 4 &&
                                                                          memcmp(cr->text, "x\xc3=1", 4) == 0);
    EXPECT("control characters belong to a bare value", lr && lr->length == 3 && memcmp(lr->text, "a\x01" "b", 3) == 0);
    EXPECT("an escaped quote stays inside a string", str.is_string() && strcmp(str.as_string(), "q \\\" r") == 0);
    EXPECT("a bare value of several-byte characters", kr && kr->length == 5 && memcmp(kr->text, "caf\xc3\xa9", 5) == 0);
  }
}

namespace {

void register_vn() {
  register_test("vn", "vn parser", parsing);
  register_test("vn", "vn json escapes", json_escapes);
  register_test("vn", "vn keys", key_quoting);
  register_test("vn", "vn junk input", junk_input);
  register_test("vn", "vn numbers", numbers);
  register_test("vn", "vn keywords and bounds", keywords_and_bounds);
  register_test("vn", "vn errors", errors);
  register_test("vn", "vn syntax records", syntax_records);
  register_test("vn", "vn byte classes", byte_classes);
  register_test("vn", "vn canonical tags", canonical_tags);
  register_test("vn", "vn text builder", text_builder);
  register_test("vn", "vn edge inputs", edge_inputs);
  register_test("vn", "vn block scans", scanning);
  register_test("vn", "vn text length guard", text_length_guard);
}

}  // namespace

VORN_TEST_REGISTRAR(register_vn);

}}  // namespace VORN_UNIT

}  // namespace vorn::test::core_vn

#undef PARSE
