# Preloaded into ser2net by the remote-port tests and benchmarks: it answers
# the modem-line calls on pseudo-terminals and logs RTS changes and device
# writes. It runs inside ser2net, a program built without the sanitizers, so
# it takes the warnings but not the sanitizer switches of sondrel_options.
if(NOT TARGET sondrel_modem_shim)
  add_library(sondrel_modem_shim MODULE ${CMAKE_CURRENT_LIST_DIR}/ModemLineShim.c)
  # Beside sondrel-air, where scripts/demo.sh looks for it.
  set_target_properties(sondrel_modem_shim PROPERTIES PREFIX "" C_STANDARD 11
    LIBRARY_OUTPUT_DIRECTORY "${PROJECT_BINARY_DIR}/tools")
  target_compile_options(sondrel_modem_shim PRIVATE -Wall -Wextra -Wpedantic -Wconversion
    $<$<BOOL:${SONDREL_WERROR}>:-Werror>)
  target_link_libraries(sondrel_modem_shim PRIVATE ${CMAKE_DL_LIBS})
endif()

# ser2net serving a device for the tests and benchmarks, with the library above.
if(NOT TARGET sondrel_ser2net_harness)
  add_library(sondrel_ser2net_harness STATIC EXCLUDE_FROM_ALL ${CMAKE_CURRENT_LIST_DIR}/Ser2net.cpp)
  target_include_directories(sondrel_ser2net_harness PUBLIC ${CMAKE_CURRENT_LIST_DIR})
  target_compile_definitions(sondrel_ser2net_harness
    PRIVATE SONDREL_MODEM_SHIM="$<TARGET_FILE:sondrel_modem_shim>")
  target_link_libraries(sondrel_ser2net_harness PUBLIC sondrel_test_support PRIVATE sondrel_options)
  add_dependencies(sondrel_ser2net_harness sondrel_modem_shim)
endif()
