#include "compat/acm/acm.h"
#include "compat/acm/acm_codec.h"
#include "compat/win32/win32_report.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

struct AcmStream {
    std::unique_ptr<acm::Codec> codec;
    uint32_t dstChannels = 0;
    uint32_t dstBits = 0;
    uint32_t dstAlign = 0;
    std::vector<int16_t> scratch;
};

namespace {

std::mutex g_lock;
std::set<AcmStream*>& Streams() {
    static std::set<AcmStream*> s;
    return s;
}

AcmStream* Lookup(HACMSTREAM has) {
    std::lock_guard<std::mutex> hold(g_lock);
    return Streams().count(has) ? has : nullptr;
}

void Refuse(const WAVEFORMATEX& src, const std::string& why) {
    win32ReportUtf8(src.wFormatTag == WAVE_FORMAT_MPEGLAYER3 ? 1 : 2,
                    "acm: cannot decode format tag " + std::to_string(src.wFormatTag) + ": " + why);
}

// The source's decoder, with its codec data read from behind the header.
std::unique_ptr<acm::Codec> CodecFor(const WAVEFORMATEX* src) {
    std::string why;
    const uint8_t* extra = reinterpret_cast<const uint8_t*>(src) + sizeof(WAVEFORMATEX);
    const uint32_t extraSize = src->wFormatTag == WAVE_FORMAT_PCM ? 0 : src->cbSize;
    auto codec = acm::MakeCodec(*src, extra, extraSize, why);
    if (!codec) Refuse(*src, why);
    return codec;
}

bool PcmOut(const WAVEFORMATEX& d, uint32_t rate) {
    return d.wFormatTag == WAVE_FORMAT_PCM && (d.nChannels == 1 || d.nChannels == 2) &&
           (d.wBitsPerSample == 8 || d.wBitsPerSample == 16) && d.nSamplesPerSec == rate &&
           d.nBlockAlign == d.nChannels * d.wBitsPerSample / 8;
}

// Interleaved 16-bit frames of `inCh` channels to the stream's output format.
void Emit(const AcmStream& s, const int16_t* in, uint32_t frames, uint8_t* out) {
    const uint32_t inCh = s.codec->Channels();
    for (uint32_t f = 0; f < frames; ++f, in += inCh) {
        for (uint32_t c = 0; c < s.dstChannels; ++c) {
            int32_t v;
            if (inCh == s.dstChannels)
                v = in[c];
            else if (inCh == 1)
                v = in[0];
            else
                v = (int32_t(in[0]) + int32_t(in[1])) >> 1;
            if (s.dstBits == 16) {
                *out++ = uint8_t(v & 0xFF);
                *out++ = uint8_t((v >> 8) & 0xFF);
            } else {
                *out++ = uint8_t((v >> 8) + 128);
            }
        }
    }
}

bool HeaderOk(const ACMSTREAMHEADER* h) {
    return h && h->cbStruct >= sizeof(ACMSTREAMHEADER) && (h->pbSrc || h->cbSrcLength == 0) &&
           (h->pbDst || h->cbDstLength == 0);
}

}  // namespace

MMRESULT acmFormatSuggest(HACMDRIVER had, const WAVEFORMATEX* pwfxSrc, WAVEFORMATEX* pwfxDst,
                          uint32_t cbwfxDst, uint32_t fdwSuggest) {
    if (had) return MMSYSERR_INVALHANDLE;
    if (!pwfxSrc || !pwfxDst || cbwfxDst < 16) return MMSYSERR_INVALPARAM;
    if (fdwSuggest & ~ACM_FORMATSUGGESTF_TYPEMASK) return MMSYSERR_INVALFLAG;
    if ((fdwSuggest & ACM_FORMATSUGGESTF_WFORMATTAG) && pwfxDst->wFormatTag != WAVE_FORMAT_PCM)
        return ACMERR_NOTPOSSIBLE;
    auto codec = CodecFor(pwfxSrc);
    if (!codec) return ACMERR_NOTPOSSIBLE;
    WAVEFORMATEX d{};
    d.wFormatTag = WAVE_FORMAT_PCM;
    d.nChannels =
        (fdwSuggest & ACM_FORMATSUGGESTF_NCHANNELS) ? pwfxDst->nChannels : pwfxSrc->nChannels;
    d.nSamplesPerSec = (fdwSuggest & ACM_FORMATSUGGESTF_NSAMPLESPERSEC) ? pwfxDst->nSamplesPerSec
                                                                        : pwfxSrc->nSamplesPerSec;
    d.wBitsPerSample = (fdwSuggest & ACM_FORMATSUGGESTF_WBITSPERSAMPLE) ? pwfxDst->wBitsPerSample
                       : pwfxSrc->wFormatTag == WAVE_FORMAT_PCM         ? pwfxSrc->wBitsPerSample
                                                                        : 16;
    d.nBlockAlign = uint16_t(d.nChannels * d.wBitsPerSample / 8);
    d.nAvgBytesPerSec = d.nSamplesPerSec * d.nBlockAlign;
    if (!PcmOut(d, pwfxSrc->nSamplesPerSec)) return ACMERR_NOTPOSSIBLE;
    std::memcpy(pwfxDst, &d, std::min<uint32_t>(cbwfxDst, sizeof d));
    return MMSYSERR_NOERROR;
}

