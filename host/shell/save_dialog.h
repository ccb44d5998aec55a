#pragma once
// The system's save dialog, opened without blocking the event loop.
#include <QString>
#include <QWidget>

#include <functional>
#include <optional>

namespace nalvek::shell {

// Proposes name in the user's download folder; done gets the chosen path or nullopt on cancel.
void askSavePath(QWidget* parent, const QString& name, std::function<void(std::optional<QString>)> done);

}  // namespace nalvek::shell
