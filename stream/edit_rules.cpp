// SPDX-License-Identifier: GPL-2.0-or-later
#include "stream/edit_rules.h"

#include <climits>
#include <cstring>

namespace {

int64_t Min(int64_t a, int64_t b) { return a < b ? a : b; }
int64_t Max(int64_t a, int64_t b) { return a > b ? a : b; }

// "END\0" laid as Narrow8 samples: (b - 128) * 256, little-endian.
constexpr uint8_t kNarrowEndMarker[8] = {0x00, 0xC5, 0x00, 0xCE, 0x00, 0xC4, 0x00, 0x80};

// Offset of the next `byte` in bytes [at, count), or `count`.
int64_t NextByte(const uint8_t* bytes, int64_t at, int64_t count, uint8_t byte)
{
    if (at >= count) return count;
    const void* hit = std::memchr(bytes + at, byte, static_cast<size_t>(count - at));
    return hit != nullptr ? static_cast<const uint8_t*>(hit) - bytes : count;
}

}  // namespace

int64_t FoundBlockSamples(const BlockReading& reading, CarrierMode mode)
{
    const int64_t limitSamples = kFilterBlockLimit / 2;
    if (reading.frameBytes < 0) return limitSamples;
    const int64_t streamBytes = int64_t{kBlockOverheadBytes} + reading.frameBytes;
    const int64_t samples = IsNarrow(mode) ? streamBytes : (streamBytes + 1) / 2;
    return Min(samples, limitSamples);
}

int64_t NextEndMarkerEnd(const uint8_t* samples, int64_t from, int64_t end)
{
    EndMarkerHit hit;
    return FindEndMarker(samples, from, end, &hit) ? hit.end : -1;
}

void AddSpan(SpanList* spans, int64_t start, int64_t end)
{
    if (end <= start) return;
    if (spans->count > 0) {
        const int32_t last = spans->count - 1;
        if (start <= spans->end[last] || spans->count == kSpanCapacity) {
            spans->start[last] = Min(spans->start[last], start);
            spans->end[last] = Max(spans->end[last], end);
            return;
        }
    }
    spans->start[spans->count] = start;
    spans->end[spans->count] = end;
    ++spans->count;
}

bool WithinSpan(const SpanList& spans, int64_t start, int64_t end)
{
    for (int32_t i = 0; i < spans.count; ++i)
        if (spans.start[i] <= start && end <= spans.end[i]) return true;
    return false;
}

void SilenceUncovered(int16_t* stretch, int64_t first, int64_t count, const SpanList& silenced,
                      const SpanList& decoded)
{
    const int64_t last = first + count;
    for (int32_t i = 0; i < silenced.count; ++i) {
        int64_t from = Max(silenced.start[i], first);
        const int64_t to = Min(silenced.end[i], last);
        // Walk the decoded stretches, silencing the gaps between them.
        for (int32_t d = 0; d < decoded.count && from < to; ++d) {
            if (decoded.end[d] <= from) continue;
            if (decoded.start[d] >= to) break;
            if (decoded.start[d] > from)
                std::memset(stretch + (from - first), 0, static_cast<size_t>(decoded.start[d] - from) * 2);
            from = Max(from, decoded.end[d]);
        }
        if (from < to) std::memset(stretch + (from - first), 0, static_cast<size_t>(to - from) * 2);
    }
}

SpanList TailGuards(const HostAudio& host, int64_t first, int64_t end, const SpanList& blockBytes,
                    const int64_t* validPositions, int32_t validCount)
{
    SpanList guards = EmptySpans();
    const int64_t searchEnd = Min(end + kTailGuardSamples, host.end);
    EndMarkerHit marker;
    for (int64_t from = Max(first - kEndMarkerSamples, host.first);
         FindEndMarker(host.samples, from - host.first, searchEnd - host.first, &marker); from = host.first + marker.end) {
        const int64_t at = host.first + marker.end;
        if (at <= first || WithinSpan(blockBytes, at - 1, at)) continue;
        // A cut block's slot begins one block spacing before the next block: the spacing of
        // the two valid blocks after its tail, where they lie on one grid.
        int64_t earliestStart = INT64_MIN;
        for (int32_t k = 0; k + 1 < validCount; ++k) {
            if (validPositions[k] < at) continue;
            earliestStart = 2 * validPositions[k] - validPositions[k + 1] - host.first;
            break;
        }
        AddSpan(&guards, host.first + CutTailStart(host.samples, 0, marker, earliestStart), at);
    }
    return guards;
}

