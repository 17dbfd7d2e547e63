// The joint3D modifier from scripts: breaking a joint now (its joint-break row is delivered to
// the joint's listeners later, never inside the call) and asking for a broken one to be made
// again at the next physics step.

class Joint3D {
  foreign static break_joint(entity)
  foreign static rebuild(entity)

  // fn.call(block) with the handle of a block of this joint's
  // "vorn: system/physics/joint_break.block" rows, valid during the call.
  static listen(entity, fn) { listen_(entity, fn) }
  foreign static listen_(entity, fn)
  foreign static unlisten(entity, handle)
}
