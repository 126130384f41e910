# Unity builds: most of a source's compile time goes to the headers it
# includes and the templates it instantiates, so a target's sources are
# compiled in batches that pay for them once.
#
# CMake's own unity files name each source by its absolute path, so a compiler
# cache cannot share them between two checkouts in different folders. These
# name the sources from the checkout's root, which the batch finds through
# -idirafter, so that their text is the same wherever the checkout is.
set(QV_UNITY_BATCH 16 CACHE STRING "Sources of a target compiled together; 1 compiles each alone")

function(qv_unity target)
  if(QV_UNITY_BATCH LESS 2)
    return()
  endif()
  get_target_property(sources ${target} SOURCES)
  get_target_property(source_dir ${target} SOURCE_DIR)
  get_target_property(binary_dir ${target} BINARY_DIR)
  set(kept "")
  set(batches "")
  set(batch "")
  set(count 0)
  set(index 0)
  foreach(source IN LISTS sources)
    get_filename_component(path "${source}" ABSOLUTE BASE_DIR "${source_dir}")
    string(FIND "${path}" "${PROJECT_SOURCE_DIR}/" in_checkout)
    string(FIND "${path}" "${PROJECT_BINARY_DIR}/" in_build)
    # Only the checkout's own sources join a batch; generated ones compile alone.
    if(NOT path MATCHES "\\.cpp$" OR NOT in_checkout EQUAL 0 OR in_build EQUAL 0)
      list(APPEND kept "${source}")
      continue()
    endif()
    file(RELATIVE_PATH relative "${PROJECT_SOURCE_DIR}" "${path}")
    string(APPEND batch "#include \"${relative}\"\n")
    math(EXPR count "${count} + 1")
    if(count EQUAL QV_UNITY_BATCH)
      set(file "${binary_dir}/CMakeFiles/${target}.dir/unity/batch_${index}.cpp")
      file(CONFIGURE OUTPUT "${file}" CONTENT "${batch}" @ONLY)
      list(APPEND batches "${file}")
      math(EXPR index "${index} + 1")
      set(batch "")
      set(count 0)
    endif()
  endforeach()
  if(count GREATER 0)
    set(file "${binary_dir}/CMakeFiles/${target}.dir/unity/batch_${index}.cpp")
    file(CONFIGURE OUTPUT "${file}" CONTENT "${batch}" @ONLY)
    list(APPEND batches "${file}")
  endif()
  set_property(TARGET ${target} PROPERTY SOURCES ${kept} ${batches})
  target_compile_options(${target} PRIVATE "SHELL:-idirafter ${PROJECT_SOURCE_DIR}")
endfunction()
