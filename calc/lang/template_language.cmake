# The template language: its flex lexer and bison grammar, the variables,
# emitters and pass runner, added to calc_lang.
bison_target(TemplateGrammar template_grammar.y ${CMAKE_CURRENT_BINARY_DIR}/template_grammar.cc
  DEFINES_FILE ${CMAKE_CURRENT_BINARY_DIR}/template_grammar.hh
  COMPILE_FLAGS "-Wall")
flex_target(TemplateLexer template_lexer.l ${CMAKE_CURRENT_BINARY_DIR}/template_lexer.cc
  DEFINES_FILE ${CMAKE_CURRENT_BINARY_DIR}/template_lexer.hh)
add_flex_bison_dependency(TemplateLexer TemplateGrammar)
set_source_files_properties(${FLEX_TemplateLexer_OUTPUTS} ${BISON_TemplateGrammar_OUTPUTS}
  PROPERTIES COMPILE_OPTIONS "-Wno-sign-compare;-Wno-unused-function;-Wno-unused-parameter")

target_sources(calc_lang PRIVATE
  language.cc
  numbers.cc
  passes.cc
  tag_emitters.cc
  variables.cc
  ${BISON_TemplateGrammar_OUTPUTS}
  ${FLEX_TemplateLexer_OUTPUTS}
)

suite_add_test(calc_template_test
  tests/emitters_test.cc
  tests/expressions_test.cc
  tests/lexer_test.cc
  tests/passes_test.cc
  tests/statements_test.cc
  tests/variables_test.cc
  LIBS calc_lang)

suite_add_fuzzer(calc_template_text_fuzz tests/template_text_fuzz.cc LIBS calc_lang DICT tests/template_text.dict)
