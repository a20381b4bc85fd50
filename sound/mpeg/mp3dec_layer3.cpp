// Layer III: side information, bit reservoir, scale factors, Huffman decoding, requantisation,
// stereo processing, alias reduction and the hybrid filterbank.
#include <cstring>
#include <vector>

#include "sound/mpeg/mp3dec_internal.h"

namespace mpeg {

// ---------------------------------------------------------------------------------------------
// Huffman decoding through binary trees built once from the code lists.

namespace {

struct HuffTree {
    // nodes[2 * n + bit]: 0 empty, > 0 next node, < 0 leaf -(value + 1).
    std::vector<int32_t> nodes;
};

std::vector<HuffTree> BuildTrees() {
    std::vector<HuffTree> trees(34);
    for (int t = 0; t < 34; ++t) {
        const HuffSource& src = kHuffSources[t];
        if (!src.codes || src.count <= 0) continue;
        std::vector<int32_t>& n = trees[t].nodes;
        n.assign(2, 0);
        bool ok = true;
        for (int i = 0; i < src.count && ok; ++i) {
            const HuffCode& c = src.codes[i];
            if (c.len == 0 || c.len > 24) {
                ok = false;
                break;
            }
            size_t node = 0;
            for (int b = c.len - 1; b >= 0; --b) {
                int bit = (c.code >> b) & 1;
                int32_t& slot = n[2 * node + bit];
                if (b == 0) {
                    if (slot != 0) {
                        ok = false;
                        break;
                    }
                    slot = -(1 + ((c.x << 8) | c.y));
                } else {
                    if (slot < 0) {
                        ok = false;
                        break;
                    }
                    if (slot == 0) {
                        slot = static_cast<int32_t>(n.size() / 2);
                        n.push_back(0);
                        n.push_back(0);
                    }
                    node = static_cast<size_t>(n[2 * node + bit]);
                }
            }
        }
        if (!ok) n.clear();  // an inconsistent table is treated as absent
    }
    return trees;
}

const std::vector<HuffTree>& Trees() {
    static const std::vector<HuffTree> t = BuildTrees();
    return t;
}

bool HuffDecode(BitReader& br, int table, int& value) {
    const std::vector<int32_t>& n = Trees()[table].nodes;
    if (n.empty()) return false;
    size_t node = 0;
    for (int depth = 0; depth < 24; ++depth) {
        int bit = static_cast<int>(br.Get(1));
        if (br.overrun) return false;
        int32_t next = n[2 * node + bit];
        if (next < 0) {
            value = -next - 1;
            return true;
        }
        if (next == 0) return false;
        node = static_cast<size_t>(next);
    }
    return false;
}

}  // namespace

bool HuffDecodePair(BitReader& br, int table, int& x, int& y) {
    if (table == 0) {
        x = y = 0;
        return true;
    }
    if (table < 0 || table > 31 || kHuffXlen[table] == 0) return false;
    int v;
    if (!HuffDecode(br, table, v)) return false;
    x = v >> 8;
    y = v & 0xFF;
    return true;
}

bool HuffDecodeQuad(BitReader& br, int table, int& v, int& w, int& x, int& y) {
    int q;
    if (!HuffDecode(br, 32 + (table & 1), q)) return false;
    q >>= 8;  // v, w, x, y packed in the x field
    v = (q >> 3) & 1;
    w = (q >> 2) & 1;
    x = (q >> 1) & 1;
    y = q & 1;
    return true;
}

namespace {

int RateSlot(const Mp3Header& h) {
    return (h.version - 1) * 3 + h.rateIndex;
}

int SideInfoBytes(const Mp3Header& h) {
    bool mono = h.mode == 3;
    return h.version == 1 ? (mono ? 17 : 32) : (mono ? 9 : 17);
}

void ReadGranuleCommon(BitReader& br, Mp3GranuleInfo& g, bool lsf, bool ms) {
    g.part23Length = static_cast<int>(br.Get(12));
    g.bigValues = static_cast<int>(br.Get(9));
    g.globalGain = static_cast<int>(br.Get(8));
    // The 1/sqrt(2) of MS stereo is applied through the gain.
    if (ms) g.globalGain -= 2;
    g.scalefacCompress = static_cast<int>(br.Get(lsf ? 9 : 4));
    g.windowSwitching = static_cast<int>(br.Get(1));
    if (g.windowSwitching) {
        g.blockType = static_cast<int>(br.Get(2));
        g.mixed = static_cast<int>(br.Get(1));
        g.tableSelect[0] = static_cast<int>(br.Get(5));
        g.tableSelect[1] = static_cast<int>(br.Get(5));
        g.tableSelect[2] = 0;
        for (int w = 0; w < 3; ++w) g.subblockGain[w] = static_cast<int>(br.Get(3));
        if (lsf && g.blockType == 2) {
            g.region0Count = 5;
            g.region1Count = 15;
        } else {
            g.region0Count = 7;
            g.region1Count = 13;
        }
        // Block type 0 with window switching is reserved; it is decoded as a start block.
        if (g.blockType == 0) g.blockType = 1;
    } else {
        g.blockType = 0;
        g.mixed = 0;
        for (int r = 0; r < 3; ++r) g.tableSelect[r] = static_cast<int>(br.Get(5));
        g.region0Count = static_cast<int>(br.Get(4));
        g.region1Count = static_cast<int>(br.Get(3));
        g.subblockGain[0] = g.subblockGain[1] = g.subblockGain[2] = 0;
    }
    g.preflag = lsf ? 0 : static_cast<int>(br.Get(1));
    g.scalefacScale = static_cast<int>(br.Get(1));
    g.count1Table = static_cast<int>(br.Get(1));
}

}  // namespace

void Mp3L3ReadSideInfo(Mp3Decoder& d, BitReader& br, int nch) {
    d.mainDataBegin = static_cast<int>(br.Get(9));
    br.Get(nch == 1 ? 5 : 3);
    for (int ch = 0; ch < nch; ++ch)
        for (int b = 0; b < 4; ++b) d.scfsi[ch][b] = static_cast<int>(br.Get(1));
    for (int gr = 0; gr < 2; ++gr)
        for (int ch = 0; ch < nch; ++ch) ReadGranuleCommon(br, d.gr[gr][ch], false, d.ms);
}

void Mp3L3ReadSideInfoLsf(Mp3Decoder& d, BitReader& br, int nch) {
    d.mainDataBegin = static_cast<int>(br.Get(8));
    br.Get(nch == 1 ? 1 : 2);
    for (int ch = 0; ch < nch; ++ch) ReadGranuleCommon(br, d.gr[0][ch], true, d.ms);
}

namespace {

void Mp3L3ReadScalefactors(Mp3Decoder& d, BitReader& br, int gr, int ch) {
    const Mp3GranuleInfo& g = d.gr[gr][ch];
    int* sfl = d.sfl[gr][ch];
    int(*sfs)[3] = d.sfs[gr][ch];
    const int slen1 = kSlen[0][g.scalefacCompress & 15];
    const int slen2 = kSlen[1][g.scalefacCompress & 15];
    std::memset(sfs, 0, sizeof(int) * 13 * 3);
    if (g.windowSwitching && g.blockType == 2) {
        std::memset(sfl, 0, sizeof(int) * 22);
        int first = 0;
        if (g.mixed) {
            for (int b = 0; b < 8; ++b) sfl[b] = static_cast<int>(br.Get(slen1));
            first = 3;
        }
        for (int b = first; b < 12; ++b)
            for (int w = 0; w < 3; ++w) sfs[b][w] = static_cast<int>(br.Get(b < 6 ? slen1 : slen2));
        return;
    }
    static const int groups[5] = {0, 6, 11, 16, 21};
    for (int k = 0; k < 4; ++k) {
        const int bits = k < 2 ? slen1 : slen2;
        for (int b = groups[k]; b < groups[k + 1]; ++b) {
            if (gr == 1 && d.scfsi[ch][k])
                sfl[b] = d.sfl[0][ch][b];
            else
                sfl[b] = static_cast<int>(br.Get(bits));
        }
    }
    sfl[21] = 0;
}

void Mp3L3ReadScalefactorsLsf(Mp3Decoder& d, BitReader& br, int ch) {
    Mp3GranuleInfo& g = d.gr[0][ch];
    int* sfl = d.sfl[0][ch];
    int(*sfs)[3] = d.sfs[0][ch];
    std::memset(sfl, 0, sizeof(int) * 22);
    std::memset(sfs, 0, sizeof(int) * 13 * 3);
    int slen[4] = {0, 0, 0, 0};
    int set;
    const int sfc = g.scalefacCompress;
    if (d.is && ch == 1) {
        int isc = sfc >> 1;
        if (isc < 180) {
            slen[0] = isc / 36;
            slen[1] = (isc % 36) / 6;
            slen[2] = (isc % 36) % 6;
            set = 3;
        } else if (isc < 244) {
            isc -= 180;
            slen[0] = (isc % 64) >> 4;
            slen[1] = (isc % 16) >> 2;
            slen[2] = isc % 4;
            set = 4;
        } else {
            isc -= 244;
            slen[0] = isc / 3;
            slen[1] = isc % 3;
            set = 5;
        }
        g.preflag = 0;
    } else if (sfc < 400) {
        slen[0] = (sfc >> 4) / 5;
        slen[1] = (sfc >> 4) % 5;
        slen[2] = (sfc % 16) >> 2;
        slen[3] = sfc % 4;
        set = 0;
        g.preflag = 0;
    } else if (sfc < 500) {
        int s = sfc - 400;
        slen[0] = (s >> 2) / 5;
        slen[1] = (s >> 2) % 5;
        slen[2] = s % 4;
        set = 1;
        g.preflag = 0;
    } else {
        int s = sfc - 500;
        slen[0] = s / 3;
        slen[1] = s % 3;
        set = 2;
        g.preflag = 1;
    }
    const int kind = (g.windowSwitching && g.blockType == 2) ? (g.mixed ? 2 : 1) : 0;
    // Values in partition order, with the illegal intensity position of their partition.
    int values[64];
    int limits[64];
    int n = 0;
    for (int p = 0; p < 4; ++p) {
        int count = kLsfPartitions[set][kind][p];
        int bits = slen[p] > 15 ? 15 : slen[p];
        for (int i = 0; i < count && n < 64; ++i) {
            values[n] = static_cast<int>(br.Get(bits));
            limits[n] = (1 << bits) - 1;
            ++n;
        }
    }
    for (int b = 0; b < 22; ++b) d.isMaxL[b] = 0;
    for (int b = 0; b < 13; ++b) d.isMaxS[b] = 0;
    int k = 0;
    if (kind == 0) {
        for (int b = 0; b < 21 && k < n; ++b, ++k) {
            sfl[b] = values[k];
            if (ch == 1) d.isMaxL[b] = limits[k];
        }
        return;
    }
    int first = 0;
    if (kind == 2) {
        for (int b = 0; b < 6 && k < n; ++b, ++k) {
            sfl[b] = values[k];
            if (ch == 1) d.isMaxL[b] = limits[k];
        }
        first = 3;
    }
    for (int b = first; b < 12; ++b)
        for (int w = 0; w < 3 && k < n; ++w, ++k) {
            sfs[b][w] = values[k];
            if (ch == 1) d.isMaxS[b] = limits[k];
        }
}

// Huffman decoding of one channel's spectrum into integers; returns the index after the last
// non-zero line, or -1 when the data is damaged.
int Mp3L3HuffmanDecode(Mp3Decoder& d, BitReader& br, const Mp3GranuleInfo& g, int* is) {
    // Every pair in the bitstream is read so that count1 starts at the right bit; lines past
    // the decoded limit are zeroed afterwards.
    int bigEnd = g.bigValues * 2;
    if (bigEnd > 576) bigEnd = 576;
    int r1, r2;
    if (g.windowSwitching && g.blockType == 2) {
        r1 = 3 * d.shortBands[3];
        r2 = 576;
    } else {
        int a = g.region0Count + 1;
        int b = g.region0Count + g.region1Count + 2;
        r1 = d.longBands[a > 22 ? 22 : a];
        r2 = d.longBands[b > 22 ? 22 : b];
    }
    if (r1 > bigEnd) r1 = bigEnd;
    if (r2 > bigEnd) r2 = bigEnd;
    int last = 0;
    int i = 0;
    for (int region = 0; region < 3; ++region) {
        const int end = region == 0 ? r1 : (region == 1 ? r2 : bigEnd);
        const int table = g.tableSelect[region];
        const int linbits = kLinbits[table];
        for (; i < end; i += 2) {
            int x, y;
            if (!HuffDecodePair(br, table, x, y)) return -1;
            if (linbits && x == 15) x += static_cast<int>(br.Get(linbits));
            if (x && br.Bit()) x = -x;
            if (linbits && y == 15) y += static_cast<int>(br.Get(linbits));
            if (y && br.Bit()) y = -y;
            if (br.overrun) return -1;
            is[i] = x;
            is[i + 1] = y;
            if (x || y) last = i + 2;
        }
    }
    // Count1 quadruples until the granule's bits are used; a quadruple that runs past the end
    // is dropped.
    const int limit = (g.windowSwitching && g.blockType == 2) ? d.shortLimit : d.longLimit;
    while (i + 4 <= 576 && br.Left() > 0) {
        size_t before = br.pos;
        int q[4];
        if (!HuffDecodeQuad(br, g.count1Table, q[0], q[1], q[2], q[3])) {
            if (br.overrun) break;
            return -1;
        }
        for (int k = 0; k < 4; ++k)
            if (q[k] && br.Bit()) q[k] = -q[k];
        if (br.overrun) {
            br.pos = before;
            break;
        }
        for (int k = 0; k < 4; ++k) {
            is[i + k] = q[k];
            if (q[k]) last = i + k + 1;
        }
        i += 4;
    }
    if (last > limit) last = limit;
    for (int k = last; k < 576; ++k) is[k] = 0;
    return last;
}

void Mp3L3Requantize(Mp3Decoder& d, int gr, int ch, const int* is, float* xr, int nonzero) {
    const Mp3Tables& t = Tables();
    const Mp3GranuleInfo& g = d.gr[gr][ch];
    const int mult = 2 * (1 + g.scalefacScale);
    const int base = g.globalGain - 210 + 256;
    auto value = [&](int q, int quarters) {
        if (q == 0) return 0.0f;
        int idx = quarters < 0 ? 0 : (quarters > 511 ? 511 : quarters);
        int a = q < 0 ? -q : q;
        float m = t.pow43[a > 8206 ? 8206 : a] * t.gain[idx];
        return q < 0 ? -m : m;
    };
    const bool isShort = g.windowSwitching && g.blockType == 2;
    int i = 0;
    if (!isShort || g.mixed) {
        const int longEnd = isShort ? d.longBands[d.mixedLongBands] : 576;
        for (int b = 0; b < 22 && i < longEnd && i < nonzero; ++b) {
            const int q = base - mult * (d.sfl[gr][ch][b] + (g.preflag ? kPretab[b] : 0));
            const int e = d.longBands[b + 1] < longEnd ? d.longBands[b + 1] : longEnd;
            for (; i < e; ++i) xr[i] = value(is[i], q);
        }
        if (!isShort) {
            for (; i < 576; ++i) xr[i] = 0.0f;
            return;
        }
        i = longEnd;
    }
    const int firstBand = g.mixed ? 3 : 0;
    for (int b = firstBand; b < 13; ++b) {
        const int width = d.shortBands[b + 1] - d.shortBands[b];
        for (int w = 0; w < 3; ++w) {
            const int q = base - mult * d.sfs[gr][ch][b][w] - 8 * g.subblockGain[w];
            for (int k = 0; k < width; ++k, ++i) xr[i] = i < nonzero ? value(is[i], q) : 0.0f;
        }
    }
    for (; i < 576; ++i) xr[i] = 0.0f;
}

// Stereo processing over band-ordered spectra.
void Mp3L3Stereo(Mp3Decoder& d, const Mp3Header& h, int gr, float* l, float* r) {
    const Mp3Tables& t = Tables();
    const Mp3GranuleInfo& g = d.gr[gr][1];
    const bool lsf = h.version != 1;
    const int nz = d.nonzero[0] > d.nonzero[1] ? d.nonzero[0] : d.nonzero[1];
    auto ms = [&](int from, int to) {
        if (!d.ms) return;
        for (int i = from; i < to; ++i) {
            float m = l[i], s = r[i];
            l[i] = m + s;
            r[i] = m - s;
        }
    };
    if (!d.is) {
        ms(0, nz);
        return;
    }
    // One band in intensity: left carries the sum, right is derived from its position.
    auto intensity = [&](int from, int to, int pos, int illegal) -> bool {
        if (pos == illegal) return false;
        float kl, kr;
        if (!lsf) {
            if (pos >= 7) return false;
            kl = t.isRatio[d.ms][pos][0];
            kr = t.isRatio[d.ms][pos][1];
        } else {
            const int scale = g.scalefacCompress & 1;
            const float root2 = d.ms ? 1.41421356f : 1.0f;
            if (pos & 1) {
                kl = t.lsfRatio[scale][((pos + 1) >> 1) & 31] * root2;
                kr = root2;
            } else {
                kl = root2;
                kr = t.lsfRatio[scale][(pos >> 1) & 31] * root2;
            }
        }
        for (int i = from; i < to; ++i) {
            float v = l[i];
            l[i] = v * kl;
            r[i] = v * kr;
        }
        return true;
    };
    const bool isShort = g.windowSwitching && g.blockType == 2;
    if (!isShort) {
        // Bands wholly above the right channel's last non-zero line.
        const int lastLine = d.nonzero[1];
        for (int b = 0; b < 22; ++b) {
            const int from = d.longBands[b], to = d.longBands[b + 1];
            bool done = false;
            if (from >= lastLine) {
                int sb = b < 21 ? b : 20;
                int pos = d.sfl[gr][1][sb];
                int illegal = lsf ? d.isMaxL[sb] : 7;
                done = intensity(from, to, pos, illegal);
            }
            if (!done) ms(from, to);
        }
        return;
    }
    // Short blocks: per window, the bands above the right channel's last non-zero band.
    const int firstBand = g.mixed ? 3 : 0;
    const int shortStart = g.mixed ? d.longBands[d.mixedLongBands] : 0;
    if (g.mixed) ms(0, shortStart);
    int lastBand[3] = {-1, -1, -1};
    {
        int i = shortStart;
        for (int b = firstBand; b < 13; ++b) {
            const int width = d.shortBands[b + 1] - d.shortBands[b];
            for (int w = 0; w < 3; ++w) {
                for (int k = 0; k < width; ++k, ++i)
                    if (i < 576 && r[i] != 0.0f) lastBand[w] = b;
            }
        }
    }
    int i = shortStart;
    for (int b = firstBand; b < 13; ++b) {
        const int width = d.shortBands[b + 1] - d.shortBands[b];
        for (int w = 0; w < 3; ++w) {
            bool done = false;
            if (b > lastBand[w]) {
                int sb = b < 12 ? b : 11;
                int pos = d.sfs[gr][1][sb][w];
                int illegal = lsf ? d.isMaxS[sb] : 7;
                done = intensity(i, i + width, pos, illegal);
            }
            if (!done) ms(i, i + width);
            i += width;
        }
    }
}

// Short bands from band order (band, window, line) to subband order (subband, window, line).
void Reorder(Mp3Decoder& d, const Mp3GranuleInfo& g, float* xr) {
    float tmp[576];
    const int firstBand = g.mixed ? 3 : 0;
    const int start = g.mixed ? d.longBands[d.mixedLongBands] : 0;
    int i = start;
    std::memcpy(tmp, xr, sizeof tmp);
    for (int b = firstBand; b < 13; ++b) {
        const int s = d.shortBands[b];
        const int width = d.shortBands[b + 1] - s;
        for (int w = 0; w < 3; ++w)
            for (int k = 0; k < width; ++k, ++i) {
                const int line = s + k;
                const int dst = (line / 6) * 18 + w * 6 + line % 6;
                if (dst >= start && dst < 576 && i < 576) xr[dst] = tmp[i];
            }
    }
}

}  // namespace

// Alias reduction: butterflies between adjacent subbands. Boundary b (between subbands b - 1
// and b) can only change data when subband b - 1 holds a non-zero line at 18 (b - 1) + 10 or
// above, so (non-zero index + 7) / 18 boundaries, at most 31, cover every line the standard's
// full loop would change; the non-zero index then grows to 18 x count + 8.
void Mp3L3Antialias(const Mp3GranuleInfo& g, float* xr, int& nonzero) {
    const Mp3Tables& t = Tables();
    if (g.windowSwitching && g.blockType == 2 && !g.mixed) return;
    int count = g.windowSwitching && g.blockType == 2 ? 1 : (nonzero + 7) / 18;
    if (count > 31) count = 31;
    for (int b = 1; b <= count; ++b) {
        float* lo = xr + 18 * b - 1;
        float* hi = xr + 18 * b;
        for (int i = 0; i < 8; ++i) {
            float a = lo[-i], c = hi[i];
            lo[-i] = a * t.cs[i] - c * t.ca[i];
            hi[i] = c * t.cs[i] + a * t.ca[i];
        }
    }
    int grown = 18 * count + 8;
    if (count > 0 && grown > nonzero) nonzero = grown > 576 ? 576 : grown;
}

namespace {

// IMDCT, windowing and overlap-add of one channel's granule; writes time samples [slot][sb].
void Mp3L3Hybrid(Mp3Decoder& d, int ch, const Mp3GranuleInfo& g, const float* xr, int nonzero,
                 float (*time)[32]) {
    const Mp3Tables& t = Tables();
    const bool isShort = g.windowSwitching && g.blockType == 2;
    const int sbData = (nonzero + 17) / 18;
    const int sbPrev = d.prevNonzero[ch];
    for (int sb = 0; sb < 32; ++sb) {
        float* ov = d.overlap[ch][sb];
        if (sb >= sbData) {
            for (int i = 0; i < 18; ++i) {
                time[i][sb] = sb < sbPrev ? ov[i] : 0.0f;
                ov[i] = 0.0f;
            }
            continue;
        }
        const float* x = xr + 18 * sb;
        float out[36];
        const bool shortHere = isShort && !(g.mixed && sb < 2);
        if (!shortHere) {
            const int bt = isShort ? 0 : g.blockType;
            const float* win = t.win[bt];
            Imdct36(x, out);
            for (int i = 0; i < 36; ++i) out[i] *= win[i];
        } else {
            for (int i = 0; i < 36; ++i) out[i] = 0.0f;
            for (int w = 0; w < 3; ++w) {
                float y[12];
                Imdct12(x + 6 * w, y);
                for (int i = 0; i < 12; ++i) out[6 + 6 * w + i] += y[i] * t.win[2][i];
            }
        }
        for (int i = 0; i < 18; ++i) {
            time[i][sb] = out[i] + ov[i];
            ov[i] = out[18 + i];
        }
    }
    d.prevNonzero[ch] = sbData;
    // Frequency inversion: every odd sample of every odd subband.
    for (int i = 1; i < 18; i += 2)
        for (int sb = 1; sb < 32; sb += 2) time[i][sb] = -time[i][sb];
}

}  // namespace

bool Mp3SetupLayer3(const Mp3Header& h, Mp3Decoder& d) {
    d.resFill = 0;
    d.lsfSlot = 0;
    std::memset(d.xr, 0, sizeof d.xr);
    std::memset(d.overlap, 0, sizeof d.overlap);
    std::memset(d.sfl, 0, sizeof d.sfl);
    std::memset(d.sfs, 0, sizeof d.sfs);
    d.prevNonzero[0] = d.prevNonzero[1] = 0;
    const int slot = RateSlot(h);
    d.longBands = kLongBands[slot];
    d.shortBands = kShortBands[slot];
    d.sblimit = SubbandLimit(d, h.sampleRate);
    const int H = h.version == 1 ? 576 : d.longBands[21];
    const int S = h.version == 1 ? d.shortBands[13] : d.shortBands[12];
    int lines = 18 * d.sblimit;
    if (lines > H + 8) lines = H + 8;
    if (lines > 576) lines = 576;
    d.linesDecoded = lines;
    d.longLimit = H < lines ? H : lines;
    d.shortLimit = 3 * S < lines ? 3 * S : lines;
    d.mixedLongBands = h.version == 1 ? 8 : 6;
    return true;
}

// Decodes the granule `gr` of the frame, every channel, into `out` at block `slot0`.
static void Mp3L3DecodeGranule(Mp3Decoder& d, const Mp3Header& h, int gr, const uint8_t* main,
                               size_t mainBytes, size_t& bitPos, bool skip, uint8_t* out,
                               int slot0) {
    const int nch = h.mode == 3 ? 1 : 2;
    int is[576];
    float(*xr)[576] = d.xr[0];
    for (int ch = 0; ch < nch; ++ch) {
        Mp3GranuleInfo& g = d.gr[gr][ch];
        int nz = -1;
        if (!skip) {
            BitReader br;
            br.Reset(main, mainBytes);
            const size_t end = bitPos + static_cast<size_t>(g.part23Length);
            if (end <= br.end) {
                br.pos = bitPos;
                br.end = end;
                if (h.version == 1)
                    Mp3L3ReadScalefactors(d, br, gr, ch);
                else
                    Mp3L3ReadScalefactorsLsf(d, br, ch);
                if (!br.overrun) nz = Mp3L3HuffmanDecode(d, br, g, is);
            }
            bitPos = end;
        }
        if (nz < 0) {
            // A damaged or skipped granule is silent; the overlap decays through the filterbank.
            nz = 0;
            std::memset(xr[ch], 0, sizeof xr[ch]);
        } else {
            Mp3L3Requantize(d, gr, ch, is, xr[ch], nz);
        }
        d.nonzero[ch] = nz;
    }
    if (nch == 2 && (d.ms || d.is)) {
        Mp3L3Stereo(d, h, gr, xr[0], xr[1]);
        int m = d.nonzero[0] > d.nonzero[1] ? d.nonzero[0] : d.nonzero[1];
        if (d.is) m = d.linesDecoded;
        d.nonzero[0] = d.nonzero[1] = m;
    }
    float time[2][18][32];
    for (int ch = 0; ch < nch; ++ch) {
        const Mp3GranuleInfo& g = d.gr[gr][ch];
        if (g.windowSwitching && g.blockType == 2) Reorder(d, g, xr[ch]);
        int nz = d.nonzero[ch];
        Mp3L3Antialias(g, xr[ch], nz);
        if (nz > 18 * d.sblimit) nz = 18 * d.sblimit;
        Mp3L3Hybrid(d, ch, g, xr[ch], nz, time[ch]);
    }
    for (int i = 0; i < 18; ++i)
        OutputBlock(d, time[0][i], nch == 2 ? time[1][i] : nullptr, out, slot0 + i);
}

void Mp3DecodeLayer3(Mp3Decoder& d, const Mp3Header& h, const uint8_t* frame, int length,
                     uint8_t* out) {
    const int nch = h.mode == 3 ? 1 : 2;
    d.ms = h.mode == 1 && (h.modeExt & 2);
    d.is = h.mode == 1 && (h.modeExt & 1);
    const int sideStart = 4 + (h.crc ? 2 : 0);
    const int side = SideInfoBytes(h);
    const int mainSize = length - sideStart - side;
    bool skip = mainSize < 0;
    if (!skip) {
        BitReader br;
        br.Reset(frame + sideStart, static_cast<size_t>(side));
        if (h.version == 1)
            Mp3L3ReadSideInfo(d, br, nch);
        else
            Mp3L3ReadSideInfoLsf(d, br, nch);
    }
    // Bit reservoir: keep the last 511 bytes when the buffer fills, then append this frame's
    // main data.
    size_t start = 0;
    if (!skip) {
        const int keep = 511;
        if (d.resFill > 6692 || d.resFill + mainSize > static_cast<int>(sizeof d.reservoir)) {
            int n = d.resFill < keep ? d.resFill : keep;
            std::memmove(d.reservoir, d.reservoir + d.resFill - n, static_cast<size_t>(n));
            d.resFill = n;
        }
        // The main data starts before what is held (the start of a stream): the frame is decoded
        // as silence.
        skip = d.mainDataBegin > d.resFill;
        start = static_cast<size_t>(d.resFill - (skip ? 0 : d.mainDataBegin));
        std::memcpy(d.reservoir + d.resFill, frame + sideStart + side,
                    static_cast<size_t>(mainSize));
        d.resFill += mainSize;
    }
    const uint8_t* main = d.reservoir + start;
    const size_t mainBytes = static_cast<size_t>(d.resFill) - start;
    size_t bitPos = 0;
    if (skip) {
        for (int gr = 0; gr < 2; ++gr)
            for (int ch = 0; ch < 2; ++ch) d.gr[gr][ch] = Mp3GranuleInfo{};
    }
    const int granules = h.version == 1 ? 2 : 1;
    for (int gr = 0; gr < granules; ++gr)
        Mp3L3DecodeGranule(d, h, gr, main, mainBytes, bitPos, skip, out, gr * 18);
}

}  // namespace mpeg
