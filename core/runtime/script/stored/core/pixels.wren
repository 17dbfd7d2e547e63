class Pixels {
  foreign static trim(pixels, width, height, channels)
  foreign static crop(pixels, width, height, x, y, w, h, bpp)
  foreign static blit(target, target_width, target_height, source, source_width, source_height, x, y, bpp, rotate)
  foreign static extrude(pixels, width, height, x, y, w, h, pad, bpp)
}
