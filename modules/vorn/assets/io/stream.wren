// Engine byte streams (process pipes, network connections, memory loop-backs) as numbers.
// Incoming bytes reach on_data's function as a String, once per stream tick; the close
// function runs once when the stream ends.
class Stream {
  foreign static memory()
  foreign static on_data(stream, fn)
  foreign static on_close(stream, fn)
  foreign static write(stream, data)
  foreign static pending(stream)
  foreign static close(stream)
}
