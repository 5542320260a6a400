# SPDX-License-Identifier: GPL-2.0-or-later
# Windows: the module is Brelk.auf, a 32-bit DLL with exactly the two exports of
# Brelk.def, needing nothing at run time but Brelk_faadlib2.dll and system DLLs.
target_sources(Brelk PRIVATE ${CMAKE_CURRENT_LIST_DIR}/win32/Brelk.def)
set_target_properties(Brelk PROPERTIES PREFIX "" SUFFIX ".auf" IMPORT_SUFFIX ".auf.unused.a")
target_link_options(Brelk PRIVATE -static-libgcc -static-libstdc++ -s -Wl,--fatal-warnings)
add_dependencies(Brelk brelk_faad_imports Brelk_faadlib2)
brelk_version_resource(Brelk Brelk.auf "Brelk audio filter plug-in: decodes QEB streams carried in the audio")
brelk_version_resource(Brelk_faadlib2 Brelk_faadlib2.dll "FAAD2 ${faad_version} AAC decoder, built for Brelk"
  "Code from FAAD2 is copyright (c) Nero AG, www.nero.com. License: GPL-2.0-or-later")
