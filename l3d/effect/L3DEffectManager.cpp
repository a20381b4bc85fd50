// Playing effects: the manager's pools of roots, parts and trackers, the
// owner-key list, starting and freeing effects.
#include "l3d/effect/L3DEffectManager.h"

#include "base/lfmMessage.h"

#include <cstring>

namespace {

// The pools grow by whole blocks and keep them until Destroy. Blocks do not move, so the plain
// pointers in the lists stay valid while the pools grow.
constexpr uint32_t kRootBlock = 128;
constexpr uint32_t kPartBlock = 256;
constexpr uint32_t kTrackerBlock = 256;
constexpr uint32_t kKeyLimit = 0xFFFFFFFEu;

LMat Identity() {
    LMat m;
    D3DXMatrixIdentity(&m);
    return m;
}

}  // namespace

L3DEffectManager::L3DEffectManager(L3DRenderer* renderer, uint32_t gamePack)
    : renderer_(renderer), gamePack_(gamePack), pack_(gamePack) {}

L3DEffectManager::~L3DEffectManager() {
    Destroy();
}

// UnloadAll must run while the blocks still exist, since freeing a root writes to it and to the
// free lists. The free lists point into the blocks and are emptied with them, so a later Play
// starts with a new block.
void L3DEffectManager::Destroy() {
    UnloadAll();
    freeParts_.clear();
    partBlocks_.clear();
    freeRoots_.clear();
    rootBlocks_.clear();
    freeTrackers_.clear();
    trackerBlocks_.clear();
    keys_.FreeData();
    keyCount_ = 0;
    zsd_.clear();
}

void L3DEffectManager::SetSeed(uint32_t seed) {
    if (renderer_) renderer_->GetRandom().SetSeed(seed);
}

// Draws from the renderer's generator, so the value depends on the draws made before it. Needs a
// renderer, unlike SetSeed, which does nothing without one.
float L3DEffectManager::_F() {
    return renderer_->GetRandom().GetFloat();
}

void L3DEffectManager::StopAllWork() {
    while (active_) _FreeRoot(active_);
}

// Playing roots go first because they point into the effect data and its parts. Sound groups are
// handed back before data_ is cleared, while their lists still exist. Pack and name return to the
// game's defaults.
void L3DEffectManager::UnloadAll() {
    while (active_) _FreeRoot(active_);
    for (auto& d : data_) {
        if (se_ && d->seGroups.count)
            se_->UnloadGroupList(d->seGroups.groups.get(), d->seGroups.count);
        d->seGroups = {};
    }
    data_.clear();
    pack_ = gamePack_;
    name_[0] = 0;
    textureCount_ = imageCount_ = modelCount_ = 0;
    textures_.Release();
    images_.Release();
    models_.Release();
}

uint32_t L3DEffectManager::GetActiveCount() const {
    uint32_t n = 0;
    for (const L3D_EFFECT_WORKROOT* r = active_; r; r = r->next) ++n;
    return n;
}

void L3DEffectManager::PlayDefault(const L3D_MOTIONSTATE* owner, const void* key,
                                   L3D_EFFECT_DATA* data, uint32_t number, int32_t life,
                                   const D3DXVECTOR3* position, const D3DXQUATERNION* rotation,
                                   const D3DXVECTOR3* scale) {
    const uint32_t pair[2] = {0, 0};
    Play(data, number, 0, life, position, rotation, scale, pair, key, owner, nullptr, nullptr);
}

