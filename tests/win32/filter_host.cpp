// SPDX-License-Identifier: GPL-2.0-or-later
// A small host of our own for the built module: it loads the module the way a host
// program does (Brelk.auf with LoadLibrary on Windows, libBrelk.so with dlopen
// elsewhere), checks its entries and its filter table, runs ProcessAudio over the
// carrier audio listed in CASEDIR/cases.txt (make_cases) with its own host services,
// while playing back and while saving, calls ExtractDecode1QEB on single blocks, and
// writes what came back to OUTDIR. With REFDIR, every output is compared with the file
// of the same name there (the 32-bit Linux build's), allowing MAX_LSB (default 1) where
// two FAAD2 builds round differently; 0 demands the same samples.
//   filter_host MODULE CASEDIR OUTDIR [REFDIR [MAX_LSB]]
// Prints one line per check; exits 0 when all passed, 1 otherwise, 2 on bad usage.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#endif

#include "plugin/host_records.h"

namespace {

using Samples = std::vector<int16_t>;
using GetFilterTableFunction = const FilterTable*(BRELK_CDECL*)(void);
using ExtractFunction = int32_t(BRELK_STDCALL*)(const int16_t*, int32_t, int16_t*, uint32_t);

// Failed checks across the whole run; main turns the count into the exit status.
int failures = 0;

// Each check prints one line and execution continues, so a single run reports every failure rather
// than stopping at the first.
void Check(bool ok, const std::string& what)
{
    std::printf("%s: %s\n", ok ? "PASS" : "FAIL", what.c_str());
    if (!ok) ++failures;
}

// Reads raw 16-bit samples in the machine's byte order, dropping an odd trailing byte. Returns
// false only when the file cannot be opened, so an empty file gives true with no samples.
bool ReadSamples(const std::string& path, Samples& samples)
{
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    std::ostringstream bytes;
    bytes << in.rdbuf();
    const std::string data = bytes.str();
    samples.assign(data.size() / 2, 0);
    if (!samples.empty()) std::memcpy(samples.data(), data.data(), samples.size() * 2);  // an empty output has no data()
    return true;
}

bool WriteSamples(const std::string& path, const Samples& samples)
{
    std::ofstream out(path, std::ios::binary);
    // False when the file could not be opened or the write failed; samples go out in the machine's
    // byte order, matching ReadSamples.
    out.write(reinterpret_cast<const char*>(samples.data()), static_cast<std::streamsize>(samples.size() * 2));
    return static_cast<bool>(out);
}

// ---- loading ---------------------------------------------------------------------

struct Module {
    // Both entries stay null until LoadModule finds them.
    GetFilterTableFunction getFilterTable = nullptr;
    ExtractFunction extract = nullptr;
};

// On Windows the entries are taken by ordinal and cross-checked against their names; elsewhere
// they are looked up by symbol name. Returns true when both entries were found, even if other
// export checks failed.
bool LoadModule(const char* path, Module& module)
{
#if defined(_WIN32)
    HMODULE handle = LoadLibraryA(path);
    Check(handle != nullptr, std::string("LoadLibrary(\"") + path + "\")");
    if (handle == nullptr) {
        std::printf("GetLastError=%lu\n", GetLastError());
        return false;
    }
    // Ordinals 1 and 3 must resolve to the same addresses as the names, while ordinals 2 and 4
    // must be absent.
    FARPROC byOrdinal1 = GetProcAddress(handle, MAKEINTRESOURCEA(1));
    FARPROC byOrdinal3 = GetProcAddress(handle, MAKEINTRESOURCEA(3));
    FARPROC byName1 = GetProcAddress(handle, "GetFilterTable");
    FARPROC byName3 = GetProcAddress(handle, "ExtractDecode1QEB");
    Check(byOrdinal1 != nullptr && byOrdinal1 == byName1, "ordinal 1 is GetFilterTable");
    Check(byOrdinal3 != nullptr && byOrdinal3 == byName3, "ordinal 3 is ExtractDecode1QEB");
    Check(byOrdinal1 != byOrdinal3, "ordinals 1 and 3 are different entries");
    Check(GetProcAddress(handle, MAKEINTRESOURCEA(2)) == nullptr, "ordinal 2 is vacant");
    Check(GetProcAddress(handle, MAKEINTRESOURCEA(4)) == nullptr, "no ordinal 4");
    // Decorated stdcall names and internal functions must not be reachable by name.
    for (const char* hidden : {"ExtractDecode1QEB@16", "_ExtractDecode1QEB@16", "ProcessAudio", "DllMain",
                               "_GetFilterTable"})
        Check(GetProcAddress(handle, hidden) == nullptr, std::string("\"") + hidden + "\" is not exported");
    // FARPROC is converted through void* to reach the differently typed function pointers.
    module.getFilterTable = reinterpret_cast<GetFilterTableFunction>(reinterpret_cast<void*>(byOrdinal1));
    module.extract = reinterpret_cast<ExtractFunction>(reinterpret_cast<void*>(byOrdinal3));
#else
    // RTLD_NOW makes an unresolved symbol fail the load here instead of at its first call.
    void* handle = dlopen(path, RTLD_NOW | RTLD_LOCAL);
    Check(handle != nullptr, std::string("dlopen(\"") + path + "\")");
    if (handle == nullptr) {
        std::printf("%s\n", dlerror());
        return false;
    }
    module.getFilterTable = reinterpret_cast<GetFilterTableFunction>(dlsym(handle, "GetFilterTable"));
    module.extract = reinterpret_cast<ExtractFunction>(dlsym(handle, "ExtractDecode1QEB"));
    Check(module.getFilterTable != nullptr, "GetFilterTable is exported");
    Check(module.extract != nullptr, "ExtractDecode1QEB is exported");
    Check(dlsym(handle, "ProcessAudio") == nullptr, "ProcessAudio is not exported");
#endif
    return module.getFilterTable != nullptr && module.extract != nullptr;
}

// ---- the filter table ------------------------------------------------------------

// "保存時もデコードする" in code page 932.
const char kLabelCp932[] = "\x95\xDB\x91\xB6\x8E\x9E\x82\xE0\x83\x66\x83\x52\x81\x5B\x83\x68\x82\xB7\x82\xE9";

// memcpy reads a 32-bit field at any byte offset without alignment or aliasing concerns; offsets
// only match the host's layout when pointers are 4 bytes.
uint32_t FieldAt(const FilterTable* table, int offset)
{
    uint32_t value;
    std::memcpy(&value, reinterpret_cast<const unsigned char*>(table) + offset, sizeof value);
    return value;
}

void CheckFilterTable(const Module& module)
{
    const FilterTable* table = module.getFilterTable();
    Check(table != nullptr, "GetFilterTable returns a table");
    if (table == nullptr) return;
    // The table must be one persistent object, not rebuilt per call.
    Check(module.getFilterTable() == table, "GetFilterTable returns the same table every time");
    Check(static_cast<uint32_t>(table->flags) == 0x00240800u, "flags 0x00240800");
    Check(table->name != nullptr && std::strcmp(table->name, "Brelk") == 0, "name \"Brelk\"");
    Check(table->information != nullptr && std::strcmp(table->information, "Brelk by Tavo") == 0,
          "information \"Brelk by Tavo\"");
    Check(table->checkCount == 1, "checkCount 1");
    Check(table->checkLabels != nullptr && table->checkLabels[0] != nullptr &&
              std::strcmp(table->checkLabels[0], kLabelCp932) == 0,
          "check box label is the CP932 text of \"decode also while saving\"");
    Check(table->checkDefaults != nullptr && table->checkDefaults[0] == 0, "check box initially clear");
    Check(table->processFunction != nullptr, "processFunction set");
    // checkStates and hostServices are filled in by the host (RunFilter sets them on a copy), so
    // the module's own table must leave them null.
    Check(table->checkStates == nullptr && table->hostServices == nullptr, "host-filled fields are null");
    // The offsets assume 4-byte pointers, so the raw layout is checked only in 32-bit builds.
    if (sizeof(void*) == 4) {
        // The host's view: 35 32-bit fields at fixed offsets, everything unlisted zero.
        const auto address = [](const void* p) { return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(p)); };
        Check(FieldAt(table, 0) == 0x00240800u, "offset 0: flags");
        Check(FieldAt(table, 12) == address(table->name), "offset 12: name");
        Check(FieldAt(table, 36) == 1, "offset 36: checkCount");
        Check(FieldAt(table, 40) == address(table->checkLabels), "offset 40: checkLabels");
        Check(FieldAt(table, 44) == address(table->checkDefaults), "offset 44: checkDefaults");
        Check(FieldAt(table, 48) == address(reinterpret_cast<const void*>(table->processFunction)),
              "offset 48: processFunction");
        Check(FieldAt(table, 84) == address(table->information), "offset 84: information");
        // Following the pointer stored at offset 12 shows that a host reading by offset reaches
        // the same string.
        const char* name = reinterpret_cast<const char*>(static_cast<uintptr_t>(FieldAt(table, 12)));
        Check(std::strcmp(name, "Brelk") == 0, "name read through offset 12");
        int nonzero = 0;
        // 35 fields of 4 bytes span 140 bytes; the listed offsets are 0, 12, 36 through 48 and 84,
        // and every other word must read zero.
        for (int offset = 0; offset < 140; offset += 4) {
            const bool listed = offset == 0 || offset == 12 || (offset >= 36 && offset <= 48) || offset == 84;
            if (!listed && FieldAt(table, offset) != 0) ++nonzero;
        }
        Check(nonzero == 0, "every unlisted field of the 140 bytes is zero");
    }
}

