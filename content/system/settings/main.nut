// The settings scene: up and down choose a line, left and right (or Attack,
// Start) change its value, Guard (or Attack on "Back") goes back to the title
// screen. Every change is stored at once in the game's global integer
// parameters (start/main.nut lists their places), which the parameter file
// keeps between runs.
UP <- 0;
DOWN <- 1;
LEFT <- 2;
RIGHT <- 3;
ATTACK <- 4;
GUARD <- 5;
START <- 7;

SE_CURSOR <- 0;
SE_DECIDE <- 1;
SE_CANCEL <- 2;

WIDTH <- 640;
HEIGHT <- 480;

P_ROUND <- 1;
P_LEVEL <- 2;
P_FIGHTER0 <- 3;
P_FIGHTER1 <- 4;
P_MUSIC <- 5;

// Each line: its label, the parameter it sets and the values it offers.
lines <- [
  { label = "ラウンドじかん  Round time", index = P_ROUND, values = [30, 60, 99],
    names = ["30 s", "60 s", "99 s"] },
  { label = "CPUのつよさ  CPU level", index = P_LEVEL, values = [1, 2, 3],
    names = ["1", "2", "3"] },
  { label = "1Pのファイター  1P fighter", index = P_FIGHTER0, values = [0, 1],
    names = ["1ばん  Fighter 1", "2ばん  Fighter 2"] },
  { label = "2Pのファイター  2P fighter", index = P_FIGHTER1, values = [0, 1],
    names = ["1ばん  Fighter 1", "2ばん  Fighter 2"] },
  { label = "おんがく  Music", index = P_MUSIC, values = [1, 0],
    names = ["オン  On", "オフ  Off"] },
  { label = "もどる  Back", index = -1, values = [], names = [] }
];
cursor <- 0;

canvas <- null;
marker <- null;
labelRects <- [];
valueRects <- [];  // per line, one rect per value; only the current one shows

function textRect(font, text, x, y, level) {
  local image = spriteCreateDynamicImage(512, 64);
  local size = spriteDrawImageText(image, font, text);
  return spriteCreateRect(canvas, image,
      { mapWidth = size.width, mapHeight = size.height, drawX = x, drawY = y, level = level });
}

function background(r, g, b) {
  local image = spriteCreateDynamicImage(16, 16);
  spriteDrawImageText(image, spriteCreateFont(8), "");
  local black = spriteCreateRect(canvas, image,
      { mapWidth = 16, mapHeight = 16, drawWidth = WIDTH, drawHeight = HEIGHT, blend = 3 });
  spriteSetRectColor(black, 0.0, 0.0, 0.0);
  local fill = spriteCreateRect(canvas, image, { base = black, blend = 2 });
  spriteSetRectColor(fill, r, g, b);
}

// The place of the parameter's value among the line's values (the first
// when the stored value is none of them).
function choice(line) {
  local value = globalGetIntegerParameterValue(line.index);
  foreach (i, v in line.values)
    if (v == value) return i;
  return 0;
}

function show() {
  foreach (i, line in lines) {
    local on = i == cursor;
    spriteSetRectColor(labelRects[i], on ? 1.0 : 0.55, on ? 1.0 : 0.6, on ? 1.0 : 0.7);
    if (line.index < 0) continue;
    local current = choice(line);
    foreach (k, rect in valueRects[i]) {
      spriteSetRectEnable(rect, k == current);
      spriteSetRectColor(rect, on ? 1.0 : 0.7, on ? 0.9 : 0.7, on ? 0.5 : 0.7);
    }
  }
  spriteSetRectDrawPos(marker, 64, 120 + cursor * 44);
}

function init() {
  engineSwitchSeGroup("../se/system");
  if (globalGetIntegerParameterCount() <= P_MUSIC) globalSetIntegerParameterCount(P_MUSIC + 1);
  canvas = spriteCreateRenderer(WIDTH, HEIGHT, 4);
  background(0.125, 0.157, 0.314);
  local t = textRect(spriteCreateFont(32), "せってい  Settings", 96, 48, 1);
  spriteSetRectColor(t, 1.0, 0.85, 0.4);
  local small = spriteCreateFont(24);
  foreach (i, line in lines) {
    labelRects.append(textRect(small, line.label, 96, 120 + i * 44, 2));
    local values = [];
    foreach (name in line.names) values.append(textRect(small, name, 420, 120 + i * 44, 2));
    valueRects.append(values);
  }
  marker = textRect(small, "▶", 64, 120, 2);
  textRect(spriteCreateFont(16), "↑↓: えらぶ  line   ←→ / Z: かえる  change   X: もどる  back",
      64, 430, 1);
  show();
}

// Moves the value of the current line by step (wrapping round).
function change(step) {
  local line = lines[cursor];
  local n = line.values.len();
  globalSetIntegerParameterValue(line.index, line.values[(choice(line) + step + n) % n]);
  enginePlaySe(SE_CURSOR);
  show();
}

function work() {
  while (true) {
    local back = lines[cursor].index < 0;
    if (ctrlGetEvent(0, GUARD)) {
      enginePlaySe(SE_CANCEL);
      break;
    }
    if (ctrlGetEvent(0, UP) || ctrlGetEvent(0, DOWN)) {
      local step = ctrlGetEvent(0, UP) ? lines.len() - 1 : 1;
      cursor = (cursor + step) % lines.len();
      enginePlaySe(SE_CURSOR);
      show();
    } else if (ctrlGetEvent(0, ATTACK) || ctrlGetEvent(0, START)) {
      if (back) {
        enginePlaySe(SE_DECIDE);
        break;
      }
      change(1);
    } else if (!back && ctrlGetEvent(0, LEFT)) {
      change(-1);
    } else if (!back && ctrlGetEvent(0, RIGHT)) {
      change(1);
    }
    suspend();
  }
  globalPrepareNextSimpleEngine({ dir = "start" });
  for (local i = 0; i < 15; i += 1) suspend();
  engineRequestExit();
}
