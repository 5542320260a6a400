#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-2.0-or-later
"""brelk.exe under Windows against the Linux tool, on files with Japanese names in a folder
whose name has a space. Where the host has ffmpeg, also
recordings: `wrap` from an MP4 and an MPEG-TS (its audio starting before the video) and
`mux` of a saved AVI to MP4, each output byte for byte as the Linux tool's.

    tool_case.py prepare STAGE EXPECTED brelk.exe run_commands.exe LINUX_BRELK INPUT.aac
        STAGE: what goes into the VM (the programs, the input, the command list);
        EXPECTED: what the Linux tool makes of the same input, kept outside the VM.
    tool_case.py check STAGE EXPECTED LINUX_BRELK
        after the run: every command's exit code and output, the files it wrote (the FLAC
        carrier made under Windows read back by the Linux tool).
"""
import os
import shutil
import struct
import subprocess
import sys

from checks import check, summary

FOLDER = "音声 files"
STEM = "素材 01"
# label, brelk arguments (file names inside FOLDER), expected exit code
COMMANDS = [
    ("wrap", ["wrap", STEM + ".aac", STEM + ".wav"], 0),
    ("wrapflac", ["wrap", STEM + ".aac", STEM + ".flac"], 0),
    ("wrapnarrow", ["wrap", STEM + ".aac", STEM + " 8bit.wav", "--narrow"], 0),
    ("extractnarrow", ["extract", STEM + " 8bit.wav", STEM + " 8bit 戻し.aac"], 0),
    ("scan", ["scan", STEM + ".wav"], 0),
    ("scanjson", ["scan", STEM + ".wav", "--json"], 0),
    ("extract", ["extract", STEM + ".wav", STEM + " 戻し.aac"], 0),
    ("decode", ["decode", STEM + ".wav", STEM + " デコード.wav"], 0),
    ("decodeflac", ["decode", STEM + ".flac", STEM + " flac デコード.wav"], 0),
    ("play", ["play", STEM + ".wav", STEM + " 再生.wav", "--fps", "30000/1001"], 0),
    ("refuse", ["decode", STEM + ".wav", STEM + " 置換.wav"], 3),  # an existing file, no -y
    ("replace", ["decode", STEM + ".wav", STEM + " 置換.wav", "-y"], 0),
    ("same", ["decode", STEM + ".wav", STEM + ".wav", "-y"], 2),
    ("missing", ["scan", "無い.wav"], 1),
    ("help", ["decode", "--help"], 0),
]
# Recordings, made with ffmpeg when the run is prepared: an MP4 (H.264, AAC with ffmpeg's
# edit list), an MPEG-TS whose audio starts 0.457 s before its video, and a host's save of
# the MP4's carrier with its video (MPEG-4 Part 2 and 16-bit PCM in an AVI).
RECORDING = "収録 01"
BROADCAST = "放送 01"
SAVED = "保存 01"
RECORDING_COMMANDS = [
    ("wrapmp4", ["wrap", RECORDING + ".mp4", RECORDING + " キャリア.wav"], 0),
    ("wrapts", ["wrap", BROADCAST + ".ts", BROADCAST + " キャリア.wav"], 0),
    ("mux", ["mux", SAVED + ".avi", SAVED + " 完成.mp4"], 0),
]
RECORDING_OUTPUTS = {"wrapmp4": RECORDING + " キャリア.wav", "wrapts": BROADCAST + " キャリア.wav",
                     "mux": SAVED + " 完成.mp4"}
# Files dropped on brelk.exe, passed as Explorer passes them (full path, run_commands.exe
# puts the current folder in place of <cwd>): label, the file in FOLDER, exit code, the file
# the drop makes, and the Linux command's output it must equal byte for byte (run before).
DROPS = [
    ("dropaac", STEM + ".aac", 0, STEM + ".carrier.wav", STEM + ".wav"),
    ("dropaac2", STEM + ".aac", 0, STEM + ".carrier (2).wav", STEM + ".wav"),
    ("dropwav", STEM + ".wav", 0, STEM + " (2).aac", STEM + ".aac"),  # NAME.aac is the input itself
    ("dropflac", STEM + ".flac", 0, STEM + " (3).aac", STEM + ".aac"),
    ("dropplain", STEM + " 置換.wav", 2, None, None),  # decoded audio: no blocks
]
RECORDING_DROPS = [
    ("dropmp4", RECORDING + ".mp4", 0, RECORDING + ".carrier.wav", RECORDING + " キャリア.wav"),
    ("dropts", BROADCAST + ".ts", 0, BROADCAST + ".carrier.wav", BROADCAST + " キャリア.wav"),
    ("dropavi", SAVED + ".avi", 0, SAVED + ".mp4", SAVED + " 完成.mp4"),
    ("dropavi2", SAVED + ".avi", 0, SAVED + " (2).mp4", SAVED + " 完成.mp4"),
]
DROP_STEPS = {".aac": "wrap", ".mp4": "wrap", ".ts": "wrap", ".avi": "mux", ".wav": "extract", ".flac": "extract"}
RECORDINGS_MARK = "recordings.txt"  # in STAGE and EXPECTED when the recordings were prepared
FILE_ARGS = {"wrapmp4": [1, 2], "wrapts": [1, 2], "mux": [1, 2],
             "wrap": [1, 2], "wrapflac": [1, 2], "wrapnarrow": [1, 2], "extractnarrow": [1, 2], "scan": [1], "scanjson": [1], "extract": [1, 2],
             "decode": [1, 2], "decodeflac": [1, 2], "play": [1, 2], "refuse": [1, 2], "replace": [1, 2], "same": [1, 2],
             "missing": [1], "help": []}

