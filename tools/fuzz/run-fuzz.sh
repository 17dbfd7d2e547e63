#!/usr/bin/env bash
# Builds one libFuzzer target with clang (AddressSanitizer + UndefinedBehaviorSanitizer) and runs
# it for a given time. Not part of the default build.
#
#   tools/fuzz/run-fuzz.sh <target> [seconds=60] [extra libFuzzer flags...]
#   tools/fuzz/run-fuzz.sh --list          the targets
#   tools/fuzz/run-fuzz.sh --build <target>...   build only
#   tools/fuzz/run-fuzz.sh --build-all     build (link) every program, the shader compiler's too;
#                                          fails on the first that does not (CI runs this)
#   tools/fuzz/run-fuzz.sh --programs      each target's program and the variable that picks
#                                          its reader (read by CMake for the seed runs)
#   tools/fuzz/run-fuzz.sh --all [minutes=3] [at once=4]
#                                          build every program (the shader compiler's too), then
#                                          run each for the minutes given from its corpus, that
#                                          many at once, and report each program's end; fails
#                                          when one faulted (docs/fuzz.md, "Longer runs")
#
# Everything goes to build-fuzz/: objects (shared between targets, rebuilt by ninja when a
# source or a header changes), the programs, each target's growing corpus (corpus/<target>;
# the seeds in tools/fuzz/<target>-corpus are read only), crashes (crashes/<target>/) and the
# log of the last run (logs/<target>.log, whose last lines give runs and coverage).
# Set FUZZ_JOBS for ninja's parallel compiles (4 by default), CC_FUZZ/CXX_FUZZ for compilers,
# FUZZ_OPT for the optimisation and debug flags ("-g -O1" by default; the test command's link
# check builds with "-O0 -g0", which links the same symbols in a fraction of the compile time),
# FUZZ_OUT for another folder than build-fuzz/ (the link check's own, so its objects never mix
# with a fuzzing run's), FUZZ_LINK_ONLY=1 for programs compiled without instrumentation (the
# link check's: they link as the fuzzing ones do, but find nothing when run), FUZZ_NO_BUILD=1
# to run a program built before without building it (--all's runs, side by side).
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
out="${FUZZ_OUT:-$root/build-fuzz}"
# The program table alone needs no library (CMake reads it at configure time).
if [ "${1:-}" = --programs ]; then pkg-config() { :; }; fi

# --- targets: program, sources (beside the fuzz entry), libraries, extra libFuzzer flags ---------
# The threads too: the VN reader runs a deep document on a thread of its own (core/runtime/core/vorn.stack.h).
base="core/runtime/core/vn/memory.cpp core/runtime/core/vn/str.cpp core/runtime/core/vn/assert.cpp
      core/runtime/core/vorn.callstack.cpp core/runtime/strings/vorn.strings.intern.cpp core/runtime/core/vorn.thread.cpp"
support="tools/fuzz/fuzz_support.cpp"
declare -A program sources libs flags
# The shader compiler's programs: built and run by a script of their own (its grammar is
# generated first), which takes these arguments for each.
zede_targets=(zede zede-backend zede-cli)
declare -A zede_args=([zede]="" [zede-backend]=back-ends [zede-cli]=cli)
program[zede]=zede_fuzz
program[zede-backend]=zede_backend_fuzz
program[zede-cli]=zede_cli_fuzz
# Leaks allocated inside the system libraries listed there are not ours to free.
fuzz_lsan="suppressions=$root/tools/fuzz/lsan.supp${LSAN_OPTIONS:+:$LSAN_OPTIONS}"
targets=(vn blocks-binary blocks-text ply ktx image compress zip regex settings audio script text aseprite render-data
  markup mpeg exe debugger geometry shader-library font material-block
  material-instance basis-file)

program[vn]=vn_fuzz
sources[vn]="tools/fuzz/vn_fuzz.cpp core/runtime/vn/vorn.vn.cpp $base"
# Long tokens and deep nesting need inputs longer than libFuzzer grows by itself.
flags[vn]="-max_len=65536 -len_control=0"

# The curve kit from shapes/ (blocks hold curve fields), not the BVH; no asset registry runs.
shapes_sources="$(cd "$root" && ls core/runtime/shapes/*.cpp | grep -v -e '\.tests\.cpp$' -e '/vorn\.bvh' | tr '\n' ' ')
  tools/fuzz/fuzz_assets.cpp"
blocks_sources="tools/fuzz/blocks_fuzz.cpp $shapes_sources $(cd "$root" && ls core/runtime/blocks/vorn.blocks*.cpp core/runtime/core/vn/*.cpp | grep -v '\.tests\.cpp$' | tr '\n' ' ')
  core/runtime/vn/vorn.vn.cpp core/runtime/core/vorn.thread.cpp core/runtime/core/vorn.callstack.cpp core/runtime/core/vorn.id.cpp
  core/runtime/core/vorn.color.cpp core/runtime/core/vorn.color_atlas.cpp core/runtime/io/vorn.random.cpp
  core/runtime/strings/vorn.strings.cpp core/runtime/strings/vorn.strings.intern.cpp"
for t in blocks-binary blocks-text blocks-define blocks-fields blocks-rows; do
  program[$t]=blocks_fuzz
  sources[$t]="$blocks_sources"
  flags[$t]="-max_len=8192 -timeout=60"
done
targets+=(blocks-define blocks-fields blocks-rows)

program[ply]=ply_fuzz
sources[ply]="tools/fuzz/ply_fuzz.cpp $support core/runtime/io/vorn.io.ply.cpp core/runtime/strings/vorn.strings.cpp $base"

