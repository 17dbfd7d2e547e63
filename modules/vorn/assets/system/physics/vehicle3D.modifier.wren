// The vehicle3D modifier from scripts: building the vehicle again at the next physics step,
// and a reset that zeroes its motion and driver input.

class Vehicle3D {
  foreign static rebuild(entity)
  foreign static reset(entity)
}
