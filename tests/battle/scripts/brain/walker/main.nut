// A player that walks by its buttons: 0 and 1 along x, 2 and 3 along z; button 4's press draws
// from the battle generator.
function work() {
  while (true) {
    local vx = (ctrlGetStatus(0) ? 0.2 : 0.0) - (ctrlGetStatus(1) ? 0.2 : 0.0);
    local vz = (ctrlGetStatus(2) ? 0.2 : 0.0) - (ctrlGetStatus(3) ? 0.2 : 0.0);
    playerMove(Vec3(vx, 0.0, vz));
    if (ctrlGetEvent(4)) commonGetRandomValue();
    suspend();
  }
}
