// Case tables from the C library's Unicode locale; no system debugger channel on the host.
#include "platform/backend.h"

#include <locale.h>
#include <wctype.h>

namespace platform::backend {
namespace {

// A locale with Unicode case tables; the plain "C" locale only knows ASCII.
locale_t unicode_locale() {
  static locale_t loc = [] {
    locale_t l = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0));
    if (!l) l = newlocale(LC_CTYPE_MASK, "C.utf8", static_cast<locale_t>(0));
    return l;
  }();
  return loc;
}

}  // namespace

char32_t upper_case(char32_t c) {
  locale_t loc = unicode_locale();
  return loc ? static_cast<char32_t>(towupper_l(static_cast<wint_t>(c), loc)) : c;
}

char32_t lower_case(char32_t c) {
  locale_t loc = unicode_locale();
  return loc ? static_cast<char32_t>(towlower_l(static_cast<wint_t>(c), loc)) : c;
}

void send_to_debugger(std::string_view) {}

}  // namespace platform::backend

namespace platform {

void use_binary_standard_streams() {}  // the host's streams never translate line ends

}  // namespace platform
