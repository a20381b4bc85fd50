function work() {
  while (true) suspend();
}
