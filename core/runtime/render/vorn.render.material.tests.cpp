// "render.materials": materials made from the fixture basis on the recording device (own
// buffers and value copies, writes reaching the buffer, destruction), creation by name and alt,
// alt switches, clones, and the material instance file with its refusals.

#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "core/runtime/render/vorn.render.basis.testing.h"
#include "core/runtime/render/vorn.render.input.buffer.h"
#include "core/runtime/render/vorn.render.material.h"
#include "core/runtime/render/vorn.render.material_file.h"
#include "core/runtime/vorn.test.h"
#include "core/runtime/vorn.test.support.h"

namespace {

using namespace vorn;
using namespace vorn::render;
using namespace vorn::render::test;

void mat_check(const std::string& description, bool ok, const char* expression, int line) {
  vorn::test::check("render.materials", description.c_str(), expression, ok, __FILE__, line);
}
#define MAT_CHECK(description, expr) mat_check((description), static_cast<bool>(expr), #expr, __LINE__)

size_t mat_lines_with(const std::string& text, const std::string& marker) {
  size_t n = 0;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) n += line.find(marker) != std::string::npos;
  return n;
}

ID32 mat_id(const char* text) { return strings::initialized() ? strings::add(text) : core::hash_32(text, strlen(text)); }

std::vector<f32> mat_floats(const MaterialInput* in) {
  std::vector<f32> out;
  if (!in || !in->values) return out;
  for (u32 i = 0; i < in->element_size / 4 * material_input_elements(*in); ++i) {
    f32 v;
    memcpy(&v, in->values + i * 4, 4);
    out.push_back(v);
  }
  return out;
}

// The four floats at a field ("input.field") of an input buffer's row 0 as the device holds them.
std::vector<f32> mat_buffer_float4(backend::DeviceRecording& device, InputBuffer buffer, const char* full) {
  std::vector<f32> out;
  auto* store = device.input_store(buffer);
  if (!store) return out;
  for (const InputField& fl : store->vars) {
    if (fl.full_name == core::hash_32(full, strlen(full))) {
      out.resize(4);
      memcpy(out.data(), store->ring.source.items + fl.offset, 16);
    }}
  return out;
}

struct MatFixture {
  RecordingRenderer f{false};
  MaterialBasis basis = 0;
  MaterialInputBlock block = 0;
  MatFixture() {
    load_basis_fixture();
    std::vector<u8> bytes = shared_block_bytes();
    define_material_input_block(mat_id("test: material_input/shared"), bytes.data(), bytes.size());
    block = get_material_input_block(mat_id("test: material_input/shared"));
    backend::RenderStateDesc d = basis_desc();
    d.blocks[0] = block;
    d.block_count = 1;
    basis = define_basis_from(mat_id("test: basis/mat"), d);
  }
};

// "VORNMATI" bytes: header, then the given records.
MatBytes mat_instance(ID32 basis, u32 source, u32 back, u32 front, i32 count) {
  MatBytes m;
  m.raw("VORNMATI", 8).u(basis).u(source).u(back).u(front).u((u32)count);
  return m;
}

// ---------------------------------------------------------------------------

