// The lobby start-up's waiting window on the offscreen video driver: it opens
// with the game's caption and draws its text, and a quit request or Escape on
// the cancelling variant ends the wait, while the checking variant (no cancel
// button) ignores Escape.
#include <SDL.h>
#include <gtest/gtest.h>

#include "app/Lounge.h"

namespace {

SDL_Window* OnlyWindow() {
    // The dialog's window is the one SDL knows of.
    for (Uint32 id = 1; id < 64; ++id)
        if (SDL_Window* w = SDL_GetWindowFromID(id)) return w;
    return nullptr;
}

void PushKey(SDL_Keycode key) {
    SDL_Event e{};
    e.type = SDL_KEYDOWN;
    e.key.keysym.sym = key;
    SDL_PushEvent(&e);
}

TEST(LoungeWaitDialog, CancelEndsTheWaitAndTheCheckIgnoresEscape) {
    app_detail::LoungeDialog* waiting =
        app_detail::loungeDialogCreate(u"対戦相手が接続してくるのを待っています", true);
    ASSERT_NE(waiting, nullptr);
    SDL_Window* w = OnlyWindow();
    ASSERT_NE(w, nullptr);
    EXPECT_STREQ(SDL_GetWindowTitle(w), "Orvandel");
    int width = 0, height = 0;
    SDL_GetWindowSize(w, &width, &height);
    EXPECT_GT(width, height);
    for (int i = 0; i < 3; ++i) EXPECT_TRUE(app_detail::loungeDialogFrame(waiting));
    PushKey(SDLK_ESCAPE);
    EXPECT_FALSE(app_detail::loungeDialogFrame(waiting));
    app_detail::loungeDialogDestroy(waiting);

    app_detail::LoungeDialog* checking =
        app_detail::loungeDialogCreate(u"対戦相手との接続状況をチェック中", false);
    ASSERT_NE(checking, nullptr);
    PushKey(SDLK_ESCAPE);
    EXPECT_TRUE(app_detail::loungeDialogFrame(checking));
    SDL_Event quit{};
    quit.type = SDL_QUIT;
    SDL_PushEvent(&quit);
    EXPECT_FALSE(app_detail::loungeDialogFrame(checking));
    app_detail::loungeDialogDestroy(checking);
}

}  // namespace
