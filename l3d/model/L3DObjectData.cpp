#include "l3d/model/L3DObjectData.h"

#include "base/lfmMessage.h"
#include "l3d/model/L3DModelRead.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

using vosk::DFile;
using vosk::DList;
using vosk::DString;
using vosk::rcptr;

namespace {

// The bytes of an object file held in memory, at the positions they have in
// the file they came from (bytes before `base` are not held).
class L3DMemoryStream : public vosk::DDataOverride {
public:
    L3DMemoryStream(std::vector<char>&& bytes, int32_t base)
        : bytes_(std::move(bytes)), base_(base) {}
    int32_t Write(const void*, int32_t) override { return -1; }
    int32_t Read(void* buffer, int32_t n) override {
        if (n < 0 || pos_ < base_) return -1;
        const int64_t at = int64_t(pos_) - base_;
        const int64_t left = int64_t(bytes_.size()) - at;
        const int32_t count = left <= 0 ? 0 : (n < left ? n : int32_t(left));
        if (count) std::memcpy(buffer, bytes_.data() + at, size_t(count));
        pos_ += count;
        return count;
    }
    bool Seek(int32_t position, int32_t whence) override {
        int64_t to = position;
        if (whence == DFile::kSeekCurrent) to += pos_;
        if (whence == DFile::kSeekEnd) to += Size();
        if (to < 0 || to > Size()) return false;
        pos_ = int32_t(to);
        return true;
    }
    int32_t Tell() override { return pos_; }
    int32_t Size() override { return base_ + int32_t(bytes_.size()); }
    bool Truncate() override { return false; }
    bool Flush() override { return true; }

private:
    std::vector<char> bytes_;
    int32_t base_;
    int32_t pos_ = 0;
};

template <class T>
void AddElements(DList<T>& list, const rcptr<T>& array, uint32_t count) {
    for (uint32_t i = 0; i < count; ++i) list.Add(array.Element(i));
}

template <class T>
rcptr<T> NewShaderOpt(uint32_t type) {
    rcptr<T> r;
    r.New();
    r->type = type;
    return r;
}

}  // namespace

void l3dModelDamaged(const DFile& file, const char* detail) {
    lfmError("ファイル \"%s\" のモデルデータが壊れています: %s", file.GetName(), detail);
}

namespace l3dmodel {

thread_local ReadContext g_context;

std::string ContextText() {
    std::string s;
    char buf[96];
    for (uint32_t i = 0; i < g_context.depth; ++i) {
        if (i) s += ", ";
        std::snprintf(buf, sizeof buf, "%s %u", g_context.levels[i].kind,
                      g_context.levels[i].index);
        s += buf;
    }
    return s.empty() ? std::string("header") : s;
}

void Damaged(const DFile& file, const char* format, ...) {
    char detail[512];
    va_list args;
    va_start(args, format);
    std::vsnprintf(detail, sizeof detail, format, args);
    va_end(args);
    const std::string text = ContextText() + ": " + detail;
    l3dModelDamaged(file, text.c_str());
}

uint32_t BytesLeft(const DFile& file) {
    const int32_t size = file.GetSize();
    const int32_t at = file.Tell();
    if (size < 0 || at < 0 || at >= size) return 0;
    return uint32_t(size - at);
}

uint32_t ReadCount(DFile& file, uint32_t recordBytes, const char* what) {
    const uint32_t n = lfmReadU32(file);
    if (recordBytes && uint64_t(n) * recordBytes > BytesLeft(file))
        Damaged(file, "%s count %u needs at least %llu bytes, %u are left", what, n,
                (unsigned long long)(uint64_t(n) * recordBytes), BytesLeft(file));
    return n;
}

void ReadName(DFile& file, char (&out)[264]) {
    const uint32_t n = lfmReadU32(file);
    if (n > 263) lfmError("ファイル \"%s\" を読み込めませんでした。", file.GetName());
    lfmReadData(out, n, file);
    out[n] = 0;
}

}  // namespace l3dmodel

using namespace l3dmodel;

// ---- sections -------------------------------------------------------------

