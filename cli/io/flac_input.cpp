// SPDX-License-Identifier: GPL-2.0-or-later
#include "cli/io/flac_input.h"

#include <FLAC/stream_decoder.h>

#include <algorithm>
#include <cstring>
#include <limits>

#include "cli/platform/display_text.h"
#include "cli/platform/errors.h"

namespace {

// The fewest bytes a FLAC frame takes: a 6-byte header, a 1-byte subframe header and a
// value for each of two channels, and the 2-byte CRC. A gap before a frame cannot hold
// more frames than its bytes could; a frame number past that is not trusted.
constexpr uint64_t kMinFrameBytes = 10;
// Damaged places named one by one; any more are summed up at the end.
constexpr int64_t kDamageWarnings = 20;
// "fLaC", the STREAMINFO block's header and its 34 bytes: always the stream's first bytes.
constexpr size_t kStreamInfoBytes = 42;
// Bytes kept since the last frame taken, to decode a frame again (see DecodeAlone); a
// damaged stretch longer than this costs the frame after it as well.
constexpr size_t kKeptBytes = size_t{16} << 20;

// Turns a libFLAC error status into the short reason that noteLostAudio puts in its warnings; any
// status not listed here reads as "damaged".
const char* ErrorText(FLAC__StreamDecoderErrorStatus status)
{
    switch (status) {
    case FLAC__STREAM_DECODER_ERROR_STATUS_LOST_SYNC: return "lost sync";
    case FLAC__STREAM_DECODER_ERROR_STATUS_BAD_HEADER: return "bad frame header";
    case FLAC__STREAM_DECODER_ERROR_STATUS_FRAME_CRC_MISMATCH: return "CRC mismatch";
    case FLAC__STREAM_DECODER_ERROR_STATUS_UNPARSEABLE_STREAM: return "unparseable data";
    default: return "damaged";
    }
}

}  // namespace

// Looks only at the four-byte marker, so a head shorter than four bytes is never taken for FLAC.
bool StartsFlac(std::span<const uint8_t> head)
{
    return head.size() >= 4 && std::memcmp(head.data(), "fLaC", 4) == 0;
}

// The main reader and DecodeAlone's single-use decoder both use this state, so the same callbacks
// serve both.
struct FlacInput::Decoder {
    FLAC__StreamDecoder* flac = nullptr;
    ByteSource source;
    std::string sourceError;
    // The count of bytes handed to libFLAC so far. TellBytes reports it as the position, and it
    // stands in when libFLAC cannot tell its decode position.
    uint64_t bytesGiven = 0;
    // ReadBytes fills this with the stream's first kStreamInfoBytes. DecodeAlone puts those bytes
    // before the frame it decodes again.
    std::vector<uint8_t> streamInfo;  // the first kStreamInfoBytes
    std::vector<uint8_t> kept;        // the bytes given from keptFrom on
    // The stream offset of kept[0]. A byte at offset b sits at kept[b - keptFrom] while b lies
    // inside the kept range.
    uint64_t keptFrom = 0;

    bool haveInfo = false;
    int32_t sampleRate = 0;
    int32_t channels = 0;
    int32_t bitsPerSample = 0;
    int64_t declared = 0;
    uint32_t maxBlocksize = 0;

    // The last frame libFLAC handed over in one decoding step: when it fills a gap itself,
    // its silent frames come first and the frame it found comes last.
    int writes = 0;
    // WriteFrame sets these for the frame it accepts; decodeNextFrame clears `written` and
    // `writes` before each decoding step.
    bool written = false;
    int64_t frameStart = 0;
    std::vector<int16_t> frame;
    std::string lastError;  // libFLAC's first complaint since a frame was taken

