#pragma once
// MD5 (RFC 1321) over OpenSSL's implementation, its result as hexadecimal text, and the machine
// fingerprint built on it.
#include <openssl/md5.h>

#include <cstddef>
#include <string>

struct MD5Context {
    MD5_CTX ctx;
};

void MD5Init(MD5Context* context);
void MD5Update(MD5Context* context, const unsigned char* data, size_t len);
void MD5Final(unsigned char digest[16], MD5Context* context);
// One 64-byte block into the state words (the step MD5Update runs for every full block).
void MD5Transform(MD5Context* context, const unsigned char block[64]);

// MD5 of text (up to its zero) as 32 upper-case hexadecimal digits and a zero; out holds 33.
void MD5HexString(const char* text, char* out);
void MD5HexStringW(const char* text, wchar_t* out);

// The fingerprint text: every adapter's hardware address, the volume serials of C: and D:, the
// processor's feature word and vendor; at most 1,023 bytes.
std::string MachineFingerprint();
// MD5HexString of the fingerprint into out (33 bytes).
void GetMachineId(char* out);
