#include "compat/dinput/dinput_keys.h"

namespace {

constexpr SDL_Scancode kNone = SDL_SCANCODE_UNKNOWN;

#define ROW(code, name, sc) \
    { code, name, sc, kNone }
#define ROW2(code, name, sc, alt) \
    { code, name, sc, alt }

const DInputKeyRow kRows[] = {
    ROW(DIK_ESCAPE, "Esc", SDL_SCANCODE_ESCAPE),
    ROW(DIK_1, "1", SDL_SCANCODE_1),
    ROW(DIK_2, "2", SDL_SCANCODE_2),
    ROW(DIK_3, "3", SDL_SCANCODE_3),
    ROW(DIK_4, "4", SDL_SCANCODE_4),
    ROW(DIK_5, "5", SDL_SCANCODE_5),
    ROW(DIK_6, "6", SDL_SCANCODE_6),
    ROW(DIK_7, "7", SDL_SCANCODE_7),
    ROW(DIK_8, "8", SDL_SCANCODE_8),
    ROW(DIK_9, "9", SDL_SCANCODE_9),
    ROW(DIK_0, "0", SDL_SCANCODE_0),
    ROW(DIK_MINUS, "-", SDL_SCANCODE_MINUS),
    ROW(DIK_EQUALS, "=", SDL_SCANCODE_EQUALS),
    ROW(DIK_BACK, "Backspace", SDL_SCANCODE_BACKSPACE),
    ROW(DIK_TAB, "Tab", SDL_SCANCODE_TAB),
    ROW(DIK_Q, "Q", SDL_SCANCODE_Q),
    ROW(DIK_W, "W", SDL_SCANCODE_W),
    ROW(DIK_E, "E", SDL_SCANCODE_E),
    ROW(DIK_R, "R", SDL_SCANCODE_R),
    ROW(DIK_T, "T", SDL_SCANCODE_T),
    ROW(DIK_Y, "Y", SDL_SCANCODE_Y),
    ROW(DIK_U, "U", SDL_SCANCODE_U),
    ROW(DIK_I, "I", SDL_SCANCODE_I),
    ROW(DIK_O, "O", SDL_SCANCODE_O),
    ROW(DIK_P, "P", SDL_SCANCODE_P),
    ROW(DIK_LBRACKET, "[", SDL_SCANCODE_LEFTBRACKET),
    ROW(DIK_RBRACKET, "]", SDL_SCANCODE_RIGHTBRACKET),
    ROW(DIK_RETURN, "Enter", SDL_SCANCODE_RETURN),
    ROW(DIK_LCONTROL, "Left Ctrl", SDL_SCANCODE_LCTRL),
    ROW(DIK_A, "A", SDL_SCANCODE_A),
    ROW(DIK_S, "S", SDL_SCANCODE_S),
    ROW(DIK_D, "D", SDL_SCANCODE_D),
    ROW(DIK_F, "F", SDL_SCANCODE_F),
    ROW(DIK_G, "G", SDL_SCANCODE_G),
    ROW(DIK_H, "H", SDL_SCANCODE_H),
    ROW(DIK_J, "J", SDL_SCANCODE_J),
    ROW(DIK_K, "K", SDL_SCANCODE_K),
    ROW(DIK_L, "L", SDL_SCANCODE_L),
    ROW(DIK_SEMICOLON, ";", SDL_SCANCODE_SEMICOLON),
    ROW(DIK_APOSTROPHE, "'", SDL_SCANCODE_APOSTROPHE),
    ROW(DIK_GRAVE, "`", SDL_SCANCODE_GRAVE),
    ROW(DIK_LSHIFT, "Left Shift", SDL_SCANCODE_LSHIFT),
    ROW(DIK_BACKSLASH, "\\", SDL_SCANCODE_BACKSLASH),
    ROW(DIK_Z, "Z", SDL_SCANCODE_Z),
    ROW(DIK_X, "X", SDL_SCANCODE_X),
    ROW(DIK_C, "C", SDL_SCANCODE_C),
    ROW(DIK_V, "V", SDL_SCANCODE_V),
    ROW(DIK_B, "B", SDL_SCANCODE_B),
    ROW(DIK_N, "N", SDL_SCANCODE_N),
    ROW(DIK_M, "M", SDL_SCANCODE_M),
    ROW(DIK_COMMA, ",", SDL_SCANCODE_COMMA),
    ROW(DIK_PERIOD, ".", SDL_SCANCODE_PERIOD),
    ROW(DIK_SLASH, "/", SDL_SCANCODE_SLASH),
    ROW(DIK_RSHIFT, "Right Shift", SDL_SCANCODE_RSHIFT),
    ROW(DIK_MULTIPLY, "Num *", SDL_SCANCODE_KP_MULTIPLY),
    ROW(DIK_LMENU, "Left Alt", SDL_SCANCODE_LALT),
    ROW(DIK_SPACE, "Space", SDL_SCANCODE_SPACE),
    ROW(DIK_CAPITAL, "Caps Lock", SDL_SCANCODE_CAPSLOCK),
    ROW(DIK_F1, "F1", SDL_SCANCODE_F1),
    ROW(DIK_F2, "F2", SDL_SCANCODE_F2),
    ROW(DIK_F3, "F3", SDL_SCANCODE_F3),
    ROW(DIK_F4, "F4", SDL_SCANCODE_F4),
    ROW(DIK_F5, "F5", SDL_SCANCODE_F5),
    ROW(DIK_F6, "F6", SDL_SCANCODE_F6),
    ROW(DIK_F7, "F7", SDL_SCANCODE_F7),
    ROW(DIK_F8, "F8", SDL_SCANCODE_F8),
    ROW(DIK_F9, "F9", SDL_SCANCODE_F9),
    ROW(DIK_F10, "F10", SDL_SCANCODE_F10),
    ROW(DIK_NUMLOCK, "Num Lock", SDL_SCANCODE_NUMLOCKCLEAR),
    ROW(DIK_SCROLL, "Scroll Lock", SDL_SCANCODE_SCROLLLOCK),
    ROW(DIK_NUMPAD7, "Num 7", SDL_SCANCODE_KP_7),
    ROW(DIK_NUMPAD8, "Num 8", SDL_SCANCODE_KP_8),
    ROW(DIK_NUMPAD9, "Num 9", SDL_SCANCODE_KP_9),
    ROW(DIK_SUBTRACT, "Num -", SDL_SCANCODE_KP_MINUS),
    ROW(DIK_NUMPAD4, "Num 4", SDL_SCANCODE_KP_4),
    ROW(DIK_NUMPAD5, "Num 5", SDL_SCANCODE_KP_5),
    ROW(DIK_NUMPAD6, "Num 6", SDL_SCANCODE_KP_6),
    ROW(DIK_ADD, "Num +", SDL_SCANCODE_KP_PLUS),
    ROW(DIK_NUMPAD1, "Num 1", SDL_SCANCODE_KP_1),
    ROW(DIK_NUMPAD2, "Num 2", SDL_SCANCODE_KP_2),
    ROW(DIK_NUMPAD3, "Num 3", SDL_SCANCODE_KP_3),
    ROW(DIK_NUMPAD0, "Num 0", SDL_SCANCODE_KP_0),
    ROW(DIK_DECIMAL, "Num .", SDL_SCANCODE_KP_PERIOD),
    ROW(DIK_OEM_102, "<>", SDL_SCANCODE_NONUSBACKSLASH),
    ROW(DIK_F11, "F11", SDL_SCANCODE_F11),
    ROW(DIK_F12, "F12", SDL_SCANCODE_F12),
    ROW(DIK_F13, "F13", SDL_SCANCODE_F13),
    ROW(DIK_F14, "F14", SDL_SCANCODE_F14),
    ROW(DIK_F15, "F15", SDL_SCANCODE_F15),
    ROW(DIK_KANA, "Kana", SDL_SCANCODE_INTERNATIONAL2),
    ROW(DIK_ABNT_C1, "Ro", SDL_SCANCODE_INTERNATIONAL1),
    ROW(DIK_CONVERT, "Convert", SDL_SCANCODE_INTERNATIONAL4),
    ROW(DIK_NOCONVERT, "No Convert", SDL_SCANCODE_INTERNATIONAL5),
    ROW(DIK_YEN, "Yen", SDL_SCANCODE_INTERNATIONAL3),
    ROW(DIK_ABNT_C2, "Num , (ABNT)", SDL_SCANCODE_KP_COMMA),
    ROW(DIK_NUMPADEQUALS, "Num =", SDL_SCANCODE_KP_EQUALS),
    ROW(DIK_PREVTRACK, "Previous Track", SDL_SCANCODE_AUDIOPREV),
    ROW(DIK_AT, "@", kNone),
    ROW(DIK_COLON, ":", kNone),
    ROW(DIK_UNDERLINE, "_", kNone),
    ROW(DIK_KANJI, "Kanji", SDL_SCANCODE_LANG5),
    ROW(DIK_STOP, "Stop", SDL_SCANCODE_STOP),
    ROW(DIK_AX, "AX", kNone),
    ROW(DIK_UNLABELED, "Unlabeled", kNone),
    ROW(DIK_NEXTTRACK, "Next Track", SDL_SCANCODE_AUDIONEXT),
    ROW(DIK_NUMPADENTER, "Num Enter", SDL_SCANCODE_KP_ENTER),
    ROW(DIK_RCONTROL, "Right Ctrl", SDL_SCANCODE_RCTRL),
    ROW2(DIK_MUTE, "Mute", SDL_SCANCODE_MUTE, SDL_SCANCODE_AUDIOMUTE),
    ROW(DIK_CALCULATOR, "Calculator", SDL_SCANCODE_CALCULATOR),
    ROW(DIK_PLAYPAUSE, "Play/Pause", SDL_SCANCODE_AUDIOPLAY),
    ROW(DIK_MEDIASTOP, "Media Stop", SDL_SCANCODE_AUDIOSTOP),
    ROW(DIK_VOLUMEDOWN, "Volume Down", SDL_SCANCODE_VOLUMEDOWN),
    ROW(DIK_VOLUMEUP, "Volume Up", SDL_SCANCODE_VOLUMEUP),
    ROW2(DIK_WEBHOME, "Web Home", SDL_SCANCODE_AC_HOME, SDL_SCANCODE_WWW),
    ROW(DIK_NUMPADCOMMA, "Num ,", SDL_SCANCODE_KP_COMMA),
    ROW(DIK_DIVIDE, "Num /", SDL_SCANCODE_KP_DIVIDE),
    ROW2(DIK_SYSRQ, "Print Screen", SDL_SCANCODE_PRINTSCREEN, SDL_SCANCODE_SYSREQ),
    ROW(DIK_RMENU, "Right Alt", SDL_SCANCODE_RALT),
    ROW(DIK_PAUSE, "Pause", SDL_SCANCODE_PAUSE),
    ROW(DIK_HOME, "Home", SDL_SCANCODE_HOME),
    ROW(DIK_UP, "Up", SDL_SCANCODE_UP),
    ROW(DIK_PRIOR, "Page Up", SDL_SCANCODE_PAGEUP),
    ROW(DIK_LEFT, "Left", SDL_SCANCODE_LEFT),
    ROW(DIK_RIGHT, "Right", SDL_SCANCODE_RIGHT),
    ROW(DIK_END, "End", SDL_SCANCODE_END),
    ROW(DIK_DOWN, "Down", SDL_SCANCODE_DOWN),
    ROW(DIK_NEXT, "Page Down", SDL_SCANCODE_PAGEDOWN),
    ROW(DIK_INSERT, "Insert", SDL_SCANCODE_INSERT),
    ROW(DIK_DELETE, "Delete", SDL_SCANCODE_DELETE),
    ROW(DIK_LWIN, "Left Windows", SDL_SCANCODE_LGUI),
    ROW(DIK_RWIN, "Right Windows", SDL_SCANCODE_RGUI),
    ROW(DIK_APPS, "Application", SDL_SCANCODE_APPLICATION),
    ROW(DIK_POWER, "Power", SDL_SCANCODE_POWER),
    ROW(DIK_SLEEP, "Sleep", SDL_SCANCODE_SLEEP),
    ROW(DIK_WAKE, "Wake", kNone),
    ROW(DIK_WEBSEARCH, "Web Search", SDL_SCANCODE_AC_SEARCH),
    ROW(DIK_WEBFAVORITES, "Web Favorites", SDL_SCANCODE_AC_BOOKMARKS),
    ROW(DIK_WEBREFRESH, "Web Refresh", SDL_SCANCODE_AC_REFRESH),
    ROW(DIK_WEBSTOP, "Web Stop", SDL_SCANCODE_AC_STOP),
    ROW(DIK_WEBFORWARD, "Web Forward", SDL_SCANCODE_AC_FORWARD),
    ROW(DIK_WEBBACK, "Web Back", SDL_SCANCODE_AC_BACK),
    ROW(DIK_MYCOMPUTER, "My Computer", SDL_SCANCODE_COMPUTER),
    ROW(DIK_MAIL, "Mail", SDL_SCANCODE_MAIL),
    ROW(DIK_MEDIASELECT, "Media Select", SDL_SCANCODE_MEDIASELECT),
};

#undef ROW
#undef ROW2

constexpr size_t kRowCount = sizeof(kRows) / sizeof(kRows[0]);

// Row index by code, 0xFF for codes without a row; built on first use.
struct Index {
    uint8_t byCode[256];
    Index() {
        for (auto& v : byCode) v = 0xFF;
        for (size_t i = 0; i < kRowCount; ++i) byCode[kRows[i].dik] = static_cast<uint8_t>(i);
    }
};

const Index& index() {
    static const Index value;
    return value;
}

static_assert(kRowCount < 0xFF, "row indexes fit a byte");

bool pressed(const uint8_t* keys, size_t count, SDL_Scancode scancode) {
    if (scancode == SDL_SCANCODE_UNKNOWN) return false;
    const size_t i = static_cast<size_t>(scancode);
    return i < count && keys[i] != 0;
}

}  // namespace

const DInputKeyRow* dinputKeyTable(size_t* count) {
    if (count) *count = kRowCount;
    return kRows;
}

const DInputKeyRow* dinputKeyRow(uint32_t dik) {
    if (dik > 0xFF) return nullptr;
    const uint8_t i = index().byCode[dik];
    return i == 0xFF ? nullptr : &kRows[i];
}

uint32_t dinputKeyFromScancode(SDL_Scancode scancode) {
    if (scancode == SDL_SCANCODE_UNKNOWN) return 0;
    for (const DInputKeyRow& row : kRows) {
        if (row.scancode == scancode || row.alternate == scancode) return row.dik;
    }
    return 0;
}

void dinputKeyFillState(const uint8_t* sdlKeys, size_t count, uint8_t state[256]) {
    for (size_t i = 0; i < 256; ++i) state[i] = 0;
    if (!sdlKeys) return;
    for (const DInputKeyRow& row : kRows) {
        if (pressed(sdlKeys, count, row.scancode) || pressed(sdlKeys, count, row.alternate))
            state[row.dik] = 0x80;
    }
}
