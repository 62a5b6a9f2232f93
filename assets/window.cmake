# The window's carried files: its logo (made by tools/gen_logo.py) and its
# fonts: Be Vietnam Pro Regular and SemiBold as published (SIL Open Font
# License), DejaVu Sans for the marks those lack, DejaVu Sans Mono for the log.
velmo_embed("window/logo.png" "${CMAKE_CURRENT_LIST_DIR}/window/logo.png")
velmo_embed("fonts/regular.ttf" "${CMAKE_CURRENT_LIST_DIR}/fonts/BeVietnamPro-Regular.ttf")
velmo_embed("fonts/semibold.ttf" "${CMAKE_CURRENT_LIST_DIR}/fonts/BeVietnamPro-SemiBold.ttf")
velmo_embed("fonts/marks.ttf" "${CMAKE_CURRENT_LIST_DIR}/fonts/DejaVuSans.ttf")
velmo_embed("fonts/mono.ttf" "${CMAKE_CURRENT_LIST_DIR}/fonts/DejaVuSansMono.ttf")