def with_folder(label, args, sep):
    return [FOLDER + sep + a if i in FILE_ARGS[label] else a for i, a in enumerate(args)]


def ffmpeg(*args):
    subprocess.run(["ffmpeg", "-nostdin", "-v", "error", "-y"] + list(args), check=True)


def make_recordings(folders, linux_brelk, scratch):
    """Writes the recordings into each of `folders`; returns why not, or None."""
    try:
        if subprocess.run(["ffmpeg", "-version"], capture_output=True).returncode != 0:
            return "no ffmpeg"
    except OSError:
        return "no ffmpeg"
    os.makedirs(scratch)
    flashes = "color=black:s=160x90:r=30000/1001:d=2,format=yuv420p,drawbox=w=iw:h=ih:color=white:t=fill:enable='eq(n\\,20)'"
    tone = "sine=frequency=1000:sample_rate=48000:duration=2.6"
    mp4, ts, avi = (os.path.join(scratch, n) for n in ("rec.mp4", "rec.ts", "saved.avi"))
    ffmpeg("-f", "lavfi", "-i", flashes, "-f", "lavfi", "-i", tone, "-ac", "2", "-t", "2", "-c:v", "libx264", "-preset",
           "veryfast", "-c:a", "aac", "-aac_pns", "0", mp4)
    ffmpeg("-f", "lavfi", "-i", flashes, "-itsoffset", "-0.457", "-f", "lavfi", "-i", tone, "-ac", "2", "-map", "0:v",
           "-map", "1:a", "-c:v", "mpeg2video", "-c:a", "aac", "-aac_pns", "0", ts)
    carrier = os.path.join(scratch, "carrier.wav")
    subprocess.run([linux_brelk, "wrap", mp4, carrier, "-q"], check=True)
    fmt, samples = wav_samples(carrier)
    raw = os.path.join(scratch, "carrier.s16")
    with open(raw, "wb") as f:
        f.write(struct.pack("<%dh" % len(samples), *samples))
    # The carrier as raw PCM: ffmpeg would look for compressed audio inside a WAV.
    ffmpeg("-i", mp4, "-f", "s16le", "-ar", str(fmt[2]), "-ac", "2", "-i", raw, "-map", "0:v", "-map", "1:a", "-c:v",
           "mpeg4", "-q:v", "5", "-c:a", "pcm_s16le", avi)
    for folder in folders:
        shutil.copy(mp4, os.path.join(folder, RECORDING + ".mp4"))
        shutil.copy(ts, os.path.join(folder, BROADCAST + ".ts"))
        shutil.copy(avi, os.path.join(folder, SAVED + ".avi"))
    return None


def commands(root):
    return COMMANDS + (RECORDING_COMMANDS if os.path.exists(os.path.join(root, RECORDINGS_MARK)) else [])


def drops(root):
    return DROPS + (RECORDING_DROPS if os.path.exists(os.path.join(root, RECORDINGS_MARK)) else [])


