// A raw HTTP reply, as the size probe and the range workers read it: the first bytes of the reply
// in a buffer of exactly their length (no terminator), the status, a redirect's Location split into
// host, port and path, Content-Length, the end of the header and where the body may be stored.
#include <cstring>
#include <memory>
#include <string_view>

#include "download/HttpRangeWorker.h"
#include "download/RawHttp.h"
#include "download/TextConvert.h"
#include "tests/fuzz/FuzzSupport.h"

namespace {

constexpr std::size_t kReplyMax = 2048;  // the size probe's receive buffer

// A header value found must be a zero-terminated copy of bytes of the reply, within capacity.
void CheckHeader(const char* reply, int n, const char* name, int capacity) {
    auto value = std::make_unique<char[]>(capacity);
    if (!HttpHeaderValue(reply, n, name, value.get(), capacity)) return;
    const std::size_t length = strnlen(value.get(), capacity);
    fuzz::Check(length < static_cast<std::size_t>(capacity), "header value without terminator", name);
    fuzz::Check(std::string_view(reply, n).find(std::string_view(value.get(), length)) != std::string_view::npos,
                "header value not taken from the reply", name);
}

void FollowRedirect(const char* reply, int n) {
    char location[kUrlBufferSize], host[kUrlBufferSize], path[kUrlBufferSize];
    int port = 0;
    if (!HttpHeaderValue(reply, n, "Location: ", location, sizeof location)) return;
    if (SplitUrl(location, host, &port, path) != 0) return;
    fuzz::Check(path[0] == '/', "a split path that does not start with '/'", path);
    fuzz::Check(std::strpbrk(host, "\r\n") == nullptr && std::strpbrk(path, "\r\n") == nullptr,
                "a line break in a host or path that goes into a request");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const int n = static_cast<int>(std::min(size, kReplyMax));
    auto reply = std::make_unique<char[]>(n);
    std::memcpy(reply.get(), data, n);
    const char* r = reply.get();
    if (MemFindOffset(r, "HTTP/", n) < 0) return 0;
    const int status = HttpStatusCode(r, n);
    fuzz::Check(status >= 0 && status <= 999, "status outside three digits");
    CheckHeader(r, n, "Location: ", kUrlBufferSize);
    CheckHeader(r, n, "Content-Length: ", 64);
    CheckHeader(r, n, "Content-Range: ", 128);
    FollowRedirect(r, n);
    const int headerEnd = MemFindOffset(r, "\r\n\r\n", n);
    if (headerEnd < 0) return 0;
    fuzz::Check(headerEnd + 4 <= n, "header end past the reply");
    for (std::uint64_t offset : {std::uint64_t{0}, std::uint64_t{1} << 20, ~std::uint64_t{0}})
        HttpBodyStartsAt(r, headerEnd + 4, status, offset);
    return 0;
}
