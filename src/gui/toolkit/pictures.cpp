#include "gui/toolkit/pictures.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <system_error>
#include <thread>

#include <stb_image.h>
#include <stb_image_resize.h>

#include "platform/fs.h"
#include "platform/http.h"
#include "platform/text.h"

namespace velmo::gui {

namespace {

// RGBA from 1 to 4 channels (grey, grey + alpha, RGB, RGBA).
std::vector<unsigned char> to_rgba(const unsigned char* px, std::size_t count, int channels) {
    std::vector<unsigned char> out(count * 4);
    for (std::size_t i = 0; i < count; ++i) {
        const unsigned char* s = px + i * static_cast<std::size_t>(channels);
        unsigned char* d = out.data() + i * 4;
        const bool colour = channels >= 3;
        d[0] = s[0];
        d[1] = s[colour ? 1 : 0];
        d[2] = s[colour ? 2 : 0];
        d[3] = channels == 2 ? s[1] : channels == 4 ? s[3] : 255;
    }
    return out;
}

struct Info {
    int width = 0, height = 0, channels = 0;
};

std::optional<Info> picture_info(std::span<const unsigned char> bytes, std::string& error) {
    if (bytes.size() > static_cast<std::size_t>(INT32_MAX)) {
        error = "image too large";
        return std::nullopt;
    }
    Info i;
    if (!stbi_info_from_memory(bytes.data(), static_cast<int>(bytes.size()), &i.width, &i.height, &i.channels)) {
        const char* why = stbi_failure_reason();
        error = why ? why : "unknown image type";
        return std::nullopt;
    }
    if (i.width <= 0 || i.height <= 0 || i.width > kPictureSideLimit || i.height > kPictureSideLimit) {
        error = "image too large";
        return std::nullopt;
    }
    i.channels = std::clamp(i.channels, 1, 4);
    return i;
}

// What a decode holds at its peak: the decoder's own buffer of the whole
// picture and the pixels it hands out, both in the picture's channels.
std::size_t decode_cost(const Info& i) {
    return static_cast<std::size_t>(i.width) * static_cast<std::size_t>(i.height) *
           static_cast<std::size_t>(i.channels) * 2;
}

}  // namespace

DecodeResult decode_picture(std::span<const unsigned char> bytes, PixelSize fit) {
    DecodeResult r;
    std::optional<Info> info = picture_info(bytes, r.error);
    if (!info) return r;
    // Decoded in the picture's own channels: an opaque picture costs a
    // quarter less until it is scaled down.
    int w = 0, h = 0, comp = 0;
    const int n = info->channels;
    unsigned char* px = stbi_load_from_memory(bytes.data(), static_cast<int>(bytes.size()), &w, &h, &comp, n);
    if (!px) {
        const char* why = stbi_failure_reason();
        r.error = why ? why : "corrupt image";
        return r;
    }
    r.source = PixelSize{w, h};
    const int ow = fit.width > 0 ? std::min(w, fit.width) : w;
    const int oh = fit.height > 0 ? std::min(h, fit.height) : h;
    Decoded d;
    d.width = ow;
    d.height = oh;
    if (ow == w && oh == h) {
        d.rgba = to_rgba(px, static_cast<std::size_t>(w) * static_cast<std::size_t>(h), n);
    } else {
        // Filtered in linear light, alpha-weighted, so edges keep their
        // colour; the renderer's own sampling would only pick pixels.
        std::vector<unsigned char> small(static_cast<std::size_t>(ow) * static_cast<std::size_t>(oh) *
                                         static_cast<std::size_t>(n));
        const int alpha = n == 2 ? 1 : n == 4 ? 3 : STBIR_ALPHA_CHANNEL_NONE;
        if (!stbir_resize_uint8_srgb(px, w, h, 0, small.data(), ow, oh, 0, n, alpha, 0)) {
            stbi_image_free(px);
            r.error = "cannot scale image";
            return r;
        }
        d.rgba = to_rgba(small.data(), static_cast<std::size_t>(ow) * static_cast<std::size_t>(oh), n);
    }
    stbi_image_free(px);
    r.image = std::move(d);
    return r;
}

namespace {

// A file of at most kPictureByteLimit bytes.
FetchResult read_picture_file(const std::string& path) {
    FetchResult r;
    Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    struct stat st {};
    if (!fd.valid() || ::fstat(fd.get(), &st) != 0) {
        r.error = os_error_text(errno);
        return r;
    }
    if (st.st_size > static_cast<off_t>(kPictureByteLimit)) {
        r.error = "image too large";
        return r;
    }
    std::vector<unsigned char> body(static_cast<std::size_t>(st.st_size) + 1);
    std::size_t got = 0;
    while (got < body.size()) {
        ssize_t n = ::read(fd.get(), body.data() + got, body.size() - got);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            r.error = os_error_text(errno);
            return r;
        }
        if (n == 0) break;
        got += static_cast<std::size_t>(n);
    }
    // A file that grew while read is held to the same limit.
    if (got > kPictureByteLimit) {
        r.error = "image too large";
        return r;
    }
    body.resize(got);
    r.bytes = std::move(body);
    return r;
}

}  // namespace

