#pragma once
// Certificate authorities made with the openssl command at test time, for TLS peers on 127.0.0.1.
#include <filesystem>
#include <string>

namespace testsupport {

// A CA and one server certificate it signed for 127.0.0.1 and localhost, all in `folder`.
struct TestCa {
    std::string caPem;            // the CA's certificate, PEM text (the trusted bundle of a test)
    std::string serverCertificate;  // path of the server's certificate (PEM)
    std::string serverKey;          // path of the server's key (PEM, unencrypted)
};

// Makes the CA and its server certificate under folder (created when missing); throws on failure.
TestCa MakeTestCa(const std::filesystem::path& folder, const std::string& name);

}  // namespace testsupport
