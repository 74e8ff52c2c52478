#pragma once

#include <memory>
#include <optional>
#include <string>

#include "platform/foundation/URL.h"
#include "platform/ui/ActivityViewController.h"

class ZVZorvikRingtone;

// The app's share sheet, presented from a controller's navigation controller (a controller
// outside one presents nothing and gets null). Besides the system's activities it offers the
// app's own for each social network whose compose sheet the system lacks, and always the
// photo-sharing import (which performs only for a local video file). Reading list, AirDrop and
// Mail are never offered. Main thread only.

// Shares the ringtone's short link with the "SharingText" line (artist, then title).
std::shared_ptr<platform::ui::ActivityViewController> shareRingtoneViaActivityView(
    platform::ui::ViewController& controller, const ZVZorvikRingtone& ringtone);
// Shares the text and, when given, the URL.
std::shared_ptr<platform::ui::ActivityViewController> shareURL(
    platform::ui::ViewController& controller, const std::optional<platform::URL>& url,
    const std::string& text);
