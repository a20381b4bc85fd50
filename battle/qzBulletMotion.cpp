/*
 * Compiles the event texts of bullet motions into a flat list of commands and supplies the
 * rotation tables for the launch patterns. compileMotion walks the events, appends a command for
 * each part present and passes its text to the matching reader, which takes words from Items and
 * converts them with readFloat or readInt. A faulty text does not stop compilation: the reader
 * still fills its fields from what it has and returns the first fault, which compileMotion adds to
 * the caller's list. Readers change text angles from degrees to radians and speeds to fixed point.
 * Separately, launchPatterns turns the constant direction tables into quaternions on first use.
 */
#include "battle/qzBulletMotion.h"

#include <charconv>
#include <cmath>

#include "math/dfixed.h"
#include "math/dmath.h"

namespace {

using qz::BulletCommand;
using qz::MotionTextError;

// U+3000 is the ideographic space, so texts typed with full-width blanks split like ASCII ones.
bool isBlank(char16_t c) {
    return c == u' ' || c == u'\t' || c == u'\r' || c == u'\n' || c == 0x3000;
}

// One item of an event text and where it begins.
struct Item {
    // A view into the caller's text, so it must not outlive that text.
    std::u16string_view text;
    int32_t position;
};

// Splits a text into items separated by blanks; an item followed by "= value" ends at the '='
// and the value is skipped.
class Items {
public:
    explicit Items(std::u16string_view text) : text_(text) {}

