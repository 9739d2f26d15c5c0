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

// The built-in verifier. `path` is a Windows-form (or host) path.
file_verdict verify_file(const std::u16string& path);

// The answer behind js.file.sign: false for a missing file; the base library's verdict when
// it can be loaded, else whether verify_file verifies the file.
bool maker_signed(const std::u16string& path);

// The answer behind js.app.launch: the base library must be loadable from a full path, and it
// must trust the file with a kind other than the resource signature.
bool launch_trusted(const std::u16string& path);

// The Authenticode publisher check: the file's Authenticode signature verifies (an expired
// certificate is tolerated) and its signer is one of the maker's publisher names.
bool publisher_signed(const std::u16string& path);

}  // namespace os
