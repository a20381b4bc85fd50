// The system script of the set-up tests: twelve system parameters. Slot 0 counts the scripts
// that ran "init"; slots 1 to 8, 10 and 11 receive each script's turn; a value N > 0 in slot 9
// requests the exit in the script's Nth frame.
function mark(slot) {
  local n = systemGetParameterValue(0) + 1;
  systemSetParameterValue(0, n);
  systemSetParameterValue(slot, n);
}

function init() {
  systemSetParameterCount(12);
  mark(1);
  playerSetParameterCount(2);
  playerSetParameterDefine(0, 150, 0, 100, 1);  // clamped to 100
  playerSetParameterDefine(1, -3, 5, 5, 0);     // no range: kept
}

frames <- 0;
function work() {
  while (true) {
    frames = frames + 1;
    local limit = systemGetParameterValue(9);
    if (limit > 0 && frames >= limit) systemRequestExit();
    suspend();
  }
}
