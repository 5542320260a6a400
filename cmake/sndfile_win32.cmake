# SPDX-License-Identifier: GPL-2.0-or-later
# Windows: libsndfile with FLAC (and Ogg, which FLAC may ride in), built here as static
# libraries from Debian's source packages, so that brelk.exe needs no DLL:
#   scripts/fetch-debian-source libogg 1.3.5-3 bookworm .cache/ogg-source
#   scripts/fetch-debian-source flac 1.4.2+ds-2 bookworm .cache/flac-source
#   scripts/fetch-debian-source libsndfile 1.2.0-1+deb12u1 bookworm .cache/sndfile-source
# (scripts/bootstrap --win32-tool-sources fetches all three). Their own build systems want
# Vorbis and Opus before they enable FLAC, so the configuration is written here: what
# their configure finds for i686-w64-mingw32. Gives the target brelk::sndfile.

# The unpacked tree of a source package fetched into .cache/<folder>, newest version first.
function(brelk_debian_tree out folder package probe)
  file(GLOB probes ${CMAKE_SOURCE_DIR}/.cache/${folder}/${package}-*/${probe})
  list(SORT probes)
  list(POP_BACK probes last)
  if(NOT last)
    message(FATAL_ERROR "No ${package} source in .cache/${folder}: run scripts/bootstrap --win32-tool-sources")
  endif()
  string(REPLACE "/${probe}" "" tree ${last})
  set(${out} ${tree} PARENT_SCOPE)
endfunction()

brelk_debian_tree(ogg_dir ogg-source libogg src/framing.c)
brelk_debian_tree(flac_dir flac-source flac src/libFLAC/stream_decoder.c)
brelk_debian_tree(sndfile_dir sndfile-source libsndfile src/sndfile.c)
message(STATUS "libsndfile, FLAC, Ogg from ${sndfile_dir}, ${flac_dir}, ${ogg_dir}")
set(deps_config ${CMAKE_BINARY_DIR}/win32-deps)
# Each header is written beside its place and copied in only when it differs, so that a
# new configure run does not make the libraries build again.

# --- libogg
file(WRITE ${deps_config}/ogg/ogg/config_types.h.new
  "#ifndef __CONFIG_TYPES_H__\n#define __CONFIG_TYPES_H__\n#include <stdint.h>\n"
  "typedef int16_t ogg_int16_t;\ntypedef uint16_t ogg_uint16_t;\ntypedef int32_t ogg_int32_t;\n"
  "typedef uint32_t ogg_uint32_t;\ntypedef int64_t ogg_int64_t;\ntypedef uint64_t ogg_uint64_t;\n#endif\n")
configure_file(${deps_config}/ogg/ogg/config_types.h.new ${deps_config}/ogg/ogg/config_types.h COPYONLY)
add_library(brelk_ogg STATIC ${ogg_dir}/src/framing.c ${ogg_dir}/src/bitwise.c)
target_include_directories(brelk_ogg PUBLIC ${ogg_dir}/include ${deps_config}/ogg)
target_compile_options(brelk_ogg PRIVATE -O2 -w)

# --- libFLAC
file(STRINGS ${flac_dir}/CMakeLists.txt flac_project REGEX "project\\(FLAC VERSION")
string(REGEX MATCH "[0-9]+(\\.[0-9]+)+" flac_version "${flac_project}")
file(WRITE ${deps_config}/flac/config.h.new
  "#define CPU_IS_BIG_ENDIAN 0\n#define CPU_IS_LITTLE_ENDIAN 1\n#define ENABLE_64_BIT_WORDS 0\n"
  "#define OGG_FOUND 1\n#define FLAC__HAS_OGG 1\n#define FLAC__HAS_X86INTRIN 0\n#define FLAC__HAS_NEONINTRIN 0\n"
  "#define FLAC__HAS_A64NEONINTRIN 0\n#define HAVE_INTTYPES_H 1\n#define HAVE_LROUND 1\n#define HAVE_STDINT_H 1\n"
  "#define HAVE_STDLIB_H 1\n#define HAVE_STRING_H 1\n#define HAVE_SYS_STAT_H 1\n#define HAVE_SYS_TYPES_H 1\n"
  "#define HAVE_UNISTD_H 1\n#define HAVE_FSEEKO 1\n#define PACKAGE_VERSION \"${flac_version}\"\n")
