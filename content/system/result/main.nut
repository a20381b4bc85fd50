// The result of a battle: who won and how, from the global integer
// parameters the battle's system script left (start/main.nut lists their
// places). Attack or Start of either player, or 300 frames, go back to the
// title screen; in network play the game then ends (one match a session).
ATTACK <- 4;
START <- 7;

SE_DECIDE <- 1;

WIDTH <- 640;
HEIGHT <- 480;

P_MUSIC <- 5;
P_MODE <- 6;
P_OUTCOME <- 8;
P_FINISH <- 9;
P_COUNT <- 15;

MODE_1P <- 1;
MODE_REPLAY <- 4;

SHOW_FRAMES <- 300;  // then the scene ends by itself
QUIET_FRAMES <- 20;  // buttons still held from the battle do not end it at once

canvas <- null;

function textRect(font, text, x, y, level) {
  local image = spriteCreateDynamicImage(640, 64);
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

function param(index) {
  return globalGetIntegerParameterValue(index);
}

// The outcome as text: the winner (the computer player's name in 1P) or a draw.
function outcomeText(outcome, mode) {
  if (outcome == 1) return "1Pのかち  Player 1 wins";
  if (outcome == 2) return mode == MODE_1P ? "CPUのかち  CPU wins" : "2Pのかち  Player 2 wins";
  if (outcome == 3) return "ひきわけ  Draw";
  return "しょうぶなし  No result";
}

function finishText(finish) {
  if (finish == 1) return "ノックアウト  Knock-out";
  if (finish == 2) return "タイムアップ  Time up";
  return "";
}

function init() {
  engineSwitchSeGroup("../se/system");
  globalSetIntegerParameterCount(P_COUNT);
  local mode = param(P_MODE);
  canvas = spriteCreateRenderer(WIDTH, HEIGHT, 4);
  background(0.314, 0.125, 0.157);
  local head = textRect(spriteCreateFont(32),
      mode == MODE_REPLAY ? "リプレイのけっか  Replay result" : "けっか  Result", 96, 64, 1);
  spriteSetRectColor(head, 1.0, 0.85, 0.4);
  local big = textRect(spriteCreateFont(40), outcomeText(param(P_OUTCOME), mode), 96, 180, 2);
  spriteSetRectColor(big, 1.0, 1.0, 1.0);
  local how = textRect(spriteCreateFont(24), finishText(param(P_FINISH)), 96, 250, 2);
  spriteSetRectColor(how, 0.8, 0.85, 1.0);
  textRect(spriteCreateFont(16), "Z / Enter: つぎへ  continue", 96, 430, 1);
  if (param(P_MUSIC) != 0) bgmPlaySound("../start/bgm/jingle");
}

function pressed(player) {
  return ctrlGetEvent(player, ATTACK) || ctrlGetEvent(player, START);
}

function work() {
  for (local frame = 0; frame < SHOW_FRAMES; frame += 1) {
    if (frame >= QUIET_FRAMES && (pressed(0) || pressed(1))) {
      enginePlaySe(SE_DECIDE);
      for (local i = 0; i < 15; i += 1) suspend();
      break;
    }
    suspend();
  }
  // Network play ends with its one match: no scene after this one.
  if (!globalIsNetSync()) globalPrepareNextSimpleEngine({ dir = "start" });
  engineRequestExit();
}
