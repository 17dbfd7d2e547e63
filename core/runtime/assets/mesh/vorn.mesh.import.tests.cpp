// Mesh import: the scene-file reader on OBJ files written under a temporary folder (nodes,
// meshes, materials, refused paths and sizes, broken files), the shared attribute step
// (welding, index widths, simplification, the stream layout of finished elements) and the
// import records (level settings, skip lists, material parameter sets).

#include <unistd.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "core/runtime/assets/mesh/vorn.mesh.attributes.h"
#include "core/runtime/assets/mesh/vorn.mesh.fbx_links.h"
#include "core/runtime/assets/mesh/vorn.mesh.import.h"
#include "core/runtime/assets/mesh/vorn.mesh.scene_file.h"
#include "core/runtime/assets/mesh/vorn.mesh.testing.h"
#include "core/runtime/assets/vorn.assets.tests.h"
#include "core/runtime/core/vn/memory.h"
#include "core/runtime/strings/vorn.strings.intern.h"
#include "core/runtime/blocks/vorn.blocks.h"
#include "core/runtime/test/vorn.test.h"
#include "core/runtime/test/vorn.test.support.h"

namespace { namespace VORN_UNIT {

VORN_TEST_SUITE("mesh.import");

namespace {

using namespace vorn;
using namespace vorn::mesh;
using vorn::test::LogCapture;
using vorn::test::TempDir;
using vorn::mesh::testing::FbxBinary;
namespace mt = vorn::mesh::testing;

// The invariant of a finished element: six streams in slot order with one vertex count,
// every index below it.
bool element_consistent(const render::MeshElement& e, u64* vertices = nullptr) {
  static const char* kNames[6] = {"pos", "color", "uv", "normal", "bones", "weights"};
  if (e.attributes.count != 6) return false;
  u64 n = e.attributes[0].size / 16;
  for (u32 i = 0; i < 6; ++i) {
    const render::MeshAttribute& a = e.attributes[i];
    const u64 stride = a.value_type == render::kMeshFloat3 ? 12 : 16;
    if (a.name != mesh_id(kNames[i]) || a.size / stride != n || a.size % stride) return false;
  }
  for (u32 idx : e.indices)
    if (idx >= n) return false;
  if (vertices) *vertices = n;
  return e.count == e.indices.count;
}

// A text FBX of models 1..n and links child -> parent (and further object and connection lines).
std::string fbx_links_text(u32 models, const std::vector<std::pair<i64, i64>>& links, const std::string& objects = "",
                           const std::string& connections = "") {
  std::string t = "; FBX 7.4.0 project file\nFBXHeaderExtension: {\n FBXVersion: 7400\n}\nObjects: {\n" + objects;
  for (u32 m = 1; m <= models; ++m) t += " Model: " + std::to_string(m) + ", \"Model::m" + std::to_string(m) + "\", \"Null\" {\n }\n";
  t += "}\nConnections: {\n";
  for (const auto& [child, parent] : links) t += " C: \"OO\"," + std::to_string(child) + "," + std::to_string(parent) + "\n";
  return t + connections + "}\n";
}

// A binary file with the bytes after "Kaydara FBX Binary" and before the version changed.
std::string binary_padding(std::string file) {
  file.replace(18, 5, "\xe0\xdf\xff\xe2\x01");
  return file;
}

std::vector<std::pair<i64, i64>> chain_links(u32 n) {
  std::vector<std::pair<i64, i64>> out{{1, 0}};
  for (u32 m = 2; m <= n; ++m) out.push_back({m, m - 1});
  return out;
}

// One of the reader's checks on a file: bytes, their size and where its reason goes.
using FbxCheck = bool (*)(const u8*, u64, std::string*);

// Runs `check` on a copy of exactly the file's bytes (so that AddressSanitizer sees a read past
// their end), `why` set to "unset" first: whether it found the file sound.
bool run_check(FbxCheck check, const std::string& file, std::string& why) {
  const std::vector<u8> bytes(file.begin(), file.end());
  why = "unset";
  return check(bytes.data(), bytes.size(), &why);
}

// Whether `check` gives the file its row's verdict: sound with no reason for a null `prefix`,
// else refused with a reason that starts with `prefix` and holds `part`.
bool verdict_is(FbxCheck check, const std::string& file, const char* prefix, const std::string& part = "") {
  std::string why;
  const bool sound = run_check(check, file, why);
  return prefix ? !sound && why.rfind(prefix, 0) == 0 && why.find(part) != std::string::npos : sound && why.empty();
}
std::string verdict_label(const char* what, bool refused) {
  return std::string(what) + (refused ? ": refused, the reason says why" : ": sound");
}

// An OBJ text whose backslash stands at byte `at`, after a comment line of padding and
// `line`'s head: `after` follows the backslash. The file is checked in pieces of 1 MiB.
std::string obj_backslash_at(u64 at, const std::string& line, const std::string& after) {
  return "#" + std::string(at - 2 - line.size(), ' ') + "\n" + line + "\\" + after;
}
constexpr u64 kObjPiece = 1u << 20;

// The byte named by the reason `check` gives for the file, which starts with `prefix`
// ("the array at byte ").
u64 reason_byte(FbxCheck check, const std::string& file, const char* prefix) {
  std::string why;
  run_check(check, file, why);
  return strtoull(why.c_str() + strlen(prefix), nullptr, 10);
}

// Reads the file at path through the reader: whether the read failed, filling `why`, and the
// line "vorn / mesh / import / `<path>`: refused: " followed by `said` was logged.
bool read_refused(const std::string& path, std::string& why, const std::string& said) {
  SceneFile scene;
  LogCapture log;
  return !scene_file_read(path.c_str(), scene, {}, &why) && log.has("vorn / mesh / import / `" + path + "`: refused: " + said);
}

void fbx_links() {
  struct Case {
    const char* what;
    std::string bytes;
    const char* why;  // null: sound
  };
  const std::string chain_1025 = FbxBinary::file(1025, chain_links(1025));
  // A mesh under the bone that skins it: the skin's links run from the bone back to the mesh,
  // through objects that are no models.
  const std::string skin_objects = " Geometry: 30, \"Geometry::g\", \"Mesh\" {\n }\n Deformer: 40, \"Deformer::s\", \"Skin\" {\n }\n"
                                   " Deformer: 50, \"SubDeformer::c\", \"Cluster\" {\n }\n";
  const Case cases[] = {
      {"a text model linked to itself", fbx_links_text(1, {{1, 1}}), "the model links loop through object 1"},
      {"two text models each the other's parent", fbx_links_text(3, {{1, 0}, {2, 3}, {3, 2}}), "the model links loop through object "},
      {"a text chain of 1024 models", fbx_links_text(1024, chain_links(1024)), nullptr},
      {"a text chain of 1025 models", fbx_links_text(1025, chain_links(1025)), "the model links nest deeper than 1024"},
      {"a mesh under the bone that skins it",
       fbx_links_text(2, {{1, 2}, {2, 0}, {30, 1}, {40, 30}, {50, 40}, {2, 50}}, skin_objects), nullptr},
      {"text links without numbers", "Objects: {\n Model: 1, \"Model::a\" {\n }\n}\nConnections: {\n C: \"OO\",a,1\n C: \"OO\n}\n", nullptr},
      {"a binary model linked to itself", FbxBinary::file(1, {{1, 1}}), "the model links loop through object 1"},
      {"a binary loop of three under the root", FbxBinary::file(3, {{1, 0}, {2, 3}, {3, 2}, {1, 3}}), "the model links loop through object "},
      {"a binary chain of 1024 models", FbxBinary::file(1024, chain_links(1024)), nullptr},
      {"a binary chain of 1025 models", chain_1025, "the model links nest deeper than 1024"},
      // Records that overrun the bytes are left to the parser.
      {"a binary chain of 1025 cut short", chain_1025.substr(0, chain_1025.size() - 200), nullptr},
      // Ids as the parser reads them (a token's leading digits), wherever the lines break: two
      // models each the other's parent under the root, which the parser follows without end.
      {"a text loop whose ids carry letters after their digits", fbx_links_text(2, {{2, 0}}, "", " C: \"OO\",1x,2\n C: \"OO\",2y,1\n"),
       "the model links loop through object "},
      {"a text loop with a link split over lines", fbx_links_text(2, {{2, 0}, {2, 1}}, "", " C: \"OO\",\n 1,\n 2\n"),
       "the model links loop through object "},
      {"a text loop with a link after another element on its line", fbx_links_text(2, {{2, 0}, {2, 1}}, "", " k: 0 C: \"OO\",1,2\n"),
       "the model links loop through object "},
      {"a text loop of quoted ids (the parser refuses the file)", fbx_links_text(2, {{2, 0}}, "", " C: \"OO\",\"1\",\"2\"\n C: \"OO\",\"2\",\"1\"\n"),
       nullptr},
      // The parser reads a file as binary from its first 18 bytes on.
      {"a binary model linked to itself, its header's padding changed", binary_padding(FbxBinary::file(1, {{1, 1}})),
       "the model links loop through object 1"},
  };
  for (const Case& c : cases) {
    EXPECT(verdict_label(c.what, c.why), verdict_is(fbx_model_links_sound, c.bytes, c.why));
  }
  // A model linked to itself with one byte between every two tokens: each byte the parser
  // passes over finds the loop; a byte it reads as part of a word hides the ids.
  for (const auto& [between, loop] : std::vector<std::pair<char, bool>>{
           {' ', true}, {'\t', true}, {'\r', true}, {'\n', true}, {'\0', true}, {'\f', true}, {'\v', false}, {'\x1c', false}}) {
    const std::string b(1, between);
    const std::string link = " C:" + b + "\"OO\"" + b + "," + b + "1" + b + "," + b + "1\n";
    const std::string what = "a text self link apart by byte " + std::to_string((u8)between);
    EXPECT(verdict_label(what.c_str(), loop),
           verdict_is(fbx_model_links_sound, fbx_links_text(1, {}, "", link), loop ? "the model links loop through object 1" : nullptr));
  }
  // Every cut of a small binary file reads inside its bytes (AddressSanitizer sees the copy's
  // end); the links are known once the connections are whole (the closing null record is the
  // last 13 bytes).
  const std::string small = FbxBinary::file(3, {{1, 0}, {2, 1}, {3, 3}});
  bool inside = true;
  for (size_t n = 0; n <= small.size(); ++n) {
    std::vector<u8> cut(small.begin(), small.begin() + (long)n);
    inside = fbx_model_links_sound(cut.data(), cut.size(), nullptr) == (n < small.size() - 13) && inside;
  }
  EXPECT("a binary file with a loop cut before its connections end passes to the parser, after it is refused", inside);

  // Through the reader: the parser never sees the file (it would recurse without end).
  TempDir temp;
  mt::write_text(temp.at("loop.fbx"), fbx_links_text(1, {{1, 1}}));
  std::string why;
  EXPECT("a file whose model is its own parent fails its read with the reason and one line",
         read_refused(temp.at("loop.fbx"), why, "the model links loop through object 1\n") &&
             why == "the model links loop through object 1");
}

// A zlib stream that inflates to a few bytes, and the row's vertex claim: 314,572,800
// doubles (2.5 GB) from it.
const std::string kTinyZlib("\x78\x9c\x63\x60\x00\x00\x00\x02\x00\x01", 10);
constexpr u32 kRowVertexClaim = 314572800;

void fbx_arrays() {
  const std::string stream_1k(1000, '\x11');
  const std::string raw_6(6 * 8, '\0');
  struct Case {
    const char* what;
    std::string vertices;  // the "Vertices" property of fbx_binary_mesh
    const char* why;       // null: sound
  };
  const Case cases[] = {
      {"a deflated claim of 2.5 GB from a 10-byte stream", FbxBinary::A('d', kRowVertexClaim, 1, kTinyZlib),
       "claims 314572800 values (2516582400 bytes), more than its 10 bytes of deflate stream can hold"},
      {"a deflated claim of 1032 bytes a stream byte", FbxBinary::A('b', 1032 * 1000, 1, stream_1k), nullptr},
      {"a deflated claim one byte past that", FbxBinary::A('b', 1032 * 1000 + 1, 1, stream_1k),
       "claims 1032001 values (1032001 bytes), more than its 1000 bytes of deflate stream can hold"},
      {"deflated floats at four bytes a value", FbxBinary::A('f', 258 * 1000, 1, stream_1k), nullptr},
      {"deflated floats one value past", FbxBinary::A('f', 258 * 1000 + 1, 1, stream_1k),
       "claims 258001 values (1032004 bytes)"},
      {"a raw array holding its count", FbxBinary::A('d', 6, 0, raw_6), nullptr},
      {"a raw array claiming more than it stores", FbxBinary::A('d', 7, 0, raw_6),
       "claims 7 values (56 bytes), more than its 48 bytes of stream can hold"},
      {"a raw array storing more than it claims", FbxBinary::A('l', 5, 0, raw_6), "claims 5 values (40 bytes) but stores 48"},
      {"a claim past 4 GiB in an encoding the parser refuses", FbxBinary::A('d', 1u << 29, 2, raw_6),
       "claims 536870912 values (4294967296 bytes)"},
      {"an unknown encoding within 4 GiB is the parser's to refuse", FbxBinary::A('d', 6, 2, raw_6), nullptr},
  };
  for (const Case& c : cases) {
    EXPECT(verdict_label(c.what, c.why), verdict_is(fbx_arrays_sound, mt::fbx_binary_mesh(c.vertices),
                                                    c.why ? "the array at byte " : nullptr, c.why ? c.why : ""));
  }
  // The reason names the array's record: its type byte.
  const std::string row = mt::fbx_binary_mesh(FbxBinary::A('d', kRowVertexClaim, 1, kTinyZlib));
  const u64 at = reason_byte(fbx_arrays_sound, row, "the array at byte ");
  EXPECT("the reason's byte is the array's type and claim",
         at < row.size() && row[at] == 'd' && row.compare(at + 1, 4, FbxBinary::u32le(kRowVertexClaim)) == 0);
  // A record of several arrays: each is passed over by its stored bytes to reach the next.
  FbxBinary two;
  two.begin("Objects")
      .begin("Geometry", {FbxBinary::L(10), FbxBinary::A('d', 6, 0, raw_6), FbxBinary::A('d', kRowVertexClaim, 1, kTinyZlib)})
      .end()
      .end(true);
  const std::string pair = two.whole();
  const u64 second = reason_byte(fbx_arrays_sound, pair, "the array at byte ");
  EXPECT("an unsound array after a sound one in its record is refused at its own byte",
         second < pair.size() && pair[second] == 'd' && pair.compare(second + 1, 4, FbxBinary::u32le(kRowVertexClaim)) == 0);
  const std::string padded = binary_padding(row);
  std::string why;
  EXPECT("the row's file with its header's padding changed is read as binary and refused",
         !fbx_arrays_sound((const u8*)padded.data(), padded.size(), &why) && why.find("2516582400 bytes") != std::string::npos);
  // Cut anywhere, the file is read inside its bytes (AddressSanitizer sees the copy's end); it
  // passes to the parser while the records around the array overrun the cut, and is refused
  // from the first cut that holds them on.
  size_t first = row.size() + 1;
  bool monotone = true;
  for (size_t n = 0; n <= row.size(); ++n) {
    std::vector<u8> cut(row.begin(), row.begin() + (long)n);
    const bool sound = fbx_arrays_sound(cut.data(), cut.size(), nullptr);
    if (!sound && first > row.size()) first = n;
    monotone = monotone && sound == (n < first);
  }
  EXPECT("a cut file passes until the array's records are whole, then is refused",
         monotone && first > at + 13 + kTinyZlib.size() && first <= row.size());
  // Text: "*N {" needs N values and their commas inside its braces.
  auto text = [](const std::string& vertices) {
    return "; FBX 7.4.0 project file\nObjects: {\n Geometry: 1, \"Geometry::g\", \"Mesh\" {\n  Vertices: " + vertices +
           "\n }\n}\n";
  };
  const Case text_cases[] = {
      {"a text array holding its claim", text("*3 {\n   a: 0,0,0\n  }"), nullptr},
      {"a text array of one-digit values, 2N - 1 bytes", text("*3 {0,0,0}"), nullptr},
      {"a text array claiming one value more", text("*4 {0,0,0}"), "claims 4 values, more than its 5 bytes of text can hold"},
      {"a text claim of 314,572,800 values", text("*314572800 {\n   a: 0\n  }"), "claims 314572800 values"},
      {"a text claim past 2^40 values", text("*99999999999999999999 { a: 0 }"), "claims 1099511627776 values"},
      {"a text array never closed", text("*9 { a: 0,0"), "claims 9 values"},
      {"a text claim with a comma before its braces", text("*314572800, {\n   a: 0\n  }"), "claims 314572800 values"},
      {"a text array with a comma before its braces holding its claim", text("*3, {0,0,0}"), nullptr},
      {"a claim inside a string", text("\"*9 {\" {\n  }"), nullptr},
      {"a claim in a comment", text("*3 {0,0,0}\n; *9 {}"), nullptr},
  };
  for (const Case& c : text_cases) {
    EXPECT(verdict_label(c.what, c.why),
           verdict_is(fbx_arrays_sound, c.vertices, c.why ? "the array at byte " : nullptr, c.why ? c.why : ""));
  }
  mt::FbxScene grid;
  grid.models.push_back(mt::fbx_grid("grid", 8));
  grid.models.push_back(mt::fbx_cube("box"));
  const std::string written = mt::fbx_text(grid);
  EXPECT("a text file the fixture writer writes passes", fbx_arrays_sound((const u8*)written.data(), written.size(), &why));

  // Through the reader (a child of the engine, when installed): the parser never sizes the
  // array, so even a memory bound far below its claim leaves the array's reason.
  TempDir temp;
  const std::string path = temp.at("claim.fbx");
  mt::write_text(path, row);
  SceneFile scene;
  SceneReadOptions small;
  small.child_memory_bytes = 16u << 20;
  LogCapture log;
  EXPECT("the row's file fails its read with the array's reason and one line",
         !scene_file_read(path.c_str(), scene, small, &why) && why.rfind("the array at byte ", 0) == 0 &&
             why.find("2516582400 bytes") != std::string::npos &&
             log.has("vorn / mesh / import / `" + path + "`: refused: " + why + "\n"));
}

// A skinned cube whose skin lists the cluster of its bone `links` times (the links text form).
std::string skin_with_cluster_links(u32 links) {
  mt::FbxScene scene;
  scene.models.push_back(mt::fbx_bone("hips", "", {0, 1, 0}));
  scene.models.push_back(mt::fbx_cube("body"));
  mt::FbxSkin skin;
  skin.mesh = "body";
  skin.clusters = {{"hips", {0, 1, 2, 3, 4, 5, 6, 7}, {1, 1, 1, 1, 1, 1, 1, 1}}};
  scene.skins.push_back(skin);
  std::string text = mt::fbx_text(scene);
  auto id_before = [&](const std::string& name) {
    const size_t at = text.rfind("Deformer: ", text.find(name));
    return text.substr(at + 10, text.find(',', at) - at - 10);
  };
  const std::string link = "\tC: \"OO\"," + id_before("\"SubDeformer::hips\"") + "," + id_before("\"Deformer::body\"") + "\n";
  const size_t at = text.find(link);
  if (at == std::string::npos) return "";
  for (u32 i = 1; i < links; ++i) text.insert(at, link);
  return text;
}

// A skinned cube whose skin holds two clusters, of bones "a" and "b", the second bone's name
// written `second` instead ("Model::a": the first's).
std::string skin_of_two_bones(const std::string& second) {
  mt::FbxScene scene;
  scene.models.push_back(mt::fbx_bone("a", "", {0, 1, 0}));
  scene.models.push_back(mt::fbx_bone("b", "a", {0, 1, 0}));
  scene.models.push_back(mt::fbx_cube("body"));
  mt::FbxSkin skin;
  skin.mesh = "body";
  skin.clusters = {{"a", {0, 1, 2, 3}, {1, 1, 1, 1}}, {"b", {4, 5, 6, 7}, {1, 1, 1, 1}}};
  scene.skins.push_back(skin);
  std::string text = mt::fbx_text(scene);
  const size_t at = text.find("\"Model::b\"");
  return at == std::string::npos ? "" : text.replace(at + 1, 8, second);
}

void fbx_deformer_links() {
  FbxBinary twice;
  twice.begin("Objects");
  for (i64 id : {40, 50}) twice.begin("Deformer", {FbxBinary::L(id), FbxBinary::S("Deformer::d"), FbxBinary::S("Skin")}).end();
  twice.end(true).begin("Connections");
  for (int i = 0; i < 2; ++i) twice.begin("C", {FbxBinary::S("OO"), FbxBinary::L(50), FbxBinary::L(40)}).end();
  twice.end(true);
  // A skin (40) of two clusters (50, 51), each binding a model (60, 61) named as `second` says.
  auto binary_bones = [](const std::string& first, const std::string& second) {
    FbxBinary f;
    f.begin("Objects");
    for (i64 id : {40, 50, 51}) f.begin("Deformer", {FbxBinary::L(id), FbxBinary::S("d"), FbxBinary::S("Cluster")}).end();
    f.begin("Model", {FbxBinary::L(60), FbxBinary::S(first), FbxBinary::S("LimbNode")}).end();
    f.begin("Model", {FbxBinary::L(61), FbxBinary::S(second), FbxBinary::S("LimbNode")}).end();
    f.end(true).begin("Connections");
    for (const auto& [child, parent] : std::vector<std::pair<i64, i64>>{{50, 40}, {51, 40}, {60, 50}, {61, 51}})
      f.begin("C", {FbxBinary::S("OO"), FbxBinary::L(child), FbxBinary::L(parent)}).end();
    f.end(true);
    return f.whole();
  };
  const std::string hips("hips\0\1Model", 11);
  const struct {
    const char* what;
    std::string bytes;
    bool sound;
  } cases[] = {
      {"a skin listing its cluster once", skin_with_cluster_links(1), true},
      {"a skin listing its cluster twice", skin_with_cluster_links(2), false},
      {"a binary cluster linked to its skin twice", twice.whole(), false},
      {"a model linked to its parent twice (the parser refuses it itself)",
       fbx_links_text(2, {{1, 2}, {1, 2}, {2, 0}}), true},
      {"a skin's clusters binding bones of two names", skin_of_two_bones("Model::b"), true},
      {"a skin's clusters binding two bones of one name", skin_of_two_bones("Model::a"), false},
      {"a skin's clusters binding bones named with and without the class", skin_of_two_bones("a"), true},
      {"binary clusters binding bones of two names", binary_bones(hips, std::string("neck\0\1Model", 11)), true},
      {"binary clusters binding two bones of one name", binary_bones(hips, hips), false},
      {"binary clusters binding bones named in the two forms of one name", binary_bones(hips, "Model::hips"), false},
  };
  for (const auto& c : cases) {
    std::string why;
    const bool sound = run_check(fbx_deformer_links_sound, c.bytes, why);
    EXPECT(std::string(c.what) + (c.sound ? ": sound" : ": refused, the reason says why"),
           !c.bytes.empty() && (c.sound ? sound && why.empty()
                                      : !sound && ((why.rfind("the deformer links join object ", 0) == 0 &&
                                                    why.find(" twice") != std::string::npos) ||
                                                   (why.rfind("the clusters of deformer ", 0) == 0 &&
                                                    why.find(" bind two bones named `Model::") != std::string::npos))));
  }
  // Through the reader: the library gave the mesh that bone twice and freed it twice.
  TempDir temp;
  SceneFile scene;
  std::string why;
  mt::write_text(temp.at("named.fbx"), skin_of_two_bones("Model::a"));
  EXPECT("a skin binding two bones of one name fails its read with the reason and one line",
         read_refused(temp.at("named.fbx"), why, "the clusters of deformer ") &&
             why == "the clusters of deformer " + why.substr(25, why.find(' ', 25) - 25) + " bind two bones named `Model::a`");
  for (u32 links : {1u, 2u}) {
    const std::string path = temp.at(links == 1 ? "once.fbx" : "twice.fbx");
    mt::write_text(path, skin_with_cluster_links(links));
    if (links == 1) {
      EXPECT("the skin listing its cluster once reads, with its one bone",
             scene_file_read(path.c_str(), scene, {}, &why) && scene.meshes.size() == 1 && scene.meshes[0].bones.size() == 1 &&
                 !scene.meshes[0].bones[0].weights.empty());
    } else {
      EXPECT("the skin listing its cluster twice fails its read with the reason and one line",
             read_refused(path, why, "the deformer links join object ") && why.rfind("the deformer links join object ", 0) == 0);
    }
  }
}

// Binary records whose name runs past their end, with a property list longer than the file:
// the end minus where the list starts wraps below zero, so nothing held the list to the bytes
// left. A record alone at the top (read for its arrays), and a model in the objects (read for
// its id). The list holds 32 one-byte values of the 64 it claims.
std::string name_past_end(bool in_objects) {
  const std::string f = FbxBinary().bytes;
  const std::string values = [] {
    std::string v;
    for (int i = 0; i < 32; ++i) v += "CC";
    return v;
  }();
  auto record = [](u32 at, const std::string& name) {
    return FbxBinary::u32le(at + 1) + FbxBinary::u32le(64) + FbxBinary::u32le(4096) + (char)name.size() + name;
  };
  if (!in_objects) return f + record(27, std::string(40, 'n')) + values;
  const std::string model = record(27 + 13 + 7, "Model") + values;
  return f + FbxBinary::u32le((u32)(27 + 13 + 7 + model.size())) + FbxBinary::u32le(0) + FbxBinary::u32le(0) + "\x07Objects" + model;
}

// Every check reads inside the bytes of files that lie about their lengths (a copy of exactly
// the file's bytes, so that AddressSanitizer sees a read past its end), and the reader leaves
// them to the parser, which refuses them.
void fbx_lengths() {
  const struct {
    const char* what;
    std::string bytes;
  } cases[] = {
      {"a record whose name runs past its end", name_past_end(false)},
      {"a model whose name runs past its end", name_past_end(true)},
  };
  TempDir temp;
  for (const auto& c : cases) {
    std::string why;
    EXPECT(std::string(c.what) + ": every check passes it on", run_check(fbx_checks_sound, c.bytes, why) && why.empty());
    mt::write_text(temp.at("lengths.fbx"), c.bytes);
    SceneFile scene;
    LogCapture log;
    EXPECT(std::string(c.what) + ": the parser refuses it with a line",
           !scene_file_read(temp.at("lengths.fbx").c_str(), scene, {}, &why) && log.has("failed to read scene"));
  }
}

// Scopes (text) and records (binary) nested up to the bound pass; one level more is refused
// before the parser, which reads them by recursion.
void fbx_nesting() {
  auto text = [](u32 depth) {
    std::string t = "; FBX 7.4.0 project file\nObjects: {\n";
    for (u32 i = 1; i < depth; ++i) t += "a: {";
    return t + std::string(depth - 1, '}') + "\n}\n";
  };
  auto binary = [](u32 depth) {
    FbxBinary f;
    for (u32 i = 0; i < depth; ++i) f.begin("a");
    for (u32 i = 0; i < depth; ++i) f.end(i > 0);
    return f.whole();
  };
  const struct {
    const char* what;
    std::string bytes;
    bool sound;
  } cases[] = {
      {"text scopes 1024 deep", text(kFbxMaxNesting), true},
      {"text scopes 1025 deep", text(kFbxMaxNesting + 1), false},
      {"a brace in a text or a comment nests nothing", text(kFbxMaxNesting) + "k: \"{\" ; {\n", true},
      {"binary records 1024 deep", binary(kFbxMaxNesting), true},
      {"binary records 1025 deep", binary(kFbxMaxNesting + 1), false},
  };
  for (const auto& c : cases) {
    std::string why;
    const bool sound = run_check(fbx_nesting_sound, c.bytes, why);
    EXPECT(std::string(c.what) + (c.sound ? ": sound" : ": refused, the reason says why"),
           c.sound ? sound && why.empty() : !sound && why == "the scopes nest deeper than 1024");
  }
  // Through the reader: 30,000 scopes filled the parser's stack.
  TempDir temp;
  const std::string path = temp.at("deep.fbx");
  mt::write_text(path, text(30000));
  std::string why;
  EXPECT("a file nested 30,000 deep fails its read with the reason and one line",
         read_refused(path, why, "the scopes nest deeper than 1024\n") && why == "the scopes nest deeper than 1024");
}

// A text file whose video holds `content` as its embedded bytes, linked to a texture.
std::string fbx_video_text(const std::string& content, const char* holder = "Video") {
  return fbx_links_text(0, {{2, 1}}, std::string(" ") + holder + ": 2, \"Video::v\", \"Clip\" {\n  Content: " + content +
                                         "\n }\n Texture: 1, \"Texture::t\", \"\" {\n  FileName: \"t.png\"\n }\n");
}

// The parser sizes a video's content from its base64 text and frees it twice when the decode
// comes out another length: those shapes are refused, the ones it decodes whole or refuses
// itself pass.
void fbx_contents() {
  const char* kNotBase64 = "is not base64 the parser decodes whole";
  const struct {
    const char* what;
    std::string content;
    const char* why;  // null: sound
  } cases[] = {
      {"padded base64", "\"QUJD\"", nullptr},
      {"base64 with one '='", "\"QUI=\"", nullptr},
      {"base64 with two '='", "\"QQ==\"", nullptr},
      {"unpadded base64 of two and three characters past a group", "\"QUJDQQ\", \"QUJDQUI\"", nullptr},
      {"several texts, each whole", "\"QUJD\", \"QQ==\"", nullptr},
      {"a comma before the text", ", \"QUJD\"", nullptr},
      {"a broken text in a comment", "\"QUJD\" ; \"!!\"", nullptr},
      {"no value", "", nullptr},
      {"texts too short for the parser to size (it refuses them)", "\"\", \"A=\", \"==\"", nullptr},
      {"characters outside the alphabet", "\"!!\"", kNotBase64},
      {"a blank inside", "\"QU JD\"", kNotBase64},
      {"a '=' before the end", "\"AB=C\"", kNotBase64},
      {"'=' the parser counts one byte short with: 4k + 1 characters", "\"ABCD=\"", kNotBase64},
      {"'=' the parser counts one byte short with: 4k + 2 characters", "\"ABCD==\"", kNotBase64},
      {"a whole text before a broken one", "\"QUJD\", \"!!\"", kNotBase64},
      {"a bare word after the text (its length wraps in the parser)", "\"QUJD\", 1", "is not a quoted text"},
  };
  for (const auto& c : cases) {
    EXPECT(verdict_label(c.what, c.why), verdict_is(fbx_contents_sound, fbx_video_text(c.content),
                                                    c.why ? "the video content at byte " : nullptr, c.why ? c.why : ""));
  }
  const std::string texture = fbx_video_text("\"!!\"", "Texture");
  EXPECT("content outside a video is not read by the parser and passes",
         fbx_contents_sound((const u8*)texture.data(), texture.size(), nullptr));
  const std::string quoted = fbx_video_text("\"!!\"");
  const u64 at = reason_byte(fbx_contents_sound, quoted, "the video content at byte ");
  EXPECT("the reason's byte is the content's text", at < quoted.size() && quoted.compare(at, 4, "\"!!\"") == 0);

  // Through the reader: the file the library freed content of twice.
  TempDir temp;
  const std::string path = temp.at("video.fbx");
  mt::write_text(path, fbx_video_text("\"!!\""));
  std::string why;
  EXPECT("a file whose video content the library freed twice fails its read with the reason and one line",
         read_refused(path, why, "the video content at byte ") && why.find(kNotBase64) != std::string::npos);
}

// A model (or a material) holding one property of `type` in its table, as text and as binary.
std::string fbx_property_text(const std::string& type, const char* holder = "Model") {
  return fbx_links_text(0, {{20, 0}}, std::string(" ") + holder + ": 20, \"" + holder + "::m\", \"Null\" {\n  Version: 232\n"
                                          "  Properties70: {\n   P: \"X\", " + type + ", \"\", \"\",7\n  }\n }\n");
}
std::string fbx_property_binary(const std::string& type) {
  FbxBinary f;
  f.begin("Objects").begin("Model", {FbxBinary::L(20), FbxBinary::S(std::string("m\0\1Model", 8)), FbxBinary::S("Null")});
  f.begin("Properties70").begin("P", {FbxBinary::S("X"), FbxBinary::S(type), FbxBinary::S(""), FbxBinary::S(""), FbxBinary::L(7)});
  f.end().end(true).end(true).end(true).begin("Connections");
  f.begin("C", {FbxBinary::S("OO"), FbxBinary::L(20), FbxBinary::L(0)}).end().end(true);
  return f.whole();
}

// The parser's copy of a model's properties into node metadata stops the process on two types;
// models holding them are refused, other types and other objects' tables pass.
void fbx_model_properties() {
  const struct {
    const char* what;
    std::string bytes;
    const char* type;  // null: sound
  } cases[] = {
      {"a text model's time", fbx_property_text("\"KTime\""), "KTime"},
      {"a text model's colour with alpha", fbx_property_text("\"ColorAndAlpha\""), "ColorAndAlpha"},
      {"a text model's integer", fbx_property_text("\"int\""), nullptr},
      {"a text model's bare-word time (the parser refuses it)", fbx_property_text("KTime"), "KTime"},
      {"a material's time", fbx_property_text("\"KTime\"", "Material"), nullptr},
      {"a binary model's time", fbx_property_binary("KTime"), "KTime"},
      {"a binary model's colour with alpha", fbx_property_binary("ColorAndAlpha"), "ColorAndAlpha"},
      {"a binary model's integer", fbx_property_binary("int"), nullptr},
  };
  for (const auto& c : cases) {
    EXPECT(verdict_label(c.what, c.type),
           verdict_is(fbx_model_properties_sound, c.bytes, c.type ? "the model property at byte " : nullptr,
                      c.type ? std::string(" is of type ") + c.type + ", which the parser cannot keep" : ""));
  }
  TempDir temp;
  SceneFile scene;
  std::string why;
  for (const char* name : {"time.fbx", "binary.fbx"}) {
    const std::string path = temp.at(name);
    mt::write_text(path, name[0] == 't' ? fbx_property_text("\"KTime\"") : fbx_property_binary("KTime"));
    EXPECT(std::string("a model's time through the reader fails its read with the reason and one line: ") + name,
           read_refused(path, why, "the model property at byte ") && why.find("is of type KTime") != std::string::npos);
  }
  const std::string path = temp.at("int.fbx");
  mt::write_text(path, fbx_property_text("\"int\""));
  EXPECT("a model's integer reads", scene_file_read(path.c_str(), scene, {}, &why) && scene_find_node(scene, "m") >= 0);
}

// A geometry (text or binary) of one triangle whose layer is written `layer` (null: none).
std::string fbx_layer_text(const char* layer) {
  return fbx_links_text(0, {{10, 20}, {20, 0}},
                        std::string(" Geometry: 10, \"Geometry::g\", \"Mesh\" {\n  Vertices: *9 {\n   a: 0,0,0,1,0,0,0,1,0\n  }\n"
                                    "  PolygonVertexIndex: *3 {\n   a: 0,1,-3\n  }\n") +
                            (layer ? layer : "") + " }\n Model: 20, \"Model::m\", \"Mesh\" {\n }\n");
}

// The parser reads a geometry layer's index without looking for one: a layer without it is
// refused, one with it and other elements without values pass.
void fbx_geometry_layers() {
  FbxBinary bare, indexed;
  for (FbxBinary* f : {&bare, &indexed}) {
    f->begin("Objects").begin("Geometry", {FbxBinary::L(10), FbxBinary::S(std::string("g\0\1Geometry", 11)), FbxBinary::S("Mesh")});
    if (f == &bare) f->begin("Layer").end();
    else f->begin("Layer", {FbxBinary::I(0)}).end();
    f->end(true).end(true);
  }
  const std::string bare_file = bare.whole(), indexed_file = indexed.whole();
  const struct {
    const char* what;
    std::string bytes;
    bool sound;
  } cases[] = {
      {"a layer with its index", fbx_layer_text("  Layer: 0 {\n  }\n"), true},
      {"a layer without a value", fbx_layer_text("  Layer:\n"), false},
      {"a layer of braces alone", fbx_layer_text("  Layer: {\n  }\n"), false},
      {"a layer without a value as the geometry's last element", fbx_layer_text("  Layer:"), false},
      {"an element of the geometry without a value", fbx_layer_text("  GeometryVersion:\n"), true},
      {"a layer outside a geometry without a value", fbx_layer_text(nullptr) + "Layer: {\n}\n", true},
      {"a binary layer with its index", indexed_file, true},
      {"a binary layer without one", bare_file, false},
  };
  for (const auto& c : cases) {
    EXPECT(verdict_label(c.what, !c.sound),
           verdict_is(fbx_geometry_layers_sound, c.bytes, c.sound ? nullptr : "the geometry layer at byte ", " has no index"));
  }
  const std::string text = fbx_layer_text("  Layer:\n");
  const u64 at = reason_byte(fbx_geometry_layers_sound, text, "the geometry layer at byte ");
  const u64 binary_at = reason_byte(fbx_geometry_layers_sound, bare_file, "the geometry layer at byte ");
  EXPECT("the reason's byte is the layer's, text and binary",
         text.compare(at, 6, "Layer:") == 0 && bare_file.compare(binary_at + 12, 6, "\x05Layer") == 0);
  // Through the reader: the parser read the layer's index through a null token.
  TempDir temp;
  SceneFile scene;
  std::string why;
  for (const bool index : {false, true}) {
    const std::string path = temp.at(index ? "indexed.fbx" : "bare.fbx");
    mt::write_text(path, fbx_layer_text(index ? "  Layer: 0 {\n  }\n" : "  Layer:\n"));
    EXPECT(index ? "a geometry whose layer has its index reads" : "a geometry whose layer has none fails its read with the reason and one line",
           index ? scene_file_read(path.c_str(), scene, {}, &why) && scene.meshes.size() == 1
                 : read_refused(path, why, "the geometry layer at byte ") && why.find(" has no index") != std::string::npos);
  }
}

void scene_reader() {
  TempDir temp;
  mt::write_text(temp.at("room.obj"), mt::obj_cube("box", "room.mtl") + mt::obj_cube("crate", "", 4.0f));
  mt::write_text(temp.at("room.mtl"), mt::obj_material("wood"));
  SceneFile scene;
  const bool ok = scene_file_read(temp.at("room.obj").c_str(), scene);
  const i32 box = scene_find_node(scene, "box");
  const i32 crate = scene_find_node(scene, "crate");
  EXPECT("an OBJ with two objects reads as a root with two mesh nodes", ok && box > 0 && crate > 0 &&
                                                                            scene.nodes[0].parent == -1 &&
                                                                            scene.nodes[(u32)box].parent == 0 &&
                                                                            scene.nodes[0].children.size() == 2);
  bool triangles = ok && scene.meshes.size() == 2;
  for (const SceneMesh& m : scene.meshes) {
    triangles = triangles && m.indices.size() == 36 && m.normals.size() == m.positions.size() && !m.uvs[0].empty();
    for (u32 i : m.indices) triangles = triangles && i < m.positions.size();
    for (const glm::vec3& n : m.normals) triangles = triangles && std::fabs(glm::length(n) - 1.0f) < 1e-4f;
  }
  EXPECT("each cube comes as 12 triangles with unit normals and UVs, indices in range", triangles);
  bool wood = false;
  if (ok && box > 0 && !scene.nodes[(u32)box].meshes.empty()) {
    const SceneMesh& m = scene.meshes[scene.nodes[(u32)box].meshes[0]];
    wood = m.material < scene.materials.size() && scene.materials[m.material].name == "wood";
  }
  EXPECT("the material named by usemtl comes from the library beside the file", wood);

  // A line continuation before a line feed, or a carriage return and a line feed, joins lines.
  mt::write_text(temp.at("joined.obj"), "v 0 0 \\\n0\nv 1 0 \\\r\n0\nv 0 1 0\nf 1 2 3\n");
  SceneFile joined;
  EXPECT("line continuations before line ends the parser takes join the lines",
         scene_file_read(temp.at("joined.obj").c_str(), joined) && joined.meshes.size() == 1 &&
             joined.meshes[0].positions.size() == 3);
  // The same where a carriage return and its line feed stand on both sides of a piece's end.
  mt::write_text(temp.at("joined-late.obj"),
                 obj_backslash_at(kObjPiece - 2, "v 0 0 ", "\r\n0\nv 1 0 0\nv 0 1 0\nf 1 2 3\n"));
  SceneFile late;
  EXPECT("a line continuation whose line feed starts the file's second piece joins the lines",
         scene_file_read(temp.at("joined-late.obj").c_str(), late) && late.meshes.size() == 1 &&
             late.meshes[0].positions.size() == 3);

  // Normals are generated where the file has none.
  mt::write_text(temp.at("bare.obj"), "v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\n");
  SceneFile bare;
  EXPECT("a triangle without normals gets the face normal", scene_file_read(temp.at("bare.obj").c_str(), bare) &&
                                                               bare.meshes.size() == 1 && bare.meshes[0].normals.size() == 3 &&
                                                               std::fabs(bare.meshes[0].normals[0].z - 1.0f) < 1e-4f);
}

void scene_refusals() {
  TempDir temp;
  io::make_directory(temp.at("in").c_str());
  mt::write_text(temp.at("secret.mtl"), mt::obj_material("secret"));
  io::make_directory(temp.at("in-art").c_str());
  mt::write_text(temp.at("in-art/secret.mtl"), mt::obj_material("secret"));
  const std::string outside = temp.at("secret.mtl");
  struct Case {
    const char* what;
    std::string text;
    u64 max_bytes;
    const char* line;
  };
  const Case cases[] = {
      {"a library reached through \"..\" leaving the folder", mt::obj_cube("a", "../secret.mtl"), kSceneFileMaxBytes,
       "leaves the source's folder"},
      {"a library in a sibling sharing the folder's prefix", mt::obj_cube("a", "../in-art/secret.mtl"),
       kSceneFileMaxBytes, "leaves the source's folder"},
      {"a library named by an absolute path", mt::obj_cube("a", outside.c_str()), kSceneFileMaxBytes,
       "is an absolute path"},
      {"a file above the size cap", mt::obj_cube("a"), 64, "is larger than `64` bytes"},
      {"a face naming a vertex the file lacks", "v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 9\n", kSceneFileMaxBytes,
       "failed to read scene"},
      {"a file that is not a scene", "\x01\x02garbage", kSceneFileMaxBytes, "failed to read scene"},
      // The parser searches on for a line feed after these and cut its lines wrongly.
      {"a line continuation before a lone carriage return", std::string("mtllib \\\\\\\rabcdef\n"), kSceneFileMaxBytes,
       "refused: the line continuation at byte 9 is followed by a line end other than a line feed"},
      {"a line continuation before a zero byte", std::string("v 0 0 0\nv 1 0 0 \\\0\nv 0 1 0\nf 1 2 3\n", 30), kSceneFileMaxBytes,
       "refused: the line continuation at byte 16 is followed by"},
      {"a line continuation before a form feed", "v 0 0 0\\\f\n", kSceneFileMaxBytes, "refused: the line continuation at byte 7"},
      {"a line continuation ending the file after a carriage return", "v 0 0 0\\\r", kSceneFileMaxBytes,
       "refused: the line continuation at byte 7"},
      // Across the end of the file's first piece.
      {"a continuation ending the first piece, a lone carriage return after it",
       obj_backslash_at(kObjPiece - 1, "v 0 0 ", "\rx\n"), kSceneFileMaxBytes,
       "refused: the line continuation at byte 1048575 is followed by"},
      {"a carriage return ending the first piece, no line feed after it",
       obj_backslash_at(kObjPiece - 2, "v 0 0 ", "\rx\n"), kSceneFileMaxBytes,
       "refused: the line continuation at byte 1048574 is followed by"},
      {"a continuation in the second piece", obj_backslash_at(kObjPiece + 5, "v 0 0 ", "\f\n"), kSceneFileMaxBytes,
       "refused: the line continuation at byte 1048581 is followed by"},
  };
  for (const Case& c : cases) {
    const std::string path = temp.at("in/scene.obj");
    mt::write_text(path, c.text);
    LogCapture log(spdlog::level::err);
    SceneFile scene;
    SceneReadOptions options;
    options.max_bytes = c.max_bytes;
    const bool ok = scene_file_read(path.c_str(), scene, options);
    EXPECT(c.what, !ok && log.has(c.line) && scene.nodes.empty());
  }
  // A link inside the folder that leads out of it is refused as well, into the sibling too.
  const std::string link = temp.at("in/linked.mtl");
  if (symlink(outside.c_str(), link.c_str()) == 0 &&
      symlink("../in-art/secret.mtl", temp.at("in/art.mtl").c_str()) == 0) {
    for (const char* name : {"linked.mtl", "art.mtl"}) {
      mt::write_text(temp.at("in/scene.obj"), mt::obj_cube("a", name));
      LogCapture log(spdlog::level::err);
      SceneFile scene;
      EXPECT(std::string("a link leading out of the folder is refused: ") + name,
             !scene_file_read(temp.at("in/scene.obj").c_str(), scene) && log.has("leads out of the source's folder"));
    }
  } else {
    VORN_SKIP(kSuite, "a link leading out of the folder is refused", "symbolic links cannot be made here");
  }
  LogCapture log(spdlog::level::err);
  SceneFile missing;
  EXPECT("a missing file fails with its line",
         !scene_file_read(temp.at("in/none.obj").c_str(), missing) && log.has("failed to read scene"));
}

// A flat grid of w by h quads in the XY plane, as indexed streams.
void grid(MeshElementBuilder& b, render::MeshElement* e, u32 w, u32 h) {
  const u32 n = (w + 1) * (h + 1);
  mesh_builder_init(b, e, n);
  const float white[4] = {1, 1, 1, 1}, zero[4] = {0, 0, 0, 0};
  for (u32 y = 0; y <= h; ++y)
    for (u32 x = 0; x <= w; ++x) {
      const float uv[2] = {(float)x / w, (float)y / h};
      b.add_vertex({(float)x, (float)y, 0.0f}, white, uv, {0, 0, 1}, zero, zero);
    }
  for (u32 y = 0; y < h; ++y)
    for (u32 x = 0; x < w; ++x) {
      const u32 a = y * (w + 1) + x, c = a + w + 1;
      for (u32 i : {a, a + 1, c + 1, a, c + 1, c}) vn::array::push(e->indices, i);
    }
}

void attribute_step() {
  TempDir temp;
  mt::write_text(temp.at("cube.obj"), mt::obj_cube("cube"));
  SceneFile scene;
  if (!scene_file_read(temp.at("cube.obj").c_str(), scene) || scene.meshes.size() != 1) {
    EXPECT("the cube fixture reads", false);
    return;
  }
  {
    render::MeshElement e(vn::default_allocator());
    MeshElementBuilder b;
    mt::flatten(scene.meshes[0], &e, b);
    const u64 corners = e.indices.count;
    const u32 unique = mesh_builder_reindex(b);
    mesh_builder_simplify(b);
    mesh_builder_finish(b);
    const bool no_source = b.source_indices.count == 0;
    mesh_builder_release(b);
    u64 vertices = 0;
    EXPECT("the 36-corner cube welds to 24 vertices and keeps 36 indices",
           corners == 36 && unique == 24 && element_consistent(e, &vertices) && vertices == 24 && e.count == 36);
    EXPECT("bounds of the side-2 cube: centre 0, extent 1",
           glm::length(e.center) < 1e-5f && glm::length(e.extent - glm::vec3(1.0f)) < 1e-5f);
    EXPECT("a small element has 16-bit indices and no source indices",
           e.index_format == render::kMeshIndex16 && no_source);
  }
  // The index width follows the index count alone.
  struct Width {
    u64 count;
    u32 format;
  };
  for (Width w : {Width{65535, render::kMeshIndex16}, Width{65536, render::kMeshIndex32}}) {
    render::MeshElement e(vn::default_allocator());
    MeshElementBuilder b;
    mesh_builder_init(b, &e, 3);
    const float c[4] = {0, 0, 0, 0}, uv[2] = {0, 0};
    for (int i = 0; i < 3; ++i) b.add_vertex({(float)i, 0, 0}, c, uv, {0, 0, 1}, c, c);
    for (u64 i = 0; i < w.count; ++i) vn::array::push(e.indices, (u32)(i % 3));
    mesh_builder_finish(b);
    mesh_builder_release(b);
    EXPECT("65,535 indices are 16-bit, 65,536 are 32-bit", e.count == w.count && e.index_format == w.format);
  }
  // Simplification: ratio 0.5 on 3,000 indices aims at 1,500.
  struct Mode {
    const char* what;
    u8 mode;
    const char* warning;
  };
  const Mode modes[] = {
      {"plain simplification", kSimplifyPlain, nullptr},
      {"attribute-weighted simplification runs as plain after its warning", kSimplifyAttributes,
       "meshopt_simplifyWithAttributes"},
      {"sloppy simplification", kSimplifySloppy, nullptr},
  };
  for (const Mode& m : modes) {
    render::MeshElement e(vn::default_allocator());
    MeshElementBuilder b;
    b.simplify_ratio = 0.5f;
    b.simplify_error = 1.0f;
    b.mode = m.mode;
    grid(b, &e, 25, 20);
    LogCapture log(spdlog::level::info);
    mesh_builder_simplify(b);
    mesh_builder_finish(b);
    u64 vertices = 0;
    EXPECT(m.what, b.source_indices.count == 3000 && e.count < 3000 && e.count % 3 == 0 &&
                       log.has("in `3000` =>") && log.has("target count `1500`") &&
                       (!m.warning || log.has(m.warning)) && element_consistent(e, &vertices) &&
                       vertices == 26 * 21);
    mesh_builder_release(b);
  }
  {
    render::MeshElement e(vn::default_allocator());
    MeshElementBuilder b;
    grid(b, &e, 4, 4);
    std::vector<u32> before(e.indices.begin(), e.indices.end());
    mesh_builder_simplify(b);
    mesh_builder_finish(b);
    mesh_builder_release(b);
    // Fetch order: the first index is vertex 0 and each new vertex is the next number.
    u32 next = 0;
    bool fetch_order = true;
    for (u32 i : e.indices) {
      if (i > next) fetch_order = false;
      if (i == next) ++next;
    }
    EXPECT("ratio 0 keeps the count and the source indices empty but orders vertices by first use",
           e.count == before.size() && b.source_indices.count == 0 && fetch_order && element_consistent(e));
  }
}

void import_records() {
  vn::Allocator* a = vn::default_allocator();
  {
    MeshLevelSettings s(a);
    mesh_read_level_settings(assets::AssetView(), s);
    EXPECT("an invalid view gives the defaults",
           s.node == 0 && s.include_children && s.scale == 1.0 && s.uv_index == -1 && s.simplify_ratio == 0.0f &&
               std::fabs(s.simplify_error - 0.1f) < 1e-6f && s.mode == 0 && s.lock_border == 1 && s.weight_count == 0);
  }
  {
    MeshLevelSettings s(a);
    vn::array::push(s.ignore, mesh_id("*"));
    EXPECT("elements_ignore \"*\" skips every part, named or not",
           mesh_part_skipped(s, mesh_id("box"), 0) && mesh_part_skipped(s, 0, mesh_id("wood")) &&
               (!strings::initialized() || mesh_part_skipped(s, 0, 0)));
    MeshLevelSettings x(a);
    vn::array::push(x.excluded, mesh_id("wood"));
    vn::array::push(x.ignore, mesh_id("lod?_*"));
    EXPECT("exact names and globs skip by node or material name",
           mesh_part_skipped(x, mesh_id("box"), mesh_id("wood")) && !mesh_part_skipped(x, mesh_id("box"), mesh_id("stone")) &&
               (!strings::initialized() ||
                (mesh_part_skipped(x, mesh_id("lod1_rock"), 0) && !mesh_part_skipped(x, mesh_id("lod12_rock"), 0))));
  }
  {
    auto* set = (MeshMaterialParams*)vn::default_allocator()->allocate(sizeof(MeshMaterialParams), 8, __FILE__, __func__, __LINE__);
    memset(set, 0xAB, sizeof *set);
    set->count = 0;
    bool added = true;
    for (u32 i = 0; i < 257; ++i) {
      const float v[3] = {(float)i, 1.0f, 2.0f};
      added = mesh_material_add(*set, mesh_id("p"), kMaterialParamFloat3, v);
    }
    EXPECT("257 parameters keep 256 and the 257th is refused", set->count == 256 && !added);
    const ID32 id = mesh_id("wood.png");
    set->count = 1;
    mesh_material_add(*set, mesh_id("tex"), kMaterialParamId, &id);
    vn::Array<MeshMaterialParams> list(a, 8);
    mesh_material_append(list, *set);
    const MeshMaterialParam& f3 = list[0].params[0];
    const MeshMaterialParam& idp = list[0].params[1];
    const MeshMaterialParam& beyond = list[0].params[200];
    u32 id_back = 0;
    memcpy(&id_back, idp.value, 4);
    float f[4];
    memcpy(f, f3.value, 16);
    EXPECT("appending copies the bytes each kind uses, slots beyond the count too",
           list.count == 1 && list[0].count == 2 && f[0] == 0.0f && f[2] == 2.0f && f[3] == 0.0f && id_back == id &&
               idp.value[4] == 0 && beyond.kind == kMaterialParamFloat3 && beyond.value[12] == 0);
    vn::default_allocator()->deallocate(set);
  }
}

// Settings read from a mesh asset's level object.
void level_settings() {
  if (!blocks::initialized() || !strings::initialized()) {
    VORN_SKIP(kSuite, "level settings from a level object", "the typed data store is not running");
    return;
  }
  assets::testing::ScopedRegistry registry;
  const char* name = "vorn: asset/mesh.block";
  assets::testing::define_once(
      name, assets::testing::read_text(assets::testing::source_path("modules/vorn/assets/asset/mesh.block.vn")));
  blocks::BlockStruct b = blocks::has_block(mesh_id(name)) ? blocks::create(mesh_id(name)) : blocks::BlockStruct(0);
  if (!b) {
    EXPECT("the mesh block is defined", false);
    return;
  }
  const blocks::BlockInstance r = blocks::add(b, mesh_id("test: row"));
  const char* vn =
      "levels = [ { id = \"lod0\" node = \"box\" include_children = false scale = 0.5 uv_index = 1.9 "
      "elements_ignore = [\"*\"] simplify_ratio = 0.25 simplify_mode = \"sloppy\" simplify_lock_border = false "
      "simplify_weights = [ { attribute = \"uv\" } { attribute = \"normal\" weight = 2 } { attribute = \"a\" } "
      "{ attribute = \"b\" } { attribute = \"c\" } { attribute = \"d\" } ] } "
      "{ id = \"lod1\" simplify_sloppy = true } { id = \"lod2\" simplify_mode = \"attributes\" } ]";
  blocks::parse_fields_vn_text(b, r, vn, strlen(vn));
  const assets::AssetView mesh(b, r);
  MeshLevelSettings s0(vn::default_allocator()), s1(vn::default_allocator()), s2(vn::default_allocator());
  mesh_read_level_settings(mesh.object(mesh_id("levels"), 0), s0);
  mesh_read_level_settings(mesh.object(mesh_id("levels"), 1), s1);
  mesh_read_level_settings(mesh.object(mesh_id("levels"), 2), s2);
  EXPECT("a level's fields are read, the UV set truncated and six weights cut to four",
         s0.node == mesh_id("box") && !s0.include_children && s0.scale == 0.5 && s0.uv_index == 1 &&
             s0.ignore.count == 1 && std::fabs(s0.simplify_ratio - 0.25f) < 1e-6f && s0.mode == 2 && s0.lock_border == 0 &&
             s0.weight_count == 4 && s0.weights[0].attribute == mesh_id("uv") && s0.weights[0].weight == 1.0f &&
             s0.weights[1].weight == 2.0f && s0.weights[3].attribute == mesh_id("b"));
  EXPECT("simplify_sloppy selects mode 2 without a mode, \"attributes\" selects mode 1",
         s1.mode == 2 && s2.mode == 1 && s1.node == 0);
  blocks::destroy(b);
}

}  // namespace

static void register_mesh_import() {
  vorn::test::register_test("mesh.import", "the scene-file reader", scene_reader);
  vorn::test::register_test("mesh.import", "refused scene files", scene_refusals);
  vorn::test::register_test("mesh.import", "FBX model links checked before the parser", fbx_links);
  vorn::test::register_test("mesh.import", "FBX array claims checked before the parser", fbx_arrays);
  vorn::test::register_test("mesh.import", "FBX checks held to the bytes left", fbx_lengths);
  vorn::test::register_test("mesh.import", "FBX deformer links checked before the parser", fbx_deformer_links);
  vorn::test::register_test("mesh.import", "FBX nesting checked before the parser", fbx_nesting);
  vorn::test::register_test("mesh.import", "FBX video contents checked before the parser", fbx_contents);
  vorn::test::register_test("mesh.import", "FBX model property types checked before the parser", fbx_model_properties);
  vorn::test::register_test("mesh.import", "FBX geometry layers checked before the parser", fbx_geometry_layers);
  vorn::test::register_test("mesh.import", "the attribute step", attribute_step);
  vorn::test::register_test("mesh.import", "import records", import_records);
  vorn::test::register_test("mesh.import", "level settings", level_settings);
}
VORN_TEST_REGISTRAR(register_mesh_import);

}}  // namespace VORN_UNIT
