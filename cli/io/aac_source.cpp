// SPDX-License-Identifier: GPL-2.0-or-later
#include "cli/io/aac_source.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/avutil.h>
}

#include <algorithm>
#include <deque>
#include <cstring>
#include <span>

#include "cli/io/audio_specific_config.h"
#include "cli/platform/errors.h"
#include "cli/io/input_file.h"
#include "cli/platform/system.h"

namespace {

// Size of the av_malloc buffer that the AVIOContext fills through ReadDescriptor; the context owns
// it once allocated, and FreeIo releases it.
constexpr size_t kIoBufferBytes = 64 * 1024;

// Turns a negative libavformat result into message text for the errors and notes below; the zeroed
// buffer keeps it a terminated string.
std::string AvError(int code)
{
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(code, text, sizeof text);
    return text;
}

// Raw ADTS: an ID3v2 tag or an ADTS sync word at the start.
bool LooksLikeAdts(const uint8_t* head, size_t size)
{
    // A leading "ID3" alone decides, and the header check is skipped.
    if (size >= 3 && std::memcmp(head, "ID3", 3) == 0) return true;
    AdtsHeader header{};
    // The size test comes first, so ParseAdtsHeader never sees fewer than kAdtsMinHeaderBytes.
    return size >= static_cast<size_t>(kAdtsMinHeaderBytes) && ParseAdtsHeader(head, size, &header) &&
           (head[1] & 0x06) == 0;  // layer 0: not an MPEG audio frame
}

// Raw ADTS through AdtsReader; no packet carries a time, and the start times and stream index keep
// their defaults.
class AdtsFileSource final : public AacSource {
public:
    explicit AdtsFileSource(const std::filesystem::path& path) : reader_(path)
    {
        name_ = reader_.name();
        container_ = "ADTS";
    }
    std::optional<AacPacket> next() override
    {
        auto frame = reader_.next();
        if (!frame) {
            // At the end, copies into notes_ only the reader's notes not copied yet;
            // reportedNotes_ keeps a repeated call past the end from adding them twice.
            for (; reportedNotes_ < reader_.notes().size(); ++reportedNotes_) notes_.push_back(reader_.notes()[reportedNotes_]);
            return std::nullopt;
        }
        return AacPacket{std::move(*frame), std::nullopt};
    }
    int64_t bytesRead() const override { return reader_.bytesRead(); }
    int64_t fileBytes() const override { return reader_.fileBytes(); }

private:
    AdtsReader reader_;
    size_t reportedNotes_ = 0;
};

// libavformat reads through our descriptor, so that names, errors and Windows paths go the
// way of every other input.
// A file image in memory stands in for the descriptor (the fuzz target reads so).
struct DescriptorIo {
    // -1 makes ReadDescriptor copy from the image; any other value is read through the descriptor.
    int fd = -1;
    std::span<const uint8_t> image;
    // Chooses positioned reads (ReadSomeAt at offset) over sequential ones, and whether
    // SeekDescriptor may move offset at all.
    bool seekable = false;
    // Where the next read starts; it also serves as bytesRead and as the byte named when reading
    // stops.
    int64_t offset = 0;
    // -1 when unknown; AVSEEK_SIZE and SEEK_END then fail with ENOSYS.
    int64_t size = -1;
    // Filled by a failed descriptor read; when not empty, the container source reports this text
    // in place of libavformat's code.
    std::string error;
};

// Copies from offset up to the image's end, so an offset at or past the end gives 0: offset 90 in
// a 100-byte image with a 64-byte request copies 10.
int64_t ReadImage(DescriptorIo& io, std::span<uint8_t> bytes)
{
    const int64_t size = static_cast<int64_t>(io.image.size());
    const int64_t n = std::min<int64_t>(static_cast<int64_t>(bytes.size()), io.offset < size ? size - io.offset : 0);
    if (n > 0) std::memcpy(bytes.data(), io.image.data() + io.offset, static_cast<size_t>(n));
    return n;
}

int ReadDescriptor(void* opaque, uint8_t* buffer, int size)
{
    auto* io = static_cast<DescriptorIo*>(opaque);
    // A request of zero or fewer bytes returns 0 without touching the input.
    if (size <= 0) return 0;
    const std::span<uint8_t> bytes(buffer, static_cast<size_t>(size));
    const int64_t got = io->fd < 0       ? ReadImage(*io, bytes)
                        : io->seekable ? ReadSomeAt(io->fd, io->offset, bytes, io->error)
                                       : ReadSome(io->fd, bytes, io->error);
    // Every failure reaches libavformat as EIO; the descriptor's own text stays in io->error.
    if (got < 0) return AVERROR(EIO);
    // No bytes means end of input, which libavformat expects as AVERROR_EOF rather than 0.
    if (got == 0) return AVERROR_EOF;
    // offset advances on every path, so it counts consumed bytes even when the input is read
    // sequentially.
    io->offset += got;
    return static_cast<int>(got);
}

int64_t SeekDescriptor(void* opaque, int64_t offset, int whence)
{
    auto* io = static_cast<DescriptorIo*>(opaque);
    // A size query answers even on an input that cannot seek.
    if (whence & AVSEEK_SIZE) return io->size >= 0 ? io->size : AVERROR(ENOSYS);
    if (!io->seekable) return AVERROR(ESPIPE);
    int64_t base = 0;
    // AVSEEK_FORCE is masked off so the switch sees only the origin.
    switch (whence & ~AVSEEK_FORCE) {
    case SEEK_SET: base = 0; break;
    case SEEK_CUR: base = io->offset; break;
    case SEEK_END:
        if (io->size < 0) return AVERROR(ENOSYS);
        base = io->size;
        break;
    default: return AVERROR(EINVAL);
    }
    // Refuses a target that would overflow or fall before the start; a target past the end is
    // accepted here.
    if (offset > INT64_MAX - base || base + offset < 0) return AVERROR(EINVAL);
    io->offset = base + offset;
    return io->offset;
}

// Maps libavformat's demuxer name to the label users see; names starting with "mov," or "matroska"
// are matched by prefix, and an unmatched name is returned unchanged.
std::string ContainerName(const AVInputFormat* format)
{
    const std::string name = format != nullptr && format->name != nullptr ? format->name : "unknown";
    if (name.rfind("mov,", 0) == 0) return "MP4";
    if (name.rfind("matroska", 0) == 0) return "Matroska";
    if (name == "mpegts") return "MPEG-TS";
    if (name == "aac") return "ADTS";
    if (name == "avi") return "AVI";
    return name;
}

// Keeps the time as ticks of the stream's rational time base, passing numerator and denominator
// through.
MediaTime TimeOf(int64_t ticks, AVRational base) { return MediaTime{ticks, base.num, base.den}; }

class ContainerSource final : public AacSource {
public:
    // descriptor_ takes fd first, so the descriptor is closed even when start throws from the
    // constructor body; io_ is filled before start because opening reads through it at once.
    ContainerSource(int fd, std::string name, std::optional<int> wanted) : descriptor_{fd}
    {
        name_ = std::move(name);
        io_.fd = fd;
        io_.seekable = IsSeekable(fd);
        io_.size = SizeOf(fd).value_or(-1);
        start(wanted);
    }
    // Nothing is closed for an image, and io_ holds only a view of it, so the image must outlive
    // the source.
    ContainerSource(std::span<const uint8_t> image, std::string name, std::optional<int> wanted) : descriptor_{-1}
    {
        name_ = std::move(name);
        io_.image = image;
        io_.seekable = true;
        io_.size = static_cast<int64_t>(image.size());
        start(wanted);
    }

