// SPDX-License-Identifier: GPL-2.0-or-later
#include "aac_syntax.h"

#include <algorithm>
#include <array>

#include "stream/adts_header.h"

namespace {

// Packs values most significant bit first: whenever the bit position reaches a byte boundary, a
// zero byte is appended, so bytes() counts a partly filled last byte. Example: put(5, 3) on an
// empty writer gives one byte 0xA0 with at_ = 3.
class BitWriter {
public:
    void put(uint32_t value, int bits)
    {
        for (int i = bits - 1; i >= 0; --i) {
            if (at_ % 8 == 0) bytes_.push_back(0);
            if ((value >> i) & 1u) bytes_.back() = static_cast<uint8_t>(bytes_.back() | (0x80u >> (at_ % 8)));
            ++at_;
        }
    }
    // Pads with zero bits up to the next byte boundary; it does nothing when the writer is already
    // aligned.
    void align()
    {
        while (at_ % 8 != 0) put(0, 1);
    }
    size_t bytes() const { return bytes_.size(); }
    std::vector<uint8_t>& data() { return bytes_; }

private:
    std::vector<uint8_t> bytes_;
    size_t at_ = 0;
};

// Choices from the fuzz input; an exhausted input reads as zeros, which always picks the
// plainest option.
class Chooser {
public:
    explicit Chooser(InputReader& in) : in_(in) {}
    // Each choice uses one input byte taken modulo n, so n must be nonzero and results never
    // exceed 255. oneIn(n) is true only for a byte equal to n-1 modulo n, so a zero byte always
    // reads as false.
    uint32_t below(uint32_t n) { return in_.u8() % n; }
    bool oneIn(uint32_t n) { return below(n) == n - 1; }
    // Reads one, two or four bytes by width and masks the result to n bits; a width of 32 keeps
    // the whole value.
    uint32_t bits(int n)
    {
        const uint32_t v = n <= 8 ? in_.u8() : n <= 16 ? in_.u16() : in_.u32();
        return n >= 32 ? v : v & ((1u << n) - 1);
    }

private:
    InputReader& in_;
};

// The 3-bit ids written before each syntactic element; END closes the raw data block.
enum Element : uint32_t { SCE = 0, CPE = 1, CCE = 2, LFE = 3, DSE = 4, PCE = 5, FIL = 6, END = 7 };
enum WindowSequence : uint32_t { OnlyLong = 0, LongStart = 1, EightShort = 2, LongStop = 3 };
// Section codebook numbers: book 0 carries no spectral data, 13 marks noise bands, and 14 and 15
// are the intensity books, which the scale factor loop treats differently.
constexpr uint32_t kZeroBook = 0, kNoiseBook = 13, kIntensityBook2 = 14, kIntensityBook = 15;

// Scale factor bands per sampling frequency index (1024-sample frames): long, short.
constexpr std::array<uint8_t, 16> kLongBands = {41, 41, 47, 49, 49, 51, 47, 47, 43, 43, 43, 40, 40, 40, 40, 40};
// Both tables are indexed by the 4-bit sampling index, so the indexes 12 to 15 that
// ChooseStreamShape can pick still have an entry; the value bounds max_sfb for that window
// sequence.
constexpr std::array<uint8_t, 16> kShortBands = {12, 12, 12, 14, 14, 14, 15, 15, 15, 15, 15, 15, 15, 15, 15, 15};

// Scale factor Huffman codewords for the differences −8..+8 (code, length).
struct Codeword {
    uint16_t code;
    uint8_t length;
};
// Entry i codes the difference i-8, so entry 8 is the zero difference that scaleFactorDelta writes
// most often.
constexpr std::array<Codeword, 17> kScaleFactorCodes = {{
    {0xF8, 8}, {0xF6, 8}, {0x79, 7}, {0x3A, 6}, {0x38, 6}, {0x1A, 5}, {0xB, 4}, {0x4, 3}, {0x0, 1},
    {0xA, 4}, {0xC, 4}, {0x1B, 5}, {0x39, 6}, {0x3B, 6}, {0x78, 7}, {0x7A, 8}, {0xF7, 8},
}};

// What icsInfo wrote; it sizes the section, scale factor and pulse loops, and one copy serves both
// channels of a common-window CPE. groups stays 1 for long windows.
struct IcsShape {
    uint32_t windowSequence = OnlyLong;
    uint32_t maxSfb = 0;
    uint32_t groups = 1;
    uint32_t bands = 0;  // scale factor bands of the window sequence (the limit of maxSfb)
};

// The budget is checked only at loop heads, so a frame can overrun it by whatever one element or
// section writes.
constexpr size_t kFrameBudget = 1900;  // bytes; the block limit is 3984

// Builds one ADTS frame bit by bit, each field value drawn from the Chooser, in the order the AAC
// syntax reads the fields.
class FrameWriter {
public:
    FrameWriter(const AdtsStreamShape& shape, InputReader& in) : shape_(shape), c_(in) {}

