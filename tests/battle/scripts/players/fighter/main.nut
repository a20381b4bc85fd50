// The player API test's fighter: init loads the model and takes its animation handles; the test
// calls the other functions one by one and reads what they return and what they changed.
body <- 0;
idle <- 0;
punch <- 0;
hurt <- 0;

function init() {
  body = playerLoadGeometry("fighter");
  idle = playerGetAnimationDefault(body);
  punch = playerGetAnimation(body, "PUNCH");
  hurt = playerGetAnimation(body, "damage");
  // Player 0 leaves handles in the system slots for player 1 to try.
  if (playerGetId() == 0) {
    systemSetParameterValue(0, punch);
    systemSetParameterValue(1, playerDefineAttack({}));
  }
}

function work() {
  while (true) suspend();
}

// ---- identity, geometry and animation ----
function getId() { return playerGetId(); }
function punchLastFrame() { return playerGetAnimationLastFrame(punch); }
function punchLoopFrame() { return playerGetAnimationLoopFrame(punch); }
function idleLastFrame() { return playerGetAnimationLastFrame(idle); }
function idleLoopFrame() { return playerGetAnimationLoopFrame(idle); }
function unknownIsDefault() { return playerGetAnimation(body, "nothing") == idle ? 1 : 0; }
function currentBefore() { return playerGetCurrentAnimation(); }
function setPunch() { playerSetCurrentAnimation(punch); return playerGetCurrentAnimation() == punch ? 1 : 0; }
function addHurt() { playerAddCurrentAnimation(hurt); return playerGetCurrentAnimation() == punch ? 1 : 0; }
function setAnimation(h) { playerSetCurrentAnimation(h); return playerGetCurrentAnimation(); }
function lastFrameOf(h) { return playerGetAnimationLastFrame(h); }
function animationOf(h) { return playerGetAnimation(h, "punch"); }
function wrongKind() { return playerGetAnimationLastFrame(body); }
function zeroGeometry() { return playerGetAnimationDefault(0); }
function neverGiven() { return playerGetAnimationLastFrame(idle + 16 * 1000); }
function othersAnimation() { return playerGetAnimationLastFrame(systemGetParameterValue(0)); }
function stringHandle() { return playerGetAnimationLastFrame("punch"); }
function addOtherGeometry() {
  local second = playerLoadGeometry("fighter");
  playerAddCurrentAnimation(playerGetAnimation(second, "damage"));
  return playerGetCurrentAnimation() == punch ? 1 : 0;
}

// ---- effects ----
function effectWithoutData() { playerShowEffect(0, {}); playerShowEffect(3, {system = true, life = 5, pos = Vec3(1, 2, 3), rot = "0 1 0 1e10", scale = Vec3(2, 2, 2)}); return 1; }
function effectRots() { playerShowEffect(0, {rots = ["1 0 0 90", "0 1 0 -1e38"]}); return 1; }
function effectNotATable() { playerShowEffect(0, 5); return 1; }

// ---- drawing and parameters ----
function hide() { playerSetDraw(false); return playerIsDraw() ? 1 : 0; }
function show() { playerSetDraw(true); return playerIsDraw() ? 1 : 0; }
function setValue(i, v) { playerSetParameterValue(i, v); return playerGetParameterValue(i); }
function getValue(i) { return playerGetParameterValue(i); }
function initValue(i) { playerInitParameterValue(i); return playerGetParameterValue(i); }
function setRange(i, lo, hi) { playerSetParameterRange(i, lo, hi); return playerGetParameterValue(i); }
function setFlag(i, f) { playerSetParameterFlag(i, f); return 1; }
function otherValue(p, i) { return otherGetParameterValue(p, i); }
function otherTargetY(p) { return otherGetDamageTarget(p).y; }
function badIndexType() { playerSetParameterValue("a", 42); return playerGetParameterValue(0); }
function missingValue() { playerSetParameterValue(1); return playerGetParameterValue(1); }

// ---- position and movement ----
function posX() { return playerGetPos().x; }
function posY() { return playerGetPos().y; }
function flagsAndResult() { playerSetMoveFlags(1); playerSetMoveResult(0x1ff); return playerGetMoveResult(); }
function base() { playerMove(Vec3(9, 9, 9)); }
function move() { base(); playerMove(Vec3(0.25, -0.5, 1.5)); }
function moveAccel() { base(); playerMoveAccel(Vec3(1, 2, 3), Vec3(4, 5, 6), Vec3(0.5, 0.25, -1)); }
function moveBias() { base(); playerMoveBias(Vec3(2, 0, 0), Vec3(0, 0, 0), Vec3(0.5, 1, 1)); }
function moveStop() { base(); playerMoveStop(); }
function forward() { base(); playerMoveForward(1.5); }
function forwardAccel() { base(); playerMoveForwardAccel(1, 2, 0.5); }
function forwardBias() { base(); playerMoveForwardBias(1, -2, 0.25); }
function forwardStop() { base(); playerMoveForwardStop(); }
function side() { base(); playerMoveSide(-1.5); }
function sideAccel() { base(); playerMoveSideAccel(1, 2, 0.5); }
function sideBias() { base(); playerMoveSideBias(1, -2, 0.25); }
function sideStop() { base(); playerMoveSideStop(); }
function up() { base(); playerMoveUp(0.0004); }
function upAccel() { base(); playerMoveUpAccel(1, 2, 0.5); }
function upBias() { base(); playerMoveUpBias(1, -2, 0.25); }
function upStop() { base(); playerMoveUpStop(); }
function moveNotAVec() { base(); playerMove(5); }
function forwardInteger() { base(); playerMoveForward(2); }
function forwardString() { base(); playerMoveForward("fast"); }

// ---- rotation ----
function setRot(d) { playerSetRot(d); return playerGetRot(); }
function setRotTrack(d) { playerSetRotTrack(d); return playerGetRotTrack(); }
function huge() { return 1.0e30 * 1.0e30; }
function setRotInf(sign) { playerSetRot(sign * huge()); return playerGetRot(); }
function setRotNan() { playerSetRot(huge() - huge()); return playerGetRot(); }

// ---- damage and attacks ----
function damage() { return playerIsDamageExist() ? 1 : 0; }
function damageRot() { return playerGetDamageRot(); }
function defineAttack(t) { return playerDefineAttack(t); }
function defineNotATable() { return playerDefineAttack(5); }
function arm(h) { playerSetAttackDefine(h); return playerGetAttackDefine(); }
function armOthers() { playerSetAttackDefine(systemGetParameterValue(1)); return playerGetAttackDefine(); }
function armGeometry() { playerSetAttackDefine(body); return playerGetAttackDefine(); }
function disarm() { playerClearAttackDefine(); return playerGetAttackDefine(); }

// ---- controller ----
function ctrlWrite() {
  ctrlSetEvent(3, true);
  ctrlSetStatus(15, true);
  ctrlSetIntr(0, true);
  ctrlSetEvent(16, true);
  ctrlSetStatus(-1, true);
  return (ctrlGetEvent(3) ? 1 : 0) + (ctrlGetStatus(15) ? 2 : 0) + (ctrlGetIntr(0) ? 4 : 0) +
         (ctrlGetEvent(16) ? 8 : 0) + (ctrlGetIntr(-1) ? 16 : 0);
}
function ctrlWipe() { ctrlClear(); return (ctrlGetEvent(3) || ctrlGetStatus(15) || ctrlGetIntr(0)) ? 1 : 0; }

// ---- hit-stop ----
function requestStop(n) { systemRequestQuiescenceMode(n); return 1; }
function stopOwner() { return systemIsQuiesceneceOwner() ? 1 : 0; }
