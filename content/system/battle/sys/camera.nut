// The demo camera of one player: it looks at the middle of the two players from behind its own
// player, backs off as they part (clamped between NEAR and FAR) and keeps its eye inside the
// arena's walls.
NEAR <- 4.0;
FAR <- 9.0;
HEIGHT <- 2.2;
LIMIT <- 7.0;  // the eye stays within +-LIMIT in x and z

// The camera's eye and target for the players' positions: a table {eye, at}.
function place(own, other) {
  local at = Vec3((own.x + other.x) * 0.5, 1.0, (own.z + other.z) * 0.5);
  local dx = own.x - other.x;
  local dz = own.z - other.z;
  local apart = mathSqrt(dx * dx + dz * dz);
  local dist = apart * 0.8 + 3.0;
  if (dist < NEAR) dist = NEAR;
  if (dist > FAR) dist = FAR;
  // Behind the own player, away from the other; straight back along +z when they meet.
  local nx = 0.0, nz = 1.0;
  if (apart > 0.001) {
    nx = dx / apart;
    nz = dz / apart;
  }
  local ex = at.x + nx * dist;
  local ez = at.z + nz * dist;
  if (ex < -LIMIT) ex = -LIMIT;
  if (ex > LIMIT) ex = LIMIT;
  if (ez < -LIMIT) ez = -LIMIT;
  if (ez > LIMIT) ez = LIMIT;
  return { eye = Vec3(ex, HEIGHT, ez), at = at };
}

function update() {
  local me = cameraGetPlayerId();
  local own = playerGetPos(me);
  local other = playerGetPos(1 - me);
  if (other == null) other = own;
  local p = place(own, other);
  cameraSetView(p.eye, p.at, Vec3(0.0, 1.0, 0.0));
}

function init() {
  cameraSetPerspective(50.0, 4.0 / 3.0, 0.1, 100.0);
  update();
}

function work() {
  while (true) {
    update();
    suspend();
  }
}