    // open must come first: choose reads the streams it sets up, and the packet is allocated only
    // once a stream is chosen.
    void start(std::optional<int> wanted)
    {
        open();
        choose(wanted);
        packet_.reset(av_packet_alloc());
        if (!packet_) throw std::bad_alloc();
    }

    // Loops past packets of other streams and empty ones; frameFrom copies the returned frame out
    // before the unref clears packet_ for the next read.
    std::optional<AacPacket> next() override
    {
        for (;;) {
            const int result = read(packet_.get());
            if (result == AVERROR_EOF) return std::nullopt;
            if (result < 0) {
                // A descriptor failure is reported with its own text whatever the frame count;
                // with no frame read yet, a libavformat error means the file cannot be read at
                // all.
                if (!io_.error.empty()) throw InputError(name_, "cannot be read on (" + io_.error + ")");
                if (index_ == 0) throw InputError(name_, "cannot be read (" + AvError(result) + ")");
                // A recording cut short or damaged at its end: the frames before are whole.
                notes_.push_back(name_ + ": reading stopped at byte " + std::to_string(io_.offset) + " (" +
                                 AvError(result) + "); the " + std::to_string(index_) + " frames before it are wrapped");
                return std::nullopt;
            }
            // Unrefs packet_ on every way out of this pass, including continue and an exception
            // from frameFrom.
            const AvPacketUnref unref{packet_.get()};
            if (packet_->stream_index != streamIndex_ || packet_->size <= 0) continue;
            return frameFrom(*packet_);
        }
    }
    int64_t bytesRead() const override { return io_.offset; }
    // An unknown size (-1) and an empty file both give 0.
    int64_t fileBytes() const override { return io_.size > 0 ? io_.size : 0; }

private:
    // packet_ stays allocated and is reused; only its data is released.
    struct AvPacketUnref {
        AVPacket* packet;
        ~AvPacketUnref() { av_packet_unref(packet); }
    };
    // An error on close is ignored; -1 (a memory image) closes nothing.
    struct Descriptor {
        int fd;
        ~Descriptor()
        {
            std::string ignored;
            if (fd >= 0) CloseFile(fd, ignored);
        }
    };
    // Frees the buffer the context holds at that moment, then the context, which does not free its
    // buffer itself.
    struct FreeIo {
        void operator()(AVIOContext* io) const
        {
            av_freep(&io->buffer);
            avio_context_free(&io);
        }
    };
    struct CloseFormat {
        void operator()(AVFormatContext* format) const { avformat_close_input(&format); }
    };
    struct FreePacket {
        void operator()(AVPacket* packet) const { av_packet_free(&packet); }
    };

