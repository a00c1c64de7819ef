# Adding files to archives: pack_file and the add phase of A, U, F and M, the
# rules they follow (text probe, stored names), volume labels, and the steps
# after the archive is finished (archive bits, deleting moved files).
add_library(ekv_add
  ${CMAKE_CURRENT_LIST_DIR}/add.cpp
  ${CMAKE_CURRENT_LIST_DIR}/add_rules.cpp)
target_link_libraries(ekv_add PUBLIC ekv_format ekv_encode ekv_garble ekv_listing ekv_select
                      ekv_console ekv_cmdline ekv_dos ekv_fatal)

# The driver's side: the member actions of A, U and F and the hooks of
# process_archive, built into the driver library, which then needs ekv_add.
target_sources(ekv_driver PRIVATE ${CMAKE_SOURCE_DIR}/driver/add_commands.cpp)
target_link_libraries(ekv_driver PUBLIC ekv_add)
