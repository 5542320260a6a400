// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once
// The byte layout of the fuzz inputs, shared by the targets and the seed generator:
// every input is a fixed header of little-endian fields read front to back, then the
// bytes the target works on. A short input reads as zeros past its end.
#include <cstddef>
#include <cstdint>
#include <vector>

class InputReader {
public:
    InputReader(const uint8_t* data, size_t size) : data_(data), size_(size) {}

    uint8_t u8() { return static_cast<uint8_t>(take(1)); }
    uint16_t u16() { return static_cast<uint16_t>(take(2)); }
    int32_t i32() { return static_cast<int32_t>(take(4)); }
    uint32_t u32() { return take(4); }

    const uint8_t* rest() const { return data_ + at_; }
    size_t restSize() const { return size_ - at_; }
    // The next `count` bytes (fewer if the input ends first).
    const uint8_t* bytes(size_t count, size_t* got)
    {
        const size_t n = count < restSize() ? count : restSize();
        const uint8_t* p = data_ + at_;
        at_ += n;
        *got = n;
        return p;
    }

private:
    uint32_t take(int n)
    {
        uint32_t v = 0;
        for (int i = 0; i < n; ++i) {
            const uint32_t b = at_ < size_ ? data_[at_++] : 0;
            v |= b << (8 * i);
        }
        return v;
    }
    const uint8_t* data_;
    size_t size_;
    size_t at_ = 0;
};

class InputWriter {
public:
    void u8(uint8_t v) { bytes_.push_back(v); }
    void u16(uint16_t v) { put(v, 2); }
    void i32(int32_t v) { put(static_cast<uint32_t>(v), 4); }
    void u32(uint32_t v) { put(v, 4); }
    void append(const uint8_t* p, size_t n) { bytes_.insert(bytes_.end(), p, p + n); }
    void append(const std::vector<uint8_t>& v) { append(v.data(), v.size()); }
    const std::vector<uint8_t>& bytes() const { return bytes_; }

private:
    void put(uint32_t v, int n)
    {
        for (int i = 0; i < n; ++i) bytes_.push_back(static_cast<uint8_t>(v >> (8 * i)));
    }
    std::vector<uint8_t> bytes_;
};

// Layouts (field order of each target's header):
//   read_block:      u8 mode, u8 flags, i32 limit, i32 extent, i32 outCapacity, carrier bytes
//                    flags bit 0: extent as given (else the whole carrier)
//                    flags bit 1: outCapacity as given (else the largest frame)
//   find_signature:  u8 mode, u8 flags, i32 count, carrier bytes
//                    flags bit 0: count as given (else the carrier's samples + 23)
//   extract_decode:  u32 narrow, u8 flags, u16 countTrim, u16 tail, payload bytes
//                    flags bit 0: wrap the payload as a block with valid checksums whose
//                    size field is the payload's length (the decoder gets the payload)
//                    countTrim: samples cut from the end of the input; tail: zero
//                    samples after the block
//   process_audio:   see process_audio_fuzzer.cpp
inline constexpr uint8_t kFlagRawFirst = 1;
inline constexpr uint8_t kFlagRawSecond = 2;
