// SPDX-License-Identifier: GPL-2.0-or-later
#include "cli/io/audio_reader.h"

#include <sndfile.h>

#include <algorithm>
#include <cstring>
#include <optional>
#include <system_error>

#include "cli/io/container_audio.h"
#include "cli/io/flac_input.h"
#include "cli/platform/errors.h"
#include "cli/io/input_file.h"
#include "cli/platform/system.h"

namespace {
// What libsndfile is told of an input whose length is not known (twice it, to tell a
// declared length from one that follows the input's).
constexpr sf_count_t kUnknownLength = sf_count_t{1} << 60;
}  // namespace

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
    // The length libsndfile is told a stream has: none is known, so none may cut the audio.
    sf_count_t streamLength = kUnknownLength;
    // A file (or standard input from one) read through virtual I/O over its descriptor.
    int fileFd = -1;
    sf_count_t fileLength = 0;  // what libsndfile is told: the size, or kUnknownLength
    sf_count_t fileOffset = 0;
    // Where a WAV data size of 0, as a save streamed to disk leaves it, stands in the file or
    // stream; it is read as 0xFFFFFFFF ("up to the end").
    std::optional<size_t> emptyDataSize;
    // The sample frames the header declares, when it declares a length.
    std::optional<int64_t> declaredFrames;
    // The length is known only once the audio is read: a stream, or a file whose header
    // declares more than it holds in a container libsndfile then refuses.
    bool lengthUnknown = false;
    bool warnedShort = false;
    // Native FLAC, read frame by frame so that a damaged frame costs only its own audio.
    std::unique_ptr<FlacInput> flac;
    // A video container's audio, read through libavformat instead.
    std::unique_ptr<ContainerAudio> container;

    ~State()
    {
        flac.reset();
        if (file != nullptr) sf_close(file);
        std::string ignored;
        if (streamFd >= 0) CloseFile(streamFd, ignored);
        if (fileFd >= 0) CloseFile(fileFd, ignored);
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

sf_count_t FileLength(void* user) { return static_cast<AudioReader::State*>(user)->fileLength; }

sf_count_t FileTell(void* user) { return static_cast<AudioReader::State*>(user)->fileOffset; }

sf_count_t FileSeek(sf_count_t offset, int whence, void* user)
{
    auto* state = static_cast<AudioReader::State*>(user);
    sf_count_t base = 0;
    if (whence == SEEK_CUR) base = state->fileOffset;
    if (whence == SEEK_END) base = state->fileLength;
    const sf_count_t target = base + offset;
    if (target < 0 || target > state->fileLength) return -1;
    state->fileOffset = target;
    return target;
}

sf_count_t FileRead(void* ptr, sf_count_t count, void* user)
{
    auto* state = static_cast<AudioReader::State*>(user);
    const sf_count_t n = std::clamp<sf_count_t>(state->fileLength - state->fileOffset, 0, std::max<sf_count_t>(count, 0));
    auto* out = static_cast<uint8_t*>(ptr);
    std::string error;
    const int64_t got = ReadSomeAt(state->fileFd, state->fileOffset, std::span<uint8_t>(out, static_cast<size_t>(n)), error);
    if (got <= 0) return 0;
    ReadEmptyDataSizeAsStreamed(state->emptyDataSize, state->fileOffset, out, got);
    state->fileOffset += got;
    return got;
}

// Bytes of a stream's start kept for going back; headers lie well within them.
constexpr sf_count_t kStreamHeadBytes = 1 << 20;

sf_count_t StreamLength(void* user) { return static_cast<AudioReader::State*>(user)->streamLength; }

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

// Bytes of a PCM sample, 0 for other encodings.
int SampleBytes(int subformat)
{
    switch (subformat) {
    case SF_FORMAT_PCM_S8: case SF_FORMAT_PCM_U8: return 1;
    case SF_FORMAT_PCM_16: return 2;
    case SF_FORMAT_PCM_24: return 3;
    case SF_FORMAT_PCM_32: case SF_FORMAT_FLOAT: return 4;
    case SF_FORMAT_DOUBLE: return 8;
    default: return 0;
    }
}

// A W64 header's data size in sample frames, read here: libsndfile, told a length the
// input does not have, reads past the data chunk into what is not there and loses it.
std::optional<int64_t> W64DeclaredFrames(std::span<const uint8_t> head, const SF_INFO& info)
{
    static const uint8_t kData[16] = {'d', 'a', 't', 'a', 0xF3, 0xAC, 0xD3, 0x11,
                                      0x8C, 0xD1, 0x00, 0xC0, 0x4F, 0x8E, 0xDB, 0x8A};
    constexpr size_t kHeaderBytes = 40;  // riff GUID, size, wave GUID
    constexpr size_t kChunkHeaderBytes = 24;  // GUID and a size that counts them
    const int bytes = std::max(SampleBytes(info.format & SF_FORMAT_SUBMASK), 1);
    for (size_t at = kHeaderBytes; head.size() - std::min(head.size(), at) >= kChunkHeaderBytes;) {
        uint64_t size = 0;
        for (int i = 7; i >= 0; --i) size = (size << 8) | head[at + 16 + static_cast<size_t>(i)];
        if (size < kChunkHeaderBytes) return std::nullopt;
        if (std::memcmp(head.data() + at, kData, sizeof kData) == 0)
            return static_cast<int64_t>(std::min<uint64_t>((size - kChunkHeaderBytes) / static_cast<uint64_t>(bytes * std::max(info.channels, 1)), INT64_MAX));
        if (size > head.size()) return std::nullopt;
        at += static_cast<size_t>((size + 7) & ~uint64_t{7});
    }
    return std::nullopt;
}

// The sample frames an input's header declares, as libsndfile reads them when told the
// input's length is not known; none when the header leaves the length to the end of the
// input (libsndfile's count then follows the length it is told, which is tried twice).
// `open` opens the input afresh from its first byte, told the length it is given; `head`
// holds the input's first bytes.
template <class OpenAt>
std::optional<int64_t> DeclaredSampleFrames(OpenAt open, const std::vector<uint8_t>& head)
{
    std::optional<int64_t> counts[2];
    for (int i = 0; i < 2; ++i) {
        SF_INFO info{};
        SNDFILE* file = open(kUnknownLength >> i, info);
        if (file == nullptr) return std::nullopt;
        counts[i] = info.frames;
        sf_close(file);
        if ((info.format & SF_FORMAT_TYPEMASK) == SF_FORMAT_W64) return W64DeclaredFrames(head, info);
        // A 32-bit size of 0xFFFFFFFF is what a writer into a pipe leaves: "up to the end".
        const int64_t blockAlign = int64_t{SampleBytes(info.format & SF_FORMAT_SUBMASK)} * info.channels;
        if (blockAlign > 0 && info.frames == 0xFFFFFFFF / blockAlign) return std::nullopt;
    }
    return counts[0] == counts[1] && *counts[0] >= 0 ? counts[0] : std::nullopt;
}

// Reads standard input or a pipe until `head` holds `count` bytes or the input ends.
void FillStreamHead(AudioReader::State& state, size_t count)
{
    while (state.head.size() < count && state.streamError.empty()) {
        const size_t had = state.head.size();
        state.head.resize(count);
        const int64_t got = ReadSome(state.streamFd, std::span<uint8_t>(state.head).subspan(had), state.streamError);
        state.head.resize(had + static_cast<size_t>(std::max<int64_t>(got, 0)));
        if (got <= 0) break;
        state.streamRead += got;
    }
}

FlacInput::ByteSource FileBytes(AudioReader::State* state)
{
    return [state](std::span<uint8_t> bytes, std::string& error) {
        const int64_t got = ReadSomeAt(state->fileFd, state->fileOffset, bytes, error);
        state->fileOffset += std::max<int64_t>(got, 0);
        return got;
    };
}

FlacInput::ByteSource StreamBytes(AudioReader::State* state)
{
    return [state](std::span<uint8_t> bytes, std::string& error) -> int64_t {
        const auto kept = static_cast<sf_count_t>(state->head.size());
        if (state->streamOffset < kept) {
            const size_t n = std::min(bytes.size(), static_cast<size_t>(kept - state->streamOffset));
            std::memcpy(bytes.data(), state->head.data() + state->streamOffset, n);
            state->streamOffset += static_cast<sf_count_t>(n);
            return static_cast<int64_t>(n);
        }
        const int64_t got = ReadSome(state->streamFd, bytes, error);
        state->streamOffset += std::max<int64_t>(got, 0);
        return got;
    };
}

FlacInput::ByteSource MemoryBytes(AudioReader::State* state)
{
    return [state](std::span<uint8_t> bytes, std::string&) {
        return static_cast<int64_t>(MemoryRead(bytes.data(), static_cast<sf_count_t>(bytes.size()), state));
    };
}

// The description libsndfile gives an encoding, for FLAC's bit depths.
int FlacSubformat(int32_t bitsPerSample)
{
    switch (bitsPerSample) {
    case 8: return SF_FORMAT_PCM_S8;
    case 16: return SF_FORMAT_PCM_16;
    case 24: return SF_FORMAT_PCM_24;
    case 32: return SF_FORMAT_PCM_32;
    default: return 0;
    }
}

void TakeFlacLayout(AudioReader::State& state)
{
    const FlacInput& flac = *state.flac;
    state.info.format = SF_FORMAT_FLAC | FlacSubformat(flac.bitsPerSample());
    state.info.channels = flac.channels();
    state.info.samplerate = flac.sampleRate();
    state.info.frames = flac.declaredSampleFrames();
    if (flac.declaredSampleFrames() > 0) state.declaredFrames = flac.declaredSampleFrames();
    // Only the frames decoded count: a damaged or cut file says so at its end.
    state.lengthUnknown = state.lengthUnknown || !state.declaredFrames;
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
    (seekable ? state->fileFd : state->streamFd) = fd;
    State* s = state.get();
    if (seekable) {
        std::vector<uint8_t> head(1 << 16);
        const int64_t headBytes = ReadSomeAt(fd, 0, head, error);
        head.resize(static_cast<size_t>(std::max<int64_t>(headBytes, 0)));
        if (StartsFlac(head)) {
            state->flac = std::make_unique<FlacInput>(FileBytes(s), name);
            TakeFlacLayout(*state);
            return AudioReader(std::move(state), name);
        }
        const std::optional<size_t> emptyData = EmptyWavDataSize(head);
        const int64_t fileBytes = SizeOf(fd).value_or(0);
        if (emptyData && fileBytes > static_cast<int64_t>(*emptyData + 4)) state->emptyDataSize = emptyData;
        static SF_VIRTUAL_IO io{FileLength, FileSeek, FileRead, MemoryWrite, FileTell};
        const auto openAt = [s](sf_count_t length, SF_INFO& info) {
            s->fileLength = length;
            s->fileOffset = 0;
            return sf_open_virtual(&io, SFM_READ, &info, s);
        };
        state->declaredFrames = DeclaredSampleFrames(openAt, head);
        state->file = openAt(fileBytes, state->info);
        if (state->file == nullptr && state->declaredFrames) {
            // A header declaring more than the file holds is, for some containers (CAF),
            // refused with the file's size: such a file is read as a stream is, to its end.
            state->file = openAt(kUnknownLength, state->info);
            state->lengthUnknown = state->file != nullptr;
        }
    } else {
        FillStreamHead(*state, 4);
        if (!state->streamError.empty()) throw InputError(name, "cannot read (" + state->streamError + ")");
        if (StartsFlac(state->head)) {
            state->flac = std::make_unique<FlacInput>(StreamBytes(s), name);
            state->lengthUnknown = true;
            TakeFlacLayout(*state);
            return AudioReader(std::move(state), name);
        }
        static SF_VIRTUAL_IO io{StreamLength, StreamSeek, StreamRead, MemoryWrite, StreamTell};
        const auto openAt = [s](sf_count_t length, SF_INFO& info) {
            s->streamLength = length;
            s->streamOffset = 0;
            return sf_open_virtual(&io, SFM_READ, &info, s);
        };
        state->declaredFrames = DeclaredSampleFrames(openAt, state->head);
        state->file = openAt(kUnknownLength, state->info);
        state->lengthUnknown = true;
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
    if (StartsFlac(bytes)) {
        state->flac = std::make_unique<FlacInput>(MemoryBytes(state.get()), name);
        TakeFlacLayout(*state);
        return AudioReader(std::move(state), name);
    }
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
    const std::string encoding =
        sub == 0 && state_->flac ? std::to_string(state_->flac->bitsPerSample()) + "-bit PCM" : FormatName(sub);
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
    format_.lengthKnown = !state_->lengthUnknown;
    if (info.frames <= 0 && format_.lengthKnown) throw InputError(name_, "holds no audio (zero sample frames)");
    format_.sampleFrames = format_.lengthKnown ? info.frames : 0;
    format_.sampleRate = info.samplerate;
    format_.description = FormatName(major) + ", " + encoding;
    if (format_.lengthKnown) warnIfShort(info.frames);
    if (state_->emptyDataSize)
        warnings_.push_back(name_ + ": the data chunk declares 0 bytes, as a save streamed to disk leaves it; "
                                    "reading the audio that follows to the end");
}

void AudioReader::warnIfShort(int64_t sampleFrames)
{
    const std::optional<int64_t>& declared = state_->declaredFrames;
    if (!declared || sampleFrames >= *declared || state_->warnedShort) return;
    state_->warnedShort = true;
    warnings_.push_back(name_ + ": the header declares " + std::to_string(*declared) + " sample frames but the input holds " +
                        std::to_string(sampleFrames) + " (truncated or damaged); reading the " +
                        std::to_string(sampleFrames));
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
    sf_count_t got = 0;
    if (state_->flac) {
        got = static_cast<sf_count_t>(state_->flac->read(dst.first(static_cast<size_t>(wanted) * 2)));
        for (std::string& w : state_->flac->takeWarnings()) warnings_.push_back(std::move(w));
    } else {
        // For integer PCM libsndfile widens without scaling: 16-bit as is, unsigned 8-bit as
        // (b - 128) << 8, signed 8-bit as s << 8.
        got = sf_readf_short(state_->file, dst.data(), wanted);
        const bool failed = got < 0 || (got < wanted && sf_error(state_->file) != SF_ERR_NO_ERROR);
        if (failed || !state_->streamError.empty())
            throw InputError(name_, "read error after " + std::to_string(framesRead_ + std::max<sf_count_t>(got, 0)) +
                                        " sample frames (" +
                                        (state_->streamError.empty() ? sf_strerror(state_->file) : state_->streamError) +
                                        ")");
    }
    framesRead_ += got;
    if (got == 0 && framesRead_ == 0) throw InputError(name_, "holds no audio (zero sample frames)");
    if (got == 0) warnIfShort(framesRead_);
    return static_cast<size_t>(got);
}

int64_t AudioReader::readToEnd()
{
    std::vector<int16_t> scratch(1 << 15);
    while (read(scratch) > 0) {
    }
    return framesRead_;
}
