// Slot 6: the first camera script's turn.
function mark(slot) {
  local n = systemGetParameterValue(0) + 1;
  systemSetParameterValue(0, n);
  systemSetParameterValue(slot, n);
}

function init() {
  if (systemGetParameterValue(6) == 0) mark(6);
  else mark(10);
}
