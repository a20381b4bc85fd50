/*
 * Turns a loaded model into animation entries that can be found by name. The model has to be
 * loaded before attach runs; attach then builds the entries and makes sure that one of them is the
 * default, so findAnimation has an answer even for an unknown or null name. The geometry owns its
 * entries, and pointers handed out to them end with it.
 */
#include "battle/qzGeometry.h"

#include <string>

#include "l3d/model/L3DAnimInstance.h"
#include "l3d/model/L3DObjectData.h"
#include "platform/morString.h"

namespace {

// Code page 932 texts equal without regard to the case of single-byte letters (the trail bytes
// of double-byte characters are compared as they are).
bool equalNoCase(const char* a, const char* b) {
    for (;;) {
        const uint8_t ca = static_cast<uint8_t>(*a);
        const uint8_t cb = static_cast<uint8_t>(*b);
        // A trail byte can have the value of an ASCII letter: 0x83 0x41 and 0x83 0x61 are two
        // different characters, and folding the second byte would make them equal.
        if (morCp932IsLead(ca)) {
            if (ca != cb) return false;
            ++a;
            ++b;
            if (*a != *b) return false;
            // A text that ends right after a lead byte stops here instead of being read past its
            // terminator.
            if (*a == 0) return true;
            ++a;
            ++b;
            continue;
        }
        const auto fold = [](uint8_t c) {
            return c >= 'A' && c <= 'Z' ? static_cast<uint8_t>(c - 'A' + 'a') : c;
        };
        if (fold(ca) != fold(cb)) return false;
        if (ca == 0) return true;
        ++a;
        ++b;
    }
}

}  // namespace

namespace qz {

int32_t AnimationEntry::lastFrame() const {
    if (!animation || !animation->data) return 0;
    return static_cast<int32_t>(animation->data->endFrame);
}

int32_t AnimationEntry::loopFrame() const {
    if (!animation || !animation->data) return 0;
    const uint32_t end = animation->data->endFrame;
    // With end frame 30, a loop frame of 9 gives 10, and a loop frame of 30 gives 31, cut to 30.
    const uint32_t loop = animation->data->loopFrame + 1u;
    return static_cast<int32_t>(loop > end ? end : loop);
}

Geometry::~Geometry() {
    // The entries hold animation instances created from the model instance, so they go before it.
    animations.clear();
    defaultEntry = nullptr;
    model.instance.Release();
    model.data.Release();
}

AnimationEntry* Geometry::findAnimation(const char16_t* name) const {
    std::string narrow;
    if (name) morUtf16ToCp932(name, std::char_traits<char16_t>::length(name), narrow);
    if (narrow.size() > 128) narrow.resize(128);
    for (const auto& e : animations) {
        if (!e->animation || !e->animation->data) continue;
        if (equalNoCase(e->animation->data->name.GetText(), narrow.c_str())) return e.get();
    }
    return defaultEntry;
}

bool Geometry::holds(const AnimationEntry* entry) const {
    for (const auto& e : animations)
        if (e.get() == entry) return true;
    return false;
}

void Geometry::attach() {
    if (model.data && model.instance) {
        for (const auto& anim : model.data->anims) {
            if (!anim || equalNoCase(anim->name.GetText(), "__VZOR_FOR_EDIT_VIEW_ANIM__")) continue;
            auto entry = std::make_unique<AnimationEntry>();
            entry->geometry = this;
            entry->animation = model.instance->CreateAnimByData(anim);
            if (equalNoCase(anim->name.GetText(), "default")) defaultEntry = entry.get();
            animations.push_back(std::move(entry));
        }
    }
    // A model that failed to load also ends up here, so defaultEntry is not null after attach.
    if (!defaultEntry) {
        auto entry = std::make_unique<AnimationEntry>();
        entry->geometry = this;
        defaultEntry = entry.get();
        animations.push_back(std::move(entry));
    }
}

}  // namespace qz
