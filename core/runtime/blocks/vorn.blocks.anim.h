#pragma once

// Tweens of block fields: each tween drives one field (or array element) of one row from a
// start value to an end value over a duration, shaped by an easing. Tweens live in pools;
// a pool's owner steps it with `tick`. Each pool keeps a block of "vorn: blocks/anim.block"
// with one row per running tween: the tween handle is that row's instance. Main thread only.

#include <functional>

#include "core/runtime/blocks/vorn.blocks.h"

namespace vorn::blocks {

// Handle of a tween pool; 0 is never a pool.
struct BlockAnims {
  u32 id;
};

namespace anim {

// Given as a start value: the field's value when the tween is added (or re-based).
extern const BlockFieldValue FROM_CURRENT;

// Called once when a tween ends by completion or stop (invalid false), or because its target
// went away (invalid true). Not called by cancel or by the end of the pool.
using CompleteFn = std::function<void(BlockAnims pool, BlockInstance tween, bool invalid)>;

void init();
void shutdown();

BlockAnims create();
void destroy(BlockAnims pool);
i32 count(BlockAnims pool);
bool valid(BlockAnims pool);
BlockStruct pool_block(BlockAnims pool);

// Adds a tween of the field at `path` (dotted, from the target row); 0 when refused. Values
// must be in the layout of the field's type; nothing is written before the first tick.
BlockInstance add(BlockAnims pool, BlockStruct block, BlockInstance instance, const char* path, const BlockFieldValue& from,
                  const BlockFieldValue& to, f64 duration, ID32 easing);
void tick(BlockAnims pool, f64 dt);

void pause(BlockAnims pool, BlockInstance tween);
void resume(BlockAnims pool, BlockInstance tween);
// Writes the end value, fires the callback and drops the tween.
void stop(BlockAnims pool, BlockInstance tween);
// Drops the tween where it is, without a callback.
void cancel(BlockAnims pool, BlockInstance tween);
void update_to(BlockAnims pool, BlockInstance tween, const BlockFieldValue& value);
void update_from(BlockAnims pool, BlockInstance tween, const BlockFieldValue& value);
void update_duration(BlockAnims pool, BlockInstance tween, f64 seconds);
void update_easing(BlockAnims pool, BlockInstance tween, ID32 easing);
void reset_elapsed(BlockAnims pool, BlockInstance tween);
// Eases from the field's current value to `value` over the full duration again.
void retarget(BlockAnims pool, BlockInstance tween, const BlockFieldValue& value);
bool is_active(BlockAnims pool, BlockInstance tween);
f64 get_progress(BlockAnims pool, BlockInstance tween);
void on_complete(BlockAnims pool, BlockInstance tween, CompleteFn callback);

// The eased progress for t in [0, 1) ("linear" and unknown ids give t).
f64 ease(ID32 easing, f64 t);
// The value between `from` and `to` (both of `type`) at eased progress e.
BlockFieldValue interpolate(BlockFieldType type, const BlockFieldValue& from, const BlockFieldValue& to, f64 e);

}  // namespace anim
}  // namespace vorn::blocks
