// The text line reader on arbitrary bytes. Input: a byte that picks a small
// line capacity and the open flags, then the file. Every line read through
// the small buffer must stay inside it, be terminated and be the start of the
// same line read through a large buffer, with the same count; the reader must
// reach the end of the data in at most one line per byte.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/morFile.h"
#include "platform/morInit.h"
#include "platform/morMessage.h"
#include "platform/morString.h"

namespace {

int g_fd = -1;
std::u16string g_path;

void quiet(int32_t, const char16_t*) {}

void setUp() {
    morInit();
    morMessageSetOutput(&quiet);
    g_fd = memfd_create("lines", 0);
    if (g_fd < 0) std::abort();
    g_path = morUtf16FromUtf8("/proc/self/fd/" + std::to_string(g_fd));
}

struct Line {
    uint32_t count;
    std::u16string text;
};

// Every line of the file through buffers of `capacity` units.
std::vector<Line> readAll(uint32_t capacity, uint32_t flags, size_t size) {
    morFile* f = morFileOpen(MOR_FILE_MODE_READ_DISK, g_path.c_str(), flags);
    if (!f) std::abort();
    std::vector<Line> lines;
    std::vector<char16_t> buffer(capacity + 1, u'\xBEEF');
    for (size_t round = 0;; ++round) {
        uint64_t at = 0;
        if (morFileTell(&at, f) != MOR_OK) std::abort();
        if (at >= size) break;
        if (round > size) __builtin_trap();  // no progress
        uint32_t count = 0;
        if (morFileReadLine(&count, buffer.data(), capacity, f) != MOR_OK) __builtin_trap();
        if (buffer[capacity] != u'\xBEEF') __builtin_trap();
        std::u16string text;
        if (capacity > 0) {
            // The first count units (as many as fit), then the terminator.
            const size_t n = count < capacity - 1 ? count : capacity - 1;
            if (buffer[n] != 0) __builtin_trap();
            text.assign(buffer.data(), n);
        }
        lines.push_back({count, text});
    }
    morFileClose(f);
    return lines;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static bool ready = (setUp(), true);
    (void)ready;
    if (size < 1 || size > 1 << 16) return 0;
    const uint32_t capacity = data[0] % 9;
    const uint32_t flags =
        ((data[0] & 0x80) ? MOR_FILE_TEXT : 0) | ((data[0] & 0x40) ? MOR_FILE_SCRAMBLED : 0);
    const size_t fileSize = size - 1;
    if (ftruncate(g_fd, 0) != 0 ||
        (fileSize && pwrite(g_fd, data + 1, fileSize, 0) != static_cast<ssize_t>(fileSize)))
        std::abort();
    const std::vector<Line> whole = readAll(1 << 17, flags, fileSize);
    const std::vector<Line> small = readAll(capacity, flags, fileSize);
    if (whole.size() != small.size()) __builtin_trap();
    for (size_t i = 0; i < whole.size(); ++i) {
        if (whole[i].count != small[i].count || whole[i].text.size() != whole[i].count)
            __builtin_trap();
        const size_t keep = capacity ? capacity - 1 : 0;
        if (small[i].text != whole[i].text.substr(0, keep)) __builtin_trap();
    }
    return 0;
}
