#include "app/LFmMorva.h"

#include "app/DDataMorva.h"
#include "base/DCodePage.h"
#include "base/lfmMessage.h"
#include "base/rcptr.h"
#include "platform/morFile.h"

#include <cstring>

namespace {

// lfm formats are written out in the narrow code page of the running game.
constexpr const char* kUnsupportedAlways = "[LFmMorva::OpenData] 未サポート(ALWAYS)";
constexpr const char* kUnsupportedNew = "[LFmMorva::OpenData] 未サポート(NEW)";
constexpr const char* kCannotOpen = "ファイル \"%s\" を開けませんでした。";

}  // namespace

bool LFmMorva::_ToPlatformPath(const char* name, std::u16string& out) {
    out = vosk::DcpNarrowToUtf16(name ? name : "");
    if (out.size() >= kPathSize) return false;
    for (char16_t& c : out)
        if (c == u'\\') c = u'/';
    return true;
}

bool LFmMorva::IsExist(const char* name) {
    std::u16string path;
    if (!_ToPlatformPath(name, path)) return false;
    return morFileExists(path.c_str()) == MOR_OK;
}

void LFmMorva::OpenData(vosk::DFile& file, const char* path, int32_t flags) {
    if (!path) path = "";
    const bool always = (flags & vosk::DFile::kOpenAlways) != 0;
    const bool isNew = (flags & vosk::DFile::kOpenNew) != 0;
    if (always && !isNew) lfmError(kUnsupportedAlways);
    if (isNew && !always) lfmError(kUnsupportedNew);

    std::u16string name;
    if (!_ToPlatformPath(path, name)) lfmError(kCannotOpen, path);
    const uint32_t mode =
        (flags & vosk::DFile::kOpenRead) ? MOR_FILE_MODE_READ : MOR_FILE_MODE_WRITE;
    morFile* opened = morFileOpen(mode, name.c_str(), (always && isNew) ? MOR_FILE_CREATE : 0);
    if (!opened) lfmError(kCannotOpen, path);

    vosk::rcptr<DDataMorva> data;
    try {
        data.New(opened);
    } catch (...) {
        morFileClose(opened);
        throw;
    }
    vosk::rcptr<vosk::DDataOverride> stream = data;
    data.Reset();
    if (!file.OpenOverride(path, stream)) {
        stream.Reset();  // closes the platform file
        lfmError(kCannotOpen, path);
    }
}