// ---- measured calls (32-bit x86) ----------------------------------------------------

#if defined(__i386__)
struct MeasuredCall {
    // Field order is fixed: the assembly reads the function at offset 0 and args at 4 to 16, and
    // writes espBefore at 20, espAfter at 24 and result at 28, so reordering breaks CallMeasured.
    const void* function;
    uint32_t args[4];
    uint32_t espBefore;
    uint32_t espAfter;
    uint32_t result;
};

// Pushes four arguments, calls, and records ESP before the pushes and after the
// return; ESP is then restored whatever the callee did. A callee that pops its
// arguments (stdcall, 16 bytes) leaves a difference of 0, one that does not leaves 16.
void CallMeasured(MeasuredCall* call)
{
    // The arguments are pushed last to first so args[0] ends up nearest the return address, as a
    // first C argument. EBX carries the record because both conventions preserve it across the
    // call; EAX, ECX and EDX are declared clobbered since the callee may change them.
    __asm__ volatile(
        "movl %%esp, 20(%%ebx)\n\t"
        "pushl 16(%%ebx)\n\t"
        "pushl 12(%%ebx)\n\t"
        "pushl 8(%%ebx)\n\t"
        "pushl 4(%%ebx)\n\t"
        "call *(%%ebx)\n\t"
        "movl %%esp, 24(%%ebx)\n\t"
        "movl %%eax, 28(%%ebx)\n\t"
        "movl 20(%%ebx), %%esp\n\t"
        :
        : "b"(call)
        : "eax", "ecx", "edx", "memory", "cc");
}