def prepare(stage, expected, brelk_exe, launcher, linux_brelk, aac):
    for d in (stage, expected):
        shutil.rmtree(d, ignore_errors=True)
    os.makedirs(os.path.join(stage, FOLDER))
    os.makedirs(os.path.join(expected, FOLDER))
    shutil.copy(brelk_exe, os.path.join(stage, "brelk.exe"))
    shutil.copy(launcher, os.path.join(stage, "run_commands.exe"))
    for root in (stage, expected):
        shutil.copy(aac, os.path.join(root, FOLDER, STEM + ".aac"))
        with open(os.path.join(root, FOLDER, STEM + " 置換.wav"), "wb") as f:
            f.write(b"an older file, to be replaced")
    scratch = expected + "-recordings"
    shutil.rmtree(scratch, ignore_errors=True)
    why_not = make_recordings([os.path.join(stage, FOLDER), os.path.join(expected, FOLDER)], linux_brelk, scratch)
    shutil.rmtree(scratch, ignore_errors=True)
    if why_not:
        print("NOTE: recordings (wrap from MP4 and MPEG-TS, mux) not checked: " + why_not)
    else:
        for root in (stage, expected):
            with open(os.path.join(root, RECORDINGS_MARK), "w") as f:
                f.write("wrap from MP4 and MPEG-TS, mux to MP4\n")
    with open(os.path.join(stage, "commands.txt"), "w", encoding="utf-8", newline="\r\n") as f:
        for label, args, _ in commands(stage):
            f.write("\t".join([label, "brelk.exe"] + with_folder(label, args, "\\")) + "\n")
        for label, name, _, _, _ in drops(stage):
            f.write("\t".join([label, "brelk.exe", "<cwd>\\" + FOLDER + "\\" + name]) + "\n")
    for label, args, _ in commands(expected):
        run = subprocess.run([os.path.abspath(linux_brelk)] + with_folder(label, args, "/"), cwd=expected, capture_output=True)
        for suffix, data in (("out", run.stdout), ("err", run.stderr)):
            with open(os.path.join(expected, label + "." + suffix), "wb") as f:
                f.write(data)
        with open(os.path.join(expected, label + ".rc"), "w") as f:
            f.write("%d\n" % run.returncode)
    return 0


def read(path):
    with open(path, "rb") as f:
        return f.read()


