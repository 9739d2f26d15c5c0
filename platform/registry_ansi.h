// What both registry backends share below the ANSI entry points of platform/registry.h:
// string data is kept as UTF-16 (as Windows keeps it) and handed to callers in the ANSI code
// page; names and data are copied out with the buffer rules of the ...A functions.
#pragma once

#include <cstdint>
#include <string>

namespace platform {

bool is_string_type(uint32_t type);

// UTF-16 string data in the ANSI code page, zeros kept; and back.
std::string ansi_from_stored(const std::string& stored);
std::string stored_from_ansi(const std::string& ansi);

// Copies an enumerated name as RegEnumKeyExA does: *length is the buffer size in characters
// with the terminating zero, and becomes the name's length.
long copy_enum_name(const std::string& ansi_name, char* buffer, uint32_t* length);

// Copies one enumerated value (its name in the ANSI code page, its data as stored) as
// RegEnumValueA does.
long copy_enum_value(const std::string& ansi_name, uint32_t stored_type, const std::string& stored,
                     char* name, uint32_t* name_length, uint32_t* type, void* data,
                     uint32_t* data_size);

}  // namespace platform