void materials_from_a_basis() {
  RenderLeakWatch watch;
  {
    MatFixture x;
    BasisData* b = basis_data(x.basis);
    MAT_CHECK("the fixture basis is defined", b != nullptr);
    if (!b) return;
    Material warm = 0;  // grows the pool once, so that what follows compares like with like
    create_material_from_basis(warm, *x.f.r, x.basis);
    Material warm2 = 0;
    create_material_from_basis(warm2, *x.f.r, x.basis);
    material::destroy(warm);
    material::destroy(warm2);
    size_t live = watch.live->size();
    u32 buffers = x.f.device.live_input_buffers();
    Material m = 0, n = 0;
    create_material_from_basis(m, *x.f.r, x.basis);
    create_material_from_basis(n, *x.f.r, x.basis);
    MaterialData* md = material::data(m);
    MaterialData* nd = material::data(n);
    MAT_CHECK("two live materials", m && n && m != n && md && nd && material::valid(m));
    if (!md || !nd) return;
    bool same_inputs = md->inputs.count == b->inputs.count;
    for (u64 i = 0; same_inputs && i < b->inputs.count; ++i) {
      const MaterialInput& mi = md->inputs.items[i];
      const MaterialInput& bi = b->inputs.items[i];
      same_inputs = mi.name == bi.name && mi.type == bi.type && mi.count == bi.count && mi.values != bi.values &&
                    memcmp(mi.values, bi.values, (size_t)bi.element_size * material_input_elements(bi)) == 0;
    }
    MAT_CHECK("every basis input in order, with its own copy of the values", same_inputs);
    bool own = md->slots.count == b->slots.count && md->slots.count == 4;
    for (u64 i = 0; own && i < md->slots.count; ++i) {
      InputBuffer mb = md->slots.items[i].buffer, nb = nd->slots.items[i].buffer;
      own = md->bindings.items[i].shared ? (mb == b->slots.items[i].buffer && mb == nb && mb != 0)
                                          : (mb != 0 && nb != 0 && mb != nb && b->slots.items[i].buffer == 0);
    }
    MAT_CHECK("each material owns a buffer per unshared slot and shares the block's", own);
    MAT_CHECK("one new buffer per unshared slot and material", x.f.device.live_input_buffers() == buffers + 6);

    MaterialInput* tint = material::find_input(m, core::id32("tint"));
    MAT_CHECK("the input is bound to its block's buffer with the values written",
              tint && tint->buffer != 0 &&
                  mat_buffer_float4(x.f.device, tint->buffer, "surface.tint") == std::vector<f32>({1, 0.5f, 0.25f, 1}));
    f32 red[4] = {1, 0, 0, 0.5f};
    if (tint) material_input_write(*tint, red);
    MAT_CHECK("a write changes the copy and the buffer, not the basis or the other material",
              tint && mat_floats(tint) == std::vector<f32>({1, 0, 0, 0.5f}) &&
                  mat_buffer_float4(x.f.device, tint->buffer, "surface.tint") == std::vector<f32>({1, 0, 0, 0.5f}) &&
                  mat_floats(material::find_input(n, core::id32("tint"))) == std::vector<f32>({1, 0.5f, 0.25f, 1}));
    MaterialInput none;
    material_input_write(none, red);
    MAT_CHECK("an input of no type takes nothing", none.values == nullptr);
    MAT_CHECK("an absent input is not found", material::find_input(m, core::id32("nothing")) == nullptr);

    material::destroy(m);
    material::destroy(n);
    MAT_CHECK("destruction frees the buffers and the records",
              !material::valid(m) && material::find_input(m, core::id32("tint")) == nullptr &&
                  x.f.device.live_input_buffers() == buffers && watch.live->size() == live);
    material::destroy(m);
    MAT_CHECK("a stale handle changes nothing", parray<MaterialData*>::size(x.f.r->_materials) == 0 &&
                                                    x.f.device.live_input_buffers() == buffers);
    Material kept = 0;
    create_material_from_basis(kept, *x.f.r, x.basis);
    MAT_CHECK("a material left at shutdown", material::valid(kept));
  }
  MAT_CHECK("shutdown frees live materials", watch.sites().empty());
}

