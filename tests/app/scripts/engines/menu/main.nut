// A menu of three items: button 1 moves down (sound 0), button 4 chooses
// (sound 1), stores the item in integer parameter 0 and the frame in 2, and
// switches to the scene "engines/next".
cursor <- 0;

function work() {
  local frame = 0;
  while (true) {
    frame += 1;
    if (ctrlGetEvent(0, 1)) {
      cursor = (cursor + 1) % 3;
      enginePlaySe(0);
    }
    if (ctrlGetEvent(0, 4)) break;
    suspend();
  }
  enginePlaySe(1);
  globalSetIntegerParameterValue(0, cursor);
  globalSetIntegerParameterValue(2, frame);
  globalPrepareNextSimpleEngine({ dir = "engines/next" });
  engineRequestExit();
}