// Pointers fit in 32 bits only on i386, the only build that compiles this.
uint32_t Arg(const void* pointer) { return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(pointer)); }
#endif

// ---- the host ----------------------------------------------------------------------

struct Edit {
    const Samples* carrier;  // interleaved stereo
    int64_t sampleFrames;
    int64_t sampleRate;
    int64_t fpsNumerator;
    int64_t fpsDenominator;
    bool saving;
    // readCalls and saveCalls count host callbacks during one RunFilter, which resets them.
    int32_t readCalls;
    int32_t saveCalls;

    // Example at 48000 Hz and 30000/1001 fps: frame 1 starts at 48048000 / 30000 = 1601
    // (truncated) and frame 2 at 3203, so frame 1 is 1602 sample frames long. Clamping to
    // sampleFrames makes the last frame short and gives any later frame length 0.
    int64_t FrameStart(int64_t frame) const
    {
        const int64_t start = frame * sampleRate * fpsDenominator / fpsNumerator;
        return start < sampleFrames ? start : sampleFrames;
    }
    int32_t FrameLength(int64_t frame) const { return static_cast<int32_t>(FrameStart(frame + 1) - FrameStart(frame)); }
    // Counts frames until one starts at or past the end; 1601 sample frames at the example rate
    // give one frame.
    int32_t FrameCount() const
    {
        int32_t frames = 0;
        while (FrameStart(frames) < sampleFrames) ++frames;
        return frames;
    }
};

