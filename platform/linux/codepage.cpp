#include "platform/codepage.h"

#include <iconv.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <string>

#include "platform/machine.h"

namespace platform {
namespace {

// 0 until the code page is first asked for; then taken from the machine settings.
std::atomic<unsigned> g_ansi_code_page{0};

std::string iconv_name(unsigned code_page) {
  switch (code_page) {
    case kCodePageUtf8:
      return "UTF-8";
    case 1200:
      return "UTF-16LE";
    case 1201:
      return "UTF-16BE";
    case 20127:
      return "ASCII";
    case 28591:
      return "ISO-8859-1";
    case 936:
      return "GBK";
    case 54936:
      return "GB18030";
    case 932:
      return "CP932";
    case 949:
      return "CP949";
    case 950:
      return "CP950";
    case 65000:
      return "UTF-7";
    case 12000:
      return "UTF-32LE";
    case 12001:
      return "UTF-32BE";
    case 10000:
      return "MACINTOSH";
    case 20866:
      return "KOI8-R";
    case 21866:
      return "KOI8-U";
    case 20932:
    case 51932:
      return "EUC-JP";
    case 51936:
      return "EUC-CN";
    case 51949:
      return "EUC-KR";
    case 50220:
      return "ISO-2022-JP";
    case 1361:
      return "JOHAB";
    case 52936:
      return "HZ-GB-2312";
    default:
      // ISO 8859 parts 1 to 16 are 28591 to 28606.
      if (code_page >= 28592 && code_page <= 28606)
        return "ISO-8859-" + std::to_string(code_page - 28590);
      return "CP" + std::to_string(code_page);
  }
}

// Decoders that read runs (UTF-7's base64, ISO-2022's shifts) may report an error at a
// character whose bytes they consumed in an earlier call, so their input is never cut.
bool decodes_in_runs(const std::string& name) {
  return name.rfind("UTF-7", 0) == 0 || name.rfind("ISO-2022", 0) == 0 || name.rfind("HZ", 0) == 0;
}

// How much input one iconv call is given. glibc converts in steps through an internal
// form, and a call whose later step stops at a character it cannot convert costs about as
// much as converting all the input the call was given (up to some kilobytes); a call per
// such character over the whole rest of the text cost tens of microseconds a character. So
// the input goes in windows: small after an error, doubling while the text converts cleanly.
constexpr size_t kFirstWindow = 16;
constexpr size_t kLargestWindow = size_t{64} << 10;

// Runs iconv over the whole input, replacing what cannot be converted by `replacement`
// (already in the target encoding) and skipping one input unit. The results are those of
// one call over the whole input: a window that ends inside a character is widened, not
// taken for an error.
bool convert(const std::string& from, const std::string& to, const char* in, size_t in_len,
             size_t unit, const std::string& replacement, std::string& out) {
  iconv_t cd = iconv_open(to.c_str(), from.c_str());
  if (cd == reinterpret_cast<iconv_t>(-1)) return false;
  out.clear();
  const bool whole = decodes_in_runs(from);
  char buffer[4096];
  char* src = const_cast<char*>(in);
  char* const end = src + in_len;
  size_t window = kFirstWindow;
  while (src < end) {
    size_t left = whole ? static_cast<size_t>(end - src) : std::min<size_t>(window, end - src);
    char* const window_end = src + left;
    char* dst = buffer;
    size_t room = sizeof buffer;
    const size_t rc = iconv(cd, &src, &left, &dst, &room);
    out.append(buffer, dst - buffer);
    if (rc != static_cast<size_t>(-1)) {
      window = std::min(window * 2, kLargestWindow);
      continue;
    }
    if (errno == E2BIG) continue;
    if (errno == EINVAL && window_end < end) {  // a character continues past the window
      window = std::max(window, static_cast<size_t>(window_end - src) * 2);
      continue;
    }
    // Invalid or truncated input: substitute and move past one unit.
    out += replacement;
    src += std::min<size_t>(end - src, unit);
    window = kFirstWindow;
  }
  iconv_close(cd);
  return true;
}

}  // namespace

unsigned ansi_code_page() {
  unsigned cp = g_ansi_code_page.load(std::memory_order_relaxed);
  if (cp != 0) return cp;
  cp = current_machine_settings().ansi_code_page;
  if (cp == 0) cp = kCodePageUtf8;
  unsigned expected = 0;
  g_ansi_code_page.compare_exchange_strong(expected, cp);
  return g_ansi_code_page.load();
}

void forget_ansi_code_page() {
  g_ansi_code_page.store(0);
}

void set_ansi_code_page(unsigned code_page) {
  g_ansi_code_page.store(code_page);
}

bool is_dbcs_lead_byte(unsigned code_page, unsigned char byte) {
  switch (code_page) {
    case 932:
      return (byte >= 0x81 && byte <= 0x9F) || (byte >= 0xE0 && byte <= 0xFC);
    case 936:
    case 949:
    case 950:
      return byte >= 0x81 && byte <= 0xFE;
    default:
      return false;
  }
}

bool wide_to_narrow(const std::u16string& wide, unsigned code_page, std::string& out) {
  return convert("UTF-16LE", iconv_name(code_page), reinterpret_cast<const char*>(wide.data()),
                 wide.size() * 2, 2, "?", out);
}

bool narrow_to_wide(const std::string& narrow, unsigned code_page, std::u16string& out) {
  std::string bytes;
  static const std::string kReplacement("\xFD\xFF", 2);
  if (!convert(iconv_name(code_page), "UTF-16LE", narrow.data(), narrow.size(), 1, kReplacement,
               bytes))
    return false;
  out.assign(reinterpret_cast<const char16_t*>(bytes.data()), bytes.size() / 2);
  return true;
}

}  // namespace platform
