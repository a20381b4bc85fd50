#include "app/BgmPlayer.h"

#include "app/AppMain.h"
#include "app/System.h"
#include "base/DFile.h"
#include "base/lfmPack.h"
#include "platform/morPath.h"
#include "platform/morString.h"
#include "sound/DsndManager.h"

namespace {

constexpr uint32_t kNameCapacity = 128;

void release(vosk::rcptr<vosk::DsndStream>& s) {
    if (s) s->Close();
    s.Reset();
}

bool playing(const vosk::rcptr<vosk::DsndStream>& s) {
    return s && (s->GetState() & vosk::DsndStream::kRunning) != 0;
}

}  // namespace

BgmPlayer::BgmPlayer(System* sys, bool muted)
    : system(sys), mute(muted), pack(AppGetPackNumber()) {}

BgmPlayer::~BgmPlayer() {
    if (stream) stop();
    for (auto& s : sounds) release(s);
    source.Reset();
}

std::string BgmPlayer::trackName(const char16_t* dir, const char16_t* name) const {
    if (name == nullptr || *name == 0) return {};
    char16_t withExtension[kNameCapacity];
    if (morPathMake(nullptr, kNameCapacity, withExtension, name, u"ogg") >= kNameCapacity)
        return {};
    char16_t absolute[kNameCapacity];
    if (morPathGetAbsolute(dir, absolute, kNameCapacity, withExtension) >= kNameCapacity) return {};
    std::string narrow;
    morUtf16ToCp932(absolute, std::char_traits<char16_t>::length(absolute), narrow);
    // A name cut to fit could name another file: such a name names none.
    if (narrow.size() >= kNameCapacity) return {};
    if (!lfmIsPackDataExist(pack, narrow.c_str())) return {};
    return narrow;
}

void BgmPlayer::stopTrack() {
    release(stream);
    source.Reset();
}

void BgmPlayer::stop() {
    stopTrack();
    for (auto& s : sounds) release(s);
}

void BgmPlayer::fadeOut(int32_t milliseconds) {
    if (!stream) return;
    stream->FadeOut(milliseconds < 0 ? 1u : static_cast<uint32_t>(milliseconds));
}

void BgmPlayer::play(const char16_t* intro, const char16_t* loop, const char16_t* dir,
                     bool loopForever) {
    stopTrack();
    source = vosk::rcptr<vosk::DsndList>::Make();
    bool any = false;
    auto append = [&](const char16_t* part, int32_t repeat) {
        const std::string name = trackName(dir, part);
        if (name.empty()) return;
        vosk::DFile file;
        lfmOpenPackData(pack, file, name.c_str());
        if (source->Add(file, repeat)) any = true;
    };
    append(intro, 0);
    append(loop, loopForever ? -1 : 0);
    if (!any || mute || system == nullptr) return;
    stream = system->sound.CreateStream(source);
    if (stream) stream->Play();
}

void BgmPlayer::playSound(const char16_t* dir, const char16_t* name) {
    // Finished sounds leave their slots; the rest move down in order.
    uint32_t used = 0;
    for (uint32_t i = 0; i < BGM_SOUND_SLOTS; ++i) {
        if (playing(sounds[i])) {
            if (i != used) sounds[used] = std::move(sounds[i]);
            ++used;
        } else {
            release(sounds[i]);
        }
    }
    if (used == BGM_SOUND_SLOTS) {
        release(sounds[0]);
        for (uint32_t i = 1; i < BGM_SOUND_SLOTS; ++i) sounds[i - 1] = std::move(sounds[i]);
        used = BGM_SOUND_SLOTS - 1;
    }
    const std::string file = trackName(dir, name);
    if (file.empty() || system == nullptr) return;
    vosk::DFile data;
    lfmOpenPackData(pack, data, file.c_str());
    sounds[used] = system->sound.CreateStreamFromFile(data);
    if (sounds[used]) sounds[used]->Play();
}
