// Slots 3 and 4: the players' turns. Each frame's work draws from the battle generator.
function mark(slot) {
  local n = systemGetParameterValue(0) + 1;
  systemSetParameterValue(0, n);
  systemSetParameterValue(slot, n);
}

function init() {
  if (systemGetParameterValue(3) == 0) mark(3);
  else mark(4);
}

function work() {
  while (true) {
    commonGetRandomRange(0, 100);
    suspend();
  }
}
