// "render.computes": compute definitions, their slots and shared blocks, redefinition,
// refusals and removal.

#include <string>

#include "core/runtime/render/vorn.render.basis.tests.h"
#include "core/runtime/test/vorn.test.h"
#include "core/runtime/test/vorn.test.support.h"

namespace { namespace VORN_UNIT {

VORN_TEST_SUITE("render.computes");

namespace {

using namespace vorn;
using namespace vorn::render;
using namespace vorn::render::test;

void compute_definitions() {
  RecordingRenderer f(false);
  load_basis_fixture();
  std::vector<u8> block_bytes = shared_block_bytes();
  const ID32 kBlock = fixture_id("test: material_input/shared");
  define_material_input_block(kBlock, block_bytes.data(), block_bytes.size());
  vn::Array<MaterialInputBlock> shared(f.r->_allocator, 4);
  vn::array::push(shared, get_material_input_block(kBlock));
  const ID32 kName = fixture_id("test: compute/blur");
  u64 pair = (u64)kBasisLib | ((u64)core::id32("cs") << 32);
  EXPECT("the compute is defined", define_compute(kName, pair, &shared));
  const ComputeData* c = compute_data(kName);
  const MaterialInputBlockData* b = material_input_block(shared.items[0]);
  EXPECT("Frame takes no slot; the storage buffer takes 3, the shared block 4 with its buffer",
         c && c->slots.count == 2 && c->slots.items[0].slot == 3 && c->slots.items[0].buffer == 0 && c->bindings.count >= 2 &&
             c->bindings.items[0].buffer_kind == 2 && c->slots.items[1].slot == 4 && b &&
             c->slots.items[1].buffer == b->buffer && c->bindings.items[1].shared == 1);
  EXPECT("the device made a compute state for the pair", c && c->state != 0 && f.device.compute_states.count(pair) == 1 &&
                                                             c->library == kBasisLib && c->function == core::id32("cs"));
  EXPECT("a redefinition replaces the entry", define_compute(kName, pair, nullptr) && compute_data(kName) != nullptr &&
                                                  compute_data(kName)->slots.items[1].buffer == 0);
  vorn::test::LogCapture log(spdlog::level::err);
  EXPECT("a missing function is refused with a line naming it",
         !define_compute(fixture_id("test: compute/none"), (u64)kBasisLib | ((u64)core::id32("nope") << 32), nullptr) &&
             compute_data(fixture_id("test: compute/none")) == nullptr && fixture_lines(log.text(), "no function").size() == 1);
  EXPECT("a missing library is refused",
         !define_compute(fixture_id("test: compute/none"), (u64)fixture_id("test: shader/missing"), nullptr));
  EXPECT("undefine frees the current record", undefine_compute(kName) && compute_data(kName) == nullptr);
  EXPECT("undefine of an unknown name is refused", !undefine_compute(kName));
}

void register_compute_tests() {
  vorn::test::register_test("render.computes", "compute definitions", compute_definitions);
}
VORN_TEST_REGISTRAR(register_compute_tests);

}  // namespace

}}  // namespace VORN_UNIT