    // From "a = 5 b" this yields "a" at 0, passes over "= 5", then yields "b" at 6. Blanks around
    // the '=' make no difference, and the skipped value ends at the next blank.
    bool next(Item& out) {
        skipBlanks();
        if (at_ >= text_.size()) return false;
        const size_t start = at_;
        while (at_ < text_.size() && !isBlank(text_[at_]) && text_[at_] != u'=') ++at_;
        out = {text_.substr(start, at_ - start), static_cast<int32_t>(start)};
        skipBlanks();
        if (at_ < text_.size() && text_[at_] == u'=') {
            ++at_;
            skipBlanks();
            while (at_ < text_.size() && !isBlank(text_[at_])) ++at_;
        }
        // An '=' with no word before it leaves an empty item; at_ is already past the '=' and its
        // value, so the recursion moves forward and ends. "= 5 7" yields just "7".
        if (out.text.empty()) return next(out);  // a stray "= value"
        return true;
    }
    int32_t end() const { return static_cast<int32_t>(text_.size()); }

private:
    void skipBlanks() {
        while (at_ < text_.size() && isBlank(text_[at_])) ++at_;
    }
    std::u16string_view text_;
    size_t at_ = 0;
};

char16_t foldCase(char16_t c) {
    if (c >= u'A' && c <= u'Z') return static_cast<char16_t>(c - u'A' + u'a');
    // Full-width capitals become full-width small letters, not ASCII, so they still differ from
    // the ASCII words wordIs compares with.
    if (c >= 0xFF21 && c <= 0xFF3A) return static_cast<char16_t>(c + 0x20);  // full-width
    return c;
}

// Only the item is folded, so word must be given in lower case. "XZ" matches "xz"; "xzy" passes
// the loop but fails the final length test.
bool wordIs(std::u16string_view item, const char* word) {
    size_t i = 0;
    for (; word[i]; ++i)
        if (i >= item.size() || foldCase(item[i]) != static_cast<char16_t>(word[i])) return false;
    return i == item.size();
}

// The item as ASCII; false when it holds anything else.
bool narrow(std::u16string_view item, std::string& out) {
    out.clear();
    for (char16_t c : item) {
        if (c >= 0x80) return false;
        out.push_back(static_cast<char>(c));
    }
    return true;
}

// Looks only at the first characters: "-.5" and "12abc" pass, "+x" does not. parseLockonText uses
// this to tell a malformed number from an option word.
bool startsNumber(std::u16string_view item) {
    if (item.empty()) return false;
    size_t i = 0;
    if (item[i] == u'+' || item[i] == u'-') ++i;
    if (i < item.size() && item[i] == u'.') ++i;
    return i < item.size() && item[i] >= u'0' && item[i] <= u'9';
}

// A decimal float that fills the whole item and is finite.
bool readFloat(std::u16string_view item, float& out) {
    std::string s;
    if (!narrow(item, s) || s.empty()) return false;
    const char* b = s.data();
    const char* e = b + s.size();
    // std::from_chars does not accept a leading '+', so it is stepped over here.
    if (*b == '+') ++b;
    // Stops "inf" and "nan", which from_chars would accept; "-inf" gets through here and is caught
    // by the isfinite test below.
    if (b == e || !((*b >= '0' && *b <= '9') || *b == '.' || *b == '-')) return false;
    float v = 0.0f;
    const auto r = std::from_chars(b, e, v, std::chars_format::general);
    // The pointer test demands that the whole item was used, so "1.5x" is refused.
    if (r.ec != std::errc() || r.ptr != e || !std::isfinite(v)) return false;
    out = v;
    return true;
}

// An integer with an optional sign: decimal, 0x hexadecimal or leading-0 octal. Values beyond
// the int32 range saturate (overflow set).
bool readInt(std::u16string_view item, int32_t& out, bool& overflow) {
    // "16", "0x10" and "020" all give 16. A lone "0" stays decimal because the octal branch needs
    // a digit after the zero, and "08" is refused because 8 is not an octal digit.
    overflow = false;
    std::string s;
    if (!narrow(item, s) || s.empty()) return false;
    const char* b = s.data();
    const char* e = b + s.size();
    bool negative = false;
    if (*b == '+' || *b == '-') negative = *b++ == '-';
    int base = 10;
    if (e - b >= 2 && b[0] == '0' && (b[1] == 'x' || b[1] == 'X')) {
        base = 16;
        b += 2;
    } else if (e - b >= 2 && b[0] == '0') {
        base = 8;
        ++b;
    }
    if (b == e) return false;
    // The sign is already taken off, and an unsigned target makes from_chars refuse another one,
    // so "--5" fails.
    uint64_t v = 0;
    const auto r = std::from_chars(b, e, v, base);
    // Must precede the range test: for a number too large for 64 bits from_chars still moves the
    // pointer past all its digits, so trailing junk is told apart from mere overflow.
    if (r.ptr != e) return false;
    if (r.ec == std::errc::result_out_of_range)
        v = UINT64_MAX;
    else if (r.ec != std::errc())
        return false;
    // The negative side reaches one further: "-3000000000" becomes -2147483648, while "3000000000"
    // becomes 2147483647.
    const uint64_t limit = negative ? uint64_t(INT32_MAX) + 1 : uint64_t(INT32_MAX);
    if (v > limit) {
        v = limit;
        overflow = true;
    }
    // Negated in 64 bits because 2147483648 does not fit in int32 before the sign is applied.
    out = negative ? static_cast<int32_t>(-static_cast<int64_t>(v)) : static_cast<int32_t>(v);
    return true;
}

// Stores the pointer, not a copy of the message, so what must stay valid as long as the fault
// does; callers here pass string literals.
MotionTextError fault(int32_t position, const char* what) {
    return {position, what};
}

// A null what means "no fault yet"; later faults of the same text are dropped.
void keepFirst(MotionTextError& first, const MotionTextError& e) {
    if (first.what == nullptr) first = e;
}

}  // namespace

