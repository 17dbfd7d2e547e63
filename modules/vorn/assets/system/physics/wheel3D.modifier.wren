// The wheel3D modifier from scripts: a wheel's rotation angle and steer angle (radians) and
// its angular velocity (radians per second). An entity without a built wheel is left alone.

class Wheel3D {
  foreign static set_rotation_angle(entity, radians)
  foreign static set_angular_velocity(entity, radians_per_second)
  foreign static set_steer_angle(entity, radians)
}