// Host service for the filter: copies the frame's audio (4 bytes per stereo sample frame) and
// returns its length in sample frames, or returns 0 without touching the buffer for a frame out of
// range. Every call is counted, refused ones included.
int32_t BRELK_CDECL ReadFrameAudio(void* editHandle, int32_t frame, void* buffer)
{
    Edit* edit = static_cast<Edit*>(editHandle);
    ++edit->readCalls;
    if (frame < 0 || frame >= edit->FrameCount()) return 0;
    const int32_t length = edit->FrameLength(frame);
    std::memcpy(buffer, edit->carrier->data() + 2 * edit->FrameStart(frame), static_cast<size_t>(length) * 4);
    return length;
}

// Counted so that a case can check the filter asks once per frame.
int32_t BRELK_CDECL SaveInProgress(void* editHandle)
{
    Edit* edit = static_cast<Edit*>(editHandle);
    ++edit->saveCalls;
    return edit->saving ? 1 : 0;
}

// Runs the filter over every frame of the edit, as the host does, and returns the edit
// as the host receives it. The host's buffer holds the frame's own audio on entry.
Samples RunFilter(const std::string& name, const FilterTable* table, Edit& edit, bool saving, bool decodeWhileSaving)
{
    // The single check box's state, as the host would hand it over.
    int32_t checkStates[1] = {decodeWhileSaving ? 1 : 0};
    HostServices services{};
    services.readFrameAudio = ReadFrameAudio;
    services.saveInProgress = SaveInProgress;
    // The filter runs on a copy, so the module's own table keeps null host fields and the same
    // record can be filled differently for each run.
    FilterRecord record = *table;
    record.checkStates = checkStates;
    record.hostServices = &services;
    edit.saving = saving;
    edit.readCalls = 0;
    edit.saveCalls = 0;

    Samples result(edit.carrier->size(), 0);
    const int32_t frames = edit.FrameCount();
    int wrongResults = 0;
    int unbalancedCalls = 0;
    for (int32_t f = 0; f < frames; ++f) {
        const int64_t start = edit.FrameStart(f);
        const int32_t length = edit.FrameLength(f);
        const auto first = static_cast<std::ptrdiff_t>(2 * start);
        // A fresh copy per frame keeps the filter's overwrite of the buffer from changing the
        // carrier that ReadFrameAudio serves for later frames.
        Samples audio(edit.carrier->begin() + first, edit.carrier->begin() + first + 2 * length);
        ProcessInfo info{};
        info.currentFrame = f;
        info.frameCount = frames;
        info.audioBuffer = audio.data();
        info.audioSampleCount = length;
        info.editHandle = &edit;
#if defined(__i386__)
        // The host calls the process function cdecl: it must leave its arguments.
        MeasuredCall call = {reinterpret_cast<const void*>(record.processFunction), {Arg(&record), Arg(&info), 0, 0}, 0, 0, 0};
        CallMeasured(&call);
        const int32_t r = static_cast<int32_t>(call.result);
        if (call.espBefore - call.espAfter != 16) ++unbalancedCalls;
#else
        const int32_t r = record.processFunction(&record, &info);
#endif
        // The filter must report success (1) for every frame; failures are tallied and checked
        // once per run.
        if (r != 1) ++wrongResults;
        std::copy(audio.begin(), audio.end(), result.begin() + first);
    }
    const std::string run = name + (saving ? (decodeWhileSaving ? " saving, box ticked" : " saving, box clear") : " playback");
    Check(wrongResults == 0, run + ": ProcessAudio returns 1 for every frame");
    Check(unbalancedCalls == 0, run + ": ProcessAudio leaves its arguments to the caller (cdecl)");
    return result;
}

struct Output {
    std::string file;
};
std::vector<Output> outputs;

void Emit(const std::string& outDir, const std::string& file, const Samples& samples)
{
    Check(WriteSamples(outDir + "/" + file, samples), "wrote " + file);
    outputs.push_back({file});
}

