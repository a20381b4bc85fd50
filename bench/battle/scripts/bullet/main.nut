// A fighter that keeps 128 bullets in flight: each spins, speeds up, locks on to the other
// player and times out after 120 frames, and the pool is refilled every frame. The description
// table is made once and reused, so firing creates no script values.
motion <- 0;
shot <- null;

function init() {
  local t = bulletDefineType({count = 128, victimLevel = 0, victimCost = 1,
                              erosionLevel = 1, erosionCost = 2});
  motion = bulletDefineMotion({type = t, timeout = 120, events = [
    {frame = 0, move = "0.02 0.1 0.005", rot = "0 1 0 0 0 1 0 360", drot = "0 1 0 1 1 1 0 2"},
    {frame = 10, lockon = "3 xz"}]});
  shot = {pos = Vec3(0, 1, 0.5), rotAxis = Vec3(0, 1, 0), rotAngle = 0.0,
          target = 1 - playerGetId()};
}

function work() {
  local n = 0;
  while (true) {
    while (bulletCanAdd(motion)) {
      shot.rotAngle = n * 11.0;
      bulletAdd(motion, shot);
      n++;
    }
    suspend();
  }
}