namespace {

// The body of a web picture, held to kPictureByteLimit.
FetchResult read_picture_body(HttpResponse& resp) {
    FetchResult r;
    std::vector<unsigned char> body;
    std::vector<unsigned char> buf(64 * 1024);
    for (;;) {
        auto n = resp.read(buf.data(), buf.size());
        if (!n) {
            r.error = n.error();
            return r;
        }
        if (*n == 0) break;
        if (body.size() + *n > kPictureByteLimit) {
            r.error = "image too large";
            return r;
        }
        body.insert(body.end(), buf.begin(), buf.begin() + static_cast<std::ptrdiff_t>(*n));
    }
    r.bytes = std::move(body);
    return r;
}

char lower_ascii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

}  // namespace

FetchResult fetch_picture_bytes(const std::string& address) {
    FetchResult r;
    if (starts_with(address, "file://")) return read_picture_file(address.substr(7));
    if (starts_with(address, "http")) {
        auto resp = http_get(address);
        if (!resp) {
            r.error = resp.error();
            return r;
        }
        return read_picture_body(*resp);
    }
    r.error = "unknown address";
    return r;
}

std::string picture_host(const std::string& address) {
    std::size_t sep = address.find("://");
    std::string scheme = sep == std::string::npos ? std::string() : address.substr(0, sep);
    std::transform(scheme.begin(), scheme.end(), scheme.begin(), lower_ascii);
    std::size_t start = sep == std::string::npos ? 0 : sep + 3;
    std::size_t end = address.find_first_of("/?#", start);
    std::string authority = address.substr(start, end == std::string::npos ? std::string::npos : end - start);
    // The user part names no other host: "u0@h" and "u1@h" reach the same one.
    std::size_t at = authority.rfind('@');
    if (at != std::string::npos) authority.erase(0, at + 1);
    std::transform(authority.begin(), authority.end(), authority.begin(), lower_ascii);
    // The port, after the last ':' that is not inside an IPv6 "[...]".
    std::size_t colon = authority.rfind(':');
    if (colon != std::string::npos && authority.find(']', colon) != std::string::npos) colon = std::string::npos;
    std::string host = authority.substr(0, colon);
    std::string port = colon == std::string::npos ? std::string() : authority.substr(colon + 1);
    // "h:0080" is port 80 as well.
    std::size_t digits = port.find_first_not_of('0');
    if (!port.empty() && port.find_first_not_of("0123456789") == std::string::npos)
        port = digits == std::string::npos ? "0" : port.substr(digits);
    if (port.empty()) {
        if (scheme == "http") port = "80";
        if (scheme == "https") port = "443";
    }
    return port.empty() ? host : host + ":" + port;
}

