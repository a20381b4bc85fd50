#include "sound/l3dText.h"

#include "base/Dmb.h"

namespace {

inline uint8_t Byte(const char* p) {
    return static_cast<uint8_t>(*p);
}

inline bool IsLineEnd(const char* p) {
    return *p == 0 || *p == '\r' || *p == '\n';
}

// True at a blank; *width gets its size.
inline bool IsBlank(const char* p, uint32_t* width) {
    if (*p == ' ' || *p == '\t') {
        *width = 1;
        return true;
    }
    if (Byte(p) == 0x81 && Byte(p + 1) == 0x40) {
        *width = 2;
        return true;
    }
    return false;
}

}  // namespace

uint32_t l3dTextCharWidth(const char* p) {
    if (IsLineEnd(p)) return 0;
    if (vosk::DmbIsLead932(Byte(p)) && !IsLineEnd(p + 1)) return 2;
    return 1;
}

void l3dTextSkipBlank(const char*& cursor) {
    uint32_t w = 0;
    while (IsBlank(cursor, &w)) cursor += w;
}

void l3dTextSkipLine(const char*& cursor) {
    while (!IsLineEnd(cursor)) cursor += l3dTextCharWidth(cursor);
    while (*cursor == '\r' || *cursor == '\n') ++cursor;
}

const char* l3dTextGetToken(const char*& cursor, char* buffer, uint32_t size, bool* cut) {
    l3dTextSkipBlank(cursor);
    const char* start = cursor;
    uint32_t used = 0;
    bool full = false;
    uint32_t w = 0;
    while (!IsLineEnd(cursor) && !IsBlank(cursor, &w)) {
        w = l3dTextCharWidth(cursor);
        if (!full && used + w < size) {
            for (uint32_t i = 0; i < w; ++i) buffer[used++] = cursor[i];
        } else {
            full = true;  // the rest is passed over: the token is cut, not mixed
        }
        cursor += w;
    }
    if (size) buffer[used] = 0;
    if (cut) *cut = full;
    return start;
}

void l3dTextGetKeyValue(const char*& cursor, const char*& key, uint32_t& keyLength,
                        const char*& value, uint32_t& valueLength, bool& end) {
    key = nullptr;
    keyLength = 0;
    value = nullptr;
    valueLength = 0;
    if (end) return;

    l3dTextSkipBlank(cursor);
    key = cursor;
    uint32_t w = 0;
    for (;;) {
        if (IsLineEnd(cursor)) {
            end = true;
            return;
        }
        if (IsBlank(cursor, &w)) {
            cursor += w;
            break;
        }
        if (*cursor == '=') break;
        w = l3dTextCharWidth(cursor);
        keyLength += w;
        cursor += w;
    }

    l3dTextSkipBlank(cursor);
    if (*cursor != '=') return;
    ++cursor;
    l3dTextSkipBlank(cursor);
    value = cursor;
    // A backslash and the character it escapes belong to the value, inside
    // quotes or not; false when the line ends right after the backslash.
    const auto takeEscape = [&]() {
        ++valueLength;
        ++cursor;
        w = l3dTextCharWidth(cursor);
        if (w == 0) return false;
        valueLength += w;
        cursor += w;
        return true;
    };
    for (;;) {
        if (IsLineEnd(cursor)) {
            end = true;
            return;
        }
        if (*cursor == '\\') {
            if (takeEscape()) continue;
            end = true;
            return;
        }
        if (*cursor == '"') {
            ++valueLength;
            ++cursor;
            for (;;) {
                if (IsLineEnd(cursor)) {
                    end = true;
                    return;
                }
                if (*cursor == '\\') {
                    if (takeEscape()) continue;
                    end = true;
                    return;
                }
                const bool close = *cursor == '"';
                w = l3dTextCharWidth(cursor);
                valueLength += w;
                cursor += w;
                if (close) break;
            }
            continue;
        }
        if (IsBlank(cursor, &w)) {
            cursor += w;
            return;
        }
        w = l3dTextCharWidth(cursor);
        valueLength += w;
        cursor += w;
    }
}

char* l3dTextUnquote(char* buffer, uint32_t size, const char* text) {
    if (size == 0) return buffer;
    // Reading never falls behind writing, so the buffer may be the text. A
    // character that does not fit ends the copy.
    // Inside and outside double quotes a backslash escapes the next character,
    // so a quote only needs to be dropped.
    uint32_t used = 0;
    const char* p = text;
    for (;;) {
        if (IsLineEnd(p)) break;
        if (*p == '\\') {
            ++p;
            if (IsLineEnd(p)) break;
        } else if (*p == '"') {
            ++p;
            continue;
        }
        const uint32_t w = l3dTextCharWidth(p);
        if (used + w >= size) break;
        for (uint32_t i = 0; i < w; ++i) buffer[used++] = p[i];
        p += w;
    }
    buffer[used] = 0;
    return buffer;
}
