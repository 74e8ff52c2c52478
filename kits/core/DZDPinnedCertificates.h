#pragma once

#include <optional>
#include <vector>

#include "platform/foundation/Data.h"

// The root certificates (DER) the kits' servers must chain to, built once per process, in this
// order: Entrust Root Certification Authority (1173 bytes), DigiCert High Assurance EV Root CA
// (969 bytes). The six other roots the kits once pinned (AddTrust External CA Root and five
// VeriSign Class 1 to 4 roots) are retired and no longer distributed, so they are not here.
std::vector<platform::Data> DZDPinnedCertificates();

// Replaces the set for the rest of the process (tests pin their own authority); nullopt goes
// back to the built-in roots.
void DZDSetPinnedCertificatesForTesting(std::optional<std::vector<platform::Data>> certificates);
