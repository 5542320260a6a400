// SPDX-License-Identifier: GPL-2.0-or-later
#include "cli/io/audio_reader.h"

#include <sndfile.h>

#include <algorithm>
#include <cstring>
#include <optional>
#include <system_error>

#include "cli/io/container_audio.h"
#include "cli/platform/errors.h"
#include "cli/io/input_file.h"
#include "cli/platform/system.h"

struct AudioReader::State {
    SNDFILE* file = nullptr;
    SF_INFO info{};
    // A file image in memory, read through libsndfile's virtual I/O.
    std::span<const uint8_t> image;
    sf_count_t imageOffset = 0;
    // A stream (pipe, FIFO) read through virtual I/O: its first bytes are kept so that
    // libsndfile can go back over the header, as it does for FLAC.
    int streamFd = -1;
    std::vector<uint8_t> head;
    sf_count_t streamRead = 0;  // bytes taken from the descriptor
    sf_count_t streamOffset = 0;  // libsndfile's position
    std::string streamError;
    // Standard input is read once, whatever it is connected to: opened again it would go on
    // where the first reading left it.
    bool standardInput = false;
    // A file whose WAV data chunk declares 0 bytes, as a save streamed to disk leaves it:
    // read through virtual I/O with that size read as 0xFFFFFFFF ("up to the end").
    int patchedFd = -1;
    sf_count_t patchedSize = 0;
    sf_count_t patchedOffset = 0;
    // Where the declared data size stands in the file or stream, when it is read as 0xFFFFFFFF.
    std::optional<size_t> emptyDataSize;
    // A video container's audio, read through libavformat instead.
    std::unique_ptr<ContainerAudio> container;

    ~State()
    {
        if (file != nullptr) sf_close(file);
        std::string ignored;
        if (streamFd >= 0) CloseFile(streamFd, ignored);
        if (patchedFd >= 0) CloseFile(patchedFd, ignored);
    }
};

