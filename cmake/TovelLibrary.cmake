# tovel_library(NAME [EXTRA_SOURCES ...]): the library of one subsystem
# folder, made of every .cpp file directly in that folder: static, or shared
# where TOVEL_LIBRARY_TYPE says so (the test trees).
function(tovel_library name)
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  add_library(tovel_${name} ${TOVEL_LIBRARY_TYPE} ${sources} ${ARGN})
  target_link_libraries(tovel_${name} PUBLIC Threads::Threads)
endfunction()
