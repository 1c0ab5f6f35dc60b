#pragma once
// The trusted-certificate buffer of the resource downloader (g_caBundlePem): the PEM text of the
// certificate authorities that HTTPS downloads trust, and nothing else. The resource task fills it
// from AutoHttps.dat; every TLS connection of the libcurl downloader reads it.
#include <cstddef>
#include <string>

inline constexpr std::size_t kCaBundlePemSize = 307200;

// Copies at most kCaBundlePemSize characters of pem into the buffer and clears the rest, so that no
// text of an earlier, longer bundle remains.
void SetTrustedCaBundle(const char* pem);
// The buffer's text (up to its first zero).
std::string GetTrustedCaBundle();
