// The publisher check on files signed by osslsigncode with certificates made by the test: a
// test root trusted only through SETLET_TRUSTED_CA, leaves named after publishers.
#include <gtest/gtest.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <stdlib.h>

#include <fstream>
#include <sstream>

#include "modules/signatures.h"
#include "platform/pe_image.h"
#include "support/pe_builder.h"
#include "support/signing_keys.h"

namespace setlet_test {
namespace {

using x509_ptr = std::shared_ptr<X509>;

// Tests brace-initialise the fields in this order. Validity is in days from now: the defaults run
// from a day ago to a year ahead, and {name, "", -400, -10} ended ten days ago.
struct cert_plan {
  std::string common_name = {};  // empty: none
  std::string organization = {};
  long valid_from_days = -1;
  long valid_to_days = 365;
  bool authority = false;
  const char* key_usage = "codeSigning";  // extended key usage; empty: none
};

// The extension is built from its text form with issuer and subject as context, which the subject
// key identifier's "hash" needs. X509_add_ext stores a copy, so the local extension is freed
// afterwards. ASSERT_NE returns only from this helper.
void add_extension(X509* cert, X509* issuer, int nid, const char* value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
  ASSERT_NE(ext, nullptr);
  X509_add_ext(cert, ext, -1);
  X509_EXTENSION_free(ext);
}

// A certificate for `key`, issued by `issuer` (itself when null) with `issuer_key`.
x509_ptr make_cert(const cert_plan& plan, EVP_PKEY* key, X509* issuer, EVP_PKEY* issuer_key) {
  // The counter runs across every certificate made in the process, so no two share a serial
  // number.
  static long serial = 1;
  x509_ptr cert(X509_new(), &X509_free);
  X509_set_version(cert.get(), 2);
  ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), serial++);
  X509_gmtime_adj(X509_getm_notBefore(cert.get()), plan.valid_from_days * 86400);
  X509_gmtime_adj(X509_getm_notAfter(cert.get()), plan.valid_to_days * 86400);
  X509_NAME* name = X509_get_subject_name(cert.get());
  // Empty values are skipped, so an empty common_name gives a subject with no CN. That is the case
  // where the organisation must name the publisher.
  auto add = [&](const char* field, const std::string& value) {
    if (!value.empty())
      X509_NAME_add_entry_by_txt(name, field, MBSTRING_UTF8,
                                 reinterpret_cast<const unsigned char*>(value.c_str()), -1, -1, 0);
  };
  add("C", "CN");
  add("O", plan.organization);
  add("CN", plan.common_name);
  // With no issuer the certificate is self-issued: its issuer name is its own subject, and the
  // roots pass their own key as issuer_key.
  X509_set_issuer_name(cert.get(), issuer ? X509_get_subject_name(issuer) : name);
  X509_set_pubkey(cert.get(), key);
  X509* signer = issuer ? issuer : cert.get();
  // Authorities get CA basic constraints and certificate-signing usage. Leaves get
  // digital-signature usage and, unless key_usage is empty, the extended key usage that the
  // code-signing cases vary.
  if (plan.authority) {
    add_extension(cert.get(), signer, NID_basic_constraints, "critical,CA:TRUE");
    add_extension(cert.get(), signer, NID_key_usage, "critical,keyCertSign,cRLSign");
  } else {
    add_extension(cert.get(), signer, NID_key_usage, "critical,digitalSignature");
    if (*plan.key_usage) add_extension(cert.get(), signer, NID_ext_key_usage, plan.key_usage);
  }
  add_extension(cert.get(), signer, NID_subject_key_identifier, "hash");
  X509_sign(cert.get(), issuer_key, EVP_sha256());
  return cert;
}

// sign() concatenates these PEM texts to make the certificate file for osslsigncode.
std::string pem_of_cert(X509* cert) {
  std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new(BIO_s_mem()), &BIO_free);
  PEM_write_bio_X509(bio.get(), cert);
  char* data = nullptr;
  const long size = BIO_get_mem_data(bio.get(), &data);
  return std::string(data, static_cast<size_t>(size));
}

