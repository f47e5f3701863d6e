# The USB transport: round trips of one largest frame and its acknowledgement, and a whole update of a
# container of the shipped size through the full transport next to the same update on the engine's
# test port (no threads, no event-loop waits).
if(TARGET brok AND TARGET vk_platform_virtual_usb AND TARGET vk_enginetest)
    vk_add_bench(bench_transport
        SOURCES ${CMAKE_CURRENT_LIST_DIR}/transport.cpp ${PROJECT_SOURCE_DIR}/tests/brok/support/ScriptedDevice.cpp
        LIBS brok vk_platform_virtual_usb vk_enginetest)
    target_include_directories(bench_transport PRIVATE ${PROJECT_SOURCE_DIR}/tests/brok/support)
    target_compile_definitions(bench_transport PRIVATE wxUSE_GUI=0)
endif()
