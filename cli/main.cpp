// brelk: makes, reads, decodes and plays QEB carrier audio with the module's own code.
#include <CLI/CLI.hpp>

#include <iostream>
#include <new>
#include <string>
#include <vector>

#include "cli/commands.h"
#include "cli/errors.h"
#include "cli/platform.h"

int main(int argc, char** argv)
{
    SetUpConsoleOutput();
    CLI::App app{"brelk: make, read, decode and play QEB carrier audio (AAC frames carried in PCM audio).\n"
                 "Exit codes: 0 success, 1 bad input, 2 bad usage."};
    app.name("brelk");
    app.require_subcommand(1);

    WrapOptions wrap;
    std::string wrapIn, wrapOut;
    CLI::App* wrapCmd = app.add_subcommand(
        "wrap", "Wrap an ADTS AAC stream into a carrier: block k at sample frame k x (samples per decoded frame), "
                "silence elsewhere; 16-bit stereo PCM (Wide16) or, with --narrow, 8-bit (Narrow8). The container "
                "follows OUT's extension: .flac, .w64, .rf64, else WAV.");
    wrapCmd->add_option("IN.aac", wrapIn, "ADTS AAC stream")->required();
    wrapCmd->add_option("OUT.wav", wrapOut, "carrier to write")->required();
    wrapCmd->add_flag("--narrow", wrap.narrow, "8-bit unsigned carrier, one stream byte per sample (Narrow8)");

    std::string extractIn, extractOut;
    CLI::App* extractCmd = app.add_subcommand(
        "extract", "Write every valid block's ADTS frame, in stream order, byte for byte: the AAC stream back.");
    extractCmd->add_option("IN.wav", extractIn, "carrier audio")->required();
    extractCmd->add_option("OUT.aac", extractOut, "ADTS AAC stream to write")->required();

    std::string decodeIn, decodeOut;
    CLI::App* decodeCmd = app.add_subcommand(
        "decode", "Decode the whole stream with one continuous decoder, each decoded frame laid at its block's "
                  "position: 16-bit stereo WAV of the input's rate and length.");
    decodeCmd->add_option("IN.wav", decodeIn, "carrier audio")->required();
    decodeCmd->add_option("OUT.wav", decodeOut, "decoded audio to write")->required();

    PlayOptions play;
    std::string playIn, playOut, fps;
    CLI::App* playCmd = app.add_subcommand(
        "play", "Give what the host would: the audio frame by frame through the filter's ProcessAudio in the host "
                "emulator. Audio without blocks passes through.");
    playCmd->add_option("IN.wav", playIn, "carrier audio")->required();
    playCmd->add_option("OUT.wav", playOut, "audio as the host receives it (16-bit stereo WAV)")->required();
    playCmd->add_option("--fps", fps, "video frame rate, N or N/D (e.g. 30000/1001)")->required();
    playCmd->add_flag("--saving", play.saving, "the host is saving its output (not playing back)");
    playCmd->add_flag("--decode-while-saving", play.decodeWhileSaving,
                      "tick the filter's check box: decode also while saving");

    std::string scanIn;
    bool scanJson = false;
    CLI::App* scanCmd = app.add_subcommand(
        "scan", "Report the carrier: mode, blocks found, valid and refused (size, end marker, checksum), the stream's "
                "rate, channels, profile, bitrate and duration, first and last block, gaps.");
    scanCmd->add_option("IN.wav", scanIn, "carrier audio")->required();
    scanCmd->add_flag("--json", scanJson, "report as JSON");

    // File names stay UTF-8 text until they become paths.
    const std::vector<std::string> args = Utf8Arguments(argc, argv);
    std::vector<const char*> argPointers;
    for (const std::string& a : args) argPointers.push_back(a.c_str());
    try {
        app.parse(static_cast<int>(argPointers.size()), argPointers.data());
    } catch (const CLI::ParseError& e) {
        const int code = app.exit(e);
        return code == 0 ? kExitSuccess : kExitBadUsage;
    }

    try {
        if (*wrapCmd) {
            wrap.input = PathFromUtf8(wrapIn);
            wrap.output = PathFromUtf8(wrapOut);
            RunWrap(wrap, std::cout, std::cerr);
        }
        if (*extractCmd) RunExtract(PathFromUtf8(extractIn), PathFromUtf8(extractOut), std::cout, std::cerr);
        if (*decodeCmd) RunDecode(PathFromUtf8(decodeIn), PathFromUtf8(decodeOut), std::cout, std::cerr);
        if (*playCmd) {
            play.input = PathFromUtf8(playIn);
            play.output = PathFromUtf8(playOut);
            play.fps = ParseFrameRate(fps);
            RunPlay(play, std::cout, std::cerr);
        }
        if (*scanCmd) RunScan(PathFromUtf8(scanIn), scanJson, std::cout, std::cerr);
    } catch (const UsageError& e) {
        std::cerr << "brelk: " << e.what() << "\n";
        return kExitBadUsage;
    } catch (const InputError& e) {
        std::cerr << "brelk: " << e.what() << "\n";
        return kExitBadInput;
    } catch (const std::bad_alloc&) {
        std::cerr << "brelk: out of memory\n";
        return kExitBadInput;
    } catch (const std::exception& e) {
        std::cerr << "brelk: " << e.what() << "\n";
        return kExitBadInput;
    }
    return kExitSuccess;
}