void creation_by_name_and_alts() {
  MatFixture x;
  const ID32 kBase = mat_id("test: basis/base");
  const ID32 kDark = mat_id("dark");
  const ID32 kDerived = mat_id("test: basis/base.alt.dark");
  backend::RenderStateDesc base = basis_desc();
  base.replace[backend::kBasisReplaces] = {kDark, kDerived};
  base.alt_count = 1;
  MaterialBasis b = define_basis_from(kBase, base);
  backend::RenderStateDesc alt = basis_desc("vs", "plain_fs");
  alt.origin = kBase;
  MaterialBasis a = define_basis_from(kDerived, alt);

  Material m = 0, dark = 0, lost = 77;
  material::create(m, kBase, 0);
  material::create(dark, kBase, kDark);
  MAT_CHECK("by name and by alt", material::data(m) && material::data(m)->basis == b && material::data(dark) &&
                                      material::data(dark)->basis == a);
  {
    vorn::test::LogCapture log(spdlog::level::err);
    material::create(lost, mat_id("test: basis/none"), 0);
    MAT_CHECK("an unknown basis gives 0 with one line",
              lost == 0 && mat_lines_with(log.text(), "create from basis failed! basis `test: basis/none` isn't found?") == 1);
    Material none = 5;
    create_material_from_basis(none, *x.f.r, 0);
    MAT_CHECK("a dead basis handle gives 0 with a line, no abort",
              none == 0 && mat_lines_with(log.text(), "cannot create a material") == 1);
  }
  MAT_CHECK("the default material is the renderer's fallback", get_default_material() == x.f.r->_fallback_material);

  // Switching among alts.
  MaterialInput* tint = material::find_input(m, core::id32("tint"));
  f32 green[4] = {0, 1, 0, 1};
  if (tint) material_input_write(*tint, green);
  struct SwitchCase {
    const char* what;
    Material material;
    MaterialBasis to;
    bool result;
    MaterialBasis after;
    const char* line;
  };
  const SwitchCase kSwitchCases[] = {
      {"to the current basis: true without work", m, b, true, b, nullptr},
      {"to an alt of the same base", m, a, true, a, nullptr},
      {"back to the base", m, b, true, b, nullptr},
      {"to an unrelated basis: refused with a warning", m, x.basis, false, b,
       "set basis `test: basis/mat` is not an alt of `test: basis/base`, ignoring"},
      {"to a dead basis", m, 0x7fffffu, false, b, nullptr},
      {"for a dead material", 0x00abcdefu, a, false, 0, nullptr},
  };
  for (const SwitchCase& c : kSwitchCases) {
    vorn::test::LogCapture log(spdlog::level::warn);
    bool got = material::set_basis(c.material, c.to);
    MaterialData* d = material::data(c.material);
    MAT_CHECK(c.what, got == c.result && (d ? d->basis : 0) == c.after &&
                          (c.line ? mat_lines_with(log.text(), c.line) == 1 : log.text().empty()));
  }
  MAT_CHECK("the values and bindings survive the switches",
            tint && mat_floats(tint) == std::vector<f32>({0, 1, 0, 1}) && tint->buffer != 0 &&
                mat_buffer_float4(x.f.device, tint->buffer, "surface.tint") == std::vector<f32>({0, 1, 0, 1}));
}

void clones() {
  MatFixture x;
  Material src = 0, copy = 0;
  create_material_from_basis(src, *x.f.r, x.basis);
  material::set_stencil_references(src, 3, 9);
  material::set_source_id(src, 1234);
  f32 blue[4] = {0, 0, 1, 1};
  f32 rough = 0.875f;
  if (MaterialInput* t = material::find_input(src, core::id32("tint"))) material_input_write(*t, blue);
  if (MaterialInput* r = material::find_input(src, core::id32("rough"))) material_input_write(*r, &rough);
  material_clone(copy, src);
  MaterialData* s = material::data(src);
  MaterialData* c = material::data(copy);
  MAT_CHECK("the clone is a new live material", c && s && copy != src);
  if (!c || !s) return;
  MAT_CHECK("it keeps the stencil references, the source id and the basis",
            c->stencil_back == 3 && c->stencil_front == 9 && c->source_id == 1234 && c->basis == s->basis);
  bool fresh = c->slots.count == s->slots.count;
  for (u64 i = 0; fresh && i < c->slots.count; ++i)
    fresh = c->bindings.items[i].shared ? c->slots.items[i].buffer == s->slots.items[i].buffer
                                        : c->slots.items[i].buffer != s->slots.items[i].buffer && c->slots.items[i].buffer;
  MAT_CHECK("its unshared buffers are new ones", fresh);
  MaterialInput* ct = material::find_input(copy, core::id32("tint"));
  MAT_CHECK("it has the source's values, in its own buffer",
            ct && mat_floats(ct) == std::vector<f32>({0, 0, 1, 1}) &&
                mat_floats(material::find_input(copy, core::id32("rough"))) == std::vector<f32>({0.875f}) &&
                ct->buffer != material::find_input(src, core::id32("tint"))->buffer &&
                mat_buffer_float4(x.f.device, ct->buffer, "surface.tint") == std::vector<f32>({0, 0, 1, 1}));
  f32 white[4] = {1, 1, 1, 1};
  material_input_write(*ct, white);
  MAT_CHECK("writing the clone leaves the source alone",
            mat_floats(material::find_input(src, core::id32("tint"))) == std::vector<f32>({0, 0, 1, 1}));
  Material dead = 9;
  {
    vorn::test::LogCapture log(spdlog::level::err);
    material_clone(dead, 0x00abcdefu);
    MAT_CHECK("cloning a dead handle gives 0 with a line", dead == 0 && mat_lines_with(log.text(), "cannot clone") == 1);
  }
}

