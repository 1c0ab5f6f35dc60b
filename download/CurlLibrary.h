#pragma once
// libcurl, loaded with the first request instead of at exec: it brings some twenty-five libraries of
// its own (TLS, HTTP/2, IDN, Kerberos, LDAP, SSH...), whose loading would come before the launcher's
// first frame. The table holds the functions the transfers call, libssl's store accessor with them.
#include <curl/curl.h>
#include <openssl/ssl.h>

struct CurlLibrary {
    // Gives no handle when libcurl could not be loaded (then no other entry is ever reached).
    decltype(&curl_easy_init) easyInit;
    decltype(&curl_easy_setopt) easySetopt;
    decltype(&curl_easy_perform) easyPerform;
    decltype(&curl_easy_getinfo) easyGetinfo;
    decltype(&curl_easy_cleanup) easyCleanup;
    decltype(&curl_easy_strerror) easyStrerror;
    decltype(&SSL_CTX_get_cert_store) sslCtxGetCertStore;
};

// The library, loaded and set up (curl_global_init) by the first call from any thread, before that
// call returns; its global state is cleaned up at the process's end.
const CurlLibrary& Curl();
