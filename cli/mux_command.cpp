// SPDX-License-Identifier: GPL-2.0-or-later
// `brelk mux`: the saved edit's video copied, and the AAC stream taken out of its carrier
// audio laid beside it where its blocks lie: in MP4 the stream starts on the timeline's
// grid and one edit list entry skips to the timeline's start, sample-exact in the audio
// track's own time scale; in Matroska the first block's frame starts at its place, to the
// millisecond that Matroska keeps. Only libavformat's demuxers and muxers are used.
extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/mathematics.h>
#include <libavutil/mem.h>
}

#include <nlohmann/json.hpp>

#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "cli/io/audio_specific_config.h"
#include "cli/carrier/block_stream.h"
#include "cli/carrier/carrier_scan.h"
#include "cli/command_support.h"
#include "cli/commands.h"
#include "cli/io/container_audio.h"
#include "cli/platform/display_text.h"
#include "cli/platform/errors.h"
#include "cli/io/input_file.h"
#include "cli/io/output_file.h"
#include "cli/platform/progress.h"
#include "cli/carrier/slot_writer.h"
#include "cli/platform/system.h"
#include "cli/carrier/timeline.h"
#include "cli/carrier/timeline_report.h"
#include "cli/platform/utf8_path.h"
#include "cli/carrier/valid_frames.h"

namespace fs = std::filesystem;

namespace {

enum class Container { Mp4, Mov, Matroska };

const char* MuxerName(Container c) { return c == Container::Mp4 ? "mp4" : c == Container::Mov ? "mov" : "matroska"; }
const char* ContainerName(Container c) { return c == Container::Mp4 ? "MP4" : c == Container::Mov ? "MOV" : "Matroska"; }

// Lowercases the extension, so "out.MKV" gives ".mkv" and a Matroska output, and ".MOV" gives MOV.
// Any other extension, or none, falls through to MP4, so the MP4 muxer is chosen even for a name
// with an unknown extension.
Container ContainerFor(const fs::path& output)
{
    std::string ext = PathToUtf8(output.extension());
    // The cast to unsigned char keeps std::tolower away from negative values, which bytes of a
    // UTF-8 extension above 127 would otherwise be.
    for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (ext == ".mkv") return Container::Matroska;
    if (ext == ".mov") return Container::Mov;
    return Container::Mp4;
}

// The raw frames of the audio track in order, in a scratch file that goes away with the
// process: an hour of a stream is too much to hold in memory. Only their sizes stay.
class FrameStore {
public:
    // Creation fails loudly rather than leaving fd_ at -1, so every later call may assume an open
    // scratch file.
    FrameStore()
    {
        std::string error;
        fd_ = OpenScratchFile(error);
        if (fd_ < 0) throw OutputError("a scratch file", "cannot create (" + error + ")");
    }
    // A close error is ignored here because a destructor cannot throw and the scratch contents are
    // of no further use.
    ~FrameStore()
    {
        std::string ignored;
        CloseFile(fd_, ignored);
    }
    FrameStore(const FrameStore&) = delete;
    FrameStore& operator=(const FrameStore&) = delete;

    // Payloads are appended back to back with no separator. sizes_ is the only index into the
    // file, so frames can only be read back in the order they were added.
    void add(std::span<const uint8_t> payload)
    {
        buffer_.insert(buffer_.end(), payload.begin(), payload.end());
        sizes_.push_back(static_cast<uint32_t>(payload.size()));
        // Bytes are held until at least 65536 are pending, then written in one call. A single
        // frame larger than that is written whole at the next add.
        if (buffer_.size() >= kBufferBytes) flush();
    }
    size_t count() const { return sizes_.size(); }

    // Back to the first frame, for reading.
    void rewind()
    {
        flush();
        next_ = 0;
        offset_ = 0;
    }
    // The next frame into `out`; false after the last.
    bool next(std::vector<uint8_t>& out)
    {
        // Each frame is read at the running offset, the sum of the sizes before it. With sizes
        // {200, 180}, the first call reads 200 bytes at offset 0 and the second reads 180 at
        // offset 200. A short read throws rather than returning a truncated frame.
        if (next_ == sizes_.size()) return false;
        out.resize(sizes_[next_++]);
        std::string error;
        if (ReadSomeAt(fd_, offset_, out, error) != static_cast<int64_t>(out.size()))
            throw OutputError("a scratch file", "cannot read back (" + (error.empty() ? "short read" : error) + ")");
        offset_ += static_cast<int64_t>(out.size());
        return true;
    }

private:
    static constexpr size_t kBufferBytes = 1 << 16;

