/*
 * Makes self-signed certificates, opens PKCS#12 data, and holds the deployment's default
 * certificate and password. Making one runs from a new RSA key through the signed certificate to
 * encoded PKCS#12 bytes. Loading runs the other way: decode, walk the parts to bound the key
 * derivation they ask for, check integrity, then let OpenSSL extract the key and certificate. That
 * order matters, because the walk's findings also decide how a failed integrity check is reported.
 * Two things are shared across the process: OpenSSL's legacy provider, loaded when an opening
 * attempt fails without it, and the mutex-guarded deployment settings.
 */
#include "runtime/security/certificate_helper.h"

#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/err.h>
#include <openssl/pkcs12.h>
#include <openssl/provider.h>
#include <openssl/rand.h>
#include <openssl/rsa.h>
#include <openssl/x509v3.h>
#include <sys/stat.h>

#include <atomic>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>
#include <type_traits>

#include "containers/exception.h"
#include "runtime/storage/atomic_file.h"
#include "runtime/storage/file_read.h"

namespace Net::Helper {

namespace {

// The free function is a template argument, so the deleter carries no state and cannot be paired
// with the wrong type. unique_ptr does not call it for a null pointer.
template <typename T, void (*Free)(T*)>
struct Deleter {
    void operator()(T* p) const { Free(p); }
};
using PKeyPtr = std::unique_ptr<EVP_PKEY, Deleter<EVP_PKEY, EVP_PKEY_free>>;
using X509Ptr = std::unique_ptr<X509, Deleter<X509, X509_free>>;
using Pkcs12Ptr = std::unique_ptr<PKCS12, Deleter<PKCS12, PKCS12_free>>;
using ExtPtr = std::unique_ptr<X509_EXTENSION, Deleter<X509_EXTENSION, X509_EXTENSION_free>>;
using BioPtr = std::unique_ptr<BIO, Deleter<BIO, BIO_free_all>>;
using BnPtr = std::unique_ptr<BIGNUM, Deleter<BIGNUM, BN_free>>;

// Frees the certificates as well as the stack that holds them. A null stack is accepted, which
// Load relies on when PKCS12_parse returns no extra certificates.
void FreeCertStack(STACK_OF(X509) * stack) {
    sk_X509_pop_free(stack, X509_free);
}

// The oldest queued OpenSSL error as text; clears the queue.
std::string OpenSslError(const char* what) {
    // The queue belongs to the thread and outlives a call, so an error left by earlier work would
    // be reported here as the cause. Load and CreateX509Certificate2 therefore need their
    // ERR_clear_error on entry.
    unsigned long code = ERR_get_error();
    std::string text = std::string("certificate: ") + what;
    if (code != 0) {
        char buffer[256];
        ERR_error_string_n(code, buffer, sizeof buffer);
        text += " (";
        text += buffer;
        text += ")";
    }
    ERR_clear_error();
    return text;
}

// Raises the plain Net::Exception, for a library call that failed while making or reading a
// certificate. Damaged is the counterpart for PKCS#12 input and raises FormatException, so callers
// can tell the two apart.
[[noreturn]] void Fail(const char* what) {
    throw Net::Exception(OpenSslError(what));
}

// One calendar year after t on the local clock, keeping t's UTC offset; 29 February becomes 28 February.
time_t OneYearLater(time_t t) {
    tm local{};
    localtime_r(&t, &local);
    // Saved before timegm, which normalizes the structure as UTC and may overwrite this field.
    long offset = local.tm_gmtoff;
    local.tm_year += 1;
    // Months count from 0, so 1 is February. Without this, timegm would roll 29 February 2025 over
    // to 1 March.
    if (local.tm_mon == 1 && local.tm_mday == 29) local.tm_mday = 28;
    local.tm_isdst = 0;
    // timegm reads the local fields as if they were UTC, and subtracting the offset corrects that.
    // For noon on 15 June 2023 at UTC+2, the fields become noon on 15 June 2024; taking off 7200
    // seconds gives 10:00 UTC, which is noon at UTC+2 again.
    return timegm(&local) - offset;
}

std::string NameText(const X509_NAME* name) {
    BioPtr bio(BIO_new(BIO_s_mem()));
    if (!bio || X509_NAME_print_ex(bio.get(), name, 0, XN_FLAG_RFC2253) < 0) Fail("cannot print a name");
    char* data = nullptr;
    // The pointer leads into the BIO's own buffer, which has no terminator and goes away with the
    // BIO, so the text is copied out by its length.
    long size = BIO_get_mem_data(bio.get(), &data);
    return std::string(data, static_cast<size_t>(size));
}

std::chrono::system_clock::time_point TimePoint(const ASN1_TIME* time) {
    tm fields{};
    // Null is refused first because ASN1_TIME_to_tm takes it to mean the current time. The fields
    // come back in UTC, hence timegm and not mktime.
    if (time == nullptr || ASN1_TIME_to_tm(time, &fields) != 1) Fail("cannot read a validity date");
    return std::chrono::system_clock::from_time_t(timegm(&fields));
}

// Loads the legacy provider (RC2, 40-bit RC4 and the like, used by PKCS#12 files of older tools) next to the
// default one, once. The references are dropped at exit; an operation still running holds its own.
OSSL_PROVIDER* legacyProvider = nullptr;
OSSL_PROVIDER* defaultProvider = nullptr;

void UnloadLegacyProviders() {
    if (legacyProvider != nullptr) OSSL_PROVIDER_unload(legacyProvider);
    if (defaultProvider != nullptr) OSSL_PROVIDER_unload(defaultProvider);
}

// True once loading has been attempted, even if it failed. Open reads it without entering
// LoadLegacyProviders, possibly while another thread is in there, so it is atomic.
std::atomic<bool> legacyLoaded{false};

// The static initializer runs once and makes concurrent callers wait for it. Its result is
// remembered, so a failed load is not tried again.
bool LoadLegacyProviders() {
    static const bool loaded = [] {
        legacyProvider = OSSL_PROVIDER_load(nullptr, "legacy");
        // Loading any provider explicitly turns off OpenSSL's automatic loading of the default
        // one; without this line the ordinary algorithms could become unavailable.
        defaultProvider = OSSL_PROVIDER_load(nullptr, "default");
        ERR_clear_error();
        std::atexit(UnloadLegacyProviders);
        legacyLoaded = true;
        return legacyProvider != nullptr && defaultProvider != nullptr;
    }();
    return loaded;
}

// OpenSSL stacks need their element type's free function too, so they cannot use the Deleter
// template above.
struct SafesFree {
    void operator()(STACK_OF(PKCS7) * safes) const { sk_PKCS7_pop_free(safes, PKCS7_free); }
};
struct BagsFree {
    void operator()(STACK_OF(PKCS12_SAFEBAG) * bags) const { sk_PKCS12_SAFEBAG_pop_free(bags, PKCS12_SAFEBAG_free); }
};
using SafesPtr = std::unique_ptr<STACK_OF(PKCS7), SafesFree>;
using BagsPtr = std::unique_ptr<STACK_OF(PKCS12_SAFEBAG), BagsFree>;
using Pbe2Ptr = std::unique_ptr<PBE2PARAM, Deleter<PBE2PARAM, PBE2PARAM_free>>;
using Pbkdf2Ptr = std::unique_ptr<PBKDF2PARAM, Deleter<PBKDF2PARAM, PBKDF2PARAM_free>>;
using ScryptPtr = std::unique_ptr<SCRYPT_PARAMS, Deleter<SCRYPT_PARAMS, SCRYPT_PARAMS_free>>;
using PbeParamPtr = std::unique_ptr<PBEPARAM, Deleter<PBEPARAM, PBEPARAM_free>>;
using KeyInfoPtr = std::unique_ptr<PKCS8_PRIV_KEY_INFO, Deleter<PKCS8_PRIV_KEY_INFO, PKCS8_PRIV_KEY_INFO_free>>;

// A count from the data; 0 when absent or not positive (OpenSSL then does one round), INT64_MAX when too large
// to read.
int64_t Count(const ASN1_INTEGER* n) {
    if (n == nullptr) return 0;
    int64_t value = 0;
    // Reading also fails for a negative number beyond 64 bits. The maximum makes CheckRounds
    // refuse it, where 0 would let it through.
    if (ASN1_INTEGER_get_int64(&value, n) != 1) return INT64_MAX;
    return value > 0 ? value : 0;
}

// Multiplies two counts that are not negative and stops at INT64_MAX. The division tests for
// overflow beforehand, since signed overflow is undefined. With scrypt cost 16384, block size 8
// and parallelism 1 the result is 131072, which CheckRounds accepts; cost 1048576 with the same
// block size gives 8388608, which it refuses.
int64_t Times(int64_t a, int64_t b) {
    return a != 0 && b > INT64_MAX / a ? INT64_MAX : a * b;
}

// The rounds of key derivation that a password-based algorithm asks for: PBKDF2's iterations, scrypt's cost
// times block size times parallelism, the iterations of PKCS#5 v1 and PKCS#12 encryption. 0 for anything else,
// which OpenSSL opens or refuses itself.
int64_t Rounds(const X509_ALGOR* algorithm) {
    if (algorithm == nullptr || algorithm->parameter == nullptr) return 0;
    // PBES2 wraps a separate key derivation algorithm with parameters of its own, so the count
    // sits one level deeper than in the older schemes handled at the end.
    if (OBJ_obj2nid(algorithm->algorithm) == NID_pbes2) {
        Pbe2Ptr pbe2(
            static_cast<PBE2PARAM*>(ASN1_TYPE_unpack_sequence(ASN1_ITEM_rptr(PBE2PARAM), algorithm->parameter)));
        if (!pbe2 || pbe2->keyfunc == nullptr || pbe2->keyfunc->parameter == nullptr) return 0;
        const int kdf = OBJ_obj2nid(pbe2->keyfunc->algorithm);
        if (kdf == NID_id_pbkdf2) {
            Pbkdf2Ptr params(static_cast<PBKDF2PARAM*>(
                ASN1_TYPE_unpack_sequence(ASN1_ITEM_rptr(PBKDF2PARAM), pbe2->keyfunc->parameter)));
            return params ? Count(params->iter) : 0;
        }
        if (kdf == NID_id_scrypt) {
            ScryptPtr params(static_cast<SCRYPT_PARAMS*>(
                ASN1_TYPE_unpack_sequence(ASN1_ITEM_rptr(SCRYPT_PARAMS), pbe2->keyfunc->parameter)));
            if (!params) return 0;
            return Times(Times(Count(params->costParameter), Count(params->blockSize)),
                         Count(params->parallelizationParameter));
        }
        return 0;
    }
    PbeParamPtr params(
        static_cast<PBEPARAM*>(ASN1_TYPE_unpack_sequence(ASN1_ITEM_rptr(PBEPARAM), algorithm->parameter)));
    ERR_clear_error();  // not every algorithm has these parameters
    return params ? Count(params->iter) : 0;
}

// Must run before the step that derives the key, as that step does the work being limited. Exactly
// 1000000 rounds pass and 1000001 do not. INT64_MAX stands for a count that could not be read or
// multiplied, so the message gives no number for it.
void CheckRounds(int64_t rounds) {
    if (rounds > X509Certificate2::MaxKeyDerivationRounds)
        throw FormatException("certificate: the PKCS#12 data asks for " +
                              (rounds == INT64_MAX ? std::string("too many") : std::to_string(rounds)) +
                              " rounds of key derivation; at most " +
                              std::to_string(X509Certificate2::MaxKeyDerivationRounds) + " are allowed");
}

[[noreturn]] void Damaged(const char* what) {
    throw FormatException(OpenSslError(what));
}

// Goes through the PKCS#12 data the way PKCS12_parse does, before it: the safes of the content, the bags in
// them and the safes nested in bags. Each password-based part has its rounds of key derivation checked and is
// then opened with the password; `opened` counts the parts that opened. Throws FormatException for a structure
// that does not decode (whatever the password) and for too many rounds.
class Pkcs12Walk {
public:
    explicit Pkcs12Walk(const std::string& password) : password_(password) {}