configure_file(${deps_config}/flac/config.h.new ${deps_config}/flac/config.h COPYONLY)
set(flac_sources bitmath.c bitreader.c bitwriter.c cpu.c crc.c fixed.c float.c format.c lpc.c md5.c memory.c
    metadata_iterators.c metadata_object.c stream_decoder.c stream_encoder.c stream_encoder_framing.c window.c
    ogg_decoder_aspect.c ogg_encoder_aspect.c ogg_helper.c ogg_mapping.c)
list(TRANSFORM flac_sources PREPEND ${flac_dir}/src/libFLAC/)
add_library(brelk_flac STATIC ${flac_sources} ${flac_dir}/src/share/win_utf8_io/win_utf8_io.c)
target_include_directories(brelk_flac PUBLIC ${flac_dir}/include
  PRIVATE ${deps_config}/flac ${flac_dir}/src/libFLAC/include)
target_compile_definitions(brelk_flac PUBLIC FLAC__NO_DLL PRIVATE HAVE_CONFIG_H)
target_compile_options(brelk_flac PRIVATE -O2 -w)
target_link_libraries(brelk_flac PUBLIC brelk_ogg)

# --- libsndfile
file(STRINGS ${sndfile_dir}/CMakeLists.txt sndfile_project REGEX "project ?\\(libsndfile VERSION")
string(REGEX MATCH "[0-9]+(\\.[0-9]+)+" sndfile_version "${sndfile_project}")
# Vorbis, Opus and MPEG stay out: their files compile to stubs that refuse such audio.
file(WRITE ${deps_config}/sndfile/config.h.new
  "#define COMPILER_IS_GCC 1\n#define CPU_CLIPS_NEGATIVE 0\n#define CPU_CLIPS_POSITIVE 0\n"
  "#define CPU_IS_BIG_ENDIAN 0\n#define CPU_IS_LITTLE_ENDIAN 1\n#define WORDS_BIGENDIAN 0\n"
  "#define ENABLE_EXPERIMENTAL_CODE 0\n#ifndef HAVE_EXTERNAL_XIPH_LIBS\n#define HAVE_EXTERNAL_XIPH_LIBS 1\n#endif\n"
  "#define HAVE_MPEG 0\n#define HAVE_DIRECT_H 1\n#define HAVE_IO_H 1\n#define HAVE_INTTYPES_H 1\n#define HAVE_STDINT_H 1\n"
  "#define HAVE_STDLIB_H 1\n#define HAVE_STRING_H 1\n#define HAVE_SYS_STAT_H 1\n#define HAVE_SYS_TYPES_H 1\n"
  "#define HAVE_UNISTD_H 1\n#define HAVE_STDBOOL_H 1\n#define HAVE_LOCALE_H 1\n#define HAVE_SETLOCALE 1\n"
  "#define HAVE_LRINT 1\n#define HAVE_LRINTF 1\n#define HAVE_LROUND 1\n#define HAVE_CALLOC 1\n#define HAVE_MALLOC 1\n"
  "#define HAVE_REALLOC 1\n#define HAVE_FREE 1\n#define HAVE_SNPRINTF 1\n#define HAVE_VSNPRINTF 1\n"
  "#define HAVE_SSIZE_T 1\n#define HAVE_GMTIME 1\n#define HAVE_LOCALTIME 1\n#define HAVE_LIBM 1\n"
  "#define OS_IS_WIN32 1\n#define USE_WINDOWS_API 1\n#define WIN32_TARGET_DLL 0\n"
  "#define SIZEOF_DOUBLE 8\n#define SIZEOF_FLOAT 4\n#define SIZEOF_INT 4\n#define SIZEOF_INT64_T 8\n"
  "#define SIZEOF_LONG 4\n#define SIZEOF_LONG_LONG 8\n#define SIZEOF_OFF_T 4\n#define SIZEOF_SHORT 2\n"
  "#define SIZEOF_SIZE_T 4\n#define SIZEOF_SSIZE_T 4\n#define SIZEOF_VOIDP 4\n#define SIZEOF_WCHAR_T 2\n"
  "#define PACKAGE \"libsndfile\"\n#define PACKAGE_NAME \"libsndfile\"\n#define PACKAGE_BUGREPORT \"\"\n"
  "#define PACKAGE_URL \"\"\n#define PACKAGE_TARNAME \"libsndfile\"\n"
  "#define PACKAGE_VERSION \"${sndfile_version}\"\n#define PACKAGE_STRING \"libsndfile ${sndfile_version}\"\n"
  "#define VERSION \"${sndfile_version}\"\n")
