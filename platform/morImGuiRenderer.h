// Draws Dear ImGui's vertex lists with OpenGL 3.3 core through libepoxy, on
// the context current at creation. Main thread only.
#pragma once

#include <cstdint>

struct ImDrawData;
struct morImGuiRenderer;

// Null when the shaders do not build; uploads the current ImGui context's font atlas.
morImGuiRenderer* morImGuiRendererCreate();
void morImGuiRendererDestroy(morImGuiRenderer* renderer);
void morImGuiRendererDraw(morImGuiRenderer* renderer, ImDrawData* data);