    int opened = 0;

    void Run(const PKCS12* p12) {
        const ASN1_INTEGER* macRounds = nullptr;
        // Leaves the pointer null when the data has no integrity check, and Count turns that into
        // 0, which passes.
        PKCS12_get0_mac(nullptr, nullptr, nullptr, &macRounds, p12);
        CheckRounds(Count(macRounds));
        SafesPtr safes(PKCS12_unpack_authsafes(p12));
        if (!safes) Damaged("the PKCS#12 data is damaged: its content does not decode");
        for (int i = 0; i < sk_PKCS7_num(safes.get()); ++i) {
            PKCS7* safe = sk_PKCS7_value(safes.get(), i);
            // Only plain and password-encrypted parts are looked into; another type is passed over
            // and not counted.
            const int type = OBJ_obj2nid(safe->type);
            if (type == NID_pkcs7_data) {
                BagsPtr bags(PKCS12_unpack_p7data(safe));
                if (!bags) Damaged("the PKCS#12 data is damaged: a part does not decode");
                Bags(bags.get(), 0);
            } else if (type == NID_pkcs7_encrypted) {
                if (safe->d.encrypted == nullptr || safe->d.encrypted->enc_data == nullptr)
                    Damaged("the PKCS#12 data is damaged: an encrypted part is empty");
                // The count is checked before Open, because the first attempt to decrypt already
                // performs all the rounds.
                CheckRounds(Rounds(safe->d.encrypted->enc_data->algorithm));
                BagsPtr bags(
                    Open([&](const char* pass, int length) { return PKCS12_unpack_p7encdata(safe, pass, length); }));
                // A part that stays closed is no error here, since the password may simply be
                // wrong. Load settles that later from the integrity check and `opened`.
                if (bags) {
                    ++opened;
                    Bags(bags.get(), 0);
                }
            }
        }
        ERR_clear_error();
    }

private:
    // Nested safes go at most this deep; OpenSSL's decoder stops far earlier.
    static constexpr int kMaxNesting = 32;