void L3DObjectData::_LoadShader(DList<L3D_RENDERER_SHADEROPT>& list, DFile& file,
                                const DString& pool, uint32_t version) {
    if (version > kMaxVersion)
        lfmError("[L3DObjectData::_LoadShader] サポートしていないバージョン(%d)", int32_t(version));
    list.RemoveAll();
    // Smallest record: a texlight option with a byte blend mode.
    const uint32_t count = ReadCount(file, version >= 3 ? 68 : 65, "shader option");
    ContextScope scope("shader option");
    for (uint32_t i = 0; i < count; ++i) {
        scope.Set(i);
        const uint32_t type = lfmReadU32(file);
        if (type > 5)
            lfmError("[L3DObjectData::_LoadShader] 未対応のシェーダタイプ(%d)", int32_t(type));
        rcptr<L3D_RENDERER_SHADEROPT> option;
        auto readColours = [&](auto& n) {
            for (float& f : n.lightColor) f = lfmReadF32(file);
            for (float& f : n.ambientColor) f = lfmReadF32(file);
        };
        auto readTexture1 = [&](auto& n) {
            lfmReadStringRef(n.texture1, file, pool);
            n.value1 = lfmReadF32(file);
        };
        auto readTexture2 = [&](auto& n) {
            lfmReadStringRef(n.texture2, file, pool);
            n.value2 = lfmReadF32(file);
        };
        auto readVector = [&](float(&v)[3]) {
            for (float& f : v) f = lfmReadF32(file);
        };
        switch (type) {
            case 0: {
                auto o = NewShaderOpt<L3D_RENDERER_SHADEROPT_NORMAL>(type);
                readColours(*o);
                option = o;
                break;
            }
            case 1: {
                auto o = NewShaderOpt<L3D_RENDERER_SHADEROPT_HIGHLIGHT>(type);
                readColours(*o);
                readTexture1(*o);
                option = o;
                break;
            }
            case 2: {
                auto o = NewShaderOpt<L3D_RENDERER_SHADEROPT_FURLIGHT>(type);
                readColours(*o);
                readTexture1(*o);
                readVector(o->vector);
                option = o;
                break;
            }
            case 3: {
                auto o = NewShaderOpt<L3D_RENDERER_SHADEROPT_TEXLIGHT>(type);
                readTexture1(*o);
                option = o;
                break;
            }
            case 4: {
                auto o = NewShaderOpt<L3D_RENDERER_SHADEROPT_TEXHIGHLIGHT>(type);
                readTexture1(*o);
                readTexture2(*o);
                option = o;
                break;
            }
            default: {
                auto o = NewShaderOpt<L3D_RENDERER_SHADEROPT_TEXFURLIGHT>(type);
                readTexture1(*o);
                readTexture2(*o);
                readVector(o->vector);
                option = o;
                break;
            }
        }
        lfmReadStringRef(option->name1, file, pool);
        lfmReadStringRef(option->name2, file, pool);
        option->blend = version >= 3 ? lfmReadU32(file) : (lfmReadU8(file) ? 1u : 0u);
        option->outlineWidth = lfmReadF32(file);
        for (float& f : option->outlineColor) f = lfmReadF32(file);
        list.Add(option);
    }
}

void L3DObjectData::_LoadTexArea(DList<L3D_OBJDATA_TEXAREA>& list, DFile& file, const DString& pool,
                                 uint32_t version) {
    if (version > kMaxVersion)
        lfmError("[L3DObjectData::_LoadTexArea] サポートしていないバージョン(%d)",
                 int32_t(version));
    list.RemoveAll();
    const uint32_t count = ReadCount(file, 64, "texture area");
    if (!count) return;
    rcptr<L3D_OBJDATA_TEXAREA> array;
    array.NewArray(count);
    for (uint32_t i = 0; i < count; ++i) {
        L3D_OBJDATA_TEXAREA& t = array.get()[i];
        lfmReadStringRef(t.name, file, pool);
        lfmReadStringRef(t.part, file, pool);
        lfmReadStringRef(t.material, file, pool);
        lfmReadStringRef(t.texture, file, pool);
        t.u = lfmReadF32(file);
        t.v = lfmReadF32(file);
        t.du = lfmReadF32(file);
        t.dv = lfmReadF32(file);
    }
    AddElements(list, array, count);
}

