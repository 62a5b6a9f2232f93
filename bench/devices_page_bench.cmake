# The devices page's frame time in the headless harness (Google Benchmark).
# Included from the top-level CMakeLists.txt when VELMO_BENCH is on.
find_package(benchmark REQUIRED)
if(NOT TARGET velmo_devices_page_bench)
  add_executable(velmo_devices_page_bench
    ${CMAKE_SOURCE_DIR}/bench/devices_page_bench.cpp
    ${CMAKE_SOURCE_DIR}/tests/gui/frame_harness.cpp)
  target_include_directories(velmo_devices_page_bench PRIVATE ${CMAKE_SOURCE_DIR}/tests/gui)
  target_link_libraries(velmo_devices_page_bench PRIVATE velmo_gui benchmark::benchmark)
endif()
