// The two large tables of ISO/IEC 11172-3 that no formula gives: the synthesis window D[0..511]
// (Table 3-B.3) and the layer III Huffman code tables (Table 3-B.7, with count1 tables A and B).
//
// They are not transcribed yet. Until they are, the window is zero and every Huffman table is
// empty, so every frame parses, bounds-checks and decodes to silence of the right length.
// Filling them in means: the 512 window values in order, and for each table its (code, length,
// x, y) entries; set the two flags to true.
#include "sound/mpeg/mp3dec_internal.h"

namespace mpeg {

const float kSynthesisWindow[512] = {};
const bool kSynthesisWindowPresent = false;

const HuffSource kHuffSources[34] = {};
const bool kHuffPresent = false;

bool Mp3StandardTablesPresent() {
    return kSynthesisWindowPresent && kHuffPresent;
}

}  // namespace mpeg