    // Where the audio stands: sample frames queued so far (silence owed included).
    int64_t position = 0;
    // Silence that read must give before the pending samples. It comes from a gap or a lost frame
    // found by decodeNextFrame.
    int64_t silenceOwed = 0;
    std::vector<int16_t> pending;
    size_t pendingAt = 0;
    uint64_t frameEndByte = 0;  // byte after the last frame taken (or the metadata)
    // Subtracted from frame numbers once one was found implausible (see kMinFrameBytes).
    int64_t numberShift = 0;
    // Set once libFLAC reaches the end of the stream in a step that wrote no frame;
    // decodeNextFrame then returns false.
    bool ended = false;

    std::vector<std::string> warnings;
    int64_t damagedPlaces = 0;
    int64_t lostSampleFrames = 0;

    // The libFLAC decoder belongs to this struct and is deleted with it, so a constructor that
    // throws does not leak it.
    ~Decoder()
    {
        if (flac != nullptr) FLAC__stream_decoder_delete(flac);
    }
};

namespace {

using Decoder = FlacInput::Decoder;

// A request for zero bytes aborts. A source failure aborts with sourceError set, which the caller
// reports. A source that returns 0 bytes signals the end of the stream.
FLAC__StreamDecoderReadStatus ReadBytes(const FLAC__StreamDecoder*, FLAC__byte buffer[], size_t* bytes, void* user)
{
    auto* d = static_cast<Decoder*>(user);
    if (*bytes == 0) return FLAC__STREAM_DECODER_READ_STATUS_ABORT;
    const int64_t got = d->source(std::span<uint8_t>(buffer, *bytes), d->sourceError);
    if (got < 0) {
        *bytes = 0;
        return FLAC__STREAM_DECODER_READ_STATUS_ABORT;
    }
    *bytes = static_cast<size_t>(got);
    const std::span<const uint8_t> given(buffer, *bytes);
    // This is how many bytes of STREAMINFO are still missing. For example, with 40 already held
    // and 4096 given, only 2 more are copied.
    const size_t info = std::min(given.size(), kStreamInfoBytes - std::min(d->streamInfo.size(), kStreamInfoBytes));
    d->streamInfo.insert(d->streamInfo.end(), given.begin(), given.begin() + static_cast<std::ptrdiff_t>(info));
    // Before the new bytes are appended, the front is trimmed so the total stays within
    // kKeptBytes. If the new bytes alone exceed that limit, everything kept is dropped and kept
    // then holds only the new bytes.
    if (d->kept.size() + given.size() > kKeptBytes) {
        const size_t drop = std::min(d->kept.size(), d->kept.size() + given.size() - kKeptBytes);
        d->kept.erase(d->kept.begin(), d->kept.begin() + static_cast<std::ptrdiff_t>(drop));
        d->keptFrom += drop;
    }
    d->kept.insert(d->kept.end(), given.begin(), given.end());
    d->bytesGiven += static_cast<uint64_t>(got);
    return got == 0 ? FLAC__STREAM_DECODER_READ_STATUS_END_OF_STREAM : FLAC__STREAM_DECODER_READ_STATUS_CONTINUE;
}

// The stream is read only forward with no seek callback, so the position is simply the count of
// bytes given.
FLAC__StreamDecoderTellStatus TellBytes(const FLAC__StreamDecoder*, FLAC__uint64* offset, void* user)
{
    *offset = static_cast<Decoder*>(user)->bytesGiven;
    return FLAC__STREAM_DECODER_TELL_STATUS_OK;
}

// Copies an accepted frame as interleaved 16-bit values into d->frame and records where it starts.
// A frame of another layout is ignored, so written stays false and decodeNextFrame treats that
// step as one with no frame.
FLAC__StreamDecoderWriteStatus WriteFrame(const FLAC__StreamDecoder*, const FLAC__Frame* frame,
                                          const FLAC__int32* const buffer[], void* user)
{
    auto* d = static_cast<Decoder*>(user);
    const FLAC__FrameHeader& header = frame->header;
    // A frame of another layout than STREAMINFO's is not this stream's: left as damage.
    if (!d->haveInfo || static_cast<int32_t>(header.channels) != d->channels ||
        static_cast<int32_t>(header.bits_per_sample) != d->bitsPerSample)
        return FLAC__STREAM_DECODER_WRITE_STATUS_CONTINUE;
    d->written = true;
    ++d->writes;
    // A variable-blocksize stream numbers its frames by sample. Otherwise frame number N starts at
    // N × blocksize, which assumes every earlier block had this frame's size.
    d->frameStart = header.number_type == FLAC__FRAME_NUMBER_TYPE_SAMPLE_NUMBER
                        ? static_cast<int64_t>(header.number.sample_number)
                        : static_cast<int64_t>(header.number.frame_number) * header.blocksize;
    // 8-bit values are moved into the high byte, so −128 becomes −32768. Each value is then held
    // to the int16 range by the clamp.
    const int shift = d->bitsPerSample == 8 ? 8 : 0;
    d->frame.resize(static_cast<size_t>(header.blocksize) * header.channels);
    for (uint32_t i = 0; i < header.blocksize; ++i)
        for (uint32_t c = 0; c < header.channels; ++c)
            d->frame[i * header.channels + c] = static_cast<int16_t>(std::clamp<int64_t>(
                int64_t{buffer[c][i]} * (int64_t{1} << shift), std::numeric_limits<int16_t>::min(),
                std::numeric_limits<int16_t>::max()));
    return FLAC__STREAM_DECODER_WRITE_STATUS_CONTINUE;
}

// Only STREAMINFO is used. total_samples is capped at INT64_MAX, and 0 is kept as a length left
// open.
void ReadMetadata(const FLAC__StreamDecoder*, const FLAC__StreamMetadata* metadata, void* user)
{
    auto* d = static_cast<Decoder*>(user);
    if (metadata->type != FLAC__METADATA_TYPE_STREAMINFO) return;
    const FLAC__StreamMetadata_StreamInfo& info = metadata->data.stream_info;
    d->haveInfo = true;
    d->sampleRate = static_cast<int32_t>(info.sample_rate);
    d->channels = static_cast<int32_t>(info.channels);
    d->bitsPerSample = static_cast<int32_t>(info.bits_per_sample);
    d->declared = static_cast<int64_t>(std::min<FLAC__uint64>(info.total_samples, INT64_MAX));
    d->maxBlocksize = info.max_blocksize;
}

// Keeps only the first complaint since a frame was taken. decodeNextFrame and the constructor
// clear it.
void NoteError(const FLAC__StreamDecoder*, FLAC__StreamDecoderErrorStatus status, void* user)
{
    // The first complaint names the damage; those while searching for the next frame follow from it.
    auto* d = static_cast<Decoder*>(user);
    if (d->lastError.empty()) d->lastError = ErrorText(status);
}

// Decodes the frame that starts at sample frame `start` on its own: STREAMINFO, then
// `bytes`, which end with that frame. libFLAC (1.4.2) zeroes a frame it has just decoded
// when it fills the gap before it with silent frames; a decoder that has seen no frame
// before makes no such fill.
bool DecodeAlone(const std::vector<uint8_t>& streamInfo, std::span<const uint8_t> bytes, int64_t start,
                 std::vector<int16_t>& frame)
{
    // Without all 42 STREAMINFO bytes no stand-alone stream can be built, and the frame stays
    // lost.
    if (streamInfo.size() != kStreamInfoBytes) return false;
    std::vector<uint8_t> stream(streamInfo);
    // Byte 4 is the first metadata block's header. Its top bit marks that block as the last one,
    // so the frame bytes appended next are read as audio.
    stream[4] |= 0x80;  // the last metadata block
    stream.insert(stream.end(), bytes.begin(), bytes.end());
    Decoder alone;
    size_t at = 0;
    // Serves the built stream from memory and gives 0 once it is used up, which ReadBytes turns
    // into end of stream.
    alone.source = [&](std::span<uint8_t> out, std::string&) {
        const size_t n = std::min(out.size(), stream.size() - at);
        std::memcpy(out.data(), stream.data() + at, n);
        at += n;
        return static_cast<int64_t>(n);
    };
    alone.flac = FLAC__stream_decoder_new();
    if (alone.flac == nullptr ||
        FLAC__stream_decoder_init_stream(alone.flac, ReadBytes, nullptr, TellBytes, nullptr, nullptr, WriteFrame,
                                         ReadMetadata, NoteError, &alone) != FLAC__STREAM_DECODER_INIT_STATUS_OK ||
        !FLAC__stream_decoder_process_until_end_of_metadata(alone.flac) || !alone.haveInfo)
        return false;
    // Steps through the frames in `bytes` until the one starting at `start` appears. A step that
    // also wrote fill frames (writes ≠ 1) would have zeroed it, so that frame counts as failed.
    for (;;) {
        alone.written = false;
        alone.writes = 0;
        const bool ok = FLAC__stream_decoder_process_single(alone.flac) != 0;
        if (alone.written && alone.frameStart == start) {
            if (alone.writes != 1) return false;
            frame = std::move(alone.frame);
            return true;
        }
        if (!ok || FLAC__stream_decoder_get_state(alone.flac) == FLAC__STREAM_DECODER_END_OF_STREAM) return false;
    }
}

}  // namespace

