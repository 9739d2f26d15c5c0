// Command-line splitting by the Windows rules (CommandLineToArgvW), the same on every host.
#include "platform/process.h"

namespace platform {

std::vector<std::string> split_command_line(const std::string& line) {
  std::vector<std::string> args;
  std::string current;
  bool in_arg = false, quoted = false;
  for (size_t i = 0; i < line.size();) {
    const char c = line[i];
    if (!quoted && (c == ' ' || c == '\t')) {
      if (in_arg) args.push_back(std::move(current));
      current.clear();
      in_arg = false;
      ++i;
      continue;
    }
    in_arg = true;
    // A run of n backslashes is literal unless a '"' follows. Then n / 2 remain, and an odd n
    // makes the quote literal, so \\\"a gives \"a.
    if (c == '\\') {
      size_t n = 0;
      while (i < line.size() && line[i] == '\\') ++n, ++i;
      if (i < line.size() && line[i] == '"') {
        current.append(n / 2, '\\');
        if (n % 2 == 1) {
          current += '"';
          ++i;
        }
      } else {
        current.append(n, '\\');
      }
      continue;
    }
    if (c == '"') {
      // Inside quotes a doubled "" yields one literal quote and quoting continues.
      if (quoted && i + 1 < line.size() && line[i + 1] == '"') {
        current += '"';
        i += 2;
        continue;
      }
      quoted = !quoted;
      ++i;
      continue;
    }
    current += c;
    ++i;
  }
  // Any quote sets in_arg, so a bare "" yields one empty argument.
  if (in_arg) args.push_back(std::move(current));
  return args;
}

}  // namespace platform
