// The joint2D modifier from scripts: breaking and rebuilding a 2D joint, and its break events.

class Joint2D {
  // Breaks the joint now; its listeners get the break at the next delivery.
  foreign static break_joint(entity)
  // A broken joint is made again at the next step.
  foreign static rebuild(entity)

  // fn.call(block) with the handle of a block of this joint's
  // "vorn: system/physics/joint_break.block" rows, valid during the call.
  static listen(entity, fn) { listen_(entity, fn) }
  foreign static listen_(entity, fn)
  foreign static unlisten(entity, handle)
}
