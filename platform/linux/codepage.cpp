#include "platform/codepage.h"

#include <iconv.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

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

// Runs iconv over the whole input, replacing what cannot be converted by `replacement`
// (already in the target encoding) and skipping one input unit.
bool convert(const char* from, const char* to, const char* in, size_t in_len, size_t unit,
             const std::string& replacement, std::string& out) {
  iconv_t cd = iconv_open(to, from);
  if (cd == reinterpret_cast<iconv_t>(-1)) return false;
  out.clear();
  std::vector<char> buffer(4096);
  char* src = const_cast<char*>(in);
  size_t left = in_len;
  while (left > 0) {
    char* dst = buffer.data();
    size_t room = buffer.size();
    size_t rc = iconv(cd, &src, &left, &dst, &room);
    out.append(buffer.data(), dst - buffer.data());
    if (rc == static_cast<size_t>(-1)) {
      if (errno == E2BIG) continue;
      // Invalid or truncated input: substitute and move past one unit.
      out += replacement;
      size_t skip = left < unit ? left : unit;
      src += skip;
      left -= skip;
    }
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
  return convert("UTF-16LE", iconv_name(code_page).c_str(),
                 reinterpret_cast<const char*>(wide.data()), wide.size() * 2, 2, "?", out);
}

bool narrow_to_wide(const std::string& narrow, unsigned code_page, std::u16string& out) {
  std::string bytes;
  static const std::string kReplacement("\xFD\xFF", 2);
  if (!convert(iconv_name(code_page).c_str(), "UTF-16LE", narrow.data(), narrow.size(), 1,
               kReplacement, bytes))
    return false;
  out.assign(reinterpret_cast<const char16_t*>(bytes.data()), bytes.size() / 2);
  return true;
}

}  // namespace platform
