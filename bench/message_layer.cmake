# Message layer: checksum throughput, encoding and receiving of a full image-transfer chunk, with memcpy of
# the same bytes as the physical reference.
if(TARGET tarn)
    vk_add_bench(message_layer_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/message_layer.cpp LIBS tarn)
endif()
