// The demo's input mapping (installed by the title screen through
// "inputCustomize"). Each player has the eight buttons of sys/config:
// 0 up, 1 down, 2 left, 3 right, 4 attack, 5 guard, 6 shot, 7 start.
// Logical device 0 (player 1): keyboard buttons 0-7 and pad 0.
// Logical device 1 (player 2): keyboard buttons 8-15 and pad 1.
// Logical devices 2 and 3: pads 2 and 3.
// Where a key and a pad button feed the same button, the larger value counts.
BUTTONS <- 8;
KEYBOARD <- 0;

function copy(device, source, first) {
  if (source < 0) return;
  local count = inputGetDeviceButtonCount(source) - first;
  if (count > BUTTONS) count = BUTTONS;
  for (local b = 0; b < count; b += 1) values[device][b] = max(values[device][b],
      inputGetDeviceButtonState(source, first + b));
}

function max(a, b) {
  return a > b ? a : b;
}

values <- [];

function work() {
  for (local d = 0; d < 4; d += 1) {
    local row = [];
    for (local b = 0; b < BUTTONS; b += 1) row.append(0.0);
    values.append(row);
  }
  while (true) {
    for (local d = 0; d < 4; d += 1)
      for (local b = 0; b < BUTTONS; b += 1) values[d][b] = 0.0;
    if (inputGetDeviceKeyboard() == KEYBOARD) {
      copy(0, KEYBOARD, 0);
      copy(1, KEYBOARD, BUTTONS);
    }
    for (local pad = 0; pad < 4; pad += 1) copy(pad, inputGetDevicePad(pad), 0);
    for (local d = 0; d < 4; d += 1)
      for (local b = 0; b < BUTTONS; b += 1) inputSetButtonState(d, b, values[d][b]);
    suspend();
  }
}
