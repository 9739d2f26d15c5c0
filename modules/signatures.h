// Whether a file was signed by the maker, and the gate the maker's libraries pass before
// they are loaded.
//
// Two judges answer: the maker's base library (TarnBase.dll in the Tarnsafe folder), when it
// can be loaded through the gate, and otherwise the built-in verifier, which reads the
// maker's own signature formats from the file (a trailer block before the certificate table,
// a certificate-table entry of the maker's type, or an older resource signature). On this
// platform no maker library can be loaded; a component of our own answers in its place when
// TarnBase.dll is present and passes the gate.
#pragma once

#include <string>

namespace platform {
class pe_source;
}

namespace os {

// Verdict of the built-in verifier.
enum signature_level : int {
  kNoSignature = 0,       // none of the maker's formats
  kSignatureBroken = 1,   // present, but it does not verify (or could not be checked)
  kSignatureExpired = 2,  // verifies, validity period over
  kSignatureValid = 3,    // verifies and is in force
};

// Carrier of the signature.
enum signature_kind : int {
  kKindEntryScheme1 = 0,  // certificate-table entry, signing scheme 1, 2 or 3
  kKindEntryScheme2 = 1,
  kKindEntryScheme3 = 2,
  kKindResource = 3,  // resource signature
  kKindTrailer = 4,   // trailer block
};

struct file_verdict {
  bool ok = false;  // false when the file could not be read or is no PE file
  int level = kNoSignature;
  int kind = -1;
  bool verifies() const { return ok && (level == kSignatureExpired || level == kSignatureValid); }
};

// The built-in verifier. `path` is a Windows-form (or host) path; the file is only read.
file_verdict verify_file(const std::u16string& path);
// The same over bytes from any source.
file_verdict verify_file(const platform::pe_source& source);

// A maker library let in by the gate. No library of the maker can be loaded on this
// platform: the object is our own component standing in for it. It lives until the process
// ends.
class maker_library {
 public:
  explicit maker_library(std::u16string path) : path_(std::move(path)) {}
  const std::u16string& path() const { return path_; }

 private:
  std::u16string path_;
};

// The library-loading gate: a maker library is let in when its file verifies with the
// built-in verifier in a form other than the resource signature. Each library (by file name,
// without regard to case) is tried once per process; later calls, also from other threads,
// get the recorded outcome. Nothing when it was not let in.
const maker_library* load_maker_library(const std::u16string& path);

// The library the gate let in earlier in this process, without trying it now.
const maker_library* loaded_maker_library(const std::u16string& path);

// Forgets every recorded outcome of the gate, so the next call tries again (for tests, and
// after the machine changed).
void forget_maker_libraries();

// The base library's trust question: whether it trusts a file, and by which kind of
// signature (1 certificate entry, 3 resource signature, 4 trailer block; -1 when not
// trusted). Our component trusts what the built-in verifier verifies.
struct base_library_verdict {
  bool trusted = false;
  int kind = -1;
};
base_library_verdict ask_base_library(const maker_library& library, const std::u16string& path);

// The answer behind js.file.sign: false for a missing file; the base library's verdict when
// it can be loaded, else whether verify_file verifies the file.
bool maker_signed(const std::u16string& path);

// The answer behind js.app.launch: the base library must be loadable from a full path, and it
// must trust the file with a kind other than the resource signature.
bool launch_trusted(const std::u16string& path);

// The Authenticode publisher check: the file's Authenticode signature verifies (an expired
// certificate is tolerated) and its signer is one of the maker's publisher names.
// The signer's name is compared without case with the publisher list: the six built-in names,
// or the names in SETLET_PUBLISHERS (separated by ';') when that is set. The platform decides
// which roots are trusted (see platform/crypto.h).
bool publisher_signed(const std::u16string& path);

}  // namespace os
