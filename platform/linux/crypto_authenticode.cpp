// The Authenticode check with OpenSSL: the file's PKCS #7 signature (the first
// certificate-table entry of type WIN_CERT_TYPE_PKCS_SIGNED_DATA) must hold the digest of the
// image as Authenticode defines it and be signed by a certificate for code signing that
// chains to a trusted root.
//
// The image is read by the one PE reader (platform/pe_image.h): the headers, the checksum and
// security directory fields, and the certificate table, which counts only where it starts
// past every byte the loader maps, is covered by its entries and ends the file (followed by
// nothing but zero bytes up to the next 8-byte boundary); anywhere else the file has no
// signature.
// Model of the signature that is accepted:
//   SignedData, content type SPC_INDIRECT_DATA (1.3.6.1.4.1.311.2.1.4), whose content is
//   SpcIndirectDataContent ::= SEQUENCE {
//     data          SEQUENCE { type OBJECT IDENTIFIER, value ANY OPTIONAL },
//     messageDigest SEQUENCE { digestAlgorithm AlgorithmIdentifier, digest OCTET STRING } }
//   The signature covers the content's value bytes (without its SEQUENCE header).
// Image digest: every byte of the file in file order, leaving out the header checksum, the
// security directory entry and the certificate table.
#include <algorithm>
#include <cassert>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include "platform/codepage.h"
#include "platform/crypto.h"
#include "platform/file_ops.h"
#include "platform/linux/openssl_library.h"
#include "platform/pe_image.h"

namespace platform {
namespace {

constexpr uint16_t kPkcsSignedDataType = 0x0002;
constexpr const char* kSpcIndirectDataOid = "1.3.6.1.4.1.311.2.1.4";
// A signature larger than this is not read.
constexpr uint32_t kMaxSignatureSize = 16 << 20;
constexpr size_t kHashChunk = 64 * 1024;

constexpr const char* kTrustedCaSetting = "SETLET_TRUSTED_CA";

// The loaded library; the check starts only once it is there (see authenticode_signer).
const openssl::functions& ssl() {
  const openssl::functions* api = openssl::api();
  assert(api);
  return *api;
}

using openssl::functions;
using pkcs7_ptr = openssl::owned<PKCS7, &functions::PKCS7_free>;
using store_ptr = openssl::owned<X509_STORE, &functions::X509_STORE_free>;
using bio_ptr = openssl::owned<BIO, &functions::BIO_free_all>;
using object_ptr = openssl::owned<ASN1_OBJECT, &functions::ASN1_OBJECT_free>;
using md_context_ptr = openssl::owned<EVP_MD_CTX, &functions::EVP_MD_CTX_free>;
using names_ptr = openssl::owned<GENERAL_NAMES, &functions::GENERAL_NAMES_free>;

struct free_signers {
  void operator()(STACK_OF(X509) * signers) const {
    ssl().OPENSSL_sk_free(reinterpret_cast<OPENSSL_STACK*>(signers));
  }
};
using signers_ptr = std::unique_ptr<STACK_OF(X509), free_signers>;

// The count and the items of an OpenSSL stack (the typed sk_ helpers are inline wrappers of
// these).
template <class Stack>
int stack_size(const Stack* stack) {
  return ssl().OPENSSL_sk_num(reinterpret_cast<const OPENSSL_STACK*>(stack));
}
template <class Item, class Stack>
Item* stack_item(const Stack* stack, int i) {
  return static_cast<Item*>(
      ssl().OPENSSL_sk_value(reinterpret_cast<const OPENSSL_STACK*>(stack), i));
}

struct byte_range {
  uint64_t begin = 0;
  uint64_t end = 0;
};

// The parts of a PE file the Authenticode digest needs, read through the PE reader.
class signed_image {
 public:
  bool open(const std::string& path) {
    if (!source_.open(path) || !image_.open(source_)) return false;
    // The digest leaves the table out, so it counts only where nothing the loader maps or
    // anything else can hide behind it.
    if (image_.certificate_table_ends_file())
      if (const std::optional<pe_data_directory> table = image_.certificate_table())
        table_ = byte_range{table->address, uint64_t{table->address} + table->size};
    return true;
  }

  // The DER bytes of the first entry of the PKCS signed-data type.
  bool signature(std::vector<uint8_t>& out) const {
    if (!table_) return false;
    for (const pe_certificate& entry : image_.certificates())
      if (entry.type == kPkcsSignedDataType)
        return entry.length - 8 <= kMaxSignatureSize &&
               image_.read(entry.offset + 8, entry.length - 8, out);
    return false;
  }

