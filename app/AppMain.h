#pragma once

#include <cstdint>

// The game's main function, called once by the program entry: start-up, the
// engine loop, shutdown. 0 after a normal end; 1 when start-up failed or an
// exception ended the game. AppExit runs on every path.
int AppMain();

// Start-up, in its fixed order. False when start-up is refused (nothing of
// the game exists then); a fatal message throws LExceptGame out of it.
bool AppInit();

// Shutdown; tolerates every state start-up can leave, never throws.
void AppExit();

// The platform's fatal hook: level 0 throws LExceptGame, other levels return.
void AppErrorHook(int32_t level);

// The game's pack number (lfmRegistPack("") at start-up), -1 outside.
int32_t AppGetPackNumber();
// Sets it (AppInit does; tests that read the game's pack without it too).
void AppSetPackNumber(int32_t pack);

// The floating-point state of the game thread: MXCSR round to nearest,
// flush-to-zero and denormals-are-zero off, every exception masked. Set at
// start-up and again at the top of every frame.
constexpr uint32_t kAppMxcsr = 0x1F80;
void AppSetFloatControl();

// The first engine AppMain runs; null restores the menu engine on "start".
class Engine;
typedef Engine* (*AppEngineFactory)();
void AppSetFirstEngineFactory(AppEngineFactory factory);
