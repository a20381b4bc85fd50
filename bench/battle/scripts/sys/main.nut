// The benchmark battle's system script: one parameter written every frame.
function init() {
  systemSetParameterCount(4);
}

function work() {
  local n = 0;
  while (true) {
    n = n + 1;
    systemSetParameterValue(0, n);
    suspend();
  }
}