void L3DObjectData::_LoadEvent(DList<L3D_OBJDATA_EVENT>& list, DFile& file, const DString& pool,
                               uint32_t version) {
    if (version > kMaxVersion)
        lfmError("[L3DObjectData::_LoadEvent] サポートしていないバージョン(%d)", int32_t(version));
    list.RemoveAll();
    const uint32_t count = ReadCount(file, 12, "event");  // a go-to-frame record
    ContextScope scope("event");
    for (uint32_t i = 0; i < count; ++i) {
        scope.Set(i);
        const uint32_t type = lfmReadU32(file);
        rcptr<L3D_OBJDATA_EVENT> event;
        switch (type) {
            case 0: {
                rcptr<L3D_OBJDATA_EVENT_TEXSET> e;
                e.New();
                lfmReadStringRef(e->source, file, pool);
                lfmReadStringRef(e->target, file, pool);
                event = e;
                break;
            }
            case 1: {
                rcptr<L3D_OBJDATA_EVENT_SE> e;
                e.New();
                if (version >= 9) e->group = lfmReadU32(file);
                e->number = lfmReadU32(file);
                if (version >= 13) {
                    const uint32_t n = ReadCount(file, 4, "sound-effect alternative");
                    if (n) {
                        e->alternatives.Alloc(n);
                        lfmReadData(e->alternatives.get(), n * 4, file);
                        for (uint32_t k = 0; k < n; ++k) {
                            uint8_t b[4];
                            std::memcpy(b, &e->alternatives.get()[k], 4);
                            e->alternatives.get()[k] = uint32_t(b[0]) | uint32_t(b[1]) << 8 |
                                                       uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24;
                        }
                    }
                    e->alternativeCount = n;
                }
                lfmReadStringRef(e->part, file, pool);
                lfmReadStringRef(e->bone, file, pool);
                event = e;
                break;
            }
            case 2:
            case 3: {
                rcptr<L3D_OBJDATA_EVENT_EFFECT> e;
                e.New();
                e->effect = lfmReadU32(file);
                lfmReadStringRef(e->part, file, pool);
                lfmReadStringRef(e->bone, file, pool);
                for (float& f : e->position) f = lfmReadF32(file);
                for (float& f : e->rotation) f = lfmReadF32(file);
                for (float& f : e->scale) f = lfmReadF32(file);
                lfmReadStringRef(e->user, file, pool);
                if (version >= 10) {
                    lfmReadStringRef(e->part2, file, pool);
                    lfmReadStringRef(e->bone2, file, pool);
                }
                if (version >= 11) {
                    lfmReadStringRef(e->part3, file, pool);
                    lfmReadStringRef(e->bone3, file, pool);
                }
                e->life = version >= 12 ? lfmReadU32(file) : 0xFFFFFFFFu;
                event = e;
                break;
            }
            case 4: {
                rcptr<L3D_OBJDATA_EVENT_SETCOLL> e;
                e.New();
                lfmReadStringRef(e->group, file, pool);
                e->mode = lfmReadU32(file);
                event = e;
                break;
            }
            case 5: {
                rcptr<L3D_OBJDATA_EVENT_GOFRAME> e;
                e.New();
                e->target = lfmReadU32(file);
                event = e;
                break;
            }
            case 6: {
                rcptr<L3D_OBJDATA_EVENT_TEXANIM> e;
                e.New();
                lfmReadStringRef(e->part, file, pool);
                lfmReadStringRef(e->material, file, pool);
                e->waveOn = lfmReadU8(file);
                e->ampU = lfmReadF32(file);
                e->ampV = lfmReadF32(file);
                e->waveCentre = lfmReadU8(file);
                e->centreU = lfmReadF32(file);
                e->centreV = lfmReadF32(file);
                e->periodU = lfmReadU32(file);
                e->periodV = lfmReadU32(file);
                e->scrollOn = lfmReadU8(file);
                e->speedU = lfmReadF32(file);
                e->speedV = lfmReadF32(file);
                e->boundU = lfmReadF32(file);
                e->boundV = lfmReadF32(file);
                event = e;
                break;
            }
            default:
                lfmError("[L3DObjectData::_LoadEvent] 未対応のイベントタイプ(%d)", int32_t(type));
        }
        event->frame = lfmReadU32(file);
        event->type = type;
        list.Add(event);
    }
}

// ---- legacy blocks --------------------------------------------------------

