function init() {
  globalSetIntegerParameterValue(1, 2);
  engineRequestExit();
}
