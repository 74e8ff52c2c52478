#pragma once

namespace platform::net {

// Registers "NSURLSession" (the shared session) and "NSURLSessionConfiguration" (a default
// configuration) in the ClassRegistry, for code that picks its loader by whether those classes
// exist. A second call changes nothing.
void registerURLSessionClasses();
// Removes both names again (tests of the code that does without them).
void unregisterURLSessionClasses();

}  // namespace platform::net
