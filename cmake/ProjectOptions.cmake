# Compiler settings shared by every target of the project.
#
# VK_SANITIZE   comma list passed to -fsanitize= (e.g. "address,undefined" or "thread")
# VK_FUZZ       build the libFuzzer targets (clang only)
# VK_WERROR     turn project warnings into errors

set(VK_SANITIZE "" CACHE STRING "Sanitizers to build with (address,undefined | thread)")
option(VK_FUZZ "Build libFuzzer targets (needs clang)" OFF)
option(VK_WERROR "Treat warnings in project code as errors" OFF)
option(VK_BUILD_APP "Build the GUI programs and their tests (off in the sanitizer builds)" ON)
option(VK_RELEASE "A release build for the maker: the Windows driver package must carry its signed catalog"
       OFF)

if(VK_SANITIZE)
    add_compile_options(-fsanitize=${VK_SANITIZE} -fno-omit-frame-pointer -fno-sanitize-recover=all)
    add_link_options(-fsanitize=${VK_SANITIZE})
endif()

if(VK_FUZZ)
    if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
        message(FATAL_ERROR "VK_FUZZ needs clang")
    endif()
    add_compile_options(-fsanitize=fuzzer-no-link)
endif()

# Warnings for the project's own code; third-party headers come in as system includes.
function(vk_warnings target)
    target_compile_options(${target} PRIVATE -Wall -Wextra -Wshadow -Wswitch-enum)
    if(VK_WERROR)
        target_compile_options(${target} PRIVATE -Werror)
    endif()
endfunction()
