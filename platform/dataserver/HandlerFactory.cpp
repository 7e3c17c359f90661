/*
 * Defines the empty constructor and protected destructor out of line.
 */
#include "platform/dataserver/HandlerFactory.h"

HandlerFactory::HandlerFactory() = default;

HandlerFactory::~HandlerFactory() = default;