namespace {

void SkipString(DFile& file) {
    DString s;
    lfmReadString(file, s);
}

void SkipRaw(DFile& file, uint32_t n) {
    char buf[316];
    while (n) {
        const uint32_t k = n < sizeof buf ? n : uint32_t(sizeof buf);
        lfmReadData(buf, k, file);
        n -= k;
    }
}

void SkipLegacyCollision(DFile& file) {
    ContextScope scope("legacy collision record");
    const uint32_t count = ReadCount(file, 40, "legacy collision record");
    for (uint32_t i = 0; i < count; ++i) {
        scope.Set(i);
        lfmReadU32(file);
        lfmReadF32(file);
        SkipString(file);
        SkipString(file);
        lfmReadU32(file);
        lfmReadU32(file);
        lfmReadU32(file);
        SkipRaw(file, 12);
    }
}

void SkipLegacyA(DFile& file) {
    ContextScope scope("legacy block A entry");
    const uint32_t count = ReadCount(file, 12, "legacy block A entry");
    for (uint32_t i = 0; i < count; ++i) {
        scope.Set(i);
        SkipString(file);
        SkipString(file);
        const uint32_t items = ReadCount(file, 56, "legacy block A item");
        for (uint32_t k = 0; k < items; ++k) {
            const uint32_t kind = lfmReadU32(file);
            SkipRaw(file, 12 + 16 + 4 + 20);
            if (kind == 1) SkipRaw(file, 12);
            if (kind == 2 || kind == 3) SkipRaw(file, 4);
        }
    }
}

void SkipLegacyNodes(DFile& file, uint32_t depth) {
    if (depth > L3DObjectData::kMaxDepth)
        Damaged(file, "legacy node list nested deeper than %u", L3DObjectData::kMaxDepth);
    const uint32_t count = ReadCount(file, 16, "legacy node");
    for (uint32_t i = 0; i < count; ++i) {
        SkipRaw(file, 12);
        SkipLegacyNodes(file, depth + 1);
    }
}

void SkipLegacyB(DFile& file) {
    ContextScope scope("legacy block B entry");
    const uint32_t count = ReadCount(file, 24, "legacy block B entry");
    for (uint32_t i = 0; i < count; ++i) {
        scope.Set(i);
        SkipString(file);
        SkipString(file);
        SkipRaw(file, 316 * ReadCount(file, 316, "legacy block B item"));
        SkipLegacyNodes(file, 0);
        SkipRaw(file, 304 * ReadCount(file, 304, "legacy block B item"));
        SkipRaw(file, 12 * ReadCount(file, 12, "legacy block B item"));
    }
}

}  // namespace

// ---- the object -----------------------------------------------------------

L3DObjectData::~L3DObjectData() {
    _Clear();
}

void L3DObjectData::_Clear() {
    events.RemoveAll();
    texAreas.RemoveAll();
    shaders.RemoveAll();
    anims.RemoveAll();
    collGroups.RemoveAll();
    partGroups.RemoveAll();
    parts.RemoveAll();
}

void L3DObjectData::Load(DFile& file) {
    const int32_t start = file.Tell();
    if (start < 0) lfmError("ファイル \"%s\" の位置を取得できませんでした。", file.GetName());
    // One read of everything from here to the end of the file; the fields are
    // then taken from memory, at the positions they have in the file.
    std::vector<char> bytes;
    const int32_t size = file.GetSize();
    if (size >= start) {
        bytes.resize(size_t(size - start));
        if (!bytes.empty() &&
            file.Read(bytes.data(), uint32_t(bytes.size())) != int32_t(bytes.size()))
            lfmError("ファイル \"%s\" を読み込めませんでした。", file.GetName());
    } else {
        char chunk[65536];
        for (;;) {
            const int32_t n = file.Read(chunk, sizeof chunk);
            if (n <= 0) break;
            if (int64_t(bytes.size()) + n > 0x7FFFFFFF - int64_t(start))
                lfmError("ファイル \"%s\" を読み込めませんでした。", file.GetName());
            bytes.insert(bytes.end(), chunk, chunk + n);
        }
    }
    rcptr<L3DMemoryStream> stream;
    stream.New(std::move(bytes), start);
    DFile memory;
    memory.OpenOverride(file.GetName(), stream);
    memory.Seek(start, DFile::kSeekBegin);
    g_context.depth = 0;
    _LoadFrom(memory);
    file.Seek(memory.Tell(), DFile::kSeekBegin);
}

void L3DObjectData::LoadDirect(DFile& file) {
    g_context.depth = 0;
    _LoadFrom(file);
}

