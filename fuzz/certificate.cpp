// libFuzzer target: PKCS#12 bytes opened the way the default certificate is opened, with a fixed password (the
// seeds in fuzz/corpus/certificate are throw-away certificates protected by it, most with one round of key
// derivation so that the fuzzer spends its time in the reader), then the opened certificate read. Every input
// must open or end in one of the framework's exceptions; any other exception, a crash or a leak is a fault.
//   fuzz_certificate fuzz/corpus/certificate -max_total_time=60 -malloc_limit_mb=256 -rss_limit_mb=1024 -timeout=10

#include <cstddef>
#include <cstdint>
#include <vector>

#include "containers/exception.h"
#include "runtime/security/certificate_helper.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::vector<uint8_t> bytes(data, data + size);
    try {
        const Net::Helper::X509Certificate2 certificate = Net::Helper::X509Certificate2::Load(bytes, "fuzz_password");
        (void)certificate.Subject();
        (void)certificate.Issuer();
        (void)certificate.RawData();
        if (!certificate.HasPrivateKey()) __builtin_trap();
        (void)certificate.NotBefore();
        (void)certificate.NotAfter();
    } catch (const Net::Exception&) {
    }
    return 0;
}
