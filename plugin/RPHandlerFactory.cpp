#include "plugin/RPHandlerFactory.h"

#include "plugin/RPHandler.h"

RPHandlerFactory::RPHandlerFactory() : HandlerFactory() {}

// A throwing constructor releases the handler's memory itself (new-expression).
DataHandler* RPHandlerFactory::newHandler(ConnectionHandler& connection) {
  return new RPHandler(connection);
}
