// The built-in classes "cfile" (a runtime file stream) and "cpath" (a path with tests,
// listing and a few manipulations).
#pragma once

#include <cstdio>
#include <string>

#include "values/varobject.h"

namespace os {

class file : public varobject {
 public:
  file(value_ref* args, int argc);
  ~file() override;

  int32_t GetMethodId(const char* name) override;
  int InvokeEx(int32_t id, value_ref* args, int argc, value_ref& result, value_ref* extra,
               int extra_count) override;

 private:
  void open(value_ref* args, int argc);
  void close();
  void read(value_ref* args, int argc, value_ref& result);
  void readline(value_ref& result);
  void readlines(value_ref& result);
  uint64_t write_value(const _variant_& value, int depth);
  int64_t at_end();

  // The stream the object opened. Every method works on it; the "handle" entry only shows
  // it to scripts, so a script that changes the entry never hands the runtime a bad stream.
  std::FILE* stream_ = nullptr;
  uint64_t line_buffer_ = 128;
};

class path : public varobject {
 public:
  path(value_ref* args, int argc);

  int32_t GetMethodId(const char* name) override;
  int InvokeEx(int32_t id, value_ref* args, int argc, value_ref& result, value_ref* extra,
               int extra_count) override;

 private:
  // The "path" entry's text at the time of the call; false when it is no string.
  bool text(std::string& out);
  void listdir(value_ref& result);
  void relative_to(value_ref* args, int argc, value_ref& result);
};

bool construct_file(value_ref* args, int argc, value_ref& result);
bool construct_path(value_ref* args, int argc, value_ref& result);

}  // namespace os