void RunFilterCase(const FilterTable* table, const std::string& caseDir, const std::string& outDir,
                   const std::string& name, int64_t sampleRate, int64_t fpsNumerator, int64_t fpsDenominator,
                   bool decodes)
{
    Samples carrier;
    Check(ReadSamples(caseDir + "/" + name + ".carrier.s16", carrier) && !carrier.empty(), name + ": carrier read");
    if (carrier.empty()) return;
    // Sample frames are half the interleaved samples; saving and the counters are set by each
    // RunFilter.
    Edit edit{&carrier, static_cast<int64_t>(carrier.size() / 2), sampleRate, fpsNumerator, fpsDenominator, false, 0, 0};
    const int32_t frames = edit.FrameCount();

    // Three runs in order: playback, saving with the box clear, saving with the box ticked; each
    // RunFilter resets the counters, so the checks after a run see only that run.
    const Samples played = RunFilter(name, table, edit, false, false);
    // At least one read per frame means playback fetches audio through the host rather than using
    // only the buffer it was handed.
    Check(edit.readCalls >= frames, name + ": playback reads the frames' audio from the host");
    Check(played != carrier, name + ": playback replaces the carrier");
    size_t nonzero = 0;
    for (int16_t v : played) nonzero += v != 0;
    // A decoding case must leave more than half the samples nonzero; a case expected to fail must
    // output pure silence.
    if (decodes)
        Check(nonzero > played.size() / 2, name + ": playback gives decoded audio (" + std::to_string(nonzero) +
                                               " of " + std::to_string(played.size()) + " samples nonzero)");
    else
        Check(nonzero == 0, name + ": the decoder refuses every frame, playback is silence");
    Emit(outDir, name + ".play.s16", played);

    const Samples savedClear = RunFilter(name, table, edit, true, false);
    Check(savedClear == carrier, name + ": saving with the box clear leaves the audio untouched");
    Check(edit.readCalls == 0, name + ": saving with the box clear never calls ReadFrameAudio");
    // Exactly one SaveInProgress call per frame, since the counter was reset for this run.
    Check(edit.saveCalls == frames, name + ": SaveInProgress asked once per frame");

    const Samples savedTicked = RunFilter(name, table, edit, true, true);
    // The ticked save must match playback sample for sample, so decoding does not depend on
    // whether the host is saving.
    Check(savedTicked == played, name + ": saving with the box ticked decodes as playback does");
    Emit(outDir, name + ".save.s16", savedTicked);
}

void RunExtractCase(const Module& module, const std::string& caseDir, const std::string& outDir,
                    const std::string& name, uint32_t narrow, bool decodes)
{
    Samples input;
    Check(ReadSamples(caseDir + "/" + name + ".block.s16", input) && !input.empty(), name + ": block read");
    // Every slot starts at a sentinel, so any slot past the returned count that no longer holds it
    // was written by the call.
    constexpr int16_t kUnwritten = 0x5A5A;
    Samples out(16384, kUnwritten);
    const int32_t count = static_cast<int32_t>(input.size());
#if defined(__i386__)
    // A stdcall callee pops its four 4-byte arguments, so ESP must come back exactly to espBefore.
    MeasuredCall call = {reinterpret_cast<const void*>(module.extract),
                         {Arg(input.data()), static_cast<uint32_t>(count), Arg(out.data()), narrow}, 0, 0, 0};
    CallMeasured(&call);
    const int32_t written = static_cast<int32_t>(call.result);
    Check(call.espBefore == call.espAfter, name + ": ExtractDecode1QEB pops its 16 bytes (stdcall)");
#else
    const int32_t written = module.extract(input.data(), count, out.data(), narrow);
#endif
    std::printf("%s: ExtractDecode1QEB returned %d\n", name.c_str(), written);
    if (decodes)
        Check(written > 0 && written <= 16384, name + ": one block decodes");
    else
        Check(written == 0, name + ": nothing decodes");
    // A result outside 1 to 16384 is treated as 0, so the scan and the emitted file stay inside
    // the buffer.
    const int32_t kept = written > 0 && written <= 16384 ? written : 0;
    bool restUnwritten = true;
    for (size_t i = static_cast<size_t>(kept); i < out.size(); ++i) restUnwritten = restUnwritten && out[i] == kUnwritten;
    Check(restUnwritten, name + ": nothing written beyond the returned count");
    Emit(outDir, name + ".extract.s16", Samples(out.begin(), out.begin() + kept));
}

