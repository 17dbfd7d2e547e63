class Math {
  foreign static rotate_by_quat(v, q)
  foreign static quat_from_euler(e)
  foreign static quat_from_to(a, b)
  foreign static quat_mul(a, b)
  foreign static quat_inverse(q)
  foreign static look_rotation(forward, up)
  foreign static rotate(v, axis, degrees)
  foreign static slerp(a, b, t)
}
