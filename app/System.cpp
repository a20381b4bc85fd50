#include "app/System.h"

#include "app/QzEngineParam.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "app/BgmPlayer.h"
#include "app/Config.h"
#include "app/DebugRun.h"
#include "app/Engine.h"
#include "app/InputEngine.h"
#include "app/Lounge.h"
#include "base/lfmMessage.h"
#include "control/Net.h"
#include "compat/win32/win32_profile.h"
#include "platform/morFile.h"
#include "platform/morInit.h"
#include "platform/morMessage.h"
#include "platform/morPath.h"
#include "platform/morString.h"

System* g_system = nullptr;
HWND g_mainWindow = nullptr;

namespace {

SystemRendererHooks g_rendererHooks{};
bool g_haveRendererHooks = false;

constexpr uint32_t kPathCapacity = 1024;
constexpr uint32_t kIcon = 105;
constexpr uint32_t kDoubleWindow = 20;
constexpr uint32_t kFlickWindow = 10;
constexpr uint32_t kStringStep = 128;
// A parameter file larger than this is refused as damaged.
constexpr uint64_t kParameterFileLimit = 64u << 20;

void fileError(const char* tag) {
    morMessagePrint(MOR_LEVEL_ERROR, u"Error: [%s] ファイル操作でエラーが発生しました。", tag);
}

std::u16string appFilePath(const char16_t* extension) {
    char16_t path[kPathCapacity];
    morMswMakeAppFilePath(path, kPathCapacity, extension);
    return path;
}

bool sameGuid(const GUID& a, const GUID& b) {
    return std::memcmp(&a, &b, sizeof(GUID)) == 0;
}

}  // namespace

void SystemSetRendererHooks(const SystemRendererHooks* hooks) {
    g_haveRendererHooks = hooks != nullptr;
    g_rendererHooks = hooks ? *hooks : SystemRendererHooks{};
}

namespace {
QzEngineFactory g_qzEngineFactory = nullptr;
}

void SystemSetQzEngineFactory(QzEngineFactory factory) {
    g_qzEngineFactory = factory;
}

QzEngineFactory SystemGetQzEngineFactory() {
    return g_qzEngineFactory;
}

bool SystemReadBgmMute() {
    char16_t ini[kPathCapacity];
    if (_morMswGetIniPath(ini, kPathCapacity) == 0) return false;
    char16_t value[11] = {};
    GetPrivateProfileStringW(u"debug", u"bgmMute", u"", value, 11, ini);
    return morStringEqualNoCase(value, u"true");
}

System::System() = default;

