#pragma once

#include <cstddef>
#include <cstdint>

namespace vosk {

// Large reads of a file through a read-only mapping of it, for readers that
// copy the bytes anyway: the bytes go from the file's pages to the caller's
// buffer through a copy function (which may transform them) in one pass,
// where a read into the buffer followed by a pass over it would touch them
// twice.
//
// Each read takes the file's size first and never copies past it, so the
// result is that of a positioned read of the same range. A file that shrinks
// while a copy runs cannot kill the process: the copy that meets a page past
// the file's end stops, the read reports -1 and the caller reads through the
// system instead (the process's SIGBUS handler passes every other fault on to
// the handler that was installed before it).
//
// Not thread-safe: the owner serialises its calls. All-zero is the empty
// state (so the record may live in zeroed memory); Unmap before it goes.
struct DFileMap {
    // out[i] from in[i] for i < n; `at` is the file offset of in[0].
    using Copy = void (*)(uint8_t* out, const uint8_t* in, size_t n, uint64_t at,
                          const void* context);

    // Copies up to n bytes at offset `at` of the regular file `fd`: the count
    // (short only at the end of the file, 0 past it), or -1 when the mapping
    // cannot serve this read and the caller must read through the system.
    int64_t Read(int fd, void* out, size_t n, uint64_t at, Copy copy, const void* context);

    // Drops the mapping.
    void Unmap();

    uint8_t* base = nullptr;
    uint64_t length = 0;
    bool refused = false;  // the file cannot be mapped; never try again
};

}  // namespace vosk
