#pragma once
// The build server's catalogue: how the window presents each device the
// server knows, keyed by device id (JSON).
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "platform/result.h"

namespace velmo {

struct CatalogEntry {
    std::string name;
    std::string soc;
    std::optional<std::string> image;  // below the server root
    bool custom = false;               // replaces name, SoC and picture of a catalogue device
    std::string status;
    std::vector<std::string> systems;
    std::vector<std::string> features;
    bool operator==(const CatalogEntry&) const = default;
};

// Device id -> entry; the order is not kept, readers sort for themselves.
using Catalog = std::unordered_map<std::string, CatalogEntry>;

// Where the server keeps it, after the server root.
inline constexpr std::string_view kCatalogPath = "/catalog/catalog.json";
// The copy of the last accepted server catalogue, in the data folder.
inline constexpr std::string_view kCatalogCacheFile = "catalog-cache.json";

// Reads the whole document: one object of id -> entry, each entry an object
// or an array of up to seven values in field order. A repeated id keeps the
// later entry. Any error (with its line and column) gives no catalogue at all.
Result<Catalog> parse_catalog_json(std::string_view text);

}  // namespace velmo
