/*
 * Checks that generated certificates carry the expected fields, open with their password and
 * report bad input by the right exception type. Bytes made by
 * CertificateHelper::CreateX509Certificate2 go through X509Certificate2::Load, and the result is
 * inspected with OpenSSL calls or by its subject. The deployment data and password are
 * process-wide settings, so the fixture clears them after each test together with its temporary
 * folder. The last tests damage or rewrite valid PKCS#12 bytes to tell a wrong password
 * (SecurityException) from broken or too costly data (FormatException).
 */
#include "runtime/security/certificate_helper.h"

#include <fcntl.h>
#include <openssl/pkcs12.h>
#include <openssl/x509v3.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "containers/exception.h"

using Net::Helper::CertificateHelper;
using Net::Helper::X509Certificate2;
namespace fs = std::filesystem;

// POSIX leaves this variable for the program to declare; RunTool hands it on so that the child
// runs with the same environment.
extern char** environ;

namespace {

class CertificateFolder : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp overwrites the six X characters in place, so it needs a writable string and
        // folder_ takes the name only after the call.
        std::string pattern = (fs::temp_directory_path() / "tarnwell-cert-XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        folder_ = pattern;
    }
    void TearDown() override {
        fs::remove_all(folder_);
        // These settings outlive the fixture object. A leftover value would break the
        // default-certificate test, which starts by expecting an error because nothing is set.
        CertificateHelper::SetCertificateData({});
        CertificateHelper::SetCertificatePassword("");
    }
    fs::path folder_;
};

