# The builder and the indexer are compiled once per record variant.
# Each variant gets a name suffix and the macro that selects its records.
set(RECORD_VARIANTS plain color conf)

function(variant_suffix variant out)
  if(variant STREQUAL "color")
    set(${out} "Color" PARENT_SCOPE)
  elseif(variant STREQUAL "conf")
    set(${out} "Conf" PARENT_SCOPE)
  else()
    set(${out} "" PARENT_SCOPE)
  endif()
endfunction()

function(variant_definitions target variant)
  if(variant STREQUAL "color")
    target_compile_definitions(${target} PUBLIC USE_COLOR)
  elseif(variant STREQUAL "conf")
    target_compile_definitions(${target} PUBLIC USE_CONF)
  endif()
endfunction()

# variant_program(LIB PROGRAM SOURCES...): for every record variant, a static
# library LIB_<variant> of SOURCES (the variant's macro public) and the
# program PROGRAM<Suffix> built from main.cpp of the calling directory.
function(variant_program lib program)
  foreach(variant IN LISTS RECORD_VARIANTS)
    variant_suffix(${variant} suffix)
    add_library(${lib}_${variant} STATIC ${ARGN})
    variant_definitions(${lib}_${variant} ${variant})
    target_link_libraries(${lib}_${variant} PUBLIC shared)
    add_executable(${program}${suffix} main.cpp)
    target_link_libraries(${program}${suffix} PRIVATE ${lib}_${variant})
  endforeach()
endfunction()
