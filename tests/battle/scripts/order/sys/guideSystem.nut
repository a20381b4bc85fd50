// Slot 7: the system guide's turn.
function mark(slot) {
  local n = systemGetParameterValue(0) + 1;
  systemSetParameterValue(0, n);
  systemSetParameterValue(slot, n);
}

function init() {
  mark(7);
}
