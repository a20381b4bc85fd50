// A bullet manager on a bare battle engine: two active players without scripts or models, a
// seeded generator and the default stage boxes, so that bullets can be fired and stepped frame by
// frame without content.
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "battle/qzBulletManager.h"
#include "battle/qzEngine.h"
#include "battle/qzPlayer.h"
#include "battle/qzStage.h"
#include "platform/morRandom.h"

namespace bullettest {

struct Rig {
    qz::Engine engine;
    qz::BulletManager* bullets = nullptr;

    explicit Rig(uint32_t seed = 4242) {
        engine.random = morRandomCreate(seed);
        engine.stage = new qz::Stage(&engine, nullptr);
        bullets = engine.bulletManager = new qz::BulletManager(&engine);
        for (int i = 0; i < 2; ++i) {
            auto* p = new qz::Player();
            p->engine = &engine;
            p->index = i;
            p->flags = 1;
            p->handles.setOwner(i);
            engine.players[i] = p;
        }
    }
    ~Rig() {
        // Bullets go before the players whose handles name their motions.
        delete engine.bulletManager;
        engine.bulletManager = nullptr;
    }

    qz::BulletType* Type(int owner, int count, int victimLevel = 0, int victimCost = 0,
                         int erosionLevel = 0, int erosionCost = 0) {
        return bullets->defineType(owner, nullptr, u"", qz::NotifyDefine{}, victimLevel, victimCost,
                                   erosionLevel, erosionCost, count);
    }
    // A motion of the type with its events; its handle is registered with the owner.
    qz::BulletMotion* Motion(qz::BulletType* type, std::vector<qz::BulletEventDesc> events,
                             int flags = 0, int timeout = 0) {
        qz::NotifyDefine absent;
        absent.hasNotifyPlayers = absent.hasEraseScoretips = false;
        qz::BulletMotion* m = bullets->defineMotion(type, flags, timeout, absent, events);
        handleOf[m] = engine.players[type->owner]->handles.add(qz::HandleKind::BulletMotion, m);
        return m;
    }
    int32_t Handle(qz::BulletMotion* m) { return handleOf[m]; }

    bool Fire(qz::BulletMotion* m, const qz::Fixed3& pos = {0, 0, 0},
              const D3DXQUATERNION& rot = D3DXQUATERNION(0, 0, 0, 1), qz::Object* target = nullptr,
              float bias = 1.0f) {
        return bullets->add(m, qz::kRequestWorld, pos, rot, target, {0, 0, 0}, bias);
    }
    std::vector<qz::Bullet*> Flying(int owner) const {
        std::vector<qz::Bullet*> out;
        for (qz::Bullet* b = bullets->flight[owner].first(); b;
             b = qz::BulletList<&qz::Bullet::link>::next(b))
            out.push_back(b);
        return out;
    }
    std::vector<qz::Bullet*> FlyingOf(const qz::BulletType* t) const {
        std::vector<qz::Bullet*> out;
        for (qz::Bullet* b : Flying(t->owner))
            if (b->type == t) out.push_back(b);
        return out;
    }

    std::map<const qz::BulletMotion*, int32_t> handleOf;
};

inline qz::BulletEventDesc Event(int frame) {
    qz::BulletEventDesc e;
    e.frame = frame;
    return e;
}

inline qz::BulletBind Bind(int32_t motion) {
    qz::BulletBind b;
    b.motion = motion;
    return b;
}

// The direction a rotation gives +z.
inline D3DXVECTOR3 Forward(const D3DXQUATERNION& q) {
    D3DXMATRIX m;
    D3DXMatrixRotationQuaternion(&m, &q);
    const D3DXVECTOR3 z(0, 0, 1);
    D3DXVECTOR3 out;
    D3DXVec3TransformNormal(&out, &z, &m);
    return out;
}

}  // namespace bullettest
