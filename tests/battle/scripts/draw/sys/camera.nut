// A fixed camera: from (0, 4, 6) at the origin.
function init() {
  cameraSetPerspective(50.0, 4.0 / 3.0, 0.5, 60.0);
  cameraSetView(Vec3(0.0, 4.0, 6.0), Vec3(0.0, 0.0, 0.0), Vec3(0.0, 1.0, 0.0));
}