void PassThrough(int16_t* stretch, int64_t first, int64_t end, const SpanList& blockBytes, const SpanList& tailGuards,
                 const SpanList& remnants, const SpanList& decoded)
{
    SilenceUncovered(stretch, first, end - first, blockBytes, decoded);
    SilenceUncovered(stretch, first, end - first, tailGuards, decoded);
    SilenceUncovered(stretch, first, end - first, remnants, decoded);
}

namespace {

// Stream byte `at` of a block laid in `mode`: in Wide16 a carrier byte, in Narrow8 the high
// byte of sample `at` with its top bit inverted.
uint8_t StreamByte(const uint8_t* samples, CarrierMode mode, int64_t at)
{
    return IsNarrow(mode) ? static_cast<uint8_t>(samples[2 * at + 1] ^ 0x80) : samples[at];
}

bool AdtsSyncAt(const uint8_t* samples, CarrierMode mode, int64_t at)
{
    return StreamByte(samples, mode, at) == 0xFF && (StreamByte(samples, mode, at + 1) & 0xF6) == 0xF0;
}

// Whether stream bytes [first, end) are an ADTS frame whose words give the checksums of the
// trailer that follows it.
bool WholeFrameBefore(const uint8_t* samples, CarrierMode mode, int64_t first, int64_t end)
{
    if (!AdtsSyncAt(samples, mode, first)) return false;
    const uint8_t field[kAdtsLengthFieldBytes] = {StreamByte(samples, mode, first + 3),
                                                  StreamByte(samples, mode, first + 4),
                                                  StreamByte(samples, mode, first + 5)};
    if (AdtsFrameLength(field) != end - first) return false;
    uint32_t sum = 0;
    uint32_t xorValue = 0;
    for (int64_t at = first; at < end; at += 2) {
        const uint32_t high = at + 1 < end ? StreamByte(samples, mode, at + 1) : 0;
        const uint32_t word = StreamByte(samples, mode, at) | (high << 8);
        sum += word;
        xorValue ^= word;
    }
    const uint32_t expectedSum = StreamByte(samples, mode, end) | (StreamByte(samples, mode, end + 1) << 8);
    const uint32_t expectedXor = StreamByte(samples, mode, end + 2) | (StreamByte(samples, mode, end + 3) << 8);
    return (sum & 0xFFFF) == expectedSum && xorValue == expectedXor;
}

}  // namespace

int64_t EvidentBlockSamples(const BlockReading& reading, CarrierMode mode, const uint8_t* block, int64_t availableSamples)
{
    const int64_t declared = FoundBlockSamples(reading, mode);
    // Only a block whose end marker is not where its size says may be cut short.
    if (reading.refusal != RefusedEndMarker && reading.refusal != RefusedSize) return declared;
    const int64_t reach = Min(declared, availableSamples);
    if (IsNarrow(mode)) {
        int64_t at = kSignatureBytes;
        while (at < reach && block[2 * at] == 0) ++at;
        return at;
    }
    if (2 * reach < kSizeFieldOffset + kAdtsLengthFieldBytes) return reach;
    if (!AdtsSyncAt(block, mode, kSignatureBytes)) return kSignatureBytes / 2;
    if (reading.frameBytes < kAdtsMinHeaderBytes) return (kSizeFieldOffset + 1) / 2;
    return declared;
}

int64_t CarrierPaddingEnd(const int16_t* samples, int64_t count, int64_t position, int64_t bytesEnd, int64_t searchEnd)
{
    const int64_t end = Min(count, searchEnd);
    for (int64_t at = Max(bytesEnd, 0); at < end; ++at)
        if (samples[at] != 0) return Max(at - ((at - position) & 1), bytesEnd);
    return searchEnd;
}