    // The header is written as fixed fields: syncword, MPEG-4 id, layer 0, protection absent (so
    // no CRC follows), profile, sampling index, private bit, channel configuration, then the four
    // copy and home bits.
    std::vector<uint8_t> write()
    {
        // ADTS header: MPEG-4, no CRC; the frame length is filled in at the end.
        w_.put(0xFFF, 12);
        w_.put(0, 1);
        w_.put(0, 2);
        w_.put(1, 1);
        w_.put(shape_.profile, 2);
        w_.put(shape_.samplingIndex, 4);
        w_.put(0, 1);
        w_.put(shape_.channelConfig, 3);
        w_.put(0, 4);
        // The frame length is left zero here and patched by SetAdtsFrameLength once the whole
        // frame's size, header included, is known.
        w_.put(0, 13);
        w_.put(0x7FF, 11);
        // Buffer fullness is all ones, and the 2-bit raw block count of zero means exactly one raw
        // data block follows.
        w_.put(0, 2);
        rawDataBlock();
        std::vector<uint8_t>& f = w_.data();
        const size_t n = f.size();
        SetAdtsFrameLength(f.data(), static_cast<int32_t>(n));
        return f;
    }

private:
    void rawDataBlock()
    {
        // The channel configuration's own element order, or elements chosen one by one.
        static constexpr std::array<std::array<uint32_t, 5>, 8> kConfigElements = {{
            {CPE, END, END, END, END},
            {SCE, END, END, END, END},
            {CPE, END, END, END, END},
            {SCE, CPE, END, END, END},
            {SCE, CPE, SCE, END, END},
            {SCE, CPE, CPE, END, END},
            {SCE, CPE, CPE, LFE, END},
            {SCE, CPE, CPE, CPE, LFE},
        }};
        // Three frames in four, and every frame from exhausted input, use the element order of the
        // header's channel configuration; the rest use up to eight elements drawn from kIds, which
        // stop early at END or once the budget is spent.
        if (!c_.oneIn(4)) {
            for (uint32_t id : kConfigElements[shape_.channelConfig]) {
                if (id == END) break;
                element(id);
            }
            if (c_.oneIn(3)) element(FIL);
        } else {
            static constexpr std::array<uint32_t, 16> kIds = {SCE, CPE, CPE, SCE, LFE, FIL, FIL, DSE,
                                                              CPE, SCE, FIL, PCE, CCE, CPE, SCE, END};
            for (uint32_t n = c_.below(8) + 1; n > 0 && w_.bytes() < kFrameBudget; --n) {
                const uint32_t id = kIds[c_.below(16)];
                if (id == END) break;
                element(id);
            }
        }
        // The END id closes the block, and alignment pads it so that the frame length counts whole
        // bytes.
        w_.put(END, 3);
        w_.align();
    }

