# The archive rewrite transaction, part of ekv_format. It works on the run's
# records, so it builds on the layers below the driver (of driver/ it uses
# only the header-only records, never the driver library).
target_sources(ekv_format PRIVATE ${CMAKE_CURRENT_LIST_DIR}/transaction.cpp)
target_link_libraries(ekv_format PUBLIC ekv_cmdline ekv_console ekv_select ekv_garble)

# The file identity service of the DOS layer (dos/file_identity.*), added
# once dos/ has made its library.
function(ekv_transaction_add_identity)
  target_sources(ekv_dos PRIVATE ${CMAKE_SOURCE_DIR}/dos/file_identity.cpp)
endfunction()
cmake_language(DEFER DIRECTORY ${CMAKE_SOURCE_DIR} CALL ekv_transaction_add_identity)
