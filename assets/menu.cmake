# Files the boot-menu command copies into a payload image (made by
# tools/gen_menu_assets.py).
foreach(_menu_file logo.bmp font-semibold.bin font-regular.bin icons/macos.bmp icons/hyperos.bmp icons/ipados.bmp)
  velmo_embed("menu/${_menu_file}" "${CMAKE_CURRENT_LIST_DIR}/menu/${_menu_file}")
endforeach()
