velmo_embed("devices.toml" "${CMAKE_CURRENT_LIST_DIR}/devices.toml")
