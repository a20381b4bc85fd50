#include "sound/LSeManager.h"

#include "base/DFile.h"
#include "base/DPath.h"
#include "base/DString.h"
#include "base/FrameProfile.h"
#include "base/lfmMessage.h"
#include "base/lfmPack.h"
#include "sound/DsndData.h"
#include "sound/DsndManager.h"

#include <cstring>

using vosk::DsndBuffer;
using vosk::rcptr;

namespace {

void ReportParse(void* context, uint32_t line, const char* text) {
    lfmLog(0, "[LSeManager::LoadGroup] %s(%u): %s", static_cast<const char*>(context), line, text);
}

DS3DVECTOR Ds(const D3DXVECTOR3& v) {
    return DS3DVECTOR{v.x, v.y, v.z};
}

}  // namespace

LSeManager::LSeManager(int32_t pack) : _pack(pack) {}

LSeManager::~LSeManager() {
    Destroy();
}

// ---- groups ----

LSeManager::_GROUPINFO* LSeManager::FindGroup(const char* name) const {
    const size_t length = std::strlen(name);
    for (auto it = _groups.Begin(); it != _groups.End(); ++it) {
        _GROUPINFO* g = it.Value().get();
        if (g && g->pack == _pack && std::strlen(g->name) == length &&
            vosk::DString::_CompareNoCaseN(length, g->name, name) == 0)
            return g;
    }
    return nullptr;
}

bool LSeManager::_IsLoaded(const _GROUPINFO* group) const {
    for (auto it = _groups.Begin(); it != _groups.End(); ++it)
        if (it.Value().get() == group) return true;
    return false;
}

LSeManager::_GROUPINFO* LSeManager::LoadGroup(const char* name) {
    char stored[kLsePrpNameSize];
    std::strncpy(stored, name ? name : "", kLsePrpNameSize - 1);
    stored[kLsePrpNameSize - 1] = 0;

    if (_GROUPINFO* found = FindGroup(stored)) {
        ++found->refs;
        lfmLog(3, "[LSeManager::LoadGroup] found prop file \"%s\"/%u", stored, found->refs);
        return found;
    }

    rcptr<_GROUPINFO> g;
    g.New();
    g->pack = _pack;
    std::memcpy(g->name, stored, kLsePrpNameSize);
    g->refs = 1;
    g->node = _groups.Add(g);

    char path[vosk::kDpathSize];
    vosk::DpathMake("", stored, "prp", path);
    rcptr<char> text;
    {
        vosk::DFile file;
        lfmOpenPackData(_pack, file, path);
        const int32_t size = file.GetSize();
        if (size < 0)
            lfmErrorPackFile(path, "ファイル \"%s\" のサイズを取得できませんでした。", _pack);
        text.Alloc(uint64_t(size) + 1);
        if (size > 0 && file.Read(text.get(), uint32_t(size)) != size)
            lfmErrorPackFile(path, "ファイル \"%s\" を読み込めませんでした。", _pack);
        text[size] = 0;
        char shown[vosk::kDpathSize];
        lfmLog(3, "[LSeManager::LoadGroup] load prop file\"%s\"",
               lfmGetPackFileName(_pack, shown, path));
    }

    LSePrpGroup parsed;
    LSeParseGroup(text.get(), parsed, &ReportParse, path);
    lfmLog(3, "[LSeManager::LoadGroup] load prop(max: %d, count: %d, flags: %x, pri: %x)",
           int32_t(parsed.soundCount), int32_t(parsed.defaultCount), parsed.defaultFlags,
           uint32_t(parsed.defaultPriority));

    g->count = parsed.soundCount;
    g->sounds.NewArray(parsed.soundCount);
    for (uint32_t i = 0; i < parsed.soundCount; ++i) {
        const LSePrpSound& p = parsed.sounds[i];
        _SEINFO& s = g->sounds[i];
        s.group = g.get();
        s.flags = p.flags;
        s.priority = p.priority;
        s.count = p.count;
        lfmLog(3, "[LSeManager::LoadGroup] load se%d(name: \"%s\" count: %u, flags: %x, pri: %x)",
               int32_t(i), p.name, p.count, p.flags, uint32_t(p.priority));
        if (s.count == 0 || p.name[0] == 0) {
            s.count = 0;
            continue;
        }

        char sePath[kLsePrpNameSize];
        LSeSoundPath(stored, p.name, sePath);
        char shown[vosk::kDpathSize];
        lfmGetPackFileName(_pack, shown, sePath);
        if (!lfmIsPackDataExist(_pack, sePath)) {
            lfmLog(3, "[LSeManager::LoadGroup] can't find se file \"%s\"", shown);
            s.count = 0;
            continue;
        }
        const uint32_t voiceFlags = ((s.flags & LSE_FLAG_3D) ? DsndBuffer::kFlag3D : 0) |
                                    ((s.flags & LSE_FLAG_VOICE) ? DsndBuffer::kFlagDefer : 0);
        {
            vosk::DFile file;
            lfmOpenPackData(_pack, file, sePath);
            // The first voice comes with the upload; only its handle is
            // dropped, so the decoded data stays cached for the instances.
            rcptr<DsndBuffer> upload;
            if (_manager)
                upload =
                    _manager->CreateDataFromFile(shown, file, voiceFlags, uint32_t(s.priority));
            if (!upload) {
                s.count = 0;
                continue;
            }
        }
        s.instances.NewArray(s.count);
        for (uint32_t k = 0; k < s.count; ++k) {
            _INSTINFO& inst = s.instances[k];
            inst.sound = &s;
            inst.voice = _manager->CreateData(shown, voiceFlags, uint32_t(s.priority));
        }
    }
    return g.get();
}

