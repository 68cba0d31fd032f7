# qtr_module(<folder> DEPS <targets...>)
# Builds src/<folder>/**/*.cpp (all subfolders but ui/) into the static library
# <folder> and, when present,
# src/<folder>/ui/*.cpp into <folder>_ui (which links <folder> and Qt Widgets).
# The file src/app/QTR_App_64.cpp holds main() and stays out of the library.
set(QTR_ALL_MODULES "")

function(qtr_module folder)
  cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
  set(dir ${CMAKE_SOURCE_DIR}/src/${folder})
  # Subfolders (one per transport or family) belong to the same library;
  # only ui/ is the separate Qt target.
  file(GLOB_RECURSE srcs CONFIGURE_DEPENDS ${dir}/*.cpp)
  list(FILTER srcs EXCLUDE REGEX "^${dir}/ui/")
  list(FILTER srcs EXCLUDE REGEX "/QTR_App_64\\.cpp$")
  file(GLOB ui_srcs CONFIGURE_DEPENDS ${dir}/ui/*.cpp)

  set(deps "")
  foreach(d IN LISTS ARG_DEPS)
    # Folders that hold no code yet are skipped, as are their _ui halves.
    if(d MATCHES "::" OR TARGET ${d} OR d STREQUAL "${CMAKE_DL_LIBS}")
      list(APPEND deps ${d})
    endif()
    if(TARGET ${d}_ui)
      list(APPEND deps ${d}_ui)
    endif()
  endforeach()

  set(all ${QTR_ALL_MODULES})
  if(srcs)
    add_library(${folder} STATIC ${srcs})
    target_include_directories(${folder} PUBLIC ${CMAKE_SOURCE_DIR}/src)
    target_link_libraries(${folder} PUBLIC ${deps})
    if("Qt6::Widgets" IN_LIST deps)
      set_target_properties(${folder} PROPERTIES AUTOMOC ON)
    endif()
    list(PREPEND all ${folder})
  endif()
  if(ui_srcs)
    add_library(${folder}_ui STATIC ${ui_srcs})
    set_target_properties(${folder}_ui PROPERTIES AUTOMOC ON)
    target_include_directories(${folder}_ui PUBLIC ${CMAKE_SOURCE_DIR}/src)
    if(srcs)
      target_link_libraries(${folder}_ui PUBLIC ${folder})
    endif()
    target_link_libraries(${folder}_ui PUBLIC ${deps} Qt6::Widgets)
    list(PREPEND all ${folder}_ui)
  endif()
  set(QTR_ALL_MODULES ${all} PARENT_SCOPE)
endfunction()
