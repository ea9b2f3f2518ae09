# FFmpeg and the ninety libraries it pulls in (codecs, network protocols) cost an idle application
# about 18 MB of memory, and it needs them only to read or write media. So the executable does not
# name them as libraries to load at start: it defines each FFmpeg function it calls as a jump
# through a table whose entries, until the first call, lead to a loader that opens the libraries
# and fills the whole table (DeferredFfmpeg.cpp). The list is ffmpeg-functions.txt.
# corvane_defer_ffmpeg(<target>)
function(corvane_defer_ffmpeg target)
  if(NOT CMAKE_SYSTEM_PROCESSOR MATCHES "^(x86_64|AMD64)$")
    return()  # the jumps are written for x86-64; elsewhere the libraries load at start
  endif()
  file(STRINGS ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/ffmpeg-functions.txt lines)
  list(FILTER lines EXCLUDE REGEX "^#|^ *$")
  set(jumps "")
  set(names "")
  set(table "")
  set(index 0)
  foreach(name ${lines})
    math(EXPR offset "${index} * 8")
    string(APPEND jumps
      "    .globl ${name}\n    .hidden ${name}\n    .type ${name}, @function\n    .p2align 4\n${name}:\n"
      "    jmp *corvane_ffmpeg_table+${offset}(%rip)\n"
      "    .p2align 4\n.Lload${index}:\n    pushq $${index}\n    jmp corvane_ffmpeg_load\n")
    string(APPEND table "    .quad .Lload${index}\n")
    string(APPEND names "    \"${name}\",\n")
    math(EXPR index "${index} + 1")
  endforeach()
  # The sonames of the libraries the build found, in the order they depend on each other.
  set(sonames "")
  foreach(library avutil swresample swscale avcodec avformat)
    find_library(path_${library} NAMES ${library} HINTS ${AV_LIBRARY_DIRS} REQUIRED)
    execute_process(COMMAND readelf --dynamic ${path_${library}} OUTPUT_VARIABLE dynamic COMMAND_ERROR_IS_FATAL ANY)
    string(REGEX MATCH "Library soname: \\[([^]]+)\\]" found "${dynamic}")
    set(soname ${CMAKE_MATCH_1})
    if(NOT soname)
      message(FATAL_ERROR "no soname in ${path_${library}}")
    endif()
    string(APPEND sonames "    \"${soname}\",\n")
  endforeach()
  set(folder ${CMAKE_CURRENT_BINARY_DIR}/deferred_ffmpeg)
  file(CONFIGURE OUTPUT ${folder}/DeferredFfmpegJumps.S CONTENT [[
    .text
@jumps@
    .section .data.rel.local,"aw"
    .p2align 3
    .globl corvane_ffmpeg_table
    .hidden corvane_ffmpeg_table
corvane_ffmpeg_table:
@table@
    .section .note.GNU-stack,"",@progbits
]] @ONLY)
  file(CONFIGURE OUTPUT ${folder}/DeferredFfmpegNames.h CONTENT [[
// Made by DeferredFfmpeg.cmake from ffmpeg-functions.txt.
static const char* const deferredFunctions[] = {
@names@};
static const char* const deferredLibraries[] = {
@sonames@};
]] @ONLY)
  target_sources(${target} PRIVATE ${folder}/DeferredFfmpegJumps.S ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/DeferredFfmpeg.cpp
                                   ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/DeferredFfmpegLoader.S)
  target_include_directories(${target} PRIVATE ${folder})
  target_link_libraries(${target} PRIVATE ${CMAKE_DL_LIBS})
  # With the functions defined here, the libraries are left off the executable's list...
  target_link_options(${target} PRIVATE -Wl,--as-needed)
  # ...unless a call to a function missing from the list brings them back: the build stops then.
  add_custom_command(TARGET ${target} POST_BUILD
    COMMAND ${CMAKE_COMMAND} -DEXECUTABLE=$<TARGET_FILE:${target}> -P ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/DeferredFfmpegCheck.cmake
    VERBATIM)
endfunction()
