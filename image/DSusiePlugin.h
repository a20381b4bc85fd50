/* The import plug-in interface as this engine loads it on Linux: an ELF shared
 * object named *.spi beside the executable, exporting these functions with C
 * linkage. Integer widths are fixed; the one argument that carries an address
 * (the header block of IsSupported) is a pointer.
 *
 * Local-memory handles: GetPicture returns the picture as two handles, a
 * BITMAPINFO (the 40-byte info header, then the colour table or the three
 * masks) and the pixel bits. A handle is a pointer to a block made with
 * malloc that starts with DSusieLocalHeader; the payload follows it. Make
 * them with DSusieLocalAlloc; the engine frees them with free().
 *
 * This header is C and C++; it needs nothing but the C library. */
#ifndef ORV_IMAGE_DSUSIEPLUGIN_H
#define ORV_IMAGE_DSUSIEPLUGIN_H

#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef void* DSUSIE_HLOCAL;

/* Progress callback: (done, total, data); a non-zero result asks to stop. */
typedef int32_t (*DSusieProgress)(int32_t done, int32_t total, int32_t data);

/* GetPictureInfo's record (the engine resolves the function, never calls it). */
typedef struct DSusiePictureInfo {
    int32_t left;
    int32_t top;
    int32_t width;
    int32_t height;
    uint16_t xDensity;
    uint16_t yDensity;
    int16_t colorDepth;
    DSUSIE_HLOCAL text;
} DSusiePictureInfo;

/* Info number 0 writes the version text ("00IN" for an image importer) into
 * buffer (length bytes, NUL included); the result is the text's length, 0 on
 * failure. */
typedef int32_t (*DSusieGetPluginInfo)(int32_t number, char* buffer, int32_t length);

/* Non-zero when the plug-in reads the file. header points at the file's
 * first bytes: at least 4096 are readable, zero-filled past a short file. */
typedef int32_t (*DSusieIsSupported)(const char* name, const void* header);

/* flag & 7: 0 = data is a file name and length an offset, 1 = data is the
 * file in memory and length its size. 0 on success. */
typedef int32_t (*DSusieGetPictureInfo)(const char* data, int32_t length, uint32_t flag,
                                        DSusiePictureInfo* info);

/* As GetPictureInfo; on success (0) *info and *bits are local-memory
 * handles of the BITMAPINFO and the pixel bits. */
typedef int32_t (*DSusieGetPicture)(const char* data, int32_t length, uint32_t flag,
                                    DSUSIE_HLOCAL* info, DSUSIE_HLOCAL* bits,
                                    DSusieProgress progress, int32_t progressData);

/* Result codes of GetPicture and GetPictureInfo. */
#define DSUSIE_OK              0
#define DSUSIE_NOT_SUPPORTED   (-1)
#define DSUSIE_STOPPED         1
#define DSUSIE_UNKNOWN_FORMAT  2
#define DSUSIE_BROKEN_DATA     3
#define DSUSIE_NO_MEMORY       4
#define DSUSIE_MEMORY_ERROR    5
#define DSUSIE_FILE_READ_ERROR 6
#define DSUSIE_INTERNAL_ERROR  8

#define DSUSIE_LOCAL_MAGIC 0x434F4C53u /* "SLOC" as little-endian bytes */

typedef struct DSusieLocalHeader {
    uint32_t magic;
    uint32_t reserved;
    uint64_t size;
} DSusieLocalHeader;

/* A handle of `size` zeroed payload bytes; NULL when out of memory. */
static inline DSUSIE_HLOCAL DSusieLocalAlloc(uint64_t size) {
    if (size > UINT64_MAX - sizeof(DSusieLocalHeader)) return NULL;
    DSusieLocalHeader* h =
        (DSusieLocalHeader*)calloc(1, (size_t)(sizeof(DSusieLocalHeader) + size));
    if (!h) return NULL;
    h->magic = DSUSIE_LOCAL_MAGIC;
    h->size = size;
    return h;
}

/* The payload of a handle made by DSusieLocalAlloc. */
static inline void* DSusieLocalPayload(DSUSIE_HLOCAL handle) {
    return (char*)handle + sizeof(DSusieLocalHeader);
}

/* The 40-byte info header of a BITMAPINFO, little-endian, in this order. */
#define DSUSIE_BI_SIZE      40
#define DSUSIE_BI_RGB       0u
#define DSUSIE_BI_BITFIELDS 3u

#ifdef __cplusplus
}
#endif

#endif
