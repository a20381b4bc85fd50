// Platform path and string calls whose text arguments could be given the wrong way round. Built
// with GUARD_<case>=0 each call is in the library's order and must compile; with GUARD_<case>=1
// it is written in the other order and the build must fail (see cmake/OrvCompileGuard.cmake).
#include "platform/morPath.h"
#include "platform/morString.h"

#if defined(GUARD_path_make)
// Both the directory and the buffer are writable arrays here.
void Case(char16_t (&directory)[64], char16_t (&buffer)[64]) {
#if GUARD_path_make
    morPathMake(buffer, 64, directory, u"name", u"png");
#else
    morPathMake(static_cast<const char16_t*>(directory), 64, buffer, u"name", u"png");
#endif
}
#endif

#if defined(GUARD_string_copy)
void Case(char16_t (&source)[64], char16_t (&destination)[64]) {
#if GUARD_string_copy
    morStringCopy(destination, 64, source);
#else
    morStringCopy(static_cast<const char16_t*>(source), 64, destination);
#endif
}
#endif

#if defined(GUARD_path_get_absolute)
void Case(char16_t (&path)[64], char16_t (&buffer)[64]) {
#if GUARD_path_get_absolute
    morPathGetAbsolute(u"//<tmp>/", path, buffer, 64);
#else
    morPathGetAbsolute(u"//<tmp>/", buffer, 64, path);
#endif
}
#endif

#if defined(GUARD_path_change_extension)
void Case(char16_t (&path)[64], char16_t (&buffer)[64]) {
#if GUARD_path_change_extension
    morPathChangeExtension(path, u"png", buffer, 64);
#else
    morPathChangeExtension(64, buffer, path, u"png");
#endif
}
#endif
