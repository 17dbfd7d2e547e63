#pragma once

// The settings an image asset's data row gives the image compiler, as Assets.compile_images
// reads them; apart so that tests can look at what a row makes.

#include "core/runtime/assets/images/vorn.assets.imagecompiler.h"
#include "core/runtime/blocks/vorn.blocks.h"

namespace vorn::script::assets {

// Fills `settings` from the row and the channel maps of the sources from its pack entries
// (`name` and `type` as in the request). An invalid block or instance leaves every default.
// False after logging a pack error: the image is then not compiled.
bool read_image_row(blocks::BlockStruct block, blocks::BlockInstance instance, const char* name, u32 type,
                    vorn::assets::image::ImageSettings& settings, vorn::assets::image::ImageSource* sources,
                    u32 source_count);

}  // namespace vorn::script::assets
