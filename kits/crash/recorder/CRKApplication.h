#pragma once

#include <optional>
#include <string>

// The main bundle's "NSExtension" "NSExtensionPointIdentifier": none in an app.
std::optional<std::string> CRKApplicationExtensionPointIdentifier();
bool CRKApplicationIsExtension();
