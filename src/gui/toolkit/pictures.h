#pragma once
// Pictures by address: "bytes://{}" (carried in the program), "file://{}"
// and web addresses. Each picture is decoded off the frame and scaled down
// to the largest size it is drawn at; the UI thread uploads a few decoded
// pictures per frame and asks for frames until every decoded picture is up.
// Textures live under a byte budget: the pictures drawn least recently go
// first and load again when drawn. A picture that cannot be had stays failed.
//
// Carried pictures and files load on threads of their own; web pictures are
// fetched on a pool of their own, at most a few requests per host (and
// port) at once; threads waiting on a host that has not answered do not
// count against the pool's size, so a silent host holds up only its own
// pictures.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

#include <imgui.h>

#include "gui/jobs/repaint.h"

namespace velmo::gui {

// An image reference: its address and, for "bytes://", the carried bytes.
struct Picture {
    std::string address;
    std::span<const unsigned char> bytes;  // empty unless carried
    bool operator==(const Picture& o) const { return address == o.address; }
};

// Limits for pictures from outside the program (the server, files).
inline constexpr std::size_t kPictureByteLimit = 10'485'760;
inline constexpr int kPictureSideLimit = 4096;

// A size in pixels; 0 on an axis means no limit there.
struct PixelSize {
    int width = 0;
    int height = 0;
    bool operator==(const PixelSize&) const = default;
};

struct Decoded {
    int width = 0;
    int height = 0;
    std::vector<unsigned char> rgba;
};

// 8-bit RGBA from PNG or JPEG bytes, or the decoder's message. Pictures
// wider or taller than kPictureSideLimit are refused before decoding. A
// picture larger than `fit` on an axis is scaled down to it on that axis
// (pictures are drawn stretched over their box); `source` is its own size.
struct DecodeResult {
    std::optional<Decoded> image;
    PixelSize source;
    std::string error;
};
DecodeResult decode_picture(std::span<const unsigned char> bytes, PixelSize fit = {});

// Where textures come from: the renderer in the window, a stand-in in tests.
struct TextureMaker {
    std::function<ImTextureID(const Decoded&)> create;
    std::function<void(ImTextureID)> destroy;
};

struct PictureLimits {
    std::size_t texture_bytes = 64u << 20;  // every texture together
    // Working memory of the decodes under way; one picture that needs more
    // still decodes, alone.
    std::size_t decode_bytes = 160u << 20;
    int local_threads = 2;
    // Web threads fetching from hosts that have answered; a thread whose
    // host has not answered yet does not count here, so the pool grows past
    // this while silent hosts hold threads, up to `web_threads_max` in all.
    int web_threads = 8;
    int web_threads_max = 24;
    int per_host = 2;  // web requests in flight to one host (`picture_host`)
    // How long the loader's end waits for its local threads to finish the
    // load they are on: a stuck disk must not keep the window open.
    std::chrono::milliseconds stop_wait{2000};
};

class PictureLoader {
public:
    PictureLoader(TextureMaker maker, UiContext ui, PictureLimits limits = {});
    // Stops the loading threads and waits for those that can end at once;
    // a web request in flight is left to its time-outs, its thread from
    // then on touching nothing of the loader's (not the maker, not `ui`).
    ~PictureLoader();
    PictureLoader(const PictureLoader&) = delete;
    PictureLoader& operator=(const PictureLoader&) = delete;

    struct View {
        ImTextureID texture{};
        int width = 0;  // of the texture
        int height = 0;
    };
    // The picture drawn this frame over `drawn` pixels: its texture once it
    // is up, nothing while it loads or when it failed. The first ask for an
    // address starts its load; a larger size than its texture has (and the
    // picture holds) loads it again, the smaller texture showing meanwhile.
    std::optional<View> get(const Picture& picture, PixelSize drawn);
    bool failed(const Picture& picture) const;

    // UI thread, once per frame before drawing: uploads at most `limit`
    // decoded pictures, drops the loads not yet started of pictures that
    // were not drawn last frame, evicts textures over the budget (never one
    // drawn last frame), and asks for another frame while more are waiting.
    void upload_some(int limit = 4);

    // Pictures asked for and not yet on a texture (queued, fetching,
    // decoding or waiting for upload). Any thread.
    std::size_t pending() const;
    bool busy() const { return pending() > 0; }
    // The bytes of every texture held now.
    std::size_t texture_bytes() const { return texture_bytes_; }

    struct State;
    struct Request;

private:
    enum class Stage { Loading, Ready, Failed };
    struct Entry {
        Stage stage = Stage::Loading;
        View view;
        PixelSize want;                        // the largest size it was drawn at
        PixelSize source;                      // the picture's own size, once decoded
        std::shared_ptr<Request> request;      // the load on its way, if any
        std::uint64_t last_drawn = 0;          // frame number
        std::list<std::string>::iterator lru;  // Ready only: place in lru_
        bool grow_failed = false;              // a larger load failed: keep this one
    };

    void start(const std::string& address, Entry& entry, std::span<const unsigned char> bytes);
    void drop_texture(Entry& entry);

    TextureMaker maker_;
    UiContext ui_;
    std::unordered_map<std::string, Entry> entries_;
    std::list<std::string> lru_;  // Ready pictures, most recently drawn first
    std::size_t texture_bytes_ = 0;
    std::uint64_t frame_ = 1;
    std::uint64_t next_ticket_ = 1;
    // Shared with the loading threads; one left inside a web request holds
    // it until the request ends.
    std::shared_ptr<State> state_;
};

// The bytes behind a "file://" or web address (at most kPictureByteLimit),
// or a message.
struct FetchResult {
    std::optional<std::vector<unsigned char>> bytes;
    std::string error;
};
FetchResult fetch_picture_bytes(const std::string& address);

// The host and port a web address reaches, as the pool counts its
// requests: the user part dropped, lower case, the scheme's port when none
// is written ("https://u@A.org/x" gives "a.org:443").
std::string picture_host(const std::string& address);

}  // namespace velmo::gui
