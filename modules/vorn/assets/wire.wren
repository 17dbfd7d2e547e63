// The wire event bus: channel ids are texts made from keys; a connected function is called
// with (payload, a, b) when a send on its channel is dispatched.
class Wire {
  foreign static make_id(key)
  foreign static make_id(key, index)
  foreign static connect_(id, fn)
  foreign static disconnect_(connection)
  foreign static send(id, payload)
  foreign static send(id, payload, a, b)

  // The connection's handle; give it to disconnect to stop the calls.
  static connect(id, fn) {
    if (!(fn is Fn)) Fiber.abort("Wire.connect needs a function")
    return connect_(id, fn)
  }
  static disconnect(connection) { disconnect_(connection) }
}
