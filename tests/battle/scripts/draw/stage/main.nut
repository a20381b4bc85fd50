// The drawing test's stage: the generated floor lit from above and in front, no fog, and a black
// blob shadow of 2 units.
function init() {
  stageSetCollMove(Vec3(-7.0, 0.0, -7.0), Vec3(7.0, 6.0, 7.0));
  stageSetLightPos(0.0, 1.0, 1.0);
  stageSetLightColor(0.6, 0.6, 0.6);
  stageSetLightAmbient(0.4, 0.4, 0.4);
  stageSetShadow({ texName = "shadow.png", scaleBase = 2.0, offset = 0.02 });
}
