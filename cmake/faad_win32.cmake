# SPDX-License-Identifier: GPL-2.0-or-later
# Windows: FAAD2 built here from Debian's faad2 source package (cmake/faad_source.cmake) as
# Brelk_faadlib2.dll, and brelk::faad, which makes the module import its six functions from
# that DLL by ordinal.
include(${CMAKE_CURRENT_LIST_DIR}/faad_source.cmake)

add_library(Brelk_faadlib2 SHARED ${faad_sources} ${CMAKE_CURRENT_LIST_DIR}/faad2/Brelk_faadlib2.def)
target_include_directories(Brelk_faadlib2 PRIVATE ${faad_dir}/include ${faad_dir}/libfaad)
target_compile_definitions(Brelk_faadlib2 PRIVATE ${faad_definitions})
target_compile_options(Brelk_faadlib2 PRIVATE -O2 ${faad_options})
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
