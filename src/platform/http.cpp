/*
 * Loads libcurl on the first request and runs each GET through one easy handle inside its own
 * multi handle, so the transfer advances only when pump() is called. http_get sets the options and
 * pumps until the final response's headers have arrived or the transfer ends; after that, read()
 * lends curl the caller's buffer. The callbacks on_header and on_body, pump() and read() share
 * their state through Impl. When the buffer fills, on_body pauses curl and keeps any overflow in
 * spill, which the next read() hands out first. pump() also keeps its own stall clock, which each
 * read() restarts.
 */
#include "platform/http.h"

#include <curl/curl.h>
#include <dlfcn.h>

#include <algorithm>
#include <chrono>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "platform/sigpipe.h"
#include "platform/text.h"

namespace velmo {

namespace {

// libcurl and all it brings (TLS, name lookup and a score of libraries
// more) take longer to load than the window takes to open, and most runs
// (a window waiting for a phone, most commands) never send a request; so
// the library is loaded by the first request, not at every start.
struct Curl {
    // Every pointer is filled by dlsym in curl_library, and the struct is handed out only when all
    // of them resolved, so callers never test them.
    decltype(&curl_global_init) global_init = nullptr;
    decltype(&curl_easy_init) easy_init = nullptr;
    decltype(&curl_easy_setopt) easy_setopt = nullptr;
    decltype(&curl_easy_getinfo) easy_getinfo = nullptr;
    decltype(&curl_easy_pause) easy_pause = nullptr;
    decltype(&curl_easy_strerror) easy_strerror = nullptr;
    decltype(&curl_easy_cleanup) easy_cleanup = nullptr;
    decltype(&curl_multi_init) multi_init = nullptr;
    decltype(&curl_multi_add_handle) multi_add_handle = nullptr;
    decltype(&curl_multi_remove_handle) multi_remove_handle = nullptr;
    decltype(&curl_multi_perform) multi_perform = nullptr;
    decltype(&curl_multi_poll) multi_poll = nullptr;
    decltype(&curl_multi_info_read) multi_info_read = nullptr;
    decltype(&curl_multi_strerror) multi_strerror = nullptr;
    decltype(&curl_multi_cleanup) multi_cleanup = nullptr;
};

// F is the field's own function-pointer type; false when the symbol is absent.
template <typename F>
bool find(void* lib, F& fn, const char* name) {
    fn = reinterpret_cast<F>(dlsym(lib, name));
    return fn != nullptr;
}

// The library, loaded and set up once; nothing when it cannot be had.
const Curl* curl_library() {
    // A function-local static is set up once even when threads race, and a failed load stays
    // cached as nullptr, so it is never retried.
    static const Curl* loaded = []() -> const Curl* {
#if defined(__APPLE__)
        // RTLD_NOW resolves the library's symbols at load, so an incomplete library fails here
        // rather than in the middle of a request.
        void* lib = dlopen("libcurl.4.dylib", RTLD_NOW | RTLD_LOCAL);
#else
        void* lib = dlopen("libcurl.so.4", RTLD_NOW | RTLD_LOCAL);
#endif
        if (!lib) return nullptr;
        // Static so the returned pointer outlives the lambda.
        static Curl c;
        bool ok = find(lib, c.global_init, "curl_global_init") && find(lib, c.easy_init, "curl_easy_init") &&
                  find(lib, c.easy_setopt, "curl_easy_setopt") && find(lib, c.easy_getinfo, "curl_easy_getinfo") &&
                  find(lib, c.easy_pause, "curl_easy_pause") && find(lib, c.easy_strerror, "curl_easy_strerror") &&
                  find(lib, c.easy_cleanup, "curl_easy_cleanup") && find(lib, c.multi_init, "curl_multi_init") &&
                  find(lib, c.multi_add_handle, "curl_multi_add_handle") &&
                  find(lib, c.multi_remove_handle, "curl_multi_remove_handle") &&
                  find(lib, c.multi_perform, "curl_multi_perform") && find(lib, c.multi_poll, "curl_multi_poll") &&
                  find(lib, c.multi_info_read, "curl_multi_info_read") &&
                  find(lib, c.multi_strerror, "curl_multi_strerror") &&
                  find(lib, c.multi_cleanup, "curl_multi_cleanup");
        if (!ok) return nullptr;
        c.global_init(CURL_GLOBAL_DEFAULT);
        return &c;
    }();
    return loaded;
}

// Examples: "5" gives 5; "5s", "0" and "-3" fall back to kHttpStallSeconds.
long stall_seconds() {
    if (const char* v = std::getenv(kHttpStallSecondsVariable)) {
        char* end = nullptr;
        errno = 0;
        long n = std::strtol(v, &end, 10);
        if (errno == 0 && end != v && *end == '\0' && n >= 1) return n;
    }
    return kHttpStallSeconds;
}

// 304 is left out because it is an answer to a cached request, not a move: 301 gives true, 304
// false, 400 false.
bool is_redirect(long code) { return code >= 300 && code < 400 && code != 304; }

}  // namespace

struct HttpResponse::Impl {
    const Curl& curl;
    CURL* easy = nullptr;
    CURLM* multi = nullptr;
    char errbuf[CURL_ERROR_SIZE] = {};
    // Overwritten by http_get with stall_seconds().
    long stall = kHttpStallSeconds;

