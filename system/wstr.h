// The built-in class "cwstr": a UTF-16 text with editing, searching and comparison, and a code
// page named wherever narrow text enters or leaves.
#pragma once

#include <string>

#include "values/varobject.h"

namespace os {

class wstr : public varobject {
 public:
  explicit wstr(std::u16string text = {});

  int32_t GetMethodId(const char* name) override;
  int InvokeEx(int32_t id, value_ref* args, int argc, value_ref& result, value_ref* extra,
               int extra_count) override;

  const std::u16string& text() const { return text_; }

 private:
  void substr(value_ref* args, int argc, value_ref& result);
  uint64_t insert(value_ref* args, int argc);
  bool replace(value_ref* args, int argc);
  uint64_t erase(value_ref* args, int argc);
  int64_t find(value_ref* args, int argc, bool reverse);
  int64_t compare(value_ref* args, int argc, bool ignore_case);
  void at(value_ref* args, int argc, value_ref& result);

  std::u16string text_;
};

// The code page a code-page name stands for ("utf8", "acp", ...); 0 for anything else.
unsigned code_page_named(const value_ref& name);

bool construct_wstr(value_ref* args, int argc, value_ref& result);

}  // namespace os
