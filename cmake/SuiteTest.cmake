# suite_add_test(NAME SOURCES... [LIBS libs...] [LABELS labels...] [THREADS] [WRAPPER cmd])
# Builds one GoogleTest binary into build/tests/ and registers it with CTest as
# a single test (one process per binary keeps per-process fixtures such as a
# private display simple). Tests see the module's source folder as SUITE_SOURCE_DIR
# and the program folder as SUITE_BIN_DIR (compile definitions). Every test sees
# the project font configuration (SUITE_FONTCONFIG) and FreeType's built-in
# hinting settings, so text figures do not depend on the machine, and the
# LeakSanitizer suppressions of tools/lsan.supp, whose use is not reported at
# exit, so that a program run by a test prints only its own output.
# THREADS labels the test "threads": the test command runs it again in the
# ThreadSanitizer build.
function(suite_add_test name)
  cmake_parse_arguments(T "THREADS" "WRAPPER" "LIBS;LABELS" ${ARGN})
  if(T_THREADS)
    list(APPEND T_LABELS threads)
  endif()
  add_executable(${name} ${T_UNPARSED_ARGUMENTS})
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest GTest::gtest_main GTest::gmock)
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
  target_compile_definitions(${name} PRIVATE
    SUITE_SOURCE_DIR="${CMAKE_CURRENT_SOURCE_DIR}"
    SUITE_BIN_DIR="${CMAKE_BINARY_DIR}/bin")
  set(cmd $<TARGET_FILE:${name}>)
  if(T_WRAPPER)
    set(cmd ${T_WRAPPER} ${cmd})
  endif()
  add_test(NAME ${name} COMMAND ${cmd})
  set_tests_properties(${name} PROPERTIES TIMEOUT 600 ENVIRONMENT
    "SUITE_FONTCONFIG=${PROJECT_SOURCE_DIR}/platform/text/fonts/fonts.conf;FREETYPE_PROPERTIES=;LSAN_OPTIONS=suppressions=${PROJECT_SOURCE_DIR}/tools/lsan.supp:print_suppressions=0")
  if(T_LABELS)
    set_tests_properties(${name} PROPERTIES LABELS "${T_LABELS}")
  endif()
endfunction()

# suite_add_fuzzer(NAME SOURCES... [LIBS libs...] [DICT file] [SEEDS folder])
# A libFuzzer target, built only with SUITE_FUZZ=ON under clang; the target
# "fuzzers" builds them all. SEEDS files are copied beside the fuzzer as
# NAME.seeds/, which the test command hands to it as a starting corpus.
function(suite_add_fuzzer name)
  if(NOT SUITE_FUZZ)
    return()
  endif()
  if(NOT TARGET fuzzers)
    add_custom_target(fuzzers)
  endif()
  cmake_parse_arguments(F "" "DICT;SEEDS" "LIBS" ${ARGN})
  add_executable(${name} ${F_UNPARSED_ARGUMENTS})
  target_link_libraries(${name} PRIVATE ${F_LIBS})
  target_compile_options(${name} PRIVATE -fsanitize=fuzzer)
  target_link_options(${name} PRIVATE -fsanitize=fuzzer)
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/fuzz)
  add_dependencies(fuzzers ${name})
  if(F_DICT)
    configure_file(${F_DICT} ${CMAKE_BINARY_DIR}/fuzz/${name}.dict COPYONLY)
  endif()
  if(F_SEEDS)
    file(GLOB seeds ${CMAKE_CURRENT_SOURCE_DIR}/${F_SEEDS}/*)
    foreach(seed ${seeds})
      get_filename_component(seed_name ${seed} NAME)
      configure_file(${seed} ${CMAKE_BINARY_DIR}/fuzz/${name}.seeds/${seed_name} COPYONLY)
    endforeach()
  endif()
endfunction()