    void Bags(const STACK_OF(PKCS12_SAFEBAG) * bags, int depth) {
        // Top-level bags have depth 0, so depth 32 is still read and 33 is refused. The recursion
        // is thereby bounded whatever the data holds.
        if (depth > kMaxNesting) Damaged("the PKCS#12 data nests its parts too deeply");
        for (int i = 0; i < sk_PKCS12_SAFEBAG_num(bags); ++i) {
            const PKCS12_SAFEBAG* bag = sk_PKCS12_SAFEBAG_value(bags, i);
            const int type = PKCS12_SAFEBAG_get_nid(bag);
            // Only shrouded keys and nested safes matter here. Certificates and unencrypted keys
            // need no password of their own, so they are neither counted nor checked.
            if (type == NID_pkcs8ShroudedKeyBag) {
                const X509_SIG* shrouded = PKCS12_SAFEBAG_get0_pkcs8(bag);
                if (shrouded == nullptr) Damaged("the PKCS#12 data is damaged: a key part is empty");
                const X509_ALGOR* algorithm = nullptr;
                X509_SIG_get0(shrouded, &algorithm, nullptr);
                CheckRounds(Rounds(algorithm));
                // The key is decrypted only to learn whether the password fits, and is freed at
                // the end of this branch. Load gets the key it returns from PKCS12_parse.
                KeyInfoPtr key(
                    Open([&](const char* pass, int length) { return PKCS12_decrypt_skey(bag, pass, length); }));
                if (key) ++opened;
            } else if (type == NID_safeContentsBag) {
                Bags(PKCS12_SAFEBAG_get0_safes(bag), depth + 1);
            }
        }
    }

