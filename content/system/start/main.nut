// The demo's first scene: the screen is cleared to a colour that follows the
// buttons of the first input device.
base <- [32, 40, 80];

function init() {
  demoSetClearColor(base[0], base[1], base[2]);
}

function work() {
  while (true) {
    local r = base[0], g = base[1], b = base[2];
    if (demoGetButton(0) > 0.5) b = 200;      // up
    if (demoGetButton(1) > 0.5) b = 10;       // down
    if (demoGetButton(2) > 0.5) r = 200;      // left
    if (demoGetButton(3) > 0.5) g = 200;      // right
    if (demoGetButton(4) > 0.5) { r = 240; g = 240; b = 240; }  // attack
    demoSetClearColor(r, g, b);
    suspend();
  }
}