// Takes a root from the pool, fills it, puts it at the head of the active list and, where needed,
// under its owner key. Position, rotation, scale and pair are read without a test and must not be
// null; key, owner and the trail points may be.
void L3DEffectManager::Play(L3D_EFFECT_DATA* data, uint32_t number, uint32_t delay, int32_t life,
                            const D3DXVECTOR3* position, const D3DXQUATERNION* rotation,
                            const D3DXVECTOR3* scale, const uint32_t* pair, const void* key,
                            const L3D_MOTIONSTATE* owner, const D3DXVECTOR3* trailA,
                            const D3DXVECTOR3* trailB) {
    if (!data) lfmError("[L3DEffectManager::Play] 無効なエフェクトデータ");
    if (number >= data->rootCount)
        lfmError("[L3DEffectManager::Play] 無効なエフェクト番号(%d/%d)", int32_t(number),
                 int32_t(data->rootCount));
    const L3D_EFFECT_DATAROOT* dataRoot = &data->roots[number];
    if ((dataRoot->flags & L3D_EFFECT_OPTIONAL) && (options & 1)) return;

    if (freeRoots_.empty()) {
        rootBlocks_.emplace_back(new L3D_EFFECT_WORKROOT[kRootBlock]);
        L3D_EFFECT_WORKROOT* block = rootBlocks_.back().get();
        // Room for the roots of all blocks, so handing a root back in _FreeRoot does not have to
        // grow the list.
        freeRoots_.reserve(rootBlocks_.size() * kRootBlock);
        for (uint32_t i = 0; i < kRootBlock; ++i) {
            block[i].user[0] = block[i].user[1] = 0;
            freeRoots_.push_back(&block[i]);
        }
    }
    L3D_EFFECT_WORKROOT* root = freeRoots_.back();
    freeRoots_.pop_back();

    root->data = data;
    if (owner) {
        // The owner's pose is copied even when the effect does not follow it. The pointer itself
        // is kept just for FOLLOW roots, and must then stay valid until ReleaseKey clears it or
        // the effect ends.
        root->ownerPosition = owner->position;
        root->ownerRotation = owner->rotation;
    } else {
        root->ownerPosition = D3DXVECTOR3(0, 0, 0);
        root->ownerRotation = D3DXQUATERNION(0, 0, 0, 1);
    }
    root->followOwner = (dataRoot->flags & L3D_EFFECT_ROOT_FOLLOW) ? owner : nullptr;
    root->trailA = trailA;
    root->trailB = trailB;
    LMat s, r, t, sr;
    D3DXMatrixScaling(&s, scale->x, scale->y, scale->z);
    D3DXMatrixRotationQuaternion(&r, rotation);
    D3DXMatrixTranslation(&t, position->x, position->y, position->z);
    D3DXMatrixMultiply(&sr, &s, &r);
    // Scale, then rotation, then translation, in D3DX row-vector order. With scale 2, a quarter
    // turn about z and translation (5, 0, 0), the point (1, 0, 0) goes to (2, 0, 0), (0, 2, 0) and
    // finally (5, 2, 0).
    D3DXMatrixMultiply(&root->playMatrix, &sr, &t);
    root->playScaleMatrix = s;
    root->playRotation = *rotation;
    root->user[0] = pair[0];
    root->user[1] = pair[1];
    root->delay = delay;
    root->pauseMode = 0;
    root->pauseCount = 0;
    root->life = life;
    root->dataRoot = dataRoot;
    root->runaway = 0;
    root->parts = nullptr;
    root->drawn = nullptr;
    if (!_InitPart(&root->rootPart, root, &dataRoot->rootPart, 0))
        lfmError("[L3DEffectManager::Play] なぜかルートパーツが初期化できなかった");

    root->prev = nullptr;
    root->next = active_;
    if (active_) active_->prev = root;
    active_ = root;
    root->keyIndex = -1;
    root->keyPrev = root->keyNext = nullptr;

    // ReleaseKey is what clears the owner and trail pointers, so a root that holds one must be
    // listed under its key. A root that needs no key plays on untouched when the key is released.
    const bool needKey =
        (dataRoot->flags & L3D_EFFECT_ROOT_NEEDKEY) || root->followOwner || trailA || trailB;
    if (!key || !needKey) return;
    uint32_t index = 0;
    while (index < keyCount_ && keys_[index].key != key) ++index;
    if (index == keyCount_) {
        if (keyCount_ >= kKeyLimit)
            lfmError("[L3DEffectManager::Play] キーリストの最大数に達しました");
        keys_.Reserve(keyCount_ + 1);
        keys_[keyCount_] = {key, nullptr};
        ++keyCount_;
    }
    L3D_EFFECT_KEY& entry = keys_[index];
    root->keyIndex = int32_t(index);
    root->keyNext = entry.first;
    if (entry.first) entry.first->keyPrev = root;
    entry.first = root;
}

