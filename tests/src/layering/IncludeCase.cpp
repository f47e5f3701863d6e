// One include of the header VK_INCLUDE_CASE_HEADER, compiled with one library's include roots (see
// CMakeLists.txt): a library finds the headers of its own folder and of the libraries it links, and no
// others.
#include VK_INCLUDE_CASE_HEADER
