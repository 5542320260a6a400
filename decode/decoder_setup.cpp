// SPDX-License-Identifier: GPL-2.0-or-later
#include "decode/decoder_setup.h"

// Returns null when FAAD2 cannot open a decoder or give its configuration, closing the opened
// decoder in the second case; otherwise the caller must close the handle.
NeAACDecHandle OpenConfiguredDecoder()
{
    NeAACDecHandle decoder = NeAACDecOpen();
    if (decoder == nullptr) return nullptr;
    NeAACDecConfigurationPtr config = NeAACDecGetCurrentConfiguration(decoder);
    if (config == nullptr) {
        NeAACDecClose(decoder);
        return nullptr;
    }
    config->outputFormat = FAAD_FMT_16BIT;
    config->downMatrix = 1;  // fold 5- and 6-channel frames to two channels
    NeAACDecSetConfiguration(decoder, config);
    return decoder;
}
