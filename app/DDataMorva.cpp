#include "app/DDataMorva.h"

#include "platform/morFile.h"
#include "platform/morMessage.h"

#include <cstdint>

DDataMorva::~DDataMorva() {
    if (!file_) return;
    const morResult r = morFileClose(file_);
    if (r != MOR_OK)
        morMessagePrint(MOR_LEVEL_MESSAGE, u"Message: [%s] file close failed (%08x)", "DDataMorva",
                        static_cast<uint32_t>(r));
}

int32_t DDataMorva::Write(const void* buffer, int32_t n) {
    if (n < 0 || (n > 0 && !buffer)) return -1;
    morFileLockGuard guard;
    uint32_t written = 0;
    if (morFileWrite(buffer, file_, static_cast<uint32_t>(n), &written) != MOR_OK) return -1;
    return static_cast<int32_t>(written);
}

int32_t DDataMorva::Read(void* buffer, int32_t n) {
    if (n < 0 || (n > 0 && !buffer)) return -1;
    morFileLockGuard guard;
    uint32_t read = 0;
    if (morFileRead(static_cast<uint32_t>(n), buffer, file_, &read) != MOR_OK) return -1;
    return static_cast<int32_t>(read);
}

bool DDataMorva::Seek(int32_t position, int32_t whence) {
    uint32_t origin = 1;
    if (whence == vosk::DFile::kSeekBegin)
        origin = 0;
    else if (whence == vosk::DFile::kSeekEnd)
        origin = 2;
    morFileLockGuard guard;
    return morFileSeek64(origin, file_, static_cast<int64_t>(position)) == MOR_OK;
}

int32_t DDataMorva::Tell() {
    morFileLockGuard guard;
    uint64_t position = 0;
    if (morFileTell(&position, file_) != MOR_OK || position > INT32_MAX) return -1;
    return static_cast<int32_t>(position);
}

int32_t DDataMorva::Size() {
    morFileLockGuard guard;
    uint64_t size = 0;
    if (morFileGetSize(&size, file_) != MOR_OK || size > INT32_MAX) return -1;
    return static_cast<int32_t>(size);
}

bool DDataMorva::Truncate() {
    morFileLockGuard guard;
    return morFileTruncate(file_) == MOR_OK;
}

bool DDataMorva::Flush() {
    morFileLockGuard guard;
    return morFileCommit(file_) == MOR_OK;
}
