// The Authenticode publisher check: the file's PKCS #7 signature (the first certificate-table
// entry of type WIN_CERT_TYPE_PKCS_SIGNED_DATA) must hold the digest of the image as
// Authenticode defines it, be signed by a certificate that chains to a trusted root, and name
// one of the maker's publishers as its signer.
//
// Model of the signature that is accepted:
//   SignedData, content type SPC_INDIRECT_DATA (1.3.6.1.4.1.311.2.1.4), whose content is
//   SpcIndirectDataContent ::= SEQUENCE {
//     data          SEQUENCE { type OBJECT IDENTIFIER, value ANY OPTIONAL },
//     messageDigest SEQUENCE { digestAlgorithm AlgorithmIdentifier, digest OCTET STRING } }
//   The signature covers the content's value bytes (without its SEQUENCE header).
// Image digest: every byte of the file in file order, leaving out the header checksum, the
// security directory entry and the certificate table.
#include <openssl/asn1.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/objects.h>
#include <openssl/pkcs7.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "modules/maker_signature.h"
#include "modules/pe_image.h"
#include "modules/signatures.h"
#include "platform/codepage.h"
#include "platform/text.h"

namespace os {
namespace {

constexpr uint16_t kPkcsSignedDataType = 0x0002;
constexpr const char* kSpcIndirectDataOid = "1.3.6.1.4.1.311.2.1.4";
// A signature larger than this is not read.
constexpr uint32_t kMaxSignatureSize = 16 << 20;

constexpr const char* kPublishersSetting = "SETLET_PUBLISHERS";
constexpr const char* kTrustedCaSetting = "SETLET_TRUSTED_CA";

// The maker's publisher names, as its code-signing certificates give them.
constexpr const char* kBuiltinPublishers[] = {
    "Tarn Software Co., Ltd.",          "Tarn Technology Co., Ltd.",
    "Tarn Security Technology Ltd.",    "Tarn Network Technology Co., Ltd.",
    "Tarn Information Technology Ltd.", "Tarn Internet Services Co., Ltd.",
};

template <class T, void (*Free)(T*)>
struct deleter {
  void operator()(T* p) const { Free(p); }
};
using pkcs7_ptr = std::unique_ptr<PKCS7, deleter<PKCS7, PKCS7_free>>;
using store_ptr = std::unique_ptr<X509_STORE, deleter<X509_STORE, X509_STORE_free>>;
using bio_ptr = std::unique_ptr<BIO, deleter<BIO, BIO_free_all>>;
using object_ptr = std::unique_ptr<ASN1_OBJECT, deleter<ASN1_OBJECT, ASN1_OBJECT_free>>;

void free_names(GENERAL_NAMES* names) {
  GENERAL_NAMES_free(names);
}
using names_ptr = std::unique_ptr<GENERAL_NAMES, deleter<GENERAL_NAMES, free_names>>;

void free_signers(STACK_OF(X509) * signers) {
  sk_X509_free(signers);
}
using signers_ptr = std::unique_ptr<STACK_OF(X509), deleter<STACK_OF(X509), free_signers>>;

// One DER element: tag, class, and where its value lies.
struct der_item {
  int tag = 0;
  int cls = 0;
  bool constructed = false;
  const uint8_t* value = nullptr;
  size_t length = 0;
};

// Reads the element at `p` (which must lie before `end`) and moves `p` past it. Indefinite
// lengths are refused.
bool read_der(const uint8_t*& p, const uint8_t* end, der_item& out) {
  if (p >= end) return false;
  const unsigned char* cursor = p;
  long length = 0;
  const int info = ASN1_get_object(&cursor, &length, &out.tag, &out.cls, end - p);
  if (info & 0x80 || (info & 0x01)) return false;
  if (length < 0 || length > end - cursor) return false;
  out.constructed = (info & V_ASN1_CONSTRUCTED) != 0;
  out.value = cursor;
  out.length = static_cast<size_t>(length);
  p = cursor + length;
  return true;
}

struct indirect_data {
  const uint8_t* content = nullptr;  // the value bytes the signature covers
  size_t content_length = 0;
  const EVP_MD* digest_type = nullptr;
  std::vector<uint8_t> digest;
};

// SpcIndirectDataContent from its DER text (see the model above).
bool parse_indirect_data(const uint8_t* der, size_t size, indirect_data& out) {
  const uint8_t* p = der;
  der_item outer, data, message_digest;
  if (!read_der(p, der + size, outer) || outer.tag != V_ASN1_SEQUENCE) return false;
  out.content = outer.value;
  out.content_length = outer.length;
  const uint8_t* q = outer.value;
  const uint8_t* end = outer.value + outer.length;
  if (!read_der(q, end, data) || data.tag != V_ASN1_SEQUENCE) return false;
  if (!read_der(q, end, message_digest) || message_digest.tag != V_ASN1_SEQUENCE) return false;
  const uint8_t* r = message_digest.value;
  const uint8_t* digest_end = message_digest.value + message_digest.length;
  der_item algorithm, digest;
  if (!read_der(r, digest_end, algorithm) || algorithm.tag != V_ASN1_SEQUENCE) return false;
  if (!read_der(r, digest_end, digest) || digest.tag != V_ASN1_OCTET_STRING) return false;
  const uint8_t* a = algorithm.value;
  der_item oid;
  if (!read_der(a, algorithm.value + algorithm.length, oid) || oid.tag != V_ASN1_OBJECT)
    return false;
  object_ptr object(ASN1_OBJECT_create(NID_undef, const_cast<unsigned char*>(oid.value),
                                       static_cast<int>(oid.length), nullptr, nullptr));
  if (!object) return false;
  out.digest_type = EVP_get_digestbyobj(object.get());
  if (!out.digest_type || static_cast<size_t>(EVP_MD_get_size(out.digest_type)) != digest.length)
    return false;
  out.digest.assign(digest.value, digest.value + digest.length);
  return true;
}

// The Authenticode digest of the image with the given algorithm.
bool image_digest(const pe_image& image, const EVP_MD* type, std::vector<uint8_t>& out) {
  std::unique_ptr<EVP_MD_CTX, deleter<EVP_MD_CTX, EVP_MD_CTX_free>> ctx(EVP_MD_CTX_new());
  if (!ctx || EVP_DigestInit_ex(ctx.get(), type, nullptr) != 1) return false;
  // The three parts are left out, not counted as zeros.
  std::vector<byte_range> skipped = header_fields(image);
  if (const std::optional<pe_data_directory> table = image.certificate_table())
    skipped.push_back({table->address, uint64_t{table->address} + table->size});
  if (!hash_file(image, ctx.get(), 0, image.file_size(), {}, skipped)) return false;
  out.resize(EVP_MAX_MD_SIZE);
  unsigned int size = 0;
  if (EVP_DigestFinal_ex(ctx.get(), out.data(), &size) != 1) return false;
  out.resize(size);
  return true;
}

// An expired certificate in the chain is tolerated; every other fault is not.
int tolerate_expiry(int ok, X509_STORE_CTX* ctx) {
  if (!ok && X509_STORE_CTX_get_error(ctx) == X509_V_ERR_CERT_HAS_EXPIRED) return 1;
  return ok;
}

// The system's trusted roots, plus those of the SETLET_TRUSTED_CA file.
store_ptr trusted_roots() {
  store_ptr store(X509_STORE_new());
  if (!store || X509_STORE_set_default_paths(store.get()) != 1) return nullptr;
  if (const char* extra = std::getenv(kTrustedCaSetting); extra && *extra)
    if (X509_STORE_load_file(store.get(), extra) != 1) return nullptr;
  // Code-signing certificates are not e-mail certificates: the purpose is checked below.
  X509_STORE_set_purpose(store.get(), X509_PURPOSE_ANY);
  X509_STORE_set_verify_cb(store.get(), tolerate_expiry);
  return store;
}

// A certificate that restricts its use must allow code signing.
bool allows_code_signing(X509* cert) {
  if (!(X509_get_extension_flags(cert) & EXFLAG_XKUSAGE)) return true;
  return (X509_get_extended_key_usage(cert) & XKU_CODE_SIGN) != 0;
}

std::string utf8_of(const ASN1_STRING* text) {
  unsigned char* utf8 = nullptr;
  const int length = ASN1_STRING_to_UTF8(&utf8, text);
  if (length < 0) return {};
  std::string out(reinterpret_cast<char*>(utf8), static_cast<size_t>(length));
  OPENSSL_free(utf8);
  return out;
}

// The simple display name of a certificate's subject: the first of its common name,
// organisational unit, organisation and e-mail address, else the first e-mail address of
// its alternative names.
std::string simple_display_name(X509* cert) {
  const X509_NAME* subject = X509_get_subject_name(cert);
  for (int nid :
       {NID_commonName, NID_organizationalUnitName, NID_organizationName, NID_pkcs9_emailAddress}) {
    const int at = X509_NAME_get_index_by_NID(subject, nid, -1);
    if (at >= 0) return utf8_of(X509_NAME_ENTRY_get_data(X509_NAME_get_entry(subject, at)));
  }
  names_ptr names(
      static_cast<GENERAL_NAMES*>(X509_get_ext_d2i(cert, NID_subject_alt_name, nullptr, nullptr)));
  for (int i = 0; names && i < sk_GENERAL_NAME_num(names.get()); ++i) {
    const GENERAL_NAME* name = sk_GENERAL_NAME_value(names.get(), i);
    if (name->type == GEN_EMAIL) return utf8_of(name->d.rfc822Name);
  }
  return {};
}

std::vector<std::string> publisher_names() {
  const char* setting = std::getenv(kPublishersSetting);
  if (!setting) return {std::begin(kBuiltinPublishers), std::end(kBuiltinPublishers)};
  std::vector<std::string> out;
  std::string_view rest = setting;
  while (!rest.empty()) {
    const size_t semicolon = rest.find(';');
    const std::string_view name = platform::trim(rest.substr(0, semicolon));
    if (!name.empty()) out.emplace_back(name);
    rest = semicolon == std::string_view::npos ? std::string_view() : rest.substr(semicolon + 1);
  }
  return out;
}

bool is_publisher(const std::string& name) {
  if (name.empty()) return false;
  const std::vector<std::string> names = publisher_names();
  return std::any_of(names.begin(), names.end(),
                     [&](const std::string& p) { return platform::iequals(name, p); });
}

// The signature's DER bytes: the first entry of the PKCS signed-data type.
bool read_signature(const pe_image& image, std::vector<uint8_t>& out) {
  for (const pe_certificate& c : image.certificates()) {
    if (c.type != kPkcsSignedDataType) continue;
    return c.length - 8 <= kMaxSignatureSize && image.read(c.offset + 8, c.length - 8, out);
  }
  return false;
}

bool check_signature(const pe_image& image) {
  std::vector<uint8_t> der;
  if (!read_signature(image, der)) return false;
  const unsigned char* p = der.data();
  pkcs7_ptr p7(d2i_PKCS7(nullptr, &p, static_cast<long>(der.size())));
  if (!p7 || !PKCS7_type_is_signed(p7.get()) || !p7->d.sign || !p7->d.sign->contents) return false;
  PKCS7* contents = p7->d.sign->contents;
  object_ptr spc(OBJ_txt2obj(kSpcIndirectDataOid, 1));
  if (!spc || !contents->type || OBJ_cmp(contents->type, spc.get()) != 0) return false;
  const ASN1_TYPE* other = contents->d.other;
  if (!other || other->type != V_ASN1_SEQUENCE || !other->value.sequence) return false;
  const ASN1_STRING* sequence = other->value.sequence;
  indirect_data indirect;
  if (!parse_indirect_data(ASN1_STRING_get0_data(sequence),
                           static_cast<size_t>(ASN1_STRING_length(sequence)), indirect))
    return false;

  std::vector<uint8_t> digest;
  if (!image_digest(image, indirect.digest_type, digest) || digest != indirect.digest) return false;

  store_ptr store = trusted_roots();
  bio_ptr content(BIO_new_mem_buf(indirect.content, static_cast<int>(indirect.content_length)));
  if (!store || !content) return false;
  if (PKCS7_verify(p7.get(), nullptr, store.get(), content.get(), nullptr, PKCS7_BINARY) != 1)
    return false;

  signers_ptr signers(PKCS7_get0_signers(p7.get(), nullptr, 0));
  if (!signers || sk_X509_num(signers.get()) < 1) return false;
  X509* signer = sk_X509_value(signers.get(), 0);
  return allows_code_signing(signer) && is_publisher(simple_display_name(signer));
}

}  // namespace

bool publisher_signed(const pe_source& source) {
  bool signed_by_publisher = false;
  try {
    pe_image image;
    signed_by_publisher = image.open(source) && check_signature(image);
  } catch (const std::bad_alloc&) {
    signed_by_publisher = false;
  }
  ERR_clear_error();  // a refused signature leaves OpenSSL's reasons behind
  return signed_by_publisher;
}

bool publisher_signed(const std::u16string& path) {
  std::string narrow;
  platform::wide_to_narrow(path, platform::ansi_code_page(), narrow);
  file_pe_source source;
  return !narrow.empty() && source.open(narrow) && publisher_signed(source);
}

}  // namespace os
