velmo_embed("community.toml" "${CMAKE_CURRENT_LIST_DIR}/community.toml")
