// The demo stage: the default start places and boxes.
function work() {
  while (true) suspend();
}
