#include "app/DDataMorvaLog.h"

#include "base/DCodePage.h"
#include "platform/morMessage.h"

#include <string>

int32_t DDataMorvaLog::Write(const void* buffer, int32_t n) {
    if (n <= 0 || !buffer) return n;
    const int32_t take = n < kWriteLimit ? n : kWriteLimit;
    const std::u16string text =
        vosk::DcpNarrowToUtf16(static_cast<const char*>(buffer), static_cast<size_t>(take));
    if (morLogIsOpen() && !text.empty())
        morLogWriteText(text.c_str(), static_cast<uint32_t>(text.size()));
    return n;
}

// Never destroyed: DDebug's view of the log may be written to while the
// static destructors run.
DDataMorvaLog& AppLogStream() {
    static DDataMorvaLog* const stream = new DDataMorvaLog;
    return *stream;
}

vosk::DFile& AppLogFile() {
    static vosk::DFile* const file = new vosk::DFile;
    return *file;
}
