// The drawing test's system script: one player parameter (life 0-100, starting at 50) and one
// scoretip kind that adds 5 life: a short scatter, a short hover and a fast flight.
function init() {
  playerSetParameterCount(1);
  playerSetParameterDefine(0, 50, 0, 100, 0);
  systemSetScoretipDefineCount(1);
  systemDefineScoretip(0, {
    geometryName = "scoretip",
    count = 4,
    notifyPlayers = [0, 5],
    step0 = { span = 2, speed = 0.0, yMin = 0.0, yMax = 0.0 },
    step1 = { span = 2 },
    step2 = { speed = 0.5 }
  });
}