namespace {

sf_count_t MemoryLength(void* user) { return static_cast<sf_count_t>(static_cast<AudioReader::State*>(user)->image.size()); }

sf_count_t MemorySeek(sf_count_t offset, int whence, void* user)
{
    auto* state = static_cast<AudioReader::State*>(user);
    const sf_count_t size = static_cast<sf_count_t>(state->image.size());
    sf_count_t base = 0;
    if (whence == SEEK_CUR) base = state->imageOffset;
    if (whence == SEEK_END) base = size;
    const sf_count_t target = base + offset;
    if (target < 0 || target > size) return -1;
    state->imageOffset = target;
    return target;
}

sf_count_t MemoryRead(void* ptr, sf_count_t count, void* user)
{
    auto* state = static_cast<AudioReader::State*>(user);
    const sf_count_t size = static_cast<sf_count_t>(state->image.size());
    const sf_count_t n = std::clamp<sf_count_t>(size - state->imageOffset, 0, std::max<sf_count_t>(count, 0));
    if (n > 0) std::memcpy(ptr, state->image.data() + state->imageOffset, static_cast<size_t>(n));
    state->imageOffset += n;
    return n;
}

sf_count_t MemoryWrite(const void*, sf_count_t, void*) { return 0; }

sf_count_t MemoryTell(void* user) { return static_cast<AudioReader::State*>(user)->imageOffset; }

// Where a WAV's data chunk declares 0 bytes, the offset of that size field in `head`;
// nullopt for any other file or when `head` ends before the data chunk.
std::optional<size_t> EmptyWavDataSize(std::span<const uint8_t> head)
{
    constexpr size_t kRiffHeaderBytes = 12;
    constexpr size_t kChunkHeaderBytes = 8;
    if (head.size() < kRiffHeaderBytes || std::memcmp(head.data(), "RIFF", 4) != 0 || std::memcmp(head.data() + 8, "WAVE", 4) != 0)
        return std::nullopt;
    for (size_t at = kRiffHeaderBytes; head.size() - at >= kChunkHeaderBytes;) {
        const uint8_t* chunk = head.data() + at;
        const uint32_t size = uint32_t{chunk[4]} | (uint32_t{chunk[5]} << 8) | (uint32_t{chunk[6]} << 16) | (uint32_t{chunk[7]} << 24);
        if (std::memcmp(chunk, "data", 4) == 0) return size == 0 ? std::optional<size_t>(at + 4) : std::nullopt;
        const uint64_t next = uint64_t{at} + kChunkHeaderBytes + size + (size & 1);
        if (next > head.size()) return std::nullopt;
        at = static_cast<size_t>(next);
    }
    return std::nullopt;
}

// Reads the 0 data size at `field` in `bytes` (which start at `offset`) as 0xFFFFFFFF.
void ReadEmptyDataSizeAsStreamed(const std::optional<size_t>& field, sf_count_t offset, uint8_t* bytes, sf_count_t count)
{
    if (!field) return;
    for (sf_count_t i = 0; i < 4; ++i) {
        const sf_count_t at = static_cast<sf_count_t>(*field) + i - offset;
        if (at >= 0 && at < count) bytes[at] = 0xFF;
    }
}

sf_count_t PatchedLength(void* user) { return static_cast<AudioReader::State*>(user)->patchedSize; }

sf_count_t PatchedTell(void* user) { return static_cast<AudioReader::State*>(user)->patchedOffset; }

sf_count_t PatchedSeek(sf_count_t offset, int whence, void* user)
{
    auto* state = static_cast<AudioReader::State*>(user);
    sf_count_t base = 0;
    if (whence == SEEK_CUR) base = state->patchedOffset;
    if (whence == SEEK_END) base = state->patchedSize;
    const sf_count_t target = base + offset;
    if (target < 0 || target > state->patchedSize) return -1;
    state->patchedOffset = target;
    return target;
}

sf_count_t PatchedRead(void* ptr, sf_count_t count, void* user)
{
    auto* state = static_cast<AudioReader::State*>(user);
    const sf_count_t n = std::clamp<sf_count_t>(state->patchedSize - state->patchedOffset, 0, std::max<sf_count_t>(count, 0));
    auto* out = static_cast<uint8_t*>(ptr);
    std::string error;
    const int64_t got = ReadSomeAt(state->patchedFd, state->patchedOffset, std::span<uint8_t>(out, static_cast<size_t>(n)), error);
    if (got <= 0) return 0;
    ReadEmptyDataSizeAsStreamed(state->emptyDataSize, state->patchedOffset, out, got);
    state->patchedOffset += got;
    return got;
}

// Bytes of a stream's start kept for going back; headers lie well within them.
constexpr sf_count_t kStreamHeadBytes = 1 << 20;

// A stream's length is not known; libsndfile must not cut the audio to a guess.
sf_count_t StreamLength(void*) { return sf_count_t{1} << 60; }

sf_count_t StreamTell(void* user) { return static_cast<AudioReader::State*>(user)->streamOffset; }

// Seeks within the kept head or to where the stream stands; nothing else is possible.
sf_count_t StreamSeek(sf_count_t offset, int whence, void* user)
{
    auto* state = static_cast<AudioReader::State*>(user);
    const sf_count_t target = whence == SEEK_SET ? offset : whence == SEEK_CUR ? state->streamOffset + offset : -1;
    const bool inHead = target >= 0 && target <= static_cast<sf_count_t>(state->head.size());
    if (!inHead && target != state->streamRead) return -1;
    state->streamOffset = target;
    return target;
}

sf_count_t StreamRead(void* ptr, sf_count_t count, void* user)
{
    auto* state = static_cast<AudioReader::State*>(user);
    auto* out = static_cast<uint8_t*>(ptr);
    sf_count_t done = 0;
    while (done < count) {
        const auto headSize = static_cast<sf_count_t>(state->head.size());
        if (state->streamOffset < headSize) {
            const sf_count_t n = std::min(count - done, headSize - state->streamOffset);
            std::memcpy(out + done, state->head.data() + state->streamOffset, static_cast<size_t>(n));
            done += n;
            state->streamOffset += n;
            continue;
        }
        if (state->streamOffset != state->streamRead) break;
        const bool keep = state->streamRead < kStreamHeadBytes;
        const sf_count_t want = keep ? std::min(count - done, kStreamHeadBytes - state->streamRead) : count - done;
        uint8_t* dst = out + done;
        if (keep) {
            state->head.resize(static_cast<size_t>(headSize + want));
            dst = state->head.data() + headSize;
        }
        const int64_t got = ReadSome(state->streamFd, std::span<uint8_t>(dst, static_cast<size_t>(want)), state->streamError);
        if (keep) {
            state->head.resize(static_cast<size_t>(headSize + std::max<int64_t>(got, 0)));
            if (!state->emptyDataSize) {
                state->emptyDataSize = EmptyWavDataSize(state->head);
                ReadEmptyDataSizeAsStreamed(state->emptyDataSize, 0, state->head.data(),
                                            static_cast<sf_count_t>(state->head.size()));
            }
        }
        if (got <= 0) break;
        state->streamRead += got;
        if (!keep) {
            done += got;
            state->streamOffset += got;
        }
    }
    return done;
}

std::string FormatName(int format)
{
    SF_FORMAT_INFO info{};
    info.format = format;
    if (sf_command(nullptr, SFC_GET_FORMAT_INFO, &info, sizeof info) != 0 || info.name == nullptr)
        return "format 0x" + [format] {
            char hex[16];
            std::snprintf(hex, sizeof hex, "%x", format);
            return std::string(hex);
        }();
    return info.name;
}

bool IsLossy(int subformat)
{
    switch (subformat) {
    case SF_FORMAT_ULAW: case SF_FORMAT_ALAW: case SF_FORMAT_IMA_ADPCM: case SF_FORMAT_MS_ADPCM:
    case SF_FORMAT_GSM610: case SF_FORMAT_VOX_ADPCM: case SF_FORMAT_NMS_ADPCM_16: case SF_FORMAT_NMS_ADPCM_24:
    case SF_FORMAT_NMS_ADPCM_32: case SF_FORMAT_G721_32: case SF_FORMAT_G723_24: case SF_FORMAT_G723_40:
    case SF_FORMAT_VORBIS: case SF_FORMAT_OPUS: case SF_FORMAT_MPEG_LAYER_I: case SF_FORMAT_MPEG_LAYER_II:
    case SF_FORMAT_MPEG_LAYER_III:
        return true;
    default:
        return false;
    }
}

// Bits per sample of the encodings a carrier may have, 0 for any other.
int32_t CarrierBits(int subformat)
{
    switch (subformat) {
    case SF_FORMAT_PCM_16: case SF_FORMAT_ALAC_16: case SF_FORMAT_DWVW_16:
        return 16;
    case SF_FORMAT_PCM_U8: case SF_FORMAT_PCM_S8:
        return 8;
    default:
        return 0;
    }
}

// libsndfile reads what a damaged WAV holds and notes a data size that disagrees with
// the file in its log as "data : <declared> (should be <present>)".
std::string DataSizeWarning(SNDFILE* file)
{
    char log[8192] = {};
    sf_command(file, SFC_GET_LOG_INFO, log, sizeof log);
    const char* line = std::strstr(log, "data : ");
    while (line != nullptr) {
        const char* end = std::strchr(line, '\n');
        const std::string text(line, end != nullptr ? static_cast<size_t>(end - line) : std::strlen(line));
        unsigned long long declared = 0, present = 0;
        // 0xFFFFFFFF is what a writer into a pipe leaves: "up to the end", no damage.
        constexpr unsigned long long kStreamedSize = 0xFFFFFFFFu;
        if (std::sscanf(text.c_str(), "data : %llu (should be %llu)", &declared, &present) == 2 &&
            declared != kStreamedSize)
            return "the data chunk declares " + std::to_string(declared) + " bytes but the file holds " +
                   std::to_string(present) + " (truncated or damaged); reading the " + std::to_string(present);
        line = end != nullptr ? std::strstr(end, "data : ") : nullptr;
    }
    return {};
}

}  // namespace