// The steps run in this order: create, init with the callbacks, then read the metadata. Once the
// constructor returns, the first frame is next.
FlacInput::FlacInput(ByteSource source, std::string name) : decoder_(std::make_unique<Decoder>()), name_(std::move(name))
{
    Decoder& d = *decoder_;
    d.source = std::move(source);
    d.flac = FLAC__stream_decoder_new();
    if (d.flac == nullptr) throw InputError(name_, "cannot start the FLAC decoder (out of memory)");
    if (FLAC__stream_decoder_init_stream(d.flac, ReadBytes, nullptr, TellBytes, nullptr, nullptr, WriteFrame,
                                         ReadMetadata, NoteError, &d) != FLAC__STREAM_DECODER_INIT_STATUS_OK)
        throw InputError(name_, "cannot start the FLAC decoder");
    const bool read = FLAC__stream_decoder_process_until_end_of_metadata(d.flac) != 0;
    // A source failure is checked before the metadata result, so a failed read is reported as a
    // read error rather than as "not FLAC".
    if (!d.sourceError.empty()) throw InputError(name_, "cannot read (" + d.sourceError + ")");
    if (!read || !d.haveInfo)
        throw InputError(name_, "not a readable audio file (FLAC without a readable STREAMINFO block)");
    // A positive rate is required; noteLostAudio divides by it.
    if (d.sampleRate <= 0) throw InputError(name_, "invalid sample rate " + std::to_string(d.sampleRate));
    FLAC__uint64 at = 0;
    // The decode position after the metadata is where the first frame begins. The gap check and
    // DecodeAlone measure bytes from there.
    d.frameEndByte = FLAC__stream_decoder_get_decode_position(d.flac, &at) ? at : d.bytesGiven;
    // Complaints made while reading the metadata must not be given as the reason for damage to the
    // first frame.
    d.lastError.clear();
}

