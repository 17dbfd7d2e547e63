class NotTask {}