void System::init() {
    config = g_config;
    scripts = new ScriptList();

    const uint32_t lounge = connectLounge(config);

    if (window) morMswWindowDestroy(window);
    window = nullptr;
    morMswWindowInfo info{};
    info.flags = MOR_WINDOW_NO_VIDEO_CONTEXT;
    info.icon = kIcon;
    info.title = config ? config->title : u"";
    info.video = config ? &config->video : nullptr;
    info.input = config ? &config->input : nullptr;
    window = morMswWindowCreate(&info);
    if (window == nullptr)
        morMessagePrint(MOR_LEVEL_ERROR, u"Error: [%s] メインウインドウが作成できませんでした。",
                        "System::init");
    g_mainWindow = window->window;
    morMessageSetBoxOwner(window->window);
    lfmOwnerWindow.store(window->window);

    // The configured adapter among equal adapters of the 3D engine's list.
    const uint32_t ordinal = config ? config->video.adapter : 0;
    IDirect3D9* d3d = l3dGetDirect3D();
    const L3D_ADAPTERLIST* list = l3dGetAdapterList();
    int32_t adapter = -1;
    D3DADAPTER_IDENTIFIER9 wanted{};
    bool ok = d3d != nullptr && list != nullptr &&
              SUCCEEDED(d3d->GetAdapterIdentifier(ordinal, 0, &wanted));
    uint32_t skip = 0;
    for (uint32_t i = 0; ok && i < ordinal; ++i) {
        D3DADAPTER_IDENTIFIER9 other{};
        if (FAILED(d3d->GetAdapterIdentifier(i, 0, &other)))
            ok = false;
        else if (sameGuid(other.DeviceIdentifier, wanted.DeviceIdentifier))
            ++skip;
    }
    for (uint32_t i = 0; ok && i < list->count; ++i) {
        if (!sameGuid(list->adapters[i].identifier.DeviceIdentifier, wanted.DeviceIdentifier))
            continue;
        if (skip == 0) {
            adapter = static_cast<int32_t>(i);
            break;
        }
        --skip;
    }
    if (adapter < 0)
        morMessagePrint(MOR_LEVEL_ERROR, u"Error: [%s] 内部エラー(MSW->VZ 3D変換 0)",
                        "System::init");

    uint32_t bits = 0, width = 0, height = 0, options = L3D_CREATE_MIPMAP;
    const morMswConfigMode mode = config ? config->video.mode : morMswConfigMode{2, 640, 480, 0};
    switch (mode.color) {
        case 0:
            bits = 32;
            width = mode.width;
            height = mode.height;
            break;
        case 1:
            bits = 16;
            width = mode.width;
            height = mode.height;
            break;
        case 2: options |= L3D_CREATE_WINDOW; break;
        default:
            morMessagePrint(MOR_LEVEL_ERROR, u"Error: [%s] 内部エラー(MSW->VZ 3D変換 1)",
                            "System::init");
    }
    if (config && (config->video.flags & MOR_VIDEO_COMPRESS)) options |= L3D_CREATE_COMPRESS;
    device.Create(window->window, static_cast<uint32_t>(adapter), bits, width, height, options);

    // No sound device: the game runs silent.
    sound.Create(window->window);

    resetRenderer();

    inputEngine = new InputEngine(this);
    // In network play one person sits at each machine: the keyboard and pad 0
    // feed device 0, the peer's sources make the devices.
    // A recorded keyboard, when one is set, stands in for the window's.
    const std::u16string& recorded = app_detail::debugRun().input;
    if (!recorded.empty()) {
        const morMswInputSetting* setting = config ? &config->input : nullptr;
        const uint32_t* keys = window->keyboard ? window->keyboard->keys
                               : setting        ? setting->keys
                                                : nullptr;
        inputFeed = app_detail::inputFeedLoad(recorded, keys);
    }
    if (inputFeed) {
        inputEngine->attachKeyboard(inputFeed->source(), window->keyboard ? window->keyboard->type
                                                         : config         ? config->input.keyType
                                                                          : 0);
    } else if (window->keyboard) {
        inputEngine->attachKeyboard(morMswInputSource(window->keyboard), window->keyboard->type);
    }
    const uint32_t pads = lounge != 0 ? 1 : MOR_INPUT_PADS;
    for (uint32_t i = 0; i < pads && i < INPUT_DEVICES; ++i)
        if (window->pads[i])
            inputEngine->attachPad(i, morMswInputSource(window->pads[i]), window->pads[i]->type);
    if (lounge != 0) {
        const morInputSource local = inputEngine->logicalSource(0);
        morSocket* peer = loungeSocket;
        loungeSocket = nullptr;
        if (lounge == LOUNGE_HOST) {
            auto* server = new NetServer();
            net = server;
            server->open(this, peer, local, loungeLatency);
        } else {
            auto* client = new NetClient();
            net = client;
            client->open(this, peer, local);
        }
        for (uint32_t i = 0; i < INPUT_DEVICES; ++i) {
            morInputSource source{};
            if (!net->getInputDevice(&source, i)) continue;
            devices[i] = morInputStateCreate(source, kDoubleWindow, kFlickWindow);
            if (devices[i] == nullptr)
                morMessagePrint(MOR_LEVEL_ERROR,
                                u"Error: [%s] 内部エラー(can't create input engine)",
                                "System::init");
        }
    }
    // Devices 0 and 1 always exist (the two players' seats: a mapping script
    // can feed the second from the keyboard); devices 2 and 3 with their pads.
    for (uint32_t i = 0; lounge == 0 && i < INPUT_DEVICES; ++i) {
        if (i > 1 && !inputEngine->hasPad(i)) continue;
        devices[i] =
            morInputStateCreate(inputEngine->logicalSource(i), kDoubleWindow, kFlickWindow);
        if (devices[i] == nullptr)
            morMessagePrint(MOR_LEVEL_ERROR, u"Error: [%s] 内部エラー(can't create input engine)",
                            "System::init");
    }

    bgmMute = SystemReadBgmMute();
    delete bgm;
    bgm = new BgmPlayer(this, bgmMute);

    loadParameters();
}

