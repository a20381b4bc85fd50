// The player API test's system script: three player parameters and four system slots.
function init() {
  playerSetParameterCount(3);
  playerSetParameterDefine(0, 80, 0, 100, 0);
  playerSetParameterDefine(1, 0, 0, 0, 0);
  playerSetParameterDefine(2, 500, 0, 100, 3);  // the initial value is clamped: 100
  systemSetParameterCount(4);
}

function work() {
  while (true) suspend();
}
