// The demo stage: a tiled floor of 16 x 16 units with a backdrop behind its far edge, lit from
// above and in front, with distant fog, a blob shadow under each player and its battle music (an
// intro, then a loop).
function init() {
  stageSetPlayerStartPos(0, 0.0, 0.0, 2.0);
  stageSetPlayerStartRot(0, 180.0);
  stageSetPlayerStartPos(1, 0.0, 0.0, -2.0);
  stageSetPlayerStartRot(1, 0.0);
  stageSetCollMove(Vec3(-7.5, 0.0, -7.5), Vec3(7.5, 8.0, 7.5));
  stageSetCollBullet(Vec3(-8.0, -1.0, -8.0), Vec3(8.0, 10.0, 8.0));
  stageSetLightPos(0.4, 1.0, 0.6);
  stageSetLightColor(0.75, 0.75, 0.7);
  stageSetLightAmbient(0.4, 0.4, 0.45);
  stageSetFogColor(0.56, 0.7, 0.88);
  stageSetFogLinear(14.0, 40.0);
  stageSetShadow({
    texName = "shadow",  // shadow.png, its alpha from shadow_a.png
    colAlpha = 0.8,
    offset = 0.01,
    scaleBase = 1.2,
    scaleRate = 0.25,
    scaleCut = 0.4
  });
  bgmPlay("bgm_intro", "bgm_loop", true);
}

function work() {
  while (true) suspend();
}
