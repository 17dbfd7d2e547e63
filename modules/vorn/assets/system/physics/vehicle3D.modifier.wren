// The vehicle3D modifier from scripts: building the vehicle again at the next physics step,
// and a reset that zeroes its motion and driver input.

class Vehicle3D {
  foreign static rebuild(entity)
  foreign static reset(entity)

  // fn.call(block) with the handle of a block of this vehicle's event rows, valid during the call.
  static listen(entity, fn) { listen_(entity, fn) }
  foreign static listen_(entity, fn)
  foreign static unlisten(entity, handle)
}
