// "render.basis_builds": asynchronous basis builds on task workers drained by the waits,
// redefinition while building, library reloads, and the stage libraries a build is handed.

#include <string>
#include <vector>

#include "core/runtime/render/vorn.render.basis.tests.h"
#include "core/runtime/test/vorn.test.h"
#include "core/runtime/test/vorn.test.support.h"

namespace { namespace VORN_UNIT {

VORN_TEST_SUITE("render.basis_builds");

namespace {

using namespace vorn;
using namespace vorn::render;
using namespace vorn::render::test;

void asynchronous_builds() {
  FixtureTasks tasks_scope;
  RecordingRenderer f(false);
  load_basis_fixture();

  MaterialBasis inline_basis = define_basis_from(fixture_id("test: basis/inline"), basis_desc());
  EXPECT("an inline definition is ready when it returns and leaves nothing in flight",
         basis_ready(inline_basis) && basis_in_flight() == 0 &&
             f.device.render_state_ready(basis_data(inline_basis)->state));
  i32 inline_pipelines = f.device.render_state_pipeline_count(basis_data(inline_basis)->state);

  MaterialBasis no_cap = define_basis(fixture_id("test: basis/nocap"), basis_desc(), true);
  EXPECT("without the device capability an asynchronous definition builds inline", basis_ready(no_cap));

  f.device.set_capability(core::id32("async_render_state"), true);
  const char* names[] = {"test: basis/a0", "test: basis/a1", "test: basis/a2", "test: basis/a3"};
  std::vector<MaterialBasis> handles;
  vorn::test::LogCapture log(spdlog::level::info);
  for (const char* n : names) handles.push_back(define_basis(fixture_id(n), basis_desc(), true));
  bool queued = true;
  for (MaterialBasis h : handles) queued = queued && h && basis_data(h)->state != 0 && !basis_ready(h);
  EXPECT("queued bases have a state and are not ready before a poll", queued);
  EXPECT("the four queued builds count as unpublished until a poll", basis_unpublished() == 4);
  EXPECT("no bases-ready line before the builds are published", fixture_lines(log.text(), "bases ready").empty());
  basis_wait_all();
  bool ready = basis_in_flight() == 0;
  for (size_t i = 0; i < handles.size(); ++i) {
    BasisData* d = basis_data(handles[i]);
    ready = ready && d && d->state_ready && f.device.render_state_ready(d->state) &&
            basis_ready(material::alt_of(fixture_id(names[i]), 0)) &&
            f.device.render_state_pipeline_count(d->state) == inline_pipelines;
  }
  EXPECT("after the wait every basis is ready with as many pipelines as an inline build", ready && inline_pipelines > 0);
  EXPECT("after the wait none is unpublished", basis_unpublished() == 0);
  std::vector<std::string> ready_lines = fixture_lines(log.text(), "bases ready after");
  EXPECT("one bases-ready line counts the burst", ready_lines.size() == 1 && ready_lines[0].find("/ 4 bases ready") !=
                                                                                std::string::npos);
  basis_poll();
  EXPECT("a later poll writes no second line", fixture_lines(log.text(), "bases ready after").size() == 1);

  // Redefining a basis that is still building waits for that build first.
  MaterialBasis r1 = define_basis(fixture_id("test: basis/a0"), basis_desc(), true);
  backend::RenderState state = basis_data(r1)->state;
  MaterialBasis r2 = define_basis(fixture_id("test: basis/a0"), basis_desc(), true);
  EXPECT("a redefinition while building keeps the handle and the state", r1 == handles[0] && r2 == r1 &&
                                                                             basis_data(r2)->state == state);
  basis_wait_all();
  EXPECT("both builds ran, one after the other, and the basis is ready",
         f.device.state_record(state)->builds == 3 && basis_ready(r2) && basis_in_flight() == 0);

  backend::RenderState reserved = 0;
  f.device.render_state_reserve(&reserved, backend::RenderStateInfo{});
  EXPECT("a reserved state that was never built has no pipelines and is not ready",
         reserved != 0 && f.device.render_state_pipeline_count(reserved) == 0 && !f.device.render_state_ready(reserved));

  vorn::test::LogCapture reload(spdlog::level::info);
  u32 before = f.device.state_record(basis_data(inline_basis)->state)->builds;
  i32 rebuilt = reload_shader_library(kBasisLib);
  EXPECT("a library reload rebuilds every basis that uses it",
         rebuilt == 6 && f.device.state_record(basis_data(inline_basis)->state)->builds == before + 1 &&
             fixture_lines(reload.text(), "rebuilt 6 material(s)").size() == 1 && basis_ready(inline_basis));
}

// The device build is handed each stage's own library, inline and on a worker, and no
// geometry library when the basis has no geometry stage.
void stage_libraries_reach_the_build() {
  FixtureTasks tasks_scope;
  RecordingRenderer f(false);
  load_basis_fixture();
  const ID32 fragment_lib = fixture_id("test: shader/basis.fragment");
  const ID32 geometry_lib = fixture_id("test: shader/basis.geometry");
  define_library_bytes(fragment_lib, basis_library_bytes());
  define_library_bytes(geometry_lib, basis_library_bytes());
  f.device.set_capability(core::id32("async_render_state"), true);
  struct Row {
    const char* name;
    bool async;
    bool geometry;
  };
  const Row rows[] = {{"test: basis/libs.inline", false, true},
                      {"test: basis/libs.async", true, true},
                      {"test: basis/libs.inline.nogs", false, false},
                      {"test: basis/libs.async.nogs", true, false}};
  for (const Row& row : rows) {
    backend::RenderStateDesc d = basis_desc();
    d.fragment.library = fragment_lib;
    if (row.geometry) d.geometry = {geometry_lib, core::id32("plain_fs")};
    MaterialBasis h = define_basis(fixture_id(row.name), d, row.async);
    basis_wait_all();
    BasisData* data = basis_data(h);
    auto* rec = data ? f.device.state_record(data->state) : nullptr;
    const ZEDELibrary* want[3] = {zede_library(kBasisLib), zede_library(fragment_lib),
                                  row.geometry ? zede_library(geometry_lib) : nullptr};
    EXPECT(std::string(row.name) + ": the build got the vertex, fragment and geometry libraries",
           rec && rec->builds == 1 && want[0] && want[1] && want[0] != want[1] && rec->libraries[0] == want[0] &&
               rec->libraries[1] == want[1] && rec->libraries[2] == want[2]);
    EXPECT(std::string(row.name) + ": the record names the geometry stage it has",
           data && data->geometry.library == (row.geometry ? geometry_lib : 0u) &&
               data->geometry.function == (row.geometry ? core::id32("plain_fs") : 0u));
  }
  // A rebuild after a reload of the geometry library hands the build all three again.
  MaterialBasis h = get_basis(fixture_id("test: basis/libs.inline"));
  backend::RenderState state = basis_data(h) ? basis_data(h)->state : 0;
  reload_shader_library(geometry_lib);
  auto* rec = f.device.state_record(state);
  EXPECT("a rebuild hands the build each stage's library",
         rec && rec->builds == 2 && rec->libraries[0] == zede_library(kBasisLib) &&
             rec->libraries[1] == zede_library(fragment_lib) && rec->libraries[2] == zede_library(geometry_lib));
  // A geometry stage naming a library and no function is absent.
  backend::RenderStateDesc d = basis_desc();
  d.geometry = {geometry_lib, 0};
  MaterialBasis absent = define_basis_from(fixture_id("test: basis/libs.nofunction"), d);
  EXPECT("a geometry library without a function defines the basis without a geometry stage",
         basis_data(absent) && basis_data(absent)->geometry.library == 0 &&
             f.device.state_record(basis_data(absent)->state)->libraries[2] == nullptr);
}

void register_basis_build_tests() {
  vorn::test::register_test("render.basis_builds", "asynchronous builds drain", asynchronous_builds);
  vorn::test::register_test("render.basis_builds", "each stage's library reaches the build",
                            stage_libraries_reach_the_build);
}
VORN_TEST_REGISTRAR(register_basis_build_tests);

}  // namespace

}}  // namespace VORN_UNIT
