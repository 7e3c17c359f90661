/*
 * The eight property names the plug-in serves, in the order a get lists
 * them. Every way in (command line, page, Redfish) checks names here.
 */
#ifndef RP_HOST_CORE_PROPERTYNAMES_H
#define RP_HOST_CORE_PROPERTYNAMES_H

#include <string>
#include <vector>

const std::vector<std::string>& hostPropertyNames();
bool isHostPropertyName(const std::string& name);

#endif  // RP_HOST_CORE_PROPERTYNAMES_H