    void flush()
    {
        std::string error;
        if (!WriteAll(fd_, buffer_, error)) throw OutputError("a scratch file", "cannot write (" + error + ")");
        buffer_.clear();
    }

    // fd_ is the scratch file, next_ is the index of the next frame to read, and offset_ is that
    // frame's byte offset in the file.
    int fd_ = -1;
    std::vector<uint8_t> buffer_;
    std::vector<uint32_t> sizes_;
    size_t next_ = 0;
    int64_t offset_ = 0;
};

// What the audio track holds, checked frame by frame: one configuration, one raw data
// block per frame (an MP4 or Matroska sample is one), ADTS headers taken off.
class AudioTrack {
public:
    // Only a reference to the store is kept, so the FrameStore must outlive this track.
    AudioTrack(FrameStore& store, std::string name) : store_(store), name_(std::move(name)) {}

    // The span must be exactly one ADTS frame: the header's own frame length must equal the span
    // size, and the header may not claim more bytes than the frame holds. Anything else stops the
    // run and names the frame index, taken from the store's count.
    void add(std::span<const uint8_t> frame)
    {
        AdtsHeader header{};
        if (!ParseAdtsHeader(frame.data(), frame.size(), &header) || header.frameBytes != static_cast<int32_t>(frame.size()) ||
            header.headerBytes > header.frameBytes)
            throw InputError(name_, "frame " + std::to_string(store_.count()) +
                                        " of the stream is not one whole ADTS frame; brelk extract writes the stream as it is");
        // The first frame fixes the configuration. Each later frame must repeat its rate, channel
        // configuration and profile, because the output track gets a single AudioSpecificConfig
        // built from this first header.
        if (!first_) {
            first_ = header;
        } else if (header.sampleRate != first_->sampleRate || header.channelConfig != first_->channelConfig ||
                   header.profile != first_->profile) {
            throw InputError(name_, "the stream changes its rate, channels or profile at frame " +
                                        std::to_string(store_.count()) + "; an MP4 or Matroska track holds one "
                                        "configuration (brelk extract writes the streams one after another)");
        }
        // Frames with more than one raw data block are refused, since the stored payload becomes
        // one container sample with one duration.
        if (header.rawBlocks != 1)
            throw InputError(name_, "its ADTS frames hold " + std::to_string(header.rawBlocks) +
                                        " raw data blocks each; an MP4 or Matroska sample holds one (brelk extract "
                                        "writes the stream as it is)");
        // Only the payload after the ADTS header is stored; container samples carry the raw block,
        // and the configuration goes into the extradata instead.
        store_.add(frame.subspan(static_cast<size_t>(header.headerBytes)));
    }
    // This stays empty until the first frame has been added.
    const std::optional<AdtsHeader>& header() const { return first_; }

private:
    FrameStore& store_;
    std::string name_;
    std::optional<AdtsHeader> first_;
};

// libavformat writes through OutputFile, so the output appears whole or not at all; the
// MP4 muxer goes back to write sizes and ends with the index, so it can seek too.
class OutputIo {
public:
    // The buffer comes from av_malloc because libavformat owns and may replace an AVIO buffer. The
    // write flag is 1 and no read callback is given, so the context only writes and seeks.
    explicit OutputIo(OutputFile& file) : file_(file)
    {
        constexpr int kBufferBytes = 1 << 16;
        auto* buffer = static_cast<unsigned char*>(av_malloc(kBufferBytes));
        if (buffer == nullptr) throw std::bad_alloc();
        context_ = avio_alloc_context(buffer, kBufferBytes, 1, this, nullptr, &OutputIo::Write, &OutputIo::Seek);
        if (context_ == nullptr) {
            // avio_alloc_context failed without taking the buffer, so it is still freed here.
            av_free(buffer);
            throw std::bad_alloc();
        }
        // The context is marked seekable so the MP4 muxer will go back and patch sizes instead of
        // refusing or writing a different layout.
        context_->seekable = AVIO_SEEKABLE_NORMAL;
    }
    ~OutputIo()
    {
        // context_->buffer is freed rather than the original pointer, because libavformat may have
        // swapped in a buffer of its own.
        av_freep(&context_->buffer);
        avio_context_free(&context_);
    }
    OutputIo(const OutputIo&) = delete;
    OutputIo& operator=(const OutputIo&) = delete;