// One load: what to load, the size it should come out at (the UI thread
// raises it while the load waits), and its place in the state's queues.
struct PictureLoader::Request {
    std::string address;
    std::span<const unsigned char> bytes;
    bool web = false;
    std::string host;
    std::atomic<int> want_width{0};
    std::atomic<int> want_height{0};
    // Cleared while the picture is out of sight: a load under way then
    // skips its decode. Written under the state's lock.
    bool wanted = true;
    // A web load that has a thread and no answer from its host yet (under
    // the state's lock).
    bool unanswered = false;
};

namespace {

struct Done {
    std::shared_ptr<PictureLoader::Request> request;
    DecodeResult result;
    bool skipped = false;  // out of sight before it was decoded
};

}  // namespace

struct PictureLoader::State {
    PictureLimits limits;
    UiContext ui;
    std::mutex mutex;
    std::condition_variable local_cv, web_cv, gate_cv;
    std::deque<std::shared_ptr<Request>> local_jobs, web_jobs;
    std::vector<std::shared_ptr<Request>> running;  // taken by a thread
    std::deque<Done> done;
    std::unordered_map<std::string, int> host_busy;
    int local_threads = 0, web_threads = 0;
    int local_idle = 0, web_idle = 0;
    int web_starting = 0;     // web threads started that have not looked for a load yet
    int web_unanswered = 0;   // web loads waiting for their host's answer
    std::size_t decoding = 0;  // decode_cost of the decodes under way
    // The loader is going: threads end as soon as they are between loads.
    // A web thread inside its load (`web_loading`) is not waited for: a
    // silent host holds it up to the HTTP client's time-outs, and from the
    // stop on it touches nothing but this state and its own request.
    bool stopping = false;
    int web_loading = 0;
    std::condition_variable gone_cv;  // a thread ended
};

