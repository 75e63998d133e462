# Boost settings every translation unit must share (they change the layout of Asio's types).
# Asio keeps freed coroutine frames in a small per-thread cache; one request nests about ten
# frames, so the default two slots send most of them back to malloc.
add_compile_definitions(BOOST_ASIO_NO_DEPRECATED BOOST_BEAST_USE_STD_STRING_VIEW
                        BOOST_ASIO_RECYCLING_ALLOCATOR_CACHE_SIZE=16)
include(${CMAKE_CURRENT_LIST_DIR}/patched_asio.cmake)
