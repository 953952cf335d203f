// The module-level state of the services the repair does not call, and its reset:
//   secondControlPagePair  control_services.cpp  LoadSecondControlPair
//   pageSlots              direct_io.cpp         ReadExtentPage
//   headerCache            page_services.cpp     PreloadPageHeaders, FreePageHeaderCache
//   recordPage             page_services.cpp     scratch: the page ReadRecord reads, for one call
#pragma once

namespace fileio {

// Puts the services' state back as a process starts it; the layer's own is fileio::ResetState.
void ResetServiceState();

}  // namespace fileio
