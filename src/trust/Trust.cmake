# The trust of OS containers from outside the program: minisign's key and signature files, their
# verification with libsodium (vk_trust), and the maker's public keys compiled in (vk_trusted_keys).

# libsodium: Debian's libsodium-dev, or for Windows the static build of scripts/windows-deps.
if(CMAKE_CROSSCOMPILING AND WIN32)
    find_path(VK_SODIUM_INCLUDE_DIR sodium.h PATHS ${VK_WINDOWS_SODIUM}/include NO_DEFAULT_PATH)
    find_library(VK_SODIUM_LIBRARY NAMES libsodium.a PATHS ${VK_WINDOWS_SODIUM}/lib NO_DEFAULT_PATH)
    if(NOT VK_SODIUM_INCLUDE_DIR OR NOT VK_SODIUM_LIBRARY)
        message(FATAL_ERROR "libsodium for mingw-w64 is not in ${VK_WINDOWS_SODIUM}: run scripts/windows-deps")
    endif()
    add_library(vk_sodium INTERFACE)
    target_include_directories(vk_sodium SYSTEM INTERFACE ${VK_SODIUM_INCLUDE_DIR})
    target_link_libraries(vk_sodium INTERFACE ${VK_SODIUM_LIBRARY})
    # The static library: without this its header declares every function as imported from a DLL.
    target_compile_definitions(vk_sodium INTERFACE SODIUM_STATIC=1)
else()
    pkg_check_modules(VK_SODIUM REQUIRED IMPORTED_TARGET libsodium)
    add_library(vk_sodium INTERFACE)
    target_link_libraries(vk_sodium INTERFACE PkgConfig::VK_SODIUM)
endif()

add_library(vk_trust STATIC
    ${CMAKE_CURRENT_SOURCE_DIR}/trust/Base64.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/trust/ContainerSignature.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/trust/Minisign.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/trust/Sha256.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/trust/SignatureCheck.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/trust/TrustedComment.cpp)
vk_expose_folder(vk_trust trust)
target_link_libraries(vk_trust PRIVATE vk_sodium)
# Its texts are marked for the catalogs (platform/CatalogMark.h, a header of its own).
target_include_directories(vk_trust PRIVATE ${PROJECT_SOURCE_DIR}/platform/include)
vk_warnings(vk_trust)

# The trusted keys: every resources/keys/*.pub, or the files of VK_TRUSTED_KEYS (paths relative to the
# source tree) instead. A maker's own build names its keys here; nothing at run time adds one.
set(VK_TRUSTED_KEYS "" CACHE STRING
    "The trusted public key files (minisign's .pub), separated by semicolons; empty: resources/keys/*.pub")
if(VK_TRUSTED_KEYS)
    set(vk_key_files)
    foreach(key IN LISTS VK_TRUSTED_KEYS)
        get_filename_component(key ${key} ABSOLUTE BASE_DIR ${PROJECT_SOURCE_DIR})
        list(APPEND vk_key_files ${key})
    endforeach()
else()
    file(GLOB vk_key_files CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/resources/keys/*.pub)
    list(SORT vk_key_files)
endif()
if(NOT vk_key_files)
    message(WARNING "No trusted public key: every container from outside the program will be refused")
endif()
set(vk_keys_source ${CMAKE_CURRENT_BINARY_DIR}/trust/generated/TrustedKeys.cpp)
add_custom_command(
    OUTPUT ${vk_keys_source}
    COMMAND ${CMAKE_COMMAND} "-DKEYS=${vk_key_files}" -DTEMPLATE=${CMAKE_CURRENT_SOURCE_DIR}/trust/TrustedKeys.cpp.in
            -DOUTPUT=${vk_keys_source} -P ${CMAKE_CURRENT_SOURCE_DIR}/trust/GenerateTrustedKeys.cmake
    DEPENDS ${vk_key_files} ${CMAKE_CURRENT_SOURCE_DIR}/trust/TrustedKeys.cpp.in
            ${CMAKE_CURRENT_SOURCE_DIR}/trust/GenerateTrustedKeys.cmake
    COMMENT "Compiling in the trusted public keys"
    VERBATIM)
add_library(vk_trusted_keys STATIC ${vk_keys_source})
target_link_libraries(vk_trusted_keys PUBLIC vk_trust)
vk_warnings(vk_trusted_keys)
