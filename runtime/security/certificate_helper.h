#pragma once
// Self-signed X.509 certificates with their private keys in PKCS#12 form, and the deployment's default
// certificate.
//
// The default certificate and the password that opens it are settings of the deployment: both start empty and the
// host sets them at start-up (from its own configuration or secret store). A certificate shared by every
// installation gives no transport security, so a deployment should set its own. The password is never logged.

#include <openssl/evp.h>
#include <openssl/x509.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace Net::Helper {

// A certificate together with its private key, loaded from PKCS#12 bytes.
class X509Certificate2 {
public:
    // The most rounds of key derivation that one part of PKCS#12 data may ask for (PBKDF2 iterations, or scrypt's
    // cost times block size times parallelism): far above what tools write (OpenSSL 2048, others up to a few
    // hundred thousand), and low enough that data made to stall the reader for minutes is refused at once.
    static constexpr int64_t MaxKeyDerivationRounds = 1'000'000;

    // Opens PKCS#12 bytes with password. Throws SecurityException when the password does not open them, and
    // FormatException when they are not PKCS#12, are damaged (a structure that does not decode, or an integrity
    // check that fails although the password opens the content), ask for more than MaxKeyDerivationRounds, or
    // hold no certificate with a private key. Damage inside the only encrypted part of a file cannot be told
    // from a wrong password and is reported as one.
    static X509Certificate2 Load(const std::vector<uint8_t>& pkcs12, const std::string& password);

    // The subject and issuer as RFC 2253 text, for example "CN=tarnnet_websocket_certificate".
    std::string Subject() const;
    std::string Issuer() const;
    std::chrono::system_clock::time_point NotBefore() const;
    std::chrono::system_clock::time_point NotAfter() const;
    bool HasPrivateKey() const { return key_ != nullptr; }
    // The certificate in DER form.
    std::vector<uint8_t> RawData() const;

    // The OpenSSL objects, owned by this certificate, for endpoints that set up TLS with them.
    X509* Handle() const { return cert_.get(); }
    EVP_PKEY* PrivateKey() const { return key_.get(); }

private:
    X509Certificate2(X509* cert, EVP_PKEY* key) : cert_(cert, &X509_free), key_(key, &EVP_PKEY_free) {}
    std::shared_ptr<X509> cert_;
    std::shared_ptr<EVP_PKEY> key_;
};

class CertificateHelper {
public:
    // Subject name of the certificates made by the parameterless CreateX509Certificate2.
    static constexpr const char* DefaultSubjectName = "tarnnet_websocket_certificate";

    // The PKCS#12 bytes of a new self-signed certificate for "CN=" + subjectName with a new RSA key (2048 bits),
    // SHA-256 / PKCS#1 v1.5 signed, basic constraints "not a CA" (not critical), valid from one day before now to
    // one calendar year after now in local time. Protected by password.
    static std::vector<uint8_t> CreateX509Certificate2(const std::string& subjectName, const std::string& password);

    // Writes those bytes to savePath/subjectName.pfx with mode 0600, replacing an existing file atomically (a
    // failed write leaves the old file as it was). The folder must exist. A subject name that holds a path
    // separator, or is "." or "..", is refused with ArgumentException: the file stays inside savePath.
    static void CreateX509Certificate2(const std::string& subjectName, const std::string& password,
                                       const std::string& savePath);

    // A new certificate for DefaultSubjectName, protected by the certificate password and loaded back with it.
    static X509Certificate2 CreateX509Certificate2();

    // CertificateData() opened with the certificate password. Throws InvalidOperationException when either
    // setting is empty.
    static X509Certificate2 GetDefaultCertificate();

    // Deployment settings. CertificateFile reads the default certificate from a PKCS#12 file; a file that cannot be
    // read throws Net::Exception naming the path and the cause, and the certificate held stays.
    static std::vector<uint8_t> CertificateData();
    static void SetCertificateData(std::vector<uint8_t> data);
    static void SetCertificateFile(const std::string& path);
    static void SetCertificatePassword(std::string password);
};

}  // namespace Net::Helper
