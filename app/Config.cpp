#include "app/Config.h"

#include <cstdlib>
#include <cstring>

#include "compat/win32/win32_profile.h"
#include "platform/morConfigDialog.h"
#include "platform/morFile.h"
#include "platform/morInit.h"
#include "platform/morMessage.h"
#include "platform/morString.h"
#include "script/Script.h"
#include "script/ScriptBind.h"

Config* g_config = nullptr;

const morMswConfigMode kConfigModes[CONFIG_MODE_COUNT] = {
    {0, 1280, 960, 0}, {0, 1280, 1024, 0}, {0, 1024, 768, 0}, {0, 800, 600, 1}, {0, 640, 480, 1},
    {1, 1280, 960, 0}, {1, 1280, 1024, 0}, {1, 1024, 768, 0}, {1, 800, 600, 1}, {1, 640, 480, 1},
    {2, 1280, 960, 0}, {2, 1024, 768, 0},  {2, 800, 600, 1},  {2, 640, 480, 1},
};

namespace {

constexpr uint32_t kIcon = 105;
constexpr uint32_t kTokenCapacity = 128;
constexpr uint32_t kTextureSize = 1024;
constexpr size_t kTitleMax = 15;
constexpr size_t kLogHeaderMax = 127;
constexpr size_t kTypeNameMax = 31;
constexpr size_t kButtonNameMax = 15;
constexpr size_t kButtonsPerType = 16;

std::u16string g_commandLine;

// One token and, after '=' or '＝', its value skipped.
const char16_t* readToken(const char16_t* p, char16_t* out) {
    p = morStringGetToken(p, out, kTokenCapacity, true);
    const char16_t* q = morStringSkipBlank(p);
    if (*q == u'=' || *q == u'\uFF1D') p = morStringGetToken(q + 1, nullptr, 0, false);
    return p;
}

// Decimal, "0x" hexadecimal or leading-0 octal; stops at the first unit that
// is no digit of the base.
uint32_t toUnsigned(const char16_t* s) {
    uint32_t base = 10;
    if (s[0] == u'0' && (s[1] == u'x' || s[1] == u'X')) {
        base = 16;
        s += 2;
    } else if (s[0] == u'0') {
        base = 8;
    }
    uint32_t v = 0;
    for (; *s; ++s) {
        uint32_t d;
        if (*s >= u'0' && *s <= u'9')
            d = *s - u'0';
        else if (*s >= u'a' && *s <= u'f')
            d = *s - u'a' + 10;
        else if (*s >= u'A' && *s <= u'F')
            d = *s - u'A' + 10;
        else
            break;
        if (d >= base) break;
        v = v * base + d;
    }
    return v;
}

ConfigDescription* descriptionOf(HSQUIRRELVM vm) {
    ScriptEnv* env = Script::envOf(vm);
    return env ? static_cast<ConfigDescription*>(env->user) : nullptr;
}

std::u16string cut(const char16_t* text, size_t max) {
    std::u16string s = text ? text : u"";
    if (s.size() > max) s.resize(max);
    return s;
}

int32_t nativeGetGameVersion(HSQUIRRELVM vm) {
    ConfigDescription* d = descriptionOf(vm);
    return d ? static_cast<int32_t>(d->version) : 0;
}

void nativeSetGameTitle(HSQUIRRELVM vm, const char16_t* title) {
    ConfigDescription* d = descriptionOf(vm);
    if (!d || !d->title) return;
    const std::u16string s = cut(title, kTitleMax);
    std::memcpy(d->title, s.c_str(), (s.size() + 1) * sizeof(char16_t));
}

void nativeSetLogHeader(HSQUIRRELVM vm, const char16_t* text) {
    if (ConfigDescription* d = descriptionOf(vm)) d->logHeader = cut(text, kLogHeaderMax);
}

void nativeSetInputType(HSQUIRRELVM vm, int32_t type, const char16_t* name) {
    ConfigDescription* d = descriptionOf(vm);
    if (!d || type < 0 || type > 3) return;
    d->types[type].name = cut(name, kTypeNameMax);
}

void nativeAddInputButton(HSQUIRRELVM vm, int32_t type, const char16_t* name, int32_t a,
                          int32_t key) {
    ConfigDescription* d = descriptionOf(vm);
    if (!d || type < 0 || type > 3) return;
    auto& buttons = d->types[type].buttons;
    if (buttons.size() >= kButtonsPerType) return;
    buttons.push_back(
        {cut(name, kButtonNameMax), static_cast<uint32_t>(a), static_cast<uint32_t>(key)});
}

void nativeSetInputPadCount(HSQUIRRELVM vm, int32_t count) {
    ConfigDescription* d = descriptionOf(vm);
    if (!d) return;
    d->padCount = count < 0 ? 0u : count > 4 ? 4u : static_cast<uint32_t>(count);
}

bool iniSaysHeadless() {
    char16_t ini[1024];
    if (_morMswGetIniPath(ini, 1024) == 0) return false;
    char16_t value[11] = {};
    GetPrivateProfileStringW(u"debug", u"headless", u"", value, 11, ini);
    return morStringEqualNoCase(value, u"true");
}

}  // namespace

uint32_t ConfigDescription::typeCount() const {
    uint32_t n = 0;
    for (uint32_t i = 0; i < 4; ++i)
        if (!types[i].name.empty()) n = i + 1;
    return n;
}

