// Configuration script of the demo game: names the game and the input layout
// the configuration dialog offers.
confSetGameTitle("Orvandel Demo");
confSetLogHeader("Orvandel demo, version " + globalGetGameVersion());
confSetInputType(0, "Fighter");
// Buttons: name, dialog flags (1 optional, 2 direction), default key (DIK).
// 0-7 are the buttons of a player; pads use only these.
confAddInputButton(0, "Up", 2, 0xC8);      // cursor up
confAddInputButton(0, "Down", 2, 0xD0);    // cursor down
confAddInputButton(0, "Left", 2, 0xCB);    // cursor left
confAddInputButton(0, "Right", 2, 0xCD);   // cursor right
confAddInputButton(0, "Attack", 0, 0x2C);  // Z
confAddInputButton(0, "Guard", 0, 0x2D);   // X
confAddInputButton(0, "Shot", 0, 0x2E);    // C
confAddInputButton(0, "Start", 1, 0x1C);   // Enter
// 8-15: the second player's keys on the same keyboard, routed to the second
// player's device by sys/input. Optional, so a pad needs none of them.
confAddInputButton(0, "2P Up", 3, 0x11);      // W
confAddInputButton(0, "2P Down", 3, 0x1F);    // S
confAddInputButton(0, "2P Left", 3, 0x1E);    // A
confAddInputButton(0, "2P Right", 3, 0x20);   // D
confAddInputButton(0, "2P Attack", 1, 0x21);  // F
confAddInputButton(0, "2P Guard", 1, 0x22);   // G
confAddInputButton(0, "2P Shot", 1, 0x23);    // H
confAddInputButton(0, "2P Start", 1, 0x0F);   // Tab
confSetInputPadCount(2);