    void open()
    {
        // Silences libavformat's logging for the whole process; its failures reach the tool only
        // through the result codes below.
        av_log_set_level(AV_LOG_QUIET);
        auto* buffer = static_cast<uint8_t*>(av_malloc(kIoBufferBytes));
        if (buffer == nullptr) throw std::bad_alloc();
        // Write flag 0 and no write callback make the context read-only; opaque is &io_, which
        // both callbacks cast back.
        AVIOContext* io = avio_alloc_context(buffer, static_cast<int>(kIoBufferBytes), 0, &io_, ReadDescriptor, nullptr,
                                             SeekDescriptor);
        // The buffer has no owner yet, so it is freed here by hand.
        if (io == nullptr) {
            av_free(buffer);
            throw std::bad_alloc();
        }
        avio_.reset(io);
        // A context that is not seekable makes libavformat read straight through.
        avio_->seekable = io_.seekable ? AVIO_SEEKABLE_NORMAL : 0;
        AVFormatContext* format = avformat_alloc_context();
        if (format == nullptr) throw std::bad_alloc();
        format->pb = avio_.get();
        // With custom I/O, avformat_close_input leaves pb alone; avio_ owns it and, declared
        // earlier, is freed after format_.
        format->flags |= AVFMT_FLAG_CUSTOM_IO;
        // On failure avformat_open_input frees the context itself.
        int result = avformat_open_input(&format, nullptr, nullptr, nullptr);
        if (result < 0) {
            // A failure of the descriptor itself is named before libavformat's own code.
            if (!io_.error.empty()) throw InputError(name_, "cannot be read (" + io_.error + ")");
            throw InputError(name_, "not an ADTS AAC stream nor a recording that can be read (" + AvError(result) + ")");
        }
        format_.reset(format);
        // Fills each stream's parameters, start time and extradata, which choose relies on.
        result = avformat_find_stream_info(format_.get(), nullptr);
        if (result < 0) throw InputError(name_, "cannot be read (" + AvError(result) + ")");
        container_ = ContainerName(format_->iformat);
    }

