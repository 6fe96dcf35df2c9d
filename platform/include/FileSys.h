// File-system services the portable core relies on. Declared here, defined
// by the OS backend chosen at build time (posix/ or win32/).
#pragma once

#include <cstddef>
#include <memory>
#include <utility>
#include <string_view>

#include "SysUtils.h"

// Backend: storage for byte buffers. Large blocks may come from the OS
// directly (fewer page faults for a whole file); small ones from the heap.
char* AllocateBytes(std::size_t capacity);
void FreeBytes(char* data, std::size_t capacity) noexcept;

// A growable byte buffer whose new bytes are left uninitialised, so a large
// file is read straight into it without being zero-filled first.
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
    ~ByteBuffer() { FreeBytes(FData, FCapacity); }
    char* Data() noexcept { return FData; }
    const char* Data() const noexcept { return FData; }
    std::size_t Size() const noexcept { return FSize; }
    std::string_view View() const noexcept { return {FData, FSize}; }
    // Shrinking keeps the storage; growing keeps the first Size() bytes.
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

// True when `name` names an existing file that is not a directory.
bool FileExists(const AnsiString& name);

// The name made absolute against the current directory (not resolved
// through links, not checked for existence).
AnsiString ExpandFileName(const AnsiString& name);

// The OS text for an error code, with trailing blanks, control characters
// and full stops removed.
AnsiString SysErrorMessage(int code);

// Full path of the running executable.
AnsiString ParamStr0();

// Reads the whole file while others may still read it. Raises EFOpenError
// "Cannot open file "%s". %s" (full path, OS text) when it cannot be opened,
// a directory included, and EReadError when reading fails part-way.
ByteBuffer ReadWholeFile(const AnsiString& name);

// Replaces `name` atomically with `data`: a temporary file in the same
// folder is written, flushed and renamed over the target, so a failure
// leaves the old file exactly as it was and no temporary file behind. The
// existing file's permission bits are kept; a symbolic link is written
// through to its real target. Raises EFCreateError "Cannot create file
// "%s". %s" when the file cannot be made, EWriteError "Stream write error"
// when fewer bytes are stored than asked.
void WriteWholeFile(const AnsiString& name, std::string_view data);
