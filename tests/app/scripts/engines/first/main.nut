function init() {
  globalSetIntegerParameterValue(0, 1);
  engineRequestExit();
}