MMRESULT acmStreamOpen(LPHACMSTREAM phas, HACMDRIVER had, const WAVEFORMATEX* pwfxSrc,
                       const WAVEFORMATEX* pwfxDst, LPWAVEFILTER pwfltr, uintptr_t dwCallback,
                       uintptr_t, uint32_t fdwOpen) {
    const bool query = fdwOpen & ACM_STREAMOPENF_QUERY;
    if (phas) *phas = nullptr;
    if ((!phas && !query) || !pwfxSrc || !pwfxDst) return MMSYSERR_INVALPARAM;
    if (had) return MMSYSERR_INVALHANDLE;
    if (fdwOpen & ~(ACM_STREAMOPENF_QUERY | ACM_STREAMOPENF_NONREALTIME)) return MMSYSERR_INVALFLAG;
    if (pwfltr || dwCallback) return MMSYSERR_NOTSUPPORTED;
    auto codec = CodecFor(pwfxSrc);
    if (!codec) return ACMERR_NOTPOSSIBLE;
    if (!PcmOut(*pwfxDst, pwfxSrc->nSamplesPerSec)) {
        Refuse(*pwfxSrc, "no conversion to the requested output format");
        return ACMERR_NOTPOSSIBLE;
    }
    if (query) return MMSYSERR_NOERROR;
    auto s = std::make_unique<AcmStream>();
    s->codec = std::move(codec);
    s->dstChannels = pwfxDst->nChannels;
    s->dstBits = pwfxDst->wBitsPerSample;
    s->dstAlign = pwfxDst->nBlockAlign;
    {
        std::lock_guard<std::mutex> hold(g_lock);
        Streams().insert(s.get());
    }
    *phas = s.release();
    return MMSYSERR_NOERROR;
}

MMRESULT acmStreamSize(HACMSTREAM has, uint32_t cbInput, uint32_t* pdwOutputBytes,
                       uint32_t fdwSize) {
    AcmStream* s = Lookup(has);
    if (!s) return MMSYSERR_INVALHANDLE;
    if (!pdwOutputBytes) return MMSYSERR_INVALPARAM;
    const acm::Codec& c = *s->codec;
    uint64_t bytes;
    if (fdwSize == ACM_STREAMSIZEF_SOURCE) {
        const uint64_t frames = uint64_t(cbInput / c.BlockBytes()) * c.BlockFrames() +
                                c.PartFrames(cbInput % c.BlockBytes());
        bytes = frames * s->dstAlign;
    } else if (fdwSize == ACM_STREAMSIZEF_DESTINATION) {
        const uint64_t frames = (uint64_t(cbInput) + s->dstAlign - 1) / s->dstAlign;
        bytes = (frames + c.BlockFrames() - 1) / c.BlockFrames() * c.BlockBytes();
    } else {
        return MMSYSERR_INVALFLAG;
    }
    if (bytes > 0xFFFFFFFFu) return ACMERR_NOTPOSSIBLE;
    *pdwOutputBytes = uint32_t(bytes);
    return MMSYSERR_NOERROR;
}