    // open(pass, length) with the password (an empty one as no password and as the empty text, as PKCS12_parse
    // tries both), again once the legacy algorithms are loaded if they were not; null when nothing opened.
    template <class F>
    std::invoke_result_t<F, const char*, int> Open(F open) {
        auto attempt = [&] {
            if (!password_.empty()) return open(password_.c_str(), -1);
            // PKCS#12 derives from no bytes for a missing password but from a two-byte terminator
            // for an empty one, so the two give different keys and both must be tried.
            auto result = open(nullptr, 0);
            return result ? result : open("", 0);
        };
        // Read before the first attempt: if another thread loads the providers meanwhile, this
        // still says false and the second attempt is made. When they were loaded already,
        // repeating would only redo the same derivation.
        const bool hadLegacy = legacyLoaded;
        auto result = attempt();
        if (!result && !hadLegacy && LoadLegacyProviders()) result = attempt();
        ERR_clear_error();
        return result;
    }

    // Held by reference, so the string must outlive the walk; in Load it is the caller's argument.
    const std::string& password_;
};

// The lock covers both fields, but separate setters fill them. Both must have run before
// GetDefaultCertificate can see a matching pair.
struct Settings {
    std::mutex lock;
    std::vector<uint8_t> data;
    std::string password;
};

// Created on first use and never deleted, so it remains usable by code that runs during static
// destruction at exit.
Settings& Deployment() {
    static auto* settings = new Settings;
    return *settings;
}

}  // namespace

X509Certificate2 X509Certificate2::Load(const std::vector<uint8_t>& pkcs12, const std::string& password) {
    ERR_clear_error();
    // d2i_PKCS12 advances the pointer it is given, so it gets a copy. It also takes its length as
    // a long, hence the size check before the cast.
    const unsigned char* cursor = pkcs12.data();
    if (pkcs12.size() > static_cast<size_t>(LONG_MAX)) throw FormatException("certificate: the data is too large");
    Pkcs12Ptr p12(d2i_PKCS12(nullptr, &cursor, static_cast<long>(pkcs12.size())));
    if (!p12) throw FormatException(OpenSslError("the data is not PKCS#12"));

    // Runs ahead of the integrity check and PKCS12_parse, which derive keys from the same counts
    // and set no such limit themselves.
    Pkcs12Walk walk(password);
    walk.Run(p12.get());

    if (PKCS12_mac_present(p12.get())) {
        // The queue must be empty here, because an error found in it after the check is read below
        // as a check that could not be made.
        ERR_clear_error();
        bool opens = password.empty()
                         ? (PKCS12_verify_mac(p12.get(), nullptr, 0) == 1 || PKCS12_verify_mac(p12.get(), "", 0) == 1)
                         : PKCS12_verify_mac(p12.get(), password.c_str(), -1) == 1;
        if (!opens) {
            // A check that could not be made at all is damage; a check that was made and failed is a wrong
            // password, unless the password did open a part: then the data was changed after it was made.
            if (ERR_peek_error() != 0) Damaged("the PKCS#12 data is damaged: its integrity check cannot be made");
            if (walk.opened > 0)
                throw FormatException(
                    "certificate: the PKCS#12 data is damaged: the password opens it, but it fails its integrity "
                    "check");
            throw SecurityException("certificate: the password does not open the PKCS#12 data");
        }
        ERR_clear_error();
    }

    // Any further certificates in the data are freed at once; only the key and its own certificate
    // are kept.
    auto parse = [&](EVP_PKEY** key, X509** cert) {
        STACK_OF(X509)* chain = nullptr;
        int ok = PKCS12_parse(p12.get(), password.c_str(), key, cert, &chain);
        FreeCertStack(chain);
        return ok == 1;
    };
    EVP_PKEY* key = nullptr;
    X509* cert = nullptr;
    if (!parse(&key, &cert)) {
        ERR_clear_error();
        // If the walk has already loaded the legacy provider, this returns the remembered result
        // and parsing is simply repeated.
        if (!LoadLegacyProviders() || !parse(&key, &cert))
            throw FormatException(OpenSslError("cannot open the PKCS#12 data"));
    }
    // Ownership is taken before the test for missing parts, so a key without a certificate, or the
    // reverse, is freed when the exception leaves.
    PKeyPtr keyHold(key);
    X509Ptr certHold(cert);
    if (!cert || !key) throw FormatException("certificate: the PKCS#12 data holds no certificate with a private key");
    // The constructor puts both pointers into shared_ptr members, so copies of the certificate
    // share the same OpenSSL objects.
    return X509Certificate2(certHold.release(), keyHold.release());
}

std::string X509Certificate2::Subject() const {
    return NameText(X509_get_subject_name(cert_.get()));
}
std::string X509Certificate2::Issuer() const {
    return NameText(X509_get_issuer_name(cert_.get()));
}
std::chrono::system_clock::time_point X509Certificate2::NotBefore() const {
    return TimePoint(X509_get0_notBefore(cert_.get()));
}
std::chrono::system_clock::time_point X509Certificate2::NotAfter() const {
    return TimePoint(X509_get0_notAfter(cert_.get()));
}

std::vector<uint8_t> X509Certificate2::RawData() const {
    // A null output only measures the encoding. The second call writes it and moves the pointer it
    // is given, which is why a separate cursor is passed.
    int size = i2d_X509(cert_.get(), nullptr);
    if (size <= 0) Fail("cannot encode the certificate");
    std::vector<uint8_t> der(static_cast<size_t>(size));
    unsigned char* cursor = der.data();
    i2d_X509(cert_.get(), &cursor);
    return der;
}

std::vector<uint8_t> CertificateHelper::CreateX509Certificate2(const std::string& subjectName,
                                                               const std::string& password) {
    ERR_clear_error();
    PKeyPtr key(EVP_RSA_gen(2048));
    if (!key) Fail("cannot make an RSA key");

    X509Ptr cert(X509_new());
    if (!cert || X509_set_version(cert.get(), X509_VERSION_3) != 1) Fail("cannot make a certificate");

    // A random positive serial number of 8 bytes.
    unsigned char serialBytes[8];
    if (RAND_bytes(serialBytes, sizeof serialBytes) != 1) Fail("cannot draw a serial number");
    // Clearing the top bit keeps the number positive, and setting the lowest bit of this first
    // byte keeps it from being zero, so the serial always takes 8 bytes. A drawn 0x80 becomes 0x00
    // and then 0x01; 0xFE becomes 0x7E and then 0x7F.
    serialBytes[0] &= 0x7F;
    serialBytes[0] |= 0x01;
    BnPtr serial(BN_bin2bn(serialBytes, sizeof serialBytes, nullptr));
    if (!serial || !BN_to_ASN1_INTEGER(serial.get(), X509_get_serialNumber(cert.get()))) Fail("cannot set the serial");

    // This points into the certificate and must not be freed. Setting the issuer copies the same
    // name, which makes the certificate self-issued. OpenSSL limits a common name to 64
    // characters, so a longer one fails here.
    X509_NAME* name = X509_get_subject_name(cert.get());
    if (X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8,
                                   reinterpret_cast<const unsigned char*>(subjectName.data()),
                                   static_cast<int>(subjectName.size()), -1, 0) != 1 ||
        X509_set_issuer_name(cert.get(), name) != 1)
        Fail("cannot set the subject name");

