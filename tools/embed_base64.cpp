// Build step: writes a C++ source defining one Base64 text made from a file's bytes.
//   setlet_embed_base64 INPUT OUTPUT SYMBOL
#include <cstdio>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>

#include "modules/base64.h"

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: setlet_embed_base64 INPUT OUTPUT SYMBOL\n");
    return 2;
  }
  std::ifstream in(argv[1], std::ios::binary);
  if (!in) {
    std::fprintf(stderr, "setlet_embed_base64: cannot read %s\n", argv[1]);
    return 1;
  }
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::string text = os::base64_encode(bytes);

  std::ostringstream out;
  out << "// Generated from " << argv[1] << "; do not edit.\n";
  out << "extern const char " << argv[3] << "[];\n";
  out << "const char " << argv[3] << "[] =\n";
  if (text.empty()) out << "    \"\"";
  for (size_t i = 0; i < text.size(); i += 76)
    out << "    \"" << text.substr(i, 76) << "\"" << (i + 76 < text.size() ? "\n" : "");
  out << ";\n";

  std::ofstream file(argv[2], std::ios::binary | std::ios::trunc);
  file << out.str();
  if (!file) {
    std::fprintf(stderr, "setlet_embed_base64: cannot write %s\n", argv[2]);
    return 1;
  }
  return 0;
}
