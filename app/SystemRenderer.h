// The renderer System makes after every engine switch: an L3DRenderer built
// from the shader archive "sys/renderer.csa" of the game's packs.
#pragma once

// Installs the renderer hooks of System (AppInit does, before System::init).
void AppInstallRenderer();
