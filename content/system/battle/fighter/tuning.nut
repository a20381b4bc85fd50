// The quick fighter: light punches thrown fast with a small lunge, short reels, and steady
// ball-shaped bullets that can be fired often.
STEP <- 0.045;           // walking toward or away from the other fighter, units per frame
CIRCLE <- 0.04;          // circling around it
BACK_RATE <- 0.8;        // stepping back is this much slower
LUNGE <- 0.05;           // the punch's step in
PUNCH_DAMAGE <- 50;
PUNCH_FRAMES <- 20;      // the punch animation's length (its fist is out from frame 5)
HIT_STOP <- 6;
HURT_FRAMES <- 15;
KNOCKBACK <- 0.08;
CHIP <- 5;               // a blocked hit takes this fraction (1/CHIP) of its damage
BLOCK_FRAMES <- 12;
BULLET_MOVE <- "0.16";   // speed (, target speed, acceleration) per frame
BULLET_DAMAGE <- 30;
BULLET_LIFE <- 80;       // frames before it fades
BULLET_POOL <- 3;
SHOT_POS <- Vec3(0.8, 1.5, 0.0);
SHOT_FRAME <- 4;         // of the shoot animation
SHOT_FRAMES <- 18;
SHOT_COOLDOWN <- 40;
