// SPDX-License-Identifier: GPL-2.0-or-later
#include "cli/io/container_audio.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/error.h>
#include <libavutil/log.h>
}

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "cli/platform/display_text.h"
#include "cli/platform/errors.h"
#include "cli/platform/utf8_path.h"

// Gives the message for a libav error code as av_strerror words it, into a buffer that starts
// zeroed.
std::string LibavError(int code)
{
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(code, text, sizeof text);
    return text;
}

// Sets libav's log level for the whole process, not one context. Both opening functions call it
// each time.
void SilenceLibav() { av_log_set_level(AV_LOG_QUIET); }

namespace {

// A file image read through libavformat's own I/O.
struct MemoryInput {
    // The span is not owned: the bytes must outlive the format context reading them.
    std::span<const uint8_t> bytes;
    int64_t position = 0;
};

// libavformat's read callback copies at most size bytes from position. For example, it copies 1000
// when 1000 remain and 4096 are asked for. It answers AVERROR_EOF once nothing is left or size is
// not positive.
int ReadMemory(void* opaque, uint8_t* buffer, int size)
{
    auto* input = static_cast<MemoryInput*>(opaque);
    const int64_t left = static_cast<int64_t>(input->bytes.size()) - input->position;
    const int64_t n = std::min<int64_t>(left, std::max(size, 0));
    if (n <= 0) return AVERROR_EOF;
    std::memcpy(buffer, input->bytes.data() + input->position, static_cast<size_t>(n));
    input->position += n;
    return static_cast<int>(n);
}

// libavformat's seek callback. AVSEEK_SIZE asks for the total size without moving. AVSEEK_FORCE is
// only a flag and is cleared before whence is compared.
int64_t SeekMemory(void* opaque, int64_t offset, int whence)
{
    auto* input = static_cast<MemoryInput*>(opaque);
    const auto size = static_cast<int64_t>(input->bytes.size());
    if ((whence & AVSEEK_SIZE) != 0) return size;
    whence &= ~AVSEEK_FORCE;
    const int64_t target = whence == SEEK_SET ? offset : whence == SEEK_CUR ? input->position + offset
                                                     : whence == SEEK_END ? size + offset : -1;
    // Positions from 0 to the size, end included, are accepted. Anything else, including an
    // unknown whence, gives EINVAL and leaves the position where it was.
    if (target < 0 || target > size) return AVERROR(EINVAL);
    input->position = target;
    return target;
}

// Frees the MemoryInput, the read buffer and the I/O context, all reached through io.
void FreeMemoryIo(AVIOContext* io)
{
    if (io == nullptr) return;
    delete static_cast<MemoryInput*>(io->opaque);
    // This frees io->buffer rather than the buffer first allocated, since libavformat may have
    // replaced it while reading.
    av_freep(&io->buffer);
    avio_context_free(&io);
}

}  // namespace

void FormatCloser::operator()(AVFormatContext* context) const
{
    // Only images in memory are read through I/O of our own.
    AVIOContext* own = (context->flags & AVFMT_FLAG_CUSTOM_IO) != 0 ? context->pb : nullptr;
    // The flags and pb were read before this call because it frees the context.
    // avformat_close_input leaves a caller-supplied I/O context for the caller to free.
    avformat_close_input(&context);
    FreeMemoryIo(own);
}

namespace {

// An opened container with its streams looked into, or nothing with `error` set.
FormatContextPtr WithStreamInfo(FormatContextPtr context, std::string& error)
{
    // On failure, the context is released through FormatCloser when the smart pointer is dropped.
    const int result = avformat_find_stream_info(context.get(), nullptr);
    if (result < 0) {
        error = LibavError(result);
        return nullptr;
    }
    return context;
}

}  // namespace

