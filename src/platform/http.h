#pragma once
// HTTP GET over libcurl: one client per request, redirects followed, proxies
// from the usual environment variables, TLS verified, http and https only.
//
// A request has two phases, so callers can word their failures apart:
// `http_get` fails when the request cannot be made or is refused (status
// 400 and above: "http status: {}"); reading the body afterwards fails when
// the stream breaks. Everything here may run on any thread; each request
// owns its own handles.
//
// Time-outs: connecting (name lookup, TCP and TLS) may take
// kHttpConnectTimeoutSeconds ("không kết nối được trong {} giây"). Once
// connected, a server that sends no byte for kHttpStallSeconds while we wait
// for it (headers or body), or trickles under one byte per second over that
// window, is abandoned ("máy chủ không gửi dữ liệu trong {} giây"). There is
// no limit on a whole transfer, since images run to gigabytes.
//
// Test seam: the environment variable VELMO_TEST_HTTP_STALL_SECONDS, when it
// holds a whole number from 1 up, replaces the stall window, so tests of a
// silent server need not wait a minute. It is not meant for users.
#include <cstddef>
#include <memory>
#include <string>

#include "platform/result.h"

namespace velmo {

inline constexpr long kHttpConnectTimeoutSeconds = 30;
inline constexpr long kHttpStallSeconds = 60;
inline constexpr const char* kHttpStallSecondsVariable = "VELMO_TEST_HTTP_STALL_SECONDS";
// A body read whole as text is refused beyond this size.
inline constexpr std::size_t kHttpTextLimit = 10'485'760;

class HttpResponse {
public:
    HttpResponse();
    ~HttpResponse();
    HttpResponse(HttpResponse&&) noexcept;
    HttpResponse& operator=(HttpResponse&&) noexcept;

    long status() const;

    // Fills `buffer` with up to `size` body bytes, and fills it completely
    // unless the body ends first; 0 at the end of the body. A broken or
    // stalled stream fails with the client's error text.
    Result<std::size_t> read(void* buffer, std::size_t size);

    // The rest of the body as text: at most kHttpTextLimit bytes, valid UTF-8.
    Result<std::string> read_text();

    struct Impl;

private:
    explicit HttpResponse(std::unique_ptr<Impl> impl);
    friend Result<HttpResponse> http_get(const std::string& url);
    std::unique_ptr<Impl> impl_;
};

// Sends the GET and waits for the response's status line and headers.
Result<HttpResponse> http_get(const std::string& url);

// http_get and read_text in one; either failure is the client's text.
Result<std::string> http_get_text(const std::string& url);

}  // namespace velmo
