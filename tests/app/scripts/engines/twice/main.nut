// Prepares two next engines before it ends: only the second may run.
function init() {
  globalPrepareNextSimpleEngine({ dir = "engines/first" });
  globalPrepareNextSimpleEngine({ dir = "engines/second" });
  engineRequestExit();
}
