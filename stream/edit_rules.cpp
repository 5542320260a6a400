// SPDX-License-Identifier: GPL-2.0-or-later
#include "stream/edit_rules.h"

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
    if (from < 0 || end - from < 2) return -1;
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
        if (!haveWide && !haveNarrow) return -1;
        if (haveWide && (!haveNarrow || wide <= narrow)) {
            if (std::memcmp(bytes + wide, kEndMarker, sizeof kEndMarker) == 0) return from + (wide + 4 + 1) / 2;
            wide = NextByte(bytes, wide + 1, wideLimit, kEndMarker[0]);
        } else {
            const int64_t start = narrow - 1;  // the sample's low byte
            if ((start & 1) == 0 && std::memcmp(bytes + start, kNarrowEndMarker, sizeof kNarrowEndMarker) == 0)
                return from + (start + 8) / 2;
            narrow = NextByte(bytes, narrow + 1, narrowLimit, kNarrowEndMarker[1]);
        }
    }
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

SpanList TailGuards(const HostAudio& host, int64_t first, int64_t end, const SpanList& blockBytes)
{
    SpanList guards = EmptySpans();
    const int64_t searchEnd = Min(end + kTailGuardSamples, host.end);
    for (int64_t from = Max(first - kEndMarkerSamples, host.first);;) {
        const int64_t markerEnd = NextEndMarkerEnd(host.samples, from - host.first, searchEnd - host.first);
        if (markerEnd < 0) break;
        const int64_t at = host.first + markerEnd;
        if (at > first && !WithinSpan(blockBytes, at - 1, at)) AddSpan(&guards, at - kTailGuardSamples, at);
        from = at;
    }
    return guards;
}

void PassThrough(int16_t* stretch, int64_t first, int64_t end, const SpanList& blockBytes, const SpanList& tailGuards,
                 const SpanList& decoded)
{
    SilenceUncovered(stretch, first, end - first, blockBytes, decoded);
    SilenceUncovered(stretch, first, end - first, tailGuards, decoded);
}