program[ktx]=ktx_fuzz
sources[ktx]="tools/fuzz/ktx_fuzz.cpp $support core/runtime/io/vorn.io.ktx.cpp $base"
program[ktxsource]=ktxsource_fuzz
sources[ktxsource]="tools/fuzz/ktxsource_fuzz.cpp $support core/runtime/assets/images/vorn.assets.ktxsource.cpp $base"
targets+=(ktxsource)

program[image]=image_fuzz
sources[image]="tools/fuzz/image_fuzz.cpp $support core/runtime/io/vorn.io.image.cpp core/runtime/io/vorn.io.ktx.cpp
  core/runtime/io/vorn.io.cpp core/runtime/strings/vorn.strings.cpp core/runtime/core/vorn.settings.cpp core/runtime/vn/vorn.vn.cpp $base"
libs[image]="-ltinyexr"
flags[image]="-max_len=65536 -rss_limit_mb=4096"

program[compress]=compress_fuzz
sources[compress]="tools/fuzz/compress_fuzz.cpp $support core/runtime/io/vorn.io.compress.cpp $base"
libs[compress]="$(pkg-config --libs libzstd zlib)"

program[zip]=zip_fuzz
sources[zip]="tools/fuzz/zip_fuzz.cpp $support core/runtime/io/vorn.io.zip.cpp core/runtime/io/vorn.io.compress.cpp
  core/runtime/io/vorn.io.cpp core/runtime/strings/vorn.strings.cpp core/runtime/core/vorn.settings.cpp core/runtime/vn/vorn.vn.cpp $base"
libs[zip]="-lminizip $(pkg-config --libs libzstd zlib)"

program[regex]=regex_fuzz
sources[regex]="tools/fuzz/regex_fuzz.cpp core/runtime/lib/regex/regex.c"
flags[regex]="-timeout=30"

program[settings]=settings_fuzz
sources[settings]="tools/fuzz/settings_fuzz.cpp $support core/runtime/core/vorn.settings.cpp core/runtime/vn/vorn.vn.cpp $base"

program[audio]=audio_fuzz
sources[audio]="tools/fuzz/audio_fuzz.cpp $support core/runtime/audio/mixer/vorn.mixer.decode.cpp $base"
libs[audio]="$(pkg-config --libs vorbisfile vorbis ogg)"

program[script]=script_fuzz
sources[script]="tools/fuzz/script_fuzz.c $(cd "$root" && ls core/runtime/lib/wren/*.c | tr '\n' ' ')"
libs[script]="-lm"

# The script compiler's calls: nested call-shaped expressions built from the input, compiled on
# an 8 MB thread (the nesting bound must hold on it).
program[script-calls]=script_calls_fuzz
sources[script-calls]="tools/fuzz/script_calls_fuzz.c $(cd "$root" && ls core/runtime/lib/wren/*.c | tr '\n' ' ')"
libs[script-calls]="-lm -lpthread"
flags[script-calls]="-max_len=4096"
targets+=(script-calls)

program[text]=text_fuzz
sources[text]="tools/fuzz/text_fuzz.cpp $support core/runtime/core/vorn.base64.cpp core/runtime/core/vorn.id.cpp
  core/runtime/io/vorn.random.cpp core/runtime/io/vorn.io.cpp core/runtime/strings/vorn.strings.cpp core/runtime/core/vorn.settings.cpp core/runtime/vn/vorn.vn.cpp $base"

program[aseprite]=aseprite_fuzz
sources[aseprite]="tools/fuzz/aseprite_fuzz.cpp core/runtime/assets/aseprite/vorn.assets.aseprite.cpp $base"
libs[aseprite]="$(pkg-config --libs zlib)"

program[render-data]=render_data_fuzz
sources[render-data]="tools/fuzz/render_data_fuzz.cpp core/runtime/render/vorn.render.data.cpp"

program[markup]=markup_fuzz
sources[markup]="tools/fuzz/markup_fuzz.cpp $support core/runtime/strings/vorn.strings.markup.cpp core/runtime/core/vorn.settings.cpp
  core/runtime/vn/vorn.vn.cpp core/runtime/core/vorn.id.cpp core/runtime/io/vorn.random.cpp core/runtime/strings/vorn.strings.cpp $base"

program[mpeg]=mpeg_fuzz
sources[mpeg]="tools/fuzz/mpeg_fuzz.cpp $support core/runtime/io/vorn.mpeg.cpp $base"
libs[mpeg]="$(pkg-config --libs libavformat libavcodec libavutil)"
flags[mpeg]="-max_len=16384 -rss_limit_mb=4096"

program[exe]=exe_fuzz
sources[exe]="tools/fuzz/exe_fuzz.cpp $support core/runtime/io/vorn.io.exe.cpp core/runtime/io/vorn.io.image.cpp core/runtime/io/vorn.io.ktx.cpp
  core/runtime/io/vorn.io.cpp core/runtime/strings/vorn.strings.cpp core/runtime/core/vorn.settings.cpp core/runtime/vn/vorn.vn.cpp $base"
libs[exe]="-ltinyexr"
flags[exe]="-max_len=16384"

