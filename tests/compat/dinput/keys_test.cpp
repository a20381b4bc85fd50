// The DIK table: every key code has a row, rows map to the right SDL
// scancodes, and the keyboard device reports a pressed scancode under its code.

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <vector>

#include "compat/dinput/dinput.h"
#include "compat/dinput/dinput_fake.h"
#include "compat/dinput/dinput_keys.h"
#include "compat/win32/win32_window.h"

namespace {

// Every DirectInput key code that names a key.
const uint32_t kAllCodes[] = {
    DIK_ESCAPE,
    DIK_1,
    DIK_2,
    DIK_3,
    DIK_4,
    DIK_5,
    DIK_6,
    DIK_7,
    DIK_8,
    DIK_9,
    DIK_0,
    DIK_MINUS,
    DIK_EQUALS,
    DIK_BACK,
    DIK_TAB,
    DIK_Q,
    DIK_W,
    DIK_E,
    DIK_R,
    DIK_T,
    DIK_Y,
    DIK_U,
    DIK_I,
    DIK_O,
    DIK_P,
    DIK_LBRACKET,
    DIK_RBRACKET,
    DIK_RETURN,
    DIK_LCONTROL,
    DIK_A,
    DIK_S,
    DIK_D,
    DIK_F,
    DIK_G,
    DIK_H,
    DIK_J,
    DIK_K,
    DIK_L,
    DIK_SEMICOLON,
    DIK_APOSTROPHE,
    DIK_GRAVE,
    DIK_LSHIFT,
    DIK_BACKSLASH,
    DIK_Z,
    DIK_X,
    DIK_C,
    DIK_V,
    DIK_B,
    DIK_N,
    DIK_M,
    DIK_COMMA,
    DIK_PERIOD,
    DIK_SLASH,
    DIK_RSHIFT,
    DIK_MULTIPLY,
    DIK_LMENU,
    DIK_SPACE,
    DIK_CAPITAL,
    DIK_F1,
    DIK_F2,
    DIK_F3,
    DIK_F4,
    DIK_F5,
    DIK_F6,
    DIK_F7,
    DIK_F8,
    DIK_F9,
    DIK_F10,
    DIK_NUMLOCK,
    DIK_SCROLL,
    DIK_NUMPAD7,
    DIK_NUMPAD8,
    DIK_NUMPAD9,
    DIK_SUBTRACT,
    DIK_NUMPAD4,
    DIK_NUMPAD5,
    DIK_NUMPAD6,
    DIK_ADD,
    DIK_NUMPAD1,
    DIK_NUMPAD2,
    DIK_NUMPAD3,
    DIK_NUMPAD0,
    DIK_DECIMAL,
    DIK_OEM_102,
    DIK_F11,
    DIK_F12,
    DIK_F13,
    DIK_F14,
    DIK_F15,
    DIK_KANA,
    DIK_ABNT_C1,
    DIK_CONVERT,
    DIK_NOCONVERT,
    DIK_YEN,
    DIK_ABNT_C2,
    DIK_NUMPADEQUALS,
    DIK_PREVTRACK,
    DIK_AT,
    DIK_COLON,
    DIK_UNDERLINE,
    DIK_KANJI,
    DIK_STOP,
    DIK_AX,
    DIK_UNLABELED,
    DIK_NEXTTRACK,
    DIK_NUMPADENTER,
    DIK_RCONTROL,
    DIK_MUTE,
    DIK_CALCULATOR,
    DIK_PLAYPAUSE,
    DIK_MEDIASTOP,
    DIK_VOLUMEDOWN,
    DIK_VOLUMEUP,
    DIK_WEBHOME,
    DIK_NUMPADCOMMA,
    DIK_DIVIDE,
    DIK_SYSRQ,
    DIK_RMENU,
    DIK_PAUSE,
    DIK_HOME,
    DIK_UP,
    DIK_PRIOR,
    DIK_LEFT,
    DIK_RIGHT,
    DIK_END,
    DIK_DOWN,
    DIK_NEXT,
    DIK_INSERT,
    DIK_DELETE,
    DIK_LWIN,
    DIK_RWIN,
    DIK_APPS,
    DIK_POWER,
    DIK_SLEEP,
    DIK_WAKE,
    DIK_WEBSEARCH,
    DIK_WEBFAVORITES,
    DIK_WEBREFRESH,
    DIK_WEBSTOP,
    DIK_WEBFORWARD,
    DIK_WEBBACK,
    DIK_MYCOMPUTER,
    DIK_MAIL,
    DIK_MEDIASELECT,
};

// Codes that no SDL scancode stands for.
const std::set<uint32_t> kWithoutScancode = {DIK_AT, DIK_COLON,     DIK_UNDERLINE,
                                             DIK_AX, DIK_UNLABELED, DIK_WAKE};

TEST(DInputKeys, EveryKeyCodeHasExactlyOneRowInAscendingOrder) {
    size_t count = 0;
    const DInputKeyRow* rows = dinputKeyTable(&count);
    EXPECT_EQ(count, std::size(kAllCodes));
    for (size_t i = 1; i < count; ++i) EXPECT_LT(rows[i - 1].dik, rows[i].dik) << "row " << i;
    for (uint32_t code : kAllCodes) {
        const DInputKeyRow* row = dinputKeyRow(code);
        ASSERT_NE(row, nullptr) << "code 0x" << std::hex << code;
        EXPECT_EQ(row->dik, code);
        EXPECT_NE(row->name, nullptr);
        EXPECT_NE(row->name[0], 0);
        EXPECT_EQ(row->scancode == SDL_SCANCODE_UNKNOWN, kWithoutScancode.count(code) == 1)
            << std::hex << code;
    }
    // Codes without a key, and codes beyond the 256-byte state.
    for (uint32_t code : {0x00u, 0x54u, 0x55u, 0x59u, 0x71u, 0xFFu, 0x100u, 300u, 0xFFFFFFFFu}) {
        EXPECT_EQ(dinputKeyRow(code), nullptr) << std::hex << code;
    }
}

TEST(DInputKeys, KnownKeysMapToTheirScancodes) {
    struct Case {
        uint32_t dik;
        SDL_Scancode scancode;
        SDL_Scancode alternate;
    };
    const Case cases[] = {
        {DIK_ESCAPE, SDL_SCANCODE_ESCAPE, SDL_SCANCODE_UNKNOWN},
        {DIK_A, SDL_SCANCODE_A, SDL_SCANCODE_UNKNOWN},
        {DIK_Z, SDL_SCANCODE_Z, SDL_SCANCODE_UNKNOWN},
        {DIK_0, SDL_SCANCODE_0, SDL_SCANCODE_UNKNOWN},
        {DIK_RETURN, SDL_SCANCODE_RETURN, SDL_SCANCODE_UNKNOWN},
        {DIK_NUMPADENTER, SDL_SCANCODE_KP_ENTER, SDL_SCANCODE_UNKNOWN},
        {DIK_LCONTROL, SDL_SCANCODE_LCTRL, SDL_SCANCODE_UNKNOWN},
        {DIK_RCONTROL, SDL_SCANCODE_RCTRL, SDL_SCANCODE_UNKNOWN},
        {DIK_LMENU, SDL_SCANCODE_LALT, SDL_SCANCODE_UNKNOWN},
        {DIK_RMENU, SDL_SCANCODE_RALT, SDL_SCANCODE_UNKNOWN},
        {DIK_UP, SDL_SCANCODE_UP, SDL_SCANCODE_UNKNOWN},
        {DIK_DOWN, SDL_SCANCODE_DOWN, SDL_SCANCODE_UNKNOWN},
        {DIK_LEFT, SDL_SCANCODE_LEFT, SDL_SCANCODE_UNKNOWN},
        {DIK_RIGHT, SDL_SCANCODE_RIGHT, SDL_SCANCODE_UNKNOWN},
        {DIK_PRIOR, SDL_SCANCODE_PAGEUP, SDL_SCANCODE_UNKNOWN},
        {DIK_NEXT, SDL_SCANCODE_PAGEDOWN, SDL_SCANCODE_UNKNOWN},
        {DIK_DIVIDE, SDL_SCANCODE_KP_DIVIDE, SDL_SCANCODE_UNKNOWN},
        {DIK_MULTIPLY, SDL_SCANCODE_KP_MULTIPLY, SDL_SCANCODE_UNKNOWN},
        {DIK_NUMLOCK, SDL_SCANCODE_NUMLOCKCLEAR, SDL_SCANCODE_UNKNOWN},
        {DIK_OEM_102, SDL_SCANCODE_NONUSBACKSLASH, SDL_SCANCODE_UNKNOWN},
        {DIK_LWIN, SDL_SCANCODE_LGUI, SDL_SCANCODE_UNKNOWN},
        {DIK_APPS, SDL_SCANCODE_APPLICATION, SDL_SCANCODE_UNKNOWN},
        {DIK_SYSRQ, SDL_SCANCODE_PRINTSCREEN, SDL_SCANCODE_SYSREQ},
        {DIK_MUTE, SDL_SCANCODE_MUTE, SDL_SCANCODE_AUDIOMUTE},
        // Japanese keyboards.
        {DIK_KANJI, SDL_SCANCODE_LANG5, SDL_SCANCODE_UNKNOWN},
        {DIK_KANA, SDL_SCANCODE_INTERNATIONAL2, SDL_SCANCODE_UNKNOWN},
        {DIK_CONVERT, SDL_SCANCODE_INTERNATIONAL4, SDL_SCANCODE_UNKNOWN},
        {DIK_NOCONVERT, SDL_SCANCODE_INTERNATIONAL5, SDL_SCANCODE_UNKNOWN},
        {DIK_YEN, SDL_SCANCODE_INTERNATIONAL3, SDL_SCANCODE_UNKNOWN},
        {DIK_ABNT_C1, SDL_SCANCODE_INTERNATIONAL1, SDL_SCANCODE_UNKNOWN},
    };
    for (const Case& c : cases) {
        const DInputKeyRow* row = dinputKeyRow(c.dik);
        ASSERT_NE(row, nullptr) << std::hex << c.dik;
        EXPECT_EQ(row->scancode, c.scancode) << std::hex << c.dik;
        EXPECT_EQ(row->alternate, c.alternate) << std::hex << c.dik;
        EXPECT_EQ(dinputKeyFromScancode(c.scancode), c.dik);
        if (c.alternate != SDL_SCANCODE_UNKNOWN) {
            EXPECT_EQ(dinputKeyFromScancode(c.alternate), c.dik);
        }
    }
    EXPECT_EQ(dinputKeyFromScancode(SDL_SCANCODE_UNKNOWN), 0u);
    EXPECT_EQ(dinputKeyFromScancode(SDL_SCANCODE_F24), 0u);  // no code stands for it
}

// Each scancode names one code, except the keypad comma, which both the
// Brazilian keypad key and the keypad comma are reported as.
TEST(DInputKeys, ScancodesAreSharedOnlyByTheKeypadComma) {
    size_t count = 0;
    const DInputKeyRow* rows = dinputKeyTable(&count);
    std::map<SDL_Scancode, std::vector<uint32_t>> users;
    for (size_t i = 0; i < count; ++i) {
        for (SDL_Scancode s : {rows[i].scancode, rows[i].alternate}) {
            if (s != SDL_SCANCODE_UNKNOWN) users[s].push_back(rows[i].dik);
        }
    }
    for (const auto& [scancode, codes] : users) {
        if (scancode == SDL_SCANCODE_KP_COMMA) {
            EXPECT_EQ(codes, (std::vector<uint32_t>{DIK_ABNT_C2, DIK_NUMPADCOMMA}));
        } else {
            EXPECT_EQ(codes.size(), 1u) << "scancode " << scancode;
        }
    }
}

// Pressing each scancode alone sets exactly the bytes of the codes that it
// stands for in the keyboard device's state.
TEST(DInputKeys, TheKeyboardReportsEachScancodeUnderItsCode) {
    dinputFakeInstall();
    HWND__ window;
    dinputFakeSetFocus(&window);
    void* object = nullptr;
    ASSERT_EQ(
        DirectInput8Create(nullptr, DIRECTINPUT_VERSION, IID_IDirectInput8W, &object, nullptr),
        DI_OK);
    auto* input = static_cast<IDirectInput8W*>(object);
    IDirectInputDevice8W* keyboard = nullptr;
    ASSERT_EQ(input->CreateDevice(GUID_SysKeyboard, &keyboard, nullptr), DI_OK);
    ASSERT_EQ(keyboard->SetDataFormat(&c_dfDIKeyboard), DI_OK);
    ASSERT_EQ(keyboard->SetCooperativeLevel(&window, DISCL_NONEXCLUSIVE | DISCL_FOREGROUND), DI_OK);
    ASSERT_EQ(keyboard->Acquire(), DI_OK);

    std::map<SDL_Scancode, std::set<uint32_t>> expected;
    size_t count = 0;
    const DInputKeyRow* rows = dinputKeyTable(&count);
    for (size_t i = 0; i < count; ++i) {
        for (SDL_Scancode s : {rows[i].scancode, rows[i].alternate}) {
            if (s != SDL_SCANCODE_UNKNOWN) expected[s].insert(rows[i].dik);
        }
    }
    for (int s = 0; s < SDL_NUM_SCANCODES; ++s) {
        const auto scancode = static_cast<SDL_Scancode>(s);
        dinputFakeReleaseAllKeys();
        dinputFakeSetKey(scancode, true);
        uint8_t state[256];
        ASSERT_EQ(keyboard->GetDeviceState(sizeof(state), state), DI_OK);
        std::set<uint32_t> down;
        for (uint32_t code = 0; code < 256; ++code) {
            if (state[code] != 0) {
                EXPECT_EQ(state[code], 0x80) << code;
                down.insert(code);
            }
        }
        const auto it = expected.find(scancode);
        EXPECT_EQ(down, it == expected.end() ? std::set<uint32_t>{} : it->second)
            << "scancode " << s;
    }

    // Two keys at once, one of them through its second scancode.
    dinputFakeReleaseAllKeys();
    dinputFakeSetKey(SDL_SCANCODE_LSHIFT, true);
    dinputFakeSetKey(SDL_SCANCODE_SYSREQ, true);
    uint8_t state[256];
    ASSERT_EQ(keyboard->GetDeviceState(sizeof(state), state), DI_OK);
    EXPECT_EQ(state[DIK_LSHIFT], 0x80);
    EXPECT_EQ(state[DIK_SYSRQ], 0x80);
    EXPECT_EQ(state[DIK_RSHIFT], 0);

    keyboard->Release();
    input->Release();
    dinputFakeRemove();
}

TEST(DInputKeys, KeyNamesComeFromTheTable) {
    dinputFakeInstall();
    void* object = nullptr;
    ASSERT_EQ(
        DirectInput8Create(nullptr, DIRECTINPUT_VERSION, IID_IDirectInput8W, &object, nullptr),
        DI_OK);
    auto* input = static_cast<IDirectInput8W*>(object);
    IDirectInputDevice8W* keyboard = nullptr;
    ASSERT_EQ(input->CreateDevice(GUID_SysKeyboard, &keyboard, nullptr), DI_OK);

    const auto name = [&](DWORD how, DWORD obj, HRESULT* result) {
        DIPROPSTRING text{};
        text.diph.dwSize = sizeof(text);
        text.diph.dwHeaderSize = sizeof(DIPROPHEADER);
        text.diph.dwObj = obj;
        text.diph.dwHow = how;
        *result = keyboard->GetProperty(DIPROP_KEYNAME, &text.diph);
        return std::u16string(text.wsz);
    };
    HRESULT r = 0;
    name(DIPH_BYOFFSET, DIK_A, &r);
    EXPECT_EQ(r, DIERR_INVALIDPARAM);  // offsets need the data format
    ASSERT_EQ(keyboard->SetDataFormat(&c_dfDIKeyboard), DI_OK);
    EXPECT_EQ(name(DIPH_BYOFFSET, DIK_A, &r), u"A");
    EXPECT_EQ(r, DI_OK);
    EXPECT_EQ(name(DIPH_BYOFFSET, DIK_NUMPADENTER, &r), u"Num Enter");
    EXPECT_EQ(name(DIPH_BYID, DIDFT_PSHBUTTON | DIDFT_MAKEINSTANCE(DIK_ESCAPE), &r), u"Esc");
    EXPECT_EQ(r, DI_OK);
    name(DIPH_BYOFFSET, 0x54, &r);
    EXPECT_EQ(r, DIERR_OBJECTNOTFOUND);
    name(DIPH_BYOFFSET, 300, &r);
    EXPECT_EQ(r, DIERR_OBJECTNOTFOUND);
    DIPROPSTRING small{};
    small.diph.dwSize = sizeof(DIPROPHEADER);  // too small for the text
    small.diph.dwHeaderSize = sizeof(DIPROPHEADER);
    small.diph.dwHow = DIPH_BYOFFSET;
    small.diph.dwObj = DIK_A;
    EXPECT_EQ(keyboard->GetProperty(DIPROP_KEYNAME, &small.diph), DIERR_INVALIDPARAM);

    // The key objects are the table's rows.
    struct Seen {
        std::vector<DWORD> offsets;
    } seen;
    ASSERT_EQ(keyboard->EnumObjects(
                  [](LPCDIDEVICEOBJECTINSTANCEW o, LPVOID ref) -> BOOL {
                      EXPECT_EQ(o->guidType, GUID_Key);
                      EXPECT_EQ(DIDFT_GETINSTANCE(o->dwType), o->dwOfs);
                      static_cast<Seen*>(ref)->offsets.push_back(o->dwOfs);
                      return DIENUM_CONTINUE;
                  },
                  &seen, DIDFT_ALL),
              DI_OK);
    size_t count = 0;
    dinputKeyTable(&count);
    EXPECT_EQ(seen.offsets.size(), count);

    keyboard->Release();
    input->Release();
    dinputFakeRemove();
}

}  // namespace
