/* SPDX-License-Identifier: GPL-2.0-or-later */
/* The module's code calls FAAD2 through import slots (__imp__NeAACDec...), as it calls
   Brelk_faadlib2.dll. Linked statically into brelk.exe, these slots point at the
   functions themselves. */
#include <neaacdec.h>

#define BRELK_IMPORT_SLOT(function) void* const _imp__##function = (void*)&function

BRELK_IMPORT_SLOT(NeAACDecOpen);
BRELK_IMPORT_SLOT(NeAACDecGetCurrentConfiguration);
BRELK_IMPORT_SLOT(NeAACDecSetConfiguration);
BRELK_IMPORT_SLOT(NeAACDecInit);
BRELK_IMPORT_SLOT(NeAACDecDecode);
BRELK_IMPORT_SLOT(NeAACDecClose);
/* brelk.exe alone: the tool names FAAD2's reason for a refused frame. */
BRELK_IMPORT_SLOT(NeAACDecGetErrorMessage);
