# tovel_product_warnings(TARGET): the warnings the product's own code is held
# to, beyond the -Wall -Wextra that every file gets: with clang also the unused
# member functions and private fields and the internal declarations nothing
# needs; with TOVEL_WERROR (the test trees) every warning fails the build.
# tests/warnings compiles fixtures with a product file's command to show it.
function(tovel_product_warnings target)
  if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    target_compile_options(${target} PRIVATE -Wunused-member-function -Wunused-private-field
      -Wunneeded-internal-declaration)
  endif()
  if(TOVEL_WERROR)
    target_compile_options(${target} PRIVATE -Werror)
  endif()
endfunction()

# tovel_library(NAME [EXTRA_SOURCES ...]): the library of one subsystem
# folder, made of every .cpp file directly in that folder: static, or shared
# where TOVEL_LIBRARY_TYPE says so (the test trees).
function(tovel_library name)
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  add_library(tovel_${name} ${TOVEL_LIBRARY_TYPE} ${sources} ${ARGN})
  target_link_libraries(tovel_${name} PUBLIC Threads::Threads)
  tovel_product_warnings(tovel_${name})
endfunction()
