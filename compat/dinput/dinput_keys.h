// DirectInput key codes (DIK) and the SDL scancodes that stand for them.
//
// Key codes are what the INI file and the scripts store, so they stay DIK
// values; the keyboard device answers each code from the SDL scancode of its
// row. A row may name a second scancode for keys that SDL versions or drivers
// report differently (Print Screen as SYSREQ, Mute as AUDIOMUTE); the key is
// down when either is. Keys that only old Japanese keyboards had (PC-98 "@",
// ":", "_", "AX", "Unlabeled") and Wake have rows without a scancode and are
// never down.
#pragma once

#include <SDL_scancode.h>

#include <cstddef>
#include <cstdint>

#define DIK_ESCAPE       0x01u
#define DIK_1            0x02u
#define DIK_2            0x03u
#define DIK_3            0x04u
#define DIK_4            0x05u
#define DIK_5            0x06u
#define DIK_6            0x07u
#define DIK_7            0x08u
#define DIK_8            0x09u
#define DIK_9            0x0Au
#define DIK_0            0x0Bu
#define DIK_MINUS        0x0Cu
#define DIK_EQUALS       0x0Du
#define DIK_BACK         0x0Eu
#define DIK_TAB          0x0Fu
#define DIK_Q            0x10u
#define DIK_W            0x11u
#define DIK_E            0x12u
#define DIK_R            0x13u
#define DIK_T            0x14u
#define DIK_Y            0x15u
#define DIK_U            0x16u
#define DIK_I            0x17u
#define DIK_O            0x18u
#define DIK_P            0x19u
#define DIK_LBRACKET     0x1Au
#define DIK_RBRACKET     0x1Bu
#define DIK_RETURN       0x1Cu
#define DIK_LCONTROL     0x1Du
#define DIK_A            0x1Eu
#define DIK_S            0x1Fu
#define DIK_D            0x20u
#define DIK_F            0x21u
#define DIK_G            0x22u
#define DIK_H            0x23u
#define DIK_J            0x24u
#define DIK_K            0x25u
#define DIK_L            0x26u
#define DIK_SEMICOLON    0x27u
#define DIK_APOSTROPHE   0x28u
#define DIK_GRAVE        0x29u
#define DIK_LSHIFT       0x2Au
#define DIK_BACKSLASH    0x2Bu
#define DIK_Z            0x2Cu
#define DIK_X            0x2Du
#define DIK_C            0x2Eu
#define DIK_V            0x2Fu
#define DIK_B            0x30u
#define DIK_N            0x31u
#define DIK_M            0x32u
#define DIK_COMMA        0x33u
#define DIK_PERIOD       0x34u
#define DIK_SLASH        0x35u
#define DIK_RSHIFT       0x36u
#define DIK_MULTIPLY     0x37u
#define DIK_LMENU        0x38u
#define DIK_SPACE        0x39u
#define DIK_CAPITAL      0x3Au
#define DIK_F1           0x3Bu
#define DIK_F2           0x3Cu
#define DIK_F3           0x3Du
#define DIK_F4           0x3Eu
#define DIK_F5           0x3Fu
#define DIK_F6           0x40u
#define DIK_F7           0x41u
#define DIK_F8           0x42u
#define DIK_F9           0x43u
#define DIK_F10          0x44u
#define DIK_NUMLOCK      0x45u
#define DIK_SCROLL       0x46u
#define DIK_NUMPAD7      0x47u
#define DIK_NUMPAD8      0x48u
#define DIK_NUMPAD9      0x49u
#define DIK_SUBTRACT     0x4Au
#define DIK_NUMPAD4      0x4Bu
#define DIK_NUMPAD5      0x4Cu
#define DIK_NUMPAD6      0x4Du
#define DIK_ADD          0x4Eu
#define DIK_NUMPAD1      0x4Fu
#define DIK_NUMPAD2      0x50u
#define DIK_NUMPAD3      0x51u
#define DIK_NUMPAD0      0x52u
#define DIK_DECIMAL      0x53u
#define DIK_OEM_102      0x56u
#define DIK_F11          0x57u
#define DIK_F12          0x58u
#define DIK_F13          0x64u
#define DIK_F14          0x65u
#define DIK_F15          0x66u
#define DIK_KANA         0x70u
#define DIK_ABNT_C1      0x73u
#define DIK_CONVERT      0x79u
#define DIK_NOCONVERT    0x7Bu
#define DIK_YEN          0x7Du
#define DIK_ABNT_C2      0x7Eu
#define DIK_NUMPADEQUALS 0x8Du
#define DIK_PREVTRACK    0x90u
#define DIK_AT           0x91u
#define DIK_COLON        0x92u
#define DIK_UNDERLINE    0x93u
#define DIK_KANJI        0x94u
#define DIK_STOP         0x95u
#define DIK_AX           0x96u
#define DIK_UNLABELED    0x97u
#define DIK_NEXTTRACK    0x99u
#define DIK_NUMPADENTER  0x9Cu
#define DIK_RCONTROL     0x9Du
#define DIK_MUTE         0xA0u
#define DIK_CALCULATOR   0xA1u
#define DIK_PLAYPAUSE    0xA2u
#define DIK_MEDIASTOP    0xA4u
#define DIK_VOLUMEDOWN   0xAEu
#define DIK_VOLUMEUP     0xB0u
#define DIK_WEBHOME      0xB2u
#define DIK_NUMPADCOMMA  0xB3u
#define DIK_DIVIDE       0xB5u
#define DIK_SYSRQ        0xB7u
#define DIK_RMENU        0xB8u
#define DIK_PAUSE        0xC5u
#define DIK_HOME         0xC7u
#define DIK_UP           0xC8u
#define DIK_PRIOR        0xC9u
#define DIK_LEFT         0xCBu
#define DIK_RIGHT        0xCDu
#define DIK_END          0xCFu
#define DIK_DOWN         0xD0u
#define DIK_NEXT         0xD1u
#define DIK_INSERT       0xD2u
#define DIK_DELETE       0xD3u
#define DIK_LWIN         0xDBu
#define DIK_RWIN         0xDCu
#define DIK_APPS         0xDDu
#define DIK_POWER        0xDEu
#define DIK_SLEEP        0xDFu
#define DIK_WAKE         0xE3u
#define DIK_WEBSEARCH    0xE5u
#define DIK_WEBFAVORITES 0xE6u
#define DIK_WEBREFRESH   0xE7u
#define DIK_WEBSTOP      0xE8u
#define DIK_WEBFORWARD   0xE9u
#define DIK_WEBBACK      0xEAu
#define DIK_MYCOMPUTER   0xEBu
#define DIK_MAIL         0xECu
#define DIK_MEDIASELECT  0xEDu

