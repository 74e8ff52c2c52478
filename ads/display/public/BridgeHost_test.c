/* A host written in C: it sees the containers only through the C header. */
#include <stdio.h>
#include <stdlib.h>

#include "ads/display/public/BridgeHostTestSupport.h"

/* Registers one C function per bridge event and stores what each call delivers in a fixed table,
   which is read back by index. An event function records its own name, while the failure function
   records the error's text and then frees the buffer it was given. The table and its count are
   static, so all containers share one sequence of records, told apart by identifier. Reset before
   a new scenario, and copy texts that must outlast the reset. */
enum { kBridgeHostMaxRecords = 64, kBridgeHostTextSize = 256 };

struct BridgeHostRecord {
  int uniqueId;
  char text[kBridgeHostTextSize];
};

static struct BridgeHostRecord bridgeHostRecords[kBridgeHostMaxRecords];
static int bridgeHostCount = 0;

static void bridgeHostRecord(int uniqueId, const char* name, const char* detail) {
  struct BridgeHostRecord* record;
  /* A full table drops further records instead of overwriting, so the count stays at 64. */
  if (bridgeHostCount == kBridgeHostMaxRecords) return;
  record = &bridgeHostRecords[bridgeHostCount++];
  record->uniqueId = uniqueId;
  if (detail) {
    /* snprintf cuts the text to 255 characters and its NUL, so a longer description is recorded
       shortened. */
    snprintf(record->text, sizeof record->text, "%s: %s", name, detail);
  } else {
    snprintf(record->text, sizeof record->text, "%s", name);
  }
}

static void bridgeHostFailure(int uniqueId, char* description) {
  /* A null detail would record the bare name, so a failure without text is given "(null)" to keep
     the "failure: " form. */
  bridgeHostRecord(uniqueId, "failure", description ? description : "(null)");
  /* The record holds its own copy by now. The buffer is freed even when the full table dropped the
     record, and free ignores NULL. */
  free(description);
}

/* #name turns the argument into the recorded text: adViewDidLoad defines bridgeHost_adViewDidLoad,
   which records "adViewDidLoad". */
#define BRIDGE_HOST_EVENT(name) \
  static void bridgeHost_##name(int uniqueId) { bridgeHostRecord(uniqueId, #name, NULL); }

BRIDGE_HOST_EVENT(adViewDidClick)
BRIDGE_HOST_EVENT(adViewDidFinishHandlingClick)
BRIDGE_HOST_EVENT(adViewDidLoad)
BRIDGE_HOST_EVENT(adViewWillLogImpression)
BRIDGE_HOST_EVENT(interstitialAdDidClick)
BRIDGE_HOST_EVENT(interstitialAdDidClose)
BRIDGE_HOST_EVENT(interstitialAdWillClose)
BRIDGE_HOST_EVENT(interstitialAdDidLoad)
BRIDGE_HOST_EVENT(interstitialAdWillLogImpression)
BRIDGE_HOST_EVENT(nativeAdDidLoad)
BRIDGE_HOST_EVENT(nativeAdWillLogImpression)
BRIDGE_HOST_EVENT(nativeAdDidClick)
BRIDGE_HOST_EVENT(nativeAdDidFinishHandlingClick)

void bridgeHostReset(void) { bridgeHostCount = 0; }

int bridgeHostAttach(VVAdBridgeContainerRef* container, int withErrorFunction) {
  static const struct {
    VVAdBridgeEvent event;
    VVAdBridgeEventCallback callback;
  } events[] = {
      {VVAdBridgeAdViewDidClick, bridgeHost_adViewDidClick},
      {VVAdBridgeAdViewDidFinishHandlingClick, bridgeHost_adViewDidFinishHandlingClick},
      {VVAdBridgeAdViewDidLoad, bridgeHost_adViewDidLoad},
      {VVAdBridgeAdViewWillLogImpression, bridgeHost_adViewWillLogImpression},
      {VVAdBridgeInterstitialAdDidClick, bridgeHost_interstitialAdDidClick},
      {VVAdBridgeInterstitialAdDidClose, bridgeHost_interstitialAdDidClose},
      {VVAdBridgeInterstitialAdWillClose, bridgeHost_interstitialAdWillClose},
      {VVAdBridgeInterstitialAdDidLoad, bridgeHost_interstitialAdDidLoad},
      {VVAdBridgeInterstitialAdWillLogImpression, bridgeHost_interstitialAdWillLogImpression},
      {VVAdBridgeNativeAdDidLoad, bridgeHost_nativeAdDidLoad},
      {VVAdBridgeNativeAdWillLogImpression, bridgeHost_nativeAdWillLogImpression},
      {VVAdBridgeNativeAdDidClick, bridgeHost_nativeAdDidClick},
      {VVAdBridgeNativeAdDidFinishHandlingClick, bridgeHost_nativeAdDidFinishHandlingClick},
  };
  int taken = 0;
  size_t i;
  for (i = 0; i < sizeof events / sizeof events[0]; ++i) {
    /* Every event is offered to every container, and a refusal adds 0. A banner therefore answers
       4 of the 13, an interstitial 5 and a native ad 4. */
    taken += VVAdBridgeContainerSetEventCallback(container, events[i].event, events[i].callback);
  }
  /* The failure function is outside the count, and 0 leaves an earlier registration in place. */
  if (withErrorFunction) VVAdBridgeContainerSetErrorCallback(container, bridgeHostFailure);
  return taken;
}

int bridgeHostRecordCount(void) { return bridgeHostCount; }

int bridgeHostRecordId(int index) { return bridgeHostRecords[index].uniqueId; }

/* Points into the static table: the text changes once a reset lets new records reuse the slot. The
   index must be below the count. */
const char* bridgeHostRecordText(int index) { return bridgeHostRecords[index].text; }
