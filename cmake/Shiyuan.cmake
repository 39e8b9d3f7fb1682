# Build helpers shared by every folder.
#
# shiyuan_library(<name> [DEPS <targets>...] [PCH <headers>...] [EXCLUDE <files>...])
#   One static library per source folder, made of every .cpp in the folder
#   (new files join without touching the CMakeLists). Target: shiyuan_<name>.
#   Headers are included from the project root: #include "calendar/JulianDay.h".
#
# shiyuan_test(<name> [DEPS <targets>...] [SHANGHAI])
#   One QtTest executable per tests/ folder, made of every .cpp in it. Files
#   under tests/<folder>/slow/ form a second executable labelled "slow".
#   SHANGHAI runs the tests a second time under TZ=Asia/Shanghai (slow ones run
#   only there).

# The libraries' shared precompiled header (cmake/Precompiled.h), made once.
# The compiler takes a header image only where every macro defined when it was
# made is defined alike, so its target defines no more than every library
# does (QT_CORE_LIB) and reaches the other modules' headers by their folders
# alone. Qt's module headers test no module macro, so a library that links
# fewer modules reuses it; what a library does not link it still cannot
# include by name. A target that defines a macro Qt's headers test
# (QT_USE_QSTRINGBUILDER) names a header of its own.
function(shiyuan_precompile_owner)
  add_library(shiyuan_precompiled STATIC "${PROJECT_SOURCE_DIR}/cmake/Precompiled.cpp")
  target_link_libraries(shiyuan_precompiled PRIVATE Qt6::Core)
  foreach(module IN ITEMS Gui Widgets Sql)
    target_include_directories(shiyuan_precompiled SYSTEM PRIVATE
      "$<TARGET_PROPERTY:Qt6::${module},INTERFACE_INCLUDE_DIRECTORIES>")
  endforeach()
  target_precompile_headers(shiyuan_precompiled PRIVATE
    "$<$<COMPILE_LANGUAGE:CXX>:${PROJECT_SOURCE_DIR}/cmake/Precompiled.h>")
  shiyuan_warnings(shiyuan_precompiled)
endfunction()

function(shiyuan_precompile target)
  if(ARGN)
    target_precompile_headers(${target} PRIVATE ${ARGN})
  else()
    target_precompile_headers(${target} REUSE_FROM shiyuan_precompiled)
  endif()
endfunction()

# A test executable reuses the test support's precompiled header
# (tests/CMakeLists.txt says why one serves them all).
function(shiyuan_test_precompile target)
  target_precompile_headers(${target} REUSE_FROM shiyuan_testsupport)
endfunction()

function(shiyuan_warnings target)
  # The clang fuzzing build only reports warnings: its compiler knows other ones than the
  # project's own GCC build, which keeps them errors.
  if(SHIYUAN_LIBFUZZER)
    target_compile_options(${target} PRIVATE -Wall -Wextra)
  else()
    target_compile_options(${target} PRIVATE -Wall -Wextra -Werror)
  endif()
endfunction()

# AUTOMOC does not notice files that a re-glob adds to an existing target.
# When a target's source list changes, the configure step drops the target's
# autogen stamp so that the next build scans the sources again.
function(shiyuan_autogen_tracks_sources target)
  get_target_property(files ${target} SOURCES)
  list(SORT files)
  string(REPLACE ";" "\n" content "${files}")
  set(listing "${CMAKE_CURRENT_BINARY_DIR}/${target}_sources.txt")
  set(previous "")
  if(EXISTS "${listing}")
    file(READ "${listing}" previous)
  endif()
  if(NOT previous STREQUAL content)
    file(WRITE "${listing}" "${content}")
    file(REMOVE "${CMAKE_CURRENT_BINARY_DIR}/${target}_autogen/timestamp")
  endif()
endfunction()

