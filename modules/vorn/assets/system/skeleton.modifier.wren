// The skeleton modifier from scripts: whether an entity has a skeleton record, its pose and
// skeleton (render handles, plain numbers), copying a pose of the same skeleton into the
// entity's, and the constraint set of the entity's skeleton. Entities are tagged handles.

class Skeleton {
  foreign static has(entity)
  foreign static get_pose(entity)
  foreign static set_pose(entity, pose)
  foreign static get_skeleton(entity)
  foreign static set_constraints(entity, constraints)
}
