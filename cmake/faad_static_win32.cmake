# SPDX-License-Identifier: GPL-2.0-or-later
# brelk.exe needs no DLL beside it, so it links FAAD2 statically: the same sources, built
# the same way as Brelk_faadlib2.dll. Targets whose property BRELK_STATIC_FAAD is set get
# this library through brelk::faad in place of the DLL's import library.
get_target_property(faad_static_sources Brelk_faadlib2 SOURCES)
list(FILTER faad_static_sources INCLUDE REGEX "\\.c$")
add_library(brelk_faad_static STATIC ${faad_static_sources} ${CMAKE_CURRENT_LIST_DIR}/faad2/static_imports.c)
foreach(property INCLUDE_DIRECTORIES COMPILE_DEFINITIONS COMPILE_OPTIONS)
  get_target_property(value Brelk_faadlib2 ${property})
  if(value)
    set_property(TARGET brelk_faad_static PROPERTY ${property} ${value})
  endif()
endforeach()
# neaacdec.h marks the functions dllexport, for the DLL; the program exports nothing.
target_compile_definitions(brelk_faad_static PRIVATE dllexport=)
get_target_property(faad_interface brelk::faad INTERFACE_LINK_LIBRARIES)
set_target_properties(brelk::faad PROPERTIES INTERFACE_LINK_LIBRARIES
  "$<IF:$<BOOL:$<TARGET_PROPERTY:BRELK_STATIC_FAAD>>,brelk_faad_static,${faad_interface}>")
