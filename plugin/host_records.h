// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once
// The records the host editor and the filter exchange. On 32-bit targets they match the
// host's layout byte for byte (checked below); on 64-bit targets they keep the same
// field order with natural alignment: pointers stay pointers, every other field is a
// 32-bit integer.
#include <cstddef>
#include <cstdint>

#include "plugin/export_convention.h"

struct FilterTable;
typedef FilterTable FilterRecord;
struct ProcessInfo;

typedef int32_t(BRELK_CDECL* ProcessFunction)(FilterRecord* filter, ProcessInfo* info);
typedef int32_t(BRELK_CDECL* ReadFrameAudioFunction)(void* editHandle, int32_t frame, void* buffer);
typedef int32_t(BRELK_CDECL* SaveInProgressFunction)(void* editHandle);
typedef void(BRELK_CDECL* UnusedHostFunction)(void);

// The filter description handed to the host; the host passes its own copy back as the
// FilterRecord, with `checkStates` and `hostServices` filled in.
struct FilterTable {
    int32_t flags;
    int32_t reserved4;
    int32_t reserved8;
    const char* name;
    int32_t reserved16[5];
    int32_t checkCount;
    const char* const* checkLabels;
    int32_t* checkDefaults;
    ProcessFunction processFunction;
    int32_t reserved52[5];
    int32_t* checkStates;  // host-held check box states; entry 0: decode also while saving
    int32_t reserved76[2];
    const char* information;
    int32_t reserved88[2];
    const struct HostServices* hostServices;
    int32_t reserved100[10];
};

struct ProcessInfo {
    int32_t reserved0[7];
    int32_t currentFrame;
    int32_t frameCount;
    int32_t reserved36[2];
    int16_t* audioBuffer;  // interleaved 16-bit stereo, overwritten by the filter
    int32_t audioSampleCount;  // sample frames of 4 bytes
    int32_t reserved52[2];
    void* editHandle;
};

// The host's service table; the filter calls slots 3 and 5.
struct HostServices {
    UnusedHostFunction slot0;
    UnusedHostFunction slot1;
    UnusedHostFunction slot2;
    ReadFrameAudioFunction readFrameAudio;  // writes a frame's audio, returns its sample frames
    UnusedHostFunction slot4;
    SaveInProgressFunction saveInProgress;  // nonzero while the host saves its output
};

inline constexpr uint32_t kFilterFlags = 0x00240800;

#if UINTPTR_MAX == 0xFFFFFFFFu
static_assert(sizeof(FilterTable) == 140, "FilterTable is 35 32-bit fields");
static_assert(offsetof(FilterTable, flags) == 0);
static_assert(offsetof(FilterTable, name) == 12);
static_assert(offsetof(FilterTable, checkCount) == 36);
static_assert(offsetof(FilterTable, checkLabels) == 40);
static_assert(offsetof(FilterTable, checkDefaults) == 44);
static_assert(offsetof(FilterTable, processFunction) == 48);
static_assert(offsetof(FilterTable, checkStates) == 72);
static_assert(offsetof(FilterTable, information) == 84);
static_assert(offsetof(FilterTable, hostServices) == 96);
static_assert(offsetof(FilterTable, reserved100) == 100);
static_assert(offsetof(ProcessInfo, currentFrame) == 28);
static_assert(offsetof(ProcessInfo, frameCount) == 32);
static_assert(offsetof(ProcessInfo, audioBuffer) == 44);
static_assert(offsetof(ProcessInfo, audioSampleCount) == 48);
static_assert(offsetof(ProcessInfo, editHandle) == 60);
static_assert(offsetof(HostServices, readFrameAudio) == 12);
static_assert(offsetof(HostServices, saveInProgress) == 20);
#endif
