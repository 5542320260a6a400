// SPDX-License-Identifier: GPL-2.0-or-later
// The module's load and unload entry: there is nothing to set up or tear down.
#if defined(_WIN32)
#include <windows.h>

extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD, LPVOID) { return TRUE; }
#endif
