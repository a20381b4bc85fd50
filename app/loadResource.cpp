#include "app/loadResource.h"

#include "platform/morFile.h"
#include "platform/morMessage.h"
#include "platform/morPack.h"
#include "platform/morString.h"

#include <cstdint>

namespace {

constexpr uint32_t kNameSize = 128;
constexpr const char* kTag = "_loadResource";

void RegisterArchive(const char16_t* file) {
    morMessagePrint(MOR_LEVEL_MESSAGE, u"Message: [%s] load resource \"%ls\"", kTag, file);
    if (morFileRegisterPack(file) != MOR_OK)
        morMessagePrint(MOR_LEVEL_ERROR, u"Error: [%s] リソースファイル\"%ls\"を開けませんでした。",
                        kTag, file);
}

}  // namespace

bool _loadResource(const char16_t* name) {
    if (!name) name = u"";
    char16_t file[kNameSize];
    // A name too long for the buffer names no archive (a cut name could name another).
    if (morStringFormat(file, kNameSize, u"%ls.dat", name) >= static_cast<int32_t>(kNameSize) ||
        !file[0] || morFileExists(file) != MOR_OK) {
        morMessagePrint(MOR_LEVEL_MESSAGE, u"Message: [%s] resource \"%ls\" is not exist.", kTag,
                        morStringFormatString(u"%ls.dat", name));
        return false;
    }
    RegisterArchive(file);
    for (uint32_t i = 0; i < UINT32_MAX; ++i) {
        if (morStringFormat(file, kNameSize, u"%ls%u.dat", name, i) >=
                static_cast<int32_t>(kNameSize) ||
            morFileExists(file) != MOR_OK)
            break;
        RegisterArchive(file);
    }
    return true;
}