// The sections come in a fixed order, so the layout test finds .text at section_offsets 0 and
// .rdata, the last section, at 1.
pe_builder unsigned_builder(bool pe32_plus = false) {
  pe_builder b;
  b.pe32_plus = pe32_plus;
  b.sections.push_back({".text", pe_bytes(0x280, 0xC3), 0x60000020});
  b.sections.push_back({".rdata", pe_bytes(0x33, 0x42)});
  return b;
}

pe_bytes unsigned_image(bool pe32_plus = false) {
  return unsigned_builder(pe32_plus).build();
}

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

pe_bytes bytes_of(const std::string& path) {
  const std::string text = read_file(path);
  return pe_bytes(text.begin(), text.end());
}

// Sets or unsets one environment variable, and restores the earlier value, or its absence, when
// destroyed. Only the name pointer is kept, so the name must outlive the object; every caller
// passes a literal.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const std::optional<std::string>& value) : name_(name) {
    if (const char* old = getenv(name)) previous_ = old;
    if (value)
      setenv(name, value->c_str(), 1);
    else
      unsetenv(name);
  }
  ~ScopedEnv() {
    if (previous_)
      setenv(name_, previous_->c_str(), 1);
    else
      unsetenv(name_);
  }

 private:
  const char* name_;
  std::optional<std::string> previous_;
};

class PublisherTest : public ::testing::Test {
 protected:
  // Each test gets a fresh self-signed root, valid from 30 days ago for ten years, that is trusted
  // only through the file named by SETLET_TRUSTED_CA. SETLET_PUBLISHERS is cleared, so each test
  // starts from the list used when it is unset. All leaves share leaf_key_, whose PEM file
  // osslsigncode signs with.
  void SetUp() override {
    const test_keys& keys = test_keys::get();
    root_key_ = keys.maker.entry1.get();
    leaf_key_ = keys.maker.entry23.get();
    root_ = make_cert({"Setlet Test Root", "Setlet Tests", -30, 3650, true}, root_key_, nullptr,
                      root_key_);
    trusted_ = std::make_unique<ScopedEnv>("SETLET_TRUSTED_CA",
                                           dir_.write("root.pem", pem_of_cert(root_.get())));
    publishers_ = std::make_unique<ScopedEnv>("SETLET_PUBLISHERS", std::nullopt);
    leaf_key_file_ = dir_.write("leaf.key", pem_of(leaf_key_, true));
  }

  // Signs an image with osslsigncode as `leaf` (with `chain` after it in the certificate file)
  // and returns the signed file's host path.
  std::string sign(const pe_bytes& image, X509* leaf, const std::vector<X509*>& chain = {},
                   const std::string& digest = "sha256") {
    // A counter gives each signing its own file names, so several signings in one test do not
    // overwrite each other.
    const std::string name = "f" + std::to_string(++count_);
    std::string certs = pem_of_cert(leaf);
    for (X509* c : chain) certs += pem_of_cert(c);
    const std::string certs_file = dir_.write(name + ".certs", certs);
    const std::string in = dir_.write(name + ".in.exe", std::string(image.begin(), image.end()));
    const std::string out = dir_.file(name + ".exe");
    // 2>&1 folds osslsigncode's errors into result.out, which the expectation prints when the exit
    // code is not 0.
    const ProcessResult result =
        run_command("osslsigncode sign -certs " + shell_quote(certs_file) + " -key " +
                    shell_quote(leaf_key_file_) + " -h " + digest + " -n Setup -in " +
                    shell_quote(in) + " -out " + shell_quote(out) + " 2>&1");
    EXPECT_EQ(result.exit_code, 0) << result.out;
    return out;
  }

  x509_ptr leaf(const cert_plan& plan) {
    return make_cert(plan, leaf_key_, root_.get(), root_key_);
  }

  static bool check(const std::string& path) {
    return os::publisher_signed(std::u16string(path.begin(), path.end()));
  }