FormatContextPtr OpenContainerMemory(std::span<const uint8_t> bytes, std::string& error)
{
    SilenceLibav();
    // A 4 KiB read buffer for libavformat's I/O.
    constexpr int kBufferBytes = 1 << 12;
    auto* buffer = static_cast<unsigned char*>(av_malloc(kBufferBytes));
    if (buffer == nullptr) throw std::bad_alloc();
    // The context is read-only (write flag 0, no write callback). The MemoryInput starts at
    // position 0.
    AVIOContext* io = avio_alloc_context(buffer, kBufferBytes, 0, new MemoryInput{bytes}, &ReadMemory, nullptr, &SeekMemory);
    AVFormatContext* context = avformat_alloc_context();
    if (io == nullptr || context == nullptr) {
        // Without an I/O context the buffer is still ours to free; with one, FreeMemoryIo frees
        // both. avformat_free_context accepts a null pointer.
        if (io != nullptr) FreeMemoryIo(io);
        else av_free(buffer);
        avformat_free_context(context);
        throw std::bad_alloc();
    }
    context->pb = io;
    // This flag marks pb as ours, which FormatCloser checks before freeing it.
    context->flags |= AVFMT_FLAG_CUSTOM_IO;
    int result = avformat_open_input(&context, nullptr, nullptr, nullptr);
    if (result < 0) {  // the context is gone, our I/O is not
        FreeMemoryIo(io);
        error = LibavError(result);
        return nullptr;
    }
    return WithStreamInfo(FormatContextPtr(context), error);
}

FormatContextPtr OpenContainerFile(const std::filesystem::path& path, std::string& error)
{
    SilenceLibav();
    AVFormatContext* context = nullptr;
    const std::string utf8 = PathToUtf8(path);
    // The "file:" prefix makes libavformat open the name as a local path, never by a protocol a
    // colon in the name might suggest.
    int result = avformat_open_input(&context, ("file:" + utf8).c_str(), nullptr, nullptr);
    if (result < 0) {
        error = LibavError(result);
        return nullptr;
    }
    return WithStreamInfo(FormatContextPtr(context), error);
}

bool IsVideoContainer(const AVFormatContext& context)
{
    // Compared against the demuxers' whole name strings, comma lists included.
    const std::string name = context.iformat->name;
    for (const char* known : {"avi", "matroska,webm", "mov,mp4,m4a,3gp,3g2,mj2", "nut"})
        if (name == known) return true;
    return false;
}

int FirstVideoStream(const AVFormatContext& context)
{
    for (unsigned i = 0; i < context.nb_streams; ++i) {
        const AVStream* s = context.streams[i];
        // Attached pictures such as cover art are video-type streams but not the picture, so they
        // are skipped.
        if (s->codecpar->codec_type == AVMEDIA_TYPE_VIDEO && (s->disposition & AV_DISPOSITION_ATTACHED_PIC) == 0)
            return static_cast<int>(i);
    }
    return -1;
}

std::optional<std::pair<int64_t, int64_t>> StreamStart(const AVFormatContext& context, int stream)
{
    const AVStream* s = context.streams[stream];
    if (s->start_time == AV_NOPTS_VALUE) return std::nullopt;
    // The start is given in seconds as a fraction. For example, a start of 1001 in a 1/30000 time
    // base gives {1001, 30000}.
    return std::pair<int64_t, int64_t>{s->start_time * s->time_base.num, s->time_base.den};
}

// A longer gap in the audio's time stamps is damage, not an edit.
constexpr int64_t kLongestGapSeconds = 3600;

// Owns the one packet that fill reuses. av_packet_alloc may give null, which the constructor
// checks.
struct ContainerAudio::PacketHolder {
    AVPacket* packet = av_packet_alloc();
    ~PacketHolder() { av_packet_free(&packet); }
};

namespace {

}  // namespace