// Parts are reused, so the state of the last use is overwritten here. A refused optional part
// returns false before it is linked, and the caller can put it straight back. The root part lives
// inside its root and stays out of the parts list.
bool L3DEffectManager::_InitPart(L3D_EFFECT_WORKPART* part, L3D_EFFECT_WORKROOT* root,
                                 const L3D_EFFECT_DATAPART* dataPart, int32_t drawBase) {
    if (part != &root->rootPart) {
        if ((dataPart->flags & L3D_EFFECT_OPTIONAL) && (options & 1)) return false;
        part->prev = nullptr;
        part->next = root->parts;
        if (root->parts) root->parts->prev = part;
        root->parts = part;
    } else {
        part->prev = part->next = nullptr;
    }
    part->drawPrev = part->drawNext = nullptr;
    part->root = root;
    part->dataPart = dataPart;
    part->cursor = 0;
    part->jumpFrame = -1;
    part->frame = -1;
    // Zeroing alone will not do: a zero quaternion is no rotation and a zero scale would flatten
    // the part, so both are set to identity, for the previous pose as well.
    std::memset(&part->motion, 0, sizeof part->motion);
    part->motion.rotation = part->motion.previousRotation = D3DXQUATERNION(0, 0, 0, 1);
    part->motion.scale = part->motion.previousScale = D3DXVECTOR3(1, 1, 1);
    part->tracker = nullptr;
    part->image = -1;
    part->model = 0;
    part->displayMode = 0;
    part->firstImage = part->lastImage = part->framesPerImage = part->imageCountdown = 0;
    part->drawBase = drawBase;
    // A part that starts others before showing anything hands on its own base.
    part->drawKey = drawBase;
    for (float& c : part->colour) c = 1.0f;
    for (float& c : part->finalColour) c = 1.0f;
    part->colourMode = 0;
    part->translation = D3DXVECTOR3(0, 0, 0);
    part->translationMatrix = Identity();
    part->translationMode = 0;
    part->scale = D3DXVECTOR3(1, 1, 1);
    part->scalingMatrix = Identity();
    part->scaleMode = 0;
    part->rotation = D3DXQUATERNION(0, 0, 0, 1);
    part->rotationMatrix = Identity();
    part->rotationMode = 0;
    part->localMatrix = part->parentMatrix = part->worldMatrix = Identity();
    part->localRotation = part->parentRotation = part->worldRotation = D3DXQUATERNION(0, 0, 0, 1);
    return true;
}

// Returns null when _InitPart leaves the part out, so callers must allow for that. A null root
// marks a part as free, which is what _FreePart tests.
L3D_EFFECT_WORKPART* L3DEffectManager::_AllocPart(L3D_EFFECT_WORKROOT* root,
                                                  const L3D_EFFECT_DATAPART* dataPart,
                                                  int32_t drawBase) {
    if (freeParts_.empty()) {
        partBlocks_.emplace_back(new L3D_EFFECT_WORKPART[kPartBlock]);
        L3D_EFFECT_WORKPART* block = partBlocks_.back().get();
        freeParts_.reserve(partBlocks_.size() * kPartBlock);
        for (uint32_t i = 0; i < kPartBlock; ++i) {
            block[i].root = nullptr;
            freeParts_.push_back(&block[i]);
        }
    }
    L3D_EFFECT_WORKPART* part = freeParts_.back();
    freeParts_.pop_back();
    if (!_InitPart(part, root, dataPart, drawBase)) {
        part->root = nullptr;
        freeParts_.push_back(part);
        return nullptr;
    }
    return part;
}

// The contents are whatever the last use left, or unset in a new block, so the caller must fill
// the tracker. _FreePart returns it to the pool.
L3D_EFFECT_TRACKER* L3DEffectManager::_AllocTracker() {
    if (freeTrackers_.empty()) {
        trackerBlocks_.emplace_back(new L3D_EFFECT_TRACKER[kTrackerBlock]);
        L3D_EFFECT_TRACKER* block = trackerBlocks_.back().get();
        freeTrackers_.reserve(trackerBlocks_.size() * kTrackerBlock);
        for (uint32_t i = 0; i < kTrackerBlock; ++i) freeTrackers_.push_back(&block[i]);
    }
    L3D_EFFECT_TRACKER* t = freeTrackers_.back();
    freeTrackers_.pop_back();
    return t;
}

// Keeps the root's drawn list in rising key order. A non-zero displayMode means the part is
// already linked, so it is taken out first, or left alone if its key is the same. The mode is not
// changed here; the caller has to set it.
void L3DEffectManager::_InsertDrawPart(L3D_EFFECT_WORKPART* part, int32_t key) {
    L3D_EFFECT_WORKROOT* root = part->root;
    if (part->displayMode != 0) {
        if (part->drawKey == key) return;
        if (part->drawPrev)
            part->drawPrev->drawNext = part->drawNext;
        else
            root->drawn = part->drawNext;
        if (part->drawNext) part->drawNext->drawPrev = part->drawPrev;
        part->drawPrev = part->drawNext = nullptr;
    }
    part->drawKey = key;
    L3D_EFFECT_WORKPART* before = root->drawn;
    L3D_EFFECT_WORKPART* after = nullptr;
    // Stops at the first key that is not lower, so a part goes in front of others with the same
    // key. Inserting 3 into 1, 3, 5 puts it between the 1 and the old 3.
    while (before && before->drawKey < key) {
        after = before;
        before = before->drawNext;
    }
    part->drawPrev = after;
    part->drawNext = before;
    if (after)
        after->drawNext = part;
    else
        root->drawn = part;
    if (before) before->drawPrev = part;
}