AudioReader::AudioReader(std::unique_ptr<State> state, std::string name)
    : state_(std::move(state)), name_(DisplayName(name))
{
    check();
}

AudioReader::AudioReader(AudioReader&&) noexcept = default;
AudioReader& AudioReader::operator=(AudioReader&&) noexcept = default;
AudioReader::~AudioReader() = default;

AudioReader AudioReader::Open(const std::filesystem::path& path)
{
    const std::string name = InputName(path);
    const int fd = OpenInput(path, name, "an audio file");
    std::string error;
    auto state = std::make_unique<State>();
    state->standardInput = path == "-";
    const bool seekable = IsSeekable(fd);
    std::vector<uint8_t> head(1 << 16);
    const int64_t headBytes = seekable ? ReadSomeAt(fd, 0, head, error) : 0;
    head.resize(static_cast<size_t>(std::max<int64_t>(headBytes, 0)));
    const std::optional<size_t> emptyData = EmptyWavDataSize(head);
    const int64_t fileBytes = seekable ? SizeOf(fd).value_or(0) : 0;
    if (seekable && emptyData && fileBytes > static_cast<int64_t>(*emptyData + 4)) {
        static SF_VIRTUAL_IO io{PatchedLength, PatchedSeek, PatchedRead, MemoryWrite, PatchedTell};
        state->patchedFd = fd;
        state->patchedSize = fileBytes;
        state->emptyDataSize = emptyData;
        state->file = sf_open_virtual(&io, SFM_READ, &state->info, state.get());
    } else if (seekable) {
        state->file = sf_open_fd(fd, SFM_READ, &state->info, SF_TRUE);
        if (state->file == nullptr) CloseFile(fd, error);
    } else {
        static SF_VIRTUAL_IO io{StreamLength, StreamSeek, StreamRead, MemoryWrite, StreamTell};
        state->streamFd = fd;
        state->file = sf_open_virtual(&io, SFM_READ, &state->info, state.get());
    }
    if (state->file == nullptr) {
        if (!state->streamError.empty()) throw InputError(name, "cannot read (" + state->streamError + ")");
        const std::string problem = std::string("not a readable audio file (") + sf_strerror(nullptr) + ")";
        if (seekable) {
            std::string ignored;
            FormatContextPtr context = OpenContainerFile(path, ignored);
            if (context && IsVideoContainer(*context)) {
                state->container = std::make_unique<ContainerAudio>(std::move(context), name);
                return AudioReader(std::move(state), name);
            }
        }
        throw InputError(name, problem);
    }
    return AudioReader(std::move(state), name);
}

