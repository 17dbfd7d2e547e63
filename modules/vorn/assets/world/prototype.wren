// Prototype instances from scripts: on their own, nested into the context an entity roots, or
// detached into it. A prototype is a runtime asset handle.

class Prototype {
  foreign static create_(world, prototype)
  foreign static create_(world, prototype, into, name, uuid, folder)
  foreign static create_detached_(world, prototype, into, name, folder)
}