    // Every element starts with its 3-bit id. SCE and LFE then take a 4-bit instance tag and one
    // channel stream that carries its own ics_info.
    void element(uint32_t id)
    {
        w_.put(id, 3);
        switch (id) {
        case SCE:
        case LFE:
            w_.put(c_.bits(4), 4);
            channelStream(nullptr);
            break;
        case CPE: {
            w_.put(c_.bits(4), 4);
            // With a common window, ics_info is written once and shared by both channel streams.
            // An M/S mask of 1 adds one flag per band of each group, sized by the shared shape.
            const bool commonWindow = !c_.oneIn(3);
            w_.put(commonWindow ? 1 : 0, 1);
            if (commonWindow) {
                const IcsShape shape = icsInfo();
                const uint32_t msMask = c_.below(4);
                w_.put(msMask, 2);
                if (msMask == 1)
                    for (uint32_t g = 0; g < shape.groups; ++g)
                        for (uint32_t sfb = 0; sfb < shape.maxSfb; ++sfb) w_.put(c_.bits(1), 1);
                channelStream(&shape);
                channelStream(&shape);
            } else {
                channelStream(nullptr);
                channelStream(nullptr);
            }
            break;
        }
        case FIL: {
            // A count of 15 escapes to an extra 8-bit count, giving 15 + extra - 1 payload bytes
            // (an extra of 10 gives 24). The type nibble and one more nibble make the first
            // payload byte, and the remaining bytes are random.
            const uint32_t count = c_.oneIn(8) ? 15 : c_.below(15);
            w_.put(count, 4);
            uint32_t bytes = count;
            if (count == 15) {
                const uint32_t extra = c_.bits(8);
                w_.put(extra, 8);
                bytes += extra - 1;
            }
            // Extension payloads: fill, dynamic range (11), SBR (13, 14) or anything.
            static constexpr std::array<uint32_t, 8> kTypes = {0, 11, 13, 14, 1, 11, 13, 2};
            if (bytes > 0) {
                w_.put(kTypes[c_.below(8)], 4);
                w_.put(c_.bits(4), 4);
                for (uint32_t i = 1; i < bytes; ++i) w_.put(c_.bits(8), 8);
            }
            break;
        }
        case DSE: {
            w_.put(c_.bits(4), 4);
            // The align flag byte-aligns the writer before the data bytes. The count field is 8
            // bits wide, but at most 15 bytes are drawn.
            const bool align = c_.oneIn(2);
            w_.put(align ? 1 : 0, 1);
            const uint32_t count = c_.below(16);
            w_.put(count, 8);
            if (align) w_.align();
            for (uint32_t i = 0; i < count; ++i) w_.put(c_.bits(8), 8);
            break;
        }
        default:  // PCE, CCE: their fields as raw bits
            // PCE and CCE bodies are 1 to 16 random bytes, not their real fields.
            for (uint32_t n = c_.below(16) + 1; n > 0; --n) w_.put(c_.bits(8), 8);
            break;
        }
    }

    // The reserved bit is set one time in 32. For eight short windows the groups are one more than
    // the number of zero bits in the 7-bit grouping: 0 gives 8 groups, 0x7F gives 1, and 1010101b
    // gives 4.
    IcsShape icsInfo()
    {
        IcsShape s;
        w_.put(c_.oneIn(32) ? 1 : 0, 1);  // reserved bit
        s.windowSequence = c_.below(4);
        w_.put(s.windowSequence, 2);
        w_.put(c_.bits(1), 1);  // window shape
        if (s.windowSequence == EightShort) {
            s.bands = kShortBands[shape_.samplingIndex];
            s.maxSfb = maxSfb(s.bands, 15);
            w_.put(s.maxSfb, 4);
            // Grouping: a set bit joins a window to the one before it. Eight groups of
            // one, one group of eight, or any.
            static constexpr std::array<uint32_t, 2> kPlainGroupings = {0, 0x7F};
            const uint32_t form = c_.below(3);
            const uint32_t grouping = form < 2 ? kPlainGroupings[form] : c_.bits(7);
            w_.put(grouping, 7);
            s.groups = 1;
            for (int b = 6; b >= 0; --b)
                if (((grouping >> b) & 1u) == 0) ++s.groups;
        } else {
            s.bands = kLongBands[shape_.samplingIndex];
            s.maxSfb = maxSfb(s.bands, 63);
            w_.put(s.maxSfb, 6);
            const bool predictor = c_.oneIn(8);
            w_.put(predictor ? 1 : 0, 1);
            if (predictor)  // prediction or LTP data: as raw bits
                for (uint32_t n = c_.below(12); n > 0; --n) w_.put(c_.bits(8), 8);
        }
        return s;
    }