AudioReader AudioReader::OpenContainer(const std::filesystem::path& path)
{
    const std::string name = InputName(path);
    std::string error;
    CloseFile(OpenInput(path, name, "a video file"), error);
    FormatContextPtr context = OpenContainerFile(path, error);
    if (!context) throw InputError(name, "not a container libavformat reads (" + error + ")");
    auto state = std::make_unique<State>();
    state->container = std::make_unique<ContainerAudio>(std::move(context), name);
    return AudioReader(std::move(state), name);
}

std::vector<std::string> AudioReader::takeWarnings()
{
    if (state_->container) {
        std::vector<std::string>& found = state_->container->warnings();
        warnings_.insert(warnings_.end(), found.begin(), found.end());
        found.clear();
    }
    std::vector<std::string> taken(warnings_.begin() + static_cast<std::ptrdiff_t>(warningsTaken_), warnings_.end());
    warningsTaken_ = warnings_.size();
    return taken;
}

bool AudioReader::cutShort() const { return state_->container && state_->container->truncated(); }

bool AudioReader::rereadable() const { return state_->streamFd < 0 && !state_->standardInput; }

AudioReader AudioReader::OpenMemory(std::span<const uint8_t> bytes, const std::string& name)
{
    static SF_VIRTUAL_IO io{MemoryLength, MemorySeek, MemoryRead, MemoryWrite, MemoryTell};
    auto state = std::make_unique<State>();
    state->image = bytes;
    state->file = sf_open_virtual(&io, SFM_READ, &state->info, state.get());
    if (state->file == nullptr) {
        const std::string problem = std::string("not a readable audio file (") + sf_strerror(nullptr) + ")";
        std::string ignored;
        FormatContextPtr context = OpenContainerMemory(bytes, ignored);
        if (!context || !IsVideoContainer(*context)) throw InputError(name, problem);
        state->container = std::make_unique<ContainerAudio>(std::move(context), name);
    }
    return AudioReader(std::move(state), name);
}

