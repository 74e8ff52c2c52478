#pragma once

#include <string_view>

// The kits' console lines. Problems are always written; progress lines only while the kit
// core's debug switch is on (`Dazudi::setDebug`).
void DZDLogProblem(std::string_view line);
void DZDLogDebug(std::string_view line);
bool DZDDebugEnabled();
void DZDSetDebugEnabled(bool enabled);
