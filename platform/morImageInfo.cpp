// The image-information text ("mqt") beside an image.
#include <cerrno>
#include <cstdlib>
#include <string>

#include "platform/morFile.h"
#include "platform/morImage.h"
#include "platform/morMessage.h"
#include "platform/morPath.h"
#include "platform/morString.h"

namespace {

constexpr const char* kName = "_morImageLoadCommonInfo";
constexpr uint32_t kValueCapacity = 32;  // option values: at most 31 units
// Commands and option names: longer ones are cut (no name is that long), which
// keeps the warning that shows them within a message.
constexpr uint32_t kNameCapacity = 64;

// A warning with the line number, or without it before the first line.
template <typename... A>
void warn(int32_t line, const char16_t* withLine, const char16_t* withoutLine, const A&... args) {
    if (line > 0)
        morMessagePrint(MOR_LEVEL_WARNING, withLine, kName, line, args...);
    else
        morMessagePrint(MOR_LEVEL_WARNING, withoutLine, kName, args...);
}

bool isLineEnd(char16_t c) {
    return c == 0 || c == u'\r' || c == u'\n';
}
bool isEquals(char16_t c) {
    return c == u'=' || c == 0xFF1D;
}

// The runtime's unsigned 64-bit conversion in base 0, saturated to 32 bits (a
// count that wrapped would pass for a small one).
uint32_t parseNumber(const char16_t* text) {
    char narrow[kValueCapacity + 1];
    uint32_t n = 0;
    for (; n < kValueCapacity && text[n]; ++n)
        narrow[n] = text[n] < 0x80 ? static_cast<char>(text[n]) : '?';
    narrow[n] = 0;
    errno = 0;
    const unsigned long long value = std::strtoull(narrow, nullptr, 0);
    return value > 0xFFFFFFFFull ? 0xFFFFFFFFu : static_cast<uint32_t>(value);
}

uint32_t blendFromWord(const char16_t* word, bool* known) {
    static const char16_t* const kWords[] = {u"none",     u"test", u"alpha", u"add",
                                             u"addalpha", u"mul",  u"rmul"};
    for (uint32_t i = 0; i < sizeof(kWords) / sizeof(kWords[0]); ++i)
        if (morStringEqualNoCase(word, kWords[i])) {
            *known = true;
            return i;
        }
    *known = false;
    return 0;
}

// One "@prop" line after its first token. False when an unknown option ends the
// reading of the text (the line's options are then not applied).
bool readOptions(morImageInfo* info, const char16_t* p, int32_t line) {
    bool alpha = false, noalpha = false, cells = false;
    char16_t across[kValueCapacity] = {}, down[kValueCapacity] = {}, blend[kValueCapacity] = {};
    char16_t name[kNameCapacity];
    for (;;) {
        p = morStringSkipBlank(p);
        if (isLineEnd(*p)) break;
        p = morStringGetToken(p, name, kNameCapacity, true);
        p = morStringSkipBlank(p);
        const char16_t* value = nullptr;
        if (isEquals(*p)) value = morStringSkipBlank(p + 1);
        if (morStringEqualNoCase(name, u"alpha")) {
            alpha = true;
        } else if (morStringEqualNoCase(name, u"noalpha")) {
            noalpha = true;
        } else if (morStringEqualNoCase(name, u"cellCount")) {
            if (value) {
                char16_t text[kValueCapacity];
                p = morStringGetToken(value, text, kValueCapacity, false);
                morStringCopy(static_cast<const char16_t*>(text), kValueCapacity, across);
                const char16_t* inner = morStringSkipItem(text);
                if (*inner) {
                    // A quoted value holding both numbers.
                    morStringGetToken(inner, down, kValueCapacity, true);
                } else {
                    // The second number is the next item of the line.
                    const char16_t* next = morStringSkipBlank(p);
                    morStringGetToken(next, down, kValueCapacity, true);
                    p = morStringSkipItem(next);
                }
                cells = true;
            }
        } else if (morStringEqualNoCase(name, u"blend")) {
            if (value) p = morStringGetToken(value, blend, kValueCapacity, false);
        } else {
            warn(line, u"Warning: [%s] [line:%d] 認識できないオプション(%ls)",
                 u"Warning: [%s] 認識できないオプション(%ls)", static_cast<const char16_t*>(name));
            return false;
        }
        // A value given to an option that takes none is skipped.
        if (value && p < value) p = morStringSkipItem(value);
    }
    if (alpha) info->flags |= MOR_IMAGE_ALPHA;
    if (noalpha) info->flags &= ~MOR_IMAGE_ALPHA;
    if (cells) {
        info->cellsAcross = parseNumber(across);
        info->cellsDown = parseNumber(down);
    }
    if (blend[0]) {
        bool known = false;
        const uint32_t mode = blendFromWord(blend, &known);
        if (known)
            info->blend = mode;
        else
            morMessagePrint(MOR_LEVEL_WARNING,
                            u"Warning: [%s] blendに指定された\"%ls\"は認識できない", kName,
                            static_cast<const char16_t*>(blend));
    }
    return true;
}

void readText(morImageInfo* info, morFile* file) {
    char16_t line[MOR_FILE_LINE];
    char16_t first[kNameCapacity];
    int32_t number = 0;
    uint64_t size = 0, position = 0;
    if (morFileGetSize(&size, file) != MOR_OK) size = 0;
    while (morFileTell(&position, file) == MOR_OK && position < size) {
        uint32_t count = 0;
        if (morFileReadLine(&count, line, MOR_FILE_LINE, file) != MOR_OK) {
            warn(number, u"Warning: [%s] [line:%d] ファイル操作でエラーが発生しました。",
                 u"Warning: [%s] ファイル操作でエラーが発生しました。");
            return;
        }
        uint64_t after = 0;
        if (morFileTell(&after, file) != MOR_OK || after <= position) return;  // no progress: stop
        if (number < INT32_MAX) ++number;
        const char16_t* start = morStringSkipBlank(line);
        if (isLineEnd(*start)) continue;  // empty line
        const char16_t* rest = morStringGetToken(start, first, kNameCapacity, true);
        if (first[0] == u';') continue;  // comment
        if (morStringEqualNoCase(first, u"@prop")) {
            if (!readOptions(info, rest, number)) return;
            continue;
        }
        warn(number, u"Warning: [%s] [line:%d] 認識できないコマンド(%ls)",
             u"Warning: [%s] 認識できないコマンド(%ls)", static_cast<const char16_t*>(first));
        return;
    }
}

// Power of two. A cell size of 0 is none: no texture can be made of such cells.
bool isPowerOfTwo(uint32_t v) {
    return v != 0 && (v & (v - 1)) == 0;
}

}  // namespace

