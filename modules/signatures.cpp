/*
 * Runs the built-in signature verifier over a PE image, taken either from any byte source or from
 * a file whose UTF-16 path is converted to the ANSI code page; every failure gives the default
 * verdict.
 */
#include "modules/signatures.h"

#include <new>

#include "modules/maker_signature.h"
#include "modules/signing_keys.h"
#include "platform/codepage.h"
#include "platform/pe_image.h"

namespace os {

file_verdict verify_file(const platform::pe_source& source) {
  file_verdict verdict;
  try {
    platform::pe_image image;
    // An image that cannot be opened leaves the verdict at its defaults, with ok false.
    if (image.open(source)) verdict = verify_image(image, *current_signing_keys(), filetime_now());
  } catch (const std::bad_alloc&) {
    verdict = {};  // no memory to check the file: it is not taken as signed
  }
  return verdict;
}

file_verdict verify_file(const std::u16string& path) {
  std::string narrow;
  platform::wide_to_narrow(path, platform::ansi_code_page(), narrow);
  platform::file_pe_source source;
  if (narrow.empty() || !source.open(narrow)) return {};
  return verify_file(source);
}

}  // namespace os
