// The system script of the brain tests: twenty system parameters; a value N > 0 in slot 19 ends
// the battle in the script's Nth frame.
function init() {
  systemSetParameterCount(20);
  playerSetParameterCount(2);
  playerSetParameterDefine(0, 1000, 0, 1000, 0);
  playerSetParameterDefine(1, 7, 0, 0, 0);
}

frames <- 0;
function work() {
  while (true) {
    frames = frames + 1;
    local limit = systemGetParameterValue(19);
    if (limit > 0 && frames >= limit) systemRequestExit();
    suspend();
  }
}
