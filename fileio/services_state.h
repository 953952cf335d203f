// The module-level state of the services the repair does not call, and its reset:
//   secondControlPagePair  control_services.cpp  LoadSecondControlPair
//   pageSlots              direct_io.cpp         ReadExtentPage
//   page-header cache      page_services.cpp     PreloadPageHeaders, FreePageHeaderCache
#pragma once

namespace fileio {

// Puts the services' state back as a process starts it; the layer's own is fileio::ResetState.
void ResetServiceState();

}  // namespace fileio
