/*
 * Flies small models from a burst point to one of two players and changes that player's parameters
 * when they arrive. define reads a script table and fills one pool of pieces per player; spawn
 * takes the next free slot, update moves the pieces through scatter, hover and homing, and arrive
 * applies the changes and frees the slot. The live pieces of a pool fill slots 0 to live - 1, and
 * the other methods rely on this. Flight never reads the model, so a battle without a renderer
 * moves its pieces the same way.
 */
#include "battle/qzScoretipTable.h"

#include <cmath>

#include "battle/qzEngine.h"
#include "battle/qzPlayer.h"
#include "battle/qzSystemApi.h"
#include "base/FrameProfile.h"
#include "l3d/model/L3DAnimInstance.h"
#include "l3d/render/L3DRenderer.h"
#include "platform/morPath.h"
#include "script/ScriptObject.h"

namespace qz {

namespace {

constexpr uint32_t kPathCapacity = 264;

// The effect sink is keyed by the instance's address, so this has to run while the instance still
// exists. Pieces without a model and instances without a sink are passed over.
void releaseKey(ScoretipPiece& piece) {
    L3DObjectInstance* inst = piece.model.instance.get();
    if (!inst) return;
    if (L3DObjectEffectSink* fx = inst->GetEffectSink()) fx->ReleaseKey(inst);
}

void startNormal(Da3dObject& model) {
    if (model.instance) model.instance->SetAnim(model.instance->CreateAnim("normal"), true);
}

float length3(const float v[3]) {
    return std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
}

}  // namespace

// clear ends in setDefineCount(0), so the effect keys are released before the pools are destroyed.
ScoretipTable::~ScoretipTable() {
    clear();
}

// clearPieces comes first because releaseKey needs the instances, which go with the defines. The
// old defines are dropped even when the count stays the same, so a script sets the count before it
// fills any define.
void ScoretipTable::setDefineCount(int32_t count) {
    clearPieces();
    defines.clear();
    defines.resize(static_cast<size_t>(count < 0 ? 0 : count));
}

// Keeps the pools and their models: with live at 0 the slots are free again and spawn reuses them
// without loading.
void ScoretipTable::clearPieces() {
    for (ScoretipDefine& d : defines)
        for (int t = 0; t < 2; ++t) {
            for (int32_t k = 0; k < d.live[t]; ++k) releaseKey(d.pieces[t][static_cast<size_t>(k)]);
            d.live[t] = 0;
        }
}

void ScoretipTable::define(int32_t index, const ScriptObject& desc) {
    if (index < 0 || index >= defineCount()) return;
    ScoretipDefine& d = defines[static_cast<size_t>(index)];
    for (int t = 0; t < 2; ++t) {
        // A define can be replaced while its pieces are in flight; they vanish here without
        // notifying, and their keys must be released before the pool is emptied.
        for (int32_t k = 0; k < d.live[t]; ++k) releaseKey(d.pieces[t][static_cast<size_t>(k)]);
        d.pieces[t].clear();
    }
    // The fresh value has capacity 0, so a return before capacity is set leaves a define that
    // spawn refuses. Its built-in end pair is removed next, because the script's pairs must stand
    // in front of the end pair.
    d = ScoretipDefine{};
    d.notify.clear();
    const bool table = desc.type() == OT_TABLE || desc.type() == OT_INSTANCE;
    if (table && desc.hasSlot(u"notifyPlayers")) {
        const ScriptObject pairs = desc.getSlot(u"notifyPlayers");
        const int32_t n = pairs.type() == OT_ARRAY ? pairs.getSize() : 0;
        // Reads two numbers at a time and ignores an unpaired last one: [3, 10, 5, -20, 7] gives
        // (3, 10) and (5, -20).
        for (int32_t i = 0; i + 1 < n; i += 2) {
            const int32_t param = pairs.getIntAt(i);
            if (param == -1) break;
            d.notify.emplace_back(param, pairs.getIntAt(i + 1));
        }
    }
    d.notify.emplace_back(-1, 0);
    if (!table) return;
    const ScriptObject step0 = desc.getSlot(u"step0");
    // A missing step leaves its values at 0. Scatter and hover then still last one update each,
    // because step tests the span after counting the current frame.
    if (step0.type() == OT_TABLE) {
        d.scatterSpan = step0.getSlotInt(u"span");
        d.scatterSpeed = step0.getSlotFloat(u"speed");
        d.yMin = step0.getSlotFloat(u"yMin");
        d.yRange = step0.getSlotFloat(u"yMax") - d.yMin;
    }
    const ScriptObject step1 = desc.getSlot(u"step1");
    if (step1.type() == OT_TABLE) d.hoverSpan = step1.getSlotInt(u"span");
    const ScriptObject step2 = desc.getSlot(u"step2");
    if (step2.type() == OT_TABLE) d.homingSpeed = step2.getSlotFloat(u"speed");
    const int32_t count = desc.getSlotInt(u"count");
    if (count <= 0) return;
    d.capacity = count;
    // Both pools get the full count, so a count of 20 makes 40 pieces, 20 per player.
    for (int t = 0; t < 2; ++t) d.pieces[t].resize(static_cast<size_t>(count));
    // The models serve only the drawing: without a renderer the pieces fly without them.
    if (!battleRenderer(engine->system)) return;
    // The geometry is loaded once, into this piece; the loop below shares it with the others and
    // therefore skips this one.
    ScoretipPiece& first = d.pieces[0][0];
    char16_t path[kPathCapacity] = {};
    morPathGetAbsolute(engine->systemDir, path, kPathCapacity, desc.getSlotString(u"geometryName"));
    first.model.load(path, engine->system, nullptr);
    startNormal(first.model);
    for (int t = 0; t < 2; ++t)
        for (int32_t k = 0; k < count; ++k) {
            if (t == 0 && k == 0) continue;
            ScoretipPiece& p = d.pieces[t][static_cast<size_t>(k)];
            Da3dObject::share(first.model, p.model);
            startNormal(p.model);
        }
}

void ScoretipTable::spawn(int32_t index, int32_t target, const Fixed3& position) {
    if (index < 0 || index >= defineCount() || target < 0 || target > 1) return;
    ScoretipDefine& d = defines[static_cast<size_t>(index)];
    // A full pool drops the request before any random value is drawn, so a refused spawn leaves
    // the random sequence where it was.
    if (d.live[target] >= d.capacity) return;
    ScoretipPiece& p = d.pieces[target][static_cast<size_t>(d.live[target])];
    ++d.live[target];
    // The slot may hold the model of a piece that has already arrived, so the instance is reset
    // before the new flight.
    if (p.model.instance) p.model.instance->Reset();
    p.position[0] = static_cast<float>(position.x) / 1024.0f;
    p.position[1] = static_cast<float>(position.y) / 1024.0f;
    p.position[2] = static_cast<float>(position.z) / 1024.0f;
    p.phase = 0;
    p.frame = 0;
    // Three values are drawn in the order x, y, z. Another order or number of draws would change
    // the later values of engine->random, which the scripts draw from too.
    const float x = randomValue(engine->random) - 0.5f;
    const float y = (d.yMin + randomValue(engine->random) * d.yRange) * 0.5f;
    const float z = randomValue(engine->random) - 0.5f;
    const float v[3] = {x, y, z};
    const float l = length3(v);
    // The random vector gives just the direction and scatterSpeed the length: (0.3, 0.4, 0) at
    // speed 2 becomes (1.2, 1.6, 0). A zero vector leaves the piece standing still.
    for (int i = 0; i < 3; ++i) p.velocity[i] = l > 0.0f ? v[i] / l * d.scatterSpeed : 0.0f;
}

bool ScoretipTable::step(const ScoretipDefine& d, ScoretipPiece& p, const float target[3]) {
    switch (p.phase) {
        case 0:
            for (int i = 0; i < 3; ++i) p.position[i] += p.velocity[i];
            // With a span of 3 the piece moves at frames 0, 1 and 2, and the third move also
            // switches to hover.
            if (p.frame + 1 >= d.scatterSpan) {
                p.phase = 1;
                p.frame = 0;
            } else {
                ++p.frame;
            }
            return false;
        case 1:
            if (p.frame + 1 >= d.hoverSpan) {
                p.phase = 2;
                p.frame = 0;
            } else {
                ++p.frame;
            }
            return false;
        case 2: {
            const float dv[3] = {target[0] - p.position[0], target[1] - p.position[1],
                                 target[2] - p.position[2]};
            const float distSq = dv[0] * dv[0] + dv[1] * dv[1] + dv[2] * dv[2];
            // Compares squares, so no root is needed for the test. Arriving within one step
            // prevents overshooting, and a distance of 0 ends here before the division below.
            if (d.homingSpeed * d.homingSpeed >= distSq) return true;
            const float l = std::sqrt(distSq);
            for (int i = 0; i < 3; ++i) p.position[i] += dv[i] / l * d.homingSpeed;
            ++p.frame;
            return false;
        }
        default: return true;
    }
}

void ScoretipTable::arrive(ScoretipDefine& d, int32_t j, int32_t k) {
    std::vector<ScoretipPiece>& pieces = d.pieces[j];
    // The key is released before the swap below, while slot k still holds the arrived piece's
    // model.
    releaseKey(pieces[static_cast<size_t>(k)]);
    if (Player* player = engine->players[j]) {
        for (const auto& [index, delta] : d.notify) {
            if (index == -1) break;
            if (index < 0 || static_cast<size_t>(index) >= player->parameters.size()) continue;
            ParameterSlot& s = player->parameters[static_cast<size_t>(index)];
            const int32_t value = dmath::wrapAdd(s.value, delta);
            // Equal bounds mean no limit. With bounds 0 and 100, a value of 95 and a delta of 10
            // store 100; with bounds 0 and 0 they store 105.
            s.value = s.min != s.max ? clampToSlot(s, value) : value;
        }
    }
    const int32_t last = d.live[j] - 1;
    // The last live piece fills the gap: with 3 live and k = 0, slot 2 moves to slot 0 and live
    // becomes 2. The models are swapped, not copied, so the freed slot keeps one for the next
    // spawn.
    if (k != last) {
        ScoretipPiece& a = pieces[static_cast<size_t>(k)];
        ScoretipPiece& b = pieces[static_cast<size_t>(last)];
        std::swap(a.model, b.model);
        for (int i = 0; i < 3; ++i) {
            a.position[i] = b.position[i];
            a.velocity[i] = b.velocity[i];
        }
        a.phase = b.phase;
        a.frame = b.frame;
    }
    --d.live[j];
}

void ScoretipTable::update() {
    for (ScoretipDefine& d : defines)
        for (int32_t j = 0; j < 2; ++j) {
            const Player* player = engine->players[j];
            // Without a player the pieces of that pool stay live and stand still.
            if (!player) continue;
            const Fixed3 t = damageTargetOf(*player);
            const float target[3] = {static_cast<float>(t.x) / 1024.0f,
                                     static_cast<float>(t.y) / 1024.0f,
                                     static_cast<float>(t.z) / 1024.0f};
            int32_t k = 0;
            while (k < d.live[j]) {
                ScoretipPiece& p = d.pieces[j][static_cast<size_t>(k)];
                if (step(d, p, target)) {
                    arrive(d, j, k);
                    continue;  // the piece moved into slot k steps in this pass
                }
                if (L3DObjectInstance* inst = p.model.instance.get()) {
                    L3D_MOTIONSTATE& m = inst->motion;
                    // The old position is saved first because the velocity is the difference of
                    // the two: from 2.0 to 2.5 gives 0.5 per update.
                    m.previousPosition = m.position;
                    m.position = D3DXVECTOR3(p.position[0], p.position[1], p.position[2]);
                    m.velocity = D3DXVECTOR3(m.position.x - m.previousPosition.x,
                                             m.position.y - m.previousPosition.y,
                                             m.position.z - m.previousPosition.z);
                    const frame_detail::FrameShareScope share(frame_detail::FrameShare::Animation);
                    inst->ForwardAnimFrame();
                }
                ++k;
            }
        }
}

void ScoretipTable::draw(const float lightPos[3], const float lightColour[4],
                         const float ambient[4]) {
    L3DRenderer* r = battleRenderer(engine->system);
    if (!r) return;
    const float l = length3(lightPos);
    // The direction is written into the renderer itself and stays there after this call. A zero
    // vector is copied unchanged to avoid dividing by zero.
    for (int i = 0; i < 3; ++i) r->lightDir[i] = l > 0.0f ? lightPos[i] / l : lightPos[i];
    for (ScoretipDefine& d : defines)
        for (int t = 0; t < 2; ++t)
            for (int32_t k = 0; k < d.live[t]; ++k)
                if (L3DObjectInstance* inst =
                        d.pieces[t][static_cast<size_t>(k)].model.instance.get())
                    r->DrawObjectInstance(lightColour, ambient, inst);
}

void ScoretipTable::hashState(dmath::StateHash& h) const {
    // A battle that never defined a scoretip kind adds nothing.
    if (defines.empty()) return;
    h.u32(static_cast<uint32_t>(defines.size()));
    for (const ScoretipDefine& d : defines)
        for (int t = 0; t < 2; ++t) {
            // The live count goes in before the pieces, so the same pieces split differently
            // between pools hash differently. Slots past live hold old values and are left out.
            h.i32(d.live[t]);
            for (int32_t k = 0; k < d.live[t]; ++k) {
                const ScoretipPiece& p = d.pieces[t][static_cast<size_t>(k)];
                h.f32s(p.position, 3).f32s(p.velocity, 3).i32(p.phase).i32(p.frame);
            }
        }
}

}  // namespace qz
