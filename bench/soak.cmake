# Whole updates back to back through the full transport, with the process's memory, descriptors and
# threads (the rig and the soak itself live with the transport tests).
if(TARGET brok_update_rig)
    vk_add_bench(bench_soak SOURCES ${CMAKE_CURRENT_LIST_DIR}/soak.cpp LIBS brok_update_rig)
endif()
