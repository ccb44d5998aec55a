#pragma once
// save_download: the page hands over a file's bytes and name; the user picks where it goes.
#include "commands/dispatcher.h"

#include <QThreadPool>
#include <QUrl>

#include <functional>
#include <optional>

namespace nalvek::commands {

// Asks where to save a file with the proposed name; answers the path, or nullopt when cancelled.
using ChooseSavePath = std::function<void(const QString& proposedName, std::function<void(std::optional<QString>)>)>;

// origin: recorded on the saved file as where it came from.
void registerDownloadCommand(Dispatcher& dispatcher, ChooseSavePath choose, QThreadPool& pool, QUrl origin);

}  // namespace nalvek::commands
