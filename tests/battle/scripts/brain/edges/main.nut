// Buttons 0 to 3 take the values of system slots 0 to 3 (hundredths); slot 10 counts the frames
// the brain's work ran.
function work() {
  while (true) {
    systemSetParameterValue(10, systemGetParameterValue(10) + 1);
    for (local b = 0; b < 4; b += 1) ctrlSetValue(b, systemGetParameterValue(b) / 100.0);
    suspend();
  }
}
