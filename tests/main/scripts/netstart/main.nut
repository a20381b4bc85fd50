// A start scene for the network determinism test: started by the lobby, it
// starts the demo battle at once (player 0 on device 0, the host; player 1
// on device 1, the client), recording its replay; when the battle's system
// script comes back to this scene, the game ends. Outside network play it
// ends at once.
function init() {
  if (globalGetIntegerParameterCount() < 1) globalSetIntegerParameterCount(1);
}

function work() {
  if (globalIsNetSync() && globalGetIntegerParameterValue(0) == 0) {
    globalSetIntegerParameterValue(0, 1);
    globalPrepareNextQzEngine({
      system = "battle/sys", se = "se", stage = "battle/stage",
      players = ["battle/fighter", "battle/fighter"],
      controllers = [{ device = true }, { device = true }],
      drawTargets = [true, false],
      inputHistorySave = "//<localappdata>/replay.rpl"
    });
  }
  engineRequestExit();
}