void LSeManager::UnloadGroup(_GROUPINFO* group) {
    if (!group) return;
    if (!_IsLoaded(group)) {
        lfmLog(0, "[LSeManager::UnloadGroup] the group is not loaded");
        return;
    }
    if (group->refs > 1) {
        --group->refs;
        return;
    }
    lfmLog(3, "[LSeManager::UnloadGroup] unloaded");
    _Remove(group);
}

void LSeManager::_Remove(_GROUPINFO* group) {
    // No instance should still play (each holds a reference), but a caller
    // that dropped more references than it held can get here while some do:
    // they are stopped without touching the count again.
    group->refs = 0;
    for (uint32_t i = 0; i < group->count; ++i) {
        _SEINFO& s = group->sounds[i];
        for (uint32_t k = 0; k < s.count; ++k) {
            _INSTINFO& inst = s.instances[k];
            _Halt(&inst);
            // The voices go now, not when the last handle does.
            if (inst.voice) inst.voice->Release();
            inst.voice.Release();
        }
    }
    rcptr<_GROUPINFO> keep = *group->node;  // destroyed after the list is consistent
    _groups.Remove(group->node);
}

void LSeManager::UnloadGroupList(_GROUPINFO* const* groups, uint32_t count) {
    for (uint32_t i = 0; i < count; ++i)
        if (groups[i]) UnloadGroup(groups[i]);
}

// ---- playing ----

void LSeManager::_Place(_INSTINFO* inst) {
    if (inst->owner) {
        inst->position = inst->owner->position;
        inst->velocity = inst->owner->velocity;
    }
    if (!inst->voice) return;
    inst->voice->SetPosition(Ds(inst->position));
    inst->voice->SetVelocity(Ds(inst->velocity * _velocityFactor));
}

void LSeManager::Play(_GROUPINFO* group, const L3D_MOTIONSTATE* owner, uint32_t sound,
                      const void* key) {
    if (!group || sound >= group->count) return;
    _SEINFO& s = group->sounds[sound];
    if (s.count == 0) return;

    for (uint32_t k = 0; k < s.count; ++k) ++s.instances[k].age;
    _INSTINFO* chosen = nullptr;
    for (uint32_t k = 0; k < s.count && !chosen; ++k)
        if (!(s.instances[k].flags & kInstPlaying)) chosen = &s.instances[k];
    // The new reference is taken before a stolen instance drops its own, so
    // the group cannot go in between.
    ++group->refs;
    if (!chosen) {
        chosen = &s.instances[0];
        for (uint32_t k = 1; k < s.count; ++k)
            if (s.instances[k].age > chosen->age) chosen = &s.instances[k];
        _StopInstance(chosen);
    }

    chosen->flags |= kInstPlaying;
    chosen->age = 0;
    const bool keyed = key && (s.flags & (LSE_FLAG_SLAVE | LSE_FLAG_STOP));
    chosen->owner = owner;
    if (s.flags & LSE_FLAG_3D) {
        chosen->position = D3DXVECTOR3(0, 0, 0);
        chosen->velocity = D3DXVECTOR3(0, 0, 0);
        _Place(chosen);
    }
    // Nothing could detach an owner kept without a key: it would be read after
    // its object is gone.
    if (!keyed) chosen->owner = nullptr;

    uint32_t index = 0;
    if (chosen->voice && chosen->voice->FindVoice(&index)) {
        chosen->voice->LoopWord(index) = 0;
        chosen->voice->GetVoice(index)->SetCurrentPosition(0);
        chosen->voice->Play(index);
    }

    chosen->prev = nullptr;
    chosen->next = _playing;
    if (_playing) _playing->prev = chosen;
    _playing = chosen;
    chosen->key = -1;

    if (!keyed) return;
    uint32_t entry = 0;
    while (entry < _keyCount && _keys[entry].key != key) ++entry;
    if (entry == _keyCount) {
        if (_keyCount >= 0xFFFFFFFEu) lfmError("[LSeManager::Play] キーリストの最大数に達しました");
        _keys.Reserve(_keyCount + 1);
        _keys[_keyCount] = _KEYINFO{key, nullptr};
        ++_keyCount;
    }
    _KEYINFO& e = _keys[entry];
    chosen->keyPrev = nullptr;
    chosen->keyNext = e.first;
    if (e.first) e.first->keyPrev = chosen;
    e.first = chosen;
    chosen->key = int32_t(entry);
}

