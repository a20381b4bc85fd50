#include "compat/win32/win32_messagebox.h"

#include "compat/utf/utf.h"

#include <SDL.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <mutex>

namespace {

std::mutex g_sinkMutex;  // guards g_sink
Win32MessageBoxSink g_sink;
std::mutex g_showMutex;  // one box at a time, and serialised sink-file appends

std::string escapeLine(const std::string& s) {
    std::string out;
    out.reserve(s.size());
    for (char ch : s) {
        switch (ch) {
            case '\\': out += "\\\\"; break;
            case '\t': out += "\\t"; break;
            case '\r': out += "\\r"; break;
            case '\n': out += "\\n"; break;
            default: out += ch; break;
        }
    }
    return out;
}

// Parses a decimal answer; false when the text is not a whole 32-bit number.
bool parseAnswer(const char* text, int32_t& answer) {
    if (!text || !*text) return false;
    errno = 0;
    char* end = nullptr;
    const int64_t v = std::strtoll(text, &end, 10);
    if (errno != 0 || *end != '\0' || v < INT32_MIN || v > INT32_MAX) return false;
    answer = static_cast<int32_t>(v);
    return true;
}

bool onMainThread() {
    return static_cast<pid_t>(syscall(SYS_gettid)) == getpid();
}

struct Button {
    int32_t id;
    const char* label;
};

// The buttons of a box type, left to right; unknown types show a single OK.
int buttonsOf(UINT type, Button out[3]) {
    switch (type & MB_TYPEMASK) {
        case MB_OKCANCEL:
            out[0] = {IDOK, "OK"};
            out[1] = {IDCANCEL, "Cancel"};
            return 2;
        case MB_ABORTRETRYIGNORE:
            out[0] = {IDABORT, "Abort"};
            out[1] = {IDRETRY, "Retry"};
            out[2] = {IDIGNORE, "Ignore"};
            return 3;
        case MB_YESNOCANCEL:
            out[0] = {IDYES, "Yes"};
            out[1] = {IDNO, "No"};
            out[2] = {IDCANCEL, "Cancel"};
            return 3;
        case MB_YESNO:
            out[0] = {IDYES, "Yes"};
            out[1] = {IDNO, "No"};
            return 2;
        case MB_RETRYCANCEL:
            out[0] = {IDRETRY, "Retry"};
            out[1] = {IDCANCEL, "Cancel"};
            return 2;
        default: out[0] = {IDOK, "OK"}; return 1;
    }
}

Uint32 iconFlags(UINT type) {
    switch (type & MB_ICONMASK) {
        case MB_ICONHAND: return SDL_MESSAGEBOX_ERROR;
        case MB_ICONEXCLAMATION: return SDL_MESSAGEBOX_WARNING;
        case MB_ICONQUESTION:
        case MB_ICONASTERISK: return SDL_MESSAGEBOX_INFORMATION;
        default: return 0;
    }
}

// True and the answer when a sink file is configured and written.
bool answerThroughFile(const std::string& caption, const std::string& text, UINT type,
                       int32_t& answer) {
    const char* path = std::getenv("ORV_MSGBOX_SINK");
    if (!path || !*path) return false;
    char hex[16];
    std::snprintf(hex, sizeof hex, "0x%08x", static_cast<unsigned>(type));
    const std::string line = escapeLine(caption) + '\t' + escapeLine(text) + '\t' + hex + '\n';
    {
        std::lock_guard<std::mutex> lock(g_showMutex);
        if (FILE* f = std::fopen(path, "ab")) {
            std::fwrite(line.data(), 1, line.size(), f);
            std::fclose(f);
        } else {
            std::fprintf(stderr, "message box sink \"%s\" cannot be opened\n", path);
        }
    }
    if (!parseAnswer(std::getenv("ORV_MSGBOX_ANSWER"), answer))
        answer = win32MessageBoxFirstButton(type);
    return true;
}

}  // namespace

int32_t win32MessageBoxFirstButton(UINT type) {
    Button b[3];
    buttonsOf(type, b);
    return b[0].id;
}

int32_t win32MessageBoxDecline(UINT type) {
    Button b[3];
    const int n = buttonsOf(type, b);
    for (int32_t want : {IDCANCEL, IDNO, IDABORT}) {
        for (int i = 0; i < n; ++i) {
            if (b[i].id == want) return want;
        }
    }
    return IDOK;
}

void win32SetMessageBoxSink(Win32MessageBoxSink sink) {
    std::lock_guard<std::mutex> lock(g_sinkMutex);
    g_sink = std::move(sink);
}

int32_t MessageBoxW(HWND owner, LPCWSTR text, LPCWSTR caption, UINT type) {
    const std::u16string text16 = text ? std::u16string(text) : std::u16string();
    const std::u16string caption16 = caption ? std::u16string(caption) : std::u16string(u"Error");

    Win32MessageBoxSink sink;
    {
        std::lock_guard<std::mutex> lock(g_sinkMutex);
        sink = g_sink;
    }
    if (sink) return sink(caption16, text16, type);

    const std::string text8 = utf16ToUtf8(text16);
    const std::string caption8 = utf16ToUtf8(caption16);
    int32_t answer = 0;
    if (answerThroughFile(caption8, text8, type, answer)) return answer;

    Button buttons[3];
    const int count = buttonsOf(type, buttons);
    const int32_t decline = win32MessageBoxDecline(type);
    int defaultIndex = 0;
    if ((type & MB_DEFMASK) == MB_DEFBUTTON2 && count >= 2) defaultIndex = 1;
    if ((type & MB_DEFMASK) == MB_DEFBUTTON3 && count >= 3) defaultIndex = 2;

    SDL_MessageBoxButtonData data[3];
    for (int i = 0; i < count; ++i) {
        data[i].flags = 0;
        if (i == defaultIndex) data[i].flags |= SDL_MESSAGEBOX_BUTTON_RETURNKEY_DEFAULT;
        if (buttons[i].id == decline) data[i].flags |= SDL_MESSAGEBOX_BUTTON_ESCAPEKEY_DEFAULT;
        data[i].buttonid = buttons[i].id;
        data[i].text = buttons[i].label;
    }
    SDL_MessageBoxData box{};
    box.flags = iconFlags(type) | SDL_MESSAGEBOX_BUTTONS_LEFT_TO_RIGHT;
    // SDL wants a parented box shown from the thread that owns the window.
    box.window = (owner && owner->window && onMainThread()) ? owner->window : nullptr;
    box.title = caption8.c_str();
    box.message = text8.c_str();
    box.numbuttons = count;
    box.buttons = data;

    std::lock_guard<std::mutex> lock(g_showMutex);
    int pressed = -1;
    if (SDL_ShowMessageBox(&box, &pressed) == 0) return pressed >= 0 ? pressed : decline;
    const std::string line = caption8 + ": " + text8 + '\n';
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
    return decline;
}
