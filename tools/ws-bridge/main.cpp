// zevrad-ws-bridge: WebSocket and static-file front of the daemon's control port.
#include "tools/ws-bridge/bridge.h"

int main(int argc, char **argv) { return bridge_main(argc, argv); }
