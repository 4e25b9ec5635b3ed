# What every test and every fuzzer run sees: the project font configuration
# (SUITE_FONTCONFIG) and FreeType's built-in hinting settings, so text figures
# do not depend on the machine, and the LeakSanitizer suppressions of
# tools/lsan.supp, whose use is not reported at exit, so that a program run by
# a test prints only its own output; under ThreadSanitizer the suppressions of
# tools/tsan.supp, and the first race fails the test.
set(SUITE_TEST_ENVIRONMENT
  "SUITE_FONTCONFIG=${PROJECT_SOURCE_DIR}/platform/text/fonts/fonts.conf"
  "FREETYPE_PROPERTIES="
  "LSAN_OPTIONS=suppressions=${PROJECT_SOURCE_DIR}/tools/lsan.supp:print_suppressions=0"
  "TSAN_OPTIONS=suppressions=${PROJECT_SOURCE_DIR}/tools/tsan.supp:halt_on_error=1:second_deadlock_stack=1")

# suite_add_test(NAME SOURCES... [LIBS libs...] [LABELS labels...] [THREADS] [WRAPPER cmd])
# Builds one GoogleTest binary into build/tests/ and registers it with CTest as
# a single test (one process per binary keeps per-process fixtures such as a
# private display simple). Tests see the module's source folder as SUITE_SOURCE_DIR
# and the program folder as SUITE_BIN_DIR (compile definitions), link the
# scratch-folder helper (platform/testing), and run with SUITE_TEST_ENVIRONMENT.
# THREADS labels the test "threads": the test command runs it again in the
# ThreadSanitizer build.
function(suite_add_test name)
  cmake_parse_arguments(T "THREADS" "WRAPPER" "LIBS;LABELS" ${ARGN})
  if(T_THREADS)
    list(APPEND T_LABELS threads)
  endif()
  add_executable(${name} ${T_UNPARSED_ARGUMENTS})
  target_link_libraries(${name} PRIVATE ${T_LIBS} platform_testing GTest::gtest GTest::gtest_main GTest::gmock)
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
  target_compile_definitions(${name} PRIVATE
    SUITE_SOURCE_DIR="${CMAKE_CURRENT_SOURCE_DIR}"
    SUITE_BIN_DIR="${CMAKE_BINARY_DIR}/bin")
  set(cmd $<TARGET_FILE:${name}>)
  if(T_WRAPPER)
    set(cmd ${T_WRAPPER} ${cmd})
  endif()
  add_test(NAME ${name} COMMAND ${cmd})
  set_tests_properties(${name} PROPERTIES TIMEOUT 600 ENVIRONMENT "${SUITE_TEST_ENVIRONMENT}")
  if(T_LABELS)
    set_tests_properties(${name} PROPERTIES LABELS "${T_LABELS}")
  endif()
endfunction()

# suite_add_fuzzer(NAME SOURCES... [LIBS libs...] [DICT file] SEEDS folder)
# A libFuzzer target, built only with SUITE_FUZZ=ON under clang; the target
# "fuzzers" builds them all. Each is also a CTest test labelled "fuzz"
# (tools/run-fuzzer.sh): it starts from the seed inputs kept in the
# repository, grows its corpus in build-fuzz/fuzz-corpus/NAME, runs in a
# scratch folder for SUITE_FUZZ_SECONDS (from the environment; 30 without) and
# leaves a crashing input in build-fuzz/fuzz-artifacts/.
function(suite_add_fuzzer name)
  if(NOT SUITE_FUZZ)
    return()
  endif()
  if(NOT TARGET fuzzers)
    add_custom_target(fuzzers)
  endif()
  cmake_parse_arguments(F "" "DICT;SEEDS" "LIBS" ${ARGN})
  if(NOT F_SEEDS OR NOT IS_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR}/${F_SEEDS})
    message(FATAL_ERROR "suite_add_fuzzer(${name}): SEEDS must name a folder of seed inputs")
  endif()
  add_executable(${name} ${F_UNPARSED_ARGUMENTS})
  target_link_libraries(${name} PRIVATE ${F_LIBS})
  target_compile_options(${name} PRIVATE -fsanitize=fuzzer)
  target_link_options(${name} PRIVATE -fsanitize=fuzzer)
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/fuzz)
  add_dependencies(fuzzers ${name})
  set(dict "")
  if(F_DICT)
    set(dict ${CMAKE_CURRENT_SOURCE_DIR}/${F_DICT})
  endif()
  add_test(NAME ${name} COMMAND ${PROJECT_SOURCE_DIR}/tools/run-fuzzer.sh $<TARGET_FILE:${name}>
           ${CMAKE_CURRENT_SOURCE_DIR}/${F_SEEDS} ${CMAKE_BINARY_DIR} ${dict})
  set_tests_properties(${name} PROPERTIES LABELS fuzz TIMEOUT 1800 ENVIRONMENT "${SUITE_TEST_ENVIRONMENT}")
endfunction()

# suite_check_thread_safety(FOLDER...): under SUITE_THREAD_SAFETY, every
# target defined in these folders or below them compiles with clang's
# -Wthread-safety -Werror, and the target "thread_safety" builds them all.
# Folders not (yet) in the build are passed over. Call it after every
# add_subdirectory.
function(suite_check_thread_safety)
  if(NOT SUITE_THREAD_SAFETY)
    return()
  endif()
  add_custom_target(thread_safety)
  set(pending ${PROJECT_SOURCE_DIR})
  while(pending)
    list(POP_FRONT pending dir)
    get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
    list(APPEND pending ${subdirs})
    set(checked FALSE)
    foreach(folder ${ARGN})
      string(FIND "${dir}/" "${PROJECT_SOURCE_DIR}/${folder}/" at)
      if(at EQUAL 0)
        set(checked TRUE)
      endif()
    endforeach()
    if(NOT checked)
      continue()
    endif()
    get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
    foreach(t ${targets})
      get_target_property(type ${t} TYPE)
      if(type MATCHES "^(STATIC_LIBRARY|SHARED_LIBRARY|OBJECT_LIBRARY|MODULE_LIBRARY|EXECUTABLE)$")
        target_compile_options(${t} PRIVATE -Wthread-safety -Werror)
        add_dependencies(thread_safety ${t})
        set_property(GLOBAL APPEND PROPERTY SUITE_THREAD_SAFETY_TARGETS ${t})
      endif()
    endforeach()
  endwhile()
  get_property(all GLOBAL PROPERTY SUITE_THREAD_SAFETY_TARGETS)
  list(LENGTH all count)
  message(STATUS "Thread-safety analysis (-Wthread-safety -Werror) on ${count} targets")
endfunction()
