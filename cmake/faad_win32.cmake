# Windows: FAAD2 built here from Debian's faad2 source package as Brelk_faadlib2.dll
# (scripts/bootstrap --faad-source fetches it), and brelk::faad, which makes the module
# import its six functions from that DLL by ordinal.
set(BRELK_FAAD_SOURCE_DIR "" CACHE PATH "Unpacked faad2 source tree (default: the one in .cache/faad-source)")
if(NOT BRELK_FAAD_SOURCE_DIR)
  file(GLOB faad_headers ${CMAKE_SOURCE_DIR}/.cache/faad-source/faad2-*/include/neaacdec.h)
  list(SORT faad_headers)
  list(POP_BACK faad_headers faad_header)
  if(NOT faad_header)
    message(FATAL_ERROR "No faad2 source: run scripts/bootstrap --faad-source .cache/faad-source "
                        "or set BRELK_FAAD_SOURCE_DIR")
  endif()
  get_filename_component(faad_include_dir ${faad_header} DIRECTORY)
  get_filename_component(faad_source_dir ${faad_include_dir} DIRECTORY)
  set(BRELK_FAAD_SOURCE_DIR ${faad_source_dir} CACHE PATH "" FORCE)
endif()
set(faad_dir ${BRELK_FAAD_SOURCE_DIR})
file(STRINGS ${faad_dir}/configure.ac faad_init REGEX "^AC_INIT")
string(REGEX MATCH "[0-9]+(\\.[0-9]+)+" faad_version "${faad_init}")
message(STATUS "FAAD2 ${faad_version} from ${faad_dir}")

# The sources of libfaad.la in libfaad/Makefile.am.
set(faad_sources bits.c cfft.c decoder.c drc.c drm_dec.c error.c filtbank.c ic_predict.c is.c lt_predict.c
    mdct.c mp4.c ms.c output.c pns.c ps_dec.c ps_syntax.c pulse.c specrec.c syntax.c tns.c hcr.c huffman.c
    rvlc.c ssr.c ssr_fb.c ssr_ipqf.c common.c sbr_dct.c sbr_e_nf.c sbr_fbt.c sbr_hfadj.c sbr_hfgen.c
    sbr_huff.c sbr_qmf.c sbr_syntax.c sbr_tf_grid.c sbr_dec.c)
list(TRANSFORM faad_sources PREPEND ${faad_dir}/libfaad/)

add_library(Brelk_faadlib2 SHARED ${faad_sources} ${CMAKE_CURRENT_LIST_DIR}/faad2/Brelk_faadlib2.def)
target_include_directories(Brelk_faadlib2 PRIVATE ${faad_dir}/include ${faad_dir}/libfaad)
# What faad2's configure finds on a C99 system.
target_compile_definitions(Brelk_faadlib2 PRIVATE STDC_HEADERS=1 HAVE_STDINT_H=1 HAVE_INTTYPES_H=1
  HAVE_STRING_H=1 HAVE_STDLIB_H=1 HAVE_MEMCPY=1 HAVE_STRCHR=1 HAVE_LRINTF=1 PACKAGE_VERSION="${faad_version}")
target_compile_options(Brelk_faadlib2 PRIVATE -O2 -w)
target_link_options(Brelk_faadlib2 PRIVATE -static-libgcc -s -Wl,--no-undefined)
set_target_properties(Brelk_faadlib2 PROPERTIES PREFIX "" OUTPUT_NAME Brelk_faadlib2 IMPORT_SUFFIX ".dll.unused.a")

# Import library binding the module to the DLL's ordinals only.
set(faad_import_lib ${CMAKE_CURRENT_BINARY_DIR}/libBrelk_faadlib2_ordinals.a)
add_custom_command(OUTPUT ${faad_import_lib}
  COMMAND ${CMAKE_DLLTOOL} --input-def ${CMAKE_CURRENT_LIST_DIR}/faad2/Brelk_faadlib2-imports.def
          --output-lib ${faad_import_lib} --dllname Brelk_faadlib2.dll
  DEPENDS ${CMAKE_CURRENT_LIST_DIR}/faad2/Brelk_faadlib2-imports.def
  COMMENT "Import library for Brelk_faadlib2.dll (by ordinal)")
add_custom_target(brelk_faad_imports DEPENDS ${faad_import_lib})

add_library(brelk::faad INTERFACE IMPORTED)
set_target_properties(brelk::faad PROPERTIES
  INTERFACE_INCLUDE_DIRECTORIES ${faad_dir}/include
  INTERFACE_LINK_LIBRARIES ${faad_import_lib})