// Compares each emitted file with the one of the same name in refDir: a missing reference fails
// and is skipped, and a length mismatch fails but the common prefix is still compared.
void CompareWithReference(const std::string& outDir, const std::string& refDir, int maxLsb)
{
    size_t total = 0;
    size_t differing = 0;
    size_t beyond = 0;
    for (const Output& output : outputs) {
        Samples ours;
        Samples reference;
        // Our output is read back from disk, so what gets compared is what was actually written.
        ReadSamples(outDir + "/" + output.file, ours);
        if (!ReadSamples(refDir + "/" + output.file, reference)) {
            Check(false, output.file + ": reference present");
            continue;
        }
        Check(ours.size() == reference.size(), output.file + ": as long as the reference (" +
                                                   std::to_string(ours.size()) + " vs " +
                                                   std::to_string(reference.size()) + " samples)");
        size_t differ = 0;
        size_t more = 0;
        const size_t n = ours.size() < reference.size() ? ours.size() : reference.size();
        for (size_t i = 0; i < n; ++i) {
            const int d = std::abs(static_cast<int>(ours[i]) - static_cast<int>(reference[i]));
            differ += d != 0;
            // maxLsb 0 counts every difference as beyond the allowance, so it demands identical
            // samples.
            more += d > maxLsb;
        }
        Check(more == 0, output.file + ": equals the reference within " + std::to_string(maxLsb) + " LSB (" +
                             std::to_string(n) + " samples, " + std::to_string(differ) + " differ, " +
                             std::to_string(more) + " by more)");
        total += n;
        differing += differ;
        beyond += more;
    }
    std::printf("COMPARED %zu samples with the reference: %zu differ, %zu by more than %d LSB\n", total, differing,
                beyond, maxLsb);
}

}  // namespace

int main(int argc, char** argv)
{
    // Allows a one-LSB difference unless a fifth argument says otherwise.
    int maxLsb = 1;
    if (argc == 6) {
        char* end = nullptr;
        const long parsed = std::strtol(argv[5], &end, 10);
        // The whole argument must be a decimal number from 0 to 65535; anything else becomes -1,
        // which the usage check then rejects.
        maxLsb = *argv[5] != '\0' && *end == '\0' && parsed >= 0 && parsed <= 65535 ? static_cast<int>(parsed) : -1;
    }
    if (argc < 4 || argc > 6 || maxLsb < 0) {
        std::fprintf(stderr, "usage: filter_host MODULE CASEDIR OUTDIR [REFDIR [MAX_LSB]]\n");
        return 2;
    }
    const std::string caseDir = argv[2];
    const std::string outDir = argv[3];
    std::error_code ignored;
    // Errors are ignored here; an unusable OUTDIR shows up as failed "wrote" checks.
    std::filesystem::create_directories(outDir, ignored);
    Module module;
    // Without both entries nothing else can be tested, so the run ends with status 1.
    if (!LoadModule(argv[1], module)) return 1;
    CheckFilterTable(module);
    const FilterTable* table = module.getFilterTable();

    std::ifstream list(caseDir + "/cases.txt");
    Check(static_cast<bool>(list), "cases.txt read");
    std::string line;
    int cases = 0;
    // Each line is "filter NAME RATE NUM DEN EXPECT" or "extract NAME NARROW EXPECT"; lines of any
    // other kind are skipped.
    while (std::getline(list, line)) {
        std::istringstream fields(line);
        std::string kind;
        std::string name;
        fields >> kind >> name;
        // Filter cases need a table with a process function and are otherwise skipped uncounted;
        // any EXPECT word but "silent" means the case decodes.
        if (kind == "filter" && table != nullptr && table->processFunction != nullptr) {
            int64_t rate = 0, numerator = 0, denominator = 0;
            std::string expect;
            fields >> rate >> numerator >> denominator >> expect;
            RunFilterCase(table, caseDir, outDir, name, rate, numerator, denominator, expect != "silent");
            ++cases;
        } else if (kind == "extract") {
            uint32_t narrow = 0;
            std::string expect;
            fields >> narrow >> expect;
            // An extract case expects decoding only when its word is exactly "decodes".
            RunExtractCase(module, caseDir, outDir, name, narrow, expect == "decodes");
            ++cases;
        }
    }
    // Fewer than two cases means the case list was missing or mostly unusable.
    Check(cases >= 2, "ran " + std::to_string(cases) + " cases");
    // A fourth argument names REFDIR, enabling the comparison with reference outputs.
    if (argc >= 5) CompareWithReference(outDir, argv[4], maxLsb);
    std::printf("%s (%d failed)\n", failures == 0 ? "ALL CHECKS PASSED" : "SOME CHECKS FAILED", failures);
    return failures == 0 ? 0 : 1;
}
