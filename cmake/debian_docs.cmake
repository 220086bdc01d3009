# Writes the documentation files a Debian package carries, from the project's own:
#   copyright      LICENSE in the machine-readable copyright format
#   changelog      CHANGELOG.md as a Debian changelog (one entry per release, newest first)
# Run as: cmake -DSOURCE_DIR=... -DOUTPUT_DIR=... -DMAINTAINER=... -DVERSION=... -P debian_docs.cmake
# VERSION is the project's; the newest release in CHANGELOG.md must be it.
# The files are compressed by the caller; their content depends only on the sources, so every
# build makes the same bytes.
cmake_minimum_required(VERSION 3.25)

# The day of the week of a date, as RFC 5322 names it (Zeller's congruence).
function(week_day year month day out)
  if(month LESS 3)
    math(EXPR month "${month} + 12")
    math(EXPR year "${year} - 1")
  endif()
  math(EXPR k "${year} % 100")
  math(EXPR j "${year} / 100")
  math(EXPR h "(${day} + (13 * (${month} + 1)) / 5 + ${k} + ${k} / 4 + ${j} / 4 + 5 * ${j}) % 7")
  set(names Sat Sun Mon Tue Wed Thu Fri)
  list(GET names ${h} name)
  set(${out} ${name} PARENT_SCOPE)
endfunction()

set(MONTHS Jan Feb Mar Apr May Jun Jul Aug Sep Oct Nov Dec)

# copyright: the licence's text after its copyright line, each line indented by one blank and
# each empty line a lone full stop.
file(STRINGS "${SOURCE_DIR}/LICENSE" license_lines)
set(body "")
set(in_body FALSE)
foreach(line IN LISTS license_lines)
  if(line MATCHES "^Copyright \\(c\\) ([0-9]+) (.*)$")
    set(holder "${CMAKE_MATCH_1} ${CMAKE_MATCH_2}")
    set(in_body TRUE)
  elseif(in_body)
    if(line STREQUAL "")
      string(APPEND body " .\n")
    else()
      string(APPEND body " ${line}\n")
    endif()
  endif()
endforeach()
string(REGEX REPLACE "^ \\.\n" "" body "${body}")
if(NOT DEFINED holder)
  message(FATAL_ERROR "LICENSE has no copyright line")
endif()
file(WRITE "${OUTPUT_DIR}/copyright"
  "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/\n"
  "Upstream-Name: tarvole\n"
  "\n"
  "Files: *\n"
  "Copyright: ${holder}\n"
  "License: Expat\n"
  "${body}")

# changelog: "## VERSION — YYYY-MM-DD" starts a release, "- " an item, an indented line continues
# it; everything else (the title, blank lines, undated sections) is left out. Items are wrapped to
# fit 80 columns.
set(CHANGELOG_WIDTH 80)
function(wrap_item text out)
  # The words become a list: a semicolon inside one stands in as a SUB character meanwhile.
  string(ASCII 26 sub)
  string(REPLACE ";" "${sub}" text "${text}")
  string(REGEX REPLACE "  +" " " text "${text}")
  string(REPLACE " " ";" words "${text}")
  set(result "")
  set(line "  *")
  foreach(word IN LISTS words)
    string(LENGTH "${line} ${word}" length)
    if(length GREATER CHANGELOG_WIDTH AND NOT line MATCHES "^ +\\*?$")
      string(APPEND result "${line}\n")
      set(line "   ")
    endif()
    string(APPEND line " ${word}")
  endforeach()
  string(REPLACE "${sub}" ";" result "${result}${line}\n")
  set(${out} "${result}" PARENT_SCOPE)
endfunction()

file(STRINGS "${SOURCE_DIR}/CHANGELOG.md" changelog_lines ENCODING UTF-8)
set(out "")
set(item "")
set(trailer "")
set(in_release FALSE)
foreach(line IN LISTS changelog_lines)
  if(NOT item STREQUAL "" AND NOT line MATCHES "^  +[^ ]")
    wrap_item("${item}" wrapped)
    string(APPEND out "${wrapped}")
    set(item "")
  endif()
  if(line MATCHES "^## ([0-9][^ ]*) .* ([0-9][0-9][0-9][0-9])-([0-9][0-9])-([0-9][0-9])$")
    set(in_release TRUE)
    set(version "${CMAKE_MATCH_1}")
    if(NOT DEFINED newest)
      set(newest "${version}")
    endif()
    set(year "${CMAKE_MATCH_2}")
    math(EXPR month "${CMAKE_MATCH_3}")
    math(EXPR day "${CMAKE_MATCH_4}")
    week_day(${year} ${month} ${day} wday)
    math(EXPR m "${month} - 1")
    list(GET MONTHS ${m} mon)
    string(APPEND out "${trailer}tarvole (${version}) unstable; urgency=medium\n\n")
    set(trailer "\n -- ${MAINTAINER}  ${wday}, ${CMAKE_MATCH_4} ${mon} ${year} 00:00:00 +0000\n\n")
  elseif(line MATCHES "^#")
    # A heading that is not a dated release (the title, "Unreleased"): its items are left out.
    set(in_release FALSE)
  elseif(line MATCHES "^- (.*)$" AND in_release)
    set(item "${CMAKE_MATCH_1}")
  elseif(line MATCHES "^  +(.*)$" AND NOT item STREQUAL "")
    string(APPEND item " ${CMAKE_MATCH_1}")
  endif()
endforeach()
if(NOT item STREQUAL "")
  wrap_item("${item}" wrapped)
  string(APPEND out "${wrapped}")
endif()
if(trailer STREQUAL "")
  message(FATAL_ERROR "CHANGELOG.md has no release")
endif()
if(NOT newest STREQUAL VERSION)
  message(FATAL_ERROR "CHANGELOG.md's newest release is ${newest}, the project's version ${VERSION}")
endif()
string(REGEX REPLACE "\n\n$" "\n" trailer "${trailer}")
file(WRITE "${OUTPUT_DIR}/changelog" "${out}${trailer}")
