#pragma once

#include "base/DFile.h"
#include "base/DList.h"
#include "base/DObject.h"
#include "base/DSection.h"

#include <cstdint>
#include <deque>
#include <memory>
#include <vector>

namespace vosk {

// Reader of "KPF " containers: a flat directory of named members, each opened
// as a view of the container's own stream. The directory is read once by
// Open; no member data is read until a member is opened.
//
// Layout, all fields little-endian u32: the magic "KPF ", the record count,
// then that many records {name length (0..263), the name's bytes without a
// terminator, member offset from the container start, member size}.
//
// Names are kept lower-cased: 'A'..'Z' fold to 'a'..'z', a double-byte
// character is kept as it is. So look-up ignores ASCII case only, and two
// records whose names differ only in ASCII case are duplicates, which Open
// refuses. When the container's size is known, a member whose range passes its
// end is cut to the end (empty when it starts past it).
//
// All operations take the container's lock (recursive), so look-ups may run
// on several threads; member views share the source stream's lock and may be
// read on different threads.
class KPFile : public DObject {
public:
    static constexpr uint32_t kMaxName = 263;

    // One member: its lower-cased name (terminated, kept by the container),
    // the byte sum of that name, and what it views: a range of the container
    // (its views are made when the member is opened), or for a member added
    // by _Add, a view of its own.
    struct KPFileINFO {
        uint32_t nameLength = 0;
        const char* name = nullptr;
        uint8_t hash = 0;
        uint32_t offset = 0;
        uint32_t size = 0;
        DFile* view = nullptr;
    };

    KPFile() = default;
    ~KPFile() override;
    KPFile(const KPFile&) = delete;
    KPFile& operator=(const KPFile&) = delete;

    // Reads the directory of an open stream (from its start). True on success.
    // A damaged container (bad magic, duplicate name, a NUL byte inside a name,
    // which is also logged) gives false. A short or failed read, a name longer than 263
    // bytes or a count larger than the records present gives false too, unless
    // source's throw flag is set: then DExceptFile reaches the caller. On any
    // failure the container is left closed. Calling Open on an open container
    // closes it and returns false. Member views take source's throw flag and
    // the name "<container name> | <member name>".
    bool Open(DFile& source);

    // Opens a file for reading and reads it as a container; false when the
    // file cannot be opened or is no container. The members keep the file
    // open.
    bool OpenPath(const char* path);

    // Forgets every member and the container stream; views already handed out
    // stay usable. Returns true.
    bool Close();

    // Makes the closed `destination` a view of the named member. False when
    // there is no such member, the container is closed or destination is open.
    // Argument order: (destination, name); callers written (name, destination)
    // do not compile.
    bool OpenData(DFile& destination, const char* name);

    // The member of that name, or null (also when closed or name is null). The
    // record lives until the container is closed.
    KPFileINFO* _Find(const char* name);

    // Makes the closed destination a view of the member (which must belong to
    // this container).
    bool _OpenInfo(DFile& destination, KPFileINFO* member);

    // Adds a member viewing the whole of `view`; false when closed, when the
    // name is present already, or when the view cannot be made.
    bool _Add(const char* name, const DFile& view);

    bool IsOpen() const;
    uint32_t GetCount() const;

    // Lower-cases a name into a buffer of kMaxName + 1 bytes (cut at 263 bytes,
    // never inside a double-byte character); returns its length.
    static uint32_t LowerName(const char* name, char* out);

private:
    void CloseLocked();
    bool ReadDirectory(DFile& source, bool savedThrow, int64_t sourceSize);
    // Adds a member under a lower-cased name of `length` bytes; false when the
    // name is present.
    bool AddMember(const char* lowered, uint32_t length, uint32_t offset, uint32_t size,
                   const DFile* view);
    KPFileINFO* FindLowered(const char* lowered, uint32_t length) const;
    KPFileINFO* FindSlot(const char* lowered, uint32_t length, uint32_t hash, size_t& at) const;
    void Grow();

    bool opened_ = false;
    DFile base_;
    mutable DSection lock_;
    char containerName_[kMaxName + 1] = {};
    bool memberThrow_ = false;  // the throw flag member views get
    // The members in directory order (stable addresses), their names, and an
    // open-addressed index of entry numbers + 1 (0: empty) by name.
    std::deque<KPFileINFO> entries_;
    std::vector<std::unique_ptr<char[]>> nameBlocks_;
    uint32_t nameUsed_ = 0;  // bytes used in the last name block
    std::vector<uint32_t> slots_;
    std::vector<std::unique_ptr<DFile>> addedViews_;
};

}  // namespace vosk
