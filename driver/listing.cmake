# Commands L and V: heading, entries, totals, ratio.
add_library(ekv_listing ${CMAKE_CURRENT_LIST_DIR}/listing.cpp)
target_link_libraries(ekv_listing PUBLIC ekv_format_core)