void LSeManager::_Halt(_INSTINFO* inst) {
    if (!(inst->flags & kInstPlaying)) return;
    inst->flags &= ~kInstPlaying;
    if (inst->voice) {
        for (uint32_t v = 0; v < inst->voice->GetVoiceCount(); ++v) {
            inst->voice->GetVoice(v)->Stop();
            inst->voice->StateWord(v) = 0;
        }
    }
    inst->owner = nullptr;

    if (inst->prev)
        inst->prev->next = inst->next;
    else if (_playing == inst)
        _playing = inst->next;
    if (inst->next) inst->next->prev = inst->prev;
    inst->prev = inst->next = nullptr;

    if (inst->key >= 0) {
        const uint32_t entry = uint32_t(inst->key);
        _KEYINFO& e = _keys[entry];
        if (inst->keyPrev)
            inst->keyPrev->keyNext = inst->keyNext;
        else
            e.first = inst->keyNext;
        if (inst->keyNext) inst->keyNext->keyPrev = inst->keyPrev;
        inst->keyPrev = inst->keyNext = nullptr;
        if (!e.first) {
            const uint32_t last = _keyCount - 1;
            if (entry != last) {
                _keys[entry] = _keys[last];
                for (_INSTINFO* i = _keys[entry].first; i; i = i->keyNext) i->key = int32_t(entry);
            }
            _keys[last] = _KEYINFO{};
            --_keyCount;
        }
        inst->key = -1;
    }
}

void LSeManager::_StopInstance(_INSTINFO* inst) {
    if (!inst || !(inst->flags & kInstPlaying)) return;
    _GROUPINFO* group = inst->sound->group;
    _Halt(inst);
    UnloadGroup(group);  // may destroy the instance: nothing follows
}

rcptr<LSeManager::_INSTINFO> LSeManager::_Hold(_INSTINFO* inst) {
    const rcptr<_INSTINFO[]>& all = inst->sound->instances;
    return all.Element(uint32_t(inst - all.get()));
}

void LSeManager::Task() {
    const frame_detail::FrameShareScope share(frame_detail::FrameShare::SoundEffects);
    _INSTINFO* inst = _playing;
    while (inst) {
        _INSTINFO* next = inst->next;
        // Keeps the next record alive should this stop remove its group.
        rcptr<_INSTINFO> hold = next ? _Hold(next) : rcptr<_INSTINFO>();
        if (!inst->voice || !inst->voice->IsPlaying()) {
            _StopInstance(inst);
            // Its group went and took the next instance with it: start over.
            if (next && !(next->flags & kInstPlaying)) next = _playing;
        } else if (inst->sound->flags & LSE_FLAG_SLAVE) {
            if (!inst->owner) inst->position += inst->velocity;
            _Place(inst);
        }
        inst = next;
    }
    // No listener is ever acquired, so there are no deferred settings to commit.
}

void LSeManager::ReleaseKey(const void* key) {
    uint32_t entry = 0;
    while (entry < _keyCount && _keys[entry].key != key) ++entry;
    if (entry == _keyCount) return;
    _INSTINFO* inst = _keys[entry].first;
    while (inst) {
        _INSTINFO* next = inst->keyNext;
        rcptr<_INSTINFO> hold = next ? _Hold(next) : rcptr<_INSTINFO>();
        inst->owner = nullptr;
        if (inst->sound->flags & LSE_FLAG_STOP) {
            _StopInstance(inst);
            // The chain changed under the stop (a group removed): go on from
            // whatever is left of it.
            if (next && next->key < 0) {
                next = nullptr;
                for (uint32_t e = 0; e < _keyCount; ++e)
                    if (_keys[e].key == key) next = _keys[e].first;
            }
        }
        inst = next;
    }
}

void LSeManager::Destroy() {
    while (_playing) _StopInstance(_playing);
    _keys.FreeData();
    _keyCount = 0;
    while (_groups.GetCount()) {
        _GROUPINFO* g = _groups.GetHead().get();
        _Remove(g);
    }
    _manager.Release();
}
