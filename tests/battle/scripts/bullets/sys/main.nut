// The bullet natives test: the fighter script writes its results into system slots 1 to 9.
function init() {
  systemSetParameterCount(10);
}

function work() {
  while (true) suspend();
}
