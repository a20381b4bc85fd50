/* A test import plug-in for a format of its own:
 *
 *   offset 0   "TFMT"
 *   offset 4   u32 info size (little-endian)
 *   offset 8   u32 bits size
 *   offset 12  the BITMAPINFO bytes, then the bits bytes
 *
 * GetPicture hands both parts back as local-memory handles, so a test can
 * make the plug-in return any DIB. The plug-in records what it was given
 * (TestfmtGetRecord) and reads every byte of each header block it is
 * offered, so a block shorter than promised shows up under the sanitizers.
 *
 * Variants, by definition: TESTSPI_LOWER (version text "00in"),
 * TESTSPI_BADVERSION ("00AM"), TESTSPI_NO_INFO (no GetPluginInfo),
 * TESTSPI_NO_PICTURE (no GetPicture). */
#include "image/DSusiePlugin.h"

#include <string.h>

#define EXPORT __attribute__((visibility("default")))

typedef struct TestfmtRecord {
    int32_t isSupportedCalls;
    uint32_t headerSum[2];
    unsigned char header[2][4096];
    char name[2][256];
    int32_t pictureCalls;
    int32_t pictureLength;
    uint32_t pictureFlag;
    unsigned char pictureHead[16];
} TestfmtRecord;

static TestfmtRecord s_record;

EXPORT TestfmtRecord* TestfmtGetRecord(void) {
    return &s_record;
}

EXPORT void TestfmtReset(void) {
    memset(&s_record, 0, sizeof s_record);
}

static uint32_t Le32(const unsigned char* p) {
    return (uint32_t)p[0] | ((uint32_t)p[1] << 8) | ((uint32_t)p[2] << 16) | ((uint32_t)p[3] << 24);
}

#ifndef TESTSPI_NO_INFO
EXPORT int32_t GetPluginInfo(int32_t number, char* buffer, int32_t length) {
#if defined(TESTSPI_LOWER)
    const char* version = "00in";
#elif defined(TESTSPI_BADVERSION)
    const char* version = "00AM";
#else
    const char* version = "00IN";
#endif
    const char* text = number == 0 ? version : number == 1 ? "test format plug-in" : NULL;
    if (!text || length <= 0) return 0;
    size_t n = strlen(text);
    if (n >= (size_t)length) n = (size_t)length - 1;
    memcpy(buffer, text, n);
    buffer[n] = 0;
    return (int32_t)n;
}
#endif

EXPORT int32_t IsSupported(const char* name, const void* header) {
    const unsigned char* p = (const unsigned char*)header;
    int32_t call = s_record.isSupportedCalls++;
    int32_t slot = call < 2 ? call : 1;
    uint32_t sum = 0;
    for (int i = 0; i < 4096; ++i) sum += p[i];
    s_record.headerSum[slot] = sum;
    memcpy(s_record.header[slot], p, 4096);
    strncpy(s_record.name[slot], name ? name : "", sizeof s_record.name[slot] - 1);
    return memcmp(p, "TFMT", 4) == 0;
}

EXPORT int32_t GetPictureInfo(const char* data, int32_t length, uint32_t flag,
                              DSusiePictureInfo* info) {
    (void)flag;
    if ((flag & 7) != 1 || length < 12 || memcmp(data, "TFMT", 4) != 0)
        return DSUSIE_UNKNOWN_FORMAT;
    memset(info, 0, sizeof *info);
    const unsigned char* p = (const unsigned char*)data + 12;
    if (Le32((const unsigned char*)data + 4) >= 12) {
        info->width = (int32_t)Le32(p + 4);
        info->height = (int32_t)Le32(p + 8);
    }
    return DSUSIE_OK;
}

#ifndef TESTSPI_NO_PICTURE
EXPORT int32_t GetPicture(const char* data, int32_t length, uint32_t flag, DSUSIE_HLOCAL* info,
                          DSUSIE_HLOCAL* bits, DSusieProgress progress, int32_t progressData) {
    (void)progress;
    (void)progressData;
    s_record.pictureCalls++;
    s_record.pictureLength = length;
    s_record.pictureFlag = flag;
    memcpy(s_record.pictureHead, data, length < 16 ? (size_t)(length > 0 ? length : 0) : 16);

    if ((flag & 7) != 1 || length < 12 || memcmp(data, "TFMT", 4) != 0)
        return DSUSIE_UNKNOWN_FORMAT;
    const unsigned char* p = (const unsigned char*)data;
    uint64_t infoSize = Le32(p + 4);
    uint64_t bitsSize = Le32(p + 8);
    if (12 + infoSize + bitsSize > (uint64_t)length) return DSUSIE_BROKEN_DATA;

    DSUSIE_HLOCAL hi = DSusieLocalAlloc(infoSize);
    DSUSIE_HLOCAL hb = DSusieLocalAlloc(bitsSize);
    if (!hi || !hb) {
        free(hi);
        free(hb);
        return DSUSIE_NO_MEMORY;
    }
    memcpy(DSusieLocalPayload(hi), p + 12, (size_t)infoSize);
    memcpy(DSusieLocalPayload(hb), p + 12 + infoSize, (size_t)bitsSize);
    *info = hi;
    *bits = hb;
    return DSUSIE_OK;
}
#endif