ContainerAudio::ContainerAudio(FormatContextPtr context, std::string name)
    : context_(std::move(context)), name_(std::move(name)), packet_(std::make_unique<PacketHolder>())
{
    if (packet_->packet == nullptr) throw std::bad_alloc();
    AVFormatContext& c = *context_;
    for (unsigned i = 0; i < c.nb_streams; ++i) {
        // The first audio stream is the one read; any later audio streams are discarded.
        if (c.streams[i]->codecpar->codec_type == AVMEDIA_TYPE_AUDIO && stream_ < 0) stream_ = static_cast<int>(i);
    }
    const std::string container = c.iformat->long_name != nullptr ? c.iformat->long_name : c.iformat->name;
    if (stream_ < 0) throw InputError(name_, "holds no audio stream (" + container + ")");
    for (unsigned i = 0; i < c.nb_streams; ++i)
        if (static_cast<int>(i) != stream_ && static_cast<int>(i) != FirstVideoStream(c)) c.streams[i]->discard = AVDISCARD_ALL;
    const AVStream* s = c.streams[stream_];
    const AVCodecParameters& p = *s->codecpar;
    const std::string codec = avcodec_get_name(p.codec_id);
    codec_ = p.codec_id;
    // Only raw 8- or 16-bit integer PCM is accepted. Every other codec throws, and lossy ones get
    // their own reason.
    if (codec_ == AV_CODEC_ID_PCM_S16LE || codec_ == AV_CODEC_ID_PCM_S16BE) bits_ = 16;
    else if (codec_ == AV_CODEC_ID_PCM_U8 || codec_ == AV_CODEC_ID_PCM_S8) bits_ = 8;
    else {
        const AVCodecDescriptor* d = avcodec_descriptor_get(p.codec_id);
        if (d != nullptr && (d->props & AV_CODEC_PROP_LOSSY) != 0)
            throw InputError(name_, "its audio is " + codec +
                                        ", a lossy encoding: a QEB stream rides in the exact sample values, which lossy "
                                        "coding does not keep; save the audio as 16-bit PCM");
        throw InputError(name_, "its audio is " + codec +
                                    ": a carrier is 16-bit (or 8-bit) integer PCM, as the host hands it to the filter; "
                                    "save the audio as 16-bit PCM");
    }
    if (p.ch_layout.nb_channels != 2)
        throw InputError(name_, "its audio has " + std::to_string(p.ch_layout.nb_channels) +
                                    " channel(s): a carrier is two-channel audio, the only layout the filter reads");
    if (p.sample_rate <= 0) throw InputError(name_, "its audio has an invalid sample rate " + std::to_string(p.sample_rate));
    sampleRate_ = p.sample_rate;
    const AVCodecDescriptor* d = avcodec_descriptor_get(static_cast<AVCodecID>(codec_));
    description_ = container + ", " + (d != nullptr && d->long_name != nullptr ? d->long_name : codec);
    // The duration is rescaled to sample frames. For example, 90000 ticks of 1/90000 s at 48000 Hz
    // give 48000 frames.
    if (s->duration != AV_NOPTS_VALUE && s->duration > 0)
        declaredFrames_ = av_rescale_q(s->duration, s->time_base, AVRational{1, sampleRate_});
    // The whole file's duration (the longest stream's) is only an estimate of the audio's.
    estimatedFrames_ = declaredFrames_;
    // The container's duration is in AV_TIME_BASE units.
    if (estimatedFrames_ == 0 && c.duration != AV_NOPTS_VALUE && c.duration > 0)
        estimatedFrames_ = av_rescale_q(c.duration, AVRational{1, AV_TIME_BASE}, AVRational{1, sampleRate_});

    const int video = FirstVideoStream(c);
    if (s->start_time != AV_NOPTS_VALUE) {
        startTime_ = s->start_time;
        haveStartTime_ = true;
    }
    // This is the audio's start minus the video's, in sample frames. For example, audio starting
    // half a second after the video at 48000 Hz gives 24000.
    if (video >= 0 && s->start_time != AV_NOPTS_VALUE && c.streams[video]->start_time != AV_NOPTS_VALUE) {
        const AVStream* v = c.streams[video];
        startAfterVideo_ = av_rescale_q(s->start_time, s->time_base, AVRational{1, sampleRate_}) -
                           av_rescale_q(v->start_time, v->time_base, AVRational{1, sampleRate_});
    }
    if (video >= 0) c.streams[video]->discard = AVDISCARD_ALL;
}

ContainerAudio::~ContainerAudio() = default;

