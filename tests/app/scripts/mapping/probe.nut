// A mapping that reports what the device natives answer on device 3 and
// copies keyboard button 2 to button 7 of device 1.
function work() {
  while (true) {
    inputSetButtonState(3, 0, inputGetDevicePad(4) == -1 ? 1.0 : 0.0);
    inputSetButtonState(3, 1, inputGetDevicePad(1) == 2 ? 1.0 : 0.0);
    inputSetButtonState(3, 2, inputGetDeviceKeyboard() == 0 ? 1.0 : 0.0);
    inputSetButtonState(3, 3, inputGetDeviceButtonCount(0) * 0.125);
    inputSetButtonState(3, 4, inputGetDeviceType(2) * 0.125);
    inputSetButtonState(3, 5, inputGetDevicePad(0) == -1 ? 1.0 : 0.0);
    inputSetButtonState(1, 7, inputGetDeviceButtonState(0, 2));
    inputSetButtonState(4, 0, 1.0);
    inputSetButtonState(0, 16, 1.0);
    inputSetButtonState(-1, 0, 1.0);
    suspend();
  }
}
