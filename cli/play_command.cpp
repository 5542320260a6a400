// SPDX-License-Identifier: GPL-2.0-or-later
// `brelk play`: a carrier through the real filter, frame by frame, as the host plays it.
#include <vector>

#include "cli/io/audio_reader.h"
#include "cli/io/audio_writer.h"
#include "cli/command_support.h"
#include "cli/commands.h"
#include "cli/platform/errors.h"
#include "cli/carrier/frame_rate.h"
#include "cli/io/output_file.h"
#include "cli/platform/progress.h"
#include "cli/io/sliding_source.h"
#include "host/host_emulator.h"
#include "plugin/process_audio.h"

void RunPlay(const PlayOptions& options, std::ostream& out, std::ostream& log)
{
    // Both paths are checked before the input is opened, so a call that names the same file twice
    // fails before any reading or writing starts.
    CheckDistinct(options.input, options.output);
    AudioReader reader = AudioReader::Open(options.input);
    PrintWarnings(reader, log);
    AudioFormat format = reader.format();
    // The first reader stays at its start; a second reader is read to its end only to count the
    // sample frames, and only when the input can be opened again.
    if (!format.lengthKnown && reader.rereadable()) {
        // A video container tells its audio's length only once read.
        AudioReader counter = AudioReader::Open(options.input);
        format.sampleFrames = counter.readToEnd();
        format.lengthKnown = true;
    }
    // The host needs the total length up front to count and place its frames, so an input that
    // cannot be reread and gives no length is refused.
    if (!format.lengthKnown)
        throw UsageError(reader.name() + ": play needs the input's length beforehand, as the host knows its edit's; "
                                         "a stream from a pipe has none: save it to a file first");
    SlidingSource source(reader);
    // The host pulls samples through this callback from the same SlidingSource the loop below
    // reads, so both see one window of the input.
    HostEmulator host([&source](int64_t first, int32_t count, int16_t* dst) { source.fetch(first, count, dst); },
                      format.sampleFrames, format.sampleRate, options.fps);
    host.setSaving(options.saving);
    host.setDecodeWhileSaving(options.decodeWhileSaving);
    const int64_t frameCount = host.frameCount();
    const int32_t longest = host.frameLength(0);
    // Frame 0's length is taken as the longest frame; the warnings only inform, and the run goes
    // on either way.
    if (FrameRoom(longest) > kWorkBufferSampleFrames)
        log << "brelk: warning: at " << options.fps.numerator << "/" << options.fps.denominator << " fps a frame holds "
            << longest << " sample frames, more than the filter's working buffer takes; the filter hands such "
            << "frames back untouched\n";
    else if (!FilterPrimesAt(longest))
        log << "brelk: warning: at " << options.fps.numerator << "/" << options.fps.denominator << " fps a frame holds "
            << longest << " sample frames; the filter's buffer then has no room for the " << kLookbackSampleFrames
            << " earlier sample frames its decoder needs to prime, so the audio will differ from `brelk decode` "
            << "(it primes from " << FpsText(LowestPrimingFps(format.sampleRate)) << " fps up at " << format.sampleRate << " Hz)\n";

    OutputFile file(options.output);
    AudioWriter writer(file, format.sampleRate, 2, false, format.sampleFrames);
    Progress progress("play", frameCount);
    std::vector<int16_t> audio;
    for (int32_t f = 0; f < frameCount; ++f) {
        const int64_t start = host.frameStart(f);
        const int32_t length = host.frameLength(f);
        // The filter reads the frames before the current one; the rest can go.
        source.forgetBefore(start - 2 * kWorkBufferSampleFrames);
        // The buffer is interleaved stereo, so `length` sample frames take `length * 2` values;
        // zero-filling first leaves silence wherever nothing is fetched.
        audio.assign(static_cast<size_t>(length) * 2, 0);
        if (length > 0) source.fetch(start, length, audio.data());
        // The writer then takes the first `length * 2` values of `audio`, whatever the host's
        // frame call has left there.
        host.processFrame(f, audio);
        writer.write(std::span<const int16_t>(audio.data(), static_cast<size_t>(length) * 2));
        progress.update(f);
    }
    writer.finish();
    // The commit comes only after the writer has finished, so a throw anywhere earlier in the run
    // skips it.
    file.commit();
    // The label follows the two flags: without `saving` it is playback, and `decodeWhileSaving`
    // only matters while saving.
    const char* state = !options.saving ? "playing back"
                        : options.decodeWhileSaving ? "saving, decoding while saving" : "saving, carrier kept";
    out << "play: " << frameCount << " frames at " << options.fps.numerator << "/" << options.fps.denominator
        << " fps (" << state << ") of " << reader.name() << " -> " << file.name() << "\n";
}