    ExtPtr constraints(X509V3_EXT_conf_nid(nullptr, nullptr, NID_basic_constraints, "CA:FALSE"));
    // X509_add_ext stores a copy, so `constraints` still frees its own object.
    if (!constraints || X509_add_ext(cert.get(), constraints.get(), -1) != 1) Fail("cannot add basic constraints");

    // Each end of the validity reads the clock on its own.
    time_t from = std::time(nullptr) - 24 * 60 * 60;
    if (!ASN1_TIME_set(X509_getm_notBefore(cert.get()), from)) Fail("cannot set the validity");
    time_t to = OneYearLater(std::time(nullptr));
    if (!ASN1_TIME_set(X509_getm_notAfter(cert.get()), to)) Fail("cannot set the validity");

    // The signature covers the key, names, dates and extensions, so all of them must be set before
    // X509_sign; a later change would invalidate it.
    if (X509_set_pubkey(cert.get(), key.get()) != 1) Fail("cannot set the public key");
    // RSA keys sign with PKCS#1 v1.5 padding by default.
    if (X509_sign(cert.get(), key.get(), EVP_sha256()) <= 0) Fail("cannot sign the certificate");

    // The zeros select OpenSSL's default encryption, iteration counts and key usage. The null
    // arguments mean no friendly name and no further certificates.
    Pkcs12Ptr p12(PKCS12_create(password.c_str(), nullptr, key.get(), cert.get(), nullptr, 0, 0, 0, 0, 0));
    if (!p12) Fail("cannot make the PKCS#12 data");
    int size = i2d_PKCS12(p12.get(), nullptr);
    if (size <= 0) Fail("cannot encode the PKCS#12 data");
    std::vector<uint8_t> bytes(static_cast<size_t>(size));
    unsigned char* cursor = bytes.data();
    if (i2d_PKCS12(p12.get(), &cursor) != size) Fail("cannot encode the PKCS#12 data");
    return bytes;
}