namespace qz_detail {

// Reading stops at the first bad item, and the numbers before it count: "2 x 5" gives speed 2,
// target 2 and acceleration 0, with the fault at offset 2.
MotionTextError parseMoveText(std::u16string_view text, BulletCommand& out) {
    MotionTextError err;
    float v[3] = {0, 0, 0};
    int n = 0;
    Items items(text);
    Item item;
    while (items.next(item)) {
        if (n == 3) {
            keepFirst(err, fault(item.position, "more than three numbers"));
            break;
        }
        if (!readFloat(item.text, v[n])) {
            keepFirst(err, fault(item.position, "not a number"));
            break;
        }
        ++n;
    }
    out.speed = qz::toFixed(v[0]);
    // Without a second number the target equals the speed, so the command describes a constant
    // speed.
    out.speedTarget = n >= 2 ? qz::toFixed(v[1]) : out.speed;
    out.speedAccel = n >= 3 ? qz::toFixed(v[2]) : 0;
    return err;
}

// Expects up to three numbers (angle, limit, step, in degrees) followed by option words. Unlike
// parseMoveText it reads on after a fault, so later options still take effect.
MotionTextError parseLockonText(std::u16string_view text, BulletCommand& out) {
    MotionTextError err;
    float start = 0.0f, limit = 0.0f, step = 0.0f;
    int n = 0;
    bool words = false;
    Items items(text);
    Item item;
    while (items.next(item)) {
        // The first item is tried as a number whatever it looks like; later ones only if they
        // start like one. For "30 xz" the second item goes straight to the words, with limit and
        // step left at their defaults.
        if (!words && n < 3 && (n == 0 || startsNumber(item.text))) {
            float v = 0.0f;
            if (readFloat(item.text, v)) {
                (n == 0 ? start : n == 1 ? limit : step) = v;
                ++n;
                continue;
            }
            keepFirst(err, fault(item.position, "not a number"));
            // A malformed number is dropped without using up its place, so "12abc 30" reports a
            // fault yet sets the angle to 30. Anything else falls through and is tried as a word:
            // "continue" alone reports "not a number" but still sets its option.
            if (startsNumber(item.text)) continue;
        }
        // From here on numbers are no longer taken; one after a word is reported as an unknown
        // word.
        words = true;
        if (wordIs(item.text, "continue"))
            out.lockonOptions |= qz::kLockonContinue;
        else if (wordIs(item.text, "xz"))
            out.lockonOptions |= qz::kLockonXz;
        else if (wordIs(item.text, "rotx"))
            out.lockonOptions |= qz::kLockonRotX;
        else
            keepFirst(err, fault(item.position, "unknown word"));
    }
    if (n == 0) keepFirst(err, fault(items.end(), "missing angle"));
    // A missing limit defaults to the angle itself, not to zero.
    if (n < 2) limit = start;
    out.lockonAngle = start * dmath::kDegToRad;
    out.lockonLimit = limit * dmath::kDegToRad;
    out.lockonStep = step * dmath::kDegToRad;
    return err;
}

// Eight numbers: axis x y z and angle, then a second axis and angle as the far end of a range. "0
// 1 0 90 0 1 0 180" gives the y axis, angle pi/2, a zero axisRange and an angleRange of pi/2.
MotionTextError parseRotText(std::u16string_view text, BulletCommand& out) {
    MotionTextError err;
    float v[8] = {0, 0, 0, 0, 0, 0, 0, 0};
    int n = 0;
    Items items(text);
    Item item;
    while (items.next(item)) {
        if (n == 8) {
            keepFirst(err, fault(item.position, "more than eight numbers"));
            break;
        }
        if (!readFloat(item.text, v[n])) {
            keepFirst(err, fault(item.position, "not a number"));
            break;
        }
        ++n;
    }
    out.axis = D3DXVECTOR3(v[0], v[1], v[2]);
    out.angle = v[3] * dmath::kDegToRad;
    // The ranges are differences from the first values, so each is taken only if its number was
    // read; otherwise a missing one would give minus the base value instead of zero.
    out.axisRange = D3DXVECTOR3(n > 4 ? v[4] - v[0] : 0.0f, n > 5 ? v[5] - v[1] : 0.0f,
                                n > 6 ? v[6] - v[2] : 0.0f);
    out.angleRange = n > 7 ? v[7] * dmath::kDegToRad - out.angle : 0.0f;
    return err;
}

// Folds a list of "x y z degrees" texts into one axis and angle. A faulty text still contributes
// whatever numbers it yielded, and the loop carries on.
MotionTextError parseRotArray(const std::vector<std::u16string>& texts, BulletCommand& out,
                              int32_t* faultIndex) {
    MotionTextError err;
    D3DXQUATERNION acc(0, 0, 0, 1);
    for (size_t i = 0; i < texts.size(); ++i) {
        float v[4] = {0, 0, 0, 0};
        int n = 0;
        MotionTextError here;
        Items items(texts[i]);
        Item item;
        while (items.next(item)) {
            if (n == 4) {
                keepFirst(here, fault(item.position, "more than four numbers"));
                break;
            }
            if (!readFloat(item.text, v[n])) {
                keepFirst(here, fault(item.position, "not a number"));
                break;
            }
            ++n;
        }
        // A shortage is reported only if the text had no earlier fault, since a bad item also
        // leaves n below four.
        if (!here.what && n < 4) here = fault(items.end(), "fewer than four numbers");
        // Only the first faulty text is reported; position counts within that text, and faultIndex
        // is left untouched when there is no fault.
        if (here.what && !err.what) {
            err = here;
            if (faultIndex) *faultIndex = static_cast<int32_t>(i);
        }
        D3DXVECTOR3 axis(v[0], v[1], v[2]);
        D3DXVec3Normalize(&axis, &axis);
        D3DXQUATERNION q;
        D3DXQuaternionRotationAxis(&q, &axis, dmath::radianWrap(v[3] * dmath::kDegToRad));
        // By the D3DX convention the product applies its first operand first, so each new rotation
        // acts before those already gathered: for texts A, B the result turns by B, then by A.
        D3DXQuaternionMultiply(&acc, &q, &acc);
    }
    // Brings the product back to unit length after rounding, as the axis-angle conversion expects
    // a unit quaternion.
    D3DXQuaternionNormalize(&acc, &acc);
    D3DXQuaternionToAxisAngle(&acc, &out.axis, &out.angle);
    out.axisRange = D3DXVECTOR3(0, 0, 0);
    out.angleRange = 0.0f;
    return err;
}

// Reads interval and count, then for genPat a pattern word. out.pattern is reset first, so a
// missing or unknown pattern leaves 0, the same value as "r1".
MotionTextError parseGenText(std::u16string_view text, bool withPattern, BulletCommand& out) {
    MotionTextError err;
    int32_t v[2] = {0, 0};
    int n = 0;
    bool patternSeen = false;
    out.pattern = 0;
    Items items(text);
    Item item;
    while (items.next(item)) {
        if (n < 2) {
            bool overflow = false;
            if (!readInt(item.text, v[n], overflow)) {
                keepFirst(err, fault(item.position, "not an integer"));
                // A bad integer becomes 0 but keeps its place, so "x 5" gives interval 0 and count
                // 5. An overflowing one keeps its saturated value.
                v[n] = 0;
            } else if (overflow) {
                keepFirst(err, fault(item.position, "integer out of range"));
            }
            ++n;
            continue;
        }
        if (withPattern && !patternSeen) {
            // Set before the word is checked, so an unknown pattern uses up the place and a
            // further item is unexpected.
            patternSeen = true;
            const std::u16string_view w = item.text;
            // "r1" to "r5", in either case, map to 0 to 4, the indices patternDirections takes;
            // "R3" gives 2.
            if (w.size() <= 10 && w.size() == 2 && foldCase(w[0]) == u'r' && w[1] >= u'1' &&
                w[1] <= u'5')
                out.pattern = w[1] - u'1';
            else
                keepFirst(err, fault(item.position, "unknown pattern"));
            continue;
        }
        keepFirst(err, fault(item.position, "unexpected item"));
        break;
    }
    if (n < 2)
        keepFirst(err, fault(items.end(), "missing integer"));
    else if (withPattern && !patternSeen)
        keepFirst(err, fault(items.end(), "missing pattern"));
    out.interval = v[0];
    out.count = v[1];
    return err;
}

// Reuses two generation fields: interval holds the axis selector and count the option bits, so
// both must be read according to the command's kind.
MotionTextError parseGenCollText(std::u16string_view text, BulletCommand& out) {
    MotionTextError err;
    out.interval = qz::kGenCollX;
    out.count = 0;
    Items items(text);
    Item item;
    bool first = true;
    while (items.next(item)) {
        if (first) {
            // The first item is taken as the axis even if unknown, and X then stays selected.
            // "exit" alone is therefore an unknown axis and does not set the exit bit.
            first = false;
            if (wordIs(item.text, "x"))
                out.interval = qz::kGenCollX;
            else if (wordIs(item.text, "y"))
                out.interval = qz::kGenCollY;
            else if (wordIs(item.text, "z"))
                out.interval = qz::kGenCollZ;
            else if (wordIs(item.text, "xz"))
                out.interval = qz::kGenCollXz;
            else
                keepFirst(err, fault(item.position, "unknown axis"));
            continue;
        }
        if (wordIs(item.text, "exit"))
            out.count |= qz::kGenCollExit;
        else
            keepFirst(err, fault(item.position, "unknown word"));
    }
    if (first) keepFirst(err, fault(items.end(), "missing axis"));
    return err;
}

// Commands keep the order of the events and are not sorted by frame. faults may be null when the
// caller does not want the reports.
std::vector<qz::BulletCommand> compileMotion(const std::vector<qz::BulletEventDesc>& events,
                                             std::vector<MotionFault>* faults) {
    std::vector<qz::BulletCommand> out;
    for (size_t i = 0; i < events.size(); ++i) {
        const qz::BulletEventDesc& ev = events[i];
        const int32_t frame = ev.frame < 0 ? 0 : ev.frame;
        // The returned reference points into out and may dangle after the next add, so each
        // command is filled before another is appended.
        auto add = [&](int32_t kind) -> BulletCommand& {
            out.emplace_back();
            out.back().frame = frame;
            out.back().kind = kind;
            return out.back();
        };
        auto note = [&](const char* key, const MotionTextError& e) {
            if (e.what && faults) faults->push_back({static_cast<int32_t>(i), key, e});
        };
        if (!ev.move.empty()) note("move", parseMoveText(ev.move, add(qz::kBulletMove)));
        if (!ev.lockon.empty()) note("lockon", parseLockonText(ev.lockon, add(qz::kBulletLockon)));
        for (int k = 0; k < 2; ++k) {
            const bool has = k == 0 ? ev.hasRot : ev.hasDrot;
            const bool isArray = k == 0 ? ev.rotIsArray : ev.drotIsArray;
            const std::vector<std::u16string>& list = k == 0 ? ev.rots : ev.drots;
            const char* key = k == 0 ? (isArray ? "rots" : "rot") : (isArray ? "drots" : "drot");
            // An empty array yields no command, but an empty single text with its flag set does,
            // with a zero axis and angle and no fault.
            if (!has || (isArray && list.empty())) continue;
            BulletCommand& c = add(k == 0 ? qz::kBulletRot : qz::kBulletDrot);
            if (isArray)
                note(key, parseRotArray(list, c, nullptr));
            else
                note(key, parseRotText(k == 0 ? ev.rot : ev.drot, c));
        }
        if (ev.rotYTop) add(qz::kBulletRotYTop);
        // Generation commands need something to launch, so without binds the four texts are not
        // even parsed and their faults go unreported.
        if (ev.binds.empty()) continue;
        // The row order fixes the order of the generation commands within an event.
        const struct {
            const std::u16string* text;
            int32_t kind;
            const char* key;
        } gens[] = {{&ev.genRand, qz::kBulletGenRand, "genRand"},
                    {&ev.genSet, qz::kBulletGenSet, "genSet"},
                    {&ev.genPat, qz::kBulletGenPat, "genPat"},
                    {&ev.genColl, qz::kBulletGenColl, "genColl"}};
        for (const auto& g : gens) {
            if (g.text->empty()) continue;
            BulletCommand& c = add(g.kind);
            // Each generation command gets its own copy of the binds.
            c.binds = ev.binds;
            if (g.kind == qz::kBulletGenColl)
                note(g.key, parseGenCollText(*g.text, c));
            else
                note(g.key, parseGenText(*g.text, g.kind == qz::kBulletGenPat, c));
        }
    }
    return out;
}

}  // namespace qz_detail

