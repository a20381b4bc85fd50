// The per-frame task of the playing effects, the event interpreter of a part
// step, and the per-frame animation, transforms and trails of a part.
#include "base/FrameProfile.h"
#include "base/lfmMessage.h"
#include "l3d/effect/L3DEffectManager.h"

#include <cstring>

namespace {

// Reads three consecutive float operands, so Vec(e, 3) takes operands 3, 4 and 5. Many events keep
// a base vector at 0 and its random range at 3.
D3DXVECTOR3 Vec(const L3D_EFFECT_EVENT& e, uint32_t first) {
    return D3DXVECTOR3(e.F(first), e.F(first + 1), e.F(first + 2));
}

}  // namespace

// Marks the root as stuck and logs it once; later calls for the same root return at once. It frees
// nothing, because _TaskPart calls for this root are still on the stack. They unwind on the flag,
// and Task frees the root afterwards.
void L3DEffectManager::_Runaway(L3D_EFFECT_WORKROOT* root, const char* what) {
    if (root->runaway) return;
    root->runaway = 1;
    // The pointer difference gives the index of this effect within its data file's root array.
    const int32_t number = int32_t(root->dataRoot - root->data->roots.get());
    lfmLog(0, "[L3DEffectManager::_TaskPart] \"%s\" のエフェクト%dの%sが終わらないので停止しました",
           static_cast<const char*>(root->data->name), number, what);
}

// Steps each active root once per frame: pause, owner transform, life, delay, then the root part,
// then the other parts. The root part has to go first, because parts that follow it read its world
// matrix in _UpdatePart.
void L3DEffectManager::Task() {
    const frame_detail::FrameShareScope share(frame_detail::FrameShare::Effects);
    for (L3D_EFFECT_WORKROOT* root = active_; root;) {
        // The successor is read before any work, since _FreeRoot may take this root out of the
        // list during the pass.
        L3D_EFFECT_WORKROOT* next = root->next;
        // A count of 3 covers three frames, and the fourth clears the mode and runs normally.
        // Without the HOLD bit the count still falls but the effect keeps playing. A held root
        // skips everything below, so its life and delay stand still too.
        if (root->pauseMode) {
            if (root->pauseCount == 0) {
                root->pauseMode = 0;
            } else {
                --root->pauseCount;
                if (root->pauseMode & L3D_EFFECT_PAUSE_HOLD) {
                    root = next;
                    continue;
                }
            }
        }
        if (root->followOwner) {
            root->ownerPosition = root->followOwner->position;
            root->ownerRotation = root->followOwner->rotation;
        }
        // A life of -1 never expires. Otherwise the root gets that many frames and is freed on the
        // next one: with life 2, two frames pass and the third frees it. Frames spent in the delay
        // below count against the life.
        if (root->life != -1) {
            if (root->life == 0) {
                _FreeRoot(root);
                root = next;
                continue;
            }
            --root->life;
        }
        if (root->delay > 0) {
            --root->delay;
            root = next;
            continue;
        }
        // Both counters are reset here, once per root and frame, so the start budget is shared by
        // all parts of this root rather than given to each part.
        nestDepth_ = 0;
        nestedStarts_ = 0;
        // True means the root part was freed, which ends the whole effect whatever other parts are
        // still running. A runaway returns false instead, skips the loop below and is freed after
        // it.
        if (_TaskPart(&root->rootPart)) {
            _FreeRoot(root);
            root = next;
            continue;
        }
        for (L3D_EFFECT_WORKPART* p = root->parts; p && !root->runaway;) {
            // Taken before the step because _TaskPart can free p.
            L3D_EFFECT_WORKPART* n = p->next;
            _TaskPart(p);
            p = n;
        }
        if (root->runaway) _FreeRoot(root);
        root = next;
    }
}

