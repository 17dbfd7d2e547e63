#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "core/runtime/core/vorn.id.h"
#include "core/runtime/io/vorn.random.h"
#include "core/runtime/test/vorn.test.h"

namespace { namespace VORN_UNIT {

namespace {

VORN_TEST_SUITE("id");

using vorn::core::Tag;
using vorn::core::UUID;

// Brings the process generator up for a case when nobody did.
struct RandomUp {
  bool owned = !vorn::random::initialized();
  RandomUp() {
    if (owned) vorn::random::init();
  }
  ~RandomUp() {
    if (owned) vorn::random::shutdown();
  }
};

void register_id() {
  vorn::test::register_test("id", "fnv-1a vectors", [] {
    struct Row {
      const char* text;
      u32 h32;
      u64 h64;
    };
    const Row rows[] = {
        {"", 0x811c9dc5u, 0xcbf29ce484222325ull},
        {"a", 0xe40c292cu, 0xaf63dc4c8601ec8cull},
        {"foobar", 0xbf9cf968u, 0x85944171f73967e8ull},
        {"sim", 0xdd302594u, 0x82489e195cecbf94ull},
        {"engine.memory.track", 0x53f29be1u, 0xa93b08d9d46f1681ull},
    };
    for (const Row& r : rows) {
      u64 n = strlen(r.text);
      EXPECT("hash_32", vorn::core::hash_32(r.text, n) == r.h32);
      EXPECT("id32 matches hash_32", vorn::core::id32(r.text) == r.h32);
      EXPECT("hash_64", vorn::core::hash_64(r.text, n) == r.h64);
    }
    const u8 high[] = {0x80, 0xff};
    EXPECT("bytes hash unsigned", vorn::core::hash_32(high, 2) == ((0x811c9dc5u ^ 0x80u) * 16777619u ^ 0xffu) * 16777619u);
    EXPECT("hash_32_combine", vorn::core::hash_32_combine(1, 2) == 0x9e3779fau &&
                                  vorn::core::hash_32_combine(0xdeadbeefu, 0x12345678u) == 0x4d2b4543u);
    EXPECT("hash_64_combine",
               vorn::core::hash_64_combine(1, 2) == 0x9e3779b97f4a7c56ull &&
                   vorn::core::hash_64_combine(0xfedcba9876543210ull, 0x0123456789abcdefull) == 0x689c297ccdc3e898ull);
    UUID u{1, 2};
    EXPECT("uuid_hash combines the words", vorn::core::uuid_hash(u) == 0x9e3779b97f4a7c56ull);
  });

  vorn::test::register_test("id", "spookyhash 128", [] {
    // Low 32 bits for inputs of bytes i + 128, lengths 0..7 (the published check values).
    const u32 low32[] = {0x6bf50919, 0x70de1d26, 0xa2b37298, 0x35bc5fbf, 0x8223b279, 0x5bcb315e, 0x53fe88a1, 0xf9f1a233};
    u8 buf[768];
    for (int i = 0; i < 768; ++i) buf[i] = (u8)(i + 128);
    bool match = true;
    for (int n = 0; n < 8; ++n) {
      u64 hi, lo;
      vorn::core::hash_128(buf, (u64)n, &hi, &lo);
      match = match && (u32)hi == low32[n];
    }
    EXPECT("short inputs match the published values", match);

    struct Row {
      u64 length;
      char fill;  // 0: bytes 0..255 repeated
      u64 hi, lo;
    };
    // Both paths around the 192-byte switch, one block plus remainder, several blocks.
    const Row rows[] = {
        {191, 'x', 0x65b8a5b4ac45d2d6ull, 0xd970e8658dccf883ull},
        {192, 'x', 0x6e371892aefa4486ull, 0x63e16e8b2237a7a5ull},
        {768, 0, 0x879a51343301cfc4ull, 0xec9bf21a8ca7f7bdull},
    };
    for (const Row& r : rows) {
      for (u64 i = 0; i < r.length; ++i) buf[i] = r.fill ? (u8)r.fill : (u8)i;
      u64 hi, lo;
      vorn::core::hash_128(buf, r.length, &hi, &lo);
      EXPECT("long inputs", hi == r.hi && lo == r.lo);
    }
    UUID empty = vorn::core::uuid_from_name("");
    EXPECT("empty name", empty.hi == 0x232706fc6bf50919ull && empty.lo == 0x8b72ee65b4e851c7ull);
    UUID sim = vorn::core::uuid_from_name("sim");
    EXPECT("name gives fixed uuid", sim.hi == 0x37b1cbcee7f728e8ull && sim.lo == 0xc3fa410f11ba1097ull);
    EXPECT("same name same uuid", vorn::core::uuid_from_name("sim") == sim);
    EXPECT("other name other uuid", !(vorn::core::uuid_from_name("vorn") == sim));
  });

  vorn::test::register_test("id", "uuid text", [] {
    struct Row {
      UUID u;
      const char* text;
    };
    const Row rows[] = {
        {{1, 2}, "00000000-0000-0001-0000-000000000002"},
        {{1ull << 32, 1ull << 48}, "00000001-0000-0000-0001-000000000000"},
        {{0x0123456789abcdefull, 0xfedcba9876543210ull}, "01234567-89ab-cdef-fedc-ba9876543210"},
        {{~0ull, ~0ull}, "ffffffff-ffff-ffff-ffff-ffffffffffff"},
    };
    for (const Row& r : rows) {
      char out[37];
      EXPECT("to_string writes 36 characters", vorn::core::uuid_to_string(r.u, out) == 36);
      EXPECT("to_string text", strcmp(out, r.text) == 0);
      EXPECT("uuid_cstr text", strcmp(vorn::core::uuid_cstr(r.u), r.text) == 0);
      EXPECT("parse round trip", vorn::core::uuid_parse(r.text) == r.u);
      char* b62 = vorn::core::uuid_to_base62(r.u);
      EXPECT("base62 round trip", b62 && vorn::core::uuid_from_base62(b62) == r.u);
      free(b62);
    }
    EXPECT("upper case and blanks parse",
               vorn::core::uuid_parse(" 01234567 - 89AB-CDEF-fedc-ba9876543210") == rows[2].u);
    EXPECT("short groups parse", vorn::core::uuid_parse("0-0-1-0-2") == rows[0].u);
    for (const char* blank : {" ", "\t", "\n", "\v", "\f", "\r"}) {
      const std::string text = std::string(blank) + "0" + blank + "-0-1-0-" + blank + "2";
      EXPECT(std::string("blank ") + std::to_string((int)blank[0]) + " around a group parses",
             vorn::core::uuid_parse(text.c_str()) == rows[0].u);
    }
    const char* invalid[] = {
        "00000000-0000-0001-0000-000000000002 ",   // trailing blank
        "{00000000-0000-0001-0000-000000000002}",  // braces
        "00000000-0000-0001-0000",                 // four groups
        "000000000-000-0001-0000-000000000002",    // first group too long
        "00000000-00000-001-0000-000000000002",    // spills into the next place
        "00000000-0000-0001-0000-0000000000002",   // last group too long
        "0000000g-0000-0001-0000-000000000002",    // non-hex
        "00000000-0000-0001-0000-00000000000x",    // non-hex at the end
        "00000000_0000_0001_0000_000000000002",    // not dashes
        "00000000--0000-0001-0000-000000000002",   // empty group
        "-1-0-0-0-0",                              // signs are not digits
        "0x1-0-0-0-0",                             // nor prefixes
        "",
    };
    for (const char* t : invalid) {
      UUID u = vorn::core::uuid_parse(t);
      EXPECT("invalid text gives the zero uuid", u.hi == 0 && u.lo == 0);
    }
    EXPECT("null text", vorn::core::uuid_parse(nullptr) == (UUID{0, 0}));
    const char* mine = vorn::core::uuid_cstr(UUID{1, 2});
    std::string theirs;
    const char* their_buffer = nullptr;
    std::thread other([&] {
      their_buffer = vorn::core::uuid_cstr(UUID{3, 4});
      theirs = their_buffer;
    });
    other.join();
    EXPECT("uuid_cstr buffers are per thread",
               their_buffer != mine && strcmp(mine, "00000000-0000-0001-0000-000000000002") == 0 &&
                   theirs == "00000000-0000-0003-0000-000000000004");
    EXPECT("valid needs both words",
               vorn::core::uuid_valid(UUID{1, 1}) && !vorn::core::uuid_valid(UUID{0, 1}) && !vorn::core::uuid_valid(UUID{1, 0}));
  });

  vorn::test::register_test("id", "base62", [] {
    struct Row32 {
      u32 value;
      const char* digits;
    };
    const Row32 rows32[] = {{0, "0"}, {61, "z"}, {62, "01"}, {3843, "zz"}, {0xFFFFFFFFu, "3CFfg4"}};
    for (const Row32& r : rows32) {
      char buf[16] = {};
      vorn::core::to_base62_u32(r.value, buf, 0, 16);
      EXPECT("to_base62_u32 least significant first", strcmp(buf, r.digits) == 0);
    }
    struct Row64 {
      u64 value;
      const char* digits;
    };
    // Quotients above 2^53 pass through a double: later digits follow the rounded value.
    const Row64 rows64[] = {{0, "0"},
                            {62, "01"},
                            {1ull << 53, "8eSxDngFf"},
                            {0x7c000000000007bull, "z8eSxDngFf"},
                            {~0ull, "FQHA61aHgyL"},
                            {0xcbf29ce484222325ull, "HSQo8RRkbVH"}};
    for (const Row64& r : rows64) {
      char buf[32] = {};
      vorn::core::to_base62(r.value, buf, 0, 31);
      EXPECT("to_base62", strcmp(buf, r.digits) == 0);
    }
    char cut[8] = {};
    vorn::core::to_base62(~0ull, cut, 0, 4);
    EXPECT("to_base62 drops digits past max", strcmp(cut, "FQHA") == 0);
    char* t = vorn::core::uuid_to_base62(UUID{1, 0x0123456789abcdefull});
    EXPECT("uuid base62 most significant first", t && strcmp(t, "1-63UfDVRKBz") == 0);
    free(t);
  });

  vorn::test::register_test("id", "random ids", [] {
    RandomUp up;
    for (int i = 0; i < 64; ++i) {
      UUID u = vorn::core::uuid_random();
      const char* text = vorn::core::uuid_cstr(u);
      EXPECT("version 4", text[14] == '4');
      EXPECT("variant 8..b", strchr("89ab", text[19]) != nullptr);
      EXPECT("random uuid is valid", vorn::core::uuid_valid(u));
    }
    EXPECT("random uuids differ", !(vorn::core::uuid_random() == vorn::core::uuid_random()));
    u64 id = vorn::core::random_id64();
    EXPECT("random_id64 carries the version", ((id >> 12) & 0xF) == 4);
    char buf[17];
    vorn::core::random_base62(buf, 16);
    bool alphabet = strlen(buf) == 16;
    for (int i = 0; i < 16; ++i) alphabet = alphabet && ((buf[i] >= '0' && buf[i] <= '9') || (buf[i] >= 'A' && buf[i] <= 'Z') || (buf[i] >= 'a' && buf[i] <= 'z'));
    EXPECT("random_base62 writes the alphabet and a NUL", alphabet);
    vorn::random::State s1, s2;
    vorn::random::seed(&s1, 11);
    vorn::random::seed(&s2, 11);
    char a[9], b[9];
    vorn::core::random_base62_with(&s1, a, 8);
    vorn::core::random_base62_with(&s2, b, 8);
    EXPECT("random_base62_with follows the caller's state", strcmp(a, b) == 0);
    EXPECT("random_id32 is non-zero", vorn::core::random_id32() != 0);
  });

  vorn::test::register_test("id", "tags and scramble", [] {
    for (int t = 0; t <= 33; ++t) EXPECT("handle 0 stays 0", vorn::core::tag(0, (Tag)t) == 0);
    EXPECT("check_tag of 0", !vorn::core::check_tag(0, Tag::world));
    u64 w = vorn::core::tag(5, Tag::world);
    EXPECT("tagged handle value", w == 38654705669ull);
    EXPECT("check_tag matches its tag", vorn::core::check_tag(w, Tag::world) && !vorn::core::check_tag(w, Tag::entity));
    EXPECT("untag keeps the handle in the low half", (u32)vorn::core::untag(w) == 5);
    u64 big = vorn::core::tag(0xFFFFFFFFu, Tag::net_session);
    EXPECT("upper half is the tag", big >> 32 == 33 && (u32)big == 0xFFFFFFFFu);

    const char text[] = "texts stored in asset data, longer than the key";
    char once[sizeof(text)], twice[sizeof(text)];
    vorn::core::scramble(text, (i32)sizeof(text), once);
    vorn::core::scramble(once, (i32)sizeof(text), twice);
    EXPECT("scramble changes the bytes", memcmp(once, text, sizeof(text)) != 0);
    EXPECT("scrambling twice restores", memcmp(twice, text, sizeof(text)) == 0);
    char same[sizeof(text)];
    memcpy(same, text, sizeof(text));
    vorn::core::scramble(same, (i32)sizeof(text), same);
    EXPECT("in place matches", memcmp(same, once, sizeof(text)) == 0);
    vorn::core::scramble(text, 0, same);
    vorn::core::scramble(text, -3, same);
    EXPECT("count <= 0 does nothing", memcmp(same, once, sizeof(text)) == 0);
    // Texts scrambled by an earlier build must read back: the key's bytes, in place, repeat
    // every 16 bytes.
    static const u8 kKey[16] = {0x5c, 0x91, 0x3e, 0xa7, 0x12, 0xd8, 0x6b, 0xf4,
                                0x29, 0x80, 0xc5, 0x4d, 0xb3, 0x1a, 0x77, 0xe6};
    u8 zeros[40] = {};
    vorn::core::scramble(zeros, (i32)sizeof(zeros), zeros);
    bool keyed = true;
    for (int i = 0; i < 40; ++i) keyed = keyed && zeros[i] == kKey[i % 16];
    EXPECT("zero bytes scramble to the stored texts' key, byte by byte", keyed);
  });
}
VORN_TEST_REGISTRAR(register_id);

}  // namespace

}}  // namespace VORN_UNIT
