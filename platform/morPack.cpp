#include "platform/morPack.h"

#include <algorithm>
#include <cstddef>
#include <vector>

#include "platform/morFile.h"
#include "platform/morFileInternal.h"
#include "platform/morMessage.h"
#include "platform/morString.h"

namespace {

constexpr uint32_t kMagic = 0x4D414643u;  // "MAFC"
constexpr uint64_t kHeaderSize = 20;
constexpr uint64_t kSmallestEntry = 12;  // a name length and a size, no name

struct PackEntry {
    size_t name;      // offset in the pack's name pool
    uint64_t offset;  // absolute, in the archive's descriptor
    uint64_t size;
};

struct Pack {
    morListLink link;
    morFile* file;
    std::vector<PackEntry> entries;
    std::vector<char16_t> names;  // every name, each terminated
    morHash table;                // name -> PackEntry
    morFileKey key;               // the archive's scrambling
};

bool g_listReady = false;
morList g_packs;  // Pack, the newest first; guarded by the file lock

morList* packs() {
    if (!g_listReady) {
        morListInit(&g_packs, offsetof(Pack, link));
        g_listReady = true;
    }
    return &g_packs;
}

template <typename F>
bool forEachPack(F f) {
    morList* list = packs();
    for (morListLink* l = morListBegin(list); l != morListEnd(list); l = l->next)
        if (f(static_cast<Pack*>(morListElement(list, l)))) return true;
    return false;
}

void destroy(Pack* pack) {
    morHashTerm(&pack->table);
    morFileClose(pack->file);
    delete pack;
}

constexpr uint32_t kNoEntry = 0xFFFFFFFFu;

// Reads the directory; false when the archive is not valid, with the index of
// an entry whose name holds a NUL in *nulEntry.
bool readDirectory(morFile* file, Pack* pack, uint32_t* nulEntry) {
    const uint64_t size = file->size;
    uint32_t magic = 0, zero = 1, count = 0;
    if (morFileReadU32(&magic, file) != MOR_OK || magic != kMagic) return false;
    if (morFileReadU32(&zero, file) != MOR_OK || zero != 0) return false;
    if (morFileSeek64(1, file, 8) != MOR_OK || morFileReadU32(&count, file) != MOR_OK) return false;
    uint64_t position = kHeaderSize;
    if (count > (size - position) / kSmallestEntry) return false;
    pack->entries.reserve(count);
    for (uint32_t i = 0; i < count; ++i) {
        uint32_t length = 0;
        if (morFileReadU32(&length, file) != MOR_OK) return false;
        position += 4;
        if (length > MOR_PACK_NAME_MAX || 2ull * length + 8 > size - position) return false;
        PackEntry entry{pack->names.size(), 0, 0};
        pack->names.resize(pack->names.size() + length + 1);
        char16_t* name = pack->names.data() + entry.name;
        if (morFileReadU16Array(file, length, name) != MOR_OK) return false;
        name[length] = 0;
        // The name would be looked up as its part before the NUL.
        if (morStringLength(name) != length) {
            *nulEntry = i;
            return false;
        }
        morStringToLower(name);
        if (morFileReadU64(&entry.size, file) != MOR_OK) return false;
        position += 2ull * length + 8;
        pack->entries.push_back(entry);
    }
    uint64_t tell = 0;
    if (morFileTell(&tell, file) != MOR_OK || tell != position) return false;
    // Data shorter than the directory says: an entry keeps the bytes that are
    // there (its reads come short), and no entry reaches past the archive.
    const uint64_t data = size - position;
    uint64_t running = 0;
    for (PackEntry& entry : pack->entries) {
        entry.offset = file->base + position + running;
        entry.size = std::min(entry.size, data - running);
        running += entry.size;
    }
    return true;
}

// Builds the pack's table and puts it first in the list (caller holds the
// file lock).
void addPack(Pack* pack) {
    // At least a bucket per entry, so that building the table stays linear in
    // the entry count (256 buckets for small archives).
    uint32_t buckets = 256;
    while (buckets < pack->entries.size() && buckets < (1u << 31)) buckets *= 2;
    morHashInit(&pack->table, buckets);
    for (PackEntry& entry : pack->entries)
        morHashInsert(&pack->table, pack->names.data() + entry.name,
                      &entry);  // a duplicate keeps the first
    morListPushFront(packs(), pack);
}

}  // namespace

morResult morFileRegisterPack(const char16_t* path) {
    uint32_t nulEntry = kNoEntry;
    {
        morFileLockGuard guard;
        morFile* file = morFileOpen(MOR_FILE_MODE_READ, path, MOR_FILE_SCRAMBLED);
        if (!file) return MOR_ERR_NOT_FOUND;
        Pack* pack = new Pack();
        pack->file = file;
        pack->key = file->key;
        if (readDirectory(file, pack, &nulEntry)) {
            addPack(pack);
            return MOR_OK;
        }
        morFileClose(file);
        delete pack;
    }
    // Said once the file lock is free: the message may wait for a box.
    if (nulEntry != kNoEntry)
        morMessagePrint(MOR_LEVEL_WARNING,
                        u"Warning: [%s] \"%ls\": the name of entry %u holds a NUL character.",
                        "morFileRegisterPack", path, nulEntry);
    return MOR_ERR_IO;
}

morFile* mor_detail::morPackOpen(const char16_t* lowered, uint32_t flags) {
    morFile* opened = nullptr;
    forEachPack([&](Pack* pack) {
        const PackEntry* entry = static_cast<const PackEntry*>(morHashFind(&pack->table, lowered));
        if (!entry) return false;
        morFileKey key = pack->key;
        if (flags & MOR_FILE_SCRAMBLED)
            mor_detail::morFileKeyLayer(&key, &pack->key, entry->offset);
        opened =
            mor_detail::morFileOpenOn(pack->file->shared, entry->offset, entry->size, &key, flags);
        return true;
    });
    return opened;
}

bool mor_detail::morPackHolds(const char16_t* lowered) {
    return forEachPack([&](Pack* pack) { return morHashFind(&pack->table, lowered) != nullptr; });
}

void mor_detail::morPackTerm() {
    morList* list = packs();
    while (!morListEmpty(list)) {
        Pack* pack = static_cast<Pack*>(morListElement(list, morListBegin(list)));
        morListRemove(list, &pack->link);
        destroy(pack);
    }
}

uint32_t mor_detail::morPackCount() {
    morFileLockGuard guard;
    return packs()->count;
}

void mor_detail::morPackUnregisterAll() {
    morFileLockGuard guard;
    mor_detail::morPackTerm();
}
