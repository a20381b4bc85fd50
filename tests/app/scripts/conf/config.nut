// Exercises the configuration natives, including calls they ignore.
confSetGameTitle("ABCDEFGHIJKLMNOPQRST");
confSetLogHeader("version " + globalGetGameVersion());
confSetInputType(0, "first");
confSetInputType(2, "third");
confSetInputType(4, "ignored");
confSetInputType(-1, "ignored");
for (local i = 0; i < 17; i += 1) confAddInputButton(2, "button" + i, i, 0x10 + i);
confAddInputButton(5, "ignored", 0, 0);
confAddInputButton(0, "a name longer than fifteen", 1, 0x2C);
confSetInputPadCount(3);
