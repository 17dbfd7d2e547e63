#include <string>
#include <vector>

#include "core/runtime/core/vorn.byte_reader.h"
#include "core/runtime/test/vorn.test.h"

namespace { namespace VORN_UNIT {

VORN_TEST_SUITE("byte_reader");

namespace {

using vorn::ByteReader;

void put32(std::vector<u8>& b, u32 v) {
  for (int i = 0; i < 4; ++i) b.push_back((u8)(v >> (8 * i)));
}

// A small format: u16 tag, u32 count of u32 values, then a u32-sized name padded to 4.
std::vector<u8> sample() {
  std::vector<u8> b = {0x34, 0x12};
  put32(b, 3);
  put32(b, 10);
  put32(b, 20);
  put32(b, 30);
  put32(b, 5);
  for (char c : std::string("hello")) b.push_back((u8)c);
  b.insert(b.end(), 3, 0);
  return b;
}

struct Parsed {
  u16 tag = 0;
  std::vector<u32> values;
  std::string name;
};

bool parse(ByteReader& in, Parsed& out) {
  u32 n = 0;
  std::string_view name;
  if (!in.u16_(out.tag) || !in.count(n, 4, "value", 16)) return false;
  out.values.resize(n);
  if (!in.read_array(out.values.data(), n) || !in.sized_text(name, 4)) return false;
  out.name = std::string(name);
  return in.at_end() || in.fail("bytes after the end");
}

void _vorn_test_register_byte_reader() {
  vorn::test::register_test("byte_reader", "whole input and every truncation", [] {
    std::vector<u8> b = sample();
    ByteReader whole(b.data(), b.size());
    Parsed p;
    EXPECT("whole parses", parse(whole, p) && whole.ok());
    EXPECT("whole values", p.tag == 0x1234 && p.values == std::vector<u32>({10, 20, 30}) && p.name == "hello");
    bool all_refused = true, all_messages = true;
    for (u64 cut = 0; cut < b.size(); ++cut) {
      // A copy of exactly `cut` bytes, so that ASan sees any read past the end.
      std::vector<u8> shortened(b.begin(), b.begin() + (i64)cut);
      ByteReader in(shortened.data(), shortened.size());
      Parsed q;
      all_refused = all_refused && !parse(in, q);
      all_messages = all_messages && in.error().find(" at offset ") != std::string::npos;
    }
    EXPECT("every truncation refused", all_refused);
    EXPECT("every truncation explained", all_messages);
  });

  vorn::test::register_test("byte_reader", "counts and lengths", [] {
    struct Case {
      const char* name;
      std::vector<u8> bytes;
      const char* message;
    };
    auto with = [](std::vector<u32> words) {
      std::vector<u8> b;
      for (u32 w : words) put32(b, w);
      return b;
    };
    const Case cases[] = {
        {"count above the limit", with({17}), "too many values (17, at most 16) at offset 4"},
        {"count past the bytes", with({4, 1, 2}), "4 values do not fit in the bytes left at offset 4"},
        {"huge count", with({0xffffffffu}), "too many values"},
    };
    for (const Case& c : cases) {
      ByteReader in(c.bytes.data(), c.bytes.size());
      u32 n = 0;
      bool read = in.count(n, 4, "value", 16);
      EXPECT(c.name, !read && in.error().find(c.message) == 0);
    }
    std::vector<u8> neg = with({0xffffffffu});
    ByteReader signed_in(neg.data(), neg.size());
    i32 sn = 0;
    EXPECT("negative count", !signed_in.count(sn, 1, "row") && signed_in.error() == "a negative row count at offset 4");
    std::vector<u8> len = with({0xfffffffeu});
    ByteReader padded(len.data(), len.size());
    const u8* p = nullptr;
    u64 n = 0;
    EXPECT("length padding cannot wrap", !padded.sized<u32>(p, n, 4));
    std::vector<u8> big = {0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff};
    ByteReader huge(big.data(), big.size());
    EXPECT("u64 length cannot wrap", !huge.sized<u64>(p, n, 8));
  });

  vorn::test::register_test("byte_reader", "first failure holds", [] {
    std::vector<u8> b = {1, 2, 3};
    ByteReader in(b.data(), b.size());
    u32 v = 0;
    u8 one = 0;
    EXPECT("short read fails", !in.u32_(v));
    EXPECT("later reads fail", !in.u8_(one) && one == 0);
    EXPECT("first message kept", in.error() == "the data ends early at offset 0");
    ByteReader empty(nullptr, 100);
    EXPECT("null range is empty", empty.size() == 0 && !empty.u8_(one));
  });

  vorn::test::register_test("byte_reader", "seek, align and sub ranges", [] {
    std::vector<u8> b = sample();
    ByteReader in(b.data(), b.size());
    u16 tag = 0;
    EXPECT("align after tag", in.u16_(tag) && in.align(4) && in.offset() == 4);
    ByteReader inner;
    u32 first = 0, outside = 0;
    EXPECT("sub covers 4 bytes", in.seek(6) && in.sub(inner, 4) && inner.u32_(first) && first == 10);
    EXPECT("sub stops at its end", !inner.u32_(outside) && in.ok());
    EXPECT("parent moved past the sub range", in.offset() == 10);
    EXPECT("seek to the end", in.seek(b.size()) && in.at_end());
    EXPECT("seek past the end", !in.seek(b.size() + 1) && in.error().find("past the end") != std::string::npos);
  });
}

}  // namespace

VORN_TEST_REGISTRAR(_vorn_test_register_byte_reader);

}}  // namespace VORN_UNIT
