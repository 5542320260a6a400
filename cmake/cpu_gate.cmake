# SPDX-License-Identifier: GPL-2.0-or-later
# The 32-bit builds compile for SSE2 (the toolchain files). The module's entries and what
# they run before asking the processor for SSE2 (plugin/cpu_gate.h) are compiled without
# any SSE, so that an older processor gets its audio back instead of an illegal instruction.
if(CMAKE_SYSTEM_PROCESSOR MATCHES "^i[3-6]86$" AND CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  set_source_files_properties(
    ${PROJECT_SOURCE_DIR}/plugin/module_entry.cpp
    ${PROJECT_SOURCE_DIR}/plugin/filter_table.cpp
    ${PROJECT_SOURCE_DIR}/stream/cpu_features.cpp
    TARGET_DIRECTORY brelk_module
    PROPERTIES COMPILE_OPTIONS "-mno-sse;-mfpmath=387")
endif()
