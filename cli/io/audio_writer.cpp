// SPDX-License-Identifier: GPL-2.0-or-later
#include "cli/io/audio_writer.h"

#include <sndfile.h>

#include <algorithm>

#include "cli/platform/console.h"
#include "cli/platform/errors.h"
#include "cli/platform/utf8_path.h"

namespace {

// The count is in samples, not frames: 65536 samples is 32768 stereo frames.
constexpr size_t kFlushSamples = 1 << 16;

struct Container {
    const char* extension;
    int format;  // libsndfile's; 0 for the WAV written here
};
// The first entry, WAV, is also what any name matching none of the extensions gets.
constexpr Container kContainers[] = {{".wav", 0}, {".flac", SF_FORMAT_FLAC}, {".w64", SF_FORMAT_W64}, {".rf64", SF_FORMAT_RF64}};

const Container& ContainerFor(const std::filesystem::path& target)
{
    std::string ext = PathToUtf8(target.extension());
    // Extensions are compared lowercased, so "song.FLAC" picks FLAC.
    std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    for (const Container& c : kContainers)
        if (ext == c.extension) return c;
    return kContainers[0];  // "-", devices and FIFOs (CheckAudioOutputName lets no other name through)
}

std::string Gib(uint64_t bytes)
{
    char text[32];
    // For example, 5368709120 bytes gives "5.00 GiB".
    std::snprintf(text, sizeof text, "%.2f GiB", static_cast<double>(bytes) / (1024.0 * 1024.0 * 1024.0));
    return text;
}

}  // namespace

void CheckAudioOutputName(const std::filesystem::path& target)
{
    CheckOutputName(target, {".wav", ".flac", ".w64", ".rf64"}, "WAV (RF64 beyond 4 GiB), FLAC, W64 or RF64 audio");
}

AudioWriter::AudioWriter(OutputFile& output, int32_t sampleRate, int32_t channels, bool eightBit,
                         std::optional<int64_t> expectedFrames, uint64_t wavSizeLimit)
    : output_(output), channels_(channels), wavSizeLimit_(wavSizeLimit)
{
    const Container& container = ContainerFor(output.target());
    // Room for one flush's worth plus slack, so a write that crosses the threshold seldom
    // reallocates.
    pending_.reserve(kFlushSamples + 8192);
    if (container.format == 0) {
        layout_ = {sampleRate, channels, eightBit ? 8 : 16};
        // For example, 48000 frames of 16-bit stereo give 48000 * 2 * 2 = 192000 bytes.
        if (expectedFrames)
            expectedDataBytes_ = static_cast<uint64_t>(*expectedFrames) * static_cast<uint64_t>(channels) *
                                 static_cast<uint64_t>(layout_.bitsPerSample / 8);
        // RF64 is chosen here only when the length is known and already passes wavSizeLimit_.
        // Otherwise finishWav may still switch at the end.
        rf64_ = expectedDataBytes_ && NeedsRf64(*expectedDataBytes_, wavSizeLimit_);
        if (rf64_)
            ConsoleLog() << "brelk: note: " << DisplayName(output.name()) << ": " << Gib(*expectedDataBytes_)
                         << " of audio pass the 4 GiB a WAV header can state; writing RF64 (WAV with 64-bit sizes)\n";
        std::vector<uint8_t> header;
        // A known length that fits gives exact sizes, which even a pipe then carries. An unknown
        // length gives zero sizes when the output can be rewritten at the end, and the streaming
        // sizes when it cannot.
        if (rf64_) header = Rf64Header(layout_, *expectedDataBytes_);
        else if (expectedDataBytes_ && !NeedsRf64(*expectedDataBytes_, kWavSizeLimit)) header = WavHeader(layout_, expectedDataBytes_);
        else header = WavHeader(layout_, output.seekable() ? std::optional<uint64_t>(0) : std::nullopt);
        headerBytes_ = header.size();
        output_.write(header);
        return;
    }
    // libsndfile finishes these by going back to their header (FLAC's STREAMINFO holds the
    // length and checksum): into a pipe, or a file opened for appending, they would be broken.
    if (!output.seekable())
        throw OutputError(output.name(), "FLAC, W64 and RF64 are finished by going back to their header, which this "
                                         "output (a pipe, FIFO or file opened for appending) cannot do; write WAV "
                                         "here, or give a file name");
    SF_INFO info{};
    info.samplerate = sampleRate;
    info.channels = channels;
    // 8-bit PCM is signed in FLAC but unsigned in W64 and RF64.
    const int eightBitFormat = container.format == SF_FORMAT_FLAC ? SF_FORMAT_PCM_S8 : SF_FORMAT_PCM_U8;
    info.format = container.format | (eightBit ? eightBitFormat : SF_FORMAT_PCM_16);
    output_.flush();
    // SF_FALSE tells sf_close to leave the descriptor open, so the OutputFile keeps it.
    file_ = sf_open_fd(output.fd(), SFM_WRITE, &info, SF_FALSE);
    if (file_ == nullptr)
        throw OutputError(output.name(), std::string("cannot write audio (") + sf_strerror(nullptr) + ")");
}

AudioWriter::~AudioWriter()
{
    // file_ is still set here only when finish did not run or did not reach sf_close.
    if (file_ != nullptr) sf_close(file_);
}

