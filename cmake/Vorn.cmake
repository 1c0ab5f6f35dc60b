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

# The sanitizers' settings travel with every test, so that ctest run by hand behaves as the test command.
# A C library's malloc of a size no machine has returns null, as without the sanitizers, so that a
# hostile archive's header is met as the player's build meets it (C++ allocations still report).
set(VORN_TEST_ENV
  "ASAN_OPTIONS=detect_leaks=1:allocator_may_return_null=1"
  "LSAN_OPTIONS=suppressions=${PROJECT_SOURCE_DIR}/scripts/lsan.supp:print_suppressions=0"
  "UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1"
  "WEBKIT_DISABLE_COMPOSITING_MODE=1")

# vorn_links_window(<out> <libs>...): whether any of libs links the window layer (vorn_window), itself
# or through the libraries it links.
function(vorn_links_window out)
  set(pending ${ARGN})
  set(seen)
  while(pending)
    list(POP_FRONT pending lib)
    if(lib STREQUAL "vorn_window")
      set(${out} TRUE PARENT_SCOPE)
      return()
    endif()
    if(NOT TARGET ${lib} OR lib IN_LIST seen)
      continue()
    endif()
    list(APPEND seen ${lib})
    get_target_property(linked ${lib} INTERFACE_LINK_LIBRARIES)
    if(linked)
      list(APPEND pending ${linked})
    endif()
  endwhile()
  set(${out} FALSE PARENT_SCOPE)
endfunction()

# vorn_tests(LIBS <libs>... [LABELS <labels>...] [ENV <VAR=value>...] [TIMEOUT <seconds>]):
# one test program per *Test.cpp of the calling folder, its cases registered with ctest, each given
# 300 seconds unless TIMEOUT says otherwise.
function(vorn_tests)
  cmake_parse_arguments(ARG "" "TIMEOUT" "LIBS;LABELS;ENV" ${ARGN})
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 300)
  endif()
  file(GLOB tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*Test.cpp)
  get_filename_component(folder ${CMAKE_CURRENT_SOURCE_DIR} NAME)
  # Tests labelled "gui" share one X display (pointer, keyboard focus, screenshots): one at a time.
  set(lock "")
  if("gui" IN_LIST ARG_LABELS)
    set(lock RESOURCE_LOCK xdisplay)
  endif()
  # An end-to-end test runs a desktop, the launcher with its web engine and the servers: it counts as
  # two processors, so a full ctest -j leaves them the time their windows need to answer.
  if("e2e" IN_LIST ARG_LABELS)
    set(lock PROCESSORS 2)
  endif()
  # Test programs that may show a web view find the web engine module beside them, as the launcher does.
  set(web_engine "")
  vorn_links_window(links_window ${ARG_LIBS})
  if(links_window AND TARGET vorn-webengine)
    set(web_engine vorn-webengine-beside-${folder})
    vorn_web_engine_beside(${web_engine} ${CMAKE_CURRENT_BINARY_DIR})
  endif()
  set(exes)
  foreach(src ${tests})
    get_filename_component(base ${src} NAME_WE)
    set(exe test_${folder}_${base})
    list(APPEND exes ${exe})
    add_executable(${exe} ${src})
    target_link_libraries(${exe} PRIVATE ${ARG_LIBS} vorn_test_support GTest::gtest GTest::gmock GTest::gtest_main)
    if(web_engine)
      add_dependencies(${exe} ${web_engine})
    endif()
    gtest_discover_tests(${exe}
      DISCOVERY_MODE PRE_TEST
      DISCOVERY_TIMEOUT 60
      PROPERTIES TIMEOUT ${ARG_TIMEOUT} ${lock})
  endforeach()
  # List properties do not survive gtest_discover_tests' argument passing: a file that ctest reads after
  # the discovered tests sets them on every test of this folder.
  set(env ${VORN_TEST_ENV} ${ARG_ENV})
  set(labels ${folder} ${ARG_LABELS})
  set(props ${CMAKE_CURRENT_BINARY_DIR}/vorn_test_properties.cmake)
  file(WRITE ${props} "foreach(exe ${exes})\n"
    "  if(\${exe}_TESTS)\n"
    "    set_tests_properties(\${\${exe}_TESTS} PROPERTIES LABELS \"${labels}\" ENVIRONMENT \"${env}\")\n"
    "  endif()\n"
    "endforeach()\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${props})
endfunction()
