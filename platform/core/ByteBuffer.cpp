#include "ByteBuffer.h"

#include <algorithm>
#include <cstring>

#include "backend/Process.h"

ByteBuffer::~ByteBuffer() { sys::FreeBytes(FData, FCapacity); }

void ByteBuffer::Resize(std::size_t size) {
    if (size > FCapacity) {
        std::size_t cap = FCapacity == 0 ? size : std::max(size, FCapacity + FCapacity / 2);
        char* bigger = sys::AllocateBytes(cap);
        if (FSize) std::memcpy(bigger, FData, FSize);
        sys::FreeBytes(FData, FCapacity);
        FData = bigger;
        FCapacity = cap;
    }
    FSize = size;
}
