// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once
// Opening an input file the tool reads, with one set of messages for every reader.
#include <filesystem>
#include <string>

// How an input is named in messages: "standard input" for "-", else its escaped name.
std::string InputName(const std::filesystem::path& path);

// Opens `path` ("-": standard input) for reading and returns its descriptor. Throws
// InputError naming it as `name` when it is missing, a directory (not `what`, e.g. "an
// audio file"), or cannot be opened.
int OpenInput(const std::filesystem::path& path, const std::string& name, const char* what);
