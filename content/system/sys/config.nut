// Configuration script of the demo game: names the game and the input layout
// the configuration dialog offers.
confSetGameTitle("Orvandel Demo");
confSetLogHeader("Orvandel demo, version " + globalGetGameVersion());
confSetInputType(0, "Fighter");
// Buttons: name, dialog flags (1 optional, 2 direction), default key (DIK).
confAddInputButton(0, "Up", 2, 0xC8);
confAddInputButton(0, "Down", 2, 0xD0);
confAddInputButton(0, "Left", 2, 0xCB);
confAddInputButton(0, "Right", 2, 0xCD);
confAddInputButton(0, "Attack", 0, 0x2C);
confAddInputButton(0, "Guard", 0, 0x2D);
confAddInputButton(0, "Jump", 0, 0x2E);
confAddInputButton(0, "Start", 1, 0x1C);
confSetInputPadCount(2);
