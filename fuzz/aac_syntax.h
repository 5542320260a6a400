// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once
// Writes ADTS frames whose raw data blocks follow the AAC syntax, every choice taken from
// fuzz input: element ids (SCE, CPE, LFE, DSE, FIL, PCE, END), ics_info with each window
// sequence and grouping, section data (including empty and over-long sections), scale
// factors (noise and intensity bands too), M/S masks, pulse and TNS data, and spectral
// bits. A mutated real frame rarely gets past the Huffman-coded section and scale factor
// data; frames built from the syntax reach the decoder's reconstruction (PNS, intensity,
// M/S, TNS, filter bank).
#include <cstdint>
#include <vector>

#include "fuzz_input.h"

// What every frame of one stream shares: the decoder is set up from the first frame.
struct AdtsStreamShape {
    uint8_t profile;         // ADTS profile field: object type − 1 (1 = AAC LC)
    uint8_t samplingIndex;   // 0..15; 12..15 are invalid
    uint8_t channelConfig;   // 0..7
};

AdtsStreamShape ChooseStreamShape(InputReader& choices);

// One ADTS frame (header without CRC, then one raw data block) of at most about 2 KB.
std::vector<uint8_t> WriteAdtsFrame(const AdtsStreamShape& shape, InputReader& choices);
