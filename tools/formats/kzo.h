// Writer of the engine's "kzo" model files ("L3DO" object files), from an
// in-memory description. Written from the format description alone; it shares
// no code with the engine's reader.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace toolfmt::kzo {

using Vec3 = std::array<float, 3>;
using Vec4 = std::array<float, 4>;

constexpr uint32_t kMagic = 0x4F44334Cu;  // "L3DO"
constexpr uint32_t kLatestVersion = 13;

struct ShaderOpt {
    uint32_t type = 0;  // 0..5
    Vec4 light{}, ambient{};
    std::string tex1, tex2;
    float value1 = 0, value2 = 0;
    Vec3 vector{};
    std::string part, material;  // empty = any
    uint32_t blend = 0;
    float outlineWidth = 0;
    Vec4 outlineColour{};
};

struct TexArea {
    std::string name, part, material, texture;
    float u = 0, v = 0, du = 1, dv = 1;
};

// One event of any type; only the fields of `type` are written.
struct Event {
    uint32_t type = 5;
    uint32_t frame = 0;
    std::string name1, name2;  // texset source/target; setcoll group (name1); texanim part/material
    // sound effect
    uint32_t seGroup = 0, seNumber = 0;
    std::vector<uint32_t> seAlternatives;
    std::string part, bone;  // sound effect and effect
    // effect
    uint32_t effect = 0;
    Vec3 position{};
    Vec4 rotation{0, 0, 0, 1};
    Vec3 scale{1, 1, 1};
    std::string user, part2, bone2, part3, bone3;
    uint32_t life = 0xFFFFFFFFu;
    // collision switch / go to frame
    uint32_t mode = 0, target = 0;
    // texture animation
    uint8_t waveOn = 0, waveCentre = 0, scrollOn = 0;
    float ampU = 0, ampV = 0, centreU = 0, centreV = 0;
    uint32_t periodU = 0, periodV = 0;
    float speedU = 0, speedV = 0, boundU = 0, boundV = 0;
};

struct Material {
    std::string name, texture;
    uint32_t flags = 0;
    uint32_t primitiveType = 4;
    uint32_t primitiveCount = 0;
    std::vector<uint32_t> indices;
    std::vector<std::array<uint32_t, 4>> vertices;  // position, normal, colour, uv index
    std::vector<Vec3> positions, normals;
    Vec3 pivot{};  // stored from version 8
};

struct MapEntry {
    uint32_t material = 0, vertex = 0;
    std::array<float, 6> value{};
};

struct VertexMap {
    std::string name;
    std::vector<MapEntry> entries;
};

struct Bone {
    std::string name, weightMap;
    Vec3 rest{}, second{};
    std::vector<Bone> children;
};

// The 56-byte renderer vertex.
struct RuntimeVertex {
    Vec3 position{};
    Vec4 weight{};
    std::array<uint8_t, 4> bones{};
    Vec3 normal{};
    uint32_t colour = 0;
    float u = 0, v = 0;
};

struct Runtime {
    uint32_t material = 0;
    std::vector<RuntimeVertex> vertices;
    uint32_t maxBlend = 0;
    std::vector<uint16_t> indices;
    uint32_t primitiveType = 4, primitiveCount = 0;
    std::vector<uint32_t> palette;
};

struct Part {
    std::string name;
    std::vector<uint32_t> colours;
    std::vector<std::array<float, 2>> uvs;
    std::vector<Material> materials;
    std::vector<VertexMap> weightMaps, morphMaps;
    std::vector<Bone> bones;
    std::vector<ShaderOpt> shaders;
    std::vector<Runtime> runtime;  // written from version 2 (count 0 lets the engine compile)
};

struct GroupEntry {
    uint32_t part = 0, attachPart = 0, attachBone = 0;  // 1-based, 0 = none
    Vec3 offset{};
    std::vector<ShaderOpt> shaders;
};