    void choose(std::optional<int> wanted)
    {
        // The AAC audio streams, in index order.
        std::vector<int> aac;
        for (unsigned i = 0; i < format_->nb_streams; ++i)
            if (format_->streams[i]->codecpar->codec_type == AVMEDIA_TYPE_AUDIO &&
                format_->streams[i]->codecpar->codec_id == AV_CODEC_ID_AAC)
                aac.push_back(static_cast<int>(i));
        if (wanted) {
            // An index outside 0 to nb_streams-1 is a usage error; a file with 3 streams reports
            // "(0 to 2)".
            if (*wanted < 0 || static_cast<unsigned>(*wanted) >= format_->nb_streams)
                throw UsageError("--stream " + std::to_string(*wanted) + ": " + DisplayName(name_) + " has " +
                                 std::to_string(format_->nb_streams) + " streams (0 to " +
                                 std::to_string(static_cast<int>(format_->nb_streams) - 1) + ")");
            const AVCodecParameters* p = format_->streams[*wanted]->codecpar;
            // The chosen stream may be of any type; one that is not AAC is refused, listing the
            // AAC streams there are.
            if (p->codec_id != AV_CODEC_ID_AAC)
                throw InputError(name_, "stream " + std::to_string(*wanted) + " is " + avcodec_get_name(p->codec_id) +
                                            ", not AAC" + AacList(aac));
            streamIndex_ = *wanted;
        } else {
            if (aac.empty()) {
                // A file whose AAC is only LATM gets its own explanation.
                const bool latm = HasCodec(AV_CODEC_ID_AAC_LATM);
                throw InputError(name_, std::string("holds no AAC stream") +
                                            (latm ? " in ADTS form (its AAC is LATM, which the filter does not carry)" : "") +
                                            " (" + StreamList() + ")");
            }
            // Without --stream the lowest-indexed AAC stream is taken, with a note when there are
            // more.
            streamIndex_ = aac.front();
            if (aac.size() > 1)
                notes_.push_back(name_ + " holds " + std::to_string(aac.size()) + " AAC streams" + AacList(aac) +
                                 "; stream " + std::to_string(streamIndex_) + " is wrapped (--stream N chooses)");
        }
        AVStream* audio = format_->streams[streamIndex_];
        const AVCodecParameters* p = audio->codecpar;
        // Extradata is the AudioSpecificConfig that frameFrom uses to build headers; without it,
        // config_ stays empty until a packet brings one as side data.
        if (p->extradata_size > 0) {
            std::string problem;
            config_ = ParseAudioSpecificConfig(std::span<const uint8_t>(p->extradata, static_cast<size_t>(p->extradata_size)), &problem);
            if (!config_) throw InputError(name_, "stream " + std::to_string(streamIndex_) + ": " + problem);
        }
        // audioStart_ stays empty when the container gives no start time.
        if (audio->start_time != AV_NOPTS_VALUE) audioStart_ = TimeOf(audio->start_time, audio->time_base);
        int video = -1;
        // Only the first video stream that is not an attached picture counts, so cover art never
        // gives a video start.
        for (unsigned i = 0; i < format_->nb_streams; ++i) {
            const AVStream* s = format_->streams[i];
            if (s->codecpar->codec_type == AVMEDIA_TYPE_VIDEO && !(s->disposition & AV_DISPOSITION_ATTACHED_PIC)) {
                video = static_cast<int>(i);
                break;
            }
        }
        // Every other stream is discarded so the demuxer delivers only the audio and, for now, the
        // video.
        for (unsigned i = 0; i < format_->nb_streams; ++i)
            if (static_cast<int>(i) != streamIndex_ && static_cast<int>(i) != video)
                format_->streams[i]->discard = AVDISCARD_ALL;
        if (video >= 0) findVideoStart(video);
    }

