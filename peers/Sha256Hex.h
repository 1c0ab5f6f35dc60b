#pragma once
// The SHA-256 of a text as 64 lower-case hexadecimal digits: how the game client stand-in keeps a
// login token, and how tests compute what it should have kept. Link OpenSSL::Crypto.
#include <openssl/evp.h>

#include <cstdio>
#include <string>

inline std::string Sha256Hex(const std::string& text) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_Digest(text.data(), text.size(), digest, &length, EVP_sha256(), nullptr);
    std::string hex;
    char two[3];
    for (unsigned int i = 0; i < length; ++i) {
        std::snprintf(two, sizeof two, "%02x", digest[i]);
        hex += two;
    }
    return hex;
}
