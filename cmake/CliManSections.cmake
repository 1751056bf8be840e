# Copyright 2026 The Orvalis developers
# SPDX-License-Identifier: MIT

# Writes the help2man include file of orvalis-cli's manual page: the
# hand-written sections of STATIC, then a SUBCOMMANDS section with one
# subsection per subcommand (its usage, what it does, its options, its notes
# and examples) and an EXAMPLES section, all read from the program's own
# --help texts, so that the page cannot drift from them.
#   cmake -DPROGRAM=orvalis-cli -DSTATIC=orvalis-cli.h2m -DOUTPUT=FILE -P CliManSections.cmake
cmake_minimum_required(VERSION 3.20)

# The lines of `PROGRAM ARGS... --help`.
function(help_lines out)
  execute_process(COMMAND ${PROGRAM} ${ARGN} --help OUTPUT_VARIABLE text RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "${PROGRAM} ${ARGN} --help failed")
  endif()
  # CMake lists split on ';': the lines hold a stand-in, which roff() turns
  # back.
  string(REPLACE ";" "<semicolon>" text "${text}")
  string(REPLACE "\n" ";" lines "${text}")
  set(${out} "${lines}" PARENT_SCOPE)
endfunction()

# Text for roff: backslashes and hyphens escaped, a leading period guarded.
function(roff out text)
  string(REPLACE "<semicolon>" ";" text "${text}")
  string(REPLACE "\\" "\\e" text "${text}")
  string(REPLACE "-" "\\-" text "${text}")
  if(text MATCHES "^[.']")
    set(text "\\&${text}")
  endif()
  set(${out} "${text}" PARENT_SCOPE)
endfunction()

# The names listed under "Subcommands:" in the given --help lines.
function(subcommand_names out)
  set(names)
  set(inside FALSE)
  foreach(line IN LISTS ARGN)
    if(line STREQUAL "Subcommands:")
      set(inside TRUE)
    elseif(inside AND line MATCHES "^  ([a-z-]+)  ")
      list(APPEND names ${CMAKE_MATCH_1})
    elseif(inside AND NOT line MATCHES "^    ")
      set(inside FALSE)
    endif()
  endforeach()
  set(${out} "${names}" PARENT_SCOPE)
endfunction()

# One subcommand's subsection, from its --help lines.
function(subsection out)
  help_lines(lines ${ARGN})
  list(GET lines 0 description)
  set(usage "")
  set(body "")
  set(part description)
  set(examples "")
  foreach(line IN LISTS lines)
    if(line MATCHES "^Usage: (.*)$")
      set(usage "${CMAKE_MATCH_1}")
      set(part none)
    elseif(line STREQUAL "Options:" OR line STREQUAL "Positionals:")
      set(part options)
    elseif(line STREQUAL "Subcommands:")
      set(part subcommands)
    elseif(line MATCHES "^Examples")
      set(part examples)
    elseif(line STREQUAL "")
      if(part STREQUAL "options" OR part STREQUAL "subcommands")
        set(part footer)
      endif()
    elseif(part STREQUAL "options" AND line MATCHES "^  [^ ]")
      string(SUBSTRING "${line}" 2 -1 entry)
      string(FIND "${entry}" "  " gap)
      if(gap EQUAL -1)
        set(name "${entry}")
        set(text "")
      else()
        string(SUBSTRING "${entry}" 0 ${gap} name)
        string(SUBSTRING "${entry}" ${gap} -1 text)
        string(STRIP "${text}" text)
      endif()
      set(skip FALSE)
      if(name MATCHES "^-h,--help")
        set(skip TRUE)
      else()
        roff(name "${name}")
        roff(text "${text}")
        string(APPEND body ".TP\n\\fB${name}\\fR\n")
        if(NOT text STREQUAL "")
          string(APPEND body "${text}\n")
        endif()
      endif()
    elseif(part STREQUAL "options" AND line MATCHES "^    +([^ ].*)$")
      if(NOT skip)
        roff(text "${CMAKE_MATCH_1}")
        string(APPEND body "${text}\n")
      endif()
    elseif(part STREQUAL "footer")
      roff(text "${line}")
      string(APPEND body ".PP\n${text}\n")
    elseif(part STREQUAL "examples" AND line MATCHES "^  (.*)$")
      roff(text "${CMAKE_MATCH_1}")
      string(APPEND examples "${text}\n")
    endif()
  endforeach()
  roff(usage "${usage}")
  roff(description "${description}")
  set(section ".SS \"${usage}\"\n${description}\n${body}")
  if(NOT examples STREQUAL "")
    string(APPEND section ".PP\nExamples:\n.PP\n.RS\n.nf\n${examples}.fi\n.RE\n")
  endif()
  set(${out} "${section}" PARENT_SCOPE)
endfunction()

help_lines(top)
subcommand_names(names ${top})
set(sections "")
foreach(name IN LISTS names)
  help_lines(lines ${name})
  subcommand_names(nested ${lines})
  if(nested)
    foreach(inner IN LISTS nested)
      subsection(text ${name} ${inner})
      string(APPEND sections "${text}")
    endforeach()
  else()
    subsection(text ${name})
    string(APPEND sections "${text}")
  endif()
endforeach()

# The overview's examples, one a line.
set(examples "")
set(inside FALSE)
foreach(line IN LISTS top)
  if(line MATCHES "^Examples")
    set(inside TRUE)
  elseif(inside AND line MATCHES "^  (.*)$")
    roff(text "${CMAKE_MATCH_1}")
    string(APPEND examples "${text}\n")
  elseif(inside)
    set(inside FALSE)
  endif()
endforeach()

file(READ "${STATIC}" static)
file(WRITE "${OUTPUT}" "${static}
[=SUBCOMMANDS]
Each subcommand takes the options above too, before or after its name.
\\fBorvalis\\-cli\\fP \\fISUBCOMMAND\\fP \\fB\\-\\-help\\fP shows the subcommand's own.
${sections}
[=EXAMPLES]
In the project's simulated lab (\\fBscripts/lab run \\-\\- orvalis\\-cli ...\\fP):
.PP
.RS
.nf
${examples}.fi
.RE
")