void AudioWriter::writeWavData(std::span<const int16_t> samples)
{
    bytes_.clear();
    if (layout_.bitsPerSample == 8) {
        // The high byte is shifted into unsigned range: -32768 becomes 0, 0 becomes 128, and 32767
        // becomes 255.
        for (int16_t s : samples) bytes_.push_back(static_cast<uint8_t>((s >> 8) + 128));
    } else {
        for (int16_t s : samples) {
            // Written little-endian: -2 is 0xFFFE, written as FE then FF.
            const auto u = static_cast<uint16_t>(s);
            bytes_.push_back(static_cast<uint8_t>(u & 0xFF));
            bytes_.push_back(static_cast<uint8_t>(u >> 8));
        }
    }
    output_.write(bytes_);
    dataBytes_ += bytes_.size();
}

void AudioWriter::flush(bool all)
{
    // The count is rounded down to whole frames. For example, 65537 pending stereo samples write
    // 65536 and keep 1 for the next call.
    const size_t whole = pending_.size() / static_cast<size_t>(channels_) * static_cast<size_t>(channels_);
    const size_t count = all ? pending_.size() : whole;
    if (count == 0) return;
    if (file_ == nullptr) {
        writeWavData(std::span<const int16_t>(pending_.data(), count));
    } else {
        const sf_count_t frames = static_cast<sf_count_t>(count / static_cast<size_t>(channels_));
        // libsndfile counts frames, so the sample count is divided by channels, and a short write
        // is treated as an error.
        if (sf_writef_short(file_, pending_.data(), frames) != frames)
            throw OutputError(output_.name(), std::string("cannot write audio (") + sf_strerror(file_) + ")");
    }
    // Only what was written is dropped, and any partial frame stays at the front.
    pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(count));
}

void AudioWriter::write(std::span<const int16_t> samples)
{
    pending_.insert(pending_.end(), samples.begin(), samples.end());
    if (pending_.size() >= kFlushSamples) flush(false);
}

void AudioWriter::writeSilence(int64_t count)
{
    while (count > 0) {
        // count is in samples. Zeros go in chunks of at most kFlushSamples, so a long silence
        // never grows the buffer past one chunk.
        const size_t n = static_cast<size_t>(std::min<int64_t>(count, kFlushSamples));
        pending_.insert(pending_.end(), n, 0);
        flush(false);
        count -= static_cast<int64_t>(n);
    }
}

void AudioWriter::finishWav()
{
    if (!output_.seekable()) {
        // Without seeking, the header stays as first written, so all that can be done is report a
        // mismatch with the length it announced.
        if (expectedDataBytes_ && *expectedDataBytes_ != dataBytes_)
            ConsoleLog() << "brelk: warning: " << DisplayName(output_.name()) << ": the header announced "
                         << *expectedDataBytes_ << " bytes of audio and " << dataBytes_
                         << " followed; a pipe cannot be corrected afterwards\n";
        return;
    }
    // The data passed the limit without that being known at the start, so the header must change
    // form.
    if (!rf64_ && NeedsRf64(dataBytes_, wavSizeLimit_)) {
        if (output_.inPlace()) {
            // Standard output sent to a file is often opened write-only: the audio cannot
            // be read back to make room for the longer header. The sizes say "up to the
            // end", as in a pipe, which readers follow.
            ConsoleLog() << "brelk: note: " << DisplayName(output_.name()) << ": " << Gib(dataBytes_)
                         << " of audio pass the 4 GiB a WAV header can state; its sizes say 0xFFFFFFFF (up to the end), "
                            "as in a pipe; give a file name to get RF64\n";
            output_.writeAt(0, WavHeader(layout_, std::nullopt));
            return;
        }
        // The length was not known at the start: make room for the longer header.
        ConsoleLog() << "brelk: note: " << DisplayName(output_.name()) << ": " << Gib(dataBytes_)
                     << " of audio pass the 4 GiB a WAV header can state; writing RF64 (WAV with 64-bit sizes)\n";
        // The arguments are where the audio starts, where it ends, and how much longer the RF64
        // header is, all as signed offsets.
        output_.shiftTail(static_cast<int64_t>(kWavHeaderBytes), static_cast<int64_t>(kWavHeaderBytes + dataBytes_),
                          static_cast<int64_t>(kRf64HeaderBytes - kWavHeaderBytes));
        rf64_ = true;
    }
    // This is written last, once the sizes are final. For a header first written with zero sizes,
    // this is what completes it.
    output_.writeAt(0, rf64_ ? Rf64Header(layout_, dataBytes_) : WavHeader(layout_, dataBytes_));
}

void AudioWriter::finish()
{
    // A trailing part frame (never made by the commands) is completed with silence.
    while (pending_.size() % static_cast<size_t>(channels_) != 0) pending_.push_back(0);
    // all is true here, and the padding above makes the count a whole number of frames, as
    // libsndfile needs.
    flush(true);
    if (file_ == nullptr) {
        finishWav();
        return;
    }
    const int closed = sf_close(file_);
    // file_ is cleared before the check so the destructor does not close the file a second time.
    file_ = nullptr;
    if (closed != 0) throw OutputError(output_.name(), "cannot finish the audio file");
}
