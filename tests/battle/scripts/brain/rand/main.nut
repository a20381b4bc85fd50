// A brain that draws from the battle generator in init and every frame, presses buttons by the
// draws and keeps a running sum of its draws in system slot 11 + its player index.
me <- 0;

function init() {
  me = brainGetPlayerId();
  systemSetParameterValue(11 + me, commonGetRandomRange(0, 1000));
}

function work() {
  while (true) {
    local roll = commonGetRandomRange(0, 15);
    systemSetParameterValue(11 + me, systemGetParameterValue(11 + me) + roll);
    ctrlSetValue(roll & 3, commonGetRandomValue() < 0.5 ? 1.0 : 0.7);
    if (roll > 12) ctrlSetValue(4, 1.0);
    suspend();
  }
}
