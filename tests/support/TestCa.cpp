#include "tests/support/TestCa.h"

#include <cstdlib>
#include <stdexcept>

#include "tests/support/TempDir.h"

namespace testsupport {
namespace {

void Openssl(const std::string& arguments) {
    const std::string command = "openssl " + arguments + " >/dev/null 2>&1";
    if (std::system(command.c_str()) != 0) throw std::runtime_error("failed: " + command);
}

std::string Quoted(const std::filesystem::path& path) { return "'" + path.string() + "'"; }

}  // namespace

TestCa MakeTestCa(const std::filesystem::path& folder, const std::string& name) {
    std::filesystem::create_directories(folder);
    const auto caKey = folder / "ca.key", caCert = folder / "ca.pem";
    const auto key = folder / "server.key", csr = folder / "server.csr", cert = folder / "server.pem";
    const auto ext = folder / "server.ext";
    const std::string ec = "-newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes";
    Openssl("req -x509 " + ec + " -keyout " + Quoted(caKey) + " -out " + Quoted(caCert) + " -days 2 -subj '/CN=" +
            name + "' -addext 'basicConstraints=critical,CA:TRUE' -addext 'keyUsage=critical,keyCertSign,cRLSign'");
    Openssl("req " + ec + " -keyout " + Quoted(key) + " -out " + Quoted(csr) + " -subj '/CN=127.0.0.1'");
    WriteFile(ext, "basicConstraints=CA:FALSE\nsubjectAltName=IP:127.0.0.1,DNS:localhost\n"
                   "extendedKeyUsage=serverAuth\n");
    Openssl("x509 -req -in " + Quoted(csr) + " -CA " + Quoted(caCert) + " -CAkey " + Quoted(caKey) +
            " -CAcreateserial -out " + Quoted(cert) + " -days 2 -extfile " + Quoted(ext));
    return TestCa{ReadFile(caCert), cert.string(), key.string()};
}

}  // namespace testsupport