program[debugger]=debugger_fuzz
sources[debugger]="tools/fuzz/debugger_fuzz.c $(cd "$root" && ls core/runtime/lib/wren/*.c | tr '\n' ' ')"
libs[debugger]="-lm"
# Commands served by a stopped VM (its pthread drains the answers).
program[debugger-stopped]=debugger_stopped_fuzz
sources[debugger-stopped]="tools/fuzz/debugger_stopped_fuzz.c $(cd "$root" && ls core/runtime/lib/wren/*.c | tr '\n' ' ')"
libs[debugger-stopped]="-lm -lpthread"
flags[debugger-stopped]="-max_len=4096 -dict=$root/tools/fuzz/debugger.dict"
targets+=(debugger-stopped)

program[geometry]=geometry_fuzz
sources[geometry]="tools/fuzz/geometry_fuzz.cpp $support core/runtime/geometry/vorn.geometry.triangulate.cpp
  core/runtime/geometry/vorn.geometry.delaunay.cpp $base"

program[shader-library]=shader_library_fuzz
sources[shader-library]="tools/fuzz/shader_library_fuzz.cpp $support core/runtime/render/vorn.render.library.cpp
  core/runtime/render/vorn.render.types.cpp $base"
flags[shader-library]="-max_len=16384"

program[material-block]=material_block_fuzz
sources[material-block]="tools/fuzz/material_block_fuzz.cpp $support core/runtime/render/vorn.render.material_file.cpp
  core/runtime/render/vorn.render.types.cpp $base"
flags[material-block]="-max_len=4096"

program[material-instance]=material_instance_fuzz
sources[material-instance]="tools/fuzz/material_instance_fuzz.cpp $support core/runtime/render/vorn.render.material_file.cpp
  core/runtime/render/vorn.render.types.cpp $base"
flags[material-instance]="-max_len=4096"

program[basis-file]=basis_file_fuzz
sources[basis-file]="tools/fuzz/basis_file_fuzz.cpp $support core/runtime/render/vorn.render.material_file.cpp
  core/runtime/render/vorn.render.types.cpp $base"
flags[basis-file]="-max_len=8192"

# The render core's file readers: engine images, atlases and fonts.
render_readers="$support core/runtime/render/vorn.render.readers.cpp core/runtime/render/vorn.render.types.cpp
  core/runtime/io/vorn.io.compress.cpp $base"
program[image-file]=image_file_fuzz
sources[image-file]="tools/fuzz/image_file_fuzz.cpp $render_readers"
libs[image-file]="$(pkg-config --libs libzstd zlib)"
flags[image-file]="-max_len=8192 -rss_limit_mb=4096"
program[atlas-file]=atlas_file_fuzz
sources[atlas-file]="tools/fuzz/atlas_file_fuzz.cpp $render_readers"
libs[atlas-file]="$(pkg-config --libs libzstd zlib)"
flags[atlas-file]="-max_len=8192"
program[font-file]=font_file_fuzz
sources[font-file]="tools/fuzz/font_file_fuzz.cpp $render_readers"
libs[font-file]="$(pkg-config --libs libzstd zlib)"
flags[font-file]="-max_len=8192 -rss_limit_mb=4096"
targets+=(image-file atlas-file font-file)

# Skeleton and animation archives (VORN_SKELETAL_FUZZ selects the reader).
for t in skeleton-archive animation-archive; do
  program[$t]=skeletal_archive_fuzz
  sources[$t]="tools/fuzz/skeletal_archive_fuzz.cpp $support core/runtime/render/vorn.skeletal.cpp $base"
  flags[$t]="-max_len=16384"
done
targets+=(skeleton-archive animation-archive)

program[mesh-file]=mesh_file_fuzz
sources[mesh-file]="tools/fuzz/mesh_file_fuzz.cpp $support core/runtime/render/vorn.render.mesh.file.cpp $base"
flags[mesh-file]="-max_len=16384"
targets+=(mesh-file)

