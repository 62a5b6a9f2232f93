# Device photos: each picture file is carried once, under "photos/<file>".
# photos.txt also maps the names that share a picture onto its file; the
# name table itself (src/records/photo_names.inc) is written from it by
# tools/gen_photo_table.py.
set(_photo_list "${CMAKE_CURRENT_LIST_DIR}/photos/photos.txt")
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${_photo_list}")
file(STRINGS "${_photo_list}" _photo_lines)
set(_photo_files "")
foreach(_line IN LISTS _photo_lines)
  if(NOT _line MATCHES "^([a-z0-9]+\\.jpg) ([a-z0-9]+\\.jpg)$")
    message(FATAL_ERROR "photos.txt: bad line '${_line}'")
  endif()
  list(APPEND _photo_files "${CMAKE_MATCH_2}")
endforeach()
list(REMOVE_DUPLICATES _photo_files)
foreach(_file IN LISTS _photo_files)
  velmo_embed("photos/${_file}" "${CMAKE_CURRENT_LIST_DIR}/photos/${_file}")
endforeach()
