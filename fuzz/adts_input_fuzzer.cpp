// SPDX-License-Identifier: GPL-2.0-or-later
// The raw ADTS reader on arbitrary files: tags, junk and frames cut short are skipped, and
// input without a stream is refused with InputError. Every frame handed out must lie
// within the file, after the one before it, whole, and of the first frame's stream; any
// other exception, crash or sanitizer finding is a fault.
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "cli/io/adts_reader.h"
#include "cli/platform/errors.h"

namespace {

// One file per fuzzing process, rewritten for each input: the reader takes a path.
const std::string& InputPath()
{
    static const std::string path = [] {
        std::string name = "/tmp/brelk-fuzz-adts-XXXXXX";
        const int fd = mkstemp(name.data());
        if (fd < 0) std::abort();
        close(fd);
        return name;
    }();
    return path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string& path = InputPath();
    if (std::FILE* file = std::fopen(path.c_str(), "wb")) {
        if (size > 0 && std::fwrite(data, 1, size, file) != size) std::abort();
        std::fclose(file);
    } else {
        std::abort();
    }
    try {
        AdtsReader reader(path);
        int64_t end = 0;
        std::optional<AdtsHeader> first;
        while (auto frame = reader.next()) {
            const AdtsHeader& h = frame->header;
            if (frame->byteOffset < end || h.frameBytes < h.headerBytes ||
                frame->bytes.size() != static_cast<size_t>(h.frameBytes) ||
                frame->byteOffset + h.frameBytes > static_cast<int64_t>(size))
                __builtin_trap();
            if (first && (first->profile != h.profile || first->sampleRateIndex != h.sampleRateIndex ||
                          first->channelConfig != h.channelConfig))
                __builtin_trap();
            if (!first) first = h;
            end = frame->byteOffset + h.frameBytes;
        }
        if (reader.bytesRead() > static_cast<int64_t>(size)) __builtin_trap();
    } catch (const InputError&) {
        // Not raw ADTS the tool reads: reported to the user as such.
    }
    return 0;
}
