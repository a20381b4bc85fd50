// The demo fighters' brain. It presses the buttons of the demo layout like a player: 0 up
// (toward the other fighter), 1 down (away), 2 left and 3 right (around it), 4 attack, 5 guard,
// 6 shot. It walks in and punches in reach, pausing between punches; from range it sometimes
// shoots; it guards when it sees the other fighter wind up a punch (its body leans in) or a
// bullet of the other fighter coming, and after a hit that leaves it behind on life it may back
// off for a moment, unless the stage's edge is near. A knocked-out fighter it leaves alone. Its level (1 to 3) decides how often it
// reacts to a threat, how often it shoots and how long it pauses. Every choice draws from the
// battle generator, so a recorded brain battle replays the same way.
UP <- 0;
DOWN <- 1;
LEFT <- 2;
RIGHT <- 3;
ATTACK <- 4;
GUARD <- 5;
SHOT <- 6;
LIFE <- 0;

// By level (index 1 to 3).
REACT <- [0, 4, 7, 9];        // chances in 10 to react to a threat once it is seen
SHOOT <- [0, 6, 10, 15];      // chances in 100 per frame to shoot from range
PAUSE <- [0, 30, 18, 10];     // most frames between punches in reach
STAY <- [0, 5, 7, 9];         // chances in 10 not to back off after losing life

SLACK <- 0.2;                 // reach beyond the two fighters' touching distance
FAR <- 2.2;                   // beyond this it may shoot instead of only walking in
LEAN <- 0.03;                 // how far the other fighter's body leans in when it winds up
THREAT_NEAR <- 2.0;           // a lean this close is a punch coming
BULLET_NEAR <- 2.2;           // a bullet this close and coming is guarded against
GUARD_HOLD <- 8;              // frames a guard is held after the threat is gone
EDGE <- 0.5;                  // no backing off this close to the stage's edge

me <- 0;
other <- 1;
level <- 2;
pause <- 0;     // frames before the next punch
retreat <- 0;   // frames of backing off left
guarding <- 0;  // frames of guard left
seenPunch <- false;
seenBullet <- false;
fearPunch <- false;   // the punch seen is guarded against
fearBullet <- false;  // the bullet seen is guarded against
lastLife <- 0;
box <- null;

function press(button) {
  ctrlSetValue(button, 1.0);
}

function chance(inTen) {
  return commonGetRandomRange(0, 9) < inTen;
}

function init() {
  me = brainGetPlayerId();
  other = 1 - me;
  level = brainGetLevel();
  if (level < 1) level = 1;
  if (level > 3) level = 3;
  box = stageGetCollMove();
  lastLife = playerGetParameterValue(me, LIFE);
  pause = commonGetRandomRange(0, PAUSE[level]);
}

// The other fighter's damage target relative to this fighter: {x, z, distance}.
function toOther() {
  local a = playerGetPos(me);
  local b = playerGetDamageTarget(other);
  local dx = b.x - a.x;
  local dz = b.z - a.z;
  return { x = dx, z = dz, distance = mathSqrt(dx * dx + dz * dz) };
}

// The distance at which a punch lands: the two bodies touching, and a little more.
function reach() {
  return playerGetCollMove(me).radius + playerGetCollMove(other).radius + SLACK;
}

// The other fighter's body leaning toward this one (its damage target ahead of its feet).
function punchComing(to) {
  if (to.distance > THREAT_NEAR || to.distance < 0.001) return false;
  local feet = playerGetPos(other);
  local body = playerGetDamageTarget(other);
  local lean = ((body.x - feet.x) * -to.x + (body.z - feet.z) * -to.z) / to.distance;
  return lean > LEAN;
}

// The nearest bullet of the other fighter, close and flying toward this one.
function bulletComing() {
  local report = bulletGetReport(me);
  if (report.count == 0 || report.data[3] > BULLET_NEAR) return false;
  local pos = report.data[0];
  local dir = report.data[1];
  local mine = playerGetDamageTarget(me);
  return (mine.x - pos.x) * dir.x + (mine.z - pos.z) * dir.z > 0.0;
}

function nearEdge() {
  local p = playerGetPos(me);
  local r = playerGetCollMove(me).radius + EDGE;
  return p.x - r < box.minX || p.x + r > box.maxX || p.z - r < box.minZ || p.z + r > box.maxZ;
}

function think() {
  // A knocked-out fighter is left alone.
  if (playerGetParameterValue(other, LIFE) <= 0) return;
  local to = toOther();
  // A threat is weighed once, when it is first seen; once taken seriously it is guarded
  // against while it lasts and a little longer.
  local punch = punchComing(to);
  local bullet = bulletComing();
  if (punch && !seenPunch) fearPunch = chance(REACT[level]);
  if (bullet && !seenBullet) fearBullet = chance(REACT[level]);
  seenPunch = punch;
  seenBullet = bullet;
  if ((punch && fearPunch) || (bullet && fearBullet)) guarding = GUARD_HOLD;
  if (guarding > 0) {
    guarding = guarding - 1;
    press(GUARD);
    // Out of the guard it strikes back at once.
    if (guarding == 0) pause = 0;
    return;
  }
  local life = playerGetParameterValue(me, LIFE);
  local hit = life < lastLife;
  lastLife = life;
  if (hit && life < playerGetParameterValue(other, LIFE) && !chance(STAY[level]))
    retreat = commonGetRandomRange(10, 30);
  if (retreat > 0 && !nearEdge()) {
    retreat = retreat - 1;
    press(DOWN);
    return;
  }
  retreat = 0;
  if (to.distance > reach()) {
    press(UP);
    if (to.distance > FAR && commonGetRandomRange(0, 99) < SHOOT[level]) press(SHOT);
    return;
  }
  if (pause > 0) {
    pause = pause - 1;
    return;
  }
  press(ATTACK);
  pause = commonGetRandomRange(0, PAUSE[level]);
}

function work() {
  while (true) {
    think();
    suspend();
  }
}
