# Build-time generator behind corvane_embed_files() (cmake/EmbedAssets.cmake).
# Run as: cmake -DOUTPUT=... -DBASE=... -DFILES=a|b -DNAMESPACE=... -DFUNCTION=...
#               -DINCLUDE=... [-DCSP_PAGE=index.html] -P GenerateEmbeddedFiles.cmake

cmake_minimum_required(VERSION 3.25)

function(mime_type_of path out)
  string(TOLOWER "${path}" lower)
  if(lower MATCHES "\\.html?$")
    set(m "text/html; charset=utf-8")
  elseif(lower MATCHES "\\.m?js$")
    set(m "text/javascript; charset=utf-8")
  elseif(lower MATCHES "\\.css$")
    set(m "text/css; charset=utf-8")
  elseif(lower MATCHES "\\.json$")
    set(m "application/json")
  elseif(lower MATCHES "\\.svg$")
    set(m "image/svg+xml")
  elseif(lower MATCHES "\\.png$")
    set(m "image/png")
  elseif(lower MATCHES "\\.ico$")
    set(m "image/x-icon")
  elseif(lower MATCHES "\\.woff2$")
    set(m "font/woff2")
  elseif(lower MATCHES "\\.txt$")
    set(m "text/plain; charset=utf-8")
  else()
    set(m "application/octet-stream")
  endif()
  set(${out} "${m}" PARENT_SCOPE)
endfunction()

# Base64 of the bytes given as a hex string (CSP hash sources).
function(hex_to_base64 hex out)
  set(alphabet "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/")
  string(LENGTH "${hex}" n)
  set(result "")
  set(i 0)
  while(i LESS n)
    math(EXPR left "${n} - ${i}")
    if(left GREATER_EQUAL 6)
      string(SUBSTRING "${hex}" ${i} 6 chunk)
      set(bytes 3)
    else()
      string(SUBSTRING "${hex}" ${i} ${left} chunk)
      math(EXPR bytes "${left} / 2")
      # Pad the group to three bytes with zeros.
      while(TRUE)
        string(LENGTH "${chunk}" cl)
        if(cl GREATER_EQUAL 6)
          break()
        endif()
        string(APPEND chunk "0")
      endwhile()
    endif()
    math(EXPR v "0x${chunk}")
    math(EXPR c0 "(${v} >> 18) & 63")
    math(EXPR c1 "(${v} >> 12) & 63")
    math(EXPR c2 "(${v} >> 6) & 63")
    math(EXPR c3 "${v} & 63")
    string(SUBSTRING "${alphabet}" ${c0} 1 a)
    string(SUBSTRING "${alphabet}" ${c1} 1 b)
    string(SUBSTRING "${alphabet}" ${c2} 1 c)
    string(SUBSTRING "${alphabet}" ${c3} 1 d)
    if(bytes EQUAL 1)
      set(c "=")
      set(d "=")
    elseif(bytes EQUAL 2)
      set(d "=")
    endif()
    string(APPEND result "${a}${b}${c}${d}")
    math(EXPR i "${i} + 6")
  endwhile()
  set(${out} "${result}" PARENT_SCOPE)
endfunction()

# 'sha256-...' sources for the text content of every inline <tag> element
# (elements with a src attribute are external and need no hash).
function(inline_hashes text tag out)
  set(sources "")
  set(rest "${text}")
  while(TRUE)
    string(FIND "${rest}" "<${tag}" open)
    if(open EQUAL -1)
      break()
    endif()
    string(SUBSTRING "${rest}" ${open} -1 rest)
    string(FIND "${rest}" ">" tag_end)
    if(tag_end EQUAL -1)
      break()
    endif()
    string(SUBSTRING "${rest}" 0 ${tag_end} start_tag)
    math(EXPR body_start "${tag_end} + 1")
    string(SUBSTRING "${rest}" ${body_start} -1 rest)
    string(FIND "${rest}" "</${tag}" close)
    if(close EQUAL -1)
      break()
    endif()
    string(SUBSTRING "${rest}" 0 ${close} body)
    string(SUBSTRING "${rest}" ${close} -1 rest)
    if(NOT start_tag MATCHES "[ \t\r\n]src[ \t\r\n]*=")
      string(SHA256 digest "${body}")
      hex_to_base64("${digest}" b64)
      string(APPEND sources " 'sha256-${b64}'")
    endif()
  endwhile()
  set(${out} "${sources}" PARENT_SCOPE)
endfunction()

string(REPLACE "|" ";" files "${FILES}")
list(SORT files)

set(arrays "")
set(entries "")
set(index 0)
foreach(f ${files})
  file(READ "${BASE}/${f}" hex HEX)
  string(LENGTH "${hex}" hex_len)
  math(EXPR size "${hex_len} / 2")
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
  # One line per 32 bytes keeps the generated file readable for diffs.
  string(REGEX REPLACE "((0x..,){32})" "\\1\n    " bytes "${bytes}")
  mime_type_of("${f}" mime)
  string(APPEND arrays "alignas(8) const unsigned char file_${index}[] = {\n    ${bytes}0x00};\n")
  string(APPEND entries "    {R\"__(${f})__\", {reinterpret_cast<const char*>(file_${index}), ${size}}, R\"__(${mime})__\"},\n")
  math(EXPR index "${index} + 1")
endforeach()

set(csp_definition "")
if(CSP_PAGE)
  file(READ "${BASE}/${CSP_PAGE}" page)
  inline_hashes("${page}" "script" script_hashes)
  inline_hashes("${page}" "style" style_hashes)
  # Page commands travel over the web view's script message handler, never over
  # the network, so the shell pages need no connect source at all. No <base>
  # may move their relative addresses, no form may post elsewhere, no other
  # page may frame them (a foreign page drawing the program's own dialogs
  # inside itself) and no plug-in content runs.
  set(csp "default-src 'self'; script-src 'self'${script_hashes}; style-src 'self' 'unsafe-inline'${style_hashes}; img-src 'self' data:; connect-src 'none'; base-uri 'none'; form-action 'self'; frame-ancestors 'none'; object-src 'none'")
  set(csp_definition "
namespace corvane {
std::string_view content_security_policy() {
  return R\"__(${csp})__\";
}
}  // namespace corvane
")
endif()

set(content "// Generated at build time by cmake/GenerateEmbeddedFiles.cmake; do not edit.
#include \"${INCLUDE}\"

#include <algorithm>
#include <iterator>

namespace {

struct Entry {
  std::string_view path;
  std::string_view bytes;
  std::string_view mime;
};

${arrays}
const Entry entries[] = {
${entries}    {{}, {}, {}},
};

}  // namespace

namespace ${NAMESPACE} {

std::optional<corvane::platform::Resource> ${FUNCTION}(std::string_view path) {
  // The table is sorted by path; the last row is a sentinel.
  const auto end = std::prev(std::end(entries));
  const auto it = std::lower_bound(std::begin(entries), end, path,
                                   [](const Entry& e, std::string_view p) { return e.path < p; });
  if (it == end || it->path != path) return std::nullopt;
  return corvane::platform::Resource{it->bytes, it->mime};
}

}  // namespace ${NAMESPACE}
${csp_definition}")

# Rewrite only on change so that dependants are not rebuilt for nothing.
set(old "")
if(EXISTS "${OUTPUT}")
  file(READ "${OUTPUT}" old)
endif()
if(NOT old STREQUAL content)
  file(WRITE "${OUTPUT}" "${content}")
endif()
