/*
 * The remote-presence agent: maps the eight web properties onto store keys,
 * reads them for get requests, validates and writes them for set requests
 * and announces a completed change with one store event. Created by
 * RPHandler, one per connection; driven by the host one request at a time.
 */
#ifndef RP_PLUGIN_RPAGENT_H
#define RP_PLUGIN_RPAGENT_H

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/dataserver/DataAgent.h"
#include "platform/dataserver/PropertyInfo.h"

class ConnectionHandler;
class DataHandler;
class TOVClient;

class RpAgent : public DataAgent {
 public:
  explicit RpAgent(DataHandler* handler);
  ~RpAgent() override;

  void initialize() override;
  int preProcessGet(const std::string& name, const std::string& text) override;
  int processGet() override;
  int postProcessGet(ConnectionHandler& connection) override;
  int preProcessSet(const std::string& name, const TokenMap& tokens) override;
  int processSet() override;
  int postProcessSet(ConnectionHandler& connection, const TokenMap& tokens) override;

  // The record of `name` (exact bytes), or null.
  const PropertyInfo* findProperty(const std::string& name) const;
  const std::map<std::string, std::unique_ptr<PropertyInfo>>& getProperties() const;
  // The records queued by the current request, in queue order.
  const std::vector<PropertyInfo*>& getQueue() const;

 private:
  TOVClient& client();
  void readRecord(TOVClient& store, PropertyInfo& record);
  void writeRecord(TOVClient& store, PropertyInfo& record);
  void switchVirtualMedia(const TokenMap& tokens, const std::string& name);

  std::vector<PropertyInfo*> m_queue;
  std::map<std::string, std::unique_ptr<PropertyInfo>> m_properties;
};

#endif  // RP_PLUGIN_RPAGENT_H
