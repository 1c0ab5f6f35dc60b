# Build helpers shared by every folder.

# vorn_library(<name> [LIBS <libs>...]): a static library of every .cpp in the calling folder.
function(vorn_library name)
  cmake_parse_arguments(ARG "" "" "LIBS" ${ARGN})
  file(GLOB srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  if(srcs)
    add_library(${name} STATIC ${srcs})
    target_link_libraries(${name} PUBLIC ${ARG_LIBS})
  else()
    add_library(${name} INTERFACE)
    target_link_libraries(${name} INTERFACE ${ARG_LIBS})
  endif()
endfunction()

# vorn_tests(LIBS <libs>... [LABELS <labels>...] [ENV <VAR=value>...]):
# one test program per *Test.cpp of the calling folder, its cases registered with ctest.
function(vorn_tests)
  cmake_parse_arguments(ARG "" "" "LIBS;LABELS;ENV" ${ARGN})
  file(GLOB tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*Test.cpp)
  get_filename_component(folder ${CMAKE_CURRENT_SOURCE_DIR} NAME)
  # Tests labelled "gui" share one X display (pointer, keyboard focus, screenshots): one at a time.
  set(lock "")
  if("gui" IN_LIST ARG_LABELS)
    set(lock RESOURCE_LOCK xdisplay)
  endif()
  foreach(src ${tests})
    get_filename_component(base ${src} NAME_WE)
    set(exe test_${folder}_${base})
    add_executable(${exe} ${src})
    target_link_libraries(${exe} PRIVATE ${ARG_LIBS} vorn_test_support GTest::gtest GTest::gmock GTest::gtest_main)
    gtest_discover_tests(${exe}
      DISCOVERY_MODE PRE_TEST
      DISCOVERY_TIMEOUT 60
      PROPERTIES LABELS "${folder};${ARG_LABELS}" ENVIRONMENT "${ARG_ENV}" TIMEOUT 300 ${lock})
  endforeach()
endfunction()
