# Helpers for test, fuzz and benchmark targets.
include(GoogleTest)

# vk_add_test(<name> LABELS <label...> SOURCES <src...> LIBS <lib...>)
# Builds one GoogleTest binary and registers its cases with CTest under the given labels.
function(vk_add_test name)
    cmake_parse_arguments(T "" "" "LABELS;SOURCES;LIBS" ${ARGN})
    add_executable(${name} ${T_SOURCES})
    target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest GTest::gmock GTest::gtest_main Threads::Threads)
    vk_warnings(${name})
    gtest_discover_tests(${name}
        DISCOVERY_MODE PRE_TEST
        PROPERTIES LABELS "${T_LABELS}" ENVIRONMENT "VK_FIXTURES=${PROJECT_SOURCE_DIR}/tests/fixtures")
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
