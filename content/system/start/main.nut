// The demo's title screen and menu. Up and down (keys or pad) move the cursor,
// Z or Enter chooses, and the title music plays: an intro, then a loop.
//
// Buttons of the demo's input layout (sys/config): 0 up, 1 down, 2 left,
// 3 right, 4 attack (Z), 5 guard (X), 6 jump (C), 7 start (Enter).
UP <- 0;
DOWN <- 1;
ATTACK <- 4;
GUARD <- 5;
START <- 7;

SE_CURSOR <- 0;
SE_DECIDE <- 1;
SE_CANCEL <- 2;

WIDTH <- 640;
HEIGHT <- 480;

items <- [
  { text = "はじめる   Start", action = "scene" },
  { text = "サウンドテスト   Sound test", action = "sound" },
  { text = "たいせん   Battle", action = "battle" },
  { text = "おわる   Exit", action = "exit" }
];
cursor <- 0;
chosen <- null;

// The sprites of the scene.
canvas <- null;
marker <- null;
itemRects <- [];

// Text drawn once into an image of its own, shown by one rect.
function textRect(font, text, x, y, level) {
  local image = spriteCreateDynamicImage(512, 64);
  local size = spriteDrawImageText(image, font, text);
  return spriteCreateRect(canvas, image,
      { mapWidth = size.width, mapHeight = size.height, drawX = x, drawY = y, level = level });
}

// A solid colour over the whole canvas: a blank white image, first multiplied
// to black, then added in the colour.
function background(r, g, b) {
  local image = spriteCreateDynamicImage(16, 16);
  spriteDrawImageText(image, spriteCreateFont(8), "");
  local black = spriteCreateRect(canvas, image,
      { mapWidth = 16, mapHeight = 16, drawWidth = WIDTH, drawHeight = HEIGHT, blend = 3 });
  spriteSetRectColor(black, 0.0, 0.0, 0.0);
  local fill = spriteCreateRect(canvas, image, { base = black, blend = 2 });
  spriteSetRectColor(fill, r, g, b);
}

function build() {
  canvas = spriteCreateRenderer(WIDTH, HEIGHT, 4);
  background(0.125, 0.157, 0.314);
  local big = spriteCreateFont(40);
  local small = spriteCreateFont(24);
  local title = textRect(big, "オルヴァンデル デモ", 96, 80, 1);
  spriteSetRectColor(title, 1.0, 0.85, 0.4);
  local subtitle = textRect(small, "Orvandel demo  -  a menu in Squirrel", 96, 136, 1);
  spriteSetRectColor(subtitle, 0.8, 0.85, 1.0);
  foreach (i, item in items) {
    itemRects.append(textRect(small, item.text, 160, 240 + i * 48, 2));
  }
  marker = textRect(small, "▶", 124, 240, 2);
  textRect(spriteCreateFont(16), "↑↓: えらぶ  move     Z / Enter: けってい  choose", 96, 420, 1);
}

function showCursor() {
  foreach (i, rect in itemRects) {
    if (i == cursor) spriteSetRectColor(rect, 1.0, 1.0, 1.0);
    else spriteSetRectColor(rect, 0.55, 0.6, 0.7);
  }
  spriteSetRectDrawPos(marker, 124, 240 + cursor * 48);
}

function init() {
  engineSwitchSeGroup("../se/system");
  bgmPlay("bgm/title_intro", "bgm/title_loop", true);
  build();
  showCursor();
}

function pressed(button) {
  return ctrlGetEvent(0, button);
}

function choose(action) {
  enginePlaySe(SE_DECIDE);
  if (action == "scene") {
    globalPrepareNextSimpleEngine({ dir = "demo" });
    return true;
  }
  if (action == "battle") {
    // Player 0 on the keyboard or pad, player 1 idle; a view for each, side by side.
    globalPrepareNextQzEngine({
      system = "battle/sys", se = "se", stage = "battle/stage",
      players = ["battle/fighter", "battle/fighter"],
      controllers = [{ device = true }, {}],
      drawTargets = [true, true]
    });
    return true;
  }
  if (action == "sound") {
    bgmPlaySound("bgm/jingle");
    return false;
  }
  // Exit: the music fades, then the scene ends with no scene after it.
  bgmFadeout(500);
  return true;
}

function work() {
  while (chosen == null) {
    if (pressed(UP)) {
      cursor = (cursor + items.len() - 1) % items.len();
      enginePlaySe(SE_CURSOR);
      showCursor();
    } else if (pressed(DOWN)) {
      cursor = (cursor + 1) % items.len();
      enginePlaySe(SE_CURSOR);
      showCursor();
    } else if (pressed(ATTACK) || pressed(START)) {
      if (choose(items[cursor].action)) chosen = items[cursor].action;
    }
    suspend();
  }
  // A short pause so the sound of the choice is heard.
  for (local i = 0; i < 30; i += 1) suspend();
  engineRequestExit();
}