FlacInput::~FlacInput() = default;

int32_t FlacInput::sampleRate() const { return decoder_->sampleRate; }
int32_t FlacInput::channels() const { return decoder_->channels; }
int32_t FlacInput::bitsPerSample() const { return decoder_->bitsPerSample; }
int64_t FlacInput::declaredSampleFrames() const { return decoder_->declared; }

// Swapping leaves the decoder's list empty, so each warning is handed out once.
std::vector<std::string> FlacInput::takeWarnings()
{
    std::vector<std::string> taken;
    taken.swap(decoder_->warnings);
    return taken;
}

// Every damaged place is counted and its sample frames summed. Only the first kDamageWarnings
// places get a warning of their own; decodeNextFrame sums up the rest once decoding ends.
void FlacInput::noteLostAudio(int64_t from, int64_t to, uint64_t byte)
{
    Decoder& d = *decoder_;
    ++d.damagedPlaces;
    d.lostSampleFrames += to - from;
    if (d.damagedPlaces > kDamageWarnings) return;
    const std::string reason = d.lastError.empty() ? "no frame" : d.lastError;
    d.warnings.push_back(name_ + ": FLAC audio from " + SampleFrameAt(from, d.sampleRate) + " does not decode (" +
                         reason + ", before byte " + std::to_string(byte) + "): " +
                         Counted(to - from, "sample frame") + " (" +
                         Seconds(static_cast<double>(to - from) / d.sampleRate, 3) +
                         ") of silence stand in its place, so the audio after it keeps its position");
}

