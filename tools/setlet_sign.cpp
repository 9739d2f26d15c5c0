// setlet-sign: writes one of the maker's signature formats into a PE file with a private key,
// so that signed files (and the test suite's fixtures) are made from unsigned ones.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "modules/maker_signature.h"
#include "tools/maker_signer.h"

#ifndef SETLET_VERSION
// A build that defines no version makes --version print "0".
#define SETLET_VERSION "0"
#endif

namespace {

// The one %u in the help text is filled with os::kSignatureResourceId, the resource number the
// resource format fills.
void print_help() {
  std::printf(
      "usage: setlet-sign FORMAT --key KEY.pem [OPTIONS] FILE\n"
      "Writes one of the maker's signature formats into the PE file FILE, signed with the RSA\n"
      "private key in KEY.pem, and replaces FILE (or writes --output). Exits with 0 on\n"
      "success, 1 when the file cannot be signed, 2 on a usage error.\n"
      "\n"
      "Formats:\n"
      "  trailer    a 664-byte block before the certificate table; 4096-bit key\n"
      "               --key-number N      key number stored in the block (default 1)\n"
      "               --name TEXT         file name stored in the block (default: FILE's)\n"
      "               --time SECONDS      signing time, seconds since 1970 (default: now)\n"
      "  entry      a certificate-table entry of type 0xF000\n"
      "               --scheme 1|2|3      signing scheme (default 1)\n"
      "               --text TYPE=TEXT    a text record, TYPE 4 to 7 (repeatable)\n"
      "               --signed-at SECONDS signing-time record (seconds since 1970)\n"
      "               --valid-until SECONDS  end of the validity period\n"
      "  resource   fills the file's 128-byte RT_RCDATA resource %u; 1024-bit key\n"
      "\n"
      "  --key FILE     PEM private key (required)\n"
      "  --output FILE  write the signed file there and leave FILE alone\n"
      "  --help         show this text\n"
      "  --version      show the version\n",
      os::kSignatureResourceId);
}

// Exit code 2 marks a usage error, as the help text says; main returns this value directly, so
// each call ends the run.
int usage_error(const std::string& message) {
  std::fprintf(stderr, "setlet-sign: %s (see --help)\n", message.c_str());
  return 2;
}

// Exit code 1 marks a file that cannot be signed; unlike usage_error it adds no pointer to --help.
int failure(const std::string& message) {
  std::fprintf(stderr, "setlet-sign: %s\n", message.c_str());
  return 1;
}

// The file's bytes; on failure `why` says what the system said.
bool read_file(const std::string& path, std::string& out, std::string& why) {
  // errno is cleared first so that an open failure which sets no errno gets a plain message
  // instead of an error left over from an earlier call.
  errno = 0;
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    why = errno ? std::strerror(errno) : "it cannot be opened";
    return false;
  }
  std::ostringstream text;
  text << in.rdbuf();
  out = text.str();
  // Only a hard read error (badbit) counts as failure; reaching the end of the file is the normal
  // end of the copy.
  if (in.bad()) {
    why = "reading it failed";
    return false;
  }
  return true;
}

