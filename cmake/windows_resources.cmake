# The Windows programs' resources: the artwork under resources/ converted at
# build time into what the resource compiler takes, and
# proshivon_windows_resources(), which gives an exe its version, icon and
# manifest.
#
# The PNGs under resources/ are the only drawing: the icons become .ico files
# and the state pictures 16-colour BMPs with ImageMagick.

# CMake passes windres only the -D and -I of the flags; the resource scripts
# are UTF-8 (the toolchain's --codepage=65001) and must keep that flag.
set(CMAKE_RC_FLAG_REGEX "^-[DdIi]|^--codepage=")

find_program(PROSHIVON_MAGICK NAMES magick convert-im6.q16 convert-im6 convert REQUIRED)

set(PROSHIVON_WINDOWS_ARTWORK_DIR ${CMAKE_BINARY_DIR}/resources)
file(MAKE_DIRECTORY ${PROSHIVON_WINDOWS_ARTWORK_DIR})

# The product's name, written once in version.h.in.
file(STRINGS ${PROJECT_SOURCE_DIR}/version.h.in product_line REGEX "kProductName = \"" ENCODING UTF-8)
string(REGEX REPLACE ".*kProductName = \"([^\"]+)\".*" "\\1" PROSHIVON_PRODUCT_NAME "${product_line}")
if(NOT PROSHIVON_PRODUCT_NAME OR PROSHIVON_PRODUCT_NAME STREQUAL product_line)
  message(FATAL_ERROR "version.h.in: no kProductName")
endif()

# The four numbers Windows wants, from project(VERSION).
set(version_parts)
foreach(part MAJOR MINOR PATCH TWEAK)
  if("${PROJECT_VERSION_${part}}" STREQUAL "")
    list(APPEND version_parts 0)
  else()
    list(APPEND version_parts ${PROJECT_VERSION_${part}})
  endif()
endforeach()
list(JOIN version_parts "," PROSHIVON_RC_VERSION_COMMAS)
list(JOIN version_parts "." PROSHIVON_RC_VERSION_DOTS)

set(artwork_files)
# windows_icon(NAME PNG...): NAME.ico holding every size given.
function(windows_icon name)
  set(ico ${PROSHIVON_WINDOWS_ARTWORK_DIR}/${name}.ico)
  list(TRANSFORM ARGN PREPEND ${PROJECT_SOURCE_DIR}/resources/icons/)
  add_custom_command(OUTPUT ${ico}
    COMMAND ${PROSHIVON_MAGICK} ${ARGN} ${ico}
    DEPENDS ${ARGN}
    COMMENT "Icon ${name}.ico"
    VERBATIM)
  set(artwork_files ${artwork_files} ${ico} PARENT_SCOPE)
endfunction()
windows_icon(app app-16.png app-32.png app-64.png app-128.png)
windows_icon(lamp-lit lamp-lit.png lamp-lit@2x.png)
windows_icon(lamp-unlit lamp-unlit.png lamp-unlit@2x.png)

# The state pictures: the transparent field flattened onto the dialog's
# classic grey and every pixel mapped, undithered, to the 16 standard colours
# (a plain-text image of them): the bitmap has a colour table in which the
# grey can be swapped for the scheme's face colour at load time.
set(palette ${PROSHIVON_WINDOWS_ARTWORK_DIR}/palette16.ppm)
file(WRITE ${palette}.new "P3\n16 1\n255\n"
  "0 0 0  128 0 0  0 128 0  128 128 0  0 0 128  128 0 128  0 128 128  192 192 192\n"
  "128 128 128  255 0 0  0 255 0  255 255 0  0 0 255  255 0 255  0 255 255  255 255 255\n")
# Written only when it changes, so a reconfigure redraws nothing.
file(COPY_FILE ${palette}.new ${palette} ONLY_IF_DIFFERENT)
foreach(picture loading completed error blank attention ready)
  set(png ${PROJECT_SOURCE_DIR}/resources/pictures/${picture}.png)
  set(bmp ${PROSHIVON_WINDOWS_ARTWORK_DIR}/${picture}.bmp)
  add_custom_command(OUTPUT ${bmp}
    COMMAND ${PROSHIVON_MAGICK} ${png} -background "#c0c0c0" -alpha remove -alpha off +dither -remap ${palette}
            -type Palette BMP3:${bmp}
    DEPENDS ${png} ${palette}
    COMMENT "Picture ${picture}.bmp"
    VERBATIM)
  list(APPEND artwork_files ${bmp})
endforeach()
add_custom_target(proshivon_windows_artwork DEPENDS ${artwork_files})