    AVIOContext* context() { return context_; }
    // Rethrows the first failure of the output's own writes.
    void check() const
    {
        // The callbacks can only return an error code to libavformat. Callers therefore run this
        // after each libavformat call and before reading its result, so the original exception
        // surfaces instead of a generic I/O error.
        if (failure_) std::rethrow_exception(failure_);
    }

private:
    // Bytes that land below end_ overwrite earlier output through writeAt; the rest are appended.
    // With end_ 1000, position_ 990 and size 30, before is 10: bytes 990–999 are rewritten, 20 are
    // appended, and both position_ and end_ become 1020.
    static int Write(void* opaque, uint8_t* data, int size)
    {
        auto* self = static_cast<OutputIo*>(opaque);
        try {
            const auto bytes = std::span<const uint8_t>(data, static_cast<size_t>(std::max(size, 0)));
            const int64_t before = std::min<int64_t>(self->end_ - self->position_, static_cast<int64_t>(bytes.size()));
            if (before > 0) self->file_.writeAt(self->position_, bytes.first(static_cast<size_t>(before)));
            if (static_cast<size_t>(before) < bytes.size()) self->file_.write(bytes.subspan(static_cast<size_t>(std::max<int64_t>(before, 0))));
            self->position_ += static_cast<int64_t>(bytes.size());
            self->end_ = std::max(self->end_, self->position_);
            return size;
        } catch (...) {
            // Only the first exception is kept, since later failures usually follow from it.
            // libavformat sees EIO.
            if (!self->failure_) self->failure_ = std::current_exception();
            return AVERROR(EIO);
        }
    }

    // An AVSEEK_SIZE query answers with the bytes written so far. AVSEEK_FORCE is dropped because
    // every seek is cheap here.
    static int64_t Seek(void* opaque, int64_t offset, int whence)
    {
        auto* self = static_cast<OutputIo*>(opaque);
        if ((whence & AVSEEK_SIZE) != 0) return self->end_;
        whence &= ~AVSEEK_FORCE;
        const int64_t target = whence == SEEK_SET   ? offset
                               : whence == SEEK_CUR ? self->position_ + offset
                               : whence == SEEK_END ? self->end_ + offset
                                                    : -1;
        // Targets past end_ or below zero are refused, so the output never gets a hole. For
        // example, SEEK_END with offset -8 and end_ 5000 lands on 4992, while SEEK_SET to 5001
        // fails.
        if (target < 0 || target > self->end_) return AVERROR(EINVAL);
        self->position_ = target;
        return target;
    }

    OutputFile& file_;
    AVIOContext* context_ = nullptr;
    // position_ is where the next Write lands; end_ is the length of the output written so far.
    int64_t position_ = 0;
    int64_t end_ = 0;
    std::exception_ptr failure_;
};

// Frees the muxer context on every exit path; avformat_free_context accepts a null context.
struct OutputContext {
    AVFormatContext* context = nullptr;
    ~OutputContext() { avformat_free_context(context); }
};

// Allocates one packet that is reused for every read or write, throwing at construction if
// allocation fails.
struct Packet {
    AVPacket* packet = av_packet_alloc();
    Packet()
    {
        if (packet == nullptr) throw std::bad_alloc();
    }
    ~Packet() { av_packet_free(&packet); }
};

}  // namespace

// The muxer is looked up by its short name. avformat_query_codec answers 1 only when it can store
// the codec; 0 and a negative "unknown" both count as no here.
bool MuxerHoldsVideo(const char* muxer, int codecId)
{
    const AVOutputFormat* format = av_guess_format(muxer, nullptr, nullptr);
    return format != nullptr && avformat_query_codec(format, static_cast<AVCodecID>(codecId), FF_COMPLIANCE_NORMAL) == 1;
}

