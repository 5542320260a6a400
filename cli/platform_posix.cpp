// SPDX-License-Identifier: GPL-2.0-or-later
#include "cli/platform.h"

// Returns each argv entry unchanged, one string per argument.
std::vector<std::string> Utf8Arguments(int argc, char** argv) { return {argv, argv + argc}; }

// Does nothing here; output bytes pass through unchanged.
void SetUpConsoleOutput() {}
