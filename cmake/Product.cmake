# Build-time product constants. Every value can be replaced per build, e.g.
#   cmake -DCORVANE_PUBLIC_DOMAIN=corp.example -DCORVANE_UPDATE_PUBKEY=RWT... ..
# The defaults use the reserved ".example" domain: they name no real service.

set(CORVANE_PRODUCT_NAME "Corvane" CACHE STRING
    "Product name: window title and menu title")
set(CORVANE_PUBLIC_DOMAIN "corvane.example" CACHE STRING
    "The product's public domain; pages on it and its subdomains (https) may call commands")
set(CORVANE_DEFAULT_SERVER_URL "https://corvane.example" CACHE STRING
    "Default server address: an https origin on the public domain, no path")
set(CORVANE_BUNDLE_IDENTIFIER "example.corvane.desktop" CACHE STRING
    "Reverse-domain bundle identifier: names the config directory and the secret-store service")
set(CORVANE_VERSION "1.1.0" CACHE STRING
    "Application version reported to pages")
set(CORVANE_UPDATE_PUBKEY "" CACHE STRING
    "Update signature public key (minisign, base64); empty turns self-update off")
set(CORVANE_UPDATE_MANIFEST_URL "https://updates.corvane.example/desktop/latest.json" CACHE STRING
    "Built-in update manifest address (https); may be empty")

configure_file(${CMAKE_CURRENT_LIST_DIR}/build_info.hpp.in
               ${CMAKE_BINARY_DIR}/generated/core/build_info.hpp @ONLY)
