/*
 * Opens carrier audio through libsndfile, either from a path or from an in-memory image served by
 * the virtual I/O callbacks below. Both Open and OpenMemory fill a State and hand it to the
 * private constructor, whose check() rejects anything but two-channel 16- or 8-bit integer PCM and
 * records frame count and rate. check() also adds a warning when libsndfile's log shows a data
 * size that disagrees with the file. read() then yields interleaved 16-bit frames and counts them
 * for its error messages, while State owns the SNDFILE handle and closes it.
 */
#include "cli/audio_reader.h"

#ifdef _WIN32
#include <windows.h>  // sf_wchar_open
#endif
#include <sndfile.h>

#include <algorithm>
#include <cstring>
#include <system_error>

#include "cli/errors.h"
#include "cli/platform.h"

struct AudioReader::State {
    SNDFILE* file = nullptr;
    SF_INFO info{};
    // A file image in memory, read through libsndfile's virtual I/O.
    std::span<const uint8_t> image;
    // Read position within image, kept between 0 and image.size() by MemorySeek and MemoryRead.
    sf_count_t imageOffset = 0;

    ~State()
    {
        if (file != nullptr) sf_close(file);
    }
};

namespace {

sf_count_t MemoryLength(void* user) { return static_cast<sf_count_t>(static_cast<AudioReader::State*>(user)->image.size()); }

// SEEK_SET keeps base 0; a target outside 0..size returns -1 and leaves the position unchanged.
// For example, with size 100, SEEK_END and offset -10 move to 90.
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
    // Copies what remains, capped by the request, and a negative count reads nothing; with size
    // 100, offset 90 and count 64, n is 10, and at the end n is 0.
    const sf_count_t n = std::clamp<sf_count_t>(size - state->imageOffset, 0, std::max<sf_count_t>(count, 0));
    if (n > 0) std::memcpy(ptr, state->image.data() + state->imageOffset, static_cast<size_t>(n));
    state->imageOffset += n;
    return n;
}

// Writing is refused by reporting zero bytes written, since the image is only opened for reading.
sf_count_t MemoryWrite(const void*, sf_count_t, void*) { return 0; }

sf_count_t MemoryTell(void* user) { return static_cast<AudioReader::State*>(user)->imageOffset; }

// Asks libsndfile for a readable name and falls back to the value in hex when it has none.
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

// These encodings are rejected before the bit-depth check, so the message names lossy coding as
// the reason rather than a wrong sample format.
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
    // Only the part of the log that fits in these 8192 bytes is searched.
    char log[8192] = {};
    sf_command(file, SFC_GET_LOG_INFO, log, sizeof log);
    const char* line = std::strstr(log, "data : ");
    // Each "data : " occurrence is tried in turn, and only a line carrying both the declared and
    // the present size produces a warning.
    while (line != nullptr) {
        const char* end = std::strchr(line, '\n');
        const std::string text(line, end != nullptr ? static_cast<size_t>(end - line) : std::strlen(line));
        unsigned long long declared = 0, present = 0;
        if (std::sscanf(text.c_str(), "data : %llu (should be %llu)", &declared, &present) == 2)
            return "the data chunk declares " + std::to_string(declared) + " bytes but the file holds " +
                   std::to_string(present) + " (truncated or damaged); reading the " + std::to_string(present);
        line = end != nullptr ? std::strstr(end, "data : ") : nullptr;
    }
    return {};
}

}  // namespace

AudioReader::AudioReader(std::unique_ptr<State> state, std::string name) : state_(std::move(state)), name_(std::move(name))
{
    check();
}

AudioReader::AudioReader(AudioReader&&) noexcept = default;
AudioReader& AudioReader::operator=(AudioReader&&) noexcept = default;
AudioReader::~AudioReader() = default;

