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
