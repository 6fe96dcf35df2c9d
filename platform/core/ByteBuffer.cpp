#include "ByteBuffer.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "backend/Process.h"

namespace {

// A block this large (a whole file) gets pages of its own from the system,
// returned as soon as it is freed: reading a gigabyte then costs hundreds
// of page faults, not 250000, and no heap keeps its memory afterwards.
constexpr std::size_t kLargeBlock = std::size_t(4) << 20;

// Test-only knob (cmake -DQUILLOB_IO_MISALIGN=16): heap blocks start that
// many bytes past the page, the fault ByteBuffer.h warns of, so that the
// alignment test and the benchmark stage can be shown to catch it. Never
// set in a build that ships.
#ifndef QUILLOB_IO_MISALIGN
#define QUILLOB_IO_MISALIGN 0
#endif
constexpr std::size_t kMisalign = QUILLOB_IO_MISALIGN;

// A heap block on a page boundary: a read into it copies at full speed.
char* Allocate(std::size_t capacity) {
    if (capacity < kLargeBlock)
        return static_cast<char*>(::operator new(capacity + kMisalign, std::align_val_t(kIoAlignment))) +
               kMisalign;
    void* pages = sys::MapPages(capacity);
    if (!pages) throw std::bad_alloc();
    return static_cast<char*>(pages);
}

void Free(char* data, std::size_t capacity) noexcept {
    if (!data) return;
    if (capacity < kLargeBlock)
        ::operator delete(data - kMisalign, std::align_val_t(kIoAlignment));
    else
        sys::UnmapPages(data, capacity);
}

}  // namespace

ByteBuffer::~ByteBuffer() { Free(FData, FCapacity); }

void ByteBuffer::Resize(std::size_t size) {
    if (size > FCapacity) {
        std::size_t cap = FCapacity == 0 ? size : std::max(size, FCapacity + FCapacity / 2);
        char* bigger = Allocate(cap);
        if (FSize) std::memcpy(bigger, FData, FSize);
        Free(FData, FCapacity);
        FData = bigger;
        FCapacity = cap;
    }
    FSize = size;
}
