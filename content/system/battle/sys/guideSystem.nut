// The guide over the whole screen: the round clock (seconds left) at the top centre.
WIDTH <- 640;
HEIGHT <- 480;

canvas <- null;
font <- null;
clock <- null;
shown <- -1;

function init() {
  canvas = spriteCreateRenderer(WIDTH, HEIGHT, 2);
  font = spriteCreateFont(28);
  local image = spriteCreateDynamicImage(128, 40);
  clock = { image = image, rect = spriteCreateRect(canvas, image,
      { mapWidth = 128, mapHeight = 40, drawX = WIDTH / 2 - 24, drawY = 12, level = 1 }) };
}

function work() {
  while (true) {
    local seconds = (systemGetParameterValue(0) + 59) / 60;
    if (seconds != shown) {
      shown = seconds;
      spriteDrawImageText(clock.image, font, seconds.tostring());
    }
    suspend();
  }
}
