// C runtime streams opened by Windows-form paths, for code that reads and writes files the
// way the runtime's fopen_s, fseek and ftell do.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

namespace platform {

// Opens a stream with the runtime's mode letters: r, w or a, then any of + b t x and the
// Windows-only hints c n N S R T D (ignored where they mean nothing). Text mode translates
// line ends only on Windows. A malformed mode, a folder, or anything but a disk file (a pipe
// or a device, which could block) gives null.
std::FILE* open_runtime_file(const std::string& path, const std::string& mode);

// 64-bit seek and tell; -1 on failure, as the runtime reports it. An origin other than
// SEEK_SET, SEEK_CUR or SEEK_END fails.
int seek_runtime_file(std::FILE* file, int64_t offset, int origin);
int64_t tell_runtime_file(std::FILE* file);

// Whether a runtime mode text is one open_runtime_file accepts.
bool valid_runtime_mode(const std::string& mode);

}  // namespace platform
