// The system API test: every result goes into a system parameter slot for the test to read.
//  0-3  parameter slots as the natives left them
//  4, 5 the smallest and largest of 500 draws of commonGetRandomRange(5, 1)
//  6    1 when every commonGetRandomValue() lay in [0, 1) and every (3, 3) draw was 3
//  7    systemGetParameterValue(99) (outside the table)
//  8    playerGetParameterValue(5, 0) + 10 * (ctrlGetEvent(0, 99) ? 1 : 0)
//  9-11 systemIsTaskEnable() in the first three frames (1 or 0); the task switch is turned off
//       in the first frame and on again in the second
function init() {
  systemSetParameterCount(12);
  systemSetParameterCount(2);  // only grows
  systemSetParameterDefine(0, 0, 100, 7);
  systemSetParameterValue(0, 150);  // clamped to 100
  systemSetParameterValue(1, 150);
  systemSetParameterDefine(1, 0, 100, 0);  // the value is clamped into the new range: 100
  systemSetParameterValue(2, 42);
  systemSetParameterDefine(2, 5, 5, 0);  // no range: 42 stays
  systemSetParameterValue(3, -7);
  systemSetParameterValue(99, 5);  // outside the table: nothing
  systemSetParameterValue(-1, 5);
  systemSetParameterDefine(40, 0, 1, 0);
  systemPlaySe(-1);
  systemPlaySe(3);
  local lo = 1000, hi = -1000, ok = 1;
  for (local i = 0; i < 500; i++) {
    local v = commonGetRandomRange(5, 1);
    if (v < lo) lo = v;
    if (v > hi) hi = v;
    if (commonGetRandomRange(3, 3) != 3) ok = 0;
    local f = commonGetRandomValue();
    if (f < 0.0 || f >= 1.0) ok = 0;
  }
  systemSetParameterValue(4, lo);
  systemSetParameterValue(5, hi);
  systemSetParameterValue(6, ok);
  systemSetParameterValue(7, systemGetParameterValue(99));
  systemSetParameterValue(8, playerGetParameterValue(5, 0) + (ctrlGetEvent(0, 99) ? 10 : 0));
}

function work() {
  systemSetParameterValue(9, systemIsTaskEnable() ? 1 : 0);
  systemSetTaskEnable(false);
  suspend();
  systemSetParameterValue(10, systemIsTaskEnable() ? 1 : 0);
  systemSetTaskEnable(true);
  suspend();
  systemSetParameterValue(11, systemIsTaskEnable() ? 1 : 0);
  systemSetDrawTypeNormal(true);
  systemRequestExit();
  while (true) suspend();
}
