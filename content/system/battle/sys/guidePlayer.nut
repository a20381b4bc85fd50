// The guide of one view: the shown player's life and power bars with their values.
WIDTH <- 640;
HEIGHT <- 480;
BAR_X <- 16;
LIFE_Y <- 16;
POWER_Y <- 44;
BAR_WIDTH <- 240;
BAR_HEIGHT <- 16;
LIFE <- 0;
POWER <- 1;

canvas <- null;
font <- null;
bars <- {};
labels <- {};

// A rect of one solid colour: a blank image added in the colour over its black backing.
function solid(x, y, w, h, r, g, b, level) {
  local image = spriteCreateDynamicImage(16, 16);
  spriteDrawImageText(image, font, "");
  local back = spriteCreateRect(canvas, image,
      { mapWidth = 16, mapHeight = 16, drawX = x, drawY = y, drawWidth = w, drawHeight = h,
        level = level, blend = 3 });
  spriteSetRectColor(back, 0.0, 0.0, 0.0);
  local fill = spriteCreateRect(canvas, image, { base = back, level = level + 1, blend = 2 });
  spriteSetRectColor(fill, r, g, b);
  return fill;
}

function label(x, y) {
  local image = spriteCreateDynamicImage(128, 32);
  return { image = image, rect = spriteCreateRect(canvas, image,
      { mapWidth = 128, mapHeight = 32, drawX = x, drawY = y, level = 4 }), text = null };
}

function showValue(entry, value) {
  local text = value.tostring();
  if (entry.text == text) return;
  entry.text = text;
  spriteDrawImageText(entry.image, font, text);
}

function refresh() {
  local me = guideGetTarget();
  foreach (index, fill in bars) {
    local rate = playerGetParameterRate(me, index);
    spriteSetRectDrawWidth(fill, (BAR_WIDTH * rate).tointeger());
    showValue(labels[index], playerGetParameterValue(me, index));
  }
}

function init() {
  canvas = spriteCreateRenderer(WIDTH, HEIGHT, 6);
  font = spriteCreateFont(14);
  solid(BAR_X - 2, LIFE_Y - 2, BAR_WIDTH + 4, BAR_HEIGHT + 4, 0.15, 0.15, 0.2, 0);
  solid(BAR_X - 2, POWER_Y - 2, BAR_WIDTH + 4, BAR_HEIGHT + 4, 0.15, 0.15, 0.2, 0);
  bars[LIFE] <- solid(BAR_X, LIFE_Y, BAR_WIDTH, BAR_HEIGHT, 0.2, 0.85, 0.3, 2);
  bars[POWER] <- solid(BAR_X, POWER_Y, BAR_WIDTH, BAR_HEIGHT, 0.95, 0.75, 0.2, 2);
  labels[LIFE] <- label(BAR_X + BAR_WIDTH + 8, LIFE_Y - 1);
  labels[POWER] <- label(BAR_X + BAR_WIDTH + 8, POWER_Y - 1);
  refresh();
}

function work() {
  while (true) {
    refresh();
    suspend();
  }
}