  // The Authenticode digest: the whole file without the checksum, the security directory
  // entry and the certificate table (ranges sorted and apart).
  bool digest(const EVP_MD* type, std::vector<uint8_t>& out) const {
    md_context_ptr ctx(ssl().EVP_MD_CTX_new());
    if (!ctx || ssl().EVP_DigestInit_ex(ctx.get(), type, nullptr) != 1) return false;
    const pe_headers& headers = image_.headers();
    std::vector<byte_range> skipped = {{headers.checksum_offset, headers.checksum_offset + 4}};
    if (headers.security_entry_offset)
      skipped.push_back({headers.security_entry_offset, headers.security_entry_offset + 8});
    if (table_) skipped.push_back(*table_);
    uint64_t at = 0;
    std::vector<uint8_t> chunk;
    for (const byte_range& s : skipped) {
      if (!feed(ctx.get(), at, s.begin, chunk)) return false;
      at = s.end;
    }
    if (!feed(ctx.get(), at, image_.file_size(), chunk)) return false;
    out.resize(EVP_MAX_MD_SIZE);
    unsigned int size = 0;
    if (ssl().EVP_DigestFinal_ex(ctx.get(), out.data(), &size) != 1) return false;
    out.resize(size);
    return true;
  }

 private:
  bool feed(EVP_MD_CTX* ctx, uint64_t from, uint64_t to, std::vector<uint8_t>& chunk) const {
    for (uint64_t at = from; at < to;) {
      const size_t n = static_cast<size_t>(std::min<uint64_t>(kHashChunk, to - at));
      if (!image_.read(at, n, chunk) || ssl().EVP_DigestUpdate(ctx, chunk.data(), n) != 1)
        return false;
      at += n;
    }
    return true;
  }