// Runs libFLAC one step at a time until a frame gives new samples for pending. Along the way it
// handles gaps, frame numbers too far ahead, lost frames and repeated samples, and it returns
// false only at the end.
bool FlacInput::decodeNextFrame()
{
    Decoder& d = *decoder_;
    while (!d.ended) {
        d.written = false;
        d.writes = 0;
        const bool ok = FLAC__stream_decoder_process_single(d.flac) != 0;
        if (!d.sourceError.empty())
            throw InputError(name_, "read error after " + std::to_string(d.position) + " sample frames (" +
                                        d.sourceError + ")");
        const FLAC__StreamDecoderState state = FLAC__stream_decoder_get_state(d.flac);
        if (!ok && state != FLAC__STREAM_DECODER_END_OF_STREAM)
            throw InputError(name_, std::string("the FLAC decoder stopped (") + FLAC__StreamDecoderStateString[state] +
                                        ") after " + std::to_string(d.position) + " sample frames");
        // A step with no frame written is one that read metadata, skipped damage or ignored a
        // frame of another layout.
        if (!d.written) {
            if (state == FLAC__STREAM_DECODER_END_OF_STREAM) d.ended = true;
            continue;
        }
        FLAC__uint64 frameEnd = 0;
        if (!FLAC__stream_decoder_get_decode_position(d.flac, &frameEnd)) frameEnd = d.bytesGiven;
        const int64_t length = static_cast<int64_t>(d.frame.size()) / d.channels;
        int64_t start = d.frameStart - d.numberShift;
        // This tests whether the bytes since the last frame could hold the frames the gap needs.
        // For example, with position 0, start 8192 and a block size of 4096, two frames are
        // needed: 15 bytes allow only 1, so the number is distrusted, while 20 bytes allow 2, so
        // the gap is kept.
        if (start > d.position) {
            const uint64_t between = frameEnd - std::min<uint64_t>(frameEnd, d.frameEndByte);
            const uint64_t blocksize = std::max<uint32_t>(d.maxBlocksize, 16);
            const uint64_t lostFrames = (static_cast<uint64_t>(start - d.position) + blocksize - 1) / blocksize;
            if (lostFrames > between / kMinFrameBytes) {
                d.warnings.push_back(name_ + ": a FLAC frame before byte " + std::to_string(frameEnd) + " says it starts at " +
                                     SampleFrameAt(start, d.sampleRate) + ", further on than the " +
                                     std::to_string(between) + " bytes since the audio before it can hold; it is read "
                                     "as following that audio directly");
                // The shift builds up and is subtracted from every later frame number, so frames
                // after this one line up with it.
                d.numberShift += start - d.position;
                start = d.position;
            }
        }
        // writes > 1 means libFLAC wrote its own fill frames before this one. If all bytes from
        // the last frame's end to this one's end are still kept, the frame is decoded again on its
        // own; on success it is handled as an ordinary gap below.
        if (d.writes > 1 && start > d.position && d.frameEndByte >= d.keptFrom && frameEnd <= d.keptFrom + d.kept.size()) {
            const std::span<const uint8_t> bytes(d.kept.data() + (d.frameEndByte - d.keptFrom),
                                                 static_cast<size_t>(frameEnd - d.frameEndByte));
            if (DecodeAlone(d.streamInfo, bytes, d.frameStart, d.frame)) d.writes = 1;
        }
        // Silence covers both the gap and the lost frame itself, and position moves past them with
        // nothing made pending.
        if (d.writes > 1 && start > d.position) {
            // libFLAC filled the gap with silent frames itself, and in doing so zeroed the
            // frame it had just decoded, which could not be decoded again: it is lost too.
            d.lastError.clear();
            d.frameEndByte = frameEnd;
            noteLostAudio(d.position, start + length, frameEnd);
            d.silenceOwed += start + length - d.position;
            d.position = start + length;
            continue;
        }
        if (start > d.position) {
            noteLostAudio(d.position, start, frameEnd);
            d.silenceOwed += start - d.position;
        }
        d.lastError.clear();
        d.frameEndByte = frameEnd;
        // Bytes up to this frame's end will not be decoded again, so kept is trimmed to begin
        // where the next frame starts.
        if (frameEnd > d.keptFrom) {
            const size_t drop = static_cast<size_t>(std::min<uint64_t>(frameEnd - d.keptFrom, d.kept.size()));
            d.kept.erase(d.kept.begin(), d.kept.begin() + static_cast<std::ptrdiff_t>(drop));
            d.keptFrom += drop;
        }
        // This counts the samples at the frame's start that were already read. For example, with
        // start 4096, length 4096 and position 6000, the first 1904 are left out; with position
        // 8192 the whole frame is skipped.
        const int64_t repeated = std::clamp<int64_t>(d.position - start, 0, length);
        if (repeated > 0)
            d.warnings.push_back(name_ + ": a FLAC frame before byte " + std::to_string(frameEnd) + " repeats " +
                                 Counted(repeated, "sample frame") + " already read at " +
                                 SampleFrameAt(start, d.sampleRate) + "; they are left out");
        if (repeated == length) continue;
        d.pending.assign(d.frame.begin() + static_cast<std::ptrdiff_t>(repeated * d.channels), d.frame.end());
        d.pendingAt = 0;
        d.position = start + length;
        return true;
    }
    // At the end, one warning sums up the damaged places beyond those named one by one.
    if (d.damagedPlaces > kDamageWarnings)
        d.warnings.push_back(name_ + ": " + std::to_string(d.damagedPlaces - kDamageWarnings) +
                             " more places of FLAC audio do not decode; " + Counted(d.lostSampleFrames, "sample frame") +
                             " in all are silence in their place");
    // The cap keeps a later call after the end from giving the summary again.
    d.damagedPlaces = std::min(d.damagedPlaces, kDamageWarnings);
    return false;
}

