// Procedural demo models and the text recipe.
#include "tools/formats/kzo.h"

#include <cmath>
#include <map>
#include <sstream>

namespace toolfmt::kzo {

namespace {

// Appends a box to the part's material `material` (created on first use):
// 8 corners, 12 triangles. When `bone` names a weight map, the corners get
// weight 1 on it; corners at the low y face also get `parentWeight` on the
// map `parent`, which blends joints.
void AddBox(Part& part, const std::string& material, const std::string& texture, Vec3 c, Vec3 s,
            const std::string& bone = "", const std::string& parent = "", float parentWeight = 0,
            uint32_t colour = 0xFFFFFFFFu) {
    uint32_t mi = 0;
    while (mi < part.materials.size() && part.materials[mi].name != material) ++mi;
    if (mi == part.materials.size()) {
        Material m;
        m.name = material;
        m.texture = texture;
        part.materials.push_back(m);
    }
    Material& m = part.materials[mi];
    if (part.colours.empty()) part.colours.push_back(0xFFFFFFFFu);
    uint32_t ci = 0;
    while (ci < part.colours.size() && part.colours[ci] != colour) ++ci;
    if (ci == part.colours.size()) part.colours.push_back(colour);
    const uint32_t uvBase = uint32_t(part.uvs.size());
    part.uvs.push_back({0, 0});
    part.uvs.push_back({1, 0});
    part.uvs.push_back({0, 1});
    part.uvs.push_back({1, 1});
    const uint32_t first = uint32_t(m.vertices.size());
    for (uint32_t k = 0; k < 8; ++k) {
        const float dx = (k & 1) ? 1.f : -1.f, dy = (k & 2) ? 1.f : -1.f, dz = (k & 4) ? 1.f : -1.f;
        const uint32_t pi = uint32_t(m.positions.size());
        m.positions.push_back({c[0] + dx * s[0] / 2, c[1] + dy * s[1] / 2, c[2] + dz * s[2] / 2});
        const float n = 1.f / std::sqrt(3.f);
        m.normals.push_back({dx * n, dy * n, dz * n});
        m.vertices.push_back({pi, pi, ci, uvBase + (k & 3)});
    }
    static const uint32_t faces[12][3] = {{0, 2, 1}, {1, 2, 3}, {4, 5, 6}, {5, 7, 6},
                                          {0, 1, 4}, {1, 5, 4}, {2, 6, 3}, {3, 6, 7},
                                          {0, 4, 2}, {2, 4, 6}, {1, 3, 5}, {3, 7, 5}};
    for (const auto& f : faces)
        for (uint32_t x : f) m.indices.push_back(first + x);
    m.primitiveCount = uint32_t(m.indices.size() / 3);
    // Pivot: the centre of the material's box, as readers of old files compute it.
    Vec3 lo = m.positions[0], hi = lo;
    for (const Vec3& p : m.positions)
        for (int a = 0; a < 3; ++a) {
            lo[a] = std::fmin(lo[a], p[a]);
            hi[a] = std::fmax(hi[a], p[a]);
        }
    for (int a = 0; a < 3; ++a) m.pivot[a] = (lo[a] + hi[a]) / 2;
    auto map = [&](const std::string& name) -> VertexMap& {
        for (VertexMap& w : part.weightMaps)
            if (w.name == name) return w;
        part.weightMaps.push_back({name, {}});
        return part.weightMaps.back();
    };
    if (bone.empty()) return;
    for (uint32_t k = 0; k < 8; ++k) {
        const bool low = !(k & 2);
        const float own = (low && !parent.empty()) ? 1.f - parentWeight : 1.f;
        map(bone).entries.push_back({mi, first + k, {own, 0, 0, 0, 0, 0}});
        if (low && !parent.empty())
            map(parent).entries.push_back({mi, first + k, {parentWeight, 0, 0, 0, 0, 0}});
    }
}

Bone* FindBone(std::vector<Bone>& level, const std::string& name) {
    for (Bone& b : level) {
        if (b.name == name) return &b;
        if (Bone* c = FindBone(b.children, name)) return c;
    }
    return nullptr;
}

void Flatten(const std::vector<Bone>& level, std::vector<std::string>& out) {
    for (const Bone& b : level) {
        out.push_back(b.name);
        Flatten(b.children, out);
    }
}

uint32_t BoneNumber(const Part& part, const std::string& name) {
    std::vector<std::string> flat;
    Flatten(part.bones, flat);
    for (uint32_t i = 0; i < flat.size(); ++i)
        if (flat[i] == name) return i + 1;
    return 0;
}

Key MakeKey(uint32_t frame, uint32_t flags, Vec3 pos, float angle, Vec3 axis) {
    Key k;
    k.frame = frame;
    k.flags = flags;
    k.position = pos;
    const float s = std::sin(angle / 2);
    k.rotation = {axis[0] * s, axis[1] * s, axis[2] * s, std::cos(angle / 2)};
    return k;
}

// One motion for every part root and every bone of the group's parts.
void AddRestMotions(const Model& m, Anim& a) {
    for (uint32_t p = 0; p < m.parts.size(); ++p) {
        std::vector<std::string> flat;
        Flatten(m.parts[p].bones, flat);
        for (uint32_t b = 0; b <= flat.size(); ++b) {
            bool present = false;
            for (const Motion& mo : a.motions) present |= mo.part == p + 1 && mo.bone == b;
            if (!present) a.motions.push_back({p + 1, b, {}, {}});
        }
    }
}

}  // namespace

namespace {

// The pose of a fighter animation key: a bone moved by `pos` and turned by `angle` about `axis`.
Motion BoneMotion(uint32_t bone, std::vector<Key> keys) {
    return {1, bone, std::move(keys), {}};
}

Event SoundEvent(uint32_t frame, uint32_t number, const std::string& bone) {
    Event e;
    e.type = 1;
    e.frame = frame;
    e.seGroup = 2;  // the fighter's own "Common" group
    e.seNumber = number;
    e.part = "body";
    e.bone = bone;
    return e;
}

// An effect event: type 2 plays from the battle's system effects, type 3 from the fighter's own.
Event EffectEvent(uint32_t type, uint32_t frame, uint32_t effect, const std::string& bone,
                  uint32_t life) {
    Event e;
    e.type = type;
    e.frame = frame;
    e.effect = effect;
    e.part = "body";
    e.bone = bone;
    e.life = life;
    return e;
}

// The moves only the battle's fighters have: walking, guarding, a blocked hit, a shot and the
// knock-out; and the punch's lean (the wind-up a watching brain can read off the body).
void AddBattleMoves(Model& m, const FighterLook& look) {
    const Part& body = m.parts[0];
    const uint32_t hips = BoneNumber(body, "hips"), armL = BoneNumber(body, "armL"),
                   armR = BoneNumber(body, "armR"), legL = BoneNumber(body, "legL"),
                   legR = BoneNumber(body, "legR");
    const Vec3 none{0, 0, 0}, ax{1, 0, 0}, ay{0, 1, 0}, az{0, 0, 1};
    Anim& damage = m.anims[2];
    damage.events.push_back(SoundEvent(0, 20, "chest"));

    Anim walk;
    walk.name = "walk";
    walk.flags = 1;
    walk.endFrame = 24;
    walk.loopFrame = 1;
    walk.group = 1;
    walk.motions.push_back(
        BoneMotion(legL, {MakeKey(0, 0, none, 0.35f, az), MakeKey(12, 0, none, -0.35f, az),
                          MakeKey(24, 0, none, 0.35f, az)}));
    walk.motions.push_back(
        BoneMotion(legR, {MakeKey(0, 0, none, -0.35f, az), MakeKey(12, 0, none, 0.35f, az),
                          MakeKey(24, 0, none, -0.35f, az)}));
    AddRestMotions(m, walk);

    // Guard: the leading arm raised before the face, the other across the chest, a crouch.
    auto guardPose = [&](Anim& a, uint32_t at) {
        a.motions.push_back(
            BoneMotion(armR, {MakeKey(0, 0, none, 0, az), MakeKey(at, 0, none, 1.2f, az)}));
        a.motions.push_back(
            BoneMotion(armL, {MakeKey(0, 0, none, 0, ay), MakeKey(at, 0, none, 2.3f, ay)}));
    };
    Anim guard;
    guard.name = "guard";
    guard.endFrame = 8;
    guard.loopFrame = 8;
    guard.group = 1;
    guardPose(guard, 3);
    guard.motions.push_back(BoneMotion(
        hips, {MakeKey(0, 0, none, 0, ax), MakeKey(3, 0, {0, -0.08f * look.height, 0}, 0, ax)}));
    AddRestMotions(m, guard);

    // A blocked hit: the guard pose held while the body is shoved back, a guard spark and sound.
    Anim blocked;
    blocked.name = "guardhit";
    blocked.endFrame = 12;
    blocked.loopFrame = 12;
    blocked.group = 1;
    guardPose(blocked, 0);
    blocked.motions.push_back(
        BoneMotion(hips, {MakeKey(0, 0, {0, -0.08f * look.height, 0}, 0, ax),
                          MakeKey(3, 0, {-0.08f, -0.08f * look.height, 0}, 0, ax),
                          MakeKey(10, 0, {0, -0.08f * look.height, 0}, 0, ax)}));
    blocked.events = {SoundEvent(0, 21, "handR"), EffectEvent(2, 0, 2, "handR", 12)};
    AddRestMotions(m, blocked);

    // A shot: the leading arm thrust out, a spark at the fist and the shot's sound.
    Anim shoot;
    shoot.name = "shoot";
    shoot.endFrame = 18;
    shoot.loopFrame = 18;
    shoot.group = 1;
    shoot.motions.push_back(
        BoneMotion(armR, {MakeKey(0, 0, none, 0, az), MakeKey(4, 0, {0.15f, 0, 0}, 0.15f, az),
                          MakeKey(12, 0, none, 0, az)}));
    shoot.events = {SoundEvent(4, 30, "handR"), EffectEvent(3, 4, 0, "handR", 10)};
    AddRestMotions(m, shoot);

    // Knocked out: falls on its back, away from the other fighter, with a thud and dust.
    Anim down;
    down.name = "down";
    down.endFrame = 16;
    down.loopFrame = 16;
    down.group = 1;
    down.motions.push_back(BoneMotion(
        hips,
        {MakeKey(0, 0, none, 0, az), MakeKey(10, 0, {-0.2f, -0.85f * look.height, 0}, 1.5f, az)}));
    down.events = {SoundEvent(10, 40, "hips"), EffectEvent(2, 10, 3, "hips", 16)};
    AddRestMotions(m, down);

    m.anims.push_back(walk);
    m.anims.push_back(guard);
    m.anims.push_back(blocked);
    m.anims.push_back(shoot);
    m.anims.push_back(down);
}

}  // namespace

Model GenerateFighter() {
    return GenerateFighter(FighterLook());
}

Model GenerateFighter(const FighterLook& look) {
    const float w = look.width, h = look.height;
    // Places and sizes scaled by the look's width (x, z) and height (y).
    auto S = [w, h](Vec3 v) { return Vec3{v[0] * w, v[1] * h, v[2] * w}; };
    const bool battle = look.battleMoves;
    Model m;
    m.name = look.name;
    ShaderOpt any;
    any.type = 0;
    any.light = {1, 1, 1, 1};
    any.ambient = {0.3f, 0.3f, 0.3f, 1};
    m.shaders.push_back(any);
    if (!battle) {
        m.texAreas.push_back({"face_normal", "face", "skin", "face.png", 0, 0, 0.5f, 1});
        m.texAreas.push_back({"face_hurt", "face", "skin", "face_hurt.png", 0.5f, 0, 0.5f, 1});
    }
    Event se;
    se.type = 1;
    se.seNumber = 1;
    se.part = "body";
    se.bone = "head";
    m.events.push_back(se);

    // body: hips -> spine -> chest -> head, arms with hands, legs with feet
    Part body;
    body.name = "body";
    Bone hips{"hips", "hips", S({0, 1.0f, 0}), {}, {}};
    Bone spine{"spine", "spine", S({0, 1.25f, 0}), {}, {}};
    Bone chest{"chest", "chest", S({0, 1.5f, 0}), {}, {}};
    Bone head{"head", "head", S({0, 1.75f, 0}), {}, {}};
    Bone armL{"armL",
              "armL",
              S({-0.25f, 1.55f, 0}),
              {},
              {{"handL", "handL", S({-0.65f, 1.55f, 0}), {}, {}}}};
    Bone armR{"armR",
              "armR",
              S({0.25f, 1.55f, 0}),
              {},
              {{"handR", "handR", S({0.65f, 1.55f, 0}), {}, {}}}};
    Bone legL{"legL",
              "legL",
              S({-0.12f, 0.95f, 0}),
              {},
              {{"footL", "footL", S({-0.12f, 0.1f, 0}), {}, {}}}};
    Bone legR{"legR",
              "legR",
              S({0.12f, 0.95f, 0}),
              {},
              {{"footR", "footR", S({0.12f, 0.1f, 0}), {}, {}}}};
    chest.children = {head, armL, armR};
    spine.children = {chest};
    hips.children = {spine, legL, legR};
    body.bones = {hips};
    const std::string skinTex = battle ? "" : "body.png";
    auto box = [&](Vec3 c, Vec3 size, const char* bone, const char* parent, float weight,
                   uint32_t colour) {
        AddBox(body, "skin", skinTex, S(c), S(size), bone, parent, weight, colour);
    };
    box({0, 1.05f, 0}, {0.35f, 0.2f, 0.2f}, "hips", "", 0, look.cloth);
    box({0, 1.3f, 0}, {0.32f, 0.3f, 0.2f}, "spine", "hips", 0.4f, look.cloth);
    box({0, 1.55f, 0}, {0.45f, 0.25f, 0.25f}, "chest", "spine", 0.3f, look.cloth);
    box({-0.45f, 1.55f, 0}, {0.4f, 0.1f, 0.1f}, "armL", "chest", 0.2f, look.skin);
    box({-0.7f, 1.55f, 0}, {0.1f, 0.1f, 0.1f}, "handL", "armL", 0.5f, look.gloves);
    box({0.45f, 1.55f, 0}, {0.4f, 0.1f, 0.1f}, "armR", "chest", 0.2f, look.skin);
    box({0.7f, 1.55f, 0}, {0.1f, 0.1f, 0.1f}, "handR", "armR", 0.5f, look.gloves);
    box({-0.12f, 0.55f, 0}, {0.12f, 0.8f, 0.12f}, "legL", "hips", 0.2f, look.legs);
    box({-0.12f, 0.05f, 0.05f}, {0.12f, 0.1f, 0.2f}, "footL", "legL", 0.5f, look.boots);
    box({0.12f, 0.55f, 0}, {0.12f, 0.8f, 0.12f}, "legR", "hips", 0.2f, look.legs);
    box({0.12f, 0.05f, 0.05f}, {0.12f, 0.1f, 0.2f}, "footR", "legR", 0.5f, look.boots);
    ShaderOpt outline;
    outline.type = 0;
    outline.light = look.light;
    outline.ambient = look.ambient;
    outline.part = "body";
    outline.outlineWidth = 0.01f;
    outline.outlineColour = {0, 0, 0, 1};
    body.shaders.push_back(outline);
    Precompile(body);

    Part face;
    face.name = "face";
    AddBox(face, "skin", battle ? "" : "face.png", S({0, 1.8f, 0}), S({0.25f, 0.25f, 0.25f}), "",
           "", 0, look.skin);
    VertexMap neutral{"neutral", {}}, blink{"blink", {}};
    for (uint32_t v = 0; v < 8; ++v) {
        const Vec3 p = face.materials[0].positions[v];
        const Vec3 n = face.materials[0].normals[v];
        neutral.entries.push_back({0, v, {p[0], p[1], p[2], n[0], n[1], n[2]}});
        if (p[1] > 1.8f * h)
            blink.entries.push_back({0, v, {p[0], p[1] - 0.05f, p[2], n[0], n[1], n[2]}});
    }
    face.morphMaps = {neutral, blink};
    if (!battle) {
        ShaderOpt texlight;
        texlight.type = 3;
        texlight.tex1 = "face_light.png";
        texlight.value1 = 0.5f;
        face.shaders.push_back(texlight);
    }
    Precompile(face);

    Part weapon;
    weapon.name = "weapon";
    AddBox(weapon, "metal", battle ? "" : "weapon.png", S({0.85f, 1.55f, 0}),
           S({0.3f, 0.04f, 0.04f}), "", "", 0, look.weapon);
    Precompile(weapon);

    m.parts = {body, face, weapon};
    const uint32_t headBone = BoneNumber(m.parts[0], "head");
    const uint32_t handR = BoneNumber(m.parts[0], "handR");
    m.groups.push_back({"main",
                        {{1, 0, 0, S({0, 1.0f, 0}), {}},
                         {2, 1, headBone, S({0, 1.75f, 0}), {}},
                         {3, 1, handR, S({0.65f, 1.55f, 0}), {}}}});

    m.collGroups.push_back({"move", "", 0, 1, {{1, 0, S({0, 0.9f, 0}), 0.4f * w}}});
    m.collGroups.push_back(
        {"damage",
         "",
         3,
         1,
         {{1, BoneNumber(m.parts[0], "spine"), S({0, 1.3f, 0}), 0.25f * w},
          {1, headBone, S({0, 1.8f, 0}), 0.18f * w},
          {1, BoneNumber(m.parts[0], "legL"), S({-0.12f, 0.55f, 0}), 0.15f * w},
          {1, BoneNumber(m.parts[0], "legR"), S({0.12f, 0.55f, 0}), 0.15f * w}}});
    m.collGroups.push_back({"attack", "", 4, 0, {{1, handR, S({0.7f, 1.55f, 0}), 0.12f * w}}});

    const uint32_t spineBone = BoneNumber(m.parts[0], "spine");
    const uint32_t armRBone = BoneNumber(m.parts[0], "armR");
    Anim idle;
    idle.name = "default";
    idle.flags = 1;
    idle.endFrame = 60;
    idle.loopFrame = 1;
    idle.group = 1;
    idle.motions.push_back(
        {1,
         spineBone,
         {MakeKey(0, 2, {0, 0, 0}, 0, {1, 0, 0}), MakeKey(30, 2, {0, 0.02f, 0}, 0.1f, {1, 0, 0}),
          MakeKey(60, 0, {0, 0, 0}, 0, {1, 0, 0})},
         {}});
    idle.motions.push_back({2, 0, {}, {{"blink", {{0, 1}, {50, 2}, {55, 1}}}}});
    AddRestMotions(m, idle);

    // The punch: the attack group is on from the hit frame for five frames.
    const uint32_t hitAt = look.punchHit;
    Anim punch;
    punch.name = "punch";
    punch.endFrame = look.punchEnd;
    punch.group = 1;
    punch.motions.push_back({1,
                             armRBone,
                             {MakeKey(0, 0, {0, 0, 0}, 0, {0, 1, 0}),
                              MakeKey(hitAt, 0, {0.2f * w, 0, 0.1f * w}, -0.6f, {0, 1, 0}),
                              MakeKey(hitAt + 7, 2, {0, 0, 0}, 0, {0, 1, 0})},
                             {}});
    punch.motions.push_back(
        {3, 0, {MakeKey(0, 1, {}, 0, {0, 1, 0}), MakeKey(3, 0, {}, 0, {0, 1, 0})}, {}});
    if (battle)  // the wind-up: the body leans toward the other fighter before the fist comes
        punch.motions.push_back({1,
                                 spineBone,
                                 {MakeKey(0, 0, {}, 0, {0, 0, 1}),
                                  MakeKey(2, 0, {0.12f * w, -0.03f * h, 0}, -0.45f, {0, 0, 1}),
                                  MakeKey(hitAt + 8, 0, {}, 0, {0, 0, 1})},
                                 {}});
    AddRestMotions(m, punch);
    Event on, off, hit, fx, back;
    on.type = 4;
    on.frame = hitAt;
    on.name1 = "attack";
    on.mode = 1;
    off = on;
    off.frame = hitAt + 5;
    off.mode = 2;
    hit.type = 1;
    hit.frame = hitAt;
    hit.seGroup = 2;
    hit.seNumber = 10;
    hit.seAlternatives = {10, 11, 12};
    hit.part = "body";
    hit.bone = "handR";
    fx.type = 3;
    fx.frame = hitAt;
    fx.effect = 1;
    fx.part = "body";
    fx.bone = "handR";
    fx.part2 = "body";
    fx.bone2 = "chest";
    fx.part3 = "body";
    fx.bone3 = "handR";
    fx.user = "punch";
    fx.life = 20;
    back.type = 5;
    back.frame = look.punchEnd;
    back.target = 0;
    punch.events = {on, off, hit, fx, back};

    Anim damage;
    damage.name = "damage";
    damage.endFrame = 15;
    damage.group = 1;
    damage.motions.push_back(
        {1,
         spineBone,
         {MakeKey(0, 0, {}, 0, {1, 0, 0}), MakeKey(4, 2, {0, 0, -0.05f}, -0.3f, {1, 0, 0})},
         {}});
    AddRestMotions(m, damage);
    Event hurt;
    hurt.type = 2;
    hurt.frame = 1;
    hurt.effect = 4;
    hurt.part = "body";
    hurt.bone = "chest";
    if (battle) {
        damage.events = {hurt};
    } else {
        Event texset;
        texset.type = 0;
        texset.name1 = "face_normal";
        texset.name2 = "face_hurt";
        damage.events = {texset, hurt};
        ShaderOpt flash;
        flash.type = 4;
        flash.part = "body";
        flash.tex1 = "flash.png";
        flash.tex2 = "flash2.png";
        flash.value1 = 1;
        flash.value2 = 0.5f;
        damage.shaders.push_back(flash);
        TexArea redArea{"hurt_flash", "body", "skin", "body_red.png", 0, 0, 1, 1};
        damage.texAreas.push_back(redArea);
    }

    m.anims = {idle, punch, damage};
    if (battle) AddBattleMoves(m, look);
    return m;
}

FighterLook DemoFighterLook(int which) {
    FighterLook look;
    look.battleMoves = true;
    if (which == 2) {
        // The heavy one: broad and tall, in dark red with steel gloves; a slow, wide punch.
        look.name = "fighter2";
        look.width = 1.2f;
        look.height = 1.1f;
        look.skin = 0xFFC89070u;
        look.cloth = 0xFF8E2A2Au;
        look.legs = 0xFF3A2E2Au;
        look.gloves = 0xFFB0B8C8u;
        look.boots = 0xFF202020u;
        look.weapon = 0xFFB0B8C8u;
        look.light = {1.0f, 0.8f, 0.75f, 1};
        look.ambient = {0.3f, 0.22f, 0.22f, 1};
        look.punchHit = 8;
        look.punchEnd = 26;
    } else {
        // The quick one: slim, in blue with white gloves.
        look.name = "fighter";
        look.width = 0.95f;
        look.skin = 0xFFF0C8A0u;
        look.cloth = 0xFF3050B0u;
        look.legs = 0xFF28304Cu;
        look.gloves = 0xFFF4F4F4u;
        look.boots = 0xFF603820u;
        look.weapon = 0xFFD8D8E0u;
        look.light = {0.85f, 0.9f, 1.0f, 1};
        look.ambient = {0.25f, 0.25f, 0.3f, 1};
    }
    return look;
}

Model GenerateDemoFighter(int which) {
    return GenerateFighter(DemoFighterLook(which));
}

Model GenerateDemoBullet(int which) {
    Model m;
    m.name = which == 2 ? "bullet2" : "bullet";
    Part shot;
    shot.name = "shot";
    if (which == 2) {
        // A spinning needle with a hot core.
        AddBox(shot, "glow", "", {0, 0, 0}, {0.07f, 0.07f, 0.45f}, "", "", 0, 0xFFFF7040u);
        AddBox(shot, "glow", "", {0, 0, 0}, {0.14f, 0.14f, 0.14f}, "", "", 0, 0xFFFFE080u);
    } else {
        // A ball inside a thin ring.
        AddBox(shot, "glow", "", {0, 0, 0}, {0.2f, 0.2f, 0.2f}, "", "", 0, 0xFF70E0FFu);
        AddBox(shot, "glow", "", {0, 0, 0}, {0.32f, 0.05f, 0.05f}, "", "", 0, 0xFFE0F8FFu);
    }
    ShaderOpt bright;
    bright.type = 0;
    bright.light = {1, 1, 1, 1};
    bright.ambient = {0.8f, 0.8f, 0.8f, 1};
    shot.shaders.push_back(bright);
    Precompile(shot);
    m.parts = {shot};
    m.groups.push_back({"main", {{1, 0, 0, {}, {}}}});
    m.collGroups.push_back({"attack", "", 4, 1, {{1, 0, {0, 0, 0}, which == 2 ? 0.12f : 0.15f}}});
    const Vec3 axis{0, 0, 1};
    auto key = [&](uint32_t frame, float angle, float scale) {
        Key k = MakeKey(frame, 0, {}, angle, axis);
        k.scale = {scale, scale, scale};
        return k;
    };
    auto phase = [&](const char* name, uint32_t end, uint32_t loop, std::vector<Key> keys,
                     std::vector<Event> events) {
        Anim a;
        a.name = name;
        a.flags = loop ? 1 : 0;
        a.endFrame = end;
        a.loopFrame = loop ? loop : end;
        a.group = 1;
        a.motions.push_back({1, 0, std::move(keys), {}});
        a.events = std::move(events);
        AddRestMotions(m, a);
        m.anims.push_back(a);
    };
    auto sound = [](uint32_t number) {
        Event e;
        e.type = 1;
        e.seGroup = 2;
        e.seNumber = number;
        e.part = "shot";
        return e;
    };
    auto effect = [](uint32_t number, uint32_t life) {
        Event e;
        e.type = 2;
        e.effect = number;
        e.part = "shot";
        e.life = life;
        return e;
    };
    // Flying: spins about its line of flight.
    phase("normal", 10, 1, {key(0, 0, 1), key(5, 3.14159265f, 1), key(10, 6.2831853f, 1)}, {});
    // Run out of time or left the stage: shrinks away.
    phase("fadeout", 12, 0, {key(0, 0, 1), key(12, 1.5f, 0.05f)}, {});
    // Struck a fighter: swells and bursts with sparks.
    phase("hit", 10, 0, {key(0, 0, 1), key(3, 0.5f, 2.0f), key(10, 1.0f, 0.05f)},
          {effect(0, 20), sound(31)});
    // Worn away by another bullet: a ring of sparks and a quick shrink.
    phase("erase", 8, 0, {key(0, 0, 1), key(8, 2.0f, 0.05f)}, {effect(2, 12), sound(32)});
    return m;
}

Model GenerateStage() {
    return GenerateStage(false);
}

Model GenerateStage(bool enclosed) {
    Model m;
    m.name = "stage";
    Part floor;
    floor.name = "floor";
    const int n = 8;
    const float size = 16.f;
    Material mat;
    mat.name = "floor";
    mat.texture = "floor.png";
    floor.colours = {0xFFFFFFFFu, 0xFFC0C0C0u};
    for (int z = 0; z <= n; ++z)
        for (int x = 0; x <= n; ++x) {
            mat.positions.push_back({-size / 2 + size * x / n, 0, -size / 2 + size * z / n});
            // One texture over the whole floor (textures clamp unless their coordinates are
            // animated); the floor texture draws its tiles itself.
            floor.uvs.push_back({float(x) / n, float(z) / n});
        }
    mat.normals.push_back({0, 1, 0});
    for (uint32_t i = 0; i < mat.positions.size(); ++i)
        mat.vertices.push_back({i, 0, (i / (n + 1) + i % (n + 1)) % 2 ? 1u : 0u, i});
    for (int z = 0; z < n; ++z)
        for (int x = 0; x < n; ++x) {
            const uint32_t a = uint32_t(z * (n + 1) + x), b = a + 1, c = a + n + 1, d = c + 1;
            for (uint32_t i : {a, c, b, b, c, d}) mat.indices.push_back(i);
        }
    mat.primitiveCount = uint32_t(mat.indices.size() / 3);
    floor.materials.push_back(mat);
    // The backdrop: a wall behind the far edge, light blue at the top, darker at its foot.
    Material wall;
    wall.name = "backdrop";
    floor.colours.push_back(0xFF8FB4E0u);
    floor.colours.push_back(0xFF38506Eu);
    const float height = 6.f;
    // The far wall; an enclosed stage has one on every side (its corners turned a quarter turn
    // at a time about the centre), so every camera looks at a wall.
    const int walls = enclosed ? 4 : 1;
    for (int side = 0; side < walls; ++side) {
        const uint32_t first = uint32_t(wall.positions.size());
        const float c = side == 0 ? 1.f : side == 2 ? -1.f : 0.f;
        const float s = side == 1 ? 1.f : side == 3 ? -1.f : 0.f;
        for (int k = 0; k < 4; ++k) {
            const float x = (k & 1) ? size / 2 : -size / 2, y = (k & 2) ? height : 0.f;
            const float z = -size / 2;
            wall.positions.push_back({x * c - z * s, y, x * s + z * c});
            floor.uvs.push_back({float(k & 1), float(k >> 1)});
        }
        wall.normals.push_back({s, 0, c});
        const uint32_t uvBase = uint32_t(floor.uvs.size()) - 4;
        for (uint32_t k = 0; k < 4; ++k)
            wall.vertices.push_back({first + k, uint32_t(side), (k & 2) ? 2u : 3u, uvBase + k});
        for (uint32_t i : {0u, 2u, 1u, 1u, 2u, 3u, 0u, 1u, 2u, 1u, 3u, 2u})  // seen from both sides
            wall.indices.push_back(first + i);
    }
    wall.primitiveCount = uint32_t(wall.indices.size() / 3);
    floor.materials.push_back(wall);
    Precompile(floor);
    m.parts.push_back(floor);
    m.groups.push_back({"main", {{1, 0, 0, {}, {}}}});
    // The battle starts the stage's animation "start".
    Anim a;
    a.name = "start";
    a.endFrame = 1;
    a.group = 1;
    AddRestMotions(m, a);
    m.anims.push_back(a);
    return m;
}

Model GenerateBullet() {
    Model m;
    m.name = "bullet";
    Part ball;
    ball.name = "ball";
    AddBox(ball, "glow", "bullet.png", {0, 0, 0}, {0.2f, 0.2f, 0.2f});
    Precompile(ball);
    Part needle;
    needle.name = "needle";
    AddBox(needle, "glow", "bullet.png", {0, 0, 0.2f}, {0.04f, 0.04f, 0.4f});
    Precompile(needle);
    m.parts = {ball, needle};
    m.groups.push_back({"main", {{1, 0, 0, {}, {}}, {2, 0, 0, {}, {}}}});
    m.collGroups.push_back({"attack", "", 0, 1, {{1, 0, {0, 0, 0}, 0.1f}}});
    Anim a;
    a.name = "default";
    a.flags = 1;
    a.endFrame = 10;
    a.group = 1;
    a.motions.push_back(
        {1, 0, {MakeKey(0, 0, {}, 0, {0, 0, 1}), MakeKey(10, 0, {}, 3.14159265f, {0, 0, 1})}, {}});
    AddRestMotions(m, a);
    m.anims.push_back(a);
    return m;
}

Model GenerateScoretip() {
    Model m;
    m.name = "scoretip";
    Part gem;
    gem.name = "gem";
    AddBox(gem, "gem", "", {0, 0, 0}, {0.12f, 0.12f, 0.12f});
    gem.colours = {0xFFFFD040u};
    Precompile(gem);
    m.parts = {gem};
    m.groups.push_back({"main", {{1, 0, 0, {}, {}}}});
    Anim a;
    a.name = "normal";
    a.flags = 1;
    a.endFrame = 20;
    a.group = 1;
    a.motions.push_back(
        {1, 0, {MakeKey(0, 0, {}, 0, {0, 1, 0}), MakeKey(20, 0, {}, 3.14159265f, {0, 1, 0})}, {}});
    AddRestMotions(m, a);
    m.anims.push_back(a);
    return m;
}

// ---- recipe -----------------------------------------------------------------

bool ParseRecipe(const std::string& text, Model& model, std::string& error) {
    model = Model();
    std::istringstream in(text);
    std::string line;
    uint32_t lineNo = 0;
    bool precompile = true;
    struct BoneLink {
        std::string parent;
    };
    auto fail = [&](const std::string& why) {
        error = "line " + std::to_string(lineNo) + ": " + why;
        return false;
    };
    auto partNumber = [&](const std::string& name, uint32_t& out) {
        if (name == "-") {
            out = 0;
            return true;
        }
        for (uint32_t i = 0; i < model.parts.size(); ++i)
            if (model.parts[i].name == name) {
                out = i + 1;
                return true;
            }
        return false;
    };
    auto boneNumber = [&](uint32_t part, const std::string& name, uint32_t& out) {
        if (name == "-" || part == 0) {
            out = 0;
            return name == "-";
        }
        out = BoneNumber(model.parts[part - 1], name);
        return out != 0;
    };
    while (std::getline(in, line)) {
        ++lineNo;
        const size_t hash = line.find('#');
        if (hash != std::string::npos) line.resize(hash);
        std::istringstream w(line);
        std::string cmd;
        if (!(w >> cmd)) continue;
        if (cmd == "version") {
            if (!(w >> model.version) || model.version > kLatestVersion) return fail("bad version");
        } else if (cmd == "name") {
            w >> model.name;
        } else if (cmd == "precompile") {
            std::string v;
            w >> v;
            precompile = v != "no";
        } else if (cmd == "part") {
            Part p;
            if (!(w >> p.name)) return fail("part needs a name");
            model.parts.push_back(p);
        } else if (cmd == "bone") {
            // bone NAME PARENT|- x y z
            std::string name, parent;
            Vec3 rest{};
            if (model.parts.empty()) return fail("bone before any part");
            if (!(w >> name >> parent >> rest[0] >> rest[1] >> rest[2]))
                return fail("bone NAME PARENT x y z");
            Part& p = model.parts.back();
            Bone b{name, name, rest, {}, {}};
            if (parent == "-") {
                p.bones.push_back(b);
            } else if (Bone* up = FindBone(p.bones, parent)) {
                up->children.push_back(b);
            } else {
                return fail("no bone " + parent);
            }
        } else if (cmd == "box") {
            // box MATERIAL TEXTURE cx cy cz sx sy sz [BONE [PARENT WEIGHT]]
            std::string mat, tex, bone, parent;
            Vec3 c{}, s{};
            float weight = 0;
            if (model.parts.empty()) return fail("box before any part");
            if (!(w >> mat >> tex >> c[0] >> c[1] >> c[2] >> s[0] >> s[1] >> s[2]))
                return fail("box MATERIAL TEXTURE cx cy cz sx sy sz [BONE [PARENT WEIGHT]]");
            w >> bone >> parent >> weight;
            AddBox(model.parts.back(), mat, tex, c, s, bone, parent, weight);
        } else if (cmd == "group") {
            PartGroup g;
            if (!(w >> g.name)) return fail("group needs a name");
            model.groups.push_back(g);
        } else if (cmd == "entry") {
            // entry PART ATTACHPART|- BONE|- ox oy oz
            std::string part, attach, bone;
            GroupEntry e;
            if (model.groups.empty()) return fail("entry before any group");
            if (!(w >> part >> attach >> bone >> e.offset[0] >> e.offset[1] >> e.offset[2]))
                return fail("entry PART ATTACHPART BONE ox oy oz");
            if (!partNumber(part, e.part) || !partNumber(attach, e.attachPart) ||
                !boneNumber(e.attachPart, bone, e.attachBone))
                return fail("unknown part or bone");
            model.groups.back().entries.push_back(e);
        } else if (cmd == "coll") {
            // coll NAME TYPE FLAGS
            CollGroup g;
            if (!(w >> g.name >> g.type >> g.flags)) return fail("coll NAME TYPE FLAGS");
            model.collGroups.push_back(g);
        } else if (cmd == "sphere") {
            // sphere PART|- BONE|- x y z r
            std::string part, bone;
            Sphere s;
            if (model.collGroups.empty()) return fail("sphere before any coll");
            if (!(w >> part >> bone >> s.centre[0] >> s.centre[1] >> s.centre[2] >> s.radius))
                return fail("sphere PART BONE x y z r");
            if (!partNumber(part, s.part) || !boneNumber(s.part, bone, s.bone))
                return fail("unknown part or bone");
            model.collGroups.back().spheres.push_back(s);
        } else if (cmd == "anim") {
            // anim NAME END LOOP GROUP FLAGS
            Anim a;
            if (!(w >> a.name >> a.endFrame >> a.loopFrame >> a.group))
                return fail("anim NAME END LOOP GROUP");
            w >> a.flags;
            if (a.group > model.groups.size()) return fail("no such group");
            model.anims.push_back(a);
        } else if (cmd == "motion") {
            std::string part, bone;
            Motion mo;
            if (model.anims.empty()) return fail("motion before any anim");
            if (!(w >> part >> bone) || !partNumber(part, mo.part) ||
                !boneNumber(mo.part, bone, mo.bone))
                return fail("motion PART BONE");
            model.anims.back().motions.push_back(mo);
        } else if (cmd == "key") {
            // key FRAME FLAGS px py pz ANGLE ax ay az
            Vec3 pos{}, axis{};
            float angle = 0;
            uint32_t frame = 0, flags = 0;
            if (model.anims.empty() || model.anims.back().motions.empty())
                return fail("key before any motion");
            if (!(w >> frame >> flags >> pos[0] >> pos[1] >> pos[2] >> angle >> axis[0] >>
                  axis[1] >> axis[2]))
                return fail("key FRAME FLAGS px py pz ANGLE ax ay az");
            model.anims.back().motions.back().keys.push_back(
                MakeKey(frame, flags, pos, angle, axis));
        } else if (cmd == "rest") {
            if (model.anims.empty()) return fail("rest before any anim");
            AddRestMotions(model, model.anims.back());
        } else if (cmd == "event") {
            // event goframe FRAME TARGET | setcoll FRAME NAME MODE | se FRAME NUMBER | texset FRAME A B
            std::string kind;
            Event e;
            if (!(w >> kind >> e.frame)) return fail("event KIND FRAME ...");
            bool ok = true;
            if (kind == "goframe") {
                e.type = 5;
                ok = bool(w >> e.target);
            } else if (kind == "setcoll") {
                e.type = 4;
                ok = bool(w >> e.name1 >> e.mode);
            } else if (kind == "se") {
                e.type = 1;
                ok = bool(w >> e.seNumber);
            } else if (kind == "texset") {
                e.type = 0;
                ok = bool(w >> e.name1 >> e.name2);
            } else {
                return fail("unknown event " + kind);
            }
            if (!ok) return fail("bad event fields");
            if (model.anims.empty())
                model.events.push_back(e);
            else
                model.anims.back().events.push_back(e);
        } else {
            return fail("unknown command " + cmd);
        }
    }
    if (precompile)
        for (Part& p : model.parts) Precompile(p);
    return true;
}

}  // namespace toolfmt::kzo