namespace {

using State = PictureLoader::State;

using Request = PictureLoader::Request;

// Decodes once the working memory of the decodes under way leaves room, so
// a page of huge pictures never decodes them all at once; nothing when the
// picture went out of sight meanwhile.
std::optional<DecodeResult> decode_gated(State& s, std::span<const unsigned char> bytes, const Request& r) {
    std::string error;
    std::optional<Info> info = picture_info(bytes, error);
    if (!info) {
        DecodeResult fail;
        fail.error = error;
        return fail;
    }
    const std::size_t cost = decode_cost(*info);
    {
        std::unique_lock<std::mutex> lock(s.mutex);
        s.gate_cv.wait(lock, [&] {
            return s.stopping || !r.wanted || s.decoding == 0 || s.decoding + cost <= s.limits.decode_bytes;
        });
        if (s.stopping || !r.wanted) return std::nullopt;
        s.decoding += cost;
    }
    DecodeResult res = decode_picture(bytes, PixelSize{r.want_width.load(), r.want_height.load()});
    {
        std::lock_guard<std::mutex> lock(s.mutex);
        s.decoding -= cost;
    }
    s.gate_cv.notify_all();
    return res;
}

void answered(State& s, Request& r) {
    std::lock_guard<std::mutex> lock(s.mutex);
    if (!r.unanswered) return;
    r.unanswered = false;
    --s.web_unanswered;
}

FetchResult fetch_web(State& s, Request& r) {
    auto resp = http_get(r.address);
    answered(s, r);
    if (!resp) {
        FetchResult fail;
        fail.error = resp.error();
        return fail;
    }
    return read_picture_body(*resp);
}

std::optional<DecodeResult> load(State& s, Request& r) {
    if (!r.bytes.empty()) return decode_gated(s, r.bytes, r);
    FetchResult f = r.web ? fetch_web(s, r) : fetch_picture_bytes(r.address);
    if (!f.bytes) {
        DecodeResult fail;
        fail.error = f.error;
        return fail;
    }
    return decode_gated(s, *f.bytes, r);
}

bool host_has_room(const State& s, const std::string& host) {
    auto busy = s.host_busy.find(host);
    return busy == s.host_busy.end() || busy->second < s.limits.per_host;
}

// How many queued web loads a thread could take now: each host's queue
// counts up to the room its share has left.
std::size_t runnable_web_loads(const State& s) {
    std::unordered_map<std::string, int> taken;
    std::size_t n = 0;
    for (const std::shared_ptr<Request>& r : s.web_jobs) {
        auto busy = s.host_busy.find(r->host);
        int out = (busy == s.host_busy.end() ? 0 : busy->second) + taken[r->host];
        if (out < s.limits.per_host) {
            ++taken[r->host];
            ++n;
        }
    }
    return n;
}

void worker(std::shared_ptr<State> s, bool web);

// Starts web threads while loads that could run wait and no thread is free
// for them. Threads whose load has no answer from its host yet do not count
// against `web_threads`, so silent hosts (each held to its share) cannot
// keep a live host's pictures waiting; `web_threads_max` bounds them all.
void grow_web_pool(const std::shared_ptr<State>& s) {
    const int serving = std::max(1, s->limits.web_threads);
    const int most = std::max(serving, s->limits.web_threads_max);
    while (!s->stopping && static_cast<std::size_t>(s->web_idle + s->web_starting) < runnable_web_loads(*s) &&
           s->web_threads - s->web_unanswered < serving && s->web_threads < most) {
        try {
            std::thread(worker, s, true).detach();
        } catch (const std::system_error&) {
            return;  // no thread to be had: the threads there are will get to it
        }
        ++s->web_threads;
        ++s->web_starting;
    }
}

void worker(std::shared_ptr<State> s, bool web) {
    auto& jobs = web ? s->web_jobs : s->local_jobs;
    auto& cv = web ? s->web_cv : s->local_cv;
    auto& idle = web ? s->web_idle : s->local_idle;
    std::unique_lock<std::mutex> lock(s->mutex);
    if (web) --s->web_starting;
    for (;;) {
        // A web load waits while its host has its share of requests out.
        auto next = jobs.end();
        auto runnable = [&] {
            next = std::find_if(jobs.begin(), jobs.end(), [&](const std::shared_ptr<Request>& r) {
                return !web || host_has_room(*s, r->host);
            });
            return next != jobs.end();
        };
        ++idle;
        cv.wait(lock, [&] { return s->stopping || runnable(); });
        --idle;
        if (s->stopping) break;
        std::shared_ptr<Request> r = *next;
        jobs.erase(next);
        if (web) {
            ++s->host_busy[r->host];
            r->unanswered = true;
            ++s->web_unanswered;
            // This thread now waits on its host: the loads behind may need another.
            grow_web_pool(s);
        }
        s->running.push_back(r);
        if (web) ++s->web_loading;
        lock.unlock();
        std::optional<DecodeResult> res = load(*s, *r);
        lock.lock();
        if (web) --s->web_loading;
        if (web && --s->host_busy[r->host] <= 0) s->host_busy.erase(r->host);
        std::erase(s->running, r);
        if (s->stopping) break;
        const bool skipped = !res;
        s->done.push_back(Done{std::move(r), res ? std::move(*res) : DecodeResult{}, skipped});
        if (web) s->web_cv.notify_all();  // a host may have a request free
        UiContext ui = s->ui;
        lock.unlock();
        if (ui) ui->request_repaint();
        lock.lock();
    }
    --(web ? s->web_threads : s->local_threads);
    s->gone_cv.notify_all();
}

// Queues a load and starts a thread for it when the pool's idle threads
// are fewer than the loads waiting and the pool may grow. An idle thread
// may be about to take another load queued just before, or unable to take
// any (their hosts have their share out): counting it as free for this one
// could leave the load waiting for a silent host's request to time out.
void enqueue(const std::shared_ptr<State>& s, std::shared_ptr<Request> r) {
    const bool web = r->web;
    std::unique_lock<std::mutex> lock(s->mutex);
    auto& jobs = web ? s->web_jobs : s->local_jobs;
    jobs.push_back(r);
    if (web) {
        grow_web_pool(s);
    } else if (static_cast<std::size_t>(s->local_idle) < jobs.size() &&
               s->local_threads < std::max(1, s->limits.local_threads)) {
        try {
            std::thread(worker, s, false).detach();
            ++s->local_threads;
        } catch (const std::system_error&) {
            // No thread to be had: the threads there are will get to it.
        }
    }
    if ((web ? s->web_threads : s->local_threads) == 0) {
        jobs.pop_back();
        DecodeResult fail;
        fail.error = "no thread";
        s->done.push_back(Done{std::move(r), std::move(fail)});
        return;
    }
    (web ? s->web_cv : s->local_cv).notify_all();
}

}  // namespace