void System::loadParameters() {
    const std::u16string path = appFilePath(u"prm");
    if (!morSucceeded(morFileExists(path.c_str()))) {
        morMessagePrint(MOR_LEVEL_MESSAGE, u"Message: [%s] parameter file \"%ls\" isn't exist",
                        "System::init", path.c_str());
        flags |= SYSTEM_FLAG_SAVE_PARAMETERS;
        return;
    }
    morMessagePrint(MOR_LEVEL_MESSAGE, u"Message: [%s] load paramete file \"%ls\"", "System::init",
                    path.c_str());
    morFile* file = morFileOpen(MOR_FILE_MODE_READ_DISK, path.c_str(), 0);
    if (file == nullptr) {
        morMessagePrint(MOR_LEVEL_ERROR, u"Error: [%s] \"%ls\"を開けません。", "File::create",
                        path.c_str());
        return;
    }
    uint64_t size = 0;
    std::vector<uint8_t> bytes;
    bool readOk = morSucceeded(morFileGetSize(&size, file)) && size <= kParameterFileLimit;
    if (readOk) {
        bytes.resize(static_cast<size_t>(size));
        uint32_t got = 0;
        readOk =
            size == 0 ||
            (morSucceeded(morFileRead(static_cast<uint32_t>(size), bytes.data(), file, &got)) &&
             got == size);
    }
    morFileClose(file);
    if (!readOk) fileError("File::readU32");
    SystemParameters loaded;
    const char* field = "File::readU32";
    if (!SystemDecodeParameters(bytes.data(), bytes.size(), loaded, &field)) fileError(field);
    setIntegerParameterCount(static_cast<uint32_t>(loaded.ints.size()));
    setStringParameterCount(static_cast<uint32_t>(loaded.strings.size()));
    for (size_t i = 0; i < loaded.ints.size(); ++i) params.ints[i] = loaded.ints[i];
    for (size_t i = 0; i < loaded.strings.size(); ++i) params.strings[i] = loaded.strings[i];
    flags |= SYSTEM_FLAG_SAVE_PARAMETERS;
}

void System::saveParameters() {
    morMessagePrint(MOR_LEVEL_MESSAGE, u"Message: [%s] save parameter file", "System::~System");
    const std::u16string path = appFilePath(u"prm");
    const std::u16string temporary = path + u".tmp";
    // Written beside the old file, then renamed over it: a failed write leaves
    // the old parameters in place.
    morFile* file = morFileOpen(MOR_FILE_MODE_WRITE, temporary.c_str(), MOR_FILE_CREATE);
    if (file == nullptr) {
        morMessagePrint(MOR_LEVEL_ERROR, u"Error: [%s] \"%ls\"を開けません。", "File::create",
                        path.c_str());
        return;
    }
    const std::vector<uint8_t> bytes = SystemEncodeParameters(params);
    uint32_t written = 0;
    const bool wrote =
        bytes.empty() || (morSucceeded(morFileWrite(
                              bytes.data(), file, static_cast<uint32_t>(bytes.size()), &written)) &&
                          written == bytes.size());
    const bool committed = morSucceeded(morFileCommit(file));
    const bool closed = morSucceeded(morFileClose(file));
    std::u16string from, to;
    if (!wrote || !committed || !closed || !mor_detail::morPathSystem(temporary.c_str(), from) ||
        !mor_detail::morPathSystem(path.c_str(), to)) {
        if (!from.empty() || mor_detail::morPathSystem(temporary.c_str(), from)) {
            std::string f;
            morUtf16ToUtf8(from.c_str(), from.size(), f);
            std::remove(f.c_str());
        }
        fileError("File::writeU32");
    }
    std::string f, t;
    morUtf16ToUtf8(from.c_str(), from.size(), f);
    morUtf16ToUtf8(to.c_str(), to.size(), t);
    if (std::rename(f.c_str(), t.c_str()) != 0) {
        std::remove(f.c_str());
        fileError("File::writeU32");
    }
}