void CertificateHelper::CreateX509Certificate2(const std::string& subjectName, const std::string& password,
                                               const std::string& savePath) {
    // Checked before the costly key generation. The explicit length 3 brings the NUL character
    // into the search set; a name containing one would cut the path short when it reaches the
    // system.
    if (subjectName.empty() || subjectName == "." || subjectName == ".." ||
        subjectName.find_first_of(std::string("/\\\0", 3)) != std::string::npos)
        throw ArgumentException("the subject name must be a plain file name", "subjectName");
    std::vector<uint8_t> bytes = CreateX509Certificate2(subjectName, password);
    // An empty savePath means the current folder, and a slash is added only if missing: "certs"
    // and "certs/" with the name "node" both give "certs/node.pfx".
    std::string folder = savePath.empty() ? std::string(".") : savePath;
    if (folder.back() != '/') folder += '/';
    std::string path = folder + subjectName + ".pfx";
    if (int error = WriteFileAtomically(path, bytes, S_IRUSR | S_IWUSR))  // the file holds the private key
        throw Net::Exception("certificate: cannot write " + path + ": " + std::strerror(error));
}

X509Certificate2 CertificateHelper::CreateX509Certificate2() {
    std::string password;
    {
        Settings& settings = Deployment();
        std::lock_guard guard(settings.lock);
        // Copied so that the lock is not held while the RSA key is generated, and so that the same
        // password both protects and reopens the data even if the setting changes meanwhile. An
        // empty password is accepted here, unlike in GetDefaultCertificate.
        password = settings.password;
    }
    return X509Certificate2::Load(CreateX509Certificate2(DefaultSubjectName, password), password);
}

