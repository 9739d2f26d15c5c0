// libFuzzer target: the regular-expression engine of js.string.regular.
//
// The input is a pattern, a zero byte and a subject (without a zero byte the input is both).
// Any pattern either fails to compile or searches within its step budget; a match reports
// captures inside the subject.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <vector>

#include "modules/regex.h"

namespace {

// Small enough to keep the fuzzer fast, large enough for every ordinary pattern it makes.
constexpr uint64_t kBudget = 200'000;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const size_t cut = input.find('\0');
  const std::string_view pattern = input.substr(0, cut);
  const std::string_view subject = cut == std::string_view::npos ? input : input.substr(cut + 1);
  const auto re = os::compiled_regex::compile(pattern);
  if (!re) return 0;
  std::vector<os::regex_capture> groups;
  if (re->search(subject, kBudget, &groups) != os::regex_outcome::match) return 0;
  if (groups.size() != static_cast<size_t>(re->group_count())) abort();
  for (const os::regex_capture& g : groups) {
    const bool unset = g.begin < 0 && g.end < 0;
    const bool inside =
        g.begin >= 0 && g.begin <= g.end && g.end <= static_cast<int64_t>(subject.size());
    if (!unset && !inside) abort();
  }
  return 0;
}
