# The virtual instrument: one whole update of a container of the shipped size, frame by frame, with
# zero timings, and the round trip of one query. Shares the tool-side walk of the instrument's tests.
if(TARGET kestosim AND TARGET tarn_containerbuilder)
    vk_add_bench(bench_sim
        SOURCES ${CMAKE_CURRENT_LIST_DIR}/sim.cpp ${PROJECT_SOURCE_DIR}/tests/sim/ToolSide.cpp
        LIBS kestosim tarn_containerbuilder)
    target_include_directories(bench_sim PRIVATE ${PROJECT_SOURCE_DIR}/tests/sim)
endif()
