// option: trace
class Player {
  update(dt) { dt }
}
// expect dump: PROFILE              0 Player.update(_) ['dump_profile.wren#0' line 3]
// expect dump: PROFILE              1 
// expect dump: RETURN
