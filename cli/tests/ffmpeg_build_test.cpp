// SPDX-License-Identifier: GPL-2.0-or-later
// The FFmpeg the tool links (cmake/ffmpeg.cmake): the version fetched, the configuration
// chosen, and nothing the tool must not carry (GPL parts, codecs, other protocols).
#include <gtest/gtest.h>

#include <set>
#include <string>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavcodec/bsf.h>
#include <libavformat/avformat.h>
#include <libavutil/avutil.h>
}

namespace {

// Checks the FFmpeg libraries the tool links by asking them about themselves: the avformat major
// version and that header and library versions agree, the license and configure line, which
// demuxers, muxers, parsers and bitstream filters are built, and which I/O protocols exist. No
// media is read. Each expectation prints the name it checks, so a failing entry shows which one.
TEST(FfmpegBuild, LinksLibavformat59WithMatchingHeaders)
{
    EXPECT_EQ(LIBAVFORMAT_VERSION_MAJOR, 59);
    EXPECT_EQ(AV_VERSION_MAJOR(avformat_version()), 59u);
    // Headers and libraries from the same build: a system header beside our library would differ.
    EXPECT_EQ(avformat_version(), unsigned{LIBAVFORMAT_VERSION_INT});
    EXPECT_EQ(avcodec_version(), unsigned{LIBAVCODEC_VERSION_INT});
    EXPECT_EQ(avutil_version(), unsigned{LIBAVUTIL_VERSION_INT});
}

TEST(FfmpegBuild, IsLgplAndConfiguredSmall)
{
    for (const char* license : {avformat_license(), avcodec_license(), avutil_license()})
        EXPECT_NE(std::string(license).find("LGPL"), std::string::npos) << license;
    const std::string configuration = avformat_configuration();
    // These are substring checks on the reported configure line: it must start from
    // --disable-everything and must not turn on the GPL or nonfree parts.
    EXPECT_NE(configuration.find("--disable-everything"), std::string::npos) << configuration;
    EXPECT_EQ(configuration.find("--enable-gpl"), std::string::npos) << configuration;
    EXPECT_EQ(configuration.find("--enable-nonfree"), std::string::npos) << configuration;
}

TEST(FfmpegBuild, ReadsTheContainersTheToolNeeds)
{
    // av_find_input_format gives null for a demuxer not built in, so the same call checks both
    // presence and absence.
    for (const char* name : {"mov", "mp4", "matroska", "mpegts", "aac", "avi", "wav", "w64", "flac"})
        EXPECT_NE(av_find_input_format(name), nullptr) << name;
    // Left out by the configuration.
    for (const char* name : {"ogg", "mp3", "asf"})
        EXPECT_EQ(av_find_input_format(name), nullptr) << name;
}

TEST(FfmpegBuild, WritesTheContainersTheToolNeeds)
{
    const struct {
        const char* name;
        const char* file;
    } muxers[] = {{"mp4", "out.mp4"}, {"mov", "out.mov"}, {"ipod", "out.m4a"}, {"matroska", "out.mkv"},
                  {"adts", "out.aac"}, {"avi", "out.avi"}};
    // Each muxer must be found by name and also guessed from an output file name, and the guess
    // must be that same muxer: .m4a must give ipod, and .mov must give mov, not mp4.
    for (const auto& muxer : muxers) {
        const AVOutputFormat* by_name = av_guess_format(muxer.name, nullptr, nullptr);
        ASSERT_NE(by_name, nullptr) << muxer.name;
        EXPECT_STREQ(by_name->name, muxer.name);
        const AVOutputFormat* by_file = av_guess_format(nullptr, muxer.file, nullptr);
        ASSERT_NE(by_file, nullptr) << muxer.file;
        EXPECT_STREQ(by_file->name, muxer.name) << muxer.file;
    }
    // MPEG-TS can be read but there is no muxer to write it.
    EXPECT_EQ(av_guess_format("mpegts", nullptr, nullptr), nullptr);
}

TEST(FfmpegBuild, HasParsersAndBitstreamFiltersButNoCodecs)
{
    // A parser exists for each codec listed while no decoder or encoder does: streams can be split
    // and passed on, but not decoded or encoded.
    for (AVCodecID id : {AV_CODEC_ID_AAC, AV_CODEC_ID_H264, AV_CODEC_ID_HEVC, AV_CODEC_ID_AV1, AV_CODEC_ID_VP9}) {
        AVCodecParserContext* parser = av_parser_init(id);
        EXPECT_NE(parser, nullptr) << avcodec_get_name(id);
        av_parser_close(parser);
        EXPECT_EQ(avcodec_find_decoder(id), nullptr) << avcodec_get_name(id);
        EXPECT_EQ(avcodec_find_encoder(id), nullptr) << avcodec_get_name(id);
    }
    for (const char* name :
         {"aac_adtstoasc", "h264_mp4toannexb", "hevc_mp4toannexb", "extract_extradata", "vp9_superframe"})
        EXPECT_NE(av_bsf_get_by_name(name), nullptr) << name;
}

TEST(FfmpegBuild, OpensOnlyFilesAndPipes)
{
    // One pass for input protocols (output 0) and one for output (1); avio_enum_protocols walks
    // the list through opaque and returns null at its end.
    for (int output = 0; output <= 1; ++output) {
        std::set<std::string> protocols;
        void* opaque = nullptr;
        while (const char* name = avio_enum_protocols(&opaque, output)) protocols.insert(name);
        EXPECT_EQ(protocols, (std::set<std::string>{"file", "pipe"})) << (output ? "output" : "input");
    }
}

}  // namespace
