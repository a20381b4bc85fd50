// The scene after the menu: marks that it ran, then ends after one frame.
function init() {
  globalSetIntegerParameterValue(1, 42);
}

function work() {
  suspend();
  engineRequestExit();
}