// Advances a part by one frame and runs every event that is due. Returns true if the part was
// freed, in which case the caller must not touch it again. Returns false after a normal update or
// when the root has run away; in the runaway case _UpdatePart is skipped.
bool L3DEffectManager::_TaskPart(L3D_EFFECT_WORKPART* part) {
    L3D_EFFECT_WORKROOT* root = part->root;
    const L3D_EFFECT_DATAPART* dp = part->dataPart;
    // Finds the first event at or after a frame; this relies on events being sorted by frame. With
    // event frames 0, 0, 5, 9, seek(5) gives 2, seek(6) gives 3, and seek(10) gives 4, the end,
    // which frees the part.
    auto seek = [dp](int32_t frame) {
        uint32_t c = 0;
        while (c < dp->eventCount && dp->events[c].frame < frame) ++c;
        return c;
    };
    // A pending jump replaces the normal advance, so the target frame itself is played, including
    // its events. -1 means no jump is pending.
    if (part->jumpFrame >= 0) {
        part->frame = part->jumpFrame;
        part->jumpFrame = -1;
        part->cursor = seek(part->frame);
    } else {
        ++part->frame;
    }
    bool dirty = false;
    // A jump of the part to itself that runs more often in one step than the
    // part has events repeats a state: the events loop without end.
    uint32_t selfJumps = 0;
    const uint32_t partCount = root->dataRoot->partCount;
    for (;;) {
        // Tested on every pass because a part started from event 2 may have set the flag in its
        // own nested step.
        if (root->runaway) return false;
        // A part lives only while events remain. If its last event is at frame 30, that event runs
        // on frame 30 and the part is then freed without an update, so frame 29 is the last one
        // animated.
        if (part->cursor >= dp->eventCount) {
            _FreePart(part);
            return true;
        }
        const L3D_EFFECT_EVENT& e = dp->events[part->cursor];
        if (e.frame > part->frame) {
            _UpdatePart(part, dirty);
            return false;
        }
        // Moved on before the event runs, so that a self-jump can overwrite the cursor. Advancing
        // afterwards would skip the first event at the jump target.
        ++part->cursor;
        switch (e.kind) {
            case 0: _FreePart(part); return true;
            case 1: {
                const int32_t target = e.I(1);
                // Target -2 is the root part, -1 this part, and 0 or more a part number. Only -1
                // acts immediately, within this loop. The others set jumpFrame, which the target
                // picks up at its next step.
                if (target == -2) {
                    root->rootPart.jumpFrame = e.I(0);
                } else if (target == -1) {
                    if (++selfJumps > dp->eventCount) {
                        _Runaway(root, "ジャンプ");
                        return false;
                    }
                    part->frame = e.I(0);
                    part->cursor = seek(part->frame);
                } else if (target >= 0 && uint32_t(target) < partCount) {
                    const L3D_EFFECT_DATAPART* wanted = &root->dataRoot->parts[uint32_t(target)];
                    // The same part data may have been started several times, so every running
                    // copy receives the jump.
                    for (L3D_EFFECT_WORKPART* p = root->parts; p; p = p->next)
                        if (p->dataPart == wanted) p->jumpFrame = e.I(0);
                } else {
                    lfmError("[L3DEffectManager::_TaskPart] パーツ番号が範囲外(%d/%d)", target,
                             int32_t(partCount));
                }
                break;
            }
            case 2: {
                const int32_t number = e.I(0);
                if (number < 0 || uint32_t(number) >= partCount)
                    lfmError("[L3DEffectManager::_TaskPart] パーツ番号が範囲外(%d/%d)", number,
                             int32_t(partCount));
                L3D_EFFECT_WORKPART* fresh =
                    _AllocPart(root, &root->dataRoot->parts[uint32_t(number)], part->drawKey);
                // A part started by the root part is not stepped here, as Task walks root->parts
                // right after the root part. One started by another part gets its first step now,
                // recursively. The depth limit bounds the call stack, and the start limit bounds
                // the total per root and frame. A null result is skipped.
                if (fresh && part != &root->rootPart) {
                    if (nestDepth_ >= kL3dEffectNestLimit ||
                        ++nestedStarts_ > kL3dEffectStartLimit) {
                        _Runaway(root, "パーツ起動");
                        return false;
                    }
                    ++nestDepth_;
                    _TaskPart(fresh);
                    --nestDepth_;
                }
                break;
            }
            case 3:
                _InsertDrawPart(part, part->drawBase + e.I(2));
                part->image = e.I(0);
                part->model = e.I(1);
                part->displayMode = 1;
                dirty = true;
                break;
            // Kinds 4 and 5 share one operand layout: 4 plays the images in sequence, 5 picks them
            // at random. Neither sets dirty, because the zero countdown makes _UpdatePart choose
            // an image, and set it, in this same step.
            case 4:
            case 5:
                _InsertDrawPart(part, part->drawBase + e.I(4));
                part->firstImage = e.I(0);
                part->lastImage = e.I(1);
                part->framesPerImage = e.I(2);
                part->model = e.I(3);
                part->imageCountdown = 0;
                if (e.kind == 4) {
                    // Starts one below the first image because _UpdatePart increments before
                    // showing. With images 4 to 6 and 3 frames each, 4 and 5 show for three
                    // updates each, then 6 stays.
                    part->image = e.I(0) - 1;
                    part->displayMode = 2;
                } else {
                    part->displayMode = 3;
                }
                break;
            case 6:
                _InsertDrawPart(part, part->drawBase + e.I(3));
                part->image = renderer_->GetRandom().GetRange(e.I(0), e.I(1));
                part->model = e.I(2);
                part->displayMode = 1;
                dirty = true;
                break;
            case 7:
                // Freezes the current image. A part with mode 0 stays at 0, so this event cannot
                // turn its display on.
                if (part->displayMode != 0) part->displayMode = 1;
                break;
            case 8:
                for (uint32_t i = 0; i < 4; ++i) part->colour[i] = e.F(i);
                part->colourMode = 0;
                dirty = true;
                break;
            case 9:
                for (uint32_t i = 0; i < 4; ++i) part->colourVelocity[i] = e.F(i);
                part->colourMode = 1;
                break;
            // In mode 2 colourVelocity holds the base value, not a speed; each roll gives base +
            // _F() * range. Translation and scale reuse their velocity fields the same way. The
            // zero countdown makes the first roll happen in this step's update.
            case 10:
                for (uint32_t i = 0; i < 4; ++i) {
                    part->colourVelocity[i] = e.F(i);
                    part->colourRange[i] = e.F(4 + i);
                }
                part->colourInterval = e.I(8);
                part->colourCountdown = 0;
                part->colourMode = 2;
                break;
            case 11:
                for (uint32_t i = 0; i < 4; ++i) part->colour[i] = e.F(i) + _F() * e.F(4 + i);
                part->colourMode = 0;
                dirty = true;
                break;
            case 12: part->colourMode = 0; break;
            case 13:
                part->translation = Vec(e, 0);
                part->translationMode = 0;
                // The matrix must be rebuilt here, because _UpdatePart does so only when an
                // animation mode moved the part, and mode 0 never does. The scale and rotation
                // events that set a value directly do the same.
                D3DXMatrixTranslation(&part->translationMatrix, part->translation.x,
                                      part->translation.y, part->translation.z);
                break;
            case 14:
                part->translationVelocity = Vec(e, 0);
                part->translationMode = 1;
                break;
            case 15:
                part->translationVelocity = Vec(e, 0);
                part->translationRange = Vec(e, 3);
                part->translationInterval = e.I(6);
                part->translationCountdown = 0;
                part->translationMode = 2;
                break;
            case 16: {
                // Separate locals fix the order of the _F() calls as x, y, z. As constructor
                // arguments their order would be unspecified in C++, and the same sequence of
                // values could land on different axes.
                const float x = e.F(0) + _F() * e.F(3);
                const float y = e.F(1) + _F() * e.F(4);
                const float z = e.F(2) + _F() * e.F(5);
                part->translation = D3DXVECTOR3(x, y, z);
                part->translationMode = 0;
                D3DXMatrixTranslation(&part->translationMatrix, x, y, z);
                break;
            }
            case 17: part->translationMode = 0; break;
            case 18:
                part->scale = Vec(e, 0);
                part->scaleMode = 0;
                D3DXMatrixScaling(&part->scalingMatrix, part->scale.x, part->scale.y,
                                  part->scale.z);
                break;
            case 19:
                part->scaleVelocity = Vec(e, 0);
                part->scaleMode = 1;
                break;
            case 20:
                part->scaleVelocity = Vec(e, 0);
                part->scaleRange = Vec(e, 3);
                part->scaleInterval = e.I(6);
                part->scaleCountdown = 0;
                part->scaleMode = 2;
                break;
            case 21: {
                const float x = e.F(0) + _F() * e.F(3);
                const float y = e.F(1) + _F() * e.F(4);
                const float z = e.F(2) + _F() * e.F(5);
                part->scale = D3DXVECTOR3(x, y, z);
                part->scaleMode = 0;
                D3DXMatrixScaling(&part->scalingMatrix, x, y, z);
                break;
            }
            case 22: part->scaleMode = 0; break;
            // Adds a turn to the current rotation instead of replacing it. D3DX applies the first
            // quaternion first, so the new turn acts in the part's own axes. rotationMode is left
            // alone, so a running spin continues, unlike events 13 and 18, which stop their
            // animation.
            case 23: {
                const D3DXQUATERNION q(e.F(0), e.F(1), e.F(2), e.F(3));
                D3DXQUATERNION r;
                D3DXQuaternionMultiply(&r, &q, &part->rotation);
                part->rotation = r;
                D3DXMatrixRotationQuaternion(&part->rotationMatrix, &part->rotation);
                break;
            }
            case 24:
                part->angularVelocity = D3DXQUATERNION(e.F(0), e.F(1), e.F(2), e.F(3));
                part->rotationMode = 1;
                break;
            case 25:
                part->axisBase = Vec(e, 0);
                part->axisRange = Vec(e, 3);
                part->angleBase = e.F(6);
                part->angleRange = e.F(7);
                part->rotationInterval = e.I(8);
                part->rotationCountdown = 0;
                part->rotationMode = 2;
                break;
            case 26:
            // Both kinds roll one axis and angle. Kind 26 applies the turn once; kind 32 stores it
            // as the turn repeated at every update.
            case 32: {
                const float x = e.F(0) + _F() * e.F(3);
                const float y = e.F(1) + _F() * e.F(4);
                const float z = e.F(2) + _F() * e.F(5);
                const float angle = e.F(6) + _F() * e.F(7);
                const D3DXVECTOR3 axis(x, y, z);
                D3DXQUATERNION q;
                D3DXQuaternionRotationAxis(&q, &axis, angle);
                if (e.kind == 26) {
                    D3DXQUATERNION r;
                    D3DXQuaternionMultiply(&r, &q, &part->rotation);
                    part->rotation = r;
                    D3DXMatrixRotationQuaternion(&part->rotationMatrix, &part->rotation);
                } else {
                    part->angularVelocity = q;
                    part->rotationMode = 1;
                }
                break;
            }
            case 27: part->rotationMode = 0; break;
            case 28:
                // A group number outside the list is passed on as null. The motion state handed
                // over still holds the previous step's values, since events run before _UpdatePart
                // refreshes it.
                if (soundOff == 0 && se_) {
                    const L3D_SEGROUPLIST& list = root->data->seGroups;
                    const int32_t g = e.I(0);
                    LSeManager::_GROUPINFO* group =
                        (g >= 0 && uint32_t(g) < list.count) ? list.groups[uint32_t(g)] : nullptr;
                    se_->Play(group, &part->motion, e.w[1], part);
                }
                break;
            case 29:
                for (uint32_t i = 0; i < 4; ++i)
                    part->colourVelocity[i] = e.F(i) + _F() * e.F(4 + i);
                part->colourMode = 1;
                break;
            case 30: {
                const float x = e.F(0) + _F() * e.F(3);
                const float y = e.F(1) + _F() * e.F(4);
                const float z = e.F(2) + _F() * e.F(5);
                part->translationVelocity = D3DXVECTOR3(x, y, z);
                part->translationMode = 1;
                break;
            }
            case 31: {
                const float x = e.F(0) + _F() * e.F(3);
                const float y = e.F(1) + _F() * e.F(4);
                const float z = e.F(2) + _F() * e.F(5);
                part->scaleVelocity = D3DXVECTOR3(x, y, z);
                part->scaleMode = 1;
                break;
            }
            // Only two values are supplied: the first serves x and y, the second z. Mode 3 then
            // rolls x and y together, where mode 2 would roll them apart and distort the
            // cross-section.
            case 33:
                part->scaleVelocity = D3DXVECTOR3(e.F(0), e.F(0), e.F(1));
                part->scaleRange = D3DXVECTOR3(e.F(2), e.F(2), e.F(3));
                part->scaleInterval = e.I(4);
                part->scaleCountdown = 0;
                part->scaleMode = 3;
                break;
            case 34:
            case 35: {
                const float s = e.F(0) + _F() * e.F(2);
                const float z = e.F(1) + _F() * e.F(3);
                if (e.kind == 34) {
                    part->scale = D3DXVECTOR3(s, s, z);
                    part->scaleMode = 0;
                    D3DXMatrixScaling(&part->scalingMatrix, s, s, z);
                } else {
                    part->scaleVelocity = D3DXVECTOR3(s, s, z);
                    part->scaleMode = 1;
                }
                break;
            }
            case 36:
                part->scaleVelocity = D3DXVECTOR3(e.F(0), e.F(0), e.F(0));
                part->scaleRange = D3DXVECTOR3(e.F(1), e.F(1), e.F(1));
                part->scaleInterval = e.I(2);
                part->scaleCountdown = 0;
                part->scaleMode = 4;
                break;
            case 37:
            case 38: {
                const float s = e.F(0) + _F() * e.F(1);
                if (e.kind == 37) {
                    part->scale = D3DXVECTOR3(s, s, s);
                    part->scaleMode = 0;
                    D3DXMatrixScaling(&part->scalingMatrix, s, s, s);
                } else {
                    part->scaleVelocity = D3DXVECTOR3(s, s, s);
                    part->scaleMode = 1;
                }
                break;
            }
            case 39: {
                // An existing tracker is reused, and resetting sampleCount drops its old trail. A
                // length below 1 gives an inverse of 0, which avoids the division by zero.
                if (!part->tracker) part->tracker = _AllocTracker();
                L3D_EFFECT_TRACKER& t = *part->tracker;
                t.countdown = 1;
                t.length = e.I(0);
                t.inverseLength = e.I(0) >= 1 ? 1.0f / float(e.I(0)) : 0.0f;
                t.interval = e.I(1);
                t.sampleCount = 0;
                break;
            }
            default:
                lfmError("[L3DEffectManager::_TaskPart] 実装されていないイベント(%d)",
                         int32_t(e.kind));
        }
    }
}

