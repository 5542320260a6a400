// SPDX-License-Identifier: GPL-2.0-or-later
// The audio writer's notes and warnings go through the console layer, as the commands' do.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "cli/io/audio_writer.h"
#include "cli/io/output_file.h"
#include "cli/platform/console.h"
#include "cli_test_support.h"

TEST(AudioWriter, NotesClearTheProgressLineAndQuietDropsThem)
{
    // A low size limit in place of 4 GiB makes the writer turn to RF64 and say so in a note.
    TempDir dir;
    const Samples audio(2 * 3000, 100);
    for (const bool quiet : {false, true}) {
        SCOPED_TRACE(quiet ? "quiet" : "not quiet");
        SetQuiet(quiet);
        if (!quiet) MarkProgressLineShown();
        testing::internal::CaptureStderr();
        {
            OutputFile file(dir / (quiet ? "quiet.wav" : "loud.wav"), Overwrite::Refuse);
            AudioWriter writer(file, 48000, 2, false, std::nullopt, 10000);
            writer.write(audio);
            writer.finish();
            file.commit();
            EXPECT_TRUE(writer.wroteRf64());
        }
        const std::string written = testing::internal::GetCapturedStderr();
        if (quiet) {
            EXPECT_EQ(written, "");
        } else {
            EXPECT_EQ(written.rfind("\r\033[Kbrelk: note: ", 0), 0u) << written;
            EXPECT_NE(written.find("writing RF64"), std::string::npos) << written;
        }
    }
    SetQuiet(false);
}
