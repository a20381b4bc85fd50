// The demo battle's system script: two player parameters (life 0-1000, power 0-300), a round
// clock in system parameter 0 (frames left) and the end of the battle when it runs out. One
// scoretip kind: a gem that bursts out, hovers and flies to its player, adding 10 power. The
// guard button of player 0 switches a split screen between its two views and one shared view.
ROUND_FRAMES <- 1800;  // 30 seconds
GUARD <- 5;
SCORETIP_POWER <- 0;

shared <- false;

function init() {
  playerSetParameterCount(2);
  playerSetParameterDefine(0, 1000, 0, 1000, 0);  // life
  playerSetParameterDefine(1, 0, 0, 300, 0);      // power
  systemSetParameterCount(2);
  systemSetParameterDefine(0, 0, ROUND_FRAMES, 0);
  systemSetParameterValue(0, ROUND_FRAMES);
  systemSetParameterValue(1, 0);  // frames the round has run
  systemSetScoretipDefineCount(1);
  systemDefineScoretip(SCORETIP_POWER, {
    geometryName = "scoretip",
    count = 16,
    notifyPlayers = [1, 10],
    step0 = { span = 12, speed = 0.06, yMin = 0.5, yMax = 1.5 },
    step1 = { span = 20 },
    step2 = { speed = 0.15 }
  });
}

function work() {
  while (true) {
    if (systemIsTaskEnable()) {
      local left = systemGetParameterValue(0) - 1;
      systemSetParameterValue(0, left);
      systemSetParameterValue(1, systemGetParameterValue(1) + 1);
      if (left <= 0) {
        globalPrepareNextSimpleEngine({ dir = "start" });  // back to the menu
        systemRequestExit();
      }
      if (ctrlGetEvent(0, GUARD)) {
        shared = !shared;
        systemSetDrawTypeNormal(shared);
      }
    }
    suspend();
  }
}
