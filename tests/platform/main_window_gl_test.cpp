#include "platform/morMainWindow.h"

#include <SDL.h>
#include <gtest/gtest.h>

#include "compat/win32/win32_window.h"

namespace {

void pushWindowEvent(morMswWindow* w, uint8_t event) {
    SDL_Event e{};
    e.type = SDL_WINDOWEVENT;
    e.window.windowID = SDL_GetWindowID(w->window->window);
    e.window.event = event;
    ASSERT_EQ(SDL_PushEvent(&e), 1);
}

TEST(MainWindow, SizeAndModeFollowTheVideoSetting) {
    const morMswVideoSetting invalid{0, 0, {2, 1024, 768, 0}};
    const morMswVideoSetting window{MOR_VIDEO_VALID, 0, {2, 400, 300, 0}};
    const struct {
        const char* what;
        const morMswVideoSetting* video;
        int32_t width, height;
    } cases[] = {{"no setting", nullptr, 320, 240},
                 {"invalid", &invalid, 320, 240},
                 {"window", &window, 400, 300}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        morMswWindowInfo info{MOR_WINDOW_NO_VIDEO_CONTEXT | MOR_WINDOW_NO_INPUT, 105, u"ゲーム",
                              c.video, nullptr};
        morMswWindow* w = morMswWindowCreate(&info);
        ASSERT_NE(w, nullptr);
        EXPECT_EQ(w->windowed, 1);
        int width = 0, height = 0;
        SDL_GetWindowSize(w->window->window, &width, &height);
        EXPECT_EQ(width, c.width);
        EXPECT_EQ(height, c.height);
        uint32_t flags = SDL_GetWindowFlags(w->window->window);
        EXPECT_EQ(flags & SDL_WINDOW_RESIZABLE, 0u);
        EXPECT_EQ(flags & SDL_WINDOW_FULLSCREEN, 0u);
        EXPECT_STREQ(SDL_GetWindowTitle(w->window->window), "ゲーム");
        morMswWindowDestroy(w);
    }
}

TEST(MainWindow, CloseRequestSetsFlagAndWindowStays) {
    morMswWindowInfo info{MOR_WINDOW_NO_VIDEO_CONTEXT | MOR_WINDOW_NO_INPUT, 0, u"close", nullptr,
                          nullptr};
    morMswWindow* w = morMswWindowCreate(&info);
    ASSERT_NE(w, nullptr);
    uint32_t id = SDL_GetWindowID(w->window->window);
    morMswWindowUpdate(w);
    EXPECT_EQ(w->closeRequested, 0);

    pushWindowEvent(w, SDL_WINDOWEVENT_CLOSE);
    morMswWindowUpdate(w);
    EXPECT_EQ(w->closeRequested, 1);
    EXPECT_NE(SDL_GetWindowFromID(id), nullptr);
    EXPECT_NE(SDL_GetWindowFlags(w->window->window) & SDL_WINDOW_SHOWN, 0u);

    w->closeRequested = 0;
    SDL_Event quit{};
    quit.type = SDL_QUIT;
    ASSERT_EQ(SDL_PushEvent(&quit), 1);
    morMswWindowUpdate(w);
    EXPECT_EQ(w->closeRequested, 1);
    EXPECT_NE(SDL_GetWindowFromID(id), nullptr);

    // Focus events track the active flag.
    pushWindowEvent(w, SDL_WINDOWEVENT_FOCUS_LOST);
    morMswWindowUpdate(w);
    EXPECT_EQ(w->active, 0);
    pushWindowEvent(w, SDL_WINDOWEVENT_FOCUS_GAINED);
    morMswWindowUpdate(w);
    EXPECT_EQ(w->active, 1);
    morMswWindowDestroy(w);
}

TEST(MainWindow, NullArgumentsAreHarmless) {
    EXPECT_EQ(morMswWindowCreate(nullptr), nullptr);
    morMswWindowUpdate(nullptr);
    morMswWindowDestroy(nullptr);
}

}  // namespace

namespace {

TEST(MainWindow, OnlyColourModeTwoIsWindowed) {
    for (int32_t colour : {0, 1, 2, 3}) {
        SCOPED_TRACE(colour);
        const morMswVideoSetting video{MOR_VIDEO_VALID, 0, {colour, 640, 480, 0}};
        morMswWindowInfo info{MOR_WINDOW_NO_VIDEO_CONTEXT | MOR_WINDOW_NO_INPUT, 0, u"mode", &video,
                              nullptr};
        morMswWindow* w = morMswWindowCreate(&info);
        ASSERT_NE(w, nullptr);
        EXPECT_EQ(w->windowed, colour == 2 ? 1 : 0);
        morMswWindowDestroy(w);
    }
}

TEST(MainWindow, WindowProcedureHandlesTheWindowsEventsOnly) {
    morMswWindowInfo info{MOR_WINDOW_NO_VIDEO_CONTEXT | MOR_WINDOW_NO_INPUT, 0, u"proc", nullptr,
                          nullptr};
    morMswWindow* w = morMswWindowCreate(&info);
    ASSERT_NE(w, nullptr);
    const uint32_t id = SDL_GetWindowID(w->window->window);
    const struct {
        uint32_t type;
        uint8_t event;
        bool own;
        bool handled;
        uint8_t closeRequested, active;
    } cases[] = {
        {SDL_WINDOWEVENT, SDL_WINDOWEVENT_FOCUS_GAINED, true, true, 0, 1},
        {SDL_WINDOWEVENT, SDL_WINDOWEVENT_MINIMIZED, true, true, 0, 1},
        {SDL_WINDOWEVENT, SDL_WINDOWEVENT_MAXIMIZED, true, true, 0, 1},
        {SDL_WINDOWEVENT, SDL_WINDOWEVENT_CLOSE, false, false, 0, 1},  // another window's
        {SDL_WINDOWEVENT, SDL_WINDOWEVENT_FOCUS_LOST, true, true, 0, 0},
        {SDL_WINDOWEVENT, SDL_WINDOWEVENT_EXPOSED, true, false, 0, 0},
        {SDL_WINDOWEVENT, SDL_WINDOWEVENT_CLOSE, true, true, 1, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(int(c.event));
        SDL_Event e{};
        e.type = c.type;
        e.window.windowID = c.own ? id : id + 100;
        e.window.event = c.event;
        EXPECT_EQ(_morMswWindowProc(w, e), c.handled);
        EXPECT_EQ(w->closeRequested, c.closeRequested);
        EXPECT_EQ(w->active, c.active);
        // Never left minimised or maximised.
        EXPECT_EQ(
            SDL_GetWindowFlags(w->window->window) & (SDL_WINDOW_MINIMIZED | SDL_WINDOW_MAXIMIZED),
            0u);
    }
    w->closeRequested = 0;
    SDL_Event quit{};
    quit.type = SDL_QUIT;
    EXPECT_TRUE(_morMswWindowProc(w, quit));
    EXPECT_EQ(w->closeRequested, 1);
    morMswWindowDestroy(w);
}

}  // namespace