    // The headers of the response that carries the body have all arrived.
    bool headers_done = false;
    // Reset at each status line, so it only says whether the current response carried a Location
    // header.
    bool saw_location = false;
    bool done = false;
    // Only meaningful once done is set.
    CURLcode result = CURLE_OK;
    std::string multi_error;

    // Where the write callback puts body bytes during read().
    char* target = nullptr;
    // Nonzero only inside read(); outside it on_body sees no room and pauses the transfer.
    std::size_t capacity = 0;
    std::size_t filled = 0;
    // The part of one delivery that did not fit; at most one curl buffer.
    std::vector<char> spill;
    std::size_t spill_pos = 0;
    // Set by on_body when it returns CURL_WRITEFUNC_PAUSE; cleared by read() before resuming.
    bool paused = false;

    // Our own stall clock: curl's speed check averages over several
    // seconds, which is too coarse for a short window. Time spent in the
    // caller between reads is not the server's fault, so read() restarts it.
    std::chrono::steady_clock::time_point last_data = std::chrono::steady_clock::now();
    // Set by both callbacks and consumed by pump(), which then moves last_data.
    bool got_data = false;
    // Tells error_text that the time-out came from our clock, not from curl's.
    bool stalled = false;

    explicit Impl(const Curl& c) : curl(c) {}
    // The handle is taken out of the multi before either is cleaned up.
    ~Impl() {
        SigpipeGuard guard;
        if (multi && easy) curl.multi_remove_handle(multi, easy);
        if (easy) curl.easy_cleanup(easy);
        if (multi) curl.multi_cleanup(multi);
    }

    // Stays 0 until a status line has arrived.
    long response_code() const {
        long code = 0;
        curl.easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &code);
        return code;
    }

    // Called for every header line of every response, redirects and 1xx included. Trace: "301"
    // status, then "Location:", then a blank line leaves headers_done false; the following "200"
    // response's blank line sets it. A 100 Continue never sets it, since its code is under 200.
    static size_t on_header(char* data, size_t size, size_t count, void* user) {
        auto* self = static_cast<Impl*>(user);
        const size_t n = size * count;
        self->got_data = true;
        std::string_view line(data, n);
        if (starts_with(line, "HTTP/")) {
            self->saw_location = false;
        } else if (line.size() >= 9 && strncasecmp(line.data(), "location:", 9) == 0) {
            self->saw_location = true;
        } else if (line == "\r\n" || line == "\n") {
            const long code = self->response_code();
            // Informational answers and redirects that will be followed are
            // not the response the caller asked for.
            if (code >= 200 && !(is_redirect(code) && self->saw_location)) self->headers_done = true;
        }
        // Returning anything but n would make curl abort the transfer.
        return n;
    }

    // Also marks the headers done, for responses whose header end was not recognised.
    static size_t on_body(char* data, size_t size, size_t count, void* user) {
        auto* self = static_cast<Impl*>(user);
        const size_t n = size * count;
        self->headers_done = true;
        self->got_data = true;
        const size_t room = self->capacity - self->filled;
        // This also happens for body bytes that arrive while http_get is still waiting for
        // headers, since capacity is 0 then.
        if (room == 0) {
            // curl keeps this delivery and hands it over again on resume.
            self->paused = true;
            return CURL_WRITEFUNC_PAUSE;
        }
        // Example: 100 bytes of room and a 262144-byte delivery copy 100 and spill the other
        // 262044.
        const size_t take = std::min(room, n);
        std::memcpy(self->target + self->filled, data, take);
        self->filled += take;
        if (take < n) {
            // read() drains spill before curl can run again, so this never overwrites unread spill
            // bytes.
            self->spill.assign(data + take, data + n);
            self->spill_pos = 0;
        }
        return n;
    }

