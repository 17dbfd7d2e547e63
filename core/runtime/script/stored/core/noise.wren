class Noise {
  foreign static get2D_(block, instance, x, y)
  foreign static get3D_(block, instance, x, y, z)
  foreign static domain_warp2D_(block, instance, x, y)
  foreign static domain_warp3D_(block, instance, x, y, z)
  foreign static query_(block, instance)
  foreign static to_image_(block, instance, image)
  foreign static to_bytes_(block, instance, bytes)
}