void L3DObjectData::_LoadFrom(DFile& file) {
    if (lfmReadU32(file) != kMagic) lfmError("[L3DObjectData::Load] ファイルの形式がおかしい");
    const uint32_t version = lfmReadU32(file);
    if (version > kMaxVersion)
        lfmError("[L3DObjectData::Load] サポートしていないバージョン(%d)", int32_t(version));
    _Clear();
    lfmReadString(file, name);
    lfmReadString(file, pool);
    if (version == 0) lfmReadU32(file);
    _LoadShader(shaders, file, pool, version);
    _LoadTexArea(texAreas, file, pool, version);
    _LoadEvent(events, file, pool, version);

    {
        // Smallest part: two empty strings and seven counts.
        const uint32_t count = ReadCount(file, 36, "part");
        if (count) {
            rcptr<L3DPartData> array;
            array.NewArray(count);
            ContextScope scope("part");
            for (uint32_t i = 0; i < count; ++i) {
                scope.Set(i + 1);
                array.get()[i]._Load(file, version);
                parts.Add(array.Element(i));
            }
        }
    }
    {
        const uint32_t count = ReadCount(file, 8, "part group");
        if (count) {
            rcptr<L3DPartGroupData> array;
            array.NewArray(count);
            ContextScope scope("part group");
            for (uint32_t i = 0; i < count; ++i) {
                scope.Set(i + 1);
                array.get()[i]._Load(this, file, version);
                partGroups.Add(array.Element(i));
            }
        }
    }
    if (version >= 4) {
        const uint32_t count = ReadCount(file, 20, "collision group");
        if (count) {
            rcptr<L3DCollGroupData> array;
            array.NewArray(count);
            ContextScope scope("collision group");
            for (uint32_t i = 0; i < count; ++i) {
                scope.Set(i + 1);
                array.get()[i]._Load(this, file, version);
                collGroups.Add(array.Element(i));
            }
        }
    } else {
        SkipLegacyCollision(file);
    }
    if (version == 6) SkipLegacyA(file);
    if (version <= 6) SkipLegacyB(file);
    {
        const uint32_t count = ReadCount(file, 40, "animation");
        if (count) {
            rcptr<L3DAnimData> array;
            array.NewArray(count);
            ContextScope scope("animation");
            for (uint32_t i = 0; i < count; ++i) {
                scope.Set(i + 1);
                array.get()[i]._Load(this, file, version);
                anims.Add(array.Element(i));
            }
        }
    }
    // Everything read is checked before anything uses it.
    uint32_t index = 0;
    ContextScope scope("part");
    for (const rcptr<L3DPartData>& part : parts) {
        scope.Set(++index);
        ValidatePart(*part, file);
    }
}

// ---- lookups ----------------------------------------------------------------

rcptr<L3DPartData> L3DObjectData::GetPartData(const char* text) const {
    const size_t n = text ? std::strlen(text) : 0;
    for (const rcptr<L3DPartData>& p : parts)
        if (p->name.GetLength() == n && std::memcmp(p->name.GetText(), text ? text : "", n) == 0)
            return p;
    return {};
}

rcptr<L3DPartData> L3DObjectData::GetValidPartData(const L3DPartData* part) const {
    for (const rcptr<L3DPartData>& p : parts)
        if (p.get() == part) return p;
    lfmError("[L3DObjectData::GetValidPartData] 有効なパーツが見つかりませんでした");
}

rcptr<L3DAnimData> L3DObjectData::GetValidAnimData(const L3DAnimData* anim) const {
    for (const rcptr<L3DAnimData>& a : anims)
        if (a.get() == anim) return a;
    lfmError("[L3DObjectData::GetValidAnimData] 有効なアニメが見つかりませんでした");
}

rcptr<L3DPartData> L3DObjectData::GetPartDataFromNumber(uint32_t n) const {
    if (n == 0) return {};
    uint32_t k = 0;
    for (const rcptr<L3DPartData>& p : parts)
        if (++k == n) return p;
    lfmError("[L3DObjectData::GetPartDataFromNumber] 指定された番号のパーツは存在しない");
}

rcptr<L3DPartGroupData> L3DObjectData::GetPartGroupDataFromNumber(uint32_t n) const {
    if (n == 0) return {};
    uint32_t k = 0;
    for (const rcptr<L3DPartGroupData>& g : partGroups)
        if (++k == n) return g;
    lfmError(
        "[L3DObjectData::GetPartGroupDataFromNumber] 指定された番号のパーツグループは存在しない");
}

rcptr<L3D_PARTDATA_BONE> L3DObjectData::GetPartBoneDataFromNumber(const rcptr<L3DPartData>& part,
                                                                  uint32_t n) const {
    if (n == 0 || !part) return {};
    if (n > part->flatBoneCount)
        lfmError("[L3DObjectData::GetPartBoneDataFromNumber] 指定された番号のボーンは存在しない");
    return part->GetFlatBone(n);
}
