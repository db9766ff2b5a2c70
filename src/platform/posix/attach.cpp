// POSIX sends a shared library no attach notifications.
#include "platform/attach.h"

namespace qbx::os::detail {

bool AttachNotificationsArrive() {
    return false;
}

}  // namespace qbx::os::detail