# The window's pictures and lamps, by number; the application icon comes with
# every exe's own resources.
set(PROSHIVON_WINDOWS_ARTWORK_RC ${PROSHIVON_WINDOWS_ARTWORK_DIR}/artwork.rc)
set(artwork_dir ${PROSHIVON_WINDOWS_ARTWORK_DIR})
file(WRITE ${PROSHIVON_WINDOWS_ARTWORK_RC}.new
  "// Generated: the window's lamps and state pictures.\n"
  "#include \"windows/resource_ids.h\"\n"
  "PROSHIVON_ICON_LAMP_LIT ICON \"${artwork_dir}/lamp-lit.ico\"\n"
  "PROSHIVON_ICON_LAMP_UNLIT ICON \"${artwork_dir}/lamp-unlit.ico\"\n"
  "PROSHIVON_PICTURE_LOADING BITMAP \"${artwork_dir}/loading.bmp\"\n"
  "PROSHIVON_PICTURE_COMPLETED BITMAP \"${artwork_dir}/completed.bmp\"\n"
  "PROSHIVON_PICTURE_FAILED BITMAP \"${artwork_dir}/error.bmp\"\n"
  "PROSHIVON_PICTURE_BLANK BITMAP \"${artwork_dir}/blank.bmp\"\n"
  "PROSHIVON_PICTURE_ATTENTION BITMAP \"${artwork_dir}/attention.bmp\"\n"
  "PROSHIVON_PICTURE_READY BITMAP \"${artwork_dir}/ready.bmp\"\n")
file(COPY_FILE ${PROSHIVON_WINDOWS_ARTWORK_RC}.new ${PROSHIVON_WINDOWS_ARTWORK_RC} ONLY_IF_DIFFERENT)
set(PROSHIVON_WINDOWS_ARTWORK_FILES ${artwork_files})

# proshivon_windows_resources(<target> DESCRIPTION <text> [ARTWORK] [RC <file.rc>...])
#
# Gives the exe <target> a version resource (project(VERSION), the product's
# name, DESCRIPTION as its file description), the application icon (128) and a
# manifest (common controls 6, system DPI aware, no elevation). ARTWORK adds
# the lamps (137, 138) and the state pictures (129 to 134). RC adds resource
# scripts of the target's own (UTF-8, as every source): they may
# include "windows/resource_ids.h". The target's C++ sources may include
# "windows/resource_ids.h" too.
#
# The scripts are compiled in an object library of their own,
# <target>_resources, without the C++ warning flags.
function(proshivon_windows_resources target)
  cmake_parse_arguments(PARSE_ARGV 1 arg "ARTWORK" "DESCRIPTION" "RC")
  if(NOT arg_DESCRIPTION)
    message(FATAL_ERROR "proshivon_windows_resources(${target}): DESCRIPTION is missing")
  endif()
  get_target_property(name ${target} OUTPUT_NAME)
  if(NOT name)
    set(name ${target})
  endif()
  set(PROSHIVON_RC_NAME ${name})
  set(PROSHIVON_RC_DESCRIPTION ${arg_DESCRIPTION})
  set(PROSHIVON_RC_APP_ICON ${PROSHIVON_WINDOWS_ARTWORK_DIR}/app.ico)
  set(PROSHIVON_RC_MANIFEST ${PROSHIVON_WINDOWS_ARTWORK_DIR}/${name}.manifest)
  set(template_dir ${PROJECT_SOURCE_DIR}/resources/windows)
  configure_file(${template_dir}/exe.manifest.in ${PROSHIVON_RC_MANIFEST} @ONLY)
  # One script that includes the others: each run of windres numbers the
  # images of its icons from 1, so two scripts with icons would collide.
  set(scripts)
  if(arg_ARTWORK)
    list(APPEND scripts ${PROSHIVON_WINDOWS_ARTWORK_RC})
  endif()
  foreach(script ${arg_RC})
    get_filename_component(script ${script} ABSOLUTE)
    list(APPEND scripts ${script})
  endforeach()
  set(PROSHIVON_RC_INCLUDES "")
  foreach(script ${scripts})
    string(APPEND PROSHIVON_RC_INCLUDES "#include \"${script}\"\n")
  endforeach()
  set(rc ${PROSHIVON_WINDOWS_ARTWORK_DIR}/${name}.rc)
  configure_file(${template_dir}/exe.rc.in ${rc} @ONLY)

  add_library(${target}_resources OBJECT ${rc})
  # windres names no included files for the build's dependencies: every
  # file the script takes in is listed here.
  set_source_files_properties(${rc} TARGET_DIRECTORY ${target}_resources PROPERTIES
    OBJECT_DEPENDS "${scripts};${PROSHIVON_WINDOWS_ARTWORK_FILES};${PROSHIVON_RC_MANIFEST}")
  add_dependencies(${target}_resources proshivon_windows_artwork)
  proshivon_include_root(${target}_resources PRIVATE resources/windows)
  target_link_libraries(${target} PRIVATE ${target}_resources)
  proshivon_include_root(${target} PRIVATE resources/windows)
endfunction()