void _morImageLoadCommonInfo(morImageInfo* info, const char16_t* imagePath) {
    if (!info) return;
    info->flags = MOR_IMAGE_FLAGS_DEFAULT;
    info->cellsAcross = 1;
    info->cellsDown = 1;
    info->reserved = 1;
    info->blend = MOR_IMAGE_BLEND_ALPHA;
    if (imagePath && imagePath[0]) {
        const uint32_t n = morPathChangeExtension(0, nullptr, imagePath, u"mqt");
        std::u16string textPath(n + 1, u'\0');
        morPathChangeExtension(n + 1, textPath.data(), imagePath, u"mqt");
        textPath.resize(n);
        if (morFile* file = morFileOpen(MOR_FILE_MODE_READ, textPath.c_str(), MOR_FILE_TEXT)) {
            readText(info, file);
            morFileClose(file);
        }
    }
    if (info->cellsAcross == 0) info->cellsAcross = 1;
    if (info->cellsDown == 0) info->cellsDown = 1;
    info->cellWidth = info->width / info->cellsAcross;
    info->cellHeight = info->height / info->cellsDown;
    if (!isPowerOfTwo(info->cellWidth)) info->flags &= ~MOR_IMAGE_CELL_WIDTH_POW2;
    if (!isPowerOfTwo(info->cellHeight)) info->flags &= ~MOR_IMAGE_CELL_HEIGHT_POW2;
    if (info->cellWidth == info->cellHeight) info->flags |= MOR_IMAGE_CELL_SQUARE;
}
