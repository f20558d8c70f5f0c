#pragma once

// The file name a save dialog proposes for a download. The name comes from
// the server (a Content-Disposition header or the address), so it must not
// lead the dialog into another directory or make a hidden file.

#include <string>
#include <string_view>

namespace corvane {

// The part after the last "/" or "\", without control characters, leading
// dots and surrounding white space, shortened to the 255 bytes a file name
// may have (on a character boundary, the extension kept); "下载" when
// nothing is left. Invalid UTF-8 becomes U+FFFD.
std::string safe_download_name(std::string_view suggested);

}  // namespace corvane
