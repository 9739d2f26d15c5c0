// The Authenticode check with the system's trust provider: WinVerifyTrust with the generic
// Authenticode action decides whether the signature verifies (the system's trust store names
// the trusted roots), and crypt32 names the signer: the certificate of the first signer of
// the embedded PKCS #7 message, by its simple display name.
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
// windows.h first: the others build on its types.
#include <softpub.h>
#include <wincrypt.h>
#include <wintrust.h>

#include <memory>
#include <new>
#include <string>
#include <vector>

#include "platform/crypto.h"

namespace platform {
namespace {

// The Authenticode verdict of the file; the verification state is always closed again.
LONG verify_trust(const std::wstring& path) {
  WINTRUST_FILE_INFO file = {};
  file.cbStruct = sizeof file;
  file.pcwszFilePath = path.c_str();
  WINTRUST_DATA data = {};
  data.cbStruct = sizeof data;
  data.dwUIChoice = WTD_UI_NONE;
  data.fdwRevocationChecks = WTD_REVOKE_NONE;
  data.dwUnionChoice = WTD_CHOICE_FILE;
  data.pFile = &file;
  data.dwStateAction = WTD_STATEACTION_VERIFY;
  GUID action = WINTRUST_ACTION_GENERIC_VERIFY_V2;
  // INVALID_HANDLE_VALUE: there is no interactive user to ask.
  const HWND no_user = static_cast<HWND>(INVALID_HANDLE_VALUE);
  const LONG status = WinVerifyTrust(no_user, &action, &data);
  data.dwStateAction = WTD_STATEACTION_CLOSE;
  WinVerifyTrust(no_user, &action, &data);
  return status;
}

struct store_closer {
  void operator()(void* store) const { CertCloseStore(store, 0); }
};
struct message_closer {
  void operator()(void* message) const { CryptMsgClose(message); }
};
struct certificate_freer {
  void operator()(const CERT_CONTEXT* cert) const { CertFreeCertificateContext(cert); }
};

std::string utf8_of(const std::wstring& text) {
  if (text.empty()) return {};
  const int size = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()),
                                       nullptr, 0, nullptr, nullptr);
  if (size <= 0) return {};
  std::string out(static_cast<size_t>(size), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), size,
                      nullptr, nullptr);
  return out;
}

// The simple display name of the first signer's certificate of the file's embedded signature.
std::optional<std::string> signer_name(const std::wstring& path) {
  HCERTSTORE raw_store = nullptr;
  HCRYPTMSG raw_message = nullptr;
  DWORD encoding = 0, content_type = 0, format_type = 0;
  if (!CryptQueryObject(CERT_QUERY_OBJECT_FILE, path.c_str(),
                        CERT_QUERY_CONTENT_FLAG_PKCS7_SIGNED_EMBED, CERT_QUERY_FORMAT_FLAG_BINARY,
                        0, &encoding, &content_type, &format_type, &raw_store, &raw_message,
                        nullptr))
    return std::nullopt;
  const std::unique_ptr<void, store_closer> store(raw_store);
  const std::unique_ptr<void, message_closer> message(raw_message);

  DWORD size = 0;
  if (!CryptMsgGetParam(message.get(), CMSG_SIGNER_INFO_PARAM, 0, nullptr, &size) || size == 0)
    return std::nullopt;
  std::vector<uint8_t> buffer(size);
  if (!CryptMsgGetParam(message.get(), CMSG_SIGNER_INFO_PARAM, 0, buffer.data(), &size))
    return std::nullopt;
  const auto* signer = reinterpret_cast<const CMSG_SIGNER_INFO*>(buffer.data());

  CERT_INFO wanted = {};
  wanted.Issuer = signer->Issuer;
  wanted.SerialNumber = signer->SerialNumber;
  const std::unique_ptr<const CERT_CONTEXT, certificate_freer> cert(
      CertFindCertificateInStore(store.get(), X509_ASN_ENCODING | PKCS_7_ASN_ENCODING, 0,
                                 CERT_FIND_SUBJECT_CERT, &wanted, nullptr));
  if (!cert) return std::nullopt;

  const DWORD length =
      CertGetNameStringW(cert.get(), CERT_NAME_SIMPLE_DISPLAY_TYPE, 0, nullptr, nullptr, 0);
  if (length <= 1) return std::string();  // the certificate names nobody
  std::wstring name(length, L'\0');
  CertGetNameStringW(cert.get(), CERT_NAME_SIMPLE_DISPLAY_TYPE, 0, nullptr, name.data(), length);
  name.resize(length - 1);  // without the terminating zero
  return utf8_of(name);
}

}  // namespace

std::optional<std::string> authenticode_signer(const std::u16string& path) {
  try {
    const std::wstring wide(path.begin(), path.end());
    if (wide.empty()) return std::nullopt;
    const LONG status = verify_trust(wide);
    // An expired certificate is tolerated: the file was signed while it was in force.
    if (status != ERROR_SUCCESS && status != static_cast<LONG>(CERT_E_EXPIRED)) return std::nullopt;
    return signer_name(wide);
  } catch (const std::bad_alloc&) {
    return std::nullopt;
  }
}

}  // namespace platform