    // The first frame shown: the earliest presentation time among the video's first packets,
    // which come in decoding order (B-frames reorder them). Read from the packets rather than
    // taken from the stream's start time, which libavformat guesses differently without the
    // video decoder. The audio packets read meanwhile wait in a queue.
    void findVideoStart(int video)
    {
        // The search stops after 64 video packets or once 4096 audio packets wait, so late video
        // cannot make the queue grow without bound.
        constexpr int kVideoPackets = 64;
        constexpr size_t kMaxQueuedAudio = 4096;
        const AVStream* stream = format_->streams[video];
        std::optional<int64_t> earliest;
        int seen = 0;
        while (seen < kVideoPackets && queued_.size() < kMaxQueuedAudio) {
            // Each packet is allocated anew, since audio packets are kept as they are.
            std::unique_ptr<AVPacket, FreePacket> packet(av_packet_alloc());
            if (!packet) throw std::bad_alloc();
            const int result = av_read_frame(format_.get(), packet.get());
            // An error or end of input is kept for read to return once the queue is empty.
            if (result < 0) {
                pendingResult_ = result;
                break;
            }
            if (packet->stream_index == video) {
                ++seen;
                // Packets before an edit list's start are decoded, not shown.
                if (packet->pts != AV_NOPTS_VALUE && !(packet->flags & AV_PKT_FLAG_DISCARD))
                    earliest = earliest ? std::min(*earliest, packet->pts) : packet->pts;
            } else if (packet->stream_index == streamIndex_) {
                queued_.push_back(std::move(packet));
            }
        }
        // Without a stamped, shown video packet the stream's start time is used, and with neither
        // videoStart_ stays empty.
        if (earliest)
            videoStart_ = TimeOf(*earliest, stream->time_base);
        else if (stream->start_time != AV_NOPTS_VALUE)
            videoStart_ = TimeOf(stream->start_time, stream->time_base);
        // From here on the demuxer drops video packets.
        format_->streams[video]->discard = AVDISCARD_ALL;
    }

    // The next packet: the queued ones first, then the demuxer's.
    int read(AVPacket* packet)
    {
        if (!queued_.empty()) {
            // Moving the reference gives its data to the caller's packet; the emptied entry is
            // freed on pop.
            av_packet_move_ref(packet, queued_.front().get());
            queued_.pop_front();
            return 0;
        }
        // Once findVideoStart met an error or the end, the demuxer is not asked again.
        if (pendingResult_ < 0) return pendingResult_;
        return av_read_frame(format_.get(), packet);
    }

    bool HasCodec(AVCodecID id) const
    {
        for (unsigned i = 0; i < format_->nb_streams; ++i)
            if (format_->streams[i]->codecpar->codec_id == id) return true;
        return false;
    }

    // Lists each stream as index and codec name, such as "streams 0: h264, 1: aac".
    std::string StreamList() const
    {
        if (format_->nb_streams == 0) return "no streams at all";
        std::string list;
        for (unsigned i = 0; i < format_->nb_streams; ++i) {
            if (!list.empty()) list += ", ";
            list += std::to_string(i) + ": " + avcodec_get_name(format_->streams[i]->codecpar->codec_id);
        }
        return "streams " + list;
    }

    // Empty for no AAC streams; [1, 3] gives " (AAC: streams 1, 3)" and [2] gives " (AAC: stream
    // 2)".
    static std::string AacList(const std::vector<int>& aac)
    {
        if (aac.empty()) return "";
        std::string list;
        for (int i : aac) list += (list.empty() ? "" : ", ") + std::to_string(i);
        return " (AAC: stream" + std::string(aac.size() > 1 ? "s " : " ") + list + ")";
    }