// Writes beside the target, under a name nobody else has, and renames over it, so the target
// is never half written. A replaced file keeps its permission bits; a new one gets 0666 less
// the umask. On failure `why` says what the system said.
bool replace_file(const std::string& path, const setlet_sign::bytes& data, std::string& why) {
  struct stat old_state;
  // A stat that succeeds means an existing target whose permission bits are kept; a stat that
  // fails for any reason makes it a new file.
  const bool replacing = ::stat(path.c_str(), &old_state) == 0;
  // mkstemp replaces the trailing XXXXXX with a unique suffix and creates the file exclusively;
  // keeping it in the target's folder keeps the rename within one file system.
  std::string temp = path + ".setlet-sign-XXXXXX";
  const int fd = ::mkstemp(temp.data());
  if (fd < 0) {
    why = std::strerror(errno);
    return false;
  }
  size_t done = 0;
  // write may store fewer bytes than asked, hence the loop; EINTR retries, while any other error
  // or a zero-byte write stops it with done short, which fails the check below.
  while (done < data.size()) {
    const ssize_t n = ::write(fd, data.data() + done, data.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
  // Only the permission bits (07777, including setuid, setgid and sticky) are copied, not the file
  // type bits.
  mode_t mode = old_state.st_mode & 07777;
  if (!replacing) {
    // The umask can only be read by setting it, so it is set to 0 and put straight back; with
    // umask 022 the new file gets 0666 & ~022 = 0644.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    mode = 0666 & ~mask;
  }
  // Evaluated left to right: nothing is chmodded or synced after a short write, and mkstemp's own
  // mode is replaced by fchmod; fsync makes the data durable before the rename makes it visible.
  bool ok = done == data.size() && ::fchmod(fd, mode) == 0 && ::fsync(fd) == 0;
  // A short write can leave errno at 0, so EIO is reported then.
  if (!ok) why = std::strerror(errno ? errno : EIO);
  ::close(fd);
  // The rename is the only step that touches the target, so until it succeeds the old file stays
  // as it was.
  if (ok && ::rename(temp.c_str(), path.c_str()) != 0) {
    why = std::strerror(errno);
    ok = false;
  }
  // On any failure the temporary file is removed; after a successful rename its name no longer
  // exists.
  if (!ok) ::unlink(temp.c_str());
  return ok;
}

// Accepts only a whole decimal integer with an optional leading minus in int64_t range; "12x", "",
// "+5" and out-of-range values all fail.
bool parse_number(const std::string& text, int64_t& out) {
  const char* end = text.data() + text.size();
  auto [stop, error] = std::from_chars(text.data(), end, out);
  return error == std::errc() && stop == end && !text.empty();
}

// ASCII and Latin-1 text as UTF-16 is enough for records and names; other UTF-8 is decoded.
std::u16string utf16_from_utf8(const std::string& text) {
  std::u16string out;
  for (size_t i = 0; i < text.size();) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    uint32_t code = c;
    // The lead byte gives the count of continuation bytes: 0xF0 and up three, 0xE0 two, 0xC0 one;
    // any other byte, including a Latin-1 byte from 0x80 to 0xBF, is its own code point.
    size_t extra = c >= 0xF0 ? 3 : c >= 0xE0 ? 2 : c >= 0xC0 ? 1 : 0;
    // The mask keeps the lead byte's payload bits: 0x3F >> 1 = 0x1F for two bytes, 0x0F for three,
    // 0x07 for four.
    if (extra) code = c & (0x3F >> extra);
    ++i;
    for (; extra && i < text.size(); --extra, ++i)
      code = (code << 6) | (static_cast<unsigned char>(text[i]) & 0x3F);
    // Code points above U+FFFF become a surrogate pair; U+1F600 minus 0x10000 is 0xF600, giving
    // 0xD800 + 0x3D = 0xD83D and 0xDC00 + 0x200 = 0xDE00.
    if (code >= 0x10000) {
      code -= 0x10000;
      out.push_back(static_cast<char16_t>(0xD800 + (code >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + (code & 0x3FF)));
    } else {
      out.push_back(static_cast<char16_t>(code));
    }
  }
  return out;
}

// Only '/' separates, so "dir/app.exe" gives "app.exe" and a path without a slash is returned
// whole.
std::string base_name(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

int main(int argc, char** argv) {
  std::string format, key_path, input, output;
  setlet_sign::trailer_options trailer;
  setlet_sign::entry_options entry;
  bool have_name = false, have_time = false;
  // Options and words may come in any order; the first word that is not an option is the format,
  // the second the file.
  std::vector<std::string> args(argv + 1, argv + argc);
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (arg == "--help" || arg == "-h") {
      print_help();
      return 0;
    }
    if (arg == "--version") {
      std::printf("setlet-sign %s\n", SETLET_VERSION);
      return 0;
    }
    // Each of these options consumes the next argument whatever it looks like, so "--name -x" sets
    // the name to "-x" and "--key --help" shows no help.
    const bool takes_value = arg == "--key" || arg == "--output" || arg == "--key-number" ||
                             arg == "--name" || arg == "--time" || arg == "--scheme" ||
                             arg == "--text" || arg == "--signed-at" || arg == "--valid-until";
    if (!takes_value) {
      // A lone "-" is not taken as an option and counts as a word.
      if (arg.size() > 1 && arg[0] == '-') return usage_error("unknown option " + arg);
      if (format.empty())
        format = arg;
      else if (input.empty())
        input = arg;
      else
        return usage_error("more than one file given");
      continue;
    }
    if (i + 1 >= args.size()) return usage_error(arg + " needs a value");
    const std::string value = args[++i];
    int64_t number = 0;
    // The value is parsed up front, but only the options past the numeric check below use the
    // number; --key, --output, --name and --text are matched before that check.
    const bool numeric = parse_number(value, number);
    if (arg == "--key") {
      key_path = value;
    } else if (arg == "--output") {
      output = value;
    } else if (arg == "--name") {
      trailer.file_name = utf16_from_utf8(value);
      have_name = true;
    } else if (arg == "--text") {
      // Splits at the first '=', so the text may contain '=' itself: "5=a=b" is type 5 with text
      // "a=b".
      const size_t equals = value.find('=');
      int64_t type = 0;
      if (equals == std::string::npos || !parse_number(value.substr(0, equals), type) || type < 4 ||
          type > 7)
        return usage_error("--text wants TYPE=TEXT with TYPE 4 to 7");
      entry.records.push_back(setlet_sign::text_record(static_cast<uint16_t>(type),
                                                       utf16_from_utf8(value.substr(equals + 1))));
    } else if (!numeric || number < 0) {
      return usage_error(arg + " wants a number, not '" + value + "'");
    } else if (arg == "--key-number") {
      trailer.key_number = static_cast<uint32_t>(number);
    } else if (arg == "--time") {
      trailer.signing_time = static_cast<uint32_t>(number);
      have_time = true;
    } else if (arg == "--scheme") {
      entry.scheme = static_cast<uint16_t>(number);
      // The store comes before the range check, but an out-of-range scheme returns at once, so the
      // stored value is never used.
      if (number < 1 || number > 3) return usage_error("--scheme is 1, 2 or 3");
    } else {
      // Only --signed-at and --valid-until reach this branch, since every other value option is
      // matched above.
      const uint16_t type = arg == "--signed-at" ? os::kRecordSigningTime : os::kRecordValidUntil;
      entry.records.push_back(setlet_sign::time_record(type, os::filetime_from_unix(number)));
    }
  }
  // These checks come after the whole loop, so --help or --version anywhere still wins over a
  // missing format or file.
  if (format.empty() || input.empty()) return usage_error("FORMAT and FILE are needed");
  if (format != "trailer" && format != "entry" && format != "resource")
    return usage_error("unknown format " + format);
  if (key_path.empty()) return usage_error("--key is needed");

  std::string pem, contents, why;
  if (!read_file(key_path, pem, why)) return failure("cannot read " + key_path + ": " + why);
  if (!read_file(input, contents, why)) return failure("cannot read " + input + ": " + why);
  std::string error;
  const setlet_sign::key_ptr key = setlet_sign::read_private_key(pem, error);
  if (!key) return failure(key_path + ": " + error);

  // The signer edits this byte copy in place; the input file is not touched until replace_file
  // runs.
  setlet_sign::bytes file(contents.begin(), contents.end());
  bool signed_ok = false;
  if (format == "trailer") {
    // Trailer defaults are filled only now, so --name and --time win wherever they appear; the
    // default name is the input's base name, not --output's, and the default time is the current
    // time.
    if (!have_name) trailer.file_name = utf16_from_utf8(base_name(input));
    if (!have_time) trailer.signing_time = static_cast<uint32_t>(std::time(nullptr));
    signed_ok = setlet_sign::sign_trailer(file, key.get(), trailer, error);
  } else if (format == "entry") {
    signed_ok = setlet_sign::sign_entry(file, key.get(), entry, error);
  } else {
    signed_ok = setlet_sign::sign_resource(file, key.get(), error);
  }
  if (!signed_ok) return failure(input + ": " + error);
  // Without --output the input itself is replaced; either way replace_file writes through a
  // temporary file and a rename.
  const std::string target = output.empty() ? input : output;
  if (!replace_file(target, file, why)) return failure("cannot write " + target + ": " + why);
  return 0;
}
