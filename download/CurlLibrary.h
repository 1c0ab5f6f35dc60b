#pragma once
// libcurl, loaded with the first request instead of at exec: it brings some twenty-five libraries of
// its own (TLS, HTTP/2, IDN, Kerberos, LDAP, SSH...), whose loading would come before the launcher's
// first frame. The table holds the functions the transfers call, libssl's store accessor with them.
#include <curl/curl.h>
#include <openssl/ssl.h>

struct CurlLibrary {
    // Null when libcurl could not be loaded (then no other entry is ever reached: no handle exists).
    CURL* (*easyInit)();
    CURLcode (*easySetopt)(CURL* handle, CURLoption option, ...);
    CURLcode (*easyPerform)(CURL* handle);
    CURLcode (*easyGetinfo)(CURL* handle, CURLINFO info, ...);
    void (*easyCleanup)(CURL* handle);
    const char* (*easyStrerror)(CURLcode code);
    X509_STORE* (*sslCtxGetCertStore)(const SSL_CTX* context);
};

// The library, loaded and set up (curl_global_init) by the first call from any thread, before that
// call returns; its global state is cleaned up at the process's end.
const CurlLibrary& Curl();
