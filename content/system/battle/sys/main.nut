// The demo battle's system script: two player parameters (life 0-1000, power 0-300), a round
// clock in system parameter 0 (frames left) and the end of the battle when it runs out.
ROUND_FRAMES <- 1800;  // 30 seconds

function init() {
  playerSetParameterCount(2);
  playerSetParameterDefine(0, 1000, 0, 1000, 0);  // life
  playerSetParameterDefine(1, 0, 0, 300, 0);      // power
  systemSetParameterCount(2);
  systemSetParameterDefine(0, 0, ROUND_FRAMES, 0);
  systemSetParameterValue(0, ROUND_FRAMES);
  systemSetParameterValue(1, 0);  // frames the round has run
}

function work() {
  while (true) {
    if (systemIsTaskEnable()) {
      local left = systemGetParameterValue(0) - 1;
      systemSetParameterValue(0, left);
      systemSetParameterValue(1, systemGetParameterValue(1) + 1);
      if (left <= 0) systemRequestExit();
    }
    suspend();
  }
}
