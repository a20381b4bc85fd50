// The demo fighter: keeps its punching side turned to the other fighter, steps in, punches (a
// hit takes 50 life from the other fighter and gives this one 10 power), reels when it is hit and
// asks for a short hit-stop when its punch lands. Holding button 1 steps back instead. The pauses
// between moves are drawn from the battle generator, so a recorded round replays the same way.
REACH <- 0.9;      // distance to the other fighter's damage target at which it punches
STEP <- 0.04;      // walking speed, units per frame
PUNCH_FRAMES <- 20;
HURT_FRAMES <- 15;
HIT_STOP <- 6;

other <- 0;
idle <- 0;
punch <- 0;
hurt <- 0;
attack <- 0;
state <- "rest";
count <- 0;
landed <- false;

function init() {
  other = 1 - playerGetId();
  local body = playerLoadGeometry("fighter");
  idle = playerGetAnimationDefault(body);
  punch = playerGetAnimation(body, "punch");
  hurt = playerGetAnimation(body, "damage");
  playerSetCurrentAnimation(idle);
  attack = playerDefineAttack({notifyPlayers = [0, -50], eraseScoretips = []});
  count = commonGetRandomRange(5, 20);
}

// Turns the fighter's +x side (its right fist) toward the other fighter; the distance to it.
function face() {
  local me = playerGetPos();
  local target = otherGetDamageTarget(other);
  local dx = target.x - me.x;
  local dz = target.z - me.z;
  playerSetRot(mathAtan2(-dz, dx));
  return mathSqrt(dx * dx + dz * dz);
}

function rest() {
  playerMoveSideStop();
  playerSetCurrentAnimation(idle);
  state = "rest";
  count = commonGetRandomRange(10, 40);
}

function step() {
  local distance = face();
  if (playerIsDamageExist()) {
    playerMoveStop();
    playerClearAttackDefine();
    playerSetCurrentAnimation(hurt);
    state = "hurt";
    count = HURT_FRAMES;
    return;
  }
  if (state == "rest") {
    count = count - 1;
    if (count <= 0) state = "walk";
  } else if (state == "walk") {
    if (ctrlGetStatus(1)) {
      playerMoveSide(-STEP);
    } else if (distance > REACH) {
      playerMoveSide(STEP);
    } else {
      playerMoveSideStop();
      playerSetCurrentAnimation(punch);
      playerSetAttackDefine(attack);
      landed = false;
      state = "punch";
      count = PUNCH_FRAMES;
    }
  } else if (state == "punch") {
    // A landed punch clears the attack.
    if (!landed && playerGetAttackDefine() == 0) {
      landed = true;
      playerSetParameterValue(1, playerGetParameterValue(1) + 10);
      systemRequestQuiescenceMode(HIT_STOP);
    }
    count = count - 1;
    if (count <= 0) {
      playerClearAttackDefine();
      rest();
    }
  } else if (state == "hurt") {
    count = count - 1;
    if (count <= 0) rest();
  }
}

function work() {
  while (true) {
    step();
    suspend();
  }
}
