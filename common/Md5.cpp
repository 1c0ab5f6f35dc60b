#include "common/Md5.h"

#include "platform/Volume.h"

#include <cstdio>
#include <cstring>

// The MD5_* functions are deprecated in OpenSSL 3 in favour of EVP, which offers no block transform;
// this file is their one user.
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"

namespace {

constexpr size_t kFingerprintLimit = 1023;

void Digest(const char* text, unsigned char digest[16]) {
    MD5Context context;
    MD5Init(&context);
    MD5Update(&context, reinterpret_cast<const unsigned char*>(text), std::strlen(text));
    MD5Final(digest, &context);
}

// A part that would make the fingerprint longer than its limit is left out.
void Append(std::string* fingerprint, const std::string& part) {
    if (fingerprint->size() + part.size() <= kFingerprintLimit) fingerprint->append(part);
}

}  // namespace

void MD5Init(MD5Context* context) { MD5_Init(&context->ctx); }

void MD5Update(MD5Context* context, const unsigned char* data, size_t len) { MD5_Update(&context->ctx, data, len); }

void MD5Final(unsigned char digest[16], MD5Context* context) { MD5_Final(digest, &context->ctx); }

void MD5Transform(MD5Context* context, const unsigned char block[64]) { MD5_Transform(&context->ctx, block); }

void MD5HexString(const char* text, char* out) {
    unsigned char digest[16];
    Digest(text, digest);
    for (int i = 0; i < 16; ++i) std::snprintf(out + 2 * i, 3, "%02X", digest[i]);
}

void MD5HexStringW(const char* text, wchar_t* out) {
    char narrow[33];
    MD5HexString(text, narrow);
    for (int i = 0; i <= 32; ++i) out[i] = static_cast<wchar_t>(narrow[i]);
}

std::string MachineFingerprint() {
    std::string fingerprint;
    for (const platform::HardwareAddress& a : platform::GetAdapterAddresses()) {
        char part[13];
        std::snprintf(part, sizeof part, "%02X%02X%02X%02X%02X%02X", a[0], a[1], a[2], a[3], a[4], a[5]);
        Append(&fingerprint, part);
    }
    // One serial variable for both drives: a missing D: repeats C:'s serial.
    std::uint32_t serial = 0;
    for (const char* root : {"c:\\", "d:\\"}) {
        platform::GetVolumeSerialNumber(root, &serial);
        Append(&fingerprint, std::to_string(serial));
    }
    if (const std::optional<platform::CpuIdentity> cpu = platform::GetCpuIdentity()) {
        Append(&fingerprint, std::to_string(cpu->featureEdx) + "-" + cpu->vendor);
    }
    return fingerprint;
}

void GetMachineId(char* out) { MD5HexString(MachineFingerprint().c_str(), out); }
