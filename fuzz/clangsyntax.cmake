# Checks that everything the libFuzzer targets compile builds with clang,
# which the fuzz build needs: every translation unit of the given targets (the
# fuzz_replay_ targets and the project libraries they link, directly or not)
# and the given files (the parsers' own sources, wherever the normal build
# compiles them) in compile_commands.json goes through clang++ -fsyntax-only
# with the same flags, JOBS at a time, under ninja.
#   cmake -DCOMPILE_COMMANDS=<file> -DCLANGXX=<clang++> -DNINJA=<ninja> -DSOURCE_DIR=<checkout>
#         -DTARGETS=<a|b|...> [-DFILES=<a|b|...>] [-DJOBS=n] -P clangsyntax.cmake
#
# -Werror is kept where the build has it (CI): scripts/fuzz compiles these
# files with clang, whose warnings differ from g++'s (an unused private
# field, a virtual function hidden by an overload), and a warning clang finds
# fails here, in every CI run, instead of going unseen until someone fuzzes.
# Warning options clang does not know are ignored (-Wno-unknown-warning-option).
#
# Most of a syntax pass is the Qt headers: the units that share their flags
# share one precompiled header of the common ones, where they include Qt's
# headers themselves (the g++ build, which has none, still finds a missing
# include). A unit is checked again only when it,
# a header it includes or its command changed (ninja's depfiles and log,
# kept in clang-syntax/ beside compile_commands.json, not in the build's own).
cmake_minimum_required(VERSION 3.20)
foreach(tool CLANGXX NINJA)
  if(NOT ${tool} OR NOT EXISTS "${${tool}}")
    message(FATAL_ERROR "${tool} not found (scripts/install-deps installs clang and ninja-build)")
  endif()
endforeach()
if(NOT TARGETS)
  message(FATAL_ERROR "no targets given")
endif()
if(NOT JOBS)
  set(JOBS 2)
endif()
file(READ "${COMPILE_COMMANDS}" json)
get_filename_component(build_dir "${COMPILE_COMMANDS}" DIRECTORY)
set(work "${build_dir}/clang-syntax")
file(MAKE_DIRECTORY "${work}")
string(REPLACE "|" ";" wanted_files "${FILES}")

# One word for the shell, within ninja's escaping.
function(shell_word out word)
  string(REPLACE "'" "'\\''" word "${word}")
  string(REPLACE "$" "$$" word "${word}")
  set(${out} "'${word}'" PARENT_SCOPE)
endfunction()

# Whether `file` or a project header it includes includes a Qt header.
function(includes_qt out file)
  get_filename_component(dir "${file}" DIRECTORY)
  file(STRINGS "${file}" lines REGEX "^#include [<\"]")
  set(found FALSE)
  foreach(line IN LISTS lines)
    if(line MATCHES "^#include <Q")
      set(found TRUE)
      break()
    endif()
    if(line MATCHES "^#include \"([^\"]+)\"")
      foreach(base "${dir}" "${SOURCE_DIR}/src")
        if(EXISTS "${base}/${CMAKE_MATCH_1}")
          file(STRINGS "${base}/${CMAKE_MATCH_1}" inner REGEX "^#include <Q")
          if(inner)
            set(found TRUE)
          endif()
          break()
        endif()
      endforeach()
    endif()
    if(found)
      break()
    endif()
  endforeach()
  set(${out} ${found} PARENT_SCOPE)
endfunction()

# One line per entry field: the commands of the targets' own objects and of the files.
string(REGEX MATCHALL "\"command\": \"[^\n]*\"" lines "${json}")
set(seen "")
set(units 0)
set(groups 0)
foreach(line IN LISTS lines)
  set(ours FALSE)
  if(line MATCHES "[ /]CMakeFiles/(${TARGETS})\\.dir/")
    set(ours TRUE)
  endif()
  if(NOT ours AND NOT FILES)
    continue()
  endif()
  string(JSON command GET "{${line}}" command)
  separate_arguments(args UNIX_COMMAND "${command}")
  # Drop the compiler, the output and the dependency file.
  set(flags "")
  set(file "")
  set(next "")
  set(compiler_seen FALSE)
  foreach(a IN LISTS args)
    if(next STREQUAL "skip")
      set(next "")
    elseif(next STREQUAL "file")
      set(file "${a}")
      set(next "")
    elseif(NOT compiler_seen)
      if(NOT a MATCHES "ccache$")
        set(compiler_seen TRUE)
      endif()
    elseif(a STREQUAL "-o" OR a STREQUAL "-MF" OR a STREQUAL "-MT")
      set(next "skip")
    elseif(a STREQUAL "-c")
      set(next "file")
    elseif(NOT a STREQUAL "-MD")
      shell_word(word "${a}")
      string(APPEND flags " ${word}")
    endif()
  endforeach()
  if(NOT ours AND NOT file IN_LIST wanted_files)
    continue()
  endif()
  if(file STREQUAL "" OR file MATCHES "_autogen/" OR file IN_LIST seen)
    continue()
  endif()
  list(APPEND seen "${file}")
  # Units with the same flags form a group.
  string(MD5 key "${flags}")
  if(NOT DEFINED group_of_${key})
    set(group_of_${key} ${groups})
    set(group_${groups}_flags "${flags}")
    set(group_${groups}_units "")
    math(EXPR groups "${groups} + 1")
  endif()
  set(g ${group_of_${key}})
  list(APPEND group_${g}_units ${units})
  set(unit_${units}_file "${file}")
  math(EXPR units "${units} + 1")
