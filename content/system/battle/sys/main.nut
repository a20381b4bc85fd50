// The demo battle's system script: two player parameters (life 0-1000, power 0-300), a round
// clock in system parameter 0 (frames left) and the end of the battle by knock-out (a fighter's
// life reaches 0) or when the clock runs out. The round's length comes from the global integer
// parameters the menu prepared (start/main.nut lists their places; 30 seconds without them);
// the outcome goes back into them for the result scene. One scoretip kind: a gem that bursts
// out, hovers and flies to its player, adding 10 power. The start button of player 0 switches a
// split screen between its two views and one shared view.
ROUND_FRAMES <- 1800;  // 30 seconds, when the menu named no round
START <- 7;
SCORETIP_POWER <- 0;
LIFE <- 0;

// Global integer parameters shared with the menu and the result scene.
P_MUSIC <- 5;
P_MODE <- 6;
P_BATTLE_ROUND <- 7;
P_OUTCOME <- 8;
P_FINISH <- 9;
P_REPLAY_MODE <- 10;
P_COUNT <- 15;
MODE_REPLAY <- 4;

OUTCOME_PLAYER1 <- 1;
OUTCOME_PLAYER2 <- 2;
OUTCOME_DRAW <- 3;
FINISH_KNOCKOUT <- 1;
FINISH_TIME <- 2;

shared <- false;
ended <- false;

// A global integer parameter, or `otherwise` when the menu did not prepare it.
function globalOr(index, otherwise) {
  if (globalGetIntegerParameterCount() <= index) return otherwise;
  return globalGetIntegerParameterValue(index);
}

function roundFrames() {
  local frames = globalOr(P_BATTLE_ROUND, 0);
  return frames > 0 ? frames : ROUND_FRAMES;
}

function init() {
  playerSetParameterCount(2);
  playerSetParameterDefine(LIFE, 1000, 0, 1000, 0);  // life
  playerSetParameterDefine(1, 0, 0, 300, 0);         // power
  local round = roundFrames();
  systemSetParameterCount(2);
  systemSetParameterDefine(0, 0, round, 0);
  systemSetParameterValue(0, round);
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

// The outcome of the round from the two lives: a knock-out when either reached 0 (both at
// once is a draw), otherwise at the clock's end the larger life wins.
function outcome(life0, life1) {
  if (life0 <= 0 && life1 <= 0) return OUTCOME_DRAW;
  if (life1 <= 0) return OUTCOME_PLAYER1;
  if (life0 <= 0) return OUTCOME_PLAYER2;
  if (life0 > life1) return OUTCOME_PLAYER1;
  if (life1 > life0) return OUTCOME_PLAYER2;
  return OUTCOME_DRAW;
}

// Leaves the outcome for the result scene and ends the battle after this frame (the replay is
// written then: a battle that ran to its end marks its replay as finished).
function finish(result, how) {
  ended = true;
  if (globalGetIntegerParameterCount() >= P_COUNT) {
    globalSetIntegerParameterValue(P_OUTCOME, result);
    globalSetIntegerParameterValue(P_FINISH, how);
    local mode = globalGetIntegerParameterValue(P_MODE);
    if (mode > 0 && mode != MODE_REPLAY) globalSetIntegerParameterValue(P_REPLAY_MODE, mode);
  }
  globalPrepareNextSimpleEngine({ dir = "result" });
  systemRequestExit();
}

function work() {
  // Music switched off in the settings: the stage's music stops with the first frame.
  if (globalOr(P_MUSIC, 1) == 0) bgmStop();
  while (true) {
    if (systemIsTaskEnable() && !ended) {
      local left = systemGetParameterValue(0) - 1;
      systemSetParameterValue(0, left);
      systemSetParameterValue(1, systemGetParameterValue(1) + 1);
      local life0 = playerGetParameterValue(0, LIFE);
      local life1 = playerGetParameterValue(1, LIFE);
      if (life0 <= 0 || life1 <= 0) finish(outcome(life0, life1), FINISH_KNOCKOUT);
      else if (left <= 0) finish(outcome(life0, life1), FINISH_TIME);
      if (ctrlGetEvent(0, START)) {
        shared = !shared;
        systemSetDrawTypeNormal(shared);
      }
    }
    suspend();
  }
}