    // Exhausted input returns every band. One pick in eight exceeds the band count by 1 to 4,
    // capped at what the field can hold (15 or 63); one gives zero bands; the rest give any value
    // from 0 to bands.
    uint32_t maxSfb(uint32_t bands, uint32_t fieldMax)
    {
        switch (c_.below(8)) {
        case 0: return bands;
        case 1: return std::min(bands + 1 + c_.below(4), fieldMax);  // too many
        case 2: return 0;
        default: return c_.below(bands + 1);
        }
    }

    void channelStream(const IcsShape* common)
    {
        // Three in four gains fall in 100..159; the rest take any 8-bit value.
        w_.put(c_.oneIn(4) ? c_.bits(8) : 100 + c_.below(60), 8);  // global gain
        const IcsShape s = common != nullptr ? *common : icsInfo();
        // Section data: the book of every band, by group.
        std::array<std::array<uint8_t, 64>, 8> book{};
        const bool shortWindows = s.windowSequence == EightShort;
        const int lengthBits = shortWindows ? 3 : 5;
        // A section length is written as repeated escape values followed by the remainder. With
        // long windows (5 bits, escape 31) a length of 40 is written as 31 then 9, and 31 is
        // written as 31 then 0.
        const uint32_t escape = (1u << lengthBits) - 1;
        std::vector<uint32_t> spectralSections;
        for (uint32_t g = 0; g < s.groups && g < 8; ++g) {
            uint32_t k = 0;
            uint32_t sections = 0;
            while (k < s.maxSfb && sections < 300 && w_.bytes() < kFrameBudget) {
                static constexpr std::array<uint8_t, 16> kBooks = {0, 1, 2, 13, 15, 14, 3, 4, 5, 6,
                                                                   7, 8, 9, 10, 11, 12};
                // The low four bits of this byte pick the book and bits 4 to 6 pick the length
                // form: the rest of the bands, one band, a random length, a run of up to 255 empty
                // sections, or a section past the last band.
                const uint32_t choice = c_.bits(8);
                const uint32_t cb = kBooks[choice % 16];
                uint32_t length = s.maxSfb - k;  // the rest of the bands
                uint32_t repeat = 1;
                switch (choice / 16 % 8) {
                case 1: length = 1; break;
                case 2: length = 1 + c_.below(s.maxSfb - k); break;
                case 3: length = 0; repeat = c_.bits(8); break;  // a run of empty sections
                case 4: length = s.maxSfb - k + 1 + c_.below(40); break;  // beyond the bands
                default: break;
                }
                for (uint32_t r = 0; r < repeat; ++r) {
                    w_.put(cb, 4);
                    uint32_t left = length;
                    while (left >= escape) {
                        w_.put(escape, lengthBits);
                        left -= escape;
                    }
                    w_.put(left, lengthBits);
                    ++sections;
                }
                for (uint32_t sfb = k; sfb < k + length && sfb < 64; ++sfb) book[g][sfb] = static_cast<uint8_t>(cb);
                // Only nonzero books below the noise book are recorded, so the spectral data loop
                // writes bytes only for those sections.
                if (length > 0 && cb != kZeroBook && cb < kNoiseBook) spectralSections.push_back(length);
                k += length;
                if (cb == 12) return;  // a reserved book ends the decoder's parse
            }
            if (k > s.maxSfb) return;  // so does a section past the last band
        }
        // Scale factor data.
        bool firstNoise = true;
        for (uint32_t g = 0; g < s.groups && g < 8; ++g) {
            for (uint32_t sfb = 0; sfb < s.maxSfb && sfb < 64; ++sfb) {
                const uint32_t cb = book[g][sfb];
                if (cb == kZeroBook) continue;
                if (cb == kNoiseBook && firstNoise) {
                    firstNoise = false;
                    w_.put(c_.bits(9), 9);
                    continue;
                }
                scaleFactorDelta(cb == kIntensityBook || cb == kIntensityBook2);
            }
        }
        // Pulse data (not allowed with short windows: an error path).
        const bool pulse = c_.oneIn(shortWindows ? 16 : 4);
        w_.put(pulse ? 1 : 0, 1);
        if (pulse) {
            const uint32_t pulses = c_.below(4);
            w_.put(pulses, 2);
            w_.put(c_.below(s.bands + 2), 6);
            for (uint32_t i = 0; i <= pulses; ++i) {
                w_.put(c_.bits(5), 5);
                w_.put(c_.bits(4), 4);
            }
        }
        // TNS data, for each window.
        const bool tns = c_.oneIn(3);
        w_.put(tns ? 1 : 0, 1);
        if (tns) {
            const uint32_t windows = shortWindows ? 8 : 1;
            for (uint32_t win = 0; win < windows; ++win) {
                const uint32_t filters = shortWindows ? c_.bits(1) : c_.below(4);
                w_.put(filters, shortWindows ? 1 : 2);
                if (filters == 0) continue;
                const uint32_t resolution = c_.bits(1);
                w_.put(resolution, 1);
                for (uint32_t f = 0; f < filters; ++f) {
                    w_.put(c_.bits(shortWindows ? 4 : 6), shortWindows ? 4 : 6);  // length
                    const uint32_t order = c_.bits(shortWindows ? 3 : 5);
                    w_.put(order, shortWindows ? 3 : 5);
                    if (order == 0) continue;
                    w_.put(c_.bits(1), 1);  // direction
                    const uint32_t compress = c_.bits(1);
                    w_.put(compress, 1);
                    const int coefBits = static_cast<int>(resolution + 3 - compress);
                    for (uint32_t i = 0; i < order; ++i) w_.put(c_.bits(coefBits), coefBits);
                }
            }
        }
        w_.put(c_.oneIn(32) ? 1 : 0, 1);  // gain control: not in AAC LC
        // Spectral data: Huffman codewords as raw bits, a few bytes per section.
        for (uint32_t bands : spectralSections) {
            if (w_.bytes() >= kFrameBudget) break;
            // A quarter of the sections get no bytes; the others get 0 to 7 bytes per band, capped
            // at 64.
            const uint32_t bytes = std::min<uint32_t>(c_.below(4) == 0 ? 0 : c_.below(8) * bands, 64);
            for (uint32_t i = 0; i < bytes; ++i) w_.put(c_.bits(8), 8);
        }
    }

