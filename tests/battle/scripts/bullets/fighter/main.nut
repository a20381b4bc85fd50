// Player 0 defines bullet types and motions, fires, and writes what the natives answered:
//  1  successful bulletAdd calls of four on a pool of 3
//  2  bulletCanAdd after the third (1 or 0)
//  3  bulletCanAdd on a type of count 0
//  4  bulletDefineMotion with a type handle that is not one
//  5  bulletAdd with the other player's motion handle (1 or 0)
//  6  bullets of the big pool fired so far (each frame until bulletCanAdd is false)
//  7  bulletDefineMotion with a motion handle as its type
// Player 1 defines one motion and hands its handle over in slot 8.
// Requests made in "init" would be dropped when the other player's script is set up (that
// retires every bullet and empties the queue), so the shots wait for the first "work".
big <- 0;
fired <- 0;
m3 <- 0;
mc <- 0;

function init() {
  if (playerGetId() == 1) {
    local t = bulletDefineType({count = 1});
    systemSetParameterValue(8, bulletDefineMotion({type = t}));
    return;
  }
  local t3 = bulletDefineType({count = 3, victimLevel = -2, notifyPlayers = [0, -5]});
  m3 = bulletDefineMotion({type = t3, events = [{frame = 0, move = "0"}]});
  local t0 = bulletDefineType({count = 0});
  systemSetParameterValue(3, bulletCanAdd(bulletDefineMotion({type = t0})) ? 1 : 0);
  systemSetParameterValue(4, bulletDefineMotion({type = 12345}));
  systemSetParameterValue(7, bulletDefineMotion({type = m3}));

  // Two shots of a pool of 2: "rotAxis" without "rotAngle" is no rotation; target 5 is none.
  local tc = bulletDefineType({count = 2});
  mc = bulletDefineMotion({type = tc, events = [{frame = 0, move = "0"}]});

  // The big pool: bullets that spin at random, speed up, and lock on to the other player.
  local tb = bulletDefineType({count = 256, erosionLevel = 1, erosionCost = 1});
  big = bulletDefineMotion({type = tb, flags = 2, events = [
    {frame = 0, move = "0.05 0.2 0.01", rot = "0 1 0 0 0 1 0 360", drot = "0 1 0 1 1 1 0 3"},
    {frame = 20, lockon = "2 xz continue"},
    {frame = 40, rots = ["1 0 0 15", "0 0 1 10"], rotYTop = true}]});
}

function firstShots() {
  local ok = 0;
  for (local i = 0; i < 4; i++) if (bulletAdd(m3, {})) ok++;
  systemSetParameterValue(1, ok);
  systemSetParameterValue(2, bulletCanAdd(m3) ? 1 : 0);
  bulletAdd(mc, {rotAxis = Vec3(0, 1, 0)});
  bulletAdd(mc, {rotAxis = Vec3(0, 2, 0), rotAngle = 90, target = 5, pos = Vec3(0, 0, 2)});
}

function work() {
  if (playerGetId() == 0) firstShots();
  while (true) {
    if (playerGetId() == 0) {
      systemSetParameterValue(5, bulletAdd(systemGetParameterValue(8), {}) ? 1 : 0);
      while (bulletCanAdd(big)) {
        local a = fired * 7.0;
        bulletAdd(big, {pos = Vec3(0, 1, 1), rotAxis = Vec3(0, 1, 0), rotAngle = a,
                        target = 1, lockonBias = 0.5});
        fired++;
      }
      systemSetParameterValue(6, fired);
    }
    suspend();
  }
}