// Each pass fills from owed silence first, then pending samples, and only then decodes the next
// frame. Silence for a gap therefore comes out before the frame that follows it.
size_t FlacInput::read(std::span<int16_t> dst)
{
    Decoder& d = *decoder_;
    const size_t channels = static_cast<size_t>(d.channels);
    // Whole sample frames only: a tail of dst shorter than one frame is left untouched. A result
    // below `wanted` means the stream has ended.
    const size_t wanted = dst.size() / channels;
    size_t done = 0;
    while (done < wanted) {
        if (d.silenceOwed > 0) {
            const size_t n = static_cast<size_t>(std::min<int64_t>(d.silenceOwed, static_cast<int64_t>(wanted - done)));
            std::fill_n(dst.begin() + static_cast<std::ptrdiff_t>(done * channels), n * channels, int16_t{0});
            d.silenceOwed -= static_cast<int64_t>(n);
            done += n;
            continue;
        }
        if (d.pendingAt < d.pending.size()) {
            const size_t n = std::min(wanted - done, (d.pending.size() - d.pendingAt) / channels);
            std::copy_n(d.pending.begin() + static_cast<std::ptrdiff_t>(d.pendingAt), n * channels,
                        dst.begin() + static_cast<std::ptrdiff_t>(done * channels));
            d.pendingAt += n * channels;
            done += n;
            continue;
        }
        if (!decodeNextFrame()) break;
    }
    return done;
}
