# Helpers for test, fuzz and benchmark targets.
include(GoogleTest)

# vk_add_test(<name> LABELS <label...> SOURCES <src...> LIBS <lib...> [TIMEOUT <seconds>] [FIXTURES <name>])
# Builds one GoogleTest binary and registers its cases with CTest under the given labels. The fixture
# folder reaches the tests as KESTO_FIXTURES (Wine keeps variables named VK_* from Windows programs). TIMEOUT bounds
# each case; the window tests (label gui) must give one, so that a window waiting for something no test
# provides is killed instead of holding up the whole run. FIXTURES names a CTest fixture whose set-up runs
# first.
function(vk_add_test name)
    cmake_parse_arguments(T "" "TIMEOUT;FIXTURES" "LABELS;SOURCES;LIBS" ${ARGN})
    if("gui" IN_LIST T_LABELS AND NOT T_TIMEOUT)
        message(FATAL_ERROR "vk_add_test(${name}): window tests need a TIMEOUT")
    endif()
    set(timeout_property)
    if(T_TIMEOUT)
        set(timeout_property TIMEOUT ${T_TIMEOUT})
    endif()
    set(fixture_property)
    if(T_FIXTURES)
        set(fixture_property FIXTURES_REQUIRED ${T_FIXTURES})
    endif()
    add_executable(${name} ${T_SOURCES})
    target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest GTest::gmock GTest::gtest_main Threads::Threads)
    vk_warnings(${name})
    if(CMAKE_CROSSCOMPILING)
        # Each start of a cross-built program costs an emulator start (about a second under Wine):
        # one CTest test runs all cases of a program in one process, and its bound covers them all.
        add_test(NAME ${name} COMMAND ${name})
        if(T_TIMEOUT)
            math(EXPR program_timeout "${T_TIMEOUT} * 10")
            set(timeout_property TIMEOUT ${program_timeout})
        endif()
        set_tests_properties(${name} PROPERTIES
            LABELS "${T_LABELS}" ENVIRONMENT "KESTO_FIXTURES=${PROJECT_SOURCE_DIR}/tests/fixtures"
                   ${timeout_property} ${fixture_property})
    else()
        gtest_discover_tests(${name}
            DISCOVERY_MODE PRE_TEST
            PROPERTIES LABELS "${T_LABELS}" ENVIRONMENT "KESTO_FIXTURES=${PROJECT_SOURCE_DIR}/tests/fixtures"
                       ${timeout_property} ${fixture_property})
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