void instance_files() {
  RenderLeakWatch watch;
  MatFixture x;
  const ID32 kBasisName = mat_id("test: basis/mat");
  MatBytes good = mat_instance(kBasisName, 4321, 7, 8, 3);
  good.input("tint", MaterialInputType::float4, 0).f(0.5f).f(0.25f).f(0.125f).f(1);
  good.input("ghost", MaterialInputType::float1, 0).f(3);
  good.input("rough", MaterialInputType::float4, 0).f(1).f(2).f(3).f(4);  // another type: ignored
  Material m = 0;
  load_material_instance(m, good.b.data(), good.b.size());
  MaterialData* d = material::data(m);
  MAT_CHECK("the fixture loads", d && d->basis == x.basis);
  if (!d) return;
  MAT_CHECK("with its stencil references and source id",
            d->stencil_back == 7 && d->stencil_front == 8 && d->source_id == 4321);
  MaterialInput* tint = material::find_input(m, core::id32("tint"));
  MAT_CHECK("its values reach the input and its buffer",
            mat_floats(tint) == std::vector<f32>({0.5f, 0.25f, 0.125f, 1}) &&
                mat_buffer_float4(x.f.device, tint->buffer, "surface.tint") == std::vector<f32>({0.5f, 0.25f, 0.125f, 1}));
  MAT_CHECK("records of unknown inputs or another type are ignored",
            mat_floats(material::find_input(m, core::id32("rough"))) == std::vector<f32>({0.5f}) &&
                material::find_input(m, core::id32("ghost")) == nullptr);

  i32 pool = parray<MaterialData*>::size(x.f.r->_materials);
  size_t live = watch.live->size();
  struct RefusedFile {
    std::string what;
    std::vector<u8> bytes;
    const char* line;
  };
  std::vector<RefusedFile> refused;
  {
    std::vector<u8> bad = good.b;
    bad[7] = 'b';
    refused.push_back({"another magic", bad, "(magic)"});
  }
  refused.push_back({"129 inputs", mat_instance(kBasisName, 0, 0, 0, 129).b, "too many inputs"});
  refused.push_back({"a negative count", mat_instance(kBasisName, 0, 0, 0, -1).b, "a negative input count"});
  {
    MatBytes m2 = mat_instance(kBasisName, 0, 0, 0, 1);
    m2.input("tint", MaterialInputType::float4, 0).f(1).f(1).f(1).f(1).u(0);
    refused.push_back({"bytes after the last input", m2.b, "bytes after the last input"});
  }
  {
    MatBytes m2 = mat_instance(kBasisName, 0, 0, 0, 1);
    m2.input("tint", MaterialInputType::float4, 2).f(1).f(1).f(1).f(1).f(1).f(1).f(1).f(1);
    m2.b.resize(m2.b.size() - 4);
    refused.push_back({"an element run past the end", m2.b, "instance file refused"});
  }
  refused.push_back({"an unknown basis", mat_instance(mat_id("test: basis/none"), 0, 0, 0, 0).b,
                     "create from basis failed! basis `test: basis/none` isn't found?"});
  for (size_t cut = 0; cut < good.b.size(); cut += (cut < 32 ? 1 : 4))
    refused.push_back({"cut at " + std::to_string(cut), std::vector<u8>(good.b.begin(), good.b.begin() + (long)cut),
                       "instance file refused"});
  for (const RefusedFile& c : refused) {
    vorn::test::LogCapture log(spdlog::level::err);
    Material got = 99;
    load_material_instance(got, c.bytes.empty() ? (const u8*)"" : c.bytes.data(), c.bytes.size());
    MAT_CHECK(c.what + ": refused with one error line, nothing made or kept",
              got == 0 && mat_lines_with(log.text(), "vorn / render / material /") == 1 &&
                  mat_lines_with(log.text(), c.line) == 1 && parray<MaterialData*>::size(x.f.r->_materials) == pool &&
                  watch.live->size() == live);
  }
  Material none = 1;
  {
    vorn::test::LogCapture log(spdlog::level::err);
    load_material_instance(none, nullptr, 40);
    MAT_CHECK("null bytes are refused", none == 0 && mat_lines_with(log.text(), "no bytes") == 1);
  }
}

void register_material_tests() {
  vorn::test::register_test("render.materials", "materials from a basis", materials_from_a_basis);
  vorn::test::register_test("render.materials", "creation by name, alts and switches", creation_by_name_and_alts);
  vorn::test::register_test("render.materials", "clones", clones);
  vorn::test::register_test("render.materials", "material instance files", instance_files);
}

}  // namespace

VORN_TEST_REGISTRAR(register_material_tests);
