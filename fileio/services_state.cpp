// The reset of the services' module-level state (listed in services_state.h).
#include "fileio/services_state.h"

#include <cstring>

#include "fileio/control_services.h"
#include "fileio/direct_io.h"
#include "fileio/page_services.h"

namespace fileio {

void ResetServiceState() {
    std::memset(&secondControlPagePair, 0, sizeof secondControlPagePair);
    std::memset(pageSlots, 0, sizeof pageSlots);
    FreePageHeaderCache();
}

}  // namespace fileio