    // One round of curl's work, waiting up to a second for the socket.
    void pump(bool wait) {
        SigpipeGuard guard;
        int running = 0;
        // A multi failure ends the request with CURLE_FAILED_INIT and keeps curl's text for
        // error_text.
        CURLMcode mc = curl.multi_perform(multi, &running);
        if (mc != CURLM_OK) {
            done = true;
            result = CURLE_FAILED_INIT;
            multi_error = curl.multi_strerror(mc);
            return;
        }
        int queued = 0;
        // All queued messages are drained; only this handle's DONE message counts.
        while (CURLMsg* msg = curl.multi_info_read(multi, &queued)) {
            if (msg->msg == CURLMSG_DONE && msg->easy_handle == easy) {
                done = true;
                result = msg->data.result;
            }
        }
        if (done) return;
        const auto now = std::chrono::steady_clock::now();
        if (got_data) {
            last_data = now;
            got_data = false;
        }
        const auto window = std::chrono::seconds(stall);
        // Until the connection stands, the connect time-out is the one that counts.
        if (now - last_data >= window && connection_established()) {
            done = true;
            stalled = true;
            result = CURLE_OPERATION_TIMEDOUT;
            return;
        }
        if (wait && !paused) {
            // Sleeps until the window would run out, plus 1 ms, kept to 1..1000 ms: with 59.5 s
            // left it waits 1000 ms, with 0.3 s left it waits 301 ms.
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(window - (now - last_data));
            const int ms = static_cast<int>(std::clamp<long long>(left.count() + 1, 1, 1000));
            curl.multi_poll(multi, nullptr, 0, ms, nullptr);
        }
    }

    // TCP must be connected, and for https the TLS handshake must be done as well; the times are 0
    // until then.
    bool connection_established() const {
        curl_off_t connect = 0, app = 0;
        curl.easy_getinfo(easy, CURLINFO_CONNECT_TIME_T, &connect);
        curl.easy_getinfo(easy, CURLINFO_APPCONNECT_TIME_T, &app);
        char* scheme = nullptr;
        curl.easy_getinfo(easy, CURLINFO_SCHEME, &scheme);
        const bool tls = scheme && strcasecmp(scheme, "https") == 0;
        return connect > 0 && (!tls || app > 0);
    }

    // Order of preference: multi error, then our own time-out wording, then curl's error buffer,
    // then the generic text for the code.
    std::string error_text() const {
        if (!multi_error.empty()) return multi_error;
        if (result == CURLE_OPERATION_TIMEDOUT) {
            // A time-out before the connection stands is curl's connect limit; any other time-out
            // is reported with the stall window.
            if (!stalled && !connection_established())
                return fmt::format("không kết nối được trong {} giây", kHttpConnectTimeoutSeconds);
            return fmt::format("máy chủ không gửi dữ liệu trong {} giây", stall);
        }
        if (errbuf[0] != '\0') return errbuf;
        return curl.easy_strerror(result);
    }
};

