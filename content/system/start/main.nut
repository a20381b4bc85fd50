// The demo's title screen and menu. Up and down (keys or pad) move the cursor,
// Attack (Z) or Start (Enter) chooses, and the title music plays: an intro,
// then a loop. Started by the lobby (network play), it shows a short title and
// starts the network battle by itself.
//
// Buttons of the demo's input layout (sys/config): 0 up, 1 down, 2 left,
// 3 right, 4 attack (Z), 5 guard (X), 6 shot (C), 7 start (Enter).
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

// The game's global integer parameters (kept in the parameter file between
// runs). The settings scene, the battle's system script and the result scene
// use the same places.
P_LAYOUT <- 0;          // LAYOUT once the places below hold their defaults
P_ROUND <- 1;           // round time in seconds: 30, 60 or 99
P_LEVEL <- 2;           // computer player's level: 1-3
P_FIGHTER0 <- 3;        // fighter of player 1: 0 "battle/fighter", 1 "battle/fighter2"
P_FIGHTER1 <- 4;        // fighter of player 2
P_MUSIC <- 5;           // 1 music on, 0 off
P_MODE <- 6;            // the battle running or just run: a MODE_ value
P_BATTLE_ROUND <- 7;    // its round in frames
P_OUTCOME <- 8;         // 0 none, 1 player 1 won, 2 player 2 won, 3 draw
P_FINISH <- 9;          // 1 knock-out, 2 time up
P_REPLAY_MODE <- 10;    // mode of the battle in the replay file; 0: no finished replay
P_REPLAY_ROUND <- 11;   // the conditions of that battle: round in frames,
P_REPLAY_LEVEL <- 12;   // the brain's level (0 without a brain),
P_REPLAY_FIGHTER0 <- 13;  // and the two fighters
P_REPLAY_FIGHTER1 <- 14;
P_COUNT <- 15;
LAYOUT <- 1;

MODE_1P <- 1;
MODE_2P <- 2;
MODE_NET <- 3;
MODE_REPLAY <- 4;

FIGHTERS <- ["battle/fighter", "battle/fighter2"];
BRAIN <- "battle/brain/";
REPLAY <- "//<localappdata>/replay.rpl";
NET_ROUND <- 1800;  // network battles: 30 s on both machines, whatever their settings
NET_TITLE <- 120;   // frames of the network title

items <- [
  { text = "ひとりで  1P vs CPU", action = "1p" },
  { text = "ふたりで  2P", action = "2p" },
  { text = "リプレイ  Replay", action = "replay" },
  { text = "せってい  Settings", action = "settings" },
  { text = "サウンドテスト  Sound test", action = "sound" },
  { text = "おわる  Exit", action = "exit" }
];
cursor <- 0;
chosen <- null;
network <- false;

// The sprites of the scene.
canvas <- null;
marker <- null;
itemRects <- [];

function param(index) {
  return globalGetIntegerParameterValue(index);
}

function setParam(index, value) {
  globalSetIntegerParameterValue(index, value);
}

// Fills the places on the first run (or after a change of their layout).
function prepareParameters() {
  globalSetIntegerParameterCount(P_COUNT);
  if (param(P_LAYOUT) == LAYOUT) return;
  for (local i = 0; i < P_COUNT; i += 1) setParam(i, 0);
  setParam(P_LAYOUT, LAYOUT);
  setParam(P_ROUND, 30);
  setParam(P_LEVEL, 2);
  setParam(P_FIGHTER0, 0);
  setParam(P_FIGHTER1, 1);
  setParam(P_MUSIC, 1);
}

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

function title(subtitle) {
  local big = spriteCreateFont(40);
  local small = spriteCreateFont(24);
  local t = textRect(big, "オルヴァンデル デモ", 96, 80, 1);
  spriteSetRectColor(t, 1.0, 0.85, 0.4);
  local s = textRect(small, subtitle, 96, 136, 1);
  spriteSetRectColor(s, 0.8, 0.85, 1.0);
}

function buildMenu() {
  canvas = spriteCreateRenderer(WIDTH, HEIGHT, 4);
  background(0.125, 0.157, 0.314);
  title("Orvandel demo  -  a menu in Squirrel");
  local small = spriteCreateFont(24);
  foreach (i, item in items) {
    itemRects.append(textRect(small, item.text, 160, 200 + i * 36, 2));
  }
  marker = textRect(small, "▶", 124, 200, 2);
  textRect(spriteCreateFont(16), "↑↓: えらぶ  move     Z / Enter: けってい  choose", 96, 430, 1);
}

