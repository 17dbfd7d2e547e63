// The joint3D modifier from scripts: breaking a joint now (its joint-break row is delivered to
// the joint's listeners later, never inside the call) and asking for a broken one to be made
// again at the next physics step.

class Joint3D {
  foreign static break_joint(entity)
  foreign static rebuild(entity)
}