bool ContainerAudio::fill()
{
    AVFormatContext& c = *context_;
    const AVStream* s = c.streams[stream_];
    // The bytes in one stereo sample frame: 4 for 16-bit, 2 for 8-bit.
    const int32_t frameBytes = bits_ / 8 * 2;
    for (;;) {
        AVPacket* packet = packet_->packet;
        const int result = av_read_frame(&c, packet);
        // AVERROR_EOF, or a failure at the end of the I/O with no error recorded, is the normal
        // end of the stream.
        if (result == AVERROR_EOF || (result < 0 && c.pb != nullptr && avio_feof(c.pb) && c.pb->error == 0)) return false;
        if (result < 0)
            throw InputError(name_, "damaged: cannot read on after " + SampleFrameAt(framesRead_, sampleRate_) + " (" +
                                        LibavError(result) + ")");
        // Unreferences the packet on every way out of this iteration, after its data has been
        // copied.
        struct Unref {
            AVPacket* p;
            ~Unref() { av_packet_unref(p); }
        } unref{packet};
        if (packet->stream_index != stream_) continue;
        const AVCodecParameters& p = *s->codecpar;
        size_t sideSize = 0;
        // A parameter-change side packet, or stream parameters that no longer match those checked
        // in the constructor, stops the read.
        if (av_packet_get_side_data(packet, AV_PKT_DATA_PARAM_CHANGE, &sideSize) != nullptr ||
            p.sample_rate != sampleRate_ || p.ch_layout.nb_channels != 2 ||
            p.codec_id != codec_)
            throw InputError(name_, "the audio changes its rate or layout at " + SampleFrameAt(framesRead_, sampleRate_) +
                                        "; a carrier keeps one format throughout");
        // Where the container puts this packet against the samples read so far.
        const int64_t stamp = packet->pts != AV_NOPTS_VALUE ? packet->pts : packet->dts;
        if (stamp != AV_NOPTS_VALUE) {
            // When the stream gave no start time, the first stamp seen becomes it.
            if (!haveStartTime_) {
                startTime_ = stamp;
                haveStartTime_ = true;
            }
            // at is where this packet's samples start by the stamps. expected is where they start
            // by what was delivered, held and inserted as silence, plus the shifts left by earlier
            // backward jumps.
            const int64_t at = av_rescale_q(stamp - startTime_, s->time_base, AVRational{1, sampleRate_});
            const int64_t held = static_cast<int64_t>(pending_.size() - pendingOffset_) / frameBytes;
            const int64_t expected = framesRead_ + silence_ + held + stampShift_;
            // A tick of the container's clock, a sample frame either way, is rounding.
            const int64_t slack = av_rescale_q(1, s->time_base, AVRational{1, sampleRate_}) + 1;
            if (at < expected - slack) {
                // What was read cannot be taken back: the audio is read in the order stored,
                // and what follows counts from here.
                if (jumpsBack_++ == 0)
                    warnings_.push_back(name_ + ": the audio's time stamps jump backwards at " +
                                        SampleFrameAt(expected, sampleRate_) + " (to " + SampleFrameAt(at, sampleRate_) +
                                        "); the audio is read in the order stored, so what follows plays later than "
                                        "the file says");
                // The shift is negative, so later stamps are compared against the moved timeline
                // instead of each one counting as a new jump.
                stampShift_ += at - expected;
            } else if (at > expected + slack) {
                // A player keeps silence there: so does the timeline, within reason.
                if (at - expected > kLongestGapSeconds * int64_t{sampleRate_})
                    throw InputError(name_, "damaged: the audio's time stamps jump ahead by " +
                                                SampleFrameAt(at - expected, sampleRate_).substr(13) + " at " +
                                                SampleFrameAt(expected, sampleRate_));
                if (gaps_++ == 0)
                    warnings_.push_back(name_ + ": the audio's time stamps leave a gap of " +
                                        std::to_string(at - expected) + " sample frames at " +
                                        SampleFrameAt(expected, sampleRate_) + "; it is read as silence, as a player "
                                        "plays it");
                // read gives this silence before any more samples. For example, a stamp 48000
                // frames past expected adds one second at 48000 Hz.
                silence_ += at - expected;
            }
        }
        // An empty packet counts only for its stamp.
        if (packet->size <= 0) continue;
        // Bytes already delivered are dropped before appending, and a partial frame left from the
        // last packet joins the start of this one.
        pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(pendingOffset_));
        pendingOffset_ = 0;
        pending_.insert(pending_.end(), packet->data, packet->data + packet->size);
        return true;
    }
}