HttpResponse::HttpResponse() = default;
HttpResponse::HttpResponse(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
HttpResponse::~HttpResponse() = default;
HttpResponse::HttpResponse(HttpResponse&&) noexcept = default;
HttpResponse& HttpResponse::operator=(HttpResponse&&) noexcept = default;

// 0 for a default-constructed or moved-from response.
long HttpResponse::status() const { return impl_ ? impl_->response_code() : 0; }

Result<std::size_t> HttpResponse::read(void* buffer, std::size_t size) {
    if (!impl_ || size == 0) return std::size_t{0};
    HttpResponse::Impl& s = *impl_;
    s.target = static_cast<char*>(buffer);
    s.capacity = size;
    s.filled = 0;
    // Time spent in the caller since the last read is not counted against the server.
    s.last_data = std::chrono::steady_clock::now();

    // Spilled bytes from an earlier delivery come before anything new, keeping the body in order.
    if (s.spill_pos < s.spill.size()) {
        const size_t take = std::min(size, s.spill.size() - s.spill_pos);
        std::memcpy(s.target, s.spill.data() + s.spill_pos, take);
        s.spill_pos += take;
        s.filled = take;
        if (s.spill_pos == s.spill.size()) {
            s.spill.clear();
            s.spill_pos = 0;
        }
    }
    // Resumes only when there is room; CURLPAUSE_CONT may call on_body before it returns.
    if (s.paused && s.filled < s.capacity) {
        s.paused = false;
        SigpipeGuard guard;
        // May deliver the kept bytes at once, through on_body.
        s.curl.easy_pause(s.easy, CURLPAUSE_CONT);
    }
    while (s.filled < s.capacity && !s.done && !s.paused) s.pump(true);

    const std::size_t got = s.filled;
    s.target = nullptr;
    s.capacity = 0;
    s.filled = 0;
    if (got > 0) return got;  // a failure after these bytes shows on the next call
    if (s.done && s.result != CURLE_OK) return fail(s.error_text());
    return std::size_t{0};
}

// Reads in 64 KiB chunks. The limit is checked before appending: a body of exactly 10485760 bytes
// passes, and one byte more fails.
Result<std::string> HttpResponse::read_text() {
    std::string text;
    std::vector<char> chunk(64 * 1024);
    for (;;) {
        TRY_ASSIGN(std::size_t n, read(chunk.data(), chunk.size()));
        if (n == 0) break;
        if (text.size() + n > kHttpTextLimit)
            return fail(fmt::format("phản hồi dài quá {} byte", kHttpTextLimit));
        text.append(chunk.data(), n);
    }
    if (!is_valid_utf8(text)) return fail("phản hồi không phải văn bản UTF-8");
    return text;
}

// Each early failure drops impl, whose destructor frees whichever handles were made.
Result<HttpResponse> http_get(const std::string& url) {
    const Curl* curl = curl_library();
    if (!curl) return fail("không khởi tạo được libcurl");
    auto impl = std::make_unique<HttpResponse::Impl>(*curl);
    HttpResponse::Impl& s = *impl;
    s.stall = stall_seconds();
    s.easy = curl->easy_init();
    s.multi = curl->multi_init();
    if (!s.easy || !s.multi) return fail("không khởi tạo được libcurl");

    CURL* e = s.easy;
    curl->easy_setopt(e, CURLOPT_URL, url.c_str());
    curl->easy_setopt(e, CURLOPT_HTTPGET, 1L);
    curl->easy_setopt(e, CURLOPT_ERRORBUFFER, s.errbuf);
    // Worker threads call this too: no signals from curl's own timers.
    curl->easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
    curl->easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
    curl->easy_setopt(e, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl->easy_setopt(e, CURLOPT_FOLLOWLOCATION, 1L);
    curl->easy_setopt(e, CURLOPT_MAXREDIRS, 10L);
    curl->easy_setopt(e, CURLOPT_SSL_VERIFYPEER, 1L);
    curl->easy_setopt(e, CURLOPT_SSL_VERIFYHOST, 2L);
    curl->easy_setopt(e, CURLOPT_CONNECTTIMEOUT, kHttpConnectTimeoutSeconds);
    curl->easy_setopt(e, CURLOPT_LOW_SPEED_LIMIT, 1L);
    // curl's own check for under one byte per second across the window runs alongside pump's
    // silence check.
    curl->easy_setopt(e, CURLOPT_LOW_SPEED_TIME, s.stall);
    // Restarts the clock, so library loading and handle setup are not counted.
    s.last_data = std::chrono::steady_clock::now();
    // Fewer, larger deliveries for multi-gigabyte images.
    curl->easy_setopt(e, CURLOPT_BUFFERSIZE, 256L * 1024L);
    curl->easy_setopt(e, CURLOPT_HEADERFUNCTION, &HttpResponse::Impl::on_header);
    // &s stays valid after the move into HttpResponse, because Impl lives on the heap behind a
    // unique_ptr.
    curl->easy_setopt(e, CURLOPT_HEADERDATA, &s);
    curl->easy_setopt(e, CURLOPT_WRITEFUNCTION, &HttpResponse::Impl::on_body);
    curl->easy_setopt(e, CURLOPT_WRITEDATA, &s);
    if (curl->multi_add_handle(s.multi, e) != CURLM_OK) return fail("không khởi tạo được libcurl");

    while (!s.headers_done && !s.done) s.pump(true);
    const long code = s.response_code();
    // A 400+ status is checked before the transfer error, so callers see "http status" even if the
    // transfer also ended badly. The last check covers a transfer that ended without headers_done
    // being set.
    if (s.headers_done && code >= 400) return fail(fmt::format("http status: {}", code));
    if (s.done && s.result != CURLE_OK) return fail(s.error_text());
    if (code >= 400) return fail(fmt::format("http status: {}", code));
    return HttpResponse(std::move(impl));
}

// Either failure, from the request or from the body, comes back as the client's text.
Result<std::string> http_get_text(const std::string& url) {
    TRY_ASSIGN(HttpResponse response, http_get(url));
    return response.read_text();
}

}  // namespace velmo