// Alternative names of the same codes.
#define DIK_BACKSPACE    DIK_BACK
#define DIK_NUMPADSTAR   DIK_MULTIPLY
#define DIK_LALT         DIK_LMENU
#define DIK_CAPSLOCK     DIK_CAPITAL
#define DIK_NUMPADMINUS  DIK_SUBTRACT
#define DIK_NUMPADPLUS   DIK_ADD
#define DIK_NUMPADPERIOD DIK_DECIMAL
#define DIK_NUMPADSLASH  DIK_DIVIDE
#define DIK_RALT         DIK_RMENU
#define DIK_UPARROW      DIK_UP
#define DIK_PGUP         DIK_PRIOR
#define DIK_LEFTARROW    DIK_LEFT
#define DIK_RIGHTARROW   DIK_RIGHT
#define DIK_DOWNARROW    DIK_DOWN
#define DIK_PGDN         DIK_NEXT
#define DIK_CIRCUMFLEX   DIK_PREVTRACK

struct DInputKeyRow {
    uint8_t dik;
    const char* name;  // English key name, the DIPROP_KEYNAME text
    SDL_Scancode scancode;
    SDL_Scancode alternate;  // SDL_SCANCODE_UNKNOWN: none
};

// The rows in ascending DIK order.
const DInputKeyRow* dinputKeyTable(size_t* count);
// The row of a code, or null (codes above 255 included).
const DInputKeyRow* dinputKeyRow(uint32_t dik);
// The code whose row names the scancode (first or second), or 0.
uint32_t dinputKeyFromScancode(SDL_Scancode scancode);
// Fills the 256-byte DIK state from an SDL key-state array of `count` entries:
// 0x80 for every code with a pressed scancode, 0 otherwise.
void dinputKeyFillState(const uint8_t* sdlKeys, size_t count, uint8_t state[256]);