  file_pe_source source_;
  pe_image image_;
  std::optional<byte_range> table_;
};

// One DER element: tag, class, and where its value lies.
struct der_item {
  int tag = 0;
  int cls = 0;
  const uint8_t* value = nullptr;
  size_t length = 0;
};

// Reads the element at `p` (which must lie before `end`) and moves `p` past it. Indefinite
// lengths are refused.
bool read_der(const uint8_t*& p, const uint8_t* end, der_item& out) {
  if (p >= end) return false;
  const unsigned char* cursor = p;
  long length = 0;
  const int info = ssl().ASN1_get_object(&cursor, &length, &out.tag, &out.cls, end - p);
  if (info & 0x80 || (info & 0x01)) return false;
  if (length < 0 || length > end - cursor) return false;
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
  object_ptr object(ssl().ASN1_OBJECT_create(NID_undef, const_cast<unsigned char*>(oid.value),
                                             static_cast<int>(oid.length), nullptr, nullptr));
  if (!object) return false;
  // The digest named by the object (OpenSSL's EVP_get_digestbyobj, a macro of these).
  out.digest_type = ssl().EVP_get_digestbyname(ssl().OBJ_nid2sn(ssl().OBJ_obj2nid(object.get())));
  if (!out.digest_type ||
      static_cast<size_t>(ssl().EVP_MD_get_size(out.digest_type)) != digest.length)
    return false;
  out.digest.assign(digest.value, digest.value + digest.length);
  return true;
}

// An expired certificate in the chain is tolerated; every other fault is not.
int tolerate_expiry(int ok, X509_STORE_CTX* ctx) {
  if (!ok && ssl().X509_STORE_CTX_get_error(ctx) == X509_V_ERR_CERT_HAS_EXPIRED) return 1;
  return ok;
}

// The system's trusted roots, plus those of the SETLET_TRUSTED_CA file.
store_ptr trusted_roots() {
  store_ptr store(ssl().X509_STORE_new());
  if (!store || ssl().X509_STORE_set_default_paths(store.get()) != 1) return nullptr;
  if (const char* extra = std::getenv(kTrustedCaSetting); extra && *extra)
    if (ssl().X509_STORE_load_file(store.get(), extra) != 1) return nullptr;
  // Code-signing certificates are not e-mail certificates: the purpose is checked below.
  ssl().X509_STORE_set_purpose(store.get(), X509_PURPOSE_ANY);
  ssl().X509_STORE_set_verify_cb(store.get(), tolerate_expiry);
  return store;
}

// A certificate that restricts its use must allow code signing.
bool allows_code_signing(X509* cert) {
  if (!(ssl().X509_get_extension_flags(cert) & EXFLAG_XKUSAGE)) return true;
  return (ssl().X509_get_extended_key_usage(cert) & XKU_CODE_SIGN) != 0;
}

std::string utf8_of(const ASN1_STRING* text) {
  unsigned char* utf8 = nullptr;
  const int length = ssl().ASN1_STRING_to_UTF8(&utf8, text);
  if (length < 0) return {};
  std::string out(reinterpret_cast<char*>(utf8), static_cast<size_t>(length));
  ssl().CRYPTO_free(utf8, OPENSSL_FILE, OPENSSL_LINE);
  return out;
}

// The simple display name of a certificate's subject: the first of its common name,
// organisational unit, organisation and e-mail address, else the first e-mail address of
// its alternative names.
std::string simple_display_name(X509* cert) {
  const X509_NAME* subject = ssl().X509_get_subject_name(cert);
  for (int nid :
       {NID_commonName, NID_organizationalUnitName, NID_organizationName, NID_pkcs9_emailAddress}) {
    const int at = ssl().X509_NAME_get_index_by_NID(subject, nid, -1);
    if (at >= 0)
      return utf8_of(ssl().X509_NAME_ENTRY_get_data(ssl().X509_NAME_get_entry(subject, at)));
  }
  names_ptr names(static_cast<GENERAL_NAMES*>(
      ssl().X509_get_ext_d2i(cert, NID_subject_alt_name, nullptr, nullptr)));
  for (int i = 0; names && i < stack_size(names.get()); ++i) {
    const GENERAL_NAME* name = stack_item<GENERAL_NAME>(names.get(), i);
    if (name->type == GEN_EMAIL) return utf8_of(name->d.rfc822Name);
  }
  return {};
}

std::optional<std::string> check_signature(const signed_image& image) {
  std::vector<uint8_t> der;
  if (!image.signature(der)) return std::nullopt;
  const unsigned char* p = der.data();
  pkcs7_ptr p7(ssl().d2i_PKCS7(nullptr, &p, static_cast<long>(der.size())));
  if (!p7 || ssl().OBJ_obj2nid(p7->type) != NID_pkcs7_signed || !p7->d.sign ||
      !p7->d.sign->contents)
    return std::nullopt;
  PKCS7* contents = p7->d.sign->contents;
  object_ptr spc(ssl().OBJ_txt2obj(kSpcIndirectDataOid, 1));
  if (!spc || !contents->type || ssl().OBJ_cmp(contents->type, spc.get()) != 0) return std::nullopt;
  const ASN1_TYPE* other = contents->d.other;
  if (!other || other->type != V_ASN1_SEQUENCE || !other->value.sequence) return std::nullopt;
  const ASN1_STRING* sequence = other->value.sequence;
  indirect_data indirect;
  if (!parse_indirect_data(ssl().ASN1_STRING_get0_data(sequence),
                           static_cast<size_t>(ssl().ASN1_STRING_length(sequence)), indirect))
    return std::nullopt;

  std::vector<uint8_t> digest;
  if (!image.digest(indirect.digest_type, digest) || digest != indirect.digest) return std::nullopt;

  store_ptr store = trusted_roots();
  bio_ptr content(
      ssl().BIO_new_mem_buf(indirect.content, static_cast<int>(indirect.content_length)));
  if (!store || !content) return std::nullopt;
  if (ssl().PKCS7_verify(p7.get(), nullptr, store.get(), content.get(), nullptr, PKCS7_BINARY) != 1)
    return std::nullopt;

  signers_ptr signers(ssl().PKCS7_get0_signers(p7.get(), nullptr, 0));
  if (!signers || stack_size(signers.get()) < 1) return std::nullopt;
  X509* signer = stack_item<X509>(signers.get(), 0);
  if (!allows_code_signing(signer)) return std::nullopt;
  return simple_display_name(signer);
}

}  // namespace

std::optional<std::string> authenticode_signer(const std::u16string& path) {
  if (!openssl::api()) return std::nullopt;
  std::optional<std::string> signer;
  try {
    std::string narrow;
    wide_to_narrow(path, ansi_code_page(), narrow);
    signed_image image;
    if (!narrow.empty() && image.open(narrow)) signer = check_signature(image);
  } catch (const std::bad_alloc&) {
    signer.reset();
  }
  ssl().ERR_clear_error();  // a refused signature leaves OpenSSL's reasons behind
  return signer;
}

}  // namespace platform
