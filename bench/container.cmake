# The container checks: ByteSum16 throughput and a full check of the default OS container, with a
# memcpy of the same size as the reference.
if(TARGET tarn_containerbuilder)
    vk_add_bench(bench_container SOURCES ${CMAKE_CURRENT_LIST_DIR}/container.cpp LIBS tarn_containerbuilder)
    target_compile_definitions(bench_container PRIVATE VK_OS_CONTAINER_DESC="${VK_OS_CONTAINER_DESC}")
endif()