namespace qz {

namespace {

// In these tables a row's place becomes the index of its rotation in LaunchPatterns::tables, so
// moving rows changes which rotation an index gives.
const float kR1[][3] = {{0.816497f, -0.471405f, -0.333333f},
                        {-0.816497f, -0.471405f, -0.333333f},
                        {0, 0, 1},
                        {0, 0.609476f, 0}};
// The six directions along the coordinate axes, both ways.
const float kR2[][3] = {{0, -1, 0}, {-1, 0, 0}, {0, 1, 0}, {1, 0, 0}, {0, 0, -1}, {0, 0, 1}};
const float kR3[][3] = {{-0.816497f, -0.472938f, 0.331154f}, {-0.816497f, 0.472938f, -0.331155f},
                        {0, 0.941261f, 0.337680f},           {0, 0, 1},
                        {0, -0.941261f, -0.337680f},         {0, 0, -1},
                        {0.816497f, 0.472938f, -0.331154f},  {0.816497f, -0.472938f, 0.331155f}};
const float kR4[][3] = {{-0.356822f, -0.872678f, 0.333333f},
                        {0.356822f, -0.872678f, 0.333333f},
                        {0.577350f, -0.745356f, -0.333333f},
                        {0, -0.666667f, -0.745356f},
                        {-0.577350f, -0.745356f, -0.333333f},
                        {-0.577350f, -0.333333f, 0.745356f},
                        {0.577350f, -0.333333f, 0.745356f},
                        {0.934172f, -0.127322f, -0.333333f},
                        {0, 0, -1},
                        {-0.934172f, -0.127322f, -0.333333f},
                        {-0.934172f, 0.127322f, 0.333333f},
                        {0, 0, 1},
                        {0.934172f, 0.127322f, 0.333333f},
                        {0.577350f, 0.333333f, -0.745356f},
                        {-0.577350f, 0.333333f, -0.745356f},
                        {-0.577350f, 0.745356f, 0.333333f},
                        {0, 0.666667f, 0.745356f},
                        {0.577350f, 0.745356f, 0.333333f},
                        {0.356822f, 0.872678f, -0.333333f},
                        {-0.356822f, 0.872678f, -0.333333f}};
const float kR5[][3] = {{-0.525731f, -0.723607f, 0.447214f},
                        {-0.850651f, 0.276393f, 0.447214f},
                        {0, 0.894427f, 0.447214f},
                        {0.850651f, 0.276393f, 0.447214f},
                        {0.525731f, -0.723607f, 0.447214f},
                        {0, -0.894427f, -0.447214f},
                        {-0.850651f, -0.276393f, -0.447214f},
                        {-0.525731f, 0.723607f, -0.447214f},
                        {0.525731f, 0.723607f, -0.447214f},
                        {0.850651f, -0.276393f, -0.447214f},
                        {0, 0, 1},
                        {0, 0, -1}};

}  // namespace

// The counts are written by hand and must match the rows of each table. Anything outside 0 to 3
// selects the last table.
PatternDirections patternDirections(int32_t pattern) {
    switch (pattern) {
        case 0: return {kR1, 4};
        case 1: return {kR2, 6};
        case 2: return {kR3, 8};
        case 3: return {kR4, 20};
        default: return {kR5, 12};
    }
}

D3DXQUATERNION rotationOntoDirection(const D3DXVECTOR3& d) {
    D3DXQUATERNION q(0, 0, 0, 1);
    // A direction along +z needs no turn, and its cross product with +z would be zero and give no
    // axis.
    if (d.x == 0.0f && d.y == 0.0f && d.z >= 0.999f) return q;
    const D3DXVECTOR3 up(0, 1, 0);
    // Opposite to +z the cross product vanishes too; any axis perpendicular to z will do for the
    // half turn, and y is used.
    if (d.x == 0.0f && d.y == 0.0f && d.z <= -0.999f) {
        D3DXQuaternionRotationAxis(&q, &up, 3.14159265f);
        return q;
    }
    const D3DXVECTOR3 z(0, 0, 1);
    D3DXVECTOR3 n;
    D3DXVec3Normalize(&n, &d);
    D3DXVECTOR3 axis;
    // For d = (1, 0, 0) the axis is (0, 1, 0), the dot product 0 and the angle pi/2, which carries
    // +z onto +x.
    D3DXVec3Cross(&axis, &z, &n);
    D3DXVec3Normalize(&axis, &axis);
    const float dot = D3DXVec3Dot(&z, &n);
    // Rounding can push the dot product of two unit vectors slightly past 1 or -1, outside the
    // domain of the arc cosine, so those cases are answered directly.
    const float angle = dot > 1.0f ? 0.0f : dot < -1.0f ? 3.14159265f : dmath::acosf(dot);
    D3DXQuaternionRotationAxis(&q, &axis, angle);
    return q;
}

// The loop bound matches the length of tables and the pattern values parseGenText produces.
LaunchPatterns::LaunchPatterns() {
    for (int32_t p = 0; p < 5; ++p) {
        const PatternDirections dirs = patternDirections(p);
        tables[p].reserve(static_cast<size_t>(dirs.count));
        for (int32_t i = 0; i < dirs.count; ++i) {
            const float* d = dirs.directions[i];
            tables[p].push_back(rotationOntoDirection(D3DXVECTOR3(d[0], d[1], d[2])));
        }
    }
}

// The tables are built on the first call; the language runs that construction once even if several
// threads arrive together, and callers share the const result.
const LaunchPatterns& launchPatterns() {
    static const LaunchPatterns patterns;
    return patterns;
}

}  // namespace qz
