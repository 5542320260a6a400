// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once
// The one place that asks the processor what it offers: the scanner chooses its kernel by
// it, and the module's entries refuse to run code built for SSE2 on a processor without it.

struct CpuFeatures {
    bool sse2;
    bool avx2;
};

// The processor's features, asked on the first call and kept. This file is compiled
// without SSE2 in the 32-bit builds (cmake/cpu_gate.cmake): it runs before the check.
CpuFeatures ProcessorFeatures();

// Tests stand in for the processor: ProcessorFeatures() reports `features` from now on;
// nullptr gives the processor's own back.
void OverrideProcessorFeatures(const CpuFeatures* features);
