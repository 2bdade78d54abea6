#include "runtime/security/certificate_helper.h"

#include <fcntl.h>
#include <openssl/pkcs12.h>
#include <openssl/x509v3.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "containers/exception.h"

using Net::Helper::CertificateHelper;
using Net::Helper::X509Certificate2;
namespace fs = std::filesystem;

extern char** environ;

namespace {

class CertificateFolder : public ::testing::Test {
protected:
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "tarnwell-cert-XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        folder_ = pattern;
    }
    void TearDown() override {
        fs::remove_all(folder_);
        CertificateHelper::SetCertificateData({});
        CertificateHelper::SetCertificatePassword("");
    }
    fs::path folder_;
};

std::vector<uint8_t> ReadAll(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

int RunTool(std::vector<std::string> args) {
    std::vector<char*> argv;
    for (auto& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t quiet;
    posix_spawn_file_actions_init(&quiet);
    posix_spawn_file_actions_addopen(&quiet, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&quiet, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    int spawned = posix_spawnp(&pid, argv[0], &quiet, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&quiet);
    if (spawned != 0) return -1;
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace

TEST_F(CertificateFolder, MadeCertificateIsSelfSignedNotACaAndValidADayBackAYearOn) {
    auto before = std::chrono::system_clock::now();
    std::vector<uint8_t> bytes = CertificateHelper::CreateX509Certificate2("example.test", "pw_one");
    auto after = std::chrono::system_clock::now();
    X509Certificate2 cert = X509Certificate2::Load(bytes, "pw_one");

    EXPECT_EQ(cert.Subject(), "CN=example.test");
    EXPECT_EQ(cert.Issuer(), "CN=example.test");
    EXPECT_TRUE(cert.HasPrivateKey());
    EXPECT_EQ(X509_check_private_key(cert.Handle(), cert.PrivateKey()), 1);
    EXPECT_EQ(X509_get_signature_nid(cert.Handle()), NID_sha256WithRSAEncryption);
    EXPECT_EQ(X509_verify(cert.Handle(), cert.PrivateKey()), 1);
    EXPECT_EQ(EVP_PKEY_get_bits(cert.PrivateKey()), 2048);
    EXPECT_EQ(X509_get_version(cert.Handle()), X509_VERSION_3);

    ASSERT_EQ(X509_get_ext_count(cert.Handle()), 1);
    int critical = -1;
    auto* constraints =
        static_cast<BASIC_CONSTRAINTS*>(X509_get_ext_d2i(cert.Handle(), NID_basic_constraints, &critical, nullptr));
    ASSERT_NE(constraints, nullptr);
    EXPECT_EQ(constraints->ca, 0);
    EXPECT_EQ(constraints->pathlen, nullptr);
    EXPECT_EQ(critical, 0);
    BASIC_CONSTRAINTS_free(constraints);

    using std::chrono::hours;
    using std::chrono::seconds;
    auto floorSecond = [](auto t) { return std::chrono::floor<seconds>(t); };
    EXPECT_GE(cert.NotBefore(), floorSecond(before) - hours(24));
    EXPECT_LE(cert.NotBefore(), after - hours(24));
    // One calendar year: 365 or 366 days, give or take a daylight-saving hour.
    EXPECT_GE(cert.NotAfter(), floorSecond(before) + hours(24 * 365 - 1));
    EXPECT_LE(cert.NotAfter(), after + hours(24 * 366 + 1));
}

TEST_F(CertificateFolder, SavedFileLoadsWithItsPasswordOnlyAndIsPrivate) {
    fs::path file = folder_ / "unit_server.pfx";
    { std::ofstream(file) << "old content"; }
    CertificateHelper::CreateX509Certificate2("unit_server", "s3cret_pw", folder_.string());

    ASSERT_TRUE(fs::exists(file));
    struct stat info {};
    ASSERT_EQ(stat(file.c_str(), &info), 0);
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
    EXPECT_THROW(X509Certificate2::Load(bytes, "pw"), Net::FormatException);

    for (const char* name : {"../escape", "a/b", "..", ".", ""})
        EXPECT_THROW(CertificateHelper::CreateX509Certificate2(name, "pw", folder_.string()), Net::ArgumentException)
            << name;
    EXPECT_THROW(CertificateHelper::CreateX509Certificate2("x", "pw", (folder_ / "missing").string()), Net::Exception);
    EXPECT_TRUE(fs::is_empty(folder_));
}

TEST_F(CertificateFolder, DefaultCertificateComesFromTheDeploymentSettings) {
    EXPECT_THROW(CertificateHelper::GetDefaultCertificate(), Net::InvalidOperationException);

    CertificateHelper::SetCertificatePassword("deploy_pass");
    X509Certificate2 made = CertificateHelper::CreateX509Certificate2();
    EXPECT_EQ(made.Subject(), "CN=tarnnet_websocket_certificate");
    EXPECT_TRUE(made.HasPrivateKey());
    EXPECT_THROW(CertificateHelper::GetDefaultCertificate(), Net::InvalidOperationException);  // no data yet

    CertificateHelper::CreateX509Certificate2("deployed", "deploy_pass", folder_.string());
    CertificateHelper::SetCertificateFile((folder_ / "deployed.pfx").string());
    EXPECT_EQ(CertificateHelper::GetDefaultCertificate().Subject(), "CN=deployed");
    CertificateHelper::SetCertificatePassword("other");
    EXPECT_THROW(CertificateHelper::GetDefaultCertificate(), Net::SecurityException);
    EXPECT_THROW(CertificateHelper::SetCertificateFile((folder_ / "none.pfx").string()), Net::Exception);
}

TEST_F(CertificateFolder, OpensPkcs12FromOlderToolsWithLegacyCiphers) {
    fs::path key = folder_ / "k.pem", cert = folder_ / "c.pem", pfx = folder_ / "legacy.pfx";
    if (RunTool({"openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-subj", "/CN=legacy", "-days", "1",
                 "-keyout", key.string(), "-out", cert.string()}) != 0 ||
        RunTool({"openssl", "pkcs12", "-export", "-legacy", "-inkey", key.string(), "-in", cert.string(), "-out",
                 pfx.string(), "-passout", "pass:old_tool"}) != 0)
        GTEST_SKIP() << "the openssl command with its legacy provider is not available";
    X509Certificate2 loaded = X509Certificate2::Load(ReadAll(pfx), "old_tool");
    EXPECT_EQ(loaded.Subject(), "CN=legacy");
    EXPECT_TRUE(loaded.HasPrivateKey());
}