function(shiyuan_library name)
  cmake_parse_arguments(ARG "" "" "DEPS;PCH;EXCLUDE" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/*.cpp")
  file(GLOB headers CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/*.h")
  list(FILTER sources EXCLUDE REGEX "/main\\.cpp$")
  foreach(ex IN LISTS ARG_EXCLUDE)
    list(REMOVE_ITEM sources "${CMAKE_CURRENT_SOURCE_DIR}/${ex}")
  endforeach()
  set(target shiyuan_${name})
  if(NOT sources)
    # A folder that has only headers so far.
    add_library(${target} INTERFACE)
    target_include_directories(${target} INTERFACE "${PROJECT_SOURCE_DIR}" "${PROJECT_BINARY_DIR}/generated")
    target_link_libraries(${target} INTERFACE ${ARG_DEPS})
    return()
  endif()
  add_library(${target} STATIC ${sources} ${headers})
  target_include_directories(${target} PUBLIC "${PROJECT_SOURCE_DIR}" "${PROJECT_BINARY_DIR}/generated")
  target_link_libraries(${target} PUBLIC ${ARG_DEPS})
  shiyuan_precompile(${target} ${ARG_PCH})
  shiyuan_warnings(${target})
  shiyuan_autogen_tracks_sources(${target})
endfunction()

# A test that reads a widget of a dialog whose function has returned reads a
# dead stack frame: the sanitizer sees it only with use-after-return on.
set(SHIYUAN_ASAN_OPTIONS "ASAN_OPTIONS=detect_leaks=0:abort_on_error=1:detect_stack_use_after_return=1")
set(SHIYUAN_TEST_ENVIRONMENT
  "QT_QPA_PLATFORM=offscreen"
  "${SHIYUAN_ASAN_OPTIONS}"
  "UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1"
  "QT_LOGGING_RULES=*.debug=false"
  "QTEST_DISABLE_STACK_DUMP=1"
  # The widest test functions (a library of 265,505 folders through a backup)
  # outlast QtTest's five minutes on a slow or busy machine; ctest's TIMEOUT
  # below still bounds each test program.
  "QTEST_FUNCTION_TIMEOUT=900000"
  # Tests never reach the developer's own keyring: credential tests that need
  # one start a private bus and keyring daemon of their own.
  "DBUS_SESSION_BUS_ADDRESS=disabled:")

function(shiyuan_register_ctest testname exe labels zone)
  # Without the crash handler a crash ends the process at once; under the
  # sanitizers the handler can otherwise loop on its own signal for ever.
  add_test(NAME ${testname} COMMAND ${exe} ${ARGN} -nocrashhandler)
  # A hung test must not eat the whole CI budget.
  set_tests_properties(${testname} PROPERTIES
    ENVIRONMENT "${SHIYUAN_TEST_ENVIRONMENT};TZ=${zone}"
    LABELS "${labels}"
    TIMEOUT 1200)
endfunction()

function(shiyuan_add_ctest testname exe labels shanghai shards)
  if(shards GREATER 1)
    # A long program runs as parts, each within the time limit, in parallel where
    # there are cores.
    foreach(part RANGE 1 ${shards})
      shiyuan_register_ctest(${testname}_${part}of${shards} ${exe} "${labels}" UTC --shard=${part}/${shards})
    endforeach()
    return()
  endif()
  if(shanghai AND labels MATCHES "slow")
    # Slow sweeps run once, in the zone with the daylight-saving gaps.
    shiyuan_register_ctest(${testname} ${exe} "${labels};shanghai" Asia/Shanghai)
    return()
  endif()
  shiyuan_register_ctest(${testname} ${exe} "${labels}" UTC)
  if(shanghai)
    shiyuan_register_ctest(${testname}_shanghai ${exe} "${labels};shanghai" Asia/Shanghai)
  endif()
endfunction()

function(shiyuan_test name)
  cmake_parse_arguments(ARG "SHANGHAI" "SHARDS" "DEPS;PCH" ${ARGN})
  if(NOT ARG_SHARDS)
    set(ARG_SHARDS 1)
  endif()
  file(GLOB sources CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/*.cpp" "${CMAKE_CURRENT_SOURCE_DIR}/*.h")
  file(GLOB slow_sources CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/slow/*.cpp" "${CMAKE_CURRENT_SOURCE_DIR}/slow/*.h")
  string(REPLACE "/" "_" flat ${name})
  foreach(kind IN ITEMS fast slow)
    if(kind STREQUAL "fast")
      set(files ${sources})
      set(exe test_${flat})
      set(labels "${flat}")
    else()
      set(files ${slow_sources})
      set(exe test_${flat}_slow)
      set(labels "${flat};slow")
    endif()
    if(files)
      add_executable(${exe} ${files})
      target_link_libraries(${exe} PRIVATE shiyuan_testsupport ${ARG_DEPS})
      target_include_directories(${exe} PRIVATE "${CMAKE_CURRENT_SOURCE_DIR}")
      if(ARG_PCH)
        target_precompile_headers(${exe} PRIVATE ${ARG_PCH})
      else()
        shiyuan_test_precompile(${exe})
      endif()
      shiyuan_warnings(${exe})
      shiyuan_autogen_tracks_sources(${exe})
      if(kind STREQUAL "fast")
        shiyuan_add_ctest(${exe} ${exe} "${labels}" "${ARG_SHANGHAI}" ${ARG_SHARDS})
      else()
        shiyuan_add_ctest(${exe} ${exe} "${labels}" "${ARG_SHANGHAI}" 1)
      endif()
    endif()
  endforeach()
endfunction()