def wav_samples(path):
    """(header fields, 16-bit samples) of a canonical PCM WAV."""
    data = read(path)
    if data[:4] != b"RIFF" or data[8:12] != b"WAVE":
        raise ValueError(path + ": not a WAV file")
    at, fmt, samples = 12, None, None
    while at + 8 <= len(data):
        chunk, size = data[at:at + 4], struct.unpack_from("<I", data, at + 4)[0]
        if chunk == b"fmt ":
            fmt = struct.unpack_from("<HHIIHH", data, at + 8)
        elif chunk == b"data":
            body = data[at + 8:at + 8 + size]
            samples = struct.unpack("<%dh" % (len(body) // 2), body[:len(body) // 2 * 2])
        at += 8 + size + (size & 1)
    return fmt, samples


def compare_wav(windows, linux, what):
    try:
        wfmt, ws = wav_samples(windows)
        lfmt, ls = wav_samples(linux)
    except (OSError, ValueError) as e:
        return check(False, "%s: %s" % (what, e))
    if not check(wfmt == lfmt and len(ws) == len(ls), "%s: format and length as on Linux (%s, %d samples)" %
                 (what, wfmt, len(ws))):
        return False
    diffs = [abs(a - b) for a, b in zip(ws, ls) if a != b]
    return check(all(d <= 1 for d in diffs), "%s: samples as on Linux, %d of %d differ by 1 LSB, none by more" %
                 (what, len(diffs), len(ws)) if all(d <= 1 for d in diffs) else
                 "%s: %d samples differ, by up to %d" % (what, len(diffs), max(diffs)))


def text(path):
    return read(path).decode("utf-8").replace("\r\n", "\n")


def check_run(stage, expected, linux_brelk):
    here = lambda *p: os.path.join(stage, *p)
    there = lambda *p: os.path.join(expected, *p)
    for label, _, code in commands(expected):
        rc = read(here(label + ".rc")).strip() if os.path.exists(here(label + ".rc")) else b"(not run)"
        check(rc == str(code).encode(), "%s: exit code %d (%s)" % (label, code, rc.decode()))
        check(read(there(label + ".rc")).strip() == str(code).encode(), "%s: Linux exit code %d" % (label, code))
    # Messages: the same text as on Linux, file names in UTF-8 with the Windows separator.
    for label in ("wrap", "wrapnarrow", "extractnarrow", "scan", "scanjson", "extract", "decode", "play", "help"):
        win = text(here(label + ".out"))
        linux = text(there(label + ".out"))
        if label == "scanjson":
            linux = linux.replace(FOLDER + "/", FOLDER + "\\\\")
        else:
            linux = linux.replace(FOLDER + "/", FOLDER + "\\")
        check(win == linux, "%s: output as on Linux: %r" % (label, win.splitlines()[0] if win else win))
    err = text(here("refuse.err"))
    check("already exists; not replaced" in err and FOLDER + "\\" + STEM + " 置換.wav" in err,
          "refuse: an existing output is not replaced without -y: %r" % err.strip())
    check(text(here("refuse.err")) == text(there("refuse.err")).replace(FOLDER + "/", FOLDER + "\\"),
          "refuse: the message as on Linux")
    err = text(here("same.err"))
    check("is the input file" in err, "same: refuses to write over its input: %r" % err.strip())
    err = text(here("missing.err"))
    check(FOLDER + "\\無い.wav: no such file" in err, "missing: names the file in UTF-8: %r" % err.strip())
    # Files.
    folder = here(FOLDER)
    check(read(os.path.join(folder, STEM + ".wav")) == read(there(FOLDER, STEM + ".wav")),
          "wrap: %s.wav byte for byte as on Linux" % STEM)
    check(read(os.path.join(folder, STEM + " 戻し.aac")) == read(there(FOLDER, STEM + ".aac")),
          "extract: %s 戻し.aac equals the input stream byte for byte" % STEM)
    check(read(os.path.join(folder, STEM + " 8bit.wav")) == read(there(FOLDER, STEM + " 8bit.wav")),
          "wrap --narrow: the 8-bit carrier byte for byte as on Linux")
    check(read(os.path.join(folder, STEM + " 8bit 戻し.aac")) == read(there(FOLDER, STEM + ".aac")),
          "extract from the 8-bit carrier: the input stream byte for byte")
    compare_wav(os.path.join(folder, STEM + " デコード.wav"), there(FOLDER, STEM + " デコード.wav"), "decode")
    compare_wav(os.path.join(folder, STEM + " 再生.wav"), there(FOLDER, STEM + " 再生.wav"), "play")
    check(read(os.path.join(folder, STEM + " flac デコード.wav")) == read(os.path.join(folder, STEM + " デコード.wav")),
          "FLAC carrier: decodes to what the WAV carrier decodes to")
    check(read(os.path.join(folder, STEM + " 置換.wav")) == read(os.path.join(folder, STEM + " デコード.wav")),
          "replace: with -y an existing output file is replaced")
    check(read(os.path.join(folder, STEM + ".wav")) == read(there(FOLDER, STEM + ".wav")),
          "same: the input is left as it was")
    back = os.path.join(expected, "flac-back.aac")
    run = subprocess.run([linux_brelk, "extract", os.path.join(folder, STEM + ".flac"), back], capture_output=True)
    check(run.returncode == 0 and read(back) == read(there(FOLDER, STEM + ".aac")),
          "FLAC carrier made under Windows: the Linux tool extracts the input stream from it")
    if os.path.exists(there(RECORDINGS_MARK)):
        for label, name in RECORDING_OUTPUTS.items():
            win = os.path.join(folder, name)
            check(os.path.exists(win) and read(win) == read(there(FOLDER, name)),
                  "%s: %s byte for byte as on Linux" % (label, name))
            check(text(here(label + ".out")) == text(there(label + ".out")).replace(FOLDER + "/", FOLDER + "\\"),
                  "%s: output as on Linux" % label)
    else:
        print("NOTE: recordings not checked (see the preparation's note)")
    check_drops(stage, expected)
    leftovers = [n for n in os.listdir(folder) if ".brelk-" in n]
    check(not leftovers, "no temporary files left (%s)" % leftovers)
    return summary("TOOL CHECKS")


def check_drops(stage, expected):
    here = lambda *p: os.path.join(stage, *p)
    for label, name, code, made, reference in drops(expected):
        rc = read(here(label + ".rc")).strip() if os.path.exists(here(label + ".rc")) else b"(not run)"
        check(rc == str(code).encode(), "%s: dropped %s: exit code %d (%s)" % (label, name, code, rc.decode()))
        out, err = text(here(label + ".out")), text(here(label + ".err"))
        # run_commands.exe gives it files, not a console: no window text, no key wait.
        check("Press any key" not in out and "何かキー" not in out, "%s: no key wait without a console" % label)
        if made is None:
            check("brelk.exe takes a recording or AAC stream" in err and name in err and out == "",
                  "%s: says what can be dropped: %r" % (label, err.strip()))
            continue
        step = DROP_STEPS[os.path.splitext(name)[1]]
        check(out.startswith(step + ": ") and out.count("\n") == 1, "%s: one summary line of %s: %r" % (label, step, out))
        win = here(FOLDER, made)
        check(os.path.exists(win) and read(win) == read(os.path.join(expected, FOLDER, reference)),
              "%s: %s beside the dropped file, byte for byte as the Linux command's %s" % (label, made, reference))


def main():
    if len(sys.argv) == 8 and sys.argv[1] == "prepare":
        return prepare(*sys.argv[2:])
    if len(sys.argv) == 5 and sys.argv[1] == "check":
        return check_run(*sys.argv[2:])
    print(__doc__)
    return 2


if __name__ == "__main__":
    sys.exit(main())
