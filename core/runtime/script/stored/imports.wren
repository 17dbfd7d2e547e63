Log.print("vorn / runtime / script / imports...")
import "vorn: bytes"
import "vorn: id"
import "vorn: math"
import "vorn: settings"
import "vorn: string"
import "vorn: toggle"
