function init() {}

function work() {
  while (true) suspend();
}
