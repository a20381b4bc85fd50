// Pack archives ("MAFC"): read-only files that hold many named files back to
// back and overlay the disk for reading (morFileOpen mode 0, morFileExists).
//
// Layout after descrambling (integers big-endian): "MAFC", a 32-bit 0, 8
// reserved bytes, the entry count N, then N entries {32-bit name length L in
// UTF-16 units, L big-endian units, 64-bit data size}, then the entries' data
// back to back in directory order. The whole file is scrambled (morFile.h).
//
// Names are lower-cased ('A'..'Z', 'Ａ'..'Ｚ') at registration; of two entries
// with one name the first is found. The archive registered last is searched
// first, so continuation archives ("%ls%u.dat") override those before them.
//
// An archive is itself opened with mode 0, so it may be an entry of an archive
// registered before it; its entries then read correctly through both
// scramblings.
#pragma once

#include <cstdint>

#include "platform/morResult.h"

// The longest entry name accepted, in UTF-16 units (the longest Windows path).
constexpr uint32_t MOR_PACK_NAME_MAX = 32767;

// MOR_OK; MOR_ERR_NOT_FOUND when the archive cannot be opened; MOR_ERR_IO when it
// is not a valid archive: a wrong header, a directory that does not fit in the
// file, a name longer than MOR_PACK_NAME_MAX, or a name with a NUL inside its
// counted length (also reported as a warning). A refused archive registers
// nothing. When the data is shorter than the directory says, each entry is cut
// to the bytes the archive holds (an entry past the end is empty), so its reads
// come short and never reach past the archive.
morResult morFileRegisterPack(const char16_t* path);

// ---- for tests ----

namespace mor_detail {

uint32_t morPackCount();
// Unregisters every pack (morFileTerm does this at shutdown).
void morPackUnregisterAll();

}  // namespace mor_detail
