// Effect definition ("EFSD") and effect data ("EFDT") files: records, text
// recipes, writers and readers for the tools and test fixtures.
//
// Definition recipe, one item per line ('#' starts a comment):
//   texture OPTION                                   one per texture, in order
//   image TEX U0 V0 U1 V1 PIVOTX PIVOTY R G B A BLEND
//   model                                            starts a model
//   vertex X Y Z R G B A S T
//   index I ...                                      any number per line
//   end                                              ends the model
// Data recipe:
//   root FLAGS                                       starts an effect; its root part follows
//   part FLAGS                                       starts a further part of the effect
//   event FRAME KIND WORD ...                        an event of the current part
// KIND is a number 0-39 or its name (EfdtKindName). The words are given in the
// order w0, w1, ... of the kind; the angles of kinds 23-26 and 32 in degrees,
// kinds 23 and 24 as axis x, y, z and angle (as stored).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace toolfmt {

struct EfsdImage {
    uint32_t texture = 0;
    float uv[4] = {0, 0, 1, 1};
    float pivot[2] = {0.5f, 0.5f};
    float colour[4] = {1, 1, 1, 1};
    uint32_t blend = 0;
};

struct EfsdVertex {
    float position[3] = {};
    float colour[4] = {1, 1, 1, 1};
    float st[2] = {};
};

struct EfsdModel {
    std::vector<EfsdVertex> vertices;
    std::vector<uint32_t> indices;
};

struct EfsdFile {
    std::vector<uint8_t> textureOptions;
    std::vector<EfsdImage> images;
    std::vector<EfsdModel> models;
};

struct EfdtEvent {
    int32_t frame = 0;
    uint32_t kind = 0;
    // The kind's words in logical order; integers stored as their bits.
    std::vector<uint32_t> words;
};

struct EfdtPart {
    uint32_t flags = 0;
    std::vector<EfdtEvent> events;
};

struct EfdtRoot {
    uint32_t flags = 0;
    EfdtPart rootPart;
    std::vector<EfdtPart> parts;
};

struct EfdtFile {
    std::vector<EfdtRoot> roots;
};

// The number of words of a kind (0 for an unknown kind), and whether word n
// is an integer.
uint32_t EfdtWordCount(uint32_t kind);
bool EfdtWordIsInteger(uint32_t kind, uint32_t n);
const char* EfdtKindName(uint32_t kind);

// Whole files, scrambled by position as the engine stores them.
std::string EfsdWrite(const EfsdFile& file);
std::string EfdtWrite(const EfdtFile& file);
// Reads a whole file; false with a reason.
bool EfsdRead(const std::string& bytes, EfsdFile& file, std::string& error);
bool EfdtRead(const std::string& bytes, EfdtFile& file, std::string& error);

// Recipes: false with "line N: reason".
bool EfsdParse(const std::string& text, EfsdFile& file, std::string& error);
bool EfdtParse(const std::string& text, EfdtFile& file, std::string& error);
std::string EfsdFormat(const EfsdFile& file);
std::string EfdtFormat(const EfdtFile& file);

// Word helpers.
uint32_t EfxFloatBits(float f);
float EfxBitsFloat(uint32_t w);

}  // namespace toolfmt
