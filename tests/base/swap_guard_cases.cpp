// Calls whose two arguments could be given the wrong way round. Built with GUARD_<case>=0 each
// call is in the library's order and must compile; with GUARD_<case>=1 the two arguments are
// swapped and the build must fail (see cmake/OrvCompileGuard.cmake).
#include "base/DFile.h"
#include "base/DPath.h"
#include "base/KPFile.h"
#include "base/lfmPack.h"
#include "base/lfmRead.h"

#if defined(GUARD_path_resolve)
void Case(const char* directory, const char* path) {
#if GUARD_path_resolve
    vosk::DpathResolve(directory, path);
#else
    vosk::DpathResolve(path, vosk::DpathBase(directory));
#endif
}
#endif

#if defined(GUARD_path_resolve_wrapped)
void Case(const char* directory, const char* path) {
#if GUARD_path_resolve_wrapped
    vosk::DpathResolve(vosk::DpathBase(directory), path);
#else
    vosk::DpathResolve(path, vosk::DpathBase(directory));
#endif
}
#endif

#if defined(GUARD_search_pack_data)
bool Case(int32_t pack, const char* name, char* out) {
#if GUARD_search_pack_data
    return lfmSearchPackData(pack, name, "png:bmp", out);
#else
    return lfmSearchPackData(out, pack, name, "png:bmp");
#endif
}
#endif

#if defined(GUARD_search_pack_data_zero)
bool Case(const char* name, char* out) {
#if GUARD_search_pack_data_zero
    return lfmSearchPackData(0, name, "png:bmp", out);
#else
    return lfmSearchPackData(out, 0, name, "png:bmp");
#endif
}
#endif

#if defined(GUARD_read_data)
void Case(vosk::DFile& file, unsigned char* buffer) {
#if GUARD_read_data
    lfmReadData(file, buffer, 16);
#else
    lfmReadData(buffer, 16, file);
#endif
}
#endif

#if defined(GUARD_read_string_ref)
void Case(vosk::DFile& file, L3D_STRREF& reference, const vosk::DString& pool) {
#if GUARD_read_string_ref
    lfmReadStringRef(file, reference, pool);
#else
    lfmReadStringRef(reference, file, pool);
#endif
}
#endif

#if defined(GUARD_kpf_open_data)
bool Case(vosk::KPFile& container, vosk::DFile& file, const char* name) {
#if GUARD_kpf_open_data
    return container.OpenData(name, file);
#else
    return container.OpenData(file, name);
#endif
}
#endif
