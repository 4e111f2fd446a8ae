#pragma once

#include <QUrl>
#include <functional>

// Every link or folder a window hands to the desktop goes through here, so
// that a test can catch it instead of starting a browser or file manager.
namespace open_url {

using Hook = std::function<bool(const QUrl &url)>;

// When set, the hook answers in place of the desktop.
Hook &hook();

// Opens the link with the desktop's handler; false when none took it.
bool openUrl(const QUrl &url);

} // namespace open_url
