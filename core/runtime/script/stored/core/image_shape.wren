class ImageShape {
  foreign static alpha_mask(pixels, width, height, channels, threshold)
  foreign static dilate(mask, width, height, radius)
  foreign static trace(mask, width, height)
}

class Simplify {
  foreign static dp(points, epsilon, closed)
  foreign static dp_n(points, target, closed)
  foreign static vis(points, area, target, closed)
}
