# The tool's resident memory with its window beside the smallest window program of the same toolkit,
# both run on the display the bench is given (Linux: read from /proc).
if(TARGET velmar-kesto4-update AND NOT WIN32)
    # Only what a window of its own needs: the reference links no more of the toolkit than that.
    find_package(wxWidgets 3.2 REQUIRED COMPONENTS core base)
    add_executable(bench_rss_reference ${CMAKE_CURRENT_LIST_DIR}/rss_reference.cpp)
    target_include_directories(bench_rss_reference SYSTEM PRIVATE ${wxWidgets_INCLUDE_DIRS})
    target_compile_definitions(bench_rss_reference PRIVATE ${wxWidgets_DEFINITIONS})
    target_link_libraries(bench_rss_reference PRIVATE ${wxWidgets_LIBRARIES})
    vk_warnings(bench_rss_reference)

    add_executable(bench_rss ${CMAKE_CURRENT_LIST_DIR}/rss.cpp)
    vk_warnings(bench_rss)
    target_compile_definitions(bench_rss PRIVATE
        VK_REFERENCE_PROGRAM="$<TARGET_FILE:bench_rss_reference>"
        VK_TOOL_PROGRAM="$<TARGET_FILE:velmar-kesto4-update>")
    add_dependencies(bench_rss bench_rss_reference velmar-kesto4-update)
endif()
