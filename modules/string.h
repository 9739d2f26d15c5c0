// js.string: searching, cutting, comparing, trimming, case mapping, code-page conversion, URL
// and Base64 coding, hashing, a regular-expression test, path joining, tokens, and reading
// text out of memory that native calls returned.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "values/host_module.h"

namespace os {

class CObjString : public CObjRegsister {
 public:
  int32_t GetMethodId(const char* name) override;
  int InvokeText(int32_t id, const char* const* args, int argc, value_ref& result) override;
  int InvokeTextEx(int32_t id, const char* const* args, int argc, value_ref& result,
                   value_ref* extra, int extra_count) override;

  // How many UTF-16 copies made by ascii_to_unicode stay valid at once: the latest ones, so
  // that several in one statement (the arguments of one native call) are all still there.
  static constexpr size_t kKeptWideCopies = 64;

 private:
  void ascii_to_unicode(const char* text, value_ref& result);

  std::array<std::u16string, kKeptWideCopies> wide_copies_;
  size_t next_wide_copy_ = 0;
};

}  // namespace os
