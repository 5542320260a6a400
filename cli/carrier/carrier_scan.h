// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once
// `brelk scan`: what a carrier holds, read block by block without decoding.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "cli/io/audio_reader.h"
#include "cli/carrier/block_stream.h"
#include "cli/carrier/timeline.h"

// Slots of the grid with no block found at all, between two valid blocks on one grid.
struct BlockGap {
    int64_t afterPosition;  // the last valid block before the gap, in 16-bit samples
    int64_t nextPosition;   // the first valid block after it
    int64_t missingBlocks;  // at the stream's spacing
};

struct RefusedBlock {
    int64_t position;  // 16-bit samples
    std::string reason;
};

struct StreamChange {
    int64_t position;  // the first valid block of the new stream
    int32_t sampleRate;
    int32_t channelConfig;
    int32_t profile;
};

inline constexpr int kScanSchemaVersion = 4;

// The refused blocks by reason, as scan and extract give them in JSON: {"size": 0, ...}.
nlohmann::ordered_json RefusedJson(const BlockCounts& counts);

struct ScanReport {
    std::string file;
    std::string format;  // container and encoding
    int32_t carrierRate = 0;
    int64_t carrierSampleFrames = 0;
    std::vector<std::string> warnings;

    // "Wide16" / "Narrow8", or "Narrow8 and Wide16" when blocks of both modes are found (in
    // the order first found); none without a signature.
    std::optional<std::string> mode;
    BlockCounts counts;                    // every signature found
    std::optional<int64_t> endOfStreamAt;  // the first empty-frame block: a run ends there
    int64_t framesWithoutAdts = 0;         // valid blocks whose frame has no ADTS header

    // The stream, from the ADTS headers of the valid blocks' frames.
    int32_t sampleRate = 0;
    int32_t channelConfig = 0;
    int32_t profile = -1;
    int64_t samplesPerFrame = 0;  // per channel, as the headers give it
    int64_t frameBytesTotal = 0;
    double bitrate = 0;   // bits per second
    double duration = 0;  // seconds
    std::optional<int64_t> firstBlock;  // 16-bit samples from the start of the audio
    std::optional<int64_t> lastBlock;
    // One frame on the timeline, 16-bit samples (rounded); unknown without a grid
    // (SpacingUnknownReason).
    std::optional<int64_t> spacing;
    std::vector<BlockGap> gaps;  // the first kMaxListedGaps
    int64_t gapCount = 0;
    // The blocks against the timeline's grid: discontinuities, what a plain concatenation
    // and what extract make of them.
    TimelineFacts timeline;
    std::vector<RefusedBlock> refused;         // the first kMaxListedGaps
    std::vector<StreamChange> streamChanges;  // the first kMaxListedGaps
    int64_t streamChangeCount = 0;
    // What the decoder gives for the stream (0 when it decodes none of the first frames).
    int32_t decodedRate = 0;
    int32_t decodedChannels = 0;
};

// Why the spacing of the blocks is unknown (no grid: the first frame tells no frame length).
std::string SpacingUnknownReason(const ScanReport& report);

// Channels of an ADTS channel configuration (7 is 7.1: eight channels), 0 when not given.
int32_t ChannelsOfConfig(int32_t channelConfig);

// Each list in the JSON report holds at most this many entries, with the count of all and
// whether it is cut short ("truncated").
inline constexpr size_t kMaxListedGaps = 1000;

// Scans a carrier file; throws InputError when it cannot be read as a carrier.
ScanReport ScanCarrier(const std::filesystem::path& path);
// Scans a carrier file image held in memory (the same checks as for a file).
ScanReport ScanCarrierBytes(std::span<const uint8_t> bytes, const std::string& name);
ScanReport ScanCarrier(AudioReader& reader);

nlohmann::ordered_json ScanReportJson(const ScanReport& report);
std::string ScanReportJsonText(const ScanReport& report);  // indented JSON with a final newline
std::string ScanReportText(const ScanReport& report);

// AAC profile name from the ADTS profile field (audio object type - 1).
const char* ProfileName(int32_t profile);