function buildNetworkTitle() {
  canvas = spriteCreateRenderer(WIDTH, HEIGHT, 4);
  background(0.125, 0.157, 0.314);
  title("ネットワークたいせん  Network battle");
  textRect(spriteCreateFont(24), "ホスト: 1P   クライアント: 2P   Host: 1P  Client: 2P", 96, 260, 2);
}

function showCursor() {
  foreach (i, rect in itemRects) {
    if (i == cursor) spriteSetRectColor(rect, 1.0, 1.0, 1.0);
    else spriteSetRectColor(rect, 0.55, 0.6, 0.7);
  }
  spriteSetRectDrawPos(marker, 124, 200 + cursor * 36);
}

function init() {
  engineSwitchSeGroup("../se/system");
  prepareParameters();
  // Both players' buttons: keyboard and pad 0 for player 1, the second set of
  // keys and pad 1 for player 2.
  inputCustomize("sys/input");
  network = globalIsNetSync();
  if (network) {
    buildNetworkTitle();
    return;
  }
  if (param(P_MUSIC) != 0) bgmPlay("bgm/title_intro", "bgm/title_loop", true);
  buildMenu();
  showCursor();
}

function pressed(button) {
  return ctrlGetEvent(0, button);
}

// The brain's level (1-3, as the brain reads it) for the computer player's
// level of the settings.
function brainLevel(level) {
  if (level <= 1) return 1;
  if (level >= 3) return 3;
  return level;
}

// The battle block of a mode: player 1 on device 0; player 2 the brain (1P),
// or on device 1 (2P, network). A view for each, side by side.
function battleParams(mode, fighter0, fighter1, level) {
  local second = mode == MODE_1P ? { brain = BRAIN, brainLevel = level } : { device = true };
  return {
    system = "battle/sys", se = "se", stage = "battle/stage",
    players = [FIGHTERS[fighter0], FIGHTERS[fighter1]],
    controllers = [{ device = true }, second],
    drawTargets = [true, true]
  };
}

// A new battle, recorded into the replay file. Its conditions are noted for
// the replay; the battle's system script marks the replay finished at its end.
function startBattle(mode) {
  local fighter0 = mode == MODE_NET ? 0 : param(P_FIGHTER0);
  local fighter1 = mode == MODE_NET ? 1 : param(P_FIGHTER1);
  local round = mode == MODE_NET ? NET_ROUND : param(P_ROUND) * 60;
  local level = mode == MODE_1P ? brainLevel(param(P_LEVEL)) : 0;
  local p = battleParams(mode, fighter0, fighter1, level);
  p.inputHistorySave <- REPLAY;
  setParam(P_MODE, mode);
  setParam(P_BATTLE_ROUND, round);
  setParam(P_OUTCOME, 0);
  setParam(P_FINISH, 0);
  setParam(P_REPLAY_MODE, 0);
  setParam(P_REPLAY_ROUND, round);
  setParam(P_REPLAY_LEVEL, level);
  setParam(P_REPLAY_FIGHTER0, fighter0);
  setParam(P_REPLAY_FIGHTER1, fighter1);
  globalPrepareNextQzEngine(p);
}

// The recorded battle under its own conditions; false when there is none.
function startReplay() {
  local mode = param(P_REPLAY_MODE);
  if (mode != MODE_1P && mode != MODE_2P && mode != MODE_NET) return false;
  local p = battleParams(mode, param(P_REPLAY_FIGHTER0) == 1 ? 1 : 0,
      param(P_REPLAY_FIGHTER1) == 1 ? 1 : 0, param(P_REPLAY_LEVEL));
  p.inputHistoryReplay <- REPLAY;
  setParam(P_MODE, MODE_REPLAY);
  setParam(P_BATTLE_ROUND, param(P_REPLAY_ROUND));
  setParam(P_OUTCOME, 0);
  setParam(P_FINISH, 0);
  globalPrepareNextQzEngine(p);
  return true;
}

// Carries out a menu item; true when the scene ends.
function choose(action) {
  if (action == "1p" || action == "2p") {
    enginePlaySe(SE_DECIDE);
    startBattle(action == "1p" ? MODE_1P : MODE_2P);
    return true;
  }
  if (action == "replay") {
    if (!startReplay()) {
      enginePlaySe(SE_CANCEL);
      return false;
    }
    enginePlaySe(SE_DECIDE);
    return true;
  }
  enginePlaySe(SE_DECIDE);
  if (action == "settings") {
    globalPrepareNextSimpleEngine({ dir = "settings" });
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
  if (network) {
    for (local i = 0; i < NET_TITLE; i += 1) suspend();
    startBattle(MODE_NET);
    engineRequestExit();
    return;
  }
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
