// The demo fighter: waits a random number of frames between moves, each choice drawn from the
// battle generator so that a recorded round replays the same way.
wait <- 0;

function init() {
  wait = commonGetRandomRange(10, 40);
}

function work() {
  while (true) {
    wait = wait - 1;
    if (wait <= 0) wait = commonGetRandomRange(10, 40);
    suspend();
  }
}
