# SPDX-License-Identifier: GPL-2.0-or-later
# The FAAD2 decoder, brelk::faad. Linux builds compile FAAD2 from the fetched source
# (cmake/faad_source.cmake) into a static library with this build's compiler and flags, so
# the sanitizer and fuzz builds check the decoder too and no build depends on the system's
# libfaad. BRELK_FAAD_LIBRARY with BRELK_FAAD_INCLUDE_DIR imports a prebuilt static library
# instead (the fuzz-faad preset: fuzz/build-instrumented-faad). Windows: faad_win32.cmake.
if(NOT TARGET brelk::faad)
  # Build folders configured before FAAD2 was compiled here cached the system's shared libfaad.
  if(BRELK_FAAD_LIBRARY MATCHES "\\.so(\\.[0-9]+)*$")
    message(STATUS "Dropping the cached system FAAD2 ${BRELK_FAAD_LIBRARY}: FAAD2 is compiled from source")
    unset(BRELK_FAAD_LIBRARY CACHE)
    unset(BRELK_FAAD_INCLUDE_DIR CACHE)
  endif()
  if(BRELK_FAAD_LIBRARY)
    add_library(brelk::faad STATIC IMPORTED)
    set_target_properties(brelk::faad PROPERTIES
      IMPORTED_LOCATION ${BRELK_FAAD_LIBRARY}
      INTERFACE_INCLUDE_DIRECTORIES ${BRELK_FAAD_INCLUDE_DIR}
      INTERFACE_LINK_LIBRARIES m)
  else()
    include(${CMAKE_CURRENT_LIST_DIR}/faad_source.cmake)
    add_library(brelk_faad STATIC ${faad_sources})
    target_include_directories(brelk_faad PRIVATE ${faad_dir}/libfaad)
    target_include_directories(brelk_faad SYSTEM PUBLIC ${faad_dir}/include)
    target_compile_definitions(brelk_faad PRIVATE ${faad_definitions})
    target_compile_options(brelk_faad PRIVATE ${faad_options})
    target_link_libraries(brelk_faad PUBLIC m)
    add_library(brelk::faad ALIAS brelk_faad)
    set(BRELK_FAAD_INCLUDE_DIR ${faad_dir}/include)
  endif()
endif()
