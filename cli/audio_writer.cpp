/*
 * Buffers interleaved 16-bit samples and hands them to libsndfile in whole sample frames, writing
 * through the OutputFile's descriptor in a container picked from the target's extension. write and
 * writeSilence append to pending_ and flush once it holds kFlushSamples or more. finish pads a
 * partial frame, writes everything left and closes the file, after which the destructor has
 * nothing to close. Failures to open, write or close are thrown as InputError under the output's
 * name.
 */
#include "cli/audio_writer.h"

#include <sndfile.h>

#include <algorithm>

#include "cli/errors.h"
#include "cli/platform.h"

namespace {

// Counted in samples, not frames: 65536 samples are 32768 frames of stereo.
constexpr size_t kFlushSamples = 1 << 16;

int ContainerFor(const std::filesystem::path& target)
{
    std::string ext = PathToUtf8(target.extension());
    // Matching ignores case, so ".FLAC" selects FLAC too; the cast to unsigned char keeps
    // std::tolower away from negative char values, which it does not accept.
    std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    if (ext == ".flac") return SF_FORMAT_FLAC;
    if (ext == ".w64") return SF_FORMAT_W64;
    if (ext == ".rf64") return SF_FORMAT_RF64;
    // Any other extension, or none, gives WAV.
    return SF_FORMAT_WAV;
}

}  // namespace

AudioWriter::AudioWriter(OutputFile& output, int32_t sampleRate, int32_t channels, bool eightBit)
    : output_(output), channels_(channels)
{
    const int container = ContainerFor(output.target());
    SF_INFO info{};
    info.samplerate = sampleRate;
    info.channels = channels;
    // FLAC takes signed 8-bit PCM; WAV, W64 and RF64 take the unsigned form.
    const int eightBitFormat = container == SF_FORMAT_FLAC ? SF_FORMAT_PCM_S8 : SF_FORMAT_PCM_U8;
    info.format = container | (eightBit ? eightBitFormat : SF_FORMAT_PCM_16);
    // SF_FALSE tells libsndfile not to close the descriptor, so the OutputFile still owns it after
    // sf_close.
    file_ = sf_open_fd(output.fd(), SFM_WRITE, &info, SF_FALSE);
    if (file_ == nullptr)
        throw InputError(output.name(), std::string("cannot write audio (") + sf_strerror(nullptr) + ")");
    // Leaves room past the flush threshold, so appends up to a flush and somewhat beyond it do not
    // reallocate.
    pending_.reserve(kFlushSamples + 8192);
}

AudioWriter::~AudioWriter()
{
    if (file_ != nullptr) sf_close(file_);
}

void AudioWriter::flush(bool all)
{
    // Rounds down to whole frames: with 2 channels and 65537 pending, 65536 samples are written
    // and 1 is kept.
    const size_t whole = pending_.size() / static_cast<size_t>(channels_) * static_cast<size_t>(channels_);
    const size_t count = all ? pending_.size() : whole;
    if (count == 0) return;
    // sf_writef_short counts frames, so the sample count is divided by the channel count.
    const sf_count_t frames = static_cast<sf_count_t>(count / static_cast<size_t>(channels_));
    if (sf_writef_short(file_, pending_.data(), frames) != frames)
        throw InputError(output_.name(), std::string("cannot write audio (") + sf_strerror(file_) + ")");
    // A leftover partial frame moves to the front and is completed by the next write.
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
        // Silence goes in pieces of at most kFlushSamples, each flushed at once, so a long gap
        // never grows pending_ past one piece plus a partial frame.
        const size_t n = static_cast<size_t>(std::min<int64_t>(count, kFlushSamples));
        pending_.insert(pending_.end(), n, 0);
        flush(false);
        count -= static_cast<int64_t>(n);
    }
}

void AudioWriter::finish()
{
    // A trailing part frame (never made by the commands) is completed with silence.
    while (pending_.size() % static_cast<size_t>(channels_) != 0) pending_.push_back(0);
    // After the padding, pending_ holds whole frames only, so this writes all of it.
    flush(true);
    const int closed = sf_close(file_);
    // Cleared before a possible throw, so the destructor never closes the file a second time.
    file_ = nullptr;
    if (closed != 0) throw InputError(output_.name(), "cannot finish the audio file");
}
