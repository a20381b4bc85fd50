// The demo fighter's brain. It presses the buttons of the demo layout (sys/config): 0 up (toward
// the other fighter), 1 down (away from it), 4 attack, 5 guard. It walks in while the other
// fighter is out of reach, attacks in reach and guards between its attacks or when a bullet of
// the other fighter comes close; after a hit that leaves it behind on life it may back off for a
// moment, unless the stage's edge is near. Its level (0 to 9) shortens its pauses, makes it
// guard more and back off less. Every choice draws from the battle generator, so a recorded
// brain battle replays the same way.
UP <- 0;
DOWN <- 1;
ATTACK <- 4;
GUARD <- 5;

REACH <- 0.9;         // distance to the other fighter's damage target for an attack
FAR <- 3.0;           // beyond this the other fighter is far
BULLET_NEAR <- 1.5;   // a bullet this close is guarded against
EDGE <- 0.5;          // no backing off this close to the stage's edge

me <- 0;
other <- 1;
level <- 5;
pause <- 0;    // frames before the next attack
retreat <- 0;  // frames of backing off left
lastLife <- 0;
box <- null;

function press(button) {
  ctrlSetValue(button, 1.0);
}

function init() {
  me = brainGetPlayerId();
  other = 1 - me;
  level = brainGetLevel();
  if (level < 0) level = 0;
  if (level > 9) level = 9;
  box = stageGetCollMove();
  lastLife = playerGetParameterValue(me, 0);
  pause = commonGetRandomRange(0, 20 - 2 * level);
}

function distanceToOther() {
  local a = playerGetPos(me);
  local b = playerGetDamageTarget(other);
  local dx = b.x - a.x;
  local dz = b.z - a.z;
  return mathSqrt(dx * dx + dz * dz);
}

function nearEdge() {
  local p = playerGetPos(me);
  local r = playerGetCollMove(me).radius + EDGE;
  return p.x - r < box.minX || p.x + r > box.maxX || p.z - r < box.minZ || p.z + r > box.maxZ;
}

function bulletClose() {
  local report = bulletGetReport(me);
  // data[3] is the nearest bullet's distance.
  return report.count > 0 && report.data[3] < BULLET_NEAR;
}

function think() {
  local life = playerGetParameterValue(me, 0);
  local hit = life < lastLife;
  lastLife = life;
  if (bulletClose()) {
    press(GUARD);
    return;
  }
  if (hit && life < playerGetParameterValue(other, 0) && commonGetRandomRange(0, 9) >= level)
    retreat = commonGetRandomRange(10, 30);
  if (retreat > 0 && !nearEdge()) {
    retreat = retreat - 1;
    press(DOWN);
    return;
  }
  retreat = 0;
  local distance = distanceToOther();
  if (distance > REACH) {
    press(UP);
    // Shots at a far opponent wait for the fighter's bullets:
    // if (distance > FAR && commonGetRandomRange(0, 59) < level) press(ATTACK);
    return;
  }
  if (pause > 0) {
    // Between attacks in reach it guards, more often the higher its level.
    pause = pause - 1;
    if (commonGetRandomRange(0, 9) < level) press(GUARD);
    return;
  }
  press(ATTACK);
  pause = commonGetRandomRange(0, 20 - 2 * level);
}

function work() {
  while (true) {
    think();
    suspend();
  }
}