PictureLoader::PictureLoader(TextureMaker maker, UiContext ui, PictureLimits limits)
    : maker_(std::move(maker)), ui_(std::move(ui)), state_(std::make_shared<State>()) {
    state_->limits = limits;
    state_->ui = ui_;
}

PictureLoader::~PictureLoader() {
    // Every thread between loads ends now, and a local one after the load
    // it is on (a file read and a decode: short, and its bytes may be the
    // caller's). A web thread inside a request is left to the request's
    // time-outs; it holds the state, and ends without touching the maker,
    // the handle or anything of ours. The textures go with the renderer's
    // context.
    std::unique_lock<std::mutex> lock(state_->mutex);
    state_->stopping = true;
    state_->local_jobs.clear();
    state_->web_jobs.clear();
    state_->done.clear();
    state_->local_cv.notify_all();
    state_->web_cv.notify_all();
    state_->gate_cv.notify_all();
    State& s = *state_;
    // Bounded all the same: a stuck disk must not keep the window open.
    s.gone_cv.wait_for(lock, s.limits.stop_wait, [&s] { return s.local_threads + s.web_threads == s.web_loading; });
}

void PictureLoader::start(const std::string& address, Entry& entry, std::span<const unsigned char> bytes) {
    auto r = std::make_shared<Request>();
    r->address = address;
    r->bytes = bytes;
    if (bytes.empty() && !starts_with(address, "file://")) {
        if (!starts_with(address, "http")) {
            if (entry.stage != Stage::Ready) entry.stage = Stage::Failed;
            return;
        }
        r->web = true;
        r->host = picture_host(address);
    }
    r->want_width = entry.want.width;
    r->want_height = entry.want.height;
    entry.request = r;
    enqueue(state_, std::move(r));
}

std::optional<PictureLoader::View> PictureLoader::get(const Picture& picture, PixelSize drawn) {
    drawn.width = std::clamp(drawn.width, 1, kPictureSideLimit);
    drawn.height = std::clamp(drawn.height, 1, kPictureSideLimit);
    auto [it, fresh] = entries_.try_emplace(picture.address);
    Entry& e = it->second;
    e.last_drawn = frame_;
    e.want.width = std::max(e.want.width, drawn.width);
    e.want.height = std::max(e.want.height, drawn.height);
    if (fresh) {
        start(picture.address, e, picture.bytes);
        return std::nullopt;
    }
    if (e.request) {
        e.request->want_width = e.want.width;
        e.request->want_height = e.want.height;
    }
    if (e.stage != Stage::Ready) return std::nullopt;
    lru_.splice(lru_.begin(), lru_, e.lru);
    const bool wider = e.want.width > e.view.width && e.view.width < e.source.width;
    const bool taller = e.want.height > e.view.height && e.view.height < e.source.height;
    if (!e.request && !e.grow_failed && (wider || taller)) start(picture.address, e, picture.bytes);
    return e.view;
}

