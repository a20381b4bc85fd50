// A mapping that writes nothing.
function work() {
  while (true) suspend();
}