// A file that cannot be opened gives an empty vector, not an error, so callers see the failure
// only when they use the bytes.
std::vector<uint8_t> ReadAll(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Runs a program found through PATH, without a shell, so arguments need no quoting. Gives its exit
// code, or -1 when it could not be started or did not exit normally.
int RunTool(std::vector<std::string> args) {
    // The pointers refer to the strings in args, which is taken by value and so stays alive and
    // unchanged until the child has been spawned.
    std::vector<char*> argv;
    for (auto& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t quiet;
    posix_spawn_file_actions_init(&quiet);
    // Sends the child's standard output and error to /dev/null so that the tool's messages do not
    // mix with the test report.
    posix_spawn_file_actions_addopen(&quiet, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&quiet, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    int spawned = posix_spawnp(&pid, argv[0], &quiet, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&quiet);
    if (spawned != 0) return -1;
    int status = 0;
    // Waits for the child to end, so the files it writes are complete when the caller goes on, and
    // no zombie process is left.
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace

TEST_F(CertificateFolder, MadeCertificateIsSelfSignedNotACaAndValidADayBackAYearOn) {
    // The clock is read on both sides of the call. The creation time lies between the two
    // readings, which bounds the dates without knowing the exact moment.
    auto before = std::chrono::system_clock::now();
    std::vector<uint8_t> bytes = CertificateHelper::CreateX509Certificate2("example.test", "pw_one");
    auto after = std::chrono::system_clock::now();
    X509Certificate2 cert = X509Certificate2::Load(bytes, "pw_one");

    EXPECT_EQ(cert.Subject(), "CN=example.test");
    EXPECT_EQ(cert.Issuer(), "CN=example.test");
    EXPECT_TRUE(cert.HasPrivateKey());
    EXPECT_EQ(X509_check_private_key(cert.Handle(), cert.PrivateKey()), 1);
    EXPECT_EQ(X509_get_signature_nid(cert.Handle()), NID_sha256WithRSAEncryption);
    // Verifying the signature with the certificate's own key proves that it is self-signed; equal
    // subject and issuer names alone would not.
    EXPECT_EQ(X509_verify(cert.Handle(), cert.PrivateKey()), 1);
    EXPECT_EQ(EVP_PKEY_get_bits(cert.PrivateKey()), 2048);
    EXPECT_EQ(X509_get_version(cert.Handle()), X509_VERSION_3);

    ASSERT_EQ(X509_get_ext_count(cert.Handle()), 1);
    // Starts at -1, which is also what OpenSSL stores for an absent extension, so the later check
    // for 0 passes only for one that is present and not critical.
    int critical = -1;
    auto* constraints =
        static_cast<BASIC_CONSTRAINTS*>(X509_get_ext_d2i(cert.Handle(), NID_basic_constraints, &critical, nullptr));
    ASSERT_NE(constraints, nullptr);
    EXPECT_EQ(constraints->ca, 0);
    EXPECT_EQ(constraints->pathlen, nullptr);
    EXPECT_EQ(critical, 0);
    // X509_get_ext_d2i returns a decoded copy that the caller owns, so it is freed here.
    BASIC_CONSTRAINTS_free(constraints);

    using std::chrono::hours;
    using std::chrono::seconds;
    // Certificate dates hold whole seconds. If creation starts at 12:00:00.7, the stored time may
    // be 12:00:00, which is earlier than the reading, so the lower bounds are rounded down. The
    // upper bounds need no rounding.
    auto floorSecond = [](auto t) { return std::chrono::floor<seconds>(t); };
    EXPECT_GE(cert.NotBefore(), floorSecond(before) - hours(24));
    EXPECT_LE(cert.NotBefore(), after - hours(24));
    // One calendar year: 365 or 366 days, give or take a daylight-saving hour.
    EXPECT_GE(cert.NotAfter(), floorSecond(before) + hours(24 * 365 - 1));
    EXPECT_LE(cert.NotAfter(), after + hours(24 * 366 + 1));
}

TEST_F(CertificateFolder, SavedFileLoadsWithItsPasswordOnlyAndIsPrivate) {
    // The file name is the certificate name plus ".pfx". Old content is put there first to show
    // that saving replaces an existing file.
    fs::path file = folder_ / "unit_server.pfx";
    { std::ofstream(file) << "old content"; }
    CertificateHelper::CreateX509Certificate2("unit_server", "s3cret_pw", folder_.string());

    ASSERT_TRUE(fs::exists(file));
    struct stat info {};
    ASSERT_EQ(stat(file.c_str(), &info), 0);
    // Only the owner may read or write the file, although the one it replaced was created with
    // ordinary default permissions.
    EXPECT_EQ(info.st_mode & 0777, 0600);
    EXPECT_EQ(std::distance(fs::directory_iterator(folder_), fs::directory_iterator()), 1);  // no temporary left

    std::vector<uint8_t> bytes = ReadAll(file);
    EXPECT_EQ(X509Certificate2::Load(bytes, "s3cret_pw").Subject(), "CN=unit_server");
    EXPECT_THROW(X509Certificate2::Load(bytes, "wrong"), Net::SecurityException);
    EXPECT_THROW(X509Certificate2::Load(bytes, ""), Net::SecurityException);
}

TEST_F(CertificateFolder, BadInputGivesClearErrors) {
    EXPECT_THROW(X509Certificate2::Load({}, "x"), Net::FormatException);
    EXPECT_THROW(X509Certificate2::Load({0x30, 0x82, 0x01}, "x"), Net::FormatException);
    std::vector<uint8_t> bytes = CertificateHelper::CreateX509Certificate2("t", "pw");
    bytes.resize(bytes.size() / 2);
    // The password is right here, so data cut in half must count as a format error and not as a
    // refused password.
    EXPECT_THROW(X509Certificate2::Load(bytes, "pw"), Net::FormatException);

    // The name becomes part of a file name, so separators, dot names and the empty name are
    // refused before they can lead out of the folder or name no file.
    for (const char* name : {"../escape", "a/b", "..", ".", ""})
        EXPECT_THROW(CertificateHelper::CreateX509Certificate2(name, "pw", folder_.string()), Net::ArgumentException)
            << name;
    EXPECT_THROW(CertificateHelper::CreateX509Certificate2("x", "pw", (folder_ / "missing").string()), Net::Exception);
    // None of the refused calls may leave anything behind, not even a temporary file.
    EXPECT_TRUE(fs::is_empty(folder_));
}

TEST_F(CertificateFolder, DefaultCertificateComesFromTheDeploymentSettings) {
    EXPECT_THROW(CertificateHelper::GetDefaultCertificate(), Net::InvalidOperationException);

    CertificateHelper::SetCertificatePassword("deploy_pass");
    // Without arguments the new certificate uses the fixed name checked below. It is returned to
    // the caller and does not become the default, as the error after it shows.
    X509Certificate2 made = CertificateHelper::CreateX509Certificate2();
    EXPECT_EQ(made.Subject(), "CN=tarnnet_websocket_certificate");
    EXPECT_TRUE(made.HasPrivateKey());
    EXPECT_THROW(CertificateHelper::GetDefaultCertificate(), Net::InvalidOperationException);  // no data yet

    CertificateHelper::CreateX509Certificate2("deployed", "deploy_pass", folder_.string());
    // The file was saved with the same password that is set for deployment, so the default
    // certificate can now be opened.
    CertificateHelper::SetCertificateFile((folder_ / "deployed.pfx").string());
    EXPECT_EQ(CertificateHelper::GetDefaultCertificate().Subject(), "CN=deployed");
    // Changing the password after a successful read makes the next read fail, so an opened
    // certificate is not kept and handed out again.
    CertificateHelper::SetCertificatePassword("other");
    EXPECT_THROW(CertificateHelper::GetDefaultCertificate(), Net::SecurityException);
    EXPECT_THROW(CertificateHelper::SetCertificateFile((folder_ / "none.pfx").string()), Net::Exception);
}

TEST_F(CertificateFolder, OpensPkcs12FromOlderToolsWithLegacyCiphers) {
    fs::path key = folder_ / "k.pem", cert = folder_ / "c.pem", pfx = folder_ / "legacy.pfx";
    // The second command needs the key and certificate written by the first, and || runs it only
    // if the first gave exit code 0. If either fails, the test is skipped, since the tool or its
    // legacy provider may not be installed.
    if (RunTool({"openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-subj", "/CN=legacy", "-days", "1",
                 "-keyout", key.string(), "-out", cert.string()}) != 0 ||
        RunTool({"openssl", "pkcs12", "-export", "-legacy", "-inkey", key.string(), "-in", cert.string(), "-out",
                 pfx.string(), "-passout", "pass:old_tool"}) != 0)
        GTEST_SKIP() << "the openssl command with its legacy provider is not available";
    X509Certificate2 loaded = X509Certificate2::Load(ReadAll(pfx), "old_tool");
    EXPECT_EQ(loaded.Subject(), "CN=legacy");
    EXPECT_TRUE(loaded.HasPrivateKey());
}

TEST_F(CertificateFolder, AFileThatCannotBeReadIsAPlainErrorAndKeepsTheSetting) {
    // A recognisable value is set first, so the last check can show that neither failed read
    // replaced or cleared it.
    CertificateHelper::SetCertificateData({1, 2, 3});
    // Two kinds of failure: a path that exists but is a folder (EISDIR) and a path that does not
    // exist (ENOENT). The message must hold both the path and the system's text for the error.
    for (const fs::path& path : {folder_, folder_ / "none.pfx"}) {
        try {
            CertificateHelper::SetCertificateFile(path.string());
            ADD_FAILURE() << path << " was read as a certificate file";
        } catch (const Net::Exception& e) {
            EXPECT_THAT(e.Message(), ::testing::HasSubstr(path.string()));
            EXPECT_THAT(e.Message(), ::testing::HasSubstr(std::strerror(path == folder_ ? EISDIR : ENOENT)));
        }
    }
    EXPECT_EQ(CertificateHelper::CertificateData(), (std::vector<uint8_t>{1, 2, 3}));
}

TEST_F(CertificateFolder, AFlippedByteIsDamageNotAWrongPassword) {
    const std::vector<uint8_t> good = CertificateHelper::CreateX509Certificate2("flip", "right_pw");
    ASSERT_EQ(X509Certificate2::Load(good, "right_pw").Subject(), "CN=flip");
    // Shows first that a wrong password on intact bytes gives SecurityException, the type that no
    // flipped byte may give below.
    EXPECT_THROW(X509Certificate2::Load(good, "wrong_pw"), Net::SecurityException);
    int damaged = 0, flipped = 0;
    for (size_t at = 0; at < good.size(); at += 7, ++flipped) {  // every part of the layout, without every byte
        std::vector<uint8_t> bytes = good;
        // Changes a single bit of a fresh copy, so every round tests one fault and never a sum of
        // earlier ones.
        bytes[at] ^= 0x10;
        try {
            X509Certificate2::Load(bytes, "right_pw");  // a byte no check covers, such as a version field
        } catch (const Net::SecurityException& e) {
            ADD_FAILURE() << "byte " << at << " of " << good.size() << " flipped: " << e.Message();
        } catch (const Net::FormatException&) {
            ++damaged;
        }
    }
    // Some flips may go unnoticed, but more than nine in ten must be reported. With 350 flips the
    // bound is 350 * 9 / 10 = 315, so at least 316 must fail.
    EXPECT_GT(damaged, flipped * 9 / 10);
}

TEST_F(CertificateFolder, DataAskingForTooManyRoundsOfKeyDerivationIsRefusedAtOnce) {
    // Supplies one key and certificate for both files built below, so a key pair is generated only
    // once.
    const X509Certificate2 made =
        X509Certificate2::Load(CertificateHelper::CreateX509Certificate2("rounds", "pw"), "pw");
    // Takes over the PKCS12 object and frees it. The first i2d_PKCS12 call only returns the
    // length; the second writes the bytes and moves the pointer it is given, hence the separate
    // cursor.
    auto encode = [](PKCS12* p12) {
        std::vector<uint8_t> bytes(static_cast<size_t>(i2d_PKCS12(p12, nullptr)));
        unsigned char* cursor = bytes.data();
        i2d_PKCS12(p12, &cursor);
        PKCS12_free(p12);
        return bytes;
    };
    // The exception type alone proves little, because other damage gives FormatException too. The
    // text shows that the round count was the reason.
    auto expectRefused = [](const std::vector<uint8_t>& bytes, const char* what) {
        try {
            X509Certificate2::Load(bytes, "pw");
            ADD_FAILURE() << what << " opened";
        } catch (const Net::FormatException& e) {
            EXPECT_THAT(e.Message(), ::testing::HasSubstr("rounds of key derivation")) << what;
        }
    };

    // The certificate's part asking for one round more than the bound: its PBKDF2 count rewritten after it was
    // made (making it with that count would take as long as reading it).
    PKCS12* heavy = PKCS12_create("pw", nullptr, made.PrivateKey(), made.Handle(), nullptr, 0, 0, 0, 0, 0);
    ASSERT_NE(heavy, nullptr);
    // These are unpacked copies of the file's parts. Changes to them reach heavy only when
    // PKCS12_pack_authsafes puts them back.
    STACK_OF(PKCS7)* safes = PKCS12_unpack_authsafes(heavy);
    ASSERT_NE(safes, nullptr);
    bool rewritten = false;
    for (int i = 0; i < sk_PKCS7_num(safes); ++i) {
        PKCS7* safe = sk_PKCS7_value(safes, i);
        // Only an encrypted part has the algorithm parameters to rewrite; a part of another type
        // is passed over.
        if (OBJ_obj2nid(safe->type) != NID_pkcs7_encrypted) continue;
        X509_ALGOR* algorithm = safe->d.encrypted->enc_data->algorithm;
        auto* pbe2 =
            static_cast<PBE2PARAM*>(ASN1_TYPE_unpack_sequence(ASN1_ITEM_rptr(PBE2PARAM), algorithm->parameter));
        ASSERT_NE(pbe2, nullptr);
        auto* kdf =
            static_cast<PBKDF2PARAM*>(ASN1_TYPE_unpack_sequence(ASN1_ITEM_rptr(PBKDF2PARAM), pbe2->keyfunc->parameter));
        ASSERT_NE(kdf, nullptr);
        // MaxKeyDerivationRounds is the highest count still accepted, so one more is the smallest
        // count that must be refused.
        ASN1_INTEGER_set_int64(kdf->iter, X509Certificate2::MaxKeyDerivationRounds + 1);
        // Packed from the inside out: the PBKDF2 parameters go into pbe2 first, then pbe2 into the
        // algorithm. In the other order the outer sequence would still hold the old count.
        ASSERT_NE(ASN1_TYPE_pack_sequence(ASN1_ITEM_rptr(PBKDF2PARAM), kdf, &pbe2->keyfunc->parameter), nullptr);
        ASSERT_NE(ASN1_TYPE_pack_sequence(ASN1_ITEM_rptr(PBE2PARAM), pbe2, &algorithm->parameter), nullptr);
        PBKDF2PARAM_free(kdf);
        PBE2PARAM_free(pbe2);
        rewritten = true;
    }
    // Without this check, a layout with no encrypted part would leave the count unchanged and the
    // refusal below would test nothing.
    ASSERT_TRUE(rewritten);
    ASSERT_EQ(PKCS12_pack_authsafes(heavy, safes), 1);
    sk_PKCS7_pop_free(safes, PKCS7_free);
    expectRefused(encode(heavy), "a part over the bound");

    // An integrity check claiming two billion rounds, which would take minutes to compute.
    PKCS12* light = PKCS12_create("pw", nullptr, made.PrivateKey(), made.Handle(), nullptr, 0, 0, 0, 2, 0);
    // The file is made with 2 rounds because a count of 1 is the default in the format and is left
    // out, which would leave no stored number to overwrite.
    ASSERT_NE(light, nullptr);
    const ASN1_INTEGER* rounds = nullptr;
    // The pointer refers to the number inside light and is not a copy, so writing through it
    // changes the file to be encoded, and it must not be freed here.
    PKCS12_get0_mac(nullptr, nullptr, nullptr, &rounds, light);
    ASSERT_NE(rounds, nullptr);
    ASSERT_EQ(ASN1_INTEGER_set(const_cast<ASN1_INTEGER*>(rounds), INT32_MAX), 1);
    expectRefused(encode(light), "an integrity check over the bound");
}
