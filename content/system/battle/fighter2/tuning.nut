// The heavy fighter: slower on its feet, a slow wide punch that hits harder and stops the
// battle longer, and needle bullets that start slow and speed up past the quick fighter's.
STEP <- 0.035;
CIRCLE <- 0.03;
BACK_RATE <- 0.7;
LUNGE <- 0.0;
PUNCH_DAMAGE <- 80;
PUNCH_FRAMES <- 26;      // its fist is out from frame 8
HIT_STOP <- 9;
HURT_FRAMES <- 12;
KNOCKBACK <- 0.05;
CHIP <- 4;
BLOCK_FRAMES <- 12;
BULLET_MOVE <- "0.08 0.3 0.012";
BULLET_DAMAGE <- 40;
BULLET_LIFE <- 70;
BULLET_POOL <- 2;
SHOT_POS <- Vec3(0.95, 1.6, 0.0);
SHOT_FRAME <- 4;
SHOT_FRAMES <- 18;
SHOT_COOLDOWN <- 60;
