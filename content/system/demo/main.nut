// The scene behind the menu's "Start": a few sprites turn and move to their
// own music; X (or Enter) goes back to the title screen.
GUARD <- 5;
START <- 7;
SE_CANCEL <- 2;
WIDTH <- 640;
HEIGHT <- 480;

spinners <- [];

function init() {
  engineSwitchSeGroup("../se/system");
  bgmPlay("", "bgm", true);
  local canvas = spriteCreateRenderer(WIDTH, HEIGHT, 2);
  local image = spriteCreateDynamicImage(16, 16);
  spriteDrawImageText(image, spriteCreateFont(8), "");
  local black = spriteCreateRect(canvas, image,
      { mapWidth = 16, mapHeight = 16, drawWidth = WIDTH, drawHeight = HEIGHT, blend = 3 });
  spriteSetRectColor(black, 0.0, 0.0, 0.0);
  local fill = spriteCreateRect(canvas, image, { base = black, blend = 2 });
  spriteSetRectColor(fill, 0.05, 0.2, 0.15);

  local font = spriteCreateFont(24);
  local text = spriteCreateDynamicImage(512, 64);
  local size = spriteDrawImageText(text, font, "デモシーン  Demo scene   X: もどる  back");
  spriteCreateRect(canvas, text,
      { mapWidth = size.width, mapHeight = size.height, drawX = 40, drawY = 40, level = 1 });

  local star = spriteCreateDynamicImage(64, 64);
  spriteDrawImageText(star, spriteCreateFont(48), "★");
  for (local i = 0; i < 5; i += 1) {
    local r = spriteCreateRect(canvas, star,
        { mapWidth = 48, mapHeight = 48, pivotX = 24, pivotY = 24, drawX = 120 + i * 100,
          drawY = 260, level = 1, blend = 1 });
    spriteSetRectColor(r, 0.4 + i * 0.15, 1.0 - i * 0.15, 0.6);
    spinners.append(r);
  }
}

function work() {
  local frame = 0;
  while (!(ctrlGetEvent(0, GUARD) || ctrlGetEvent(0, START))) {
    frame += 1;
    foreach (i, r in spinners) {
      spriteSetRectDrawRotation(r, frame * (2 + i));
      spriteSetRectDrawY(r, 260 + (mathSin(frame * 3 + i * 60) * 60).tointeger());
    }
    suspend();
  }
  enginePlaySe(SE_CANCEL);
  globalPrepareNextSimpleEngine({ dir = "start" });
  for (local i = 0; i < 15; i += 1) suspend();
  engineRequestExit();
}