System::~System() {
    auto quietly = [](auto&& step) {
        try {
            step();
        } catch (...) {}
    };
    if (flags & SYSTEM_FLAG_SAVE_PARAMETERS) quietly([&] { saveParameters(); });
    quietly([&] { delete nextEngine; });
    nextEngine = nullptr;
    quietly([&] { delete currentEngine; });
    currentEngine = nullptr;
    params.strings.clear();
    params.ints.clear();
    quietly([&] { delete bgm; });
    bgm = nullptr;
    g_mainWindow = nullptr;
    if (window && morMessageGetBoxOwner() == window->window) morMessageSetBoxOwner(nullptr);
    lfmOwnerWindow.store(nullptr);
    for (morInputState*& d : devices) {
        morInputStateDestroy(d);
        d = nullptr;
    }
    quietly([&] { delete net; });
    net = nullptr;
    if (inputEngine) {
        quietly([&] { inputEngine->releaseMapping(); });
        delete inputEngine;
        inputEngine = nullptr;
    }
    inputFeed.reset();
    quietly([&] { releaseRenderer(); });
    quietly([&] { sound.Release(); });
    quietly([&] { device.Destroy(); });
    morMswWindowDestroy(window);
    window = nullptr;
    delete scripts;
    scripts = nullptr;
    flags = 0;
}

uint32_t System::connectLounge(Config* c) {
    return LoungeConnect(c);
}

int32_t System::getNetFrameCorrection() const {
    return net ? net->syncState.load() : 0;
}

void System::update() {
    morMswWindowUpdate(window);
    if (net) {
        // The lobby's end record ends a network game; closing the window does not.
        if (config && LoungePollEnd(static_cast<int32_t>(config->pipe))) flags |= SYSTEM_FLAG_QUIT;
    } else if (window && window->closeRequested) {
        window->closeRequested = 0;
        flags |= SYSTEM_FLAG_QUIT;
    }
    if (inputEngine) inputEngine->update();
    if (net) net->update();
    if (scripts) scripts->collectGarbageStep();
}

void System::setIntegerParameterCount(uint32_t n) {
    if (n > params.ints.size()) params.ints.resize(n, 0);
}

void System::setStringParameterCount(uint32_t n) {
    if (n > params.strings.size()) {
        const size_t old = params.strings.size();
        params.strings.resize(n);
        for (size_t i = old; i < n; ++i) params.strings[i].reserve(kStringStep);
    }
}

void System::releaseRenderer() {
    void* r = renderer;
    renderer = nullptr;
    if (r && g_rendererHooks.release) g_rendererHooks.release(r);
}

void System::resetRenderer() {
    if (bgm) bgm->stop();
    if (g_rendererHooks.stopBgm) g_rendererHooks.stopBgm(this);
    releaseRenderer();
    if (g_haveRendererHooks && g_rendererHooks.create) renderer = g_rendererHooks.create(this);
}

void System::rendererStopAllWork() {
    if (renderer && g_rendererHooks.stopAllWork) g_rendererHooks.stopAllWork(renderer);
}

LSeManager* System::seManager() const {
    return renderer && g_rendererHooks.seManager ? g_rendererHooks.seManager(renderer) : nullptr;
}

void System::rendererTask() {
    if (renderer && g_rendererHooks.task) g_rendererHooks.task(renderer);
}

void System::runEngines() {
    while (nextEngine != nullptr) {
        currentEngine = nextEngine;
        nextEngine = nullptr;
        currentEngine->run();
        delete currentEngine;
        currentEngine = nullptr;
        resetRenderer();
    }
}
