#pragma once
// Pictures by address: "bytes://{}" (carried in the program), "file://{}"
// and web addresses. Each address is decoded once, off the frame; the UI
// thread uploads a few decoded pictures per frame and asks for frames until
// every decoded picture is up. A picture that cannot be had stays failed.
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

#include <imgui.h>

#include "gui/jobs/ui_context.h"

namespace velmo::gui {

// An image reference: its address and, for "bytes://", the carried bytes.
struct Picture {
    std::string address;
    std::span<const unsigned char> bytes;  // empty unless carried
    bool operator==(const Picture& o) const { return address == o.address; }
};

// Limits for pictures that come from a server.
inline constexpr std::size_t kPictureByteLimit = 10'485'760;
inline constexpr int kPictureSideLimit = 4096;

struct Decoded {
    int width = 0;
    int height = 0;
    std::vector<unsigned char> rgba;
};

// 8-bit RGBA from PNG or JPEG bytes, or the decoder's message. Pictures
// wider or taller than kPictureSideLimit are refused before decoding.
struct DecodeResult {
    std::optional<Decoded> image;
    std::string error;
};
DecodeResult decode_picture(std::span<const unsigned char> bytes);

// Where textures come from: the renderer in the window, a stand-in in tests.
struct TextureMaker {
    std::function<ImTextureID(const Decoded&)> create;
};

class PictureLoader {
public:
    PictureLoader(TextureMaker maker, UiContext ui);

    struct View {
        ImTextureID texture{};
        int width = 0;
        int height = 0;
    };
    // The texture once it is up; nothing while it loads or when it failed.
    // The first ask for an address starts its load.
    std::optional<View> get(const Picture& picture);
    bool failed(const Picture& picture) const;

    // UI thread, once per frame: uploads at most `limit` decoded pictures
    // and asks for another frame while more are waiting.
    void upload_some(int limit = 4);
    // Tests: whether any load is still on its way to a texture.
    bool busy() const;
    // Pictures asked for that are not on a texture yet: being read or
    // decoded, or decoded and waiting for their upload.
    std::size_t pending() const;

private:
    enum class Stage { Loading, Ready, Failed };
    struct Entry {
        Stage stage = Stage::Loading;
        View view;
    };
    struct Done {
        std::string address;
        std::optional<Decoded> image;
    };
    // Shared with the decoding threads, which may outlive the loader.
    struct Queue {
        std::mutex mutex;
        std::deque<Done> done;
        int in_flight = 0;
    };

    TextureMaker maker_;
    UiContext ui_;
    std::unordered_map<std::string, Entry> entries_;
    std::shared_ptr<Queue> queue_;
    std::shared_ptr<void> pool_;  // the decoding threads' job list
};

// The bytes behind a "file://" or web address (web bodies limited to
// kPictureByteLimit), or a message.
struct FetchResult {
    std::optional<std::vector<unsigned char>> bytes;
    std::string error;
};
FetchResult fetch_picture_bytes(const std::string& address);

}  // namespace velmo::gui
