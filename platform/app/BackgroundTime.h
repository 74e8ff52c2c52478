#pragma once

#include <memory>
#include <string>

#include "platform/app/Application.h"

// Holds the application's background time under the name while the answer lives, or until the
// time runs out: the end of a run waits (within the app's allowance) for the work it covers, such
// as an upload whose answer is on its way. Without an application it holds nothing. Null once the
// end of the run closed the background time (platform::Application::closeBackgroundTasks): work
// that would not be waited for does not start then, and stays for a later launch.
namespace platform {

std::shared_ptr<void> holdBackgroundTime(const std::string& name,
                                         const std::shared_ptr<Application>& application);

}  // namespace platform
