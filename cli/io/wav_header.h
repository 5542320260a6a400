// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once
// Headers of the WAV files the tool writes itself: plain WAV while the sizes fit its
// 32-bit fields, RF64 (the same layout with 64-bit sizes in a ds64 chunk) beyond.
#include <cstdint>
#include <optional>
#include <vector>

// The largest RIFF size field: a WAV file ends 8 bytes after it.
inline constexpr uint64_t kWavSizeLimit = 0xFFFFFFFFu;

struct WavLayout {
    int32_t sampleRate = 0;
    int32_t channels = 2;
    int32_t bitsPerSample = 16;  // 16 (signed) or 8 (unsigned)
};

inline constexpr size_t kWavHeaderBytes = 44;
inline constexpr size_t kRf64HeaderBytes = 80;

// Whether `dataBytes` of audio make a RIFF size past `sizeLimit`.
bool NeedsRf64(uint64_t dataBytes, uint64_t sizeLimit);
// A 44-byte WAV header; without `dataBytes` (a stream of unknown length) both sizes are
// 0xFFFFFFFF, which readers take for "up to the end".
std::vector<uint8_t> WavHeader(const WavLayout& layout, std::optional<uint64_t> dataBytes);
// An 80-byte RF64 header (RIFF size and data size 0xFFFFFFFF, the real ones in ds64).
std::vector<uint8_t> Rf64Header(const WavLayout& layout, uint64_t dataBytes);
