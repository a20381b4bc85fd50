
// ---- The demo fighters' moves (each fighter's main script is its tuning above and this). ----
// Driven only by the controller's buttons, so a device, a brain or a replay drive it alike:
//   up / down    step toward / away from the other fighter (the camera looks past this fighter
//                at the other, so this is also up and down on the screen)
//   left / right circle around the other fighter (left and right on the screen)
//   attack       punch: PUNCH_DAMAGE life from the other fighter and 10 power to this one when it
//                lands, with a hit-stop
//   guard        block while held: a hit takes only 1/CHIP of its damage and cannot knock out
//   shot         fire a bullet (BULLET_DAMAGE life), then wait SHOT_COOLDOWN frames
// A hit reels the fighter back; at life 0 it falls and stays down (the system script ends the
// battle). It keeps its punching side (+x, the right fist) turned to the other fighter.
UP <- 0;
DOWN <- 1;
LEFT <- 2;
RIGHT <- 3;
ATTACK <- 4;
GUARD <- 5;
SHOT <- 6;
LIFE <- 0;
POWER <- 1;

other <- 0;
anims <- {};
attack <- 0;
shotMotion <- 0;
state <- "stand";
count <- 0;
landed <- false;
fired <- false;
cooldown <- 0;
walking <- false;
lifeMax <- 0;
lastLife <- 0;

function init() {
  other = 1 - playerGetId();
  local body = playerLoadGeometry("fighter");
  anims.stand <- playerGetAnimationDefault(body);
  foreach (name in ["walk", "punch", "damage", "guard", "guardhit", "shoot", "down"])
    anims[name] <- playerGetAnimation(body, name);
  playerSetCurrentAnimation(anims.stand);
  attack = playerDefineAttack({ notifyPlayers = [LIFE, -PUNCH_DAMAGE], eraseScoretips = [] });
  // Bullets of the two fighters wear each other away (erosion level above victim level); a worn
  // away bullet drops two power gems for the fighter whose bullet won.
  local type = bulletDefineType({
    geometryName = "bullet",
    notifyPlayers = [LIFE, -BULLET_DAMAGE],
    eraseScoretips = [0, 2],
    victimLevel = 1, victimCost = 1, erosionLevel = 2, erosionCost = 1,
    count = BULLET_POOL
  });
  shotMotion = bulletDefineMotion({ type = type, timeout = BULLET_LIFE,
                                    events = [{ frame = 0, move = BULLET_MOVE }] });
  // Life starts full: its maximum, for the guard's floor.
  lifeMax = playerGetParameterValue(LIFE);
  lastLife = lifeMax;
}

// Turns the fighter's +x side toward the other fighter.
function face() {
  local me = playerGetPos();
  local target = otherGetDamageTarget(other);
  local dx = target.x - me.x;
  local dz = target.z - me.z;
  if (dx * dx + dz * dz > 0.000001) playerSetRot(mathAtan2(-dz, dx));
}

function animate(name) {
  walking = false;
  playerSetCurrentAnimation(anims[name]);
}

function enter(next, frames) {
  state = next;
  count = frames;
}

// While guarding, life cannot fall below 1, so a blocked hit never knocks out.
function guardFloor(on) {
  playerSetParameterRange(LIFE, on ? 1 : 0, lifeMax);
}

function stand() {
  if (state == "guard" || state == "blocked") guardFloor(false);
  playerMoveStop();
  animate("stand");
  enter("stand", 0);
}

function walk() {
  local along = 0.0, around = 0.0;
  if (ctrlGetStatus(UP)) along += STEP;
  if (ctrlGetStatus(DOWN)) along -= STEP * BACK_RATE;
  if (ctrlGetStatus(RIGHT)) around += CIRCLE;
  if (ctrlGetStatus(LEFT)) around -= CIRCLE;
  playerMoveSide(along);
  playerMoveForward(around);
  local moving = along != 0.0 || around != 0.0;
  if (moving != walking) {
    playerSetCurrentAnimation(moving ? anims.walk : anims.stand);
    walking = moving;
  }
}

function punch() {
  playerMoveStop();
  if (LUNGE > 0.0) playerMoveSideBias(LUNGE, 0.0, 0.8);
  animate("punch");
  playerSetAttackDefine(attack);
  landed = false;
  enter("punch", PUNCH_FRAMES);
}

function shoot() {
  playerMoveStop();
  animate("shoot");
  fired = false;
  enter("shoot", SHOT_FRAMES);
}

function guard() {
  playerMoveStop();
  guardFloor(true);
  animate("guard");
  enter("guard", 0);
}

// A hit while guarding: most of it given back, the rest taken (at least 1 life left).
function block(drop) {
  if (drop > 0) {
    local life = lastLife - drop / CHIP;
    if (life < 1) life = 1;
    playerSetParameterValue(LIFE, life);
  }
  playerMoveStop();
  animate("guardhit");
  enter("blocked", BLOCK_FRAMES);
}

function reel() {
  if (state == "guard" || state == "blocked") guardFloor(false);
  playerClearAttackDefine();
  playerMoveStop();
  playerMoveSideBias(-KNOCKBACK, 0.0, 0.8);
  animate("damage");
  enter("hurt", HURT_FRAMES);
}

function knockOut() {
  if (state == "guard" || state == "blocked") guardFloor(false);
  playerClearAttackDefine();
  playerMoveStop();
  animate("down");
  enter("down", 0);
}

function step() {
  if (state == "down") return;
  face();
  if (cooldown > 0) cooldown = cooldown - 1;
  if (playerIsDamageExist()) {
    local drop = lastLife - playerGetParameterValue(LIFE);
    if (state == "guard" || state == "blocked")
      block(drop);
    else
      reel();
  }
  lastLife = playerGetParameterValue(LIFE);
  if (lastLife <= 0) {
    knockOut();
    return;
  }
  if (state == "stand") {
    if (ctrlGetStatus(GUARD)) {
      guard();
    } else if (ctrlGetStatus(ATTACK)) {
      punch();
    } else if (ctrlGetStatus(SHOT) && cooldown == 0 && bulletCanAdd(shotMotion)) {
      shoot();
    } else {
      walk();
    }
  } else if (state == "punch") {
    // A landed punch clears the attack.
    if (!landed && playerGetAttackDefine() == 0) {
      landed = true;
      playerSetParameterValue(POWER, playerGetParameterValue(POWER) + 10);
      systemRequestQuiescenceMode(HIT_STOP);
    }
    count = count - 1;
    if (count <= 0) {
      playerClearAttackDefine();
      stand();
    }
  } else if (state == "shoot") {
    count = count - 1;
    if (!fired && SHOT_FRAMES - count >= SHOT_FRAME) {
      fired = true;
      cooldown = SHOT_COOLDOWN;
      bulletAdd(shotMotion, { pos = SHOT_POS, rotAxis = Vec3(0.0, 1.0, 0.0), rotAngle = 90.0 });
    }
    if (count <= 0) stand();
  } else if (state == "guard") {
    if (!ctrlGetStatus(GUARD)) stand();
  } else if (state == "blocked") {
    count = count - 1;
    if (count <= 0) {
      if (ctrlGetStatus(GUARD)) {
        animate("guard");
        enter("guard", 0);
      } else {
        stand();
      }
    }
  } else if (state == "hurt") {
    count = count - 1;
    if (count <= 0) stand();
  }
}

function work() {
  while (true) {
    step();
    suspend();
  }
}
