#include "plugin/RPHandler.h"

#include <memory>

#include "plugin/RpAgent.h"

const char* const RPHandler::kNames[8] = {
    "kvmEncEnabled", "kvmEnabled",   "kvmMaxSessions", "kvmPort",
    "vmMaxSessions", "vmEncEnabled", "vmEnabled",      "lowPowerUsbEnabled",
};

RPHandler::RPHandler(ConnectionHandler& connection) : DataHandler(connection) {
  std::unique_ptr<RpAgent> agent(new RpAgent(this));
  // Once the base holds the agent under one name, the base destroys it.
  addAgent(kNames[0], agent.get());
  RpAgent* shared = agent.release();
  for (size_t i = 1; i < sizeof(kNames) / sizeof(kNames[0]); ++i)
    addAgent(kNames[i], shared);
}

// The agent belongs to the base now, which destroys it.
RPHandler::~RPHandler() = default;
