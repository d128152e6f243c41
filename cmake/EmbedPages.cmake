# Compiled-in pages.
#
#   parlune_embed_pages(<target> SOURCE_DIR <dir> SYMBOL <name> NAMESPACE <ns>
#                       [DEPENDS <targets or files...>])
#
# Creates the static library <target>, which defines
# `const parlune::shell::PageTable& <ns>::<name>()` over every file under <dir>. DEPENDS names what
# produces <dir> (a page build target, say) and runs before the folder is looked at.
#
# Run with -P, this file instead writes the stamp that stands for a folder's contents (see below).

if(CMAKE_SCRIPT_MODE_FILE)
  # The stamp lists every file with its hash and is rewritten only when that listing changes, so
  # a rebuilt folder re-embeds and an untouched one does not, whatever the file names become.
  file(GLOB_RECURSE files LIST_DIRECTORIES false "${EMBED_SOURCE_DIR}/*")
  list(SORT files)
  set(listing "")
  foreach(file IN LISTS files)
    file(SHA256 "${file}" hash)
    string(APPEND listing "${hash} ${file}\n")
  endforeach()
  file(WRITE "${EMBED_STAMP}.new" "${listing}")
  file(COPY_FILE "${EMBED_STAMP}.new" "${EMBED_STAMP}" ONLY_IF_DIFFERENT)
  file(REMOVE "${EMBED_STAMP}.new")
  return()
endif()

include_guard(GLOBAL)

find_package(PkgConfig REQUIRED)
pkg_check_modules(PARLUNE_BROTLIENC REQUIRED IMPORTED_TARGET libbrotlienc)
pkg_check_modules(PARLUNE_BROTLIDEC REQUIRED IMPORTED_TARGET libbrotlidec)
find_package(fmt REQUIRED)

set_property(GLOBAL PROPERTY PARLUNE_EMBED_PAGES_FILE "${CMAKE_CURRENT_LIST_FILE}")
get_filename_component(_parlune_root "${CMAKE_CURRENT_LIST_DIR}/.." ABSOLUTE)
set_property(GLOBAL PROPERTY PARLUNE_EMBED_PAGES_ROOT "${_parlune_root}")
unset(_parlune_root)

# The tool carries its own copy of the page code rather than linking parlune_shell, so that a change
# elsewhere in the shell does not rebuild it and re-embed every page.
function(_parlune_embed_pages_tool)
  if(TARGET parlune_embed_pages_tool)
    return()
  endif()
  get_property(root GLOBAL PROPERTY PARLUNE_EMBED_PAGES_ROOT)
  add_executable(parlune_embed_pages_tool
    "${root}/core/tools/embed_pages.cpp"
    "${root}/core/shell/src/pages.cpp")
  set_target_properties(parlune_embed_pages_tool PROPERTIES OUTPUT_NAME embed_pages)
  target_include_directories(parlune_embed_pages_tool PRIVATE "${root}/core/shell/include")
  target_compile_features(parlune_embed_pages_tool PRIVATE cxx_std_23)
  target_link_libraries(parlune_embed_pages_tool PRIVATE
    PkgConfig::PARLUNE_BROTLIENC PkgConfig::PARLUNE_BROTLIDEC fmt::fmt)
endfunction()

function(parlune_embed_pages target)
  cmake_parse_arguments(PARSE_ARGV 1 ARG "" "SOURCE_DIR;SYMBOL;NAMESPACE" "DEPENDS")
  foreach(required IN ITEMS SOURCE_DIR SYMBOL NAMESPACE)
    if(NOT ARG_${required})
      message(FATAL_ERROR "parlune_embed_pages(${target}): ${required} is required")
    endif()
  endforeach()
  if(ARG_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR "parlune_embed_pages(${target}): unknown arguments ${ARG_UNPARSED_ARGUMENTS}")
  endif()

  _parlune_embed_pages_tool()
  get_property(script GLOBAL PROPERTY PARLUNE_EMBED_PAGES_FILE)
  get_filename_component(source_dir "${ARG_SOURCE_DIR}" ABSOLUTE
                         BASE_DIR "${CMAKE_CURRENT_SOURCE_DIR}")
  set(stamp "${CMAKE_CURRENT_BINARY_DIR}/${target}.stamp")
  set(generated "${CMAKE_CURRENT_BINARY_DIR}/${target}.cpp")

  # The scan has an output that never exists, so it runs on every build; the stamp's time changes
  # only with the folder's contents, and only then does the embedding run again.
  set(scan "${CMAKE_CURRENT_BINARY_DIR}/${target}.scan")
  set_source_files_properties("${scan}" PROPERTIES SYMBOLIC TRUE)
  add_custom_command(OUTPUT "${scan}"
    BYPRODUCTS "${stamp}"
    COMMAND "${CMAKE_COMMAND}" "-DEMBED_SOURCE_DIR=${source_dir}" "-DEMBED_STAMP=${stamp}"
            -P "${script}"
    DEPENDS ${ARG_DEPENDS}
    COMMENT "Looking for changed pages in ${source_dir}"
    VERBATIM)

  add_custom_command(OUTPUT "${generated}"
    COMMAND parlune_embed_pages_tool --input "${source_dir}" --output "${generated}"
            --symbol "${ARG_SYMBOL}" --namespace "${ARG_NAMESPACE}"
    DEPENDS parlune_embed_pages_tool "${stamp}"
    COMMENT "Embedding the pages of ${source_dir}"
    VERBATIM)

  add_library(${target} STATIC "${generated}" "${scan}")
  target_compile_features(${target} PUBLIC cxx_std_23)
  target_link_libraries(${target} PUBLIC parlune_shell)
endfunction()
