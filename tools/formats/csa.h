// The renderer's shader archive: a "KPF " container whose members are vs_1_1
// token streams, each byte XORed with the low 8 bits of its offset inside the
// member. And the expansion of a shader template into its bone-count variants.
#pragma once

#include "tools/formats/kpf.h"

#include <cstdint>
#include <string>
#include <vector>

namespace toolfmt {

// Members given as plain token bytes; the container stores them scrambled.
std::string CsaWrite(const std::vector<KpfMember>& members);

// Parses an archive and unscrambles every member; false (and a reason) when
// the container is damaged.
bool CsaRead(const std::string& file, std::vector<KpfMember>& members, std::string& error);

// Expands a template for one bone count (0-4). A line starting with '?' is
// kept only when its condition holds, and loses the condition:
//   ?rigid  no bones;  ?skin  one bone or more;
//   ?bN     at least N bones;  ?b=N  exactly N bones.
// A line "@skin P" is replaced by `skin` (the skinning block) expanded for the
// same bone count, with "$0", "$1" and "$2" standing for registers P, P+1, P+2.
// False (and the line) for an unknown condition or a bad "@skin" line.
bool CsaExpandTemplate(const std::string& text, const std::string& skin, uint32_t bones,
                       std::string& out, std::string& error);

}  // namespace toolfmt