void RunMux(const MuxOptions& options, std::ostream& out, std::ostream& log)
{
    SilenceLibav();
    // Without a separate audio file, the carrier audio is read from the input video itself, so
    // carrierPath is the input.
    const bool besideAudio = !options.audio.empty();
    const fs::path carrierPath = besideAudio ? options.audio : options.input;
    CheckDistinct(options.input, options.output);
    if (besideAudio) CheckDistinct(options.audio, options.output);
    // Both MP4 and Matroska seek back over written output, so standard output and special files
    // are refused before any reading starts.
    if (options.output == "-" || InspectPath(options.output).kind == FileKind::Special)
        throw UsageError(DisplayName(PathToUtf8(options.output)) +
                         ": mux writes MP4 or Matroska, which go back over what they wrote: give a file name");
    const std::string inputName = InputName(options.input);
    // libavformat opens the video by path, so "-" cannot be used as the input.
    if (options.input == "-")
        throw UsageError("standard input: mux reads the saved video from a file (libavformat finds its streams there)");
    const Container container = ContainerFor(options.output);

    // The video.
    std::string error;
    // The input is opened and closed at once so OpenInput can check it and report problems under
    // inputName before libavformat touches it. The descriptor is not kept.
    CloseFile(OpenInput(options.input, inputName, "a video file"), error);
    FormatContextPtr video = OpenContainerFile(options.input, error);
    if (!video) throw InputError(inputName, "not a video file libavformat reads (" + error + ")");
    // A negative index means the input holds no video stream.
    const int videoIndex = FirstVideoStream(*video);
    if (videoIndex < 0)
        throw InputError(inputName, "holds no video stream: brelk mux puts the stream beside the saved video (for the "
                                    "stream alone, brelk extract)");
    AVStream* videoIn = video->streams[videoIndex];
    const AVCodecID videoCodec = videoIn->codecpar->codec_id;
    const std::string videoCodecName = avcodec_get_name(videoCodec);
    const AVOutputFormat* format = av_guess_format(MuxerName(container), nullptr, nullptr);
    if (format == nullptr) throw OutputError(PathToUtf8(options.output), "no muxer for " + std::string(ContainerName(container)));
    // The message suggests .mkv only when the output is not already Matroska and Matroska can hold
    // the codec.
    if (!MuxerHoldsVideo(MuxerName(container), videoCodec)) {
        const bool matroskaHolds = MuxerHoldsVideo("matroska", videoCodec);
        throw UsageError(DisplayName(PathToUtf8(options.output)) + ": " + ContainerName(container) + " cannot hold " +
                         videoCodecName + " video" +
                         (container != Container::Matroska && matroskaHolds
                              ? std::string("; Matroska can: name the output .mkv")
                              : std::string("; neither can MP4 or Matroska as brelk writes them")));
    }
    // Other streams are discarded so av_read_frame skips them; the loop below still filters by
    // stream_index.
    for (unsigned i = 0; i < video->nb_streams; ++i)
        if (static_cast<int>(i) != videoIndex) video->streams[i]->discard = AVDISCARD_ALL;

    // Opened before the long read, so that an existing output not to be replaced stops it.
    OutputFile file(options.output);

    // The carrier, and the stream laid on its timeline.
    std::optional<int64_t> origin;
    const auto openCarrier = [&] {
        return besideAudio ? AudioReader::Open(options.audio) : AudioReader::OpenContainer(options.input);
    };
    // --best-grid reads the carrier twice. The first pass only chooses the grid's origin, and the
    // second, with that origin fixed, builds the track.
    if (options.bestGrid) {
        CheckRereadable(carrierPath, "--best-grid");
        AudioReader first = openCarrier();
        origin = ChooseBestOrigin(first, "mux");
    }
    AudioReader reader = openCarrier();
    PrintWarnings(reader, log);
    const int32_t carrierRate = reader.format().sampleRate;
    // Where the carrier's first sample lies against the first video frame: the saved file
    // says; a carrier beside the video starts with it.
    const int64_t startAfterVideo = besideAudio ? 0 : reader.format().startAfterVideo.value_or(0);

    // Each valid block flows block stream → timeline → slot writer → audio track → scratch store.
    // So by the end of the read every slot's frame sits in the store in timeline order.
    FrameStore store;
    AudioTrack track(store, reader.name());
    SbrProbe probe;
    SlotWriter slots([&track](std::span<const uint8_t> frame) { track.add(frame); });
    Timeline timeline(carrierRate, [&slots](const SlotFrame& frame) { slots.place(frame); }, origin);
    BlockStream blocks(reader);
    Progress progress("mux", reader.format().sampleFrames);
    const BlockCounts counts = ForEachValidFrame(blocks, reader.name(), progress, [&](const FoundBlock& block) {
        // Once the probe settles the SBR question, the slot writer learns it, presumably to shape
        // the silent frames it inserts.
        if (probe.feed(block.frame)) slots.setSbr(probe.sbr());
        timeline.add(block.position, block.frame);
        // The check runs after every add, so a first frame without an ADTS header stops the run at
        // once.
        if (!timeline.facts().grid)
            throw InputError(reader.name(), "the stream's first frame has no ADTS header, so its timeline is unknown");
    }, [&timeline](const FoundBlock& block) {
        if (!block.valid()) timeline.refused(block.position, block.extent, block.endsStream());
    });
    blocks.finishAudio();
    timeline.finish();
    // The carrier is read to its end, whose frame count gives the timeline's length in the report,
    // before the cut-short check below.
    const int64_t carrierFrames = reader.readToEnd();
    PrintWarnings(reader, log);
    // The run stops before any output is written, so nothing is committed.
    if (reader.cutShort())
        throw InputError(reader.name(), "its audio is cut short (see the warning); no output written, since the stream's end "
                                        "would be missing");
    if (slots.unfilledSlots() > 0)
        throw InputError(reader.name(), "no silent frame can be made for this stream's configuration, so its empty slots "
                                        "cannot be kept; brelk extract --frames-only writes the frames one after another");
    const TimelineFacts& t = timeline.facts();
    const AdtsHeader header = *track.header();

    // The audio track's clock. An SBR stream decodes to twice its coded rate; MP4 keeps it
    // at the coded rate, as its sample entry gives it and as decoders count the edit
    // list's skip for SBR (ffmpeg doubles it), so an odd skip rounds to a sample; Matroska
    // takes the decoded rate.
    const bool sbr = probe.sbr();
    const bool matroska = container == Container::Matroska;
    // An AAC frame holds 1024 samples at the coded rate. With a coded rate of 24000 and SBR,
    // Matroska uses trackRate 48000, giving frameTicks 1024·48000/24000 = 2048. MP4 keeps
    // trackRate 24000, giving frameTicks 1024.
    const int32_t decodedRate = header.sampleRate * (sbr ? 2 : 1);
    const int32_t trackRate = matroska ? decodedRate : header.sampleRate;
    const int64_t frameTicks = int64_t{1024} * trackRate / header.sampleRate;
    // Slot 0's start against the first video frame, in the track's clock.
    int64_t firstPts = av_rescale_rnd(startAfterVideo + t.origin / 2, trackRate, carrierRate, AV_ROUND_NEAR_INF);
    // Matroska starts at the first block's frame; MP4 with the grid's first slot, at or
    // before the video's start (silent frames ahead where the audio starts later), so that
    // the edit list needs no empty edit, which counts in the movie's milliseconds.
    const int64_t dropLeading = matroska ? t.leadingSlots : 0;
    int64_t extraLeading = 0;
    // The division rounds up, so enough silent frames go ahead to bring the first pts to zero or
    // below. Continuing the example, 919 with frameTicks 1024 gives extraLeading (919+1023)/1024 =
    // 1 and firstPts −105; an exact 2048 gives two frames and firstPts 0.
    if (!matroska && firstPts > 0) {
        extraLeading = (firstPts + frameTicks - 1) / frameTicks;
        firstPts -= extraLeading * frameTicks;
    }
    // For Matroska this is the pts of the first kept frame, after the dropped leading slots; for
    // MP4 it is zero or negative.
    const int64_t startPts = firstPts + dropLeading * frameTicks;

    // The output.
    OutputIo io(file);
    OutputContext output;
    if (avformat_alloc_output_context2(&output.context, format, nullptr, nullptr) < 0 || output.context == nullptr)
        throw std::bad_alloc();
    output.context->pb = io.context();
    // Custom I/O tells libavformat that pb belongs to the caller, so it neither opens nor closes
    // it.
    output.context->flags |= AVFMT_FLAG_CUSTOM_IO;
    AVStream* videoOut = avformat_new_stream(output.context, nullptr);
    AVStream* audioOut = avformat_new_stream(output.context, nullptr);
    if (videoOut == nullptr || audioOut == nullptr) throw std::bad_alloc();
    if (avcodec_parameters_copy(videoOut->codecpar, videoIn->codecpar) < 0) throw std::bad_alloc();
    // The input's codec tag may not be valid in the output container, so it is cleared and the
    // muxer picks its own.
    videoOut->codecpar->codec_tag = 0;
    // The time base is only a hint, since avformat_write_header may change it; packets are
    // therefore rescaled to the stream's time base after the header is written.
    videoOut->time_base = videoIn->time_base;
    videoOut->avg_frame_rate = videoIn->avg_frame_rate;
    videoOut->r_frame_rate = videoIn->r_frame_rate;
    videoOut->sample_aspect_ratio = videoIn->sample_aspect_ratio;

    AVCodecParameters& a = *audioOut->codecpar;
    a.codec_type = AVMEDIA_TYPE_AUDIO;
    a.codec_id = AV_CODEC_ID_AAC;
    a.sample_rate = trackRate;
    a.frame_size = static_cast<int>(frameTicks);
    av_channel_layout_default(&a.ch_layout, ChannelsOfConfig(header.channelConfig));
    uint8_t config[kAudioSpecificConfigBytes];
    // The AudioSpecificConfig is built from the first frame's header; configurations it cannot
    // express stop the run before the header is written.
    if (!WriteAudioSpecificConfig(AacConfigFromAdts(header), config))
        throw InputError(reader.name(), "the stream's configuration (channel configuration " +
                                            std::to_string(header.channelConfig) + ", rate index " +
                                            std::to_string(header.sampleRateIndex) +
                                            ") cannot be described to an MP4 or Matroska reader");
    // Extradata must come from av_malloc with zeroed padding after it, because libavformat reads
    // past its end and frees it with the context.
    a.extradata = static_cast<uint8_t*>(av_mallocz(kAudioSpecificConfigBytes + AV_INPUT_BUFFER_PADDING_SIZE));
    if (a.extradata == nullptr) throw std::bad_alloc();
    std::memcpy(a.extradata, config, kAudioSpecificConfigBytes);
    a.extradata_size = kAudioSpecificConfigBytes;
    audioOut->time_base = AVRational{1, trackRate};

    const std::string outputName = file.name();
    int result = avformat_write_header(output.context, nullptr);
    // io.check runs first so that a failed file write surfaces with its own message rather than as
    // the libav error it caused.
    io.check();
    if (result < 0) throw OutputError(outputName, "cannot start the " + std::string(ContainerName(container)) + " file (" + LibavError(result) + ")");

    // Video packets as they come, each audio frame written before the first video packet
    // that follows it in time.
    Packet videoPacket, audioPacket;
    std::vector<uint8_t> payload;
    // The rewind flushes the last buffered frames and starts reading from frame 0.
    store.rewind();
    int64_t audioIndex = 0;  // frames of the track handed to the muxer, the extra leading ones first
    // For example, 500 stored frames give 501 in MP4 with one silent lead-in frame, or 497 in
    // Matroska with three leading slots dropped.
    const int64_t audioFrames = extraLeading + static_cast<int64_t>(store.count()) - dropLeading;
    // The dropped leading slots are read and discarded so the next stored frame is the first one
    // written.
    for (int64_t k = 0; k < dropLeading; ++k) store.next(payload);
    // The frames ahead of slot 0 where the audio starts after the video: silence, in the
    // SBR form for an SBR stream as ahead of any stream's first frame.
    std::vector<uint8_t> silentPayload;
    if (extraLeading > 0) {
        uint8_t silent[kSilentFrameMaxBytes];
        const int32_t length = WriteSilentFrame(StreamConfig{0, header.profile, header.sampleRateIndex, header.channelConfig},
                                                sbr, silent, kSilentFrameMaxBytes);
        // The silent frame comes back with its ADTS header, which is stripped like every stored
        // frame's. A length at or below the header size would leave no payload.
        if (length <= kAdtsMinHeaderBytes)
            throw InputError(reader.name(), "no silent frame can be made for this stream's configuration");
        silentPayload.assign(silent + kAdtsMinHeaderBytes, silent + length);
    }
    // Indexes below extraLeading get the silent payload; the rest take stored frames in order, and
    // the lambda returns quietly when the store runs out. In the MP4 example, frame 0 gets pts
    // −105 and frame 1 gets 919; the negative start becomes the edit list's skip.
    const auto writeAudio = [&](int64_t index) {
        if (index < extraLeading) payload = silentPayload;
        else if (!store.next(payload)) return;
        AVPacket* p = audioPacket.packet;
        av_packet_unref(p);
        if (av_new_packet(p, static_cast<int>(payload.size())) < 0) throw std::bad_alloc();
        std::memcpy(p->data, payload.data(), payload.size());
        p->pts = p->dts = startPts + index * frameTicks;
        p->duration = frameTicks;
        // Index 1 is the audio stream, since it was created second.
        p->stream_index = 1;
        p->flags = AV_PKT_FLAG_KEY;
        av_packet_rescale_ts(p, AVRational{1, trackRate}, audioOut->time_base);
        const int r = av_interleaved_write_frame(output.context, p);
        io.check();
        if (r < 0) throw OutputError(outputName, "cannot write the audio (" + LibavError(r) + ")");
    };

    // The video's own start time is subtracted from every stamp, so the video starts at zero, the
    // same zero that startAfterVideo is measured from.
    const int64_t videoStart = videoIn->start_time != AV_NOPTS_VALUE ? videoIn->start_time : 0;
    int64_t videoPackets = 0;
    int64_t lastDts = AV_NOPTS_VALUE;
    for (;;) {
        AVPacket* p = videoPacket.packet;
        av_packet_unref(p);
        result = av_read_frame(video.get(), p);
        if (result == AVERROR_EOF) break;
        if (result < 0)
            throw InputError(inputName, "damaged: the video cannot be read on after " + std::to_string(videoPackets) +
                                            " packets (" + LibavError(result) + ")");
        if (p->stream_index != videoIndex) continue;
        // The decode stamp is preferred for ordering; the presentation stamp is used only when dts
        // is missing.
        const int64_t stamp = p->dts != AV_NOPTS_VALUE ? p->dts : p->pts;
        if (stamp == AV_NOPTS_VALUE)
            throw InputError(inputName, "video packet " + std::to_string(videoPackets) + " has no time stamp");
        // Stamps must rise strictly; equal or falling stamps are taken as damage.
        if (lastDts != AV_NOPTS_VALUE && stamp <= lastDts)
            throw InputError(inputName, "the video's time stamps jump backwards at packet " + std::to_string(videoPackets) +
                                            "; the saved file is damaged");
        lastDts = stamp;
        // Every audio frame that starts at or before this packet's shifted time is written first.
        // av_compare_ts compares across the two time bases exactly: a frame at 96000 of 48000 (2
        // s) ties with a packet at 180000 of 90000, and the tie sends the audio first.
        while (audioIndex < audioFrames &&
               av_compare_ts(startPts + audioIndex * frameTicks, AVRational{1, trackRate}, stamp - videoStart,
                             videoIn->time_base) <= 0)
            writeAudio(audioIndex++);
        if (p->pts != AV_NOPTS_VALUE) p->pts -= videoStart;
        if (p->dts != AV_NOPTS_VALUE) p->dts -= videoStart;
        av_packet_rescale_ts(p, videoIn->time_base, videoOut->time_base);
        p->stream_index = 0;
        // The input byte position means nothing in the output, so it is cleared.
        p->pos = -1;
        const int r = av_interleaved_write_frame(output.context, p);
        io.check();
        if (r < 0) throw OutputError(outputName, "cannot write the video (" + LibavError(r) + ")");
        ++videoPackets;
    }
    // nb_frames is 0 when the input does not declare a frame count, and then only the empty check
    // below applies.
    if (videoIn->nb_frames > 0 && videoPackets < videoIn->nb_frames)
        throw InputError(inputName, "cut short or damaged: its video declares " + std::to_string(videoIn->nb_frames) +
                                        " frames but holds " + std::to_string(videoPackets) + "; no output written");
    if (videoPackets == 0) throw InputError(inputName, "its video stream holds no frames");
    while (audioIndex < audioFrames) writeAudio(audioIndex++);
    result = av_write_trailer(output.context);
    io.check();
    if (result < 0) throw OutputError(outputName, "cannot finish the file (" + LibavError(result) + ")");
    // The file is committed only after the trailer is written, so any earlier throw leaves no
    // output behind.
    file.commit();

    // The report.
    const int64_t skip = -startPts;  // MP4: the edit list's media time, in the track's clock
    // For example, startPts 2048 at a track rate of 48000 is 42.67 ms, which rounds to 43.
    const int64_t audioMs = av_rescale_rnd(startPts, 1000, trackRate, AV_ROUND_NEAR_INF);
    const std::string rateText = std::to_string(decodedRate) + " Hz " +
                                 (ChannelsOfConfig(header.channelConfig) == 1   ? "mono"
                                  : ChannelsOfConfig(header.channelConfig) == 2 ? "stereo"
                                                                                : std::to_string(ChannelsOfConfig(header.channelConfig)) + " channels");
    std::vector<std::string> warnings;
    if (t.blocksMissing > 0)
        warnings.push_back(Counted(t.blocksMissing, "block") + " missing in " + Counted(t.gapCount, "gap") +
                           " on the grid; silent frames take their place");
    if (t.blocksDamaged > 0)
        warnings.push_back(Counted(t.blocksDamaged, "damaged block") + " on the grid, refused by their checks; silent "
                                                                     "frames take their place");
    for (const std::string& w : warnings) log << "brelk: warning: " << DisplayName(reader.name()) << ": " << w << "\n";
    if (options.json) {
        nlohmann::ordered_json j;
        j["file"] = inputName;
        if (besideAudio) j["audio_file"] = reader.name();
        j["output"] = DisplayName(outputName);
        // MOV outputs report "mov" and MP4 outputs report "mp4".
        j["container"] = matroska ? "matroska" : MuxerName(container);
        j["video"] = {{"codec", videoCodecName}, {"packets", videoPackets}};
        j["audio"] = {{"rate", decodedRate},
                      {"channels", ChannelsOfConfig(header.channelConfig)},
                      {"sbr", sbr},
                      {"frames", audioFrames},
                      {"kept", t.framesKept},
                      {"silent_inserted", slots.silentFrames() + extraLeading - dropLeading},
                      {"dropped", t.framesDropped},
                      {"start_after_video_sample_frames", startAfterVideo}};
        j["grid"] = GridJson(t, options.bestGrid);
        j["segments"] = SegmentsJson(t, carrierRate);
        if (matroska)
            j["first_frame"] = {{"ticks", startPts}, {"timescale", trackRate}, {"milliseconds", audioMs}};
        else
            j["edit_list"] = {{"media_time", skip}, {"timescale", trackRate}};
        // A zero carrier rate gives 0 seconds instead of dividing by zero.
        j["timeline_seconds"] = carrierRate > 0 ? static_cast<double>(carrierFrames) / carrierRate : 0.0;
        j["blocks"] = {{"found", counts.found}, {"valid", counts.valid}, {"refused", counts.refusedTotal()}};
        nlohmann::ordered_json listed = nlohmann::ordered_json::array();
        for (const std::string& w : warnings) listed.push_back(DisplayName(w));
        j["warnings"] = listed;
        // The replace handler puts replacement characters where strings hold invalid UTF-8,
        // instead of throwing.
        out << j.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace) << "\n";
        return;
    }
    out << "mux: " << inputName;
    if (besideAudio) out << " + " << reader.name();
    out << " -> " << outputName << " (video " << videoCodecName << " copied, AAC " << rateText << " "
        << Counted(audioFrames, "frame") << "; first block at " << SampleFrameAt(t.firstBlock.value_or(0) / 2, carrierRate) << ", ";
    if (matroska)
        out << "its frame at " << audioMs << " ms (Matroska keeps milliseconds)";
    else
        out << "skip " << skip << " in the edit list (" << trackRate << " per second)";
    out << "; " << Counted(t.segmentCount, "segment") << ", worst timing error "
        << SignedMilliseconds(t.worstSegment.error, carrierRate) << ")\n"
        << GridText(t, carrierRate, options.bestGrid, "");
}
