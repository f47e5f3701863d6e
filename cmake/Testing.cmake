# Helpers for test, fuzz and benchmark targets.
include(GoogleTest)

# vk_add_test(<name> LABELS <label...> SOURCES <src...> LIBS <lib...>)
# Builds one GoogleTest binary and registers its cases with CTest under the given labels.
function(vk_add_test name)
    cmake_parse_arguments(T "" "" "LABELS;SOURCES;LIBS" ${ARGN})
    add_executable(${name} ${T_SOURCES})
    target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest GTest::gmock GTest::gtest_main Threads::Threads)
    vk_warnings(${name})
    if(CMAKE_CROSSCOMPILING)
        # Each start of a cross-built program costs an emulator start (about a second under Wine):
        # one CTest test runs all cases of a program in one process.
        add_test(NAME ${name} COMMAND ${name})
        set_tests_properties(${name} PROPERTIES
            LABELS "${T_LABELS}" ENVIRONMENT "VK_FIXTURES=${PROJECT_SOURCE_DIR}/tests/fixtures")
    else()
        gtest_discover_tests(${name}
            DISCOVERY_MODE PRE_TEST
            PROPERTIES LABELS "${T_LABELS}" ENVIRONMENT "VK_FIXTURES=${PROJECT_SOURCE_DIR}/tests/fixtures")
    endif()
endfunction()

# vk_add_fuzzer(<name> SOURCES <src...> LIBS <lib...>)
# Only built with VK_FUZZ=ON; scripts/test runs each for a bounded time.
function(vk_add_fuzzer name)
    if(NOT VK_FUZZ)
        return()
    endif()
    cmake_parse_arguments(F "" "" "SOURCES;LIBS" ${ARGN})
    add_executable(${name} ${F_SOURCES})
    target_link_libraries(${name} PRIVATE ${F_LIBS})
    target_link_options(${name} PRIVATE -fsanitize=fuzzer)
    vk_warnings(${name})
    set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/fuzz)
endfunction()
