#include "plugin/rpHandlerInit.h"

#include "platform/dataserver/ConnectionManager.h"
#include "plugin/RPHandlerFactory.h"

extern "C" void rpHandlerInit(ConnectionManager* manager) {
  // One stateless factory for the whole process, never destroyed: the host
  // may ask it for handlers until the very end, even from exit handlers.
  static RPHandlerFactory* const factory = new RPHandlerFactory();
  manager->addDataHandlerFactory(factory);
}
