// A growable byte buffer whose new bytes are left uninitialised, so a large
// file is read straight into it without being zero-filled first. Portable
// core. A block of 4 MiB or more gets pages of its own from the process
// backend (sys::MapPages), smaller ones come from the heap, aligned.
//
// Every block starts on a page boundary (kIoAlignment), whichever way it
// was allocated: files are read straight into these blocks, and on some
// processors the kernel's copy from the page cache into a buffer that
// starts a few bytes past a page runs three times slower (a 1 GB read went
// from 0.16 s to 0.55 s with plain new[], 16 bytes past the page). Other
// processors copy both alike, so no benchmark on them shows the loss:
// keep the alignment (a test checks every read's buffer).
//
//   ByteBuffer b(4);            // 4 bytes of garbage
//   std::memcpy(b.Data(), "abcd", 4);
//   b.Resize(2);                // "ab", storage kept
//   b.Resize(100);              // "ab" + 98 uninitialised bytes
#pragma once

#include <cstddef>
#include <string_view>
#include <utility>

// The alignment of every block's start: the smallest page of the systems
// we build for.
inline constexpr std::size_t kIoAlignment = 4096;

class ByteBuffer {
public:
    ByteBuffer() = default;
    explicit ByteBuffer(std::size_t size) { Resize(size); }
    ByteBuffer(ByteBuffer&& other) noexcept { Swap(other); }
    ByteBuffer& operator=(ByteBuffer&& other) noexcept {
        ByteBuffer old(std::move(*this));
        Swap(other);
        return *this;
    }
    ~ByteBuffer();
    // Starts on a kIoAlignment boundary (null while nothing was allocated).
    char* Data() noexcept { return FData; }
    const char* Data() const noexcept { return FData; }
    std::size_t Size() const noexcept { return FSize; }
    std::string_view View() const noexcept { return {FData, FSize}; }
    // Shrinking keeps the storage; growing keeps the first Size() bytes.
    // The first growth allocates exactly (a whole file); later ones grow by
    // half again. Throws std::bad_alloc.
    void Resize(std::size_t size);

private:
    void Swap(ByteBuffer& o) noexcept {
        std::swap(FData, o.FData);
        std::swap(FSize, o.FSize);
        std::swap(FCapacity, o.FCapacity);
    }
    char* FData = nullptr;
    std::size_t FSize = 0;
    std::size_t FCapacity = 0;
};