  ScratchDir dir_;
  EVP_PKEY* root_key_ = nullptr;
  EVP_PKEY* leaf_key_ = nullptr;
  x509_ptr root_{nullptr, &X509_free};
  // These are declared after dir_, so they are destroyed first and the environment is restored
  // before the scratch folder holding root.pem goes.
  std::unique_ptr<ScopedEnv> trusted_, publishers_;
  std::string leaf_key_file_;
  int count_ = 0;
};

TEST_F(PublisherTest, AcceptsListedPublishersWhoseChainIsTrusted) {
  const test_keys& keys = test_keys::get();
  // This root never appears in the trusted file. The intermediate is a CA under the test root.
  // Leaves under either reuse leaf_key_, so only the chain differs from a plain leaf.
  EVP_PKEY* other_key = keys.stranger.entry1.get();
  const x509_ptr other_root =
      make_cert({"Other Root", "Other", -30, 3650, true}, other_key, nullptr, other_key);
  const x509_ptr intermediate =
      make_cert({"Setlet Test Signing CA", "Setlet Tests", -30, 3650, true},
                keys.stranger.entry23.get(), root_.get(), root_key_);
  const x509_ptr via_intermediate = make_cert({"Tarn Software Co., Ltd."}, leaf_key_,
                                              intermediate.get(), keys.stranger.entry23.get());
  const x509_ptr from_other_root =
      make_cert({"Tarn Software Co., Ltd."}, leaf_key_, other_root.get(), other_key);

  struct Case {
    const char* name;
    std::function<std::string()> make;
    bool accepted;
  };
  // Each file is made inside the loop under its case's trace. Together the rows fix the rules: a
  // listed name matches in any case, sha1 passes like sha256, an expired certificate passes but a
  // not-yet-valid one fails, the common name is used when present and the organisation only when
  // it is absent, and the leaf needs the code-signing extended key usage.
  const Case cases[] = {
      {"listed publisher",
       [&] { return sign(unsigned_image(), leaf({"Tarn Software Co., Ltd."}).get()); }, true},
      {"listed publisher, pe32+",
       [&] { return sign(unsigned_image(true), leaf({"Tarn Software Co., Ltd."}).get()); }, true},
      {"name in another case",
       [&] { return sign(unsigned_image(), leaf({"TARN SECURITY technology ltd."}).get()); }, true},
      {"sha1 digest",
       [&] { return sign(unsigned_image(), leaf({"Tarn Software Co., Ltd."}).get(), {}, "sha1"); },
       true},
      {"expired certificate",
       [&] {
         return sign(unsigned_image(), leaf({"Tarn Software Co., Ltd.", "", -400, -10}).get());
       },
       true},
      {"organisation when there is no common name",
       [&] {
         return sign(unsigned_image(), leaf({"", "Tarn Technology Co., Ltd."}).get());
       },
       true},
      {"common name before organisation",
       [&] {
         return sign(unsigned_image(),
                     leaf({"Someone Else Ltd.", "Tarn Technology Co., Ltd."}).get());
       },
       false},
      {"publisher not listed",
       [&] { return sign(unsigned_image(), leaf({"Someone Else Ltd."}).get()); }, false},
      {"through an intermediate",
       [&] { return sign(unsigned_image(), via_intermediate.get(), {intermediate.get()}); }, true},
      {"root not trusted",
       [&] { return sign(unsigned_image(), from_other_root.get(), {other_root.get()}); }, false},
      {"not yet valid",
       [&] {
         return sign(unsigned_image(), leaf({"Tarn Software Co., Ltd.", "", 10, 400}).get());
       },
       false},
      {"certificate not for code signing",
       [&] {
         cert_plan plan{"Tarn Software Co., Ltd."};
         plan.key_usage = "serverAuth";
         return sign(unsigned_image(), leaf(plan).get());
       },
       false},
      {"code changed after signing",
       [&] {
         const std::string path = sign(unsigned_image(), leaf({"Tarn Software Co., Ltd."}).get());
         std::string bytes = read_file(path);
         // Flips the low bit of one byte, so the file no longer matches what was signed.
         bytes[0x210] ^= 1;
         return dir_.write("changed.exe", bytes);
       },
       false},
      {"bytes appended after the signature",
       [&] {
         const std::string path = sign(unsigned_image(), leaf({"Tarn Software Co., Ltd."}).get());
         // Eight bytes after the table mean the table no longer ends the file.
         return dir_.write("appended.exe", read_file(path) + std::string(8, 'X'));
       },
       false},
      {"unsigned",
       [&] {
         const pe_bytes image = unsigned_image();
         return dir_.write("plain.exe", std::string(image.begin(), image.end()));
       },
       false},
      {"missing file", [&] { return dir_.file("missing.exe"); }, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(check(c.make()), c.accepted);
  }
}

TEST_F(PublisherTest, PublisherListIsASetting) {
  const std::string tarn = sign(unsigned_image(), leaf({"Tarn Software Co., Ltd."}).get());
  const std::string other = sign(unsigned_image(), leaf({"Someone Else Ltd."}).get());
  {
    // The list is split on ';', spaces are trimmed, empty items are ignored and case is ignored.
    // The setting replaces the list used when unset, so Tarn is refused inside the scope and
    // accepted again once the variable is cleared.
    ScopedEnv list("SETLET_PUBLISHERS", " Nobody ; someone else ltd. ;");
    EXPECT_FALSE(check(tarn));
    EXPECT_TRUE(check(other));
  }
  EXPECT_TRUE(check(tarn));
  EXPECT_FALSE(check(other));
}

TEST_F(PublisherTest, OnlyTheTrustedRootsCount) {
  const std::string path = sign(unsigned_image(), leaf({"Tarn Software Co., Ltd."}).get());
  EXPECT_TRUE(check(path));
  // The test root counts only while SETLET_TRUSTED_CA names a readable file. Unsetting it and
  // naming a missing file both refuse the same signed file; the objects restore the variable in
  // reverse order.
  ScopedEnv no_test_root("SETLET_TRUSTED_CA", std::nullopt);
  EXPECT_FALSE(check(path));
  ScopedEnv unreadable("SETLET_TRUSTED_CA", dir_.file("none.pem"));
  EXPECT_FALSE(check(path));
}

// The digest leaves the certificate table out, so the table must lie past every byte the
// loader maps and end the file. Each fixture keeps the signed bytes outside the table as they
// were signed, so only the table's place can refuse it.
TEST_F(PublisherTest, CertificateTableMustFollowEveryMappedByte) {
  const x509_ptr tarn = leaf({"Tarn Software Co., Ltd."});
  pe_layout layout;
  const pe_bytes image = unsigned_builder().build(&layout);
  const size_t text = layout.section_offsets.at(0), rdata = layout.section_offsets.at(1);
  const pe_bytes signed_image = bytes_of(sign(image, tarn.get()));
  // The security directory entry holds the table's file offset, followed by its size, which
  // move_table rewrites.
  const size_t table = read32(signed_image, layout.security_entry_offset);
  const pe_bytes entry(signed_image.begin() + static_cast<ptrdiff_t>(table), signed_image.end());

  // The signed file with its table moved to `at` (the bytes from `at` on follow it), the
  // table being `leading` followed by the signed entry.
  const auto move_table = [&](const pe_bytes& file, size_t at, const pe_bytes& leading = {}) {
    const size_t old_table = read32(file, layout.security_entry_offset);
    const auto begin = file.begin();
    pe_bytes out(begin, begin + static_cast<ptrdiff_t>(at));
    out.insert(out.end(), leading.begin(), leading.end());
    out.insert(out.end(), begin + static_cast<ptrdiff_t>(old_table), file.end());
    out.insert(out.end(), begin + static_cast<ptrdiff_t>(at),
               begin + static_cast<ptrdiff_t>(old_table));
    put32(out, layout.security_entry_offset, static_cast<uint32_t>(at));
    put32(out, layout.security_entry_offset + 4,
          static_cast<uint32_t>(leading.size() + file.size() - old_table));
    return out;
  };
  // An image whose last section declares `raw_size` raw bytes and whose file is cut after
  // `file_size` bytes, signed as it stands.
  const auto last_section_sized = [&](uint32_t raw_size, size_t file_size) {
    pe_bytes cut = image;
    // 40 bytes past the section table is the second header, .rdata, and 16 bytes into a section
    // header is its raw data size.
    put32(cut, layout.section_table_offset + 40 + 16, raw_size);
    // resize cuts the file or pads it with zeros, and signing then puts the table after the new
    // end. With a raw size of 0x38, cutting at rdata + 0x38 leaves the table inside the section's
    // rounded raw data, while padding to rdata + 0x200 puts it past the rounded end.
    cut.resize(file_size);
    return bytes_of(sign(cut, tarn.get()));
  };

  // A leading entry of another type that the loader maps as .rdata: the section's bytes with
  // one of them changed, behind a WIN_CERTIFICATE header.
  pe_bytes changed_rdata(signed_image.begin() + static_cast<ptrdiff_t>(rdata),
                         signed_image.begin() + static_cast<ptrdiff_t>(rdata + 0x200));
  // Byte 0x10 lies past the eight-byte header written below, so the change survives. The header's
  // length of 0x200 covers the whole copied block.
  changed_rdata[0x10] ^= 0xFF;
  put32(changed_rdata, 0, 0x200);
  put16(changed_rdata, 4, 0x0200);
  put16(changed_rdata, 6, 0x0001);

  pe_builder with_overlay = unsigned_builder();
  // The overlay is signed along with the rest of the file, so moving the table in front of it must
  // be refused.
  with_overlay.overlay = pe_bytes(0x40, 'V');
  const pe_bytes overlaid = bytes_of(sign(with_overlay.build(), tarn.get()));

  struct Case {
    const char* name;
    pe_bytes file;
    bool accepted;
  };
  const Case cases[] = {
      {"signed as it stands", signed_image, true},
      {"table moved in front of .text", move_table(signed_image, text), false},
      {"table moved over the last section", move_table(signed_image, rdata), false},
      {"table over the last section, whose bytes changed in a leading entry",
       move_table(signed_image, rdata, changed_rdata), false},
      {"table moved in front of signed bytes after the sections",
       move_table(overlaid, layout.overlay_offset), false},
      {"table within the rounded raw data of the last section",
       last_section_sized(0x38, rdata + 0x38), false},
      {"unrounded last section, table after its rounded end",
       last_section_sized(0x38, rdata + 0x200), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(check(dir_.write("moved.exe", std::string(c.file.begin(), c.file.end()))),
              c.accepted);
  }
}

// The maker's own formats are no Authenticode signature, and a file with only an Authenticode
// signature has none of the maker's formats.
TEST_F(PublisherTest, PublisherAndMakerSignaturesAreSeparate) {
  KeysSetting keys(test_keys::get().public_file);
  pe_bytes image = unsigned_image();
  std::string error;
  // sign_entry adds the maker's signature to image in place; ASSERT stops the test if that fails.
  ASSERT_TRUE(setlet_sign::sign_entry(image, test_keys::get().maker.entry1.get(), {}, error));
  const std::string maker_only = dir_.write("maker.exe", std::string(image.begin(), image.end()));
  EXPECT_FALSE(check(maker_only));
  EXPECT_TRUE(os::verify_file(std::u16string(maker_only.begin(), maker_only.end())).verifies());

  const std::string path = sign(unsigned_image(), leaf({"Tarn Software Co., Ltd."}).get());
  const os::file_verdict verdict = os::verify_file(std::u16string(path.begin(), path.end()));
  EXPECT_TRUE(verdict.ok);
  // Here ok means the file was read; kNoSignature means it carries no maker signature despite its
  // valid Authenticode one.
  EXPECT_EQ(verdict.level, os::kNoSignature);
}

}  // namespace
}  // namespace setlet_test
