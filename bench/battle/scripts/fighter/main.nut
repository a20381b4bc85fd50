// A fighter that draws from the battle generator and reads a parameter every frame.
function work() {
  while (true) {
    if (commonGetRandomRange(0, 100) > systemGetParameterValue(1)) systemSetParameterValue(2, 1);
    suspend();
  }
}
