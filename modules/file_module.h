// js.file: files and folders on the machine's paths (every path argument goes through
// path-variable expansion first).
#pragma once

#include <cstdint>
#include <string>

#include "values/host_module.h"

namespace os {

class CObjFile : public CObjRegsister {
 public:
  int32_t GetMethodId(const char* name) override;
  int InvokeText(int32_t id, const char* const* args, int argc, value_ref& result) override;
  int Invoke(int32_t id, value_ref* args, int argc, value_ref& result) override;
};

// The StrFormatByteSize form of a byte count: "532 bytes" below 1 KB, else three significant
// digits (truncated) of KB, MB or GB, such as "1.45 KB", "12.3 MB", "999 KB", "0.97 MB".
std::string format_byte_size(uint32_t bytes);

// The file version of a PE file as "a.b.c.d"; "0.0.0.0" when the file is missing or has no
// version resource.
std::string file_version_text(const std::string& path);

}  // namespace os
