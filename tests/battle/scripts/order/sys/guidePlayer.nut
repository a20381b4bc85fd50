// Slot 8: the first player guide's turn; slot 11: the second's.
function mark(slot) {
  local n = systemGetParameterValue(0) + 1;
  systemSetParameterValue(0, n);
  systemSetParameterValue(slot, n);
}

function init() {
  if (systemGetParameterValue(8) == 0) mark(8);
  else mark(11);
}