bool SameStreamConfiguration(const uint8_t* a, const uint8_t* b)
{
    // Header byte 2: profile, sample rate index, private bit, channel layout's high bit;
    // byte 3: the layout's two low bits first.
    return (a[2] & 0xFD) == (b[2] & 0xFD) && (a[3] & 0xC0) == (b[3] & 0xC0);
}

bool FindEndMarker(const uint8_t* samples, int64_t from, int64_t end, EndMarkerHit* hit)
{
    if (from < 0 || end - from < 2) return false;
    const uint8_t* bytes = samples + 2 * from;
    const int64_t count = 2 * (end - from);
    // Candidates: the first byte of "END\0", and the high byte of the first Narrow8 sample.
    const int64_t wideLimit = count - 3;
    const int64_t narrowLimit = count - 6;
    int64_t wide = NextByte(bytes, 0, wideLimit, kEndMarker[0]);
    int64_t narrow = NextByte(bytes, 1, narrowLimit, kNarrowEndMarker[1]);
    for (;;) {
        const bool haveWide = wide < wideLimit;
        const bool haveNarrow = narrow < narrowLimit;
        if (!haveWide && !haveNarrow) return false;
        if (haveWide && (!haveNarrow || wide <= narrow)) {
            if (std::memcmp(bytes + wide, kEndMarker, sizeof kEndMarker) == 0) {
                *hit = {from + (wide + 4 + 1) / 2, 2 * from + wide, Wide16};
                return true;
            }
            wide = NextByte(bytes, wide + 1, wideLimit, kEndMarker[0]);
        } else {
            const int64_t start = narrow - 1;  // the sample's low byte
            if ((start & 1) == 0 && std::memcmp(bytes + start, kNarrowEndMarker, sizeof kNarrowEndMarker) == 0) {
                *hit = {from + (start + 8) / 2, 2 * from + start, Narrow8};
                return true;
            }
            narrow = NextByte(bytes, narrow + 1, narrowLimit, kNarrowEndMarker[1]);
        }
    }
}

int64_t CutTailStart(const uint8_t* samples, int64_t lowest, const EndMarkerHit& marker, int64_t earliestStart)
{
    const CarrierMode mode = marker.mode;
    const bool narrow = IsNarrow(mode);
    const int64_t guardStart = Max(lowest, marker.end - kTailGuardSamples);
    // In stream bytes: a carrier byte in Wide16, a sample in Narrow8.
    const int64_t lowestByte = narrow ? guardStart : 2 * guardStart;
    const int64_t markerByte = narrow ? marker.startByte / 2 : marker.startByte;
    const int64_t frameEnd = markerByte - kTrailerEndMarkerOffset;
    for (int64_t first = frameEnd - kAdtsMinHeaderBytes; first >= lowestByte && frameEnd - first <= kMaxFrameBytes;
         --first) {
        if (!WholeFrameBefore(samples, mode, first, frameEnd)) continue;
        int64_t kept = 0;  // the signature's last bytes before the frame
        while (kept < kSignatureBytes && first - kept - 1 >= lowestByte &&
               StreamByte(samples, mode, first - kept - 1) == kWideSignature[kSignatureBytes - 1 - kept])
            ++kept;
        // In Wide16 a cut falls between samples: a signature's remnant is whole samples.
        return narrow ? first - kept : (first - (kept & ~int64_t{1})) / 2;
    }
    if (narrow) {
        int64_t start = markerByte;
        while (start - 1 >= guardStart && samples[2 * (start - 1)] == 0) --start;
        return start;
    }
    return Max(guardStart, Min(earliestStart, markerByte / 2));
}

namespace {

// The low bytes of the samples a remnant can begin with (below): a signature's first sample in
// either form, the Wide16 end marker's last two samples, the Narrow8 marker's last three. One
// table lookup passes over all other audio, which is nearly all of it.
constexpr uint64_t RemnantLowByteBit(uint8_t low) { return uint64_t{1} << (low & 63); }
constexpr uint64_t kRemnantLowBytes[4] = {
    RemnantLowByteBit(0x00),
    RemnantLowByteBit(0x44) | RemnantLowByteBit(0x4E) | RemnantLowByteBit(0x72),
    0,
    0,
};

constexpr bool MayBeginRemnant(uint16_t sample)
{
    const uint8_t low = static_cast<uint8_t>(sample);
    return ((kRemnantLowBytes[low >> 6] >> (low & 63)) & 1) != 0;
}

}  // namespace