bool PictureLoader::failed(const Picture& picture) const {
    auto it = entries_.find(picture.address);
    return it != entries_.end() && it->second.stage == Stage::Failed;
}

void PictureLoader::drop_texture(Entry& e) {
    if (e.stage != Stage::Ready) return;
    if (maker_.destroy) maker_.destroy(e.view.texture);
    texture_bytes_ -= static_cast<std::size_t>(e.view.width) * static_cast<std::size_t>(e.view.height) * 4;
    lru_.erase(e.lru);
    e.view = View{};
    e.stage = Stage::Loading;
}

void PictureLoader::upload_some(int limit) {
    ++frame_;
    std::vector<Done> ready;
    bool more = false;
    {
        std::lock_guard<std::mutex> lock(state_->mutex);
        // Loads not yet started for pictures that went out of sight: a
        // fast scroll must not leave a queue of pictures nobody sees.
        auto prune = [&](std::deque<std::shared_ptr<Request>>& jobs) {
            std::erase_if(jobs, [&](const std::shared_ptr<Request>& r) {
                auto it = entries_.find(r->address);
                if (it == entries_.end() || it->second.request != r) return true;
                if (it->second.last_drawn + 1 >= frame_) return false;
                it->second.request.reset();
                if (it->second.stage == Stage::Loading) entries_.erase(it);
                return true;
            });
        };
        prune(state_->local_jobs);
        prune(state_->web_jobs);
        // Loads under way go on (a request cannot be called back) but skip
        // their decode unless the picture shows again first.
        bool woken = false;
        for (const std::shared_ptr<Request>& r : state_->running) {
            auto it = entries_.find(r->address);
            const bool wanted = it != entries_.end() && it->second.request == r && it->second.last_drawn + 1 >= frame_;
            woken = woken || (r->wanted && !wanted);
            r->wanted = wanted;
        }
        if (woken) state_->gate_cv.notify_all();
        while (!state_->done.empty() && static_cast<int>(ready.size()) < limit) {
            ready.push_back(std::move(state_->done.front()));
            state_->done.pop_front();
        }
        more = !state_->done.empty();
    }
    for (Done& d : ready) {
        auto it = entries_.find(d.request->address);
        if (it == entries_.end() || it->second.request != d.request) continue;
        Entry& e = it->second;
        e.request.reset();
        if (d.skipped) {
            // Loaded again when drawn again.
            if (e.stage == Stage::Loading) entries_.erase(it);
            continue;
        }
        if (d.result.image && maker_.create) {
            drop_texture(e);
            const Decoded& img = *d.result.image;
            e.view = View{maker_.create(img), img.width, img.height};
            e.source = d.result.source;
            e.stage = Stage::Ready;
            texture_bytes_ += static_cast<std::size_t>(img.width) * static_cast<std::size_t>(img.height) * 4;
            lru_.push_front(it->first);
            e.lru = lru_.begin();
            e.last_drawn = frame_;
        } else if (e.stage == Stage::Ready) {
            e.grow_failed = true;
        } else {
            e.stage = Stage::Failed;
        }
    }
    // Least recently drawn first; what the last frame showed stays, so a
    // screen fuller than the budget does not load its pictures in a loop.
    while (texture_bytes_ > state_->limits.texture_bytes && !lru_.empty()) {
        auto it = entries_.find(lru_.back());
        if (it->second.last_drawn + 1 >= frame_) break;
        drop_texture(it->second);
        if (!it->second.request) entries_.erase(it);
    }
    if (more && ui_) ui_->request_repaint();
}

std::size_t PictureLoader::pending() const {
    std::lock_guard<std::mutex> lock(state_->mutex);
    return state_->local_jobs.size() + state_->web_jobs.size() + state_->running.size() + state_->done.size();
}

}  // namespace velmo::gui
