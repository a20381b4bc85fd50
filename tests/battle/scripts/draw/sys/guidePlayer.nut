// A life bar of 100 pixels at (10, 10), 10 high, pure green, its width the life rate, and the
// life value as text at (10, 30).
canvas <- null;
font <- null;
bar <- null;
value <- null;
valueImage <- null;

function solid(x, y, w, h, r, g, b) {
  local image = spriteCreateDynamicImage(16, 16);
  spriteDrawImageText(image, font, "");
  local back = spriteCreateRect(canvas, image,
      { mapWidth = 16, mapHeight = 16, drawX = x, drawY = y, drawWidth = w, drawHeight = h,
        level = 0, blend = 3 });
  spriteSetRectColor(back, 0.0, 0.0, 0.0);
  local fill = spriteCreateRect(canvas, image, { base = back, level = 1, blend = 2 });
  spriteSetRectColor(fill, r, g, b);
  return fill;
}

function refresh() {
  local me = guideGetTarget();
  spriteSetRectDrawWidth(bar, (100 * playerGetParameterRate(me, 0)).tointeger());
  spriteDrawImageText(valueImage, font, playerGetParameterValue(me, 0).tostring());
}

function init() {
  canvas = spriteCreateRenderer(160, 120, 3);
  font = spriteCreateFont(16);
  bar = solid(10, 10, 100, 10, 0.0, 1.0, 0.0);
  valueImage = spriteCreateDynamicImage(64, 24);
  value = spriteCreateRect(canvas, valueImage,
      { mapWidth = 64, mapHeight = 24, drawX = 10, drawY = 30, level = 2 });
  refresh();
}

function work() {
  while (true) {
    refresh();
    suspend();
  }
}
