// libFuzzer target: the regular-expression engines of js.string.regular.
//
// The input is a pattern, a zero byte and a subject (without a zero byte the input is both).
// Any pattern either fails to compile or searches; a match reports captures inside the subject.
// A pattern without back-references goes through both machines: the lock-step one must answer
// (it never gives up), with and without groups alike, and whenever the backtracking one answers
// within its step budget the two results must be the same, span and groups included.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "modules/regex.h"

namespace {

// Small enough to keep the fuzzer fast, large enough for every ordinary pattern it makes.
constexpr uint64_t kBudget = 200'000;

void check_inside(const os::regex_match& m, const os::compiled_regex& re, size_t length) {
  if (m.groups.size() != static_cast<size_t>(re.group_count())) abort();
  const auto inside = [length](const os::regex_capture& c) {
    return c.begin >= 0 && c.begin <= c.end && c.end <= static_cast<int64_t>(length);
  };
  if (!inside(m.whole)) abort();
  for (const os::regex_capture& g : m.groups) {
    const bool unset = g.begin < 0 && g.end < 0;
    if (!unset && !inside(g)) abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using os::regex_outcome;
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const size_t cut = input.find('\0');
  const std::string_view pattern = input.substr(0, cut);
  const std::string_view subject = cut == std::string_view::npos ? input : input.substr(cut + 1);
  const auto re = os::compiled_regex::compile(pattern);
  if (!re) return 0;

  os::regex_match backtracked;
  const regex_outcome expected = re->search_backtracking(subject, kBudget, &backtracked);
  if (expected == regex_outcome::match) check_inside(backtracked, *re, subject.size());
  if (re->has_backreferences()) return 0;

  os::regex_match lockstep;
  const regex_outcome outcome = re->search_lockstep(subject, &lockstep);
  if (outcome == regex_outcome::budget_exhausted) abort();
  if (re->search_lockstep(subject) != outcome) abort();
  if (outcome == regex_outcome::match) check_inside(lockstep, *re, subject.size());
  if (expected == regex_outcome::budget_exhausted) return 0;
  if (expected != outcome) abort();
  if (outcome == regex_outcome::match && !(backtracked == lockstep)) abort();
  return 0;
}
