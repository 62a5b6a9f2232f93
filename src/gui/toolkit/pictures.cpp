#include "gui/toolkit/pictures.h"

#include <condition_variable>
#include <thread>

#include <stb_image.h>

#include "platform/fs.h"
#include "platform/http.h"
#include "platform/text.h"

namespace velmo::gui {

DecodeResult decode_picture(std::span<const unsigned char> bytes) {
    DecodeResult r;
    if (bytes.size() > static_cast<std::size_t>(INT32_MAX)) {
        r.error = "image too large";
        return r;
    }
    int w = 0, h = 0, comp = 0;
    const int len = static_cast<int>(bytes.size());
    if (!stbi_info_from_memory(bytes.data(), len, &w, &h, &comp)) {
        const char* why = stbi_failure_reason();
        r.error = why ? why : "unknown image type";
        return r;
    }
    if (w <= 0 || h <= 0 || w > kPictureSideLimit || h > kPictureSideLimit) {
        r.error = "image too large";
        return r;
    }
    unsigned char* px = stbi_load_from_memory(bytes.data(), len, &w, &h, &comp, 4);
    if (!px) {
        const char* why = stbi_failure_reason();
        r.error = why ? why : "corrupt image";
        return r;
    }
    Decoded d;
    d.width = w;
    d.height = h;
    d.rgba.assign(px, px + static_cast<std::size_t>(w) * static_cast<std::size_t>(h) * 4);
    stbi_image_free(px);
    r.image = std::move(d);
    return r;
}

FetchResult fetch_picture_bytes(const std::string& address) {
    FetchResult r;
    auto take = [&](std::string_view data) {
        r.bytes = std::vector<unsigned char>(data.begin(), data.end());
    };
    if (starts_with(address, "file://")) {
        auto data = read_file(address.substr(7));
        if (!data) {
            r.error = data.error();
            return r;
        }
        take(*data);
        return r;
    }
    if (starts_with(address, "http")) {
        auto resp = http_get(address);
        if (!resp) {
            r.error = resp.error();
            return r;
        }
        std::vector<unsigned char> body;
        std::vector<unsigned char> buf(64 * 1024);
        for (;;) {
            auto n = resp->read(buf.data(), buf.size());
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
    r.error = "unknown address";
    return r;
}

namespace {

struct Job {
    std::string address;
    std::span<const unsigned char> bytes;
};

// A few decoding threads for the whole run; the pages may ask for hundreds
// of pictures at once and none of them may wait on the frame.
struct Pool {
    std::mutex mutex;
    std::condition_variable cv;
    std::deque<std::pair<Job, std::function<void(Job)>>> jobs;
    int threads = 0;
};

void run_job(std::shared_ptr<Pool> pool, Job job, std::function<void(Job)> work) {
    std::unique_lock<std::mutex> lock(pool->mutex);
    pool->jobs.emplace_back(std::move(job), std::move(work));
    if (pool->threads < 3) {
        ++pool->threads;
        std::thread([pool] {
            for (;;) {
                std::unique_lock<std::mutex> l(pool->mutex);
                pool->cv.wait(l, [&] { return !pool->jobs.empty(); });
                auto next = std::move(pool->jobs.front());
                pool->jobs.pop_front();
                l.unlock();
                next.second(std::move(next.first));
            }
        }).detach();
    }
    lock.unlock();
    pool->cv.notify_one();
}

}  // namespace

PictureLoader::PictureLoader(TextureMaker maker, UiContext ui)
    : maker_(std::move(maker)), ui_(std::move(ui)), queue_(std::make_shared<Queue>()), pool_(std::make_shared<Pool>()) {}

std::optional<PictureLoader::View> PictureLoader::get(const Picture& picture) {
    auto it = entries_.find(picture.address);
    if (it != entries_.end()) {
        if (it->second.stage == Stage::Ready) return it->second.view;
        return std::nullopt;
    }
    entries_.emplace(picture.address, Entry{});
    {
        std::lock_guard<std::mutex> lock(queue_->mutex);
        ++queue_->in_flight;
    }
    std::shared_ptr<Queue> queue = queue_;
    UiContext ui = ui_;
    run_job(std::static_pointer_cast<Pool>(pool_), Job{picture.address, picture.bytes}, [queue, ui](Job job) {
        std::optional<Decoded> image;
        if (!job.bytes.empty()) {
            image = decode_picture(job.bytes).image;
        } else {
            FetchResult f = fetch_picture_bytes(job.address);
            if (f.bytes) image = decode_picture(*f.bytes).image;
        }
        {
            std::lock_guard<std::mutex> lock(queue->mutex);
            queue->done.push_back(Done{job.address, std::move(image)});
        }
        if (ui) ui->request_repaint();
    });
    return std::nullopt;
}

bool PictureLoader::failed(const Picture& picture) const {
    auto it = entries_.find(picture.address);
    return it != entries_.end() && it->second.stage == Stage::Failed;
}

void PictureLoader::upload_some(int limit) {
    std::deque<Done> ready;
    bool more = false;
    {
        std::lock_guard<std::mutex> lock(queue_->mutex);
        while (!queue_->done.empty() && static_cast<int>(ready.size()) < limit) {
            ready.push_back(std::move(queue_->done.front()));
            queue_->done.pop_front();
            --queue_->in_flight;
        }
        more = !queue_->done.empty();
    }
    for (Done& d : ready) {
        Entry& e = entries_[d.address];
        if (d.image && maker_.create) {
            e.view.texture = maker_.create(*d.image);
            e.view.width = d.image->width;
            e.view.height = d.image->height;
            e.stage = Stage::Ready;
        } else {
            e.stage = Stage::Failed;
        }
    }
    if (more && ui_) ui_->request_repaint();
}

bool PictureLoader::busy() const {
    std::lock_guard<std::mutex> lock(queue_->mutex);
    return queue_->in_flight > 0;
}

std::size_t PictureLoader::pending() const {
    std::lock_guard<std::mutex> lock(queue_->mutex);
    return static_cast<std::size_t>(queue_->in_flight);
}

}  // namespace velmo::gui
