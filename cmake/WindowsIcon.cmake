# vk_png_icon_group(<out-var> <png>)
# Sets <out-var> to .rc statements that make the PNG file the single image (id 1) of the icon group
# "APPICON": Windows reads PNG images inside icons, and the program finds the PNG itself in the group.
function(vk_png_icon_group out png)
    file(SIZE ${png} size)
    # Width and height: the 32-bit big-endian fields at offset 16 of the PNG header.
    file(READ ${png} header OFFSET 16 LIMIT 8 HEX)
    string(SUBSTRING ${header} 0 8 width_hex)
    string(SUBSTRING ${header} 8 8 height_hex)
    math(EXPR width "0x${width_hex}")
    math(EXPR height "0x${height_hex}")
    if(width GREATER 256 OR height GREATER 256)
        message(FATAL_ERROR "${png}: an icon image is at most 256 pixels wide and high")
    endif()
    # 256 is written as 0 in the group entry.
    math(EXPR width "${width} % 256")
    math(EXPR height "${height} % 256")
    math(EXPR size_word "(${height} << 8) | ${width}" OUTPUT_FORMAT HEXADECIMAL)
    # Group header (reserved, type 1, one entry), then the entry: width and height, colours and
    # reserved, planes 1, 32 bits per pixel, the image's size in bytes, its id.
    set(${out} "1 3 \"${png}\"\nAPPICON 14\nBEGIN\n    0, 1, 1, ${size_word}, 0, 1, 32, ${size}L, 1\nEND" PARENT_SCOPE)
endfunction()
