# The bridge's remote-call round trip against plain send/recv.
add_executable(bridge_bench ${CMAKE_CURRENT_LIST_DIR}/bridge_bench.cc)
target_link_libraries(bridge_bench PRIVATE tavren_objects benchmark::benchmark)
