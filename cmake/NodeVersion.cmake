# quillmeadow_check_node(<path>): stops with a message that says what to do
# unless <path> runs and is a Node.js runtime the web app can run on (Next.js
# 16 needs Node.js 20.9 or newer). Used while configuring and while installing.
set(QUILLMEADOW_MIN_NODE 20.9.0)

function(quillmeadow_check_node node)
  execute_process(COMMAND "${node}" --version
    OUTPUT_VARIABLE out ERROR_VARIABLE err RESULT_VARIABLE rc
    OUTPUT_STRIP_TRAILING_WHITESPACE TIMEOUT 60)
  if(NOT rc EQUAL 0 OR NOT out MATCHES "^v([0-9]+\\.[0-9]+\\.[0-9]+)$")
    message(FATAL_ERROR "${node} does not run as Node.js (node --version: ${rc} ${out} ${err}). "
      "Give a Node.js ${QUILLMEADOW_MIN_NODE} or newer with -DQUILLMEADOW_NODE=<path>.")
  endif()
  if(CMAKE_MATCH_1 VERSION_LESS QUILLMEADOW_MIN_NODE)
    message(FATAL_ERROR "${node} is Node.js ${CMAKE_MATCH_1}; the installed app needs Node.js "
      "${QUILLMEADOW_MIN_NODE} or newer (Next.js 16). Give one with -DQUILLMEADOW_NODE=<path>.")
  endif()
endfunction()