void FindCarrierRemnants(const int16_t* samples, int64_t held, int64_t first, int64_t end, SpanList* remnants)
{
    const uint8_t* bytes = reinterpret_cast<const uint8_t*>(samples);
    const auto sample = [samples](int64_t at) { return static_cast<uint16_t>(samples[at]); };
    const auto wideMarkerEndsAt = [bytes](int64_t byte) {
        return byte >= 4 && std::memcmp(bytes + byte - 4, kEndMarker, sizeof kEndMarker) == 0;
    };
    const auto narrowMarkerEndsAt = [bytes](int64_t at) {
        return at >= 4 && std::memcmp(bytes + 2 * (at - 4), kNarrowEndMarker, sizeof kNarrowEndMarker) == 0;
    };
    // Samples of the signature's first byte and of the end marker's last bytes.
    constexpr uint16_t kWideSignatureStart = 0xF872;
    constexpr uint16_t kNarrowSignatureStart = 0xF200;
    constexpr uint16_t kWideMarkerND = 0x444E, kWideMarkerD0 = 0x0044;
    constexpr uint16_t kNarrowE = 0xC500, kNarrowN = 0xCE00, kNarrowD = 0xC400, kNarrowZero = 0x8000;
    static_assert(MayBeginRemnant(kWideSignatureStart) && MayBeginRemnant(kNarrowSignatureStart) &&
                  MayBeginRemnant(kWideMarkerND) && MayBeginRemnant(kWideMarkerD0) &&
                  MayBeginRemnant(kNarrowN) && MayBeginRemnant(kNarrowD) && MayBeginRemnant(kNarrowZero));
    const int64_t last = Min(end, held - kSignatureBytes);
    // What lies before the audio's first sample is unknown: an end marker's remnant there
    // begins a clip, and no signature's does.
    const auto before = [samples](int64_t at) { return at > 0 ? static_cast<uint16_t>(samples[at - 1]) : uint16_t{1}; };
    for (int64_t at = Max(first - kRemnantLookbackSamples, 0); at < last; ++at) {
        const uint16_t s = sample(at);
        if (!MayBeginRemnant(s)) continue;
        // After silence or an end marker, the carrier's next signature is either whole or cut.
        const bool afterCarrier = at > 0 && sample(at - 1) == 0;
        if (s == kWideSignatureStart && (afterCarrier || wideMarkerEndsAt(2 * at) || wideMarkerEndsAt(2 * at - 1))) {
            int64_t kept = 0;
            while (kept < kSignatureBytes && bytes[2 * at + kept] == kWideSignature[kept]) ++kept;
            if (kept < kSignatureBytes) AddSpan(remnants, at, at + (kept + 1) / 2);
        } else if (s == kNarrowSignatureStart && (afterCarrier || narrowMarkerEndsAt(at))) {
            int64_t kept = 0;
            while (kept < kSignatureBytes && std::memcmp(bytes + 2 * (at + kept), kNarrowSignature + 2 * kept, 2) == 0)
                ++kept;
            if (kept < kSignatureBytes) AddSpan(remnants, at, at + kept);
        } else if ((s == kWideMarkerND && sample(at + 1) == 0 && (before(at) >> 8) != kEndMarker[0]) ||
                   (s == kWideMarkerD0 && sample(at + 1) == 0 && before(at) != 0x4E45)) {
            AddSpan(remnants, at, at + 1);
        } else if (s == kNarrowZero && sample(at + 1) == 0 && before(at) != kNarrowD) {
            AddSpan(remnants, at, at + 1);
        } else if (s == kNarrowD && sample(at + 1) == kNarrowZero && sample(at + 2) == 0 && before(at) != kNarrowN) {
            AddSpan(remnants, at, at + 2);
        } else if (s == kNarrowN && sample(at + 1) == kNarrowD && sample(at + 2) == kNarrowZero && sample(at + 3) == 0 &&
                   before(at) != kNarrowE) {
            AddSpan(remnants, at, at + 3);
        }
    }
}
