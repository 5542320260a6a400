// SPDX-License-Identifier: GPL-2.0-or-later
// Writes the ADTS stream that an aac_syntax fuzz input stands for, to keep a finding as a
// test fixture: the same reading of the input as aac_syntax_fuzzer.cpp.
//   brelk_aac_syntax_dump INPUT OUT.aac
#include <cstdio>
#include <fstream>
#include <iterator>
#include <vector>

#include "aac_syntax.h"

int main(int argc, char** argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: brelk_aac_syntax_dump INPUT OUT.aac\n");
        return 2;
    }
    std::ifstream file(argv[1], std::ios::binary);
    const std::vector<uint8_t> input((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    InputReader in(input.data(), input.size());
    in.u8();  // flags
    const unsigned frameCount = 1 + in.u8() % 4u;
    const AdtsStreamShape shape = ChooseStreamShape(in);
    std::ofstream out(argv[2], std::ios::binary);
    for (unsigned i = 0; i < frameCount; ++i) {
        const std::vector<uint8_t> frame = WriteAdtsFrame(shape, in);
        out.write(reinterpret_cast<const char*>(frame.data()), static_cast<std::streamsize>(frame.size()));
    }
    return out ? 0 : 1;
}