X509Certificate2 CertificateHelper::GetDefaultCertificate() {
    std::vector<uint8_t> data;
    std::string password;
    {
        Settings& settings = Deployment();
        std::lock_guard guard(settings.lock);
        // Both settings are copied under one lock and opened after its release, so slow key
        // derivation does not block the setters. Nothing is cached: each call decodes the data
        // again.
        data = settings.data;
        password = settings.password;
    }
    if (data.empty()) throw InvalidOperationException("certificate: no default certificate is set for this deployment");
    if (password.empty())
        throw InvalidOperationException("certificate: no certificate password is set for this deployment");
    return X509Certificate2::Load(data, password);
}

std::vector<uint8_t> CertificateHelper::CertificateData() {
    Settings& settings = Deployment();
    std::lock_guard guard(settings.lock);
    // The copy is made while the lock is still held, so a concurrent SetCertificateData cannot
    // disturb it.
    return settings.data;
}

// The bytes are not examined here; unusable data shows up only when GetDefaultCertificate opens
// it. An empty vector removes the setting.
void CertificateHelper::SetCertificateData(std::vector<uint8_t> data) {
    Settings& settings = Deployment();
    std::lock_guard guard(settings.lock);
    settings.data = std::move(data);
}

void CertificateHelper::SetCertificateFile(const std::string& path) {
    // The file is read in full before the lock is taken, so a slow disk holds up no other user of
    // the settings.
    SetCertificateData(ReadFileBytes(path, "the certificate file"));
}

// Not compared with the stored certificate, so a mismatch surfaces only when GetDefaultCertificate
// loads it.
void CertificateHelper::SetCertificatePassword(std::string password) {
    Settings& settings = Deployment();
    std::lock_guard guard(settings.lock);
    settings.password = std::move(password);
}

}  // namespace Net::Helper
