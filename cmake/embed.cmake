# Carried data: velmo_embed(NAME FILE) registers a file under a lookup name;
# velmo_embed_finish(TARGET) makes the library that holds them all.
function(velmo_embed name file)
  if(NOT IS_ABSOLUTE "${file}")
    set(file "${CMAKE_CURRENT_LIST_DIR}/${file}")
  endif()
  set_property(GLOBAL APPEND PROPERTY VELMO_ASSET_NAMES "${name}")
  set_property(GLOBAL APPEND PROPERTY VELMO_ASSET_FILES "${file}")
endfunction()

function(velmo_embed_finish target)
  get_property(names GLOBAL PROPERTY VELMO_ASSET_NAMES)
  get_property(files GLOBAL PROPERTY VELMO_ASSET_FILES)
  set(outdir "${CMAKE_BINARY_DIR}/embedded")
  file(MAKE_DIRECTORY "${outdir}")
  set(decls "")
  set(table "")
  set(manifest "")
  set(pairs "")
  list(LENGTH names count)
  if(count GREATER 0)
    math(EXPR last "${count} - 1")
    foreach(i RANGE ${last})
      list(GET names ${i} name)
      list(GET files ${i} file)
      set(sym "velmo_asset_${i}")
      list(APPEND pairs "${sym}" "${file}")
      string(APPEND decls "extern const unsigned char ${sym}[];\nextern const std::size_t ${sym}_size;\n")
      string(APPEND table "    {\"${name}\", ${sym}, &${sym}_size},\n")
      string(APPEND manifest "${name}\t${file}\n")
    endforeach()
  endif()
  # Every carried file in one source: one compiler run instead of one per
  # file, most of whose time went on starting up.
  set(data "${outdir}/data.cpp")
  add_custom_command(OUTPUT "${data}"
    COMMAND velmo_embed_tool "${data}" ${pairs}
    DEPENDS velmo_embed_tool ${files}
    COMMENT "Embedding ${count} carried files" VERBATIM)
  set(index "${outdir}/index.cpp")
  file(WRITE "${index}.new"
"#include <cstddef>\n#include \"assets/assets.h\"\n${decls}\nnamespace {\nstruct Entry { const char* name; const unsigned char* data; const std::size_t* size; };\nconst Entry kEntries[] = {\n${table}    {nullptr, nullptr, nullptr}};\n}\nnamespace velmo {\nstd::optional<std::string_view> embedded_file(std::string_view name) {\n    for (const Entry* e = kEntries; e->name; ++e)\n        if (name == e->name) return std::string_view(reinterpret_cast<const char*>(e->data), *e->size);\n    return std::nullopt;\n}\nstd::string_view embedded_file_or_empty(std::string_view name) { return embedded_file(name).value_or(std::string_view()); }\nstd::vector<std::string_view> embedded_names() {\n    std::vector<std::string_view> out;\n    for (const Entry* e = kEntries; e->name; ++e) out.emplace_back(e->name);\n    return out;\n}\n}\n")
  configure_file("${index}.new" "${index}" COPYONLY)
  # Name and source of every carried file, one a line, for the test that
  # compares what the program carries with the files themselves.
  file(WRITE "${outdir}/manifest.txt.new" "${manifest}")
  configure_file("${outdir}/manifest.txt.new" "${outdir}/manifest.txt" COPYONLY)
  add_library(${target} STATIC "${data}" "${index}")
  target_include_directories(${target} PUBLIC "${CMAKE_SOURCE_DIR}")
endfunction()
