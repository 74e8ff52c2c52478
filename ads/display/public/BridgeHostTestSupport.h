/* A host written in C for the ad containers (BridgeHost_test.c): it registers its own function
 * for every event and records what reaches it. */
#pragma once

#include "ads/display/public/VVAdBridge.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Forgets every record. */
void bridgeHostReset(void);
/* Registers the host's function for each event the container has, and for its failure unless
 * withErrorFunction is 0. Answers the number of events that took a function. */
int bridgeHostAttach(VVAdBridgeContainerRef* container, int withErrorFunction);
/* The records in order of arrival: the identifier and "<event>", or "<failure>: <text>" with
 * "(null)" for no text. Each failure text is freed once recorded. */
int bridgeHostRecordCount(void);
int bridgeHostRecordId(int index);
const char* bridgeHostRecordText(int index);

#ifdef __cplusplus
}
#endif
