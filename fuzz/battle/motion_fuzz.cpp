// The motion text readers on arbitrary text: the first byte picks the reader, the rest is the
// text (UTF-16, two bytes a unit). A reported fault lies inside the text or at its end, and the
// whole motion compiles from the same texts.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "battle/qzBulletMotion.h"

namespace {

void check(const qz::MotionTextError& e, size_t length) {
    if (e.what == nullptr) {
        if (e.position != -1) std::abort();
        return;
    }
    if (e.position < 0 || static_cast<size_t>(e.position) > length) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    const uint8_t selector = data[0];
    std::u16string text;
    for (size_t i = 1; i + 1 < size; i += 2)
        text.push_back(static_cast<char16_t>(data[i] | (data[i + 1] << 8)));
    qz::BulletCommand c;
    switch (selector % 7) {
        case 0: check(qz_detail::parseMoveText(text, c), text.size()); break;
        case 1: check(qz_detail::parseLockonText(text, c), text.size()); break;
        case 2: check(qz_detail::parseRotText(text, c), text.size()); break;
        case 3: check(qz_detail::parseGenText(text, false, c), text.size()); break;
        case 4:
            check(qz_detail::parseGenText(text, true, c), text.size());
            if (c.pattern < 0 || c.pattern > 4) std::abort();
            break;
        case 5:
            check(qz_detail::parseGenCollText(text, c), text.size());
            if (c.interval < 0 || c.interval > 3) std::abort();
            break;
        default: {
            // Lines become the strings of a "rots" array.
            std::vector<std::u16string> lines(1);
            for (char16_t u : text) {
                if (u == u'\n')
                    lines.emplace_back();
                else
                    lines.back().push_back(u);
            }
            int32_t at = -1;
            const qz::MotionTextError e = qz_detail::parseRotArray(lines, c, &at);
            if (e.what && (at < 0 || static_cast<size_t>(at) >= lines.size())) std::abort();
            break;
        }
    }
    // Every part of one event from the same text, with a bind.
    qz::BulletEventDesc ev;
    ev.frame = static_cast<int32_t>(selector) - 128;
    ev.move = ev.lockon = ev.rot = ev.drot = text;
    ev.hasRot = ev.hasDrot = true;
    ev.genRand = ev.genSet = ev.genPat = ev.genColl = text;
    ev.binds.resize(1);
    std::vector<qz_detail::MotionFault> faults;
    const std::vector<qz::BulletCommand> cmds = qz_detail::compileMotion({ev}, &faults);
    for (const qz::BulletCommand& k : cmds)
        if (k.frame < 0) std::abort();
    return 0;
}
