#pragma once
// The file name proposed in the save dialog, cleaned from the page's "x-name" header so that it
// cannot name a folder, a device or hide its real extension.
#include <QString>

#include <optional>

namespace nalvek::commands {

// header: the raw "x-name" value (absent when the page sent none).
QString cleanDownloadName(const std::optional<QString>& header);

}  // namespace nalvek::commands