MMRESULT acmStreamPrepareHeader(HACMSTREAM has, LPACMSTREAMHEADER pash, uint32_t fdwPrepare) {
    if (!Lookup(has)) return MMSYSERR_INVALHANDLE;
    if (fdwPrepare) return MMSYSERR_INVALFLAG;
    if (!HeaderOk(pash)) return MMSYSERR_INVALPARAM;
    pash->fdwStatus |= ACMSTREAMHEADER_STATUSF_PREPARED;
    return MMSYSERR_NOERROR;
}

MMRESULT acmStreamConvert(HACMSTREAM has, LPACMSTREAMHEADER pash, uint32_t fdwConvert) {
    AcmStream* s = Lookup(has);
    if (!s) return MMSYSERR_INVALHANDLE;
    if (fdwConvert &
        ~(ACM_STREAMCONVERTF_BLOCKALIGN | ACM_STREAMCONVERTF_START | ACM_STREAMCONVERTF_END))
        return MMSYSERR_INVALFLAG;
    if (!HeaderOk(pash)) return MMSYSERR_INVALPARAM;
    if (!(pash->fdwStatus & ACMSTREAMHEADER_STATUSF_PREPARED)) return ACMERR_UNPREPARED;
    pash->fdwStatus &= ~ACMSTREAMHEADER_STATUSF_DONE;
    const acm::Codec& c = *s->codec;
    const uint32_t blockOut = c.BlockFrames() * s->dstAlign;
    const uint32_t whole = pash->cbSrcLength / c.BlockBytes();
    const uint32_t fit = pash->cbDstLength / blockOut;
    const uint32_t blocks = std::min(whole, fit);
    const uint32_t batch = std::max<uint32_t>(1, 8192 / c.BlockFrames());
    s->scratch.resize(size_t(batch) * c.BlockFrames() * c.Channels());
    const uint8_t* src = pash->pbSrc;
    uint8_t* dst = pash->pbDst;
    for (uint32_t done = 0; done < blocks;) {
        const uint32_t k = std::min(batch, blocks - done);
        c.DecodeBlocks(src, k, s->scratch.data());
        Emit(*s, s->scratch.data(), k * c.BlockFrames(), dst);
        src += size_t(k) * c.BlockBytes();
        dst += size_t(k) * blockOut;
        done += k;
    }
    uint32_t srcUsed = blocks * c.BlockBytes();
    uint32_t dstUsed = blocks * blockOut;
    // A trailing part block: the samples it holds whole.
    const uint32_t part = pash->cbSrcLength - srcUsed;
    if (blocks == whole && part > 0 && !(fdwConvert & ACM_STREAMCONVERTF_BLOCKALIGN)) {
        const uint32_t frames = c.PartFrames(part);
        if (frames > 0 && pash->cbDstLength - dstUsed >= frames * s->dstAlign) {
            c.DecodePart(src, part, s->scratch.data());
            Emit(*s, s->scratch.data(), frames, dst);
            dstUsed += frames * s->dstAlign;
            srcUsed += part;
        }
    }
    pash->cbSrcLengthUsed = srcUsed;
    pash->cbDstLengthUsed = dstUsed;
    pash->fdwStatus |= ACMSTREAMHEADER_STATUSF_DONE;
    return MMSYSERR_NOERROR;
}

MMRESULT acmStreamUnprepareHeader(HACMSTREAM has, LPACMSTREAMHEADER pash, uint32_t fdwUnprepare) {
    if (!Lookup(has)) return MMSYSERR_INVALHANDLE;
    if (fdwUnprepare) return MMSYSERR_INVALFLAG;
    if (!HeaderOk(pash)) return MMSYSERR_INVALPARAM;
    if (!(pash->fdwStatus & ACMSTREAMHEADER_STATUSF_PREPARED)) return ACMERR_UNPREPARED;
    pash->fdwStatus &= ~ACMSTREAMHEADER_STATUSF_PREPARED;
    return MMSYSERR_NOERROR;
}

MMRESULT acmStreamClose(HACMSTREAM has, uint32_t fdwClose) {
    if (fdwClose) return MMSYSERR_INVALFLAG;
    {
        std::lock_guard<std::mutex> hold(g_lock);
        if (!Streams().erase(has)) return MMSYSERR_INVALHANDLE;
    }
    delete has;
    return MMSYSERR_NOERROR;
}
