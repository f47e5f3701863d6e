# Checks that libdrivertools exports exactly its functions and nothing else.
# Usage: cmake -DLIBRARY=<path> -DNM=<nm> -P CheckExports.cmake
set(expected
    DriverToolsUseSetup Dummy InstallDriver OrvaneCDVersionCheck OrvaneUSB64VersionCheck OrvaneWinUSBVersionCheck
    RemoveOrvaneCD RemoveOrvaneUSB64 RemoveOrvaneWinUSB RescanPlugAndPlayDevices)
execute_process(COMMAND ${NM} -D --defined-only --format=posix ${LIBRARY}
    OUTPUT_VARIABLE listing RESULT_VARIABLE result)
if(NOT result EQUAL 0)
    message(FATAL_ERROR "${NM} failed on ${LIBRARY}")
endif()
string(REPLACE "\n" ";" lines "${listing}")
set(exported)
foreach(line IN LISTS lines)
    # "name type value size": code and data of our own; the sanitizers' runtime hooks start with "__".
    if(line MATCHES "^([^ ]+) [TtDdBbRrVvWwi] ")
        set(name ${CMAKE_MATCH_1})
        if(NOT name MATCHES "^(__|_init$|_fini$)")
            list(APPEND exported ${name})
        endif()
    endif()
endforeach()
list(SORT exported)
list(SORT expected)
if(NOT exported STREQUAL expected)
    message(FATAL_ERROR "libdrivertools exports\n  ${exported}\nexpected\n  ${expected}")
endif()
message(STATUS "libdrivertools exports exactly its functions")
