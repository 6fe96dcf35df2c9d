// A growable byte buffer whose new bytes are left uninitialised, so a large
// file is read straight into it without being zero-filled first. Portable
// core. A block of 4 MiB or more gets pages of its own from the process
// backend (sys::MapPages), smaller ones come from the heap.
//
//   ByteBuffer b(4);            // 4 bytes of garbage
//   std::memcpy(b.Data(), "abcd", 4);
//   b.Resize(2);                // "ab", storage kept
//   b.Resize(100);              // "ab" + 98 uninitialised bytes
#pragma once

#include <cstddef>
#include <string_view>
#include <utility>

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