// Animates one frame after the events have run. Each channel changes its value and rebuilds its
// matrix only if it moved; local, parent and world transforms follow in that order, since each
// needs the one before. dirty says the image or tint changed, so the final colour needs
// recomputing.
void L3DEffectManager::_UpdatePart(L3D_EFFECT_WORKPART* part, bool dirty) {
    L3D_EFFECT_WORKROOT* root = part->root;
    vosk::DRandom& random = renderer_->GetRandom();

    // 1. Image.
    if (part->displayMode == 2) {
        // Countdowns are reduced before the test, so a period of 3 fires every third update, while
        // 0 and 1 both fire on every update. The other interval modes below work alike.
        if (--part->imageCountdown <= 0) {
            part->imageCountdown = part->framesPerImage;
            ++part->image;
            if (part->image == part->lastImage) part->displayMode = 1;
            dirty = true;
        }
    } else if (part->displayMode == 3) {
        if (--part->imageCountdown <= 0) {
            part->imageCountdown = part->framesPerImage;
            part->image = random.GetRange(part->firstImage, part->lastImage);
            dirty = true;
        }
    }

    // 2. Colour.
    if (part->colourMode == 1) {
        for (uint32_t i = 0; i < 4; ++i) {
            float c = part->colour[i] + part->colourVelocity[i];
            // Only this fading mode clamps: 0.9 with a velocity of 0.2 stops at 1.0. Colours set
            // or rolled directly are used as they come.
            c = c < 0.0f ? 0.0f : (c > 1.0f ? 1.0f : c);
            part->colour[i] = c;
        }
        dirty = true;
    } else if (part->colourMode == 2) {
        if (--part->colourCountdown <= 0) {
            part->colourCountdown = part->colourInterval;
            for (uint32_t i = 0; i < 4; ++i)
                part->colour[i] = part->colourVelocity[i] + _F() * part->colourRange[i];
            dirty = true;
        }
    }

    // 3. Translation.
    bool moved = false;
    if (part->translationMode == 1) {
        part->translation += part->translationVelocity;
        moved = true;
    } else if (part->translationMode == 2) {
        if (--part->translationCountdown <= 0) {
            part->translationCountdown = part->translationInterval;
            const float x = part->translationVelocity.x + _F() * part->translationRange.x;
            const float y = part->translationVelocity.y + _F() * part->translationRange.y;
            const float z = part->translationVelocity.z + _F() * part->translationRange.z;
            part->translation = D3DXVECTOR3(x, y, z);
            moved = true;
        }
    }
    if (moved)
        D3DXMatrixTranslation(&part->translationMatrix, part->translation.x, part->translation.y,
                              part->translation.z);

    // 4. Scale.
    bool scaled = false;
    if (part->scaleMode == 1) {
        part->scale += part->scaleVelocity;
        scaled = true;
    } else if (part->scaleMode >= 2 && part->scaleMode <= 4) {
        if (--part->scaleCountdown <= 0) {
            part->scaleCountdown = part->scaleInterval;
            // In modes 2 to 4 these are the base and range of a roll that replaces the scale. Mode
            // 2 rolls each axis, 3 rolls x and y together, and 4 uses one roll for all axes.
            const D3DXVECTOR3& b = part->scaleVelocity;
            const D3DXVECTOR3& r = part->scaleRange;
            if (part->scaleMode == 2) {
                const float x = b.x + _F() * r.x;
                const float y = b.y + _F() * r.y;
                const float z = b.z + _F() * r.z;
                part->scale = D3DXVECTOR3(x, y, z);
            } else if (part->scaleMode == 3) {
                const float s = b.x + _F() * r.x;
                const float z = b.z + _F() * r.z;
                part->scale = D3DXVECTOR3(s, s, z);
            } else {
                const float s = b.x + _F() * r.x;
                part->scale = D3DXVECTOR3(s, s, s);
            }
            scaled = true;
        }
    }
    if (scaled)
        D3DXMatrixScaling(&part->scalingMatrix, part->scale.x, part->scale.y, part->scale.z);

    // 5. Rotation.
    bool turned = false;
    if (part->rotationMode == 1) {
        D3DXQUATERNION r;
        D3DXQuaternionMultiply(&r, &part->angularVelocity, &part->rotation);
        part->rotation = r;
        turned = true;
    } else if (part->rotationMode == 2) {
        // Unlike the random translation and scale modes, each roll here is added to the rotation
        // so far. The values are drawn as angle, z, y, x, while event 26 draws x, y, z, angle.
        if (--part->rotationCountdown <= 0) {
            part->rotationCountdown = part->rotationInterval;
            const float angle = part->angleBase + _F() * part->angleRange;
            const float z = part->axisBase.z + _F() * part->axisRange.z;
            const float y = part->axisBase.y + _F() * part->axisRange.y;
            const float x = part->axisBase.x + _F() * part->axisRange.x;
            const D3DXVECTOR3 axis(x, y, z);
            D3DXQUATERNION q, r;
            D3DXQuaternionRotationAxis(&q, &axis, angle);
            D3DXQuaternionMultiply(&r, &q, &part->rotation);
            part->rotation = r;
            turned = true;
        }
    }
    if (turned) D3DXMatrixRotationQuaternion(&part->rotationMatrix, &part->rotation);

    // 6. Local transform.
    LMat sr;
    // D3DX multiplies row vectors, so this scales first, then rotates, then moves. Another order
    // would shear the part or swing its offset around the origin.
    D3DXMatrixMultiply(&sr, &part->scalingMatrix, &part->rotationMatrix);
    D3DXMatrixMultiply(&part->localMatrix, &sr, &part->translationMatrix);
    part->localRotation = part->rotation;

    // 7. Parent transform.
    L3D_EFFECT_WORKPART& rootPart = root->rootPart;
    if (part == &rootPart) {
        // With the follow flag the owner's transform is taken at each update. Without it, it is
        // taken at frame 0 only, so the effect stays where it started. A jump back to frame 0
        // takes it again.
        if ((root->dataRoot->flags & L3D_EFFECT_ROOT_FOLLOW) || part->frame == 0) {
            LMat r, t, pr;
            D3DXMatrixRotationQuaternion(&r, &root->ownerRotation);
            D3DXMatrixTranslation(&t, root->ownerPosition.x, root->ownerPosition.y,
                                  root->ownerPosition.z);
            D3DXMatrixMultiply(&pr, &root->playMatrix, &r);
            D3DXMatrixMultiply(&part->parentMatrix, &pr, &t);
            D3DXQuaternionMultiply(&part->parentRotation, &root->playRotation,
                                   &root->ownerRotation);
        }
    } else if (part->dataPart->flags & L3D_EFFECT_PART_FOLLOW) {
        part->parentMatrix = rootPart.worldMatrix;
        part->parentRotation = rootPart.worldRotation;
    } else if (part->frame == 0) {
        part->parentMatrix = rootPart.parentMatrix;
        part->parentRotation = rootPart.parentRotation;
    }

    // 8. World.
    D3DXMatrixMultiply(&part->worldMatrix, &part->localMatrix, &part->parentMatrix);
    D3DXQuaternionMultiply(&part->worldRotation, &part->localRotation, &part->parentRotation);

    // 9. Motion state.
    const D3DXVECTOR3 origin(0, 0, 0);
    D3DXVECTOR3 p;
    D3DXVec3TransformCoord(&p, &origin, &part->worldMatrix);
    L3D_MOTIONSTATE& m = part->motion;
    // At frame 0 there is no earlier position to compare with, so velocity is zero and previous
    // equals current. Later velocities are distances per update, not per second.
    if (part->frame == 0) {
        m.previousPosition = m.position = p;
        m.velocity = D3DXVECTOR3(0, 0, 0);
        m.previousRotation = m.rotation = part->worldRotation;
    } else {
        m.previousPosition = m.position;
        m.position = p;
        m.velocity = m.position - m.previousPosition;
        m.previousRotation = m.rotation;
        m.rotation = part->worldRotation;
    }

    // 10. Final colour.
    if (dirty) {
        if (part->image < 0 || uint32_t(part->image) >= imageCount_)
            lfmError("[L3DEffectManager::_TaskPart] img番号が不正(%d/%d)", part->image,
                     int32_t(imageCount_));
        const L3D_EFFECT_IMAGE& img = images_[uint32_t(part->image)];
        // The image's own colour is multiplied by the part's tint, so 0.5 and 0.5 give 0.25.
        for (uint32_t i = 0; i < 4; ++i) part->finalColour[i] = img.colour[i] * part->colour[i];
    }

    // 11. Trail.
    if (L3D_EFFECT_TRACKER* t = part->tracker) {
        // Samples are collected only while the part is displayed with model -5. Clearing them
        // otherwise keeps a later trail from joining onto old points.
        if (part->displayMode == 0 || part->model != -5) {
            t->sampleCount = 0;
            return;
        }
        // An empty trail takes a sample at once, whatever the countdown says. The interval
        // restarts even if the root has no trail points to read.
        if (--t->countdown <= 0 || t->sampleCount == 0) {
            t->countdown = t->interval;
            if (root->trailA && root->trailB) {
                // Index 0 is the oldest sample. When the array is full it is dropped to make room;
                // memmove is needed because the ranges overlap.
                if (t->sampleCount == kL3dTrailSamples) {
                    std::memmove(&t->samples[0], &t->samples[1],
                                 sizeof(L3D_EFFECT_TRAILSAMPLE) * (kL3dTrailSamples - 1));
                    t->sampleCount = kL3dTrailSamples - 1;
                }
                t->samples[t->sampleCount++] = {t->length, *root->trailA, *root->trailB};
            }
        }
        if (t->sampleCount) {
            // The newest sample does not age until another follows it. With length 2, an older
            // sample goes 1, 0, -1 and is removed on the third update. Samples begin ageing on
            // different updates with the same starting life, so at most one expires at a time and
            // checking the front is enough.
            for (uint32_t i = 0; i + 1 < t->sampleCount; ++i) --t->samples[i].life;
            if (t->samples[0].life < 0) {
                std::memmove(&t->samples[0], &t->samples[1],
                             sizeof(L3D_EFFECT_TRAILSAMPLE) * (t->sampleCount - 1));
                --t->sampleCount;
            }
        }
    }
}
