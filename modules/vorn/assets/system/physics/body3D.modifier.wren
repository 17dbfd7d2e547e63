// The body3D modifier from scripts: a 3D body's contacts.

class Body3D {
  // fn.call(block) after each 3D step with contacts of this body: the handle of a block of
  // "vorn: system/physics/contact.block" rows, valid during the call. Answers the handle
  // unlisten takes.
  static listen(entity, fn) { listen_(entity, fn) }
  foreign static listen_(entity, fn)
  // True when the listener was removed.
  foreign static unlisten(entity, handle)
}
