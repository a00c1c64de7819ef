# Program entry, run state, the archive loop and the exit handler.
add_library(ekv_driver
  ${CMAKE_CURRENT_LIST_DIR}/archive_loop.cpp
  ${CMAKE_CURRENT_LIST_DIR}/driver_output.cpp
  ${CMAKE_CURRENT_LIST_DIR}/exit_handler.cpp
  ${CMAKE_CURRENT_LIST_DIR}/extract_commands.cpp
  ${CMAKE_CURRENT_LIST_DIR}/member_edit.cpp
  ${CMAKE_CURRENT_LIST_DIR}/member_filters.cpp
  ${CMAKE_CURRENT_LIST_DIR}/order_join.cpp
  ${CMAKE_CURRENT_LIST_DIR}/run_program.cpp
  ${CMAKE_CURRENT_LIST_DIR}/run_state.cpp
)
target_link_libraries(ekv_driver PUBLIC ekv_fatal ekv_format_core)

# driver/ is configured before the folders it builds on, so the links to
# their libraries are made once the whole tree has been read.
function(ekv_driver_link_layers)
  foreach(layer ekv_extract ekv_format ekv_listing ekv_cmdline ekv_select ekv_match ekv_console ekv_dos)
    if(TARGET ${layer})
      target_link_libraries(ekv_driver PUBLIC ${layer})
    endif()
  endforeach()
endfunction()
cmake_language(DEFER DIRECTORY ${CMAKE_SOURCE_DIR} CALL ekv_driver_link_layers)