struct PartGroup {
    std::string name;
    std::vector<GroupEntry> entries;
};

struct Sphere {
    uint32_t part = 0, bone = 0;
    Vec3 centre{};
    float radius = 0;
};

struct CollGroup {
    std::string name, second;
    uint32_t type = 0, flags = 1;
    std::vector<Sphere> spheres;
};

struct Key {
    uint32_t frame = 0, flags = 0;
    Vec3 position{};
    Vec4 rotation{0, 0, 0, 1};
    Vec3 scale{1, 1, 1};
};

struct Morph {
    uint32_t frame = 0, map = 0;
};

struct MorphGroup {
    std::string name;
    std::vector<Morph> morphs;
};

struct Motion {
    uint32_t part = 0, bone = 0;
    std::vector<Key> keys;
    std::vector<MorphGroup> morphGroups;
};

struct Anim {
    std::string name;
    uint32_t flags = 0, endFrame = 0, loopFrame = 0, group = 0;
    std::vector<ShaderOpt> shaders;
    std::vector<TexArea> texAreas;
    std::vector<Event> events;
    std::vector<Motion> motions;
};

struct Model {
    uint32_t version = kLatestVersion;
    std::string name;
    std::vector<ShaderOpt> shaders;
    std::vector<TexArea> texAreas;
    std::vector<Event> events;
    std::vector<Part> parts;
    std::vector<PartGroup> groups;
    std::vector<CollGroup> collGroups;  // written from version 4
    std::vector<Anim> anims;
};

// The file's bytes, scrambled. Versions 0 to 6 carry the legacy blocks with
// filler records the reader skips.
std::string Write(const Model& model);

// The plain (unscrambled) bytes; Scramble turns them into the stored form and
// back.
std::string WritePlain(const Model& model);
void Scramble(std::string& bytes);

// Fills every part's runtime records the way the engine compiles them
// (flat bone pre-order, weight maps scanned per bone, at most four weights,
// normalised). Parts without materials get none.
void Precompile(Part& part);

// The look of a generated fighter. The default look is the plain test fighter (textures,
// texture areas and texture shaders named, white vertices); `battleMoves` gives the battle's
// fighters their untextured coloured look and the moves the battle needs ("walk", "guard",
// "guardhit", "shoot", "down", a lean in the punch and the sounds of their events).
struct FighterLook {
    std::string name = "fighter";
    float width = 1, height = 1;  // scale of x and z, of y
    uint32_t skin = 0xFFFFFFFFu, cloth = 0xFFFFFFFFu, legs = 0xFFFFFFFFu, gloves = 0xFFFFFFFFu,
             boots = 0xFFFFFFFFu, weapon = 0xFFFFFFFFu;                // vertex colours, ARGB
    Vec4 light{0.9f, 0.55f, 0.35f, 1}, ambient{0.3f, 0.2f, 0.15f, 1};  // the body's shader
    uint32_t punchHit = 5;   // the punch's fist is out (attack group on for five frames)
    uint32_t punchEnd = 20;  // the punch's last frame
    bool battleMoves = false;
};

// Procedural demo content.
Model GenerateFighter();
Model GenerateFighter(const FighterLook& look);
// The demo battle's fighters: 1 the quick one, 2 the heavy one.
FighterLook DemoFighterLook(int which);
Model GenerateDemoFighter(int which);
// The demo battle's bullets (1 a ball, 2 a needle) with the phase animations "normal",
// "fadeout", "hit" and "erase" and an attack group (collision type 4).
Model GenerateDemoBullet(int which);
Model GenerateStage();
// The stage with a wall on every side instead of the far one only (the battle's stage).
Model GenerateStage(bool enclosed);
Model GenerateBullet();
Model GenerateScoretip();

// Builds a model from a line-oriented recipe; false with a message on error.
bool ParseRecipe(const std::string& text, Model& model, std::string& error);

}  // namespace toolfmt::kzo
