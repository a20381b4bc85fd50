#include "app/DebugRun.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "compat/dinput/dinput_keys.h"
#include "compat/win32/win32_profile.h"
#include "platform/morInit.h"
#include "platform/morMessage.h"
#include "platform/morString.h"

namespace app_detail {

namespace {

// A recorded keyboard larger than this is refused.
constexpr uint64_t kInputFileLimit = 16u << 20;

std::string lower(const std::string& s) {
    std::string out;
    for (char c : s)
        if (c != ' ') out.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
    return out;
}

struct Alias {
    const char* name;
    uint32_t dik;
};
const Alias kAliases[] = {
    {"return", DIK_RETURN}, {"escape", DIK_ESCAPE}, {"ctrl", DIK_LCONTROL},
    {"shift", DIK_LSHIFT},  {"alt", DIK_LMENU},     {"backspace", DIK_BACK},
};

// A decimal or 0x-hex number up to 255; false for anything else.
bool keyNumber(const std::string& s, uint32_t& out) {
    size_t at = 0;
    int base = 10;
    if (s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
        base = 16;
        at = 2;
    }
    if (at >= s.size()) return false;
    uint32_t n = 0;
    for (; at < s.size(); ++at) {
        const char c = static_cast<char>(std::tolower(static_cast<unsigned char>(s[at])));
        uint32_t digit;
        if (c >= '0' && c <= '9')
            digit = static_cast<uint32_t>(c - '0');
        else if (base == 16 && c >= 'a' && c <= 'f')
            digit = static_cast<uint32_t>(c - 'a' + 10);
        else
            return false;
        n = n * static_cast<uint32_t>(base) + digit;
        if (n > 255) return false;
    }
    out = n;
    return true;
}

// A frame number: decimal, below 2^32.
bool frameNumber(const std::string& s, uint32_t& out) {
    if (s.empty()) return false;
    uint64_t n = 0;
    for (char c : s) {
        if (c < '0' || c > '9') return false;
        n = n * 10 + static_cast<uint64_t>(c - '0');
        if (n > UINT32_MAX) return false;
    }
    out = static_cast<uint32_t>(n);
    return true;
}

std::u16string widen(const std::string& s) {
    std::u16string out;
    morUtf8ToUtf16(s.c_str(), s.size(), out);
    return out;
}

std::u16string lineError(size_t line, const std::string& what) {
    return u"line " + widen(std::to_string(line)) + u": " + widen(what);
}

std::u16string iniValue(const char16_t* key) {
    char16_t ini[1024];
    if (_morMswGetIniPath(ini, 1024) == 0) return {};
    char16_t value[260] = {};
    GetPrivateProfileStringW(u"debug", key, u"", value, 260, ini);
    return value;
}

// A decimal number (digits up to the first other character, saturating);
// false when the key is absent.
bool iniNumber(const char16_t* key, uint32_t& out) {
    const std::u16string v = iniValue(key);
    if (v.empty()) return false;
    uint64_t n = 0;
    for (char16_t c : v) {
        if (c < u'0' || c > u'9') break;
        n = n * 10 + (c - u'0');
        if (n > UINT32_MAX) n = UINT32_MAX;
    }
    out = static_cast<uint32_t>(n);
    return true;
}

}  // namespace

uint32_t inputFeedKeyCode(const std::string& token) {
    uint32_t n = 0;
    if (keyNumber(token, n)) return n;
    const std::string name = lower(token);
    if (name.empty()) return 0;
    for (const Alias& a : kAliases)
        if (name == a.name) return a.dik;
    size_t count = 0;
    const DInputKeyRow* rows = dinputKeyTable(&count);
    for (size_t i = 0; i < count; ++i)
        if (rows[i].name && lower(rows[i].name) == name) return rows[i].dik;
    return 0;
}

bool inputFeedParse(const std::string& text, std::vector<InputFeedStep>& steps,
                    std::u16string& error) {
    steps.clear();
    size_t lineNumber = 0;
    // Editors may start the file with a UTF-8 byte order mark.
    size_t at = text.compare(0, 3, "\xEF\xBB\xBF") == 0 ? 3 : 0;
    while (at < text.size()) {
        size_t end = text.find('\n', at);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(at, end - at);
        at = end + 1;
        ++lineNumber;
        const size_t hash = line.find('#');
        if (hash != std::string::npos) line.resize(hash);
        std::vector<std::string> tokens;
        std::string token;
        for (char c : line) {
            if (c == ' ' || c == '\t' || c == '\r' || c == ',') {
                if (!token.empty()) tokens.push_back(token);
                token.clear();
            } else {
                token.push_back(c);
            }
        }
        if (!token.empty()) tokens.push_back(token);
        if (tokens.empty()) continue;

        InputFeedStep step;
        if (!frameNumber(tokens[0], step.frame)) {
            error = lineError(lineNumber, "\"" + tokens[0] + "\" is not a frame number");
            return false;
        }
        if (!steps.empty() && step.frame <= steps.back().frame) {
            error = lineError(lineNumber, "frame " + tokens[0] + " does not follow frame " +
                                              std::to_string(steps.back().frame));
            return false;
        }
        for (size_t i = 1; i < tokens.size(); ++i) {
            const uint32_t code = inputFeedKeyCode(tokens[i]);
            if (code == 0) {
                error = lineError(lineNumber, "unknown key \"" + tokens[i] + "\"");
                return false;
            }
            step.keys.push_back(static_cast<uint8_t>(code));
        }
        std::sort(step.keys.begin(), step.keys.end());
        step.keys.erase(std::unique(step.keys.begin(), step.keys.end()), step.keys.end());
        steps.push_back(std::move(step));
    }
    return true;
}

InputFeed::InputFeed(std::vector<InputFeedStep> steps, const uint32_t keys[MOR_INPUT_BUTTONS])
    : steps_(std::move(steps)) {
    for (uint32_t i = 0; i < MOR_INPUT_BUTTONS; ++i) {
        keys_[i] = keys ? keys[i] : 0;
        if (keys_[i] != 0) buttonCount_ = i + 1;
    }
}

morInputSource InputFeed::source() {
    morInputSource s{};
    s.user = this;
    s.update = &InputFeed::update;
    s.getButtonCount = &InputFeed::buttonCount;
    s.isAnalog = &InputFeed::isAnalog;
    s.getValue = &InputFeed::value;
    return s;
}

void InputFeed::update(void* user) {
    auto* f = static_cast<InputFeed*>(user);
    const uint32_t frame = f->next_;
    if (f->next_ != UINT32_MAX) ++f->next_;
    while (f->step_ < f->steps_.size() && f->steps_[f->step_].frame <= frame) {
        std::fill(std::begin(f->state_), std::end(f->state_), uint8_t{0});
        for (uint8_t k : f->steps_[f->step_].keys) f->state_[k] = 1;
        ++f->step_;
    }
    for (uint32_t i = 0; i < MOR_INPUT_BUTTONS; ++i) {
        const uint32_t code = f->keys_[i];
        f->values_[i] = code != 0 && f->isDown(code) ? 1.0f : 0.0f;
    }
}

uint32_t InputFeed::buttonCount(void* user) {
    return static_cast<InputFeed*>(user)->buttonCount_;
}

bool InputFeed::isAnalog(void*, uint32_t) {
    return false;
}

float InputFeed::value(void* user, uint32_t button) {
    const auto* f = static_cast<InputFeed*>(user);
    return button < f->buttonCount_ ? f->values_[button] : 0.0f;
}

std::unique_ptr<InputFeed> inputFeedLoad(const std::u16string& path,
                                         const uint32_t keys[MOR_INPUT_BUTTONS]) {
    std::string narrow;
    morUtf16ToUtf8(path.c_str(), path.size(), narrow);
    const auto warn = [&](const std::u16string& why) {
        morMessagePrint(MOR_LEVEL_WARNING, u"Warning: [%s] recorded input \"%ls\" is not used: %ls",
                        "System::init", path.c_str(), why.c_str());
        return nullptr;
    };
    std::error_code failure;
    const auto status = std::filesystem::status(narrow, failure);
    if (failure || !std::filesystem::exists(status)) return warn(u"the file cannot be opened");
    if (std::filesystem::is_directory(status)) return warn(u"it is not a file");
    std::ifstream in(narrow, std::ios::binary);
    if (!in) return warn(u"the file cannot be opened");
    std::string text;
    char chunk[4096];
    while (in.read(chunk, sizeof(chunk)) || in.gcount() > 0) {
        text.append(chunk, static_cast<size_t>(in.gcount()));
        if (text.size() > kInputFileLimit) return warn(u"the file is larger than 16 MiB");
    }
    if (in.bad()) return warn(u"the file cannot be read");
    std::vector<InputFeedStep> steps;
    std::u16string error;
    if (!inputFeedParse(text, steps, error)) return warn(error);
    morMessagePrint(MOR_LEVEL_MESSAGE, u"Message: [%s] recorded input \"%ls\": %u lines",
                    "System::init", path.c_str(), static_cast<uint32_t>(steps.size()));
    return std::make_unique<InputFeed>(std::move(steps), keys);
}

DebugRun& debugRun() {
    static DebugRun run;
    return run;
}

void debugRunRead() {
    DebugRun& d = debugRun();
    d = DebugRun{};
    if (const char* env = std::getenv("ORV_INPUT"); env && *env)
        morUtf8ToUtf16(env, std::char_traits<char>::length(env), d.input);
    else
        d.input = iniValue(u"input");
    d.haveFrameLimit = iniNumber(u"frames", d.frameLimit);
    d.capture = iniValue(u"capture");
    iniNumber(u"captureSpan", d.captureSpan);
    d.captureCounter = d.captureSpan;  // the run's first frame is saved
}

uint32_t debugRunFirstSceneLimit(bool headless) {
    const DebugRun& d = debugRun();
    return headless && !d.haveFrameLimit && d.input.empty() ? kHeadlessFirstSceneFrames : 0;
}

}  // namespace app_detail
