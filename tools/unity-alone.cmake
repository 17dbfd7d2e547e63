# Sources compiled on their own in batched (unity) builds: each defines a file-local name that
# another source defines too. Make the names distinct and drop the line.
set(VORN_UNITY_ALONE
  core/runtime/input/vorn.input.events.cpp
  core/runtime/io/vorn.io.exe.cpp
  core/runtime/io/vorn.io.modules.cpp
  core/runtime/io/vorn.io.zip.cpp
  core/runtime/io/vorn.noise.gen.cpp
  core/runtime/lib/wren/wren_compiler.c
  core/runtime/lib/wren/wren_debugger.c
  core/runtime/lib/wren/wren_pages.c
  core/runtime/render/vorn.render.input.cpp
  core/runtime/render/vorn.render.registry.cpp
  core/runtime/script/vorn.script.core.frame.cpp
  core/runtime/script/vorn.script.core.math.cpp
  core/runtime/script/vorn.script.core.settings.cpp
  core/runtime/script/vorn.script.io.hash.cpp
  core/runtime/script/vorn.script.io.image.cpp
  core/runtime/script/vorn.script.io.log.cpp
  core/runtime/script/vorn.script.io.plot.cpp
  core/runtime/script/vorn.script.io.proc.cpp
  core/runtime/script/vorn.script.io.runtime.cpp
  core/runtime/script/vorn.script.io.source.cpp
  core/runtime/script/vorn.script.io.stdio.cpp
  core/runtime/script/vorn.script.io.stream.cpp
  core/runtime/script/vorn.script.io.tasks.cpp
  core/runtime/blocks/vorn.blocks.layout.cpp
  core/runtime/blocks/vorn.blocks.merge.cpp
  core/runtime/blocks/vorn.blocks.text.cpp
  core/runtime/plugin/vorn.plugin.cpp
  core/runtime/plugin/vorn.plugin.script.cpp
  core/runtime/script/vorn.script.io.plugin.cpp
  # The shader container check (file-local `Element`, as in vorn.toggle.cpp) and the plugin
  # ranges, both small: alone, their arrival left every batch as it was.
  core/runtime/render/vorn.render.dxbc.cpp
  core/runtime/plugin/vorn.plugin.ranges.cpp
)


# Suite sources compiled on their own: the rest keep their names in `namespace VORN_UNIT` (see
# core/runtime/test/vorn.test.h) and join the batches. Move a file's names into it and drop its line.
set(VORN_UNITY_ALONE_SUITES
)
