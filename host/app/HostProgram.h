/*
 * rp-host's whole run: the private namespace for the control tool, the
 * split of results from the plug-in's output, the server set up as the
 * controller's does it (log sink, store client, data server, connection
 * manager), the plug-in loaded and one request made. main calls it.
 */
#ifndef RP_HOST_APP_HOSTPROGRAM_H
#define RP_HOST_APP_HOSTPROGRAM_H

int runHostProgram(int argc, char** argv);

#endif  // RP_HOST_APP_HOSTPROGRAM_H