endforeach()
if(units EQUAL 0)
  message(FATAL_ERROR "no source of ${TARGETS} found in ${COMPILE_COMMANDS}")
endif()

# The common headers, as far as a group's flags reach their modules.
set(core_headers QObject QString QStringList QByteArray QList QMap QHash QSet QVariant QDateTime QDebug QTimer
    QPointer QMutex QThread QUrl QFile QJsonObject QJsonArray QJsonDocument QJsonValue)
set(gui_headers QImage QPixmap QPainter QColor QFont)
set(widgets_headers QWidget QLabel QPushButton QMenu QDialog QBoxLayout)
set(network_headers QTcpSocket QNetworkReply)
set(opencv_headers opencv2/core.hpp opencv2/imgproc.hpp)

set(clang "${CLANGXX}")
shell_word(clang "${clang}")
string(CONCAT ninja "builddir = clang-syntax\nrule pch\n  command = $cmd\n  description = precompiled header $out\n"
       "rule syntax\n  command = $cmd\n  description = $in\n  deps = gcc\n  depfile = $out.d\n")
set(stamps "")
math(EXPR last_group "${groups} - 1")
foreach(g RANGE 0 ${last_group})
  set(flags "${group_${g}_flags}")
  list(LENGTH group_${g}_units count)
  set(pch "")
  if(count GREATER 2 AND flags MATCHES "/QtCore'")
    set(headers ${core_headers})
    foreach(module gui widgets network)
      string(SUBSTRING "${module}" 0 1 first)
      string(TOUPPER "${first}" first)
      string(SUBSTRING "${module}" 1 -1 rest)
      if(flags MATCHES "/Qt${first}${rest}'")
        list(APPEND headers ${${module}_headers})
      endif()
    endforeach()
    if(flags MATCHES "/opencv4'")
      list(APPEND headers ${opencv_headers})
    endif()
    set(text "")
    foreach(h IN LISTS headers)
      string(APPEND text "#include <${h}>\n")
    endforeach()
    file(CONFIGURE OUTPUT "${work}/group${g}.h" CONTENT "${text}" @ONLY)
    set(pch "clang-syntax/group${g}.pch")
    # A header that does not build leaves the group without one.
    string(APPEND ninja "build ${pch}: pch clang-syntax/group${g}.h\n"
           "  cmd = ${clang} -x c++-header -Wno-unknown-warning-option ${flags} clang-syntax/group${g}.h -o ${pch}"
           " || rm -f ${pch}\n")
  endif()
  foreach(u IN LISTS group_${g}_units)
    set(file "${unit_${u}_file}")
    string(REPLACE "$" "$$" in "${file}")
    string(REPLACE " " "$ " in "${in}")
    string(REPLACE ":" "$:" in "${in}")
    shell_word(source "${file}")
    # Qt's headers define words (slots, signals, emit): only a unit that
    # includes them, itself or through a header of its own, takes them from
    # the group's header.
    includes_qt(qt "${file}")
    set(check "${clang} -fsyntax-only -Wno-unknown-warning-option ${flags} -MD -MF clang-syntax/unit${u}.stamp.d -MT clang-syntax/unit${u}.stamp")
    if(pch AND qt)
      string(APPEND ninja "build clang-syntax/unit${u}.stamp: syntax ${in} | ${pch}\n"
             "  cmd = if [ -f ${pch} ]; then ${check} -include-pch ${pch} ${source}; else ${check} ${source}; fi"
             " && touch clang-syntax/unit${u}.stamp\n")
    else()
      string(APPEND ninja "build clang-syntax/unit${u}.stamp: syntax ${in}\n"
             "  cmd = ${check} ${source} && touch clang-syntax/unit${u}.stamp\n")
    endif()
    list(APPEND stamps "clang-syntax/unit${u}.stamp")
  endforeach()
endforeach()
list(JOIN stamps " " all)
string(APPEND ninja "build all: phony ${all}\ndefault all\n")
file(CONFIGURE OUTPUT "${work}/build.ninja" CONTENT "${ninja}" @ONLY)

execute_process(COMMAND "${NINJA}" -f clang-syntax/build.ninja -j ${JOBS} -k 0 WORKING_DIRECTORY "${build_dir}"
                RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE output)
if(NOT result EQUAL 0)
  # The failed units and clang's words on them.
  string(REGEX MATCHALL "FAILED: [^\n]*" failed "${output}")
  list(LENGTH failed count)
  message("${output}")
  message(FATAL_ERROR "${count} of ${units} sources of the fuzz targets do not compile with clang")
endif()
message("${units} sources of the fuzz targets compile with clang (${groups} groups of flags)")