AudioReader AudioReader::Open(const std::filesystem::path& path)
{
    const std::string name = PathToUtf8(path);
    std::error_code ec;
    const auto status = std::filesystem::status(path, ec);
    if (!std::filesystem::exists(status)) throw InputError(name, "no such file");
    if (std::filesystem::is_directory(status)) throw InputError(name, "is a directory, not an audio file");
    auto state = std::make_unique<State>();
#ifdef _WIN32
    state->file = sf_wchar_open(path.c_str(), SFM_READ, &state->info);
#else
    state->file = sf_open(path.c_str(), SFM_READ, &state->info);
#endif
    if (state->file == nullptr)
        throw InputError(name, std::string("not a readable audio file (") + sf_strerror(nullptr) + ")");
    return AudioReader(std::move(state), name);
}

AudioReader AudioReader::OpenMemory(std::span<const uint8_t> bytes, const std::string& name)
{
    // One callback table serves every reader; each reader's State is passed as user data, and
    // because it sits behind a unique_ptr its address survives moves of AudioReader. The span is
    // not copied, so bytes must outlive the reader.
    static SF_VIRTUAL_IO io{MemoryLength, MemorySeek, MemoryRead, MemoryWrite, MemoryTell};
    auto state = std::make_unique<State>();
    state->image = bytes;
    state->file = sf_open_virtual(&io, SFM_READ, &state->info, state.get());
    if (state->file == nullptr)
        throw InputError(name, std::string("not a readable audio file (") + sf_strerror(nullptr) + ")");
    return AudioReader(std::move(state), name);
}

void AudioReader::check()
{
    const SF_INFO& info = state_->info;
    const int major = info.format & SF_FORMAT_TYPEMASK;
    const int sub = info.format & SF_FORMAT_SUBMASK;
    const std::string encoding = FormatName(sub);
    if (IsLossy(sub))
        throw InputError(name_, "lossy encoding (" + encoding +
                                    "): a QEB stream rides in the exact sample values, which lossy coding does not keep");
    // CarrierBits returns 0 for any other encoding, which is rejected below.
    format_.bitsPerSample = CarrierBits(sub);
    if (format_.bitsPerSample == 0)
        throw InputError(name_, "wrong sample format (" + encoding +
                                    "): a carrier is 16-bit or 8-bit integer PCM, as the host hands it to the filter");
    if (info.channels != 2)
        throw InputError(name_, std::to_string(info.channels) +
                                    " channel(s): a carrier is two-channel audio, the only layout the filter reads");
    if (info.samplerate <= 0) throw InputError(name_, "invalid sample rate " + std::to_string(info.samplerate));
    if (info.frames <= 0) throw InputError(name_, "holds no audio (zero sample frames)");
    format_.sampleFrames = info.frames;
    format_.sampleRate = info.samplerate;
    format_.description = FormatName(major) + ", " + encoding;
    // The warning is kept for the caller and does not stop the file from opening.
    if (std::string warning = DataSizeWarning(state_->file); !warning.empty()) warnings_.push_back(name_ + ": " + warning);
}

size_t AudioReader::read(std::span<int16_t> dst)
{
    // dst holds interleaved stereo, so its size in samples is halved to get frames; 4097 samples
    // ask for 2048 frames and leave the last one untouched.
    const sf_count_t wanted = static_cast<sf_count_t>(dst.size() / 2);
    if (wanted == 0) return 0;
    // For integer PCM libsndfile widens without scaling: 16-bit as is, unsigned 8-bit as
    // (b - 128) << 8, signed 8-bit as s << 8.
    const sf_count_t got = sf_readf_short(state_->file, dst.data(), wanted);
    // A short read counts as a failure only when libsndfile reports an error; otherwise it is end
    // of file and the smaller frame count is returned.
    if (got < 0 || (got < wanted && sf_error(state_->file) != SF_ERR_NO_ERROR))
        throw InputError(name_, "read error after " + std::to_string(framesRead_ + std::max<sf_count_t>(got, 0)) +
                                    " sample frames (" + sf_strerror(state_->file) + ")");
    framesRead_ += got;
    return static_cast<size_t>(got);
}
