/* Plain C entry to the public ads for a host that works with function pointers and integer
 * handles. Each container owns one ad and reports the ad's events to the functions the host
 * registered, passing the host's identifier for the container. Everything runs on the main
 * thread, where the ads report. A C host includes this header and links the ad display
 * library. */
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

/* An event of the container with the given identifier. */
typedef void (*VVAdBridgeEventCallback)(int uniqueId);
/* A failure: the error's description as NUL-terminated UTF-8 in a buffer from malloc that the
 * host owns and frees; NULL when the error has no description (or no memory was left). */
typedef void (*VVAdBridgeErrorCallback)(int uniqueId, char* errorDescription);

/* The host's hold on one container. */
typedef struct VVAdBridgeContainerRef VVAdBridgeContainerRef;

/* The events a host can register a function for; each belongs to one kind of container. */
typedef enum VVAdBridgeEvent {
  VVAdBridgeAdViewDidClick,
  VVAdBridgeAdViewDidFinishHandlingClick,
  VVAdBridgeAdViewDidLoad,
  VVAdBridgeAdViewWillLogImpression,
  VVAdBridgeInterstitialAdDidClick,
  VVAdBridgeInterstitialAdDidClose,
  VVAdBridgeInterstitialAdWillClose,
  VVAdBridgeInterstitialAdDidLoad,
  VVAdBridgeInterstitialAdWillLogImpression,
  VVAdBridgeNativeAdDidLoad,
  VVAdBridgeNativeAdWillLogImpression,
  VVAdBridgeNativeAdDidClick,
  VVAdBridgeNativeAdDidFinishHandlingClick
} VVAdBridgeEvent;

/* A banner of the given size in points (width -1: flexible; 320 x 50, -1 x 50, -1 x 90,
 * -1 x 250 are the public sizes), presented from the top view controller. NULL for a NULL
 * placement identifier. */
VVAdBridgeContainerRef* VVAdViewBridgeContainerCreate(const char* placementId, double width,
                                                      double height, int uniqueId);
/* An interstitial; NULL for a NULL placement identifier. */
VVAdBridgeContainerRef* VVInterstitialAdBridgeContainerCreate(const char* placementId,
                                                              int uniqueId);
/* A native ad; a NULL placement identifier is accepted. */
VVAdBridgeContainerRef* VVNativeAdBridgeContainerCreate(const char* placementId, int uniqueId);

/* Registers (or, with NULL, removes) the function for an event. Answers 0 when the container
 * has no such event, 1 otherwise. */
int VVAdBridgeContainerSetEventCallback(VVAdBridgeContainerRef* container, VVAdBridgeEvent event,
                                        VVAdBridgeEventCallback callback);
/* Registers (or, with NULL, removes) the function for the ad's failure. */
void VVAdBridgeContainerSetErrorCallback(VVAdBridgeContainerRef* container,
                                         VVAdBridgeErrorCallback callback);

/* Loads the container's ad; nothing once disposed. A banner's later calls refresh it. */
void VVAdBridgeContainerLoadAd(VVAdBridgeContainerRef* container);
/* The host's identifier; -1 once disposed. */
int VVAdBridgeContainerGetUniqueId(const VVAdBridgeContainerRef* container);
/* Drops every registered function, then the ad; the identifier becomes -1. */
void VVAdBridgeContainerDispose(VVAdBridgeContainerRef* container);
/* Ends the host's hold; the container is disposed when nothing else holds it. NULL is
 * ignored. */
void VVAdBridgeContainerRelease(VVAdBridgeContainerRef* container);

#ifdef __cplusplus
}
#endif