program[font]=font_fuzz
sources[font]="tools/fuzz/font_fuzz.cpp $support tools/fuzz/fuzz_own_files.cpp core/runtime/assets/fonts/vorn.assets.fontcompiler.cpp
  core/runtime/assets/vorn.assets.sources.cpp
  $(cd "$root" && ls core/runtime/assets/fonts/sdf/*.cpp | grep -v '\.tests\.cpp$' | tr '\n' ' ')
  core/runtime/io/vorn.io.compress.cpp core/runtime/io/vorn.fontlib.cpp $base"
libs[font]="$(pkg-config --libs freetype2 libzstd zlib)"
flags[font]="-max_len=8192 -rss_limit_mb=4096"

program[scene]=scene_fuzz
sources[scene]="tools/fuzz/scene_fuzz.cpp $support core/runtime/world/vorn.world.scene.file.cpp core/runtime/core/vorn.id.cpp
  core/runtime/io/vorn.random.cpp core/runtime/io/vorn.io.cpp core/runtime/strings/vorn.strings.cpp core/runtime/core/vorn.settings.cpp core/runtime/vn/vorn.vn.cpp $base"
flags[scene]="-max_len=16384"
targets+=(scene)
# Asset database images, parcels and side files (VORN_ASSETS_FUZZ selects the reader).
program[asset-image]=assets_fuzz
sources[asset-image]="tools/fuzz/assets_fuzz.cpp $support $(cd "$root" && ls core/runtime/assets/vorn.assets*.cpp \
  core/runtime/blocks/vorn.blocks*.cpp core/runtime/shapes/vorn.curve*.cpp core/runtime/shapes/vorn.easing.cpp core/runtime/core/vn/*.cpp | grep -v -e '\.tests\.cpp$' -e '\.debugvis\.cpp$' | tr '\n' ' ')
  core/runtime/vn/vorn.vn.cpp core/runtime/core/vorn.thread.cpp core/runtime/core/vorn.callstack.cpp core/runtime/core/vorn.id.cpp
  core/runtime/core/vorn.color.cpp core/runtime/core/vorn.color_atlas.cpp core/runtime/io/vorn.random.cpp
  core/runtime/io/vorn.io.cpp core/runtime/io/vorn.io.beneath.cpp core/runtime/strings/vorn.strings.cpp
  core/runtime/strings/vorn.strings.intern.cpp core/runtime/core/vorn.settings.cpp"
flags[asset-image]="-max_len=8192"
program[asset-parcel]=assets_fuzz
sources[asset-parcel]="${sources[asset-image]}"
flags[asset-parcel]="-max_len=16384"
program[asset-files]=assets_fuzz
sources[asset-files]="${sources[asset-image]}"
flags[asset-files]="-max_len=16384"
targets+=(asset-image asset-parcel asset-files)
program[fixed]=fixed_fuzz
sources[fixed]="tools/fuzz/fixed_fuzz.cpp core/runtime/lib/wren/wren_fixed.c"
targets+=(fixed)

config_sources="$shapes_sources $(cd "$root" && ls core/runtime/blocks/vorn.blocks*.cpp core/runtime/core/vn/*.cpp | grep -v '\.tests\.cpp$' | tr '\n' ' ')
  core/runtime/vn/vorn.vn.cpp core/runtime/core/vorn.thread.cpp core/runtime/core/vorn.callstack.cpp core/runtime/core/vorn.id.cpp
  core/runtime/core/vorn.color.cpp core/runtime/core/vorn.color_atlas.cpp core/runtime/io/vorn.random.cpp
  core/runtime/io/vorn.io.cpp core/runtime/core/vorn.settings.cpp core/runtime/strings/vorn.strings.cpp core/runtime/strings/vorn.strings.intern.cpp
  core/runtime/vorn.config.cpp core/runtime/wire/vorn.wire.cpp $support"
program[config]=config_fuzz
sources[config]="tools/fuzz/config_fuzz.cpp $config_sources"
flags[config]="-max_len=8192"
program[palette]=palette_fuzz
sources[palette]="tools/fuzz/palette_fuzz.cpp core/runtime/core/vorn.palette.cpp $config_sources"
targets+=(config palette)

# The FBX/OBJ importer on assimp and meshoptimizer: every entry operation on one input.
program[mesh-fbx]=mesh_fbx_fuzz
sources[mesh-fbx]="tools/fuzz/mesh_fbx_fuzz.cpp core/runtime/assets/mesh/vorn.mesh.fbx.cpp
  core/runtime/assets/mesh/vorn.mesh.scene_file.cpp core/runtime/assets/mesh/vorn.mesh.fbx_links.cpp core/runtime/assets/mesh/vorn.mesh.attributes.cpp
  core/runtime/assets/mesh/vorn.mesh.import.cpp core/runtime/render/vorn.render.mesh.file.cpp
  core/runtime/render/vorn.skeletal.cpp core/runtime/core/vorn.base64.cpp tools/fuzz/fuzz_frame.cpp tools/fuzz/fuzz_own_files.cpp
  $config_sources"
libs[mesh-fbx]="$(pkg-config --libs assimp) -lmeshoptimizer"
flags[mesh-fbx]="-max_len=65536 -timeout=30"
targets+=(mesh-fbx)

# Mesh content records: the FBX/OBJ and glTF populators writing a file's description into a
# block of the record schema (the asset module's sources, for its views and allocator).
program[mesh-content]=mesh_content_fuzz
sources[mesh-content]="tools/fuzz/mesh_content_fuzz.cpp tools/fuzz/fuzz_mesh_content.cpp tools/fuzz/fuzz_frame.cpp
  core/runtime/assets/mesh_content/vorn.mesh_content.cpp core/runtime/assets/mesh_content/vorn.mesh_content.fbx.cpp
  core/runtime/assets/mesh_content/vorn.mesh_content.gltf.cpp core/runtime/assets/mesh/vorn.mesh.scene_file.cpp core/runtime/assets/mesh/vorn.mesh.fbx_links.cpp
  core/runtime/assets/mesh/vorn.gltf_file.cpp core/runtime/core/vorn.base64.cpp core/runtime/vorn.config.cpp
  core/runtime/wire/vorn.wire.cpp core/runtime/render/vorn.render.mesh.file.cpp ${sources[asset-image]#tools/fuzz/assets_fuzz.cpp }"
libs[mesh-content]="$(pkg-config --libs assimp)"
flags[mesh-content]="-max_len=65536 -timeout=30"
targets+=(mesh-content)

# The glTF reader and importer on meshoptimizer: parse, buffers, the level, skeletons and clips.
program[mesh-gltf]=mesh_gltf_fuzz
sources[mesh-gltf]="tools/fuzz/mesh_gltf_fuzz.cpp core/runtime/assets/mesh/vorn.mesh.gltf.cpp
  core/runtime/assets/mesh/vorn.gltf_file.cpp core/runtime/assets/mesh/vorn.mesh.attributes.cpp
  core/runtime/assets/mesh/vorn.mesh.import.cpp core/runtime/render/vorn.render.mesh.file.cpp
  core/runtime/core/vorn.base64.cpp core/runtime/render/vorn.skeletal.cpp tools/fuzz/fuzz_frame.cpp
  tools/fuzz/fuzz_own_files.cpp $config_sources"
libs[mesh-gltf]="-lmeshoptimizer"
flags[mesh-gltf]="-max_len=65536 -timeout=30"
targets+=(mesh-gltf)

# Scene-data regions ("VORNSCND") read into a bare context (no world).
program[scene-data]=scene_data_fuzz
sources[scene-data]="tools/fuzz/scene_data_fuzz.cpp tools/fuzz/fuzz_frame.cpp core/runtime/world/vorn.world.scene.data.region.cpp
  $config_sources"
targets+=(scene-data)

# The debugger's block rows (field references, setVar) over a block of many field types.
program[debugger-rows]=debugger_rows_fuzz
sources[debugger-rows]="tools/fuzz/debugger_rows_fuzz.cpp tools/fuzz/fuzz_frame.cpp core/runtime/script/vorn.script.debugger.cpp
  $(cd "$root" && ls core/runtime/lib/wren/*.c | tr '\n' ' ') $config_sources"
libs[debugger-rows]="-lm"
flags[debugger-rows]="-max_len=1024"
targets+=(debugger-rows)

program[profiler]=profiler_fuzz
sources[profiler]="tools/fuzz/profiler_fuzz.cpp $support core/runtime/profiler/vorn.profiler.debugvis.cpp core/runtime/io/vorn.io.cpp
  core/runtime/core/vorn.settings.cpp core/runtime/vn/vorn.vn.cpp
  core/runtime/strings/vorn.strings.cpp $base"
targets+=(profiler)

# Text content: markup, runs, UTF-8 and break classes of a text record (no renderer).
program[text-content]=text_content_fuzz
sources[text-content]="tools/fuzz/text_content_fuzz.cpp core/runtime/render/vorn.render.text.content.cpp
  core/runtime/lib/regex/regex.c core/runtime/strings/vorn.strings.markup.cpp
  $config_sources"
libs[text-content]="$(pkg-config --libs libunibreak)"
flags[text-content]="-max_len=4096"
targets+=(text-content)

# Edit buffers: keys, insertions, compositions and cursor operations over any bytes, shown
# through a grid layout that stands in for the render text.
program[edit-keys]=edit_keys_fuzz
sources[edit-keys]="tools/fuzz/edit_keys_fuzz.cpp core/runtime/edit/vorn.edit.cpp core/runtime/edit/vorn.edit.core.cpp $support $base"
targets+=(edit-keys)

# SVG drawings: tinyxml2's check pass and librsvg (through cairo) behind the layer.
program[svg]=svg_fuzz
sources[svg]="tools/fuzz/svg_fuzz.cpp $support core/runtime/io/vorn.svg.cpp core/runtime/io/vorn.svg.mesh.cpp
  core/runtime/geometry/vorn.geometry.delaunay.cpp $base"
libs[svg]="$(pkg-config --libs librsvg-2.0 cairo tinyxml2)"
# A dictionary of element and attribute names reaches past the check pass sooner.
flags[svg]="-max_len=16384 -rss_limit_mb=4096 -dict=$root/tools/fuzz/svg.dict"
targets+=(svg)

# The HTTP client's response reader over bytes in memory (the library's own parser, as the
# engine's clients set it up).
program[http-response]=http_response_fuzz
sources[http-response]="tools/fuzz/http_response_fuzz.cpp"
libs[http-response]="-lcpp-httplib $(pkg-config --libs openssl zlib libbrotlidec libbrotlienc)"
flags[http-response]="-max_len=8192"
targets+=(http-response)

# What a script receives of a response: the reader over bytes in memory, the binding's values
# (no host) and the "vorn/io" script side in a bare VM, with the engine's Regex for URL.parse.
program[http-script]=http_script_fuzz
sources[http-script]="tools/fuzz/http_script_fuzz.cpp core/runtime/script/vorn.script.io.http.values.cpp
  core/runtime/script/vorn.script.io.regex.cpp core/runtime/lib/regex/regex.c $(cd "$root" && ls core/runtime/lib/wren/*.c | tr '\n' ' ')"
libs[http-script]="${libs[http-response]} -lm"
flags[http-script]="-max_len=8192"
targets+=(http-script)

# Requests to a script HTTP server set up behind the engine's guard, served from memory through
# the library's stream (its request reader, as the engine's servers run it).
program[http-server]=http_server_fuzz
sources[http-server]="tools/fuzz/http_server_fuzz.cpp core/runtime/script/vorn.script.io.http.guard.cpp $support
  tools/fuzz/fuzz_net.cpp core/runtime/core/vorn.settings.cpp core/runtime/vn/vorn.vn.cpp $base"
libs[http-server]="${libs[http-response]}"
flags[http-server]="-max_len=8192"
targets+=(http-server)

# The script client's bounded response reading (responses without a length above all) over bytes
# in memory: the size bound on the wire and on the decoded body.
program[http-unsized]=http_unsized_fuzz
sources[http-unsized]="tools/fuzz/http_unsized_fuzz.cpp core/runtime/script/vorn.script.io.http.guard.cpp $support
  tools/fuzz/fuzz_net.cpp core/runtime/core/vorn.settings.cpp core/runtime/vn/vorn.vn.cpp $base"
libs[http-unsized]="${libs[http-response]}"
flags[http-unsized]="-max_len=8192"
targets+=(http-unsized)

# The debug panels' saved state: the host's ini checks (header-only) before ImGui's own readers,
# a pins handler of the panels' form, and the tables ImGui kept drawn under their ids.
program[panels-ini]=panels_ini_fuzz
sources[panels-ini]="tools/fuzz/panels_ini_fuzz.cpp"
libs[panels-ini]="$(pkg-config --libs imgui)"
flags[panels-ini]="-max_len=16384"
targets+=(panels-ini)

# The module roots file of a project, read from a private folder.
program[module-roots]=module_roots_fuzz
sources[module-roots]="tools/fuzz/module_roots_fuzz.cpp $support core/runtime/io/vorn.io.modules.cpp core/runtime/io/vorn.io.cpp
  core/runtime/strings/vorn.strings.cpp core/runtime/vn/vorn.vn.cpp core/runtime/core/vorn.settings.cpp $base"
targets+=(module-roots)

# The plugin ABI record read from a library's ELF file (header-only reader).
program[plugin-abi]=plugin_abi_fuzz
sources[plugin-abi]="tools/fuzz/plugin_abi_fuzz.cpp"
flags[plugin-abi]="-max_len=32768"
targets+=(plugin-abi)

# Particle stage blobs: read, patched, checked and run on a one-emitter machine.
program[vfx-stage]=vfx_stage_fuzz
# The curve kit the stages sample comes with the blocks store (blocks hold curve fields).
sources[vfx-stage]="tools/fuzz/vfx_stage_fuzz.cpp core/runtime/world/vfx/vorn.world.vfx.cpp
  core/runtime/world/vfx/vorn.world.vfx.vm.cpp tools/fuzz/fuzz_frame.cpp $config_sources"
flags[vfx-stage]="-max_len=4096"
targets+=(vfx-stage)

# Direct3D 12 stage bytes: the container check, and vkd3d-shader behind it on what passes.
program[dx12-stage]=dx12_stage_fuzz
sources[dx12-stage]="tools/fuzz/dx12_stage_fuzz.cpp core/runtime/render/vorn.render.dxbc.cpp"
libs[dx12-stage]="$(pkg-config --libs libvkd3d-shader)"
flags[dx12-stage]="-max_len=4096"
targets+=(dx12-stage)

# A plugin's input and output ranges as the module tables take them (no plugin host).
program[plugin-ranges]=plugin_ranges_fuzz
sources[plugin-ranges]="tools/fuzz/plugin_ranges_fuzz.cpp core/runtime/plugin/vorn.plugin.ranges.cpp $support $base"
flags[plugin-ranges]="-max_len=1024"
targets+=(plugin-ranges)

# ZEDE imports: a source and its library files expanded and scanned in a private folder.
program[zede-imports]=zede_imports_fuzz
sources[zede-imports]="tools/fuzz/zede_imports_fuzz.cpp $support shader_compiler/driver/emslc.imports.cpp
  shader_compiler/driver/emslc.log.cpp $base"
flags[zede-imports]="-max_len=4096"
targets+=(zede-imports)

# The FBX/OBJ reader child's result file, read back by the parent.
program[mesh-result]=mesh_result_fuzz
sources[mesh-result]="tools/fuzz/mesh_result_fuzz.cpp core/runtime/assets/mesh/vorn.mesh.scene_child.cpp
  core/runtime/io/vorn.process.cpp core/runtime/vorn.runtime.streams.cpp ${sources[mesh-fbx]#tools/fuzz/mesh_fbx_fuzz.cpp }"
libs[mesh-result]="${libs[mesh-fbx]}"
flags[mesh-result]="-max_len=16384"
targets+=(mesh-result)

# Sources built with flags of their own (every target shares the object).
declare -A source_flags
# stb's PNG reader copies zero bytes from a null pointer after an empty IDAT chunk
# (memcpy(0, p, 0)): harmless, and inside the library compiled into this file.
source_flags[core/runtime/io/vorn.io.image.cpp]="-fno-sanitize=nonnull-attribute"
# The SVG layer alone sees librsvg's, cairo's and glib's headers.
source_flags[core/runtime/io/vorn.svg.cpp]="$(pkg-config --cflags librsvg-2.0 cairo tinyxml2)"
# The panels' saved state harness reads ImGui's own headers.
source_flags[tools/fuzz/panels_ini_fuzz.cpp]="$(pkg-config --cflags imgui)"
# Only the stage bytes harness calls the translator (the seed runner's copy checks alone).
source_flags[tools/fuzz/dx12_stage_fuzz.cpp]="-DVORN_FUZZ_VKD3D $(pkg-config --cflags libvkd3d-shader)"
# rapidjson's internal stack adds an offset to its null pointer before the first allocation.
source_flags[core/runtime/assets/mesh/vorn.gltf_file.cpp]="-fno-sanitize=pointer-overflow"

# --- build ---------------------------------------------------------------------------------------
cc="${CC_FUZZ:-clang}"
cxx="${CXX_FUZZ:-clang++}"
# FUZZ_LINK_ONLY=1 (the test command's link check): no instrumentation, which changes no symbol a
# program needs and takes about a third of the instrumented compile time; the programs then
# link with libFuzzer alone and are for linking, not fuzzing.
if [ -n "${FUZZ_LINK_ONLY:-}" ]; then
  instrument=""
  link_sanitize="-fsanitize=fuzzer"
else
  instrument="-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=undefined"
  link_sanitize="-fsanitize=fuzzer,address,undefined"
fi
common="${FUZZ_OPT:--g -O1} $instrument -fno-omit-frame-pointer"
common="$common -I$root -I$root/core -I$root/core/runtime/lib/wren -I$out/gen -DSPDLOG_FMT_EXTERNAL -DVORN_SOURCE_ROOT=\\\"$root\\\""
common="$common $(pkg-config --cflags freetype2 harfbuzz)"

object_of() { echo "obj/${1%.*}.o"; }

write_ninja() {
  mkdir -p "$out"
  local n
  n="$(mktemp "$out/build.ninja.XXXXXX")"
  {
    echo "cxxflags = -std=c++20 $common"
    echo "cflags = -std=c11 $common"
    echo "rule cxx"
    echo "  command = $cxx \$cxxflags -MMD -MF \$out.d -c \$in -o \$out"
    echo "  depfile = \$out.d"
    echo "  deps = gcc"
    echo "rule cc"
    echo "  command = $cc \$cflags -MMD -MF \$out.d -c \$in -o \$out"
    echo "  depfile = \$out.d"
    echo "  deps = gcc"
    echo "rule link"
    echo "  command = $cxx $link_sanitize \$in -o \$out \$libs"
    # Wren text the sources include as C initializers (the build's generated/ folder).
    echo "rule embed"
    echo "  command = cmake -DIN=\$in -DOUT=\$out -P $root/tools/embed_text.cmake"
    local embedded="" e
    for e in core/runtime/lib/wren/wren_core.wren core/runtime/script/stored/io.wren; do
      echo "build gen/$e.inc: embed $root/$e | $root/tools/embed_text.cmake"
      embedded="$embedded gen/$e.inc"
    done
    declare -A seen=()
    local t s
    for t in "${targets[@]}"; do
      for s in ${sources[$t]}; do
        [ -n "${seen[$s]:-}" ] && continue
        seen[$s]=1
        case "$s" in
          *.c) echo "build $(object_of "$s"): cc $root/$s || $embedded" ;;
          *) echo "build $(object_of "$s"): cxx $root/$s || $embedded" ;;
        esac
        if [ -n "${source_flags[$s]:-}" ]; then
          case "$s" in
            *.c) echo "  cflags = -std=c11 $common ${source_flags[$s]}" ;;
            *) echo "  cxxflags = -std=c++20 $common ${source_flags[$s]}" ;;
          esac
        fi
      done
    done
    declare -A linked=()
    for t in "${targets[@]}"; do
      local p="${program[$t]}"
      [ -n "${linked[$p]:-}" ] && continue
      linked[$p]=1
      local objects=""
      for s in ${sources[$t]}; do objects="$objects $(object_of "$s")"; done
      echo "build $p: link$objects | $out/build.ninja"
      echo "  libs = ${libs[$t]:-} $(pkg-config --libs spdlog fmt libdw) -lpthread -ldl"
    done
  } >"$n"
  # Only a changed file makes ninja look again; the rename keeps runs started together apart.
  if ! cmp -s "$n" "$out/build.ninja"; then mv "$n" "$out/build.ninja"; else rm -f "$n"; fi
}

build() {
  bash "$root/tools/setup.sh" "$root/tools/fuzz/debian-packages.txt"
  write_ninja
  local want=()
  for t in "$@"; do
    [ -n "${program[$t]:-}" ] || { echo "unknown target \`$t\` (see --list)" >&2; exit 2; }
    want+=("${program[$t]}")
  done
  ninja -C "$out" -j "${FUZZ_JOBS:-4}" "${want[@]}"
}

# The variable a program of several readers picks this target's reader by.
selector_of() {
  case "$1" in
    blocks-*) echo "VORN_BLOCKS_FUZZ=${1#blocks-}" ;;
    asset-*) echo "VORN_ASSETS_FUZZ=${1#asset-}" ;;
    *-archive) echo "VORN_SKELETAL_FUZZ=${1%-archive}" ;;
  esac
}

# Chained, so that a failed build fails it also where errexit is off (run_all runs in a test).
build_all() {
  build "${targets[@]}" &&
    bash "$root/tools/fuzz/run-zede-fuzz.sh" --build &&
    bash "$root/tools/fuzz/run-zede-fuzz.sh" --build back-ends &&
    bash "$root/tools/fuzz/run-zede-fuzz.sh" --build cli
}

# The input libFuzzer saved last in a run's log (none when it saved none).
saved_input() { grep -o 'Test unit written to .*' "$1" 2>/dev/null | tail -1 | sed 's/^Test unit written to //'; }

# Replays the input a run saved at a timeout alone, under the target's own timeout; true when
# it ends within it: the run was held up by the machine (a loaded one stalls a process for
# seconds), not by its input.
timeout_alone() {
  local t="$1" log="$out/logs/$1.log" input limit sel
  grep -q 'ERROR: libFuzzer: timeout after' "$log" 2>/dev/null || return 1
  input="$(saved_input "$log")"
  [ -f "$input" ] || return 1
  limit="$(printf '%s\n' ${flags[$t]:-} | sed -n 's/^-timeout=//p' | tail -1)"
  sel="$(selector_of "$t")"
  env LSAN_OPTIONS="$fuzz_lsan" ${sel:+"$sel"} "$out/${program[$t]}" -timeout="${limit:-10}" "$input" >"$out/logs/$t.replay.log" 2>&1
}

# A finished run's class and line: "clean" with its run count, "stalled" (a timeout whose input
# then ran alone within it), or "fault" with the first line of the report (the sanitizer's, or
# libFuzzer's "deadly signal", "timeout", "out-of-memory") and the input libFuzzer saved.
classify_run() {
  local t="$1" code="$2" log="$out/logs/$1.log" runs fault input
  runs="$(grep -o '^Done [0-9]* runs in [0-9]* second' "$log" 2>/dev/null | tail -1 | sed 's/ second$/ s/')" || true
  fault="$(grep -m1 -E '^SUMMARY: |==[0-9]+== ?ERROR: ' "$log" 2>/dev/null | sed 's/^==[0-9]*== *//')" || true
  input="$(saved_input "$log")" || true
  if [ "$code" = 0 ] && [ -z "$fault" ]; then
    printf 'clean|%-20s clean: %s\n' "$t" "${runs:-no run count in its log}"
  elif timeout_alone "$t"; then
    printf 'stalled|%-20s stopped at a timeout whose input then ran alone within it (%s)\n' "$t" "$input"
  else
    printf 'fault|%-20s FAULT: %s%s (log %s)\n' "$t" "${fault:-exit code $code}" "${input:+; input $input}" "$log"
  fi
}