configure_file(${deps_config}/sndfile/config.h.new ${deps_config}/sndfile/config.h COPYONLY)
set(sndfile_sources common.c file_io.c command.c pcm.c ulaw.c alaw.c float32.c double64.c ima_adpcm.c ms_adpcm.c
    gsm610.c dwvw.c vox_adpcm.c interleave.c strings.c dither.c cart.c broadcast.c audio_detect.c ima_oki_adpcm.c
    alac.c chunk.c ogg.c chanmap.c id3.c windows.c sndfile.c aiff.c au.c avr.c caf.c dwd.c flac.c g72x.c htk.c
    ircam.c macos.c mat4.c mat5.c nist.c paf.c pvf.c raw.c rx2.c sd2.c sds.c svx.c txw.c voc.c wve.c w64.c
    wavlike.c wav.c xi.c mpc2k.c rf64.c ogg_vorbis.c ogg_speex.c ogg_pcm.c ogg_opus.c ogg_vcomment.c nms_adpcm.c
    mpeg.c mpeg_decode.c mpeg_l3_encode.c
    GSM610/add.c GSM610/code.c GSM610/decode.c GSM610/gsm_create.c GSM610/gsm_decode.c GSM610/gsm_destroy.c
    GSM610/gsm_encode.c GSM610/gsm_option.c GSM610/long_term.c GSM610/lpc.c GSM610/preprocess.c GSM610/rpe.c
    GSM610/short_term.c GSM610/table.c
    G72x/g721.c G72x/g723_16.c G72x/g723_24.c G72x/g723_40.c G72x/g72x.c
    ALAC/ALACBitUtilities.c ALAC/ag_dec.c ALAC/ag_enc.c ALAC/dp_dec.c ALAC/dp_enc.c ALAC/matrix_dec.c
    ALAC/matrix_enc.c ALAC/alac_decoder.c ALAC/alac_encoder.c)
list(TRANSFORM sndfile_sources PREPEND ${sndfile_dir}/src/)
add_library(brelk_sndfile STATIC ${sndfile_sources})
target_include_directories(brelk_sndfile PUBLIC ${sndfile_dir}/include
  PRIVATE ${deps_config}/sndfile ${sndfile_dir}/src)
target_compile_options(brelk_sndfile PRIVATE -O2 -w)
target_link_libraries(brelk_sndfile PRIVATE brelk_flac brelk_ogg)
set_source_files_properties(${sndfile_dir}/src/ogg_vorbis.c ${sndfile_dir}/src/ogg_opus.c
  PROPERTIES COMPILE_DEFINITIONS HAVE_EXTERNAL_XIPH_LIBS=0)
# sf_wchar_open and the other wide-character entries of sndfile.h.
target_compile_definitions(brelk_sndfile PUBLIC ENABLE_SNDFILE_WINDOWS_PROTOTYPES=1)
add_library(brelk::sndfile ALIAS brelk_sndfile)
