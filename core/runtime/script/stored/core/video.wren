class Video {
  foreign static create(asset)
  foreign static get_image(video)
  foreign static tick(video, seconds)
  foreign static playing(video)
}
