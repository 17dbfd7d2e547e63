// The PLY reader's refusals: malformed headers and counts that the body cannot hold are
// refused with a reason before any item is walked; good files still read.
#include <string>
#include <vector>

#include "core/runtime/core/vn/memory.h"
#include "core/runtime/io/vorn.io.ply.h"
#include "core/runtime/test/vorn.test.h"

namespace { namespace VORN_UNIT {

namespace {

VORN_TEST_SUITE("io.ply");

struct Case {
  const char* what;
  std::string bytes;
  const char* error;  // a part of the reason; null: the header reads and "x" of "vertex" is read
};

std::string binary_vertex(int count, int extra_bytes) {
  std::string s = "ply\nformat binary_little_endian 1.0\nelement vertex " + std::to_string(count) +
                  "\nproperty float x\nend_header\n";
  for (int i = 0; i < count; ++i) {
    float x = (float)i;
    s.append((const char*)&x, 4);
  }
  s.append((size_t)extra_bytes, '\0');
  return s;
}

void register_ply() {
  vorn::test::register_test(kSuite, "counts the body cannot hold are refused before reading", [] {
    const std::string hang =
        "ply\nformat ascii 1.0\nelement junk 99999999999999\nelement vertex 1\nproperty float x\nend_header\n1\n";
    std::string binary_short = binary_vertex(4, 0);
    binary_short.resize(binary_short.size() - 1);
    const std::vector<Case> cases = {
        {"an element without properties still costs its count", hang, "element `junk` has 99999999999999 items"},
        {"a count past 64 bits", "ply\nformat ascii 1.0\nelement vertex 99999999999999999999999\nproperty float x\nend_header\n1\n",
         "is not a number"},
        {"a negative count", "ply\nformat ascii 1.0\nelement vertex -1\nproperty float x\nend_header\n1\n", "is not a number"},
        {"count times item size overflows",
         "ply\nformat binary_little_endian 1.0\nelement vertex 9223372036854775807\nproperty double x\nend_header\n12345678",
         "element `vertex` has 9223372036854775807 items"},
        {"binary: one byte short of four floats", binary_short, "more than the 15 bytes"},
        {"binary: exactly four floats", binary_vertex(4, 0), nullptr},
        {"binary: four floats and trailing bytes", binary_vertex(4, 3), nullptr},
        {"ascii: two values with no final separator", "ply\nformat ascii 1.0\nelement vertex 2\nproperty float x\nend_header\n1 2",
         nullptr},
        // An element without properties costs a byte per item in the bound.
        {"ascii: an empty element whose count the body covers",
         "ply\nformat ascii 1.0\nelement junk 2\nelement vertex 1\nproperty float x\nend_header\n7\n  \n", nullptr},
        {"ascii: an empty element whose count the body does not cover",
         "ply\nformat ascii 1.0\nelement junk 3\nelement vertex 1\nproperty float x\nend_header\n7\n",
         "element `vertex` has 1 items, more than the 2 bytes"},
        {"no end_header", "ply\nformat ascii 1.0\nelement vertex 1\nproperty float x\n", "no `end_header`"},
        {"no format line", "ply\nelement vertex 1\nproperty float x\nend_header\n1\n", "no `format` line"},
        {"not a PLY file", "ply-ish\n", "not a PLY file"},
        {"unknown format", "ply\nformat text 1.0\nend_header\n", "line 2: unknown format `text`"},
        {"unknown property type", "ply\nformat ascii 1.0\nelement vertex 1\nproperty half x\nend_header\n1\n",
         "line 4: unknown property type `half`"},
        {"a float list count", "ply\nformat ascii 1.0\nelement f 1\nproperty list float int i\nend_header\n1\n",
         "line 4: bad list types"},
        {"a property before any element", "ply\nformat ascii 1.0\nproperty float x\nend_header\n", "before any element"},
        {"unknown keyword", "ply\nformat ascii 1.0\nvertices 3\nend_header\n", "line 3: unknown header keyword `vertices`"},
    };
    for (const Case& c : cases) {
      vorn::io::ply::Header header(vn::default_allocator());
      vn::Array<double> values(vn::default_allocator());
      bool read = vorn::io::ply::parse_header(c.bytes.data(), c.bytes.size(), header);
      const char* x = "x";
      if (read) read = vorn::io::ply::read_properties(c.bytes.data(), c.bytes.size(), header, "vertex", &x, 1, values);
      std::string what = std::string(c.what) + ": " + (read ? "read" : header.error);
      if (c.error)
        EXPECT(what.c_str(), !read && values.count == 0 && std::string(header.error).find(c.error) != std::string::npos);
      else
        EXPECT(what.c_str(), read && header.error[0] == 0 && values.count > 0);
    }
  });

  vorn::test::register_test(kSuite, "body errors name the reason and append nothing", [] {
    const std::string good = "ply\nformat ascii 1.0\nelement vertex 2\nproperty float x\nproperty list uchar int l\n"
                             "end_header\n1.5 2 7 8\n-3 0\n";
    struct Read {
      const char* what;
      std::string bytes;
      const char* name;
      const char* error;
    };
    const std::vector<Read> reads = {
        {"a missing property", good, "y", "no plain property `y`"},
        {"a list property", good, "l", "no plain property `l`"},
        {"a bad number", "ply\nformat ascii 1.0\nelement vertex 2\nproperty int x\nend_header\n1 2.5\n", "x", "short or malformed"},
        {"a list longer than the body", "ply\nformat ascii 1.0\nelement vertex 1\nproperty list uchar int l\nproperty int x\n"
                                        "end_header\n200 1 2\n", "x", "short or malformed"},
    };
    for (const Read& r : reads) {
      vorn::io::ply::Header header(vn::default_allocator());
      vn::Array<double> values(vn::default_allocator());
      vn::array::push(values, 42.0);
      bool ok = vorn::io::ply::parse_header(r.bytes.data(), r.bytes.size(), header) &&
                vorn::io::ply::read_properties(r.bytes.data(), r.bytes.size(), header, "vertex", &r.name, 1, values);
      std::string what = std::string(r.what) + ": " + header.error;
      EXPECT(what.c_str(),
                 !ok && values.count == 1 && std::string(header.error).find(r.error) != std::string::npos);
    }
    vorn::io::ply::Header header(vn::default_allocator());
    vn::Array<double> values(vn::default_allocator());
    const char* x = "x";
    bool ok = vorn::io::ply::parse_header(good.data(), good.size(), header) &&
              vorn::io::ply::read_properties(good.data(), good.size(), header, "vertex", &x, 1, values);
    EXPECT("a good file reads past its lists", ok && values.count == 2 && values.items[0] == 1.5 && values.items[1] == -3);
    EXPECT("no element of the name", !vorn::io::ply::read_properties(good.data(), good.size(), header, "face", &x, 1, values) &&
                                         std::string(header.error) == "no element `face`");
  });
}

}  // namespace

VORN_TEST_REGISTRAR(register_ply);

}}  // namespace VORN_UNIT