# One run of a program for `seconds` (built before): its class and line.
run_once() {
  local t="$1" seconds="$2" code
  if FUZZ_NO_BUILD=1 bash "${BASH_SOURCE[0]}" "$t" "$seconds" >/dev/null 2>&1; then code=0; else code=$?; fi
  classify_run "$t" "$code"
}

# One program's run and its class and line; a run stalled by the machine runs once more, and a
# second stall is a fault (the program did not get its time).
run_classified() {
  local t="$1" seconds="$2" line first
  line="$(run_once "$t" "$seconds")"
  [ "${line%%|*}" = stalled ] || { echo "$line"; return; }
  first="$(saved_input "$out/logs/$t.log")"
  mv "$out/logs/$t.log" "$out/logs/$t.stalled.log"
  line="$(run_once "$t" "$seconds")"
  case "${line%%|*}" in
    stalled) printf 'fault|%-20s FAULT: stalled twice, each input then ran alone within its timeout (%s, %s): too loaded a machine to fuzz\n' \
      "$t" "$first" "$(saved_input "$out/logs/$t.log")" ;;
    *) echo "$line (run again after a stall at $first)" ;;
  esac
}

# Every program for `minutes` from its corpus, `at_once` at a time (each run is one process, so
# one core), after one build of them all: a line per program as it ends, then every program's
# line again, faults first, and a failure when any faulted.
run_all() {
  local minutes="${1:-3}" at_once="${2:-4}" seconds t
  seconds="$(awk -v m="$minutes" 'BEGIN { s = int(m * 60); print (s > 0 ? s : 0) }')"
  if [ "$seconds" -le 0 ] || ! [ "$at_once" -ge 1 ] 2>/dev/null; then
    echo "run-fuzz: --all takes minutes above 0 and a count of runs at once of 1 or more" >&2
    return 2
  fi
  build_all || return $?
  local all=("${targets[@]}" "${zede_targets[@]}") status="$out/logs/all.status"
  mkdir -p "$out/logs"
  : >"$status"
  echo "run-fuzz: ${#all[@]} programs, $minutes min each, $at_once at once"
  for t in "${all[@]}"; do
    while [ "$(jobs -rp | wc -l)" -ge "$at_once" ]; do wait -n || true; done
    (
      line="$(run_classified "$t" "$seconds")"
      echo "$line" >>"$status"
      echo "${line#*|}"
    ) &
  done
  wait
  local faults
  faults="$(grep -c '^fault|' "$status")" || true
  echo "run-fuzz: every program's end (logs in $out/logs/, saved inputs in $out/crashes/):"
  { grep '^fault|' "$status"; grep -v '^fault|' "$status"; } | sed 's/^[a-z]*|//'
  echo "run-fuzz: $((${#all[@]} - faults)) clean, $faults with faults"
  [ "$faults" -eq 0 ]
}