    // Twenty picks in 32 write the zero difference, as does exhausted input; 11 write a random
    // valid codeword; the last writes raw bits of 8 or 19 width.
    void scaleFactorDelta(bool intensity)
    {
        const uint32_t pick = c_.below(32);
        if (pick < 20) {
            w_.put(kScaleFactorCodes[8].code, kScaleFactorCodes[8].length);  // no change
        } else if (pick < 31) {
            const Codeword& cw = kScaleFactorCodes[c_.below(17)];
            w_.put(cw.code, cw.length);
        } else {
            w_.put(c_.bits(intensity ? 8 : 19), intensity ? 8 : 19);  // any bits
        }
    }

    const AdtsStreamShape& shape_;
    Chooser c_;
    BitWriter w_;
};

}  // namespace

// Exhausted input gives profile 1, sampling index 3 and channel configuration 1. Rate bytes below
// 240 map into indexes 0..11, the rest into 0..15, so 12..15 occur rarely. Channel bytes below 192
// give 1 or 2; the rest give 0..7.
AdtsStreamShape ChooseStreamShape(InputReader& choices)
{
    Chooser c(choices);
    AdtsStreamShape shape{};
    // Mostly AAC LC at a valid rate; Main (0) and LTP (3) take other paths.
    static constexpr std::array<uint8_t, 8> kProfiles = {1, 1, 1, 1, 1, 0, 3, 2};
    shape.profile = kProfiles[c.below(8)];
    const uint32_t rate = c.bits(8);
    shape.samplingIndex = static_cast<uint8_t>(rate < 240 ? (rate + 3) % 12 : rate % 16);
    const uint32_t channels = c.bits(8);
    shape.channelConfig = static_cast<uint8_t>(channels < 192 ? 1 + channels % 2 : channels % 8);
    return shape;
}

// A fresh writer per call keeps frames independent; only the reader's position carries from one
// frame to the next.
std::vector<uint8_t> WriteAdtsFrame(const AdtsStreamShape& shape, InputReader& choices)
{
    return FrameWriter(shape, choices).write();
}