void L3DEffectManager::_FreePart(L3D_EFFECT_WORKPART* part) {
    L3D_EFFECT_WORKROOT* root = part->root;
    if (!root) return;
    // The part's address is its sound key, so it is released before the pool can give that address
    // to another part.
    if (se_) se_->ReleaseKey(part);
    if (part->displayMode != 0) {
        if (part->drawPrev)
            part->drawPrev->drawNext = part->drawNext;
        else
            root->drawn = part->drawNext;
        if (part->drawNext) part->drawNext->drawPrev = part->drawPrev;
        part->drawPrev = part->drawNext = nullptr;
        part->displayMode = 0;
    }
    if (part->tracker) {
        freeTrackers_.push_back(part->tracker);
        part->tracker = nullptr;
    }
    if (part != &root->rootPart) {
        if (part->prev)
            part->prev->next = part->next;
        else
            root->parts = part->next;
        if (part->next) part->next->prev = part->prev;
        part->prev = part->next = nullptr;
        freeParts_.push_back(part);
    }
    part->root = nullptr;
}

// Takes the root out of its key chain and the active list, then frees its parts. The root is still
// readable after it enters the free list, as nothing takes from that list in between.
void L3DEffectManager::_FreeRoot(L3D_EFFECT_WORKROOT* root) {
    if (root->keyIndex != -1) {
        const uint32_t index = uint32_t(root->keyIndex);
        L3D_EFFECT_KEY& entry = keys_[index];
        if (root->keyPrev)
            root->keyPrev->keyNext = root->keyNext;
        else
            entry.first = root->keyNext;
        if (root->keyNext) root->keyNext->keyPrev = root->keyPrev;
        root->keyPrev = root->keyNext = nullptr;
        root->keyIndex = -1;
        // The key array has no gaps: the last entry moves into an emptied one, and the roots of
        // the moved chain get the new index first. With three keys, emptying entry 0 moves entry 2
        // there, sets keyIndex to 0 in its roots and leaves two.
        if (!entry.first) {
            const uint32_t last = keyCount_ - 1;
            if (index != last) {
                for (L3D_EFFECT_WORKROOT* r = keys_[last].first; r; r = r->keyNext)
                    r->keyIndex = int32_t(index);
                keys_[index] = keys_[last];
            }
            keys_[last] = {};
            --keyCount_;
        }
    }
    if (root->prev)
        root->prev->next = root->next;
    else
        active_ = root->next;
    if (root->next) root->next->prev = root->prev;
    root->prev = root->next = nullptr;
    freeRoots_.push_back(root);
    while (root->parts) _FreePart(root->parts);
    _FreePart(&root->rootPart);
}

// Cuts the effects of a key off from their owner by clearing the pointers they hold into it. Roots
// with KEYSTOP end here; others lose the parts marked KEYSTOP and play on. An unknown key does
// nothing.
void L3DEffectManager::ReleaseKey(const void* key) {
    uint32_t index = 0;
    while (index < keyCount_ && keys_[index].key != key) ++index;
    if (index == keyCount_) return;
    L3D_EFFECT_WORKROOT* root = keys_[index].first;
    while (root) {
        // Read before the root is freed, because _FreeRoot clears keyNext.
        L3D_EFFECT_WORKROOT* next = root->keyNext;
        root->followOwner = nullptr;
        root->trailA = root->trailB = nullptr;
        if (root->dataRoot->flags & L3D_EFFECT_ROOT_KEYSTOP) {
            // May move the last key entry into this one; `next` stays in
            // the same chain either way.
            _FreeRoot(root);
        } else {
            for (L3D_EFFECT_WORKPART* p = root->parts; p;) {
                L3D_EFFECT_WORKPART* n = p->next;
                if (p->dataPart->flags & L3D_EFFECT_PART_KEYSTOP) _FreePart(p);
                p = n;
            }
        }
        root = next;
    }
}