    AacPacket frameFrom(const AVPacket& packet)
    {
        // Names the frame in errors, adding its byte offset only when the demuxer knows it.
        const std::string which = "frame " + std::to_string(index_) +
                                  (packet.pos >= 0 ? " (byte " + std::to_string(packet.pos) + ")" : std::string());
        size_t extraSize = 0;
        // New extradata replaces config_ for this frame and all later ones; a configuration that
        // does not parse stops reading.
        const uint8_t* extra = av_packet_get_side_data(&packet, AV_PKT_DATA_NEW_EXTRADATA, &extraSize);
        if (extra != nullptr && extraSize > 0) {
            std::string problem;
            const auto changed = ParseAudioSpecificConfig(std::span<const uint8_t>(extra, extraSize), &problem);
            if (!changed) throw InputError(name_, which + ": " + problem);
            config_ = changed;
        }
        AacPacket out{AdtsFrame{index_, packet.pos, {}, {}}, std::nullopt};
        const auto* data = packet.data;
        const size_t size = static_cast<size_t>(packet.size);
        AdtsHeader header{};
        // A packet that already parses as ADTS and whose length field equals the packet size is
        // copied as is; anything else is raw AAC and gets a header built from config_.
        if (ParseAdtsHeader(data, size, &header) && header.frameBytes == packet.size) {
            out.frame.bytes.assign(data, data + size);  // already ADTS (MPEG-TS, some AVI)
        } else {
            if (!config_)
                throw InputError(name_, which + " is neither an ADTS frame nor described by an AAC configuration");
            uint8_t adts[kAdtsHeaderBytes];
            // WriteAdtsHeader refuses a payload too long for the header's length field.
            if (!WriteAdtsHeader(*config_, packet.size, adts))
                throw InputError(name_, which + " is " + std::to_string(packet.size) + " bytes, more than an ADTS frame holds");
            out.frame.bytes.assign(adts, adts + kAdtsHeaderBytes);
            out.frame.bytes.insert(out.frame.bytes.end(), data, data + size);
        }
        // Parsed back from the finished bytes, so the header matches what was written in both
        // branches.
        ParseAdtsHeader(out.frame.bytes.data(), out.frame.bytes.size(), &out.frame.header);
        // The presentation time is preferred, the decoding time stands in, and with neither the
        // time stays empty.
        const int64_t stamp = packet.pts != AV_NOPTS_VALUE ? packet.pts : packet.dts;
        if (stamp != AV_NOPTS_VALUE) out.time = TimeOf(stamp, format_->streams[streamIndex_]->time_base);
        ++index_;
        return out;
    }

    // Released in reverse: the packet, the demuxer, its I/O, then the descriptor.
    Descriptor descriptor_;
    // Declared before avio_, whose callbacks point at it, so it is destroyed after the context.
    DescriptorIo io_;
    std::unique_ptr<AVIOContext, FreeIo> avio_;
    std::unique_ptr<AVFormatContext, CloseFormat> format_;
    std::unique_ptr<AVPacket, FreePacket> packet_;
    // Audio packets read ahead by findVideoStart, which read hands out before demuxing further.
    std::deque<std::unique_ptr<AVPacket, FreePacket>> queued_;
    // 0 until findVideoStart meets an error or the end; then the negative code that read returns
    // after the queue.
    int pendingResult_ = 0;
    std::optional<AacConfig> config_;
    // Frames returned so far; it numbers frames in errors and notes, and 0 marks a failure before
    // the first frame.
    int64_t index_ = 0;
};

}  // namespace

std::unique_ptr<AacSource> AacSource::Open(const std::filesystem::path& path, std::optional<int> stream)
{
    // Standard input can only be raw ADTS, so choosing a stream is refused.
    if (path == "-") {
        if (stream) throw UsageError("--stream: standard input is read as raw ADTS, which has one stream");
        return std::make_unique<AdtsFileSource>(path);
    }
    const std::string name = InputName(path);
    const int fd = OpenInput(path, name, "a recording or an AAC stream");
    // The first 16 bytes decide between raw ADTS and a container; a shorter file passes on only
    // the bytes it has.
    uint8_t head[16] = {};
    std::string error;
    const int64_t got = ReadSomeAt(fd, 0, head, error);
    if (got < 0 || !IsSeekable(fd)) {
        // A FIFO or device: read as it comes, as raw ADTS.
        CloseFile(fd, error);
        if (stream) throw UsageError("--stream: " + DisplayName(name) + " is not a file, and is read as raw ADTS");
        return std::make_unique<AdtsFileSource>(path);
    }
    // AdtsFileSource opens the path itself, so this descriptor is closed; --stream 0 still passes,
    // naming the one stream.
    if (LooksLikeAdts(head, static_cast<size_t>(got))) {
        CloseFile(fd, error);
        if (stream && *stream != 0)
            throw UsageError("--stream " + std::to_string(*stream) + ": " + DisplayName(name) + " is raw ADTS, one stream (0)");
        return std::make_unique<AdtsFileSource>(path);
    }
    // Only a container keeps fd, and ContainerSource then closes it.
    return std::make_unique<ContainerSource>(fd, name, stream);
}

std::unique_ptr<AacSource> AacSource::OpenContainerMemory(std::span<const uint8_t> image, const std::string& name,
                                                          std::optional<int> stream)
{
    // No sniffing: an image is always read through libavformat.
    return std::make_unique<ContainerSource>(image, name, stream);
}
