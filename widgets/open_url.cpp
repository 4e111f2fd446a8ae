/*
 * Sends links to the desktop's handler, or to the hook instead when one is set.
 */
#include "widgets/open_url.h"

#include <QDesktopServices>

namespace open_url {

Hook &hook()
{
    static Hook h;
    return h;
}

bool openUrl(const QUrl &url)
{
    // An empty hook tests false, so the desktop handler is used.
    if (hook())
        return hook()(url);
    return QDesktopServices::openUrl(url);
}

} // namespace open_url
