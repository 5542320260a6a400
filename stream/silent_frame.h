// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once
// A silent AAC frame in a stream's own configuration: primes a fresh decoder ahead of a
// stream's first frame, and fills a timeline slot whose block was lost.
#include <cstddef>
#include <cstdint>

// What a silent frame has to match: taken from one of the stream's ADTS headers.
struct StreamConfig {
    int32_t mpegVersionBit;   // the header's ID bit (0 MPEG-4, 1 MPEG-2), kept as given
    int32_t profile;          // audio object type - 1 (0 Main, 1 LC, 2 SSR, 3 LTP)
    int32_t sampleRateIndex;  // the core rate
    int32_t channelConfig;    // 1..7; 0 (program config element) cannot be built
};

// A silent frame is never longer than this (the longest, 7.1 with SBR, takes 82 bytes).
inline constexpr int32_t kSilentFrameMaxBytes = 128;

// Reads the configuration from the ADTS header at `frame` (7 or 9 bytes, CRC or not);
// false when fewer than 7 bytes are given or the sync word is missing.
bool ReadStreamConfig(const uint8_t* frame, size_t size, StreamConfig* config);

// Writes one ADTS frame (no CRC) of digital silence for `config` into `out`, which holds
// `room` bytes. With `sbr`, the frame carries spectral band replication data, header
// included, for every channel element.
// For an implicit-SBR stream: ffmpeg fixes its output rate at the first frame, so frames
// ahead of the stream's first one need the SBR form or the whole stream plays at the core
// rate. After that, gaps are better filled without SBR data: both decoders keep twice the
// core rate, and a stream frame without an SBR header is not read with this frame's band
// tables. FAAD2 upsamples a core rate up to 24 kHz in any case, so a frame that primes a
// fresh FAAD2 decoder needs no SBR data either.
// Returns the frame's length, or -1 with nothing written past `room` when the
// configuration cannot be built (channel configuration 0, a reserved rate, the SSR
// profile, SBR on a profile other than LC or on a core rate above 24 kHz) or when
// `room` is too small.
int32_t WriteSilentFrame(const StreamConfig& config, bool sbr, uint8_t* out, int32_t room);

// The same, from one of the stream's ADTS headers (`header` holds `headerBytes` bytes).
int32_t WriteSilentFrameLike(const uint8_t* header, int32_t headerBytes, bool sbr, uint8_t* out, int32_t room);
