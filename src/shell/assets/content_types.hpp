// The content type a file is served with, chosen from its extension
// (case-insensitive). Unknown extensions are "application/octet-stream".
#pragma once

#include <string_view>

namespace zolvar::shell {

std::string_view content_type_for(std::string_view path);

}  // namespace zolvar::shell