void AudioReader::check()
{
    if (const ContainerAudio* container = state_->container.get()) {
        format_.bitsPerSample = container->bitsPerSample();
        format_.sampleRate = container->sampleRate();
        format_.lengthKnown = false;
        format_.sampleFrames = container->estimatedSampleFrames();
        format_.description = container->description();
        format_.startAfterVideo = container->startAfterVideo();
        return;
    }
    const SF_INFO& info = state_->info;
    const int major = info.format & SF_FORMAT_TYPEMASK;
    const int sub = info.format & SF_FORMAT_SUBMASK;
    const std::string encoding = FormatName(sub);
    if (IsLossy(sub))
        throw InputError(name_, "lossy encoding (" + encoding +
                                    "): a QEB stream rides in the exact sample values, which lossy coding does not keep");
    format_.bitsPerSample = CarrierBits(sub);
    if (format_.bitsPerSample == 0)
        throw InputError(name_, "wrong sample format (" + encoding +
                                    "): a carrier is 16-bit or 8-bit integer PCM, as the host hands it to the filter. "
                                    "If it holds a carrier's 16-bit values, convert it without dither: ffmpeg -i IN "
                                    "-c:a pcm_s16le OUT.wav (sox -b 16 dithers, which destroys every block)");
    if (info.channels != 2)
        throw InputError(name_, std::to_string(info.channels) +
                                    " channel(s): a carrier is two-channel audio, the only layout the filter reads");
    if (info.samplerate <= 0) throw InputError(name_, "invalid sample rate " + std::to_string(info.samplerate));
    if (info.frames <= 0 && state_->streamFd < 0) throw InputError(name_, "holds no audio (zero sample frames)");
    format_.lengthKnown = state_->streamFd < 0;
    format_.sampleFrames = format_.lengthKnown ? info.frames : 0;
    format_.sampleRate = info.samplerate;
    format_.description = FormatName(major) + ", " + encoding;
    if (std::string warning = DataSizeWarning(state_->file); !warning.empty()) warnings_.push_back(name_ + ": " + warning);
    if (state_->emptyDataSize)
        warnings_.push_back(name_ + ": the data chunk declares 0 bytes, as a save streamed to disk leaves it; "
                                    "reading the audio that follows to the end");
}

size_t AudioReader::read(std::span<int16_t> dst)
{
    if (state_->container) {
        const size_t got = state_->container->read(dst);
        framesRead_ += static_cast<int64_t>(got);
        if (got == 0 && framesRead_ == 0) throw InputError(name_, "holds no audio (zero sample frames)");
        return got;
    }
    const sf_count_t wanted = static_cast<sf_count_t>(dst.size() / 2);
    if (wanted == 0) return 0;
    // For integer PCM libsndfile widens without scaling: 16-bit as is, unsigned 8-bit as
    // (b - 128) << 8, signed 8-bit as s << 8.
    const sf_count_t got = sf_readf_short(state_->file, dst.data(), wanted);
    const bool failed = got < 0 || (got < wanted && sf_error(state_->file) != SF_ERR_NO_ERROR);
    if (failed || !state_->streamError.empty())
        throw InputError(name_, "read error after " + std::to_string(framesRead_ + std::max<sf_count_t>(got, 0)) +
                                    " sample frames (" +
                                    (state_->streamError.empty() ? sf_strerror(state_->file) : state_->streamError) + ")");
    framesRead_ += got;
    if (got == 0 && framesRead_ == 0) throw InputError(name_, "holds no audio (zero sample frames)");
    return static_cast<size_t>(got);
}

int64_t AudioReader::readToEnd()
{
    std::vector<int16_t> scratch(1 << 15);
    while (read(scratch) > 0) {
    }
    return framesRead_;
}