void ContainerAudio::finishStream()
{
    // Set first, so read's loop stops after this call.
    ended_ = true;
    if (pending_.size() - pendingOffset_ > 0)
        warnings_.push_back(name_ + ": the audio ends within a sample frame; its last " +
                            std::to_string(pending_.size() - pendingOffset_) + " byte(s) are left out");
    // A container whose header gives the audio's length (AVI, MP4) tells a file cut short.
    const int64_t slack = sampleRate_ / 100;
    if (declaredFrames_ > 0 && framesRead_ + slack < declaredFrames_) {
        truncated_ = true;
        warnings_.push_back(name_ + ": the container declares " + std::to_string(declaredFrames_) +
                            " sample frames of audio but the file holds " + std::to_string(framesRead_) +
                            " (cut short or damaged); reading the " + std::to_string(framesRead_));
    }
    // Without a length of the audio's own, the whole file's says more than a second more
    // only when the file lost its end (its streams end within a frame or so of each other).
    if (declaredFrames_ == 0 && estimatedFrames_ > framesRead_ + sampleRate_)
        warnings_.push_back(name_ + ": the file declares " + SampleFrameAt(estimatedFrames_, sampleRate_) +
                            " but its audio ends at " + SampleFrameAt(framesRead_, sampleRate_) +
                            " (cut short or damaged?)");
    // The first jump of each kind was warned about when it happened; the total is added only when
    // there were more.
    if (jumpsBack_ + gaps_ > 1)
        warnings_.push_back(name_ + ": the audio's time stamps jump " + std::to_string(jumpsBack_ + gaps_) +
                            " times in all (" + std::to_string(jumpsBack_) + " backwards, " + std::to_string(gaps_) +
                            " gaps)");
}

size_t ContainerAudio::read(std::span<int16_t> dst)
{
    // dst is interleaved stereo, so its sample count halves to frames, and an odd last sample is
    // never written.
    const size_t wanted = dst.size() / 2;
    const size_t frameBytes = static_cast<size_t>(bits_ / 8 * 2);
    size_t done = 0;
    while (done < wanted && !ended_) {
        // Silence from a gap is given before the pending bytes, which belong after the gap.
        if (silence_ > 0) {
            const auto n = static_cast<size_t>(std::min<int64_t>(silence_, static_cast<int64_t>(wanted - done)));
            std::fill_n(dst.data() + 2 * done, 2 * n, int16_t{0});
            silence_ -= static_cast<int64_t>(n);
            done += n;
            framesRead_ += static_cast<int64_t>(n);
            continue;
        }
        const size_t available = (pending_.size() - pendingOffset_) / frameBytes;
        if (available == 0) {
            // Either fill adds bytes (possibly silence too) or the stream ends; the loop re-checks
            // both.
            if (!fill()) finishStream();
            continue;
        }
        const size_t n = std::min(available, wanted - done);
        const uint8_t* from = pending_.data() + pendingOffset_;
        int16_t* to = dst.data() + 2 * done;
        // 8-bit audio widened as the host widens it: (b - 128) * 256 unsigned, s * 256 signed.
        switch (codec_) {
        case AV_CODEC_ID_PCM_S16LE:
            // Each sample is a little-endian byte pair: bytes 0x34, 0x12 give 0x1234.
            for (size_t i = 0; i < 2 * n; ++i)
                to[i] = static_cast<int16_t>(static_cast<uint16_t>(from[2 * i] | (from[2 * i + 1] << 8)));
            break;
        case AV_CODEC_ID_PCM_S16BE:
            for (size_t i = 0; i < 2 * n; ++i)
                to[i] = static_cast<int16_t>(static_cast<uint16_t>((from[2 * i] << 8) | from[2 * i + 1]));
            break;
        case AV_CODEC_ID_PCM_U8:
            // Byte 0 gives -32768, 128 gives 0, and 255 gives 32512.
            for (size_t i = 0; i < 2 * n; ++i) to[i] = static_cast<int16_t>((from[i] - 128) * 256);
            break;
        default:  // AV_CODEC_ID_PCM_S8
            // A signed byte is multiplied by 256: 0xFF, read as -1, gives -256.
            for (size_t i = 0; i < 2 * n; ++i) to[i] = static_cast<int16_t>(static_cast<int8_t>(from[i]) * 256);
            break;
        }
        pendingOffset_ += n * frameBytes;
        done += n;
        framesRead_ += static_cast<int64_t>(n);
    }
    // Fewer frames than wanted come back only once the stream has ended.
    return done;
}
