// OpenSSL's libcrypto, loaded when the first digest, key or signature check needs it rather
// than when the program starts: most runs need none, and the library is one of the largest
// a process would otherwise map. OpenSSL's headers give the types and constants; the
// functions are called through the table below.
#pragma once

#include <openssl/asn1.h>
#include <openssl/bio.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/objects.h>
#include <openssl/pem.h>
#include <openssl/pkcs7.h>
#include <openssl/rsa.h>
#include <openssl/safestack.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <memory>

// Every libcrypto function the platform layer calls (no macros: each is a real export).
#define SETLET_LIBCRYPTO_FUNCTIONS(X) \
  X(ASN1_OBJECT_create)               \
  X(ASN1_OBJECT_free)                 \
  X(ASN1_STRING_get0_data)            \
  X(ASN1_STRING_length)               \
  X(ASN1_STRING_to_UTF8)              \
  X(ASN1_get_object)                  \
  X(BIO_free)                         \
  X(BIO_free_all)                     \
  X(BIO_new_mem_buf)                  \
  X(CRYPTO_free)                      \
  X(ERR_clear_error)                  \
  X(EVP_DigestFinal_ex)               \
  X(EVP_DigestInit_ex)                \
  X(EVP_DigestUpdate)                 \
  X(EVP_MD_CTX_free)                  \
  X(EVP_MD_CTX_new)                   \
  X(EVP_MD_get_size)                  \
  X(EVP_PKEY_CTX_free)                \
  X(EVP_PKEY_CTX_new)                 \
  X(EVP_PKEY_CTX_set_rsa_padding)     \
  X(EVP_PKEY_free)                    \
  X(EVP_PKEY_get_base_id)             \
  X(EVP_PKEY_get_bits)                \
  X(EVP_PKEY_get_size)                \
  X(EVP_PKEY_verify_recover)          \
  X(EVP_PKEY_verify_recover_init)     \
  X(EVP_get_digestbyname)             \
  X(EVP_md5)                          \
  X(EVP_sha1)                         \
  X(EVP_sha256)                       \
  X(GENERAL_NAMES_free)               \
  X(OBJ_cmp)                          \
  X(OBJ_nid2sn)                       \
  X(OBJ_obj2nid)                      \
  X(OBJ_txt2obj)                      \
  X(OPENSSL_sk_free)                  \
  X(OPENSSL_sk_num)                   \
  X(OPENSSL_sk_value)                 \
  X(PEM_read_bio_PUBKEY)              \
  X(PKCS7_free)                       \
  X(PKCS7_get0_signers)               \
  X(PKCS7_verify)                     \
  X(X509_NAME_ENTRY_get_data)         \
  X(X509_NAME_get_entry)              \
  X(X509_NAME_get_index_by_NID)       \
  X(X509_STORE_CTX_get_error)         \
  X(X509_STORE_free)                  \
  X(X509_STORE_load_file)             \
  X(X509_STORE_new)                   \
  X(X509_STORE_set_default_paths)     \
  X(X509_STORE_set_purpose)           \
  X(X509_STORE_set_verify_cb)         \
  X(X509_get_ext_d2i)                 \
  X(X509_get_extended_key_usage)      \
  X(X509_get_extension_flags)         \
  X(X509_get_subject_name)            \
  X(d2i_PKCS7)                        \
  X(d2i_PUBKEY)

namespace platform::openssl {

struct functions {
#define SETLET_LIBCRYPTO_SLOT(name) decltype(&::name) name = nullptr;
  SETLET_LIBCRYPTO_FUNCTIONS(SETLET_LIBCRYPTO_SLOT)
#undef SETLET_LIBCRYPTO_SLOT
};

// libcrypto, loaded once for the process on the first call; null when it could not be
// loaded or lacks a function (said once on the debugger output), and every digest, key and
// signature check then fails.
const functions* api();

// An object the library made, freed through the table when it goes: owned<EVP_PKEY,
// &functions::EVP_PKEY_free>. Such an object exists only once the library was loaded.
template <auto Free>
struct deleter {
  template <class T>
  void operator()(T* object) const {
    (api()->*Free)(object);
  }
};
template <class T, auto Free>
using owned = std::unique_ptr<T, deleter<Free>>;

}  // namespace platform::openssl