ConfigCommandLine ConfigParseCommandLine(const char16_t* line) {
    ConfigCommandLine out;
    if (line == nullptr) return out;
    char16_t token[kTokenCapacity];
    const char16_t* p = readToken(line, token);
    if (std::char_traits<char16_t>::compare(token, u"--lounge", 9) == 0) out.lounge = true;
    p = morStringSkipBlank(p);
    if (*p) {
        p = readToken(p, token);
        out.pipe = toUnsigned(token);
        p = morStringSkipBlank(p);
        if (*p) {
            readToken(p, token);
            out.pipe2 = toUnsigned(token);
        }
    }
    return out;
}

void ConfigSetCommandLine(const std::u16string& line) {
    g_commandLine = line;
}

const std::u16string& ConfigGetCommandLine() {
    return g_commandLine;
}

bool ConfigIsHeadless() {
    const char* env = std::getenv("ORV_HEADLESS");
    if (env && std::strcmp(env, "1") == 0) return true;
    return iniSaysHeadless();
}

std::u16string ConfigDebugValue(const char16_t* key) {
    char16_t ini[1024];
    if (_morMswGetIniPath(ini, 1024) == 0) return {};
    char16_t value[260] = {};
    GetPrivateProfileStringW(u"debug", key, u"", value, 260, ini);
    return value;
}

void ConfigBindNatives(Script* script) {
    ScriptObject root = script->rootTable();
    root.bind(u"globalGetGameVersion", &nativeGetGameVersion);
    root.bind(u"confSetGameTitle", &nativeSetGameTitle);
    root.bind(u"confSetLogHeader", &nativeSetLogHeader);
    root.bind(u"confSetInputType", &nativeSetInputType);
    root.bind(u"confAddInputButton", &nativeAddInputButton);
    root.bind(u"confSetInputPadCount", &nativeSetInputPadCount);
}

uint32_t Config::init() {
    const ConfigCommandLine command = ConfigParseCommandLine(g_commandLine.c_str());
    lounge = command.lounge;
    pipe = command.pipe;
    pipe2 = command.pipe2;
    if (lounge && (pipe == 0 || pipe2 == 0)) return 1;

    morFile* file = morFileOpen(MOR_FILE_MODE_READ_DISK, u"ver", 0);
    if (file == nullptr)
        morMessagePrint(MOR_LEVEL_ERROR, u"Error: [%s] \"%ls\"を開けません。", "File::create",
                        u"ver");
    uint8_t bytes[4] = {};
    uint32_t got = 0;
    const bool read = morSucceeded(morFileRead(4, bytes, file, &got)) && got == 4;
    morFileClose(file);
    if (!read)
        morMessagePrint(MOR_LEVEL_ERROR, u"Error: [%s] ファイル操作でエラーが発生しました。",
                        "File::readU32");
    version = (uint32_t{bytes[0]} << 24) | (uint32_t{bytes[1]} << 16) | (uint32_t{bytes[2]} << 8) |
              bytes[3];
    morMessagePrint(MOR_LEVEL_MESSAGE, u"Message: [%s] game version is \"%u\"", "Config::init",
                    version);

    ConfigDescription description;
    description.version = version;
    description.title = title;
    {
        ScriptList list;
        Script* script = new Script(&list);
        ConfigBindNatives(script);
        script->run(u"sys/config", &description, nullptr, false);
        delete script;
    }

    // The dialog's view of the description (names and buttons borrowed).
    morMswInputButtonEntry buttons[4][kButtonsPerType];
    morMswInputTypeEntry types[4];
    for (uint32_t t = 0; t < 4; ++t) {
        const ConfigInputType& type = description.types[t];
        for (size_t b = 0; b < type.buttons.size(); ++b)
            buttons[t][b] = {type.buttons[b].name.c_str(), type.buttons[b].a, type.buttons[b].key};
        types[t] = {type.name.c_str(), buttons[t], static_cast<uint32_t>(type.buttons.size())};
    }
    morMswConfigInfo request{};
    request.icon = kIcon;
    request.title = title;
    request.reportText = description.logHeader.c_str();
    request.video = &video;
    request.modes = kConfigModes;
    request.modeCount = CONFIG_MODE_COUNT;
    request.textureSize = kTextureSize;
    request.input = &input;
    request.inputTypes = types;
    request.inputTypeCount = description.typeCount();
    request.padCount = description.padCount;
    const bool show = !lounge && !ConfigIsHeadless();
    const uint32_t result = morMswConfigRun(&request, show ? 1 : 0);
    if (static_cast<int32_t>(result) < 0) return 1;

    if (morMswGetDirect3D() == nullptr)
        morMessagePrint(MOR_LEVEL_ERROR, u"Error: [%s] Direct3D9がインストールされていません。",
                        "Config::init");
    if ((video.flags & MOR_VIDEO_VALID) == 0)
        morMessagePrint(MOR_LEVEL_ERROR, u"Error: [%s] 有効なグラフィックチップが見つかりません。",
                        "Config::init");
    if (morMswGetDirectInput() == nullptr)
        morMessagePrint(MOR_LEVEL_ERROR, u"Error: [%s] DirectInput8がインストールされていません。",
                        "Config::init");
    return 0;
}