case "${1:-}" in
  --programs)
    for t in "${targets[@]}"; do echo "$t ${program[$t]} $(selector_of "$t")"; done
    for t in "${zede_targets[@]}"; do echo "$t ${program[$t]}"; done
    exit 0 ;;
  ""|-h|--help) sed -n '2,20p' "${BASH_SOURCE[0]}" | sed 's/^# \{0,1\}//'; exit 0 ;;
  --list) printf '%s\n' "${targets[@]}"; exit 0 ;;
  --build) shift; build "$@"; exit 0 ;;
  --build-all)
    build_all
    exit 0 ;;
  --all)
    shift
    if run_all "$@"; then exit 0; else exit $?; fi ;;
esac

target="$1"
if [ -n "${zede_args[$target]+set}" ]; then
  shift
  # shellcheck disable=SC2086
  exec bash "$root/tools/fuzz/run-zede-fuzz.sh" ${zede_args[$target]} "$@"
fi
seconds="${2:-60}"
shift
[ $# -gt 0 ] && shift
[ -n "${FUZZ_NO_BUILD:-}" ] || build "$target"
mkdir -p "$out/corpus/$target" "$out/crashes/$target" "$out/logs"
seeds="$root/tools/fuzz/$target-corpus"
[ -d "$seeds" ] || seeds=""
selector="$(selector_of "$target")"
[ -n "$selector" ] && export "${selector?}"
export LSAN_OPTIONS="$fuzz_lsan"
# Later flags win, so the target's and the caller's come after the defaults.
# shellcheck disable=SC2086
"$out/${program[$target]}" "$out/corpus/$target" $seeds \
  -max_total_time="$seconds" -max_len=4096 -timeout=10 -rss_limit_mb=2048 \
  -artifact_prefix="$out/crashes/$target/" -print_final_stats=1 ${flags[$target]:-} "$@" \
  2>&1 | tee "$out/logs/$target.log"
